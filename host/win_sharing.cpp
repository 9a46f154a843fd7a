// DOS file sharing on Windows: region locks with LockFileEx, and the refusal
// of transfers over a region that another program holds.
//
// Windows itself refuses a read or a write over a region that another
// handle has locked, with the lock violation of DOS, so on Windows the
// backend asks nothing before a transfer. Wine does not enforce locks on
// transfers: running under it (found at run time), the backend checks the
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

namespace {

bool AskLocks(const HostFile *f, intptr_t, uint64_t start, uint64_t end) {
  if (!UnderWine()) return false; // Windows refuses the transfer itself
  uint64_t len = end - start;
  OVERLAPPED ov = At(start);
  if (LockFileEx(HandleOf(f), LOCKFILE_FAIL_IMMEDIATELY, 0, static_cast<DWORD>(len),
                 static_cast<DWORD>(len >> 32), &ov)) {
    ov = At(start);
    UnlockFileEx(HandleOf(f), 0, static_cast<DWORD>(len), static_cast<DWORD>(len >> 32), &ov);
    return false;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION;
}

} // namespace

// A lock of this process refuses the probe through any of its handles, so
// the core asks around this process's regions.
const LockProbe LockedByOthers = {AskLocks, false};

namespace {

Result LockRegion(HostFile *f, DWORD kind, uint32_t offset, uint32_t length) {
  if (!f->IsOpen) return DosInvalidHandle;
  if (Result r = Injected(HostOpLock, f->Name)) return r;
  OwnRegion region{f->Fd, f->Dev, f->Ino, offset, uint64_t{offset} + length};
  KeepOwnRegion(region); // room is made sure of before the lock is taken
  OVERLAPPED ov = At(offset);
  if (LockFileEx(HandleOf(f), kind | LOCKFILE_FAIL_IMMEDIATELY, 0, length, 0, &ov)) return 0;
  DWORD err = GetLastError();
  f->LastErrno = static_cast<int>(err);
  ForgetOwnRegions(region.Fd, region.Start, region.End);
  return DosErrorOf(err, HostOpLock);
}

} // namespace

Result HostLockRegion(HostFile *f, uint32_t offset, uint32_t length) {
  return LockRegion(f, LOCKFILE_EXCLUSIVE_LOCK, offset, length);
}

Result HostLockRegionShared(HostFile *f, uint32_t offset, uint32_t length) {
  return LockRegion(f, 0, offset, length);
}

// Unlocking a region that is not held is no error, as on POSIX.
Result HostUnlockRegion(HostFile *f, uint32_t offset, uint32_t length) {
  if (!f->IsOpen) return DosInvalidHandle;
  if (Result r = Injected(HostOpUnlock, f->Name)) return r;
  OVERLAPPED ov = At(offset);
  if (!UnlockFileEx(HandleOf(f), 0, length, 0, &ov)) {
    DWORD err = GetLastError();
    if (err != ERROR_NOT_LOCKED) {
      f->LastErrno = static_cast<int>(err);
      return DosErrorOf(err, HostOpUnlock);
    }
  }
  ForgetOwnRegions(f->Fd, offset, uint64_t{offset} + length);
  return 0;
}
