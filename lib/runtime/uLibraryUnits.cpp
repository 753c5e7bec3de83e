// Registration of the library's modules. Linked as an object file (never from an archive) so
// that its static initialisation always runs before the program entry.
#include "lib/runtime/uLibraryUnits.h"

#include <cstdlib>

#include "lib/diagnostics/uDebug.h"
#include "lib/runtime/uJobPool.h"
#include "lib/runtime/uThreadSync.h"

void LibraryUnitsRegister() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The debug log's transport first, disabled; the modules then register.
  DebugLogTransportCreate();
  UnitsAdd(LockController, {});
  UnitsAdd(Debug, {u"uThreadSync", u"uJobPool"});
  UnitsAdd(JobPool, {u"uThreadSync"});
  // A job function's exception goes to the debug module while it exists.
  JobExceptionReporterSet([](const std::exception_ptr& exception) {
    if (Debug == nullptr) return;
    try {
      std::rethrow_exception(exception);
    } catch (const std::exception& error) {
      Debug->HandleException(error);
    } catch (...) {
      // Not an exception of the library's kind: nothing to report it with.
    }
  });
  // Registered after the registry's own finaliser, so it runs before it: the transport is
  // released before the modules stop, and lines they write while stopping are dropped.
  std::atexit(DebugLogTransportRelease);
}

namespace {

const bool GLibraryUnitsRegistered = (LibraryUnitsRegister(), true);

}  // namespace
