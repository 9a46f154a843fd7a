// The message base lock and its bounded retry: the lock file opened, the
// region taken (exclusive for a post and the repair, shared for a reader),
// waited for while another program holds it, given back.
#include "lock/lock.h"

namespace {

// A name too long for the host is path not found, never a name cut short.
Result OpenLockFile(const PathName *fileName, HostFile *handle, HostAccess access) {
  HostInitFile(handle);
  if (fileName->TooLong) return HostNameTooLong(HostOpOpen);
  return HostOpenFile(handle, fileName->Ch, 1, access);
}

Result TryLockRegion(HostFile *lock, bool shared, uint32_t offset = LockOffset,
                     uint32_t length = LockLength) {
  return shared ? HostLockRegionShared(lock, offset, length) : HostLockRegion(lock, offset, length);
}

void CloseLockFile(HostFile *handle) {
  HostClose(handle);
}

// The bounded retry: only a lock held by another program is waited for.
// Returns the last answer of the host.
Result TakeLock(HostFile *lock, bool shared, uint32_t *pauses, uint32_t offset = LockOffset,
                uint32_t length = LockLength) {
  *pauses = 0;
  for (;;) {
    Result r = TryLockRegion(lock, shared, offset, length);
    if (!r || *pauses == MaxLockPauses || !ResultIs(r, DosLockViolation)) return r;
    HostDelay(LockPauseMs);
    ++*pauses;
  }
}

} // namespace

void LockFileName(const PathName *dir, PathName *out) {
  PathJoin(dir, "MSGINFO.BBS", out);
}

Result LockMessageBase(HostFile *lock, const PathName *fileName) {
  if (Result r = OpenLockFile(fileName, lock, HostReadWrite)) return r;
  uint32_t pauses;
  // Any answer but the lock is no lock: a file system that cannot lock
  // (NFS without its lock daemon) leaves other posters unexcluded, and a
  // post that went ahead there could be lost beside theirs. Without the
  // lock the file is of no further use.
  Result r = TakeLock(lock, false, &pauses);
  if (r && !ResultIsStop(r)) CloseLockFile(lock);
  return r;
}

Result LockMessageBaseForReading(HostFile *lock, const PathName *fileName) {
  if (Result r = OpenLockFile(fileName, lock, HostReadRecords)) return r;
  uint32_t pauses;
  Result r = TakeLock(lock, true, &pauses);
  if (r) CloseLockFile(lock);
  return r;
}

Result LockRegionWaiting(HostFile *f, uint32_t offset, uint32_t length) {
  uint32_t pauses;
  return TakeLock(f, false, &pauses, offset, length);
}

Result UnlockMessageBase(HostFile *lock) {
  Result r = HostUnlockRegion(lock, LockOffset, LockLength);
  CloseLockFile(lock);
  return r;
}
