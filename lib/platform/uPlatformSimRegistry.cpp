// The simulated machine's registry: hives, the 32- and 64-bit views, the merged classes view.
#include <algorithm>
#include <cstring>

#include "lib/platform/uPlatformSim.h"
#include "lib/platform/uPlatformText.h"

namespace {

std::vector<std::u16string> SplitKey(std::u16string_view path) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  // start can reach size()+1 after a final separator, which ends the loop. A search from start ==
  // size() finds nothing, so end becomes size() and no empty piece is kept.
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The access bits that change a key or its values.
constexpr win::DWORD kWriteAccess = win::KEY_SET_VALUE | win::KEY_CREATE_SUB_KEY |
                                    win::KEY_CREATE_LINK | win::DELETE | 0x40000 /* WRITE_DAC */ |
                                    0x80000 /* WRITE_OWNER */;
// GENERIC_READ and GENERIC_WRITE as a key understands them.
win::DWORD MapGeneric(win::DWORD access) {
  // Each generic bit adds the key rights it stands for. For example, GENERIC_READ alone becomes
  // KEY_READ, which OpenLocked stores as the handle's access and KeyOfLocked later compares
  // against.
  if (access & win::GENERIC_READ) access |= win::KEY_READ;
  if (access & win::GENERIC_WRITE) access |= win::KEY_WRITE;
  if (access & 0x10000000 /* GENERIC_ALL */) access |= win::KEY_ALL_ACCESS;
  // The generic bits are cleared so the result holds only key rights. A check such as (granted &
  // KEY_QUERY_VALUE) then compares like with like. The WOW64 view bits are not touched here.
  return access & ~(win::GENERIC_READ | win::GENERIC_WRITE | 0x10000000u);
}

// Gives the hive name that starts a place for a predefined root. Null means the handle must be one
// that OpenLocked issued. HKEY_CLASSES_ROOT also gets a name, but PlaceLocked and KeyOfLocked deal
// with it before they use a name as a hive.
const char16_t* PredefinedName(win::HKEY key) {
  if (key == win::HKEY_CLASSES_ROOT) return u"HKEY_CLASSES_ROOT";
  if (key == win::HKEY_CURRENT_USER) return u"HKEY_CURRENT_USER";
  if (key == win::HKEY_LOCAL_MACHINE) return u"HKEY_LOCAL_MACHINE";
  if (key == win::HKEY_USERS) return u"HKEY_USERS";
  if (key == win::HKEY_CURRENT_CONFIG) return u"HKEY_CURRENT_CONFIG";
  return nullptr;
}

// The 32-bit view of a machine key: SOFTWARE\X => SOFTWARE\Wow6432Node\X, except the classes
// shared between the views (all but CLSID). The user's classes redirect CLSID the same way.
void RedirectTo32(std::vector<std::u16string>& place) {
  // Example: {HKEY_LOCAL_MACHINE, SOFTWARE, Foo} becomes {HKEY_LOCAL_MACHINE, SOFTWARE,
  // Wow6432Node, Foo}. A place of two names, such as HKEY_LOCAL_MACHINE\SOFTWARE itself, is left
  // as it is.
  if (place.size() >= 3 && TextEqualsIgnoreCase(place[0], u"HKEY_LOCAL_MACHINE") &&
      TextEqualsIgnoreCase(place[1], u"SOFTWARE")) {
    // The place is already in the 32-bit view, and inserting again would give a doubled
    // Wow6432Node.
    if (TextEqualsIgnoreCase(place[2], u"Wow6432Node")) return;
    // HKEY_LOCAL_MACHINE\SOFTWARE\Classes and Classes\X stay shared unless X is CLSID.
    // Classes\CLSID\Y becomes SOFTWARE\Wow6432Node\Classes\CLSID\Y.
    if (TextEqualsIgnoreCase(place[2], u"Classes") &&
        (place.size() < 4 || !TextEqualsIgnoreCase(place[3], u"CLSID")))
      return;
    place.insert(place.begin() + 2, u"Wow6432Node");
  } else if (place.size() >= 4 && TextEqualsIgnoreCase(place[0], u"HKEY_CURRENT_USER") &&
             TextEqualsIgnoreCase(place[1], u"Software") &&
             TextEqualsIgnoreCase(place[2], u"Classes") &&
             TextEqualsIgnoreCase(place[3], u"CLSID")) {
    // For the user the node goes after Classes, so HKEY_CURRENT_USER\Software\Classes\CLSID
    // becomes ...\Classes\Wow6432Node\CLSID. For the machine it goes after SOFTWARE.
    place.insert(place.begin() + 3, u"Wow6432Node");
  }
}

}  // namespace

// One node of the single tree under FTree. The root has no name, and its children are the hive
// names.
struct TSimRegistry::TKey {
  struct TValue {
    std::u16string Name;
    win::DWORD Type;
    std::vector<uint8_t> Data;
  };
  std::u16string Name;
  // The map is keyed by TextUpperAscii of the name, so lookups ignore ASCII case while Name keeps
  // the spelling first used. Enumeration therefore runs in upper-case key order, not in creation
  // order.
  std::map<std::u16string, std::unique_ptr<TKey>> Subkeys;  // by upper-case name
  // A vector rather than a map, so enumeration by index follows creation order. Lookups are linear
  // and ignore case.
  std::vector<TValue> Values;                               // in the order they were made
  // Set only through SetAccessDenied. It blocks opening the key, creating a child directly under
  // it and deleting it. KeyOfLocked does not look at it for handles that are already open.
  bool Denied = false;

  // Searches linearly, ignoring case. The pointer points into Values and holds only until Values
  // is next grown or erased.
  TValue* Value(std::u16string_view name) {
    for (TValue& value : Values) {
      if (TextEqualsIgnoreCase(value.Name, name)) return &value;
    }
    return nullptr;
  }
};

// An open key: where it is in the hives, with the access it was opened for.
struct TSimRegistry::THandle {
  // Holds the whole path from the hive name down, not a pointer to a TKey. A handle therefore
  // outlives the deletion of its key, and KeyOfLocked reports ERROR_KEY_DELETED when it looks the
  // path up again.
  std::vector<std::u16string> Place;
  // Key rights after MapGeneric, with the WOW64 view bits removed.
  win::DWORD Access;
  // Whether subkeys opened relative to this handle are redirected into the 32-bit view.
  bool View32;
};

// MakeLocked creates every missing key along each path. This list therefore also creates the hives
// themselves as children of the unnamed root. FLock is not taken here.
TSimRegistry::TSimRegistry(TSimMachine& machine)
    : FMachine(machine), FTree(std::make_unique<TKey>()) {
  // The keys of a fresh installation that the system's programs rely on.
  for (const char16_t* key :
       {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID", u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft",
        u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Classes\\CLSID",
        u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager",
        u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services",
        u"HKEY_CURRENT_USER\\Software\\Classes", u"HKEY_USERS\\.DEFAULT", u"HKEY_CURRENT_CONFIG"}) {
    MakeLocked(SplitKey(key));
  }
}

// Defined here because TKey and THandle are complete only in this file, and std::unique_ptr needs
// the complete type to destroy them.
TSimRegistry::~TSimRegistry() = default;

// Walks down from the unnamed root, upper-casing each name to match the Subkeys keys. An empty
// place returns the root itself, and any missing name returns null. Every caller shown holds
// FLock.
TSimRegistry::TKey* TSimRegistry::FindLocked(const std::vector<std::u16string>& place) const {
  TKey* key = FTree.get();
  for (const std::u16string& part : place) {
    auto it = key->Subkeys.find(TextUpperAscii(part));
    if (it == key->Subkeys.end()) return nullptr;
    key = it->second.get();
  }
  return key;
}

// Works like FindLocked but creates each missing name with the caller's spelling. An existing key
// keeps its first spelling even when part differs in case.
TSimRegistry::TKey* TSimRegistry::MakeLocked(const std::vector<std::u16string>& place) {
  TKey* key = FTree.get();
  for (const std::u16string& part : place) {
    // operator[] inserts an empty unique_ptr for a new name, and the null check below fills it.
    auto& child = key->Subkeys[TextUpperAscii(part)];
    if (child == nullptr) {
      child = std::make_unique<TKey>();
      child->Name = part;
    }
    key = child.get();
  }
  return key;
}

// Turns a handle plus a relative path into a full place and chooses the view. It returns
// ERROR_SUCCESS, which is zero, or an error, so callers test the result with if.
win::LSTATUS TSimRegistry::PlaceLocked(win::HKEY key, std::u16string_view subKey,
                                       win::DWORD samDesired, bool forWrite,
                                       std::vector<std::u16string>& place) {
  // A key path is relative to its key: it does not begin with a separator (the classes root
  // alone forgives one), and no key has an empty name ("a\\b"). A separator at the end is
  // allowed.
  if (subKey.starts_with(u'\\')) {
    // Example: \Foo under HKEY_CLASSES_ROOT becomes Foo, but under HKEY_CURRENT_USER it gives
    // ERROR_BAD_PATHNAME.
    if (key != win::HKEY_CLASSES_ROOT) return win::ERROR_BAD_PATHNAME;
    subKey.remove_prefix(1);
  }
  const std::u16string_view inner =
      subKey.ends_with(u'\\') ? subKey.substr(0, subKey.size() - 1) : subKey;
  // The checks run on inner, but SplitKey runs on the full subKey. The one trailing separator only
  // yields an empty piece, which SplitKey drops. Under the classes root, a path that starts with
  // two separators loses one and then fails here for starting with one.
  if (inner.starts_with(u'\\') || inner.find(u"\\\\") != std::u16string_view::npos) {
    return win::ERROR_INVALID_NAME;
  }
  const std::vector<std::u16string> parts = SplitKey(subKey);
  bool view32;
  // An explicit flag wins, and KEY_WOW64_32KEY beats KEY_WOW64_64KEY when both are set. With
  // neither flag, a WOW64 process gets the 32-bit view.
  if ((samDesired & win::KEY_WOW64_32KEY) != 0) {
    view32 = true;
  } else if ((samDesired & win::KEY_WOW64_64KEY) != 0) {
    view32 = false;
  } else {
    view32 = FMachine.Process().IsWow64();
  }
  // A 32-bit Windows has no second view, so nothing is redirected whatever the flags say.
  if (!FMachine.Process().IsWindows64()) view32 = false;

  if (key == win::HKEY_CLASSES_ROOT) {
    // The user's classes first, then the machine's; a new key goes to the machine.
    std::vector<std::u16string> user = {u"HKEY_CURRENT_USER", u"Software", u"Classes"};
    std::vector<std::u16string> machine = {u"HKEY_LOCAL_MACHINE", u"SOFTWARE", u"Classes"};
    user.insert(user.end(), parts.begin(), parts.end());
    machine.insert(machine.end(), parts.begin(), parts.end());
    if (view32) {
      RedirectTo32(user);
      RedirectTo32(machine);
    }
    // The user's copy is used only when it already exists. An empty path and any key still to be
    // created resolve to HKEY_LOCAL_MACHINE\SOFTWARE\Classes, which OpenLocked then guards as a
    // machine key.
    place = !parts.empty() && FindLocked(user) != nullptr ? user : machine;
    (void)forWrite;
    return win::ERROR_SUCCESS;
  }
  // A predefined root starts the place with its hive name. Any other handle must be in FHandles,
  // keyed by the HKEY's numeric value.
  if (const char16_t* root = PredefinedName(key)) {
    place = {root};
  } else {
    auto open = FHandles.find(reinterpret_cast<uintptr_t>(key));
    if (open == FHandles.end()) return win::ERROR_INVALID_HANDLE;
    place = open->second->Place;
    // A key opened in one view keeps its subkeys in that view.
    view32 = view32 || open->second->View32;
  }
  // Redirection applies to the joined path. A handle to HKEY_LOCAL_MACHINE opened in the 32-bit
  // view, with SOFTWARE\Foo under it, gives HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Foo. A place
  // that already holds Wow6432Node there stays unchanged.
  place.insert(place.end(), parts.begin(), parts.end());
  if (view32) RedirectTo32(place);
  return win::ERROR_SUCCESS;
}

// Resolves a handle for calls on the key itself, such as values, enumeration and flush. Predefined
// roots carry all rights, and other handles must hold every bit in access. *error is set on every
// path.
TSimRegistry::TKey* TSimRegistry::KeyOfLocked(win::HKEY key, win::DWORD access,
                                              win::LSTATUS* error) {
  std::vector<std::u16string> place;
  win::DWORD granted = win::KEY_ALL_ACCESS;
  if (PredefinedName(key) == nullptr) {
    auto open = FHandles.find(reinterpret_cast<uintptr_t>(key));
    if (open == FHandles.end()) {
      *error = win::ERROR_INVALID_HANDLE;
      return nullptr;
    }
    place = open->second->Place;
    granted = open->second->Access;
  } else if (key == win::HKEY_CLASSES_ROOT) {
    // Calls on the classes root itself use the machine's classes key, not the merged view that
    // PlaceLocked gives its subkeys.
    place = {u"HKEY_LOCAL_MACHINE", u"SOFTWARE", u"Classes"};
  } else {
    place = {PredefinedName(key)};
  }
  // Every requested bit must have been granted. An access of 0, as RegFlushKey passes, always
  // passes this check.
  if ((granted & access) != access) {
    *error = win::ERROR_ACCESS_DENIED;
    return nullptr;
  }
  // The key is looked up again by path, so a key deleted under a still-open handle gives
  // ERROR_KEY_DELETED.
  TKey* found = FindLocked(place);
  if (found == nullptr) {
    *error = win::ERROR_KEY_DELETED;
    return nullptr;
  }
  *error = win::ERROR_SUCCESS;
  return found;
}

// Shared by RegOpenKeyExW and RegCreateKeyExW. *result stays null on every failure, and a handle
// enters FHandles only on success.
win::LSTATUS TSimRegistry::OpenLocked(win::HKEY key, std::u16string_view subKey,
                                      win::DWORD samDesired, bool create, win::HKEY* result,
                                      win::DWORD* disposition) {
  if (result == nullptr) return win::ERROR_INVALID_PARAMETER;
  *result = nullptr;
  // The rights checks use the mapped access, while the view choice uses the raw samDesired.
  // MapGeneric keeps the WOW64 bits, so both are still present.
  const win::DWORD access = MapGeneric(samDesired);
  std::vector<std::u16string> place;
  // PlaceLocked returns zero on success, so any nonzero status goes straight back to the caller.
  if (const win::LSTATUS placed = PlaceLocked(key, subKey, samDesired, create, place))
    return placed;
  // place[0] is read below, so an empty place is refused first.
  if (place.empty()) return win::ERROR_INVALID_HANDLE;
  TKey* found = FindLocked(place);
  const bool machine = TextEqualsIgnoreCase(place[0], u"HKEY_LOCAL_MACHINE");
  // A standard user reads the machine's keys but changes none of them.
  const bool changes = (access & kWriteAccess) != 0 || (create && found == nullptr);
  // Example: a non-elevated KEY_READ open of an existing HKEY_LOCAL_MACHINE key succeeds. Asking
  // for KEY_SET_VALUE, or creating a key that is missing, gives ERROR_ACCESS_DENIED before the
  // tree is touched.
  if (machine && changes && !FMachine.RunningElevated()) return win::ERROR_ACCESS_DENIED;
  // Opening a missing key fails. Creating one walks down to the deepest ancestor that exists.
  if (found == nullptr) {
    if (!create) return win::ERROR_FILE_NOT_FOUND;
    // Every missing key on the way is created, if its parent lets it.
    TKey* parent = FTree.get();
    for (const std::u16string& part : place) {
      auto it = parent->Subkeys.find(TextUpperAscii(part));
      if (it == parent->Subkeys.end()) {
        // The walk stops at the first missing name, since every later name is new. Only the Denied
        // flag of that last existing ancestor is checked.
        if (parent->Denied) return win::ERROR_ACCESS_DENIED;
        break;
      }
      parent = it->second.get();
    }
    // MakeLocked walks again from the root and creates the rest of the chain.
    found = MakeLocked(place);
    if (disposition != nullptr) *disposition = win::REG_CREATED_NEW_KEY;
  } else if (disposition != nullptr) {
    *disposition = win::REG_OPENED_EXISTING_KEY;
  }
  // A denied key cannot be opened at all, even for reading. A key just created is never denied.
  if (found->Denied) return win::ERROR_ACCESS_DENIED;
  auto handle = std::make_unique<THandle>();
  handle->Place = std::move(place);
  // The WOW64 bits are dropped so they never count as granted rights in KeyOfLocked's comparison.
  handle->Access = access & ~(win::KEY_WOW64_32KEY | win::KEY_WOW64_64KEY);
  // Uses only this call's flags and the process's WOW64 state, not the parent handle's View32.
  handle->View32 = (samDesired & win::KEY_WOW64_32KEY) != 0 ||
                   ((samDesired & win::KEY_WOW64_64KEY) == 0 && FMachine.Process().IsWow64());
  // Each open takes a new id, 4 above the previous one.
  const uintptr_t id = FNextHandle;
  FNextHandle += 4;
  FHandles[id] = std::move(handle);
  *result = reinterpret_cast<win::HKEY>(id);
  return win::ERROR_SUCCESS;
}

// The options argument is ignored, and no disposition is reported.
win::LSTATUS TSimRegistry::RegOpenKeyExW(win::HKEY key, std::u16string_view subKey, win::DWORD,
                                         win::DWORD samDesired, win::HKEY* result) {
  TMutexLock guard(FLock);
  return OpenLocked(key, subKey, samDesired, false, result, nullptr);
}

// The options argument is ignored, and disposition may be null.
win::LSTATUS TSimRegistry::RegCreateKeyExW(win::HKEY key, std::u16string_view subKey, win::DWORD,
                                           win::DWORD samDesired, win::HKEY* result,
                                           win::DWORD* disposition) {
  TMutexLock guard(FLock);
  return OpenLocked(key, subKey, samDesired, true, result, disposition);
}

// Predefined roots are never in FHandles, so closing one succeeds and changes nothing. An unknown
// or already closed handle gives ERROR_INVALID_HANDLE. The key in the tree is untouched either
// way.
win::LSTATUS TSimRegistry::RegCloseKey(win::HKEY key) {
  TMutexLock guard(FLock);
  if (PredefinedName(key) != nullptr) return win::ERROR_SUCCESS;
  return FHandles.erase(reinterpret_cast<uintptr_t>(key)) != 0 ? win::ERROR_SUCCESS
                                                               : win::ERROR_INVALID_HANDLE;
}

// Nothing is written anywhere. It only checks that the handle is valid and that its key still
// exists, and it asks for no rights.
win::LSTATUS TSimRegistry::RegFlushKey(win::HKEY key) {
  TMutexLock guard(FLock);
  win::LSTATUS error;
  return KeyOfLocked(key, 0, &error) != nullptr ? win::ERROR_SUCCESS : error;
}

win::LSTATUS TSimRegistry::DeleteLocked(win::HKEY key, std::u16string_view subKey,
                                        win::DWORD samDesired) {
  std::vector<std::u16string> place;
  if (const win::LSTATUS placed = PlaceLocked(key, subKey, samDesired, true, place)) return placed;
  // Example: an empty subKey under HKEY_CURRENT_USER gives the one-name place {HKEY_CURRENT_USER},
  // which is refused.
  if (place.size() < 2) return win::ERROR_ACCESS_DENIED;  // a hive itself
  TKey* found = FindLocked(place);
  if (found == nullptr) return win::ERROR_FILE_NOT_FOUND;
  // The handle's granted access is not consulted here. Only the machine hive requires elevation.
  if (TextEqualsIgnoreCase(place[0], u"HKEY_LOCAL_MACHINE") && !FMachine.RunningElevated()) {
    return win::ERROR_ACCESS_DENIED;
  }
  // Only a key without subkeys goes, and only one whose permissions allow it.
  if (found->Denied || !found->Subkeys.empty()) return win::ERROR_ACCESS_DENIED;
  // place has at least two names, and the parent exists because FindLocked found the child under
  // it.
  const std::vector<std::u16string> parentPlace(place.begin(), place.end() - 1);
  // Erasing the unique_ptr frees the TKey and its values. Open handles to the key keep their place
  // and later get ERROR_KEY_DELETED.
  FindLocked(parentPlace)->Subkeys.erase(TextUpperAscii(place.back()));
  return win::ERROR_SUCCESS;
}

// samDesired only chooses the view that the path resolves in.
win::LSTATUS TSimRegistry::RegDeleteKeyExW(win::HKEY key, std::u16string_view subKey,
                                           win::DWORD samDesired) {
  TMutexLock guard(FLock);
  return DeleteLocked(key, subKey, samDesired);
}

// Passing 0 lets the process's WOW64 state choose the view, as PlaceLocked does.
win::LSTATUS TSimRegistry::RegDeleteKeyW(win::HKEY key, std::u16string_view subKey) {
  TMutexLock guard(FLock);
  return DeleteLocked(key, subKey, 0);
}

namespace {

// Stores a name and its NUL; *length in characters, as the registry functions count.
win::LSTATUS StoreName(std::u16string_view text, char16_t* buffer, win::DWORD* length) {
  if (length == nullptr) return win::ERROR_INVALID_PARAMETER;
  // *length is the room in characters including the NUL, so a 5-character name needs at least 6.
  // With too little room nothing is copied and *length is left unchanged.
  if (buffer == nullptr || *length <= text.size()) return win::ERROR_MORE_DATA;
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = u'\0';
  *length = static_cast<win::DWORD>(text.size());
  return win::ERROR_SUCCESS;
}

// Copies value data; data null asks only for the size.
win::LSTATUS StoreData(const std::vector<uint8_t>& bytes, uint8_t* data, win::DWORD* length) {
  // With no length pointer, a null data is accepted as a request for nothing. A data buffer
  // without a length cannot be bounded, so it is refused.
  if (length == nullptr) return data == nullptr ? win::ERROR_SUCCESS : win::ERROR_INVALID_PARAMETER;
  // room is read before *length is overwritten, so the caller learns the needed size even on
  // ERROR_MORE_DATA. Example: room 2 and 5 bytes give *length 5 and ERROR_MORE_DATA.
  const win::DWORD room = *length;
  *length = static_cast<win::DWORD>(bytes.size());
  if (data == nullptr) return win::ERROR_SUCCESS;
  if (room < bytes.size()) return win::ERROR_MORE_DATA;
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  return win::ERROR_SUCCESS;
}

}  // namespace

// Needs KEY_ENUMERATE_SUB_KEYS. Indexes follow the upper-case map order, so they shift when a
// subkey is added or deleted. std::advance walks the map linearly.
win::LSTATUS TSimRegistry::RegEnumKeyExW(win::HKEY key, win::DWORD index, char16_t* name,
                                         win::DWORD* nameLength) {
  TMutexLock guard(FLock);
  win::LSTATUS error;
  TKey* found = KeyOfLocked(key, win::KEY_ENUMERATE_SUB_KEYS, &error);
  if (found == nullptr) return error;
  if (index >= found->Subkeys.size()) return win::ERROR_NO_MORE_ITEMS;
  auto it = found->Subkeys.begin();
  std::advance(it, index);
  // Returns the stored spelling, not the upper-case map key.
  return StoreName(it->second->Name, name, nameLength);
}

// Values come in creation order. If the name does not fit, ERROR_MORE_DATA returns before the type
// or the data is written.
win::LSTATUS TSimRegistry::RegEnumValueW(win::HKEY key, win::DWORD index, char16_t* name,
                                         win::DWORD* nameLength, win::DWORD* type, uint8_t* data,
                                         win::DWORD* dataLength) {
  TMutexLock guard(FLock);
  win::LSTATUS error;
  TKey* found = KeyOfLocked(key, win::KEY_QUERY_VALUE, &error);
  if (found == nullptr) return error;
  if (index >= found->Values.size()) return win::ERROR_NO_MORE_ITEMS;
  const TKey::TValue& value = found->Values[index];
  if (const win::LSTATUS stored = StoreName(value.Name, name, nameLength)) return stored;
  if (type != nullptr) *type = value.Type;
  return StoreData(value.Data, data, dataLength);
}

// Needs KEY_QUERY_VALUE, and the name is matched ignoring case.
win::LSTATUS TSimRegistry::RegQueryValueExW(win::HKEY key, std::u16string_view valueName,
                                            win::DWORD* type, uint8_t* data,
                                            win::DWORD* dataLength) {
  TMutexLock guard(FLock);
  win::LSTATUS error;
  TKey* found = KeyOfLocked(key, win::KEY_QUERY_VALUE, &error);
  if (found == nullptr) return error;
  const TKey::TValue* value = found->Value(valueName);
  if (value == nullptr) return win::ERROR_FILE_NOT_FOUND;
  if (type != nullptr) *type = value->Type;
  return StoreData(value->Data, data, dataLength);
}

// An existing value is replaced where it stands and keeps its place in enumeration. A new value is
// appended.
win::LSTATUS TSimRegistry::RegSetValueExW(win::HKEY key, std::u16string_view valueName,
                                          win::DWORD type, const uint8_t* data, win::DWORD size) {
  TMutexLock guard(FLock);
  // A null data with size 0 is allowed and stores an empty value.
  if (data == nullptr && size != 0) return win::ERROR_INVALID_PARAMETER;
  win::LSTATUS error;
  TKey* found = KeyOfLocked(key, win::KEY_SET_VALUE, &error);
  if (found == nullptr) return error;
  std::vector<uint8_t> bytes(data, data + size);
  if (TKey::TValue* value = found->Value(valueName)) {
    value->Type = type;
    value->Data = std::move(bytes);
  } else {
    found->Values.push_back({std::u16string(valueName), type, std::move(bytes)});
  }
  return win::ERROR_SUCCESS;
}

win::LSTATUS TSimRegistry::RegDeleteValueW(win::HKEY key, std::u16string_view valueName) {
  TMutexLock guard(FLock);
  win::LSTATUS error;
  TKey* found = KeyOfLocked(key, win::KEY_SET_VALUE, &error);
  if (found == nullptr) return error;
  const auto before = found->Values.size();
  // Removes each value whose name matches ignoring case. RegSetValueExW replaces instead of
  // appending, so there is at most one match.
  std::erase_if(found->Values, [&](const TKey::TValue& value) {
    return TextEqualsIgnoreCase(value.Name, valueName);
  });
  return found->Values.size() != before ? win::ERROR_SUCCESS : win::ERROR_FILE_NOT_FOUND;
}

// Checks only KEY_QUERY_VALUE, even for the subkey figures. Name lengths are in characters without
// the NUL, and data lengths are in bytes. Subkeys Ab and Xyz give 2 and 3.
win::LSTATUS TSimRegistry::RegQueryInfoKeyW(win::HKEY key, win::DWORD* subKeys,
                                            win::DWORD* maxSubKeyLength, win::DWORD* values,
                                            win::DWORD* maxValueNameLength,
                                            win::DWORD* maxValueLength) {
  TMutexLock guard(FLock);
  win::LSTATUS error;
  TKey* found = KeyOfLocked(key, win::KEY_QUERY_VALUE, &error);
  if (found == nullptr) return error;
  win::DWORD longestKey = 0, longestName = 0, longestData = 0;
  for (const auto& [upper, child] : found->Subkeys) {
    longestKey = std::max<win::DWORD>(longestKey, static_cast<win::DWORD>(child->Name.size()));
  }
  for (const TKey::TValue& value : found->Values) {
    longestName = std::max<win::DWORD>(longestName, static_cast<win::DWORD>(value.Name.size()));
    longestData = std::max<win::DWORD>(longestData, static_cast<win::DWORD>(value.Data.size()));
  }
  if (subKeys != nullptr) *subKeys = static_cast<win::DWORD>(found->Subkeys.size());
  if (maxSubKeyLength != nullptr) *maxSubKeyLength = longestKey;
  if (values != nullptr) *values = static_cast<win::DWORD>(found->Values.size());
  if (maxValueNameLength != nullptr) *maxValueNameLength = longestName;
  if (maxValueLength != nullptr) *maxValueLength = longestData;
  return win::ERROR_SUCCESS;
}

// Searches the table linearly, and several statuses share one error. STATUS_OBJECT_NAME_NOT_FOUND
// and STATUS_NO_SUCH_FILE both give ERROR_FILE_NOT_FOUND.
win::DWORD TSimRegistry::RtlNtStatusToDosError(win::NTSTATUS status) {
  struct TPair {
    win::NTSTATUS Status;
    win::DWORD Error;
  };
  static constexpr TPair kTable[] = {
      {win::STATUS_SUCCESS, win::ERROR_SUCCESS},
      {win::STATUS_INVALID_HANDLE, win::ERROR_INVALID_HANDLE},
      {win::STATUS_INVALID_PARAMETER, win::ERROR_INVALID_PARAMETER},
      {win::STATUS_ACCESS_DENIED, win::ERROR_ACCESS_DENIED},
      {win::STATUS_BUFFER_TOO_SMALL, win::ERROR_INSUFFICIENT_BUFFER},
      {win::STATUS_OBJECT_NAME_INVALID, win::ERROR_INVALID_NAME},
      {win::STATUS_OBJECT_NAME_NOT_FOUND, win::ERROR_FILE_NOT_FOUND},
      {win::STATUS_OBJECT_NAME_COLLISION, win::ERROR_ALREADY_EXISTS},
      {win::STATUS_OBJECT_PATH_NOT_FOUND, win::ERROR_PATH_NOT_FOUND},
      {win::STATUS_SHARING_VIOLATION, win::ERROR_SHARING_VIOLATION},
      {win::STATUS_KEY_DELETED, win::ERROR_KEY_DELETED},
      {win::STATUS_PROCEDURE_NOT_FOUND, win::ERROR_PROC_NOT_FOUND},
      {win::STATUS_NOT_IMPLEMENTED, win::ERROR_INVALID_FUNCTION},
      {win::STATUS_NO_SUCH_FILE, win::ERROR_FILE_NOT_FOUND},
      {win::STATUS_INVALID_DEVICE_REQUEST, win::ERROR_INVALID_FUNCTION},
      {win::STATUS_NO_MEMORY, win::ERROR_NOT_ENOUGH_MEMORY},
      {win::STATUS_OBJECT_TYPE_MISMATCH, win::ERROR_INVALID_HANDLE},
      {win::STATUS_CANNOT_DELETE, win::ERROR_ACCESS_DENIED},
  };
  for (const TPair& pair : kTable) {
    if (pair.Status == status) return pair.Error;
  }
  // ERROR_MR_MID_NOT_FOUND, as ntdll answers for a code it cannot translate.
  return 317;
}

// hivePath is a full path from the hive name, and no view redirection is applied. A 32-bit key
// must therefore be spelled with its Wow6432Node.
bool TSimRegistry::KeyExists(std::u16string_view hivePath) const {
  TMutexLock guard(FLock);
  return FindLocked(SplitKey(hivePath)) != nullptr;
}

// Creates the whole chain without elevation or Denied checks.
void TSimRegistry::MakeKey(std::u16string_view hivePath) {
  TMutexLock guard(FLock);
  MakeLocked(SplitKey(hivePath));
}

// Creates the key if it is missing, so a denial can be set up before anything else makes the key.
void TSimRegistry::SetAccessDenied(std::u16string_view hivePath, bool denied) {
  TMutexLock guard(FLock);
  MakeLocked(SplitKey(hivePath))->Denied = denied;
}

// Counts handles not yet closed. Predefined roots never count.
size_t TSimRegistry::OpenKeyCount() const {
  TMutexLock guard(FLock);
  return FHandles.size();
}
