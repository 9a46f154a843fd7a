#include "lock/lock.h"

HostFile LockHandle = {};

namespace {

// A name too long for the host is path not found, never a name cut short.
Result OpenLockFile(const PathName *fileName, HostFile *handle, HostAccess access) {
  HostInitFile(handle);
  if (fileName->TooLong) return DosPathNotFound;
  return HostOpenFile(handle, fileName->Ch, 1, access);
}

Result TryLockRegion(bool shared) {
  return shared ? HostLockRegionShared(&LockHandle, LockOffset, LockLength)
                : HostLockRegion(&LockHandle, LockOffset, LockLength);
}

void CloseLockFile(HostFile *handle) {
  HostClose(handle);
}

// The bounded retry: only a lock held by another program is waited for.
// Returns the last answer of the host.
Result TakeLock(bool shared, uint32_t *pauses) {
  *pauses = 0;
  for (;;) {
    Result r = TryLockRegion(shared);
    if (r == 0 || *pauses == MaxLockPauses || r != DosLockViolation) return r;
    HostDelay(LockPauseMs);
    ++*pauses;
  }
}

} // namespace

void LockFileName(const PathName *dir, PathName *out) {
  PathJoin(dir, "MSGINFO.BBS", out);
}

Result LockMessageBase(const PathName *fileName) {
  if (Result r = OpenLockFile(fileName, &LockHandle, HostReadWrite)) return r;
  uint32_t pauses;
  // Any answer but the lock is no lock: a file system that cannot lock
  // (NFS without its lock daemon) leaves other posters unexcluded, and a
  // post that went ahead there could be lost beside theirs. Without the
  // lock the file is of no further use.
  Result r = TakeLock(false, &pauses);
  if (r != 0 && !HostIsStop(r)) CloseLockFile(&LockHandle);
  return r;
}

Result LockMessageBaseForReading(const PathName *fileName) {
  if (Result r = OpenLockFile(fileName, &LockHandle, HostReadRecords)) return r;
  uint32_t pauses;
  Result r = TakeLock(true, &pauses);
  if (r != 0) CloseLockFile(&LockHandle);
  return r;
}

bool UnlockMessageBase() {
  Result r = HostUnlockRegion(&LockHandle, LockOffset, LockLength);
  CloseLockFile(&LockHandle);
  return r == 0;
}
