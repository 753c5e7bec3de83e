// The packer's reading of install scripts.
#include "tools/pack/PackScript.h"

#include <fstream>
#include <gtest/gtest.h>
#include <random>

#include "lib/platform/uPlatformText.h"

namespace {

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(PackScript, EntriesCommentsAndEmptyLines) {
  std::vector<TPackEntry> entries;
  std::string problem;
  ASSERT_TRUE(PackScriptParse(Bytes("// Programs\r\nLumarc.exe\r\n\r\n//Retired.exe\r\n"
                                    "  x.txt\r\nUI\\Icons\\a b.ico"),
                              entries, problem))
      << problem;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Line, 2);
  EXPECT_EQ(entries[0].Text, "Lumarc.exe");
  EXPECT_EQ(entries[1].Text, "  x.txt") << "nothing is trimmed";
  EXPECT_EQ(entries[2].Line, 6);
  EXPECT_EQ(entries[2].HostRelative, std::filesystem::path("UI/Icons/a b.ico"));
}

TEST(PackScript, EntriesLeavingTheFolderAreRefusedByLine) {
  // A line with blanks before its slashes is an entry, and an odd one: its empty part is refused.
  const char* bad[] = {"  //not a comment.txt", "..\\evil.dll", "C:\\Windows\\evil.dll",
                       "\\\\server\\share\\x",  "\\\\?\\C:\\x", "\\rooted.dll",
                       "a\\..\\..\\b"};
  for (const char* entry : bad) {
    SCOPED_TRACE(entry);
    std::vector<TPackEntry> entries;
    std::string problem;
    EXPECT_FALSE(PackScriptParse(Bytes(std::string("ok.txt\r\n// note\r\n") + entry + "\r\n"),
                                 entries, problem));
    EXPECT_EQ(problem.rfind("3: entry \"", 0), 0u) << problem;
  }
}

TEST(PackScript, Utf8WithoutAByteOrderMarkIsRefusedAtItsFirstNonAsciiLine) {
  std::vector<TPackEntry> entries;
  std::string problem;
  EXPECT_FALSE(PackScriptParse(Bytes("a.exe\r\n// \xC3\xA4 comment\r\nb.txt"), entries, problem));
  EXPECT_EQ(problem.rfind("2: the script is UTF-8 without a byte-order mark", 0), 0u) << problem;
  EXPECT_NE(problem.find("Windows-1252"), std::string::npos) << problem;
  EXPECT_TRUE(entries.empty());

  // With its mark the same script is read as UTF-8, and its names come out as written.
  ASSERT_TRUE(PackScriptParse(Bytes("\xEF\xBB\xBFUI\\\xC3\xA4.ico"), entries, problem)) << problem;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Text, "UI\\\xC3\xA4.ico");
  // A Windows-1252 script (not valid UTF-8) is what the installer reads it as.
  ASSERT_TRUE(PackScriptParse(Bytes("\xE4.txt"), entries, problem)) << problem;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Text, "\xC3\xA4.txt");
}

TEST(PackScript, EntriesThatNameNoWindowsFileAreRefusedByLine) {
  // The installer writes through the long-path prefix, where an empty part or a "/" makes an
  // invalid name.
  struct TCase {
    const char* Entry;
    const char* Problem;
  };
  const TCase cases[] = {
      {"UI\\\\a.ico", "2: entry \"UI\\\\a.ico\" is refused: the path has an empty part"},
      {"UI\\", "2: entry \"UI\\\" is refused: the path has an empty part"},
      {"UI/a.ico", "2: entry \"UI/a.ico\" is refused: the path holds a character that no"},
      {"a?.ico", "2: entry \"a?.ico\" is refused: the path holds a character that no"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Entry);
    std::vector<TPackEntry> entries;
    std::string problem;
    EXPECT_FALSE(PackScriptParse(Bytes(std::string("ok.txt\r\n") + c.Entry + "\r\nz.txt\r\n"),
                                 entries, problem));
    EXPECT_EQ(problem.rfind(c.Problem, 0), 0u) << problem;
  }
}

TEST(PackScript, EntriesThatMeetOnWindowsAreRefusedByLine) {
  // Windows compares names without regard to case: these name one file twice, or a file that
  // another entry needs as a folder.
  struct TCase {
    const char* Script;
    const char* Problem;
  };
  const TCase cases[] = {
      {"a.txt\r\nUI\\a.ico\r\nUI\\a.ico", "3: entry \"UI\\a.ico\" names the same file as line 2"},
      {"UI\\Icons\\a.ico\r\n// x\r\nui\\ICONS\\A.ico",
       "3: entry \"ui\\ICONS\\A.ico\" names the same file as line 1"},
      {"\xEF\xBB\xBF\xC3\xA4.txt\r\n\xC3\x84.TXT",
       "2: entry \"\xC3\x84.TXT\" names the same file as line 1"},
      {"UI\r\nUI\\a.ico", "2: entry \"UI\\a.ico\" takes line 1's file as a folder"},
      {"UI\\Icons\\a.ico\r\nui\\icons",
       "2: entry \"ui\\icons\" names a file that line 1's entry takes as a folder"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Script);
    std::vector<TPackEntry> entries;
    std::string problem;
    EXPECT_FALSE(PackScriptParse(Bytes(c.Script), entries, problem));
    EXPECT_EQ(problem, c.Problem);
  }
  // Names that only look alike are different files.
  std::vector<TPackEntry> entries;
  std::string problem;
  EXPECT_TRUE(PackScriptParse(
      Bytes("UI\\a.ico\r\nUI\\a.ico.bak\r\nUIa\\a.ico\r\n\xDF.txt\r\nss.txt"), entries, problem))
      << problem;
  EXPECT_EQ(entries.size(), 5u);
}

TEST(PackScript, PayloadFilesAreFoundAsWindowsFindsThem) {
  namespace fs = std::filesystem;
  const fs::path folder =
      fs::temp_directory_path() / ("pack-payload-" + std::to_string(std::random_device()()));
  fs::create_directories(folder / "UI" / "Icons");
  fs::create_directories(folder / "Twice");
  for (const char* name : {"UI/Icons/Lock.ico", "Twice/a.txt", "Twice/A.txt"})
    std::ofstream(folder / name) << name;
  // On Windows the file system finds names whatever their case itself (and the two files of
  // "Twice" are one); on Linux the lookup does.
  const bool hostTellsCaseApart = !fs::exists(folder / "ui");
  struct TCase {
    const char* Entry;
    const char* Found;    // relative to the folder; empty when refused
    const char* Problem;  // the start of the reason
    bool OnlyWhereCaseCounts;
  };
  const TCase cases[] = {
      {"UI\\Icons\\Lock.ico", "UI/Icons/Lock.ico", "", false},
      {"ui\\ICONS\\lock.ICO", "UI/Icons/Lock.ico", "", false},
      {"Twice\\A.txt", "Twice/A.txt", "", false},
      {"twice\\a.TXT", "", "cannot tell which file ", true},
      {"UI\\Icons\\Unlock.ico", "", "cannot find ", false},
      {"ui\\icons", "", "", false},  // a folder
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Entry);
    if (c.OnlyWhereCaseCounts && !hostTellsCaseApart) continue;
    std::vector<TPackEntry> entries;
    std::string problem;
    ASSERT_TRUE(PackScriptParse(Bytes(c.Entry), entries, problem)) << problem;
    const fs::path found = PackPayloadFile(folder, entries.front(), problem);
    if (*c.Found != 0) {
      std::error_code error;
      EXPECT_TRUE(fs::equivalent(found, folder / c.Found, error)) << found;
      if (hostTellsCaseApart) {
        EXPECT_EQ(found, folder / c.Found);
      }
    } else {
      EXPECT_TRUE(found.empty());
      EXPECT_EQ(problem.rfind(c.Problem, 0), 0u) << problem;
      EXPECT_FALSE(problem.empty());
    }
  }
  fs::remove_all(folder);
}

}  // namespace
