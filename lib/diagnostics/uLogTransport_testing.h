// Helpers of the log transport's tests: a private folder, entries, file bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <thread>

#include "lib/diagnostics/uLogEntry.h"
#include "lib/host/uHostPipe.h"
#include "lib/host/uHostProcess.h"
#include "lib/platform/uPlatformText.h"

// A fresh folder under the temporary folder, removed with its content at the end.
class TLogTestFolder {
 public:
  TLogTestFolder() {
    // The process id and an atomic counter keep names apart across processes and within one;
    // remove_all first clears a folder left by an earlier run with the same id.
    static std::atomic<int> serial{0};
    FPath = std::filesystem::temp_directory_path() /
            ("vardeno-logtest-" + std::to_string(HostProcessId()) + "-" + std::to_string(serial++));
    std::filesystem::remove_all(FPath);
    std::filesystem::create_directories(FPath);
  }
  ~TLogTestFolder() {
    // Errors are ignored, so a file still held open does not make the destructor throw.
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  const std::filesystem::path& Path() const { return FPath; }
  std::filesystem::path operator/(const char* name) const { return FPath / name; }

 private:
  std::filesystem::path FPath;
};

inline std::string LogTestReadBytes(const std::filesystem::path& file) {
  // Reads the whole file as raw bytes; a missing or unreadable file gives an empty string, which
  // the waiting loops treat as "not yet".
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void LogTestWriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  // Truncates first, so the file holds exactly the given bytes afterwards.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Waits until a server listens under the name (a probe that connects and leaves); false after
// 30 s.
inline bool LogTestWaitListening(std::u16string_view name) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each probe waits up to 200 ms for a connection, and a failed one is retried after 50 ms.
    if (THostPipe::Connect(name, 200)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

inline TLogEntry LogTestEntry(int i) {
  // A repeatable entry for index i: every seventh (i = 3, 10, 17, ...) is red, and every fifth (i
  // = 0, 5, 10, ...) has a second line after a CRLF, so e.g. i = 10 is both coloured and two-line.
  TLogEntry entry;
  entry.TimeMicros = 1796000000000000LL + i;
  entry.ProcessId = 4242;
  entry.ThreadId = 77;
  entry.Kind = i % 7 == 3 ? ELogEntryKind::ColoredMessage : ELogEntryKind::Message;
  entry.Colour = i % 7 == 3 ? 0x0000FFu : 0;
  entry.Application = u"Setup.exe";
  entry.Session = u"Main";
  entry.Text = u"secret line " + TextFromUtf8(std::to_string(i)) + (i % 5 == 0 ? u"\r\nmore" : u"");
  return entry;
}
