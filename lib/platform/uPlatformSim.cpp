// The simulated Windows machine.
#include "lib/platform/uPlatformSim.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "lib/host/uHost.h"
#include "lib/host/uHostProcess.h"

namespace {

// The last-error code is kept per thread, as Windows keeps it, so a failing Sim call on one thread
// does not change what another thread reads through SimLastError.
thread_local win::DWORD GLastError = win::ERROR_SUCCESS;

// FILETIME of 1970-01-01, the system clock's epoch.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

}  // namespace

// --- Page memory ---

void* TSimMemory::VirtualAlloc(void* address, size_t size, win::DWORD allocationType,
                               win::DWORD protect) {
  // Counted before any check, so AllocCalls includes calls refused for their arguments or for the
  // commit limit.
  FAllocCalls.fetch_add(1);
  // Only the use the library makes is modelled: fresh committed read/write pages.
  if (address != nullptr) {
    // Only a null address is accepted; a request for a chosen placement is refused instead of
    // modelled.
    SimSetLastError(win::ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  if (size == 0 || (allocationType & win::MEM_COMMIT) == 0 || protect != win::PAGE_READWRITE) {
    SimSetLastError(win::ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Guards the round-up below: for sizes within a page of SIZE_MAX, size + kPageSize - 1 would
  // wrap.
  if (size > SIZE_MAX - kPageSize) {
    SimSetLastError(win::ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Rounds up to whole 4096-byte pages, so 5000 bytes become 8192 and 4096 stays 4096. This
  // rounded size is what counts against the commit limit.
  const size_t rounded = (size + kPageSize - 1) / kPageSize * kPageSize;
  TMutexLock guard(FLock);
  // The request is compared with the room left rather than added to FCommitted, so the default
  // limit of UINT64_MAX cannot make the sum overflow.
  if (rounded > FCommitLimit - FCommitted) {
    SimSetLastError(win::ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Whole allocation-granularity blocks, aligned as Windows aligns them, and zero as Windows'
  // fresh pages are.
  const size_t reserved =
      (rounded + kAllocationGranularity - 1) / kAllocationGranularity * kAllocationGranularity;
  // The record keeps the page-rounded size for the commit count, while the host gets the larger
  // granularity-rounded size. For example, 8192 committed bytes reserve one 65536-byte block.
  TAllocation allocation;
  allocation.Committed = rounded;
  void* block = HostBlockAllocate(reserved, allocation);
  if (block == nullptr) {
    SimSetLastError(win::ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Keyed by the returned address, which is what VirtualFree looks up. The commit count rises only
  // once the host block exists, so a failed host allocation leaves it unchanged.
  FAllocations.emplace(block, allocation);
  FCommitted += rounded;
  return block;
}

// Only a whole release (MEM_RELEASE with size 0) is accepted; decommitting part of a block fails
// with ERROR_INVALID_PARAMETER.
bool TSimMemory::VirtualFree(void* address, size_t size, win::DWORD freeType) {
  if (freeType != win::MEM_RELEASE || size != 0) {
    SimSetLastError(win::ERROR_INVALID_PARAMETER);
    return false;
  }
  TMutexLock guard(FLock);
  // The address must be exactly one that VirtualAlloc returned. A pointer inside a block, or a
  // block already freed, is not found.
  auto it = FAllocations.find(address);
  if (it == FAllocations.end()) {
    SimSetLastError(win::ERROR_INVALID_ADDRESS);
    return false;
  }
  // Subtracts the same rounded size that was counted at allocation, so BytesCommitted returns to
  // its earlier value.
  FCommitted -= it->second.Committed;
  HostBlockFree(it->second);
  FAllocations.erase(it);
  return true;
}

uint64_t TSimMemory::HeapBytesInUse() { return HostHeapBytesInUse(); }

// The new limit is checked only by later VirtualAlloc calls; blocks already committed stay.
void TSimMemory::SetCommitLimit(uint64_t bytes) {
  TMutexLock guard(FLock);
  FCommitLimit = bytes;
}

uint64_t TSimMemory::BytesCommitted() const {
  TMutexLock guard(FLock);
  return FCommitted;
}

size_t TSimMemory::AllocationCount() const {
  TMutexLock guard(FLock);
  return FAllocations.size();
}

// --- Process ---

std::u16string TSimProcess::GetModuleFileNameW(void* module) {
  // Only module null, the running executable, has a file name here; any other handle fails.
  if (module != nullptr) {
    SimSetLastError(win::ERROR_INVALID_HANDLE);
    return {};
  }
  TMutexLock guard(FLock);
  return FModuleFileName;
}

void TSimProcess::OutputDebugStringW(std::u16string_view text) {
  TMutexLock guard(FLock);
  // Each call is appended and kept, and DebugOutput returns a copy of the whole list.
  FDebugOutput.emplace_back(text);
}

win::DWORD TSimProcess::GetCurrentThreadId() {
  // A real thread's id, as Windows gives it: the host's, so that a thread has one id everywhere
  // (in log lines, crash frames, lock owners and the job pool's workers).
  return HostThreadId();
}

void TSimProcess::SetModuleFileName(std::u16string path) {
  TMutexLock guard(FLock);
  FModuleFileName = std::move(path);
}

std::u16string TSimProcess::GetCommandLineW() {
  TMutexLock guard(FLock);
  // While SetCommandLine has not been called, the host's command line is read afresh on each call.
  return FCommandLine ? *FCommandLine : HostCommandLine();
}

void TSimProcess::SetCommandLine(std::u16string commandLine) {
  TMutexLock guard(FLock);
  FCommandLine = std::move(commandLine);
}

std::vector<std::u16string> TSimProcess::DebugOutput() const {
  TMutexLock guard(FLock);
  return FDebugOutput;
}

// A Wow64 thread is redirected unless it has an entry in FRedirectionOff; threads of other bitness
// never are.
bool TSimProcess::Wow64RedirectionActive() const {
  if (!IsWow64()) return false;
  TMutexLock guard(FLock);
  return FRedirectionOff.count(std::this_thread::get_id()) == 0;
}

// The old value handed out is the thread's previous state: null for on, 1 for off.
bool TSimProcess::Wow64DisableWow64FsRedirection(void** oldValue) {
  if (!IsWow64()) {
    SimSetLastError(win::ERROR_INVALID_FUNCTION);
    return false;
  }
  if (oldValue == nullptr) {
    SimSetLastError(win::ERROR_INVALID_PARAMETER);
    return false;
  }
  TMutexLock guard(FLock);
  // emplace inserts only when the thread has no entry, so a false .second means redirection was
  // already off. The old value then reports 1, and a nested disable and revert pair leaves it off.
  const bool wasOff = !FRedirectionOff.emplace(std::this_thread::get_id(), true).second;
  *oldValue = wasOff ? reinterpret_cast<void*>(uintptr_t{1}) : nullptr;
  return true;
}

bool TSimProcess::Wow64RevertWow64FsRedirection(void* oldValue) {
  if (!IsWow64()) {
    SimSetLastError(win::ERROR_INVALID_FUNCTION);
    return false;
  }
  // The pointer carries only the 0 or 1 that Wow64DisableWow64FsRedirection wrote; any other value
  // is refused.
  const auto state = reinterpret_cast<uintptr_t>(oldValue);
  if (state > 1) {
    SimSetLastError(win::ERROR_INVALID_PARAMETER);
    return false;
  }
  TMutexLock guard(FLock);
  // Reverting to 1 keeps redirection off for the thread (an outer disable still holds); reverting
  // to null switches it back on.
  if (state == 1) {
    FRedirectionOff[std::this_thread::get_id()] = true;
  } else {
    FRedirectionOff.erase(std::this_thread::get_id());
  }
  return true;
}

bool TSimProcess::SHGetSpecialFolderPathW(char16_t* path, int csidl, bool create) {
  // CSIDL_PROGRAM_FILES follows the process: a 32-bit process on 64-bit Windows gets the x86
  // folder. CSIDL_PROGRAM_FILESX86 follows only Windows' bitness.
  const bool x86OnX64 = Bitness() == TSimBitness::Windows64Process32;
  const bool windows64 = IsWindows64();
  std::u16string folder;
  switch (csidl) {
    case win::CSIDL_PROGRAM_FILES:
      folder = x86OnX64 ? u"C:\\Program Files (x86)" : u"C:\\Program Files";
      break;
    case win::CSIDL_PROGRAM_FILESX86:
      folder = windows64 ? u"C:\\Program Files (x86)" : u"C:\\Program Files";
      break;
    case win::CSIDL_WINDOWS:
      folder = u"C:\\Windows";
      break;
    case win::CSIDL_SYSTEM:
      folder = u"C:\\Windows\\System32";
      break;
    case win::CSIDL_COMMON_APPDATA:
      folder = u"C:\\ProgramData";
      break;
    case win::CSIDL_APPDATA:
      folder = u"C:\\Users\\User\\AppData\\Roaming";
      break;
    case win::CSIDL_LOCAL_APPDATA:
      folder = u"C:\\Users\\User\\AppData\\Local";
      break;
    default:
      SimSetLastError(win::ERROR_FILE_NOT_FOUND);
      return false;
  }
  if (create) {
    // Every missing folder on the way, from the top down.
    for (size_t at = folder.find(u'\\', 3);; at = folder.find(u'\\', at + 1)) {
      FMachine.Files().CreateDirectoryW(folder.substr(0, at));
      if (at == std::u16string::npos) break;
    }
  }
  // The caller's buffer must have room for the folder and its terminating null.
  std::copy(folder.begin(), folder.end(), path);
  path[folder.size()] = u'\0';
  return true;
}

bool TSimProcess::GetComputerNameW(char16_t* buffer, win::DWORD* size) {
  if (size == nullptr) {
    SimSetLastError(win::ERROR_INVALID_PARAMETER);
    return false;
  }
  TMutexLock guard(FLock);
  // As Windows does, a buffer too small for the name and its null fails and reports the size
  // needed, null included. For "SIMPC" *size becomes 6; on success it is the length without the
  // null, 5.
  if (buffer == nullptr || *size <= FComputerName.size()) {
    *size = static_cast<win::DWORD>(FComputerName.size() + 1);
    SimSetLastError(win::ERROR_BUFFER_OVERFLOW);
    return false;
  }
  std::copy(FComputerName.begin(), FComputerName.end(), buffer);
  buffer[FComputerName.size()] = u'\0';
  *size = static_cast<win::DWORD>(FComputerName.size());
  return true;
}

void TSimProcess::SetComputerName(std::u16string name) {
  TMutexLock guard(FLock);
  FComputerName = std::move(name);
}

// --- Clock ---

uint64_t TSimClock::RealTicks100ns() const {
  // The steady clock in 100 ns units, which matches QueryPerformanceFrequency of 10,000,000 a
  // second.
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() /
                               100);
}

uint64_t TSimClock::RealFileTime() const {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Adding the epoch's FILETIME turns time since 1970 into 100 ns intervals on the FILETIME scale.
  return kUnixEpochAsFileTime +
         static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() /
                               100);
}

uint64_t TSimClock::GetTickCount64() {
  // 10,000 ticks of 100 ns make one millisecond.
  return (FDriven ? FTicks100ns.load() : RealTicks100ns()) / 10'000;
}

int64_t TSimClock::QueryPerformanceCounter() {
  return static_cast<int64_t>(FDriven ? FTicks100ns.load() : RealTicks100ns());
}

uint64_t TSimClock::GetSystemTimeAsFileTime() {
  return FDriven ? FFileTime.load() : RealFileTime();
}

void TSimClock::Sleep(win::DWORD milliseconds) {
  if (FDriven) {
    Advance(milliseconds);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

void TSimClock::SetDriven(bool driven) {
  // Only a switch from real to driven seeds the frozen values from real time. Calling it again
  // while driven does not reset the clock.
  if (driven && !FDriven) {
    FTicks100ns = RealTicks100ns();
    FFileTime = RealFileTime();
  }
  FDriven = driven;
  // Timed waits switch between real time and the driven clock.
  FMachine.User().ClockMoved();
  FMachine.Threads().ClockMoved();
}

void TSimClock::Advance(uint64_t milliseconds) {
  // Both counters move by the same amount, so tick counts and wall-clock time stay in step.
  FTicks100ns.fetch_add(milliseconds * 10'000);
  FFileTime.fetch_add(milliseconds * 10'000);
  FMachine.User().ClockMoved();
  FMachine.Threads().ClockMoved();
}

void TSimClock::SetSystemTime(uint64_t fileTime) {
  // Driven first, so that seeding from real time cannot overwrite the file time set next.
  SetDriven(true);
  FFileTime = fileTime;
}

// --- The machine ---

TSimMachine::TSimMachine(std::filesystem::path hostRoot) : FFiles(*this, std::move(hostRoot)) {
  SetDesktopShell(TSimToken());
}

void TSimMachine::SetDesktopShell(std::optional<TSimToken> token) {
  // Any previous shell window is removed first, so a second call replaces the shell rather than
  // adding one. A null token leaves no shell running.
  if (FShellWindow != nullptr) FUser.RemoveForeignWindow(FShellWindow);
  FShellWindow = nullptr;
  if (!token) return;
  FSecurity.SetToken(kShellProcessId, std::move(*token));
  FShellWindow =
      FUser.AddForeignWindow(u"Progman", u"Program Manager", kShellProcessId, kShellProcessId + 4);
}

TSimToken TSimMachine::RunningToken() const { return FSecurity.Token(FProcess.ProcessId()); }

bool TSimMachine::RunningElevated() const { return RunningToken().Elevated(); }

bool TSimMachine::RunningVirtualized() const {
  const TSimToken token = RunningToken();
  // Writes are virtualized only when the token has virtualization on, is not elevated, and the
  // process is not 64-bit.
  return token.VirtualizationEnabled && !token.Elevated() &&
         FProcess.Bitness() != TSimBitness::Windows64Process64;
}

TSimToken TSimMachine::ElevatedToken() const {
  TSimToken token = RunningToken();
  // The high-integrity label is what makes Elevated() true for this token.
  token.IntegrityLabel = {win::SECURITY_MANDATORY_HIGH_RID};
  // An elevated administrator holds these as well; virtualization is off for it.
  for (const char16_t* name :
       {u"SeShutdownPrivilege", u"SeDebugPrivilege", u"SeBackupPrivilege", u"SeRestorePrivilege",
        u"SeTakeOwnershipPrivilege", u"SeLoadDriverPrivilege", u"SeSecurityPrivilege",
        u"SeSystemtimePrivilege", u"SeImpersonatePrivilege", u"SeCreateGlobalPrivilege",
        u"SeIncreaseQuotaPrivilege"}) {
    // emplace keeps a privilege the token already holds, such as SeShutdownPrivilege, with its
    // enabled state; the missing ones are added disabled.
    token.Privileges.emplace(name, false);
  }
  token.VirtualizationEnabled = false;
  return token;
}

void TSimMachine::SetElevated(bool elevated) {
  // Leaving elevation installs a fresh default token, so any other changes made to the running
  // process's token are dropped.
  FSecurity.SetToken(FProcess.ProcessId(), elevated ? ElevatedToken() : TSimToken());
}

// --- Last error ---

void SimSetLastError(win::DWORD error) { GLastError = error; }

win::DWORD SimLastError() { return GLastError; }

// Reads the same thread-local code that every Sim area sets through SimSetLastError.
win::DWORD TSimPlatform::GetLastError() { return SimLastError(); }

void TSimPlatform::SetLastError(win::DWORD error) { SimSetLastError(error); }
