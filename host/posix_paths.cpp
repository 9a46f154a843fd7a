// The DOS paths of the POSIX backend: drive letters through their mapping,
// both separators, and names matched whatever their case, with what a run
// has learnt of the directories kept so that it costs few calls.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "host/posix_private.h"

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
