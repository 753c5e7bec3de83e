// The runtime's costs, each beside its plain counterpart in one run: TLock acquire/release
// against std::recursive_mutex (outside and inside a hierarchy, and two threads contending),
// trivial jobs per second through the pool against a mutex and condition-variable pool of as
// many threads, and how late delayed jobs run after their due time. Figures, not tests.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/runtime/uJobPool.h"
#include "lib/runtime/uThreadSync.h"
#include "lib/runtime/uUnits.h"

namespace {

using TClock = std::chrono::steady_clock;

double NsPerOp(TClock::duration elapsed, int64_t ops) {
  return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(ops);
}

// The best of a few rounds of `ops` calls of body.
template <typename TBody>
double Measure(int64_t ops, TBody body) {
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    const auto start = TClock::now();
    for (int64_t i = 0; i < ops; ++i) body();
    best = std::min(best, NsPerOp(TClock::now() - start, ops));
  }
  return best;
}

// Two threads taking turns on one lock as fast as they can; ns per acquire/release pair.
template <typename TTake, typename TGive>
double Contended(int64_t opsPerThread, TTake take, TGive give) {
  const auto start = TClock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int64_t i = 0; i < opsPerThread; ++i) {
        take();
        give();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return NsPerOp(TClock::now() - start, opsPerThread * 2);
}

void LockFigures() {
  constexpr int64_t kOps = 2'000'000;
  std::recursive_mutex plain;
  const double plainNs = Measure(kOps, [&] {
    plain.lock();
    plain.unlock();
  });

  TLock fast(u"Fast");
  fast.IsHighPerformanceLock = true;
  const double fastNs = Measure(kOps, [&] {
    fast.Acquire();
    fast.Release();
  });

  TLock logged(u"Logged");
  const double loggedNs = Measure(kOps, [&] {
    logged.Acquire();
    logged.Release();
  });

  std::vector<std::unique_ptr<TLock>> chain;
  for (int i = 0; i < 10; ++i) chain.push_back(std::make_unique<TLock>(u"Level" + IntToText(i)));
  for (int i = 0; i + 1 < 10; ++i) LockController->SetLockSequence(*chain[i], *chain[i + 1]);
  for (int i = 0; i < 3; ++i) chain[i]->Acquire();
  const double hierarchyNs = Measure(kOps / 4, [&] {
    chain[5]->Acquire();
    chain[5]->Release();
  });
  for (int i = 2; i >= 0; --i) chain[i]->Release();

  constexpr int64_t kContended = 500'000;
  const double plainContended = Contended(kContended, [&] { plain.lock(); }, [&] { plain.unlock(); });
  const double fastContended = Contended(kContended, [&] { fast.Acquire(); }, [&] { fast.Release(); });
  const double loggedContended =
      Contended(kContended, [&] { logged.Acquire(); }, [&] { logged.Release(); });

  std::printf("TLock acquire + release, one thread (ns per pair; ratio to std::recursive_mutex)\n");
  std::printf("  std::recursive_mutex                      %8.1f\n", plainNs);
  std::printf("  high-performance lock, no hierarchy       %8.1f  %5.2fx\n", fastNs, fastNs / plainNs);
  std::printf("  logged lock, no hierarchy                 %8.1f  %5.2fx\n", loggedNs, loggedNs / plainNs);
  std::printf("  lock in a hierarchy of 10, 3 held         %8.1f  %5.2fx\n", hierarchyNs,
              hierarchyNs / plainNs);
  std::printf("Two threads contending (ns per pair)\n");
  std::printf("  std::recursive_mutex                      %8.1f\n", plainContended);
  std::printf("  high-performance lock                     %8.1f  %5.2fx\n", fastContended,
              fastContended / plainContended);
  std::printf("  logged lock                               %8.1f  %5.2fx\n", loggedContended,
              loggedContended / plainContended);
}

// The plain pool: one queue under a mutex, workers wait on a condition variable.
class TPlainPool {
 public:
  explicit TPlainPool(size_t threads) {
    for (size_t i = 0; i < threads; ++i) {
      FThreads.emplace_back([this] {
        for (;;) {
          std::function<void()> task;
          {
            std::unique_lock lock(FLock);
            FChanged.wait(lock, [&] { return FStop || !FTasks.empty(); });
            if (FTasks.empty()) return;
            task = std::move(FTasks.front());
            FTasks.pop_front();
          }
          task();
        }
      });
    }
  }
  ~TPlainPool() {
    {
      std::lock_guard guard(FLock);
      FStop = true;
    }
    FChanged.notify_all();
    for (std::thread& thread : FThreads) thread.join();
  }
  void Add(std::function<void()> task) {
    {
      std::lock_guard guard(FLock);
      FTasks.push_back(std::move(task));
    }
    FChanged.notify_one();
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<std::function<void()>> FTasks;
  bool FStop = false;
  std::vector<std::thread> FThreads;
};

struct TCounter {
  std::atomic<int64_t> Done{0};
  void Run(TJob&) { Done.fetch_add(1, std::memory_order_relaxed); }
};

// Prints the pool's state (a stuck run says why it waits).
void PoolDump() {
  JobPool->Lock();
  std::fprintf(stderr, "pool: %zu threads, %zu terminated, watch %p\n", JobPool->Threads.size(),
               JobPool->TerminatedThreads.size(), static_cast<void*>(JobPool->WatchThread));
  for (TJobThread* thread : JobPool->Threads) {
    std::fprintf(stderr, "  %p job %p interval %u sleeping %d terminated %d\n", static_cast<void*>(thread),
                 static_cast<void*>(thread->Job), thread->Interval.load(), thread->IsSleeping.load() ? 1 : 0,
                 thread->IsTerminated() ? 1 : 0);
  }
  for (const auto& group : JobPool->Groups) {
    std::fprintf(stderr, "  group %zu waiting, %d running\n", group->Jobs.size(), group->SimultaneousJobsCurrent);
  }
  JobPool->UnLock();
}

void WaitUntil(const std::atomic<int64_t>& done, int64_t target) {
  const auto dumpAt = TClock::now() + std::chrono::seconds(10);
  bool dumped = false;
  while (done.load() < target) {
    if (!dumped && TClock::now() > dumpAt) {
      PoolDump();
      dumped = true;
    }
    std::this_thread::yield();
  }
}

void PoolFigures() {
  constexpr int64_t kJobs = 200'000;
  TCounter counter;
  const TJobFn fn = JobFnOf<&TCounter::Run>(&counter);
  JobHandlerAsync->AddFunctionHandler(u"Trivial", fn);
  JobPool->IdleThreadsMin = 4;
  JobPool->Start();
  const auto start = TClock::now();
  for (int64_t i = 0; i < kJobs; ++i) JobHandlerAsync->Add(fn);
  WaitUntil(counter.Done, kJobs);
  const double poolSeconds = std::chrono::duration<double>(TClock::now() - start).count();
  const size_t threads = JobPool->ThreadCount();

  std::atomic<int64_t> plainDone{0};
  double plainSeconds = 0;
  {
    TPlainPool plain(threads);
    const auto plainStart = TClock::now();
    for (int64_t i = 0; i < kJobs; ++i) plain.Add([&] { plainDone.fetch_add(1, std::memory_order_relaxed); });
    WaitUntil(plainDone, kJobs);
    plainSeconds = std::chrono::duration<double>(TClock::now() - plainStart).count();
  }
  const double poolRate = static_cast<double>(kJobs) / poolSeconds;
  const double plainRate = static_cast<double>(kJobs) / plainSeconds;
  std::printf("Trivial jobs through Add on the worker groups (%zu threads)\n", threads);
  std::printf("  mutex + condition-variable pool           %10.0f jobs/s\n", plainRate);
  std::printf("  job pool                                  %10.0f jobs/s  %5.2fx\n", poolRate,
              poolRate / plainRate);

  // Delayed jobs, one at a time: how late each runs after its due time.
  // Due times are whole milliseconds of the tick clock: a job may start up to 1 ms before
  // the microsecond due time measured here (a negative lateness).
  struct TLate {
    TClock::time_point Due;
    std::atomic<int64_t> LateUs{0};
    std::atomic<bool> Ran{false};
    void Run(TJob&) {
      LateUs = std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - Due).count();
      Ran = true;
    }
  } late;
  const TJobFn lateFn = JobFnOf<&TLate::Run>(&late);
  JobHandlerAsync->AddFunctionHandler(u"Late", lateFn);
  std::vector<int64_t> lateness;
  for (int i = 0; i < 100; ++i) {
    const int delay = 5 + i % 16;
    late.Ran = false;
    late.Due = TClock::now() + std::chrono::milliseconds(delay);
    JobHandlerAsync->Add({u"JobDelay", delay}, lateFn);
    const auto dumpAt = TClock::now() + std::chrono::seconds(10);
    bool dumped = false;
    while (!late.Ran.load()) {
      if (!dumped && TClock::now() > dumpAt) {
        PoolDump();
        dumped = true;
      }
      std::this_thread::yield();
    }
    lateness.push_back(late.LateUs.load());
  }
  std::sort(lateness.begin(), lateness.end());
  std::printf("Delayed jobs (5 to 20 ms), lateness after the due time over %zu jobs\n", lateness.size());
  std::printf("  median %lld us, worst %lld us, earliest %lld us\n",
              static_cast<long long>(lateness[lateness.size() / 2]), static_cast<long long>(lateness.back()),
              static_cast<long long>(lateness.front()));
  JobPool->Shutdown();
}

}  // namespace

int main() {
  TUnits units;
  units.Add(LockController, {});
  units.Add(JobPool, {u"uThreadSync"});
  units.Run();
  LockFigures();
  PoolFigures();
  return 0;
}
