// The job pool module: jobs (a call of a function, or a named notification that interested
// handlers receive) wait in named groups and run on a self-sizing set of worker threads, or on
// the main thread (group "Main") between its window messages. Handlers form a tree under
// "ROOT"; a job added at a handler is matched to a handler of its subtree and queued in the
// nearest group above. Job parameters steer delay, repetition, uniqueness and merging:
//   JobHandlerAsync->Add(FlexArrayOf({u"JobDelay", 500, u"JobRepeat", 1000}),
//   JobFnOf<&T::Tick>(this))
//     => Tick runs half a second from now, then again one second after each run ends.
// Everything shared lives under the pool lock "JobPool"; job functions run without it. Nothing
// polls: idle workers wait on their alert events, the main thread on window messages; only the
// watch thread and the hidden window's timer wait for a time, the time until the next due job.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/platform/uThreadSafety.h"
#include "lib/runtime/uThreadEx.h"
#include "lib/runtime/uThreadSync.h"
#include "lib/runtime/uUnits.h"
#include "lib/values/uFlexArray.h"
#include "lib/values/uMiscLean.h"

class TJob;
class TJobGroup;
class TJobHandler;
class TJobPool;
class TJobThread;

// A function that receives a job: an object and one of its methods (or a free function),
// comparable by code and object as a method reference is. Made with JobFnOf.
struct TJobFn {
  using TCode = void (*)(void* data, TJob& job);
  TCode Code = nullptr;
  void* Data = nullptr;

  explicit operator bool() const { return Code != nullptr; }
  void operator()(TJob& job) const { Code(Data, job); }
  TMethod AsMethod() const { return {reinterpret_cast<const void*>(Code), Data}; }
  friend bool operator==(const TJobFn& a, const TJobFn& b) {
    return a.Code == b.Code && a.Data == b.Data;
  }
};

// object->Method(job) as a job function.
template <auto Method, typename T>
TJobFn JobFnOf(T* object) {
  return {[](void* data, TJob& job) { (static_cast<T*>(data)->*Method)(job); }, object};
}
// Function(job) as a job function.
template <void (*Function)(TJob&)>
TJobFn JobFnOf() {
  return {[](void*, TJob& job) { Function(job); }, nullptr};
}

enum TJobHandlerType { jhGeneric = 0, jhNotification = 1, jhFunction = 2, jhAny = 3 };
enum TJobEventType { jetOnAborted = 0, jetOnCompletion = 1 };

// One function of a job's run and what its call cost.
struct TJobFnCallInfo {
  TJobFn Fn;
  TJobHandler* Handler = nullptr;
  int64_t Cycles = 0;
  int64_t TimeInUserMode = 0;  // 100-ns units
  int64_t TimeInKernel = 0;    // 100-ns units
  int64_t TimeTotal = 0;       // milliseconds
};

// The pool lock as clang's thread-safety analysis names it. Every group, handler, job and
// worker belongs to the one pool of the process (JobPool), whose lock "JobPool" guards them
// all: their state and the pool's name this capability, which TJobPool::Lock takes.
class CAPABILITY("mutex") TJobPoolLock {};
inline TJobPoolLock JobPoolLock;

// The events of the pool's user, as one job's run calls them.
struct TJobPoolEvents {
  using TBeforeJobExecute = std::function<void(TJob& job)>;
  using TJobException = std::function<void(TJob& job, const std::exception_ptr& exception)>;
  TBeforeJobExecute OnBeforeJobExecute;
  TJobException OnJobException;
};

// A waiter of a job: holds one reference on its event.
class TJobEvent {
 public:
  TJobEvent(TEvent* event, TJobEventType eventType);
  ~TJobEvent();
  TJobEvent(const TJobEvent&) = delete;
  TJobEvent& operator=(const TJobEvent&) = delete;
  TEvent* const Event;
  const TJobEventType EventType;
};

// A named queue of waiting jobs, in due order, with a limit of jobs running at once. Its state
// is guarded by the pool lock.
class TJobGroup {
 public:
  TJobGroup(TJobPool& pool, std::u16string_view name);
  // Alerts when a handler still has it as its own group; leaves the pool's list; destroys the
  // waiting jobs.
  ~TJobGroup();
  TJobGroup(const TJobGroup&) = delete;
  TJobGroup& operator=(const TJobGroup&) = delete;

  // Queues the job before the first waiting job due at or after it (jobs due at once keep
  // their arrival order at the front) and tells the pool.
  void Add(std::unique_ptr<TJob> job) REQUIRES(JobPoolLock);
  // The first waiting job with that function, or null.
  TJob* JobInQueueByFn(const TJobFn& fn);
  // Merges the job's id range into the first waiting job of the same function and equal other
  // parameters whose range overlaps or adjoins it; that job, or null.
  TJob* JobMergeByIds(TJob& job) REQUIRES(JobPoolLock);
  // The first waiting job is due.
  bool HasJobsWaiting();

  const std::u16string& Name() const { return FName; }
  int32_t SimultaneousJobsCurrent();
  int32_t SimultaneousJobsMax();
  void SimultaneousJobsMaxSet(int32_t count);

 private:
  friend class TJobPool;
  friend class TJobHandler;
  friend class TJob;
  friend class TJobPoolTestView;
  // Takes a waiting job out of the queue; null when it is not there.
  std::unique_ptr<TJob> TakeOut(const TJob* job) REQUIRES(JobPoolLock);

  TJobPool& FPool;
  const std::u16string FName;
  bool FCustomProcessing GUARDED_BY(JobPoolLock) = false;
  int32_t FSimultaneousJobsCurrent GUARDED_BY(JobPoolLock) = 0;
  int32_t FSimultaneousJobsMax GUARDED_BY(JobPoolLock) = 1;
  // Waiting jobs in due order: those due at once (RunNotEarlierThan 0) in arrival order, then
  // the timed ones by due time. A deque: jobs leave at the front, and most come at the back.
  std::deque<std::unique_ptr<TJob>> FJobs GUARDED_BY(JobPoolLock);
};

// A handler's run statistics, per function call of its jobs.
struct TJobHandlerFigures {
  int64_t TimeMin = INT64_MAX, TimeMax = 0, TimeTotal = 0;
  int64_t KernelTimeMin = INT64_MAX, KernelTimeMax = 0, KernelTimeTotal = 0;
  int64_t UserModeTimeMin = INT64_MAX, UserModeTimeMax = 0, UserModeTimeTotal = 0;
  int64_t CyclesMin = INT64_MAX, CyclesMax = 0, CyclesTotal = 0;
  int64_t RunsCount = 0;
  double TimeAverageLast100 = 0;
};

// A node of the handler tree: a name, an optional function and an optional group of its own,
// per-function run statistics. Changed under the pool lock.
class TJobHandler {
 public:
  TJobHandler(TJobPool& pool, TJobHandler* parent, std::u16string_view name, TJobFn fn,
              TJobHandlerType handlerType);
  // Leaves the pool's registry; destroys the children.
  ~TJobHandler();
  TJobHandler(const TJobHandler&) = delete;
  TJobHandler& operator=(const TJobHandler&) = delete;

  TJobHandler* AddFunctionHandler(std::u16string_view name, TJobFn fn);
  TJobHandler* AddNotificationHandler(std::u16string_view name, TJobFn fn);
  TJobHandler* AddGenericHandler(std::u16string_view name, TJobFn fn = {});

  // Queues a job; its id, or 0 when it was merged or dropped. Any thread.
  int64_t Add(TJobFn fn) { return AddJob({}, {}, fn); }
  int64_t Add(const TFlexArray& params, TJobFn fn) { return AddJob({}, params, fn); }
  int64_t Add(std::initializer_list<TVariant> params, TJobFn fn) {
    return AddJob({}, FlexArrayOf(params), fn);
  }
  int64_t Add(std::u16string_view name) { return AddJob(name, {}, {}); }
  int64_t Add(std::u16string_view name, const TFlexArray& params) {
    return AddJob(name, params, {});
  }
  int64_t Add(std::u16string_view name, std::initializer_list<TVariant> params) {
    return AddJob(name, FlexArrayOf(params), {});
  }
  int64_t AddJob(std::u16string_view name, const TFlexArray& params, TJobFn fn);

  // Runs a job at once on the calling thread, without queueing; statistics stay as they are.
  void RunNow(std::u16string_view name, const TFlexArray& params, TJobFn fn);
  void RunNow(std::u16string_view name) { RunNow(name, {}, {}); }
  void RunNow(std::u16string_view name, const TFlexArray& params) { RunNow(name, params, {}); }
  void RunNow(TJobFn fn) { RunNow({}, {}, fn); }
  void RunNow(const TFlexArray& params, TJobFn fn) { RunNow({}, params, fn); }

  // Removes the handler of this subtree with that function (alert when there is none), after
  // aborting its waiting jobs and waiting for its running ones (not the caller's own, which it
  // outlives). A handler no longer in the tree is left alone; one that another thread is
  // removing is waited for.
  void RemoveHandler(TJobFn fn);
  void RemoveHandler(TJobHandler* handler);
  // Removes this handler, then releases its own group.
  void RemoveHandlerAndGroup();

  // Depth first, this handler before its children: the first of the kind (jhAny: any) whose
  // function equals fn, or, without fn, whose name equals name exactly.
  TJobHandler* HandlerByNameOrFn(std::u16string_view name, TJobHandlerType kind, TJobFn fn);
  void FnSet(TJobFn fn);
  // The group of that name (created when missing) becomes this handler's own.
  void GroupSet(std::u16string_view groupName);
  // The own group or the nearest one up the parent chain; alert when there is none.
  TJobGroup* GroupDerived();
  // Appends this handler's and its subtree's functions for the notification job.
  void ConstructFnList(TJob& job);
  std::u16string HandlerTypeAsString() const;

  const std::u16string& Name() const { return FName; }
  TJobHandler* Parent() const { return FParent; }
  TJobHandlerType HandlerType() const { return FHandlerType; }
  TJobFn Fn();
  // The handler's own group, or null.
  TJobGroup* Group();
  // A copy of the statistics.
  TJobHandlerFigures Figures();

 private:
  friend class TJobPool;
  friend class TJob;
  friend class TJobPoolTestView;
  TJobHandler* AddChild(std::u16string_view name, TJobFn fn, TJobHandlerType kind);
  TJobHandler* HandlerByNameOrFnLocked(std::u16string_view name, TJobHandlerType kind, TJobFn fn)
      REQUIRES(JobPoolLock);
  TJobGroup* GroupDerivedLocked() REQUIRES(JobPoolLock);
  void ConstructFnListFor(TJob& job) REQUIRES(JobPoolLock);

  TJobPool& FPool;
  const std::u16string FName;
  TJobHandler* const FParent;
  const TJobHandlerType FHandlerType;
  TJobFn FFn GUARDED_BY(JobPoolLock);
  TJobGroup* FGroup GUARDED_BY(JobPoolLock) = nullptr;
  std::vector<std::unique_ptr<TJobHandler>> FChildren GUARDED_BY(JobPoolLock);
  TJobHandlerFigures FFigures GUARDED_BY(JobPoolLock);
  bool FIsRemoving GUARDED_BY(JobPoolLock) = false;
};

// One request to run code. Its state is guarded by the pool lock, except its parameters and
// its list of calls: those belong to the job's own run while it runs, and to the pool lock
// while it waits.
class TJob {
 public:
  TJob(TJobPool& pool, std::u16string_view name, const TFlexArray& params, TJobFn fn);
  // Calls the completion waiters and OnCompleted first, even for a job that never ran.
  ~TJob();
  TJob(const TJob&) = delete;
  TJob& operator=(const TJob&) = delete;

  int64_t Id() const { return FId; }
  // The name of the job's function handler (or of its notification).
  std::u16string Name() const;
  TJobFn Fn() const { return FFn; }
  const TFlexArray& Params() const { return FParams; }
  TVariant ParamGet(std::u16string_view key) const;
  void ParamSet(std::u16string_view key, const TVariant& value);
  bool IsRepetetive() const { return FParams.HasKey(u"JobRepeat"); }
  // The job exists and abort was requested (read under the pool lock).
  static bool IsSetAndAborted(TJob* job);
  // After this run, due again after the delay once ("JobNextDelay").
  void NextDelaySet(int64_t aDelayInMs);
  void ReTryIn(int64_t aDelayInMs) { NextDelaySet(aDelayInMs); }
  void NextDelaySkip() { NextDelaySet(0); }
  // Called once the job is done (run or not), after its completion waiters; what it raises
  // goes to crash reporting.
  void OnCompletedSet(std::function<void(TJob& job)> onCompleted);

  // A new event set when the job is aborted or completes; the caller holds a reference and
  // drops it with DeReference.
  TEvent* EventAdd(TJobEventType eventType);
  // Registers an event of the caller's as a waiter (the job holds a reference of its own).
  void EventAttach(TEvent* event, TJobEventType eventType);
  // Sets and removes every waiter of that type; for completion, calls and clears OnCompleted.
  void EventsCall(TJobEventType eventType);
  TJobEvent* EventFind(TEvent* event);
  // Not to be used: raises the alert "Should not be used".
  void EventRemove();
  // Marks the job aborted. A waiting job is taken out of its group and destroyed (true; the
  // job is gone when this returns); a running one is destroyed after its run instead of being
  // queued again (false).
  bool Abort();

  void SetCorrectHandler() REQUIRES(JobPoolLock);
  void FnToCallPrepare() REQUIRES(JobPoolLock);
  // Runs the calls of the list, without the pool lock.
  void ExecuteFns();
  void PerformanceCalculateAverages() REQUIRES(JobPoolLock);
  // Name + " (" + the parameters' display text + ")".
  std::u16string ToString() const;

 private:
  friend class TJobPool;
  friend class TJobGroup;
  friend class TJobHandler;
  friend class TJobPoolTestView;
  // ExecuteFns with the pool's events as the run began (null: none).
  void ExecuteFnsWith(const TJobPoolEvents* events);

  TJobPool& FPool;
  const int64_t FId;
  const TJobFn FFn;
  TFlexArray FParams;                   // the running job's own; the pool lock's while it waits
  std::vector<TJobFnCallInfo> FFnList;  // made under the pool lock; its run fills in the figures
  std::unique_ptr<std::vector<std::unique_ptr<TJobEvent>>> FEvents GUARDED_BY(JobPoolLock);
  std::u16string FName GUARDED_BY(JobPoolLock);
  TJobGroup* FGroup GUARDED_BY(JobPoolLock) = nullptr;
  TJobHandler* FHandler GUARDED_BY(JobPoolLock) = nullptr;
  // Due time on the pool's clock (JobPoolNow, 100-ns units): a monotonic clock, so a change of
  // the wall clock moves no job, and finer than milliseconds, so no job starts early. 0: at once.
  uint64_t FRunNotEarlierThan GUARDED_BY(JobPoolLock) = 0;
  std::function<void(TJob& job)> FOnCompleted GUARDED_BY(JobPoolLock);
  bool FAborted GUARDED_BY(JobPoolLock) = false;
  bool FIsNotification GUARDED_BY(JobPoolLock) = false;
  bool FNoLogging GUARDED_BY(JobPoolLock) = false;
  TJobThread* FJobThread GUARDED_BY(JobPoolLock) = nullptr;
};

// A worker (or the watch thread) of the pool.
class TJobThread : public TThreadEx {
 public:
  explicit TJobThread(TJobPool& pool);
  TJobPool* const JobPool;

 protected:
  void DoExecute() override;

 private:
  friend class TJobPool;
  friend class TJobPoolTestView;
  TJob* FJob GUARDED_BY(JobPoolLock) = nullptr;
  // The thread's name while it runs a job ("Job: " and the job's name), built here so that a
  // job costs no allocation once the buffer is large enough. The thread's own.
  std::u16string FJobNameBuffer;
};

// A visit of every job (ApplyFnToAllJobs): may clear bContinueApplying to stop.
using TAllJobFn = void (TJobPool::*)(TJob* job, TFlexArray& params, bool& bContinueApplying);

// Hands a job function's exception to crash reporting (installed by the diagnostics module).
using TJobExceptionReporter = void (*)(const std::exception_ptr& exception);
TJobExceptionReporter JobExceptionReporterSet(TJobExceptionReporter reporter);
// The call-stack text of a thread by its id (TThreadEx::ThreadId; installed by the
// diagnostics module).
using TThreadCallstackProvider = std::u16string (*)(uint32_t hostThreadId);
TThreadCallstackProvider ThreadCallstackProviderSet(TThreadCallstackProvider provider);

// The pool. Module "uJobPool"; its lifecycle on the main thread, the rest from any thread.
class TJobPool : public TUnit {
 public:
  static constexpr std::u16string_view UnitName = u"uJobPool";
  static constexpr uint32_t kNoDueJob = 0xFFFFFFFF;
  using TBeforeJobExecute = TJobPoolEvents::TBeforeJobExecute;
  using TJobException = TJobPoolEvents::TJobException;

  void OnCreate() override;
  void OnDestroy() override;

  // Workers start; jobs begin to run.
  void Start();
  // Stops: every job aborted, every worker joined and released; nothing runs afterwards.
  void Shutdown();
  // The pool lock (re-entrant). Job functions run without it; one that raises while holding it
  // leaves it as deep as its caller held it.
  // (The lock underneath is FLock: the analysis knows it by the pool's capability.)
  void Lock() ACQUIRE(JobPoolLock) NO_THREAD_SAFETY_ANALYSIS;
  void UnLock() RELEASE(JobPoolLock) NO_THREAD_SAFETY_ANALYSIS;

  // Idle workers kept at least and at most, and workers at most (before Start, or any time).
  void IdleThreadsMinSet(int32_t count);
  void IdleThreadsMaxSet(int32_t count);
  void ThreadsMaxSet(int32_t count);
  // Called on the worker before each job's functions, and with what a job function raised;
  // what they raise in turn goes to crash reporting. Any time: a job in progress keeps the
  // calls it began with.
  void OnBeforeJobExecuteSet(TBeforeJobExecute onBeforeJobExecute);
  void OnJobExceptionSet(TJobException onJobException);
  // Called each time the main thread asks whether it has work (hang detection's sign of life).
  void HangDetectionIsAliveFnSet(std::function<void()> isAlive);

  // The scheduling loop of a worker (or, with null, of the main thread): runs due jobs while
  // there are any; ms gets the time to the next due job (kNoDueJob: none known).
  void ExecuteJobs(TJobThread* worker, uint32_t& ms) REQUIRES(JobPoolLock);
  // A job was queued in the group.
  void NewJobAlert(TJobGroup* group) REQUIRES(JobPoolLock);
  void CreateThreads() REQUIRES(JobPoolLock);
  void SetNewWatchThread() REQUIRES(JobPoolLock);
  void TerminatedThreadsCleanup();
  // The group of that name (case ignored), created with limit 1 when missing.
  TJobGroup* GroupByName(std::u16string_view name);
  bool HandlerInGroupExists(TJobGroup* group);

  // Parks the main thread inside a job until SyncWithMainThreadEnd (from a worker; on the main
  // thread nothing happens and stopEvent is null). Returns once the main thread is parked, or
  // with stopEvent null when it will not be: the job was aborted or the pool shut down before
  // the main thread came to it. Shutdown lets a parked main thread go.
  void SyncWithMainThreadStart(TEvent*& stopEvent);
  void SyncWithMainThreadEnd(TEvent* stopEvent);
  // Input waits in the main thread's queue (alert off the main thread).
  bool MainThreadHasMessages();
  // Not to be used (alert); answers whether the main thread has messages or a due "Main" job.
  bool MainThreadHasStuffToDo();

  // Visits every waiting job (groups in order), then the workers' running jobs, then the
  // main thread's; the visit may change params (results) and stop the walk.
  void ApplyFnToAllJobs(TFlexArray& params, TAllJobFn fn);
  // The waiting or running job with that id; null (and an alert for an id <= 0). The job may
  // end at any time unless the caller holds the pool lock.
  TJob* JobById(int64_t aJobId);
  void FnJobById(TJob* job, TFlexArray& params, bool& bContinueApplying);
  void AbortAllJobs();
  void AbortJobsByFn(TJobFn aJobFn);
  void FnAbort(TJob* job, TFlexArray& params, bool& bContinueApplying);
  // True when the job is gone (or never existed); a running job is marked aborted and waited
  // for at most aTimeout ms.
  bool AbortJob(int64_t aJobId, uint32_t aTimeout);
  bool AbortJobAndWait(int64_t aJobId, uint32_t aTimeout) { return AbortJob(aJobId, aTimeout); }
  TJob* JobInThreadsByFn(const TJobFn& fn) REQUIRES(JobPoolLock);
  TJobThread* ThreadById(win::DWORD threadId) REQUIRES(JobPoolLock);
  TJobThread* JobThreadByThreadId(win::DWORD threadId) REQUIRES(JobPoolLock);
  // The job the calling thread runs, or null.
  TJob* CurrentJob();
  // Not available: stops with EDebugStop.
  void WaitFor(std::u16string_view name, const TFlexArray& params);

  void PerformanceInfoGet(TJobHandler* handler, TFlexArray& result);
  void PerformanceInfoCompose(TFlexArray& result, TJobHandler* handler, int level);
  void DebugListHandlers(TArrayOfStrings& lines, TJobHandler* handler, int level);
  // The call stack of the worker running the job; "Job not found" for a job on no worker.
  std::u16string JobGetCallstack(int64_t aJobId);

  // Inspection for tests and reports (pool lock taken inside).
  size_t ThreadCount();
  size_t IdleThreadCount();
  bool IsWatchThread(const TJobThread* thread);
  bool IsActive() { return FActive.load(); }
  win::DWORD MainThreadId() const { return FMainThreadId; }
  win::HWND MessageWindowHandle() const { return FMessageWindowHandle; }

 private:
  friend class TJobThread;
  friend class TJobGroup;
  friend class TJobHandler;
  friend class TJob;
  friend class TJobPoolTestView;
  // Runs the call with the held pool lock given up (once), and takes it back even when the
  // call raises. The call is analysed as code without the lock.
  template <typename TCall>
  auto Unlocked(TCall call) REQUIRES(JobPoolLock) NO_THREAD_SAFETY_ANALYSIS;
  // Gives up the holds of the calling thread beyond depth: what a job function that raised
  // left held (the analysis knows nothing of those).
  static void ReleaseDeeperThan(TLock& lock, int32_t depth) NO_THREAD_SAFETY_ANALYSIS;
  // The handler and every handler below it.
  static std::vector<TJobHandler*> SubtreeOf(TJobHandler* handler) REQUIRES(JobPoolLock);
  static std::set<const TJobHandler*> SubtreeSetOf(TJobHandler* handler) REQUIRES(JobPoolLock);
  // The job runs a function of one of the handlers: its own handler's, or (a notification) one
  // of its list's.
  static bool JobUses(const TJob& job, const std::set<const TJobHandler*>& handlers)
      REQUIRES(JobPoolLock);
  size_t IdleThreadCountLocked() REQUIRES(JobPoolLock);
  TJobGroup* GroupByNameLocked(std::u16string_view name) REQUIRES(JobPoolLock);
  // Frees the retired handlers and groups that no running job uses any more.
  void ReleaseRetiredLocked() REQUIRES(JobPoolLock);
  // The handler is in the tree under ROOT (compared by address only: it may be gone).
  bool InTreeLocked(const TJobHandler* handler) const REQUIRES(JobPoolLock);
  // The jobs running now (on workers and the main thread) with their threads' ids.
  std::vector<std::pair<TJob*, win::DWORD>> RunningJobsLocked() const REQUIRES(JobPoolLock);
  // Gives the held pool lock up for 10 ms of the pool's clock, then takes it back as deep (a
  // depth the analysis does not count).
  void PauseUnlocked() REQUIRES(JobPoolLock) NO_THREAD_SAFETY_ANALYSIS;
  // Waits (the pool lock given up meanwhile) until every worker but the calling one has ended.
  void WaitForWorkersLocked() REQUIRES(JobPoolLock);
  static intptr_t VARDENO_WINAPI WindowProcedure(win::HWND window, uint32_t message,
                                                 uintptr_t wParam, intptr_t lParam);
  void TimerMessage();
  void SyncMainJob(TJob& job);
  // Takes out the first due job the worker (or the main thread) may run; next gets the
  // earliest due time seen of a job that is not due yet.
  std::unique_ptr<TJob> ChooseJobLocked(TJobThread* worker, uint64_t now, uint64_t& next)
      REQUIRES(JobPoolLock);
  std::unique_ptr<TJob> ChooseFromGroupLocked(TJobGroup& group, uint64_t now, uint64_t& next)
      REQUIRES(JobPoolLock);
  void RunJobLocked(TJobThread* worker, std::unique_ptr<TJob> job) REQUIRES(JobPoolLock);
  // Pumps the main thread's waiting messages; false when the application is ending.
  bool ProcessMainMessages();

  // Made by the module's start, gone at its end.
  std::unique_ptr<TLock> FLock;
  // Set by the module's start and end (on the main thread, while no worker runs).
  win::DWORD FMainThreadId = 0;
  win::HWND FMessageWindowHandle = nullptr;
  TEvent* FShutdownEvent = nullptr;
  std::unique_ptr<TJobHandler> FRootHandler;
  std::atomic<bool> FActive{false};
  std::atomic<int64_t> FLastJobId{0};  // taken by each new job without the pool lock
  // The main thread's own: it is pumping its messages inside its share of the jobs.
  bool FMainThreadProcessMessages = false;

  std::vector<std::unique_ptr<TJobGroup>> FGroups GUARDED_BY(JobPoolLock);
  std::vector<std::unique_ptr<TJobThread>> FThreads GUARDED_BY(JobPoolLock);
  // Ended, not yet joined.
  std::vector<std::unique_ptr<TJobThread>> FTerminatedThreads GUARDED_BY(JobPoolLock);
  std::vector<TJobHandler*> FHandlers GUARDED_BY(JobPoolLock);
  int32_t FIdleThreadsMin GUARDED_BY(JobPoolLock) = 1;
  int32_t FIdleThreadsMax GUARDED_BY(JobPoolLock) = 10;
  int32_t FThreadsMax GUARDED_BY(JobPoolLock) = 100;
  TJob* FJobInMainThread GUARDED_BY(JobPoolLock) = nullptr;
  bool FMainThreadProcessingScheduled GUARDED_BY(JobPoolLock) = false;
  bool FApplicationTerminating GUARDED_BY(JobPoolLock) = false;
  TJobThread* FWatchThread GUARDED_BY(JobPoolLock) = nullptr;
  // The watch thread that was alerted and has not looked at the groups since: jobs queued
  // meanwhile need no alert of their own, that look will find them.
  TJobThread* FWatchAlerted GUARDED_BY(JobPoolLock) = nullptr;
  // Shared with the runs in progress, which keep the events they began with.
  std::shared_ptr<const TJobPoolEvents> FEvents GUARDED_BY(JobPoolLock);
  std::function<void()> FHangDetectionIsAliveFn GUARDED_BY(JobPoolLock);
  // Handlers removed by their own running job, and groups released while a job of theirs ran:
  // out of the tree and the pool's list, freed once no running job uses them.
  std::vector<std::unique_ptr<TJobHandler>> FRetiredHandlers GUARDED_BY(JobPoolLock);
  std::vector<std::unique_ptr<TJobGroup>> FRetiredGroups GUARDED_BY(JobPoolLock);
  // The stop events of a main thread parked inside a job.
  std::vector<TEvent*> FParkedStops GUARDED_BY(JobPoolLock);
};

// Holds the pool lock for a scope.
class SCOPED_CAPABILITY TJobPoolLocked {
 public:
  explicit TJobPoolLocked(TJobPool& pool) ACQUIRE(JobPoolLock) : FPool(pool) { FPool.Lock(); }
  ~TJobPoolLocked() RELEASE() { FPool.UnLock(); }
  TJobPoolLocked(const TJobPoolLocked&) = delete;
  TJobPoolLocked& operator=(const TJobPoolLocked&) = delete;

 private:
  TJobPool& FPool;
};

extern TJobPool* JobPool;
// The generic handlers "Main" (jobs on the main thread) and "Async" (jobs on workers).
extern TJobHandler* JobHandlerMain;
extern TJobHandler* JobHandlerAsync;

// The pool's clock: the platform's performance counter in 100-ns units.
uint64_t JobPoolNow();
constexpr uint64_t kJobTicksPerMs = 10'000;
