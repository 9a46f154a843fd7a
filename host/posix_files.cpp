// The file primitives of the POSIX host: opening and creating (with the
// DOS path rules of posix_paths.cpp), transfers, lengths, closing, and the
// DOS error numbers of host errors.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/posix_private.h"

// DOS error numbers for host errors. What DOS has no number for is the
// read fault, write fault or general failure of the operation at hand.
DosCode DosError(int err, HostOp op) {
  // POSIX lets a refused lock report EACCES as well as EAGAIN.
  if (op == HostOpLock && (err == EAGAIN || err == EACCES)) return DosLockViolation;
  switch (err) {
  case ENOENT:
    return DosFileNotFound;
  case ENOTDIR:
  case ENAMETOOLONG:
  case ELOOP:
    return DosPathNotFound;
  case EMFILE:
  case ENFILE:
    return DosTooManyFiles;
  case EACCES:
  case EPERM:
  case EISDIR:
  case EROFS:
  case ETXTBSY:
  case EEXIST:
    return DosAccessDenied;
  case EBADF:
    return DosInvalidHandle;
  case ENXIO: // a socket, or a device with nothing behind it
  case ENODEV:
    return op == HostOpOpen || op == HostOpCreate ? DosAccessDenied : DosGeneralFailure;
  case ENOSPC:
  case EDQUOT:
  case EFBIG:
    return DosShortWrite;
  default:
    return OtherFailure(op);
  }
}

DosCode Failed(int *err, HostOp op) {
  *err = errno;
  return DosError(errno, op);
}

namespace {

// An open of a file that must be regular never waits: O_NONBLOCK keeps the
// open of a FIFO or a device from blocking before the core can refuse it,
// and changes nothing for the regular files that pass the check.
int OpenFlags(HostAccess access) {
  switch (access) {
  case HostReadWrite:
    return O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  case HostReadRecords:
    return O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  case HostNoLinkReadWrite:
    return O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
  case HostNoLinkRead:
    return O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
  default:
    return O_RDONLY | O_CLOEXEC | O_NOCTTY;
  }
}

// What the core needs to know of the file behind fd, taken with one fstat.
DosCode Describe(int fd, const char *hostPath, HostOpened *out, int *err) {
  struct stat st;
  if (Posix.Fstat(fd, &st) != 0) {
    DosCode r = Failed(err, HostOpOpen);
    Posix.Close(fd);
    return r;
  }
  out->Fd = fd;
  out->Directory = S_ISDIR(st.st_mode);
  out->Regular = S_ISREG(st.st_mode);
  out->ReadOnly = (st.st_mode & 0222) == 0;
  out->Links = static_cast<uint32_t>(st.st_nlink);
  out->Dev = static_cast<uint64_t>(st.st_dev);
  out->Ino = static_cast<uint64_t>(st.st_ino);
  out->Length = static_cast<uint64_t>(st.st_size);
  if (hostPath != out->Spelled) strcpy(out->Spelled, hostPath);
  return 0;
}

// A name missing as spelled, looked for as DOS names are mostly stored, in
// capitals and then in small letters, before its directory is listed: a
// board's files are found with an open each. Returns the descriptor, with
// the spelling in found; or -1 with errno ENOENT when neither is there, or
// with the error of an open that found the name and failed.
int OpenUsualSpelling(const char *host, HostAccess access, char *found) {
  for (int pass = 0; pass < 2; ++pass) {
    if (!SpellingOfName(host, pass == 0, found)) continue;
    int fd = Posix.Open(found, OpenFlags(access), 0);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  errno = ENOENT;
  return -1;
}

DosCode OpenExisting(const char *host, size_t rootLen, HostAccess access, HostOpened *out,
                     int *err) {
  int fd = Posix.Open(host, OpenFlags(access), 0);
  if (fd < 0 && errno == ENOENT) {
    int guess = OpenUsualSpelling(host, access, out->Spelled);
    if (guess >= 0) return Describe(guess, out->Spelled, out, err);
    if (errno != ENOENT) return Failed(err, HostOpOpen);
  }
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    char found[MaxHostPath];
    strcpy(found, host);
    DosCode m = MatchPath(found, rootLen, errno == ENOENT);
    if (m != 0) {
      *err = m == DosFileNotFound || m == DosPathNotFound ? ENOENT : errno;
      return m;
    }
    fd = Posix.Open(found, OpenFlags(access), 0);
    if (fd >= 0) return Describe(fd, found, out, err);
  }
  if (fd < 0) return Failed(err, HostOpOpen);
  return Describe(fd, host, out, err);
}

// A name found in another case is created under that spelling (it is then
// opened, not made anew); a directory that could not be listed is its
// listing's error, and nothing is created beside what it may hold. The
// directory is listed afresh, whatever was learnt of it before: a file that
// another program has made since under another spelling is opened rather
// than doubled.
DosCode Create(char *host, size_t rootLen, HostAccess access, HostOpened *out, int *err) {
  DropListing();
  DosCode m = MatchPath(host, rootLen, false);
  if (m != 0 && m != DosFileNotFound) {
    *err = m == DosPathNotFound ? ENOENT : errno;
    return m;
  }
  // No O_TRUNC: should another program have created the file since it was
  // found missing, its content is kept rather than cut to nothing.
  int fd = Posix.Open(host, OpenFlags(access) | O_CREAT, 0666);
  if (fd < 0) return Failed(err, HostOpCreate);
  DropListing();
  return Describe(fd, host, out, err);
}

// The name itself, exactly as spelled (a file only this program makes, in
// the spelling it always gives it), never a link's target: its directory
// matched as any path's is, the name never looked for in another case, so
// that no listing is needed for it. A link of that name is access denied.
DosCode OpenNameItself(char *host, size_t rootLen, HostAccess access, bool create, HostOpened *out,
                       int *err) {
  int flags = OpenFlags(access) | (create ? O_CREAT : 0);
  int fd = Posix.Open(host, flags, 0666);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    char *slash = strrchr(host + rootLen, '/');
    if (!slash) return Failed(err, create ? HostOpCreate : HostOpOpen);
    char dir[MaxHostPath];
    size_t dirLen = static_cast<size_t>(slash - host);
    memcpy(dir, host, dirLen);
    dir[dirLen] = 0;
    DosCode m = MatchPath(dir, rootLen, false);
    if (m != 0) {
      *err = ENOENT;
      return m == DosFileNotFound ? static_cast<DosCode>(DosPathNotFound) : m;
    }
    if (strlen(dir) == dirLen && memcmp(dir, host, dirLen) == 0) {
      *err = ENOENT;
      if (!create) return DosFileNotFound;
    } else {
      char found[MaxHostPath];
      if (strlen(dir) + strlen(slash) + 1 > sizeof found) return DosPathNotFound;
      strcpy(found, dir);
      strcat(found, slash);
      strcpy(host, found);
    }
    fd = Posix.Open(host, flags, 0666);
  }
  if (fd < 0) {
    DosCode r = Failed(err, create ? HostOpCreate : HostOpOpen);
    return errno == ELOOP ? static_cast<DosCode>(DosAccessDenied) : r;
  }
  return Describe(fd, host, out, err);
}

} // namespace

DosCode PosixOpen(const char *path, HostAccess access, bool create, HostOpened *out, int *err) {
  char host[MaxHostPath];
  size_t rootLen;
  if (DosCode r = PosixPathOf(path, host, &rootLen)) return r;
  bool noLink = access == HostNoLinkReadWrite || access == HostNoLinkRead;
  if (noLink) return OpenNameItself(host, rootLen, access, create, out, err);
  if (create) return Create(host, rootLen, access, out, err);
  return OpenExisting(host, rootLen, access, out, err);
}

// A duplicate of descriptor 0, so that closing the message file leaves
// standard input as it was.
DosCode PosixOpenInput(HostOpened *out, int *err) {
  int fd = Posix.Dup(0);
  if (fd < 0) return Failed(err, HostOpOpen);
  return Describe(fd, "-", out, err);
}

// Transfers are plain reads and writes at the descriptor's offset, the
// calls that a tool interposing on the C library sees; the core places the
// offset only where a transfer does not follow the last one.
DosCode PosixSeek(intptr_t fd, uint64_t pos, HostOp op, int *err) {
  if (Posix.Seek(static_cast<int>(fd), static_cast<off_t>(pos), SEEK_SET) < 0)
    return Failed(err, op);
  return 0;
}

DosCode PosixRead(intptr_t fd, bool, uint64_t, void *buf, size_t n, size_t *done, int *err) {
  ssize_t got;
  while ((got = Posix.Read(static_cast<int>(fd), buf, n)) < 0 && errno == EINTR) {
  }
  *done = got > 0 ? static_cast<size_t>(got) : 0;
  return got < 0 ? Failed(err, HostOpRead) : 0;
}

DosCode PosixWrite(intptr_t fd, bool, uint64_t, const void *buf, size_t n, size_t *done, int *err) {
  ssize_t put;
  while ((put = Posix.Write(static_cast<int>(fd), buf, n)) < 0 && errno == EINTR) {
  }
  *done = put > 0 ? static_cast<size_t>(put) : 0;
  return put < 0 ? Failed(err, HostOpWrite) : 0;
}

DosCode PosixLength(intptr_t fd, uint64_t *bytes, int *err) {
  struct stat st;
  if (Posix.Fstat(static_cast<int>(fd), &st) != 0) return Failed(err, HostOpSize);
  *bytes = static_cast<uint64_t>(st.st_size);
  return 0;
}

DosCode PosixCut(intptr_t fd, uint64_t bytes, int *err) {
  int rc;
  while ((rc = Posix.Truncate(static_cast<int>(fd), static_cast<off_t>(bytes))) != 0 &&
         errno == EINTR) {
  }
  return rc != 0 ? Failed(err, HostOpWrite) : 0;
}

DosCode PosixSync(intptr_t fd, int *err) {
  int rc;
  while ((rc = Posix.Fsync(static_cast<int>(fd))) != 0 && errno == EINTR) {
  }
  return rc != 0 ? Failed(err, HostOpWrite) : 0;
}

// The directory is found as an open finds it, its components matched by
// case; a directory that cannot be opened to be synced (some file systems
// refuse it) is the sync's failure.
DosCode PosixSyncDirectory(const char *path, int *err) {
  char host[MaxHostPath];
  size_t rootLen;
  if (DosCode r = PosixPathOf(path, host, &rootLen)) return r;
  char *last = strrchr(host, '/');
  if (!last) return 0;
  if (last == host)
    last[1] = 0;
  else
    *last = 0;
  if (strlen(host) > rootLen)
    if (DosCode r = MatchPath(host, rootLen, false)) return r;
  int fd = Posix.Open(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  // A directory this user may write and search but not read cannot be
  // opened to be synced: the new name is then as durable as the file
  // system makes it on its own.
  if (fd < 0 && errno == EACCES) return 0;
  if (fd < 0) return Failed(err, HostOpWrite);
  DosCode r = PosixSync(fd, err);
  Posix.Close(fd);
  return r;
}

DosCode PosixRemove(const char *path, int *err) {
  char host[MaxHostPath];
  size_t rootLen;
  if (DosCode r = PosixPathOf(path, host, &rootLen)) return r;
  DosCode m = MatchPath(host, rootLen, false);
  if (m != 0) {
    *err = ENOENT;
    return m;
  }
  DropListing();
  if (Posix.Unlink(host) != 0) return Failed(err, HostOpRemove);
  return 0;
}

// The new name is taken as spelled, in the directory the old one is found
// in.
DosCode PosixRename(const char *from, const char *to, int *err) {
  char host[MaxHostPath], target[MaxHostPath];
  size_t rootLen, targetRoot;
  if (DosCode r = PosixPathOf(from, host, &rootLen)) return r;
  if (DosCode r = PosixPathOf(to, target, &targetRoot)) return r;
  DosCode m = MatchPath(host, rootLen, false);
  if (m != 0) {
    *err = ENOENT;
    return m;
  }
  const char *slash = strrchr(host, '/');
  const char *name = strrchr(target, '/');
  if (slash && name) {
    size_t dirLen = static_cast<size_t>(slash - host) + 1;
    if (dirLen + strlen(name + 1) + 1 > sizeof target) return DosPathNotFound;
    memmove(target + dirLen, name + 1, strlen(name + 1) + 1);
    memcpy(target, host, dirLen);
  }
  DropListing();
  if (Posix.Rename(host, target) != 0) return Failed(err, HostOpRename);
  return 0;
}

bool PosixDirectoryOpenerThan(const char *dir, intptr_t like) {
  char host[MaxHostPath];
  size_t rootLen;
  struct stat d, f;
  if (PosixPathOf(dir, host, &rootLen) != 0 || Posix.Stat(*host ? host : ".", &d) != 0 ||
      Posix.Fstat(static_cast<int>(like), &f) != 0)
    return false;
  mode_t others = S_IWGRP | S_IWOTH;
  return (d.st_mode & others & ~f.st_mode) != 0;
}

// A file the owner could not change is left as the umask made it.
void PosixShareAs(intptr_t fd, intptr_t like) {
  struct stat st;
  if (Posix.Fstat(static_cast<int>(like), &st) != 0) return;
  // Where this user is no member of that group, the file keeps its own.
  if (Posix.Fchown(static_cast<int>(fd), static_cast<uid_t>(-1), st.st_gid) != 0) {
  }
  Posix.Fchmod(static_cast<int>(fd), st.st_mode & 0666);
}

// A close that reports EINTR has released the descriptor all the same.
DosCode PosixClose(intptr_t fd, int *err) {
  if (Posix.Close(static_cast<int>(fd)) != 0 && errno != EINTR) return Failed(err, HostOpClose);
  return 0;
}
