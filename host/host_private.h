// What the files of the host layer share with each other; nothing outside
// host/ includes it. The core (host_core.cpp) is the same on every host; a
// backend supplies the functions declared under "backend".
#pragma once

#include "host/host.h"

constexpr size_t MaxHostPath = 4096;

// ---- core ----
// The fault seam's answer for an operation on a file of that name.
Result Injected(HostOp op, const char *name);

// The regions this process holds locked, so that its own transfers are not
// refused by them.
struct OwnRegion {
  intptr_t Fd;
  uint64_t Dev, Ino, Start, End;
};
// Stops (031 at 0006:0001) when the table is full.
void KeepOwnRegion(const OwnRegion &region);
// Forgets fd's region [start, end), or all of fd's regions when end is 0.
void ForgetOwnRegions(intptr_t fd, uint64_t start, uint64_t end);

// How a backend asks the host whether another program holds a lock over
// [start, end) of f, asking through descriptor `through` (f's own or
// another of this process's opens of the same file). PastHolder: asked
// through the descriptor that holds this process's regions of the file, the
// host leaves those regions out, so one question covers a range that holds
// them; otherwise the core asks around each of them.
struct LockProbe {
  bool (*Ask)(const HostFile *f, intptr_t through, uint64_t start, uint64_t end);
  bool PastHolder;
};
// The backend's probe (posix_sharing.cpp, win_sharing.cpp).
extern const LockProbe LockedByOthers;

// What every open and create does before the host is called: the record
// is made empty and the fault seam asked, under the path's last component.
Result BeginOpen(HostFile *f, HostOp op, const char *path);
// What every read and write of count records does before the host is
// called: 103 (not open) for a closed file, the fault seam, then the DOS
// file-sharing check of the bytes at f's position (33 when another program
// holds a lock over them). *bytes receives the length in bytes.
Result BeginTransfer(HostFile *f, HostOp op, uint32_t count, size_t *bytes);

// The last component of a DOS path: after the last "\", "/" or drive "X:".
const char *LastComponent(const char *dosPath);
// A path that begins with a drive letter "X:": the host folder that
// DROPNOTE_DRIVE_X names for it (null when unset or empty), with *rest set
// behind the drive and its separators. Not a drive path: false.
bool DriveMapping(const char *dos, const char **dir, const char **rest);

// The files the backend has open, by descriptor or handle, so that
// HostReset can close what a run that ended part-way left open. DOS gives a
// process a fixed number of handles; past the table an open is "too many
// open files" (false).
bool RegisterOpenFile(intptr_t fd);
void UnregisterOpenFile(intptr_t fd);
// Closes and forgets every file of the table with the backend's close.
void CloseOpenFiles(void (*close)(intptr_t fd));

// Whether the program knows the code page: one of the DOS code pages that
// DROPNOTE_CODEPAGE may name.
bool HostKnownCodePage(int codePage);

// ---- backend ----
// The code page the host takes when DROPNOTE_CODEPAGE is unset.
int HostDefaultCodePage();
// The character each byte of the code page stands for (0xFFFFFFFF for a
// byte it leaves undefined), as the host's own converter reads it. False
// when the host has no converter for it.
bool HostDecodeCodePage(int codePage, uint32_t decoded[256]);
// The length of the open file, asked of the host.
Result HostAskLength(HostFile *f, uint64_t *bytes);
// The local time, as the host gives it.
void HostReadClock(HostDateTime *now);
// Bytes on standard output; a console that has gone away takes nothing.
void HostWriteConsole(const char *p, size_t n);
// The line end of the host's console.
extern const char HostLineEnd[];
// Waits ms milliseconds.
void HostPause(uint32_t ms);
// Memory for the arena's slabs, given back whole.
void *HostNewPages(size_t size);
void HostFreePages(void *p, size_t size);
// Ends the process with the exit code.
[[noreturn]] void HostExitProcess(int code);
// Closes every file the backend has open and drops what it has learnt of the
// file system (HostReset).
void HostResetBackend();
// Closes every file the backend has open.
void HostCloseFiles();

// Whether a read of a regular file that has come to byte `at` has met the
// file's end. On a local disk a regular file gives all it has in one read,
// but a network or FUSE file system may give less than asked, and a read
// that stopped there would cut a base file or a message short: so only a
// read that has come to the length last seen of the file ends there.
inline bool ReadAtEnd(const HostFile *f, uint64_t at) {
  return at >= f->SeenBytes;
}
