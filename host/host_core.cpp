// The part of the host layer that is the same on every host: the fault seam,
// the exit handlers and the run-time stop, the bookkeeping of this process's
// own lock regions and the DOS file-sharing check built on it, the arena of
// small blocks, and the reset.
#include <cstring>

#include "host/host_private.h"

HostFaultFn HostFaultHook = nullptr;
HostClockFn HostClockHook = nullptr;
HostDelayFn HostDelayHook = nullptr;
HostExitFn HostExitHook = nullptr;

Result Injected(HostOp op, const char *name) {
  return HostFaultHook ? HostFaultHook(op, name ? name : "") : 0;
}

// ---- this process's own lock regions ----

namespace {

constexpr int MaxOwnRegions = 4;
OwnRegion OwnRegions[MaxOwnRegions];
int OwnRegionCount = 0;

// Whether [start, end) of the file, less this process's own regions from
// index `from` on, is locked by anyone else.
bool RangeLocked(const HostFile *f, uint64_t start, uint64_t end, int from, LockProbe probe) {
  if (start >= end) return false;
  for (int i = from; i < OwnRegionCount; ++i) {
    const OwnRegion &r = OwnRegions[i];
    if (r.Dev != f->Dev || r.Ino != f->Ino || r.End <= start || r.Start >= end) continue;
    return RangeLocked(f, start, r.Start > start ? r.Start : start, i + 1, probe) ||
           RangeLocked(f, r.End < end ? r.End : end, end, i + 1, probe);
  }
  return probe(f, start, end);
}

} // namespace

// A region that could not be kept among this process's own would later
// refuse this process's own transfers: the table is made for the one lock
// the program holds, so running out of it is a fault, and it stops.
void KeepOwnRegion(const OwnRegion &region) {
  if (OwnRegionCount == MaxOwnRegions) HostRunError(DosGeneralFailure, StopRegionTableFull);
  OwnRegions[OwnRegionCount++] = region;
}

void ForgetOwnRegions(intptr_t fd, uint64_t start, uint64_t end) {
  int kept = 0;
  for (int i = 0; i < OwnRegionCount; ++i) {
    const OwnRegion &r = OwnRegions[i];
    bool gone = r.Fd == fd && (end == 0 || (r.Start == start && r.End == end));
    if (!gone) OwnRegions[kept++] = r;
  }
  OwnRegionCount = kept;
}

// Asking the host costs a call, so the whole file is looked at once, at its
// first transfer: a file that no other program has locked anywhere then is
// not asked about again; one that holds another program's lock somewhere
// has each transfer's region checked.
Result RegionFree(HostFile *f, uint64_t length, LockProbe probe) {
  if (!f->Regular || length == 0) return 0;
  if (f->LockCheck == HostLocksUnknown)
    f->LockCheck =
        RangeLocked(f, 0, uint64_t{INT64_MAX}, 0, probe) ? HostLocksPerTransfer : HostLocksNoneSeen;
  if (f->LockCheck == HostLocksNoneSeen) return 0;
  return RangeLocked(f, f->Pos, f->Pos + length, 0, probe) ? DosLockViolation : 0;
}

// ---- the arena of small blocks ----

namespace {

struct Slab {
  Slab *Next;
  size_t Used, Size;
};
Slab *Slabs = nullptr;
// Slabs start small, so that a short message costs little, and double up to
// a limit, so that a long one takes few of them.
constexpr size_t FirstSlabSize = 64 << 10;
constexpr size_t MaxSlabSize = 1 << 20;

} // namespace

void *HostAllocSmall(size_t size, size_t align) {
  if (Injected(HostOpAlloc, "lines")) HostRunError(DosHeapOverflow, StopLineMemory);
  Slab *s = Slabs;
  size_t at = s ? (s->Used + align - 1) & ~(align - 1) : 0;
  if (!s || at + size > s->Size) {
    size_t slabSize = s ? s->Size * 2 : FirstSlabSize;
    if (slabSize > MaxSlabSize) slabSize = MaxSlabSize;
    if (slabSize < size + sizeof(Slab) + align) slabSize = size + sizeof(Slab) + align;
    s = static_cast<Slab *>(HostNewPages(slabSize));
    if (!s) HostRunError(DosHeapOverflow, StopLineMemory);
    s->Next = Slabs;
    s->Size = slabSize;
    s->Used = sizeof(Slab);
    Slabs = s;
    at = (s->Used + align - 1) & ~(align - 1);
  }
  s->Used = at + size;
  return reinterpret_cast<char *>(s) + at;
}

void HostFreeSmall(void *) {}

void HostResetSmallHeap() {
  while (Slabs) {
    Slab *next = Slabs->Next;
    HostFreePages(Slabs, Slabs->Size);
    Slabs = next;
  }
}

// ---- program end ----

namespace {

constexpr int MaxExitHandlers = 8;
HostExitHandler ExitHandlers[MaxExitHandlers];
int ExitHandlerCount = 0;

void RunExitHandlers() {
  while (ExitHandlerCount > 0)
    ExitHandlers[--ExitHandlerCount]();
}

[[noreturn]] void EndProcess(int code) {
  if (HostExitHook) HostExitHook(code);
  HostExitProcess(code);
}

} // namespace

void HostAddExitHandler(HostExitHandler fn) {
  if (ExitHandlerCount == MaxExitHandlers) HostRunError(DosGeneralFailure, StopExitTableFull);
  ExitHandlers[ExitHandlerCount++] = fn;
}

void HostHalt(int code) {
  RunExitHandlers();
  EndProcess(code);
}

void HostRunError(Result code, uint32_t location) {
  RunExitHandlers();
  static const char Hex[] = "0123456789ABCDEF";
  char line[] = "Runtime error 000 at 0000:0000.";
  unsigned c = static_cast<uint16_t>(code);
  line[14] = static_cast<char>('0' + c / 100 % 10);
  line[15] = static_cast<char>('0' + c / 10 % 10);
  line[16] = static_cast<char>('0' + c % 10);
  for (int i = 0; i < 4; ++i) {
    line[21 + i] = Hex[(location >> (28 - 4 * i)) & 15];
    line[26 + i] = Hex[(location >> (12 - 4 * i)) & 15];
  }
  HostWriteLine(line, sizeof line - 1);
  EndProcess(code & 0xFF);
}

void HostReset() {
  HostResetBackend();
  OwnRegionCount = 0;
  ExitHandlerCount = 0;
  HostResetSmallHeap();
}
