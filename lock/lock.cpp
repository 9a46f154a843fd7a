#include "lock/lock.h"

HostFile LockHandle = {};

namespace {

Result OpenLockFile(const PString *fileName, HostFile *handle) {
  char name[256];
  PStrC(fileName, name);
  return HostOpenFile(handle, name, 1, HostReadWrite);
}

Result TryLockRegion() {
  return HostLockRegion(&LockHandle, LockOffset, LockLength);
}

void CloseLockFile(HostFile *handle) {
  HostClose(handle);
}

} // namespace

bool LockMessageBase(const PString *fileName) {
  if (OpenLockFile(fileName, &LockHandle) != 0) return false;
  uint32_t pauses = 0;
  for (;;) {
    Result r = TryLockRegion();
    if (r == 0 || pauses == MaxLockPauses || r != DosLockViolation) break;
    HostDelay(LockPauseMs);
    ++pauses;
  }
  return pauses < MaxLockPauses;
}

bool UnlockMessageBase() {
  Result r = HostUnlockRegion(&LockHandle, LockOffset, LockLength);
  CloseLockFile(&LockHandle);
  return r == 0;
}
