// The Win32 backend's kernel events and thread figures.
#include <string>

#include "lib/host/uHost.h"
#include "lib/platform/uPlatformWin32.h"

// After the portable spellings (uWinApi.h), whose names its macros would replace.
#include <windows.h>

namespace {

// The record that the thread-naming exception carries (the debuggers' convention).
struct TThreadNameInfo {
  DWORD Type;   // 0x1000
  LPCSTR Name;  // 8-bit text
  DWORD ThreadId;
  DWORD Flags;  // 0
};

constexpr DWORD kThreadNameException = 0x406D1388;

// Swallows the thread-naming exception once a debugger (if any) has seen it: GCC has no
// structured exception handling, so a vectored handler plays the part of the empty handler.
LONG CALLBACK ThreadNameExceptionHandler(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode == kThreadNameException) {
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

win::HANDLE TWin32Threads::CreateEventW(bool manualReset, bool initialState,
                                        std::u16string_view name) {
  const std::wstring wide = TextToWide(name);
  return ::CreateEventW(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE,
                        name.empty() ? nullptr : wide.c_str());
}

bool TWin32Threads::SetEvent(win::HANDLE event) { return ::SetEvent(event) != FALSE; }

bool TWin32Threads::ResetEvent(win::HANDLE event) { return ::ResetEvent(event) != FALSE; }

win::DWORD TWin32Threads::WaitForSingleObject(win::HANDLE event, win::DWORD milliseconds) {
  return ::WaitForSingleObject(event, milliseconds);
}

bool TWin32Threads::CloseHandle(win::HANDLE event) { return ::CloseHandle(event) != FALSE; }

bool TWin32Threads::GetThreadTimes(uint64_t* kernelTime, uint64_t* userTime) {
  return HostThreadTimes(kernelTime, userTime);
}

bool TWin32Threads::QueryThreadCycleTime(uint64_t* cycles) {
  if (cycles == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  ULONG64 value = 0;
  if (!::QueryThreadCycleTime(::GetCurrentThread(), &value)) return false;
  *cycles = value;
  return true;
}

void TWin32Threads::SetThreadNameForDebugger(win::DWORD threadId, std::u16string_view name) {
  // Without a debugger nobody listens; raising would only cost.
  if (!::IsDebuggerPresent()) return;
  const std::wstring wide = TextToWide(name);
  const int size = ::WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(size > 0 ? static_cast<size_t>(size) : 1, '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, narrow.data(), size, nullptr, nullptr);
  }
  TThreadNameInfo info{0x1000, narrow.c_str(), threadId, 0};
  void* handler = ::AddVectoredExceptionHandler(0, ThreadNameExceptionHandler);
  ::RaiseException(kThreadNameException, 0, sizeof(info) / sizeof(ULONG_PTR),
                   reinterpret_cast<const ULONG_PTR*>(&info));
  if (handler != nullptr) ::RemoveVectoredExceptionHandler(handler);
}
