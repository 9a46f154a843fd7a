// The system calls of the POSIX backend, in one table that a test can
// replace entry by entry to make the host answer as it rarely does (an
// error number, an interrupted call, a zero-length write, a lock refused
// with EACCES, a kernel without open-file-description locks, a listing that
// fails half-way). Every call of the backend on files, the environment and
// the clock goes through it.
#pragma once

#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

struct PosixCalls {
  int (*Open)(const char *path, int flags, mode_t mode);
  int (*Close)(int fd);
  ssize_t (*Read)(int fd, void *buf, size_t n);
  ssize_t (*Write)(int fd, const void *buf, size_t n);
  off_t (*Seek)(int fd, off_t at, int whence);
  int (*Fstat)(int fd, struct stat *st);
  int (*Stat)(const char *path, struct stat *st);
  int (*Lock)(int fd, int cmd, struct flock *fl); // fcntl with a lock command
  int (*Truncate)(int fd, off_t length);
  int (*Fsync)(int fd);
  DIR *(*OpenDir)(const char *path);
  struct dirent *(*ReadDir)(DIR *dir);
  int (*CloseDir)(DIR *dir);
  int (*Dup2)(int from, int to);
  int (*Dup)(int fd);
  int (*Unlink)(const char *path);
  int (*Rename)(const char *from, const char *to);
  int (*Fchown)(int fd, uid_t owner, gid_t group);
  int (*Fchmod)(int fd, mode_t mode);
  const char *(*GetEnv)(const char *name);
  int (*ClockGetTime)(clockid_t clock, struct timespec *now);
};

// The table in use, and the C library's own calls it starts with.
extern PosixCalls Posix;
extern const PosixCalls PosixLibraryCalls;
