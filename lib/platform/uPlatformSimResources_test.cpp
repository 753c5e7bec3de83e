// The Sim's executable resources (added in memory, or appended to a host file as a resource
// table) and its message queue.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "lib/formats/uResourceTable.h"
#include "lib/platform/uPlatformSim.h"
#include "lib/testing/uTestSupport.h"
#include "lib/values/uMiscLean.h"

namespace {

using namespace win;

// The bytes of a resource through the four calls; nothing when it is not found.
std::optional<std::vector<uint8_t>> ResourceBytes(std::u16string_view name,
                                                  uint16_t type = RT_RCDATA) {
  // Runs FindResourceW, LoadResource, LockResource and SizeofResource in that order. An empty
  // vector means found with zero bytes.
  TPlatformResources& resources = Platform().Resources();
  HRSRC found = resources.FindResourceW(nullptr, name, type);
  if (found == nullptr) return std::nullopt;
  HGLOBAL loaded = resources.LoadResource(nullptr, found);
  EXPECT_NE(loaded, nullptr);
  const auto* bytes = static_cast<const uint8_t*>(resources.LockResource(loaded));
  EXPECT_NE(bytes, nullptr);
  const DWORD size = resources.SizeofResource(nullptr, found);
  return std::vector<uint8_t>(bytes, bytes + size);
}

// Each test gets its own TSimPlatform and a temp folder named after the random seed and the test's
// name.
class SimExecutableResources : public testing::Test {
 protected:
  void SetUp() override {
    FFolder =
        std::filesystem::temp_directory_path() /
        ("vardeno-resources-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(FFolder);
  }
  // Removes the folder along with the host files written into it.
  void TearDown() override { std::filesystem::remove_all(FFolder); }

  // Writes bytes as a host file that the Sim can use as its executable.
  std::filesystem::path WriteHostFile(const char* name, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path path = FFolder / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  TPlatformScope<TSimPlatform> FSim;
  std::filesystem::path FFolder;
};

TEST_F(SimExecutableResources, FindsAddedResourcesByNameWithoutCase) {
  const std::vector<uint8_t> script = {'a', '\r', '\n'};
  FSim->Resources().AddResource(u"INSTALLSCRIPT", script);
  // F0 is empty, to cover the zero-byte pointer.
  FSim->Resources().AddResource(u"F0", {});
  // Type 3 for F1.
  FSim->Resources().AddResource(u"F1", {9}, 3);  // another type
  struct TCase {
    std::u16string Name;
    uint16_t Type;
    std::optional<std::vector<uint8_t>> Bytes;
    DWORD Error;
  };
  // In the last two cases, F1 exists only as type 3, so RT_RCDATA gives name-not-found, while no
  // resource has type 4, so type 4 gives type-not-found.
  const TCase cases[] = {
      {u"INSTALLSCRIPT", RT_RCDATA, script, 0},
      {u"installScript", RT_RCDATA, script, 0},
      {u"F0", RT_RCDATA, std::vector<uint8_t>{}, 0},
      {u"F1", 3, std::vector<uint8_t>{9}, 0},
      {u"F1", RT_RCDATA, std::nullopt, ERROR_RESOURCE_NAME_NOT_FOUND},
      {u"F0", 4, std::nullopt, ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.Name) + " type " + std::to_string(c.Type));
    // Resetting the last error means each case checks only its own error.
    FSim->SetLastError(0);
    EXPECT_EQ(ResourceBytes(c.Name, c.Type), c.Bytes);
    if (!c.Bytes) {
      EXPECT_EQ(FSim->GetLastError(), c.Error);
    }
  }
  // Only the running executable has resources.
  int other = 0;
  // Any non-null module is refused, here a pointer to a local int.
  EXPECT_EQ(FSim->Resources().FindResourceW(&other, u"F0", RT_RCDATA), nullptr);
}

TEST_F(SimExecutableResources, HandlesStayValidWhenAResourceIsReplacedOrRemoved) {
  FSim->Resources().AddResource(u"F0", {1, 2, 3});
  TSimResources& resources = FSim->Resources();
  HRSRC first = resources.FindResourceW(nullptr, u"F0", RT_RCDATA);
  // This pointer is taken before F0 is replaced and removed.
  const void* bytes = resources.LockResource(resources.LoadResource(nullptr, first));
  resources.AddResource(u"F0", {4});
  EXPECT_EQ(ResourceBytes(u"F0"), std::vector<uint8_t>{4});
  resources.RemoveResource(u"F0");
  EXPECT_EQ(ResourceBytes(u"F0"), std::nullopt);
  // first still refers to the old three-byte resource.
  ASSERT_EQ(resources.SizeofResource(nullptr, first), 3u);
  EXPECT_EQ(std::memcmp(bytes, "\1\2\3", 3), 0);
  int notAResource = 0;
  // A pointer never handed out is rejected.
  EXPECT_EQ(resources.LoadResource(nullptr, &notAResource), nullptr);
  EXPECT_EQ(resources.SizeofResource(nullptr, &notAResource), 0u);
}

TEST_F(SimExecutableResources, ReadsTheTableAppendedToTheExecutable) {
  TResourceTable table;
  // A payload of 70000 bytes, placed in the table after 4096 bytes of other data.
  const std::vector<uint8_t> payload = TestMixedBytes(70000, 11);
  table.Add("F0", payload);
  table.Add("INSTALLSCRIPT", {'x'});
  std::vector<uint8_t> file = TestMixedBytes(4096, 5);
  const std::vector<uint8_t> tableBytes = table.Bytes();
  file.insert(file.end(), tableBytes.begin(), tableBytes.end());
  FSim->Resources().SetExecutableFile(WriteHostFile("setup", file));
  // This first lookup is what reads the table.
  EXPECT_EQ(ResourceBytes(u"F0"), payload);
  // Resources added in memory come before the table's.
  FSim->Resources().AddResource(u"INSTALLSCRIPT", {'y'});
  EXPECT_EQ(ResourceBytes(u"INSTALLSCRIPT"), std::vector<uint8_t>{'y'});
  // F1 is in neither the table nor the added resources.
  EXPECT_EQ(ResourceBytes(u"F1"), std::nullopt);

  // A damaged table holds no resources; neither does a file without one.
  file[file.size() - 30] ^= 0xFF;  // the last entry's size
  // A new file makes the table be read again.
  FSim->Resources().SetExecutableFile(WriteHostFile("damaged", file));
  EXPECT_EQ(ResourceBytes(u"F0"), std::nullopt);
  FSim->Resources().SetExecutableFile(WriteHostFile("plain", TestMixedBytes(100, 1)));
  EXPECT_EQ(ResourceBytes(u"F0"), std::nullopt);
  // With an empty path, ReadTableLocked finds nothing.
  FSim->Resources().SetExecutableFile({});
  EXPECT_EQ(ResourceBytes(u"F0"), std::nullopt);
}

TEST_F(SimExecutableResources, OnePassOfTheMessageLoopDispatchesWhatWaits) {
  // On an empty queue, one pass returns true and counts one pass.
  EXPECT_TRUE(PlatformProcessMessages());
  EXPECT_EQ(FSim->User().MessageLoopPasses(), 1u);
  // Posted in this order, so WM_QUIT sits between WM_USER + 1 and WM_USER + 2.
  for (uint32_t number : {WM_USER, WM_USER + 1, WM_QUIT, WM_USER + 2}) {
    MSG message;
    message.message = number;
    FSim->User().PostMessage(message);
  }
  EXPECT_FALSE(PlatformProcessMessages());  // stops at WM_QUIT
  // The quit waits for the loop that is to end, after what was posted: a second pass dispatches
  // the rest and stops at it again, and the loop's GetMessageW ends with it.
  EXPECT_FALSE(PlatformProcessMessages());
  MSG last;
  // GetMessageW returns 0 when it retrieves the quit.
  EXPECT_EQ(FSim->User().GetMessageW(&last, nullptr, 0, 0), 0);
  std::vector<uint32_t> dispatched;
  for (const MSG& message : FSim->User().Dispatched()) dispatched.push_back(message.message);
  // WM_QUIT itself is never dispatched.
  EXPECT_EQ(dispatched, (std::vector<uint32_t>{WM_USER, WM_USER + 1, WM_USER + 2}));
  // The count stays at one after the two passes that met WM_QUIT.
  EXPECT_EQ(FSim->User().MessageLoopPasses(), 1u);
}

}  // namespace
