// Named locks, the lock-order controller and reference-counted events.
#include "lib/runtime/uThreadSync.h"

#include <algorithm>
#include <thread>

#include "lib/system/uMisc.h"
#include "lib/values/uMiscLean.h"

// Stays null until the controller module sets it. Each lock checks it before registering, checking
// or logging, so locks work without it.
TLockController* LockController = nullptr;

namespace {

// Put in front of every message that RaiseLocked throws.
constexpr std::u16string_view kControllerPrefix = u"Lock Controller: [Error] ";

// On one processor the holder cannot run while another thread spins.
const bool kSpinningHelps = std::thread::hardware_concurrency() > 1;

// A processor hint between spins; on other architectures the loop simply runs without it.
inline void CpuRelax() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

// Keeps the id together with the generation it was fetched under, so CurrentThreadId's fast path
// reuses it until PlatformGeneration changes.
win::DWORD CurrentThreadIdRefresh(uint64_t generation) {
  TThreadIdCache& cache = GThreadIdCache;
  cache.Id = Platform().Process().GetCurrentThreadId();
  cache.Generation = generation;
  return cache.Id;
}

// --- TLock ---

TLock::TLock(std::u16string_view name) : FName(name) {
  // Locks made before the controller exists, or after it is destroyed, are never registered.
  if (LockController != nullptr) LockController->Register(*this);
}

TLock::~TLock() {
  if (LockController != nullptr) LockController->Unregister(*this);
}

void TLock::Enter(win::DWORD self) {
  // A relaxed load is enough: only this thread ever stores its own id, so equality can only mean
  // this thread holds the section.
  if (FOwner.load(std::memory_order_relaxed) == self) {
    ++FEntries;
    return;
  }
  FSection.lock();
  FOwner.store(self, std::memory_order_release);
  FEntries = 1;
}

bool TLock::TryEnterSection(win::DWORD self) {
  if (FOwner.load(std::memory_order_relaxed) == self) {
    ++FEntries;
    return true;
  }
  if (!FSection.try_lock()) return false;
  FOwner.store(self, std::memory_order_release);
  FEntries = 1;
  return true;
}

void TLock::WaitingAdd(win::DWORD self) {
  TMutexLock guard(FWaitingThreadListLock);
  FWaitingThreadList.push_back(self);
}

void TLock::WaitingRemove(win::DWORD self) {
  TMutexLock guard(FWaitingThreadListLock);
  auto it = std::find(FWaitingThreadList.begin(), FWaitingThreadList.end(), self);
  if (it != FWaitingThreadList.end()) FWaitingThreadList.erase(it);
}

std::vector<win::DWORD> TLock::WaitingThreadList() const {
  TMutexLock guard(FWaitingThreadListLock);
  return FWaitingThreadList;
}

// The owner is read before try_lock, so a held section is only looked at, not taken for. With
// SpinCount 0 the loop never runs and the caller goes on to block.
bool TLock::SpinForSection(win::DWORD self) {
  if (!kSpinningHelps) return false;
  for (int32_t spin = 0; spin < SpinCount; ++spin) {
    CpuRelax();
    if (FOwner.load(std::memory_order_relaxed) == 0 && FSection.try_lock()) {
      FOwner.store(self, std::memory_order_release);
      FEntries = 1;
      return true;
    }
  }
  return false;
}

// Reached when the lock is in the hierarchy (even when free), or when it was not free on the
// inline path. In the hierarchy the caller is listed as waiting before the check. If the check
// raises, the entry is removed and the lock is not taken.
void TLock::EnterWithChecksOrWaiting(win::DWORD self) {
  TLockController* controller = LockController;
  if (FInHierarchy.load(std::memory_order_relaxed) && controller != nullptr) {
    WaitingAdd(self);
    try {
      controller->CheckAcquire(*this, self);
    } catch (...) {
      WaitingRemove(self);
      throw;
    }
    // Try, then spin, then block. WaitingRemove follows only once the section is held.
    if (!TryEnterSection(self) && !SpinForSection(self)) Enter(self);
    WaitingRemove(self);
  } else if (!TryEnterSection(self) && !SpinForSection(self)) {
    // Announced only when it has to wait: an uncontended lock costs no list work.
    WaitingAdd(self);
    Enter(self);
    WaitingRemove(self);
  }
}

void TLock::LogAcquire(win::DWORD self) {
  if (TLockController* controller = LockController) controller->LogAcquire(*this, self);
}

void TLock::LogRelease(win::DWORD self) {
  if (TLockController* controller = LockController) controller->LogRelease(*this, self);
}

void TLock::RaiseNotAcquired() { throw Exception(u"Releasing a lock, which is not acquired"); }

// The section is taken first, then Acquire re-enters it (owner is self, so it neither waits nor
// checks) and adds the count and log entry. Leave drops that extra section entry, leaving one net
// hold. For example, entries 1→2→1 with TakenCount +1.
bool TLock::TryEnter() NO_THREAD_SAFETY_ANALYSIS {
  const win::DWORD self = CurrentThreadId();
  if (!TryEnterSection(self)) return false;
  // Held now: Acquire neither waits nor checks; it adds the bookkeeping.
  try {
    Acquire();
  } catch (...) {
    Leave();
    throw;
  }
  Leave();
  return true;
}

// The analysis sees a lock held or not; these give it up and take it back to a depth it does
// not count.
bool TLock::TempUnLockAll() NO_THREAD_SAFETY_ANALYSIS {
  // Fails when another thread holds the lock. If the caller held none, TryEnter takes it; held is
  // then 0 and it is given back with false. Depth 3: TryEnter makes 4, held = 3 is saved, and four
  // Releases bring it to 0.
  if (!TryEnter()) return false;
  const win::DWORD self = CurrentThreadId();
  const int32_t held = TakenCount() - 1;
  bool result = false;
  if (held > 0) {
    if (FTempUnlocks == nullptr)
      FTempUnlocks = std::make_unique<std::vector<TLockTakenCountPerThread>>();
    FTempUnlocks->push_back({self, held});
    for (int32_t i = 0; i < held; ++i) Release();
    result = true;
  }
  Release();
  return result;
}

void TLock::TempReLockAll() NO_THREAD_SAFETY_ANALYSIS {
  // Waits for the lock first. Taking it is what makes this thread the owner whose saved depth is
  // looked up.
  Acquire();
  const win::DWORD self = CurrentThreadId();
  int32_t count = 0;
  if (FTempUnlocks != nullptr) {
    auto it =
        std::find_if(FTempUnlocks->begin(), FTempUnlocks->end(),
                     [&](const TLockTakenCountPerThread& entry) { return entry.ThreadId == self; });
    if (it != FTempUnlocks->end()) {
      count = it->TakenCount;
      FTempUnlocks->erase(it);
    }
  }
  // No saved depth for this thread, so the hold just taken is given back and nothing changes.
  if (count <= 0) {
    Release();
    return;
  }
  // One hold is already taken, so a saved depth of 3 needs two more.
  for (int32_t i = 1; i < count; ++i) Acquire();
}

// --- TLockController ---

namespace {

// Releases a hold that the operation log lists for the calling thread: a lock taken in code
// that raised before it could release it, which no scope of the caller's shows held.
void ReleaseLogged(TLock& lock) NO_THREAD_SAFETY_ANALYSIS { lock.Release(); }

}  // namespace

void TLockController::OnCreate() {
  // Until FLock exists, Register, Unregister and the other entry points return at once or cannot
  // be reached.
  FLock = std::make_unique<TRecursiveMutex>();
  TScopedLock guard(*FLock);
  FListsExist = true;
}

void TLockController::OnDestroy() {
  if (FLock == nullptr) return;
  TScopedLock guard(*FLock);
  // Locks that outlive the controller work on without bookkeeping.
  for (TLock* lock : FTakenLocksList) {
    // Cleared so the lock's inline Acquire stops taking the hierarchy path and Unregister skips
    // it.
    lock->FRegistered = false;
    lock->FInHierarchy = false;
  }
  FTakenLocksList.clear();
  FLocksHierarchy.clear();
  FLockPairs.clear();
  FLockOperations.clear();
  FLockOperations.shrink_to_fit();
  FListsExist = false;
}

void TLockController::Register(TLock& lock) {
  if (FLock == nullptr) return;
  TScopedLock guard(*FLock);
  // After OnDestroy the mutex remains but the lists are gone, so new locks stay unregistered.
  if (!FListsExist) return;
  FTakenLocksList.push_back(&lock);
  lock.FRegistered = true;
}

void TLockController::Unregister(TLock& lock) {
  if (FLock == nullptr) return;
  TScopedLock guard(*FLock);
  if (!lock.FRegistered) return;
  std::erase(FTakenLocksList, &lock);
  // A destroyed lock gives up its place and its pairs: they are kept by identity, and a new
  // lock made at the same address must not inherit them.
  std::erase(FLocksHierarchy, &lock);
  std::erase_if(FLockPairs, [&](const TLockPair& pair) {
    return pair.FirstLock == &lock || pair.SecondLock == &lock;
  });
  std::erase_if(FLockOperations, [&](const TLockOperation& op) { return op.Lock == &lock; });
  lock.FRegistered = false;
}

// Positions are 1-based, with 0 for a lock outside the hierarchy. In a hierarchy [A, B], B gives
// 2.
int TLockController::IndexLocked(const TLock* lock) const {
  auto it = std::find(FLocksHierarchy.begin(), FLocksHierarchy.end(), lock);
  return it == FLocksHierarchy.end() ? 0 : static_cast<int>(it - FLocksHierarchy.begin()) + 1;
}

std::u16string TLockController::DescriptionLocked(const TLock* lock) const {
  std::u16string text = u"Name = ";
  text += lock->Name().empty() ? std::u16string(u"[undefined]") : lock->Name();
  text += u", Index in Hierarchy = #";
  text += IntToText(IndexLocked(lock));
  return text;
}

void TLockController::RaiseLocked(std::u16string text) {
  throw Exception(std::u16string(kControllerPrefix) + text);
}

// Locks outside the hierarchy are not checked at all. For each other lock this thread holds, two
// rules apply. First, a held lock placed later than the new one raises: holding B (#2) and taking
// A (#1) fails. Second, the reverse of a pair already seen raises. Otherwise the pair held→new is
// recorded once.
void TLockController::CheckAcquire(TLock& lock, win::DWORD self) {
  TScopedLock guard(*FLock);
  if (!FListsExist) return;
  const int newIndex = IndexLocked(&lock);
  if (newIndex == 0) return;
  for (TLock* held : FTakenLocksList) {
    // Only the calling thread's holds count; the lock itself is skipped, since re-taking it is not
    // an ordering.
    if (held == &lock || held->OwningThread() != self) continue;
    const int heldIndex = IndexLocked(held);
    // Held locks outside the hierarchy have index 0, so they never trip this rule, though their
    // pairs are still recorded.
    if (heldIndex > newIndex) {
      RaiseLocked(u"Attempt to acquire a lock violating lock taking sequence. Taken lock: " +
                  DescriptionLocked(held) + u". New lock: " + DescriptionLocked(&lock) + u".");
    }
    bool reverseSeen = false;
    bool pairSeen = false;
    for (const TLockPair& pair : FLockPairs) {
      reverseSeen = reverseSeen || (pair.FirstLock == &lock && pair.SecondLock == held);
      pairSeen = pairSeen || (pair.FirstLock == held && pair.SecondLock == &lock);
    }
    if (reverseSeen) {
      RaiseLocked(
          u"Attempt to acquire a lock violating previous lock taking pattern. Taken lock: " +
          DescriptionLocked(held) + u". New lock: " + DescriptionLocked(&lock) + u".");
    }
    if (!pairSeen) FLockPairs.push_back({held, &lock});
  }
}

void TLockController::LogAcquire(TLock& lock, win::DWORD self) {
  TScopedLock guard(*FLock);
  if (!FListsExist) return;
  // Capacity grows in doubling steps from 64 before the entry is appended, e.g. 64, 128, 256.
  if (FLockOperations.size() == FLockOperations.capacity()) {
    FLockOperations.reserve(FLockOperations.capacity() == 0 ? 64 : FLockOperations.capacity() * 2);
  }
  // Ids start at 1 and only grow, so the log is ordered by id; ReleaseAllForThread relies on this.
  ++FLockOperationsLastId;
  FLockOperations.push_back({FLockOperationsLastId, &lock, self});
}

void TLockController::LogRelease(TLock& lock, win::DWORD self) {
  TScopedLock guard(*FLock);
  // Searches newest first and removes only the newest entry of this lock by this thread. When no
  // entry matches, nothing changes.
  for (size_t i = FLockOperations.size(); i-- > 0;) {
    if (FLockOperations[i].Lock == &lock && FLockOperations[i].ThreadId == self) {
      FLockOperations.erase(FLockOperations.begin() + static_cast<ptrdiff_t>(i));
      return;
    }
  }
}

void TLockController::SetLockSequence(TLock& first, TLock& second) {
  TScopedLock guard(*FLock);
  if (!FListsExist) return;
  if (&first == &second) {
    // A lock cannot come before itself; the hierarchy stays as it is.
    Alert(u"A lock cannot be placed before itself");
    return;
  }
  // Neither placed: both are appended in order. Only first placed: second goes right after it, so
  // [A, C] with (A, B) becomes [A, B, C]. When second already has a place the hierarchy is not
  // changed; it only raises if first sits after it.
  const int secondIndex = IndexLocked(&second);
  const int firstIndex = IndexLocked(&first);
  if (secondIndex == 0) {
    if (firstIndex == 0) {
      FLocksHierarchy.push_back(&first);
      FLocksHierarchy.push_back(&second);
    } else {
      FLocksHierarchy.insert(FLocksHierarchy.begin() + firstIndex, &second);
    }
    first.FInHierarchy = true;
    second.FInHierarchy = true;
    return;
  }
  if (firstIndex > secondIndex) {
    RaiseLocked(u"New requirement conflicts with existing lock hierarchy. First lock: " +
                DescriptionLocked(&first) + u". Second lock index: " + DescriptionLocked(&second) +
                u".");
  }
}

std::u16string TLockController::LocksHierarchyAsString() {
  TScopedLock guard(*FLock);
  std::u16string text = u" - Locks Hierarchy (total: " +
                        IntToText(static_cast<int64_t>(FLocksHierarchy.size())) + u") -\r\n";
  for (const TLock* lock : FLocksHierarchy) text += DescriptionLocked(lock) + u"\r\n";
  return text;
}

int64_t TLockController::LockOperationsLastIdGet() {
  TScopedLock guard(*FLock);
  return FLockOperationsLastId;
}

void TLockController::ReleaseAllForThread(win::DWORD threadId, int64_t afterId) {
  TScopedLock guard(*FLock);
  size_t i = FLockOperations.size();
  // Walks back from the newest entry while ids exceed afterId. For example, afterId 5 and this
  // thread's ids [3, 6, 7] release 7, then 6, then stop at 3.
  while (i > 0 && FLockOperations[i - 1].Id > afterId) {
    --i;
    if (FLockOperations[i].ThreadId != threadId) continue;
    // Release removes this very entry: it is the thread's newest one for that lock.
    ReleaseLogged(*FLockOperations[i].Lock);
    // Keeps i inside the log after releasing has shrunk it.
    i = std::min(i, FLockOperations.size());
  }
}

std::vector<TLock*> TLockController::LocksHierarchy() {
  TScopedLock guard(*FLock);
  return FLocksHierarchy;
}

std::vector<TLockPair> TLockController::LockPairs() {
  TScopedLock guard(*FLock);
  return FLockPairs;
}

std::vector<TLockOperation> TLockController::LockOperations() {
  TScopedLock guard(*FLock);
  return FLockOperations;
}

int TLockController::IndexInHierarchy(const TLock& lock) {
  TScopedLock guard(*FLock);
  return IndexLocked(&lock);
}

// --- TEvent ---

TEvent::TEvent(std::u16string_view name) : FThreads(&Platform().Threads()) {
  // A manual-reset event that starts unset.
  FHandle = FThreads->CreateEventW(true, false, name);
}

TEvent::~TEvent() {
  // Deletion is expected only when the last reference is dropped.
  Verify(FReferenceCount == 1);
  if (FHandle != nullptr) FThreads->CloseHandle(FHandle);
}

void TEvent::Reference() {
  FLock.Acquire();
  ++FReferenceCount;
  FLock.Release();
}

void TEvent::DeReference() {
  FLock.Acquire();
  // Decided under the lock but deleted after releasing it, so the lock is never destroyed while
  // held. A count of 0 or less neither decrements nor deletes.
  const bool last = FReferenceCount == 1;
  if (FReferenceCount > 1) --FReferenceCount;
  FLock.Release();
  if (last) delete this;
}

int32_t TEvent::ReferenceCount() {
  FLock.Acquire();
  const int32_t count = FReferenceCount;
  FLock.Release();
  return count;
}

bool TEvent::Wait(win::DWORD milliseconds) {
  // Without a handle every wait fails at once; a time-out also gives false.
  return FHandle != nullptr &&
         FThreads->WaitForSingleObject(FHandle, milliseconds) == win::WAIT_OBJECT_0;
}

void TEvent::SetEvent() {
  if (FHandle != nullptr) FThreads->SetEvent(FHandle);
}

void TEvent::ResetEvent() {
  if (FHandle != nullptr) FThreads->ResetEvent(FHandle);
}
