// The payload container's layout.
#include "compress/LZMAContainer.h"

#include <algorithm>

// Little-endian, read from the last field byte down so container[0] lands lowest; a shorter span
// reads only its bytes, an empty one gives 0.
uint64_t ContainerSizeRead(std::span<const uint8_t> container) {
  uint64_t size = 0;
  for (size_t i = std::min(container.size(), kContainerSizeFieldBytes); i-- > 0;)
    size = (size << 8) | container[i];
  return size;
}

void ContainerSizeWrite(std::span<uint8_t> container, uint64_t size) {
  for (size_t i = 0; i < kContainerSizeFieldBytes; ++i)
    container[i] = static_cast<uint8_t>(size >> (8 * i));
}
