// What the files of the POSIX backend share with each other.
#pragma once

#include <sys/stat.h>

#include "host/host_private.h"
#include "host/posix_calls.h"

// DOS error numbers for host errors (posix_files.cpp). What DOS has no
// number for is the read fault, write fault or general failure of the
// operation at hand.
Result DosError(int err, HostOp op);

// ---- paths (posix_paths.cpp) ----
// Turns a DOS path into a host path. *rootLen receives the length of the
// part taken as it stands (the root or the drive's directory).
Result HostPathOf(const char *dos, char *out, size_t *rootLen);
// Brings the spelling of every component after rootLen in line with what
// the directories hold: 0 when the whole path exists, 2 when only the last
// component is missing, 3 when a directory on the way is, or a listing's
// error. With lastMissing the caller knows the path as spelled is missing.
Result MatchPath(char *path, size_t rootLen, bool lastMissing);
// path with its last component in capitals, or in small letters; false
// when that is how path spells it already.
bool SpellingOfName(const char *path, bool capitals, char *out);
// The names found by case in this run.
bool LookUpResolved(const char *from, char *to);
void Remember(const char *from, const char *to);
// Forgets the kept listing (after this process creates a file).
void DropListing();
void ResetPaths();

// ---- sharing (posix_sharing.cpp) ----

// ---- the clock (posix_clock.cpp) ----
// The offset east of UTC in effect at t by the TZif image of a time-zone
// file, where the rules the C library follows for it are simple; false
// where only the C library can tell.
bool TzifOffset(const uint8_t *data, size_t len, int64_t t, int32_t *offset);
// Makes the next reading of the clock read the time-zone file again.
void ForgetZoneFile();
// The date and time of a count of local seconds since 1970-01-01.
void CivilFromSeconds(int64_t local, HostDateTime *out);
