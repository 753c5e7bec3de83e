// The job pool module: groups, handlers, jobs, the workers and the main thread's share.
#include "lib/runtime/uJobPool.h"

#include <algorithm>
#include <set>

#include "lib/platform/uPlatform.h"
#include "lib/platform/uPlatformText.h"
#include "lib/system/uMisc.h"
#include "lib/values/uVariant.h"

TJobPool* JobPool = nullptr;
// OnCreate sets these two to the "Main" and "Async" generic handlers under the root, and OnDestroy
// resets both to null once the handler tree is gone.
TJobHandler* JobHandlerMain = nullptr;
TJobHandler* JobHandlerAsync = nullptr;

namespace {

// These process-wide hooks are atomic, so a worker can load them without the pool lock while
// another thread swaps them through JobExceptionReporterSet or ThreadCallstackProviderSet.
std::atomic<TJobExceptionReporter> GExceptionReporter{nullptr};
std::atomic<TThreadCallstackProvider> GCallstackProvider{nullptr};

// The class of the message-only window through which Main-group jobs reach the main thread;
// kTimerId is the one timer TimerMessage arms for the next timed Main job and kills on each entry.
constexpr std::u16string_view kWindowClass = u"VardenoJobPoolWindow";
constexpr uintptr_t kTimerId = 1;

// A missing key and a value whose AsInt64 raises both give 0, so callers treat absent, unreadable
// and zero alike: no "JobDelay" means no delay, and a job without "IdMin" merges as if its range
// started at 0.
int64_t ParamInt(const TFlexArray& params, std::u16string_view key) {
  const int index = params.IndexOfKey(key);
  if (index < 0) return 0;
  try {
    return params.GetValueByIndex(index).AsInt64();
  } catch (const std::exception&) {
    return 0;
  }
}

// An event of the pool's user (OnBeforeJobExecute, OnJobException, OnCompleted) that raised:
// crash reporting hears of it, and the worker goes on as if the event had returned.
template <typename TCall>
void CallEventReporting(TCall call) {
  try {
    call();
  } catch (...) {
    const std::exception_ptr exception = std::current_exception();
    // An exception raised by the reporter itself is swallowed too, so nothing leaves this call
    // into the worker's loop.
    if (TJobExceptionReporter reporter = GExceptionReporter.load()) {
      try {
        reporter(exception);
      } catch (...) {
      }
    }
  }
}

}  // namespace

// Gives the time in ticks of ten million per second. Example with a frequency of 3,000,000 and a
// counter of 7,500,000: 2 whole seconds give 20,000,000, the remainder 1,500,000 gives 5,000,000,
// so 25,000,000 (2.5 s). A counter or frequency that is not positive falls back to GetTickCount64
// scaled by kJobTicksPerMs.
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
  // Returns the reporter that was installed before, so a caller can restore or chain it;
  // installing nullptr turns reporting off.
  return GExceptionReporter.exchange(reporter);
}

TThreadCallstackProvider ThreadCallstackProviderSet(TThreadCallstackProvider provider) {
  return GCallstackProvider.exchange(provider);
}

// --- TJobEvent ---

TJobEvent::TJobEvent(TEvent* event, TJobEventType eventType) : Event(event), EventType(eventType) {
  // Each waiter holds its own reference for its lifetime, so a job can still set the event after
  // the code that made it has dropped its own reference.
  Event->Reference();
}

TJobEvent::~TJobEvent() { Event->DeReference(); }

// --- TJobGroup ---

TJobGroup::TJobGroup(TJobPool& pool, std::u16string_view name) : FPool(pool), FName(name) {}

// The group takes itself out of the pool's owning list without letting that list delete it a
// second time. Its queued jobs are moved out under the lock and destroyed only after the lock
// scope ends, so their completion events and OnCompleted callbacks run without the pool lock held.
TJobGroup::~TJobGroup() {
  std::deque<std::unique_ptr<TJob>> jobs;
  {
    TJobPoolLocked locked(FPool);
    AlertIf(FPool.HandlerInGroupExists(this), u"");
    for (auto it = FPool.FGroups.begin(); it != FPool.FGroups.end(); ++it) {
      if (it->get() != this) continue;
      (void)it->release();  // being destroyed already
      FPool.FGroups.erase(it);
      break;
    }
    jobs.swap(FJobs);
  }
  // The waiting jobs go with their group: their completion waiters hear of it.
  jobs.clear();
}

// The caller holds the pool lock. The queue keeps untimed jobs (due 0) first in arrival order,
// then timed jobs by rising due time. Trace with queue dues [0,0,50,80]: a job due 60 passes 80,
// stops at 50, and lands between them; one due 0 passes 80 and 50 and lands after the last untimed
// job; one due 80 passes the queued 80 and lands before it.
void TJobGroup::Add(std::unique_ptr<TJob> job) {
  job->FGroup = this;
  // Searched from the back, which is where new jobs mostly go: past the timed jobs (for a
  // timed job, past those due at or after it only, so that it goes before them).
  const uint64_t due = job->FRunNotEarlierThan;
  auto at = FJobs.end();
  while (at != FJobs.begin()) {
    const uint64_t before = (*(at - 1))->FRunNotEarlierThan;
    if (before == 0 || (due != 0 && before < due)) break;
    --at;
  }
  FJobs.insert(at, std::move(job));
  // Wakes the watch worker, or posts a message to the main thread for the "Main" group.
  FPool.NewJobAlert(this);
}

// Hands ownership of a queued job back to the caller, found by address. A job that is not in this
// group's queue (already running, or queued elsewhere) gives nullptr.
std::unique_ptr<TJob> TJobGroup::TakeOut(const TJob* job) {
  auto it = std::find_if(FJobs.begin(), FJobs.end(), [&](const std::unique_ptr<TJob>& waiting) {
    return waiting.get() == job;
  });
  if (it == FJobs.end()) return nullptr;
  std::unique_ptr<TJob> taken = std::move(*it);
  FJobs.erase(it);
  return taken;
}

// Only jobs still queued in this group count; a job with the same function that is already running
// is looked for separately by JobInThreadsByFn when jobs are chosen.
TJob* TJobGroup::JobInQueueByFn(const TJobFn& fn) {
  TJobPoolLocked locked(FPool);
  for (const auto& job : FJobs) {
    if (job->FFn == fn) return job.get();
  }
  return nullptr;
}

// Called with the pool lock held from AddJob. It widens the inclusive IdMin..IdMax range of the
// first queued job with the same function and otherwise equal parameters, instead of queueing a
// second job. Example: queued 10..20 with new 21..30 gives 10..30; new 23..30 leaves a gap of 2
// and is not merged.
TJob* TJobGroup::JobMergeByIds(TJob& job) {
  struct {
    int64_t Start, End;
  } const range{ParamInt(job.FParams, u"IdMin"), ParamInt(job.FParams, u"IdMax")};
  for (const auto& waiting : FJobs) {
    if (!(waiting->FFn == job.FFn)) continue;
    if (!waiting->FParams.IsSameAsExcept(job.FParams, {u"IdMin", u"IdMax"})) continue;
    const int64_t start = ParamInt(waiting->FParams, u"IdMin");
    const int64_t end = ParamInt(waiting->FParams, u"IdMax");
    // Overlapping or adjoining inclusive ranges (without overflow at the ends).
    const bool touches = !(range.End < start && start - range.End > 1) &&
                         !(end < range.Start && range.Start - end > 1);
    if (!touches) continue;
    // The queued job keeps its place and due time; only its range grows.
    waiting->FParams.SetKeyAndValue(TVariant(u"IdMin"),
                                    TVariant(static_cast<int64_t>(std::min(start, range.Start))));
    waiting->FParams.SetKeyAndValue(TVariant(u"IdMax"),
                                    TVariant(static_cast<int64_t>(std::max(end, range.End))));
    return waiting.get();
  }
  return nullptr;
}

// Looking at the front alone is enough because Add keeps the earliest due job there. It ignores
// the group's simultaneous limit and the JobUnique rule, so a true result does not promise that a
// job can be chosen.
bool TJobGroup::HasJobsWaiting() {
  TJobPoolLocked locked(FPool);
  return !FJobs.empty() && FJobs.front()->FRunNotEarlierThan <= JobPoolNow();
}

int32_t TJobGroup::SimultaneousJobsCurrent() {
  TJobPoolLocked locked(FPool);
  return FSimultaneousJobsCurrent;
}

int32_t TJobGroup::SimultaneousJobsMax() {
  TJobPoolLocked locked(FPool);
  return FSimultaneousJobsMax;
}

void TJobGroup::SimultaneousJobsMaxSet(int32_t count) {
  TJobPoolLocked locked(FPool);
  // The limit is only checked when a job is chosen, so lowering it stops nothing already running;
  // while the current count is at or above the limit, the group yields no job.
  FSimultaneousJobsMax = count;
}

// --- TJobHandler ---

TJobHandler::TJobHandler(TJobPool& pool, TJobHandler* parent, std::u16string_view name, TJobFn fn,
                         TJobHandlerType handlerType)
    : FPool(pool), FName(name), FParent(parent), FHandlerType(handlerType) {
  TJobPoolLocked locked(FPool);
  // Registering in the pool's flat FHandlers list lets HandlerInGroupExists scan all handlers;
  // ownership stays with the parent's FChildren, or with FRootHandler for the root.
  FFn = fn;
  FPool.FHandlers.push_back(this);
}

TJobHandler::~TJobHandler() {
  TJobPoolLocked locked(FPool);
  // Each child's destructor erases the child from FHandlers; the pool lock is re-entered for each,
  // which the nested TJobPoolLocked scopes throughout this file rely on.
  FChildren.clear();
  std::erase(FPool.FHandlers, this);
}

TJobHandler* TJobHandler::AddChild(std::u16string_view name, TJobFn fn, TJobHandlerType kind) {
  // The child's constructor takes the pool lock itself to register, so it is built before this
  // method takes the lock to link it.
  auto child = std::make_unique<TJobHandler>(FPool, this, name, fn, kind);
  TJobHandler* added = child.get();
  TJobPoolLocked locked(FPool);
  FChildren.push_back(std::move(child));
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
  TJobPoolLocked locked(FPool);
  return HandlerByNameOrFnLocked(name, kind, fn);
}

// Depth-first, parent before children. With a function given, only handlers with that function
// match and the name is ignored; without one, a non-empty name must equal the handler's name
// exactly. With neither given, nothing matches. jhAny accepts any handler type.
TJobHandler* TJobHandler::HandlerByNameOrFnLocked(std::u16string_view name, TJobHandlerType kind,
                                                  TJobFn fn) {
  const bool kindMatches = kind == jhAny || kind == FHandlerType;
  if (kindMatches) {
    if (fn ? FFn == fn : (!name.empty() && name == FName)) return this;
  }
  for (const auto& child : FChildren) {
    if (TJobHandler* found = child->HandlerByNameOrFnLocked(name, kind, fn)) return found;
  }
  return nullptr;
}

TJobFn TJobHandler::Fn() {
  TJobPoolLocked locked(FPool);
  return FFn;
}

void TJobHandler::FnSet(TJobFn fn) {
  TJobPoolLocked locked(FPool);
  FFn = fn;
}

TJobGroup* TJobHandler::Group() {
  TJobPoolLocked locked(FPool);
  return FGroup;
}

TJobHandlerFigures TJobHandler::Figures() {
  TJobPoolLocked locked(FPool);
  return FFigures;
}

void TJobHandler::GroupSet(std::u16string_view groupName) {
  TJobPoolLocked locked(FPool);
  // GroupByNameLocked creates a group when none has this name, so FGroup never ends up null here.
  FGroup = FPool.GroupByNameLocked(groupName);
}

TJobGroup* TJobHandler::GroupDerived() {
  TJobPoolLocked locked(FPool);
  return GroupDerivedLocked();
}

// Walks from this handler up to the root and returns the first group set on the path. When no
// handler on the path has one, Verify fails and the result is nullptr, which AddJob treats as "do
// not queue".
TJobGroup* TJobHandler::GroupDerivedLocked() {
  for (TJobHandler* handler = this; handler != nullptr; handler = handler->FParent) {
    if (handler->FGroup != nullptr) return handler->FGroup;
  }
  Verify(false);
  return nullptr;
}

// Collects, parent before children, the functions a notification job reaches: those of generic
// handlers, and those of notification handlers named like the job. A handler being removed is
// skipped together with its whole subtree, because the return comes before the children are
// visited.
void TJobHandler::ConstructFnListFor(TJob& job) {
  AlertIf(!job.FIsNotification,
          u"Job " + job.FName +
              u" is building an Fn list (due to no handler), but is not marked as a Notification");
  if (FIsRemoving) return;  // a subtree on its way out
  const bool generic = FHandlerType == jhGeneric && FFn;
  const bool notification = FHandlerType == jhNotification && FFn && FName == job.FName;
  if (generic || notification) job.FFnList.push_back({FFn, this});
  for (const auto& child : FChildren) child->ConstructFnListFor(job);
}

void TJobHandler::ConstructFnList(TJob& job) {
  // The tree walk reads FChildren, which other threads change under this lock.
  TJobPoolLocked locked(FPool);
  ConstructFnListFor(job);
  // A function above the job's handler takes the call alone (no handler tree of the library
  // has one; the rule keeps a generic parent's function in charge of its subtree).
  for (TJobHandler* above = FParent; above != nullptr; above = above->FParent) {
    if (above->FFn) {
      job.FFnList.assign(1, TJobFnCallInfo{above->FFn, above});
      break;
    }
  }
}

// jhAny names no concrete type and gives an empty string.
std::u16string TJobHandler::HandlerTypeAsString() const {
  switch (FHandlerType) {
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

// Exactly one of a function and a name must be given. The result is the new job's id, or 0 when
// nothing was queued: the handler is being removed, no group was found, the job merged into a
// queued range, or an equal unique job was already waiting. Parameters read: JobDelay (ms),
// JobGroup, JobNoLogging, JobMergeIdRange and JobUnique with its two merge rules.
int64_t TJobHandler::AddJob(std::u16string_view name, const TFlexArray& params, TJobFn fn) {
  auto job = std::make_unique<TJob>(FPool, name, params, fn);
  const int64_t delay = ParamInt(params, u"JobDelay");
  TJobGroup* named = nullptr;
  if (params.HasKey(u"JobGroup")) {
    // GroupByName takes the lock itself and creates the group when it is absent, so this runs
    // before the lock below is taken.
    named = FPool.GroupByName(params.GetValueByKey(TVariant(u"JobGroup")).AsText());
  }
  Verify(static_cast<bool>(fn) != !name.empty());

  TJobPoolLocked locked(FPool);
  if (delay > 0)
    job->FRunNotEarlierThan = JobPoolNow() + static_cast<uint64_t>(delay) * kJobTicksPerMs;
  job->FNoLogging = params.HasKey(u"JobNoLogging");
  job->FHandler = this;
  // The job may move to a function handler in this subtree and take that handler's name, or be
  // marked as a notification.
  job->SetCorrectHandler();
  if (job->FHandler->FIsRemoving) return 0;
  // A group named by "JobGroup" takes precedence over the handler's.
  TJobGroup* group = named != nullptr ? named : job->FHandler->GroupDerivedLocked();
  if (group == nullptr) return 0;
  job->FGroup = group;
  // A job merged into a queued one is destroyed on return; nothing waits on it yet.
  if (job->FParams.HasKey(u"JobMergeIdRange") && group->JobMergeByIds(*job) != nullptr) return 0;
  if (job->FParams.HasKey(u"JobUnique")) {
    // Only a queued twin stops the new job here; a twin that is running is handled when jobs are
    // chosen, which passes over a JobUnique job while its function runs.
    TJob* waiting = group->JobInQueueByFn(job->FFn);
    const bool earlier = job->FParams.HasKey(u"JobUniqueDelayMergeEarlier");
    const bool laterRule = job->FParams.HasKey(u"JobUniqueDelayMergeLater");
    if (job->FRunNotEarlierThan != 0) Verify(earlier || laterRule);
    if (waiting != nullptr) {
      const bool later = laterRule || waiting->FParams.HasKey(u"JobUniqueDelayMergeLater");
      AlertIf(laterRule && waiting->FParams.HasKey(u"JobUniqueDelayMergeEarlier"), u"");
      AlertIf(earlier && waiting->FParams.HasKey(u"JobUniqueDelayMergeLater"), u"");
      // Due at once counts as the earliest time.
      const uint64_t due = job->FRunNotEarlierThan, waitingDue = waiting->FRunNotEarlierThan;
      // Trace: with the waiting job due at 500, a new job due at 0 under the "earlier" rule moves
      // the waiting one to 0, so it runs at once; a new job due at 900 under the "later" rule
      // postpones it to 900. Either way the new job is dropped and 0 is returned.
      if ((!later && due < waitingDue) || (later && due > waitingDue)) {
        std::unique_ptr<TJob> moved = group->TakeOut(waiting);
        moved->FRunNotEarlierThan = due;
        // Re-added through Add so that its place in the queue matches its new due time.
        group->Add(std::move(moved));
      }
      return 0;
    }
  }
  const int64_t id = job->FId;
  group->Add(std::move(job));
  return id;
}

void TJobHandler::RunNow(std::u16string_view name, const TFlexArray& params, TJobFn fn) {
  // The job is run on the calling thread, outside any group: it is not counted against a group's
  // limit, is never repeated, and its timings are not added to handler figures. Being a local, it
  // fires its completion waiters when this method returns.
  TJob job(FPool, name, params, fn);
  {
    TJobPoolLocked locked(FPool);
    job.FHandler = this;
    job.SetCorrectHandler();
  }
  // A job given a function whose handler was not found keeps its empty name and is not run.
  if (!Verify(!job.Name().empty())) return;
  {
    TJobPoolLocked locked(FPool);
    job.FnToCallPrepare();
  }
  // ExecuteFns takes the lock only to copy the events pointer; the functions run under whatever
  // locks the caller holds.
  job.ExecuteFns();
}

void TJobHandler::RemoveHandler(TJobFn fn) {
  // The search covers this handler's subtree only.
  TJobHandler* handler = HandlerByNameOrFn({}, jhAny, fn);
  if (!Verify(handler != nullptr)) return;
  RemoveHandler(handler);
}

// Removal runs in four steps under the pool lock: mark the subtree as being removed, abort its
// queued jobs, wait for other threads' running jobs that use it, then unlink it from its parent.
// Only a handler still in the tree and not the root is removed.
void TJobHandler::RemoveHandler(TJobHandler* handler) {
  if (handler == nullptr) return;
  TJobPoolLocked locked(FPool);
  // A handler that is gone already (removed by another thread, or by its own job) is left
  // alone; one that another call is removing is waited for.
  if (!FPool.InTreeLocked(handler) || handler->FParent == nullptr) return;
  const std::set<const TJobHandler*> subtree = TJobPool::SubtreeSetOf(handler);
  if (handler->FIsRemoving) {
    // The other removal waits for the calling thread's job when it uses the handler: that job
    // cannot wait for the removal in turn.
    const TJob* own = FPool.CurrentJob();
    // Returns while the removal is still in progress, so the caller cannot assume the handler is
    // gone.
    if (own != nullptr && TJobPool::JobUses(*own, subtree)) return;
    while (FPool.InTreeLocked(handler)) FPool.PauseUnlocked();
    return;
  }
  // From now on no job finds a handler of the subtree (a job added meanwhile at a handler
  // above gets none of them), and no job may keep one.
  for (TJobHandler* removing : TJobPool::SubtreeOf(handler)) removing->FIsRemoving = true;
  const TJobFn handlerFn = handler->FFn;
  auto belongs = [&](const TJob& job) REQUIRES(JobPoolLock) {
    return (handlerFn && job.FFn == handlerFn) || subtree.count(job.FHandler) != 0;
  };
  // The scan restarts after each abort, because Abort destroys the job and the deque's iterators
  // with it.
  for (bool found = true; found;) {
    found = false;
    for (const auto& group : FPool.FGroups) {
      for (const auto& job : group->FJobs) {
        if (!belongs(*job)) continue;
        job->Abort();  // taken out of the group and destroyed
        found = true;
        break;
      }
      if (found) break;
    }
  }
  // Polls every 10 ms until no other thread runs a job that belongs to the subtree or calls into
  // it; a job on the calling thread is noted instead of waited for.
  const win::DWORD self = CurrentThreadId();
  bool ownJobUses = false;
  for (;;) {
    bool running = false;
    for (const auto& [job, threadId] : FPool.RunningJobsLocked()) {
      // A job belongs when it carries the removed handler's function, even if queued at another
      // handler, or when its own handler is in the subtree.
      const bool own = belongs(*job);
      // A running notification job calls the functions of the subtree's handlers too.
      if (!own && !TJobPool::JobUses(*job, subtree)) continue;
      if (own && !job->FAborted) {
        // Not run again, and its abort waiters hear of it now.
        job->FAborted = true;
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
  TJobHandler* parent = handler->FParent;
  auto it = std::find_if(
      parent->FChildren.begin(), parent->FChildren.end(),
      [&](const std::unique_ptr<TJobHandler>& child) { return child.get() == handler; });
  // Another path has already taken the handler out of its parent; nothing more is freed here.
  if (it == parent->FChildren.end()) return;
  // Unless retired below, this pointer frees the whole subtree when the method returns, and each
  // handler's destructor erases it from FHandlers.
  std::unique_ptr<TJobHandler> removed = std::move(*it);
  parent->FChildren.erase(it);
  // The job running this removal still uses the subtree (its statistics are written into its
  // handler after its run): freed once no running job uses it.
  if (ownJobUses) FPool.FRetiredHandlers.push_back(std::move(removed));
}

void TJobHandler::RemoveHandlerAndGroup() {
  // The pool, group and parent are copied first because RemoveHandler may free this handler.
  TJobPool& pool = FPool;
  TJobGroup* group = Group();
  TJobHandler* parent = FParent;
  if (parent == nullptr) return;
  parent->RemoveHandler(this);
  // Only the handler's own group is dropped, not one inherited from above.
  if (group != nullptr) {
    TJobPoolLocked locked(pool);
    auto it =
        std::find_if(pool.FGroups.begin(), pool.FGroups.end(),
                     [&](const std::unique_ptr<TJobGroup>& own) { return own.get() == group; });
    if (it != pool.FGroups.end()) {
      std::unique_ptr<TJobGroup> released = std::move(*it);
      pool.FGroups.erase(it);
      // A job of the group still runs (the one removing it, or another handler's): the group
      // goes once its last running job has ended.
      if (released->FSimultaneousJobsCurrent > 0) {
        // ReleaseRetiredLocked frees a retired group after a job ends, once its running count is
        // back to 0.
        pool.FRetiredGroups.push_back(std::move(released));
      } else {
        // The group's destructor runs here with the lock held and takes it again; it no longer
        // finds itself in FGroups because it was erased just above.
        released.reset();
      }
    }
  }
}

// --- TJob ---

TJob::TJob(TJobPool& pool, std::u16string_view name, const TFlexArray& params, TJobFn fn)
    : FPool(pool),
      FId(pool.FLastJobId.fetch_add(1, std::memory_order_relaxed) + 1),
      FFn(fn),
      FParams(params),
      FName(name) {}

// Destruction fires any remaining completion waiters and OnCompleted. For a job that ran,
// RunJobLocked has already fired and cleared them, so this call finds nothing left.
TJob::~TJob() { EventsCall(jetOnCompletion); }

std::u16string TJob::Name() const {
  TJobPoolLocked locked(FPool);
  return FName;
}

TVariant TJob::ParamGet(std::u16string_view key) const {
  // ParamGet and ParamSet take no pool lock.
  return FParams.GetValueByKey(TVariant(key));
}

void TJob::ParamSet(std::u16string_view key, const TVariant& value) {
  FParams.SetKeyAndValue(TVariant(key), value);
}

// A null job counts as not aborted; otherwise the flag is read under the job's pool lock.
bool TJob::IsSetAndAborted(TJob* job) {
  if (job == nullptr) return false;
  TJobPoolLocked locked(job->FPool);
  return job->FAborted;
}

// RunJobLocked reads "JobNextDelay" after the run, deletes it and re-queues the job that many
// milliseconds later, once; "JobRepeat" gives a standing interval instead.
void TJob::NextDelaySet(int64_t aDelayInMs) { ParamSet(u"JobNextDelay", TVariant(aDelayInMs)); }

void TJob::OnCompletedSet(std::function<void(TJob& job)> onCompleted) {
  TJobPoolLocked locked(FPool);
  FOnCompleted = std::move(onCompleted);
}

// Create gives the event one reference, and EventAttach adds the waiter's own; the caller must
// drop the one it keeps, as AbortJob does.
TEvent* TJob::EventAdd(TJobEventType eventType) {
  TEvent* event = TEvent::Create();
  EventAttach(event, eventType);
  // The job holds a reference of its own now; the caller keeps the one it was made with.
  return event;
}

void TJob::EventAttach(TEvent* event, TJobEventType eventType) {
  TJobPoolLocked locked(FPool);
  if (FEvents == nullptr) FEvents = std::make_unique<std::vector<std::unique_ptr<TJobEvent>>>();
  FEvents->push_back(std::make_unique<TJobEvent>(event, eventType));
  // An abort waiter attached after the job was aborted is set at once, so its wait still ends.
  if (eventType == jetOnAborted && FAborted) event->SetEvent();
}

// Sets and removes every waiter of the given type, so each event fires at most once per job.
// OnCompleted is taken out under the lock and called after it, at most once, with any exception it
// raises passed to crash reporting.
void TJob::EventsCall(TJobEventType eventType) {
  std::function<void(TJob&)> completed;
  {
    TJobPoolLocked locked(FPool);
    if (FEvents != nullptr) {
      std::erase_if(*FEvents, [&](const std::unique_ptr<TJobEvent>& waiter) {
        if (waiter->EventType != eventType) return false;
        waiter->Event->SetEvent();
        return true;
      });
    }
    if (eventType == jetOnCompletion) completed.swap(FOnCompleted);
  }
  if (completed) CallEventReporting([&] { completed(*this); });
}

TJobEvent* TJob::EventFind(TEvent* event) {
  TJobPoolLocked locked(FPool);
  if (FEvents == nullptr) return nullptr;
  for (const auto& waiter : *FEvents) {
    if (waiter->Event == event) return waiter.get();
  }
  return nullptr;
}

// Does nothing but AlertIfUsed.
void TJob::EventRemove() { AlertIfUsed(); }

// Returns true only for a job that was waiting in its group: it is taken out and destroyed, so the
// caller must not touch it afterwards. A running job gives false but stays flagged, so
// RunJobLocked does not repeat it; its abort waiters fire either way.
bool TJob::Abort() {
  TJobPoolLocked locked(FPool);
  FAborted = true;
  EventsCall(jetOnAborted);
  // A waiting job's owner is its group: taken out, it is destroyed, and this object with it.
  return FGroup != nullptr && FGroup->TakeOut(this) != nullptr;
}

void TJob::SetCorrectHandler() {
  // Called under the pool lock. The search covers the current handler's subtree for function
  // handlers, by function when one is set and by name otherwise. A match moves the job there and
  // gives it that handler's name. A name with no match turns the job into a notification, and a
  // function with no match only raises an alert.
  TJobHandler* found = FHandler->HandlerByNameOrFnLocked(
      FFn ? std::u16string_view() : std::u16string_view(FName), jhFunction, FFn);
  if (found != nullptr) {
    FHandler = found;
    FName = found->FName;
  } else if (!FFn) {
    FIsNotification = true;
  } else {
    Alert(u"Function handler not found for Job");
  }
}

// Called under the pool lock. A function handler yields its own function alone; any other handler
// builds the notification list from its subtree.
void TJob::FnToCallPrepare() {
  FFnList.clear();
  if (FHandler->FHandlerType == jhFunction) {
    FFnList.push_back({FHandler->FFn, FHandler});
  } else {
    FHandler->ConstructFnList(*this);
  }
}

void TJob::ExecuteFns() {
  std::shared_ptr<const TJobPoolEvents> events;
  {
    TJobPoolLocked locked(FPool);
    events = FPool.FEvents;
  }
  ExecuteFnsWith(events.get());
}

// Runs with the pool lock released. Each function is timed and called in order; an exception from
// one is reported and the rest still run.
void TJob::ExecuteFnsWith(const TJobPoolEvents* events) {
  if (events != nullptr && events->OnBeforeJobExecute) {
    CallEventReporting([&] { events->OnBeforeJobExecute(*this); });
  }
  TPlatformThreads& threads = Platform().Threads();
  TLock& poolLock = *FPool.FLock;
  for (TJobFnCallInfo& call : FFnList) {
    // This is the id of the last lock operation, so that locks the function took and left held
    // when it raised can be released by ReleaseAllForThread.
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
      // Example: with no hold before the call and one Lock() left by the raising function, one
      // Release() brings the depth back to 0.
      TJobPool::ReleaseDeeperThan(poolLock, poolHeld);
      if (events != nullptr && events->OnJobException) {
        CallEventReporting([&] { events->OnJobException(*this, exception); });
      }
      CallEventReporting([&] {
        if (TJobExceptionReporter reporter = GExceptionReporter.load()) reporter(exception);
      });
    }
    // The end readings start from the earlier ones, so a reading that leaves its outputs unwritten
    // counts as zero.
    uint64_t kernel1 = kernel0, user1 = user0, cycles1 = cycles0;
    threads.GetThreadTimes(&kernel1, &user1);
    threads.QueryThreadCycleTime(&cycles1);
    call.Cycles = static_cast<int64_t>(cycles1 - cycles0);
    call.TimeInUserMode = static_cast<int64_t>(user1 - user0);
    call.TimeInKernel = static_cast<int64_t>(kernel1 - kernel0);
    // GetTickCount64 counts milliseconds, so TimeTotal is in ms.
    call.TimeTotal = static_cast<int64_t>(Platform().Clock().GetTickCount64() - started);
  }
}

// Called under the pool lock after a run, adding each call's readings to the figures of the
// handler it ran for.
void TJob::PerformanceCalculateAverages() {
  for (const TJobFnCallInfo& call : FFnList) {
    TJobHandler* handler = call.Handler;
    if (handler == nullptr) continue;
    TJobHandlerFigures& figures = handler->FFigures;
    ++figures.RunsCount;
    auto fold = [](int64_t value, int64_t& min, int64_t& max, int64_t& total) {
      min = std::min(min, value);
      max = std::max(max, value);
      total += value;
    };
    fold(call.Cycles, figures.CyclesMin, figures.CyclesMax, figures.CyclesTotal);
    fold(call.TimeTotal, figures.TimeMin, figures.TimeMax, figures.TimeTotal);
    fold(call.TimeInKernel, figures.KernelTimeMin, figures.KernelTimeMax, figures.KernelTimeTotal);
    fold(call.TimeInUserMode, figures.UserModeTimeMin, figures.UserModeTimeMax,
         figures.UserModeTimeTotal);
    // This is a moving average weighted one in a hundred, not a mean of the last 100 runs: an
    // average of 50 and a run of 150 give (50*99+150)/100 = 51.
    figures.TimeAverageLast100 =
        (figures.TimeAverageLast100 * 99 + static_cast<double>(call.TimeTotal)) / 100;
  }
}

std::u16string TJob::ToString() const {
  // Name takes the pool lock.
  return Name() + u" (" + FParams.AsStringForDisplay() + u")";
}

// --- TJobThread ---

TJobThread::TJobThread(TJobPool& pool) : TThreadEx(u"JobThread"), JobPool(&pool) {}

// One pass of a worker, under the pool lock, which is released only while job functions run. It
// runs every due job, then sets Interval to the wait until the next timed job. Only the watch
// thread keeps a timed wait and receives the new-job alerts; other workers wait without a limit. A
// worker exits when the pool stops, or when idle workers exceed FIdleThreadsMax and it is not the
// watch thread.
void TJobThread::DoExecute() {
  TJobPool& pool = *JobPool;
  TJobPoolLocked locked(pool);
  if (pool.FActive) {
    uint32_t ms = TJobPool::kNoDueJob;
    pool.ExecuteJobs(this, ms);
    Interval = ms;
  }
  if (pool.FActive) {
    // The first worker that finds no watch thread takes the role.
    if (pool.FWatchThread == nullptr) pool.FWatchThread = this;
    if (pool.FWatchThread == this) {
      // The watch thread also joins workers that have ended.
      pool.TerminatedThreadsCleanup();
    } else if (Interval != kIntervalInfinite) {
      // Only the watch thread waits for a time; it times itself again.
      Verify(pool.FWatchThread != nullptr);
      Interval = kIntervalInfinite;
      if (pool.FWatchThread != nullptr) pool.FWatchThread->Alert();
    }
  }
  if ((static_cast<int32_t>(pool.IdleThreadCountLocked()) > pool.FIdleThreadsMax &&
       pool.FWatchThread != this) ||
      !pool.FActive) {
    if (pool.FWatchThread == this) pool.FWatchThread = nullptr;
    if (pool.FWatchAlerted == this) pool.FWatchAlerted = nullptr;
    // Terminate only flags the thread; the thread object is moved to the terminated list below.
    Terminate();
    // The pool keeps the worker until it is joined (TerminatedThreadsCleanup, the module's end).
    auto own = std::find_if(
        pool.FThreads.begin(), pool.FThreads.end(),
        [this](const std::unique_ptr<TJobThread>& worker) { return worker.get() == this; });
    if (own != pool.FThreads.end()) {
      pool.FTerminatedThreads.push_back(std::move(*own));
      pool.FThreads.erase(own);
    }
  }
}

// --- TJobPool: life and set-up ---

void TJobPool::OnCreate() {
  // The thread that creates the pool is its main thread: only it runs "Main"-group jobs, and
  // SyncWithMainThreadStart compares against this id.
  FMainThreadId = CurrentThreadId();
  FLock = std::make_unique<TLock>(u"JobPool");
  // Taken several times per job: kept out of the operation log. Job functions run without it,
  // so a failing job never leaves it held.
  FLock->IsHighPerformanceLock = true;
  // Held for a short time by the producers and by every worker around each job.
  FLock->SpinCount = 200;
  FShutdownEvent = TEvent::Create();
  {
    TJobPoolLocked locked(*this);
    // Defaults: keep at least 1 idle worker, let at most 10 idle workers stay, and run at most 100
    // workers.
    FIdleThreadsMin = 1;
    FIdleThreadsMax = 10;
    FThreadsMax = 100;
  }
  TPlatformUser& user = Platform().User();
  win::WNDCLASSEXW windowClass;
  windowClass.lpfnWndProc = &TJobPool::WindowProcedure;
  windowClass.lpszClassName = kWindowClass.data();
  user.RegisterClassExW(&windowClass);  // fails harmlessly when a pool registered it before
  // HWND_MESSAGE makes a message-only window: it receives the posted WM_TIMER messages and timers
  // without being shown.
  FMessageWindowHandle = user.CreateWindowExW(0, kWindowClass, u"", 0, 0, 0, 0, 0,
                                              win::HWND_MESSAGE, nullptr, nullptr);
  if (FMessageWindowHandle != nullptr) {
    // Stores the pool in the window, so the static WindowProcedure can find it.
    user.SetWindowLongPtrW(FMessageWindowHandle, win::GWLP_USERDATA,
                           reinterpret_cast<intptr_t>(this));
  }
  // The unnamed root is generic and has no function; "Main" and "Async" hang below it with groups
  // of the same names.
  FRootHandler = std::make_unique<TJobHandler>(*this, nullptr, u"ROOT", TJobFn{}, jhGeneric);
  JobHandlerMain = FRootHandler->AddGenericHandler(u"Main");
  JobHandlerMain->GroupSet(u"Main");
  // This function handler is where SyncWithMainThreadStart sends its jobs.
  JobHandlerMain->AddFunctionHandler(u"JobPool.SyncMain", JobFnOf<&TJobPool::SyncMainJob>(this));
  JobHandlerAsync = FRootHandler->AddGenericHandler(u"Async");
  JobHandlerAsync->GroupSet(u"Async");
  TJobPoolLocked locked(*this);
  // Workers pass over custom-processing groups, so "Main" jobs run only on the main thread through
  // TimerMessage.
  JobHandlerMain->FGroup->FCustomProcessing = true;
  // INT32_MAX, so the "Async" group is in effect never full.
  JobHandlerAsync->FGroup->FSimultaneousJobsMax = 2147483647;
}

void TJobPool::OnDestroy() {
  // A pool whose OnCreate never ran, or that was already torn down, has no lock and nothing to
  // free.
  if (FLock == nullptr) return;
  if (FActive) {
    Alert(u"Start was called earlier. Someone must also call JobPool.Shutdown, and no one did.");
    // Workers must not outlive the pool they run on.
    Shutdown();
  }
  std::vector<std::unique_ptr<TJobThread>> workers;
  {
    TJobPoolLocked locked(*this);
    // A worker that stopped the pool from inside its job may still be finishing that job.
    WaitForWorkersLocked();
    // Both lists are emptied into a local vector so the joins below happen without the lock; a
    // worker finishing its pass needs it.
    for (std::vector<std::unique_ptr<TJobThread>>* list : {&FTerminatedThreads, &FThreads}) {
      for (auto& thread : *list) workers.push_back(std::move(thread));
      list->clear();
    }
  }
  // Every worker is joined before anything it could use goes (and before its object is taken
  // apart: a destructor of the derived class would otherwise run while the thread ends).
  for (const auto& thread : workers) thread->WaitFor();
  workers.clear();
  if (FMessageWindowHandle != nullptr) {
    Platform().User().KillTimer(FMessageWindowHandle, kTimerId);
    Platform().User().DestroyWindow(FMessageWindowHandle);
    FMessageWindowHandle = nullptr;
  }
  FShutdownEvent->DeReference();
  FShutdownEvent = nullptr;
  // Teardown order: workers joined, window and shutdown event gone, retired handlers and groups
  // freed, the handler tree, then the groups, whose destructor alerts when a handler still uses
  // them, and the lock last, since each destructor takes it.
  std::vector<std::unique_ptr<TJobHandler>> retiredHandlers;
  std::vector<std::unique_ptr<TJobGroup>> retiredGroups;
  {
    TJobPoolLocked locked(*this);
    retiredHandlers.swap(FRetiredHandlers);
    retiredGroups.swap(FRetiredGroups);
  }
  retiredHandlers.clear();
  retiredGroups.clear();
  // Destroying the root frees the whole tree, and each handler erases itself from FHandlers.
  FRootHandler.reset();
  JobHandlerMain = nullptr;
  JobHandlerAsync = nullptr;
  std::vector<std::unique_ptr<TJobGroup>> groups;
  {
    TJobPoolLocked locked(*this);
    groups.swap(FGroups);
  }
  groups.clear();
  {
    TJobPoolLocked locked(*this);
    FHandlers.clear();
    FEvents.reset();
    FHangDetectionIsAliveFn = nullptr;
  }
  FLock.reset();
}

void TJobPool::Lock() { FLock->Acquire(); }

void TJobPool::UnLock() { FLock->Release(); }

// Releases the calling thread's holds down to the given depth; a depth of 1 with a count of 3
// means two releases. It does nothing if another thread holds the lock.
void TJobPool::ReleaseDeeperThan(TLock& lock, int32_t depth) {
  while (lock.IsTakenByCurrentThread() && lock.TakenCount() > depth) lock.Release();
}

// Releases one level of the pool lock for the call and takes it back when the call returns or
// raises, through TRelock's destructor. A thread holding the lock at a deeper nesting keeps it
// held; PauseUnlocked drops all levels instead. The call's result is passed through.
template <typename TCall>
auto TJobPool::Unlocked(TCall call) {
  struct TRelock {
    TJobPool& Pool;
    ~TRelock() { Pool.Lock(); }
  };
  UnLock();
  TRelock relock{*this};
  return call();
}

void TJobPool::IdleThreadsMinSet(int32_t count) {
  TJobPoolLocked locked(*this);
  FIdleThreadsMin = count;
}

void TJobPool::IdleThreadsMaxSet(int32_t count) {
  TJobPoolLocked locked(*this);
  FIdleThreadsMax = count;
}

void TJobPool::ThreadsMaxSet(int32_t count) {
  TJobPoolLocked locked(*this);
  FThreadsMax = count;
}

void TJobPool::OnBeforeJobExecuteSet(TBeforeJobExecute onBeforeJobExecute) {
  TJobPoolLocked locked(*this);
  // Copy-on-write: a new struct replaces the old one, while runs already holding the old shared
  // pointer keep using it.
  auto events = std::make_shared<TJobPoolEvents>(FEvents != nullptr ? *FEvents : TJobPoolEvents{});
  events->OnBeforeJobExecute = std::move(onBeforeJobExecute);
  FEvents = std::move(events);
}

void TJobPool::OnJobExceptionSet(TJobException onJobException) {
  TJobPoolLocked locked(*this);
  auto events = std::make_shared<TJobPoolEvents>(FEvents != nullptr ? *FEvents : TJobPoolEvents{});
  events->OnJobException = std::move(onJobException);
  FEvents = std::move(events);
}

void TJobPool::HangDetectionIsAliveFnSet(std::function<void()> isAlive) {
  TJobPoolLocked locked(*this);
  FHangDetectionIsAliveFn = std::move(isAlive);
}

void TJobPool::Start() {
  TJobPoolLocked locked(*this);
  // Starting also creates workers up to the idle minimum, the first of which becomes the watch
  // thread.
  FActive = true;
  CreateThreads();
}

// Order matters: the pool is marked inactive first so no worker picks up more work. Queued jobs
// are then aborted and destroyed, running ones flagged, and a parked main thread let go. Last,
// every worker is alerted so it sees the pool stopped and ends, and all are joined.
void TJobPool::Shutdown() {
  TJobPoolLocked locked(*this);
  FActive = false;
  FShutdownEvent->SetEvent();
  AbortAllJobs();
  // A main thread parked inside a job for a worker is let go: that worker may never end it.
  for (TEvent* stop : FParkedStops) stop->SetEvent();
  for (const auto& worker : FThreads) worker->Alert();
  WaitForWorkersLocked();
  FWatchThread = nullptr;
  FWatchAlerted = nullptr;
  TerminatedThreadsCleanup();
}

// Repeatedly picks any worker other than the calling thread and waits for it with the lock
// released; an exception from the wait is swallowed. It ends when only the calling worker, if any,
// is left in FThreads.
void TJobPool::WaitForWorkersLocked() {
  // Called from a job, the calling worker is not waited for (it runs this very call): it ends
  // after its job, seeing the pool stopped, and is freed with the pool.
  const win::DWORD self = CurrentThreadId();
  for (;;) {
    auto other = std::find_if(
        FThreads.begin(), FThreads.end(),
        [&](const std::unique_ptr<TJobThread>& worker) { return worker->ThreadId != self; });
    if (other == FThreads.end()) break;
    TJobThread* worker = other->get();
    Unlocked([&] {
      try {
        worker->WaitFor();
      } catch (...) {
      }
    });
    // A worker that ended without leaving the list (its step failed) leaves it here.
    auto it =
        std::find_if(FThreads.begin(), FThreads.end(),
                     [&](const std::unique_ptr<TJobThread>& own) { return own.get() == worker; });
    if (it != FThreads.end()) {
      FTerminatedThreads.push_back(std::move(*it));
      FThreads.erase(it);
    }
  }
}

// --- Scheduling ---

std::unique_ptr<TJob> TJobPool::ChooseFromGroupLocked(TJobGroup& group, uint64_t now,
                                                      uint64_t& next) {
  // With the group full, nothing is taken and next is left unchanged.
  if (group.FSimultaneousJobsCurrent >= group.FSimultaneousJobsMax) return nullptr;
  // Front to back: a JobUnique job whose function is running is passed over; the first other job
  // is taken if due, and if it is not due yet it ends the search and lowers next to its due time.
  // Example: with [A unique and running, B due in 30 ms], A is passed over, B is not due, next
  // becomes B's time, and nothing is returned.
  for (auto it = group.FJobs.begin(); it != group.FJobs.end(); ++it) {
    TJob& job = **it;
    if (job.FParams.HasKey(u"JobUnique") && JobInThreadsByFn(job.FFn) != nullptr) continue;
    if (job.FRunNotEarlierThan == 0 || job.FRunNotEarlierThan <= now) {
      std::unique_ptr<TJob> chosen = std::move(*it);
      group.FJobs.erase(it);
      return chosen;
    }
    next = std::min(next, job.FRunNotEarlierThan);
    return nullptr;
  }
  return nullptr;
}

// A null worker means the main thread, which takes only from "Main". Workers take from every other
// group in FGroups order, and the first group offering a job wins.
std::unique_ptr<TJob> TJobPool::ChooseJobLocked(TJobThread* worker, uint64_t now, uint64_t& next) {
  // GroupByNameLocked creates "Main" if it is absent, so the dereference always has a group.
  if (worker == nullptr) return ChooseFromGroupLocked(*GroupByNameLocked(u"Main"), now, next);
  for (const auto& group : FGroups) {
    if (group->FCustomProcessing) continue;
    if (std::unique_ptr<TJob> job = ChooseFromGroupLocked(*group, now, next)) return job;
  }
  return nullptr;
}

// Called with the lock held, once, and with the job already out of its queue and owned here. The
// job is counted in its group, run with the lock released, and its figures and completion
// recorded. It is then either destroyed, or re-queued when "JobRepeat" or "JobNextDelay" is set
// and it was neither aborted nor the pool stopped.
void TJobPool::RunJobLocked(TJobThread* worker, std::unique_ptr<TJob> job) {
  if (worker != nullptr) {
    worker->FJob = job.get();
    if (!job->FNoLogging) {
      // Not a thread_local buffer: with MinGW a thread's end can release its thread-local
      // storage before the destructors of the objects in it run, and a worker's end then freed
      // whatever the released memory had come to hold (heap corruption under Wine).
      worker->FJobNameBuffer.assign(u"Job: ").append(job->FName);
      worker->NameSet(worker->FJobNameBuffer);
    }
  } else {
    FJobInMainThread = job.get();
  }
  job->FJobThread = worker;
  TJobGroup* group = job->FGroup;
  ++group->FSimultaneousJobsCurrent;
  // The watch thread is about to be busy: more workers are started to restore the idle minimum,
  // and an idle worker takes over watching timers and alerts.
  if (worker != nullptr && worker == FWatchThread) {
    CreateThreads();
    SetNewWatchThread();
  }
  job->FnToCallPrepare();
  // The run keeps the events it begins with, even when they are replaced meanwhile.
  const std::shared_ptr<const TJobPoolEvents> events = FEvents;
  Unlocked([&] { job->ExecuteFnsWith(events.get()); });
  job->PerformanceCalculateAverages();
  // Completion waiters fire after the figures are updated; the destructor later finds none left.
  job->EventsCall(jetOnCompletion);
  --group->FSimultaneousJobsCurrent;
  if (worker != nullptr) {
    worker->FJob = nullptr;
    if (!job->FNoLogging) worker->NameSet(u"JobPool [Idle]");
  } else {
    FJobInMainThread = nullptr;
  }
  job->FJobThread = nullptr;
  const bool again = job->FParams.HasKey(u"JobRepeat") || job->FParams.HasKey(u"JobNextDelay");
  if (!again || job->FAborted || !FActive) {
    job.reset();
    ReleaseRetiredLocked();
    return;
  }
  int64_t delay = 0;
  if (job->FParams.HasKey(u"JobNextDelay")) {
    // The one-shot delay is deleted, so the next run falls back to "JobRepeat" if set, or ends the
    // job if neither key is set again. Example: "JobRepeat" 1000 re-queues the job due 1000 ms
    // from now, and a negative value counts as 0.
    delay = ParamInt(job->FParams, u"JobNextDelay");
    job->FParams.Delete(TVariant(u"JobNextDelay"));
  } else {
    delay = ParamInt(job->FParams, u"JobRepeat");
  }
  job->FRunNotEarlierThan =
      JobPoolNow() + static_cast<uint64_t>(std::max<int64_t>(delay, 0)) * kJobTicksPerMs;
  // Due now (a delay of 0) must still sort among the timed jobs, after those waiting already.
  if (job->FRunNotEarlierThan == 0) job->FRunNotEarlierThan = 1;
  group->Add(std::move(job));
  // After each run, retired handlers and groups that no running job uses any more are freed.
  ReleaseRetiredLocked();
}

// Breadth-first, starting with the handler itself; the caller holds the lock.
std::vector<TJobHandler*> TJobPool::SubtreeOf(TJobHandler* handler) {
  std::vector<TJobHandler*> subtree{handler};
  for (size_t i = 0; i < subtree.size(); ++i) {
    for (const auto& child : subtree[i]->FChildren) subtree.push_back(child.get());
  }
  return subtree;
}

std::set<const TJobHandler*> TJobPool::SubtreeSetOf(TJobHandler* handler) {
  const std::vector<TJobHandler*> subtree = SubtreeOf(handler);
  return {subtree.begin(), subtree.end()};
}

// A job uses a handler set when its own handler or any handler in its call list is in it.
bool TJobPool::JobUses(const TJob& job, const std::set<const TJobHandler*>& handlers) {
  if (handlers.count(job.FHandler) != 0) return true;
  for (const TJobFnCallInfo& call : job.FFnList) {
    if (handlers.count(call.Handler) != 0) return true;
  }
  return false;
}

bool TJobPool::InTreeLocked(const TJobHandler* handler) const {
  // Compares pointer values only, never dereferencing the one asked about, so a handler already
  // freed can be tested; the whole tree is walked on every call.
  const std::vector<TJobHandler*> all = SubtreeOf(FRootHandler.get());
  return std::find(all.begin(), all.end(), handler) != all.end();
}

// Lists each worker's current job with its thread id, plus the main thread's job.
std::vector<std::pair<TJob*, win::DWORD>> TJobPool::RunningJobsLocked() const {
  std::vector<std::pair<TJob*, win::DWORD>> running;
  for (const auto& worker : FThreads) {
    if (worker->FJob != nullptr) running.emplace_back(worker->FJob, worker->ThreadId);
  }
  if (FJobInMainThread != nullptr) running.emplace_back(FJobInMainThread, FMainThreadId);
  return running;
}

// Unlike Unlocked, this drops every level of this thread's holds for 10 ms, so the jobs being
// waited for can finish and take the lock.
void TJobPool::PauseUnlocked() {
  FLock->TempUnLockAll();
  Platform().Clock().Sleep(10);
  FLock->TempReLockAll();
}

void TJobPool::ReleaseRetiredLocked() {
  if (FRetiredHandlers.empty() && FRetiredGroups.empty()) return;
  const std::vector<std::pair<TJob*, win::DWORD>> running = RunningJobsLocked();
  for (auto it = FRetiredHandlers.begin(); it != FRetiredHandlers.end();) {
    // A retired handler stays until no running job uses it or any of its descendants.
    const std::set<const TJobHandler*> subtree = SubtreeSetOf(it->get());
    bool used = false;
    for (const auto& job : running) used = used || JobUses(*job.first, subtree);
    it = used ? it + 1 : FRetiredHandlers.erase(it);
  }
  // A group goes after the handlers that had it as their own.
  for (auto it = FRetiredGroups.begin(); it != FRetiredGroups.end();) {
    it = (*it)->FSimultaneousJobsCurrent > 0 ? it + 1 : FRetiredGroups.erase(it);
  }
}

// With the lock held, runs jobs until none is due. ms returns the wait in whole milliseconds until
// the next timed job, or kNoDueJob when none is queued. Between jobs the main thread pumps its
// messages; a WM_QUIT marks the application as terminating, and from then on this returns at once
// on the main thread.
void TJobPool::ExecuteJobs(TJobThread* worker, uint32_t& ms) {
  ms = kNoDueJob;
  // This look at the groups finds every job queued so far: the next one needs an alert again.
  if (worker != nullptr && worker == FWatchAlerted) FWatchAlerted = nullptr;
  while (FActive) {
    if (worker == nullptr) {
      if (FApplicationTerminating) break;
      FMainThreadProcessMessages = true;
      const bool goOn = Unlocked([&] { return ProcessMainMessages(); });
      FMainThreadProcessMessages = false;
      if (!goOn) {
        FApplicationTerminating = true;
        break;
      }
      if (!FActive) break;
    }
    uint64_t next = UINT64_MAX;
    const uint64_t now = JobPoolNow();
    if (std::unique_ptr<TJob> job = ChooseJobLocked(worker, now, next)) {
      RunJobLocked(worker, std::move(job));
    } else {
      if (next != UINT64_MAX) {
        // Whole milliseconds, rounded up: a wait never ends before the job is due.
        const uint64_t wait = next > now ? (next - now + kJobTicksPerMs - 1) / kJobTicksPerMs : 0;
        // Capped one below kNoDueJob, so a far-off job never reads as no job.
        ms = static_cast<uint32_t>(std::min<uint64_t>(wait, kNoDueJob - 1));
      }
      // A wait of 0 means a job became due since it was looked for, so the loop tries again.
      if (ms != 0) break;
    }
    if (worker != nullptr && worker->IsTerminated()) break;
  }
}

bool TJobPool::ProcessMainMessages() {
  TPlatformUser& user = Platform().User();
  win::MSG message{};
  // Each message is only peeked at first, so that a WM_QUIT can be left in the queue; the result
  // is false when one is found.
  while (user.PeekMessageW(&message, nullptr, 0, 0, win::PM_NOREMOVE)) {
    // WM_QUIT stays for the application's own loop.
    if (message.message == win::WM_QUIT) return false;
    if (!user.PeekMessageW(&message, nullptr, 0, 0, win::PM_REMOVE)) break;
    user.TranslateMessage(&message);
    user.DispatchMessageW(&message);
  }
  return true;
}

// The caller holds the lock. For other groups the watch thread is alerted at most once until its
// next pass, which clears FWatchAlerted. For "Main", one WM_TIMER is posted unless processing is
// already scheduled or running; TimerMessage clears the flag when it is done.
void TJobPool::NewJobAlert(TJobGroup* group) {
  if (group->FName != u"Main") {
    // One alert until the watch thread has looked: it sees every job queued before then.
    if (FWatchThread != nullptr && FWatchThread != FWatchAlerted) {
      FWatchThread->Alert();
      FWatchAlerted = FWatchThread;
    }
    return;
  }
  if (FMainThreadProcessingScheduled || FMessageWindowHandle == nullptr) return;
  FMainThreadProcessingScheduled = true;
  Platform().User().PostMessageW(FMessageWindowHandle, win::WM_TIMER, 0, 0);
}

size_t TJobPool::IdleThreadCountLocked() {
  size_t idle = 0;
  // A worker counts as idle while it has no current job.
  for (const auto& thread : FThreads) idle += thread->FJob == nullptr ? 1 : 0;
  return idle;
}

size_t TJobPool::IdleThreadCount() {
  TJobPoolLocked locked(*this);
  return IdleThreadCountLocked();
}

size_t TJobPool::ThreadCount() {
  TJobPoolLocked locked(*this);
  return FThreads.size();
}

bool TJobPool::IsWatchThread(const TJobThread* thread) {
  TJobPoolLocked locked(*this);
  return FWatchThread == thread;
}

// Starts workers until the idle count reaches FIdleThreadsMin or the worker count reaches
// FThreadsMax. A new worker has no job, so it counts as idle at once; with a minimum of 1 and
// three busy workers, exactly one is started.
void TJobPool::CreateThreads() {
  while (static_cast<int32_t>(IdleThreadCountLocked()) < FIdleThreadsMin &&
         static_cast<int32_t>(FThreads.size()) < FThreadsMax) {
    TJobThread* thread = FThreads.emplace_back(std::make_unique<TJobThread>(*this)).get();
    thread->Start();
    if (FWatchThread == nullptr) FWatchThread = thread;
  }
}

// The first idle worker becomes the watch thread and is alerted at once. With none idle, the role
// stays empty until a worker claims it in DoExecute.
void TJobPool::SetNewWatchThread() {
  FWatchThread = nullptr;
  for (const auto& thread : FThreads) {
    if (thread->FJob == nullptr) {
      FWatchThread = thread.get();
      thread->Alert();
      FWatchAlerted = thread.get();
      return;
    }
  }
}

void TJobPool::TerminatedThreadsCleanup() {
  TJobPoolLocked locked(*this);
  while (!FTerminatedThreads.empty()) {
    std::unique_ptr<TJobThread> thread = std::move(FTerminatedThreads.front());
    // Each worker leaves the list before it is joined and is destroyed at the end of its
    // iteration.
    FTerminatedThreads.erase(FTerminatedThreads.begin());
    // Joined before it is taken apart (see the module's end).
    thread->WaitFor();
  }
}

TJobGroup* TJobPool::GroupByName(std::u16string_view name) {
  TJobPoolLocked locked(*this);
  return GroupByNameLocked(name);
}

TJobGroup* TJobPool::GroupByNameLocked(std::u16string_view name) {
  for (const auto& group : FGroups) {
    // Names compare without regard to case; an unknown name creates a new group, so the result is
    // never null.
    if (TextEqualsIgnoreCase(group->FName, name)) return group.get();
  }
  FGroups.push_back(std::make_unique<TJobGroup>(*this, name));
  return FGroups.back().get();
}

bool TJobPool::HandlerInGroupExists(TJobGroup* group) {
  TJobPoolLocked locked(*this);
  for (const TJobHandler* handler : FHandlers) {
    // Only a handler's own group counts here, not one inherited from a parent.
    if (handler->FGroup == group) return true;
  }
  return false;
}

// --- The main thread ---

intptr_t VARDENO_WINAPI TJobPool::WindowProcedure(win::HWND window, uint32_t message,
                                                  uintptr_t wParam, intptr_t lParam) {
  TPlatformUser& user = Platform().User();
  auto* pool = reinterpret_cast<TJobPool*>(user.GetWindowLongPtrW(window, win::GWLP_USERDATA));
  // WM_TIMER, whether posted by NewJobAlert or fired by the timer, runs "Main" jobs. It is ignored
  // while the main thread is already pumping messages inside ExecuteJobs, which keeps job
  // processing from being entered again from there.
  if (message == win::WM_TIMER && pool != nullptr) {
    if (!pool->FMainThreadProcessMessages) pool->TimerMessage();
    return 0;
  }
  return user.DefWindowProcW(window, message, wParam, lParam);
}

void TJobPool::TimerMessage() {
  TJobPoolLocked locked(*this);
  // Any pending timer is dropped first; it is armed again below if a timed "Main" job remains.
  Platform().User().KillTimer(FMessageWindowHandle, kTimerId);
  // Set during the run so NewJobAlert posts nothing while due jobs are being taken anyway.
  FMainThreadProcessingScheduled = true;
  uint32_t ms = kNoDueJob;
  ExecuteJobs(nullptr, ms);
  FMainThreadProcessingScheduled = false;
  if (ms != kNoDueJob && Verify(ms != 0)) {
    Platform().User().SetTimer(FMessageWindowHandle, kTimerId, ms, nullptr);
  }
}

// From a thread other than the main one, this queues SyncMainJob on "Main" and waits until the
// main thread runs it, or until the job ends without running. stopEvent is set only when the main
// thread parked; passing it to SyncWithMainThreadEnd lets the main thread go. On the main thread
// it does nothing and leaves stopEvent null. The event pointers travel as text parameters.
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
    TJobPoolLocked locked(*this);
    const int64_t id =
        JobHandlerMain->Add(FlexArrayOf({u"StartEvent", PointerToText(startEvent), u"StopEvent",
                                         PointerToText(stop), u"Parked", PointerToText(&parked)}),
                            JobFnOf<&TJobPool::SyncMainJob>(this));
    // The start event is also set when the job ends without the main thread having come to it
    // (aborted, the pool shut down): the wait has an end either way.
    if (TJob* job = id > 0 ? JobById(id) : nullptr) {
      // Attached within the same lock hold that queued the job, so the main thread cannot take the
      // job before its completion waiter is in place.
      job->EventAttach(startEvent, jetOnCompletion);
    } else {
      startEvent->SetEvent();
    }
  }
  startEvent->Wait(win::INFINITE);
  startEvent->DeReference();
  // parked lives on this stack; SyncMainJob writes it before setting the start event and never
  // touches it after, so reading it once the wait ends is in step.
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
  // Sets the stop event to let the parked main thread go, then drops the caller's reference.
  if (stopEvent == nullptr || CurrentThreadId() == FMainThreadId) return;
  stopEvent->SetEvent();
  stopEvent->DeReference();
}

// Runs on the main thread. The stop event goes into FParkedStops so Shutdown can set it, and the
// main thread blocks on it until the worker calls SyncWithMainThreadEnd. It leaves the list
// afterwards, and its own reference is dropped whether it parked or not.
void TJobPool::SyncMainJob(TJob& job) {
  auto* start = static_cast<TEvent*>(TextToPointer(job.ParamGet(u"StartEvent").AsText()));
  auto* stop = static_cast<TEvent*>(TextToPointer(job.ParamGet(u"StopEvent").AsText()));
  auto* parked = static_cast<std::atomic<int>*>(TextToPointer(job.ParamGet(u"Parked").AsText()));
  if (start == nullptr || stop == nullptr || parked == nullptr) return;
  bool park = false;
  {
    TJobPoolLocked locked(*this);
    // Shutdown lets a parked main thread go; after it, the main thread is not parked at all.
    park = FActive.load();
    if (park) FParkedStops.push_back(stop);
    parked->store(park ? 2 : 1);
  }
  // The worker may leave at once now: parked is not touched again.
  start->SetEvent();
  if (park) stop->Wait(win::INFINITE);
  {
    TJobPoolLocked locked(*this);
    std::erase(FParkedStops, stop);
  }
  stop->DeReference();
}

bool TJobPool::MainThreadHasMessages() {
  Verify(CurrentThreadId() == FMainThreadId);
  // GetQueueStatus with QS_ALLINPUT gives a non-zero value when any input or message is waiting.
  return Platform().User().GetQueueStatus(win::QS_ALLINPUT) != 0;
}

bool TJobPool::MainThreadHasStuffToDo() {
  AlertIfUsed();
  std::function<void()> isAlive;
  {
    TJobPoolLocked locked(*this);
    // The hang-detection callback is copied under the lock and called outside it.
    isAlive = FHangDetectionIsAliveFn;
  }
  if (isAlive) isAlive();
  return MainThreadHasMessages() || GroupByName(u"Main")->HasJobsWaiting();
}

// --- Finding and stopping jobs ---

void TJobPool::ApplyFnToAllJobs(TFlexArray& params, TAllJobFn fn) {
  // The lock is held for the whole walk. Queued jobs of every group are visited first, then each
  // worker's running job, then the main thread's; the visitor stops the walk by clearing its
  // continue flag.
  TJobPoolLocked locked(*this);
  bool goOn = true;
  for (size_t g = 0; g < FGroups.size() && goOn; ++g) {
    const std::deque<std::unique_ptr<TJob>>& jobs = FGroups[g]->FJobs;
    // A copy: the visit may remove (and destroy) the job it is given.
    std::vector<TJob*> waiting;
    for (const auto& job : jobs) waiting.push_back(job.get());
    for (TJob* job : waiting) {
      auto same = [&](const std::unique_ptr<TJob>& own) { return own.get() == job; };
      if (std::none_of(jobs.begin(), jobs.end(), same)) continue;
      (this->*fn)(job, params, goOn);
      if (!goOn) break;
    }
  }
  if (!goOn) return;
  for (const auto& thread : FThreads) {
    if (thread->FJob == nullptr) continue;
    (this->*fn)(thread->FJob, params, goOn);
    if (!goOn) return;
  }
  if (FJobInMainThread != nullptr) (this->*fn)(FJobInMainThread, params, goOn);
}

// The match comes back as pointer text under "Result". Each caller shown holds the pool lock, so
// the pointer stays valid while it is used.
TJob* TJobPool::JobById(int64_t aJobId) {
  if (!Verify(aJobId > 0)) return nullptr;
  TFlexArray params = FlexArrayOf({u"Id", aJobId});
  ApplyFnToAllJobs(params, &TJobPool::FnJobById);
  if (!params.HasKey(u"Result")) return nullptr;
  return static_cast<TJob*>(TextToPointer(params.GetValueByKey(TVariant(u"Result")).AsText()));
}

void TJobPool::FnJobById(TJob* job, TFlexArray& params, bool& bContinueApplying) {
  if (job->FId == ParamInt(params, u"Id")) {
    params.SetKeyAndValue(TVariant(u"Result"), TVariant(PointerToText(job)));
    // The first match ends the walk.
    bContinueApplying = false;
  }
}

void TJobPool::AbortAllJobs() {
  // With no "JobFn" key, FnAbort aborts every job: queued ones are destroyed, running ones
  // flagged.
  TFlexArray params;
  ApplyFnToAllJobs(params, &TJobPool::FnAbort);
}

void TJobPool::AbortJobsByFn(TJobFn aJobFn) {
  // The function is carried as method text so it can travel in the parameter array.
  TFlexArray params = FlexArrayOf({u"JobFn", MethodToText(aJobFn.AsMethod())});
  ApplyFnToAllJobs(params, &TJobPool::FnAbort);
}

void TJobPool::FnAbort(TJob* job, TFlexArray& params, bool&) {
  if (params.HasKey(u"JobFn") &&
      !MethodsEqual(job->FFn.AsMethod(),
                    TextToMethod(params.GetValueByKey(TVariant(u"JobFn")).AsText()))) {
    return;
  }
  job->Abort();
}

// True when the job is unknown (ids of 0 or below included), was taken out of its queue, or
// finished within the timeout. A running job with a timeout of 0 gives false. The completion
// waiter is attached before the lock is released, so the job's end cannot be missed.
bool TJobPool::AbortJob(int64_t aJobId, uint32_t aTimeout) {
  TJobPoolLocked locked(*this);
  TJob* job = aJobId > 0 ? JobById(aJobId) : nullptr;
  if (job == nullptr) return true;
  bool result = job->Abort();
  if (!result && aTimeout != 0) {
    TEvent* completed = job->EventAdd(jetOnCompletion);
    result = Unlocked([&] { return completed->Wait(aTimeout); });
    completed->DeReference();
  }
  return result;
}

TJob* TJobPool::JobInThreadsByFn(const TJobFn& fn) {
  // The main thread's job is checked before the workers'.
  if (FJobInMainThread != nullptr && FJobInMainThread->FFn == fn) return FJobInMainThread;
  for (const auto& thread : FThreads) {
    if (thread->FJob != nullptr && thread->FJob->FFn == fn) return thread->FJob;
  }
  return nullptr;
}

TJobThread* TJobPool::ThreadById(win::DWORD threadId) {
  for (const auto& thread : FThreads) {
    if (thread->ThreadId == threadId) return thread.get();
  }
  return nullptr;
}

TJobThread* TJobPool::JobThreadByThreadId(win::DWORD threadId) {
  Verify(threadId != FMainThreadId);
  Verify(FLock->IsTakenByCurrentThread());
  return ThreadById(threadId);
}

// nullptr when the calling thread is neither the main thread nor a pool worker, or has no job at
// the moment.
TJob* TJobPool::CurrentJob() {
  TJobPoolLocked locked(*this);
  const win::DWORD self = CurrentThreadId();
  if (self == FMainThreadId) return FJobInMainThread;
  TJobThread* thread = ThreadById(self);
  return thread != nullptr ? thread->FJob : nullptr;
}

void TJobPool::WaitFor(std::u16string_view, const TFlexArray&) {
  // Stops unconditionally.
  StopIf(true, u"WaitFors are not fully implemented - do not use");
}

// --- Reports ---

void TJobPool::PerformanceInfoGet(TJobHandler* handler, TFlexArray& result) {
  // Entries are keyed "HandlerInfo0", "HandlerInfo1" and so on, one per handler, parent before
  // children, each holding a flex array as text; the number comes from the result's count so far.
  result.Clear();
  PerformanceInfoCompose(result, handler != nullptr ? handler : FRootHandler.get(), 0);
}

void TJobPool::PerformanceInfoCompose(TFlexArray& result, TJobHandler* handler, int level) {
  TJobPoolLocked locked(*this);
  TFlexArray info;
  info.SetKeyAndValue(TVariant(u"Handler"), TVariant(handler->FName));
  if (handler->FGroup != nullptr)
    info.SetKeyAndValue(TVariant(u"Group"), TVariant(handler->FGroup->FName));
  info.SetKeyAndValue(TVariant(u"Level"), TVariant(static_cast<int32_t>(level)));
  const TJobHandlerFigures& figures = handler->FFigures;
  // Timing figures are added only for handlers that have run at least once.
  if (figures.RunsCount > 0) {
    const std::pair<const char16_t*, TVariant> values[] = {
        {u"Runs", TVariant(figures.RunsCount)},
        {u"TimeMin", TVariant(figures.TimeMin)},
        {u"TimeMax", TVariant(figures.TimeMax)},
        {u"TimeTotal", TVariant(figures.TimeTotal)},
        {u"TimeAverageLast100", TVariant(figures.TimeAverageLast100)},
        {u"CyclesMin", TVariant(figures.CyclesMin)},
        {u"CyclesMax", TVariant(figures.CyclesMax)},
        {u"CyclesTotal", TVariant(figures.CyclesTotal)},
        {u"UserModeTimeMin", TVariant(figures.UserModeTimeMin)},
        {u"UserModeTimeMax", TVariant(figures.UserModeTimeMax)},
        {u"UserModeTimeTotal", TVariant(figures.UserModeTimeTotal)},
        {u"KernelTimeMin", TVariant(figures.KernelTimeMin)},
        {u"KernelTimeMax", TVariant(figures.KernelTimeMax)},
        {u"KernelTimeTotal", TVariant(figures.KernelTimeTotal)},
    };
    for (const auto& [key, value] : values) info.SetKeyAndValue(TVariant(key), value);
  }
  result.SetKeyAndValue(TVariant(u"HandlerInfo" + IntToText(result.Count())),
                        TVariant(info.ToString()));
  for (const auto& child : handler->FChildren)
    PerformanceInfoCompose(result, child.get(), level + 1);
}

void TJobPool::DebugListHandlers(TArrayOfStrings& lines, TJobHandler* handler, int level) {
  TJobPoolLocked locked(*this);
  // Two spaces of indent per tree level; one line per handler, parent before children.
  std::u16string line(static_cast<size_t>(level) * 2, u' ');
  line += handler->FName + u" (" + handler->HandlerTypeAsString() + u")";
  if (handler->FGroup != nullptr) line += u" (Group: " + handler->FGroup->FName + u")";
  // The function's code and data pointers, in hex of at least 8 digits.
  line += u" Fn: " + IntToHex(reinterpret_cast<uintptr_t>(handler->FFn.Code), 8) + u"-" +
          IntToHex(reinterpret_cast<uintptr_t>(handler->FFn.Data), 8);
  line += u" Handler Performance: " + handler->FName;
  const TJobHandlerFigures& figures = handler->FFigures;
  if (figures.RunsCount == 0) {
    line += u" <Not yet run> ";
  } else {
    auto text = [](int64_t value) { return VariantAsText(TVariant(value)); };
    line += u" TimeMin: " + text(figures.TimeMin) + u" TimeMax: " + text(figures.TimeMax) +
            u" MinKernell: " + text(figures.KernelTimeMin) + u" MaxKernell: " +
            text(figures.KernelTimeMax) + u" UserModeTimeMin: " + text(figures.UserModeTimeMin) +
            u" UserModeTimeMax:" + text(figures.UserModeTimeMax) + u" Runs: " +
            text(figures.RunsCount);
  }
  lines.push_back(line);
  for (const auto& child : handler->FChildren) DebugListHandlers(lines, child.get(), level + 1);
}

// Only a job running on a worker has a thread to ask. Queued jobs, unknown ids and jobs on the
// main thread, whose FJobThread stays null, give "Job not found". The provider is called outside
// the lock, and an empty string is returned when none is installed.
std::u16string TJobPool::JobGetCallstack(int64_t aJobId) {
  uint32_t threadId = 0;
  {
    TJobPoolLocked locked(*this);
    TJob* job = aJobId > 0 ? JobById(aJobId) : nullptr;
    if (job != nullptr && job->FJobThread != nullptr) threadId = job->FJobThread->ThreadId;
  }
  if (threadId == 0) return u"Job not found";
  TThreadCallstackProvider provider = GCallstackProvider.load();
  return provider != nullptr ? provider(threadId) : std::u16string();
}
