// What the files of the host layer share with each other; nothing outside
// host/ includes it. The core (host_core.cpp) is the same on every host; a
// backend supplies the functions declared under "backend".
#pragma once

#include "host/host.h"

constexpr size_t MaxHostPath = 4096;

// ---- core ----
// The fault seam's answer for an operation on a file of that name.
Result Injected(HostOp op, const char *name);

// The regions this process holds locked, so that its own transfers are not
// refused by them.
struct OwnRegion {
  intptr_t Fd;
  uint64_t Dev, Ino, Start, End;
};
// Stops (031 at 0006:0001) when the table is full.
void KeepOwnRegion(const OwnRegion &region);
// Forgets fd's region [start, end), or all of fd's regions when end is 0.
void ForgetOwnRegions(intptr_t fd, uint64_t start, uint64_t end);

// Asks the host whether another program or file holds a lock anywhere in
// [start, end) of f.
typedef bool (*LockProbe)(const HostFile *f, uint64_t start, uint64_t end);
// The DOS file-sharing check of a transfer of length bytes at f's position:
// 0, or 33 when another program holds a lock over it.
Result RegionFree(HostFile *f, uint64_t length, LockProbe probe);

// ---- backend ----
// Memory for the arena's slabs, given back whole.
void *HostNewPages(size_t size);
void HostFreePages(void *p, size_t size);
// Ends the process with the exit code.
[[noreturn]] void HostExitProcess(int code);
// Closes every file the backend has open and drops what it has learnt of the
// file system (HostReset).
void HostResetBackend();
