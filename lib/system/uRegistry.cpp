/*
 * Wraps the platform's registry calls in two layers. TRegistry keeps one open key and its path
 * below a root key, resolves each key name against either of them, and records each call's result
 * in FLastError. TRegistryFor64OS adds a 64-bit view bit to the access mask, writes a log line
 * after each operation and raises an alert for failed opens. When the driver hook is installed and
 * the root is HKEY_CLASSES_ROOT or HKEY_LOCAL_MACHINE, it sends key creation and value writes to
 * the hook at an NT path. Its tree deletion falls back to emptying a key whose deletion failed.
 */
#include "lib/system/uRegistry.h"

#include "lib/diagnostics/uWindowsFlags.h"
#include "lib/platform/uPlatform.h"
#include "lib/system/uMiscEnvironment.h"

TRegistryLogHook RegistryLogHook = nullptr;
TRegistryDriverWriteHook RegistryDriverWriteHook;

namespace {

// DeleteTree passes only these bits of the access mask to RegDeleteKeyExW, whose access argument
// selects a view and carries no other rights.
constexpr win::DWORD kViewBits = win::KEY_WOW64_32KEY | win::KEY_WOW64_64KEY;

// Every call goes through the platform layer, so tests can run the same code against a Sim
// machine.
TPlatformRegistry& Registry() { return Platform().Registry(); }

// A key that begins with a backslash is taken from the root key; the backslash is dropped.
bool SplitRelative(std::u16string_view& key) {
  // A key given as "\\" becomes empty, which names the base key itself.
  if (!key.empty() && key.front() == u'\\') {
    key.remove_prefix(1);
    return false;
  }
  return true;
}

// Deletes subKey of base with everything below it, depth first, the subkeys from the last
// index down; the result is that of the key's own deletion.
win::LSTATUS DeleteTree(win::HKEY base, std::u16string_view subKey, win::DWORD access) {
  // If the key cannot be opened or queried, its subkeys are skipped but its own deletion is still
  // tried, and that status is returned.
  win::HKEY key = nullptr;
  if (Registry().RegOpenKeyExW(base, subKey, 0, access, &key) == win::ERROR_SUCCESS) {
    win::DWORD subKeys = 0;
    win::DWORD maxLength = 0;
    if (Registry().RegQueryInfoKeyW(key, &subKeys, &maxLength, nullptr, nullptr, nullptr) ==
        win::ERROR_SUCCESS) {
      std::u16string name;
      // Counting down from the last index means deleting a subkey does not shift the indices still
      // to be visited.
      for (win::DWORD index = subKeys; index-- > 0;) {
        // The longest-name count from RegQueryInfoKeyW leaves out the terminating NUL, hence the
        // extra slot; RegEnumKeyExW then sets length to the name's real size.
        name.assign(maxLength + 1, u'\0');
        win::DWORD length = maxLength + 1;
        if (Registry().RegEnumKeyExW(key, index, name.data(), &length) == win::ERROR_SUCCESS) {
          name.resize(length);
          DeleteTree(key, name, access);
        }
      }
    }
    Registry().RegCloseKey(key);
  }
  win::LSTATUS status = Registry().RegDeleteKeyExW(base, subKey, access & kViewBits);
  // If the extended call reports ERROR_PROC_NOT_FOUND, the plain call is tried; it takes no view.
  if (status == win::ERROR_PROC_NOT_FOUND) status = Registry().RegDeleteKeyW(base, subKey);
  return status;
}

}  // namespace

// --- TRegistry ---

TRegistry::TRegistry(win::DWORD access) : FRootKey(win::HKEY_CURRENT_USER), FAccess(access) {}

// The open key is flushed first unless lazy write is on; the root key is closed only when
// FCloseRootKey says this object owns it.
TRegistry::~TRegistry() {
  CloseKey();
  if (FCloseRootKey) Registry().RegCloseKey(FRootKey);
}

// Example: with "Software\\A" open, "Sub" opens below that handle and becomes "Software\\A\\Sub",
// while "\\X" opens below the root and becomes "X".
bool TRegistry::OpenKey(std::u16string_view key, bool canCreate) {
  std::u16string_view subKey = key;
  const bool relative = SplitRelative(subKey);
  const bool belowOpenKey = relative && FCurrentKey != nullptr;
  const win::HKEY base = belowOpenKey ? FCurrentKey : FRootKey;
  win::HKEY opened = nullptr;
  // An empty subkey always goes to RegOpenKeyExW, so "" or "\\" reopens the base key itself rather
  // than creating anything.
  if (canCreate && !subKey.empty()) {
    FLastError = Registry().RegCreateKeyExW(base, subKey, win::REG_OPTION_NON_VOLATILE, FAccess,
                                            &opened, nullptr);
  } else {
    FLastError = Registry().RegOpenKeyExW(base, subKey, 0, FAccess, &opened);
  }
  // On failure the key that was open stays open and its path is unchanged.
  if (FLastError != win::ERROR_SUCCESS) return false;
  std::u16string path(subKey);
  // The path must be built before CloseKey, because CloseKey clears FCurrentPath.
  if (belowOpenKey) path = subKey.empty() ? FCurrentPath : FCurrentPath + u"\\" + path;
  CloseKey();
  FCurrentKey = opened;
  FCurrentPath = std::move(path);
  return true;
}

void TRegistry::CloseKey() {
  if (FCurrentKey == nullptr) return;
  // Lazy write is on by default, so the flush happens only after LazyWriteSet(false).
  if (!FLazyWrite) Registry().RegFlushKey(FCurrentKey);
  Registry().RegCloseKey(FCurrentKey);
  FCurrentKey = nullptr;
  FCurrentPath.clear();
}

bool TRegistry::DeleteKey(std::u16string_view key) {
  std::u16string_view subKey = key;
  const bool relative = SplitRelative(subKey);
  if (subKey.empty()) {
    // An empty name would reach the base key itself and take every key below it.
    FLastError = win::ERROR_INVALID_PARAMETER;
    return false;
  }
  // The open key stays open, even when the deleted key was below it.
  const win::HKEY base = relative && FCurrentKey != nullptr ? FCurrentKey : FRootKey;
  FLastError = DeleteTree(base, subKey, FAccess);
  return FLastError == win::ERROR_SUCCESS;
}

void TRegistry::WriteData(std::u16string_view name, win::DWORD type, const uint8_t* data,
                          win::DWORD size) {
  // Any non-success status throws. The status stays in FLastError for callers that catch the
  // exception.
  FLastError = Registry().RegSetValueExW(FCurrentKey, name, type, data, size);
  if (FLastError != win::ERROR_SUCCESS) {
    throw ERegistryException(u"Failed to set data for '" + std::u16string(name) + u"'");
  }
}

void TRegistry::WriteString(std::u16string_view name, std::u16string_view value) {
  // The copy provides the NUL terminator. The size counts it: "ab" gives (2 + 1) * 2 = 6 bytes.
  std::u16string data(value);
  WriteData(name, win::REG_SZ, reinterpret_cast<const uint8_t*>(data.c_str()),
            static_cast<win::DWORD>((data.size() + 1) * sizeof(char16_t)));
}

void TRegistry::WriteInteger(std::u16string_view name, int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  uint8_t data[4];
  // The bytes are stored least significant first: -2 is 0xFFFFFFFE and is stored as FE FF FF FF.
  for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(bits >> (8 * i));
  WriteData(name, win::REG_DWORD, data, sizeof data);
}

bool TRegistry::HasSubKeys() {
  win::DWORD subKeys = 0;
  FLastError =
      Registry().RegQueryInfoKeyW(FCurrentKey, &subKeys, nullptr, nullptr, nullptr, nullptr);
  // Also false when the query fails; LastError tells the two cases apart.
  return FLastError == win::ERROR_SUCCESS && subKeys > 0;
}

std::vector<std::u16string> TRegistry::GetValueNames() {
  std::vector<std::u16string> names;
  win::DWORD count = 0;
  win::DWORD maxLength = 0;
  FLastError =
      Registry().RegQueryInfoKeyW(FCurrentKey, nullptr, nullptr, &count, &maxLength, nullptr);
  // The names come in the order the platform enumerates them. The first failed enumeration ends
  // the list early and leaves its error in FLastError.
  if (FLastError != win::ERROR_SUCCESS) return names;
  std::u16string name;
  for (win::DWORD index = 0; index < count; ++index) {
    name.assign(maxLength + 1, u'\0');
    win::DWORD length = maxLength + 1;
    FLastError = Registry().RegEnumValueW(FCurrentKey, index, name.data(), &length, nullptr,
                                          nullptr, nullptr);
    if (FLastError != win::ERROR_SUCCESS) break;
    name.resize(length);
    names.push_back(name);
  }
  return names;
}

std::vector<std::u16string> TRegistry::GetKeyNames() {
  std::vector<std::u16string> names;
  win::DWORD count = 0;
  win::DWORD maxLength = 0;
  FLastError =
      Registry().RegQueryInfoKeyW(FCurrentKey, &count, &maxLength, nullptr, nullptr, nullptr);
  if (FLastError != win::ERROR_SUCCESS) return names;
  std::u16string name;
  for (win::DWORD index = 0; index < count; ++index) {
    name.assign(maxLength + 1, u'\0');
    win::DWORD length = maxLength + 1;
    FLastError = Registry().RegEnumKeyExW(FCurrentKey, index, name.data(), &length);
    if (FLastError != win::ERROR_SUCCESS) break;
    name.resize(length);
    names.push_back(name);
  }
  return names;
}

bool TRegistry::DeleteValue(std::u16string_view name) {
  FLastError = Registry().RegDeleteValueW(FCurrentKey, name);
  return FLastError == win::ERROR_SUCCESS;
}

void TRegistry::RootKeySet(win::HKEY rootKey) {
  // Setting the same root again leaves the open key open.
  if (rootKey == FRootKey) return;
  if (FCloseRootKey) {
    Registry().RegCloseKey(FRootKey);
    FCloseRootKey = false;
  }
  FRootKey = rootKey;
  // The open key was reached from the old root, so it is closed as well.
  CloseKey();
}

std::u16string TRegistry::RootKeyName() const {
  struct TName {
    win::HKEY Key;
    const char16_t* Name;
  };
  const TName names[] = {
      {win::HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT"},
      {win::HKEY_CURRENT_USER, u"HKEY_CURRENT_USER"},
      {win::HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE"},
      {win::HKEY_USERS, u"HKEY_USERS"},
      {win::HKEY_PERFORMANCE_DATA, u"HKEY_PERFORMANCE_DATA"},
      {win::HKEY_CURRENT_CONFIG, u"HKEY_CURRENT_CONFIG"},
      {win::HKEY_DYN_DATA, u"HKEY_DYN_DATA"},
  };
  for (const TName& name : names) {
    if (name.Key == FRootKey) return name.Name;
  }
  return {};
}

// --- TRegistryFor64OS ---

TRegistryFor64OS::TRegistryFor64OS(win::DWORD aAccess, bool aForce32bit)
    : TRegistry(aForce32bit ? aAccess : aAccess | win::KEY_WOW64_64KEY), Force32Bit(aForce32bit) {}

std::u16string TRegistryFor64OS::FullKeyPath(std::u16string_view aKey) const {
  std::u16string_view subKey = aKey;
  // Mirrors OpenKey's base choice: a name with a leading backslash, or any name when no key is
  // open, is already relative to the root.
  if (!SplitRelative(subKey) || FCurrentKey == nullptr) return std::u16string(subKey);
  if (subKey.empty()) return FCurrentPath;
  return FCurrentPath + u"\\" + std::u16string(subKey);
}

bool TRegistryFor64OS::OpenExistingTry(std::u16string_view aKey) {
  const bool opened = TRegistry::OpenKey(aKey, false);
  // Logged with errors ignored, so a missing key produces no alert; the log line carries the
  // open's own error text.
  LogIgnoreError(u"Key - Open Existing Try: \"" + KeyToLogString(aKey) + u"\"");
  return opened;
}

bool TRegistryFor64OS::OpenKey(std::u16string_view aKey, bool aCanCreate) {
  // The key is opened normally first. Only a missing one is created by the driver (empty name,
  // empty value), and it is then reopened so it becomes the open key with its path.
  if (aCanCreate && WriteViaDriverPossible()) {
    if (OpenExistingTry(aKey)) return true;
    // The driver creates the key: an empty name with an empty value.
    if (!WriteViaDriver(TPath(FullKeyPath(aKey)), u"", TVariant())) return false;
    return OpenExistingTry(aKey);
  }
  // Logged with aDoNotReportError false, so a failed open or create raises an alert.
  const bool opened = TRegistry::OpenKey(aKey, aCanCreate);
  Log(u"Key - Open: \"" + KeyToLogString(aKey) + u"\" Can create:" +
          (aCanCreate ? u"True" : u"False"),
      false);
  return opened;
}

bool TRegistryFor64OS::WriteValue(std::u16string_view kind, std::u16string_view aName,
                                  const TVariant& aValue) {
  bool written = false;
  try {
    if (WriteViaDriverPossible()) {
      // The driver gets FCurrentPath, the open key's path below the root; the open handle itself
      // is not used.
      written = WriteViaDriver(TPath(FCurrentPath), aName, aValue);
    } else {
      // Text variants are stored as REG_SZ; any other variant goes through AsInteger and is stored
      // as REG_DWORD.
      if (aValue.IsText()) {
        TRegistry::WriteString(aName, aValue.AsText());
      } else {
        TRegistry::WriteInteger(aName, aValue.AsInteger());
      }
      written = true;
    }
  } catch (const std::exception&) {
    written = false;
  }
  LogIgnoreError(u"Value - Write " + std::u16string(kind) + u": \"" + std::u16string(aName) +
                 u"\" = \"" + VariantAsText(aValue) + u"\"");
  return written;
}

bool TRegistryFor64OS::WriteString(std::u16string_view aName, std::u16string_view aValue) {
  return WriteValue(u"string", aName, TVariant(aValue));
}

bool TRegistryFor64OS::WriteInteger(std::u16string_view aName, int32_t aValue) {
  return WriteValue(u"integer", aName, TVariant(aValue));
}

bool TRegistryFor64OS::KeyDeleteTree(std::u16string_view aKey) {
  // "" and "\\" name the root key itself: its tree is every key there is, never deleted here.
  if (!Verify(aKey.find_first_not_of(u'\\') != std::u16string_view::npos)) return false;
  if (!OpenExistingTry(aKey)) {
    // Only a key that is not there counts as deleted; one that cannot be opened (denied,
    // say) is still there.
    return FLastError == win::ERROR_FILE_NOT_FOUND;
  }
  // The path is copied because CloseKey clears it. The deletion then starts from the root, not
  // below a handle that is already closed.
  const std::u16string path = FCurrentPath;
  CloseKey();
  if (TRegistry::DeleteKey(u"\\" + path)) return true;
  AlertIfUsed();
  if (!TRegistry::OpenKey(u"\\" + path, false)) return false;
  // The key is open again here, as DeleteContentsAfterFailure expects.
  const bool emptied = DeleteContentsAfterFailure();
  CloseKey();
  return emptied;
}

// The key that could not be deleted is open: takes its values, then each subkey's tree, and
// leaves the key itself. True when nothing is left in it.
bool TRegistryFor64OS::DeleteContentsAfterFailure() {
  // Without subkeys, or if the query fails, this returns false at once and the values are not
  // touched.
  if (!HasSubKeys()) return false;
  // KeyDeleteTree below opens and closes keys, so the path is copied first.
  const std::u16string path = FCurrentPath;
  bool emptied = true;
  for (const std::u16string& name : GetValueNames()) {
    // The failed delete is placed first so every value is still attempted after an earlier
    // failure.
    emptied = TRegistry::DeleteValue(name) && emptied;
  }
  // The names are collected before the loop, because each KeyDeleteTree call changes the open key.
  const std::vector<std::u16string> subKeys = GetKeyNames();
  for (const std::u16string& name : subKeys) {
    // Each subkey is addressed from the root with a leading backslash, so it cannot be resolved
    // relative to whatever key is open then.
    emptied = KeyDeleteTree(u"\\" + path + u"\\" + name) && emptied;
  }
  return emptied;
}

bool TRegistryFor64OS::KeyPermissionsSetAdminFullAccess(std::u16string_view) {
  AlertIfUsed();
  return false;
}

bool TRegistryFor64OS::KeyOwnerSetToAdministratorsGroup(std::u16string_view) {
  AlertIfUsed();
  return false;
}

std::u16string TRegistryFor64OS::KeyToLogString(std::u16string_view aKey) const {
  // For a root without a predefined name, this gives "\\A\\B".
  return RootKeyName() + u"\\" + std::u16string(aKey);
}

void TRegistryFor64OS::Log(std::u16string_view aString, bool aDoNotReportError) {
  const std::u16string text =
      std::u16string(aString) + u" (" + WindowsErrorToText(LastError()) + u")";
  if (RegistryLogHook != nullptr) RegistryLogHook(u"[Registry] " + text);
  if (LastError() != win::ERROR_SUCCESS && !aDoNotReportError) {
    Alert(u"Registry operation failed: " + text);
  }
}

bool TRegistryFor64OS::WriteViaDriverPossible() const {
  // Only these two roots have an NT mapping in PathToNtPath.
  return RegistryDriverWriteHook.IsInstalled() &&
         (FRootKey == win::HKEY_CLASSES_ROOT || FRootKey == win::HKEY_LOCAL_MACHINE);
}

bool TRegistryFor64OS::WriteViaDriver(const TPath& aWin32Path, std::u16string_view aName,
                                      const TVariant& aValue) {
  // A path whose first element is "Registry" is already an NT path; without this check
  // "\\Registry" would be prefixed twice.
  if (!Verify(aWin32Path.IsEmpty() || !PathNamesEqual(aWin32Path.First(), u"Registry"))) {
    return false;
  }
  if (!Verify(RegistryDriverWriteHook.IsInstalled())) return false;
  const TPath ntPath = PathToNtPath(aWin32Path);
  const int32_t status =
      RegistryDriverWriteHook.Code(RegistryDriverWriteHook.Context, ntPath, aName, aValue);
  // The status is mapped to a Windows error, e.g. 0xC0000022 becomes ERROR_ACCESS_DENIED.
  FLastError = Registry().RtlNtStatusToDosError(status);
  return status == 0;
}

TPath TRegistryFor64OS::PathToNtPath(const TPath& aPath) const {
  TPath result(u"\\Registry");
  if (FRootKey == win::HKEY_LOCAL_MACHINE) {
    result.Add(TPath(u"Machine"));
  } else if (FRootKey == win::HKEY_CLASSES_ROOT) {
    result.Add(TPath(u"Machine\\SOFTWARE\\Classes"));
  } else {
    // Any other root gives an empty alert, and the key is appended directly after "\\Registry".
    Alert(u"");
  }
  result.Add(aPath);
  // The redirection applies only to a forced 32-bit object under WOW64, and only to paths strictly
  // below SOFTWARE; SOFTWARE itself gets no insertion.
  if (Force32Bit && IsWow64() && result.IsAnyChildOf(TPath(u"\\Registry\\Machine\\Software"))) {
    const TPath classes(u"\\Registry\\Machine\\SOFTWARE\\Classes");
    const TPath clsid(u"\\Registry\\Machine\\SOFTWARE\\Classes\\CLSID");
    // CLSID and everything below it, and anything outside Classes, are redirected; the rest of
    // Classes (e.g. ".txt") is shared by both views.
    if (result.IsSameOrIsAnyChild(clsid, true) || !result.IsSameOrIsAnyChild(classes, true)) {
      // Index 3 follows Registry, Machine and SOFTWARE:
      // "\\Registry\\Machine\\SOFTWARE\\Vendor\\App" becomes
      // "\\Registry\\Machine\\SOFTWARE\\Wow6432Node\\Vendor\\App".
      result.Insert(3, u"Wow6432Node");
    }
  }
  // A key given with a trailing backslash, such as "clsid\\{y}\\", loses it here.
  result.TrailingSeparatorSet(false);
  return result;
}
