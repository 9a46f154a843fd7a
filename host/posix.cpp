// The POSIX backend of the host layer: one table of primitives (the last
// definition of this file) over the system calls of posix_calls, and
// nothing else of it seen outside: DOS paths and their case matching, the
// files and their errors, the locks and the sharing check, the clock, and
// the process (start-up, held signals, environment, code pages, console,
// pages, exit). Its state between calls is the listing it keeps (paths).
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iconv.h>
#include <initializer_list>
#include <langinfo.h>
#include <poll.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/host_private.h"
#include "host/posix_calls.h"

namespace {

// ---- what the sections below call of each other ----
// DOS error numbers for host errors (files). What DOS has no number for is
// the read fault, write fault or general failure of the operation at hand.
DosCode DosError(int err, HostOp op);
// A host call failed: its errno for the file record, the DOS number of
// the operation's failure as the result.
DosCode Failed(int *err, HostOp op);
// Turns a DOS path into a host path (paths). *rootLen receives the length
// of the part taken as it stands (the root or the drive's directory).
DosCode PosixPathOf(const char *dos, char *out, size_t *rootLen);
// Brings the spelling of every component after rootLen in line with what
// the directories hold: 0 when the whole path exists, 2 when only the last
// component is missing, 3 when a directory on the way is, or a listing's
// error. With lastMissing the caller knows the path as spelled is missing.
DosCode MatchPath(char *path, size_t rootLen, bool lastMissing);
// path with its last component in capitals, or in small letters; false
// when that is how path spells it already.
bool SpellingOfName(const char *path, bool capitals, char *out);
// Forgets the kept listing (after this process creates a file, and at a
// reset).
void DropListing();

// ---- paths ----
// The DOS paths of the POSIX backend: drive letters through their mapping,
// both separators, and names matched whatever their case, with what a run
// has learnt of the directories kept so that it costs few calls.

// Turns a DOS path into a host path: drive letters through DROPNOTE_DRIVE_X,
// "\" into "/". *rootLen receives the length of the part that is taken as it
// stands (the root or the drive's directory); the rest is matched
// component by component when it is not found as spelled.
DosCode PosixPathOf(const char *dos, char *out, size_t *rootLen) {
  const char *rest = dos;
  const char *dir = nullptr;
  char var[17];
  if (DriveLetter(dos, var, &rest)) {
    dir = Posix.GetEnv(var);
    if (!dir || !*dir) return DosPathNotFound; // an unmapped drive is no path here
  } else if (dos[0] == '\\' || dos[0] == '/') {
    dir = "/";
    rest = dos + 1;
  }
  return JoinMappedPath(dir, rest, '/', out, MaxHostPath, rootLen) ? 0 : DosPathNotFound;
}

namespace {

// Copies a host path into a buffer of MaxHostPath bytes, cut to fit.
void CopyPath(char *to, const char *from) {
  size_t n = strlen(from);
  if (n >= MaxHostPath) n = MaxHostPath - 1;
  memcpy(to, from, n);
  to[n] = 0;
}

bool IsDirectory(const char *path) {
  struct stat st;
  return Posix.Stat(path, &st) == 0 && S_ISDIR(st.st_mode);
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
// that another program creates or renames there is seen. On a board whose
// names are in mixed case (found by neither capitals nor small letters)
// that saves a listing per name, about 3.5 % of a post; where every name is
// found as spelled or in capitals no listing is made and it costs nothing.
//
// A modification time says nothing of changes made within its own tick: on
// a file system with whole-second times (ext2 and ext3, ext4 with small
// inodes, FAT with two-second times) a file created in the same second as
// the listing leaves the time as it was. So a listing stands only for a
// directory whose time is older than the listing by more than the file
// system's tick, as a racy-timestamp rule has it: two seconds where the
// time has no fraction, else a margin past the kernel's coarse clock.
struct Listing {
  char Dir[MaxHostPath];
  uint64_t Dev, Ino;
  struct timespec Modified;
  struct timespec ListedAt; // the clock when the listing began
  char *Names;              // each name followed by a zero byte
  size_t Len, Size;
  bool Valid;
};
Listing LastListing = {{0}, 0, 0, {0, 0}, {0, 0}, nullptr, 0, 0, false};

int64_t Nanoseconds(const struct timespec &t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool SettledBefore(const struct timespec &modified, const struct timespec &listed) {
  int64_t tick = modified.tv_nsec == 0 ? 2000000000 : 20000000;
  return Nanoseconds(listed) - Nanoseconds(modified) > tick;
}

bool SameDirectoryState(const Listing &l, const struct stat &st) {
  return l.Dev == static_cast<uint64_t>(st.st_dev) && l.Ino == static_cast<uint64_t>(st.st_ino) &&
         l.Modified.tv_sec == st.st_mtim.tv_sec && l.Modified.tv_nsec == st.st_mtim.tv_nsec &&
         SettledBefore(l.Modified, l.ListedAt);
}
constexpr size_t MaxListingBytes = 1 << 20;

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
DosCode ListAndMatch(const char *dir, const struct stat &st, char *name, size_t len) {
  Listing &l = LastListing;
  l.Valid = false;
  Posix.ClockGetTime(CLOCK_REALTIME, &l.ListedAt);
  DIR *d = Posix.OpenDir(*dir ? dir : ".");
  if (!d) {
    if (errno == ENOMEM) return MakeStop(DosHeapOverflow, StopListingMemory);
    return DosError(errno, HostOpOpen);
  }
  l.Len = 0;
  DosCode r = DosFileNotFound;
  bool found = false;
  for (;;) {
    errno = 0;
    struct dirent *e = Posix.ReadDir(d);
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
  Posix.CloseDir(d);
  if (r != DosFileNotFound) return r; // a listing cut short finds nothing
  if (l.Len != SIZE_MAX) {
    CopyPath(l.Dir, dir);
    l.Dev = static_cast<uint64_t>(st.st_dev);
    l.Ino = static_cast<uint64_t>(st.st_ino);
    l.Modified = st.st_mtim;
    l.Valid = true;
  }
  return found ? 0 : DosFileNotFound;
}

DosCode MatchInDirectory(const char *dir, char *name, size_t len) {
  const Listing &l = LastListing;
  struct stat st;
  if (Posix.Stat(*dir ? dir : ".", &st) != 0) return DosError(errno, HostOpOpen);
  if (!l.Valid || strcmp(l.Dir, dir) != 0 || !SameDirectoryState(l, st))
    return ListAndMatch(dir, st, name, len);
  for (const char *e = l.Names; e < l.Names + l.Len; e += strlen(e) + 1)
    if (SameButCase(e, name, len)) {
      memcpy(name, e, len);
      return 0;
    }
  return DosFileNotFound;
}

} // namespace

bool SpellingOfName(const char *path, bool capitals, char *out) {
  size_t n = strlen(path);
  memcpy(out, path, n + 1);
  char *name = strrchr(out, '/');
  name = name ? name + 1 : out;
  bool changed = false;
  for (char *c = name; *c; ++c) {
    char to = capitals ? (*c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 32) : *c)
                       : (*c >= 'A' && *c <= 'Z' ? static_cast<char>(*c + 32) : *c);
    changed |= to != *c;
    *c = to;
  }
  return changed;
}

void DropListing() {
  LastListing.Valid = false;
}

// Brings the spelling of every component after rootLen in line with what the
// directories hold, an exact match first. Returns 0 when the whole path
// exists, 2 when only the last component is missing (path then names it as
// spelled, in the directory found), 3 when a directory on the way is missing.
// With lastMissing the caller knows the path as spelled does not exist.
DosCode MatchPath(char *path, size_t rootLen, bool lastMissing) {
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
    bool exists = !(last && lastMissing && parentExact) && Posix.Stat(path, &st) == 0;
    if (!exists) {
      char dir[MaxHostPath];
      memcpy(dir, path, i);
      dir[i] = 0;
      DosCode m = MatchInDirectory(dir, path + i, j - i);
      if (m != 0 && m != DosFileNotFound) {
        path[j] = saved;
        return m;
      }
      exists = m == 0 && (last || Posix.Stat(path, &st) == 0);
    }
    path[j] = saved;
    if (!exists) return last ? DosFileNotFound : DosPathNotFound;
    if (!last && !S_ISDIR(st.st_mode)) return DosPathNotFound;
    i = j + 1;
  }
  return 0;
}

namespace {

void StampOf(const struct stat &st, char *out, size_t n) {
  struct tm tm;
  time_t t = st.st_mtim.tv_sec;
  localtime_r(&t, &tm);
  strftime(out, n, "%Y-%m-%dT%H:%M:%S%z", &tm);
}

} // namespace

// One listing of the directory: the spellings of each name, and for a name
// found in two, whether they are two files (stat follows a link, so a link
// between them is one file).
DosCode PosixFindTwins(const char *dir, const char *const *names, int n, bool *found,
                       HostTwins *twins, int *err) {
  char host[MaxHostPath];
  size_t rootLen;
  if (DosCode r = PosixPathOf(dir, host, &rootLen)) return r;
  size_t len = strlen(host);
  if (len > rootLen && host[len - 1] == '/') host[--len] = 0;
  // The directory as spelled first, as the base's open found it; matched
  // by case only where it is not there so.
  DIR *d = Posix.OpenDir(*host ? host : ".");
  if (!d && errno == ENOENT && len > rootLen) {
    if (DosCode m = MatchPath(host, rootLen, false)) return m;
    d = Posix.OpenDir(host);
  }
  if (!d) return Failed(err, HostOpOpen);
  constexpr int Most = 16;
  char first[Most][64] = {}, second[Most][64] = {};
  if (n > Most) n = Most;
  while (struct dirent *e = Posix.ReadDir(d))
    for (int i = 0; i < n; ++i) {
      size_t k = strlen(names[i]);
      if (!SameButCase(e->d_name, names[i], k) || k >= sizeof first[i]) continue;
      memcpy(first[i][0] ? second[i] : first[i], e->d_name, k + 1);
      twins->Present |= 1u << i;
    }
  Posix.CloseDir(d);
  twins->Listed = true;
  for (int i = 0; i < n && !*found; ++i) {
    if (!second[i][0]) continue;
    char a[MaxHostPath], b[MaxHostPath];
    struct stat sa, sb;
    snprintf(a, sizeof a, "%s/%s", host, first[i]);
    snprintf(b, sizeof b, "%s/%s", host, second[i]);
    if (Posix.Stat(a, &sa) != 0 || Posix.Stat(b, &sb) != 0) continue;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) continue;
    *found = true;
    memcpy(twins->First, first[i], sizeof twins->First);
    memcpy(twins->Second, second[i], sizeof twins->Second);
    twins->FirstBytes = static_cast<uint64_t>(sa.st_size);
    twins->SecondBytes = static_cast<uint64_t>(sb.st_size);
    StampOf(sa, twins->FirstTime, sizeof twins->FirstTime);
    StampOf(sb, twins->SecondTime, sizeof twins->SecondTime);
  }
  return 0;
}

// ---- files ----
// The file primitives of the POSIX host: opening and creating (with the
// DOS path rules above), transfers, lengths, closing, and the DOS error
// numbers of host errors.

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

// A name not found as spelled: its usual spellings, then its components
// matched by case. A function of its own so that its buffer is on the stack
// only when a name is looked for (an open found as spelled is most of them).
[[gnu::noinline]] DosCode OpenOtherSpelling(const char *host, size_t rootLen, HostAccess access,
                                            HostOpened *out, int *err) {
  char found[MaxHostPath];
  if (errno == ENOENT) {
    int guess = OpenUsualSpelling(host, access, found);
    if (guess >= 0) return Describe(guess, found, out, err);
    if (errno != ENOENT) return Failed(err, HostOpOpen);
  }
  strcpy(found, host);
  DosCode m = MatchPath(found, rootLen, errno == ENOENT);
  if (m != 0) {
    *err = m == DosFileNotFound || m == DosPathNotFound ? ENOENT : errno;
    return m;
  }
  int fd = Posix.Open(found, OpenFlags(access), 0);
  if (fd < 0) return Failed(err, HostOpOpen);
  return Describe(fd, found, out, err);
}

DosCode OpenExisting(const char *host, size_t rootLen, HostAccess access, HostOpened *out,
                     int *err) {
  int fd = Posix.Open(host, OpenFlags(access), 0);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR))
    return OpenOtherSpelling(host, rootLen, access, out, err);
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

// The directory of a name not found as spelled, matched by case: host then
// names the file in the directory found. A function of its own so that its
// buffer is on the stack only when the directory is looked for.
[[gnu::noinline]] DosCode MatchDirectoryOfName(char *host, size_t rootLen, bool create, int *err) {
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
    return create ? 0 : DosFileNotFound;
  }
  // host (MaxHostPath bytes) becomes the directory found and the name.
  size_t found = strlen(dir), tail = strlen(slash) + 1;
  if (found + tail > MaxHostPath) return DosPathNotFound;
  memmove(host + found, slash, tail);
  memcpy(host, dir, found);
  return 0;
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
    if (DosCode m = MatchDirectoryOfName(host, rootLen, create, err)) return m;
    fd = Posix.Open(host, flags, 0666);
  }
  if (fd < 0) {
    DosCode r = Failed(err, create ? HostOpCreate : HostOpOpen);
    return errno == ELOOP ? static_cast<DosCode>(DosAccessDenied) : r;
  }
  return Describe(fd, host, out, err);
}

} // namespace

// The host path is made in the open's own record, where the spelling found
// is kept: no second copy of it on the stack.
DosCode PosixOpen(const char *path, HostAccess access, bool create, HostOpened *out, int *err) {
  char *host = out->Spelled;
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

// ---- sharing ----
// The lock primitives of the POSIX host: region locks, and the question
// whether another program holds one, on which the core builds DOS file
// sharing.
//
// Why reads and writes look at other processes' locks: under DOS with file
// sharing loaded, a region locked through one handle cannot be read or
// written through any other, and a board system written for DOS relies on
// that. POSIX locks only advise; a read over another program's lock goes
// through. So before a transfer the backend asks the host whether anyone
// else holds a lock over the region (F_OFD_GETLK), and answers 33, lock
// violation, as DOS would. The core asks once per file for the whole file
// and, only when something is locked in it, per transfer.
//
// Why the locks are open-file-description locks: a classic POSIX lock
// (F_SETLK) belongs to the process and is dropped when the process closes
// any descriptor of the file. The message base opens and closes msginfo.bbs
// while the lock on MSGINFO.BBS, the same file, is held; a classic lock
// would be gone after that close. An OFD lock belongs to the one open of the
// file and lasts until that open is closed, as a DOS lock lasts until its
// handle is. OFD locks and classic locks of other processes conflict with
// each other, so another program that uses either kind is excluded.
//
// Why this process's own regions are left out of the check: DOS lets the
// process that holds a lock use the region through any of its handles, but
// the host reports an OFD lock as conflicting to every other open of the
// file, this process's own included. It does not report it to the open that
// holds it, though: so the core asks through the holding descriptor, one
// question for the whole range (the message base's msginfo.bbs is asked
// through the lock's open of MSGINFO.BBS), and asks around the regions only
// where they are held through more than one descriptor.
//
// What the classic-lock fallback changes: on a kernel without OFD locks
// (EINVAL), the lock is a classic one. It still excludes other processes,
// but closing any other descriptor of the same file in this process drops
// it, so the message base's own close of msginfo.bbs releases the lock
// early on such a kernel; and a classic lock test does not see this
// process's own locks, which the core leaves out anyway.

bool PosixLockedByOthers(intptr_t through, uint64_t start, uint64_t end) {
  int fd = static_cast<int>(through);
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(end - start);
#ifdef F_OFD_GETLK
  if (Posix.Lock(fd, F_OFD_GETLK, &fl) != 0) {
    fl.l_type = F_WRLCK;
    fl.l_pid = 0;
    if (Posix.Lock(fd, F_GETLK, &fl) != 0) return false;
  }
#else
  if (Posix.Lock(fd, F_GETLK, &fl) != 0) return false;
#endif
  return fl.l_type != F_UNLCK;
}

DosCode PosixLock(intptr_t fd, HostLockKind kind, uint64_t start, uint64_t length, int *err) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = kind == HostLockExclusive ? F_WRLCK : kind == HostLockShared ? F_RDLCK : F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  int d = static_cast<int>(fd);
#ifdef F_OFD_SETLK
  if (Posix.Lock(d, F_OFD_SETLK, &fl) == 0) return 0;
  if (errno != EINVAL) return Failed(err, HostOpLock);
#endif
  if (Posix.Lock(d, F_SETLK, &fl) == 0) return 0;
  return Failed(err, HostOpLock);
}

// ---- clock ----
// The clock primitive of the POSIX host: local time by the C library, which
// reads the time zone (TZ, or /etc/localtime) once per process.

void PosixClock(HostDateTime *out) {
  struct timespec now;
  Posix.ClockGetTime(CLOCK_REALTIME, &now);
  time_t t = now.tv_sec;
  struct tm tm;
  localtime_r(&t, &tm);
  out->Year = static_cast<uint16_t>(tm.tm_year + 1900);
  out->Month = static_cast<uint16_t>(tm.tm_mon + 1);
  out->Day = static_cast<uint16_t>(tm.tm_mday);
  out->Hour = static_cast<uint16_t>(tm.tm_hour);
  out->Minute = static_cast<uint16_t>(tm.tm_min);
  out->Second = static_cast<uint16_t>(tm.tm_sec);
  out->OffsetMinutes = static_cast<int16_t>(tm.tm_gmtoff / 60);
}

// ---- process ----
// The process primitives of the POSIX host (the environment, code pages,
// the console, the delay, pages, the end of the process, what a reset
// forgets), the table of all its primitives, and what host.h asks of the
// host directly: start-up, held signals, the command line's form.

// A process started with one of its standard descriptors closed would hand
// that number to the first file it opens, and a console line would then be
// written into a file of the base. Each missing one is opened on /dev/null
// before any file is. A write past a file-size limit fails like a full disk
// instead of ending the process part-way through a post.
namespace {

void PosixStartup() {
  // One poll tells which of the three are closed (POLLNVAL), without
  // waiting on any of them.
  struct pollfd std[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  while (poll(std, 3, 0) < 0 && errno == EINTR) {
  }
  for (const struct pollfd &p : std) {
    if (!(p.revents & POLLNVAL)) continue;
    int nul = Posix.Open("/dev/null", O_RDWR | O_NOCTTY, 0);
    if (nul >= 0 && nul != p.fd) {
      Posix.Dup2(nul, p.fd);
      Posix.Close(nul);
    }
  }
  signal(SIGXFSZ, SIG_IGN);
  // A console line written into a closed pipe is lost quietly; the run
  // still ends with its own exit code.
  signal(SIGPIPE, SIG_IGN);
}

// The signals that end a program from outside. Blocked rather than caught:
// one that comes while the base is written stays pending and takes its
// ordinary effect (the process ends by it) as soon as it is unblocked.
sigset_t Stoppers() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    sigaddset(&set, s);
  return set;
}

void PosixHoldSignals() {
  sigset_t set = Stoppers();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void PosixReleaseSignals() {
  sigset_t set = Stoppers();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

const char *PosixManualPointer(bool inspect) {
  return inspect ? "The manual page: man dropnote-inspect (and man dropnote)."
                 : "The manual page: man dropnote (and man dropnote-inspect).";
}

bool PosixSlashHelp() {
  return false;
}

// POSIX names and texts are in no double-byte code page of DOS.
bool PosixLeadByte(uint8_t) {
  return false;
}

// The program takes its argv: there is no tail.
const char *PosixCommandTail(int) {
  return nullptr;
}

const char *PosixGetEnv(const char *name) {
  return Posix.GetEnv(name);
}

// The environment's bytes are the text, as the command line's words are.
const char *PosixGetEnvText(const char *name, int) {
  return PosixGetEnv(name);
}

int PosixDefaultCodePage() {
  return 437;
}

bool PosixOpenDecoder(int codePage, intptr_t *decoder) {
  char name[16];
  snprintf(name, sizeof name, "CP%d", codePage);
  iconv_t cd = iconv_open("UTF-32LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  *decoder = reinterpret_cast<intptr_t>(cd);
  return true;
}

uint32_t PosixDecodeByte(intptr_t decoder, uint8_t b) {
  iconv_t cd = reinterpret_cast<iconv_t>(decoder);
  char in = static_cast<char>(b);
  uint8_t out[8];
  char *ip = &in, *op = reinterpret_cast<char *>(out);
  size_t il = 1, ol = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && ol == sizeof out - 4;
  return ok ? static_cast<uint32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24)
            : 0xFFFFFFFFu;
}

void PosixCloseDecoder(intptr_t decoder) {
  iconv_close(reinterpret_cast<iconv_t>(decoder));
}

void WriteAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = Posix.Write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// The locale of the environment (LC_ALL, LC_CTYPE, LANG), looked at once;
// the program itself runs in the C locale throughout.
int PosixTerminalCharset() {
  static int charset = -1;
  if (charset >= 0) return charset;
  charset = 0;
  if (setlocale(LC_CTYPE, "")) {
    const char *set = nl_langinfo(CODESET);
    if (strcmp(set, "UTF-8") == 0 || strcmp(set, "utf8") == 0)
      charset = HostTerminalUtf8;
    else if (strcmp(set, "ANSI_X3.4-1968") == 0 || strcmp(set, "ASCII") == 0)
      charset = HostTerminalAscii;
    setlocale(LC_CTYPE, "C");
  }
  return charset;
}

void PosixConsole(const char *p, size_t n) {
  WriteAll(1, p, n);
}

void PosixErrorConsole(const char *p, size_t n) {
  WriteAll(2, p, n);
}

// O_APPEND: the host puts each write at the end as it is then, so whole
// lines of programs that append at once stay whole.
DosCode PosixAppend(const char *path, const char *p, size_t n, HostOp *op, int *err) {
  int fd = Posix.Open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  *op = fd < 0 ? HostOpOpen : HostOpWrite;
  if (fd < 0) return Failed(err, HostOpOpen);
  ssize_t w;
  while ((w = Posix.Write(fd, p, n)) < 0 && errno == EINTR) {
  }
  DosCode r = w < 0 ? Failed(err, HostOpWrite) : static_cast<size_t>(w) < n ? DosShortWrite : 0;
  Posix.Close(fd);
  return r;
}

void PosixErrorText(int err, char *out, size_t n) {
  snprintf(out, n, "%s", strerror(err));
}

void PosixNameOf(const char *path, char *out, size_t n) {
  char host[MaxHostPath];
  size_t rootLen;
  if (PosixPathOf(path, host, &rootLen) != 0) {
    snprintf(out, n, "%s", path);
    return;
  }
  snprintf(out, n, "%s", host);
}

void PosixPause(uint32_t ms) {
  struct timespec ts {
    static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L
  };
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// A buffer's pages are filled in when it is made, which is cheaper than
// taking each page on first use. One of 2 MiB or more (the text of a long
// message, and its records) asks for huge pages, where the host gives them
// on request: filling in and giving back 2 MiB at a time costs a fraction
// of doing it 4 KiB at a time, and an 8 MB body is read and cut into its
// records in half the time.
constexpr size_t HugePageBytes = 2 << 20;

void *PosixNewPages(size_t size) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(MADV_HUGEPAGE) && defined(MADV_POPULATE_WRITE)
  if (size >= HugePageBytes) {
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    madvise(p, size, MADV_HUGEPAGE);
    madvise(p, size, MADV_POPULATE_WRITE); // where refused, pages come on first use
    return p;
  }
#endif
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags | MAP_POPULATE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void PosixFreePages(void *p, size_t size) {
  munmap(p, size);
}

[[noreturn]] void PosixExit(int code) {
  exit(code);
}

void PosixForget() {
  PosixReleaseSignals();
  DropListing();
}

} // namespace

} // namespace

const HostPrimitives HostNativePrimitives = {
    .Startup = PosixStartup,
    .HoldSignals = PosixHoldSignals,
    .ReleaseSignals = PosixReleaseSignals,
    .LeadByte = PosixLeadByte,
    .CommandTail = PosixCommandTail,
    .ManualPointer = PosixManualPointer,
    .SlashHelp = PosixSlashHelp,
    .Open = PosixOpen,
    .OpenInput = PosixOpenInput,
    .Seek = PosixSeek,
    .Read = PosixRead,
    .Write = PosixWrite,
    .Length = PosixLength,
    .Cut = PosixCut,
    .Sync = PosixSync,
    .SyncDirectory = PosixSyncDirectory,
    .Lock = PosixLock,
    .LockedByOthers = PosixLockedByOthers,
    .PastHolder = true, // an OFD lock is not reported to the open that holds it
    .Close = PosixClose,
    .Remove = PosixRemove,
    .Rename = PosixRename,
    .ShareAs = PosixShareAs,
    .DirectoryOpenerThan = PosixDirectoryOpenerThan,
    .FindTwins = PosixFindTwins,
    .GetEnv = PosixGetEnv,
    .GetEnvText = PosixGetEnvText,
    .DefaultCodePage = PosixDefaultCodePage,
    .OpenDecoder = PosixOpenDecoder,
    .DecodeByte = PosixDecodeByte,
    .CloseDecoder = PosixCloseDecoder,
    .TerminalCharset = PosixTerminalCharset,
    .Clock = PosixClock,
    .Console = PosixConsole,
    .ErrorConsole = PosixErrorConsole,
    .Append = PosixAppend,
    .ErrorText = PosixErrorText,
    .NameOf = PosixNameOf,
    .LineEnd = "\n",
    .Pause = PosixPause,
    .NewPages = PosixNewPages,
    .FreePages = PosixFreePages,
    .Exit = PosixExit,
    .Forget = PosixForget,
};

HostPrimitives Host = HostNativePrimitives;
