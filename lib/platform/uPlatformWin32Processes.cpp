// The Win32 backend of starting processes, waiting for them and handing files to the shell.
#include "lib/platform/uPlatformWin32.h"

// After the portable spellings (uWinApi.h), whose names its macros would replace.
#include <windows.h>

#include <shellapi.h>

#include <cstddef>
#include <string>

static_assert(sizeof(win::STARTUPINFOW) == sizeof(STARTUPINFOW));
static_assert(offsetof(win::STARTUPINFOW, hStdError) == offsetof(STARTUPINFOW, hStdError));
static_assert(sizeof(win::PROCESS_INFORMATION) == sizeof(PROCESS_INFORMATION));
static_assert(offsetof(win::SHELLEXECUTEINFOW, hProcess) == offsetof(SHELLEXECUTEINFOW, hProcess));

namespace {

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// A NUL-terminated wide copy, or null for empty text (the argument the call treats as absent).
const wchar_t* OrNull(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

bool TWin32Process::CreateProcessW(std::u16string_view applicationName, char16_t* commandLine,
                                   win::DWORD creationFlags, const void* environment,
                                   std::u16string_view currentDirectory,
                                   const win::STARTUPINFOW* startupInfo,
                                   win::PROCESS_INFORMATION* processInformation) {
  const std::wstring application = Wide(applicationName);
  const std::wstring folder = Wide(currentDirectory);
  return ::CreateProcessW(
             OrNull(application), reinterpret_cast<wchar_t*>(commandLine), nullptr, nullptr, FALSE,
             creationFlags, const_cast<void*>(environment), OrNull(folder),
             reinterpret_cast<STARTUPINFOW*>(const_cast<win::STARTUPINFOW*>(startupInfo)),
             reinterpret_cast<PROCESS_INFORMATION*>(processInformation)) != FALSE;
}

bool TWin32Process::CreateProcessAsUserW(win::HANDLE token, std::u16string_view applicationName,
                                         char16_t* commandLine, win::DWORD creationFlags,
                                         const void* environment,
                                         std::u16string_view currentDirectory,
                                         const win::STARTUPINFOW* startupInfo,
                                         win::PROCESS_INFORMATION* processInformation) {
  const std::wstring application = Wide(applicationName);
  const std::wstring folder = Wide(currentDirectory);
  return ::CreateProcessAsUserW(
             token, OrNull(application), reinterpret_cast<wchar_t*>(commandLine), nullptr, nullptr,
             FALSE, creationFlags, const_cast<void*>(environment), OrNull(folder),
             reinterpret_cast<STARTUPINFOW*>(const_cast<win::STARTUPINFOW*>(startupInfo)),
             reinterpret_cast<PROCESS_INFORMATION*>(processInformation)) != FALSE;
}

win::DWORD TWin32Process::WaitForSingleObject(win::HANDLE handle, win::DWORD milliseconds) {
  return ::WaitForSingleObject(handle, milliseconds);
}

bool TWin32Process::GetExitCodeProcess(win::HANDLE process, win::DWORD* exitCode) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return false;
  if (exitCode != nullptr) *exitCode = code;
  return true;
}

bool TWin32Process::ShellExecuteExW(win::SHELLEXECUTEINFOW* info) {
  if (info == nullptr || info->cbSize != sizeof(win::SHELLEXECUTEINFOW)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  SHELLEXECUTEINFOW record{};
  record.cbSize = sizeof(record);
  record.fMask = info->fMask;
  record.hwnd = static_cast<HWND>(info->hwnd);
  record.lpVerb = reinterpret_cast<const wchar_t*>(info->lpVerb);
  record.lpFile = reinterpret_cast<const wchar_t*>(info->lpFile);
  record.lpParameters = reinterpret_cast<const wchar_t*>(info->lpParameters);
  record.lpDirectory = reinterpret_cast<const wchar_t*>(info->lpDirectory);
  record.nShow = info->nShow;
  const BOOL done = ::ShellExecuteExW(&record);
  info->hInstApp = record.hInstApp;
  info->hProcess = record.hProcess;
  return done != FALSE;
}

bool TWin32Process::CloseHandle(win::HANDLE handle) { return ::CloseHandle(handle) != FALSE; }
