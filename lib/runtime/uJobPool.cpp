// The job pool module: groups, handlers, jobs, the workers and the main thread's share.
#include "lib/runtime/uJobPool.h"

#include <algorithm>
#include <set>

#include "lib/platform/uPlatform.h"
#include "lib/platform/uPlatformText.h"
#include "lib/system/uMisc.h"
#include "lib/values/uVariant.h"

TJobPool* JobPool = nullptr;
TJobHandler* JobHandlerMain = nullptr;
TJobHandler* JobHandlerAsync = nullptr;

namespace {

std::atomic<TJobExceptionReporter> GExceptionReporter{nullptr};
std::atomic<TThreadCallstackProvider> GCallstackProvider{nullptr};

constexpr std::u16string_view kWindowClass = u"VardenoJobPoolWindow";
constexpr uintptr_t kTimerId = 1;

// Holds the pool lock for a scope.
class TPoolLocked {
 public:
  explicit TPoolLocked(TJobPool& pool) : FPool(pool) { FPool.Lock(); }
  ~TPoolLocked() { FPool.UnLock(); }
  TPoolLocked(const TPoolLocked&) = delete;
  TPoolLocked& operator=(const TPoolLocked&) = delete;

 private:
  TJobPool& FPool;
};

// Gives the held pool lock up for a scope (the caller holds it exactly once).
class TPoolUnlocked {
 public:
  explicit TPoolUnlocked(TJobPool& pool) : FPool(pool) { FPool.UnLock(); }
  ~TPoolUnlocked() { FPool.Lock(); }
  TPoolUnlocked(const TPoolUnlocked&) = delete;
  TPoolUnlocked& operator=(const TPoolUnlocked&) = delete;

 private:
  TJobPool& FPool;
};

int64_t ParamInt(const TFlexArray& params, std::u16string_view key) {
  const int index = params.IndexOfKey(key);
  if (index < 0) return 0;
  try {
    return params.GetValueByIndex(index).AsInt64();
  } catch (const std::exception&) {
    return 0;
  }
}

std::u16string HexAddress(const void* address) {
  std::u16string text;
  uintptr_t value = reinterpret_cast<uintptr_t>(address);
  do {
    text.insert(text.begin(), u"0123456789ABCDEF"[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  while (text.size() < 8) text.insert(text.begin(), u'0');
  return text;
}

// The handler and every handler below it.
template <typename THandler>
std::vector<THandler*> SubtreeOf(THandler* handler) {
  std::vector<THandler*> subtree{handler};
  for (size_t i = 0; i < subtree.size(); ++i) {
    for (const auto& child : subtree[i]->Children) subtree.push_back(child.get());
  }
  return subtree;
}

std::set<const TJobHandler*> SubtreeSetOf(const TJobHandler* handler) {
  const std::vector<const TJobHandler*> subtree = SubtreeOf(handler);
  return {subtree.begin(), subtree.end()};
}

// The job runs a function of one of the handlers: its own handler's, or (a notification) one
// of its list's.
bool JobUses(const TJob& job, const std::set<const TJobHandler*>& handlers) {
  return handlers.count(job.Handler) != 0 ||
         std::any_of(job.FnList.begin(), job.FnList.end(),
                     [&](const TJobFnCallInfo& call) { return handlers.count(call.Handler) != 0; });
}

// An event of the pool's user (OnBeforeJobExecute, OnJobException, OnCompleted) that raised:
// crash reporting hears of it, and the worker goes on as if the event had returned.
template <typename TCall>
void CallEventReporting(TCall call) {
  try {
    call();
  } catch (...) {
    const std::exception_ptr exception = std::current_exception();
    if (TJobExceptionReporter reporter = GExceptionReporter.load()) {
      try {
        reporter(exception);
      } catch (...) {
      }
    }
  }
}

}  // namespace

uint64_t JobPoolNow() {
  TPlatformClock& clock = Platform().Clock();
  const int64_t counter = clock.QueryPerformanceCounter();
  const int64_t frequency = clock.QueryPerformanceFrequency();
  if (counter <= 0 || frequency <= 0) return clock.GetTickCount64() * kJobTicksPerMs;
  // In two parts, so that the product cannot overflow.
  return static_cast<uint64_t>(counter / frequency) * 10'000'000 +
         static_cast<uint64_t>((counter % frequency) * 10'000'000 / frequency);
}

TJobExceptionReporter JobExceptionReporterSet(TJobExceptionReporter reporter) {
  return GExceptionReporter.exchange(reporter);
}

TThreadCallstackProvider ThreadCallstackProviderSet(TThreadCallstackProvider provider) {
  return GCallstackProvider.exchange(provider);
}

// --- TJobEvent ---

TJobEvent::TJobEvent(TEvent* event, TJobEventType eventType) : Event(event), EventType(eventType) {
  Event->Reference();
}

TJobEvent::~TJobEvent() { Event->DeReference(); }

// --- TJobGroup ---

TJobGroup::TJobGroup(TJobPool& pool, std::u16string_view name) : Name(name), FPool(pool) {}

TJobGroup::~TJobGroup() {
  TPoolLocked locked(FPool);
  AlertIf(FPool.HandlerInGroupExists(this), u"");
  for (auto it = FPool.Groups.begin(); it != FPool.Groups.end(); ++it) {
    if (it->get() != this) continue;
    (void)it->release();  // being destroyed already
    FPool.Groups.erase(it);
    break;
  }
  std::deque<TJob*> jobs;
  jobs.swap(Jobs);
  for (TJob* job : jobs) delete job;
}

void TJobGroup::Add(TJob* job) {
  job->Group = this;
  // Searched from the back, which is where new jobs mostly go: past the timed jobs (for a
  // timed job, past those due at or after it only, so that it goes before them).
  const uint64_t due = job->RunNotEarlierThan;
  auto at = Jobs.end();
  while (at != Jobs.begin()) {
    const uint64_t before = (*(at - 1))->RunNotEarlierThan;
    if (before == 0 || (due != 0 && before < due)) break;
    --at;
  }
  Jobs.insert(at, job);
  FPool.NewJobAlert(this);
}

TJob* TJobGroup::JobInQueueByFn(const TJobFn& fn) {
  TPoolLocked locked(FPool);
  for (TJob* job : Jobs) {
    if (job->Fn == fn) return job;
  }
  return nullptr;
}

TJob* TJobGroup::JobMergeByIds(TJob& job) {
  struct {
    int64_t Start, End;
  } const range{ParamInt(job.Params, u"IdMin"), ParamInt(job.Params, u"IdMax")};
  for (TJob* waiting : Jobs) {
    if (!(waiting->Fn == job.Fn)) continue;
    if (!waiting->Params.IsSameAsExcept(job.Params, {u"IdMin", u"IdMax"})) continue;
    const int64_t start = ParamInt(waiting->Params, u"IdMin");
    const int64_t end = ParamInt(waiting->Params, u"IdMax");
    // Overlapping or adjoining inclusive ranges (without overflow at the ends).
    const bool touches = !(range.End < start && start - range.End > 1) &&
                         !(end < range.Start && range.Start - end > 1);
    if (!touches) continue;
    waiting->Params.SetKeyAndValue(TVariant(u"IdMin"),
                                   TVariant(static_cast<int64_t>(std::min(start, range.Start))));
    waiting->Params.SetKeyAndValue(TVariant(u"IdMax"),
                                   TVariant(static_cast<int64_t>(std::max(end, range.End))));
    return waiting;
  }
  return nullptr;
}

bool TJobGroup::HasJobsWaiting() {
  TPoolLocked locked(FPool);
  return !Jobs.empty() && Jobs.front()->RunNotEarlierThan <= JobPoolNow();
}

// --- TJobHandler ---

TJobHandler::TJobHandler(TJobPool& pool, TJobHandler* parent, std::u16string_view name, TJobFn fn,
                         TJobHandlerType handlerType)
    : Name(name), Fn(fn), Parent(parent), HandlerType(handlerType), FPool(pool) {
  TPoolLocked locked(FPool);
  FPool.Handlers.push_back(this);
}

TJobHandler::~TJobHandler() {
  TPoolLocked locked(FPool);
  Children.clear();
  std::erase(FPool.Handlers, this);
}

TJobHandler* TJobHandler::AddChild(std::u16string_view name, TJobFn fn, TJobHandlerType kind) {
  auto child = std::make_unique<TJobHandler>(FPool, this, name, fn, kind);
  TJobHandler* added = child.get();
  TPoolLocked locked(FPool);
  Children.push_back(std::move(child));
  return added;
}

TJobHandler* TJobHandler::AddFunctionHandler(std::u16string_view name, TJobFn fn) {
  return AddChild(name, fn, jhFunction);
}

TJobHandler* TJobHandler::AddNotificationHandler(std::u16string_view name, TJobFn fn) {
  return AddChild(name, fn, jhNotification);
}

TJobHandler* TJobHandler::AddGenericHandler(std::u16string_view name, TJobFn fn) {
  return AddChild(name, fn, jhGeneric);
}

TJobHandler* TJobHandler::HandlerByNameOrFn(std::u16string_view name, TJobHandlerType kind,
                                            TJobFn fn) {
  TPoolLocked locked(FPool);
  const bool kindMatches = kind == jhAny || kind == HandlerType;
  if (kindMatches) {
    if (fn ? Fn == fn : (!name.empty() && name == Name)) return this;
  }
  for (const auto& child : Children) {
    if (TJobHandler* found = child->HandlerByNameOrFn(name, kind, fn)) return found;
  }
  return nullptr;
}

void TJobHandler::FnSet(TJobFn fn) {
  TPoolLocked locked(FPool);
  Fn = fn;
}

void TJobHandler::GroupSet(std::u16string_view groupName) {
  TPoolLocked locked(FPool);
  Group = FPool.GroupByName(groupName);
}

TJobGroup* TJobHandler::GroupDerived() {
  TPoolLocked locked(FPool);
  for (TJobHandler* handler = this; handler != nullptr; handler = handler->Parent) {
    if (handler->Group != nullptr) return handler->Group;
  }
  Verify(false);
  return nullptr;
}

void TJobHandler::ConstructFnListFor(TJob& job) {
  AlertIf(!job.IsNotification,
          u"Job " + job.Name +
              u" is building an Fn list (due to no handler), but is not marked as a Notification");
  if (IsRemoving) return;  // a subtree on its way out
  const bool generic = HandlerType == jhGeneric && Fn;
  const bool notification = HandlerType == jhNotification && Fn && Name == job.Name;
  if (generic || notification) job.FnList.push_back({Fn, this});
  for (const auto& child : Children) child->ConstructFnListFor(job);
}

void TJobHandler::ConstructFnList(TJob& job) {
  TPoolLocked locked(FPool);
  ConstructFnListFor(job);
  // A function above the job's handler takes the call alone (no handler tree of the library
  // has one; the rule keeps a generic parent's function in charge of its subtree).
  for (TJobHandler* above = Parent; above != nullptr; above = above->Parent) {
    if (above->Fn) {
      job.FnList.assign(1, TJobFnCallInfo{above->Fn, above});
      break;
    }
  }
}

std::u16string TJobHandler::HandlerTypeAsString() const {
  switch (HandlerType) {
    case jhGeneric:
      return u"Generic";
    case jhNotification:
      return u"Notification";
    case jhFunction:
      return u"Function";
    case jhAny:
      break;
  }
  return {};
}

int64_t TJobHandler::AddJob(std::u16string_view name, const TFlexArray& params, TJobFn fn) {
  auto job = std::make_unique<TJob>(FPool, name, params, fn);
  const int64_t delay = ParamInt(params, u"JobDelay");
  if (delay > 0)
    job->RunNotEarlierThan = JobPoolNow() + static_cast<uint64_t>(delay) * kJobTicksPerMs;
  if (params.HasKey(u"JobGroup")) {
    job->Group = FPool.GroupByName(params.GetValueByKey(TVariant(u"JobGroup")).AsText());
  }
  job->NoLogging = params.HasKey(u"JobNoLogging");
  Verify(static_cast<bool>(fn) != !name.empty());

  TPoolLocked locked(FPool);
  job->Handler = this;
  job->SetCorrectHandler();
  if (job->Handler->IsRemoving) return 0;
  // A group named by "JobGroup" takes precedence over the handler's.
  TJobGroup* group = job->Group != nullptr ? job->Group : job->Handler->GroupDerived();
  if (group == nullptr) return 0;
  job->Group = group;
  if (job->Params.HasKey(u"JobMergeIdRange") && group->JobMergeByIds(*job) != nullptr) return 0;
  if (job->Params.HasKey(u"JobUnique")) {
    TJob* waiting = group->JobInQueueByFn(job->Fn);
    const bool earlier = job->Params.HasKey(u"JobUniqueDelayMergeEarlier");
    const bool laterRule = job->Params.HasKey(u"JobUniqueDelayMergeLater");
    if (job->RunNotEarlierThan != 0) Verify(earlier || laterRule);
    if (waiting != nullptr) {
      const bool later = laterRule || waiting->Params.HasKey(u"JobUniqueDelayMergeLater");
      AlertIf(laterRule && waiting->Params.HasKey(u"JobUniqueDelayMergeEarlier"), u"");
      AlertIf(earlier && waiting->Params.HasKey(u"JobUniqueDelayMergeLater"), u"");
      // Due at once counts as the earliest time.
      const uint64_t due = job->RunNotEarlierThan, waitingDue = waiting->RunNotEarlierThan;
      if ((!later && due < waitingDue) || (later && due > waitingDue)) {
        std::erase(group->Jobs, waiting);
        waiting->RunNotEarlierThan = due;
        group->Add(waiting);
      }
      return 0;
    }
  }
  const int64_t id = job->Id;
  group->Add(job.release());
  return id;
}

void TJobHandler::RunNow(std::u16string_view name, const TFlexArray& params, TJobFn fn) {
  TJob job(FPool, name, params, fn);
  {
    TPoolLocked locked(FPool);
    job.Handler = this;
    job.SetCorrectHandler();
  }
  if (!Verify(!job.Name.empty())) return;
  job.FnToCallPrepare();
  job.ExecuteFns();
}

void TJobHandler::RemoveHandler(TJobFn fn) {
  TJobHandler* handler = HandlerByNameOrFn({}, jhAny, fn);
  if (!Verify(handler != nullptr)) return;
  RemoveHandler(handler);
}

void TJobHandler::RemoveHandler(TJobHandler* handler) {
  if (handler == nullptr) return;
  TPoolLocked locked(FPool);
  // A handler that is gone already (removed by another thread, or by its own job) is left
  // alone; one that another call is removing is waited for.
  if (!FPool.InTreeLocked(handler) || handler->Parent == nullptr) return;
  const std::set<const TJobHandler*> subtree = SubtreeSetOf(handler);
  if (handler->IsRemoving) {
    // The other removal waits for the calling thread's job when it uses the handler: that job
    // cannot wait for the removal in turn.
    const TJob* own = FPool.CurrentJob();
    if (own != nullptr && JobUses(*own, subtree)) return;
    while (FPool.InTreeLocked(handler)) FPool.PauseUnlocked();
    return;
  }
  // From now on no job finds a handler of the subtree (a job added meanwhile at a handler
  // above gets none of them), and no job may keep one.
  for (TJobHandler* removing : SubtreeOf(handler)) removing->IsRemoving = true;
  auto belongs = [&](const TJob* job) {
    return (handler->Fn && job->Fn == handler->Fn) || subtree.count(job->Handler) != 0;
  };
  for (bool found = true; found;) {
    found = false;
    for (const auto& group : FPool.Groups) {
      auto it = std::find_if(group->Jobs.begin(), group->Jobs.end(), belongs);
      if (it != group->Jobs.end()) {
        (*it)->Abort();
        found = true;
        break;
      }
    }
  }
  const win::DWORD self = CurrentThreadId();
  bool ownJobUses = false;
  for (;;) {
    bool running = false;
    for (const auto& [job, threadId] : FPool.RunningJobsLocked()) {
      const bool own = belongs(job);
      // A running notification job calls the functions of the subtree's handlers too.
      if (!own && !JobUses(*job, subtree)) continue;
      if (own && !job->Aborted) {
        // Not run again, and its abort waiters hear of it now.
        job->Aborted = true;
        job->EventsCall(jetOnAborted);
      }
      // The calling thread's own job cannot be waited for: the subtree outlives it instead.
      if (threadId == self) {
        ownJobUses = true;
      } else {
        running = true;
      }
    }
    if (!running) break;
    FPool.PauseUnlocked();
  }
  TJobHandler* parent = handler->Parent;
  auto it = std::find_if(
      parent->Children.begin(), parent->Children.end(),
      [&](const std::unique_ptr<TJobHandler>& child) { return child.get() == handler; });
  if (it == parent->Children.end()) return;
  std::unique_ptr<TJobHandler> removed = std::move(*it);
  parent->Children.erase(it);
  // The job running this removal still uses the subtree (its statistics are written into its
  // handler after its run): freed once no running job uses it.
  if (ownJobUses) FPool.FRetiredHandlers.push_back(std::move(removed));
}

void TJobHandler::RemoveHandlerAndGroup() {
  TJobGroup* group = Group;
  TJobPool& pool = FPool;
  TJobHandler* parent = Parent;
  if (parent == nullptr) return;
  parent->RemoveHandler(this);
  if (group != nullptr) {
    TPoolLocked locked(pool);
    auto it =
        std::find_if(pool.Groups.begin(), pool.Groups.end(),
                     [&](const std::unique_ptr<TJobGroup>& own) { return own.get() == group; });
    if (it != pool.Groups.end()) {
      std::unique_ptr<TJobGroup> released = std::move(*it);
      pool.Groups.erase(it);
      // A job of the group still runs (the one removing it, or another handler's): the group
      // goes once its last running job has ended.
      if (released->SimultaneousJobsCurrent > 0) {
        pool.FRetiredGroups.push_back(std::move(released));
      } else {
        released.reset();
      }
    }
  }
}

// --- TJob ---

TJob::TJob(TJobPool& pool, std::u16string_view name, const TFlexArray& params, TJobFn fn)
    : Name(name), Fn(fn), Params(params), FPool(pool) {
  Id = FPool.LastJobId.fetch_add(1, std::memory_order_relaxed) + 1;
}

TJob::~TJob() { EventsCall(jetOnCompletion); }

TVariant TJob::ParamGet(std::u16string_view key) const {
  return Params.GetValueByKey(TVariant(key));
}

void TJob::ParamSet(std::u16string_view key, const TVariant& value) {
  Params.SetKeyAndValue(TVariant(key), value);
}

bool TJob::IsSetAndAborted(TJob* job) {
  if (job == nullptr) return false;
  TPoolLocked locked(job->FPool);
  return job->Aborted;
}

void TJob::NextDelaySet(int64_t aDelayInMs) { ParamSet(u"JobNextDelay", TVariant(aDelayInMs)); }

TEvent* TJob::EventAdd(TJobEventType eventType) {
  TEvent* event = TEvent::Create();
  TPoolLocked locked(FPool);
  if (Events == nullptr) Events = std::make_unique<std::vector<std::unique_ptr<TJobEvent>>>();
  Events->push_back(std::make_unique<TJobEvent>(event, eventType));
  if (eventType == jetOnAborted && Aborted) event->SetEvent();
  return event;
}

void TJob::EventsCall(TJobEventType eventType) {
  std::function<void(TJob&)> completed;
  {
    TPoolLocked locked(FPool);
    if (Events != nullptr) {
      std::erase_if(*Events, [&](const std::unique_ptr<TJobEvent>& waiter) {
        if (waiter->EventType != eventType) return false;
        waiter->Event->SetEvent();
        return true;
      });
    }
    if (eventType == jetOnCompletion) completed.swap(OnCompleted);
  }
  if (completed) CallEventReporting([&] { completed(*this); });
}

TJobEvent* TJob::EventFind(TEvent* event) {
  TPoolLocked locked(FPool);
  if (Events == nullptr) return nullptr;
  for (const auto& waiter : *Events) {
    if (waiter->Event == event) return waiter.get();
  }
  return nullptr;
}

void TJob::EventAttach(TEvent* event, TJobEventType eventType) {
  TPoolLocked locked(FPool);
  if (Events == nullptr) Events = std::make_unique<std::vector<std::unique_ptr<TJobEvent>>>();
  Events->push_back(std::make_unique<TJobEvent>(event, eventType));
  if (eventType == jetOnAborted && Aborted) event->SetEvent();
}

void TJob::EventRemove() { AlertIfUsed(); }

bool TJob::Abort() {
  TPoolLocked locked(FPool);
  Aborted = true;
  EventsCall(jetOnAborted);
  if (Group != nullptr) {
    auto it = std::find(Group->Jobs.begin(), Group->Jobs.end(), this);
    if (it != Group->Jobs.end()) {
      Group->Jobs.erase(it);
      delete this;
      return true;
    }
  }
  return false;
}

void TJob::SetCorrectHandler() {
  TJobHandler* found = Handler->HandlerByNameOrFn(
      Fn ? std::u16string_view() : std::u16string_view(Name), jhFunction, Fn);
  if (found != nullptr) {
    Handler = found;
    Name = found->Name;
  } else if (!Fn) {
    IsNotification = true;
  } else {
    Alert(u"Function handler not found for Job");
  }
}

void TJob::FnToCallPrepare() {
  FnList.clear();
  if (Handler->HandlerType == jhFunction) {
    FnList.push_back({Handler->Fn, Handler});
  } else {
    Handler->ConstructFnList(*this);
  }
}

void TJob::ExecuteFns() {
  if (FPool.OnBeforeJobExecute) CallEventReporting([&] { FPool.OnBeforeJobExecute(*this); });
  TPlatformThreads& threads = Platform().Threads();
  TLock& poolLock = *FPool.FLock;
  for (TJobFnCallInfo& call : FnList) {
    const int64_t mark = LockController != nullptr ? LockController->LockOperationsLastIdGet() : 0;
    // The pool's lock is kept out of the operation log: how deep this thread held it before
    // the call is what it holds after a call that raised.
    const int32_t poolHeld = poolLock.IsTakenByCurrentThread() ? poolLock.TakenCount() : 0;
    const uint64_t started = Platform().Clock().GetTickCount64();
    uint64_t kernel0 = 0, user0 = 0, cycles0 = 0;
    threads.GetThreadTimes(&kernel0, &user0);
    threads.QueryThreadCycleTime(&cycles0);
    try {
      call.Fn(*this);
    } catch (...) {
      const std::exception_ptr exception = std::current_exception();
      if (LockController != nullptr) LockController->ReleaseAllForThread(CurrentThreadId(), mark);
      while (poolLock.IsTakenByCurrentThread() && poolLock.TakenCount() > poolHeld) {
        poolLock.Release();
      }
      if (FPool.OnJobException) CallEventReporting([&] { FPool.OnJobException(*this, exception); });
      CallEventReporting([&] {
        if (TJobExceptionReporter reporter = GExceptionReporter.load()) reporter(exception);
      });
    }
    uint64_t kernel1 = kernel0, user1 = user0, cycles1 = cycles0;
    threads.GetThreadTimes(&kernel1, &user1);
    threads.QueryThreadCycleTime(&cycles1);
    call.Cycles = static_cast<int64_t>(cycles1 - cycles0);
    call.TimeInUserMode = static_cast<int64_t>(user1 - user0);
    call.TimeInKernel = static_cast<int64_t>(kernel1 - kernel0);
    call.TimeTotal = static_cast<int64_t>(Platform().Clock().GetTickCount64() - started);
  }
}

void TJob::PerformanceCalculateAverages() {
  for (const TJobFnCallInfo& call : FnList) {
    TJobHandler* handler = call.Handler;
    if (handler == nullptr) continue;
    ++handler->RunsCount;
    auto fold = [](int64_t value, int64_t& min, int64_t& max, int64_t& total) {
      min = std::min(min, value);
      max = std::max(max, value);
      total += value;
    };
    fold(call.Cycles, handler->CyclesMin, handler->CyclesMax, handler->CyclesTotal);
    fold(call.TimeTotal, handler->TimeMin, handler->TimeMax, handler->TimeTotal);
    fold(call.TimeInKernel, handler->KernelTimeMin, handler->KernelTimeMax,
         handler->KernelTimeTotal);
    fold(call.TimeInUserMode, handler->UserModeTimeMin, handler->UserModeTimeMax,
         handler->UserModeTimeTotal);
    handler->TimeAverageLast100 =
        (handler->TimeAverageLast100 * 99 + static_cast<double>(call.TimeTotal)) / 100;
  }
}

std::u16string TJob::ToString() const { return Name + u" (" + Params.AsStringForDisplay() + u")"; }

// --- TJobThread ---

TJobThread::TJobThread(TJobPool& pool) : TThreadEx(u"JobThread"), JobPool(&pool) {}

void TJobThread::DoExecute() {
  TJobPool& pool = *JobPool;
  TPoolLocked locked(pool);
  if (pool.Active) {
    uint32_t ms = TJobPool::kNoDueJob;
    pool.ExecuteJobs(this, ms);
    Interval = ms;
  }
  if (pool.Active) {
    if (pool.WatchThread == nullptr) pool.WatchThread = this;
    if (pool.WatchThread == this) {
      pool.TerminatedThreadsCleanup();
    } else if (Interval != kIntervalInfinite) {
      // Only the watch thread waits for a time; it times itself again.
      Verify(pool.WatchThread != nullptr);
      Interval = kIntervalInfinite;
      if (pool.WatchThread != nullptr) pool.WatchThread->Alert();
    }
  }
  if ((static_cast<int32_t>(pool.IdleThreadCount()) > pool.IdleThreadsMax &&
       pool.WatchThread != this) ||
      !pool.Active) {
    if (pool.WatchThread == this) pool.WatchThread = nullptr;
    if (pool.FWatchAlerted == this) pool.FWatchAlerted = nullptr;
    Terminate();
    // The pool keeps the worker until it is joined (TerminatedThreadsCleanup, the module's end).
    auto own = std::find_if(
        pool.Threads.begin(), pool.Threads.end(),
        [this](const std::unique_ptr<TJobThread>& worker) { return worker.get() == this; });
    if (own != pool.Threads.end()) {
      pool.TerminatedThreads.push_back(std::move(*own));
      pool.Threads.erase(own);
    }
  }
}

// --- TJobPool: life and set-up ---

void TJobPool::OnCreate() {
  FMainThreadId = CurrentThreadId();
  FLock = std::make_unique<TLock>(u"JobPool");
  // Taken several times per job: kept out of the operation log. Job functions run without it,
  // so a failing job never leaves it held.
  FLock->IsHighPerformanceLock = true;
  // Held for a short time by the producers and by every worker around each job.
  FLock->SpinCount = 200;
  ShutdownEvent = TEvent::Create();
  IdleThreadsMin = 1;
  IdleThreadsMax = 10;
  ThreadsMax = 100;
  TPlatformUser& user = Platform().User();
  win::WNDCLASSEXW windowClass;
  windowClass.lpfnWndProc = &TJobPool::WindowProcedure;
  windowClass.lpszClassName = kWindowClass.data();
  user.RegisterClassExW(&windowClass);  // fails harmlessly when a pool registered it before
  MessageWindowHandle = user.CreateWindowExW(0, kWindowClass, u"", 0, 0, 0, 0, 0, win::HWND_MESSAGE,
                                             nullptr, nullptr);
  if (MessageWindowHandle != nullptr) {
    user.SetWindowLongPtrW(MessageWindowHandle, win::GWLP_USERDATA,
                           reinterpret_cast<intptr_t>(this));
  }
  RootHandler = std::make_unique<TJobHandler>(*this, nullptr, u"ROOT", TJobFn{}, jhGeneric);
  JobHandlerMain = RootHandler->AddGenericHandler(u"Main");
  JobHandlerMain->GroupSet(u"Main");
  JobHandlerMain->Group->CustomProcessing = true;
  JobHandlerMain->AddFunctionHandler(u"JobPool.SyncMain", JobFnOf<&TJobPool::SyncMainJob>(this));
  JobHandlerAsync = RootHandler->AddGenericHandler(u"Async");
  JobHandlerAsync->GroupSet(u"Async");
  JobHandlerAsync->Group->SimultaneousJobsMax = 2147483647;
}

void TJobPool::OnDestroy() {
  if (FLock == nullptr) return;
  if (Active) {
    Alert(u"Start was called earlier. Someone must also call JobPool.Shutdown, and no one did.");
    // Workers must not outlive the pool they run on.
    Shutdown();
  }
  // A worker that stopped the pool from inside its job may still be finishing that job.
  {
    TPoolLocked locked(*this);
    WaitForWorkersLocked();
  }
  // Every worker is joined before anything it could use goes (and before its object is taken
  // apart: a destructor of the derived class would otherwise run while the thread ends).
  for (std::vector<std::unique_ptr<TJobThread>>* list : {&TerminatedThreads, &Threads}) {
    for (const auto& thread : *list) thread->WaitFor();
    list->clear();
  }
  if (MessageWindowHandle != nullptr) {
    Platform().User().KillTimer(MessageWindowHandle, kTimerId);
    Platform().User().DestroyWindow(MessageWindowHandle);
    MessageWindowHandle = nullptr;
  }
  ShutdownEvent->DeReference();
  ShutdownEvent = nullptr;
  FRetiredHandlers.clear();
  FRetiredGroups.clear();
  RootHandler.reset();
  JobHandlerMain = nullptr;
  JobHandlerAsync = nullptr;
  WaitFors.clear();
  std::vector<std::unique_ptr<TJobGroup>> groups;
  {
    TPoolLocked locked(*this);
    groups.swap(Groups);
  }
  groups.clear();
  Handlers.clear();
  FLock.reset();
}

void TJobPool::Start() {
  TPoolLocked locked(*this);
  Active = true;
  CreateThreads();
}

void TJobPool::Shutdown() {
  Lock();
  Active = false;
  ShutdownEvent->SetEvent();
  AbortAllJobs();
  // A main thread parked inside a job for a worker is let go: that worker may never end it.
  for (TEvent* stop : FParkedStops) stop->SetEvent();
  for (const auto& worker : Threads) worker->Alert();
  WaitForWorkersLocked();
  WatchThread = nullptr;
  FWatchAlerted = nullptr;
  TerminatedThreadsCleanup();
  UnLock();
}

void TJobPool::WaitForWorkersLocked() {
  // Called from a job, the calling worker is not waited for (it runs this very call): it ends
  // after its job, seeing the pool stopped, and is freed with the pool.
  const win::DWORD self = CurrentThreadId();
  for (;;) {
    auto other = std::find_if(
        Threads.begin(), Threads.end(),
        [&](const std::unique_ptr<TJobThread>& worker) { return worker->ThreadId != self; });
    if (other == Threads.end()) break;
    TJobThread* worker = other->get();
    {
      TPoolUnlocked unlocked(*this);
      try {
        worker->WaitFor();
      } catch (...) {
      }
    }
    // A worker that ended without leaving the list (its step failed) leaves it here.
    auto it =
        std::find_if(Threads.begin(), Threads.end(),
                     [&](const std::unique_ptr<TJobThread>& own) { return own.get() == worker; });
    if (it != Threads.end()) {
      TerminatedThreads.push_back(std::move(*it));
      Threads.erase(it);
    }
  }
}

// --- Scheduling ---

TJob* TJobPool::ChooseJobLocked(TJobThread* worker, uint64_t now, uint64_t& next) {
  auto fromGroup = [&](TJobGroup& group) -> TJob* {
    if (group.SimultaneousJobsCurrent >= group.SimultaneousJobsMax) return nullptr;
    for (auto it = group.Jobs.begin(); it != group.Jobs.end(); ++it) {
      TJob* job = *it;
      if (job->Params.HasKey(u"JobUnique") && JobInThreadsByFn(job->Fn) != nullptr) continue;
      if (job->RunNotEarlierThan == 0 || job->RunNotEarlierThan <= now) {
        group.Jobs.erase(it);
        return job;
      }
      next = std::min(next, job->RunNotEarlierThan);
      return nullptr;
    }
    return nullptr;
  };
  if (worker == nullptr) {
    TJobGroup* main = GroupByName(u"Main");
    return fromGroup(*main);
  }
  for (const auto& group : Groups) {
    if (group->CustomProcessing) continue;
    if (TJob* job = fromGroup(*group)) return job;
  }
  return nullptr;
}

void TJobPool::RunJobLocked(TJobThread* worker, TJob* job) {
  if (worker != nullptr) {
    worker->Job = job;
    if (!job->NoLogging) {
      // Not a thread_local buffer: with MinGW a thread's end can release its thread-local
      // storage before the destructors of the objects in it run, and a worker's end then freed
      // whatever the released memory had come to hold (heap corruption under Wine).
      worker->JobNameBuffer.assign(u"Job: ").append(job->Name);
      worker->NameSet(worker->JobNameBuffer);
    }
  } else {
    JobInMainThread = job;
  }
  job->JobThread = worker;
  TJobGroup* group = job->Group;
  ++group->SimultaneousJobsCurrent;
  if (worker != nullptr && worker == WatchThread) {
    CreateThreads();
    SetNewWatchThread();
  }
  job->FnToCallPrepare();
  {
    TPoolUnlocked unlocked(*this);
    job->ExecuteFns();
  }
  job->PerformanceCalculateAverages();
  job->EventsCall(jetOnCompletion);
  --group->SimultaneousJobsCurrent;
  if (worker != nullptr) {
    worker->Job = nullptr;
    if (!job->NoLogging) worker->NameSet(u"JobPool [Idle]");
  } else {
    JobInMainThread = nullptr;
  }
  job->JobThread = nullptr;
  const bool again = job->Params.HasKey(u"JobRepeat") || job->Params.HasKey(u"JobNextDelay");
  if (!again || job->Aborted || !Active) {
    delete job;
    ReleaseRetiredLocked();
    return;
  }
  int64_t delay = 0;
  if (job->Params.HasKey(u"JobNextDelay")) {
    delay = ParamInt(job->Params, u"JobNextDelay");
    job->Params.Delete(TVariant(u"JobNextDelay"));
  } else {
    delay = ParamInt(job->Params, u"JobRepeat");
  }
  job->RunNotEarlierThan =
      JobPoolNow() + static_cast<uint64_t>(std::max<int64_t>(delay, 0)) * kJobTicksPerMs;
  // Due now (a delay of 0) must still sort among the timed jobs, after those waiting already.
  if (job->RunNotEarlierThan == 0) job->RunNotEarlierThan = 1;
  group->Add(job);
  ReleaseRetiredLocked();
}

bool TJobPool::InTreeLocked(const TJobHandler* handler) const {
  const std::vector<const TJobHandler*> all = SubtreeOf<const TJobHandler>(RootHandler.get());
  return std::find(all.begin(), all.end(), handler) != all.end();
}

std::vector<std::pair<TJob*, win::DWORD>> TJobPool::RunningJobsLocked() const {
  std::vector<std::pair<TJob*, win::DWORD>> running;
  for (const auto& worker : Threads) {
    if (worker->Job != nullptr) running.emplace_back(worker->Job, worker->ThreadId);
  }
  if (JobInMainThread != nullptr) running.emplace_back(JobInMainThread, FMainThreadId);
  return running;
}

void TJobPool::PauseUnlocked() {
  FLock->TempUnLockAll();
  Platform().Clock().Sleep(10);
  FLock->TempReLockAll();
}

void TJobPool::ReleaseRetiredLocked() {
  if (FRetiredHandlers.empty() && FRetiredGroups.empty()) return;
  const std::vector<std::pair<TJob*, win::DWORD>> running = RunningJobsLocked();
  std::erase_if(FRetiredHandlers, [&](const std::unique_ptr<TJobHandler>& retired) {
    const std::set<const TJobHandler*> subtree = SubtreeSetOf(retired.get());
    return std::none_of(running.begin(), running.end(),
                        [&](const auto& job) { return JobUses(*job.first, subtree); });
  });
  // A group goes after the handlers that had it as their own.
  std::erase_if(FRetiredGroups, [](const std::unique_ptr<TJobGroup>& group) {
    return group->SimultaneousJobsCurrent == 0;
  });
}

void TJobPool::ExecuteJobs(TJobThread* worker, uint32_t& ms) {
  ms = kNoDueJob;
  // This look at the groups finds every job queued so far: the next one needs an alert again.
  if (worker != nullptr && worker == FWatchAlerted) FWatchAlerted = nullptr;
  while (Active) {
    if (worker == nullptr) {
      if (ApplicationTerminating) break;
      MainThreadProcessMessages = true;
      bool goOn = true;
      {
        TPoolUnlocked unlocked(*this);
        goOn = ProcessMainMessages();
      }
      MainThreadProcessMessages = false;
      if (!goOn) {
        ApplicationTerminating = true;
        break;
      }
      if (!Active) break;
    }
    uint64_t next = UINT64_MAX;
    const uint64_t now = JobPoolNow();
    TJob* job = ChooseJobLocked(worker, now, next);
    if (job != nullptr) {
      RunJobLocked(worker, job);
    } else {
      if (next != UINT64_MAX) {
        // Whole milliseconds, rounded up: a wait never ends before the job is due.
        const uint64_t wait = next > now ? (next - now + kJobTicksPerMs - 1) / kJobTicksPerMs : 0;
        ms = static_cast<uint32_t>(std::min<uint64_t>(wait, kNoDueJob - 1));
      }
      if (ms != 0) break;
    }
    if (worker != nullptr && worker->IsTerminated()) break;
  }
}

bool TJobPool::ProcessMainMessages() {
  TPlatformUser& user = Platform().User();
  win::MSG message{};
  while (user.PeekMessageW(&message, nullptr, 0, 0, win::PM_NOREMOVE)) {
    // WM_QUIT stays for the application's own loop.
    if (message.message == win::WM_QUIT) return false;
    if (!user.PeekMessageW(&message, nullptr, 0, 0, win::PM_REMOVE)) break;
    user.TranslateMessage(&message);
    user.DispatchMessageW(&message);
  }
  return true;
}

void TJobPool::NewJobAlert(TJobGroup* group) {
  if (group->Name != u"Main") {
    // One alert until the watch thread has looked: it sees every job queued before then.
    if (WatchThread != nullptr && WatchThread != FWatchAlerted) {
      WatchThread->Alert();
      FWatchAlerted = WatchThread;
    }
    return;
  }
  if (MainThreadProcessingScheduled || MessageWindowHandle == nullptr) return;
  MainThreadProcessingScheduled = true;
  Platform().User().PostMessageW(MessageWindowHandle, win::WM_TIMER, 0, 0);
}

size_t TJobPool::IdleThreadCount() {
  TPoolLocked locked(*this);
  return static_cast<size_t>(std::count_if(
      Threads.begin(), Threads.end(),
      [](const std::unique_ptr<TJobThread>& thread) { return thread->Job == nullptr; }));
}

size_t TJobPool::ThreadCount() {
  TPoolLocked locked(*this);
  return Threads.size();
}

bool TJobPool::IsWatchThread(const TJobThread* thread) {
  TPoolLocked locked(*this);
  return WatchThread == thread;
}

void TJobPool::CreateThreads() {
  while (static_cast<int32_t>(IdleThreadCount()) < IdleThreadsMin &&
         static_cast<int32_t>(Threads.size()) < ThreadsMax) {
    TJobThread* thread = Threads.emplace_back(std::make_unique<TJobThread>(*this)).get();
    thread->Start();
    if (WatchThread == nullptr) WatchThread = thread;
  }
}

void TJobPool::SetNewWatchThread() {
  WatchThread = nullptr;
  for (const auto& thread : Threads) {
    if (thread->Job == nullptr) {
      WatchThread = thread.get();
      thread->Alert();
      FWatchAlerted = thread.get();
      return;
    }
  }
}

void TJobPool::TerminatedThreadsCleanup() {
  TPoolLocked locked(*this);
  while (!TerminatedThreads.empty()) {
    std::unique_ptr<TJobThread> thread = std::move(TerminatedThreads.front());
    TerminatedThreads.erase(TerminatedThreads.begin());
    // Joined before it is taken apart (see the module's end).
    thread->WaitFor();
  }
}

TJobGroup* TJobPool::GroupByName(std::u16string_view name) {
  TPoolLocked locked(*this);
  for (const auto& group : Groups) {
    if (TextEqualsIgnoreCase(group->Name, name)) return group.get();
  }
  Groups.push_back(std::make_unique<TJobGroup>(*this, name));
  return Groups.back().get();
}

bool TJobPool::HandlerInGroupExists(TJobGroup* group) {
  TPoolLocked locked(*this);
  return std::any_of(Handlers.begin(), Handlers.end(),
                     [&](const TJobHandler* handler) { return handler->Group == group; });
}

// --- The main thread ---

intptr_t VARDENO_WINAPI TJobPool::WindowProcedure(win::HWND window, uint32_t message,
                                                  uintptr_t wParam, intptr_t lParam) {
  TPlatformUser& user = Platform().User();
  auto* pool = reinterpret_cast<TJobPool*>(user.GetWindowLongPtrW(window, win::GWLP_USERDATA));
  if (message == win::WM_TIMER && pool != nullptr) {
    if (!pool->MainThreadProcessMessages) pool->TimerMessage();
    return 0;
  }
  return user.DefWindowProcW(window, message, wParam, lParam);
}

void TJobPool::TimerMessage() {
  TPoolLocked locked(*this);
  Platform().User().KillTimer(MessageWindowHandle, kTimerId);
  MainThreadProcessingScheduled = true;
  uint32_t ms = kNoDueJob;
  ExecuteJobs(nullptr, ms);
  MainThreadProcessingScheduled = false;
  if (ms != kNoDueJob && Verify(ms != 0)) {
    Platform().User().SetTimer(MessageWindowHandle, kTimerId, ms, nullptr);
  }
}

void TJobPool::SyncWithMainThreadStart(TEvent*& stopEvent) {
  stopEvent = nullptr;
  if (CurrentThreadId() == FMainThreadId) return;
  TEvent* startEvent = TEvent::Create();
  TEvent* stop = TEvent::Create();
  // The main thread drops the stop event's reference it is given; the caller keeps its own.
  stop->Reference();
  // 0: the main thread never came to the job; 1: it came, after a Shutdown, and did not park;
  // 2: it is parked.
  std::atomic<int> parked{0};
  {
    TPoolLocked locked(*this);
    const int64_t id =
        JobHandlerMain->Add(FlexArrayOf({u"StartEvent", PointerToText(startEvent), u"StopEvent",
                                         PointerToText(stop), u"Parked", PointerToText(&parked)}),
                            JobFnOf<&TJobPool::SyncMainJob>(this));
    // The start event is also set when the job ends without the main thread having come to it
    // (aborted, the pool shut down): the wait has an end either way.
    if (TJob* job = id > 0 ? JobById(id) : nullptr) {
      job->EventAttach(startEvent, jetOnCompletion);
    } else {
      startEvent->SetEvent();
    }
  }
  startEvent->Wait(win::INFINITE);
  startEvent->DeReference();
  const int state = parked.load();
  if (state == 2) {
    stopEvent = stop;
    return;
  }
  // Nobody is parked. When the main thread never came to the job, its reference is the
  // caller's to drop too.
  if (state == 0) stop->DeReference();
  stop->DeReference();
}

void TJobPool::SyncWithMainThreadEnd(TEvent* stopEvent) {
  if (stopEvent == nullptr || CurrentThreadId() == FMainThreadId) return;
  stopEvent->SetEvent();
  stopEvent->DeReference();
}

void TJobPool::SyncMainJob(TJob& job) {
  auto* start = static_cast<TEvent*>(TextToPointer(job.ParamGet(u"StartEvent").AsText()));
  auto* stop = static_cast<TEvent*>(TextToPointer(job.ParamGet(u"StopEvent").AsText()));
  auto* parked = static_cast<std::atomic<int>*>(TextToPointer(job.ParamGet(u"Parked").AsText()));
  if (start == nullptr || stop == nullptr || parked == nullptr) return;
  bool park = false;
  {
    TPoolLocked locked(*this);
    // Shutdown lets a parked main thread go; after it, the main thread is not parked at all.
    park = Active.load();
    if (park) FParkedStops.push_back(stop);
    parked->store(park ? 2 : 1);
  }
  // The worker may leave at once now: parked is not touched again.
  start->SetEvent();
  if (park) stop->Wait(win::INFINITE);
  {
    TPoolLocked locked(*this);
    std::erase(FParkedStops, stop);
  }
  stop->DeReference();
}

bool TJobPool::MainThreadHasMessages() {
  Verify(CurrentThreadId() == FMainThreadId);
  return Platform().User().GetQueueStatus(win::QS_ALLINPUT) != 0;
}

bool TJobPool::MainThreadHasStuffToDo() {
  AlertIfUsed();
  if (HangDetectionIsAliveFn) HangDetectionIsAliveFn();
  return MainThreadHasMessages() || GroupByName(u"Main")->HasJobsWaiting();
}

// --- Finding and stopping jobs ---

void TJobPool::ApplyFnToAllJobs(TFlexArray& params, TAllJobFn fn) {
  TPoolLocked locked(*this);
  bool goOn = true;
  for (size_t g = 0; g < Groups.size() && goOn; ++g) {
    // A copy: the visit may remove (and destroy) the job it is given.
    const std::vector<TJob*> waiting(Groups[g]->Jobs.begin(), Groups[g]->Jobs.end());
    for (TJob* job : waiting) {
      if (std::find(Groups[g]->Jobs.begin(), Groups[g]->Jobs.end(), job) == Groups[g]->Jobs.end())
        continue;
      (this->*fn)(job, params, goOn);
      if (!goOn) break;
    }
  }
  if (!goOn) return;
  for (const auto& thread : Threads) {
    if (thread->Job == nullptr) continue;
    (this->*fn)(thread->Job, params, goOn);
    if (!goOn) return;
  }
  if (JobInMainThread != nullptr) (this->*fn)(JobInMainThread, params, goOn);
}

TJob* TJobPool::JobById(int64_t aJobId) {
  if (!Verify(aJobId > 0)) return nullptr;
  TFlexArray params = FlexArrayOf({u"Id", aJobId});
  ApplyFnToAllJobs(params, &TJobPool::FnJobById);
  if (!params.HasKey(u"Result")) return nullptr;
  return static_cast<TJob*>(TextToPointer(params.GetValueByKey(TVariant(u"Result")).AsText()));
}

void TJobPool::FnJobById(TJob* job, TFlexArray& params, bool& bContinueApplying) {
  if (job->Id == ParamInt(params, u"Id")) {
    params.SetKeyAndValue(TVariant(u"Result"), TVariant(PointerToText(job)));
    bContinueApplying = false;
  }
}

void TJobPool::AbortAllJobs() {
  TFlexArray params;
  ApplyFnToAllJobs(params, &TJobPool::FnAbort);
}

void TJobPool::AbortJobsByFn(TJobFn aJobFn) {
  TFlexArray params = FlexArrayOf({u"JobFn", MethodToText(aJobFn.AsMethod())});
  ApplyFnToAllJobs(params, &TJobPool::FnAbort);
}

void TJobPool::FnAbort(TJob* job, TFlexArray& params, bool&) {
  if (params.HasKey(u"JobFn") &&
      !MethodsEqual(job->Fn.AsMethod(),
                    TextToMethod(params.GetValueByKey(TVariant(u"JobFn")).AsText()))) {
    return;
  }
  job->Abort();
}

bool TJobPool::AbortJob(int64_t aJobId, uint32_t aTimeout) {
  TPoolLocked locked(*this);
  TJob* job = aJobId > 0 ? JobById(aJobId) : nullptr;
  if (job == nullptr) return true;
  bool result = job->Abort();
  if (!result && aTimeout != 0) {
    TEvent* completed = job->EventAdd(jetOnCompletion);
    {
      TPoolUnlocked unlocked(*this);
      result = completed->Wait(aTimeout);
    }
    completed->DeReference();
  }
  return result;
}

TJob* TJobPool::JobInThreadsByFn(const TJobFn& fn) {
  if (JobInMainThread != nullptr && JobInMainThread->Fn == fn) return JobInMainThread;
  for (const auto& thread : Threads) {
    if (thread->Job != nullptr && thread->Job->Fn == fn) return thread->Job;
  }
  return nullptr;
}

TJobThread* TJobPool::ThreadById(win::DWORD threadId) {
  for (const auto& thread : Threads) {
    if (thread->ThreadId == threadId) return thread.get();
  }
  return nullptr;
}

TJobThread* TJobPool::JobThreadByThreadId(win::DWORD threadId) {
  Verify(threadId != FMainThreadId);
  Verify(FLock->IsTakenByCurrentThread());
  return ThreadById(threadId);
}

TJob* TJobPool::CurrentJob() {
  TPoolLocked locked(*this);
  const win::DWORD self = CurrentThreadId();
  if (self == FMainThreadId) return JobInMainThread;
  TJobThread* thread = ThreadById(self);
  return thread != nullptr ? thread->Job : nullptr;
}

void TJobPool::WaitFor(std::u16string_view, const TFlexArray&) {
  StopIf(true, u"WaitFors are not fully implemented - do not use");
}

// --- Reports ---

void TJobPool::PerformanceInfoGet(TJobHandler* handler, TFlexArray& result) {
  result.Clear();
  PerformanceInfoCompose(result, handler != nullptr ? handler : RootHandler.get(), 0);
}

void TJobPool::PerformanceInfoCompose(TFlexArray& result, TJobHandler* handler, int level) {
  TPoolLocked locked(*this);
  TFlexArray info;
  info.SetKeyAndValue(TVariant(u"Handler"), TVariant(handler->Name));
  if (handler->Group != nullptr)
    info.SetKeyAndValue(TVariant(u"Group"), TVariant(handler->Group->Name));
  info.SetKeyAndValue(TVariant(u"Level"), TVariant(static_cast<int32_t>(level)));
  if (handler->RunsCount > 0) {
    const std::pair<const char16_t*, TVariant> figures[] = {
        {u"Runs", TVariant(handler->RunsCount)},
        {u"TimeMin", TVariant(handler->TimeMin)},
        {u"TimeMax", TVariant(handler->TimeMax)},
        {u"TimeTotal", TVariant(handler->TimeTotal)},
        {u"TimeAverageLast100", TVariant(handler->TimeAverageLast100)},
        {u"CyclesMin", TVariant(handler->CyclesMin)},
        {u"CyclesMax", TVariant(handler->CyclesMax)},
        {u"CyclesTotal", TVariant(handler->CyclesTotal)},
        {u"UserModeTimeMin", TVariant(handler->UserModeTimeMin)},
        {u"UserModeTimeMax", TVariant(handler->UserModeTimeMax)},
        {u"UserModeTimeTotal", TVariant(handler->UserModeTimeTotal)},
        {u"KernelTimeMin", TVariant(handler->KernelTimeMin)},
        {u"KernelTimeMax", TVariant(handler->KernelTimeMax)},
        {u"KernelTimeTotal", TVariant(handler->KernelTimeTotal)},
    };
    for (const auto& [key, value] : figures) info.SetKeyAndValue(TVariant(key), value);
  }
  result.SetKeyAndValue(TVariant(u"HandlerInfo" + IntToText(result.Count())),
                        TVariant(info.ToString()));
  for (const auto& child : handler->Children)
    PerformanceInfoCompose(result, child.get(), level + 1);
}

void TJobPool::DebugListHandlers(TArrayOfStrings& lines, TJobHandler* handler, int level) {
  TPoolLocked locked(*this);
  std::u16string line(static_cast<size_t>(level) * 2, u' ');
  line += handler->Name + u" (" + handler->HandlerTypeAsString() + u")";
  if (handler->Group != nullptr) line += u" (Group: " + handler->Group->Name + u")";
  line += u" Fn: " + HexAddress(reinterpret_cast<const void*>(handler->Fn.Code)) + u"-" +
          HexAddress(handler->Fn.Data);
  line += u" Handler Performance: " + handler->Name;
  if (handler->RunsCount == 0) {
    line += u" <Not yet run> ";
  } else {
    auto text = [](int64_t value) { return VariantAsText(TVariant(value)); };
    line += u" TimeMin: " + text(handler->TimeMin) + u" TimeMax: " + text(handler->TimeMax) +
            u" MinKernell: " + text(handler->KernelTimeMin) + u" MaxKernell: " +
            text(handler->KernelTimeMax) + u" UserModeTimeMin: " + text(handler->UserModeTimeMin) +
            u" UserModeTimeMax:" + text(handler->UserModeTimeMax) + u" Runs: " +
            text(handler->RunsCount);
  }
  lines.push_back(line);
  for (const auto& child : handler->Children) DebugListHandlers(lines, child.get(), level + 1);
}

std::u16string TJobPool::JobGetCallstack(int64_t aJobId) {
  uint32_t threadId = 0;
  {
    TPoolLocked locked(*this);
    TJob* job = aJobId > 0 ? JobById(aJobId) : nullptr;
    if (job != nullptr && job->JobThread != nullptr) threadId = job->JobThread->HostThreadId;
  }
  if (threadId == 0) return u"Job not found";
  TThreadCallstackProvider provider = GCallstackProvider.load();
  return provider != nullptr ? provider(threadId) : std::u16string();
}
