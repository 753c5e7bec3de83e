// Clang's thread-safety annotations and a plain mutex that carries them. A field names the lock
// that guards it, a function the locks it needs, takes or gives up, and a clang build with
// -Wthread-safety checks every access against them; other compilers ignore the annotations.
//   TMutex FLock;
//   int FCount GUARDED_BY(FLock) = 0;
//   void BumpLocked() REQUIRES(FLock) { ++FCount; }
//   void Bump() { TMutexLock lock(FLock); BumpLocked(); }
// A condition variable waits on the guard's Native() lock, in a loop that tests the guarded
// state itself (so that the analysis sees the state read under the lock):
//   while (!FDone) FChanged.wait(lock.Native());
// TSharedMutex is the readers-writer form: TScopedLock holds it alone, TSharedMutexReadLock
// shared, and a field it guards may be read under either but written only under the first.
#pragma once

#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define VARDENO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VARDENO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VARDENO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VARDENO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VARDENO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VARDENO_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) VARDENO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VARDENO_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) VARDENO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VARDENO_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) VARDENO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VARDENO_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VARDENO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VARDENO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) VARDENO_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) VARDENO_THREAD_ANNOTATION(lock_returned(x))
// For the few functions whose locking the analysis cannot follow (a lock given up and taken
// back to a depth it does not know); each use says why.
#define NO_THREAD_SAFETY_ANALYSIS VARDENO_THREAD_ANNOTATION(no_thread_safety_analysis)

// std::mutex as a capability.
class CAPABILITY("mutex") TMutex {
 public:
  void lock() ACQUIRE() { FMutex.lock(); }
  void unlock() RELEASE() { FMutex.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return FMutex.try_lock(); }
  // The mutex underneath, for a std::unique_lock that a condition variable waits on.
  std::mutex& Native() { return FMutex; }

 private:
  std::mutex FMutex;
};

// Holds a TMutex for its scope (std::unique_lock for the analysis): may give it up and take it
// back, and hands its std::unique_lock to a condition variable.
class SCOPED_CAPABILITY TMutexLock {
 public:
  explicit TMutexLock(TMutex& mutex) ACQUIRE(mutex) : FLock(mutex.Native()) {}
  ~TMutexLock() RELEASE() {}
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;

  void lock() ACQUIRE() { FLock.lock(); }
  void unlock() RELEASE() { FLock.unlock(); }
  std::unique_lock<std::mutex>& Native() { return FLock; }

 private:
  std::unique_lock<std::mutex> FLock;
};

// std::recursive_mutex as a capability: for state whose lock a thread may take again while it
// holds it (the analysis still sees one hold per scope).
class CAPABILITY("mutex") TRecursiveMutex {
 public:
  void lock() ACQUIRE() { FMutex.lock(); }
  void unlock() RELEASE() { FMutex.unlock(); }

 private:
  std::recursive_mutex FMutex;
};

// std::shared_mutex as a capability that is held either alone or shared.
class CAPABILITY("mutex") TSharedMutex {
 public:
  void lock() ACQUIRE() { FMutex.lock(); }
  void unlock() RELEASE() { FMutex.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { FMutex.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { FMutex.unlock_shared(); }

 private:
  std::shared_mutex FMutex;
};

// Holds a mutex alone for its scope (std::lock_guard for the analysis): a TRecursiveMutex, or
// a TSharedMutex held exclusively.   TScopedLock guard(FLock);
template <typename TLockable>
class SCOPED_CAPABILITY TScopedLock {
 public:
  explicit TScopedLock(TLockable& mutex) ACQUIRE(mutex) : FMutex(mutex) { FMutex.lock(); }
  ~TScopedLock() RELEASE() { FMutex.unlock(); }
  TScopedLock(const TScopedLock&) = delete;
  TScopedLock& operator=(const TScopedLock&) = delete;

 private:
  TLockable& FMutex;
};

// Holds a TSharedMutex shared for its scope (std::shared_lock for the analysis).
class SCOPED_CAPABILITY TSharedMutexReadLock {
 public:
  explicit TSharedMutexReadLock(TSharedMutex& mutex) ACQUIRE_SHARED(mutex) : FMutex(mutex) {
    FMutex.lock_shared();
  }
  ~TSharedMutexReadLock() RELEASE() { FMutex.unlock_shared(); }
  TSharedMutexReadLock(const TSharedMutexReadLock&) = delete;
  TSharedMutexReadLock& operator=(const TSharedMutexReadLock&) = delete;

 private:
  TSharedMutex& FMutex;
};
