// Named locks and the lock-order controller: the checks made before waiting, the operation
// log, giving a lock up for a while, events; a randomized run against a naive model.
#include "lib/runtime/uThreadSync.h"

#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/platform/uPlatformSim.h"
#ifdef _WIN32
#include "lib/platform/uPlatformWin32.h"
#endif
#include "lib/platform/uPlatformText.h"
#include "lib/system/uMisc.h"
#include "lib/testing/uTestSupport.h"
#include "lib/values/uMiscLean.h"

namespace {

// Starts the lock controller in its global slot for one test, on a Sim machine.
class LockTest : public testing::Test {
 protected:
  void SetUp() override {
    FUnits.Add(LockController, {});
    FUnits.Run();
  }
  // FSim is declared before FUnits, so members are destroyed in reverse order: the units, and with
  // them the controller, go down while the Sim platform is still in scope.
  TPlatformScope<TSimPlatform> FSim;
  TUnits FUnits;
};

// The message of the exception `call` raises; empty when it raises none.
template <typename TCall>
std::u16string RaisedBy(TCall call) {
  // Only Exception is caught; any other exception type passes through to the test framework. An
  // exception whose message is empty cannot be told apart from no exception at all.
  try {
    call();
  } catch (const Exception& error) {
    return error.Message();
  }
  return {};
}

// Builds the text the controller uses for a lock in its messages. The index is the lock's 1-based
// position in the hierarchy; for example, ("A", 1) gives "Name = A, Index in Hierarchy = #1".
std::u16string Description(std::u16string_view name, int index) {
  return u"Name = " + std::u16string(name) + u", Index in Hierarchy = #" + IntToText(index);
}

// The message expected when a lock is acquired while a lock placed later in the hierarchy is held.
// `taken` describes the held lock and `added` the requested one.
std::u16string SequenceError(std::u16string taken, std::u16string added) {
  return u"Lock Controller: [Error] Attempt to acquire a lock violating lock taking sequence. "
         u"Taken lock: " +
         taken + u". New lock: " + added + u".";
}

// The message expected when both locks pass the hierarchy check but the requested order reverses a
// pair the controller recorded earlier.
std::u16string PatternError(std::u16string taken, std::u16string added) {
  return u"Lock Controller: [Error] Attempt to acquire a lock violating previous lock taking "
         u"pattern. Taken lock: " +
         taken + u". New lock: " + added + u".";
}

// Runs `call` on a thread of its own and waits for it.
template <typename TCall>
void OnOtherThread(TCall call) {
  // Joining before returning keeps every captured reference valid and makes the thread's writes
  // visible to the caller afterwards.
  std::thread thread(call);
  thread.join();
}

// A scenario over locks A, B, C (D unnamed): sequences declared first, then steps of the one
// test thread, "+X" acquires X and "-X" releases it; the step that is to fail and how.
struct TOrderCase {
  const char* Name;
  // Each pair is passed as SetLockSequence(first, second) before any step runs.
  std::vector<std::pair<char, char>> Sequences;
  // The first character of a step is the sign and the second is the lock letter, used as a key
  // into the map of locks.
  std::vector<std::string> Steps;
  int FailingStep;  // -1: none fails
  // The exact message expected at FailingStep. Every other step must raise nothing.
  std::u16string Error;
};

TEST_F(LockTest, AcquisitionsAreCheckedAgainstTheHierarchyAndTheOrdersSeen) {
  // With the single sequence A then B, A is placed at #1 and B at #2. Every case that refuses
  // quotes these descriptions, except the unnamed-lock case, where D takes #2 instead.
  const std::u16string a1 = Description(u"A", 1), b2 = Description(u"B", 2);
  const std::vector<TOrderCase> cases = {
      {"declared order kept", {{'A', 'B'}}, {"+A", "+B", "-B", "-A"}, -1, {}},
      {"declared order broken", {{'A', 'B'}}, {"+B", "+A"}, 1, SequenceError(b2, a1)},
      {"re-taking a held lock is not checked",
       {{'A', 'B'}},
       {"+A", "+B", "+A", "-A", "-B", "-A"},
       -1,
       {}},
      {"a held lock outside the hierarchy never breaks the sequence",
       {{'A', 'B'}},
       {"+C", "+A", "+B"},
       -1,
       {}},
      {"a lock outside the hierarchy is not checked", {{'A', 'B'}}, {"+B", "+C"}, -1, {}},
      {"order seen before, then reversed",
       {{'A', 'B'}},
       {"+A", "+B", "-B", "-A", "+B", "+A"},
       5,
       SequenceError(b2, a1)},
      {"unnamed lock described as undefined",
       {{'A', 'D'}},
       {"+D", "+A"},
       1,
       SequenceError(Description(u"[undefined]", 2), a1)},
  };
  // Each case builds its own locks and drops them at the end of the iteration. Destroying a lock
  // removes it from the hierarchy and from the recorded pairs, so cases do not leak into each
  // other.
  for (const TOrderCase& test : cases) {
    SCOPED_TRACE(test.Name);
    std::map<char, std::unique_ptr<TLock>> locks;
    for (char name : std::string("ABC"))
      locks[name] = std::make_unique<TLock>(std::u16string(1, name));
    // D is built without a name, which the controller describes as "[undefined]".
    locks['D'] = std::make_unique<TLock>();
    for (auto [first, second] : test.Sequences)
      LockController->SetLockSequence(*locks[first], *locks[second]);
    // Mirrors what this thread holds, in taking order, with one entry per recursive take. It is
    // used to release everything at the end so the next case starts with nothing held.
    std::vector<TLock*> held;
    for (size_t i = 0; i < test.Steps.size(); ++i) {
      TLock& lock = *locks[test.Steps[i][1]];
      std::u16string error;
      if (test.Steps[i][0] == '+') {
        error = RaisedBy([&] { lock.Acquire(); });
        // A refused acquisition raised before taking the lock, so only successful ones are
        // recorded.
        if (error.empty()) held.push_back(&lock);
      } else {
        lock.Release();
        // Removes the last occurrence of the lock through reverse iterators; base() - 1 turns the
        // reverse position back into the same element. For example, held {A, B, A} releasing A
        // leaves {A, B}. The steps only release locks they hold, so the search always finds one.
        held.erase(std::find(held.rbegin(), held.rend(), &lock).base() - 1);
      }
      // Comparing as UTF-8 makes the framework print readable text when the messages differ.
      EXPECT_EQ(TextToUtf8(error),
                static_cast<int>(i) == test.FailingStep ? TextToUtf8(test.Error) : "")
          << "step " << i;
      if (!error.empty()) {
        // A refusal must leave the lock untaken and no thread listed as waiting, which shows the
        // check is made before any wait begins.
        EXPECT_EQ(lock.TakenCount(), 0) << "a refused lock is not taken";
        EXPECT_TRUE(lock.WaitingThreadList().empty());
      }
    }
    // Released in reverse taking order.
    while (!held.empty()) {
      held.back()->Release();
      held.pop_back();
    }
  }
}

// Because the sequence X then B places X at #1 and B at #2, A starts outside the hierarchy.
TEST_F(LockTest, AnOrderSeenOutsideTheHierarchyIsEnforcedOnceBothLocksArePlaced) {
  TLock a(u"A"), b(u"B"), x(u"X");
  LockController->SetLockSequence(x, b);  // B in the hierarchy, A not
  a.Acquire();
  b.Acquire();  // records (A, B)
  b.Release();
  a.Release();
  // The pair (A, B) is recorded even though A was not placed and the acquisition was therefore not
  // checked against the hierarchy.
  const auto pairs = LockController->LockPairs();
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].FirstLock, &a);
  EXPECT_EQ(pairs[0].SecondLock, &b);
  // A is unplaced and B sits at #2, so A is inserted right after B. The hierarchy becomes X, B, A,
  // giving A the index #3.
  LockController->SetLockSequence(b, a);  // A after B: the declared order allows B then A
  b.Acquire();
  // Taking B (#2) and then A (#3) passes the hierarchy check, but the recorded pair (A, B) refuses
  // the reverse order with the pattern error.
  EXPECT_EQ(TextToUtf8(RaisedBy([&] { a.Acquire(); })),
            TextToUtf8(PatternError(Description(u"B", 2), Description(u"A", 3))));
  EXPECT_EQ(a.TakenCount(), 0);
  b.Release();
}

struct TSequenceCase {
  const char* Name;
  std::vector<std::pair<char, char>> Sequences;  // the last one may fail
  std::string Hierarchy;                         // afterwards
  // Whether the last SetLockSequence call raises.
  bool LastFails;
};

TEST_F(LockTest, SetLockSequenceBuildsTheHierarchy) {
  // Tracing "chains grow after their first": (A, B) gives AB; (B, C) inserts C after B, giving
  // ABC; (A, X) inserts X right after A, giving AXBC.
  const std::vector<TSequenceCase> cases = {
      {"two new locks are appended", {{'A', 'B'}}, "AB", false},
      {"a new second lock goes right after the first", {{'A', 'B'}, {'A', 'C'}}, "ACB", false},
      {"contradiction is refused", {{'A', 'B'}, {'A', 'C'}, {'C', 'A'}}, "ACB", true},
      {"a placed second lock with an unplaced first changes nothing",
       {{'A', 'B'}, {'X', 'B'}},
       "AB",
       false},
      {"an order already implied changes nothing",
       {{'A', 'B'}, {'B', 'C'}, {'A', 'C'}},
       "ABC",
       false},
      {"a new first lock before a placed one is not added", {{'A', 'B'}, {'C', 'A'}}, "AB", false},
      {"chains grow after their first", {{'A', 'B'}, {'B', 'C'}, {'A', 'X'}}, "AXBC", false},
  };
  for (const TSequenceCase& test : cases) {
    SCOPED_TRACE(test.Name);
    std::map<char, std::unique_ptr<TLock>> locks;
    for (char name : std::string("ABCX"))
      locks[name] = std::make_unique<TLock>(std::u16string(1, name));
    std::u16string error;
    // Each call overwrites `error`, so only the last call's outcome is checked. The cases let only
    // the last call fail.
    for (const auto& sequence : test.Sequences) {
      error = RaisedBy([&] {
        LockController->SetLockSequence(*locks[sequence.first], *locks[sequence.second]);
      });
    }
    std::string hierarchy;
    // The hierarchy is read as its one-letter names joined in order.
    for (TLock* lock : LockController->LocksHierarchy()) hierarchy += TextToUtf8(lock->Name());
    EXPECT_EQ(hierarchy, test.Hierarchy);
    EXPECT_EQ(!error.empty(), test.LastFails) << TextToUtf8(error);
  }
}

TEST_F(LockTest, TheConflictTextNamesBothLocks) {
  TLock a(u"A"), b(u"B"), c(u"C");
  // After (A, B) and then (A, C), the hierarchy is A, C, B, so C sits at #2, after A at #1, and
  // asking for C before A contradicts it.
  LockController->SetLockSequence(a, b);
  LockController->SetLockSequence(a, c);
  EXPECT_EQ(
      TextToUtf8(RaisedBy([&] { LockController->SetLockSequence(c, a); })),
      "Lock Controller: [Error] New requirement conflicts with existing lock hierarchy. First "
      "lock: Name = C, Index in Hierarchy = #2. Second lock index: Name = A, Index in "
      "Hierarchy = #1.");
  // The listing is a header with the total, then one description per lock in hierarchy order, each
  // ending in CRLF.
  EXPECT_EQ(TextToUtf8(LockController->LocksHierarchyAsString()),
            " - Locks Hierarchy (total: 3) -\r\nName = A, Index in Hierarchy = #1\r\n"
            "Name = C, Index in Hierarchy = #2\r\nName = B, Index in Hierarchy = #3\r\n");
}

TEST_F(LockTest, ALockCannotBePlacedBeforeItself) {
  TAlertCapture alerts;
  TLock a(u"A");
  // A lock placed before itself alerts once instead of raising, and nothing is placed.
  LockController->SetLockSequence(a, a);
  EXPECT_EQ(alerts.Count(), 1u);
  EXPECT_TRUE(LockController->LocksHierarchy().empty());
}

TEST_F(LockTest, TheOperationLogNumbersEachLoggedAcquisition) {
  TLock a(u"A"), fast(u"Fast");
  fast.IsHighPerformanceLock = true;
  // The id counter starts at 0. Each logged acquisition, recursive ones included, takes the next
  // id.
  EXPECT_EQ(LockController->LockOperationsLastIdGet(), 0);
  a.Acquire();
  a.Acquire();
  fast.Acquire();
  EXPECT_EQ(LockController->LockOperationsLastIdGet(), 2) << "the fast lock is not logged";
  ASSERT_EQ(LockController->LockOperations().size(), 2u);
  a.Release();
  // The release removed the later entry, so the one left is the first take, with id 1.
  ASSERT_EQ(LockController->LockOperations().size(), 1u);
  EXPECT_EQ(LockController->LockOperations()[0].Id, 1);
  fast.Release();
  a.Release();
  EXPECT_TRUE(LockController->LockOperations().empty());
  a.Acquire();
  // Ids 1 and 2 were issued and both entries removed, yet the next acquisition gets 3.
  EXPECT_EQ(LockController->LockOperationsLastIdGet(), 3) << "ids are never reused";
  a.Release();
}

TEST_F(LockTest, ReleasingALockNotHeldRaisesAndChangesNothing) {
  TLock a(u"A");
  EXPECT_EQ(TextToUtf8(RaisedBy([&] { a.Release(); })), "Releasing a lock, which is not acquired");
  a.Acquire();
  // Another thread cannot release it for the holder.
  std::u16string error;
  // The release attempt from another thread must raise and must leave the holder's count and
  // ownership as they were.
  OnOtherThread([&] { error = RaisedBy([&] { a.Release(); }); });
  EXPECT_EQ(TextToUtf8(error), "Releasing a lock, which is not acquired");
  EXPECT_EQ(a.TakenCount(), 1);
  EXPECT_TRUE(a.IsTakenByCurrentThread());
  a.Release();
  EXPECT_FALSE(a.IsTakenByCurrentThread());
}

TEST_F(LockTest, ReleaseAllForThreadReleasesWhatTheThreadTookAfterTheMark) {
  TLock before(u"Before"), first(u"First"), second(u"Second"), others(u"Others");
  before.Acquire();
  // `before` was taken first, so its id is at most the mark. Every acquisition made after this
  // point gets a larger id.
  const int64_t mark = LockController->LockOperationsLastIdGet();
  // Handshake flags: otherHolds makes sure `others` is held before the bulk release; done keeps it
  // held until the checks are over.
  std::atomic<bool> otherHolds{false}, done{false};
  std::thread other([&] {
    others.Acquire();
    otherHolds = true;
    while (!done) std::this_thread::yield();
    others.Release();
  });
  first.Acquire();
  while (!otherHolds) std::this_thread::yield();
  second.Acquire();
  // Taken twice, so a single ReleaseAllForThread call must undo both depths.
  second.Acquire();
  // Only this thread's entries logged after the mark are released: both takes of `second` and the
  // take of `first`.
  LockController->ReleaseAllForThread(CurrentThreadId(), mark);
  EXPECT_EQ(first.TakenCount(), 0);
  EXPECT_EQ(second.TakenCount(), 0);
  EXPECT_EQ(before.TakenCount(), 1) << "taken before the mark";
  EXPECT_EQ(others.TakenCount(), 1) << "another thread's entry stays";
  const auto log = LockController->LockOperations();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].Lock, &before);
  // `before` has the smallest id of all, so it comes first. Of the entries left in the log, the
  // other thread's is the only one after it.
  EXPECT_EQ(log[1].Lock, &others);
  done = true;
  other.join();
  before.Release();
}

TEST_F(LockTest, TryEnterNeverWaits) {
  TLock a(u"A");
  std::atomic<bool> holds{false}, done{false};
  std::thread holder([&] {
    a.Acquire();
    holds = true;
    while (!done) std::this_thread::yield();
    a.Release();
  });
  while (!holds) std::this_thread::yield();
  // Returns false at once instead of waiting, because another thread holds the lock.
  EXPECT_FALSE(a.TryEnter());
  EXPECT_FALSE(a.TempUnLockAll()) << "another thread holds it";
  done = true;
  holder.join();
  ASSERT_TRUE(a.TryEnter());
  EXPECT_EQ(a.TakenCount(), 1);
  EXPECT_EQ(LockController->LockOperations().size(), 1u) << "one acquisition, fully logged";
  a.Release();
  // An OwningThread of 0 means the lock has no holder.
  EXPECT_EQ(a.OwningThread(), 0u);
}

TEST_F(LockTest, TempUnLockAllGivesTheLockUpAndTempReLockAllTakesItBackAsDeep) {
  TLock a(u"A");
  // Giving up a lock that is not held returns false and changes nothing.
  EXPECT_FALSE(a.TempUnLockAll()) << "not held: nothing to give up";
  EXPECT_EQ(a.TakenCount(), 0);
  EXPECT_EQ(a.OwningThread(), 0u);
  for (int i = 0; i < 3; ++i) a.Acquire();
  // The depth of 3 is remembered and the lock is released fully.
  EXPECT_TRUE(a.TempUnLockAll());
  EXPECT_EQ(a.TakenCount(), 0);
  // Free for others meanwhile.
  bool taken = false;
  // The other thread's TryEnter succeeding proves the lock really is free during the give-up.
  OnOtherThread([&] {
    taken = a.TryEnter();
    if (taken) a.Release();
  });
  EXPECT_TRUE(taken);
  // Takes the lock back to the remembered depth of 3.
  a.TempReLockAll();
  EXPECT_EQ(a.TakenCount(), 3);
  EXPECT_TRUE(a.IsTakenByCurrentThread());
  for (int i = 0; i < 3; ++i) a.Release();
  // Without an earlier TempUnLockAll nothing changes.
  a.TempReLockAll();
  EXPECT_EQ(a.TakenCount(), 0);
}

TEST_F(LockTest, AThreadWaitingForALockIsListed) {
  TLock a(u"A");
  a.Acquire();
  win::DWORD waiterId = 0;
  std::thread waiter([&] {
    // waiterId is written on the waiter thread and read only after the join.
    waiterId = CurrentThreadId();
    a.Acquire();
    a.Release();
  });
  while (a.WaitingThreadList().empty()) std::this_thread::yield();
  a.Release();
  waiter.join();
  EXPECT_TRUE(a.WaitingThreadList().empty());
  EXPECT_NE(waiterId, 0u);
}

TEST_F(LockTest, ADestroyedLockLeavesTheHierarchyAndTheLog) {
  auto a = std::make_unique<TLock>(u"A");
  TLock b(u"B");
  LockController->SetLockSequence(*a, b);
  a->Acquire();
  b.Acquire();
  b.Release();
  a->Release();
  // Destroying A must remove it from the hierarchy and drop the recorded pair (A, B).
  a.reset();
  EXPECT_EQ(LockController->LocksHierarchy(), std::vector<TLock*>{&b});
  EXPECT_TRUE(LockController->LockPairs().empty());
}

TEST_F(LockTest, LocksWorkWithoutAController) {
  // Clearing the units to initialize stops the controller and leaves the global slot null.
  FUnits.UnitsToInitialize.clear();  // stops the controller
  ASSERT_EQ(LockController, nullptr);
  TLock a(u"A");
  a.Acquire();
  a.Acquire();
  EXPECT_EQ(a.TakenCount(), 2);
  a.Release();
  a.Release();
  EXPECT_FALSE(a.IsTakenByCurrentThread());
}

// What the operation log leaves out, a high-performance lock still does: each kind of lock
// is held recursively, knows its holder, refuses other threads, is given up and taken back
// whole, and is checked against the hierarchy.
TEST_F(LockTest, BothKindsOfLockHoldRecursivelyAndKnowTheirHolder) {
  const std::string notAcquired = "Releasing a lock, which is not acquired";
  // The same checks run once for each kind of lock.
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "high-performance lock" : "logged lock");
    TLock a(u"A");
    a.IsHighPerformanceLock = fast;
    for (int32_t depth = 1; depth <= 3; ++depth) {
      a.Acquire();
      EXPECT_EQ(a.TakenCount(), depth);
      EXPECT_EQ(a.OwningThread(), CurrentThreadId());
      EXPECT_TRUE(a.IsTakenByCurrentThread());
    }
    // The logged kind has one entry per recursive take; the high-performance kind has none.
    EXPECT_EQ(LockController->LockOperations().size(), fast ? 0u : 3u);
    // Both start true, so the checks below prove that the other thread wrote false.
    bool otherHolds = true, otherTook = true;
    std::u16string otherRelease;
    OnOtherThread([&] {
      otherHolds = a.IsTakenByCurrentThread();
      otherTook = a.TryEnter();
      otherRelease = RaisedBy([&] { a.Release(); });
    });
    EXPECT_FALSE(otherHolds);
    EXPECT_FALSE(otherTook) << "held by this thread";
    EXPECT_EQ(TextToUtf8(otherRelease), notAcquired);
    EXPECT_EQ(a.TakenCount(), 3);
    // The holder's own TryEnter succeeds and raises the depth to 4; the release after it brings
    // the depth back to 3 before the give-up.
    ASSERT_TRUE(a.TryEnter()) << "the holder enters again";
    EXPECT_EQ(a.TakenCount(), 4);
    a.Release();

    ASSERT_TRUE(a.TempUnLockAll());
    EXPECT_EQ(a.TakenCount(), 0);
    EXPECT_EQ(a.OwningThread(), 0u);
    OnOtherThread([&] {
      otherTook = a.TryEnter();
      otherHolds = a.IsTakenByCurrentThread();
      if (otherTook) a.Release();
    });
    EXPECT_TRUE(otherTook) << "free while given up";
    EXPECT_TRUE(otherHolds);
    a.TempReLockAll();
    EXPECT_EQ(a.TakenCount(), 3);
    EXPECT_TRUE(a.IsTakenByCurrentThread());
    for (int i = 0; i < 3; ++i) a.Release();
    EXPECT_FALSE(a.IsTakenByCurrentThread());
    EXPECT_EQ(a.OwningThread(), 0u);
    EXPECT_EQ(TextToUtf8(RaisedBy([&] { a.Release(); })), notAcquired);
    EXPECT_TRUE(LockController->LockOperations().empty());

    // Fresh locks on each pass, with First at #1 and Second at #2, so the hierarchy check is
    // tested on both kinds.
    TLock first(u"First"), second(u"Second");
    first.IsHighPerformanceLock = second.IsHighPerformanceLock = fast;
    LockController->SetLockSequence(first, second);
    second.Acquire();
    EXPECT_EQ(TextToUtf8(RaisedBy([&] { first.Acquire(); })),
              TextToUtf8(SequenceError(Description(u"Second", 2), Description(u"First", 1))));
    EXPECT_EQ(first.TakenCount(), 0);
    second.Release();
  }
}

TEST_F(LockTest, BothKindsOfLockMakeAWaiterWaitUntilFreed) {
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "high-performance lock" : "logged lock");
    TLock a(u"A");
    a.IsHighPerformanceLock = fast;
    a.Acquire();
    std::atomic<bool> entered{false};
    // Written on the waiter thread and read only after the join.
    int32_t depthInside = 0;
    std::thread waiter([&] {
      a.Acquire();
      entered = true;
      depthInside = a.TakenCount();
      a.Release();
    });
    while (a.WaitingThreadList().empty()) std::this_thread::yield();
    // The waiter is listed as waiting but has not entered while this thread still holds the lock.
    EXPECT_FALSE(entered.load());
    a.Release();
    waiter.join();
    EXPECT_TRUE(entered.load());
    // The waiter's own take is counted from 1; it does not inherit the releaser's depth.
    EXPECT_EQ(depthInside, 1);
    EXPECT_TRUE(a.WaitingThreadList().empty());
    EXPECT_EQ(a.OwningThread(), 0u);
  }
}

// Several threads hammering one lock: every increment under it counts, with and without a
// spin count, in and outside the hierarchy.
TEST_F(LockTest, ContendedLocksLoseNoUpdate) {
  struct TCase {
    bool Fast;
    int32_t SpinCount;
    bool InHierarchy;
  };
  // The cases cover a high-performance lock with and without a spin count and a logged lock with a
  // spin count. In the last case the lock is placed before B; B is never taken, so the check runs
  // but never refuses.
  const TCase cases[] = {
      {true, 0, false}, {true, 200, false}, {false, 4000, false}, {false, 200, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "fast " << c.Fast << ", spin count " << c.SpinCount
                                    << ", hierarchy " << c.InHierarchy);
    TLock a(u"A"), b(u"B");
    a.IsHighPerformanceLock = c.Fast;
    a.SpinCount = c.SpinCount;
    if (c.InHierarchy) LockController->SetLockSequence(a, b);
    constexpr int kThreads = 4, kRounds = 5000;
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          a.Acquire();
          // counter is a plain integer, not an atomic, so only the lock orders the increments. A
          // lost update would show as a total below 4 × 5000 = 20000.
          counter = counter + 1;
          a.Release();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
    EXPECT_EQ(a.OwningThread(), 0u);
    EXPECT_EQ(a.TakenCount(), 0);
    EXPECT_TRUE(a.WaitingThreadList().empty());
  }
}

// The thread id that locks record is the backend's, on every thread, and follows a change of
// the backend (on Windows the Sim's ids are not the system's).
TEST_F(LockTest, TheRecordedThreadIdIsTheBackends) {
  // CurrentThreadId must agree with the backend's own thread id on this thread, on another thread,
  // and inside a nested Sim scope.
  EXPECT_EQ(CurrentThreadId(), Platform().Process().GetCurrentThreadId());
  win::DWORD other = 0, otherAsked = 0;
  OnOtherThread([&] {
    other = CurrentThreadId();
    otherAsked = Platform().Process().GetCurrentThreadId();
  });
  EXPECT_EQ(other, otherAsked);
  EXPECT_NE(other, CurrentThreadId());
  {
    TPlatformScope<TSimPlatform> another;
    EXPECT_EQ(CurrentThreadId(), Platform().Process().GetCurrentThreadId());
  }
  // Once the nested scope ends, the ids agree with the outer backend again.
  EXPECT_EQ(CurrentThreadId(), Platform().Process().GetCurrentThreadId());
}

// --- Events ---

TEST_F(LockTest, AFreshEventIsDestroyedByItsOnlyDereference) {
  TSimThreads& threads = FSim->Threads();
  // Counts Sim event handles from here on, so handles opened earlier do not affect the checks.
  const size_t before = threads.OpenEventHandleCount();
  TEvent* event = TEvent::Create();
  // Create opens one handle and returns the event holding one reference.
  EXPECT_EQ(threads.OpenEventHandleCount(), before + 1);
  event->Reference();
  event->DeReference();
  // Reference followed by DeReference leaves the creation's own reference, so the handle stays
  // open.
  EXPECT_EQ(threads.OpenEventHandleCount(), before + 1) << "one reference left";
  event->DeReference();
  EXPECT_EQ(threads.OpenEventHandleCount(), before);
}

TEST_F(LockTest, DestroyingAnEventStillReferencedAlerts) {
  TAlertCapture alerts;
  TEvent* event = TEvent::Create();
  event->Reference();
  delete event;
  // Deleting the event while a reference is still outstanding raises exactly one alert, which
  // TAlertCapture collects.
  EXPECT_EQ(alerts.Count(), 1u);
}

TEST_F(LockTest, EventsAreManualResetAndNamedOnesAreShared) {
  // Both calls use the same name, so they share one underlying event. The set made through
  // `second` is seen through `first`, and the reset made through `first` is seen through `second`.
  TEvent* first = TEvent::CreateGlobal(u"Vardeno.Test.Event");
  TEvent* second = TEvent::CreateGlobal(u"Vardeno.Test.Event");
  TEvent* unnamed = TEvent::Create();
  EXPECT_TRUE(first->IsNotSet());
  second->SetEvent();
  EXPECT_TRUE(first->IsSet());
  EXPECT_TRUE(first->IsSet()) << "a wait does not reset it";
  EXPECT_TRUE(unnamed->IsNotSet());
  first->ResetEvent();
  EXPECT_TRUE(second->IsNotSet());
  // Each pointer returned by a create call is dereferenced once.
  first->DeReference();
  second->DeReference();
  unnamed->DeReference();
}

// A timed wait on the driven clock ends when the clock passes its deadline, not before.
TEST_F(LockTest, ATimedWaitFollowsTheDrivenClock) {
  // On a driven clock, time moves only when Advance is called.
  FSim->Clock().SetDriven(true);
  TEvent* event = TEvent::Create();
  struct TCase {
    const char* Name;
    bool Set;
    bool Expected;
  };
  for (const TCase& test : {TCase{"times out", false, false}, TCase{"set in time", true, true}}) {
    SCOPED_TRACE(test.Name);
    // The event is manual reset, so each case starts by clearing it.
    event->ResetEvent();
    // -1 marks a wait that has not ended yet; 1 means the event was set and 0 means the wait timed
    // out.
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = event->Wait(1000) ? 1 : 0; });
    while (FSim->Threads().WaitingThreadCount() == 0) std::this_thread::yield();
    // 999 is one short of the 1000 deadline, so the wait must still be running.
    FSim->Clock().Advance(999);
    std::this_thread::yield();
    EXPECT_EQ(result.load(), -1) << "ended before its deadline";
    if (test.Set) {
      event->SetEvent();
    } else {
      // The last unit reaches the 1000 deadline, so the wait ends and returns false.
      FSim->Clock().Advance(1);
    }
    waiter.join();
    EXPECT_EQ(result.load(), test.Expected ? 1 : 0);
  }
  event->DeReference();
}

// --- The checker against a naive model ---

// The rules written the plain way: the hierarchy as a list, the pairs as a set.
struct TModel {
  // Lock numbers in hierarchy order. A lock's index is its position plus 1, and 0 means the lock
  // is not placed.
  std::vector<int> Hierarchy;
  // Each pair is (the lock held first, the lock taken while it was held).
  std::set<std::pair<int, int>> Pairs;
  int Index(int lock) const {
    for (size_t i = 0; i < Hierarchy.size(); ++i) {
      if (Hierarchy[i] == lock) return static_cast<int>(i) + 1;
    }
    return 0;
  }
  // "": allowed; "sequence" / "pattern": refused.
  std::string Acquire(int lock, const std::vector<int>& held, const std::vector<int>& creation) {
    if (Index(lock) == 0) return "";
    if (std::find(held.begin(), held.end(), lock) != held.end()) return "";
    // Held locks in the order they were created (the controller walks every lock that way).
    std::set<int> heldSet(held.begin(), held.end());
    for (int other : creation) {
      if (heldSet.count(other) == 0) continue;
      if (Index(other) > Index(lock)) return "sequence";
      if (Pairs.count({lock, other}) != 0) return "pattern";
      Pairs.insert({other, lock});
    }
    return "";
  }
  // Returns whether the controller should accept the call. For example, with [A, B], Sequence(C,
  // A) has firstIndex 0 ≤ 1, so it is accepted and nothing changes.
  bool Sequence(int first, int second) {
    if (first == second) return true;
    const int secondIndex = Index(second), firstIndex = Index(first);
    if (secondIndex == 0) {
      if (firstIndex == 0) {
        Hierarchy.push_back(first);
        Hierarchy.push_back(second);
      } else {
        // firstIndex is 1-based, so begin() + firstIndex is the slot right after `first`.
        Hierarchy.insert(Hierarchy.begin() + firstIndex, second);
      }
      return true;
    }
    // When `second` is already placed, the call is accepted only if `first` is unplaced (0) or
    // placed before it, and nothing changes. The two indexes are equal only for the same lock,
    // which returned earlier.
    return firstIndex <= secondIndex;
  }
};

TEST_F(LockTest, TheCheckerAgreesWithANaiveModel) {
  TAlertCapture alerts;  // a lock placed before itself alerts; the model knows it changes nothing
  // Seeded, so a failing round can be replayed with the same seed.
  TTestRandom random(TestSeed());
  std::map<std::string, int> outcomes;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // Each round uses a new set of locks, numbered in creation order, which is also the order the
    // model walks held locks in.
    const int count = 3 + static_cast<int>(random.Below(6));
    std::vector<std::unique_ptr<TLock>> locks;
    std::vector<int> creation;
    for (int i = 0; i < count; ++i) {
      locks.push_back(std::make_unique<TLock>(u"L" + IntToText(i)));
      creation.push_back(i);
    }
    TModel model;
    std::vector<int> held;  // in taking order
    for (int step = 0; step < 200; ++step) {
      // Two kinds in ten declare a sequence and four acquire. The rest release, but only when
      // something is held; otherwise they acquire instead.
      const uint64_t kind = random.Below(10);
      const int x = static_cast<int>(random.Below(count)),
                y = static_cast<int>(random.Below(count));
      if (kind < 2) {
        const bool expected = model.Sequence(x, y);
        const std::u16string error =
            RaisedBy([&] { LockController->SetLockSequence(*locks[x], *locks[y]); });
        ASSERT_EQ(error.empty(), expected) << "sequence " << x << " " << y;
      } else if (kind < 6 || held.empty()) {
        const std::string expected = model.Acquire(x, held, creation);
        const std::u16string error = RaisedBy([&] { locks[x]->Acquire(); });
        // Any refusal whose text lacks "taking sequence" is counted as a pattern refusal.
        const std::string got = error.empty() ? ""
                                : error.find(u"taking sequence") != std::u16string::npos
                                    ? "sequence"
                                    : "pattern";
        ASSERT_EQ(got, expected) << "acquire " << x << ": " << TextToUtf8(error);
        ++outcomes[got];
        if (error.empty()) held.push_back(x);
      } else {
        // A random held entry is released, not necessarily the last, so locks are released out of
        // taking order.
        const size_t at = random.Below(held.size());
        locks[held[at]]->Release();
        held.erase(held.begin() + static_cast<ptrdiff_t>(at));
      }
      // Maps the controller's hierarchy back to creation numbers by pointer search. It is compared
      // with the model after every step, whatever kind of step it was.
      std::vector<int> hierarchy;
      for (TLock* lock : LockController->LocksHierarchy()) {
        hierarchy.push_back(
            static_cast<int>(std::find_if(locks.begin(), locks.end(),
                                          [&](const auto& own) { return own.get() == lock; }) -
                             locks.begin()));
      }
      ASSERT_EQ(hierarchy, model.Hierarchy);
      std::set<std::pair<int, int>> pairs;
      for (const TLockPair& pair : LockController->LockPairs()) {
        auto indexOf = [&](TLock* lock) {
          return static_cast<int>(std::find_if(locks.begin(), locks.end(),
                                               [&](const auto& own) { return own.get() == lock; }) -
                                  locks.begin());
        };
        pairs.insert({indexOf(pair.FirstLock), indexOf(pair.SecondLock)});
      }
      ASSERT_EQ(pairs, model.Pairs);
      size_t depth = 0;
      // Counts how many times x appears in held, so TakenCount is checked against the recursion
      // depth the model expects.
      for (int lock : held) depth += lock == x ? 1 : 0;
      ASSERT_EQ(static_cast<size_t>(locks[x]->TakenCount()), depth);
    }
    while (!held.empty()) {
      locks[held.back()]->Release();
      held.pop_back();
    }
    // With everything released, the operation log must be empty.
    EXPECT_TRUE(LockController->LockOperations().empty());
    locks.clear();
    // Destroying the locks must empty the hierarchy before the next round.
    EXPECT_TRUE(LockController->LocksHierarchy().empty());
  }
  // The run met both refusals and plain acquisitions.
  EXPECT_GT(outcomes[""], 0);
  // The seed must drive the run through both kinds of refusal, not only plain acquisitions.
  EXPECT_GT(outcomes["sequence"], 0);
  EXPECT_GT(outcomes["pattern"], 0);
}

}  // namespace

namespace {

// Kernel events and thread figures of the backend the build runs on (Win32 on Windows).
TEST(ThreadsOnTheDefaultBackend, NamedEventsAreSharedAndThreadTimesGrow) {
  // This test has no fixture, so it runs on the default backend rather than the Sim.
  TPlatformThreads& threads = Platform().Threads();
  // A manual-reset event, created unsignaled under a name.
  const win::HANDLE first = threads.CreateEventW(true, false, u"Vardeno.Test.Shared");
  ASSERT_NE(first, nullptr);
  const win::HANDLE second = threads.CreateEventW(true, false, u"Vardeno.Test.Shared");
  ASSERT_NE(second, nullptr);
  // Opening an existing name returns a handle to the same event and sets ERROR_ALREADY_EXISTS.
  EXPECT_EQ(Platform().GetLastError(), win::ERROR_ALREADY_EXISTS);
  // A timeout of 0 polls the event without waiting.
  EXPECT_EQ(threads.WaitForSingleObject(second, 0), win::WAIT_TIMEOUT);
  EXPECT_TRUE(threads.SetEvent(first));
  EXPECT_EQ(threads.WaitForSingleObject(second, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(threads.WaitForSingleObject(second, 0), win::WAIT_OBJECT_0) << "manual reset";
  EXPECT_TRUE(threads.ResetEvent(second));
  EXPECT_EQ(threads.WaitForSingleObject(first, 0), win::WAIT_TIMEOUT);
  // An auto-reset event created signaled: the first wait consumes the signal and the second finds
  // it clear.
  const win::HANDLE automatic = threads.CreateEventW(false, true, u"");
  EXPECT_EQ(threads.WaitForSingleObject(automatic, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(threads.WaitForSingleObject(automatic, 0), win::WAIT_TIMEOUT) << "auto reset";
  EXPECT_TRUE(threads.CloseHandle(automatic));
  EXPECT_TRUE(threads.CloseHandle(first));
  EXPECT_TRUE(threads.CloseHandle(second));

  uint64_t kernel0 = 0, user0 = 0, cycles0 = 0, kernel1 = 0, user1 = 0, cycles1 = 0;
  // Records the thread's kernel and user times as the starting point.
  ASSERT_TRUE(threads.GetThreadTimes(&kernel0, &user0));
  // The cycle comparison at the end runs only when the cycle count could be read here.
  bool cyclesKnown = threads.QueryThreadCycleTime(&cycles0);
#ifdef _WIN32
  // Wine has no per-thread cycle count (the job statistics then show 0 cycles).
  if (!cyclesKnown && Win32UnderWine())
    std::printf("[note] no thread cycle count under Wine\n");
  else
    ASSERT_TRUE(cyclesKnown);
#else
  ASSERT_TRUE(cyclesKnown);
#endif
  // Busy until the thread's own processor time has grown (a fresh thread may start at 0).
  volatile uint64_t sum = 0;
  // Bounded to 2000 rounds, so the loop ends even if the times never move; the volatile sum keeps
  // the work from being optimized away.
  for (int round = 0; round < 2000 && user1 + kernel1 <= user0 + kernel0; ++round) {
    for (int i = 0; i < 200000; ++i) sum = sum + static_cast<uint64_t>(i);
    threads.GetThreadTimes(&kernel1, &user1);
  }
  EXPECT_GT(user1 + kernel1, user0 + kernel0);
  if (cyclesKnown) {
    ASSERT_TRUE(threads.QueryThreadCycleTime(&cycles1));
    EXPECT_GT(cycles1, cycles0);
  }
}

}  // namespace
