// The heap of host.h, the same on every host: blocks from the C heap, large
// buffers from the host's pages. Exhaustion is a null answer; the caller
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

void *HostAllocLarge(size_t size, const char *seamName) {
  if (Injected(HostOpAlloc, seamName)) return nullptr;
  return Host.NewPages(size);
}

void HostFreeLarge(void *p, size_t size) {
  Host.FreePages(p, size);
}
