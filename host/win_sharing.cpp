// The lock primitives of the Windows host: region locks with LockFileEx,
// and the question whether another program holds one, on which the core
// builds DOS file sharing.
//
// Windows itself refuses a read or a write over a region that another
// handle has locked, with the lock violation of DOS, so on Windows the
// primitive answers no before a transfer. Wine does not enforce locks on
// transfers: running under it (found at run time), the primitive checks the
// region itself, by asking for a shared lock on it and giving it back,
// which fails where another program holds an exclusive one. The regions
// this process holds are left out by the core, as on POSIX. A lock that the
// program holds refuses its own transfers through another handle on Windows;
// the program holds one lock, on a byte past msginfo.bbs's record, so this
// does not meet it in a post.
#include <cstring>

#include "host/win_private.h"

namespace {

bool UnderWine() {
  static int wine = -1;
  if (wine < 0) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    wine = ntdll && GetProcAddress(ntdll, "wine_get_version") ? 1 : 0;
  }
  return wine == 1;
}

} // namespace

// A lock of this process refuses the probe through any of its handles, so
// the core asks around this process's regions.
bool WinLockedByOthers(intptr_t fd, uint64_t start, uint64_t end) {
  if (!UnderWine()) return false; // Windows refuses the transfer itself
  HANDLE h = reinterpret_cast<HANDLE>(fd);
  uint64_t len = end - start;
  OVERLAPPED ov = At(start);
  if (LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, static_cast<DWORD>(len),
                 static_cast<DWORD>(len >> 32), &ov)) {
    ov = At(start);
    UnlockFileEx(h, 0, static_cast<DWORD>(len), static_cast<DWORD>(len >> 32), &ov);
    return false;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION;
}

// Unlocking a region that is not held is no error, as on POSIX.
DosCode WinLock(intptr_t fd, HostLockKind kind, uint64_t start, uint64_t length, int *err) {
  HANDLE h = reinterpret_cast<HANDLE>(fd);
  OVERLAPPED ov = At(start);
  DWORD low = static_cast<DWORD>(length), high = static_cast<DWORD>(length >> 32);
  if (kind == HostLockRelease) {
    if (UnlockFileEx(h, 0, low, high, &ov) || GetLastError() == ERROR_NOT_LOCKED) return 0;
    return Failed(err, HostOpUnlock);
  }
  DWORD flags =
      LOCKFILE_FAIL_IMMEDIATELY | (kind == HostLockExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(h, flags, 0, low, high, &ov)) return 0;
  return Failed(err, HostOpLock);
}
