// The Windows host process: a walk of its heaps, GetModuleFileNameW, GetCommandLineW and
// CommandLineToArgvW, GetThreadTimes, QueryThreadCycleTime.
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <string>
#include <vector>

#include "lib/host/uHost.h"
#include "lib/platform/uPlatformText.h"

namespace {

uint64_t FileTimeValue(const FILETIME& time) {
  // The two 32-bit halves are joined into one 64-bit count of the FILETIME's 100-ns units.
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

uint64_t HostHeapBytesInUse() {
  std::vector<HANDLE> heaps(16);
  for (;;) {
    // GetProcessHeaps returns the total number of heaps even when the buffer is too small. The
    // buffer then grows to that count and the call is retried, since heaps may be created between
    // calls.
    const DWORD count = ::GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (count <= heaps.size()) {
      heaps.resize(count);
      break;
    }
    heaps.resize(count);
  }
  uint64_t total = 0;
  for (HANDLE heap : heaps) {
    // Each heap is locked so the walk sees a stable heap. A heap that cannot be locked is left out
    // of the total.
    if (!::HeapLock(heap)) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (::HeapWalk(heap, &entry)) {
      // Only busy (allocated) blocks are added, using their data size.
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) total += entry.cbData;
    }
    ::HeapUnlock(heap);
  }
  return total;
}

std::u16string HostModuleFileName(void* module) {
  // Grows the buffer until the whole path fits (long paths exceed MAX_PATH).
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(static_cast<HMODULE>(module), buffer.data(),
                                              static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A length below the buffer size means the path was not truncated. A truncated path fills the
    // buffer exactly.
    if (length < buffer.size()) return TextFromWide(std::wstring_view(buffer.data(), length));
    // Growth stops at 32768 characters, and an empty text is returned then.
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::u16string HostExecutablePath() { return HostModuleFileName(nullptr); }

std::u16string HostCommandLine() {
  const wchar_t* commandLine = ::GetCommandLineW();
  return commandLine != nullptr ? TextFromWide(commandLine) : std::u16string();
}

std::vector<std::u16string> HostArguments() {
  const std::wstring commandLine = TextToWide(HostCommandLine());
  int count = 0;
  wchar_t** list = ::CommandLineToArgvW(commandLine.c_str(), &count);
  std::vector<std::u16string> arguments;
  // When splitting fails, the list is null and the result is empty. The list must be freed with
  // LocalFree.
  if (!list) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(TextFromWide(list[i]));
  ::LocalFree(list);
  return arguments;
}

bool HostThreadTimes(uint64_t* kernelTime, uint64_t* userTime) {
  // A null output pointer fails the call with ERROR_INVALID_PARAMETER as the last error.
  if (kernelTime == nullptr || userTime == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  FILETIME creation, exit, kernel, user;
  if (!::GetThreadTimes(::GetCurrentThread(), &creation, &exit, &kernel, &user)) return false;
  *kernelTime = FileTimeValue(kernel);
  *userTime = FileTimeValue(user);
  return true;
}

uint64_t HostThreadCycles() {
  ULONG64 cycles = 0;
  // 0 is also the result when the query fails.
  if (!::QueryThreadCycleTime(::GetCurrentThread(), &cycles)) return 0;
  return cycles;
}
