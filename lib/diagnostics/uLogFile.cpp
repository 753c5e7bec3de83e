// The log file: its records, parts, writer and reader.
#include "lib/diagnostics/uLogFile.h"

#include <cstring>
#include <vector>

#include "lib/platform/uPlatformText.h"

namespace {

constexpr uint16_t kFlagEncrypted = 1;
constexpr size_t kCheckOffset = 48;  // the header's own check: 16 + 16 bytes (or a CRC)

std::u16string Number(uint64_t value) { return TextFromUtf8(std::to_string(value)); }

void Nonce(const uint8_t (&header)[kLogFileHeaderSize], uint64_t index,
           uint8_t (&nonce)[kHostGcmNonceSize]) {
  std::memcpy(nonce, header + 32, 4);  // the file number
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(index >> (8 * i));
}

// The additional data of a record: its length and its index in the file.
std::string RecordAad(uint32_t length, uint64_t index) {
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
  Nonce(header, UINT64_MAX, nonce);
  const uint8_t zeros[16] = {};
  return HostAesGcmEncrypt(key, nonce, header, kCheckOffset, zeros, sizeof zeros, cipher, tag);
}

bool DeriveKey(std::u16string_view keyText, const uint8_t* salt, uint32_t iterations,
               uint8_t (&key)[kHostAesKeySize]) {
  const std::string secret = TextToUtf8(keyText);
  return HostPbkdf2Sha256(secret.data(), secret.size(), salt, 16, iterations, key, sizeof key);
}

}  // namespace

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

std::u16string LogFilePartPath(std::u16string_view file, uint32_t part) {
  std::u16string result(file);
  if (part != 0) result += u"." + Number(part);
  return result;
}

TLogFileWriter::TLogFileWriter(TLogFileOptions options)
    : FOptions(std::move(options)), FPath(FOptions.FileName) {}

TLogFileWriter::~TLogFileWriter() {
  if (FOut.IsOpen()) WritePending();
  std::memset(FKey, 0, sizeof FKey);
}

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
  // The file of an earlier run is kept as the first older part when parts are allowed.
  if (HostFileExists(FPath)) return Rotate();
  return OpenNew();
}

bool TLogFileWriter::Rotate() {
  if (FOut.IsOpen()) {
    WritePending();
    FOut.Close();
  }
  FPending.clear();
  const uint32_t last = FOptions.MaxParts - 1;
  HostFileDelete(LogFilePartPath(FPath, last));
  for (uint32_t part = last; part > 0; --part) {
    HostFileRename(LogFilePartPath(FPath, part - 1), LogFilePartPath(FPath, part));
  }
  HostFileDelete(FPath);
  return OpenNew();
}

bool TLogFileWriter::OpenNew() {
  uint8_t header[kLogFileHeaderSize] = {};
  std::memcpy(header, kLogFileMagic.data(), kLogFileMagic.size());
  header[8] = kLogFileVersion & 0xFF;
  header[9] = kLogFileVersion >> 8;
  const uint16_t flags = FOptions.Encrypt ? kFlagEncrypted : 0;
  header[10] = flags & 0xFF;
  header[11] = static_cast<uint8_t>(flags >> 8);
  if (FOptions.Encrypt) {
    for (int i = 0; i < 4; ++i) header[12 + i] = static_cast<uint8_t>(kLogFileIterations >> (8 * i));
    std::memcpy(header + 16, FSalt, sizeof FSalt);
  }
  for (int i = 0; i < 4; ++i) header[32 + i] = static_cast<uint8_t>(FFileNumber >> (8 * i));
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
  if (!FOut.Create(FPath) || !FOut.Write(header, sizeof header)) {
    FOut.Close();
    FLastError = u"the log file " + FPath + u" cannot be written";
    return false;
  }
  std::memcpy(FHeader, header, sizeof header);
  FSize = sizeof header;
  FIndex = 0;
  return true;
}

bool TLogFileWriter::Write(std::string_view body) {
  if (!FStarted && !Start() && !FOut.IsOpen()) return false;
  if (FBroken) return false;
  const uint64_t recordSize = 4 + body.size() + (FOptions.Encrypt ? kHostGcmTagSize : 4);
  if (kLogFileHeaderSize + recordSize > FOptions.MaxSize) {
    FLastError = u"an entry of " + Number(body.size()) + u" bytes does not fit a log file of " +
                 Number(FOptions.MaxSize) + u" bytes";
    return false;
  }
  if (!FOut.IsOpen() || FSize + recordSize > FOptions.MaxSize) {
    if (!Rotate()) return false;
  }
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
      return false;
    }
    record.append(reinterpret_cast<const char*>(tag), sizeof tag);
  } else {
    record += body;
    const std::string aad = RecordAad(length, FIndex);
    LogPutU32(record, LogCrc32(body.data(), body.size(), LogCrc32(aad.data(), aad.size())));
  }
  FPending += record;
  FSize += record.size();
  ++FIndex;
  return FPending.size() < 65536 || WritePending();
}

bool TLogFileWriter::WritePending() {
  const bool written = FOut.Write(FPending.data(), FPending.size());
  FPending.clear();
  if (!written) {
    FLastError = u"the log file " + FPath + u" cannot be written";
    FOut.Close();
  }
  return written;
}

void TLogFileWriter::Flush() {
  if (FOut.IsOpen() && !FPending.empty()) WritePending();
}

TLogFileReadResult LogFileRead(std::u16string_view file, std::u16string_view key,
                               const std::function<void(const TLogEntry&)>& onEntry) {
  TLogFileReadResult result;
  std::string bytes;
  if (!HostFileReadAll(file, bytes)) {
    result.Error = u"cannot open " + std::u16string(file);
    return result;
  }
  uint8_t header[kLogFileHeaderSize];
  if (bytes.size() < kLogFileHeaderSize ||
      std::string_view(bytes).substr(0, kLogFileMagic.size()) != kLogFileMagic) {
    result.Error = u"not a log file (no log file header at offset 0)";
    return result;
  }
  std::memcpy(header, bytes.data(), sizeof header);
  const uint16_t version = LogGetU16(header + 8);
  if (version != kLogFileVersion) {
    result.Error = u"a log file of version " + Number(version) + u"; this reader reads version " +
                   Number(kLogFileVersion);
    return result;
  }
  const bool encrypted = (LogGetU16(header + 10) & kFlagEncrypted) != 0;
  uint8_t fileKey[kHostAesKeySize] = {};
  if (encrypted) {
    if (key.empty()) {
      result.Error = u"the log file is encrypted: its key is needed";
      return result;
    }
    const uint32_t iterations = LogGetU32(header + 12);
    uint8_t cipher[16];
    uint8_t tag[kHostGcmTagSize];
    if (iterations == 0 || iterations > 10000000 ||
        !DeriveKey(key, header + 16, iterations, fileKey) ||
        !HeaderCheck(fileKey, header, cipher, tag) ||
        std::memcmp(cipher, header + kCheckOffset, 16) != 0 ||
        std::memcmp(tag, header + kCheckOffset + 16, 16) != 0) {
      result.Error = u"wrong key (or a damaged file header): nothing can be read";
      return result;
    }
  } else if (LogCrc32(header, kCheckOffset) != LogGetU32(header + kCheckOffset)) {
    result.Error = u"damaged file header at offset 0";
    return result;
  }
  const size_t trailer = encrypted ? kHostGcmTagSize : 4;
  size_t at = kLogFileHeaderSize;
  uint64_t index = 0;
  std::string plain;
  while (at < bytes.size()) {
    result.StopOffset = at;
    const std::u16string where =
        u" at offset " + Number(at) + u" (record " + Number(index + 1) + u")";
    if (bytes.size() - at < 4) {
      result.Error = u"the file is cut short" + where;
      return result;
    }
    const uint32_t length = LogGetU32(bytes.data() + at);
    if (length > kLogEntryMaxBytes) {
      result.Error = u"damaged record" + where + u": impossible length";
      return result;
    }
    if (bytes.size() - at - 4 < length + trailer) {
      result.Error = u"the file is cut short" + where;
      return result;
    }
    const char* body = bytes.data() + at + 4;
    const std::string aad = RecordAad(length, index);
    if (encrypted) {
      uint8_t nonce[kHostGcmNonceSize];
      Nonce(header, index, nonce);
      uint8_t tag[kHostGcmTagSize];
      std::memcpy(tag, body + length, sizeof tag);
      plain.resize(length);
      if (!HostAesGcmDecrypt(fileKey, nonce, aad.data(), aad.size(), body, length, plain.data(),
                             tag)) {
        result.Error = u"damaged record" + where + u": it fails its check";
        return result;
      }
    } else {
      if (LogCrc32(body, length, LogCrc32(aad.data(), aad.size())) !=
          LogGetU32(body + length)) {
        result.Error = u"damaged record" + where + u": it fails its check";
        return result;
      }
      plain.assign(body, length);
    }
    TLogEntry entry;
    if (!LogEntryDecode(plain, entry)) {
      result.Error = u"damaged record" + where + u": not an entry";
      return result;
    }
    onEntry(entry);
    ++result.Entries;
    ++index;
    at += 4 + length + trailer;
  }
  result.StopOffset = at;
  result.Ok = true;
  return result;
}
