// The Sim's kernel events on the machine's clock, and the running process's threads.
#include <algorithm>
#include <chrono>
#include <condition_variable>

#include "lib/host/uHost.h"
#include "lib/platform/uPlatformSim.h"

// One kernel event, shared by every handle that names it. Waiters hold it through a shared_ptr, so
// it outlives CloseHandle while they wait.
struct TSimThreads::TEvent {
  TEvent(bool manualReset, bool set) : ManualReset(manualReset), Set(set) {}

  TMutex Lock;
  std::condition_variable Changed;  // with Lock
  // Fixed at creation. A later CreateEventW with the same name cannot change it.
  bool ManualReset = false;
  bool Set GUARDED_BY(Lock) = false;
  // Counts ClockMoved calls, so a driven wait sees each move.
  uint64_t ClockMoves GUARDED_BY(Lock) = 0;
  // TSimThreads::FLock: the owner's lock, which an annotation here cannot name.
  size_t Handles = 0;
};

TSimThreads::TSimThreads(TSimMachine& machine) : FMachine(machine) {}

TSimThreads::~TSimThreads() = default;

// Returns a shared owner so the caller can use the event after FLock is released, even if the
// handle is closed meanwhile.
std::shared_ptr<TSimThreads::TEvent> TSimThreads::EventOf(win::HANDLE handle) const {
  TMutexLock guard(FLock);
  auto it = FHandles.find(reinterpret_cast<uintptr_t>(handle));
  return it != FHandles.end() ? it->second : nullptr;
}

win::HANDLE TSimThreads::CreateEventW(bool manualReset, bool initialState,
                                      std::u16string_view name) {
  TMutexLock guard(FLock);
  std::shared_ptr<TEvent> event;
  bool existed = false;
  if (!name.empty()) {
    auto it = FNamed.find(std::u16string(name));
    // Names map to weak_ptrs, so a name whose event is gone counts as unused.
    if (it != FNamed.end()) event = it->second.lock();
    existed = event != nullptr;
  }
  // A found named event keeps its own reset mode and state; the arguments only shape a new event.
  if (event == nullptr) {
    event = std::make_shared<TEvent>(manualReset, initialState);
    if (!name.empty()) FNamed[std::u16string(name)] = event;
  }
  // Each call makes a new handle, so two opens of one name give two handles, both counted in
  // Handles.
  ++event->Handles;
  const uintptr_t handle = FNextHandle;
  FNextHandle += 4;
  FHandles.emplace(handle, std::move(event));
  SimSetLastError(existed ? win::ERROR_ALREADY_EXISTS : win::ERROR_SUCCESS);
  return reinterpret_cast<win::HANDLE>(handle);
}

bool TSimThreads::SetEvent(win::HANDLE handle) {
  std::shared_ptr<TEvent> event = EventOf(handle);
  if (event == nullptr) {
    SimSetLastError(win::ERROR_INVALID_HANDLE);
    return false;
  }
  TMutexLock guard(event->Lock);
  event->Set = true;
  event->Changed.notify_all();
  return true;
}

bool TSimThreads::ResetEvent(win::HANDLE handle) {
  std::shared_ptr<TEvent> event = EventOf(handle);
  if (event == nullptr) {
    SimSetLastError(win::ERROR_INVALID_HANDLE);
    return false;
  }
  TMutexLock guard(event->Lock);
  event->Set = false;
  return true;
}

win::DWORD TSimThreads::WaitForSingleObject(win::HANDLE handle, win::DWORD milliseconds) {
  std::shared_ptr<TEvent> event = EventOf(handle);
  if (event == nullptr) {
    SimSetLastError(win::ERROR_INVALID_HANDLE);
    return win::WAIT_FAILED;
  }
  TSimClock& clock = FMachine.Clock();
  const bool forever = milliseconds == win::INFINITE;
  // A zero time-out makes the deadline now, so the call only polls. A set event yields
  // WAIT_OBJECT_0; otherwise the call returns WAIT_TIMEOUT at once.
  const uint64_t deadline = clock.GetTickCount64() + milliseconds;
  TMutexLock lock(event->Lock);
  // Counts blocked waiters for WaitingThreadCount, so a thread can be seen inside the wait before
  // the clock is moved.
  FWaiting.fetch_add(1);
  win::DWORD result = win::WAIT_TIMEOUT;
  for (;;) {
    if (event->Set) {
      // An auto-reset event releases one waiter. The first to take the lock clears Set, and the
      // others loop and wait again.
      if (!event->ManualReset) event->Set = false;
      result = win::WAIT_OBJECT_0;
      break;
    }
    const uint64_t now = clock.GetTickCount64();
    if (!forever && now >= deadline) break;
    // While the clock is driven, time passes only through ClockMoved. So an untimed wait is woken
    // by it, and the loop re-reads the clock against the deadline.
    if (forever || clock.IsDriven()) {
      // Set, or a move of the clock (ClockMoved takes the event's lock to tell it).
      event->Changed.wait(lock.Native());
    } else {
      event->Changed.wait_for(lock.Native(), std::chrono::milliseconds(deadline - now));
    }
  }
  FWaiting.fetch_sub(1);
  return result;
}

bool TSimThreads::CloseHandle(win::HANDLE handle) {
  TMutexLock guard(FLock);
  auto it = FHandles.find(reinterpret_cast<uintptr_t>(handle));
  if (it == FHandles.end()) {
    SimSetLastError(win::ERROR_INVALID_HANDLE);
    return false;
  }
  // When the last handle goes, the name is freed, so a later CreateEventW with that name makes a
  // new event.
  if (--it->second->Handles == 0) {
    std::erase_if(FNamed, [&](const auto& named) { return named.second.lock() == it->second; });
  }
  FHandles.erase(it);
  return true;
}

void TSimThreads::ClockMoved() {
  // Entries are copied under FLock, then each event is told under its own lock, so the two locks
  // are never held together here. Taking the event's lock ensures a waiter between its checks and
  // its wait cannot miss the move.
  std::vector<std::shared_ptr<TEvent>> events;
  {
    TMutexLock guard(FLock);
    for (const auto& entry : FHandles) events.push_back(entry.second);
  }
  for (const auto& event : events) {
    TMutexLock guard(event->Lock);
    ++event->ClockMoves;
    event->Changed.notify_all();
  }
}

bool TSimThreads::GetThreadTimes(uint64_t* kernelTime, uint64_t* userTime) {
  if (kernelTime == nullptr || userTime == nullptr) {
    SimSetLastError(win::ERROR_INVALID_PARAMETER);
    return false;
  }
  return HostThreadTimes(kernelTime, userTime);
}

bool TSimThreads::QueryThreadCycleTime(uint64_t* cycles) {
  if (cycles == nullptr) {
    SimSetLastError(win::ERROR_INVALID_PARAMETER);
    return false;
  }
  *cycles = HostThreadCycles();
  return true;
}

void TSimThreads::SetThreadNameForDebugger(win::DWORD threadId, std::u16string_view name) {
  TMutexLock guard(FLock);
  FThreadNames[threadId].assign(name);  // the thread's earlier name's memory serves again
}

std::u16string TSimThreads::DebuggerThreadName(win::DWORD threadId) const {
  TMutexLock guard(FLock);
  auto it = FThreadNames.find(threadId);
  return it != FThreadNames.end() ? it->second : std::u16string();
}

size_t TSimThreads::OpenEventHandleCount() const {
  TMutexLock guard(FLock);
  return FHandles.size();
}

size_t TSimThreads::WaitingThreadCount() const { return FWaiting.load(); }
