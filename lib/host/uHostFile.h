// Files of the real host, outside the Sim: what the log file and the reader of the running
// executable's line table need, with the system's own calls (CreateFileW and its kin on
// Windows, open and its kin on Linux) so that a program using them carries no stream library.
// Names are the host's paths as text (UTF-16; UTF-8 on Linux). One implementation per host:
// uHostFileLinux.cpp, uHostFileWin32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One open file. Not shared between threads.
class THostFile {
 public:
  THostFile() = default;
  ~THostFile() { Close(); }
  THostFile(const THostFile&) = delete;
  THostFile& operator=(const THostFile&) = delete;

  // An existing file for reading.
  bool OpenRead(std::u16string_view path);
  // A new, empty file for writing; an existing one of the name is emptied.
  bool Create(std::u16string_view path);
  // An existing file for writing after its end; false when there is none.
  bool OpenAppend(std::u16string_view path);
  bool IsOpen() const { return FHandle != kClosed; }
  void Close();

  // Writes all the bytes after what was written before; false on an error (part of them may
  // have been written).
  bool Write(const void* data, size_t size);
  // Reads exactly size bytes from the offset; false when the file ends before or on an error.
  bool ReadAt(uint64_t offset, void* buffer, size_t size);
  // The file's size; false on an error.
  bool Size(uint64_t& size);
  // Sets the file's size (cutting off what lies after it) and writes continue at that end;
  // false on an error. For a file opened for writing.
  bool Truncate(uint64_t size);

 private:
  static constexpr intptr_t kClosed = -1;
  intptr_t FHandle = kClosed;  // a HANDLE on Windows, a descriptor on Linux
};

// Whether something of the name exists (a file or a folder).
bool HostFileExists(std::u16string_view path);
// Deletes a file; false when it could not (or did not exist).
bool HostFileDelete(std::u16string_view path);
// Renames a file, replacing a file of the new name; false when it could not.
bool HostFileRename(std::u16string_view from, std::u16string_view to);
// The whole file; false, bytes empty, when it cannot be read.
bool HostFileReadAll(std::u16string_view path, std::string& bytes);
