// The inspection tool's work: read a board directory's message base,
// list its messages and check that its files agree with each other.
#pragma once

#include <cstddef>
#include <cstdint>

enum InspectOutcome { InspectConsistent = 0, InspectInconsistent = 1, InspectUnreadable = 2 };

// Reads the base in dir (a DOS or host path; "" takes RA). With list set
// every message is shown; findings are always shown, one line each.
InspectOutcome InspectBase(const char *dir, bool list);
