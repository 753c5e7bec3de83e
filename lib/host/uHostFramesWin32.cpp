// The Windows host's stacks: RtlCaptureStackBackTrace on the calling thread; another thread is
// suspended and walked from its context (RtlVirtualUnwind on x64, the frame-pointer chain on
// x86). Threads from a Toolhelp snapshot, thread names through Get/SetThreadDescription where
// the system has them, the module of an address from GetModuleHandleExW.
#include <windows.h>
// After windows.h.
#include <algorithm>
#include <cstddef>
#include <tlhelp32.h>

#include "lib/host/uHost.h"
#include "lib/host/uHostFrames.h"
#include "lib/host/uHostProcess.h"
#include "lib/platform/uPlatformText.h"

namespace {

constexpr int kMaxFrames = 256;

using TGetThreadDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
using TSetThreadDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Windows 10 (1607) and Wine have them; Windows 7 does not.
template <typename TFunction>
TFunction Kernel32Function(const char* name) {
  const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  return kernel32 != nullptr ? reinterpret_cast<TFunction>(
                                   reinterpret_cast<void*>(::GetProcAddress(kernel32, name)))
                             : nullptr;
}

HMODULE OwnModule() {
  static const HMODULE module = [] {
    HMODULE handle = nullptr;
    ::GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&HostStackCapture), &handle);
    return handle;
  }();
  return module;
}

// The committed stack above `pointer` (the thread's stack pointer): reads between the pointer
// and its end are safe.
uintptr_t StackEnd(uintptr_t pointer) {
  MEMORY_BASIC_INFORMATION region{};
  if (::VirtualQuery(reinterpret_cast<const void*>(pointer), &region, sizeof region) == 0) {
    return pointer;
  }
  return reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
}

// Walks a suspended thread's stack from its context into `frames`; allocates nothing (the
// thread may hold the heap's lock). Returns the count.
int WalkContext(CONTEXT& context, uintptr_t* frames) {
  int count = 0;
#if defined(_M_X64) || defined(__x86_64__)
  const uintptr_t stackEnd = StackEnd(context.Rsp);
  while (count < kMaxFrames && context.Rip != 0) {
    frames[count++] = context.Rip;
    DWORD64 imageBase = 0;
    PRUNTIME_FUNCTION function = ::RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
    if (function != nullptr) {
      void* handlerData = nullptr;
      DWORD64 establisherFrame = 0;
      ::RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context,
                         &handlerData, &establisherFrame, nullptr);
    } else {
      // A leaf routine: the return address is on top of the stack.
      if (context.Rsp < 8 || context.Rsp + 8 > stackEnd) break;
      context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
      context.Rsp += 8;
    }
    if (context.Rsp == 0 || context.Rsp >= stackEnd) break;
  }
#elif defined(_M_IX86) || defined(__i386__)
  const uintptr_t stackEnd = StackEnd(context.Esp);
  frames[count++] = context.Eip;
  uintptr_t frame = context.Ebp;
  while (count < kMaxFrames && frame >= context.Esp && frame + 8 <= stackEnd && frame % 4 == 0) {
    const auto* words = reinterpret_cast<const uintptr_t*>(frame);
    if (words[1] == 0) break;
    frames[count++] = words[1];
    if (words[0] <= frame) break;
    frame = words[0];
  }
#else
  (void)context;
  (void)frames;
#endif
  return count;
}

}  // namespace

std::u16string HostSystemThreadName(uint32_t threadId) {
  static const auto get = Kernel32Function<TGetThreadDescription>("GetThreadDescription");
  if (get == nullptr) return u"";
  const HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId);
  if (thread == nullptr) return u"";
  std::u16string name;
  PWSTR description = nullptr;
  if (SUCCEEDED(get(thread, &description)) && description != nullptr) {
    for (const wchar_t* c = description; *c != L'\0'; ++c) name += static_cast<char16_t>(*c);
    ::LocalFree(description);
  }
  ::CloseHandle(thread);
  return name;
}

void HostSystemThreadNameSet(uint32_t threadId, std::u16string_view name) {
  static const auto set = Kernel32Function<TSetThreadDescription>("SetThreadDescription");
  if (set == nullptr) return;
  const HANDLE thread = ::OpenThread(THREAD_SET_LIMITED_INFORMATION, FALSE, threadId);
  if (thread == nullptr) return;
  const std::wstring wide = TextToWide(name);
  set(thread, wide.c_str());
  ::CloseHandle(thread);
}

__attribute__((noinline)) THostStack HostStackCapture(int skip) {
  THostStack stack;
  // At most 62 frames per call on older systems; go on from where the last call ended.
  void* frames[62];
  ULONG from = 0;
  while (stack.Addresses.size() < kMaxFrames) {
    const USHORT count = ::RtlCaptureStackBackTrace(from, 62, frames, nullptr);
    for (USHORT i = 0; i < count; ++i) {
      stack.Addresses.push_back(reinterpret_cast<uintptr_t>(frames[i]));
    }
    if (count < 62) break;
    from += count;
  }
  // The caller's frame is the one this routine returns into.
  const auto caller = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  size_t first = 0;
  while (first < stack.Addresses.size() && stack.Addresses[first] != caller) ++first;
  if (first == stack.Addresses.size()) first = 1;
  first += static_cast<size_t>(skip > 0 ? skip : 0);
  stack.Addresses.erase(stack.Addresses.begin(),
                        stack.Addresses.begin() +
                            static_cast<std::ptrdiff_t>(std::min(first, stack.Addresses.size())));
  return stack;
}

__attribute__((noinline)) bool HostThreadStackCapture(uint32_t threadId, THostStack& stack) {
  stack = THostStack();
  if (threadId == ::GetCurrentThreadId()) {
    stack = HostStackCapture(1);
    return true;
  }
  const HANDLE thread = ::OpenThread(
      THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, threadId);
  if (thread == nullptr) return false;
  uintptr_t frames[kMaxFrames];
  int count = 0;
  if (::SuspendThread(thread) != static_cast<DWORD>(-1)) {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_FULL;
    if (::GetThreadContext(thread, &context)) count = WalkContext(context, frames);
    ::ResumeThread(thread);
  }
  ::CloseHandle(thread);
  stack.Addresses.assign(frames, frames + count);
  stack.FirstIsExact = count > 0;
  return count > 0;
}

std::vector<uint32_t> HostThreadIds() {
  std::vector<uint32_t> ids;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  const DWORD process = ::GetCurrentProcessId();
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == process) ids.push_back(entry.th32ThreadID);
  }
  ::CloseHandle(snapshot);
  return ids;
}

bool HostCodeModuleOf(uintptr_t address, THostCodeModule& module) {
  module = THostCodeModule();
  HMODULE handle = nullptr;
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(address), &handle) ||
      handle == nullptr) {
    return false;
  }
  module.Base = reinterpret_cast<uintptr_t>(handle);
  module.Own = handle == OwnModule();
  const std::u16string path = HostModuleFileName(handle);
  const size_t slash = path.find_last_of(u"\\/");
  module.Name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  return true;
}

std::u16string HostOwnModulePath() { return HostModuleFileName(OwnModule()); }
