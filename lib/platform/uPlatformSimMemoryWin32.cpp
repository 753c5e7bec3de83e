// The Sim's page memory on Windows: aligned blocks of the C runtime's heap, zeroed.
#include <malloc.h>

#include <cstring>

#include "lib/platform/uPlatformSim.h"

void* TSimMemory::HostBlockAllocate(size_t size, TAllocation& allocation) {
  void* block = _aligned_malloc(size, kAllocationGranularity);
  if (block != nullptr) std::memset(block, 0, size);
  allocation.Host = block;
  return block;
}

void TSimMemory::HostBlockFree(const TAllocation& allocation) { _aligned_free(allocation.Host); }
