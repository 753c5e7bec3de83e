// The Linux host's stacks: backtrace() on the calling thread; another thread is asked through a
// real-time signal whose handler takes the backtrace there. Threads from /proc/self/task, the
// module of an address from dladdr.
#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sys/syscall.h>

#include "lib/host/uHost.h"
#include "lib/host/uHostFrames.h"
#include "lib/host/uHostProcess.h"
#include "lib/platform/uPlatformText.h"
#include "lib/platform/uThreadSafety.h"

namespace {

constexpr int kMaxFrames = 256;

// The request to another thread. One at a time (GRequestLock); the handler writes Frames and
// Count only after it has moved State from Requested to Capturing.
enum : int { kIdle, kRequested, kCapturing, kCaptured };
struct TRequest {
  std::atomic<int> State{kIdle};
  std::atomic<pid_t> Target{0};
  void* Frames[kMaxFrames];
  int Count = 0;
  uintptr_t InterruptedAt = 0;
  sem_t Done;
};
TMutex GRequestLock;
TRequest GRequest GUARDED_BY(GRequestLock);
std::once_flag GHandlerInstalled;

int CaptureSignal() { return SIGRTMIN + 4; }

uintptr_t InterruptedAddress(void* context) {
  const auto* ucontext = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(ucontext->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<uintptr_t>(ucontext->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(ucontext->uc_mcontext.pc);
#else
  (void)ucontext;
  return 0;
#endif
}

// Left out of the analysis: a signal handler cannot take GRequestLock. It touches the request
// only after moving State from Requested to Capturing, while the requester holds the lock and
// waits for it.
void CaptureHandler(int, siginfo_t*, void* context) NO_THREAD_SAFETY_ANALYSIS {
  const int savedErrno = errno;
  if (GRequest.Target.load() == static_cast<pid_t>(::syscall(SYS_gettid))) {
    int expected = kRequested;
    if (GRequest.State.compare_exchange_strong(expected, kCapturing)) {
      GRequest.InterruptedAt = InterruptedAddress(context);
      GRequest.Count = ::backtrace(GRequest.Frames, kMaxFrames);
      GRequest.State = kCaptured;
      ::sem_post(&GRequest.Done);
    }
  }
  errno = savedErrno;
}

void InstallHandler() {
  ::sem_init(&GRequest.Done, 0, 0);
  // The first backtrace loads the unwinder; that must not happen inside the handler.
  void* warm[4];
  ::backtrace(warm, 4);
  struct sigaction action {};
  action.sa_sigaction = CaptureHandler;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(CaptureSignal(), &action, nullptr);
}

// Waits for the handler at most `milliseconds`; false on time-out.
bool WaitDone(int milliseconds) REQUIRES(GRequestLock) {
  timespec until{};
  ::clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += milliseconds / 1000;
  until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  while (::sem_timedwait(&GRequest.Done, &until) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

uintptr_t OwnBase() {
  static const uintptr_t base = [] {
    Dl_info info{};
    return ::dladdr(reinterpret_cast<void*>(&HostStackCapture), &info) != 0
               ? reinterpret_cast<uintptr_t>(info.dli_fbase)
               : uintptr_t{0};
  }();
  return base;
}

}  // namespace

std::u16string HostSystemThreadName(uint32_t threadId) {
  const std::string comm = ReadFirstLine("/proc/self/task/" + std::to_string(threadId) + "/comm");
  // A thread that nobody named carries the program's name.
  if (comm.empty() || comm == ReadFirstLine("/proc/self/comm")) return u"";
  return TextFromUtf8(comm);
}

void HostSystemThreadNameSet(uint32_t threadId, std::u16string_view name) {
  // An unnamed thread carries the program's name.
  std::string comm = name.empty() ? ReadFirstLine("/proc/self/comm") : TextToUtf8(name);
  if (comm.size() > 15) comm.resize(15);
  std::ofstream out("/proc/self/task/" + std::to_string(threadId) + "/comm");
  out << comm;
}

__attribute__((noinline)) THostStack HostStackCapture(int skip) {
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  // The caller's frame is the one this routine returns into (a sanitizer's wrapper of
  // backtrace may add frames of its own before it).
  const void* caller = __builtin_return_address(0);
  int first = 0;
  while (first < count && frames[first] != caller) ++first;
  if (first == count) first = 1;
  THostStack stack;
  for (int i = first + (skip > 0 ? skip : 0); i < count; ++i) {
    stack.Addresses.push_back(reinterpret_cast<uintptr_t>(frames[i]));
  }
  return stack;
}

__attribute__((noinline)) bool HostThreadStackCapture(uint32_t threadId, THostStack& stack) {
  stack = THostStack();
  if (threadId == HostThreadId()) {
    stack = HostStackCapture(1);
    return true;
  }
  std::call_once(GHandlerInstalled, InstallHandler);
  TMutexLock lock(GRequestLock);
  // A handler that finished after an earlier request gave up left its post behind.
  int state = GRequest.State.load();
  if (state == kCaptured) {
    ::sem_trywait(&GRequest.Done);
    GRequest.State = kIdle;
  } else if (state != kIdle) {
    return false;  // still stuck in an earlier capture
  }
  GRequest.Count = 0;
  GRequest.Target = static_cast<pid_t>(threadId);
  GRequest.State = kRequested;
  if (::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(threadId), CaptureSignal()) != 0) {
    GRequest.State = kIdle;
    return false;
  }
  if (!WaitDone(1000)) {
    int expected = kRequested;
    if (GRequest.State.compare_exchange_strong(expected, kIdle)) return false;
    // The handler has begun: it finishes soon unless the unwinder itself is stuck.
    if (!WaitDone(1000)) return false;
  }
  // The handler's own frame and the signal trampoline come before the interrupted code.
  int first = 0;
  while (first < GRequest.Count &&
         reinterpret_cast<uintptr_t>(GRequest.Frames[first]) != GRequest.InterruptedAt) {
    ++first;
  }
  if (first == GRequest.Count) first = GRequest.Count > 2 ? 2 : 0;
  for (int i = first; i < GRequest.Count; ++i) {
    stack.Addresses.push_back(reinterpret_cast<uintptr_t>(GRequest.Frames[i]));
  }
  stack.FirstIsExact = GRequest.InterruptedAt != 0 && !stack.Addresses.empty() &&
                       stack.Addresses.front() == GRequest.InterruptedAt;
  GRequest.State = kIdle;
  return !stack.Addresses.empty();
}

std::vector<uint32_t> HostThreadIds() {
  std::vector<uint32_t> ids;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0') ids.push_back(static_cast<uint32_t>(id));
  }
  ::closedir(dir);
  return ids;
}

bool HostCodeModuleOf(uintptr_t address, THostCodeModule& module) {
  module = THostCodeModule();
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(address), &info) == 0) return false;
  module.Base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  module.Own = module.Base == OwnBase();
  std::string path = module.Own ? TextToUtf8(HostOwnModulePath())
                                : (info.dli_fname != nullptr ? info.dli_fname : "");
  const size_t slash = path.rfind('/');
  module.Name = TextFromUtf8(slash == std::string::npos ? path : path.substr(slash + 1));
  if (info.dli_sname != nullptr) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    module.Symbol =
        RoutineNameFromSymbol(status == 0 && demangled != nullptr ? demangled : info.dli_sname);
    std::free(demangled);
  }
  return true;
}

std::u16string HostOwnModulePath() { return HostExecutablePath(); }
