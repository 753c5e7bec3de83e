// Host files: what the log file and the line-table reader rely on, on the real file system.
#include "lib/host/uHostFile.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

class HostFile : public testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the test's name give each test a folder of its own.
    FFolder =
        std::filesystem::temp_directory_path() /
        ("vardeno-hostfile-" + std::to_string(testing::UnitTest::GetInstance()->random_seed()) +
         "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same seed may have left behind.
    std::filesystem::remove_all(FFolder);
    std::filesystem::create_directories(FFolder);
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }
  // A name in the test's folder.
  std::u16string Name(const char16_t* name) { return (FFolder / name).u16string(); }

  std::filesystem::path FFolder;
};

TEST_F(HostFile, WrittenBytesReadBackAtTheirOffsets) {
  // A name beyond ASCII checks the conversion of the UTF-16 name to the host's form.
  const std::u16string path = Name(u"\u00e9crit.bin");  // a name beyond ASCII
  THostFile file;
  ASSERT_TRUE(file.Create(path));
  ASSERT_TRUE(file.Write("0123456789", 10));
  ASSERT_TRUE(file.Write("abc", 3));
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(HostFileExists(path));

  ASSERT_TRUE(file.OpenRead(path));
  uint64_t size = 0;
  ASSERT_TRUE(file.Size(size));
  EXPECT_EQ(size, 13u);
  char part[4] = {};
  // Offset 8 spans both writes: "89" from the first, "ab" from the second.
  ASSERT_TRUE(file.ReadAt(8, part, 4));
  EXPECT_EQ(std::string(part, 4), "89ab");
  // Bytes 11 and 12 ("bc") exist but 13 and 14 do not, so a short read must fail.
  EXPECT_FALSE(file.ReadAt(11, part, 4)) << "a read past the end";
  file.Close();

  std::string bytes;
  ASSERT_TRUE(HostFileReadAll(path, bytes));
  EXPECT_EQ(bytes, "0123456789abc");

  // Create empties an existing file.
  ASSERT_TRUE(file.Create(path));
  file.Close();
  ASSERT_TRUE(HostFileReadAll(path, bytes));
  EXPECT_EQ(bytes, "");
}

TEST_F(HostFile, RenameReplacesAndDeleteRemoves) {
  const std::u16string older = Name(u"Setup.log.1");
  const std::u16string newer = Name(u"Setup.log");
  // Each file lives only in its loop pass, so its destructor closes it before the rename.
  for (const auto& [path, text] : {std::pair{older, "old"}, std::pair{newer, "new"}}) {
    THostFile file;
    ASSERT_TRUE(file.Create(path));
    ASSERT_TRUE(file.Write(text, 3));
  }
  // The target already holds "old"; the rename must replace it.
  ASSERT_TRUE(HostFileRename(newer, older));
  EXPECT_FALSE(HostFileExists(newer));
  std::string bytes;
  ASSERT_TRUE(HostFileReadAll(older, bytes));
  EXPECT_EQ(bytes, "new");

  EXPECT_TRUE(HostFileDelete(older));
  EXPECT_FALSE(HostFileExists(older));
  EXPECT_FALSE(HostFileDelete(older)) << "nothing left to delete";
  EXPECT_FALSE(HostFileRename(older, newer)) << "nothing to rename";
}

TEST_F(HostFile, MissingFilesAreRefused) {
  const std::u16string missing = Name(u"missing.bin");
  THostFile file;
  EXPECT_FALSE(file.OpenRead(missing));
  EXPECT_FALSE(file.IsOpen());
  // Filled beforehand to show that a failed read empties the bytes.
  std::string bytes = "left over";
  EXPECT_FALSE(HostFileReadAll(missing, bytes));
  EXPECT_EQ(bytes, "");
  // Create makes no folders, so a name in a missing folder fails.
  EXPECT_FALSE(file.Create(Name(u"no-such-folder/x.bin")));
}

}  // namespace
