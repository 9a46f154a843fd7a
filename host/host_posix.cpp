// POSIX implementation of the host layer. Every system call of the program
// is in this file.
#include "host/host.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

HostFaultFn HostFaultHook = nullptr;
HostClockFn HostClockHook = nullptr;
HostDelayFn HostDelayHook = nullptr;
HostExitFn HostExitHook = nullptr;

namespace {

constexpr size_t MaxHostPath = 4096;
// The run-time stop of a directory listing that ran out of memory.
constexpr uint32_t StopListingMemory = 0x00050003;
// The run-time stops of the layer's own tables when they are full.
constexpr uint32_t StopRegionTableFull = 0x00060001;
constexpr uint32_t StopExitTableFull = 0x00060002;

Result Injected(HostOp op, const char *name) {
  return HostFaultHook ? HostFaultHook(op, name ? name : "") : 0;
}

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

void KeepName(HostFile *f, const char *hostPath) {
  const char *slash = strrchr(hostPath, '/');
  const char *last = slash ? slash + 1 : hostPath;
  size_t n = strlen(last);
  if (n >= sizeof f->Name) n = sizeof f->Name - 1;
  memcpy(f->Name, last, n);
  f->Name[n] = 0;
}

const char *LastComponent(const char *dosPath) {
  const char *last = dosPath;
  for (const char *p = dosPath; *p; ++p)
    if (*p == '\\' || *p == '/' || (p == dosPath + 1 && *p == ':')) last = p + 1;
  return last;
}

// Turns a DOS path into a host path: drive letters through DROPNOTE_DRIVE_X,
// "\" into "/". *rootLen receives the length of the part that is taken as it
// stands (the root or the drive's directory); the rest is matched
// component by component when it is not found as spelled.
Result HostPathOf(const char *dos, char *out, size_t *rootLen) {
  size_t n = 0;
  const char *rest = dos;
  if (((dos[0] | 0x20) >= 'a' && (dos[0] | 0x20) <= 'z') && dos[1] == ':') {
    char var[] = "DROPNOTE_DRIVE_X";
    var[sizeof var - 2] = static_cast<char>(dos[0] & ~0x20);
    const char *dir = getenv(var);
    if (!dir || !*dir) return DosPathNotFound;
    n = strlen(dir);
    if (n + 2 >= MaxHostPath) return DosPathNotFound;
    memcpy(out, dir, n);
    if (out[n - 1] != '/') out[n++] = '/';
    rest = dos + 2;
    while (*rest == '\\' || *rest == '/')
      ++rest;
  } else if (dos[0] == '\\' || dos[0] == '/') {
    out[n++] = '/';
    rest = dos + 1;
  }
  *rootLen = n;
  size_t m = strlen(rest);
  if (n + m + 1 > MaxHostPath) return DosPathNotFound;
  for (size_t i = 0; i < m; ++i)
    out[n++] = rest[i] == '\\' ? '/' : rest[i];
  out[n] = 0;
  return 0;
}

// The state of the directory that the case match last found by stat, so
// that its listing is checked against it without a second stat of the same
// directory within one lookup.
struct DirState {
  char Path[MaxHostPath];
  struct stat St;
  bool Valid;
};
DirState LastDirState = {{0}, {}, false};

bool IsDirectory(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  snprintf(LastDirState.Path, sizeof LastDirState.Path, "%s", path);
  LastDirState.St = st;
  LastDirState.Valid = true;
  return true;
}

// dir's state: the one IsDirectory just found for it ("/a/b/" and "/a/b"
// are the same directory), or a stat of its own. Each found state serves
// once.
bool DirectoryState(const char *dir, struct stat *st) {
  size_t n = strlen(dir);
  if (n > 1 && dir[n - 1] == '/') --n;
  bool same = LastDirState.Valid && strlen(LastDirState.Path) == n &&
              strncmp(LastDirState.Path, dir, n) == 0;
  LastDirState.Valid = false;
  if (same) {
    *st = LastDirState.St;
    return true;
  }
  return stat(*dir ? dir : ".", st) == 0;
}

// Finds the entry of directory dir (a host path, "" for the current one)
// whose name equals name but for case, and copies its spelling over name.
// Such names have the same length, so the path keeps its length. Returns 0
// when found, 2 when the directory holds no such name, and the listing's own
// error when the directory cannot be listed: a name that could not be
// looked for is not "not found", or a missing file would be created beside
// the one the listing would have shown.
//
// The names of the last directory listed are kept, so that the names looked
// up in one directory (the configuration, the lock file, the base files)
// cost one listing. They stand for the directory while it is unchanged: its
// identity and modification time are compared first (one stat), so a file
// that another program creates or renames there is seen.
struct Listing {
  char Dir[MaxHostPath];
  uint64_t Dev, Ino;
  struct timespec Modified;
  char *Names; // each name followed by a zero byte
  size_t Len, Size;
  bool Valid;
};
Listing LastListing = {{0}, 0, 0, {0, 0}, nullptr, 0, 0, false};

bool SameDirectoryState(const Listing &l, const struct stat &st) {
  return l.Dev == static_cast<uint64_t>(st.st_dev) && l.Ino == static_cast<uint64_t>(st.st_ino) &&
         l.Modified.tv_sec == st.st_mtim.tv_sec && l.Modified.tv_nsec == st.st_mtim.tv_nsec;
}
constexpr size_t MaxListingBytes = 1 << 20;

void DropListing() {
  LastListing.Valid = false;
}

void AddListedName(Listing *l, const char *name) {
  size_t n = strlen(name) + 1;
  if (l->Len + n > l->Size) {
    size_t size = l->Size ? l->Size * 2 : 4096;
    while (size < l->Len + n)
      size *= 2;
    char *grown = size <= MaxListingBytes ? static_cast<char *>(realloc(l->Names, size)) : nullptr;
    if (!grown) {
      l->Len = SIZE_MAX; // too large to keep: listed again next time
      return;
    }
    l->Names = grown;
    l->Size = size;
  }
  memcpy(l->Names + l->Len, name, n);
  l->Len += n;
}

bool SameButCase(const char *entry, const char *name, size_t len) {
  return strlen(entry) == len && strncasecmp(entry, name, len) == 0;
}

// Lists dir, keeping its names in LastListing when they fit, and looks for
// name among them. st is the directory's state before the listing.
Result ListAndMatch(const char *dir, const struct stat &st, char *name, size_t len) {
  Listing &l = LastListing;
  l.Valid = false;
  DIR *d = opendir(*dir ? dir : ".");
  if (!d) {
    if (errno == ENOMEM) HostRunError(DosHeapOverflow, StopListingMemory);
    return DosError(errno, HostOpOpen);
  }
  l.Len = 0;
  Result r = DosFileNotFound;
  bool found = false;
  for (;;) {
    errno = 0;
    struct dirent *e = readdir(d);
    if (!e) {
      if (errno != 0) r = DosError(errno, HostOpOpen);
      break;
    }
    if (l.Len != SIZE_MAX) AddListedName(&l, e->d_name);
    if (!found && SameButCase(e->d_name, name, len)) {
      memcpy(name, e->d_name, len);
      found = true;
    }
  }
  closedir(d);
  if (r != DosFileNotFound) return r; // a listing cut short finds nothing
  if (l.Len != SIZE_MAX) {
    snprintf(l.Dir, sizeof l.Dir, "%s", dir);
    l.Dev = static_cast<uint64_t>(st.st_dev);
    l.Ino = static_cast<uint64_t>(st.st_ino);
    l.Modified = st.st_mtim;
    l.Valid = true;
  }
  return found ? 0 : DosFileNotFound;
}

Result MatchInDirectory(const char *dir, char *name, size_t len) {
  const Listing &l = LastListing;
  struct stat st;
  if (!DirectoryState(dir, &st)) return DosError(errno, HostOpOpen);
  if (!l.Valid || strcmp(l.Dir, dir) != 0 || !SameDirectoryState(l, st))
    return ListAndMatch(dir, st, name, len);
  for (const char *e = l.Names; e < l.Names + l.Len; e += strlen(e) + 1)
    if (SameButCase(e, name, len)) {
      memcpy(name, e, len);
      return 0;
    }
  return DosFileNotFound;
}

// Brings the spelling of every component after rootLen in line with what the
// directories hold, an exact match first. Returns 0 when the whole path
// exists, 2 when only the last component is missing (path then names it as
// spelled, in the directory found), 3 when a directory on the way is missing.
// With lastMissing the caller knows the path as spelled does not exist.
Result MatchPath(char *path, size_t rootLen, bool lastMissing) {
  size_t len = strlen(path);
  char *lastSlash = strrchr(path + rootLen, '/');
  size_t start = rootLen;
  bool parentExact = false;
  if (lastSlash) {
    *lastSlash = 0;
    parentExact = IsDirectory(path);
    *lastSlash = '/';
    if (parentExact) start = static_cast<size_t>(lastSlash - path) + 1;
  } else if (rootLen > 0) {
    char saved = path[rootLen];
    path[rootLen] = 0;
    parentExact = IsDirectory(path);
    path[rootLen] = saved;
  } else {
    parentExact = true; // the current directory
  }
  size_t i = start;
  while (i < len) {
    size_t j = i;
    while (j < len && path[j] != '/')
      ++j;
    if (j == i) {
      ++i;
      continue;
    }
    bool last = j == len;
    char saved = path[j];
    path[j] = 0;
    struct stat st;
    bool exists = !(last && lastMissing && parentExact) && stat(path, &st) == 0;
    if (!exists) {
      char dir[MaxHostPath];
      memcpy(dir, path, i);
      dir[i] = 0;
      Result m = MatchInDirectory(dir, path + i, j - i);
      if (m != 0 && m != DosFileNotFound) {
        path[j] = saved;
        return m;
      }
      exists = m == 0 && (last || stat(path, &st) == 0);
    }
    path[j] = saved;
    if (!exists) return last ? DosFileNotFound : DosPathNotFound;
    if (!last && !S_ISDIR(st.st_mode)) return DosPathNotFound;
    i = j + 1;
  }
  return 0;
}

// The paths found by matching case in this run, so that a file named twice
// with another spelling (the configuration is read twice) is found at once.
struct Resolved {
  char From[MaxHostPath];
  char To[MaxHostPath];
};
constexpr int ResolvedSlots = 4;
Resolved ResolvedPaths[ResolvedSlots];
int ResolvedNext = 0;

bool LookUpResolved(const char *from, char *to) {
  for (const Resolved &r : ResolvedPaths)
    if (r.From[0] && strcmp(r.From, from) == 0) {
      strcpy(to, r.To);
      return true;
    }
  return false;
}

void Remember(const char *from, const char *to) {
  Resolved &r = ResolvedPaths[ResolvedNext++ % ResolvedSlots];
  strcpy(r.From, from);
  strcpy(r.To, to);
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
  if (fstat(fd, st) != 0) return DosError(errno, HostOpOpen);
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

// The descriptors of the files this layer has open, so that HostReset can
// close what a run that ended part-way left open. DOS gives a process a
// fixed number of handles; past it an open is "too many open files".
constexpr int MaxOpenFiles = 32;
int OpenFds[MaxOpenFiles];
int OpenFdCount = 0;

bool Register(int fd) {
  if (OpenFdCount == MaxOpenFiles) return false;
  OpenFds[OpenFdCount++] = fd;
  return true;
}

void Unregister(int fd) {
  for (int i = 0; i < OpenFdCount; ++i)
    if (OpenFds[i] == fd) {
      OpenFds[i] = OpenFds[--OpenFdCount];
      return;
    }
}

Result Attach(HostFile *f, int fd, uint32_t recSize, HostAccess access, const char *hostPath) {
  struct stat st;
  Result r = CheckOpened(fd, access, &st);
  if (r == 0 && !Register(fd)) r = DosTooManyFiles;
  if (r != 0) {
    close(fd);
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
  f->LockCheck = HostLocksUnknown;
  f->IsOpen = true;
  KeepName(f, hostPath);
  return 0;
}

// DOS refuses a read or a write of a region that another program has
// locked; POSIX locks only advise. So before a transfer the region is looked
// up among the locks of other open files and processes, and one that is
// locked gives the lock violation a DOS program would get.
// The regions this process holds locked. DOS lets the process that holds a
// lock read and write the region through any of its handles, while the host
// reports an open-file-description lock to every other descriptor, this
// process's own included; so these regions are left out of the check.
struct OwnRegion {
  int Fd;
  uint64_t Dev, Ino, Start, End;
};
constexpr int MaxOwnRegions = 4;
OwnRegion OwnRegions[MaxOwnRegions];
int OwnRegionCount = 0;

bool LockedByOthers(int fd, uint64_t start, uint64_t end) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(end - start);
#ifdef F_OFD_GETLK
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
    fl.l_type = F_WRLCK;
    fl.l_pid = 0;
    if (fcntl(fd, F_GETLK, &fl) != 0) return false;
  }
#else
  if (fcntl(fd, F_GETLK, &fl) != 0) return false;
#endif
  return fl.l_type != F_UNLCK;
}

// Whether [start, end) of the file, less this process's own regions from
// index `from` on, is locked by anyone else.
bool RangeLocked(const HostFile *f, uint64_t start, uint64_t end, int from) {
  if (start >= end) return false;
  for (int i = from; i < OwnRegionCount; ++i) {
    const OwnRegion &r = OwnRegions[i];
    if (r.Dev != f->Dev || r.Ino != f->Ino || r.End <= start || r.Start >= end) continue;
    return RangeLocked(f, start, r.Start > start ? r.Start : start, i + 1) ||
           RangeLocked(f, r.End < end ? r.End : end, end, i + 1);
  }
  return LockedByOthers(f->Fd, start, end);
}

// DOS refuses a read or a write of a region that another program has
// locked; POSIX locks only advise. So before a transfer the region is looked
// up among the locks of other open files and processes, and one that is
// locked gives the lock violation a DOS program would get.
//
// Asking the host costs a system call, so the whole file is looked at once,
// at its first transfer: a file that no other program has locked anywhere
// then is not asked about again; one that holds another program's lock
// somewhere has each transfer's region checked.
Result RegionFree(HostFile *f, uint64_t length) {
  if (!f->Regular || length == 0) return 0;
  if (f->LockCheck == HostLocksUnknown)
    f->LockCheck =
        RangeLocked(f, 0, uint64_t{INT64_MAX}, 0) ? HostLocksPerTransfer : HostLocksNoneSeen;
  if (f->LockCheck == HostLocksNoneSeen) return 0;
  return RangeLocked(f, f->Pos, f->Pos + length, 0) ? DosLockViolation : 0;
}

void ForgetOwnRegions(int fd, uint64_t start, uint64_t end) {
  int kept = 0;
  for (int i = 0; i < OwnRegionCount; ++i) {
    const OwnRegion &r = OwnRegions[i];
    bool gone = r.Fd == fd && (end == 0 || (r.Start == start && r.End == end));
    if (!gone) OwnRegions[kept++] = r;
  }
  OwnRegionCount = kept;
}

// A transfer where the last one ended is a plain read or write; anywhere
// else it carries its position (one call instead of a seek and a transfer).
Result WriteBytes(HostFile *f, const uint8_t *p, size_t n) {
  while (n > 0) {
    bool there = f->Pos == f->HostPos;
    ssize_t w = there ? write(f->Fd, p, n) : pwrite(f->Fd, p, n, static_cast<off_t>(f->Pos));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return DosError(errno, HostOpWrite);
    if (w == 0) return DosShortWrite;
    f->Pos += static_cast<uint64_t>(w);
    if (there) f->HostPos = f->Pos;
    f->KnownBytes = -1;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

// ---- heap ----
struct Slab {
  Slab *Next;
  size_t Used, Size;
};
Slab *Slabs = nullptr;
constexpr size_t FirstSlabSize = 64 << 10;
constexpr size_t MaxSlabSize = 1 << 20;

// Slabs start small, so that a short message costs little, and double up to
// a limit, so that a long one takes few of them. Their pages are filled in
// when the slab is made, which is cheaper than taking each page on first use.
void *NewSlab(size_t size) {
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                 -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// ---- exit ----
constexpr int MaxExitHandlers = 8;
HostExitHandler ExitHandlers[MaxExitHandlers];
int ExitHandlerCount = 0;

void RunExitHandlers() {
  while (ExitHandlerCount > 0)
    ExitHandlers[--ExitHandlerCount]();
}

// A console that has gone away (a closed pipe) must not end the program
// before it has finished its work and set its exit code: the signal that
// POSIX sends for it is ignored from the first console line on.
bool ConsoleGuarded = false;

void WriteAll(const char *p, size_t n) {
  if (!ConsoleGuarded) {
    signal(SIGPIPE, SIG_IGN);
    ConsoleGuarded = true;
  }
  while (n > 0) {
    ssize_t w = write(1, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void ReadClock(HostDateTime *now) {
  if (HostClockHook) {
    HostClockHook(now);
    return;
  }
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  now->Year = static_cast<uint16_t>(tm.tm_year + 1900);
  now->Month = static_cast<uint16_t>(tm.tm_mon + 1);
  now->Day = static_cast<uint16_t>(tm.tm_mday);
  now->Hour = static_cast<uint16_t>(tm.tm_hour);
  now->Minute = static_cast<uint16_t>(tm.tm_min);
}

Result SetLock(HostFile *f, short type, uint32_t offset, uint32_t length) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
#ifdef F_OFD_SETLK
  // Open file description locks belong to this open of the file, not to the
  // process: closing another descriptor of the same file (the message base
  // opens and closes msginfo.bbs while the lock on MSGINFO.BBS is held) does
  // not drop them, as it would drop a classic POSIX lock. They conflict with
  // classic POSIX locks of other processes, so both kinds exclude each other.
  if (fcntl(f->Fd, F_OFD_SETLK, &fl) == 0) return 0;
  if (errno != EINVAL) return DosError(errno, HostOpLock);
#endif
  if (fcntl(f->Fd, F_SETLK, &fl) == 0) return 0;
  return DosError(errno, HostOpLock);
}

} // namespace

void HostInitFile(HostFile *f) {
  f->Fd = -1;
  f->RecSize = 1;
  f->Pos = 0;
  f->HostPos = 0;
  f->KnownBytes = -1;
  f->Regular = false;
  f->Dev = f->Ino = 0;
  f->LockCheck = HostLocksUnknown;
  f->IsOpen = false;
  f->Name[0] = 0;
}

Result HostOpenFile(HostFile *f, const char *path, uint32_t recSize, HostAccess access) {
  HostInitFile(f);
  if (Result r = Injected(HostOpOpen, LastComponent(path))) return r;
  char host[MaxHostPath];
  size_t rootLen;
  if (Result r = HostPathOf(path, host, &rootLen)) return r;
  int fd = open(host, OpenFlags(access));
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    char found[MaxHostPath];
    if (LookUpResolved(host, found)) fd = open(found, OpenFlags(access));
    if (fd < 0) {
      strcpy(found, host);
      if (Result r = MatchPath(found, rootLen, errno == ENOENT)) return r;
      fd = open(found, OpenFlags(access));
      if (fd >= 0) Remember(host, found);
    }
    if (fd >= 0) return Attach(f, fd, recSize, access, found);
  }
  if (fd < 0) return DosError(errno, HostOpOpen);
  return Attach(f, fd, recSize, access, host);
}

Result HostCreateFile(HostFile *f, const char *path, uint32_t recSize) {
  HostInitFile(f);
  if (Result r = Injected(HostOpCreate, LastComponent(path))) return r;
  char host[MaxHostPath];
  size_t rootLen;
  if (Result r = HostPathOf(path, host, &rootLen)) return r;
  Result m = MatchPath(host, rootLen, false);
  if (m == DosPathNotFound) return m;
  // No O_TRUNC: should another program have created the file since it was
  // found missing, its content is kept rather than cut to nothing.
  int fd = open(host, OpenFlags(HostReadWrite) | O_CREAT, 0666);
  if (fd < 0) return DosError(errno, HostOpCreate);
  DropListing();
  return Attach(f, fd, recSize, HostReadWrite, host);
}

Result HostRead(HostFile *f, void *buf, uint32_t count, uint64_t *got) {
  *got = 0;
  if (!f->IsOpen) return DosFileNotOpen;
  if (Result r = Injected(HostOpRead, f->Name)) return r;
  size_t want = static_cast<size_t>(count) * f->RecSize;
  if (Result r = RegionFree(f, want)) return r;
  char *p = static_cast<char *>(buf);
  size_t done = 0;
  bool there = f->Pos == f->HostPos;
  while (done < want) {
    ssize_t n = there ? read(f->Fd, p + done, want - done)
                      : pread(f->Fd, p + done, want - done, static_cast<off_t>(f->Pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      f->HostPos = UINT64_MAX; // unknown after a failed read
      return DosError(errno, HostOpRead);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
    if (f->Regular) break; // a regular file gives all it has in one read
  }
  f->Pos += done;
  if (there) f->HostPos = f->Pos;
  *got = done;
  return done < want ? DosShortRead : 0;
}

Result HostWrite(HostFile *f, const void *buf, uint32_t count) {
  if (!f->IsOpen) return DosFileNotOpen;
  if (Result r = Injected(HostOpWrite, f->Name)) return r;
  size_t n = static_cast<size_t>(count) * f->RecSize;
  if (Result r = RegionFree(f, n)) return r;
  return WriteBytes(f, static_cast<const uint8_t *>(buf), n);
}

Result HostSeek(HostFile *f, uint64_t record) {
  if (!f->IsOpen) return DosFileNotOpen;
  if (Result r = Injected(HostOpSeek, f->Name)) return r;
  f->Pos = record * f->RecSize;
  return 0;
}

Result HostFileBytes(HostFile *f, uint64_t *bytes) {
  *bytes = 0;
  if (!f->IsOpen) return DosFileNotOpen;
  if (Result r = Injected(HostOpSize, f->Name)) return r;
  if (f->KnownBytes >= 0) {
    *bytes = static_cast<uint64_t>(f->KnownBytes);
    f->KnownBytes = -1; // asked again, the length is taken afresh
    return 0;
  }
  struct stat st;
  if (fstat(f->Fd, &st) != 0) return DosError(errno, HostOpSize);
  *bytes = static_cast<uint64_t>(st.st_size);
  return 0;
}

Result HostFileRecords(HostFile *f, uint64_t *records) {
  uint64_t bytes;
  Result r = HostFileBytes(f, &bytes);
  *records = bytes / f->RecSize;
  return r;
}

Result HostClose(HostFile *f) {
  if (!f->IsOpen) return DosFileNotOpen;
  f->IsOpen = false;
  int fd = f->Fd;
  f->Fd = -1;
  ForgetOwnRegions(fd, 0, 0); // closing the file releases its locks
  Unregister(fd);
  if (Result r = Injected(HostOpClose, f->Name)) {
    close(fd);
    return r;
  }
  // A close that reports EINTR has released the descriptor all the same.
  if (close(fd) != 0 && errno != EINTR) return DosError(errno, HostOpClose);
  return 0;
}

Result HostLockRegion(HostFile *f, uint32_t offset, uint32_t length) {
  if (!f->IsOpen) return DosInvalidHandle;
  if (Result r = Injected(HostOpLock, f->Name)) return r;
  // A region that could not be kept among this process's own would later
  // refuse this process's own transfers: the table is made for the one lock
  // the program holds, so running out of it is a fault, and it stops.
  if (OwnRegionCount == MaxOwnRegions) HostRunError(DosGeneralFailure, StopRegionTableFull);
  Result r = SetLock(f, F_WRLCK, offset, length);
  if (r == 0)
    OwnRegions[OwnRegionCount++] =
        OwnRegion{f->Fd, f->Dev, f->Ino, offset, static_cast<uint64_t>(offset) + length};
  return r;
}

Result HostUnlockRegion(HostFile *f, uint32_t offset, uint32_t length) {
  if (!f->IsOpen) return DosInvalidHandle;
  if (Result r = Injected(HostOpUnlock, f->Name)) return r;
  Result r = SetLock(f, F_UNLCK, offset, length);
  if (r == 0) ForgetOwnRegions(f->Fd, offset, static_cast<uint64_t>(offset) + length);
  return r;
}

// A process started with one of its standard descriptors closed would hand
// that number to the first file it opens, and a console line would then be
// written into a file of the base. Each missing one is opened on /dev/null
// before any file is. A write past a file-size limit fails like a full disk
// instead of ending the process part-way through a post.
void HostStartup() {
  // One poll tells which of the three are closed (POLLNVAL), without
  // waiting on any of them.
  struct pollfd std[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  while (poll(std, 3, 0) < 0 && errno == EINTR) {
  }
  for (const struct pollfd &p : std) {
    if (!(p.revents & POLLNVAL)) continue;
    int nul = open("/dev/null", O_RDWR | O_NOCTTY);
    if (nul >= 0 && nul != p.fd) {
      dup2(nul, p.fd);
      close(nul);
    }
  }
  signal(SIGXFSZ, SIG_IGN);
}

const char *HostGetEnv(const char *name) {
  return getenv(name);
}

void HostGetTime(uint16_t *hour, uint16_t *minute) {
  HostDateTime now;
  ReadClock(&now);
  *hour = now.Hour;
  *minute = now.Minute;
}

void HostGetDate(uint16_t *year, uint16_t *month, uint16_t *day) {
  HostDateTime now;
  ReadClock(&now);
  *year = now.Year;
  *month = now.Month;
  *day = now.Day;
}

void HostWriteLine(const char *text, size_t len) {
  char buf[512];
  if (len < sizeof buf) {
    memcpy(buf, text, len);
    buf[len] = '\n';
    WriteAll(buf, len + 1);
  } else {
    WriteAll(text, len);
    WriteAll("\n", 1);
  }
}

void HostWriteText(const char *text) {
  HostWriteLine(text, strlen(text));
}

void HostDelay(uint32_t ms) {
  if (HostDelayHook) {
    HostDelayHook(ms);
    return;
  }
  struct timespec ts {
    static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L
  };
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void *HostAlloc(size_t size) {
  if (Injected(HostOpAlloc, "heap")) HostRunError(DosHeapOverflow, 0x00050001);
  void *p = calloc(1, size ? size : 1);
  if (!p) HostRunError(DosHeapOverflow, 0x00050001);
  return p;
}

void HostFree(void *p) {
  free(p);
}

void *HostAllocSmall(size_t size, size_t align) {
  if (Injected(HostOpAlloc, "lines")) HostRunError(DosHeapOverflow, 0x00050002);
  Slab *s = Slabs;
  size_t at = s ? (s->Used + align - 1) & ~(align - 1) : 0;
  if (!s || at + size > s->Size) {
    size_t slabSize = s ? s->Size * 2 : FirstSlabSize;
    if (slabSize > MaxSlabSize) slabSize = MaxSlabSize;
    if (slabSize < size + sizeof(Slab) + align) slabSize = size + sizeof(Slab) + align;
    s = static_cast<Slab *>(NewSlab(slabSize));
    if (!s) HostRunError(DosHeapOverflow, 0x00050002);
    s->Next = Slabs;
    s->Size = slabSize;
    s->Used = sizeof(Slab);
    Slabs = s;
    at = (s->Used + align - 1) & ~(align - 1);
  }
  s->Used = at + size;
  return reinterpret_cast<char *>(s) + at;
}

void HostFreeSmall(void *) {}

void HostResetSmallHeap() {
  while (Slabs) {
    Slab *next = Slabs->Next;
    munmap(Slabs, Slabs->Size);
    Slabs = next;
  }
}

void HostAddExitHandler(HostExitHandler fn) {
  if (ExitHandlerCount == MaxExitHandlers) HostRunError(DosGeneralFailure, StopExitTableFull);
  ExitHandlers[ExitHandlerCount++] = fn;
}

void HostReset() {
  while (OpenFdCount > 0)
    close(OpenFds[--OpenFdCount]);
  OwnRegionCount = 0;
  ExitHandlerCount = 0;
  memset(ResolvedPaths, 0, sizeof ResolvedPaths);
  ResolvedNext = 0;
  DropListing();
  HostResetSmallHeap();
}

namespace {
[[noreturn]] void EndProcess(int code) {
  if (HostExitHook) HostExitHook(code);
  exit(code);
}
} // namespace

void HostHalt(int code) {
  RunExitHandlers();
  EndProcess(code);
}

void HostRunError(Result code, uint32_t location) {
  RunExitHandlers();
  static const char Hex[] = "0123456789ABCDEF";
  char line[] = "Runtime error 000 at 0000:0000.";
  unsigned c = static_cast<uint16_t>(code);
  line[14] = static_cast<char>('0' + c / 100 % 10);
  line[15] = static_cast<char>('0' + c / 10 % 10);
  line[16] = static_cast<char>('0' + c % 10);
  for (int i = 0; i < 4; ++i) {
    line[21 + i] = Hex[(location >> (28 - 4 * i)) & 15];
    line[26 + i] = Hex[(location >> (12 - 4 * i)) & 15];
  }
  HostWriteLine(line, sizeof line - 1);
  EndProcess(code & 0xFF);
}
