// The part of the host layer that is the same on every host: the fault seam,
// the exit handlers and the run-time stop, the bookkeeping of this process's
// own lock regions and the DOS file-sharing check built on it, the arena of
// small blocks, and the reset.
#include <cstdlib>
#include <cstring>

#include "host/host_private.h"

HostFaultFn HostFaultHook = nullptr;
HostClockFn HostClockHook = nullptr;
HostDelayFn HostDelayHook = nullptr;
HostExitFn HostExitHook = nullptr;

Result Injected(HostOp op, const char *name) {
  return HostFaultHook ? HostFaultHook(op, name ? name : "") : 0;
}

// ---- paths and files: what every backend shares ----

const char *LastComponent(const char *dosPath) {
  const char *last = dosPath;
  for (const char *p = dosPath; *p; ++p)
    if (*p == '\\' || *p == '/' || (p == dosPath + 1 && *p == ':')) last = p + 1;
  return last;
}

bool DriveMapping(const char *dos, const char **dir, const char **rest) {
  if (!(((dos[0] | 0x20) >= 'a' && (dos[0] | 0x20) <= 'z') && dos[1] == ':')) return false;
  char var[] = "DROPNOTE_DRIVE_X";
  var[sizeof var - 2] = static_cast<char>(dos[0] & ~0x20);
  const char *mapped = HostGetEnv(var);
  *dir = mapped && *mapped ? mapped : nullptr;
  *rest = dos + 2;
  while (**rest == '\\' || **rest == '/')
    ++*rest;
  return true;
}

namespace {

constexpr int MaxOpenFiles = 32;
intptr_t OpenFiles[MaxOpenFiles];
int OpenFileCount = 0;

} // namespace

bool RegisterOpenFile(intptr_t fd) {
  if (OpenFileCount == MaxOpenFiles) return false;
  OpenFiles[OpenFileCount++] = fd;
  return true;
}

void UnregisterOpenFile(intptr_t fd) {
  for (int i = 0; i < OpenFileCount; ++i)
    if (OpenFiles[i] == fd) {
      OpenFiles[i] = OpenFiles[--OpenFileCount];
      return;
    }
}

void CloseOpenFiles(void (*close)(intptr_t fd)) {
  while (OpenFileCount > 0)
    close(OpenFiles[--OpenFileCount]);
}

// -1 is no descriptor on POSIX and INVALID_HANDLE_VALUE on Windows.
void HostInitFile(HostFile *f) {
  f->Fd = -1;
  f->RecSize = 1;
  f->Pos = 0;
  f->HostPos = 0;
  f->KnownBytes = -1;
  f->SeenBytes = 0;
  f->Regular = false;
  f->Dev = f->Ino = 0;
  f->LockCheck = HostLocksUnknown;
  f->IsOpen = false;
  f->LastErrno = 0;
  f->Name[0] = 0;
}

Result BeginOpen(HostFile *f, HostOp op, const char *path) {
  HostInitFile(f);
  return Injected(op, LastComponent(path));
}

Result HostSeek(HostFile *f, uint64_t record) {
  if (!f->IsOpen) return DosFileNotOpen;
  if (Result r = Injected(HostOpSeek, f->Name)) return r;
  f->Pos = record * f->RecSize;
  return 0;
}

Result HostFileBytes(HostFile *f, uint64_t *bytes) {
  *bytes = 0;
  if (!f->IsOpen) return DosFileNotOpen;
  if (Result r = Injected(HostOpSize, f->Name)) return r;
  if (f->KnownBytes >= 0) {
    *bytes = static_cast<uint64_t>(f->KnownBytes);
    f->KnownBytes = -1; // asked again, the length is taken afresh
    return 0;
  }
  return HostAskLength(f, bytes);
}

bool HostOpenedLength(const HostFile *f, uint64_t *bytes) {
  if (!f->IsOpen || f->KnownBytes < 0) return false;
  *bytes = static_cast<uint64_t>(f->KnownBytes);
  return true;
}

Result HostFileRecords(HostFile *f, uint64_t *records) {
  uint64_t bytes;
  Result r = HostFileBytes(f, &bytes);
  *records = bytes / f->RecSize;
  return r;
}

// ---- clock, console, heap ----

namespace {

void ReadClock(HostDateTime *now) {
  if (HostClockHook)
    HostClockHook(now);
  else
    HostReadClock(now);
}

} // namespace

void HostGetTime(uint16_t *hour, uint16_t *minute) {
  HostDateTime now;
  ReadClock(&now);
  *hour = now.Hour;
  *minute = now.Minute;
}

void HostGetDate(uint16_t *year, uint16_t *month, uint16_t *day) {
  HostDateTime now;
  ReadClock(&now);
  *year = now.Year;
  *month = now.Month;
  *day = now.Day;
}

// A line goes out in one piece where it fits the buffer.
void HostWriteLine(const char *text, size_t len) {
  char buf[512];
  size_t end = strlen(HostLineEnd);
  if (len + end <= sizeof buf) {
    memcpy(buf, text, len);
    memcpy(buf + len, HostLineEnd, end);
    HostWriteConsole(buf, len + end);
  } else {
    HostWriteConsole(text, len);
    HostWriteConsole(HostLineEnd, end);
  }
}

void HostWriteText(const char *text) {
  HostWriteLine(text, strlen(text));
}

void HostDelay(uint32_t ms) {
  if (HostDelayHook)
    HostDelayHook(ms);
  else
    HostPause(ms);
}

namespace {

// The first block of HostAlloc is part of the program's own zero-filled
// data, as large as the index of the largest base with its room to grow: a
// post then starts no C heap at all (its set-up costs calls and pages of
// its own). A second block at the same time, or a larger one, comes from
// the C heap. FirstBlockDirty is how much of it was handed out before, and
// is cleared when it is handed out again. Under AddressSanitizer every
// block comes from the C heap, so that a write past the end of one is caught.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_CHECKED_HEAP
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(HOST_CHECKED_HEAP)
constexpr size_t FirstBlockSize = 0;
#else
constexpr size_t FirstBlockSize = 128 << 10;
#endif
alignas(64) HOST_BULK char FirstBlock[FirstBlockSize > 0 ? FirstBlockSize : 1];
bool FirstBlockTaken = false;
size_t FirstBlockDirty = 0;

} // namespace

void *HostAlloc(size_t size) {
  if (Injected(HostOpAlloc, "heap")) HostRunError(DosHeapOverflow, StopHeapMemory);
  if (FirstBlockSize > 0 && !FirstBlockTaken && size <= FirstBlockSize) {
    memset(FirstBlock, 0, FirstBlockDirty);
    FirstBlockTaken = true;
    FirstBlockDirty = size;
    return FirstBlock;
  }
  void *p = calloc(1, size ? size : 1);
  if (!p) HostRunError(DosHeapOverflow, StopHeapMemory);
  return p;
}

void HostFree(void *p) {
  if (p == FirstBlock)
    FirstBlockTaken = false;
  else
    free(p);
}

void *HostAllocLarge(size_t size) {
  if (Injected(HostOpAlloc, "heap")) HostRunError(DosHeapOverflow, StopHeapMemory);
  void *p = HostNewPages(size);
  if (!p) HostRunError(DosHeapOverflow, StopHeapMemory);
  return p;
}

void HostFreeLarge(void *p, size_t size) {
  HostFreePages(p, size);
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
  return probe.Ask(f, f->Fd, start, end);
}

// The one descriptor through which this process holds all its regions of
// f's file, when it holds any.
bool SingleHolder(const HostFile *f, intptr_t *holder) {
  bool found = false;
  for (int i = 0; i < OwnRegionCount; ++i) {
    const OwnRegion &r = OwnRegions[i];
    if (r.Dev != f->Dev || r.Ino != f->Ino) continue;
    if (found && r.Fd != *holder) return false;
    *holder = r.Fd;
    found = true;
  }
  return found;
}

bool OthersHold(const HostFile *f, uint64_t start, uint64_t end, LockProbe probe) {
  intptr_t holder;
  if (probe.PastHolder && SingleHolder(f, &holder)) return probe.Ask(f, holder, start, end);
  return RangeLocked(f, start, end, 0, probe);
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

namespace {

// Asking the host costs a call, so the whole file is looked at once, at its
// first transfer: a file that no other program has locked anywhere then is
// not asked about again; one that holds another program's lock somewhere
// has each transfer's region checked.
Result RegionFree(HostFile *f, uint64_t length, LockProbe probe) {
  if (!f->Regular || length == 0) return 0;
  if (f->LockCheck == HostLocksUnknown)
    f->LockCheck =
        OthersHold(f, 0, uint64_t{INT64_MAX}, probe) ? HostLocksPerTransfer : HostLocksNoneSeen;
  if (f->LockCheck == HostLocksNoneSeen) return 0;
  return OthersHold(f, f->Pos, f->Pos + length, probe) ? DosLockViolation : 0;
}

} // namespace

Result BeginTransfer(HostFile *f, HostOp op, uint32_t count, size_t *bytes) {
  *bytes = 0;
  if (!f->IsOpen) return DosFileNotOpen;
  if (Result r = Injected(op, f->Name)) return r;
  *bytes = static_cast<size_t>(count) * f->RecSize;
  return RegionFree(f, *bytes, LockedByOthers);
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
constexpr size_t MaxSlabSize = 2 << 20;
// The first slab is part of the program's own zero-filled data: a short
// message then costs no call for its lines, and only the pages it uses
// (from a page boundary, so that a few KiB of them take one page).
alignas(4096) HOST_BULK char FirstSlab[FirstSlabSize];

// A large buffer handed over by HostRecycleLarge, for the next block that
// needs a slab of its own.
void *Spare = nullptr;
size_t SpareSize = 0;

// A slab of at least *size bytes for a block of `block` bytes (its
// alignment included); *size becomes the slab's size. A block as large as
// a first slab (a text's record image) is served from the spare buffer when
// it fits there, and the spare is released when it does not.
Slab *NewSlab(size_t *size, size_t block) {
  if (!Slabs && *size == FirstSlabSize) return reinterpret_cast<Slab *>(FirstSlab);
  if (Spare && block >= FirstSlabSize) {
    void *p = Spare;
    Spare = nullptr;
    if (SpareSize >= block + sizeof(Slab)) {
      *size = SpareSize;
      return static_cast<Slab *>(p);
    }
    HostFreePages(p, SpareSize);
  }
  return static_cast<Slab *>(HostNewPages(*size));
}

} // namespace

void *HostAllocSmall(size_t size, size_t align) {
  if (Injected(HostOpAlloc, "lines")) HostRunError(DosHeapOverflow, StopLineMemory);
  Slab *s = Slabs;
  size_t at = s ? (s->Used + align - 1) & ~(align - 1) : 0;
  if (!s || at + size > s->Size) {
    size_t slabSize = s ? s->Size * 2 : FirstSlabSize;
    if (slabSize > MaxSlabSize) slabSize = MaxSlabSize;
    if (slabSize < size + sizeof(Slab) + align) slabSize = size + sizeof(Slab) + align;
    s = NewSlab(&slabSize, size + align);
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

void HostRecycleLarge(void *p, size_t size) {
  if (Spare) HostFreePages(Spare, SpareSize);
  Spare = p;
  SpareSize = size;
}

void HostResetSmallHeap() {
  if (Spare) HostFreePages(Spare, SpareSize);
  Spare = nullptr;
  while (Slabs) {
    Slab *next = Slabs->Next;
    if (Slabs != reinterpret_cast<Slab *>(FirstSlab)) HostFreePages(Slabs, Slabs->Size);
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

void HostCloseAll() {
  HostCloseFiles();
}

void HostReset() {
  HostReleaseSignals();
  HostResetBackend();
  OwnRegionCount = 0;
  ExitHandlerCount = 0;
  HostResetSmallHeap();
}
