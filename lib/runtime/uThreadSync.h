// Named locks with acquisition bookkeeping, the lock-order controller module that checks them
// against a declared hierarchy and the orders seen so far, and reference-counted events.
//
// A lock-order violation is raised before the thread waits, as soon as both orders have been
// exercised once, without a deadlock having to happen:
//   SetLockSequence(A, B); thread holds B, acquires A  => "Lock Controller: [Error] Attempt to
//   acquire a lock violating lock taking sequence. Taken lock: Name = B, ... New lock: ..."
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/uPlatform.h"
#include "lib/platform/uThreadSafety.h"
#include "lib/runtime/uUnits.h"

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define VARDENO_KNOWS_SINGLE_THREADED 1
#endif

// True while the process has no second thread, as far as the C library tells (glibc does;
// elsewhere always false). A false answer is always safe.
inline bool ProcessIsSingleThreaded() {
#ifdef VARDENO_KNOWS_SINGLE_THREADED
  return __libc_single_threaded != 0;
#else
  return false;
#endif
}

class TLock;

// How deep a thread held a lock when it gave it up for a while (TempUnLockAll).
struct TLockTakenCountPerThread {
  win::DWORD ThreadId = 0;
  int32_t TakenCount = 0;
};

// One logged acquisition that has not been released yet.
struct TLockOperation {
  int64_t Id = 0;
  TLock* Lock = nullptr;
  win::DWORD ThreadId = 0;
};

// SecondLock was taken while FirstLock was held.
struct TLockPair {
  TLock* FirstLock = nullptr;
  TLock* SecondLock = nullptr;
};

// A named, re-entrant lock that counts its acquisitions, lists the threads waiting for it, can
// be given up completely for a while and taken back to the same depth, and logs each
// acquisition with the lock controller (unless IsHighPerformanceLock). Any thread; Release,
// TempUnLockAll and TempReLockAll by the holder.
class CAPABILITY("mutex") TLock {
 public:
  explicit TLock(std::u16string_view name = {});
  virtual ~TLock();
  TLock(const TLock&) = delete;
  TLock& operator=(const TLock&) = delete;

  // Takes the lock, waiting as long as another thread holds it. When the lock is in the
  // controller's hierarchy and the caller does not hold it yet, the held locks are checked
  // first; a violation raises Exception ("Lock Controller: [Error] ...") without taking it.
  // Inline below: re-taking a held lock and taking a free one outside the hierarchy cost no call.
  virtual void Acquire() ACQUIRE() final;
  // Gives up one acquisition. Raises Exception "Releasing a lock, which is not acquired" when
  // the calling thread holds none (the lock is left as it was).
  virtual void Release() RELEASE() final;
  // Takes the lock only when no other thread holds it; never waits.
  bool TryEnter() TRY_ACQUIRE(true);
  // Gives up every hold of the calling thread; true when it held the lock (the depth is kept
  // for TempReLockAll). False, changing nothing, when another thread holds it or the caller
  // held it not at all.
  bool TempUnLockAll();
  // Takes the lock back as deep as the caller held it before TempUnLockAll; without an earlier
  // TempUnLockAll it changes nothing (but waits for the lock once).
  void TempReLockAll();
  inline bool IsTakenByCurrentThread() const;

  // Acquisitions not yet released (the holder's depth; 0 when free).
  int32_t TakenCount() const { return FTakenCount.load(std::memory_order_relaxed); }
  // The holder's thread id, 0 when free.
  win::DWORD OwningThread() const { return FOwner.load(std::memory_order_acquire); }
  // Threads that announced an acquisition and have not entered yet (inspection only).
  std::vector<win::DWORD> WaitingThreadList() const;
  const std::u16string& Name() const { return FName; }

  // Keeps the lock out of the operation log (set by its owner right after creation).
  bool IsHighPerformanceLock = false;
  // How many times a thread that finds the lock held by another looks again before it sleeps
  // on it, as a critical section's spin count: for a lock taken very often for a short time
  // by several threads, whose holder mostly leaves before a sleep and a wake would be over.
  // 0 (the default) sleeps at once. No spinning on a machine with one processor. Set by the
  // owner right after creation.
  int32_t SpinCount = 0;

 private:
  friend class TLockController;

  // The critical section underneath: re-entrant, knows its owner.
  void Enter(win::DWORD self);
  bool TryEnterSection(win::DWORD self);
  // Takes the section when it is free; never waits. With no second thread in the process no
  // one else can hold it, and the plain lock is the cheaper call there: the C library takes it
  // without atomic operations then, as it does std::recursive_mutex.
  bool TakeFreeSection() {
    if (ProcessIsSingleThreaded()) {
      FSection.lock();
      return true;
    }
    return FSection.try_lock();
  }
  void Leave() {
    if (--FEntries == 0) {
      FOwner.store(0, std::memory_order_release);
      FSection.unlock();
    }
  }
  // Acquire's ways that are not taken inline: the hierarchy check, waiting for another holder.
  void EnterWithChecksOrWaiting(win::DWORD self);
  // Looks at a held lock SpinCount times and takes it when it comes free meanwhile.
  bool SpinForSection(win::DWORD self);
  void LogAcquire(win::DWORD self);
  void LogRelease(win::DWORD self);
  [[noreturn]] static void RaiseNotAcquired();
  void WaitingAdd(win::DWORD self);
  void WaitingRemove(win::DWORD self);

  std::mutex FSection;
  std::atomic<win::DWORD> FOwner{0};
  int32_t FEntries = 0;  // the owner's entries into FSection; owner only
  std::atomic<int32_t> FTakenCount{0};
  mutable TMutex FWaitingThreadListLock;
  std::vector<win::DWORD> FWaitingThreadList GUARDED_BY(FWaitingThreadListLock);
  std::unique_ptr<std::vector<TLockTakenCountPerThread>> FTempUnlocks;  // the holder's
  std::u16string FName;
  // Kept by the controller (under its lock): the lock is in TakenLocksList, and in the
  // hierarchy (the position is looked up there when needed).
  bool FRegistered = false;
  std::atomic<bool> FInHierarchy{false};
};

// The lock-order controller: the operation log of every acquisition not yet released, the
// declared lock hierarchy and the pairs of locks seen taken one inside the other. Module
// "uThreadSync", started first and stopped last. Any thread; its state is guarded by Lock.
class TLockController : public TUnit {
 public:
  static constexpr std::u16string_view UnitName = u"uThreadSync";

  void OnCreate() override;
  void OnDestroy() override;

  // Declares that `first` is to be taken before `second`. Raises Exception with the controller
  // prefix when the hierarchy already places `first` after `second` (unchanged then).
  void SetLockSequence(TLock& first, TLock& second);
  // " - Locks Hierarchy (total: N) -" and one description per lock, each line ended by CR LF.
  std::u16string LocksHierarchyAsString();
  // The id of the newest logged acquisition; 0 before the first.
  int64_t LockOperationsLastIdGet();
  // Releases the calling thread's logged acquisitions newer than `afterId`, newest first.
  // `threadId` is the calling thread's own.
  void ReleaseAllForThread(win::DWORD threadId, int64_t afterId);

  // Inspection (copies taken under Lock).
  std::vector<TLock*> LocksHierarchy();
  std::vector<TLockPair> LockPairs();
  std::vector<TLockOperation> LockOperations();
  // The lock's position in the hierarchy, counted from 1; 0 when it has none.
  int IndexInHierarchy(const TLock& lock);

 private:
  friend class TLock;

  int IndexLocked(const TLock* lock) const REQUIRES(FLock);
  std::u16string DescriptionLocked(const TLock* lock) const REQUIRES(FLock);
  [[noreturn]] void RaiseLocked(std::u16string text) REQUIRES(FLock);
  void CheckAcquire(TLock& lock, win::DWORD self);
  void LogAcquire(TLock& lock, win::DWORD self);
  void LogRelease(TLock& lock, win::DWORD self);
  void Register(TLock& lock);
  void Unregister(TLock& lock);

  // Recursive: releasing a lock from the log (ReleaseAllForThread) logs the release, and an
  // alert raised under it may take locks of its own.
  std::unique_ptr<TRecursiveMutex> FLock;
  int64_t FLockOperationsLastId GUARDED_BY(FLock) = 0;
  std::vector<TLock*> FTakenLocksList GUARDED_BY(FLock);  // every lock that exists
  std::vector<TLock*> FLocksHierarchy GUARDED_BY(FLock);
  std::vector<TLockPair> FLockPairs GUARDED_BY(FLock);
  std::vector<TLockOperation> FLockOperations GUARDED_BY(FLock);  // oldest first
  bool FListsExist GUARDED_BY(FLock) = false;
};

extern TLockController* LockController;

// A manual-reset kernel event with a reference count; named events can be opened by other
// processes on Windows (on the Sim, by the machine). Any thread. Made with `new` and released
// with DeReference (the last reference destroys it).
class TEvent {
 public:
  // An unnamed event, not set, with one reference.
  TEvent() : TEvent(std::u16string_view()) {}
  // A named event (empty: unnamed), not set, with one reference.
  explicit TEvent(std::u16string_view name);
  static TEvent* Create() { return new TEvent(); }
  static TEvent* CreateGlobal(std::u16string_view name) { return new TEvent(name); }
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void Reference();
  // Drops one reference; the last one destroys the event (after leaving its lock). A count of
  // 0 or less changes nothing.
  void DeReference();
  int32_t ReferenceCount();

  // True when the event is set within `milliseconds` (INFINITE: no limit); false on time-out
  // and on failure.
  bool Wait(win::DWORD milliseconds);
  bool IsSet() { return Wait(0); }
  bool IsNotSet() { return !IsSet(); }
  void SetEvent();
  void ResetEvent();
  win::HANDLE Handle() const { return FHandle; }

  // Alerts (without a message) when the reference count is not 1, then closes the event.
  virtual ~TEvent();

 private:
  TPlatformThreads* FThreads;  // the backend that made the event closes it
  win::HANDLE FHandle = nullptr;
  TLock FLock;
  int32_t FReferenceCount GUARDED_BY(FLock) = 1;
};

// The calling thread's id as the platform gives it (what locks and the job pool record). Kept
// per thread until the backend changes: inline, since every lock operation asks.
struct TThreadIdCache {
  uint64_t Generation =
      UINT64_MAX;  // PlatformGeneration when Id was asked; never a real one at first
  win::DWORD Id = 0;
};
inline constinit thread_local TThreadIdCache GThreadIdCache;
// Asks the backend for the calling thread's id and keeps it in GThreadIdCache.
win::DWORD CurrentThreadIdRefresh(uint64_t generation);
inline win::DWORD CurrentThreadId() {
  const uint64_t generation = PlatformGeneration();
  TThreadIdCache& cache = GThreadIdCache;
  if (cache.Generation != generation) [[unlikely]]
    return CurrentThreadIdRefresh(generation);
  return cache.Id;
}

// --- TLock's inline paths ---
// The lock's own code is where its capability is made: the analysis checks its callers.

inline void TLock::Acquire() NO_THREAD_SAFETY_ANALYSIS {
  const win::DWORD self = CurrentThreadId();
  if (FOwner.load(std::memory_order_relaxed) == self) {
    // Re-taking a held lock never waits and is never checked.
    ++FEntries;
  } else if (!FInHierarchy.load(std::memory_order_relaxed) && TakeFreeSection()) {
    // Free and outside the hierarchy: taken without announcing, checking or waiting.
    FOwner.store(self, std::memory_order_release);
    FEntries = 1;
  } else {
    EnterWithChecksOrWaiting(self);
  }
  // Changed by the holder only: a plain store, atomic for the readers.
  FTakenCount.store(FTakenCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (!IsHighPerformanceLock) LogAcquire(self);
}

inline void TLock::Release() NO_THREAD_SAFETY_ANALYSIS {
  const win::DWORD self = CurrentThreadId();
  if (!IsHighPerformanceLock) LogRelease(self);
  // Only the holder may release: unlocking for another thread would break its lock.
  const int32_t taken = FTakenCount.load(std::memory_order_relaxed);
  if (taken == 0 || FOwner.load(std::memory_order_relaxed) != self) RaiseNotAcquired();
  FTakenCount.store(taken - 1, std::memory_order_relaxed);
  Leave();
}

inline bool TLock::IsTakenByCurrentThread() const {
  return TakenCount() > 0 && OwningThread() == CurrentThreadId();
}
