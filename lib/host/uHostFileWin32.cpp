// Host files on Windows: CreateFileW and its kin.
#include <windows.h>

#include "lib/host/uHostFile.h"
#include "lib/platform/uPlatformText.h"

namespace {

HANDLE Handle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

bool THostFile::OpenRead(std::u16string_view path) {
  Close();
  // Sharing read, write and delete lets other handles write, rename or delete the file while this
  // one reads it.
  const HANDLE file = ::CreateFileW(TextToWide(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure as INVALID_HANDLE_VALUE; only a valid handle is stored, otherwise
  // FHandle stays kClosed as Close left it.
  if (file != INVALID_HANDLE_VALUE) FHandle = reinterpret_cast<intptr_t>(file);
  return IsOpen();
}

bool THostFile::Create(std::u16string_view path) {
  Close();
  // CREATE_ALWAYS makes a new file or empties an existing one; FILE_SHARE_READ lets others read,
  // but not write, while this handle is open.
  const HANDLE file = ::CreateFileW(TextToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) FHandle = reinterpret_cast<intptr_t>(file);
  return IsOpen();
}

bool THostFile::OpenAppend(std::u16string_view path) {
  Close();
  // OPEN_EXISTING fails when there is no such file, so nothing is created.
  const HANDLE file = ::CreateFileW(TextToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FHandle = reinterpret_cast<intptr_t>(file);
  LARGE_INTEGER none{};
  // A move of zero from FILE_END puts the pointer at the end; when it fails the handle is closed
  // and the call returns false.
  if (!::SetFilePointerEx(file, none, nullptr, FILE_END)) Close();
  return IsOpen();
}

void THostFile::Close() {
  if (!IsOpen()) return;
  ::CloseHandle(Handle(FHandle));
  FHandle = kClosed;
}

bool THostFile::Write(const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // WriteFile takes a DWORD count, so large writes go in pieces of at most 0x40000000 bytes: 3
    // GiB takes three calls. A write of zero bytes counts as a failure, so the loop cannot spin.
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(Handle(FHandle), bytes, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    bytes += written;
    size -= written;
  }
  return true;
}

bool THostFile::ReadAt(uint64_t offset, void* buffer, size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  while (size > 0) {
    // The OVERLAPPED carries the 64-bit offset as two 32-bit halves. At the end of the file,
    // ReadFile may succeed with zero bytes, which counts as a failure.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!::ReadFile(Handle(FHandle), bytes, chunk, &got, &at) || got == 0) return false;
    bytes += got;
    size -= got;
    offset += got;
  }
  return true;
}

bool THostFile::Size(uint64_t& size) {
  LARGE_INTEGER value{};
  if (!::GetFileSizeEx(Handle(FHandle), &value)) return false;
  size = static_cast<uint64_t>(value.QuadPart);
  return true;
}

bool THostFile::Truncate(uint64_t size) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  // SetEndOfFile cuts the file at the pointer, so the pointer is set first; it stays there, and
  // writes continue at the new end.
  return ::SetFilePointerEx(Handle(FHandle), at, nullptr, FILE_BEGIN) &&
         ::SetEndOfFile(Handle(FHandle));
}

bool HostFileExists(std::u16string_view path) {
  // Folders have attributes too, so they count as existing; any failure, not only a missing name,
  // gives false.
  return ::GetFileAttributesW(TextToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool HostFileDelete(std::u16string_view path) {
  return ::DeleteFileW(TextToWide(path).c_str()) != 0;
}

bool HostFileRename(std::u16string_view from, std::u16string_view to) {
  // MOVEFILE_REPLACE_EXISTING makes an existing target be replaced, as rename does on Linux.
  return ::MoveFileExW(TextToWide(from).c_str(), TextToWide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
}
