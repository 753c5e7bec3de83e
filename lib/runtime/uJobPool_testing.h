// What tests and benchmarks may see of the job pool's inside: copies taken under its lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/runtime/uJobPool.h"

class TJobPoolTestView {
 public:
  explicit TJobPoolTestView(TJobPool& pool) : FPool(pool) {}

  // The pool lock underneath (to look at its holder and depth).
  TLock& Lock() { return *FPool.FLock; }
  // Every worker waits for work: none runs a job, and each sleeps between its steps.
  bool AllWorkersIdle() {
    TJobPoolLocked locked(FPool);
    for (const auto& thread : FPool.FThreads) {
      if (thread->FJob != nullptr || !thread->IsSleeping) return false;
    }
    return true;
  }
  size_t TerminatedThreadCount() {
    TJobPoolLocked locked(FPool);
    return FPool.FTerminatedThreads.size();
  }
  TJobThread* FirstWorker() {
    TJobPoolLocked locked(FPool);
    return FPool.FThreads.empty() ? nullptr : FPool.FThreads.front().get();
  }
  // The name of the job the main thread runs, empty when none.
  std::u16string MainThreadJobName() {
    TJobPoolLocked locked(FPool);
    return FPool.FJobInMainThread != nullptr ? FPool.FJobInMainThread->FName : std::u16string();
  }
  bool GroupExists(std::u16string_view name) {
    TJobPoolLocked locked(FPool);
    for (const auto& group : FPool.FGroups) {
      if (group->FName == name) return true;
    }
    return false;
  }
  // The ids of the group's waiting jobs, in their order.
  std::vector<int64_t> WaitingIds(TJobGroup& group) {
    TJobPoolLocked locked(FPool);
    std::vector<int64_t> ids;
    for (const auto& job : group.FJobs) ids.push_back(job->FId);
    return ids;
  }
  // The due time of a waiting job (JobPoolNow's units).
  uint64_t DueTime(TJob& job) {
    TJobPoolLocked locked(FPool);
    return job.FRunNotEarlierThan;
  }

  // The workers and groups, a line each (a stuck run says why it waits).
  std::string Describe() {
    TJobPoolLocked locked(FPool);
    char line[160];
    std::snprintf(line, sizeof line, "pool: %zu threads, %zu terminated, watch %p\n",
                  FPool.FThreads.size(), FPool.FTerminatedThreads.size(),
                  static_cast<void*>(FPool.FWatchThread));
    std::string text = line;
    for (const auto& thread : FPool.FThreads) {
      std::snprintf(line, sizeof line, "  %p job %p interval %u sleeping %d terminated %d\n",
                    static_cast<void*>(thread.get()), static_cast<void*>(thread->FJob),
                    thread->Interval.load(), thread->IsSleeping.load() ? 1 : 0,
                    thread->IsTerminated() ? 1 : 0);
      text += line;
    }
    for (const auto& group : FPool.FGroups) {
      std::snprintf(line, sizeof line, "  group %zu waiting, %d running\n", group->FJobs.size(),
                    group->FSimultaneousJobsCurrent);
      text += line;
    }
    return text;
  }

 private:
  TJobPool& FPool;
};
