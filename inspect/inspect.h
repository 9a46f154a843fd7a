// The inspection tool's work: read a board directory's message base,
// list its messages and check that its files agree with each other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgbase/msgbase.h"

// InspectNoLock: locking is on and the lock cannot be had for a reason
// other than a poster holding it (no read permission, a missing lock file).
enum InspectOutcome {
  InspectConsistent = 0,
  InspectInconsistent = 1,
  InspectUnreadable = 2,
  InspectNoLock = 3
};

// The board directory (dir, or RA; none is the root), its CONFIG.RA (zero
// where it cannot be read) and the message base directory it names.
void FindBase(const char *dir, BaseDirs *dirs, ConfigRecord *config);
// The lock of the inspection (shared) or of the repair (exclusive, the
// posters' own), where CONFIG.RA asks for locking; false, with the line
// said and *refused, when it cannot be had. *locked: it is held.
bool TakeBaseLock(const BaseDirs *dirs, const ConfigRecord *config, bool shared, HostFile *lock,
                  bool *locked, InspectOutcome *refused);

// The most of a file of the base that a look at it holds in memory: what a
// base within its limits can hold (msgtxt.bbs: every block a header may
// name), so that a damaged or hostile file of any length costs no more.
constexpr uint64_t MaxListBytes = 65536; // a position for every message a base holds, and more
constexpr uint64_t MostBytesHeld(BaseFileId id) {
  const BaseFileInfo &file = BaseFiles[id];
  if (file.PerMessage) return uint64_t{MaxIndexEntries + 1} * file.RecSize;
  if (id == FileMsgTxt) return (MaxStartBlock + MaxTextBlocks) * MsgTxtSize;
  if (id == FileMsgInfo) return MsgInfoSize;
  return MaxListBytes;
}
// The one loader of the inspection and the repair: the open file f read
// into memory up to max bytes, into *data with room for at least room
// bytes and one more, zero past what was read (HostFree releases it);
// *fileLen the file's length, *held the bytes read.
Result CopyOfFile(HostFile *f, uint64_t max, uint64_t room, uint8_t **data, uint64_t *fileLen,
                  uint64_t *held);

// Reads the base in dir (a DOS or host path; "" takes RA). With list set
// every message is shown; findings are always shown, one line each.
InspectOutcome InspectBase(const char *dir, bool list);

// dropnote-inspect --repair: under the posters' lock, rolls back a post a
// crash stopped from its journal, or else cuts a torn base back to its last
// whole message (the three per-message files, msgtxt.bbs behind the last
// text named, the counters recomputed, export entries past the index
// dropped), one line for each thing done; then checks the base.
InspectOutcome RepairBase(const char *dir);
