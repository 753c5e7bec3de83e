// The Sim's page memory on Linux: anonymous mappings.
#include <sys/mman.h>

#include "lib/platform/uPlatformSim.h"

void* TSimMemory::HostBlockAllocate(size_t size, TAllocation& allocation) {
  // Anonymous pages read as zero until written, like Windows' demand-zero pages, so nothing is
  // touched here: a large dictionary costs only the pages the decoder uses. One granule more
  // than asked leaves room to start on a granule's boundary.
  allocation.HostSize = size + kAllocationGranularity;
  void* host = mmap(nullptr, allocation.HostSize, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (host == MAP_FAILED) return nullptr;
  allocation.Host = host;
  const uintptr_t start = reinterpret_cast<uintptr_t>(host);
  return reinterpret_cast<void*>((start + kAllocationGranularity - 1) / kAllocationGranularity *
                                 kAllocationGranularity);
}

void TSimMemory::HostBlockFree(const TAllocation& allocation) {
  munmap(allocation.Host, allocation.HostSize);
}
