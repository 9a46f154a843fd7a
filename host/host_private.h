// What the files of the host layer share with each other; nothing outside
// host/ includes it but the tests of the layer.
//
// The layer has two floors. The core (host_files.cpp, host_heap.cpp,
// host_console.cpp, host_end.cpp, host_text.cpp) is the same on every host
// and owns every operation of host.h on files and locks: the checks of an
// open, the fault seam, the file record with its position and lengths, the
// table of open files, this process's own lock regions and the DOS
// file-sharing check built on them. Below it each host supplies one table
// of primitives, each in one file that shows nothing else of itself
// (posix.cpp over posix_calls.cpp, win.cpp), and calls run one way only:
// the core calls the table, the table never calls the core.
#pragma once

#include "host/host.h"
#include "host/seam.h"

constexpr size_t MaxHostPath = HostPathBytes;

// What a host's open found: the handle and what kind of file it is, for
// the core's checks.
struct HostOpened {
  intptr_t Fd;
  bool Directory;
  bool Regular;  // a regular file (POSIX), a disk file (Windows)
  bool ReadOnly; // no write permission at all, or the read-only attribute
  uint32_t Links;
  uint64_t Dev, Ino, Length;
  // The path as it was opened, in the spelling found on disk: the core
  // keeps its last component as the file's name.
  char Spelled[MaxHostPath];
};

enum HostLockKind { HostLockExclusive, HostLockShared, HostLockRelease };

// The primitives of one host. Each answers 0 or the DOS number of the
// failure, with the host's own error number (errno, GetLastError) in *err,
// for the failure the core makes of it to carry.
struct HostPrimitives {
  // The process's start (HostStartup), the outside signals held back and
  // let go, and what the host hands over and names as host.h says.
  void (*Startup)();
  void (*HoldSignals)();
  void (*ReleaseSignals)();
  bool (*LeadByte)(uint8_t b);
  const char *(*CommandTail)(int codePage);
  const char *(*ManualPointer)(bool inspect);
  bool (*SlashHelp)();
  // Opens the file a DOS path names (create: creates it where it is
  // missing, never truncating one that exists); paths are the host's
  // business. HostReadOnly opens the user's own name, which is never
  // mapped through DROPNOTE_DRIVE_X on Windows.
  DosCode (*Open)(const char *path, HostAccess access, bool create, HostOpened *out, int *err);
  // A handle of its own on standard input, for a body piped in or
  // redirected: closing it leaves the process's standard input open.
  DosCode (*OpenInput)(HostOpened *out, int *err);
  // Places the descriptor's offset at pos for the transfer op, on a host
  // whose transfers go where the offset stands (a failure is that
  // transfer's); a host with positioned transfers does nothing.
  DosCode (*Seek)(intptr_t fd, uint64_t pos, HostOp op, int *err);
  // One transfer of at most n bytes at pos (where Seek has placed the
  // offset); *done receives the bytes moved, 0 for a read at the end.
  DosCode (*Read)(intptr_t fd, bool regular, uint64_t pos, void *buf, size_t n, size_t *done,
                  int *err);
  DosCode (*Write)(intptr_t fd, bool regular, uint64_t pos, const void *buf, size_t n, size_t *done,
                   int *err);
  DosCode (*Length)(intptr_t fd, uint64_t *bytes, int *err);
  DosCode (*Cut)(intptr_t fd, uint64_t bytes, int *err);
  // Makes what was written to the file durable: on the disk itself, not
  // only in the host's cache, so that a power cut keeps it.
  DosCode (*Sync)(intptr_t fd, int *err);
  // Makes durable the directory entry of the file a DOS path names, so that
  // a file just created is still there after a power cut; 0 on a host whose
  // file system keeps that with the file itself.
  DosCode (*SyncDirectory)(const char *path, int *err);
  // Takes or gives back a lock on [start, start + length), never waiting:
  // another program's lock in the way is 33. Giving back a region that is
  // not held is 0.
  DosCode (*Lock)(intptr_t fd, HostLockKind kind, uint64_t start, uint64_t length, int *err);
  // Whether another program holds a lock over [start, end), asked through
  // fd. PastHolder: the host leaves out the regions held through fd itself,
  // so the core asks through the descriptor that holds this process's
  // regions; otherwise the core asks around each of them.
  bool (*LockedByOthers)(intptr_t fd, uint64_t start, uint64_t end);
  bool PastHolder;
  // Releases the handle even when the close reports an error.
  DosCode (*Close)(intptr_t fd, int *err);
  // Removes a name, and gives a file another name in its directory
  // (replacing one there); DOS paths, matched as an open matches them.
  DosCode (*Remove)(const char *path, int *err);
  DosCode (*Rename)(const char *from, const char *to, int *err);
  // The permission bits and group of like given to fd, where allowed.
  void (*ShareAs)(intptr_t fd, intptr_t like);
  bool (*DirectoryOpenerThan)(const char *dir, intptr_t like);
  // HostFindTwins: one listing of the directory.
  DosCode (*FindTwins)(const char *dir, const char *const *names, int n, bool *found,
                       HostTwins *twins, int *err);

  // Null for an absent variable.
  const char *(*GetEnv)(const char *name);
  const char *(*GetEnvText)(const char *name, int codePage);
  // The code page the host takes when DROPNOTE_CODEPAGE is unset, and the
  // host's own converter from a code page: opened (false when the host has
  // none for it), asked what one byte stands for (0xFFFFFFFF for a byte the
  // code page leaves undefined), closed. The core walks the bytes.
  int (*DefaultCodePage)();
  bool (*OpenDecoder)(int codePage, intptr_t *decoder);
  uint32_t (*DecodeByte)(intptr_t decoder, uint8_t b);
  void (*CloseDecoder)(intptr_t decoder);
  // The terminal's character set: HostTerminalUtf8, HostTerminalAscii, or 0
  // where its bytes are shown as they are.
  int (*TerminalCharset)();
  void (*Clock)(HostDateTime *now);
  // Bytes on standard output; a console that has gone away takes nothing.
  void (*Console)(const char *p, size_t n);
  // Bytes on standard error, likewise.
  void (*ErrorConsole)(const char *p, size_t n);
  // Appends n bytes to the file at path (the user's own name), made where
  // missing, in one write in append mode; *op receives the operation that
  // failed (the open or the write).
  DosCode (*Append)(const char *path, const char *p, size_t n, HostOp *op, int *err);
  // The host's text for its error number, and the host's name of the file
  // a DOS path names.
  void (*ErrorText)(int err, char *out, size_t n);
  void (*NameOf)(const char *path, char *out, size_t n);
  const char *LineEnd;
  void (*Pause)(uint32_t ms);
  // Zero-filled memory for a large buffer, given back whole; null when
  // the host has none.
  void *(*NewPages)(size_t size);
  void (*FreePages)(void *p, size_t size);
  void (*Exit)(int code); // never returns
  // Drops what the host has learnt in this run (the directory listing kept,
  // environment values) and releases held signals (HostReset).
  void (*Forget)();
};

// The table in use: the host's own, or one with entries a test replaced.
extern HostPrimitives Host;
extern const HostPrimitives HostNativePrimitives;

// ---- what both floors use: DOS path rules, no state, no calls ----

// The DOS number of a host error DOS has no number for: the read fault,
// write fault or general failure of the operation at hand.
inline DosCode OtherFailure(HostOp op) {
  if (op == HostOpRead) return DosReadFault;
  if (op == HostOpWrite) return DosWriteFault;
  return DosGeneralFailure;
}

// The last component of a path: after the last "\", "/" or drive "X:".
inline const char *LastComponent(const char *path) {
  const char *last = path;
  for (const char *p = path; *p; ++p)
    if (*p == '\\' || *p == '/' || (p == path + 1 && *p == ':')) last = p + 1;
  return last;
}

// A path that begins with a drive letter "X:": *var becomes the name of the
// variable DROPNOTE_DRIVE_X that maps it, *rest points behind the drive and
// its separators. Not a drive path: false.
inline bool DriveLetter(const char *dos, char var[17], const char **rest) {
  char c = static_cast<char>(dos[0] | 0x20);
  if (!(c >= 'a' && c <= 'z' && dos[1] == ':')) return false;
  const char name[] = "DROPNOTE_DRIVE_X";
  for (size_t i = 0; i < sizeof name; ++i)
    var[i] = name[i];
  var[15] = static_cast<char>(dos[0] & ~0x20);
  *rest = dos + 2;
  while (**rest == '\\' || **rest == '/')
    ++*rest;
  return true;
}

// The host's name of a DOS path: dir (a mapped drive's directory, or the
// root; null for none) with a separator behind it, then rest with each "\"
// and "/" made sep. *rootLen receives the length of dir's part, taken as it
// stands. False when it does not fit in room bytes.
inline bool JoinMappedPath(const char *dir, const char *rest, char sep, char *out, size_t room,
                           size_t *rootLen) {
  size_t n = 0;
  if (dir && *dir) {
    while (dir[n]) {
      if (n + 2 >= room) return false;
      out[n] = dir[n];
      ++n;
    }
    if (out[n - 1] != sep && out[n - 1] != '/') out[n++] = sep;
  }
  *rootLen = n;
  for (; *rest; ++rest) {
    if (n + 1 >= room) return false;
    out[n++] = *rest == '\\' || *rest == '/' ? sep : *rest;
  }
  out[n] = 0;
  return true;
}

// ---- the core, for the other files of the core ----

// The fault seam's answer for an operation on a file of that name.
DosCode Injected(HostOp op, const char *name);
// The failure of op on f (or, with f null, on the file path names): the
// DOS number, the file as the host names it and the host's error number.
Result Failure(const HostFile *f, const char *path, HostOp op, DosCode code, int err);
// Closes every file of the core's table (HostReset).
void CloseOpenFiles();
// Forgets this process's lock regions (HostReset).
void ForgetAllOwnRegions();
// Forgets the exit handlers (HostReset).
void ForgetExitHandlers();

// Whether a read of a regular file that has come to byte `at` has met the
// file's end. On a local disk a regular file gives all it has in one read,
// but a network or FUSE file system may give less than asked, and a read
// that stopped there would cut a base file or a message short: so only a
// read that has come to the length last seen of the file ends there.
inline bool ReadAtEnd(const HostFile *f, uint64_t at) {
  return at >= f->SeenBytes;
}
