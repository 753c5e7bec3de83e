// The extended thread.
#include "lib/runtime/uThreadEx.h"

#include "lib/host/uHostProcess.h"
#include "lib/system/uMisc.h"

std::function<void(TThreadEx& thread)> OnThreadStarted;
std::function<void(TThreadEx& thread, const std::exception_ptr& exception, bool& handled)>
    OnThreadException;
std::function<void(TThreadEx& thread)> OnThreadFinished;

namespace {

std::atomic<TThreadNameReporter> GNameReporter{nullptr};

}  // namespace

TThreadNameReporter ThreadNameReporterSet(TThreadNameReporter reporter) {
  return GNameReporter.exchange(reporter);
}

TThreadEx::TThreadEx(std::u16string_view name) {
  NameSet(name);
  AlertEvent = TEvent::Create();
}

// TerminateAndWait does nothing when called on the thread itself, so the thread can still be
// joinable here. Destroying a joinable std::thread ends the process, so it is detached instead.
TThreadEx::~TThreadEx() {
  TerminateAndWait();
  {
    TMutexLock guard(FJoinLock);
    // Destroyed by its own thread (misuse): it cannot be joined, so it runs on unowned.
    if (FThread.joinable()) FThread.detach();
  }
  AlertEvent->DeReference();
}

void TThreadEx::Start() {
  // call_once turns every later Start into a no-op. FJoinLock is held so that the joinable checks
  // in TerminateAndWait and WaitFor see the assigned thread.
  std::call_once(FStarted, [this] {
    TMutexLock guard(FJoinLock);
    FThread = std::thread([this] { Execute(); });
  });
}

void TThreadEx::Terminate() {
  // The callback hears of the first request only (destruction terminates once more).
  const bool first = !FTerminated.exchange(true);
  if (first && OnTerminationRequested) OnTerminationRequested();
  Alert();
}

void TThreadEx::TerminateAndWait() {
  const win::DWORD self = CurrentThreadId();
  // A thread joining itself cannot succeed, so the call does nothing on its own thread.
  if (ThreadId.load() == self) return;
  Terminate();
  bool started = false;
  {
    TMutexLock guard(FJoinLock);
    started = FThread.joinable();
  }
  if (started) WaitFor();
}

uint32_t TThreadEx::WaitFor() {
  try {
    // Concurrent WaitFor calls are serialised by the lock. The first one joins, and the later ones
    // find the thread no longer joinable and return.
    TMutexLock guard(FJoinLock);
    if (FThread.joinable()) FThread.join();
  } catch (const std::exception&) {
    Alert();
    return 0;
  }
  return 0;
}

void TThreadEx::Alert() { AlertEvent->SetEvent(); }

std::u16string TThreadEx::Name() const {
  TMutexLock guard(FNameLock);
  return FName;
}

void TThreadEx::NameSet(std::u16string_view name) {
  {
    TMutexLock guard(FNameLock);
    if (name == FName) return;
    FName = name;
  }
  // The id is 0 until Execute runs, and Execute reports the current name itself then, so an early
  // rename still reaches the debugger and the reporter.
  const win::DWORD id = ThreadId.load();
  if (id != 0) Platform().Threads().SetThreadNameForDebugger(id, name);
  if (TThreadNameReporter reporter = GNameReporter.load()) reporter(ThreadId.load(), name);
}

std::exception_ptr TThreadEx::FatalException() const {
  // Written by the thread before it ends; read after a join.
  return FFatalException;
}

void TThreadEx::DoFinished() {
  if (OnFinished) OnFinished();
}

void TThreadEx::DoExecute() {
  if (OnExecute) OnExecute();
}

void TThreadEx::DoException(const std::exception_ptr&, bool&) {}

void TThreadEx::Execute() {
  ThreadId = CurrentThreadId();
  Platform().Threads().SetThreadNameForDebugger(ThreadId, Name());
  if (TThreadNameReporter reporter = GNameReporter.load()) reporter(ThreadId, Name());
  try {
    if (OnThreadStarted) OnThreadStarted(*this);
    DoStarted();
    do {
      try {
        DoExecute();
      } catch (...) {
        const std::exception_ptr exception = std::current_exception();
        bool handled = false;
        DoException(exception, handled);
        if (OnThreadException) OnThreadException(*this, exception, handled);
        // An unhandled exception leaves the loop for the outer catch. DoFinished and
        // OnThreadFinished are then skipped.
        if (!handled) throw;
      }
      // The check comes before the sleep, so a termination requested during a step does not wait
      // out the interval.
      if (FTerminated) break;
      const uint32_t interval = Interval.load();
      if (interval != 0 && !FSkipNextDelay) {
        IsSleeping = true;
        // An alert given during a step leaves the event set. With Interval 1000 the Wait returns
        // at once, and the reset makes the following sleep last the full interval.
        if (AlertEvent->Wait(interval)) AlertEvent->ResetEvent();
        IsSleeping = false;
      }
      FSkipNextDelay = false;
    } while (!FTerminated);
    DoFinished();
    if (OnThreadFinished) OnThreadFinished(*this);
    IsFinished = true;
  } catch (...) {
    // The thread ends here; the exception is kept as its fatal one instead of ending the process.
    FFatalException = std::current_exception();
  }
  // The empty name is also sent after a fatal exception, because the id may be reused by another
  // thread.
  if (TThreadNameReporter reporter = GNameReporter.load()) reporter(ThreadId, u"");
}
