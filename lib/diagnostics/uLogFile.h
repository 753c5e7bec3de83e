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
#include "lib/host/uHostCrypto.h"
#include "lib/host/uHostFile.h"

constexpr std::string_view kLogFileMagic = "VLOGFILE";
constexpr uint16_t kLogFileVersion = 1;
constexpr size_t kLogFileHeaderSize = 80;
constexpr uint32_t kLogFileIterations = 20000;

// The name of an older part: part 0 is the file itself, part n the file's name followed by "."
// and n (Setup.exe.log.1 is the newest older part, Setup.exe.log.2 the one before it).
std::u16string LogFilePartPath(std::u16string_view file, uint32_t part);

// The length field that marks a segment header instead of a record: no entry is that long.
constexpr uint32_t kLogFileSegmentMark = 0xFFFFFFFFu;

// Writes records to the file of a file connection. Owner thread only.
class TLogFileWriter {
 public:
  explicit TLogFileWriter(TLogFileOptions options);
  ~TLogFileWriter();
  TLogFileWriter(const TLogFileWriter&) = delete;
  TLogFileWriter& operator=(const TLogFileWriter&) = delete;

  // Appends one entry (its encoded body), which stands for `entries` entries of the log (a
  // note of dropped entries stands for those). The first call starts the file: an existing
  // log file of the same layout, readable with this key, is continued after its last sound
  // record (in a segment of its own); any other file there becomes the first older part (or
  // goes, when only one part is allowed). A record that would take the file past maxsize
  // starts a new file first; the oldest part goes when there are maxparts. Records are handed
  // to the system in batches (64 KB, or Flush). A batch that cannot be written is cut off
  // again, so the file keeps what it held, and its entries count as lost; the next record
  // tries again. False, with the reason in LastError, when the entry is lost now (the record
  // alone is larger than maxsize allows, the file cannot be written).
  bool Write(std::string_view body, uint64_t entries = 1);
  // Hands what is written to the system.
  void Flush();
  // The entries lost since the last call (refused, or in a batch that could not be written).
  uint64_t TakeLost();
  const std::u16string& LastError() const { return FLastError; }

 private:
  bool Start();
  bool ContinueExisting();
  bool Rotate();
  bool OpenNew();
  bool Reopen();
  bool MakeHeader(uint8_t (&header)[kLogFileHeaderSize]);
  bool WritePending();
  void Lose(uint64_t entries) { FLost += entries; }

  TLogFileOptions FOptions;
  std::u16string FPath;
  THostFile FOut;
  std::string FPending;  // records not yet handed to the system (Flush, or 64 KB of them)
  uint64_t FPendingEntries = 0;
  uint64_t FLost = 0;
  bool FStarted = false;
  bool FBroken = false;       // the key could not be derived: nothing is written
  bool FFileReady = false;    // the current file's header is on disk
  bool FNeedSegment = false;  // the next record begins a segment (fresh nonces)
  uint64_t FSize = 0;         // of the current file, pending records included
  uint64_t FDurableSize = 0;  // of the current file as written
  uint64_t FIndex = 0;        // of the next record in the current segment
  uint32_t FFileNumber = 0;   // of the next header (file or segment) within this writer
  uint8_t FHeader[kLogFileHeaderSize] = {};  // of the current segment: its nonce prefix
  uint8_t FSalt[16] = {};
  uint8_t FKey[kHostAesKeySize] = {};
  std::u16string FLastError;
};

struct TLogFileReadResult {
  bool Ok = false;          // every byte of the file was read as whole, sound records
  bool HeaderOk = false;    // the file's header is one of ours, and the key fits it
  bool Encrypted = false;   // as the header says (when HeaderOk)
  uint64_t Entries = 0;     // handed to the callback
  uint64_t StopOffset = 0;  // where reading stopped (the file's size when Ok)
  std::u16string Error;     // why it stopped early, naming the offset
};

// Reads a log file, handing each entry to onEntry (which may be empty) in order. Stops at the
// first record or segment header that is cut short or fails its check, after the entries
// before it; a wrong key stops it before the first. key may be empty for a plain file. Reads
// the file in pieces: memory stays small whatever its size.
TLogFileReadResult LogFileRead(std::u16string_view file, std::u16string_view key,
                               const std::function<void(const TLogEntry&)>& onEntry);

// CRC-32 (IEEE, as zlib's crc32).
uint32_t LogCrc32(const void* data, size_t size, uint32_t crc = 0);
