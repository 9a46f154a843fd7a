// The record files of the POSIX backend: opening and creating, transfers
// and lengths, closing, and the DOS error numbers of host errors.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/posix_private.h"

// DOS error numbers for host errors. What DOS has no number for is the
// read fault, write fault or general failure of the operation at hand.
Result DosError(int err, HostOp op) {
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
    if (op == HostOpRead) return DosReadFault;
    if (op == HostOpWrite) return DosWriteFault;
    return DosGeneralFailure;
  }
}

namespace {

// A host call on f failed: its errno is kept in the file record, the DOS
// number is the result.
Result Failed(HostFile *f, HostOp op) {
  f->LastErrno = errno;
  return DosError(errno, op);
}

void KeepName(HostFile *f, const char *hostPath) {
  const char *slash = strrchr(hostPath, '/');
  const char *last = slash ? slash + 1 : hostPath;
  size_t n = strlen(last);
  if (n >= sizeof f->Name) n = sizeof f->Name - 1;
  memcpy(f->Name, last, n);
  f->Name[n] = 0;
}

// A host file with no write permission bit at all is read-only in the DOS
// sense: a read/write open is refused even for root, as DOS refuses it for a
// file with the read-only attribute. A directory is never a file. The files
// opened for reading and writing are the base's record files and the board
// system's configuration: a FIFO, a device or a socket in their place would
// swallow or invent records, so only a regular file is accepted. A file
// opened for reading only (the message text) may be anything readable, so
// that a body can be piped in.
Result CheckOpened(int fd, HostAccess access, struct stat *st) {
  if (Posix.Fstat(fd, st) != 0) return DosError(errno, HostOpOpen);
  if (S_ISDIR(st->st_mode)) return DosAccessDenied;
  if (access != HostReadOnly && !S_ISREG(st->st_mode)) return DosAccessDenied;
  if (access == HostReadWrite && (st->st_mode & 0222) == 0) return DosAccessDenied;
  return 0;
}

// An open of a file that must be regular never waits: O_NONBLOCK keeps the
// open of a FIFO or a device from blocking before it can be refused, and
// changes nothing for the regular files that pass the check.
int OpenFlags(HostAccess access) {
  switch (access) {
  case HostReadWrite:
    return O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  case HostReadRecords:
    return O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  default:
    return O_RDONLY | O_CLOEXEC | O_NOCTTY;
  }
}

Result Attach(HostFile *f, int fd, uint32_t recSize, HostAccess access, const char *hostPath) {
  struct stat st;
  Result r = CheckOpened(fd, access, &st);
  if (r == 0 && !RegisterOpenFile(fd)) r = DosTooManyFiles;
  if (r != 0) {
    Posix.Close(fd);
    return r;
  }
  f->Fd = fd;
  f->RecSize = recSize ? recSize : 1;
  f->Pos = 0;
  f->HostPos = 0;
  f->Regular = S_ISREG(st.st_mode);
  f->Dev = static_cast<uint64_t>(st.st_dev);
  f->Ino = static_cast<uint64_t>(st.st_ino);
  f->KnownBytes = f->Regular ? static_cast<int64_t>(st.st_size) : -1;
  f->SeenBytes = f->Regular ? static_cast<uint64_t>(st.st_size) : 0;
  f->LockCheck = HostLocksUnknown;
  f->IsOpen = true;
  KeepName(f, hostPath);
  return 0;
}

// Moves the host's file offset to the position of the next transfer, when
// the last transfer did not leave it there: sequential transfers cost no
// positioning call. Transfers are plain reads and writes at the host's
// offset, the calls that a tool interposing on the C library sees.
Result Position(HostFile *f, HostOp op) {
  if (f->Pos == f->HostPos) return 0;
  if (Posix.Seek(f->Fd, static_cast<off_t>(f->Pos), SEEK_SET) < 0) return Failed(f, op);
  f->HostPos = f->Pos;
  return 0;
}

Result WriteBytes(HostFile *f, const uint8_t *p, size_t n) {
  if (Result r = Position(f, HostOpWrite)) return r;
  while (n > 0) {
    ssize_t w = Posix.Write(f->Fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return Failed(f, HostOpWrite);
    if (w == 0) return DosShortWrite;
    f->Pos += static_cast<uint64_t>(w);
    f->HostPos = f->Pos;
    f->KnownBytes = -1;
    if (f->Pos > f->SeenBytes) f->SeenBytes = f->Pos;
    p += w;
    n -= static_cast<size_t>(w);
  }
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

// What an open and a create do first: the empty record, the fault seam,
// then the host path of the DOS path.
Result BeginHostOpen(HostFile *f, HostOp op, const char *path, char *host, size_t *rootLen) {
  if (Result r = BeginOpen(f, op, path)) return r;
  return HostPathOf(path, host, rootLen);
}

} // namespace

Result HostOpenFile(HostFile *f, const char *path, uint32_t recSize, HostAccess access) {
  char host[MaxHostPath];
  size_t rootLen;
  if (Result r = BeginHostOpen(f, HostOpOpen, path, host, &rootLen)) return r;
  // A path found under another spelling earlier in the run is opened under
  // that spelling first: the name as spelled was missing then.
  char found[MaxHostPath];
  if (LookUpResolved(host, found)) {
    int fd = Posix.Open(found, OpenFlags(access), 0);
    if (fd >= 0) return Attach(f, fd, recSize, access, found);
  }
  int fd = Posix.Open(host, OpenFlags(access), 0);
  if (fd < 0 && errno == ENOENT) {
    int guess = OpenUsualSpelling(host, access, found);
    if (guess >= 0) {
      Remember(host, found);
      return Attach(f, guess, recSize, access, found);
    }
    if (errno != ENOENT) return Failed(f, HostOpOpen);
  }
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    strcpy(found, host);
    Result m = MatchPath(found, rootLen, errno == ENOENT);
    if (m != 0) return m;
    fd = Posix.Open(found, OpenFlags(access), 0);
    if (fd >= 0) {
      Remember(host, found);
      return Attach(f, fd, recSize, access, found);
    }
  }
  if (fd < 0) return Failed(f, HostOpOpen);
  return Attach(f, fd, recSize, access, host);
}

Result HostCreateFile(HostFile *f, const char *path, uint32_t recSize) {
  char host[MaxHostPath];
  size_t rootLen;
  if (Result r = BeginHostOpen(f, HostOpCreate, path, host, &rootLen)) return r;
  // A name found in another case is created under that spelling (it is
  // then opened, not made anew); a directory that could not be listed is
  // its listing's error, and nothing is created beside what it may hold.
  // The directory is listed afresh, whatever was learnt of it before: a
  // file that another program has made since under another spelling is
  // opened rather than doubled.
  DropListing();
  Result m = MatchPath(host, rootLen, false);
  if (m != 0 && m != DosFileNotFound) return m;
  // No O_TRUNC: should another program have created the file since it was
  // found missing, its content is kept rather than cut to nothing.
  int fd = Posix.Open(host, OpenFlags(HostReadWrite) | O_CREAT, 0666);
  if (fd < 0) return Failed(f, HostOpCreate);
  DropListing();
  return Attach(f, fd, recSize, HostReadWrite, host);
}

Result HostRead(HostFile *f, void *buf, uint32_t count, uint64_t *got) {
  *got = 0;
  size_t want;
  if (Result r = BeginTransfer(f, HostOpRead, count, &want)) return r;
  if (Result r = Position(f, HostOpRead)) return r;
  char *p = static_cast<char *>(buf);
  size_t done = 0;
  while (done < want) {
    ssize_t n = Posix.Read(f->Fd, p + done, want - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      f->HostPos = UINT64_MAX; // unknown after a failed read
      return Failed(f, HostOpRead);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
    if (f->Regular && ReadAtEnd(f, f->Pos + done)) break;
  }
  f->Pos += done;
  f->HostPos = f->Pos;
  *got = done;
  return done < want ? DosShortRead : 0;
}

Result HostWrite(HostFile *f, const void *buf, uint32_t count) {
  size_t n;
  if (Result r = BeginTransfer(f, HostOpWrite, count, &n)) return r;
  return WriteBytes(f, static_cast<const uint8_t *>(buf), n);
}

Result HostAskLength(HostFile *f, uint64_t *bytes) {
  struct stat st;
  if (Posix.Fstat(static_cast<int>(f->Fd), &st) != 0) return Failed(f, HostOpSize);
  *bytes = static_cast<uint64_t>(st.st_size);
  f->SeenBytes = *bytes;
  return 0;
}

Result HostCutFile(HostFile *f, uint64_t bytes) {
  if (!f->IsOpen) return DosFileNotOpen;
  if (Result r = Injected(HostOpTruncate, f->Name)) return r;
  int fd = static_cast<int>(f->Fd);
  int rc;
  while ((rc = Posix.Truncate(fd, static_cast<off_t>(bytes))) != 0 && errno == EINTR) {
  }
  if (rc != 0) return Failed(f, HostOpWrite);
  f->KnownBytes = -1;
  f->SeenBytes = bytes;
  return 0;
}

Result HostClose(HostFile *f) {
  if (!f->IsOpen) return DosFileNotOpen;
  f->IsOpen = false;
  int fd = static_cast<int>(f->Fd);
  f->Fd = -1;
  ForgetOwnRegions(fd, 0, 0); // closing the file releases its locks
  UnregisterOpenFile(fd);
  if (Result r = Injected(HostOpClose, f->Name)) {
    Posix.Close(fd);
    return r;
  }
  // A close that reports EINTR has released the descriptor all the same.
  if (Posix.Close(fd) != 0 && errno != EINTR) return Failed(f, HostOpClose);
  return 0;
}

void HostCloseFiles() {
  CloseOpenFiles([](intptr_t fd) { Posix.Close(static_cast<int>(fd)); });
}
