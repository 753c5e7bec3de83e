// The registry class against the machine's own registry (the real one on Windows, a fresh Sim
// machine on Linux) and against Sim machines set up for what a real machine cannot show here:
// the 32-bit view of 64-bit Windows, a standard user, keys that deny access, the driver hook.
#include "lib/system/uRegistry.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "lib/platform/uPlatform.h"
#include "lib/platform/uPlatformSim.h"
#include "lib/platform/uPlatformText.h"
#include "lib/testing/uTestSupport.h"
#include "lib/values/uMiscLean.h"

namespace {

using namespace win;

// Collects the class's log lines while it lives.
struct TLogLines {
  static std::vector<std::u16string>& Lines() {
    static std::vector<std::u16string> lines;
    return lines;
  }
  TLogLines() {
    Lines().clear();
    RegistryLogHook = [](std::u16string_view line) { Lines().emplace_back(line); };
  }
  ~TLogLines() { RegistryLogHook = nullptr; }
};

// A key of the tests' own below HKEY_CURRENT_USER, gone before and after each test.
std::u16string TestKey(std::u16string_view name) {
  return u"Software\\VardenoTests\\" + std::u16string(name) + u"-" +
         IntToText(Platform().Process().GetCurrentProcessId());
}

struct TTestKey {
  std::u16string Path;
  explicit TTestKey(std::u16string_view name) : Path(TestKey(name)) { Remove(); }
  ~TTestKey() { Remove(); }
  void Remove() const {
    TRegistry registry;
    registry.DeleteKey(Path);
  }
};

// The value as the platform reads it back: its type and bytes.
struct TValue {
  DWORD Status = 0;
  DWORD Type = 0;
  std::vector<uint8_t> Data;
};

TValue ReadValue(HKEY root, std::u16string_view key, std::u16string_view name) {
  TValue value;
  HKEY opened = nullptr;
  value.Status = Platform().Registry().RegOpenKeyExW(root, key, 0, KEY_READ, &opened);
  if (value.Status != ERROR_SUCCESS) return value;
  DWORD size = 0;
  value.Status = Platform().Registry().RegQueryValueExW(opened, name, &value.Type, nullptr, &size);
  if (value.Status == ERROR_SUCCESS) {
    value.Data.resize(size);
    value.Status =
        Platform().Registry().RegQueryValueExW(opened, name, &value.Type, value.Data.data(), &size);
  }
  Platform().Registry().RegCloseKey(opened);
  return value;
}

bool KeyExists(HKEY root, std::u16string_view key) {
  HKEY opened = nullptr;
  if (Platform().Registry().RegOpenKeyExW(root, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) {
    return false;
  }
  Platform().Registry().RegCloseKey(opened);
  return true;
}

std::vector<uint8_t> Utf16Bytes(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

TEST(RegistryFor64OS, CreateSetsTheViewBitUnlessForcedTo32Bits) {
  struct TCase {
    DWORD Access;
    bool Force32Bit;
    DWORD Want;
  };
  const TCase cases[] = {
      {KEY_ALL_ACCESS, false, 0xF013F},
      {KEY_ALL_ACCESS, true, 0xF003F},
      {KEY_READ, false, 0x20119},
  };
  for (const TCase& c : cases) {
    TRegistryFor64OS registry(c.Access, c.Force32Bit);
    EXPECT_EQ(registry.Access(), c.Want) << std::hex << c.Access << " " << c.Force32Bit;
    EXPECT_EQ(registry.Force32Bit, c.Force32Bit);
    EXPECT_EQ(registry.RootKey(), HKEY_CURRENT_USER);
    EXPECT_EQ(registry.RootKeyName(), u"HKEY_CURRENT_USER");
    EXPECT_TRUE(registry.LazyWrite());
  }
}

TEST(RegistryFor64OS, RootKeyNames) {
  TRegistryFor64OS registry(KEY_ALL_ACCESS, false);
  const std::pair<HKEY, const char16_t*> names[] = {
      {HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT"},
      {HKEY_CURRENT_USER, u"HKEY_CURRENT_USER"},
      {HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE"},
      {HKEY_USERS, u"HKEY_USERS"},
      {HKEY_PERFORMANCE_DATA, u"HKEY_PERFORMANCE_DATA"},
      {HKEY_CURRENT_CONFIG, u"HKEY_CURRENT_CONFIG"},
      {HKEY_DYN_DATA, u"HKEY_DYN_DATA"},
      {PredefinedKey(0x80000007), u""},
  };
  for (const auto& [key, name] : names) {
    registry.RootKeySet(key);
    EXPECT_EQ(registry.RootKeyName(), name);
    EXPECT_EQ(registry.KeyToLogString(u"A\\B"), std::u16string(name) + u"\\A\\B");
  }
}

// On the machine's own registry: create, write, read back, enumerate, delete the tree.
TEST(RegistryFor64OS, CreatesWritesReadsBackAndDeletesATree) {
  TTestKey key(u"Tree");
  TLogLines log;
  TRegistryFor64OS registry(KEY_ALL_ACCESS, false);
  ASSERT_TRUE(registry.OpenKey(key.Path, true));
  EXPECT_EQ(registry.CurrentPath(), key.Path);
  EXPECT_TRUE(registry.WriteString(u"Name", u"Vardeno Wert \u00e4"));
  EXPECT_TRUE(registry.WriteInteger(u"Count", -2));
  // Relative to the open key, then from the root with a leading backslash.
  ASSERT_TRUE(registry.OpenKey(u"Sub\\Deeper", true));
  EXPECT_EQ(registry.CurrentPath(), key.Path + u"\\Sub\\Deeper");
  EXPECT_TRUE(registry.WriteString(u"", u"default"));
  ASSERT_TRUE(registry.OpenKey(u"\\" + key.Path + u"\\Second", true));
  EXPECT_EQ(registry.CurrentPath(), key.Path + u"\\Second");
  ASSERT_TRUE(registry.OpenKey(u"\\" + key.Path, false));
  EXPECT_TRUE(registry.HasSubKeys());
  // Windows promises no order of values (Wine's differs from creation order).
  std::vector<std::u16string> values = registry.GetValueNames();
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::u16string>{u"Count", u"Name"}));
  EXPECT_EQ(registry.GetKeyNames(), (std::vector<std::u16string>{u"Second", u"Sub"}));

  const TValue text = ReadValue(HKEY_CURRENT_USER, key.Path, u"Name");
  EXPECT_EQ(text.Status, ERROR_SUCCESS);
  EXPECT_EQ(text.Type, REG_SZ);
  EXPECT_EQ(text.Data, Utf16Bytes(u"Vardeno Wert \u00e4"));  // the NUL is stored
  const TValue number = ReadValue(HKEY_CURRENT_USER, key.Path, u"Count");
  EXPECT_EQ(number.Type, REG_DWORD);
  EXPECT_EQ(number.Data, (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));

  const std::u16string root = u"HKEY_CURRENT_USER\\" + key.Path;
  ASSERT_GE(log.Lines().size(), 3u);
  EXPECT_EQ(log.Lines()[0], u"[Registry] Key - Open: \"" + root + u"\" Can create:True (OK)");
  EXPECT_EQ(log.Lines()[1],
            u"[Registry] Value - Write string: \"Name\" = \"Vardeno Wert \u00e4\" (OK)");
  EXPECT_EQ(log.Lines()[2], u"[Registry] Value - Write integer: \"Count\" = \"-2\" (OK)");

  EXPECT_TRUE(registry.DeleteValue(u"Count"));
  EXPECT_EQ(registry.GetValueNames(), (std::vector<std::u16string>{u"Name"}));
  // A key without a leading backslash would be taken below the open key.
  EXPECT_TRUE(registry.KeyDeleteTree(u"\\" + key.Path));
  EXPECT_EQ(registry.CurrentKey(), nullptr);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, key.Path));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software"));
  // Gone already: nothing to do, true.
  EXPECT_TRUE(registry.KeyDeleteTree(key.Path));
}

TEST(RegistryFor64OS, MissingKeys) {
  TTestKey key(u"Missing");
  const std::u16string missing = key.Path + u"\\{4A1F0C2E-0000-4000-8000-00000000ABCD}";
  const std::u16string line = u"Key - Open: \"HKEY_CURRENT_USER\\" + missing +
                              u"\" Can create:False (ERROR: ERROR_FILE_NOT_FOUND)";
  TLogLines log;
  TRegistryFor64OS registry(KEY_ALL_ACCESS, false);
  {
    // Trying: false, the error of the platform, a log line, no alert.
    TAlertCapture alerts;
    EXPECT_FALSE(registry.OpenExistingTry(missing));
    EXPECT_EQ(registry.LastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(alerts.Count(), 0u);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], u"[Registry] Key - Open Existing Try: \"HKEY_CURRENT_USER\\" +
                                  missing + u"\" (ERROR: ERROR_FILE_NOT_FOUND)");
  }
  {
    // Opening: false and one alert with the line.
    TAlertCapture alerts;
    EXPECT_FALSE(registry.OpenKey(missing, false));
    EXPECT_EQ(registry.LastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(alerts.Messages(),
              std::vector<std::u16string>{u"Registry operation failed: " + line});
    EXPECT_EQ(log.Lines().back(), u"[Registry] " + line);
  }
  registry.LastErrorReset();
  EXPECT_EQ(registry.LastError(), 0u);
  {
    // A write with no key open fails quietly.
    TAlertCapture alerts;
    EXPECT_FALSE(registry.WriteString(u"Name", u"x"));
    EXPECT_NE(registry.LastError(), 0u);
    EXPECT_EQ(alerts.Count(), 0u);
    EXPECT_TRUE(TextStartsWith(log.Lines().back(),
                               u"[Registry] Value - Write string: \"Name\" = \"x\" (ERROR: "));
  }
}

TEST(RegistryFor64OS, ChecksThatRefuse) {
  TRegistryFor64OS registry(KEY_ALL_ACCESS, false);
  TAlertCapture alerts;
  EXPECT_FALSE(registry.KeyDeleteTree(u""));
  EXPECT_FALSE(registry.KeyPermissionsSetAdminFullAccess(u"Software"));
  EXPECT_FALSE(registry.KeyOwnerSetToAdministratorsGroup(u"Software"));
  EXPECT_EQ(alerts.Messages(),
            (std::vector<std::u16string>{u"", u"Should not be used", u"Should not be used"}));
  // An empty name would reach the root key itself: refused, every key stays.
  EXPECT_FALSE(registry.DeleteKey(u""));
  EXPECT_FALSE(registry.DeleteKey(u"\\"));
  EXPECT_EQ(registry.LastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software"));
}

// --- The NT path of a key ---

TEST(RegistryFor64OS, PathToNtPath) {
  struct TCase {
    TSimBitness Bitness;
    bool Force32Bit;
    HKEY Root;
    const char16_t* Key;
    const char16_t* Want;
  };
  const auto w64 = TSimBitness::Windows64Process32;
  const auto w32 = TSimBitness::Windows32;
  const TCase cases[] = {
      {w64, true, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\App",
       u"\\Registry\\Machine\\SOFTWARE\\Wow6432Node\\Vendor\\App"},
      {w64, true, HKEY_CLASSES_ROOT, u"CLSID\\{x}",
       u"\\Registry\\Machine\\SOFTWARE\\Wow6432Node\\Classes\\CLSID\\{x}"},
      {w64, true, HKEY_CLASSES_ROOT, u".txt", u"\\Registry\\Machine\\SOFTWARE\\Classes\\.txt"},
      {w64, false, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\App",
       u"\\Registry\\Machine\\SOFTWARE\\Vendor\\App"},
      {w64, false, HKEY_CLASSES_ROOT, u"CLSID\\{x}",
       u"\\Registry\\Machine\\SOFTWARE\\Classes\\CLSID\\{x}"},
      // The classes key's own name, CLSID itself, the software key itself, case and the
      // trailing backslash.
      {w64, true, HKEY_CLASSES_ROOT, u"CLSID",
       u"\\Registry\\Machine\\SOFTWARE\\Wow6432Node\\Classes\\CLSID"},
      {w64, true, HKEY_CLASSES_ROOT, u"clsid\\{y}\\",
       u"\\Registry\\Machine\\SOFTWARE\\Wow6432Node\\Classes\\clsid\\{y}"},
      {w64, true, HKEY_CLASSES_ROOT, u"", u"\\Registry\\Machine\\SOFTWARE\\Classes"},
      {w64, true, HKEY_CLASSES_ROOT, u"txtfile\\shell",
       u"\\Registry\\Machine\\SOFTWARE\\Classes\\txtfile\\shell"},
      {w64, true, HKEY_LOCAL_MACHINE, u"software\\Classes\\.doc",
       u"\\Registry\\Machine\\software\\Classes\\.doc"},
      {w64, true, HKEY_LOCAL_MACHINE, u"SOFTWARE", u"\\Registry\\Machine\\SOFTWARE"},
      {w64, true, HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet",
       u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet"},
      // 32-bit Windows has no other view.
      {w32, true, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\App",
       u"\\Registry\\Machine\\SOFTWARE\\Vendor\\App"},
      {w32, true, HKEY_CLASSES_ROOT, u"CLSID\\{x}",
       u"\\Registry\\Machine\\SOFTWARE\\Classes\\CLSID\\{x}"},
  };
  for (const TCase& c : cases) {
    TPlatformScope<TSimPlatform> sim;
    sim->Process().SetBitness(c.Bitness);
    TRegistryFor64OS registry(KEY_ALL_ACCESS, c.Force32Bit);
    registry.RootKeySet(c.Root);
    const TPath nt = registry.PathToNtPath(TPath(c.Key));
    EXPECT_EQ(nt.ToString(), c.Want)
        << TextToUtf8(registry.KeyToLogString(c.Key)) << " " << c.Force32Bit;
    EXPECT_TRUE(nt.LeadingSeparator());
    EXPECT_FALSE(nt.TrailingSeparator());
  }
  TPlatformScope<TSimPlatform> sim;
  TRegistryFor64OS registry(KEY_ALL_ACCESS, true);
  TAlertCapture alerts;
  EXPECT_EQ(registry.PathToNtPath(TPath(u"Software\\Vendor")).ToString(),
            u"\\Registry\\Software\\Vendor");
  EXPECT_EQ(alerts.Messages(), std::vector<std::u16string>{u""});
}

// --- Against Sim machines ---

// Where a key written through the class lands in the hives of 64-bit Windows, for a 32-bit
// and a 64-bit process and either view; the NT path the driver would be given names the same
// place. (A 64-bit process forced to 32 bits only loses the 64-bit view's bit, so its own
// calls stay in the 64-bit view: the class is meant for the 32-bit installer.)
TEST(RegistryFor64OS, ViewsOf64BitWindows) {
  struct TCase {
    TSimBitness Bitness;
    bool Force32Bit;
    HKEY Root;
    const char16_t* Key;
    const char16_t* HivePath;
  };
  const auto p32 = TSimBitness::Windows64Process32;
  const auto p64 = TSimBitness::Windows64Process64;
  const TCase cases[] = {
      {p32, true, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\App",
       u"SOFTWARE\\Wow6432Node\\Vendor\\App"},
      {p32, false, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\App", u"SOFTWARE\\Vendor\\App"},
      {p64, false, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\App", u"SOFTWARE\\Vendor\\App"},
      {p32, true, HKEY_CLASSES_ROOT, u"CLSID\\{x}", u"SOFTWARE\\Wow6432Node\\Classes\\CLSID\\{x}"},
      {p32, false, HKEY_CLASSES_ROOT, u"CLSID\\{x}", u"SOFTWARE\\Classes\\CLSID\\{x}"},
      {p32, true, HKEY_CLASSES_ROOT, u".vdn", u"SOFTWARE\\Classes\\.vdn"},
      {p32, true, HKEY_LOCAL_MACHINE, u"SYSTEM\\Vendor", u"SYSTEM\\Vendor"},
  };
  for (const TCase& c : cases) {
    TPlatformScope<TSimPlatform> sim;
    sim->Process().SetBitness(c.Bitness);
    sim->Machine().SetElevated(true);
    TRegistryFor64OS registry(KEY_ALL_ACCESS, c.Force32Bit);
    registry.RootKeySet(c.Root);
    const std::u16string label = registry.KeyToLogString(c.Key);
    ASSERT_TRUE(registry.OpenKey(c.Key, true)) << TextToUtf8(label);
    EXPECT_TRUE(registry.WriteInteger(u"Version", 3)) << TextToUtf8(label);
    const std::u16string hive = u"HKEY_LOCAL_MACHINE\\" + std::u16string(c.HivePath);
    EXPECT_TRUE(sim->Registry().KeyExists(hive)) << TextToUtf8(label) << " " << c.Force32Bit;
    EXPECT_EQ(registry.PathToNtPath(TPath(c.Key)).ToString(),
              u"\\Registry\\Machine\\" + std::u16string(c.HivePath))
        << TextToUtf8(label) << " " << c.Force32Bit;
    // Opened again through the same view it is found; the other view of a redirected key
    // does not see it.
    registry.CloseKey();
    EXPECT_TRUE(registry.OpenExistingTry(c.Key));
  }
}

TEST(RegistryFor64OS, StandardUserCannotCreateMachineKeys) {
  TPlatformScope<TSimPlatform> sim;
  TRegistryFor64OS registry(KEY_ALL_ACCESS, false);
  registry.RootKeySet(HKEY_LOCAL_MACHINE);
  TAlertCapture alerts;
  EXPECT_FALSE(registry.OpenKey(u"SOFTWARE\\Vardeno", true));
  EXPECT_EQ(registry.LastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(alerts.Messages(), std::vector<std::u16string>{
                                   u"Registry operation failed: Key - Open: "
                                   u"\"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vardeno\" Can create:True "
                                   u"(ERROR: ERROR_ACCESS_DENIED)"});
  EXPECT_FALSE(sim->Registry().KeyExists(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vardeno"));
}

// A key that denies access is there: deleting its tree fails instead of counting it as gone.
TEST(RegistryFor64OS, DeniedKeyIsNotTakenForAMissingOne) {
  TPlatformScope<TSimPlatform> sim;
  sim->Registry().MakeKey(u"HKEY_CURRENT_USER\\Software\\Locked");
  sim->Registry().SetAccessDenied(u"HKEY_CURRENT_USER\\Software\\Locked", true);
  TRegistryFor64OS registry(KEY_ALL_ACCESS, false);
  TAlertCapture alerts;
  EXPECT_FALSE(registry.OpenExistingTry(u"Software\\Locked"));
  EXPECT_EQ(registry.LastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(registry.KeyDeleteTree(u"Software\\Locked"));
  EXPECT_EQ(alerts.Count(), 0u);
  EXPECT_TRUE(sim->Registry().KeyExists(u"HKEY_CURRENT_USER\\Software\\Locked"));
}

// A tree whose deletion fails partway (a key deep inside denies access): the alert, then the
// key's values and every subtree that can go are deleted, the key itself and the denied part
// stay, and the result says that not everything went.
TEST(RegistryFor64OS, KeyDeleteTreeAfterAFailedDeletion) {
  TPlatformScope<TSimPlatform> sim;
  TRegistryFor64OS registry(KEY_ALL_ACCESS, false);
  const std::u16string hive = u"HKEY_CURRENT_USER\\Software\\Vardeno";
  ASSERT_TRUE(registry.OpenKey(u"Software\\Vardeno", true));
  EXPECT_TRUE(registry.WriteString(u"Path", u"C:\\Program Files\\Vardeno"));
  ASSERT_TRUE(registry.OpenKey(u"Free\\Leaf", true));
  EXPECT_TRUE(registry.WriteInteger(u"n", 1));
  ASSERT_TRUE(registry.OpenKey(u"\\Software\\Vardeno\\Held\\Locked", true));
  ASSERT_TRUE(registry.OpenKey(u"\\Software\\Vardeno\\Held\\Other", true));
  registry.CloseKey();
  sim->Registry().SetAccessDenied(hive + u"\\Held\\Locked", true);

  TAlertCapture alerts;
  EXPECT_FALSE(registry.KeyDeleteTree(u"Software\\Vardeno"));
  EXPECT_GE(alerts.Count(), 1u);
  for (const std::u16string& message : alerts.Messages()) EXPECT_EQ(message, u"Should not be used");
  EXPECT_TRUE(sim->Registry().KeyExists(hive));
  EXPECT_TRUE(sim->Registry().KeyExists(hive + u"\\Held\\Locked"));
  EXPECT_FALSE(sim->Registry().KeyExists(hive + u"\\Free"));
  EXPECT_FALSE(sim->Registry().KeyExists(hive + u"\\Held\\Other"));
  EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, u"Software\\Vardeno", u"Path").Status,
            ERROR_FILE_NOT_FOUND);
  // Subkeys were reached below the key, never from the root key.
  EXPECT_TRUE(sim->Registry().KeyExists(u"HKEY_CURRENT_USER\\Software"));

  // Once the lock is lifted, the rest goes and the result is true.
  sim->Registry().SetAccessDenied(hive + u"\\Held\\Locked", false);
  EXPECT_TRUE(registry.KeyDeleteTree(u"Software\\Vardeno"));
  EXPECT_FALSE(sim->Registry().KeyExists(hive));
}

// The root key's own text names every key there is: deleting its tree is refused with an
// alert, whatever the view, and nothing goes (a value of the root included).
TEST(RegistryFor64OS, KeyDeleteTreeOfTheRootKeyDeletesNothing) {
  for (const char16_t* text : {u"", u"\\", u"\\\\"}) {
    for (const bool force32 : {false, true}) {
      SCOPED_TRACE(TextToUtf8(text) + (force32 ? " 32-bit view" : ""));
      TPlatformScope<TSimPlatform> sim;
      TRegistryFor64OS registry(KEY_ALL_ACCESS, force32);
      ASSERT_TRUE(registry.OpenKey(u"Software\\Vardeno", true));
      EXPECT_TRUE(registry.WriteString(u"Path", u"C:\\Program Files\\Vardeno"));
      ASSERT_TRUE(registry.OpenKey(u"\\", false));
      EXPECT_TRUE(registry.WriteInteger(u"AtTheRoot", 1));
      registry.CloseKey();
      TAlertCapture alerts;
      EXPECT_FALSE(registry.KeyDeleteTree(text));
      EXPECT_EQ(alerts.Messages(), std::vector<std::u16string>{u""});
      EXPECT_TRUE(sim->Registry().KeyExists(u"HKEY_CURRENT_USER\\Software\\Vardeno"));
      EXPECT_TRUE(sim->Registry().KeyExists(u"HKEY_CURRENT_USER\\Software\\Classes"));
      EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, u"Software\\Vardeno", u"Path").Status, ERROR_SUCCESS);
      EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, u"", u"AtTheRoot").Status, ERROR_SUCCESS);
    }
  }
}

// --- The driver hook ---

struct TDriverWrite {
  std::u16string NtPath;
  std::u16string Name;
  TVariant Value;
};

struct TDriver {
  static TDriver*& Current() {
    static TDriver* current = nullptr;
    return current;
  }
  TSimRegistry* Registry = nullptr;
  std::vector<TDriverWrite> Writes;
  int32_t Status = 0;

  // Carries a write out on the Sim's hives: "\Registry\Machine\X" is HKEY_LOCAL_MACHINE\X.
  static int32_t Write(void* context, const TPath& ntKeyPath, std::u16string_view name,
                       const TVariant& value) {
    TDriver& driver = *static_cast<TDriver*>(context);
    driver.Writes.push_back({ntKeyPath.ToString(), std::u16string(name), value});
    if (driver.Status != 0) return driver.Status;
    TPath hive = ntKeyPath;
    hive.RemoveFirst();
    hive.RemoveFirst();
    driver.Registry->MakeKey(u"HKEY_LOCAL_MACHINE\\" + hive.ToString());
    return 0;
  }

  explicit TDriver(TSimRegistry& registry) : Registry(&registry) {
    RegistryDriverWriteHook = {&TDriver::Write, this};
  }
  ~TDriver() { RegistryDriverWriteHook = {}; }
};

TEST(RegistryFor64OS, WriteViaDriverPossibleOnlyForTheMachineRootsWithAHook) {
  TPlatformScope<TSimPlatform> sim;
  TRegistryFor64OS registry(KEY_ALL_ACCESS, false);
  const HKEY roots[] = {HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_USERS};
  for (HKEY root : roots) {
    registry.RootKeySet(root);
    EXPECT_FALSE(registry.WriteViaDriverPossible()) << TextToUtf8(registry.RootKeyName());
  }
  TDriver driver(sim->Registry());
  for (HKEY root : roots) {
    registry.RootKeySet(root);
    EXPECT_EQ(registry.WriteViaDriverPossible(),
              root == HKEY_CLASSES_ROOT || root == HKEY_LOCAL_MACHINE)
        << TextToUtf8(registry.RootKeyName());
  }
}

// With the driver's hook: the driver creates the key and takes the writes; its failure status
// becomes the Windows error.
TEST(RegistryFor64OS, WritesGoThroughTheDriver) {
  TPlatformScope<TSimPlatform> sim;
  sim->Process().SetBitness(TSimBitness::Windows64Process32);
  sim->Machine().SetElevated(true);
  TDriver driver(sim->Registry());
  TRegistryFor64OS registry(KEY_ALL_ACCESS, true);
  registry.RootKeySet(HKEY_CLASSES_ROOT);
  TAlertCapture alerts;
  ASSERT_TRUE(registry.OpenKey(u"CLSID\\{x}", true));
  EXPECT_EQ(registry.CurrentPath(), u"CLSID\\{x}");
  EXPECT_TRUE(registry.WriteString(u"", u"Vardeno Shell"));
  EXPECT_TRUE(registry.WriteInteger(u"Flags", 7));
  ASSERT_EQ(driver.Writes.size(), 3u);
  const std::u16string nt = u"\\Registry\\Machine\\SOFTWARE\\Wow6432Node\\Classes\\CLSID\\{x}";
  EXPECT_EQ(driver.Writes[0].NtPath, nt);
  EXPECT_EQ(driver.Writes[0].Name, u"");
  EXPECT_TRUE(driver.Writes[0].Value.IsEmpty());
  EXPECT_EQ(driver.Writes[1].NtPath, nt);
  EXPECT_EQ(driver.Writes[1].Value.AsText(), u"Vardeno Shell");
  EXPECT_EQ(driver.Writes[2].Name, u"Flags");
  EXPECT_EQ(driver.Writes[2].Value.AsInteger(), 7);
  EXPECT_TRUE(
      sim->Registry().KeyExists(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Classes\\CLSID\\{x}"));

  driver.Status = static_cast<int32_t>(0xC0000022);  // STATUS_ACCESS_DENIED
  EXPECT_FALSE(registry.WriteString(u"Name", u"v"));
  EXPECT_EQ(registry.LastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(registry.OpenKey(u"\\CLSID\\{y}", true));
  EXPECT_EQ(registry.LastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(alerts.Count(), 0u);
  // An NT path handed in as a key path is refused before the driver sees it.
  const size_t writes = driver.Writes.size();
  EXPECT_FALSE(registry.WriteViaDriver(TPath(u"Registry\\Machine\\SOFTWARE"), u"a", TVariant(1)));
  EXPECT_EQ(driver.Writes.size(), writes);
  EXPECT_EQ(alerts.Messages(), std::vector<std::u16string>{u""});
}

}  // namespace
