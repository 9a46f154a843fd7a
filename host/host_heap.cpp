// The heap of host.h, the same on every host: blocks from the C heap, large
// buffers from the host's pages. Exhaustion is a null answer; the caller
// turns it into its run-time stop.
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

void *HostAllocLarge(size_t size, const char *seamName) {
  if (Injected(HostOpAlloc, seamName)) return nullptr;
  return Host.NewPages(size);
}

void HostFreeLarge(void *p, size_t size) {
  Host.FreePages(p, size);
}
