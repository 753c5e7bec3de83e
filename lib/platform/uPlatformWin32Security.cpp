// The Win32 backend of processes, tokens and privileges, and of version resources.
#include <vector>

#include "lib/platform/uPlatformWin32.h"

// After the portable spellings (uWinApi.h), whose names its macros would replace.
#include <windows.h>

// --- Processes and tokens ---

win::HANDLE TWin32Security::OpenProcess(win::DWORD desiredAccess, bool inheritHandle,
                                        win::DWORD processId) {
  // The bool is widened to a Win32 BOOL; the native handle comes back unchanged, null on failure
  // with the last error left by the system.
  return ::OpenProcess(desiredAccess, inheritHandle ? TRUE : FALSE, processId);
}

// False covers two cases: the entry point is missing, or the call fails. True means *wow64Process,
// if given, holds the answer. A false result never writes through the pointer, so a caller must
// check the return value before reading it.
bool TWin32Security::IsWow64Process(win::HANDLE process, bool* wow64Process) {
  // Looked up at run time: systems before XP SP2 lack the entry point.
  using TIsWow64Process = BOOL(WINAPI*)(HANDLE, PBOOL);
  auto isWow64 = Win32OptionalFunction<TIsWow64Process>(L"kernel32.dll", "IsWow64Process");
  BOOL wow64 = FALSE;
  if (isWow64 == nullptr || isWow64(process, &wow64) == FALSE) return false;
  if (wow64Process != nullptr) *wow64Process = wow64 != FALSE;
  return true;
}

bool TWin32Security::OpenProcessToken(win::HANDLE process, win::DWORD desiredAccess,
                                      win::HANDLE* token) {
  return ::OpenProcessToken(process, desiredAccess, token) != FALSE;
}

bool TWin32Security::GetTokenInformation(win::HANDLE token, win::DWORD informationClass,
                                         void* information, win::DWORD informationLength,
                                         win::DWORD* returnLength) {
  // The length goes into a local so returnLength may be null. It is copied out even when the call
  // fails, which is how a caller learns the size to allocate after a first call with a small or
  // null buffer.
  DWORD length = 0;
  const bool ok =
      ::GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(informationClass),
                            information, informationLength, &length) != FALSE;
  if (returnLength != nullptr) *returnLength = length;
  return ok;
}

// Both SID helpers return pointers into the SID's own bytes, so they stay valid only as long as
// the caller's SID buffer does.
uint8_t* TWin32Security::GetSidSubAuthorityCount(void* sid) {
  return ::GetSidSubAuthorityCount(sid);
}

win::DWORD* TWin32Security::GetSidSubAuthority(void* sid, win::DWORD subAuthority) {
  return reinterpret_cast<win::DWORD*>(::GetSidSubAuthority(sid, subAuthority));
}

bool TWin32Security::LookupPrivilegeValueW(std::u16string_view systemName, std::u16string_view name,
                                           win::LUID* luid) {
  // Converted before the call so the wide buffer outlives it. An empty systemName passes null
  // instead, which asks the local system.
  const std::wstring system = TextToWide(systemName);
  ::LUID value{};
  if (!::LookupPrivilegeValueW(systemName.empty() ? nullptr : system.c_str(),
                               TextToWide(name).c_str(), &value)) {
    return false;
  }
  // The LUID is written only on success, field by field, because win::LUID and the native LUID are
  // distinct types.
  luid->LowPart = value.LowPart;
  luid->HighPart = value.HighPart;
  return true;
}

// Builds a variable-length TOKEN_PRIVILEGES, whose declared array already holds one entry. For
// count 3 that is sizeof(TOKEN_PRIVILEGES) plus two more LUID_AND_ATTRIBUTES; count 0 uses the
// bare struct with PrivilegeCount 0.
bool TWin32Security::AdjustTokenPrivileges(win::HANDLE token, bool disableAllPrivileges,
                                           const win::LUID_AND_ATTRIBUTES* newState,
                                           win::DWORD count) {
  // TOKEN_PRIVILEGES with room for `count` entries.
  const size_t bytes =
      sizeof(TOKEN_PRIVILEGES) + sizeof(::LUID_AND_ATTRIBUTES) * (count > 0 ? count - 1 : 0);
  // A DWORD vector rounds the byte count up to whole DWORDs and gives the struct the DWORD
  // alignment its fields need. It is zero-filled, so any padding is defined.
  std::vector<DWORD> storage((bytes + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
  auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(storage.data());
  privileges->PrivilegeCount = count;
  for (DWORD i = 0; i < count; ++i) {
    privileges->Privileges[i].Luid.LowPart = newState[i].Luid.LowPart;
    privileges->Privileges[i].Luid.HighPart = newState[i].Luid.HighPart;
    privileges->Privileges[i].Attributes = newState[i].Attributes;
  }
  // When disabling all, the new state is ignored and null is passed; no previous state is
  // requested. The system also returns success when only some privileges were assigned (last error
  // ERROR_NOT_ALL_ASSIGNED), so true alone does not prove every entry took effect.
  return ::AdjustTokenPrivileges(token, disableAllPrivileges ? TRUE : FALSE,
                                 disableAllPrivileges ? nullptr : privileges, 0, nullptr,
                                 nullptr) != FALSE;
}

bool TWin32Security::DuplicateTokenEx(win::HANDLE existingToken, win::DWORD desiredAccess,
                                      int impersonationLevel, int tokenType,
                                      win::HANDLE* newToken) {
  // The null security attributes give the new token a default descriptor and a handle that is not
  // inherited. The two ints are cast straight to the native enums, so callers pass the Win32
  // numeric values.
  return ::DuplicateTokenEx(existingToken, desiredAccess, nullptr,
                            static_cast<SECURITY_IMPERSONATION_LEVEL>(impersonationLevel),
                            static_cast<TOKEN_TYPE>(tokenType), newToken) != FALSE;
}

bool TWin32Security::CloseHandle(win::HANDLE handle) { return ::CloseHandle(handle) != FALSE; }

// --- Version resources ---

win::HRSRC TWin32Resources::FindResourceW(win::HMODULE module, std::u16string_view name,
                                          uint16_t type) {
  // The wide temporary for the name lives until the end of the full expression, which covers the
  // call. The type is an integer resource id wrapped by MAKEINTRESOURCEW.
  return ::FindResourceW(static_cast<HMODULE>(module), TextToWide(name).c_str(),
                         MAKEINTRESOURCEW(type));
}

win::HGLOBAL TWin32Resources::LoadResource(win::HMODULE module, win::HRSRC resource) {
  return ::LoadResource(static_cast<HMODULE>(module), static_cast<HRSRC>(resource));
}

// The pointer needs no unlocking and stays valid while the module is loaded.
const void* TWin32Resources::LockResource(win::HGLOBAL loaded) { return ::LockResource(loaded); }

win::DWORD TWin32Resources::SizeofResource(win::HMODULE module, win::HRSRC resource) {
  return ::SizeofResource(static_cast<HMODULE>(module), static_cast<HRSRC>(resource));
}

win::DWORD TWin32Resources::GetFileVersionInfoSizeW(std::u16string_view fileName) {
  DWORD ignored = 0;
  // The second out-parameter carries nothing useful, so it is discarded; a result of 0 means no
  // version resource or a failure.
  return ::GetFileVersionInfoSizeW(TextToWide(fileName).c_str(), &ignored);
}

bool TWin32Resources::GetFileVersionInfoW(std::u16string_view fileName, win::DWORD length,
                                          void* data) {
  // Expected order: size from GetFileVersionInfoSizeW, a buffer of that length, this fill, then
  // VerQueryValueW on the block.
  return ::GetFileVersionInfoW(TextToWide(fileName).c_str(), 0, length, data) != FALSE;
}

bool TWin32Resources::VerQueryValueW(const void* block, std::u16string_view subBlock, void** buffer,
                                     win::DWORD* length) {
  UINT size = 0;
  // buffer points into the block, not into a copy, and length is written only on success.
  if (!::VerQueryValueW(block, TextToWide(subBlock).c_str(), buffer, &size)) return false;
  *length = size;
  return true;
}
