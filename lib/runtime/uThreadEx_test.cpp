// The extended thread on the Sim's driven clock: steps, sleeps, alerts, skips, termination,
// names and exceptions of a step.
#include "lib/runtime/uThreadEx.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/platform/uPlatformSim.h"
#include "lib/platform/uPlatformText.h"
#include "lib/testing/uTestSupport.h"

namespace {

class ThreadExTest : public testing::Test {
 protected:
  // Runs the lock controller module before any thread or lock is made, then hands the Sim's clock
  // to the test, so time only moves when the test calls Advance.
  void SetUp() override {
    FUnits.Add(LockController, {});
    FUnits.Run();
    FSim->Clock().SetDriven(true);
  }
  // Waits until the thread has made `count` steps and waits on its alert event after the last
  // (its deadline, if any, is then taken from the clock).
  void UntilSteps(TThreadEx& thread, const std::atomic<int>& steps, int count) {
    // All three must hold. The count alone could be seen before the thread sleeps. IsSleeping
    // alone could be seen before the thread has blocked. Requiring a waiting thread on the Sim
    // means a later Advance meets a wait whose deadline is already set.
    while (steps.load() < count || !thread.IsSleeping ||
           FSim->Threads().WaitingThreadCount() == 0) {
      std::this_thread::yield();
    }
  }
  TPlatformScope<TSimPlatform> FSim;
  TUnits FUnits;
};

TEST_F(ThreadExTest, WithTheFirstIntervalAThreadSleepsAfterOneStepUntilWoken) {
  TThreadEx thread(u"Worker");
  std::atomic<int> steps{0};
  thread.OnExecute = [&] { ++steps; };
  thread.Start();
  UntilSteps(thread, steps, 1);
  // With the first interval the thread waits without limit, so even a day's Advance must not bring
  // a second step.
  FSim->Clock().Advance(24ull * 3600 * 1000);  // a day passes: it waits without limit
  // Gives the thread a chance to wake wrongly before the step count is checked.
  std::this_thread::yield();
  EXPECT_EQ(steps.load(), 1);
  EXPECT_TRUE(thread.IsSleeping);
  thread.Alert();
  UntilSteps(thread, steps, 2);
  EXPECT_EQ(steps.load(), 2);
}

TEST_F(ThreadExTest, AnIntervalIsMeasuredOnTheClock) {
  TThreadEx thread(u"Worker");
  std::atomic<int> steps{0};
  thread.Interval = 100;
  thread.OnExecute = [&] { ++steps; };
  thread.Start();
  UntilSteps(thread, steps, 1);
  // One millisecond short of the 100 ms interval: the deadline has not come, so the thread must
  // still be asleep.
  FSim->Clock().Advance(99);
  std::this_thread::yield();
  EXPECT_EQ(steps.load(), 1) << "woke before the interval passed";
  // This reaches the deadline exactly (99 + 1 = 100), which is enough to wake the thread.
  FSim->Clock().Advance(1);
  UntilSteps(thread, steps, 2);
}

TEST_F(ThreadExTest, WithoutAnIntervalStepsFollowEachOtherWithoutWaiting) {
  TThreadEx thread(u"Worker");
  std::atomic<int> steps{0};
  thread.Interval = 0;
  thread.OnExecute = [&] {
    // Terminating from inside the 1000th step ends the loop after that step, so WaitFor can
    // return.
    if (++steps == 1000) thread.Terminate();
  };
  thread.Start();
  thread.WaitFor();  // the clock never moves: any sleep would hang here
  EXPECT_EQ(steps.load(), 1000);
  EXPECT_TRUE(thread.IsFinished);
}

TEST_F(ThreadExTest, SkipNextDelaySkipsExactlyOneSleep) {
  TThreadEx thread(u"Worker");
  std::atomic<int> steps{0};
  thread.OnExecute = [&] {
    // Only the sleep after step 1 is skipped, so step 2 follows at once. After step 2 the thread
    // waits without limit again, and the 1000 ms Advance must not wake it.
    if (++steps == 1) thread.SkipNextDelay();
  };
  thread.Start();
  UntilSteps(thread, steps, 2);
  FSim->Clock().Advance(1000);
  std::this_thread::yield();
  EXPECT_EQ(steps.load(), 2);
}

TEST_F(ThreadExTest, AnAlertDuringAStepIsNotLost) {
  TThreadEx thread(u"Worker");
  std::atomic<int> steps{0};
  thread.OnExecute = [&] {
    // The alert comes while step 1 is still running; if it were dropped, the thread would sleep
    // forever after that step and step 2 would never happen.
    if (++steps == 1) thread.Alert();
  };
  thread.Start();
  UntilSteps(thread, steps, 2);
  EXPECT_EQ(steps.load(), 2);
}

TEST_F(ThreadExTest, TerminateDuringASleepEndsTheThreadWithoutAnotherStep) {
  std::vector<std::string> events;
  std::mutex eventsLock;
  auto note = [&](std::string event) {
    std::lock_guard guard(eventsLock);
    events.push_back(std::move(event));
  };
  // These hooks are process-wide, so they are cleared again at the end; otherwise they would fire
  // in later tests.
  OnThreadStarted = [&](TThreadEx&) { note("started hook"); };
  OnThreadFinished = [&](TThreadEx&) { note("finished hook"); };
  {
    TThreadEx thread(u"Worker");
    std::atomic<int> steps{0};
    thread.OnExecute = [&] {
      ++steps;
      note("step");
    };
    thread.OnFinished = [&] { note("finished"); };
    thread.OnTerminationRequested = [&] { note("termination requested"); };
    thread.Start();
    UntilSteps(thread, steps, 1);
    thread.TerminateAndWait();
    EXPECT_TRUE(thread.IsFinished);
    EXPECT_EQ(steps.load(), 1);
  }
  OnThreadStarted = nullptr;
  OnThreadFinished = nullptr;
  // The hooks frame the thread's life. Termination is announced before OnFinished, and no step
  // runs after the request.
  EXPECT_EQ(events, (std::vector<std::string>{"started hook", "step", "termination requested",
                                              "finished", "finished hook"}));
}

TEST_F(ThreadExTest, DestroyingAThreadThatNeverStartedDoesNotWait) {
  std::atomic<bool> finished{false};
  {
    TThreadEx thread(u"Worker");
    thread.OnFinished = [&] { finished = true; };
    // The thread is never started, so its destructor has nothing to join and OnFinished never
    // runs.
    EXPECT_FALSE(thread.IsStarted());
  }
  EXPECT_FALSE(finished);
}

std::vector<std::pair<uint32_t, std::u16string>> GReportedNames;
std::mutex GReportedNamesLock;

// Called from the thread as well as from the test, so the list is changed only under its lock.
void RecordName(uint32_t threadId, std::u16string_view name) {
  std::lock_guard guard(GReportedNamesLock);
  GReportedNames.emplace_back(threadId, name);
}

TEST_F(ThreadExTest, NamesReachTheDebuggerAndCrashReportingOnce) {
  GReportedNames.clear();
  // The earlier reporter is kept so it can be put back at the end.
  TThreadNameReporter previous = ThreadNameReporterSet(RecordName);
  uint32_t hostId = 0;
  {
    TThreadEx thread(u"Worker");
    std::atomic<int> steps{0};
    thread.OnExecute = [&] { ++steps; };
    thread.NameSet(u"Worker");  // the same name: nothing
    thread.Start();
    UntilSteps(thread, steps, 1);
    const win::DWORD id = thread.ThreadId;
    EXPECT_EQ(TextToUtf8(FSim->Threads().DebuggerThreadName(id)), "Worker");
    thread.NameSet(u"Job: Export");
    thread.NameSet(u"Job: Export");
    EXPECT_EQ(TextToUtf8(FSim->Threads().DebuggerThreadName(id)), "Job: Export");
    // Crash reporting hears the thread's one id.
    hostId = thread.ThreadId;
    EXPECT_NE(hostId, 0u);
    std::lock_guard guard(GReportedNamesLock);
    // Construction reports the name with id 0. Start reports it again with the real id. The first
    // rename is reported, but the repeated rename and the same-name NameSet before Start are not.
    const std::vector<std::pair<uint32_t, std::u16string>> expected = {
        {0, u"Worker"}, {hostId, u"Worker"}, {hostId, u"Job: Export"}};
    EXPECT_EQ(GReportedNames, expected);
  }
  {
    // The ended thread's name is forgotten.
    std::lock_guard guard(GReportedNamesLock);
    ASSERT_FALSE(GReportedNames.empty());
    // When the thread ends, its id is reported once more with an empty name.
    EXPECT_EQ(GReportedNames.back(), std::make_pair(hostId, std::u16string()));
  }
  ThreadNameReporterSet(previous);
}

// A step's exception: handled by the class, by the process-wide hook, or by nobody.
class TCatchingThread : public TThreadEx {
 public:
  using TThreadEx::TThreadEx;
  bool Handles = false;

 protected:
  // Handles decides for each case whether the class itself takes the exception.
  void DoException(const std::exception_ptr&, bool& handled) override { handled = Handles; }
};

TEST_F(ThreadExTest, AnExceptionOfAStepEndsTheThreadUnlessHandled) {
  struct TCase {
    const char* Name;
    bool ClassHandles;
    bool HookHandles;
    bool GoesOn;
  };
  const TCase cases[] = {
      {"nobody handles it", false, false, false},
      {"the class handles it", true, false, true},
      {"the hook handles it", false, true, true},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    std::atomic<int> offered{0};
    // Counts how often the hook is offered the exception. It claims the exception only in the case
    // marked HookHandles.
    OnThreadException = [&](TThreadEx&, const std::exception_ptr&, bool& handled) {
      ++offered;
      if (test.HookHandles) handled = true;
    };
    TCatchingThread thread(u"Worker");
    thread.Handles = test.ClassHandles;
    std::atomic<int> steps{0};
    thread.OnExecute = [&] {
      if (++steps == 1) throw std::runtime_error("step failed");
    };
    thread.Start();
    // A handled exception leaves the thread running and asleep after step 1, so an alert is needed
    // to get step 2.
    if (test.GoesOn) {
      UntilSteps(thread, steps, 1);
      thread.Alert();
      UntilSteps(thread, steps, 2);
      thread.TerminateAndWait();
      EXPECT_TRUE(thread.IsFinished);
      EXPECT_EQ(thread.FatalException(), nullptr);
    } else {
      // Unhandled, the exception stops the thread. WaitFor returns, but IsFinished stays false and
      // the exception is kept in FatalException.
      thread.WaitFor();
      EXPECT_FALSE(thread.IsFinished);
      EXPECT_EQ(steps.load(), 1);
      ASSERT_NE(thread.FatalException(), nullptr);
      EXPECT_THROW(std::rethrow_exception(thread.FatalException()), std::runtime_error);
    }
    // The hook is offered the exception exactly once in every case, including when the class
    // already handles it.
    EXPECT_EQ(offered.load(), 1);
    OnThreadException = nullptr;
  }
}

TEST_F(ThreadExTest, TerminateAndWaitOnTheThreadItselfReturnsAtOnce) {
  TThreadEx thread(u"Worker");
  std::atomic<bool> returned{false};
  thread.OnExecute = [&] {
    // Called on the thread itself, this must return without waiting; waiting would block forever
    // on its own end.
    thread.TerminateAndWait();  // would join itself
    returned = true;
  };
  thread.Start();
  while (!returned) std::this_thread::yield();
  // The call made from inside the step did not even mark the thread as terminated.
  EXPECT_FALSE(thread.IsTerminated()) << "on the thread itself nothing happens";
  thread.TerminateAndWait();
  EXPECT_TRUE(thread.IsFinished);
}

}  // namespace
