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

#include "lib/platform/uPlatform.h"
#include "lib/platform/uThreadSafety.h"
#include "lib/runtime/uJobPool.h"
#include "lib/runtime/uJobPool_testing.h"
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

struct TLockFigures {
  double Plain, Fast, Logged, Hierarchy;
};

// One thread taking and giving back each kind of lock, best of a few rounds.
TLockFigures OneThreadFigures() {
  constexpr int64_t kOps = 2'000'000;
  TLockFigures figures{};
  std::recursive_mutex plain;
  figures.Plain = Measure(kOps, [&] {
    plain.lock();
    plain.unlock();
  });

  TLock fast(u"Fast");
  fast.IsHighPerformanceLock = true;
  figures.Fast = Measure(kOps, [&] {
    fast.Acquire();
    fast.Release();
  });

  TLock logged(u"Logged");
  figures.Logged = Measure(kOps, [&] {
    logged.Acquire();
    logged.Release();
  });

  std::vector<std::unique_ptr<TLock>> chain;
  for (int i = 0; i < 10; ++i) chain.push_back(std::make_unique<TLock>(u"Level" + IntToText(i)));
  for (int i = 0; i + 1 < 10; ++i) LockController->SetLockSequence(*chain[i], *chain[i + 1]);
  TLock& first = *chain[0];
  TLock& second = *chain[1];
  TLock& third = *chain[2];
  first.Acquire();
  second.Acquire();
  third.Acquire();
  figures.Hierarchy = Measure(kOps / 4, [&] {
    chain[5]->Acquire();
    chain[5]->Release();
  });
  third.Release();
  second.Release();
  first.Release();
  return figures;
}

void PrintOneThread(const char* title, const TLockFigures& f) {
  std::printf("  %s\n", title);
  std::printf("    std::recursive_mutex                    %8.1f\n", f.Plain);
  std::printf("    high-performance lock, no hierarchy     %8.1f  %5.2fx\n", f.Fast,
              f.Fast / f.Plain);
  std::printf("    logged lock, no hierarchy               %8.1f  %5.2fx\n", f.Logged,
              f.Logged / f.Plain);
  std::printf("    lock in a hierarchy of 10, 3 held       %8.1f  %5.2fx\n", f.Hierarchy,
              f.Hierarchy / f.Plain);
}

void LockFigures() {
  // First while the process has no second thread: the C library then takes its mutexes without
  // atomic operations. Then again with a thread parked beside (as whenever the pool runs).
  const TLockFigures alone = OneThreadFigures();
  std::mutex parkLock;
  std::condition_variable parkChanged;
  bool parkEnd = false;
  std::thread parked([&] {
    std::unique_lock lock(parkLock);
    parkChanged.wait(lock, [&] { return parkEnd; });
  });
  const TLockFigures beside = OneThreadFigures();
  {
    std::lock_guard guard(parkLock);
    parkEnd = true;
  }
  parkChanged.notify_one();
  parked.join();

  std::recursive_mutex plain;
  TLock fast(u"Fast");
  fast.IsHighPerformanceLock = true;
  TLock logged(u"Logged");
  constexpr int64_t kContended = 500'000;
  // Each lock is taken by one call and given back by the other: the analysis sees neither pair.
  const double plainContended = Contended(
      kContended, [&] { plain.lock(); }, [&] { plain.unlock(); });
  const double fastContended = Contended(
      kContended, [&]() NO_THREAD_SAFETY_ANALYSIS { fast.Acquire(); },
      [&]() NO_THREAD_SAFETY_ANALYSIS { fast.Release(); });
  const double loggedContended = Contended(
      kContended, [&]() NO_THREAD_SAFETY_ANALYSIS { logged.Acquire(); },
      [&]() NO_THREAD_SAFETY_ANALYSIS { logged.Release(); });

  std::printf("TLock acquire + release, one thread (ns per pair; ratio to std::recursive_mutex)\n");
  PrintOneThread("process with one thread", alone);
  PrintOneThread("process with other threads", beside);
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
            TMutexLock lock(FLock);
            while (!FStop && FTasks.empty()) FChanged.wait(lock.Native());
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
      TMutexLock guard(FLock);
      FStop = true;
    }
    FChanged.notify_all();
    for (std::thread& thread : FThreads) thread.join();
  }
  void Add(std::function<void()> task) {
    {
      TMutexLock guard(FLock);
      FTasks.push_back(std::move(task));
    }
    FChanged.notify_one();
  }

 private:
  TMutex FLock;
  std::condition_variable FChanged;
  std::deque<std::function<void()>> FTasks GUARDED_BY(FLock);
  bool FStop GUARDED_BY(FLock) = false;
  std::vector<std::thread> FThreads;
};

// Counts finished jobs; the round's last one wakes the waiter (which uses no processor
// meanwhile: the machine may have no more cores than the pools have threads).
struct TCounter {
  std::atomic<int64_t> Done{0};
  std::atomic<int64_t> Target{0};
  std::mutex Lock;
  std::condition_variable Finished;

  void Count() {
    if (Done.fetch_add(1, std::memory_order_relaxed) + 1 ==
        Target.load(std::memory_order_relaxed)) {
      std::lock_guard guard(Lock);
      Finished.notify_all();
    }
  }
  void Run(TJob&) { Count(); }
};

// Prints the pool's state (a stuck run says why it waits).
void PoolDump() { std::fputs(TJobPoolTestView(*JobPool).Describe().c_str(), stderr); }

// Jobs per second of one round: `jobs` calls of add, from the first call until the last job
// has run.
template <typename TAdd>
double PoolRound(TCounter& counter, int64_t jobs, TAdd add) {
  counter.Done = 0;
  counter.Target = jobs;
  const auto start = TClock::now();
  for (int64_t i = 0; i < jobs; ++i) add();
  {
    std::unique_lock lock(counter.Lock);
    bool dumped = false;
    while (!counter.Finished.wait_for(lock, std::chrono::seconds(10),
                                      [&] { return counter.Done.load() >= jobs; })) {
      if (!dumped) PoolDump();
      dumped = true;
    }
  }
  return static_cast<double>(jobs) / std::chrono::duration<double>(TClock::now() - start).count();
}

struct TSpread {
  double Median, Low, High;
};

TSpread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

void PoolFigures() {
  // Both pools run kThreads workers in every round: the job pool's size is pinned (it would
  // otherwise grow and shrink with the load, round by round).
  constexpr int32_t kThreads = 4;
  constexpr int64_t kJobs = 100'000;
  constexpr int kRounds = 9;
  TCounter counter;
  const TJobFn fn = JobFnOf<&TCounter::Run>(&counter);
  JobHandlerAsync->AddFunctionHandler(u"Trivial", fn);
  JobPool->IdleThreadsMinSet(kThreads);
  JobPool->ThreadsMaxSet(kThreads);
  JobPool->Start();
  const size_t threads = JobPool->ThreadCount();
  std::vector<double> poolRates, plainRates, readingRates;
  {
    TPlainPool plain(threads);
    auto poolRound = [&] { return PoolRound(counter, kJobs, [&] { JobHandlerAsync->Add(fn); }); };
    auto plainRound = [&] {
      return PoolRound(counter, kJobs, [&] { plain.Add([&] { counter.Count(); }); });
    };
    // The plain pool doing what the job pool's statistics require of every call: the thread's
    // times, its cycle count and the tick count, before and after.
    TPlatformThreads& platformThreads = Platform().Threads();
    TPlatformClock& clock = Platform().Clock();
    std::atomic<uint64_t> sink{0};
    auto readingRound = [&] {
      return PoolRound(counter, kJobs, [&] {
        plain.Add([&] {
          uint64_t kernel0 = 0, user0 = 0, cycles0 = 0, kernel1 = 0, user1 = 0, cycles1 = 0;
          const uint64_t started = clock.GetTickCount64();
          platformThreads.GetThreadTimes(&kernel0, &user0);
          platformThreads.QueryThreadCycleTime(&cycles0);
          counter.Count();
          platformThreads.GetThreadTimes(&kernel1, &user1);
          platformThreads.QueryThreadCycleTime(&cycles1);
          sink.fetch_add((kernel1 - kernel0) + (user1 - user0) + (cycles1 - cycles0) +
                             (clock.GetTickCount64() - started),
                         std::memory_order_relaxed);
        });
      });
    };
    // A round of each to warm up (threads running, memory allocated), then rounds taking turns
    // at going first.
    poolRound();
    plainRound();
    readingRound();
    for (int round = 0; round < kRounds; ++round) {
      switch (round % 3) {
        case 0:
          poolRates.push_back(poolRound());
          plainRates.push_back(plainRound());
          readingRates.push_back(readingRound());
          break;
        case 1:
          plainRates.push_back(plainRound());
          readingRates.push_back(readingRound());
          poolRates.push_back(poolRound());
          break;
        default:
          readingRates.push_back(readingRound());
          poolRates.push_back(poolRound());
          plainRates.push_back(plainRound());
      }
    }
  }
  const TSpread pool = SpreadOf(poolRates), plain = SpreadOf(plainRates),
                reading = SpreadOf(readingRates);
  std::printf(
      "Trivial jobs through Add on the worker groups (%zu threads each; median of %d rounds of "
      "%lld jobs, lowest to highest)\n",
      threads, kRounds, static_cast<long long>(kJobs));
  std::printf("  mutex + condition-variable pool           %10.0f jobs/s  (%.0f to %.0f)\n",
              plain.Median, plain.Low, plain.High);
  std::printf(
      "  the same, with the readings of each call   %10.0f jobs/s  (%.0f to %.0f)  %5.2fx\n",
      reading.Median, reading.Low, reading.High, reading.Median / plain.Median);
  std::printf(
      "  job pool                                  %10.0f jobs/s  (%.0f to %.0f)  %5.2fx  "
      "(%.2fx of the pool with readings)\n",
      pool.Median, pool.Low, pool.High, pool.Median / plain.Median, pool.Median / reading.Median);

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
  std::printf("Delayed jobs (5 to 20 ms), lateness after the due time over %zu jobs\n",
              lateness.size());
  std::printf("  median %lld us, worst %lld us, earliest %lld us\n",
              static_cast<long long>(lateness[lateness.size() / 2]),
              static_cast<long long>(lateness.back()), static_cast<long long>(lateness.front()));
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
