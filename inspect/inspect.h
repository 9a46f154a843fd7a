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

// Reads the base in dir (a DOS or host path; "" takes RA). With list set
// every message is shown; findings are always shown, one line each.
InspectOutcome InspectBase(const char *dir, bool list);

// dropnote-inspect --repair: under the posters' lock, rolls back a post a
// crash stopped from its journal, or else cuts a torn base back to its last
// whole message (the three per-message files, msgtxt.bbs behind the last
// text named, the counters recomputed, export entries past the index
// dropped), one line for each thing done; then checks the base.
InspectOutcome RepairBase(const char *dir);
