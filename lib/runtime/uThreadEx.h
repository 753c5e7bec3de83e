// The library's worker thread: a named thread that runs one step over and over, sleeping a set
// interval between steps; it can be woken early, told to skip one sleep, and stopped and
// joined from another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "lib/platform/uThreadSafety.h"
#include "lib/runtime/uThreadSync.h"

class TThreadEx;

// Process-wide hooks, empty unless a program sets them (before any thread starts).
// Called on every thread before DoStarted.
extern std::function<void(TThreadEx& thread)> OnThreadStarted;
// Offered every exception of a step after DoException; may set handled.
extern std::function<void(TThreadEx& thread, const std::exception_ptr& exception, bool& handled)>
    OnThreadException;
// Called on every thread after DoFinished.
extern std::function<void(TThreadEx& thread)> OnThreadFinished;

// Crash reporting's thread-naming call: it learns each name a thread takes, by the id of the
// thread (TThreadEx::ThreadId; 0 before the thread runs), and an empty name when the
// thread ends (its id may be given to another thread). Installed by the crash reporter; empty
// until then. Any thread.
using TThreadNameReporter = void (*)(uint32_t hostThreadId, std::u16string_view name);
TThreadNameReporter ThreadNameReporterSet(TThreadNameReporter reporter);

// Created suspended; Start runs it. Start, Terminate, Alert, SkipNextDelay and WaitFor may be
// called from any thread; the object is destroyed by another thread than its own.
class TThreadEx {
 public:
  static constexpr uint32_t kIntervalInfinite = 0xFFFFFFFF;

  explicit TThreadEx(std::u16string_view name);
  // Terminates and joins the thread (unless it never started), then releases the alert event.
  virtual ~TThreadEx();
  TThreadEx(const TThreadEx&) = delete;
  TThreadEx& operator=(const TThreadEx&) = delete;

  // Runs the thread; later calls do nothing.
  void Start();
  bool IsStarted() const { return ThreadId.load() != 0; }
  bool IsTerminated() const { return FTerminated.load(); }
  // Sets the terminated flag, calls OnTerminationRequested (on the first request only), then
  // wakes the thread.
  void Terminate();
  // Terminate, then WaitFor unless the thread never started; nothing on the thread itself.
  void TerminateAndWait();
  // Joins the thread; 0. A join that fails raises an alert and gives 0 too.
  uint32_t WaitFor();
  // The next sleep between steps is skipped, once.
  void SkipNextDelay() { FSkipNextDelay = true; }
  // Wakes the sleeping thread; an alert given while a step runs makes the next sleep end at once.
  void Alert();

  std::u16string Name() const;
  // A new name goes to the debugger (once the thread runs) and to crash reporting; the same
  // name again does nothing.
  void NameSet(std::u16string_view name);

  // The exception that ended the thread because no one handled it; null otherwise.
  std::exception_ptr FatalException() const;

  // The operating system's id of the thread (the host's, on either backend: the id of its log
  // lines, its crash frames and the locks it holds); 0 until it has begun running.
  std::atomic<win::DWORD> ThreadId{0};
  // Milliseconds between steps; kIntervalInfinite: until woken; 0: no sleep.
  std::atomic<uint32_t> Interval{kIntervalInfinite};
  // Set before Start.
  std::function<void()> OnExecute;
  std::function<void()> OnFinished;
  std::function<void()> OnTerminationRequested;
  std::atomic<bool> IsSleeping{false};
  std::atomic<bool> IsFinished{false};
  TEvent* AlertEvent = nullptr;

 protected:
  // Once on the thread before the first step.
  virtual void DoStarted() {}
  // Once on the thread after the last step; calls OnFinished.
  virtual void DoFinished();
  // One step; calls OnExecute.
  virtual void DoExecute();
  // Offered every exception of a step; leaves handled false here.
  virtual void DoException(const std::exception_ptr& exception, bool& handled);

 private:
  void Execute();

  mutable TMutex FNameLock;
  std::u16string FName GUARDED_BY(FNameLock);
  std::atomic<bool> FSkipNextDelay{false};
  std::atomic<bool> FTerminated{false};
  std::once_flag FStarted;
  TMutex FJoinLock;
  std::thread FThread GUARDED_BY(FJoinLock);
  std::exception_ptr FFatalException;  // written by the thread before it ends
};
