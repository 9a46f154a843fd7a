// The message base lock: one byte at offset 407 of MSGINFO.BBS, taken with a
// bounded number of retries so that posters and the board system take turns.
#pragma once

#include "host/host.h"
#include "text/pstring.h"

enum : uint32_t { LockOffset = 407, LockLength = 1, MaxLockPauses = 150, LockPauseMs = 100 };

// The lock file of a message base directory (which ends in a backslash).
void LockFileName(const PathName *dir, PathName *out);
// 0: the region is locked. Otherwise no lock: the open's error, 33 when
// another program held the lock throughout, the host's refusal of the lock
// (a file system that cannot lock), or a run-time stop (HostIsStop) that
// the caller passes on.
// lock is the lock file's record, the caller's own: open while the lock is
// held.
Result LockMessageBase(HostFile *lock, const PathName *fileName);
// The lock of a reader of the base: a shared lock, through a read-only open,
// with the same retries. 0 when it is held; 33 when a writer held the base
// throughout; otherwise the open's or the lock's own error (nothing held).
Result LockMessageBaseForReading(HostFile *lock, const PathName *fileName);
// 0 when the region was unlocked, otherwise the unlock's failure; the file
// is closed either way.
Result UnlockMessageBase(HostFile *lock);
// An exclusive lock on [offset, offset + length) of an open file, with the
// same bounded retries: another lock of the kind the base has, for a file
// of its own (the serial file of MSGIDs).
Result LockRegionWaiting(HostFile *f, uint32_t offset, uint32_t length);
