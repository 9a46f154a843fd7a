// The POSIX backend's table of system calls, as the C library makes them:
// the one place the backend reaches the operating system, which tests
// replace entry by entry.
#include "host/posix_calls.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An open that a signal interrupts (a network or FUSE file system, a
// profiler's or a fuzzer's timer) is made again.
int OpenFile(const char *path, int flags, mode_t mode) {
  int fd;
  while ((fd = open(path, flags, mode)) < 0 && errno == EINTR) {
  }
  return fd;
}

int LockCall(int fd, int cmd, struct flock *fl) {
  return fcntl(fd, cmd, fl);
}

// Adds the const that a function pointer conversion cannot.
const char *EnvValue(const char *name) {
  return getenv(name);
}

} // namespace

const PosixCalls PosixLibraryCalls = {
    .Open = OpenFile,
    .Close = close,
    .Read = read,
    .Write = write,
    .Seek = lseek,
    .Fstat = fstat,
    .Stat = stat,
    .Lock = LockCall,
    .Truncate = ftruncate,
    .Fsync = fsync,
    .OpenDir = opendir,
    .ReadDir = readdir,
    .CloseDir = closedir,
    .Dup2 = dup2,
    .Dup = dup,
    .Unlink = unlink,
    .Rename = rename,
    .Fchown = fchown,
    .Fchmod = fchmod,
    .GetEnv = EnvValue,
    .ClockGetTime = clock_gettime,
};

// A copy: replacing entries here leaves PosixLibraryCalls intact to restore from.
PosixCalls Posix = PosixLibraryCalls;
