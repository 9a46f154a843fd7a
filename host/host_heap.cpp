// The heap of host.h, the same on every host: blocks from the C heap, large
// buffers from the host's pages, and the arena of small blocks. Exhaustion
// is a null answer; the caller turns it into its run-time stop.
#include <cstdlib>
#include <cstring>

#include "host/host_private.h"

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
  if (Injected(HostOpAlloc, "heap")) return nullptr;
  if (FirstBlockSize > 0 && !FirstBlockTaken && size <= FirstBlockSize) {
    memset(FirstBlock, 0, FirstBlockDirty);
    FirstBlockTaken = true;
    FirstBlockDirty = size;
    return FirstBlock;
  }
  return calloc(1, size ? size : 1);
}

void HostFree(void *p) {
  if (p == FirstBlock)
    FirstBlockTaken = false;
  else
    free(p);
}

void *HostAllocLarge(size_t size) {
  if (Injected(HostOpAlloc, "heap")) return nullptr;
  return Host.NewPages(size);
}

void HostFreeLarge(void *p, size_t size) {
  Host.FreePages(p, size);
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
    Host.FreePages(p, SpareSize);
  }
  return static_cast<Slab *>(Host.NewPages(*size));
}

} // namespace

void *HostAllocSmall(size_t size, size_t align) {
  if (Injected(HostOpAlloc, "lines")) return nullptr;
  Slab *s = Slabs;
  size_t at = s ? (s->Used + align - 1) & ~(align - 1) : 0;
  if (!s || at + size > s->Size) {
    size_t slabSize = s ? s->Size * 2 : FirstSlabSize;
    if (slabSize > MaxSlabSize) slabSize = MaxSlabSize;
    if (slabSize < size + sizeof(Slab) + align) slabSize = size + sizeof(Slab) + align;
    s = NewSlab(&slabSize, size + align);
    if (!s) return nullptr;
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
  if (Spare) Host.FreePages(Spare, SpareSize);
  Spare = p;
  SpareSize = size;
}

void HostResetSmallHeap() {
  if (Spare) Host.FreePages(Spare, SpareSize);
  Spare = nullptr;
  while (Slabs) {
    Slab *next = Slabs->Next;
    if (Slabs != reinterpret_cast<Slab *>(FirstSlab)) Host.FreePages(Slabs, Slabs->Size);
    Slabs = next;
  }
}
