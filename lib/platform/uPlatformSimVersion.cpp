// The simulated machine's version resources: the version block of a PE file read through the
// machine's files (so redirection and sharing apply), and its fixed part.
#include <algorithm>
#include <cstring>
#include <map>

#include "lib/platform/uPlatformSim.h"
#include "lib/platform/uPlatformSimPe.h"

// Reads the version block of a PE file through the machine's own file layer and hands back its
// bytes in block. The file is opened with read and delete sharing, SimPeVersionBlock walks it
// through a caching reader, and the handle is closed before returning. An open failure returns
// false at once without calling SimFailWith; any later error is passed to SimFailWith, and its
// false result is returned.
bool TSimResources::ReadBlock(std::u16string_view fileName, std::vector<uint8_t>& block) {
  win::HANDLE file = FMachine.Files().CreateFileW(fileName, win::GENERIC_READ,
                                                  win::FILE_SHARE_READ | win::FILE_SHARE_DELETE,
                                                  win::OPEN_EXISTING, 0);
  if (file == win::INVALID_HANDLE_VALUE) return false;
  int64_t size = 0;
  win::DWORD error = win::ERROR_SUCCESS;
  // A size that cannot be read is reported as a bad executable rather than as the file layer's own
  // error.
  if (!FMachine.Files().GetFileSizeEx(file, &size)) {
    error = win::ERROR_BAD_EXE_FORMAT;
  } else {
    // Reads in chunks that are kept, since the walk reads many small pieces.
    constexpr uint64_t kChunk = 64 * 1024;
    std::map<uint64_t, std::vector<uint8_t>> chunks;
    // The reader copies length bytes from offset, crossing chunk boundaries as needed. For
    // example, offset 65530 with length 10 takes 6 bytes from the end of chunk 0 and 4 bytes from
    // the start of chunk 1. Each chunk is read from the file once and then kept for the rest of
    // the walk.
    const TSimPeReader read = [&](uint64_t offset, void* buffer, size_t length) {
      auto* out = static_cast<uint8_t*>(buffer);
      while (length > 0) {
        const uint64_t index = offset / kChunk;
        auto chunk = chunks.find(index);
        if (chunk == chunks.end()) {
          std::vector<uint8_t> bytes(kChunk);
          win::DWORD got = 0;
          if (!FMachine.Files().SetFilePointerEx(file, static_cast<int64_t>(index * kChunk),
                                                 nullptr, win::FILE_BEGIN) ||
              !FMachine.Files().ReadFile(file, bytes.data(), static_cast<win::DWORD>(kChunk),
                                         &got)) {
            return false;
          }
          // The last chunk of the file is shorter than kChunk, so the chunk is trimmed to the
          // bytes actually read; any read past the end of the file then fails at the bounds check
          // below.
          bytes.resize(got);
          chunk = chunks.emplace(index, std::move(bytes)).first;
        }
        const uint64_t inside = offset - index * kChunk;
        // The offset lies beyond the end of the file, so the reader fails instead of returning
        // unread bytes.
        if (inside >= chunk->second.size()) return false;
        const size_t take =
            static_cast<size_t>(std::min<uint64_t>(length, chunk->second.size() - inside));
        std::memcpy(out, chunk->second.data() + inside, take);
        out += take;
        offset += take;
        length -= take;
      }
      return true;
    };
    error = SimPeVersionBlock(static_cast<uint64_t>(size), read, block);
  }
  // Closing here covers both the size failure and the parse, so the handle never outlives the
  // call.
  FMachine.Files().CloseHandle(file);
  return error == win::ERROR_SUCCESS ? true : SimFailWith(error, false);
}

// Parses the file afresh on each call and keeps nothing. The result is the block's byte count, or
// 0 on any failure.
win::DWORD TSimResources::GetFileVersionInfoSizeW(std::u16string_view fileName) {
  std::vector<uint8_t> block;
  if (!ReadBlock(fileName, block)) return 0;
  return static_cast<win::DWORD>(block.size());
}

// Parses the file again instead of reusing the result of the size call. If data is null or length
// is too small, nothing is copied and the call fails.
bool TSimResources::GetFileVersionInfoW(std::u16string_view fileName, win::DWORD length,
                                        void* data) {
  std::vector<uint8_t> block;
  if (!ReadBlock(fileName, block)) return false;
  // The block's own length field must stay within what the caller's buffer holds.
  if (data == nullptr || length < block.size())
    return SimFailWith(win::ERROR_INSUFFICIENT_BUFFER, false);
  std::memcpy(data, block.data(), block.size());
  return true;
}

// Expects block to be a buffer filled by GetFileVersionInfoW. On success, *buffer points into that
// same buffer, so the result stays valid only while the caller keeps it.
bool TSimResources::VerQueryValueW(const void* block, std::u16string_view subBlock, void** buffer,
                                   win::DWORD* length) {
  if (block == nullptr || buffer == nullptr || length == nullptr) {
    return SimFailWith(win::ERROR_INVALID_PARAMETER, false);
  }
  // Only the fixed part is modelled; the string tables are not.
  if (subBlock != u"\\") return SimFailWith(win::ERROR_RESOURCE_TYPE_NOT_FOUND, false);
  const auto* bytes = static_cast<const uint8_t*>(block);
  // The block's first two bytes hold its total length, little-endian; for example, bytes 0x34 0x03
  // give 0x334, which is 820. The fixed-part lookup is bounded by this length.
  const size_t size = bytes[0] | bytes[1] << 8;
  const std::optional<size_t> fixed = SimVersionFixedInfoOffset({bytes, size});
  if (!fixed) return SimFailWith(win::ERROR_RESOURCE_TYPE_NOT_FOUND, false);
  *buffer = const_cast<uint8_t*>(bytes + *fixed);
  *length = sizeof(win::VS_FIXEDFILEINFO);
  return true;
}
