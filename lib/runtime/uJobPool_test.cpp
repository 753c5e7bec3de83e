// The job pool on the Sim's driven clock: where and when jobs run (workers, the main thread
// between its messages), delays, repetition, uniqueness and merging, aborts, handlers and
// their statistics, reports; a stress run of 100 workers with a shutdown in the middle.
#include "lib/runtime/uJobPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/platform/uPlatformSim.h"
#include "lib/platform/uPlatformText.h"
#include "lib/runtime/uJobPool_testing.h"
#include "lib/system/uMisc.h"
#include "lib/testing/uTestSupport.h"

namespace {

// Waits (in real time, without sleeping a set time) until the condition holds; false after
// 20 s, so that a fault fails the test instead of hanging it.
template <typename TCondition>
bool Until(TCondition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A gate that jobs wait at until the test opens it.
class TGate {
 public:
  void Open() {
    std::lock_guard guard(FLock);
    FOpen = true;
    FChanged.notify_all();
  }
  void Pass() {
    std::unique_lock lock(FLock);
    ++FWaiting;
    FChanged.notify_all();
    FChanged.wait(lock, [&] { return FOpen; });
    --FWaiting;
  }
  int Waiting() {
    std::lock_guard guard(FLock);
    return FWaiting;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FOpen = false;
  int FWaiting = 0;
};

// The job functions of the tests: each records its runs.
struct TRecorder {
  struct TRun {
    int64_t Id;
    std::u16string Name;
    win::DWORD Thread;
    uint64_t Tick;
    TFlexArray Params;
  };
  std::mutex Lock;
  std::vector<TRun> Runs;
  std::atomic<int> Count{0};
  std::atomic<int> Running{0};
  std::atomic<int> MostAtOnce{0};
  TGate* Gate = nullptr;
  uint32_t SleepMs = 0;           // on the (driven) clock, inside the run
  int64_t NextDelayOnFirst = -1;  // NextDelaySet in the first run
  bool AbortItself = false;

  void Run(TJob& job) {
    const int now = ++Running;
    int most = MostAtOnce.load();
    while (now > most && !MostAtOnce.compare_exchange_weak(most, now)) {
    }
    {
      std::lock_guard guard(Lock);
      Runs.push_back({job.Id(), job.Name(), CurrentThreadId(), JobPoolNow(), job.Params()});
    }
    if (Gate != nullptr) Gate->Pass();
    if (SleepMs != 0) Platform().Clock().Sleep(SleepMs);
    if (NextDelayOnFirst >= 0 && Count.load() == 0) job.NextDelaySet(NextDelayOnFirst);
    if (AbortItself) JobPool->AbortJob(job.Id(), 0);
    --Running;
    ++Count;
  }
  void Other(TJob& job) { Run(job); }
  void Throw(TJob&) {
    ++Count;
    throw std::runtime_error("job failed");
  }
  std::vector<TRun> Taken() {
    std::lock_guard guard(Lock);
    return Runs;
  }
};

class JobPoolTest : public testing::Test {
 protected:
  void SetUp() override {
    FSim->Clock().SetDriven(true);
    FUnits.Add(LockController, {});
    FUnits.Add(JobPool, {u"uThreadSync"});
    FUnits.Run();
  }
  void TearDown() override {
    if (JobPool != nullptr && JobPool->IsActive()) JobPool->Shutdown();
  }
  // One pass of the main thread's message loop.
  static void Pump() { PlatformProcessMessages(); }
  // Advances the clock and lets the main thread serve what came due.
  void Advance(uint64_t ms) {
    FSim->Clock().Advance(ms);
    Pump();
  }
  // Waits until every worker waits on its alert event (the watch thread's deadline taken from
  // the clock) and the pool has no running job.
  bool UntilIdle() {
    return Until([&] {
      TJobPoolLocked locked(*JobPool);
      const size_t threads = JobPool->ThreadCount();
      return threads != 0 && TJobPoolTestView(*JobPool).AllWorkersIdle() &&
             FSim->Threads().WaitingThreadCount() == threads;
    });
  }
  TPlatformScope<TSimPlatform> FSim;
  TUnits FUnits;
  TRecorder FRecorder;
  TJobFn Fn() { return JobFnOf<&TRecorder::Run>(&FRecorder); }
  TJobFn OtherFn() { return JobFnOf<&TRecorder::Other>(&FRecorder); }
};

TEST_F(JobPoolTest, WithoutStartQueuedJobsNeverRunAndNoWorkerExists) {
  JobHandlerAsync->AddFunctionHandler(u"Work", Fn());
  JobHandlerMain->AddFunctionHandler(u"MainWork", OtherFn());
  EXPECT_GT(JobHandlerAsync->Add(Fn()), 0);
  EXPECT_GT(JobHandlerMain->Add(OtherFn()), 0);
  Advance(10'000);
  Pump();
  EXPECT_EQ(FRecorder.Count.load(), 0);
  EXPECT_EQ(JobPool->ThreadCount(), 0u);
}

TEST_F(JobPoolTest, AfterStartOneWorkerExistsAndKeepsTheTiming) {
  JobPool->Start();
  ASSERT_EQ(JobPool->ThreadCount(), 1u);
  EXPECT_TRUE(JobPool->IsWatchThread(TJobPoolTestView(*JobPool).FirstWorker()));
  ASSERT_TRUE(UntilIdle());
  EXPECT_EQ(JobPool->ThreadCount(), 1u);
}

// Where a job runs, and when a delayed one comes due.
struct TPlaceCase {
  const char* Name;
  bool Main;
  int64_t Delay;
};

TEST_F(JobPoolTest, JobsRunOnWorkersOrOnTheMainThreadWhenDue) {
  JobHandlerAsync->AddFunctionHandler(u"Work", Fn());
  JobHandlerMain->AddFunctionHandler(u"MainWork", OtherFn());
  JobPool->Start();
  ASSERT_TRUE(UntilIdle());
  const TPlaceCase cases[] = {
      {"worker, at once", false, 0},
      {"worker, delayed", false, 500},
      {"main thread, at once", true, 0},
      {"main thread, delayed", true, 500},
  };
  for (const TPlaceCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const int before = FRecorder.Count.load();
    TJobHandler* handler = test.Main ? JobHandlerMain : JobHandlerAsync;
    const int64_t id = handler->Add({u"JobDelay", test.Delay}, test.Main ? OtherFn() : Fn());
    ASSERT_GT(id, 0);
    if (test.Delay > 0) {
      Pump();
      ASSERT_TRUE(UntilIdle());
      Advance(static_cast<uint64_t>(test.Delay) - 1);
      ASSERT_TRUE(UntilIdle());
      EXPECT_EQ(FRecorder.Count.load(), before) << "ran before it was due";
      FSim->Clock().Advance(1);
    }
    if (test.Main) {
      EXPECT_EQ(FRecorder.Count.load(), before) << "a main-thread job runs only between messages";
      Pump();
      ASSERT_EQ(FRecorder.Count.load(), before + 1);
    } else {
      ASSERT_TRUE(Until([&] { return FRecorder.Count.load() == before + 1; }));
    }
    const TRecorder::TRun run = FRecorder.Taken().back();
    EXPECT_EQ(run.Id, id);
    EXPECT_EQ(run.Thread == JobPool->MainThreadId(), test.Main);
    EXPECT_EQ(TextToUtf8(run.Name), test.Main ? "MainWork" : "Work");
  }
}

TEST_F(JobPoolTest, ARepeatingJobIsDueAgainTheIntervalAfterItsRunEnded) {
  JobHandlerMain->AddFunctionHandler(u"Tick", Fn());
  FRecorder.SleepMs = 200;  // each run takes 200 ms of the clock
  JobPool->Start();
  const int64_t id = JobHandlerMain->Add({u"JobRepeat", 1000}, Fn());
  Pump();
  ASSERT_EQ(FRecorder.Count.load(), 1);
  Advance(999);
  EXPECT_EQ(FRecorder.Count.load(), 1);
  Advance(1);
  ASSERT_EQ(FRecorder.Count.load(), 2);
  const auto runs = FRecorder.Taken();
  EXPECT_EQ(runs[1].Tick - runs[0].Tick, 1200 * kJobTicksPerMs);
  EXPECT_EQ(runs[1].Id, id) << "the same job again";
}

TEST_F(JobPoolTest, NextDelayDelaysTheNextRunOnceAndIsGoneAfterwards) {
  JobHandlerMain->AddFunctionHandler(u"Once", Fn());
  FRecorder.NextDelayOnFirst = 300;
  JobPool->Start();
  JobHandlerMain->Add(Fn());
  Pump();
  ASSERT_EQ(FRecorder.Count.load(), 1);
  Advance(299);
  EXPECT_EQ(FRecorder.Count.load(), 1);
  Advance(1);
  ASSERT_EQ(FRecorder.Count.load(), 2);
  EXPECT_FALSE(FRecorder.Taken()[1].Params.HasKey(u"JobNextDelay"));
  Advance(100'000);
  EXPECT_EQ(FRecorder.Count.load(), 2) << "not a repeating job";
}

TEST_F(JobPoolTest, AnAbortedRunningJobIsNotQueuedAgainEvenIfItRepeats) {
  JobHandlerMain->AddFunctionHandler(u"Tick", Fn());
  FRecorder.AbortItself = true;
  JobPool->Start();
  const int64_t id = JobHandlerMain->Add({u"JobRepeat", 100}, Fn());
  Pump();
  ASSERT_EQ(FRecorder.Count.load(), 1);
  EXPECT_EQ(JobPool->JobById(id), nullptr);
  Advance(1000);
  EXPECT_EQ(FRecorder.Count.load(), 1);
}

TEST_F(JobPoolTest, LookupsOfJobsThatDoNotRunOnAWorker) {
  JobHandlerAsync->AddFunctionHandler(u"Work", Fn());
  const int64_t id = JobHandlerAsync->Add(Fn());
  EXPECT_TRUE(JobPool->AbortJob(id + 1000, 100)) << "no such job";
  EXPECT_EQ(TextToUtf8(JobPool->JobGetCallstack(id)), "Job not found") << "it waits";
  EXPECT_NE(JobPool->JobById(id), nullptr);
  EXPECT_TRUE(JobPool->AbortJob(id, 0)) << "a waiting job is gone at once";
  EXPECT_EQ(JobPool->JobById(id), nullptr);
  TEvent* stop = nullptr;
  JobPool->SyncWithMainThreadStart(stop);
  EXPECT_EQ(stop, nullptr) << "on the main thread nothing happens";
  EXPECT_EQ(JobPool->CurrentJob(), nullptr);
}

// The waiting order: jobs due at once in arrival order, then the timed ones by due time, a
// newcomer before those due at the same time; against the rule applied to a plain list.
TEST_F(JobPoolTest, WaitingJobsKeepTheirDueOrder) {
  JobHandlerAsync->AddFunctionHandler(u"Work", Fn());
  TTestRandom random(TestSeed());
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::pair<uint64_t, int64_t>> model;  // (due, id)
    for (int i = 0; i < 30; ++i) {
      // Half due at once, the others on four due times (the driven clock stands still).
      const uint64_t kind = random.Below(4);
      const int64_t delay = kind < 2 ? 0 : static_cast<int64_t>(1 + random.Below(4)) * 10;
      const int64_t id = JobHandlerAsync->Add({u"JobDelay", delay}, Fn());
      ASSERT_GT(id, 0);
      const uint64_t due =
          delay == 0 ? 0 : JobPoolNow() + static_cast<uint64_t>(delay) * kJobTicksPerMs;
      auto at = std::find_if(model.begin(), model.end(), [&](const auto& waiting) {
        return due == 0 ? waiting.first != 0 : waiting.first != 0 && waiting.first >= due;
      });
      model.insert(at, {due, id});
    }
    std::vector<int64_t> expected, queued;
    for (const auto& entry : model) expected.push_back(entry.second);
    queued = TJobPoolTestView(*JobPool).WaitingIds(*JobHandlerAsync->Group());
    EXPECT_EQ(queued, expected);
    JobPool->AbortAllJobs();
  }
}

// Two unique requests of one function: the waiting job's due time afterwards.
struct TUniqueCase {
  const char* Name;
  int64_t FirstDelay;
  int64_t SecondDelay;
  bool Later;  // merge rule "JobUniqueDelayMergeLater" (else "...Earlier")
  int64_t ExpectedDelay;
};

TEST_F(JobPoolTest, UniqueRequestsMergeIntoTheWaitingJob) {
  JobHandlerAsync->AddFunctionHandler(u"Work", Fn());
  const TUniqueCase cases[] = {
      {"earlier request moves it forward", 500, 200, false, 200},
      {"later request leaves it", 200, 500, false, 200},
      {"with merge-later a later request pushes it back", 200, 500, true, 500},
      {"with merge-later an earlier request leaves it", 500, 200, true, 500},
  };
  for (const TUniqueCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const std::u16string rule =
        test.Later ? u"JobUniqueDelayMergeLater" : u"JobUniqueDelayMergeEarlier";
    const uint64_t now = JobPoolNow();
    const int64_t first =
        JobHandlerAsync->Add({u"JobUnique", true, rule, true, u"JobDelay", test.FirstDelay}, Fn());
    ASSERT_GT(first, 0);
    EXPECT_EQ(
        JobHandlerAsync->Add({u"JobUnique", true, rule, true, u"JobDelay", test.SecondDelay}, Fn()),
        0);
    TJob* waiting = JobPool->JobById(first);
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(TJobPoolTestView(*JobPool).DueTime(*waiting),
              now + static_cast<uint64_t>(test.ExpectedDelay) * kJobTicksPerMs);
    EXPECT_EQ(TJobPoolTestView(*JobPool).WaitingIds(*JobHandlerAsync->Group()).size(), 1u);
    JobPool->AbortJob(first, 0);
  }
}

struct TMergeCase {
  const char* Name;
  int64_t Min1, Max1, Min2, Max2;
  size_t Waiting;
  int64_t MergedMin, MergedMax;
};

TEST_F(JobPoolTest, JobsWithTouchingIdRangesMerge) {
  JobHandlerAsync->AddFunctionHandler(u"Work", Fn());
  const TMergeCase cases[] = {
      {"adjoining ranges merge", 1, 10, 11, 20, 1, 1, 20},
      {"overlapping ranges merge", 5, 15, 1, 10, 1, 1, 15},
      {"a gap keeps them apart", 1, 10, 12, 20, 2, 1, 10},
  };
  for (const TMergeCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const int64_t first = JobHandlerAsync->Add(
        {u"JobMergeIdRange", true, u"IdMin", test.Min1, u"IdMax", test.Max1, u"Kind", u"x"}, Fn());
    const int64_t second = JobHandlerAsync->Add(
        {u"JobMergeIdRange", true, u"IdMin", test.Min2, u"IdMax", test.Max2, u"Kind", u"x"}, Fn());
    EXPECT_EQ(second == 0, test.Waiting == 1);
    ASSERT_EQ(TJobPoolTestView(*JobPool).WaitingIds(*JobHandlerAsync->Group()).size(),
              test.Waiting);
    TJob* merged = JobPool->JobById(first);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->ParamGet(u"IdMin").AsInt64(), test.MergedMin);
    EXPECT_EQ(merged->ParamGet(u"IdMax").AsInt64(), test.MergedMax);
    JobPool->AbortAllJobs();
  }
  // Other parameters differ: no merge.
  JobHandlerAsync->Add({u"JobMergeIdRange", true, u"IdMin", 1, u"IdMax", 10, u"Kind", u"x"}, Fn());
  EXPECT_GT(JobHandlerAsync->Add(
                {u"JobMergeIdRange", true, u"IdMin", 11, u"IdMax", 20, u"Kind", u"y"}, Fn()),
            0);
}

TEST_F(JobPoolTest, JobsFindTheirHandlers) {
  TAlertCapture alerts;
  // A name that no function handler carries: a notification with nothing to run.
  TJobHandler* quiet = JobHandlerMain->AddGenericHandler(u"Quiet");
  quiet->AddNotificationHandler(u"Other", Fn());
  JobPool->Start();
  EXPECT_GT(quiet->Add(u"Nobody"), 0);
  Pump();
  EXPECT_EQ(FRecorder.Count.load(), 0);
  EXPECT_EQ(alerts.Count(), 0u);
  // A notification reaches the same-named notification handlers and generic ones with a function.
  TJobHandler* news = JobHandlerMain->AddGenericHandler(u"News");
  news->AddNotificationHandler(u"Changed", Fn());
  news->AddNotificationHandler(u"Removed", Fn());
  news->AddGenericHandler(u"Listener", OtherFn());
  news->Add(u"Changed");
  Pump();
  EXPECT_EQ(FRecorder.Count.load(), 2);
  // A function that no function handler carries.
  JobHandlerMain->Add(OtherFn());
  const auto messages = alerts.Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(TextToUtf8(messages.front()), "Function handler not found for Job");
}

TEST_F(JobPoolTest, DestroyingAWaitingJobReleasesItsWaiters) {
  JobHandlerAsync->AddFunctionHandler(u"Work", Fn());
  const int64_t id = JobHandlerAsync->Add(Fn());
  TJob* job = JobPool->JobById(id);
  std::atomic<bool> completed{false};
  job->OnCompletedSet([&](TJob&) { completed = true; });
  TEvent* done = job->EventAdd(jetOnCompletion);
  TEvent* aborted = job->EventAdd(jetOnAborted);
  EXPECT_TRUE(job->Abort());
  EXPECT_TRUE(done->IsSet());
  EXPECT_TRUE(aborted->IsSet());
  EXPECT_TRUE(completed);
  done->DeReference();
  aborted->DeReference();
}

TEST_F(JobPoolTest, AFunctionThatRaisesLeavesNoLockTakenAndIsReported) {
  TLock lock(u"Data");
  struct TThrower {
    TLock* Lock;
    // Leaves the lock held on purpose: the pool gives it back.
    void Run(TJob&) NO_THREAD_SAFETY_ANALYSIS {
      Lock->Acquire();
      Lock->Acquire();
      throw std::runtime_error("failed while holding a lock");
    }
  } thrower{&lock};
  const TJobFn fn = JobFnOf<&TThrower::Run>(&thrower);
  JobHandlerMain->AddFunctionHandler(u"Failing", fn);
  std::atomic<int> reported{0};
  JobPool->OnJobExceptionSet([&](TJob&, const std::exception_ptr&) { ++reported; });
  JobHandlerMain->RunNow(fn);
  EXPECT_EQ(lock.TakenCount(), 0);
  JobPool->Start();
  JobHandlerMain->Add(fn);
  Pump();
  EXPECT_EQ(lock.TakenCount(), 0);
  EXPECT_EQ(reported.load(), 2);
  // Still usable by another thread.
  bool taken = false;
  std::thread other([&] {
    if (lock.TryEnter()) {
      taken = true;
      lock.Release();
    }
  });
  other.join();
  EXPECT_TRUE(taken);
}

TEST_F(JobPoolTest, HandlerStatisticsFoldEachRun) {
  TJobHandler* handler = JobHandlerMain->AddFunctionHandler(u"Measured", Fn());
  FRecorder.SleepMs = 100;
  JobPool->Start();
  JobHandlerMain->Add(Fn());
  Pump();
  TJobHandlerFigures figures = handler->Figures();
  EXPECT_EQ(figures.RunsCount, 1);
  EXPECT_EQ(figures.TimeMin, 100);
  EXPECT_EQ(figures.TimeMax, 100);
  EXPECT_DOUBLE_EQ(figures.TimeAverageLast100, 1.0);
  FRecorder.SleepMs = 300;
  JobHandlerMain->Add(Fn());
  Pump();
  figures = handler->Figures();
  EXPECT_EQ(figures.RunsCount, 2);
  EXPECT_EQ(figures.TimeMin, 100);
  EXPECT_EQ(figures.TimeMax, 300);
  EXPECT_EQ(figures.TimeTotal, 400);
  EXPECT_DOUBLE_EQ(figures.TimeAverageLast100, (1.0 * 99 + 300) / 100);

  TArrayOfStrings lines;
  JobPool->DebugListHandlers(lines, JobHandlerMain, 1);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(TextStartsWith(lines[0],
                             u"  Main (Generic) (Group: Main) Fn: 00000000-00000000 Handler "
                             u"Performance: Main <Not yet run> "))
      << TextToUtf8(lines[0]);
  const std::u16string measured = lines.back();
  EXPECT_TRUE(TextStartsWith(measured, u"    Measured (Function) Fn: ")) << TextToUtf8(measured);
  EXPECT_NE(measured.find(u" Handler Performance: Measured TimeMin: 100 TimeMax: 300 MinKernell: "),
            std::u16string::npos)
      << TextToUtf8(measured);
  EXPECT_NE(measured.find(u" UserModeTimeMax:"), std::u16string::npos);
  EXPECT_TRUE(measured.ends_with(u" Runs: 2")) << TextToUtf8(measured);

  TFlexArray info;
  JobPool->PerformanceInfoGet(nullptr, info);
  ASSERT_GE(info.Count(), 4);
  EXPECT_EQ(TextToUtf8(info.GetKeyByIndex(0)), "HandlerInfo0");
  const TFlexArray root(info.GetValueByKey(TVariant(u"HandlerInfo0")).AsText());
  EXPECT_EQ(TextToUtf8(root.GetValueByKey(TVariant(u"Handler")).AsText()), "ROOT");
  EXPECT_FALSE(root.HasKey(u"Runs")) << "never run";
  const TFlexArray main(info.GetValueByKey(TVariant(u"HandlerInfo1")).AsText());
  EXPECT_EQ(TextToUtf8(main.GetValueByKey(TVariant(u"Group")).AsText()), "Main");
  EXPECT_EQ(main.GetValueByKey(TVariant(u"Level")).AsInt64(), 1);
  bool found = false;
  for (int i = 0; i < info.Count(); ++i) {
    const TFlexArray entry(info.GetValueByIndex(i).AsText());
    if (entry.GetValueByKey(TVariant(u"Handler")).AsText() != u"Measured") continue;
    found = true;
    EXPECT_EQ(entry.GetValueByKey(TVariant(u"Runs")).AsInt64(), 2);
    EXPECT_EQ(entry.GetValueByKey(TVariant(u"TimeTotal")).AsInt64(), 400);
    EXPECT_EQ(entry.GetKeyByIndex(2), u"Runs") << "after Handler and Level (it has no group)";
    EXPECT_EQ(entry.GetKeyByIndex(entry.Count() - 1), u"KernelTimeTotal");
  }
  EXPECT_TRUE(found);
}

TEST_F(JobPoolTest, AGroupLimitedToOneNeverRunsTwoJobsAtOnce) {
  JobPool->IdleThreadsMinSet(6);
  TJobHandler* serial = JobHandlerAsync->AddFunctionHandler(u"Serial", Fn());
  serial->GroupSet(u"Serial");
  JobPool->Start();
  for (int i = 0; i < 40; ++i) serial->Add(Fn());
  ASSERT_TRUE(Until([&] { return FRecorder.Count.load() == 40; }));
  EXPECT_EQ(FRecorder.MostAtOnce.load(), 1);
  EXPECT_GE(JobPool->ThreadCount(), 6u);
}

TEST_F(JobPoolTest, AUniqueJobWaitsWhileItsFunctionRunsButOthersPass) {
  TGate gate;
  FRecorder.Gate = &gate;
  TJobHandler* pair = JobHandlerAsync->AddGenericHandler(u"Pair");
  pair->GroupSet(u"Pair");
  pair->Group()->SimultaneousJobsMaxSet(2);
  pair->AddFunctionHandler(u"Unique", Fn());
  TRecorder other;
  pair->AddFunctionHandler(u"Other", JobFnOf<&TRecorder::Run>(&other));
  JobPool->Start();
  pair->Add({u"JobUnique", true}, Fn());
  ASSERT_TRUE(Until([&] { return gate.Waiting() == 1; }));
  EXPECT_GT(pair->Add({u"JobUnique", true}, Fn()), 0) << "the first one runs: the second waits";
  pair->Add(JobFnOf<&TRecorder::Run>(&other));
  ASSERT_TRUE(Until([&] { return other.Count.load() == 1; }));
  EXPECT_EQ(gate.Waiting(), 1) << "the second unique job did not start";
  gate.Open();
  ASSERT_TRUE(Until([&] { return FRecorder.Count.load() == 2; }));
}

TEST_F(JobPoolTest, RemovingAHandlerAbortsItsWaitingJobs) {
  TAlertCapture alerts;
  TJobHandler* handler = JobHandlerAsync->AddFunctionHandler(u"Gone", Fn());
  const int64_t id = JobHandlerAsync->Add({u"JobDelay", 1000}, Fn());
  TEvent* done = JobPool->JobById(id)->EventAdd(jetOnCompletion);
  JobHandlerAsync->RemoveHandler(Fn());
  EXPECT_TRUE(done->IsSet());
  done->DeReference();
  EXPECT_EQ(JobPool->JobById(id), nullptr);
  EXPECT_EQ(JobHandlerAsync->HandlerByNameOrFn({}, jhAny, Fn()), nullptr);
  (void)handler;
  EXPECT_EQ(alerts.Count(), 0u);
  JobHandlerAsync->RemoveHandler(Fn());
  EXPECT_EQ(alerts.Count(), 1u) << "no such handler any more";
}

TEST_F(JobPoolTest, WaitForIsNotAvailable) {
  try {
    JobPool->WaitFor(u"x", {});
    FAIL() << "no stop";
  } catch (const EDebugStop& stop) {
    EXPECT_EQ(TextToUtf8(stop.Message()), "Error: WaitFors are not fully implemented - do not use");
  }
}

// Kept for callers that ask it, marked as not to be used: it alerts, gives hang detection its
// sign of life, and answers whether the main thread has a due "Main" job.
TEST_F(JobPoolTest, MainThreadHasStuffToDoAlertsAndGivesASignOfLife) {
  JobHandlerMain->AddFunctionHandler(u"Later", Fn());
  int signs = 0;
  JobPool->HangDetectionIsAliveFnSet([&] { ++signs; });
  TAlertCapture alerts;
  EXPECT_FALSE(JobPool->MainThreadHasStuffToDo());
  JobHandlerMain->Add(Fn());
  EXPECT_TRUE(JobPool->MainThreadHasStuffToDo());
  EXPECT_EQ(signs, 2);
  EXPECT_EQ(alerts.Messages(),
            std::vector<std::u16string>({u"Should not be used", u"Should not be used"}));
  JobPool->HangDetectionIsAliveFnSet(nullptr);
}

TEST_F(JobPoolTest, TheMainThreadsJobsLeaveTheQuitMessageToTheApplication) {
  JobHandlerMain->AddFunctionHandler(u"Late", Fn());
  JobPool->Start();
  JobHandlerMain->Add(Fn());
  Platform().User().PostQuitMessage(3);
  win::MSG message{};
  int got = 0;
  while ((got = Platform().User().GetMessageW(&message, nullptr, 0, 0)) > 0) {
    Platform().User().DispatchMessageW(&message);
  }
  EXPECT_EQ(got, 0) << "the application's loop ends";
  EXPECT_EQ(message.wParam, 3u);
  EXPECT_EQ(FRecorder.Count.load(), 0) << "the application was ending";
}

TEST_F(JobPoolTest, SyncWithMainThreadParksTheMainThreadInsideAJob) {
  JobPool->Start();
  std::atomic<bool> done{false};
  std::u16string parkedIn;
  std::thread worker([&] {
    TEvent* stop = nullptr;
    JobPool->SyncWithMainThreadStart(stop);
    // The main thread waits inside the pause job until the end is given.
    parkedIn = TJobPoolTestView(*JobPool).MainThreadJobName();
    JobPool->SyncWithMainThreadEnd(stop);
    done = true;
  });
  ASSERT_TRUE(Until([&] {
    Pump();
    return done.load();
  }));
  worker.join();
  EXPECT_EQ(TextToUtf8(parkedIn), "JobPool.SyncMain");
}

TEST_F(JobPoolTest, StoppingTheModuleWhileStartedAlertsAndStopsTheWorkers) {
  TAlertCapture alerts;
  JobPool->Start();
  ASSERT_TRUE(UntilIdle());
  FUnits.UnitsToInitialize.pop_back();  // the job pool stops
  EXPECT_EQ(JobPool, nullptr);
  const auto messages = alerts.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(TextToUtf8(messages[0]),
            "Start was called earlier. Someone must also call JobPool.Shutdown, and no one did.");
}

// --- What the pool must survive: a raising job or event, a handler removed from every side, a
// shutdown from inside a job ---

// A function that takes the pool's own lock and raises leaves it free, on a worker and on the
// calling thread (RunNow), as it does every other lock.
TEST_F(JobPoolTest, AFunctionThatRaisesHoldingThePoolLockLeavesItFree) {
  struct TLocker {
    std::atomic<int> Runs{0};
    // Leaves the pool's lock held on purpose: the pool gives it back.
    void Run(TJob&) NO_THREAD_SAFETY_ANALYSIS {
      ++Runs;
      JobPool->Lock();
      JobPool->Lock();
      throw std::runtime_error("failed while holding the pool's lock");
    }
  } locker;
  const TJobFn fn = JobFnOf<&TLocker::Run>(&locker);
  JobHandlerAsync->AddFunctionHandler(u"LocksThePool", fn);
  JobHandlerAsync->RunNow(fn);
  EXPECT_FALSE(TJobPoolTestView(*JobPool).Lock().IsTakenByCurrentThread());
  JobPool->Start();
  JobHandlerAsync->Add(fn);
  ASSERT_TRUE(Until([&] { return locker.Runs.load() == 2; }));
  // Another thread gets the lock once the worker is done (it never would, were it kept).
  std::atomic<bool> taken{false};
  std::thread other([&] {
    taken = Until([&] {
      if (!TJobPoolTestView(*JobPool).Lock().TryEnter()) return false;
      TJobPoolTestView(*JobPool).Lock().Release();
      return true;
    });
  });
  other.join();
  EXPECT_TRUE(taken.load());
}

// The pool's user's events may raise: crash reporting hears of it, the worker lives on, and a
// group limited to one job at a time keeps running its jobs.
TEST_F(JobPoolTest, ARaisingEventKillsNoWorkerAndBlocksNoGroup) {
  static std::atomic<int> reported{0};
  const TJobExceptionReporter before =
      JobExceptionReporterSet([](const std::exception_ptr&) { ++reported; });
  struct TCase {
    const char* Name;
    bool JobRaises;
    bool BeforeRaises, ExceptionRaises, CompletedRaises;
  };
  const TCase cases[] = {
      {"OnBeforeJobExecute", false, true, false, false},
      {"OnJobException", true, false, true, false},
      {"OnCompleted", false, false, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecorder recorder;
    const TJobFn fn =
        c.JobRaises ? JobFnOf<&TRecorder::Throw>(&recorder) : JobFnOf<&TRecorder::Run>(&recorder);
    TJobHandler* serial = JobHandlerAsync->AddFunctionHandler(u"Serial", fn);
    serial->GroupSet(u"Serial");
    JobPool->OnBeforeJobExecuteSet([&](TJob&) {
      if (c.BeforeRaises) throw std::runtime_error("before");
    });
    JobPool->OnJobExceptionSet([&](TJob&, const std::exception_ptr&) {
      if (c.ExceptionRaises) throw std::runtime_error("on exception");
    });
    reported = 0;
    // Queued while the pool is stopped, so that each gets its OnCompleted before it runs.
    for (int i = 0; i < 3; ++i) {
      const int64_t id = serial->Add(fn);
      JobPool->JobById(id)->OnCompletedSet([&](TJob&) {
        if (c.CompletedRaises) throw std::runtime_error("completed");
      });
    }
    JobPool->Start();
    ASSERT_TRUE(Until([&] { return recorder.Count.load() == 3; }));
    ASSERT_TRUE(UntilIdle());
    EXPECT_GE(reported.load(), 3);
    EXPECT_EQ(serial->Group()->SimultaneousJobsCurrent(), 0);
    JobPool->Shutdown();
    JobHandlerAsync->RemoveHandler(fn);
  }
  JobPool->OnBeforeJobExecuteSet(nullptr);
  JobPool->OnJobExceptionSet(nullptr);
  JobExceptionReporterSet(before);
}

// A handler removed by its own job: the job ends, its statistics are written into a handler
// that is still there, it is not run again, and the handler is gone afterwards. Likewise a
// handler that removes itself with its group.
TEST_F(JobPoolTest, AHandlerRemovedByItsOwnJobOutlivesTheJob) {
  struct TSelfRemover {
    TJobHandler* Handler = nullptr;
    bool WithGroup = false;
    std::atomic<int> Runs{0};
    void Run(TJob&) {
      ++Runs;
      if (WithGroup) {
        Handler->RemoveHandlerAndGroup();
      } else {
        JobHandlerAsync->RemoveHandler(Handler);
      }
    }
  };
  for (const bool withGroup : {false, true}) {
    SCOPED_TRACE(withGroup ? "with its group" : "the handler");
    TSelfRemover remover;
    remover.WithGroup = withGroup;
    const TJobFn fn = JobFnOf<&TSelfRemover::Run>(&remover);
    remover.Handler = JobHandlerAsync->AddFunctionHandler(u"SelfRemoving", fn);
    remover.Handler->GroupSet(u"SelfRemoving");
    JobHandlerAsync->Add({u"JobRepeat", 1000}, fn);
    if (!JobPool->IsActive()) JobPool->Start();
    ASSERT_TRUE(Until([&] { return remover.Runs.load() == 1; }));
    ASSERT_TRUE(UntilIdle());
    Advance(5000);
    ASSERT_TRUE(UntilIdle());
    EXPECT_EQ(remover.Runs.load(), 1);
    EXPECT_EQ(JobHandlerAsync->HandlerByNameOrFn({}, jhAny, fn), nullptr);
    const bool groupThere = TJobPoolTestView(*JobPool).GroupExists(u"SelfRemoving");
    EXPECT_EQ(groupThere, !withGroup);
  }
}

// Removing a handler while a job of it runs elsewhere: its abort waiters hear at once, a job
// added meanwhile finds no handler of the subtree, and the removal waits for a running
// notification job that calls the handler's function.
TEST_F(JobPoolTest, RemovingAHandlerWhileItsJobsRun) {
  JobPool->IdleThreadsMinSet(3);
  TGate gate;
  FRecorder.Gate = &gate;
  TJobHandler* parent = JobHandlerAsync->AddGenericHandler(u"Parent");
  parent->AddFunctionHandler(u"Gated", Fn());
  TRecorder child;
  const TJobFn childFn = JobFnOf<&TRecorder::Run>(&child);
  parent->AddFunctionHandler(u"Child", childFn);
  TRecorder noted;
  noted.Gate = &gate;
  const TJobFn notedFn = JobFnOf<&TRecorder::Run>(&noted);
  parent->AddNotificationHandler(u"Note", notedFn);
  JobPool->Start();
  const int64_t id = JobHandlerAsync->Add(Fn());
  JobHandlerAsync->Add(u"Note");
  ASSERT_TRUE(Until([&] { return gate.Waiting() == 2; }));
  TEvent* aborted = JobPool->JobById(id)->EventAdd(jetOnAborted);
  std::atomic<bool> returned{false};
  std::thread remover([&] {
    JobHandlerAsync->RemoveHandler(parent);
    returned = true;
  });
  // The removal waits (its waits move the driven clock); meanwhile:
  const uint64_t started = JobPoolNow();
  ASSERT_TRUE(
      Until([&] { return returned.load() || JobPoolNow() > started + 200 * kJobTicksPerMs; }));
  EXPECT_FALSE(returned.load()) << "returned while the jobs still ran";
  EXPECT_TRUE(Until([&] { return aborted->IsSet(); })) << "the running job's abort waiter";
  EXPECT_EQ(JobHandlerAsync->Add(childFn), 0) << "a job for a handler on its way out";
  gate.Open();
  remover.join();
  EXPECT_TRUE(returned.load());
  aborted->DeReference();
  ASSERT_TRUE(UntilIdle());
  EXPECT_EQ(child.Count.load(), 0);
  EXPECT_EQ(noted.Count.load(), 1);
}

// Shutdown from inside a job: every other worker stops, the calling one ends after its job,
// and nothing runs afterwards.
TEST_F(JobPoolTest, ShutdownFromInsideAJob) {
  JobPool->IdleThreadsMinSet(3);
  struct TStopper {
    std::atomic<bool> Returned{false};
    void Run(TJob&) {
      JobPool->Shutdown();
      Returned = true;
    }
  } stopper;
  const TJobFn fn = JobFnOf<&TStopper::Run>(&stopper);
  JobHandlerAsync->AddFunctionHandler(u"Stopper", fn);
  JobHandlerAsync->AddFunctionHandler(u"Work", Fn());
  JobPool->Start();
  JobHandlerAsync->Add(fn);
  ASSERT_TRUE(Until([&] { return stopper.Returned.load(); }));
  EXPECT_FALSE(JobPool->IsActive());
  ASSERT_TRUE(Until([&] {
    JobPool->Lock();
    const bool gone = JobPool->ThreadCount() == 0;
    JobPool->UnLock();
    return gone;
  }));
  JobHandlerAsync->Add(Fn());
  Advance(1000);
  EXPECT_EQ(FRecorder.Count.load(), 0);
}

// A worker that asks to park the main thread never waits for ever: not when the pool is shut
// down before the main thread comes to the job, and a parked main thread is let go by a
// shutdown when the worker never ends the pause.
TEST_F(JobPoolTest, SyncWithMainThreadHasAnEndWhenThePoolStops) {
  JobPool->Start();
  {
    std::atomic<int> outcome{0};  // 1: not parked, 2: parked
    std::thread worker([&] {
      TEvent* stop = nullptr;
      JobPool->SyncWithMainThreadStart(stop);
      outcome = stop == nullptr ? 1 : 2;
      JobPool->SyncWithMainThreadEnd(stop);
    });
    // The main thread does not come to the job; the pool stops.
    ASSERT_TRUE(Until([&] {
      return !TJobPoolTestView(*JobPool).WaitingIds(*JobPool->GroupByName(u"Main")).empty();
    }));
    JobPool->Shutdown();
    worker.join();
    EXPECT_EQ(outcome.load(), 1);
  }
  JobPool->Start();
  {
    struct TParker {
      std::atomic<bool> Parked{false};
      void Run(TJob&) {
        TEvent* stop = nullptr;
        JobPool->SyncWithMainThreadStart(stop);
        Parked = stop != nullptr;
        // The pause is never ended: the worker stops the pool instead.
        JobPool->Shutdown();
        if (stop != nullptr) stop->DeReference();
      }
    } parker;
    const TJobFn fn = JobFnOf<&TParker::Run>(&parker);
    JobHandlerAsync->AddFunctionHandler(u"Parker", fn);
    JobHandlerAsync->Add(fn);
    // The main thread is parked in here until the shutdown lets it go.
    ASSERT_TRUE(Until([&] {
      Pump();
      return !JobPool->IsActive();
    }));
    EXPECT_TRUE(parker.Parked.load());
  }
}

// 100 workers, jobs that abort, repeat and merge, and a shutdown while they run; nothing runs
// after Shutdown returns and every worker is gone. Real time: the clock runs.
TEST_F(JobPoolTest, StressWithAShutdownInTheMiddle) {
  FSim->Clock().SetDriven(false);
  JobPool->IdleThreadsMinSet(100);
  JobPool->IdleThreadsMaxSet(100);
  std::atomic<bool> shutDown{false};
  std::atomic<int> afterShutdown{0};
  struct TWork {
    std::atomic<bool>* ShutDown;
    std::atomic<int>* After;
    std::atomic<int> Runs{0};
    void Run(TJob& job) {
      if (*ShutDown) ++*After;
      ++Runs;
      volatile int sum = 0;
      for (int i = 0; i < 2000; ++i) sum = sum + i;
      if (job.Id() % 7 == 0) JobPool->AbortJob(job.Id(), 0);
      if (job.Id() % 11 == 0) job.NextDelaySet(1);
    }
  } work{&shutDown, &afterShutdown};
  const TJobFn fn = JobFnOf<&TWork::Run>(&work);
  TJobHandler* handler = JobHandlerAsync->AddFunctionHandler(u"Stress", fn);
  TJobHandler* limited = JobHandlerAsync->AddGenericHandler(u"Limited");
  limited->GroupSet(u"Limited");
  limited->Group()->SimultaneousJobsMaxSet(3);
  TJobHandler* limitedFn =
      limited->AddFunctionHandler(u"LimitedStress", JobFnOf<&TWork::Run>(&work));
  (void)handler;
  (void)limitedFn;
  JobPool->Start();
  EXPECT_EQ(JobPool->ThreadCount(), 100u);
  std::vector<std::thread> adders;
  std::atomic<bool> stopAdding{false};
  for (int a = 0; a < 4; ++a) {
    adders.emplace_back([&, a] {
      for (int i = 0; !stopAdding; ++i) {
        switch ((i + a) % 5) {
          case 0:
            JobHandlerAsync->Add(fn);
            break;
          case 1:
            JobHandlerAsync->Add({u"JobRepeat", 1}, fn);
            break;
          case 2:
            JobHandlerAsync->Add({u"JobMergeIdRange", true, u"IdMin", i, u"IdMax", i}, fn);
            break;
          case 3:
            limited->Add(JobFnOf<&TWork::Run>(&work));
            break;
          default: {
            const int64_t id = JobHandlerAsync->Add({u"JobDelay", 2}, fn);
            if (id > 0) JobPool->AbortJob(id, 1);
          }
        }
        if (i % 64 == 0) std::this_thread::yield();
      }
    });
  }
  ASSERT_TRUE(Until([&] { return work.Runs.load() > 2000; }));
  JobPool->Shutdown();
  shutDown = true;
  const int runsAtShutdown = work.Runs.load();
  EXPECT_EQ(JobPool->ThreadCount(), 0u);
  EXPECT_TRUE(TJobPoolTestView(*JobPool).TerminatedThreadCount() == 0);
  // Jobs added after the shutdown are queued, never run.
  for (int i = 0; i < 200; ++i) std::this_thread::yield();
  stopAdding = true;
  for (std::thread& adder : adders) adder.join();
  EXPECT_EQ(afterShutdown.load(), 0);
  EXPECT_EQ(work.Runs.load(), runsAtShutdown);
  EXPECT_EQ(JobPool->ThreadCount(), 0u);
}

// The same with the pool's hard cases mixed in, at random (a printed seed): handlers added and
// removed while their jobs run (some by their own job), raising job functions and raising
// OnBeforeJobExecute, OnJobException and OnCompleted, and a shutdown from inside a job. Nothing
// runs once that shutdown has returned, every worker ends, and nothing is left behind.
TEST_F(JobPoolTest, StressWithRemovalsRaisesAndAShutdownFromAJob) {
  FSim->Clock().SetDriven(false);
  JobPool->IdleThreadsMinSet(20);
  JobPool->IdleThreadsMaxSet(20);
  const uint64_t seed = TestSeed();
  // A job added for a handler that its own job removed meanwhile finds no handler: the alerts
  // say so, as they should.
  TAlertCapture alerts;
  std::atomic<bool> stopped{false};
  std::atomic<int> afterStop{0};
  std::atomic<int> runs{0};
  std::atomic<int> raisesSeen{0};
  const TJobExceptionReporter before = JobExceptionReporterSet([](const std::exception_ptr&) {});
  JobPool->OnBeforeJobExecuteSet([](TJob& job) {
    if (job.Id() % 13 == 0) throw std::runtime_error("before");
  });
  JobPool->OnJobExceptionSet([&](TJob& job, const std::exception_ptr&) {
    ++raisesSeen;
    if (job.Id() % 3 == 0) throw std::runtime_error("on exception");
  });
  // One function object per handler, alive for the whole test.
  struct TDyn {
    std::atomic<bool>* Stopped;
    std::atomic<int>* AfterStop;
    std::atomic<int>* Runs;
    TJobHandler* Handler = nullptr;
    bool RemovesItself = false;
    void Run(TJob& job) {
      if (*Stopped) ++*AfterStop;
      ++*Runs;
      if (job.Id() % 5 == 0) throw std::runtime_error("job failed");
      if (RemovesItself && job.Id() % 4 == 0) JobHandlerAsync->RemoveHandler(Handler);
    }
  };
  std::mutex dynLock;
  std::vector<std::unique_ptr<TDyn>> dyns;  // dynLock
  auto make = [&](bool removesItself) {
    auto dyn = std::make_unique<TDyn>();
    dyn->Stopped = &stopped;
    dyn->AfterStop = &afterStop;
    dyn->Runs = &runs;
    dyn->RemovesItself = removesItself;
    TDyn* made = dyn.get();
    std::lock_guard guard(dynLock);
    dyns.push_back(std::move(dyn));
    return made;
  };
  struct TStopper {
    std::atomic<bool>* Stopped;
    void Run(TJob&) {
      JobPool->Shutdown();
      *Stopped = true;
    }
  } stopper{&stopped};
  const TJobFn stopFn = JobFnOf<&TStopper::Run>(&stopper);
  JobHandlerAsync->AddFunctionHandler(u"Stopper", stopFn);
  JobPool->Start();
  std::atomic<bool> stopAdding{false};
  std::vector<std::thread> adders;
  struct TJoin {
    std::atomic<bool>& Stop;
    std::vector<std::thread>& Threads;
    ~TJoin() {
      Stop = true;
      for (std::thread& thread : Threads) {
        if (thread.joinable()) thread.join();
      }
    }
  } join{stopAdding, adders};
  for (int a = 0; a < 3; ++a) {
    adders.emplace_back([&, a] {
      std::mt19937_64 random(seed + static_cast<uint64_t>(a));
      while (!stopAdding) {
        TDyn* dyn = make(random() % 3 == 0);
        const TJobFn fn = JobFnOf<&TDyn::Run>(dyn);
        dyn->Handler = JobHandlerAsync->AddFunctionHandler(u"Dyn", fn);
        const int count = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i) {
          const int64_t id = JobHandlerAsync->Add(
              random() % 4 == 0 ? FlexArrayOf({u"JobRepeat", 1}) : TFlexArray(), fn);
          if (id > 0 && random() % 2 == 0) {
            JobPool->Lock();
            if (TJob* job = JobPool->JobById(id)) {
              job->OnCompletedSet([](TJob& done) {
                if (done.Id() % 2 == 0) throw std::runtime_error("completed");
              });
            }
            JobPool->UnLock();
          }
        }
        if (random() % 2 == 0) std::this_thread::yield();
        // Removed while its jobs wait or run (a handler that removed itself is gone already).
        JobHandlerAsync->RemoveHandler(dyn->Handler);
      }
    });
  }
  ASSERT_TRUE(Until([&] { return runs.load() > 3000; })) << "seed " << seed;
  JobHandlerAsync->Add(stopFn);
  ASSERT_TRUE(Until([&] { return stopped.load(); })) << "seed " << seed;
  const int runsAtStop = runs.load();
  for (int i = 0; i < 200; ++i) std::this_thread::yield();
  stopAdding = true;
  for (std::thread& adder : adders) adder.join();
  ASSERT_TRUE(Until([&] {
    JobPool->Lock();
    const bool gone = JobPool->ThreadCount() == 0;
    JobPool->UnLock();
    return gone;
  }));
  EXPECT_EQ(afterStop.load(), 0) << "seed " << seed;
  EXPECT_EQ(runs.load(), runsAtStop) << "seed " << seed;
  EXPECT_GT(raisesSeen.load(), 0);
  JobPool->OnBeforeJobExecuteSet(nullptr);
  JobPool->OnJobExceptionSet(nullptr);
  JobExceptionReporterSet(before);
}

}  // namespace

namespace {

// The pool on the backend the build runs on (Win32 on Windows: a real hidden window, its
// timer and kernel events), real time: a delayed main-thread job and a worker job.
TEST(JobPoolOnTheDefaultBackend, RunsWorkerAndMainThreadJobs) {
  TUnits units;
  units.Add(LockController, {});
  units.Add(JobPool, {u"uThreadSync"});
  units.Run();
  ASSERT_NE(JobPool->MessageWindowHandle(), nullptr);
  TRecorder recorder;
  const TJobFn workerFn = JobFnOf<&TRecorder::Run>(&recorder);
  const TJobFn mainFn = JobFnOf<&TRecorder::Other>(&recorder);
  JobHandlerAsync->AddFunctionHandler(u"Work", workerFn);
  TJobHandler* mainHandler = JobHandlerMain->AddFunctionHandler(u"MainWork", mainFn);
  JobPool->Start();
  JobHandlerAsync->Add(workerFn);
  ASSERT_TRUE(Until([&] { return recorder.Count.load() == 1; }));
  EXPECT_NE(recorder.Taken()[0].Thread, JobPool->MainThreadId());
  JobHandlerMain->Add({u"JobDelay", 30}, mainFn);
  // The application's loop: the pool's timer brings the job once it is due.
  TPlatformUser& user = Platform().User();
  ASSERT_TRUE(Until([&] {
    PlatformProcessMessages();
    return recorder.Count.load() == 2;
  }));
  EXPECT_EQ(recorder.Taken()[1].Thread, JobPool->MainThreadId());
  EXPECT_GE(recorder.Taken()[1].Tick - recorder.Taken()[0].Tick, 0u);
  EXPECT_EQ(mainHandler->Figures().RunsCount, 1);
  (void)user;
  JobPool->Shutdown();
  EXPECT_EQ(JobPool->ThreadCount(), 0u);
}

}  // namespace
