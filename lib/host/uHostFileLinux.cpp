// Host files on Linux: descriptors; names are UTF-8.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <sys/stat.h>

#include "lib/host/uHostFile.h"
#include "lib/platform/uPlatformText.h"

bool THostFile::OpenRead(std::u16string_view path) {
  Close();
  // A failed open returns -1, the same value as kClosed, so IsOpen reports the failure with no
  // check of its own; O_CLOEXEC keeps the descriptor out of programs started through exec.
  FHandle = ::open(TextToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  return IsOpen();
}

bool THostFile::Create(std::u16string_view path) {
  Close();
  // O_TRUNC empties a file that already exists; the mode 0644 (lessened by the umask) applies only
  // when the file is new.
  FHandle = ::open(TextToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return IsOpen();
}

bool THostFile::OpenAppend(std::u16string_view path) {
  Close();
  // No O_CREAT, so a missing file fails; no O_APPEND, so the offset is moved to the end once,
  // here, and later writes go on from it.
  FHandle = ::open(TextToUtf8(path).c_str(), O_WRONLY | O_CLOEXEC);
  // When the seek fails the descriptor is closed, so the call returns false and leaves nothing
  // open.
  if (IsOpen() && ::lseek(static_cast<int>(FHandle), 0, SEEK_END) < 0) Close();
  return IsOpen();
}

void THostFile::Close() {
  if (!IsOpen()) return;
  ::close(static_cast<int>(FHandle));
  FHandle = kClosed;
}

bool THostFile::Write(const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(static_cast<int>(FHandle), bytes, size);
    // A write cut short by a signal is retried; a write of zero bytes counts as a failure, so the
    // loop cannot spin.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool THostFile::ReadAt(uint64_t offset, void* buffer, size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  while (size > 0) {
    // pread leaves the file offset alone, so reads do not move where Write continues. A return of
    // 0 is the file's end: for a 13-byte file, ReadAt(11, buffer, 4) gets 2 bytes, then 0, and
    // returns false.
    const ssize_t got = ::pread(static_cast<int>(FHandle), bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool THostFile::Size(uint64_t& size) {
  struct stat info {};
  if (::fstat(static_cast<int>(FHandle), &info) != 0) return false;
  size = static_cast<uint64_t>(info.st_size);
  return true;
}

bool THostFile::Truncate(uint64_t size) {
  const int fd = static_cast<int>(FHandle);
  // ftruncate does not move the offset, so the seek puts it at the new end; without it later
  // writes would land past the end and leave a gap.
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
         ::lseek(fd, static_cast<off_t>(size), SEEK_SET) >= 0;
}

bool HostFileExists(std::u16string_view path) {
  struct stat info {};
  return ::stat(TextToUtf8(path).c_str(), &info) == 0;
}

bool HostFileDelete(std::u16string_view path) { return ::unlink(TextToUtf8(path).c_str()) == 0; }

bool HostFileRename(std::u16string_view from, std::u16string_view to) {
  return ::rename(TextToUtf8(from).c_str(), TextToUtf8(to).c_str()) == 0;
}
