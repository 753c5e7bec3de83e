// Registry access: the accessor base (open, create, write, enumerate and delete keys below a
// root key) and the class the system uses on 64-bit Windows, which opens keys in the 64-bit
// view unless told otherwise, writes one log line per operation with its Windows error, raises
// an alert when a key cannot be opened, and can hand writes under the machine's keys to the
// product's driver.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/paths/uPaths.h"
#include "lib/platform/uWinApi.h"
#include "lib/system/uMisc.h"
#include "lib/values/uVariant.h"

// Raised by the accessor's writes: "Failed to set data for 'Name'".
class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

// The accessor base. Keys are paths below the root key ("Software\\Vendor"); one that begins
// with a backslash is taken from the root key, any other is relative to the open key when
// there is one, else to the root key. LastError holds the result of the last platform call
// (0 for success). One thread uses an object.
class TRegistry {
 public:
  // Root key HKEY_CURRENT_USER, lazy write on.
  explicit TRegistry(win::DWORD access = win::KEY_ALL_ACCESS);
  virtual ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  // Opens the key, creating it (and its parents) when canCreate and the key is not empty; on
  // success the key becomes the open one (the one open before is closed).
  bool OpenKey(std::u16string_view key, bool canCreate);
  // Closes the open key, flushing it first when lazy write is off.
  void CloseKey();
  // Deletes the key with its subkeys, depth first.
  bool DeleteKey(std::u16string_view key);
  // REG_SZ (the terminating NUL counted) and REG_DWORD values of the open key; a failure
  // raises ERegistryException.
  void WriteString(std::u16string_view name, std::u16string_view value);
  void WriteInteger(std::u16string_view name, int32_t value);
  bool HasSubKeys();
  std::vector<std::u16string> GetValueNames();
  std::vector<std::u16string> GetKeyNames();
  bool DeleteValue(std::u16string_view name);

  win::HKEY RootKey() const { return FRootKey; }
  // Changing the root key closes the open key (and the old root key when this object opened it).
  void RootKeySet(win::HKEY rootKey);
  // "HKEY_CLASSES_ROOT" ... "HKEY_DYN_DATA" for the predefined keys; empty for any other.
  std::u16string RootKeyName() const;
  win::HKEY CurrentKey() const { return FCurrentKey; }
  const std::u16string& CurrentPath() const { return FCurrentPath; }
  win::DWORD Access() const { return FAccess; }
  void AccessSet(win::DWORD access) { FAccess = access; }
  bool LazyWrite() const { return FLazyWrite; }
  void LazyWriteSet(bool lazyWrite) { FLazyWrite = lazyWrite; }

 protected:
  win::HKEY FCurrentKey = nullptr;
  win::HKEY FRootKey;
  bool FLazyWrite = true;
  std::u16string FCurrentPath;
  bool FCloseRootKey = false;
  win::DWORD FAccess;
  win::DWORD FLastError = 0;

 private:
  void WriteData(std::u16string_view name, win::DWORD type, const uint8_t* data, win::DWORD size);
};

// Receives every log line of the registry class ("[Registry] " and the line). Process-wide;
// installed before any object uses it; none at program start.
using TRegistryLogHook = void (*)(std::u16string_view line);
extern TRegistryLogHook RegistryLogHook;

// Hands a write to the product's driver: (Context, the key's NT path, the value's name, the
// value). An empty name with an empty value asks for the key itself to be created; otherwise
// the named value is set to the value's text or integer. Returns an NTSTATUS (0 for success).
// Process-wide; installed before any object uses it; none at program start.
struct TRegistryDriverWriteHook {
  int32_t (*Code)(void* context, const TPath& ntKeyPath, std::u16string_view name,
                  const TVariant& value) = nullptr;
  void* Context = nullptr;
  bool IsInstalled() const { return Code != nullptr; }
};
extern TRegistryDriverWriteHook RegistryDriverWriteHook;

// The system's registry class. Every operation writes a log line through RegistryLogHook with
// the operation's Windows error; a key that cannot be opened also raises an alert.
class TRegistryFor64OS : public TRegistry {
 public:
  // The access mask is aAccess, with KEY_WOW64_64KEY added unless aForce32bit (0xF003F and
  // false give 0xF013F). Root key HKEY_CURRENT_USER, lazy write on.
  TRegistryFor64OS(win::DWORD aAccess, bool aForce32bit);

  // Opens an existing key; a missing one returns false with only a log line.
  bool OpenExistingTry(std::u16string_view aKey);
  // Opens (or creates) the key; a failure writes the log line and raises an alert. Through the
  // driver when it may write under the root key.
  bool OpenKey(std::u16string_view aKey, bool aCanCreate);
  // Writes a value of the open key; false on any failure (log line only).
  bool WriteString(std::u16string_view aName, std::u16string_view aValue);
  bool WriteInteger(std::u16string_view aName, int32_t aValue);
  // Deletes the key with everything below it. A key that does not exist: true. The root key
  // ("" or "\\"): an alert and false, and nothing is deleted.
  bool KeyDeleteTree(std::u16string_view aKey);
  // Not provided: each raises the alert "Should not be used" and returns false.
  bool KeyPermissionsSetAdminFullAccess(std::u16string_view aKey);
  bool KeyOwnerSetToAdministratorsGroup(std::u16string_view aKey);

  // RootKeyName, a backslash and the key.
  std::u16string KeyToLogString(std::u16string_view aKey) const;
  // The line with " (" + the last error's text + ")" to RegistryLogHook; an alert
  // "Registry operation failed: " and the line when the last error is not 0, unless
  // aDoNotReportError.
  void Log(std::u16string_view aString, bool aDoNotReportError);
  void LogIgnoreError(std::u16string_view aString) { Log(aString, true); }
  win::DWORD LastError() const { return FLastError; }
  void LastErrorReset() { FLastError = 0; }

  // The driver hook is installed and the root key is HKEY_CLASSES_ROOT or HKEY_LOCAL_MACHINE.
  bool WriteViaDriverPossible() const;
  // Hands the write to the driver hook at the NT path of aWin32Path (a key below the root key);
  // LastError becomes the Windows error of the status it returns.
  bool WriteViaDriver(const TPath& aWin32Path, std::u16string_view aName, const TVariant& aValue);
  // The NT path of a key below the root key: "\Registry\Machine" for HKEY_LOCAL_MACHINE,
  // "\Registry\Machine\SOFTWARE\Classes" for HKEY_CLASSES_ROOT (any other root key: an alert
  // and "\Registry" alone), then the key; "Wow6432Node" after SOFTWARE where the 32-bit view
  // of 64-bit Windows redirects it (not for the shared classes outside CLSID).
  //   HKEY_LOCAL_MACHINE, SOFTWARE\Vendor\App, 32-bit view
  //     => \Registry\Machine\SOFTWARE\Wow6432Node\Vendor\App
  //   HKEY_CLASSES_ROOT, CLSID\{x}, 32-bit view
  //     => \Registry\Machine\SOFTWARE\Wow6432Node\Classes\CLSID\{x}
  //   HKEY_CLASSES_ROOT, .txt, either view => \Registry\Machine\SOFTWARE\Classes\.txt
  TPath PathToNtPath(const TPath& aPath) const;

  bool Force32Bit = false;

 private:
  // The path below the root key that aKey names, as OpenKey would reach it.
  std::u16string FullKeyPath(std::u16string_view aKey) const;
  bool WriteValue(std::u16string_view kind, std::u16string_view aName, const TVariant& aValue);
  bool DeleteContentsAfterFailure();
};
