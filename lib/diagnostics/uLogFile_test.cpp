// The log file: records read back with the key only, parts within their limits, damage reported
// where it is.
#include "lib/diagnostics/uLogFile.h"

#include <gtest/gtest.h>
#include <vector>

#ifdef __linux__
#include <signal.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include "lib/diagnostics/uLogTransport_testing.h"

namespace {

// Builds options for one writer: encrypted runs use the same key text that every read below
// passes, and plain runs leave the key empty, while the reads still pass that key for plain files
// too.
TLogFileOptions Options(const std::filesystem::path& file, bool encrypt) {
  TLogFileOptions options;
  options.FileName = file.u16string();
  options.Encrypt = encrypt;
  options.Key = encrypt ? u"0123ABCD0123ABCD" : u"";
  return options;
}

// Collects every entry that LogFileRead hands over, in order; when reading stops early, the
// entries before the stop are kept and `result` carries Ok, Error and StopOffset.
std::vector<TLogEntry> ReadAll(const std::filesystem::path& file, std::u16string_view key,
                               TLogFileReadResult& result) {
  std::vector<TLogEntry> entries;
  result = LogFileRead(file.u16string(), key, [&](const TLogEntry& e) { entries.push_back(e); });
  return entries;
}

TEST(LogFile, ReadsBackWithTheKeyAndOnlyWithIt) {
  for (const bool encrypt : {true, false}) {
    SCOPED_TRACE(encrypt ? "encrypted" : "plain");
    TLogTestFolder folder;
    const auto file = folder / "Setup.exe.log";
    {
      TLogFileWriter writer(Options(file, encrypt));
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(writer.Write(LogEntryEncode(LogTestEntry(i))));
    }
    TLogFileReadResult result;
    const std::vector<TLogEntry> entries = ReadAll(file, u"0123ABCD0123ABCD", result);
    EXPECT_TRUE(result.Ok) << TextToUtf8(result.Error);
    ASSERT_EQ(entries.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(entries[i], LogTestEntry(i));
    const std::string bytes = LogTestReadBytes(file);
    // The raw bytes show the entries' text only for the plain file, which proves that the
    // encrypted file does not store it in the clear.
    EXPECT_EQ(bytes.find("secret line") != std::string::npos, !encrypt);
    if (encrypt) {
      // A key that differs in its last character gives no entries and a "wrong key" error; an
      // empty key for an encrypted file gives "key is needed" instead.
      EXPECT_TRUE(ReadAll(file, u"0123ABCD0123ABCE", result).empty());
      EXPECT_FALSE(result.Ok);
      EXPECT_NE(TextToUtf8(result.Error).find("wrong key"), std::string::npos);
      EXPECT_TRUE(ReadAll(file, u"", result).empty());
      EXPECT_NE(TextToUtf8(result.Error).find("key is needed"), std::string::npos);
    }
  }
}

TEST(LogFile, AFloodStaysWithinTheSizeAndPartsAndKeepsTheNewest) {
  TLogTestFolder folder;
  const auto file = folder / "Setup.exe.log";
  TLogFileOptions options = Options(file, true);
  // Twenty times 8192 bytes would not hold 2000 entries, so the writer must rotate many times and
  // drop its oldest parts.
  options.MaxSize = 8192;
  options.MaxParts = 3;
  constexpr int kCount = 2000;
  {
    TLogFileWriter writer(options);
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(writer.Write(LogEntryEncode(LogTestEntry(i))));
  }
  uint64_t total = 0;
  for (const auto& item : std::filesystem::directory_iterator(folder.Path())) {
    // Each file in the folder, older parts included, stays within MaxSize, and together they stay
    // within 8192 * 3 = 24576 bytes.
    EXPECT_LE(item.file_size(), options.MaxSize) << item.path().string();
    total += item.file_size();
  }
  EXPECT_LE(total, options.MaxSize * options.MaxParts);
  // With MaxParts 3 only parts 0, 1 and 2 may exist, so a part 3 would mean the oldest part was
  // not removed.
  EXPECT_FALSE(std::filesystem::exists(LogFilePartPath(file.u16string(), 3)));
  // Oldest part first: the entries run on without a gap to the last one written.
  std::vector<TLogEntry> all;
  // `part-- > 0` starting at 3 visits 2, 1, 0, which reads from the oldest part to the current
  // file.
  for (uint32_t part = 3; part-- > 0;) {
    TLogFileReadResult result;
    const auto entries =
        ReadAll(LogFilePartPath(file.u16string(), part), u"0123ABCD0123ABCD", result);
    EXPECT_TRUE(result.Ok) << TextToUtf8(result.Error);
    all.insert(all.end(), entries.begin(), entries.end());
  }
  ASSERT_GT(all.size(), 50u);
  // If 300 entries survive, first is 2000 - 300 = 1700, and they must be entries 1700..1999 in
  // order: the newest survive and none is missing.
  const int first = kCount - static_cast<int>(all.size());
  for (size_t i = 0; i < all.size(); ++i)
    ASSERT_EQ(all[i], LogTestEntry(first + static_cast<int>(i)));
}

TEST(LogFile, StopsAtDamageAfterTheEntriesBeforeIt) {
  TLogTestFolder folder;
  const auto file = folder / "Setup.exe.log";
  {
    TLogFileWriter writer(Options(file, true));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(writer.Write(LogEntryEncode(LogTestEntry(i))));
  }
  const std::string bytes = LogTestReadBytes(file);
  // The offsets of the records, from their lengths.
  std::vector<size_t> offsets;
  // A single writer run gives one segment, so records follow the 80-byte header back to back. Each
  // record is a 4-byte length, a body of that length and a GCM tag. The first record therefore
  // starts at 80, and each next one starts 4 + length + tag bytes later.
  for (size_t at = kLogFileHeaderSize; at < bytes.size();
       at += 4 + LogGetU32(bytes.data() + at) + kHostGcmTagSize) {
    offsets.push_back(at);
  }
  ASSERT_EQ(offsets.size(), 10u);
  struct TCase {
    const char* Name;
    std::string Bytes;
    size_t Readable;
    const char* ErrorHas;
  };
  std::string flipped = bytes;
  // Byte 9 of record 7 lies past its 4-byte length, inside the sealed body, so its check fails.
  // Records 1..6 read, and reading stops at offsets[6].
  flipped[offsets[6] + 9] ^= 0x01;
  std::string flippedLength = bytes;
  // Changes one bit of record 4's length, so its body and tag no longer line up. Reading stops
  // after 3 entries, and the error names record 4.
  flippedLength[offsets[3]] ^= 0x04;
  std::string flippedHeader = bytes;
  // Changes header byte 20, which the case names part of the salt. The key then derives
  // differently, so reading stops before the first entry with the wrong-key error.
  flippedHeader[20] ^= 0x10;
  // The cuts keep offsets[8] + 7 bytes (inside record 9, 8 entries readable) and offsets[2] + 2
  // bytes (inside record 3's length, 2 readable). Thirty bytes are shorter than the 80-byte
  // header.
  const TCase cases[] = {
      {"a flipped byte in record 7", flipped, 6, "damaged record at offset"},
      {"a flipped length of record 4", flippedLength, 3, "record 4"},
      {"cut inside record 9", bytes.substr(0, offsets[8] + 7), 8, "cut short"},
      {"cut inside a length", bytes.substr(0, offsets[2] + 2), 2, "cut short"},
      {"a flipped byte in the salt", flippedHeader, 0, "wrong key (or a damaged file header)"},
      {"no header", bytes.substr(0, 30), 0, "not a log file"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    LogTestWriteBytes(file, c.Bytes);
    TLogFileReadResult result;
    const auto entries = ReadAll(file, u"0123ABCD0123ABCD", result);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(entries.size(), c.Readable);
    for (size_t i = 0; i < entries.size(); ++i)
      EXPECT_EQ(entries[i], LogTestEntry(static_cast<int>(i)));
    EXPECT_NE(TextToUtf8(result.Error).find(c.ErrorHas), std::string::npos)
        << TextToUtf8(result.Error);
    // Where some entries were read, reading must stop exactly at the start of the first unreadable
    // record, and the error must name that offset.
    if (c.Readable > 0) {
      EXPECT_EQ(result.StopOffset, offsets[c.Readable]);
      EXPECT_NE(TextToUtf8(result.Error).find(std::to_string(offsets[c.Readable])),
                std::string::npos);
    }
  }
}

// Runs one after another on the same file continue it: every run's entries stay readable, in
// order, in segments of their own. A run that ended inside a record loses that record only.
TEST(LogFile, AnEarlierRunsFileIsContinued) {
  for (const bool encrypt : {true, false}) {
    for (const bool crashed : {false, true}) {
      SCOPED_TRACE(std::string(encrypt ? "encrypted" : "plain") + (crashed ? ", crashed" : ""));
      TLogTestFolder folder;
      const auto file = folder / "Setup.exe.log";
      TLogFileOptions options = Options(file, encrypt);
      // MaxParts 2 would allow a part 1, so its absence at the end shows that each later run
      // continued the file instead of rotating it.
      options.MaxParts = 2;
      std::vector<TLogEntry> want;
      for (int run = 0; run < 3; ++run) {
        {
          TLogFileWriter writer(options);
          for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(writer.Write(LogEntryEncode(LogTestEntry(run * 10 + i))));
            want.push_back(LogTestEntry(run * 10 + i));
          }
        }
        if (crashed && run == 1) {
          // The second run ended while writing its last record.
          const std::string bytes = LogTestReadBytes(file);
          // Cutting 5 bytes leaves run 2's last record incomplete, so it is dropped from `want`.
          // Ok being true afterwards shows that run 3 left no partial record in the file.
          LogTestWriteBytes(file, bytes.substr(0, bytes.size() - 5));
          want.pop_back();
        }
      }
      TLogFileReadResult result;
      EXPECT_EQ(ReadAll(file, u"0123ABCD0123ABCD", result), want);
      EXPECT_TRUE(result.Ok) << TextToUtf8(result.Error);
      EXPECT_FALSE(std::filesystem::exists(LogFilePartPath(file.u16string(), 1)));
    }
  }
}

// A file that this writer cannot continue (another key, another layout, not a log file, or
// full) is kept as the first older part, unchanged, and a new file begins.
TEST(LogFile, AFileThatCannotBeContinuedBecomesTheOlderPart) {
  struct TCase {
    const char* Name;
    bool Encrypt;
    std::u16string Key;  // of the earlier run
    bool EarlierEncrypted;
    uint64_t MaxSize;
    const char* Bytes;  // the earlier file as bytes instead, when set
  };
  // The "not a log file" case writes its bytes directly, so its Key and EarlierEncrypted are not
  // used. In the "full" case both runs keep MaxSize at 400, and the test expects the earlier file
  // to be set aside.
  const TCase cases[] = {
      {"another key", true, u"FFFFFFFF00000000", true, 50u << 20, nullptr},
      {"plain, now encrypted", true, u"", false, 50u << 20, nullptr},
      {"encrypted, now plain", false, u"0123ABCD0123ABCD", true, 50u << 20, nullptr},
      {"full", true, u"0123ABCD0123ABCD", true, 400, nullptr},
      {"not a log file", true, u"", false, 50u << 20, "some notes of the user"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLogTestFolder folder;
    const auto file = folder / "Setup.exe.log";
    TLogFileOptions earlier = Options(file, c.EarlierEncrypted);
    earlier.Key = c.Key;
    earlier.MaxSize = c.MaxSize;
    if (c.Bytes != nullptr) {
      LogTestWriteBytes(file, c.Bytes);
    } else {
      TLogFileWriter writer(earlier);
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.Write(LogEntryEncode(LogTestEntry(i))));
    }
    const std::string before = LogTestReadBytes(file);
    TLogFileOptions options = Options(file, c.Encrypt);
    options.MaxParts = 2;
    options.MaxSize = c.MaxSize;
    {
      TLogFileWriter writer(options);
      ASSERT_TRUE(writer.Write(LogEntryEncode(LogTestEntry(7))));
    }
    // The first older part must be byte-for-byte the earlier file: it was moved aside, not
    // rewritten.
    EXPECT_EQ(LogTestReadBytes(LogFilePartPath(file.u16string(), 1)), before);
    TLogFileReadResult result;
    // The new file holds only entry 7, readable with the new run's key (empty for the plain case).
    EXPECT_EQ(ReadAll(file, options.Key, result), std::vector<TLogEntry>{LogTestEntry(7)});
    EXPECT_TRUE(result.Ok) << TextToUtf8(result.Error);
  }
}

#ifdef __linux__
// A write that fails (the file may not grow past a limit, as on a full disk) keeps what the
// file held: the entries before stay readable, the lost ones are counted, and once writing
// works again the file goes on after them. Run in a child process, where the limit applies.
TEST(LogFile, AFailedWriteKeepsTheFileAndCountsTheLostEntries) {
  for (const bool encrypt : {true, false}) {
    SCOPED_TRACE(encrypt ? "encrypted" : "plain");
    TLogTestFolder folder;
    const auto file = folder / "Setup.exe.log";
    const auto report = folder / "lost.txt";
    // The limit is set in a forked child so that RLIMIT_FSIZE binds only that process. SIGXFSZ is
    // ignored so that an over-limit write fails instead of ending the process, and the child
    // reports its lost counts through a file that the parent checks.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      std::string lost;
      {
        TLogFileWriter writer(Options(file, encrypt));
        for (int i = 0; i < 10; ++i) writer.Write(LogEntryEncode(LogTestEntry(i)));
        writer.Flush();
        lost += std::to_string(writer.TakeLost()) + " ";
        // Room for part of the next batch only: the write fails part-way.
        const uint64_t size = std::filesystem::file_size(file);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit saved = limit;
        // Allows only 300 more bytes, less than the 50 records written next, so handing that batch
        // to the system fails part-way.
        limit.rlim_cur = size + 300;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        for (int i = 10; i < 60; ++i) writer.Write(LogEntryEncode(LogTestEntry(i)));
        writer.Flush();
        lost += std::to_string(writer.TakeLost()) + " ";
        ::setrlimit(RLIMIT_FSIZE, &saved);
        for (int i = 60; i < 65; ++i) writer.Write(LogEntryEncode(LogTestEntry(i)));
        writer.Flush();
        lost += std::to_string(writer.TakeLost());
      }
      LogTestWriteBytes(report, lost);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // No loss before the limit, all 50 entries of the failed batch lost, and none lost once the
    // limit is restored.
    EXPECT_EQ(LogTestReadBytes(report), "0 50 0");
    std::vector<TLogEntry> want;
    for (int i = 0; i < 10; ++i) want.push_back(LogTestEntry(i));
    // Entries 60..64 follow entry 9 directly: the failed batch was cut off again, and writing went
    // on after it.
    for (int i = 60; i < 65; ++i) want.push_back(LogTestEntry(i));
    TLogFileReadResult result;
    EXPECT_EQ(ReadAll(file, u"0123ABCD0123ABCD", result), want);
    EXPECT_TRUE(result.Ok) << TextToUtf8(result.Error);
  }
}
#endif

}  // namespace
