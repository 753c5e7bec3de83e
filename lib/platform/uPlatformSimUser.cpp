// The Sim's windows and message queues: classes, windows owned by threads, posted and sent
// messages, timers on the machine's clock.
#include <algorithm>
#include <chrono>

#include "lib/platform/uPlatformSim.h"
#include "lib/platform/uPlatformText.h"

namespace {

// Both bounds at zero means no filter; otherwise the range is inclusive. So min = max = WM_TIMER
// lets only WM_TIMER through.
bool InFilter(uint32_t number, uint32_t filterMin, uint32_t filterMax) {
  return (filterMin == 0 && filterMax == 0) || (number >= filterMin && number <= filterMax);
}

// A real-time wait slice while the clock is not driven: timers and time-outs are looked at
// again at least this often.
constexpr auto kRealTimeSlice = std::chrono::milliseconds(5);

}  // namespace

// A window of the running process, which has a procedure, or one added by AddForeignWindow, which
// has no procedure and a non-zero ProcessId.
struct TSimUser::TWindow {
  win::WNDPROC Procedure = nullptr;
  std::u16string ClassName;
  std::u16string Title;
  win::DWORD ThreadId = 0;
  win::HWND Parent = nullptr;
  intptr_t UserData = 0;
  win::DWORD ProcessId = 0;  // another process's window; 0 for the running process's
  win::DWORD Style = 0;
  win::DWORD ExStyle = 0;
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  // Counts each change from hidden to visible, including creation with WS_VISIBLE.
  int TimesShown = 0;
  // Set whenever the window becomes visible. Only DefWindowProcW's WM_PAINT or PaintImage clears
  // it, and until then TakeLocked keeps producing WM_PAINT.
  bool PaintPending = false;
  int Paints = 0;
  // These and Paints record the last PaintImage call.
  int PaintedWidth = 0;
  int PaintedHeight = 0;
  uint32_t PaintedCentre = 0;
  bool PaintedBackground = false;
};

// A message sent from another thread, waiting for the window's thread to run it.
struct TSimUser::TSent {
  win::HWND Window;
  uint32_t Message;
  uintptr_t WParam;
  intptr_t LParam;
  // The window's thread writes Done and Result under FLock, and the sender reads them under the
  // same lock. Shared ownership keeps the message alive for the serving thread after a sender has
  // given up.
  bool Done = false;
  intptr_t Result = 0;
};

struct TSimUser::TQueue {
  // First in, first out, for window and thread messages alike. TakeLocked takes the first one that
  // passes the window and range filters.
  std::deque<win::MSG> Posted;
  std::deque<std::shared_ptr<TSent>> Sent;
  // Set by PostQuitMessage. WM_QUIT is produced from it rather than queued, so repeated calls give
  // one WM_QUIT with the last code.
  bool Quit = false;
  int QuitCode = 0;
  // QS_* kinds that arrived since GetQueueStatus last looked.
  uint32_t Arrived = 0;
};

struct TSimUser::TTimer {
  // Null for a thread timer, whose id then comes from FNextTimerId.
  win::HWND Window;
  uintptr_t Id;
  uint32_t Elapse;
  // Passed to DispatchMessageW in WM_TIMER's lParam. When it is null, the window procedure gets
  // the message.
  win::TIMERPROC Procedure;
  win::DWORD ThreadId;
  uint64_t Due;  // on the machine's clock, in ms
};

TSimUser::TSimUser(TSimMachine& machine) : FMachine(machine) {}

TSimUser::~TSimUser() = default;

// Creates the thread's queue on first use. PostThreadMessageW only reaches threads whose queue
// already exists.
TSimUser::TQueue& TSimUser::QueueLocked(win::DWORD threadId) {
  auto& queue = FQueues[threadId];
  if (queue == nullptr) queue = std::make_unique<TQueue>();
  return *queue;
}

TSimUser::TWindow* TSimUser::WindowLocked(win::HWND window) {
  auto it = FWindows.find(reinterpret_cast<uintptr_t>(window));
  return it != FWindows.end() ? it->second.get() : nullptr;
}

intptr_t TSimUser::Call(win::HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // The procedure is read under FLock and called without it, so it can call back into TSimUser. An
  // unknown window gets 0.
  win::WNDPROC procedure = nullptr;
  {
    TMutexLock guard(FLock);
    if (TWindow* known = WindowLocked(window)) procedure = known->Procedure;
  }
  return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
}

// The analysis cannot follow the caller's guard, handed in by reference, giving up FLock and
// taking it back around the procedure's call.
void TSimUser::RunSentLocked(TMutexLock& lock, win::DWORD threadId) NO_THREAD_SAFETY_ANALYSIS {
  // The caller holds FLock through lock. Each sent message is popped before FLock is given up, so
  // no other thread runs it twice. The queue is checked again after relocking, because new
  // messages may arrive while the procedure runs.
  TQueue& queue = QueueLocked(threadId);
  while (!queue.Sent.empty()) {
    std::shared_ptr<TSent> sent = queue.Sent.front();
    queue.Sent.pop_front();
    win::WNDPROC procedure = nullptr;
    // A window destroyed after the send has no procedure, so the message answers 0.
    if (TWindow* window = WindowLocked(sent->Window)) procedure = window->Procedure;
    lock.unlock();
    const intptr_t result = procedure != nullptr
                                ? procedure(sent->Window, sent->Message, sent->WParam, sent->LParam)
                                : 0;
    lock.lock();
    sent->Result = result;
    sent->Done = true;
    // Wakes the sender waiting in SendMessageTimeoutW.
    FChanged.notify_all();
  }
}

uint64_t TSimUser::NextTimerDueLocked(win::DWORD threadId) const {
  // UINT64_MAX means the thread has no timer.
  uint64_t next = UINT64_MAX;
  for (const TTimer& timer : FTimers) {
    if (timer.ThreadId == threadId) next = std::min(next, timer.Due);
  }
  return next;
}

bool TSimUser::TakeLocked(win::DWORD threadId, win::MSG* message, win::HWND window,
                          uint32_t filterMin, uint32_t filterMax, bool remove) {
  // Precedence is posted messages in arrival order, then WM_QUIT, then WM_PAINT, then due timers.
  // WM_QUIT ignores both filters; the others honour the window filter.
  TQueue& queue = QueueLocked(threadId);
  for (auto it = queue.Posted.begin(); it != queue.Posted.end(); ++it) {
    if (window != nullptr && it->hwnd != window) continue;
    if (!InFilter(it->message, filterMin, filterMax)) continue;
    *message = *it;
    // Without PM_REMOVE a peek copies the message and leaves everything in place.
    if (remove) queue.Posted.erase(it);
    return true;
  }
  // WM_QUIT comes once nothing else is posted, whatever the filter.
  if (queue.Quit) {
    *message = win::MSG{};
    message->message = win::WM_QUIT;
    message->wParam = static_cast<uintptr_t>(queue.QuitCode);
    if (remove) queue.Quit = false;
    return true;
  }
  // WM_PAINT for a visible window of this thread that waits for one; it stays until the window
  // is painted.
  if (InFilter(win::WM_PAINT, filterMin, filterMax)) {
    for (const auto& [handle, known] : FWindows) {
      if (known->ThreadId != threadId || !known->PaintPending) continue;
      if ((known->Style & win::WS_VISIBLE) == 0) continue;
      if (window != nullptr && reinterpret_cast<win::HWND>(handle) != window) continue;
      *message = win::MSG{};
      message->hwnd = reinterpret_cast<win::HWND>(handle);
      message->message = win::WM_PAINT;
      return true;
    }
  }
  if (!InFilter(win::WM_TIMER, filterMin, filterMax)) return false;
  const uint64_t now = FMachine.Clock().GetTickCount64();
  for (TTimer& timer : FTimers) {
    // A timer is due once Due <= now. For example, with Elapse 100 and Due 1000, a loop taking at
    // 1350 gets one WM_TIMER, and the next is due at 1450.
    if (timer.ThreadId != threadId || timer.Due > now) continue;
    if (window != nullptr && timer.Window != window) continue;
    *message = win::MSG{};
    message->hwnd = timer.Window;
    message->message = win::WM_TIMER;
    message->wParam = timer.Id;
    // The TIMERPROC travels in lParam for DispatchMessageW to call.
    message->lParam = reinterpret_cast<intptr_t>(timer.Procedure);
    message->time = static_cast<win::DWORD>(now);
    // The next period counts from the time the message is taken, so a late loop gets one
    // WM_TIMER, not a burst.
    if (remove) timer.Due = now + timer.Elapse;
    return true;
  }
  return false;
}

bool TSimUser::PeekMessageW(win::MSG* message, win::HWND window, uint32_t filterMin,
                            uint32_t filterMax, uint32_t removeMessage) {
  if (message == nullptr) {
    SimSetLastError(win::ERROR_INVALID_PARAMETER);
    return false;
  }
  const win::DWORD self = FMachine.Process().GetCurrentThreadId();
  const bool remove = (removeMessage & win::PM_REMOVE) != 0;
  TMutexLock lock(FLock);
  // Sent messages are served first, and the procedures they run may post messages that this peek
  // then sees.
  RunSentLocked(lock, self);
  if (TakeLocked(self, message, window, filterMin, filterMax, remove)) return true;
  // Counts PM_REMOVE peeks that found nothing.
  if (remove) FPasses.fetch_add(1);
  return false;
}

int TSimUser::GetMessageW(win::MSG* message, win::HWND window, uint32_t filterMin,
                          uint32_t filterMax) {
  if (message == nullptr) {
    SimSetLastError(win::ERROR_INVALID_PARAMETER);
    return -1;
  }
  const win::DWORD self = FMachine.Process().GetCurrentThreadId();
  TMutexLock lock(FLock);
  for (;;) {
    RunSentLocked(lock, self);
    if (TakeLocked(self, message, window, filterMin, filterMax, true)) {
      // WM_QUIT gives 0 and any other message 1; a null message pointer gives -1.
      return message->message == win::WM_QUIT ? 0 : 1;
    }
    // Snapshot of the clock moves, so the driven wait below ends at the next ClockMoved, and the
    // loop looks again at timers that came due.
    const uint64_t moves = FClockMoves;
    if (FMachine.Clock().IsDriven()) {
      // Time moves only when a test advances the clock, which wakes this wait.
      while (FClockMoves == moves && QueueLocked(self).Posted.empty() &&
             QueueLocked(self).Sent.empty() && !QueueLocked(self).Quit) {
        FChanged.wait(lock.Native());
      }
    } else {
      const uint64_t due = NextTimerDueLocked(self);
      const uint64_t now = FMachine.Clock().GetTickCount64();
      // In real time the thread sleeps at most 20 slices (100 ms), or only until the next timer is
      // due; a due time already past gives a zero wait. Posts, sends and quits wake it sooner
      // through FChanged.
      auto wait = kRealTimeSlice * 20;
      if (due != UINT64_MAX) {
        wait = std::min<std::chrono::milliseconds>(
            wait, std::chrono::milliseconds(due > now ? due - now : 0));
      }
      FChanged.wait_for(lock.Native(), wait);
    }
  }
}

bool TSimUser::TranslateMessage(const win::MSG* message) {
  // No keyboard is modelled, so no message is a key message.
  (void)message;
  // Always false, so a loop that calls it changes nothing.
  return false;
}

intptr_t TSimUser::DispatchMessageW(const win::MSG* message) {
  if (message == nullptr) return 0;
  {
    TMutexLock guard(FLock);
    // Every dispatched message is recorded for Dispatched, even one that no procedure receives.
    FDispatched.push_back(*message);
  }
  // A timer with a TIMERPROC calls that procedure instead of the window procedure, passing the
  // message time as the last argument.
  if (message->message == win::WM_TIMER && message->lParam != 0) {
    const auto procedure = reinterpret_cast<win::TIMERPROC>(message->lParam);
    procedure(message->hwnd, win::WM_TIMER, message->wParam, message->time);
    return 0;
  }
  // Thread messages, which carry no window, are only recorded.
  if (message->hwnd == nullptr) return 0;
  return Call(message->hwnd, message->message, message->wParam, message->lParam);
}

uint16_t TSimUser::RegisterClassExW(const win::WNDCLASSEXW* windowClass) {
  if (windowClass == nullptr || windowClass->lpszClassName == nullptr ||
      windowClass->lpfnWndProc == nullptr) {
    SimSetLastError(win::ERROR_INVALID_PARAMETER);
    return 0;
  }
  TMutexLock guard(FLock);
  // Class names are stored upper-cased, so registering and looking them up ignore ASCII case.
  const std::u16string name = TextUpperAscii(windowClass->lpszClassName);
  // The atom is 0xC000 plus the class count after adding, so the first class gets 0xC001.
  if (!FClasses.emplace(name, windowClass->lpfnWndProc).second) {
    SimSetLastError(win::ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // Atoms of registered classes lie from 0xC000 up.
  return static_cast<uint16_t>(0xC000 + FClasses.size());
}

bool TSimUser::UnregisterClassW(std::u16string_view className, win::HMODULE) {
  TMutexLock guard(FLock);
  const std::u16string name = TextUpperAscii(className);
  for (const auto& [id, window] : FWindows) {
    // Any window of the class blocks unregistering, including another process's window.
    if (TextUpperAscii(window->ClassName) == name) {
      SimSetLastError(1412 /* ERROR_CLASS_HAS_WINDOWS */);
      return false;
    }
  }
  if (FClasses.erase(name) == 0) {
    SimSetLastError(1411 /* ERROR_CLASS_DOES_NOT_EXIST */);
    return false;
  }
  return true;
}

win::HWND TSimUser::CreateWindowExW(win::DWORD exStyle, std::u16string_view className,
                                    std::u16string_view windowName, win::DWORD style, int x, int y,
                                    int width, int height, win::HWND parent, win::HMODULE instance,
                                    void* param) {
  const win::DWORD self = FMachine.Process().GetCurrentThreadId();
  win::HWND handle = nullptr;
  // The strings are copied before the lock so that CREATESTRUCTW can point into them through both
  // creation calls.
  std::u16string storedClass(className), storedTitle(windowName);
  {
    TMutexLock guard(FLock);
    auto known = FClasses.find(TextUpperAscii(className));
    if (known == FClasses.end()) {
      SimSetLastError(win::ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // An error set by SetWindowCreationError makes every creation fail with it, once the class is
    // known.
    if (FWindowCreationError != 0) {
      SimSetLastError(FWindowCreationError);
      return nullptr;
    }
    // Null and HWND_MESSAGE are accepted as parents; any other parent must be a known window.
    if (parent != nullptr && parent != win::HWND_MESSAGE && WindowLocked(parent) == nullptr) {
      SimSetLastError(win::ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    auto window = std::make_unique<TWindow>();
    window->Procedure = known->second;
    window->ClassName = storedClass;
    window->Title = storedTitle;
    window->ThreadId = self;
    window->Parent = parent;
    window->Style = style;
    window->ExStyle = exStyle;
    window->X = x;
    window->Y = y;
    window->Width = width;
    window->Height = height;
    // A window created visible counts as shown once and waits for its first WM_PAINT.
    if ((style & win::WS_VISIBLE) != 0) {
      window->TimesShown = 1;
      window->PaintPending = true;
    }
    // Window handles step by 2 from FNextWindow and are shared with AddForeignWindow.
    handle = reinterpret_cast<win::HWND>(FNextWindow);
    FNextWindow += 2;
    FWindows[reinterpret_cast<uintptr_t>(handle)] = std::move(window);
    // Ensures the creating thread has a queue, so PostThreadMessageW can reach it.
    QueueLocked(self);
  }
  win::CREATESTRUCTW create{};
  create.lpCreateParams = param;
  create.hInstance = instance;
  create.hwndParent = parent;
  create.cx = width;
  create.cy = height;
  create.x = x;
  create.y = y;
  create.style = static_cast<int32_t>(style);
  create.lpszName = storedTitle.c_str();
  create.lpszClass = storedClass.c_str();
  create.dwExStyle = exStyle;
  const auto lParam = reinterpret_cast<intptr_t>(&create);
  // A procedure that refuses WM_NCCREATE (0) or WM_CREATE (-1) ends the window at once.
  if (Call(handle, win::WM_NCCREATE, 0, lParam) == 0 ||
      Call(handle, win::WM_CREATE, 0, lParam) == -1) {
    // The window is registered before the two calls so the procedure can use it. A refusal removes
    // it through DestroyWindow, which also sends WM_DESTROY and WM_NCDESTROY.
    DestroyWindow(handle);
    return nullptr;
  }
  SimSetLastError(win::ERROR_SUCCESS);
  return handle;
}

bool TSimUser::DestroyWindow(win::HWND window) {
  {
    TMutexLock guard(FLock);
    TWindow* known = WindowLocked(window);
    if (known == nullptr) {
      SimSetLastError(win::ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    // Only the window's own thread may destroy it.
    if (known->ThreadId != FMachine.Process().GetCurrentThreadId()) {
      SimSetLastError(win::ERROR_ACCESS_DENIED);
      return false;
    }
  }
  // The procedure gets both messages with FLock released while the window still exists.
  Call(window, win::WM_DESTROY, 0, 0);
  Call(window, win::WM_NCDESTROY, 0, 0);
  TMutexLock guard(FLock);
  FWindows.erase(reinterpret_cast<uintptr_t>(window));
  // Its timers and posted messages go with it. Messages already sent to it stay queued and answer
  // 0 when run.
  std::erase_if(FTimers, [&](const TTimer& timer) { return timer.Window == window; });
  // What was posted to the window goes with it.
  for (auto& [thread, queue] : FQueues) {
    std::erase_if(queue->Posted, [&](const win::MSG& message) { return message.hwnd == window; });
  }
  return true;
}

bool TSimUser::IsWindow(win::HWND window) {
  TMutexLock guard(FLock);
  return WindowLocked(window) != nullptr;
}

intptr_t TSimUser::DefWindowProcW(win::HWND window, uint32_t message, uintptr_t, intptr_t) {
  switch (message) {
    case win::WM_NCCREATE:
      // Returning 1 lets CreateWindowExW go on to WM_CREATE.
      return 1;
    case win::WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case win::WM_PAINT: {
      // Validates the window, as BeginPaint and EndPaint do.
      TMutexLock guard(FLock);
      // Clears the pending paint so TakeLocked stops returning WM_PAINT for the window.
      if (TWindow* known = WindowLocked(window)) known->PaintPending = false;
      return 0;
    }
    default:
      return 0;
  }
}

intptr_t* TSimUser::UserDataLocked(win::HWND window, int index) {
  TWindow* known = WindowLocked(window);
  if (known == nullptr) {
    SimSetLastError(win::ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // The window's own value is the one slot the Sim keeps.
  if (index != win::GWLP_USERDATA) {
    SimSetLastError(win::ERROR_INVALID_INDEX);
    return nullptr;
  }
  // Success is set explicitly, so a caller can tell a stored 0 from a failure by the last error.
  SimSetLastError(win::ERROR_SUCCESS);
  return &known->UserData;
}

intptr_t TSimUser::SetWindowLongPtrW(win::HWND window, int index, intptr_t value) {
  TMutexLock guard(FLock);
  intptr_t* slot = UserDataLocked(window, index);
  // Returns the previous value, or 0 on failure.
  return slot != nullptr ? std::exchange(*slot, value) : 0;
}

intptr_t TSimUser::GetWindowLongPtrW(win::HWND window, int index) {
  TMutexLock guard(FLock);
  const intptr_t* slot = UserDataLocked(window, index);
  return slot != nullptr ? *slot : 0;
}

win::HWND TSimUser::FindWindowW(const char16_t* className, const char16_t* windowName) {
  TMutexLock guard(FLock);
  // Returns the first match in FWindows' order, and a null class or name matches any. Windows from
  // AddForeignWindow have no parent, so they can be found.
  for (const auto& [handle, window] : FWindows) {
    // Top-level windows only: message-only and child windows are not found.
    if (window->Parent != nullptr) continue;
    if (className != nullptr && !TextEqualsIgnoreCase(window->ClassName, className)) continue;
    if (windowName != nullptr && !TextEqualsIgnoreCase(window->Title, windowName)) continue;
    return reinterpret_cast<win::HWND>(handle);
  }
  return nullptr;
}

win::HWND TSimUser::AddForeignWindow(std::u16string className, std::u16string title,
                                     win::DWORD processId, win::DWORD threadId) {
  TMutexLock guard(FLock);
  // It has no procedure: posts to it are dropped, and sends answer 0 without a call.
  auto window = std::make_unique<TWindow>();
  window->ClassName = std::move(className);
  window->Title = std::move(title);
  window->ThreadId = threadId;
  window->ProcessId = processId;
  const auto handle = reinterpret_cast<win::HWND>(FNextWindow);
  FNextWindow += 2;
  FWindows[reinterpret_cast<uintptr_t>(handle)] = std::move(window);
  return handle;
}

void TSimUser::RemoveForeignWindow(win::HWND window) {
  TMutexLock guard(FLock);
  auto it = FWindows.find(reinterpret_cast<uintptr_t>(window));
  // Only windows with a ProcessId are removed; the running process's windows are left alone.
  if (it != FWindows.end() && it->second->ProcessId != 0) FWindows.erase(it);
}

win::DWORD TSimUser::GetWindowThreadProcessId(win::HWND window, win::DWORD* processId) {
  TMutexLock guard(FLock);
  TWindow* known = WindowLocked(window);
  if (known == nullptr) {
    SimSetLastError(win::ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // A window of the running process reports that process's id.
  if (processId != nullptr) {
    *processId = known->ProcessId != 0 ? known->ProcessId : FMachine.Process().ProcessId();
  }
  return known->ThreadId;
}

bool TSimUser::PostMessageW(win::HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  win::DWORD thread = FMachine.Process().GetCurrentThreadId();
  TMutexLock guard(FLock);
  // A null window posts a thread message to the caller's own queue.
  if (window != nullptr) {
    TWindow* known = WindowLocked(window);
    if (known == nullptr) {
      SimSetLastError(win::ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    // Another process takes it from its own queue.
    if (known->ProcessId != 0) return true;
    thread = known->ThreadId;
  }
  win::MSG posted;
  posted.hwnd = window;
  posted.message = message;
  posted.wParam = wParam;
  posted.lParam = lParam;
  posted.time = static_cast<win::DWORD>(FMachine.Clock().GetTickCount64());
  QueueLocked(thread).Posted.push_back(posted);
  // The QS bits record the arrival for GetQueueStatus. The notify wakes waits in GetMessageW and
  // SendMessageTimeoutW.
  QueueLocked(thread).Arrived |= win::QS_POSTMESSAGE | win::QS_ALLPOSTMESSAGE;
  FChanged.notify_all();
  return true;
}

bool TSimUser::PostThreadMessageW(win::DWORD threadId, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam) {
  TMutexLock guard(FLock);
  // Only a thread that has a message queue (it took messages or made a window) gets one.
  auto queue = FQueues.find(threadId);
  // No queue is created here, unlike the path through PostMessageW.
  if (queue == FQueues.end()) {
    SimSetLastError(win::ERROR_INVALID_THREAD_ID);
    return false;
  }
  win::MSG posted;
  posted.message = message;
  posted.wParam = wParam;
  posted.lParam = lParam;
  posted.time = static_cast<win::DWORD>(FMachine.Clock().GetTickCount64());
  queue->second->Posted.push_back(posted);
  queue->second->Arrived |= win::QS_POSTMESSAGE | win::QS_ALLPOSTMESSAGE;
  FChanged.notify_all();
  return true;
}

void TSimUser::PostQuitMessage(int exitCode) {
  const win::DWORD self = FMachine.Process().GetCurrentThreadId();
  TMutexLock guard(FLock);
  TQueue& queue = QueueLocked(self);
  // Repeated calls keep one pending WM_QUIT, carrying the last code.
  queue.Quit = true;
  queue.QuitCode = exitCode;
  FChanged.notify_all();
}

intptr_t TSimUser::SendMessageW(win::HWND window, uint32_t message, uintptr_t wParam,
                                intptr_t lParam) {
  uintptr_t result = 0;
  // UINT32_MAX as the time-out means wait forever, so this blocks until the window's thread
  // answers.
  SendMessageTimeoutW(window, message, wParam, lParam, win::SMTO_NORMAL, UINT32_MAX, &result);
  return static_cast<intptr_t>(result);
}

intptr_t TSimUser::SendMessageTimeoutW(win::HWND window, uint32_t message, uintptr_t wParam,
                                       intptr_t lParam, uint32_t, uint32_t timeout,
                                       uintptr_t* result) {
  // The flags argument is ignored. What happens depends on the window's owner: another process,
  // this thread, or another thread of this process.
  const win::DWORD self = FMachine.Process().GetCurrentThreadId();
  TMutexLock lock(FLock);
  TWindow* known = WindowLocked(window);
  if (known == nullptr) {
    SimSetLastError(win::ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (known->ProcessId != 0) {
    // Another process's window: it answers, and what it answers is not modelled.
    if (result != nullptr) *result = 0;
    SimSetLastError(win::ERROR_SUCCESS);
    return 1;
  }
  if (known->ThreadId == self) {
    // The window's own thread calls the procedure directly.
    const win::WNDPROC procedure = known->Procedure;
    // FLock is given up for the direct call so the procedure can re-enter TSimUser.
    lock.unlock();
    const intptr_t answer = procedure(window, message, wParam, lParam);
    if (result != nullptr) *result = static_cast<uintptr_t>(answer);
    SimSetLastError(win::ERROR_SUCCESS);
    return 1;
  }
  // Queued for the window's thread, which runs it in PeekMessageW, GetMessageW or its own
  // SendMessageTimeoutW wait.
  auto sent = std::make_shared<TSent>(TSent{window, message, wParam, lParam});
  QueueLocked(known->ThreadId).Sent.push_back(sent);
  QueueLocked(known->ThreadId).Arrived |= win::QS_SENDMESSAGE;
  FChanged.notify_all();
  const bool forever = timeout == UINT32_MAX;
  // The deadline is on the machine's clock. While the clock is driven, only advancing it can make
  // the send time out.
  const uint64_t deadline = FMachine.Clock().GetTickCount64() + timeout;
  while (!sent->Done) {
    // Messages sent to this thread are served while it waits, as user32 does.
    RunSentLocked(lock, self);
    if (sent->Done) break;
    if (!forever && FMachine.Clock().GetTickCount64() >= deadline) {
      // The message stays queued and runs when the window's thread takes messages; its
      // result is no longer waited for.
      SimSetLastError(win::ERROR_TIMEOUT);
      // On time-out, *result is left as it was.
      return 0;
    }
    if (FMachine.Clock().IsDriven()) {
      FChanged.wait(lock.Native());
    } else {
      // While the clock is not driven, the deadline is checked at least every 5 ms slice.
      FChanged.wait_for(lock.Native(), kRealTimeSlice);
    }
  }
  if (result != nullptr) *result = static_cast<uintptr_t>(sent->Result);
  SimSetLastError(win::ERROR_SUCCESS);
  return 1;
}

uintptr_t TSimUser::SetTimer(win::HWND window, uintptr_t id, uint32_t elapse,
                             win::TIMERPROC timerProc) {
  const win::DWORD self = FMachine.Process().GetCurrentThreadId();
  // Windows keeps the period between USER_TIMER_MINIMUM and USER_TIMER_MAXIMUM.
  elapse = std::clamp<uint32_t>(elapse, 10, 0x7FFFFFFF);
  // For example, an elapse of 0 becomes 10 ms.
  TMutexLock guard(FLock);
  win::DWORD thread = self;
  if (window != nullptr) {
    TWindow* known = WindowLocked(window);
    if (known == nullptr) {
      SimSetLastError(win::ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // Only the window's own thread may set that window's timers.
    if (known->ThreadId != self) {
      SimSetLastError(win::ERROR_ACCESS_DENIED);
      return 0;
    }
    thread = known->ThreadId;
  } else {
    // A thread timer gets an id of its own (a given id names one to replace).
    const bool replaces = std::any_of(FTimers.begin(), FTimers.end(), [&](const TTimer& t) {
      return t.Window == nullptr && t.Id == id && t.ThreadId == self;
    });
    // An id that names none of the caller's thread timers is replaced by a fresh one, so the
    // returned id is the one to pass to KillTimer.
    if (!replaces) id = FNextTimerId++;
  }
  // The first WM_TIMER comes one period from now, and resetting a timer restarts its period.
  const uint64_t due = FMachine.Clock().GetTickCount64() + elapse;
  QueueLocked(thread);
  for (TTimer& timer : FTimers) {
    if (timer.Window == window && timer.Id == id && timer.ThreadId == thread) {
      timer.Elapse = elapse;
      timer.Procedure = timerProc;
      timer.Due = due;
      FChanged.notify_all();
      // Resetting an existing timer returns 1 for a window timer and the id for a thread timer.
      return window != nullptr ? 1 : id;
    }
  }
  FTimers.push_back({window, id, elapse, timerProc, thread, due});
  FChanged.notify_all();
  // A new window timer returns its id, or 1 when the id is 0, so success never returns 0.
  return window != nullptr ? (id != 0 ? id : 1) : id;
}

bool TSimUser::KillTimer(win::HWND window, uintptr_t id) {
  const win::DWORD self = FMachine.Process().GetCurrentThreadId();
  TMutexLock guard(FLock);
  const size_t removed = std::erase_if(FTimers, [&](const TTimer& timer) {
    // Any thread can kill a window timer; a thread timer can be killed only from its own thread.
    return timer.Window == window && timer.Id == id &&
           (window != nullptr || timer.ThreadId == self);
  });
  if (removed == 0) {
    SimSetLastError(1402 /* ERROR_INVALID_TIMER_HANDLE */);
    return false;
  }
  // A WM_TIMER already taken stays; none is generated any more.
  return true;
}

win::DWORD TSimUser::GetQueueStatus(uint32_t flags) {
  const win::DWORD self = FMachine.Process().GetCurrentThreadId();
  TMutexLock guard(FLock);
  TQueue& queue = QueueLocked(self);
  uint32_t waiting = 0;
  // A pending WM_QUIT counts as a posted message.
  if (!queue.Posted.empty() || queue.Quit) waiting |= win::QS_POSTMESSAGE | win::QS_ALLPOSTMESSAGE;
  if (!queue.Sent.empty()) waiting |= win::QS_SENDMESSAGE;
  const uint64_t now = FMachine.Clock().GetTickCount64();
  for (const TTimer& timer : FTimers) {
    if (timer.ThreadId == self && timer.Due <= now) waiting |= win::QS_TIMER;
  }
  // A timer that came due counts as new until a call has reported it.
  const uint32_t arrived = (queue.Arrived | (waiting & win::QS_TIMER)) & flags;
  // Only the kinds asked for are marked as reported.
  queue.Arrived &= ~flags;
  // The high word holds the kinds that are new since the last call, and the low word the kinds
  // waiting now. After one post, GetQueueStatus(QS_POSTMESSAGE) has the bit in both words, and a
  // second call, with the message still queued, has it only in the low word. A due timer sets both
  // words on every call while it stays due.
  return (arrived << 16) | (waiting & flags);
}

void TSimUser::PostMessage(const win::MSG& message) {
  // Queues the MSG unchanged, time included, for the window's recorded thread. An unknown or null
  // window sends it to the caller's queue, and another process's window is not treated
  // differently.
  win::DWORD thread = FMachine.Process().GetCurrentThreadId();
  TMutexLock guard(FLock);
  if (TWindow* known = WindowLocked(message.hwnd)) thread = known->ThreadId;
  QueueLocked(thread).Posted.push_back(message);
  QueueLocked(thread).Arrived |= win::QS_POSTMESSAGE | win::QS_ALLPOSTMESSAGE;
  FChanged.notify_all();
}

std::vector<win::MSG> TSimUser::Dispatched() const {
  TMutexLock guard(FLock);
  return FDispatched;
}

size_t TSimUser::WindowCount() const {
  TMutexLock guard(FLock);
  // Only windows of the running process are counted.
  return static_cast<size_t>(std::count_if(FWindows.begin(), FWindows.end(), [](const auto& entry) {
    return entry.second->ProcessId == 0;
  }));
}

void TSimUser::ClockMoved() {
  TMutexLock guard(FLock);
  // Wakes the driven wait in GetMessageW, which waits for FClockMoves to change.
  ++FClockMoves;
  FChanged.notify_all();
}

int TSimUser::MessageBoxW(win::HWND owner, std::u16string_view text, std::u16string_view caption,
                          uint32_t type) {
  TMutexLock guard(FLock);
  TShownDialog shown;
  shown.Owner = owner;
  shown.Caption = caption;
  shown.Text = text;
  shown.Type = type;
  // Scripted answers are used in order and shared with TaskDialogIndirect.
  if (!FDialogAnswers.empty()) {
    shown.Answer = FDialogAnswers.front();
    FDialogAnswers.erase(FDialogAnswers.begin());
  } else {
    // The low four bits hold the button type. With no scripted answer left, MB_YESNO answers IDYES
    // and every other type IDOK.
    shown.Answer = (type & 0xF) == win::MB_YESNO ? win::IDYES : win::IDOK;
  }
  FShownDialogs.push_back(shown);
  return shown.Answer;
}

win::HRESULT TSimUser::TaskDialogIndirect(const TTaskDialogConfig& config, int* button) {
  TMutexLock guard(FLock);
  TShownDialog shown;
  shown.TaskDialog = true;
  shown.Owner = config.Parent;
  shown.Caption = config.WindowTitle;
  shown.Text = config.Content;
  shown.Type = config.Flags;
  shown.Icon = config.MainIcon;
  shown.CommonButtons = config.CommonButtons;
  shown.Buttons = config.Buttons;
  if (!FDialogAnswers.empty()) {
    shown.Answer = FDialogAnswers.front();
    FDialogAnswers.erase(FDialogAnswers.begin());
  } else {
    // With no scripted answer, a task dialog is cancelled.
    shown.Answer = win::IDCANCEL;
  }
  FShownDialogs.push_back(shown);
  if (button != nullptr) *button = shown.Answer;
  // Always S_OK, whatever the answer.
  return win::S_OK;
}

bool TSimUser::ExitWindowsEx(uint32_t flags, win::DWORD reason) {
  // The running token is copied before FLock is taken. The privilege must be both held and
  // enabled.
  const TSimToken token = FMachine.RunningToken();
  const auto shutdown = token.Privileges.find(u"SeShutdownPrivilege");
  if (shutdown == token.Privileges.end() || !shutdown->second) {
    SimSetLastError(win::ERROR_PRIVILEGE_NOT_HELD);
    return false;
  }
  TMutexLock guard(FLock);
  // The request is only recorded for ExitRequests; nothing shuts down.
  FExitRequests.push_back({flags, reason});
  return true;
}

void TSimUser::SetDialogAnswers(std::vector<int> answers) {
  TMutexLock guard(FLock);
  // Replaces any answers not yet used.
  FDialogAnswers = std::move(answers);
}

std::vector<TSimUser::TShownDialog> TSimUser::ShownDialogs() const {
  TMutexLock guard(FLock);
  return FShownDialogs;
}

std::vector<TSimUser::TExitRequest> TSimUser::ExitRequests() const {
  TMutexLock guard(FLock);
  return FExitRequests;
}

bool TSimUser::ShowWindow(win::HWND window, int command) {
  TMutexLock guard(FLock);
  TWindow* found = WindowLocked(window);
  if (found == nullptr) {
    SimSetLastError(win::ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  const bool wasVisible = (found->Style & win::WS_VISIBLE) != 0;
  // SW_HIDE hides, and every other command shows. Only a change from hidden to visible counts as a
  // show and asks for a paint.
  if (command == win::SW_HIDE) {
    found->Style &= ~win::WS_VISIBLE;
  } else {
    found->Style |= win::WS_VISIBLE;
    if (!wasVisible) {
      ++found->TimesShown;
      found->PaintPending = true;
    }
  }
  // Returns whether the window was visible before the call.
  return wasVisible;
}

bool TSimUser::IsWindowVisible(win::HWND window) {
  TMutexLock guard(FLock);
  TWindow* found = WindowLocked(window);
  return found != nullptr && (found->Style & win::WS_VISIBLE) != 0;
}

bool TSimUser::SetWindowPos(win::HWND window, win::HWND insertAfter, int x, int y, int width,
                            int height, uint32_t flags) {
  TMutexLock guard(FLock);
  TWindow* found = WindowLocked(window);
  if (found == nullptr) {
    SimSetLastError(win::ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // Only HWND_TOPMOST and HWND_NOTOPMOST change anything; other insertAfter values are ignored, as
  // are all flags but SWP_NOMOVE and SWP_NOSIZE.
  if (insertAfter == win::HWND_TOPMOST) found->ExStyle |= win::WS_EX_TOPMOST;
  if (insertAfter == win::HWND_NOTOPMOST) found->ExStyle &= ~win::WS_EX_TOPMOST;
  if ((flags & win::SWP_NOMOVE) == 0) {
    found->X = x;
    found->Y = y;
  }
  if ((flags & win::SWP_NOSIZE) == 0) {
    found->Width = width;
    found->Height = height;
  }
  return true;
}

int TSimUser::GetSystemMetrics(int index) {
  TMutexLock guard(FLock);
  if (index == win::SM_CXSCREEN) return FScreenWidth;
  if (index == win::SM_CYSCREEN) return FScreenHeight;
  // Every other metric reads 0.
  return 0;
}

void TSimUser::SetScreenSize(int width, int height) {
  TMutexLock guard(FLock);
  FScreenWidth = width;
  FScreenHeight = height;
}

void TSimUser::SetWindowCreationError(win::DWORD error) {
  TMutexLock guard(FLock);
  FWindowCreationError = error;
}

bool TSimUser::WindowState(win::HWND window, TWindowState& state) const {
  TMutexLock guard(FLock);
  auto it = FWindows.find(reinterpret_cast<uintptr_t>(window));
  if (it == FWindows.end()) return false;
  const TWindow& found = *it->second;
  state.ClassName = found.ClassName;
  state.Title = found.Title;
  state.Style = found.Style;
  state.ExStyle = found.ExStyle;
  state.X = found.X;
  state.Y = found.Y;
  state.Width = found.Width;
  state.Height = found.Height;
  state.Visible = (found.Style & win::WS_VISIBLE) != 0;
  state.TimesShown = found.TimesShown;
  state.Paints = found.Paints;
  state.PaintedWidth = found.PaintedWidth;
  state.PaintedHeight = found.PaintedHeight;
  state.PaintedCentre = found.PaintedCentre;
  state.PaintedBackground = found.PaintedBackground;
  return true;
}

win::HRESULT TSimUser::DecodeImage(std::span<const uint8_t> bytes, TDecodedImage& image) {
  return SimDecodePng(bytes, image);
}

bool TSimUser::PaintImage(win::HWND window, const TDecodedImage& image) {
  TMutexLock guard(FLock);
  TWindow* found = WindowLocked(window);
  if (found == nullptr) {
    SimSetLastError(win::ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // Painting validates the window, which ends its WM_PAINT messages.
  found->PaintPending = false;
  ++found->Paints;
  found->PaintedWidth = image.Width;
  found->PaintedHeight = image.Height;
  // Drawing needs positive sizes and 4 bytes per pixel, so a 10×10 image needs at least 400 bytes.
  const bool drawable = image.Width > 0 && image.Height > 0 &&
                        image.Pixels.size() >= static_cast<size_t>(image.Width) *
                                                   static_cast<size_t>(image.Height) * 4;
  // The background shows when nothing could be drawn or when the image is smaller than the window
  // in either direction.
  found->PaintedBackground =
      !drawable || image.Width < found->Width || image.Height < found->Height;
  found->PaintedCentre = 0;
  // This is the byte offset of the middle pixel. For a 3×2 image it is (1 × 3 + 1) × 4 = 16, so
  // bytes 16 to 19 are read.
  const size_t centre = (static_cast<size_t>(image.Height / 2) * static_cast<size_t>(image.Width) +
                         static_cast<size_t>(image.Width / 2)) *
                        4;
  if (image.Width > 0 && image.Height > 0 && centre + 4 <= image.Pixels.size()) {
    const uint8_t* p = &image.Pixels[centre];
    // The four bytes are packed with byte 0 lowest and byte 3 highest. When no such pixel exists,
    // the centre stays 0.
    found->PaintedCentre =
        (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  }
  return true;
}
