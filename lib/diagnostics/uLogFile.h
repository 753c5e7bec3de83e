// The log file: entries as records, each encrypted and authenticated on its own (AES-256-GCM,
// the key derived from the key text with PBKDF2-HMAC-SHA256 and a random salt per writer), or
// plain with a CRC-32; parts that keep the file and its older copies within their limits. The
// layout is in docs/log-formats.md.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lib/diagnostics/uLogConnectionText.h"
#include "lib/diagnostics/uLogEntry.h"
#include "lib/platform/uPlatformHostCrypto.h"
#include "lib/platform/uPlatformHostFile.h"

constexpr std::string_view kLogFileMagic = "VLOGFILE";
constexpr uint16_t kLogFileVersion = 1;
constexpr size_t kLogFileHeaderSize = 80;
constexpr uint32_t kLogFileIterations = 20000;

// The name of an older part: part 0 is the file itself, part n the file's name followed by "."
// and n (Setup.exe.log.1 is the newest older part, Setup.exe.log.2 the one before it).
std::u16string LogFilePartPath(std::u16string_view file, uint32_t part);

// Writes records to the file of a file connection. Owner thread only.
class TLogFileWriter {
 public:
  explicit TLogFileWriter(TLogFileOptions options);
  ~TLogFileWriter();
  TLogFileWriter(const TLogFileWriter&) = delete;
  TLogFileWriter& operator=(const TLogFileWriter&) = delete;

  // Appends one entry (its encoded body). Starts the file on the first call: an existing file
  // becomes the first older part (or goes, when only one part is allowed). A record that would
  // take the file past maxsize starts a new file first; the oldest part goes when there are
  // maxparts. False, with the reason in LastError, when the file cannot be written or the
  // record alone is larger than maxsize allows; the record is then lost.
  bool Write(std::string_view body);
  // Hands what is written to the system.
  void Flush();
  const std::u16string& LastError() const { return FLastError; }

 private:
  bool Start();
  bool Rotate();
  bool OpenNew();
  bool WritePending();

  TLogFileOptions FOptions;
  std::u16string FPath;
  THostFile FOut;
  std::string FPending;  // records not yet handed to the system (Flush, or 64 KB of them)
  bool FStarted = false;
  bool FBroken = false;  // the key could not be derived: nothing is written
  uint64_t FSize = 0;
  uint64_t FIndex = 0;       // of the next record in the current file
  uint32_t FFileNumber = 0;  // of the current file within this writer
  uint8_t FHeader[kLogFileHeaderSize] = {};  // of the current file
  uint8_t FSalt[16] = {};
  uint8_t FKey[kHostAesKeySize] = {};
  std::u16string FLastError;
};

struct TLogFileReadResult {
  bool Ok = false;          // every byte of the file was read as whole, sound records
  uint64_t Entries = 0;     // handed to the callback
  uint64_t StopOffset = 0;  // where reading stopped (the file's size when Ok)
  std::u16string Error;     // why it stopped early, naming the offset
};

// Reads a log file, handing each entry to onEntry in order. Stops at the first record that is
// cut short or fails its check, after the entries before it; a wrong key stops it before the
// first. key may be empty for a plain file.
TLogFileReadResult LogFileRead(std::u16string_view file, std::u16string_view key,
                               const std::function<void(const TLogEntry&)>& onEntry);

// CRC-32 (IEEE, as zlib's crc32).
uint32_t LogCrc32(const void* data, size_t size, uint32_t crc = 0);
