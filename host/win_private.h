// What the files of the Windows backend share with each other.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host/host_private.h"

// DOS error numbers for Windows errors (win_files.cpp): the codes below 90
// are DOS numbers already; a full disk is 101; what DOS has no number for is
// the read fault, write fault or general failure of the operation at hand.
DosCode DosErrorOf(DWORD err, HostOp op);
// A Windows call failed: its last error for the file record, the DOS
// number of the operation's failure as the result.
DosCode Failed(int *err, HostOp op);

// An OVERLAPPED that places a transfer or a lock at pos.
inline OVERLAPPED At(uint64_t pos) {
  OVERLAPPED ov = {};
  ov.Offset = static_cast<DWORD>(pos);
  ov.OffsetHigh = static_cast<DWORD>(pos >> 32);
  return ov;
}

// ---- paths (win_paths.cpp) ----
// The DOS path as a wide-character path for the API: a drive letter whose
// DROPNOTE_DRIVE_X is set stands for that host folder, "/" becomes "\", and
// the bytes are read in the OEM code page, as under DOS.
// mapDrives false: the path is the user's own, its drive letter the real
// drive (the message file).
DosCode WidePathOf(const char *dos, bool mapDrives, wchar_t *out, size_t room);

// ---- the primitives (win_files.cpp, win_sharing.cpp, win_process.cpp) ----
DosCode WinOpen(const char *path, HostAccess access, bool create, HostOpened *out, int *err);
DosCode WinOpenInput(HostOpened *out, int *err);
DosCode WinRemove(const char *path, int *err);
DosCode WinRename(const char *from, const char *to, int *err);
void WinShareAs(intptr_t fd, intptr_t like);
bool WinDirectoryOpenerThan(const char *dir, intptr_t like);
DosCode WinFindTwins(const char *dir, const char *const *names, int n, bool *found,
                     HostTwins *twins, int *err);
DosCode WinSeek(intptr_t fd, uint64_t pos, HostOp op, int *err);
DosCode WinRead(intptr_t fd, bool regular, uint64_t pos, void *buf, size_t n, size_t *done,
                int *err);
DosCode WinWrite(intptr_t fd, bool regular, uint64_t pos, const void *buf, size_t n, size_t *done,
                 int *err);
DosCode WinLength(intptr_t fd, uint64_t *bytes, int *err);
DosCode WinCut(intptr_t fd, uint64_t bytes, int *err);
DosCode WinSync(intptr_t fd, int *err);
DosCode WinSyncDirectory(const char *path, int *err);
DosCode WinClose(intptr_t fd, int *err);
DosCode WinLock(intptr_t fd, HostLockKind kind, uint64_t start, uint64_t length, int *err);
bool WinLockedByOthers(intptr_t fd, uint64_t start, uint64_t end);
// ---- process (win_process.cpp) ----
// The variable's value in the OEM code page, kept for the rest of the run;
// null when absent.
const char *WinGetEnv(const char *name);
const char *WinGetEnvText(const char *name, int codePage);
// A byte string of the program (OEM code page) as wide characters.
bool OemToWide(const char *text, wchar_t *out, size_t room);
