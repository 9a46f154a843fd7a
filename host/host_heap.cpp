// The heap of host.h, the same on every host: blocks from the C heap, large
// buffers from the host's pages (those below SmallBufferBytes from the C heap
// too). Exhaustion is a null answer; the caller
// turns it into its run-time stop.
#include <cstdlib>

#include "host/host_private.h"

void *HostAlloc(size_t size) {
  if (Injected(HostOpAlloc, "heap")) return nullptr;
  return calloc(1, size ? size : 1);
}

void HostFree(void *p) {
  free(p);
}

namespace {

// A buffer smaller than the C heap's own threshold for giving a block pages
// of its own (128 KiB in the common C libraries) is taken from the heap the
// post has grown already: pages of its own cost two calls (made and given
// back), the text of a message of a few KB included, and filling in a few
// pages at once saves nothing.
constexpr size_t SmallBufferBytes = 128 << 10;

} // namespace

void *HostAllocLarge(size_t size, const char *seamName) {
  if (Injected(HostOpAlloc, seamName)) return nullptr;
  if (size < SmallBufferBytes) return calloc(1, size ? size : 1);
  return Host.NewPages(size);
}

void HostFreeLarge(void *p, size_t size) {
  if (size < SmallBufferBytes) {
    free(p);
    return;
  }
  Host.FreePages(p, size);
}
