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
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A waiter of a job: holds one reference on its event.
class TJobEvent {
 public:
  TJobEvent(TEvent* event, TJobEventType eventType);
  ~TJobEvent();
  TJobEvent(const TJobEvent&) = delete;
  TJobEvent& operator=(const TJobEvent&) = delete;
  TEvent* Event;
  TJobEventType EventType;
};

// A named queue of waiting jobs, in due order, with a limit of jobs running at once. Guarded
// by the pool lock.
class TJobGroup {
 public:
  TJobGroup(TJobPool& pool, std::u16string_view name);
  // Alerts when a handler still has it as its own group; leaves the pool's list; destroys the
  // waiting jobs.
  ~TJobGroup();
  TJobGroup(const TJobGroup&) = delete;
  TJobGroup& operator=(const TJobGroup&) = delete;

  // Queues the job before the first waiting job due at or after it (jobs due at once keep
  // their arrival order at the front) and tells the pool. The caller holds the pool lock.
  void Add(TJob* job);
  // The first waiting job with that function, or null.
  TJob* JobInQueueByFn(const TJobFn& fn);
  // Merges the job's id range into the first waiting job of the same function and equal other
  // parameters whose range overlaps or adjoins it; that job, or null.
  TJob* JobMergeByIds(TJob& job);
  // The first waiting job is due.
  bool HasJobsWaiting();

  std::u16string Name;
  bool CustomProcessing = false;
  int32_t SimultaneousJobsCurrent = 0;
  int32_t SimultaneousJobsMax = 1;
  // Owning; waiting jobs in due order: those due at once (RunNotEarlierThan 0) in arrival order,
  // then the timed ones by due time. A deque: jobs leave at the front, and most come at the back.
  std::deque<TJob*> Jobs;

 private:
  friend class TJobPool;
  TJobPool& FPool;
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

  std::u16string Name;
  TJobFn Fn;
  TJobGroup* Group = nullptr;
  TJobHandler* Parent = nullptr;
  std::vector<std::unique_ptr<TJobHandler>> Children;
  int64_t TimeMin = INT64_MAX, TimeMax = 0, TimeTotal = 0;
  int64_t KernelTimeMin = INT64_MAX, KernelTimeMax = 0, KernelTimeTotal = 0;
  int64_t UserModeTimeMin = INT64_MAX, UserModeTimeMax = 0, UserModeTimeTotal = 0;
  int64_t CyclesMin = INT64_MAX, CyclesMax = 0, CyclesTotal = 0;
  int64_t RunsCount = 0;
  double TimeAverageLast100 = 0;
  TJobHandlerType HandlerType = jhGeneric;
  bool IsRemoving = false;

 private:
  friend class TJobPool;
  TJobHandler* AddChild(std::u16string_view name, TJobFn fn, TJobHandlerType kind);
  void ConstructFnListFor(TJob& job);
  TJobPool& FPool;
};

// One request to run code. Its state is guarded by the pool lock, except what its own run
// reads and writes (parameters) while it runs.
class TJob {
 public:
  TJob(TJobPool& pool, std::u16string_view name, const TFlexArray& params, TJobFn fn);
  // Calls the completion waiters and OnCompleted first, even for a job that never ran.
  ~TJob();
  TJob(const TJob&) = delete;
  TJob& operator=(const TJob&) = delete;

  TVariant ParamGet(std::u16string_view key) const;
  void ParamSet(std::u16string_view key, const TVariant& value);
  bool IsRepetetive() const { return Params.HasKey(u"JobRepeat"); }
  // The job exists and abort was requested (read under the pool lock).
  static bool IsSetAndAborted(TJob* job);
  // After this run, due again after the delay once ("JobNextDelay").
  void NextDelaySet(int64_t aDelayInMs);
  void ReTryIn(int64_t aDelayInMs) { NextDelaySet(aDelayInMs); }
  void NextDelaySkip() { NextDelaySet(0); }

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
  // Marks the job aborted. A waiting job is removed and destroyed (true); a running one is
  // destroyed after its run instead of being queued again (false).
  bool Abort();

  void SetCorrectHandler();
  void FnToCallPrepare();
  void ExecuteFns();
  void PerformanceCalculateAverages();
  // Name + " (" + the parameters' display text + ")".
  std::u16string ToString() const;

  std::unique_ptr<std::vector<std::unique_ptr<TJobEvent>>> Events;
  std::u16string Name;
  TJobFn Fn;
  TFlexArray Params;
  TJobGroup* Group = nullptr;
  TJobHandler* Handler = nullptr;
  // Due time on the pool's clock (JobPoolNow, 100-ns units): a monotonic clock, so a change of
  // the wall clock moves no job, and finer than milliseconds, so no job starts early. 0: at once.
  uint64_t RunNotEarlierThan = 0;
  std::function<void(TJob& job)> OnCompleted;
  int64_t Id = 0;
  bool Aborted = false;
  bool IsNotification = false;
  bool NoLogging = false;
  std::vector<TJobFnCallInfo> FnList;
  TJobThread* JobThread = nullptr;

 private:
  friend class TJobPool;
  TJobPool& FPool;
};

// A worker (or the watch thread) of the pool.
class TJobThread : public TThreadEx {
 public:
  explicit TJobThread(TJobPool& pool);
  TJobPool* JobPool;
  TJob* Job = nullptr;  // pool lock
  // The thread's name while it runs a job ("Job: " and the job's name), built here so that a
  // job costs no allocation once the buffer is large enough. The thread's own.
  std::u16string JobNameBuffer;

 protected:
  void DoExecute() override;
};

// Reserved for the pool's WaitFor.
struct TJobWaitFor {
  std::u16string Name;
  TFlexArray Params;
  TEvent* NotifyEvent = nullptr;
  TJob* Job = nullptr;
};

// A visit of every job (ApplyFnToAllJobs): may clear bContinueApplying to stop.
using TAllJobFn = void (TJobPool::*)(TJob* job, TFlexArray& params, bool& bContinueApplying);

// Hands a job function's exception to crash reporting (installed by the diagnostics module).
using TJobExceptionReporter = void (*)(const std::exception_ptr& exception);
TJobExceptionReporter JobExceptionReporterSet(TJobExceptionReporter reporter);
// The call-stack text of a thread by its host id (TThreadEx::HostThreadId; installed by the
// diagnostics module).
using TThreadCallstackProvider = std::u16string (*)(uint32_t hostThreadId);
TThreadCallstackProvider ThreadCallstackProviderSet(TThreadCallstackProvider provider);

// The pool. Module "uJobPool"; its lifecycle on the main thread, the rest from any thread.
class TJobPool : public TUnit {
 public:
  static constexpr std::u16string_view UnitName = u"uJobPool";
  static constexpr uint32_t kNoDueJob = 0xFFFFFFFF;

  void OnCreate() override;
  void OnDestroy() override;

  // Workers start; jobs begin to run.
  void Start();
  // Stops: every job aborted, every worker joined and released; nothing runs afterwards.
  void Shutdown();
  void Lock() { FLock->Acquire(); }
  void UnLock() { FLock->Release(); }

  // The scheduling loop of a worker (or, with null, of the main thread): runs due jobs while
  // there are any; ms gets the time to the next due job (kNoDueJob: none known).
  void ExecuteJobs(TJobThread* worker, uint32_t& ms);
  // A job was queued in the group.
  void NewJobAlert(TJobGroup* group);
  void CreateThreads();
  void SetNewWatchThread();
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
  // The waiting or running job with that id; null (and an alert for an id <= 0).
  TJob* JobById(int64_t aJobId);
  void FnJobById(TJob* job, TFlexArray& params, bool& bContinueApplying);
  void AbortAllJobs();
  void AbortJobsByFn(TJobFn aJobFn);
  void FnAbort(TJob* job, TFlexArray& params, bool& bContinueApplying);
  // True when the job is gone (or never existed); a running job is marked aborted and waited
  // for at most aTimeout ms.
  bool AbortJob(int64_t aJobId, uint32_t aTimeout);
  bool AbortJobAndWait(int64_t aJobId, uint32_t aTimeout) { return AbortJob(aJobId, aTimeout); }
  // With the pool lock held.
  TJob* JobInThreadsByFn(const TJobFn& fn);
  TJobThread* ThreadById(win::DWORD threadId);
  TJobThread* JobThreadByThreadId(win::DWORD threadId);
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
  bool IsActive() { return Active.load(); }
  win::DWORD MainThreadId() const { return FMainThreadId; }

  win::HWND MessageWindowHandle = nullptr;
  std::unique_ptr<TLock> FLock;
  std::vector<std::unique_ptr<TJobGroup>> Groups;
  std::vector<std::unique_ptr<TJobThread>> Threads;
  std::vector<std::unique_ptr<TJobThread>> TerminatedThreads;  // ended, not yet joined
  std::vector<std::unique_ptr<TJobWaitFor>> WaitFors;
  std::vector<TJobHandler*> Handlers;
  std::unique_ptr<TJobHandler> RootHandler;
  std::atomic<bool> Active{false};
  int32_t IdleThreadsMin = 1;
  int32_t IdleThreadsMax = 10;
  int32_t ThreadsMax = 100;
  TJob* JobInMainThread = nullptr;
  bool MainThreadProcessingScheduled = false;
  bool MainThreadProcessMessages = false;
  TJobThread* WatchThread = nullptr;
  std::atomic<int64_t> LastJobId{0};  // taken by each new job without the pool lock
  std::function<void(TJob& job)> OnBeforeJobExecute;
  std::function<void(TJob& job, const std::exception_ptr& exception)> OnJobException;
  TEvent* ShutdownEvent = nullptr;
  std::function<void()> HangDetectionIsAliveFn;

 private:
  friend class TJobThread;
  friend class TJobGroup;
  friend class TJobHandler;
  // Frees the retired handlers and groups that no running job uses any more.
  void ReleaseRetiredLocked();
  // The handler is in the tree under ROOT (compared by address only: it may be gone).
  bool InTreeLocked(const TJobHandler* handler) const;
  // The jobs running now (on workers and the main thread) with their threads' ids.
  std::vector<std::pair<TJob*, win::DWORD>> RunningJobsLocked() const;
  // Gives the held pool lock up for 10 ms of the pool's clock, then takes it back as deep.
  void PauseUnlocked();
  // Waits (the pool lock given up meanwhile) until every worker but the calling one has ended.
  void WaitForWorkersLocked();
  static intptr_t VARDENO_WINAPI WindowProcedure(win::HWND window, uint32_t message,
                                                 uintptr_t wParam, intptr_t lParam);
  void TimerMessage();
  void SyncMainJob(TJob& job);
  // Takes out the first due job the worker (or the main thread) may run; next gets the
  // earliest due time seen of a job that is not due yet.
  TJob* ChooseJobLocked(TJobThread* worker, uint64_t now, uint64_t& next);
  void RunJobLocked(TJobThread* worker, TJob* job);
  // Pumps the main thread's waiting messages; false when the application is ending.
  bool ProcessMainMessages();
  bool ApplicationTerminating = false;
  win::DWORD FMainThreadId = 0;
  // The watch thread that was alerted and has not looked at the groups since (pool lock): jobs
  // queued meanwhile need no alert of their own, that look will find them.
  TJobThread* FWatchAlerted = nullptr;
  // Handlers removed by their own running job, and groups released while a job of theirs ran:
  // out of the tree and the pool's list, freed once no running job uses them (pool lock).
  std::vector<std::unique_ptr<TJobHandler>> FRetiredHandlers;
  std::vector<std::unique_ptr<TJobGroup>> FRetiredGroups;
  // The stop events of a main thread parked inside a job (pool lock).
  std::vector<TEvent*> FParkedStops;
};

extern TJobPool* JobPool;
// The generic handlers "Main" (jobs on the main thread) and "Async" (jobs on workers).
extern TJobHandler* JobHandlerMain;
extern TJobHandler* JobHandlerAsync;

// The pool's clock: the platform's performance counter in 100-ns units.
uint64_t JobPoolNow();
constexpr uint64_t kJobTicksPerMs = 10'000;
