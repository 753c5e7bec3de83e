// Crash reporting's frames: the stacks of the process's threads as frames with module, unit,
// line and routine (named through the line table the executable carries), the thread list and
// thread names, its own text of a stack, and the threads recorded in a crash report. Any
// thread; it keeps no state besides the host's thread names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One frame of a stack.
struct TCallstackFrame {
  std::u16string ModuleName;   // the executable's or library's file name: "Setup.exe"
  std::u16string UnitName;     // the source file without folder and extension; may be empty
  int32_t Line = 0;            // 0 when the unit is empty
  int32_t RelativeLine = 0;    // the line minus the routine's first line
  std::u16string RoutineName;  // "TClass.Method" or "Routine"; may be empty
  uintptr_t Address = 0;       // the code address (for a caller, its return address)

  bool operator==(const TCallstackFrame&) const = default;
};
using TCallstack = std::vector<TCallstackFrame>;

// The frame of a code address; a return address (the address after a call) is named after
// the call's line.
TCallstackFrame CrashFrameOf(uintptr_t address, bool returnAddress);
// The calling thread's frames, innermost first, starting with the caller of this function and
// leaving out `skip` further frames. A stack ends at the first address that no module holds.
TCallstack CrashFramesOfCurrentThread(int skip = 0);
// The frames of a thread of the process by id; for the calling thread, from the caller of
// this function. Empty when the thread's stack cannot be read.
TCallstack CrashFramesOfThread(uint32_t threadId);
// The process's thread ids, as the system lists them.
std::vector<uint32_t> CrashThreadIds();
// The calling thread's id, as CrashThreadIds gives them.
uint32_t CrashCurrentThreadId();
// A thread's name for crash reports (HostThreadName): the name given to it, "Main Thread" for
// the main thread, the system's name of it, or empty.
std::u16string CrashThreadName(uint32_t threadId);

// Crash reporting's own text of a stack: one line per frame, joined by CR LF:
//   ADDRESS MODULE UNIT:LINE (+RELATIVE) ROUTINE     with a unit
//   ADDRESS MODULE ROUTINE                           without one
// ADDRESS in hexadecimal with as many digits as pointers have.
std::u16string CrashCallstackText(const TCallstack& frames);

// The threads a crash report recorded, the raising thread first.
struct TCrashReportThread {
  uint32_t ThreadId = 0;
  std::u16string Name;
  TCallstack Frames;
};
class TCrashReport {
 public:
  std::vector<TCrashReportThread> Threads;
  // The recorded thread at an index; false past the last one.
  bool ThreadByIndex(size_t index, uint32_t& threadId, std::u16string& name,
                     TCallstack& frames) const;
};
// A report of every thread of the process as it stands, the given thread first (the calling
// thread's frames from the caller of this function).
TCrashReport CrashReportOfAllThreads(uint32_t firstThreadId);
