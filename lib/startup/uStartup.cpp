// Everything a program installs before its entry runs, in one list and in this order, and
// released at its end in the reverse order. The top of the library: it knows both backends,
// the runtime and diagnostics, and no other file has a start-up side effect. Linked into every
// program as an object file (vardeno_program), so that it is always there.
//   1. the backend choice: Win32 on Windows, a shared Sim elsewhere (Platform() works from
//      here on);
//   2. the debug log's transport, disabled, with the application's name and the viewer's
//      connection text;
//   3. the three modules' registration (the lock controller, the job pool, the debug module;
//      the program's entry runs them) and the hooks the higher modules give the lower ones;
//   4. the start parameters from the command line;
//   5. the Windows flag-name tables and the main thread's id.
#include <exception>

#include "lib/diagnostics/uCrashReporting.h"
#include "lib/diagnostics/uDebug.h"
#include "lib/diagnostics/uWindowsFlags.h"
#include "lib/host/uHostFrames.h"
#include "lib/platform/uPlatform.h"
#include "lib/runtime/uJobPool.h"
#include "lib/runtime/uThreadEx.h"
#include "lib/runtime/uThreadSync.h"
#include "lib/runtime/uUnits.h"
#include "lib/values/uAppStartParams.h"
#include "lib/values/uFlexArray.h"

#ifdef _WIN32
#include "lib/platform/uPlatformWin32.h"
#else
#include "lib/platform/uPlatformSim.h"
#endif

namespace {

TPlatform& ChosenPlatform() {
#ifdef _WIN32
  static TWin32Platform platform;
#else
  static TSimPlatform platform;
#endif
  return platform;
}

// A job function's exception goes to the debug module while it exists.
void ReportJobException(const std::exception_ptr& exception) {
  if (Debug == nullptr) return;
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& error) {
    Debug->HandleException(error);
  } catch (...) {
    // Not an exception of the library's kind: nothing to report it with.
  }
}

// The call stack of a thread, for the job pool's JobGetCallstack.
std::u16string ThreadCallstack(uint32_t hostThreadId) {
  return TDebug::CallstackToText(CrashFramesOfThread(hostThreadId));
}

struct TStartup {
  TStartup() {
#ifdef _WIN32
    // Before anything loads a DLL.
    Win32DllSearchRestrict();
#endif
    PlatformDefaultHookSet(&ChosenPlatform);
    DebugLogTransportCreate();
    UnitsAdd(LockController, {});
    UnitsAdd(Debug, {u"uThreadSync", u"uJobPool"});
    UnitsAdd(JobPool, {u"uThreadSync"});
    JobExceptionReporterSet(&ReportJobException);
    // The runtime's threads tell their names to crash reporting.
    ThreadNameReporterSet(&HostThreadNameRecord);
    ThreadCallstackProviderSet(&ThreadCallstack);
    StartParamsFromCommandLine();
    WindowsFlagsStart();
  }

  // The module registry's own end comes after this one (it was made inside the constructor):
  // the transport is released before the modules stop, and lines they write while stopping are
  // dropped.
  ~TStartup() {
    StartParams = TFlexArray();
    ThreadCallstackProviderSet(nullptr);
    ThreadNameReporterSet(nullptr);
    JobExceptionReporterSet(nullptr);
    DebugLogTransportRelease();
  }

  TStartup(const TStartup&) = delete;
  TStartup& operator=(const TStartup&) = delete;
};

// Before every ordinary static initialiser (priority 101), so that Platform() works during the
// static initialisation of any other unit.
__attribute__((init_priority(101))) const TStartup GStartup;

}  // namespace
