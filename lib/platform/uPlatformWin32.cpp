// The Win32 backend.
#include "lib/platform/uPlatformWin32.h"

#include <windows.h>

#include <delayimp.h>
#include <shlobj.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/host/uHost.h"
#include "lib/platform/uThreadSafety.h"

void* TWin32Memory::VirtualAlloc(void* address, size_t size, win::DWORD allocationType,
                                 win::DWORD protect) {
  return ::VirtualAlloc(address, size, allocationType, protect);
}

bool TWin32Memory::VirtualFree(void* address, size_t size, win::DWORD freeType) {
  return ::VirtualFree(address, size, freeType) != FALSE;
}

uint64_t TWin32Memory::HeapBytesInUse() { return HostHeapBytesInUse(); }

std::u16string TWin32Process::GetModuleFileNameW(void* module) {
  return HostModuleFileName(module);
}

std::u16string TWin32Process::GetCommandLineW() { return HostCommandLine(); }

bool TWin32Process::IsDebuggerPresent() { return ::IsDebuggerPresent() != FALSE; }

void TWin32Process::OutputDebugStringW(std::u16string_view text) {
  ::OutputDebugStringW(TextToWide(text).c_str());
}

void TWin32Process::DebugBreak() { ::DebugBreak(); }

win::DWORD TWin32Process::GetCurrentThreadId() { return ::GetCurrentThreadId(); }

win::HANDLE TWin32Process::GetCurrentProcess() { return ::GetCurrentProcess(); }

win::DWORD TWin32Process::GetCurrentProcessId() { return ::GetCurrentProcessId(); }

// Looks up an export of a module that is already loaded, and never loads the module itself. Each
// lookup, including a failed one, is cached under the lock, so later calls for a missing export
// return null without searching again.
void (*Win32OptionalEntry(const wchar_t* module, const char* name))() {
  using TEntry = void (*)();
  static TMutex lock;
  static std::map<std::pair<std::wstring, std::string>, TEntry> found GUARDED_BY(lock);
  TEntry entry = nullptr;
  {
    TMutexLock guard(lock);
    const auto key = std::make_pair(std::wstring(module), std::string(name));
    auto it = found.find(key);
    if (it == found.end()) {
      HMODULE handle = ::GetModuleHandleW(module);
      FARPROC address = handle != nullptr ? ::GetProcAddress(handle, name) : nullptr;
      it = found.emplace(key, reinterpret_cast<TEntry>(address)).first;
    }
    entry = it->second;
  }
  // Every null return sets ERROR_PROC_NOT_FOUND, whether the miss was cached or not, so callers
  // see the same error each time.
  if (entry == nullptr) ::SetLastError(ERROR_PROC_NOT_FOUND);
  return entry;
}

namespace {

// Loads a delay-loaded DLL from the system folder by its full path, so that a DLL of the same
// name beside the executable (a download folder) is never taken; its own imports come from
// there too. Returns nothing for the loader's other notes, which leaves them to it.
FARPROC WINAPI SystemFolderDelayLoad(unsigned note, PDelayLoadInfo info) {
  // Only the pre-load note is handled. Returning null for every other note, or on any failure
  // below, lets the delay-load helper carry on with its normal load.
  if (note != dliNotePreLoadLibrary || info == nullptr || info->szDll == nullptr) return nullptr;
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  // GetSystemDirectoryW returns the required size when the buffer is too small, so a length of
  // MAX_PATH or more means the path was truncated.
  if (length == 0 || length >= MAX_PATH) return nullptr;
  std::wstring path(folder, length);
  path += L'\\';
  // Each byte of the import name is widened as is, which is correct for ASCII DLL names.
  for (const char* c = info->szDll; *c != '\0'; ++c) path += static_cast<wchar_t>(*c);
  // For the pre-load note, the module handle returned as a FARPROC is the loaded DLL that the
  // helper uses.
  return reinterpret_cast<FARPROC>(
      ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

}  // namespace

// Must run before the first call into any delay-loaded DLL, because the hook only affects loads
// made after it is set.
void Win32DllSearchRestrict() {
  // Windows 8 and later, and Windows 7 with its update for it: DLLs loaded by name come from
  // the system folder only. Without it, at least the current folder is left out.
  using TSetDefaultDllDirectories = BOOL(WINAPI*)(DWORD);
  const auto setDefault =
      Win32OptionalFunction<TSetDefaultDllDirectories>(L"kernel32.dll", "SetDefaultDllDirectories");
  if (setDefault != nullptr) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
  ::SetDllDirectoryW(L"");
  __pfnDliNotifyHook2 = &SystemFolderDelayLoad;
}

// Redirection is per thread, and the saved value must be passed back to
// Wow64RevertWow64FsRedirection on the same thread. Where kernel32 lacks the export, the call
// fails and nothing is changed.
bool TWin32Process::Wow64DisableWow64FsRedirection(void** oldValue) {
  using TDisable = BOOL(WINAPI*)(PVOID*);
  auto disable = Win32OptionalFunction<TDisable>(L"kernel32.dll", "Wow64DisableWow64FsRedirection");
  return disable != nullptr && disable(oldValue) != FALSE;
}

bool TWin32Process::Wow64RevertWow64FsRedirection(void* oldValue) {
  using TRevert = BOOL(WINAPI*)(PVOID);
  auto revert = Win32OptionalFunction<TRevert>(L"kernel32.dll", "Wow64RevertWow64FsRedirection");
  return revert != nullptr && revert(oldValue) != FALSE;
}

// path must hold the folder text plus its terminator. The zeroed buffer keeps the text terminated
// for TextFromWide.
bool TWin32Process::SHGetSpecialFolderPathW(char16_t* path, int csidl, bool create) {
  wchar_t buffer[MAX_PATH + 1] = {};
  if (!::SHGetSpecialFolderPathW(nullptr, buffer, csidl, create ? TRUE : FALSE)) return false;
  const std::u16string text = TextFromWide(buffer);
  std::copy(text.begin(), text.end(), path);
  path[text.size()] = u'\0';
  return true;
}

// On input, *size counts characters, including the terminator. On success it is set to the name's
// length without the terminator. On failure it is set to whatever GetComputerNameW reported.
bool TWin32Process::GetComputerNameW(char16_t* buffer, win::DWORD* size) {
  if (size == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::wstring wide(*size, L'\0');
  DWORD length = *size;
  if (!::GetComputerNameW(wide.data(), &length)) {
    *size = length;
    return false;
  }
  // The copy includes the terminator that GetComputerNameW wrote after the name.
  std::copy(wide.begin(), wide.begin() + length + 1, buffer);
  *size = length;
  return true;
}

uint64_t TWin32Clock::GetTickCount64() { return ::GetTickCount64(); }

int64_t TWin32Clock::QueryPerformanceCounter() {
  LARGE_INTEGER value;
  ::QueryPerformanceCounter(&value);
  return value.QuadPart;
}

int64_t TWin32Clock::QueryPerformanceFrequency() {
  LARGE_INTEGER value;
  ::QueryPerformanceFrequency(&value);
  return value.QuadPart;
}

uint64_t TWin32Clock::GetSystemTimeAsFileTime() {
  FILETIME time;
  ::GetSystemTimeAsFileTime(&time);
  // FILETIME splits one 64-bit count of 100-nanosecond intervals into two halves, which are joined
  // here.
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

void TWin32Clock::Sleep(win::DWORD milliseconds) { ::Sleep(milliseconds); }

win::DWORD TWin32Platform::GetLastError() { return ::GetLastError(); }

void TWin32Platform::SetLastError(win::DWORD error) { ::SetLastError(error); }

bool Win32UnderWine() {
  // Wine's ntdll exports its version; Windows' does not.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
