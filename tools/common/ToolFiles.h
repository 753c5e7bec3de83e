// Whole files of the build machine, for the tools that read and write them (the packer, the
// line-table maker).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

// The file's bytes; nothing when it cannot be opened.
std::optional<std::vector<uint8_t>> ToolFileRead(const std::filesystem::path& path);
// Writes the file anew; false when it could not be written whole.
bool ToolFileWrite(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
