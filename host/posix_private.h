// What the files of the POSIX backend share with each other.
#pragma once

#include <sys/stat.h>

#include "host/host_private.h"
#include "host/posix_calls.h"

// DOS error numbers for host errors (posix_files.cpp). What DOS has no
// number for is the read fault, write fault or general failure of the
// operation at hand.
DosCode DosError(int err, HostOp op);
// A host call failed: its errno for the file record, the DOS number of
// the operation's failure as the result.
DosCode Failed(int *err, HostOp op);

// ---- the primitives (posix_files.cpp, posix_sharing.cpp, posix_clock.cpp) ----
DosCode PosixOpen(const char *path, HostAccess access, bool create, HostOpened *out, int *err);
DosCode PosixOpenInput(HostOpened *out, int *err);
DosCode PosixRemove(const char *path, int *err);
DosCode PosixRename(const char *from, const char *to, int *err);
void PosixShareAs(intptr_t fd, intptr_t like);
bool PosixDirectoryOpenerThan(const char *dir, intptr_t like);
DosCode PosixFindTwins(const char *dir, const char *const *names, int n, bool *found,
                       HostTwins *twins, int *err);
DosCode PosixSeek(intptr_t fd, uint64_t pos, HostOp op, int *err);
DosCode PosixRead(intptr_t fd, bool regular, uint64_t pos, void *buf, size_t n, size_t *done,
                  int *err);
DosCode PosixWrite(intptr_t fd, bool regular, uint64_t pos, const void *buf, size_t n, size_t *done,
                   int *err);
DosCode PosixLength(intptr_t fd, uint64_t *bytes, int *err);
DosCode PosixCut(intptr_t fd, uint64_t bytes, int *err);
DosCode PosixSync(intptr_t fd, int *err);
DosCode PosixSyncDirectory(const char *path, int *err);
DosCode PosixClose(intptr_t fd, int *err);
DosCode PosixLock(intptr_t fd, HostLockKind kind, uint64_t start, uint64_t length, int *err);
bool PosixLockedByOthers(intptr_t through, uint64_t start, uint64_t end);
void PosixClock(HostDateTime *now);

// ---- paths (posix_paths.cpp) ----
// Turns a DOS path into a host path. *rootLen receives the length of the
// part taken as it stands (the root or the drive's directory).
DosCode PosixPathOf(const char *dos, char *out, size_t *rootLen);
// Brings the spelling of every component after rootLen in line with what
// the directories hold: 0 when the whole path exists, 2 when only the last
// component is missing, 3 when a directory on the way is, or a listing's
// error. With lastMissing the caller knows the path as spelled is missing.
DosCode MatchPath(char *path, size_t rootLen, bool lastMissing);
// path with its last component in capitals, or in small letters; false
// when that is how path spells it already.
bool SpellingOfName(const char *path, bool capitals, char *out);
// Forgets the kept listing (after this process creates a file, and at a
// reset).
void DropListing();
