// Host files: what is the same on every host.
#include "lib/host/uHostFile.h"

bool HostFileReadAll(std::u16string_view path, std::string& bytes) {
  bytes.clear();
  THostFile file;
  uint64_t size = 0;
  if (!file.OpenRead(path) || !file.Size(size) || size > SIZE_MAX / 2) return false;
  bytes.resize(static_cast<size_t>(size));
  if (size > 0 && !file.ReadAt(0, bytes.data(), bytes.size())) {
    bytes.clear();
    return false;
  }
  return true;
}
