// Crash reporting's frames.
#include "lib/diagnostics/uCrashReporting.h"

#include <algorithm>
#include <utility>

#include "lib/host/uHostFrames.h"
#include "lib/host/uHostProcess.h"
#include "lib/platform/uPlatformText.h"
#include "lib/values/uMiscLean.h"

namespace {

// The frames of a stack up to the first address that no module holds: beyond it an unwinder
// has left the thread's code (Wine's thread start leaves such words below the first frame).
TCallstack FramesOf(const THostStack& stack) {
  TCallstack frames;
  frames.reserve(stack.Addresses.size());
  for (size_t i = 0; i < stack.Addresses.size(); ++i) {
    // Only the first address can be exact, and only when the stack marks it so; every later one is
    // a return address, which CrashFrameOf moves back one byte so that it names the call's line.
    TCallstackFrame frame = CrashFrameOf(stack.Addresses[i], i > 0 || !stack.FirstIsExact);
    // An empty module name means no module holds the address, so the stack ends here and any later
    // addresses are dropped, even if a module would hold them.
    if (frame.ModuleName.empty()) break;
    frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace

TCallstackFrame CrashFrameOf(uintptr_t address, bool returnAddress) {
  TCallstackFrame frame;
  frame.Address = address;
  THostCodeModule module;
  if (!HostCodeModuleOf(address, module)) return frame;
  frame.ModuleName = module.Name;
  if (module.Own) {
    // A return address points just after its call, so one byte is taken off to land inside the
    // call's own line: Base + 0x101 looks up offset 0x100. The `address > module.Base` test keeps
    // the offset from wrapping below zero.
    const uint64_t offset =
        address - module.Base - (returnAddress && address > module.Base ? 1 : 0);
    const TLineTablePlace place = HostOwnLineTable().Lookup(offset);
    if (place.HasRoutine) frame.RoutineName = TextFromUtf8(place.Routine);
    if (place.HasLine) {
      frame.UnitName = TextFromUtf8(place.Unit);
      frame.Line = static_cast<int32_t>(place.Line);
      frame.RelativeLine = place.RelativeLine;
    }
  }
  // A routine the line table does not name, or any address in a module other than the executable,
  // falls back to the module's symbol; that symbol may be empty.
  if (frame.RoutineName.empty()) frame.RoutineName = TextFromUtf8(module.Symbol);
  return frame;
}

__attribute__((noinline)) TCallstack CrashFramesOfCurrentThread(int skip) {
  // The extra 1 leaves out this function's own frame, so the first frame is its caller; a negative
  // skip counts as 0.
  return FramesOf(HostStackCapture(1 + std::max(skip, 0)));
}

__attribute__((noinline)) TCallstack CrashFramesOfThread(uint32_t threadId) {
  // The calling thread cannot stop itself to be read, so its stack is captured directly; the 1
  // leaves out this function.
  if (threadId == HostThreadId()) return FramesOf(HostStackCapture(1));
  THostStack stack;
  // A thread that has ended, or one that does not answer the request, gives no frames at all.
  if (!HostThreadStackCapture(threadId, stack)) return {};
  return FramesOf(stack);
}

std::vector<uint32_t> CrashThreadIds() { return HostThreadIds(); }

uint32_t CrashCurrentThreadId() { return HostThreadId(); }

std::u16string CrashThreadName(uint32_t threadId) { return HostThreadName(threadId); }

std::u16string CrashCallstackText(const TCallstack& frames) {
  std::u16string text;
  for (const TCallstackFrame& frame : frames) {
    if (!text.empty()) text += u"\r\n";
    // The address is padded to two hex digits per pointer byte, which is 16 digits where pointers
    // are 8 bytes.
    text += IntToHex(frame.Address, sizeof(uintptr_t) * 2) + u" " + frame.ModuleName;
    if (!frame.UnitName.empty()) {
      text += u" " + frame.UnitName + u":" + IntToText(frame.Line) + u" (+" +
              IntToText(frame.RelativeLine) + u")";
    }
    if (!frame.RoutineName.empty()) text += u" " + frame.RoutineName;
  }
  return text;
}

bool TCrashReport::ThreadByIndex(size_t index, uint32_t& threadId, std::u16string& name,
                                 TCallstack& frames) const {
  if (index >= Threads.size()) return false;
  threadId = Threads[index].ThreadId;
  name = Threads[index].Name;
  frames = Threads[index].Frames;
  return true;
}

__attribute__((noinline)) TCrashReport CrashReportOfAllThreads(uint32_t firstThreadId) {
  TCrashReport report;
  const uint32_t self = HostThreadId();
  std::vector<uint32_t> ids = HostThreadIds();
  auto first = std::find(ids.begin(), ids.end(), firstThreadId);
  // Only the wanted id moves to the front and the others keep their order: ids {3, 5, 9} with 9
  // first become {9, 3, 5}. An id that is not listed leaves the list as the system gave it.
  if (first != ids.end()) std::rotate(ids.begin(), first, first + 1);
  for (uint32_t id : ids) {
    TCrashReportThread thread;
    thread.ThreadId = id;
    thread.Name = HostThreadName(id);
    // The calling thread is read directly, as in CrashFramesOfThread, with this function's frame
    // left out.
    thread.Frames = id == self ? FramesOf(HostStackCapture(1)) : CrashFramesOfThread(id);
    report.Threads.push_back(std::move(thread));
  }
  return report;
}
