// The log file: its records, parts, writer and reader.
#include "lib/diagnostics/uLogFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/platform/uPlatformText.h"

namespace {

// Bit 0 of the header's flags field at offset 10.
constexpr uint16_t kFlagEncrypted = 1;
constexpr size_t kCheckOffset = 48;  // the header's own check: 16 + 16 bytes (or a CRC)

// A decimal number as UTF-16, for messages and part suffixes.
std::u16string Number(uint64_t value) { return TextFromUtf8(std::to_string(value)); }

// A 12-byte record nonce: the header's 4-byte file number at offset 32, then the record index as
// 64-bit little-endian. Records of different headers under one key therefore never share a nonce.
void Nonce(const uint8_t (&header)[kLogFileHeaderSize], uint64_t index,
           uint8_t (&nonce)[kHostGcmNonceSize]) {
  std::memcpy(nonce, header + 32, 4);  // the file number
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(index >> (8 * i));
}

// The additional data of a record: its length and its index in the file.
std::string RecordAad(uint32_t length, uint64_t index) {
  // Binding length and index into each record's check means a record moved to another place, or
  // with its length changed, fails the check.
  std::string aad;
  LogPutU32(aad, length);
  LogPutU64(aad, index);
  return aad;
}

// The header check: 16 zero bytes encrypted under the record nonce that no record uses, with the
// header's first 48 bytes as additional data.
bool HeaderCheck(const uint8_t (&key)[kHostAesKeySize], const uint8_t (&header)[kLogFileHeaderSize],
                 uint8_t (&cipher)[16], uint8_t (&tag)[kHostGcmTagSize]) {
  uint8_t nonce[kHostGcmNonceSize];
  // Records count up from 0 within their header, so the index UINT64_MAX is left for this check
  // alone.
  Nonce(header, UINT64_MAX, nonce);
  const uint8_t zeros[16] = {};
  return HostAesGcmEncrypt(key, nonce, header, kCheckOffset, zeros, sizeof zeros, cipher, tag);
}

bool DeriveKey(std::u16string_view keyText, const uint8_t* salt, uint32_t iterations,
               uint8_t (&key)[kHostAesKeySize]) {
  // The key text is taken as its UTF-8 bytes, with the 16-byte salt from the header (or from FSalt
  // when writing).
  const std::string secret = TextToUtf8(keyText);
  return HostPbkdf2Sha256(secret.data(), secret.size(), salt, 16, iterations, key, sizeof key);
}

}  // namespace

// The reflected CRC-32 with polynomial 0xEDB88320. The table is built once, on first use. Because
// crc is inverted on the way in and out, passing a previous result continues it: LogCrc32(b, n,
// LogCrc32(a, m)) is the CRC of a followed by b.
uint32_t LogCrc32(const void* data, size_t size, uint32_t crc) {
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Part 0 is the file itself, and part n is the file name with ".n" added. For example, "x.log"
// with part 2 gives "x.log.2".
std::u16string LogFilePartPath(std::u16string_view file, uint32_t part) {
  std::u16string result(file);
  if (part != 0) result += u"." + Number(part);
  return result;
}

TLogFileWriter::TLogFileWriter(TLogFileOptions options)
    : FOptions(std::move(options)), FPath(FOptions.FileName) {}

// Writes what is still batched in memory, then wipes the derived key.
TLogFileWriter::~TLogFileWriter() {
  if (FOut.IsOpen()) WritePending();
  std::memset(FKey, 0, sizeof FKey);
}

// Returns the number of entries lost since the last call, and resets it to 0.
uint64_t TLogFileWriter::TakeLost() {
  const uint64_t lost = FLost;
  FLost = 0;
  return lost;
}

// Called by the first Write. Each run draws a fresh salt, so its key, and with it every nonce it
// uses, differs from any earlier run's, even though file numbers start again at 0.
bool TLogFileWriter::Start() {
  FStarted = true;
  if (FOptions.Encrypt) {
    if (!HostRandomBytes(FSalt, sizeof FSalt) ||
        !DeriveKey(FOptions.Key, FSalt, kLogFileIterations, FKey)) {
      FBroken = true;
      FLastError = u"the log file's key cannot be made (the crypto library failed)";
      return false;
    }
  }
  // When the existing file cannot be continued, Rotate moves it aside (or, with one part allowed,
  // deletes it) and opens a new one.
  if (!HostFileExists(FPath)) return OpenNew();
  // A failed OpenNew leaves FFileReady false, and the next Write retries through Reopen.
  if (ContinueExisting()) return true;
  // Not a file this writer can continue: kept as the first older part when parts are allowed.
  return Rotate();
}

// Appends to the existing file only when it is below MaxSize, has a valid header under this key,
// and matches this writer's encryption setting.
bool TLogFileWriter::ContinueExisting() {
  THostFile probe;
  uint64_t size = 0;
  if (!probe.OpenRead(FPath) || !probe.Size(size) || size >= FOptions.MaxSize) return false;
  probe.Close();
  // Reads with this writer's key only to find where the last readable record ends. The entries are
  // not delivered.
  const TLogFileReadResult read = LogFileRead(FPath, FOptions.Key, {});
  if (!read.HeaderOk || read.Encrypted != FOptions.Encrypt) return false;
  // A run that ended in the middle of a record left a tail that no reader gets past: it goes,
  // so that what this run writes can be read.
  if (!FOut.OpenAppend(FPath) || !FOut.Truncate(read.StopOffset)) {
    FOut.Close();
    return false;
  }
  FSize = FDurableSize = read.StopOffset;
  FFileReady = true;
  // What this run writes goes in a new segment, with a header that carries this run's salt and
  // number.
  FNeedSegment = true;
  return true;
}

// Flushes the open file, then shifts parts. With MaxParts 3: part 2 is deleted, part 1 becomes
// part 2, and the file becomes part 1. With MaxParts 1 the file is simply deleted.
bool TLogFileWriter::Rotate() {
  if (FOut.IsOpen()) {
    WritePending();
    FOut.Close();
  }
  // Entries still pending here could not be written (the file was not open), so they are counted
  // as lost.
  Lose(FPendingEntries);
  FPending.clear();
  FPendingEntries = 0;
  const uint32_t last = FOptions.MaxParts - 1;
  HostFileDelete(LogFilePartPath(FPath, last));
  for (uint32_t part = last; part > 0; --part) {
    HostFileRename(LogFilePartPath(FPath, part - 1), LogFilePartPath(FPath, part));
  }
  HostFileDelete(FPath);
  return OpenNew();
}

// Header layout: magic at 0, version at 8, flags at 10, iterations at 12 and salt at 16 (both only
// when encrypted), file number at 32, and the check at kCheckOffset (48). The check is 16 bytes of
// cipher plus 16 of tag, or a 4-byte CRC of bytes 0 to 47.
bool TLogFileWriter::MakeHeader(uint8_t (&header)[kLogFileHeaderSize]) {
  std::memset(header, 0, sizeof header);
  std::memcpy(header, kLogFileMagic.data(), kLogFileMagic.size());
  header[8] = kLogFileVersion & 0xFF;
  header[9] = kLogFileVersion >> 8;
  const uint16_t flags = FOptions.Encrypt ? kFlagEncrypted : 0;
  header[10] = flags & 0xFF;
  header[11] = static_cast<uint8_t>(flags >> 8);
  if (FOptions.Encrypt) {
    for (int i = 0; i < 4; ++i)
      header[12 + i] = static_cast<uint8_t>(kLogFileIterations >> (8 * i));
    std::memcpy(header + 16, FSalt, sizeof FSalt);
  }
  // Every header of this writer (files and segments) has its own number, and with it its own
  // nonces under the writer's key.
  for (int i = 0; i < 4; ++i) header[32 + i] = static_cast<uint8_t>(FFileNumber >> (8 * i));
  // Each call uses up a number, including a segment header built for a batch that later fails to
  // be written.
  ++FFileNumber;
  if (FOptions.Encrypt) {
    uint8_t cipher[16];
    uint8_t tag[kHostGcmTagSize];
    if (!HeaderCheck(FKey, header, cipher, tag)) {
      FLastError = u"the log file cannot be encrypted (the crypto library failed)";
      return false;
    }
    std::memcpy(header + kCheckOffset, cipher, 16);
    std::memcpy(header + kCheckOffset + 16, tag, 16);
  } else {
    const uint32_t crc = LogCrc32(header, kCheckOffset);
    for (int i = 0; i < 4; ++i) header[kCheckOffset + i] = static_cast<uint8_t>(crc >> (8 * i));
  }
  return true;
}

// Writes a header-only file at FPath and restarts the record index. FFileReady stays false unless
// the header was written.
bool TLogFileWriter::OpenNew() {
  FFileReady = false;
  FNeedSegment = false;
  uint8_t header[kLogFileHeaderSize];
  if (!MakeHeader(header)) return false;
  if (!FOut.Create(FPath) || !FOut.Write(header, sizeof header)) {
    FOut.Close();
    FLastError = u"the log file " + FPath + u" cannot be written";
    return false;
  }
  std::memcpy(FHeader, header, sizeof header);
  // The header counts as durable at once, because it was written directly rather than batched.
  FSize = FDurableSize = sizeof header;
  FIndex = 0;
  FFileReady = true;
  return true;
}

// Reopens a file closed after a failed write. Records that follow go into a new segment, so the
// first record after the failure never reuses the index and nonce of records that were lost.
bool TLogFileWriter::Reopen() {
  if (!FFileReady) return OpenNew();
  // The file as it was after the last batch written; what follows starts a segment.
  if (!FOut.OpenAppend(FPath) || !FOut.Truncate(FDurableSize)) {
    FOut.Close();
    // The file went away meanwhile: a new one.
    if (!HostFileExists(FPath)) return OpenNew();
    FLastError = u"the log file " + FPath + u" cannot be written";
    return false;
  }
  FSize = FDurableSize;
  FNeedSegment = true;
  return true;
}

// Adds one record holding body, which stands for entries entries. Records are batched in FPending,
// and FSize counts the batched bytes as if written. It returns false whenever the entries were
// lost, and each lost entry is counted for TakeLost.
bool TLogFileWriter::Write(std::string_view body, uint64_t entries) {
  if (!FStarted) Start();
  if (FBroken) {
    Lose(entries);
    return false;
  }
  constexpr uint64_t kSegmentSize = 4 + kLogFileHeaderSize;
  // Length field, body, and either a GCM tag or a CRC.
  const uint64_t recordSize = 4 + body.size() + (FOptions.Encrypt ? kHostGcmTagSize : 4);
  // Refused outright when even a fresh file holding just its header could not take the record, so
  // rotating would not help.
  if (kLogFileHeaderSize + recordSize > FOptions.MaxSize) {
    FLastError = u"an entry of " + Number(body.size()) + u" bytes does not fit a log file of " +
                 Number(FOptions.MaxSize) + u" bytes";
    Lose(entries);
    return false;
  }
  if (!FOut.IsOpen() && !Reopen()) {
    Lose(entries);
    return false;
  }
  // Rotates when the record (and a segment header, if one is due) would take the file past
  // MaxSize. A new file needs no segment, since OpenNew clears FNeedSegment.
  if (FSize + (FNeedSegment ? kSegmentSize : 0) + recordSize > FOptions.MaxSize && !Rotate()) {
    Lose(entries);
    return false;
  }
  // The segment mark and header go into the batch ahead of the record, and the record nonces that
  // follow use the new header's number.
  if (FNeedSegment) {
    uint8_t header[kLogFileHeaderSize];
    if (!MakeHeader(header)) {
      Lose(entries);
      return false;
    }
    LogPutU32(FPending, kLogFileSegmentMark);
    FPending.append(reinterpret_cast<const char*>(header), sizeof header);
    std::memcpy(FHeader, header, sizeof header);
    FSize += kSegmentSize;
    FIndex = 0;
    FNeedSegment = false;
  }
  // Record layout: length (4 bytes), then body or its ciphertext, then tag or CRC. The CRC covers
  // the additional data followed by the body.
  const auto length = static_cast<uint32_t>(body.size());
  std::string record;
  record.reserve(recordSize);
  LogPutU32(record, length);
  if (FOptions.Encrypt) {
    uint8_t nonce[kHostGcmNonceSize];
    Nonce(FHeader, FIndex, nonce);
    const std::string aad = RecordAad(length, FIndex);
    record.resize(4 + body.size());
    uint8_t tag[kHostGcmTagSize];
    if (!HostAesGcmEncrypt(FKey, nonce, aad.data(), aad.size(), body.data(), body.size(),
                           record.data() + 4, tag)) {
      FLastError = u"an entry cannot be encrypted (the crypto library failed)";
      Lose(entries);
      return false;
    }
    record.append(reinterpret_cast<const char*>(tag), sizeof tag);
  } else {
    record += body;
    const std::string aad = RecordAad(length, FIndex);
    LogPutU32(record, LogCrc32(body.data(), body.size(), LogCrc32(aad.data(), aad.size())));
  }
  FPending += record;
  FPendingEntries += entries;
  FSize += record.size();
  ++FIndex;
  // Writes the batch once it reaches 64 KiB. Below that the record stays in memory until the next
  // flush, rotation or destruction.
  return FPending.size() < 65536 || WritePending();
}

bool TLogFileWriter::WritePending() {
  if (FPending.empty()) return true;
  if (FOut.Write(FPending.data(), FPending.size())) {
    // Only a successful write moves the durable size that Reopen and the failure path truncate
    // back to.
    FDurableSize = FSize;
    FPending.clear();
    FPendingEntries = 0;
    return true;
  }
  // The file keeps what it held before the batch; the batch's entries are lost, and the next
  // record begins a segment, so that no nonce is ever used twice with the key.
  Lose(FPendingEntries);
  FPending.clear();
  FPendingEntries = 0;
  FSize = FDurableSize;
  FNeedSegment = true;
  FLastError = u"the log file " + FPath + u" cannot be written";
  // If the file cannot be cut back it is closed, and the next Write goes through Reopen.
  if (!FOut.Truncate(FDurableSize)) FOut.Close();
  return false;
}

void TLogFileWriter::Flush() {
  if (FOut.IsOpen()) WritePending();
}

namespace {

// Reads a file in pieces of at least 1 MiB.
class TPieceReader {
 public:
  // The size is taken once, at opening, and reads never go past it.
  bool Open(std::u16string_view path) { return FFile.OpenRead(path) && FFile.Size(FSize); }
  uint64_t Size() const { return FSize; }
  // The bytes [at, at + size); null when the file ends before or cannot be read.
  const char* At(uint64_t at, size_t size) {
    // Written as a subtraction so that a huge at or size cannot wrap around.
    if (at > FSize || FSize - at < size) return nullptr;
    // Reloads only when the bytes lie outside the buffered window. The pointer returned stays
    // valid only until the next call that reloads.
    if (at < FStart || at + size > FStart + FBuffer.size()) {
      // The window starts at at and spans at least 1 MiB or size, whichever is larger, but never
      // past the end of the file.
      const size_t want = static_cast<size_t>(
          std::min<uint64_t>(FSize - at, std::max<uint64_t>(size, uint64_t{1} << 20)));
      FBuffer.resize(want);
      FStart = at;
      if (!FFile.ReadAt(at, FBuffer.data(), want)) {
        FBuffer.clear();
        return nullptr;
      }
    }
    return FBuffer.data() + (at - FStart);
  }

 private:
  THostFile FFile;
  uint64_t FSize = 0;
  uint64_t FStart = 0;
  std::string FBuffer;
};

// The key of a header's salt and iterations, derived once per distinct salt.
struct TKeyCache {
  // Salt and Iterations identify which header parameters Key was derived from. Have is false until
  // a derivation succeeds.
  uint8_t Salt[16] = {};
  uint32_t Iterations = 0;
  uint8_t Key[kHostAesKeySize] = {};
  bool Have = false;
  ~TKeyCache() { std::memset(Key, 0, sizeof Key); }
};

enum class EHeader { Ok, NotOurs, WrongKey, KeyNeeded, Damaged };

// Checks a file or segment header; for an encrypted one, key receives its record key.
EHeader CheckHeader(const uint8_t (&header)[kLogFileHeaderSize], std::u16string_view keyText,
                    TKeyCache& cache, bool& encrypted, uint16_t& version) {
  // NotOurs covers both a wrong magic and another version, and version is set only once the magic
  // matches.
  if (std::memcmp(header, kLogFileMagic.data(), kLogFileMagic.size()) != 0) return EHeader::NotOurs;
  version = LogGetU16(header + 8);
  if (version != kLogFileVersion) return EHeader::NotOurs;
  encrypted = (LogGetU16(header + 10) & kFlagEncrypted) != 0;
  if (!encrypted) {
    return LogCrc32(header, kCheckOffset) == LogGetU32(header + kCheckOffset) ? EHeader::Ok
                                                                              : EHeader::Damaged;
  }
  // An empty key text cannot open an encrypted header.
  if (keyText.empty()) return EHeader::KeyNeeded;
  const uint32_t iterations = LogGetU32(header + 12);
  // An iteration count outside 1 to 10,000,000 is taken as a wrong key or a damaged header,
  // without deriving anything.
  if (iterations == 0 || iterations > 10000000) return EHeader::WrongKey;
  // Derives again only when the salt or iterations differ from the last header's. Segments from
  // the same run therefore reuse one derivation.
  if (!cache.Have || cache.Iterations != iterations ||
      std::memcmp(cache.Salt, header + 16, sizeof cache.Salt) != 0) {
    cache.Have = DeriveKey(keyText, header + 16, iterations, cache.Key);
    if (!cache.Have) return EHeader::WrongKey;
    std::memcpy(cache.Salt, header + 16, sizeof cache.Salt);
    cache.Iterations = iterations;
  }
  uint8_t cipher[16];
  uint8_t tag[kHostGcmTagSize];
  // The key is right only if it reproduces the stored cipher and tag exactly.
  if (!HeaderCheck(cache.Key, header, cipher, tag) ||
      std::memcmp(cipher, header + kCheckOffset, 16) != 0 ||
      std::memcmp(tag, header + kCheckOffset + 16, 16) != 0) {
    return EHeader::WrongKey;
  }
  return EHeader::Ok;
}

}  // namespace

// Reads the file header, then records and segments in order until the end or the first fault.
// StopOffset is the offset of the first byte not read: the start of the faulty record, or the file
// size. Ok is true only when the whole file was read.
TLogFileReadResult LogFileRead(std::u16string_view file, std::u16string_view key,
                               const std::function<void(const TLogEntry&)>& onEntry) {
  TLogFileReadResult result;
  TPieceReader reader;
  if (!reader.Open(file)) {
    result.Error = u"cannot open " + std::u16string(file);
    return result;
  }
  uint8_t header[kLogFileHeaderSize];
  const char* at0 = reader.At(0, kLogFileHeaderSize);
  // Checks the magic before CheckHeader, so a NotOurs from it below can only mean another version.
  if (at0 == nullptr || std::string_view(at0, kLogFileMagic.size()) != kLogFileMagic) {
    result.Error = u"not a log file (no log file header at offset 0)";
    return result;
  }
  std::memcpy(header, at0, sizeof header);
  TKeyCache cache;
  bool encrypted = false;
  uint16_t version = 0;
  switch (CheckHeader(header, key, cache, encrypted, version)) {
    case EHeader::Ok:
      break;
    case EHeader::NotOurs:
      result.Error = u"a log file of version " + Number(version) + u"; this reader reads version " +
                     Number(kLogFileVersion);
      return result;
    case EHeader::KeyNeeded:
      result.Error = u"the log file is encrypted: its key is needed";
      return result;
    case EHeader::WrongKey:
      result.Error = u"wrong key (or a damaged file header): nothing can be read";
      return result;
    case EHeader::Damaged:
      result.Error = u"damaged file header at offset 0";
      return result;
  }
  result.HeaderOk = true;
  result.Encrypted = encrypted;
  // A copy of the current header's key. It is wiped on every return that follows it, including
  // those through stop.
  uint8_t fileKey[kHostAesKeySize] = {};
  std::memcpy(fileKey, cache.Key, sizeof fileKey);
  // The bytes after each record's body: a 16-byte GCM tag, or a 4-byte CRC.
  const size_t trailer = encrypted ? kHostGcmTagSize : 4;
  const uint64_t size = reader.Size();
  uint64_t at = kLogFileHeaderSize;
  uint64_t index = 0;
  uint64_t number = 0;  // of the record or segment header, for messages
  std::string plain;
  // Records where reading stopped and why. result is returned by value, and result.Ok stays false.
  const auto stop = [&](std::u16string error) {
    std::memset(fileKey, 0, sizeof fileKey);
    result.StopOffset = at;
    result.Error = std::move(error);
    return result;
  };
  while (at < size) {
    ++number;
    // number counts records and segment headers alike from 1, so messages can point at the piece
    // that failed.
    const std::u16string where = u" at offset " + Number(at) + u" (record " + Number(number) + u")";
    const char* lengthBytes = reader.At(at, 4);
    if (lengthBytes == nullptr) return stop(u"the file is cut short" + where);
    const uint32_t length = LogGetU32(lengthBytes);
    // The segment mark is checked before the length limit, so the mark is never taken as a record
    // length.
    if (length == kLogFileSegmentMark) {
      // A later run's (or a recovered write's) segment: its own header, records counted anew.
      const char* segment = reader.At(at + 4, kLogFileHeaderSize);
      if (segment == nullptr) return stop(u"the file is cut short" + where);
      uint8_t segmentHeader[kLogFileHeaderSize];
      std::memcpy(segmentHeader, segment, sizeof segmentHeader);
      bool segmentEncrypted = false;
      // A segment must open under the same key text and must match the file's encryption. Its
      // header then gives the nonces, and the index restarts at 0.
      if (CheckHeader(segmentHeader, key, cache, segmentEncrypted, version) != EHeader::Ok ||
          segmentEncrypted != encrypted) {
        return stop(u"damaged segment header" + where);
      }
      std::memcpy(header, segmentHeader, sizeof header);
      std::memcpy(fileKey, cache.Key, sizeof fileKey);
      index = 0;
      at += 4 + kLogFileHeaderSize;
      continue;
    }
    // No writer produces a body longer than kLogEntryMaxBytes. A larger length is treated as
    // damage rather than read.
    if (length > kLogEntryMaxBytes) return stop(u"damaged record" + where + u": impossible length");
    const char* body = reader.At(at + 4, length + trailer);
    if (body == nullptr) return stop(u"the file is cut short" + where);
    const std::string aad = RecordAad(length, index);
    if (encrypted) {
      uint8_t nonce[kHostGcmNonceSize];
      Nonce(header, index, nonce);
      uint8_t tag[kHostGcmTagSize];
      std::memcpy(tag, body + length, sizeof tag);
      plain.resize(length);
      if (!HostAesGcmDecrypt(fileKey, nonce, aad.data(), aad.size(), body, length, plain.data(),
                             tag)) {
        return stop(u"damaged record" + where + u": it fails its check");
      }
    } else {
      if (LogCrc32(body, length, LogCrc32(aad.data(), aad.size())) != LogGetU32(body + length)) {
        return stop(u"damaged record" + where + u": it fails its check");
      }
      plain.assign(body, length);
    }
    TLogEntry entry;
    if (!LogEntryDecode(plain, entry)) return stop(u"damaged record" + where + u": not an entry");
    // onEntry may be empty. Entries are counted whether or not a callback is given.
    if (onEntry) onEntry(entry);
    ++result.Entries;
    ++index;
    at += 4 + length + trailer;
  }
  std::memset(fileKey, 0, sizeof fileKey);
  // Reached only when the last record ends exactly at the file's end.
  result.StopOffset = at;
  result.Ok = true;
  return result;
}
