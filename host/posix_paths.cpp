// The DOS paths of the POSIX backend: drive letters through their mapping,
// both separators, and names matched whatever their case, with what a run
// has learnt of the directories kept so that it costs few calls.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "host/posix_private.h"

// Turns a DOS path into a host path: drive letters through DROPNOTE_DRIVE_X,
// "\" into "/". *rootLen receives the length of the part that is taken as it
// stands (the root or the drive's directory); the rest is matched
// component by component when it is not found as spelled.
Result HostPathOf(const char *dos, char *out, size_t *rootLen) {
  size_t n = 0;
  const char *rest = dos, *dir;
  if (DriveMapping(dos, &dir, &rest)) {
    if (!dir) return DosPathNotFound; // an unmapped drive is no path here
    n = strlen(dir);
    if (n + 2 >= MaxHostPath) return DosPathNotFound;
    memcpy(out, dir, n);
    if (out[n - 1] != '/') out[n++] = '/';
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

namespace {

// Copies a host path into a buffer of MaxHostPath bytes, cut to fit.
void CopyPath(char *to, const char *from) {
  size_t n = strlen(from);
  if (n >= MaxHostPath) n = MaxHostPath - 1;
  memcpy(to, from, n);
  to[n] = 0;
}

// The state of the directory that the case match last found by stat, so
// that its listing is checked against it without a second stat of the same
// directory within one lookup.
struct DirState {
  char Path[MaxHostPath];
  struct stat St;
  bool Valid;
};
HOST_BULK DirState LastDirState = {{0}, {}, false};

bool IsDirectory(const char *path) {
  struct stat st;
  if (Posix.Stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  CopyPath(LastDirState.Path, path);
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
  return Posix.Stat(*dir ? dir : ".", st) == 0;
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
HOST_BULK Listing LastListing = {{0}, 0, 0, {0, 0}, nullptr, 0, 0, false};

bool SameDirectoryState(const Listing &l, const struct stat &st) {
  return l.Dev == static_cast<uint64_t>(st.st_dev) && l.Ino == static_cast<uint64_t>(st.st_ino) &&
         l.Modified.tv_sec == st.st_mtim.tv_sec && l.Modified.tv_nsec == st.st_mtim.tv_nsec;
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
Result ListAndMatch(const char *dir, const struct stat &st, char *name, size_t len) {
  Listing &l = LastListing;
  l.Valid = false;
  DIR *d = Posix.OpenDir(*dir ? dir : ".");
  if (!d) {
    if (errno == ENOMEM) HostRunError(DosHeapOverflow, StopListingMemory);
    return DosError(errno, HostOpOpen);
  }
  l.Len = 0;
  Result r = DosFileNotFound;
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
    bool exists = !(last && lastMissing && parentExact) && Posix.Stat(path, &st) == 0;
    if (!exists) {
      char dir[MaxHostPath];
      memcpy(dir, path, i);
      dir[i] = 0;
      Result m = MatchInDirectory(dir, path + i, j - i);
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

// What matching case has taught this run about paths: a path found under
// another spelling (the configuration is read twice), and a path found
// missing by an open that a create follows (an export list made on first
// use). Kept back to back in one small pool, a kind byte, the path as asked
// for and the path found, so that remembering costs the bytes of the names
// rather than fixed slots of the longest path. When the pool is full it
// starts again; forgetting costs only a lookup next time. Only the latest
// missing path counts, and only until the next open.
enum PathKind : char { KindResolved = '=', KindMissing = '-' };
constexpr size_t PathPoolBytes = 2048;
constexpr size_t NoEntry = SIZE_MAX;
char PathPool[PathPoolBytes];
size_t PathPoolUsed = 0;
size_t MissingEntry = NoEntry;

const char *FoundOf(const char *entry) {
  return entry + 1 + strlen(entry + 1) + 1;
}

// The entry of kind for from, or none.
const char *FindPath(char kind, const char *from) {
  for (size_t at = 0; at < PathPoolUsed;) {
    const char *entry = PathPool + at;
    if (entry[0] == kind && strcmp(entry + 1, from) == 0) return entry;
    const char *found = FoundOf(entry);
    at = static_cast<size_t>(found + strlen(found) + 1 - PathPool);
  }
  return nullptr;
}

// Where the entry was kept, or NoEntry.
size_t KeepPath(char kind, const char *from, const char *to) {
  size_t a = strlen(from) + 1, b = strlen(to) + 1;
  if (1 + a + b > PathPoolBytes) return NoEntry;
  if (PathPoolUsed + 1 + a + b > PathPoolBytes) {
    PathPoolUsed = 0;
    MissingEntry = NoEntry;
  }
  size_t at = PathPoolUsed;
  PathPool[at] = kind;
  memcpy(PathPool + at + 1, from, a);
  memcpy(PathPool + at + 1 + a, to, b);
  PathPoolUsed += 1 + a + b;
  return at;
}

} // namespace

bool LookUpResolved(const char *from, char *to) {
  const char *entry = FindPath(KindResolved, from);
  if (entry) strcpy(to, FoundOf(entry));
  return entry != nullptr;
}

void Remember(const char *from, const char *to) {
  KeepPath(KindResolved, from, to);
}

void RememberMissing(const char *from, const char *to) {
  MissingEntry = KeepPath(KindMissing, from, to);
}

bool TakeMissing(const char *from, char *to) {
  size_t at = MissingEntry;
  MissingEntry = NoEntry;
  if (at == NoEntry || strcmp(PathPool + at + 1, from) != 0) return false;
  strcpy(to, FoundOf(PathPool + at));
  return true;
}

void ForgetMissing() {
  MissingEntry = NoEntry;
}

void ResetPaths() {
  PathPoolUsed = 0;
  MissingEntry = NoEntry;
  DropListing();
}
