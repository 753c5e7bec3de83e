/*
 * Reads and writes whole files as bytes in binary mode, so no newline translation alters them.
 */
#include "tools/common/ToolFiles.h"

#include <fstream>
#include <iterator>

std::optional<std::vector<uint8_t>> ToolFileRead(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool ToolFileWrite(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open or a short write leaves the stream failed, which gives false.
  return static_cast<bool>(out);
}
