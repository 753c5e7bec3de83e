// Call-stack texts: the layout of frames and of several threads, and real frames taken in
// routines of this file (on the calling thread and on another, named thread) named through the
// line table this executable carries.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include "lib/diagnostics/uCrashReporting.h"
#include "lib/diagnostics/uDebug.h"
#include "lib/host/uHostFrames.h"
#include "lib/platform/uPlatformText.h"
#include "lib/runtime/uJobPool.h"
#include "lib/runtime/uThreadEx.h"
#include "lib/runtime/uThreadSync.h"
#include "lib/runtime/uUnits.h"

namespace {

std::string Utf8(std::u16string_view text) { return TextToUtf8(text); }

TCallstackFrame Frame(std::u16string module, std::u16string unit, int32_t line, int32_t relative,
                      std::u16string routine) {
  TCallstackFrame frame;
  frame.ModuleName = std::move(module);
  frame.UnitName = std::move(unit);
  frame.Line = line;
  frame.RelativeLine = relative;
  frame.RoutineName = std::move(routine);
  return frame;
}

TEST(CallstackText, Layout) {
  struct TCase {
    const char* Name;
    TCallstack Frames;
    std::u16string Want;
  };
  const TCase cases[] = {
      {"no frames", {}, u""},
      {"a frame without unit shows its module and no lines",
       {Frame(u"m.exe", u"", 5, 2, u"TA.B")},
       u"m.exe |  | TA | B | "},
      {"a routine without a dot has no class",
       {Frame(u"m.exe", u"u", 1, 0, u"Plain")},
       u"u | 1 |  | Plain | +0"},
      {"a leading dot is skipped before the split",
       {Frame(u"m.exe", u"u", 1, 0, u".TA.B.C")},
       u"u | 1 | TA | B.C | +0"},
      {"a leading dot alone leaves the method empty",
       {Frame(u"m.exe", u"u", 1, 0, u".Lone")},
       u"u | 1 | Lone |  | +0"},
      {"a frame with nothing but its module",
       {Frame(u"kernel32.dll", u"", 0, 0, u"")},
       u"kernel32.dll |  |  |  | "},
      {"columns as wide as their widest cell, lines right-aligned",
       {Frame(u"Setup.exe", u"uMisc", 120, 3, u"TFoo.Bar"),
        Frame(u"Setup.exe", u"", 0, 0, u"Alert"), Frame(u"kernel32.dll", u"", 0, 0, u""),
        Frame(u"Setup.exe", u"uDebug", 7, 12, u".TDebug.Log"),
        Frame(u"Setup.exe", u"uMain", 1043, 0, u"Run")},
       u"uMisc        |  120 | TFoo   | Bar   |  +3\r\n"
       u"Setup.exe    |      |        | Alert |    \r\n"
       u"kernel32.dll |      |        |       |    \r\n"
       u"uDebug       |    7 | TDebug | Log   | +12\r\n"
       u"uMain        | 1043 |        | Run   |  +0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Utf8(TDebug::CallstackToText(c.Frames)), Utf8(c.Want));
  }
}

// Each thread under its header; a thread recorded without frames ends the list.
TEST(CallstackText, ThreadsOfACrashReport) {
  TCrashReport report;
  report.Threads = {
      {7, u"Main Thread", {Frame(u"Setup.exe", u"uMain", 10, 1, u"TForm1.Run")}},
      {12, u"Job: Wipe", {Frame(u"kernel32.dll", u"", 0, 0, u"")}},
      {13, u"Idle", {}},
      {14, u"Never shown", {Frame(u"Setup.exe", u"uMain", 1, 0, u"X")}},
  };
  struct TCase {
    const char* Name;
    size_t Threads;
    std::u16string Want;
  };
  const std::u16string first =
      u" ---------------------- Thread: 7 - Main Thread ------------------------ \r\n\r\n"
      u"uMain | 10 | TForm1 | Run | +1";
  const TCase cases[] = {
      {"no threads", 0, u""},
      {"one thread", 1, first},
      {"two threads, one empty line between", 2,
       first + u"\r\n\r\n"
               u" ---------------------- Thread: 12 - Job: Wipe ------------------------ \r\n\r\n"
               u"kernel32.dll |  |  |  | "},
  };
  TDebug* debug = static_cast<TDebug*>(UnitClassOf<TDebug>().Create());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCrashReport part;
    part.Threads.assign(report.Threads.begin(), report.Threads.begin() + c.Threads);
    EXPECT_EQ(Utf8(debug->CallstackCreateForAllThreads(part)), Utf8(c.Want));
  }
  EXPECT_EQ(Utf8(debug->CallstackCreateForAllThreads(report)),
            Utf8(first + u"\r\n\r\n"
                         u" ---------------------- Thread: 12 - Job: Wipe ------------------------ "
                         u"\r\n\r\n"
                         u"kernel32.dll |  |  |  | "));
  debug->Free();
}

TEST(CallstackThreads, Names) {
  std::atomic<uint32_t> id{0};
  std::atomic<bool> release{false};
  std::thread thread([&] {
    id = CrashCurrentThreadId();
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (id == 0) std::this_thread::yield();
  struct TStep {
    const char* Name;
    uint32_t ThreadId;
    std::u16string Set;
    std::u16string Want;
  };
  const uint32_t main = HostMainThreadId();
  const TStep steps[] = {
      {"an unnamed thread", id, u"", u""},
      {"named", id, u"Worker A", u"Worker A"},
      {"renamed", id, u"Job: Wipe old logs", u"Job: Wipe old logs"},
      {"forgotten", id, u"", u""},
      {"the main thread", main, u"", u"Main Thread"},
      {"the main thread named", main, u"Form", u"Form"},
      {"the main thread forgotten", main, u"", u"Main Thread"},
      {"a thread not started yet is not named", 0, u"Early", u""},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    HostThreadNameSet(step.ThreadId, step.Set);
    EXPECT_EQ(Utf8(CrashThreadName(step.ThreadId)), Utf8(step.Want));
  }
  release = true;
  thread.join();
}

// Whether this executable can name its frames; a build without line tables cannot.
bool HasLineTable() { return !HostOwnLineTable().Routines.empty(); }

std::u16string OwnModuleName() {
  const std::u16string path = HostOwnModulePath();
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// The routines whose frames the tests look for; out of line, so that each has a frame of its
// own, and not ending in a call, so that no call becomes a jump. A routine's first line is the
// line its code starts on (its name's), and the line of a frame is that of its call, so each
// records both with __LINE__ on those lines.
struct TCallstackProbe {
  static TCallstack Take(int& firstLine, int& line);
};
// clang-format off
[[gnu::noinline]] TCallstack TCallstackProbe::Take(int& firstLine, int& line) { firstLine = __LINE__;
  line = __LINE__; TCallstack frames = CrashFramesOfCurrentThread();
  asm volatile("" ::: "memory");
  return frames;
}

[[gnu::noinline]] TCallstack TakeHere(int& firstLine, int& line) { firstLine = __LINE__;
  line = __LINE__; TCallstack frames = CrashFramesOfCurrentThread();
  asm volatile("" ::: "memory");
  return frames;
}
// clang-format on

TEST(CallstackFrames, TakenInsideARoutine) {
  if (!HasLineTable()) GTEST_SKIP() << "this executable carries no line table";
  struct TCase {
    const char* Routine;
    TCallstack (*Take)(int& firstLine, int& line);
  };
  const TCase cases[] = {
      {"TCallstackProbe.Take", &TCallstackProbe::Take},
      {"TakeHere", &TakeHere},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Routine);
    int firstLine = 0, line = 0;
    const TCallstack frames = c.Take(firstLine, line);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(Utf8(frames[0].ModuleName), Utf8(OwnModuleName()));
    EXPECT_EQ(Utf8(frames[0].UnitName), "uCallstack_test");
    EXPECT_EQ(Utf8(frames[0].RoutineName), c.Routine);
    EXPECT_EQ(frames[0].Line, line);
    EXPECT_EQ(frames[0].RelativeLine, line - firstLine);
    // Its caller is this test.
    EXPECT_EQ(Utf8(frames[1].UnitName), "uCallstack_test");
    EXPECT_EQ(Utf8(frames[1].RoutineName), "CallstackFrames_TakenInsideARoutine_Test.TestBody");
    // The text of crash reporting's own layout names the same.
    const std::string text = Utf8(CrashCallstackText(frames));
    EXPECT_NE(text.find("uCallstack_test:" + std::to_string(line) + " (+" +
                        std::to_string(line - firstLine) + ") " + c.Routine),
              std::string::npos)
        << text;
  }
}

// The frame of a code address: a routine's first byte is its first line; an address that no
// module holds names nothing (a stack ends there).
TEST(CallstackFrames, FrameOfAnAddress) {
  if (!HasLineTable()) GTEST_SKIP() << "this executable carries no line table";
  int firstLine = 0, line = 0;
  TakeHere(firstLine, line);
  const TCallstackFrame start = CrashFrameOf(reinterpret_cast<uintptr_t>(&TakeHere), false);
  EXPECT_EQ(Utf8(start.ModuleName), Utf8(OwnModuleName()));
  EXPECT_EQ(Utf8(start.UnitName), "uCallstack_test");
  EXPECT_EQ(Utf8(start.RoutineName), "TakeHere");
  EXPECT_EQ(start.Line, firstLine);
  EXPECT_EQ(start.RelativeLine, 0);
  const TCallstackFrame nowhere = CrashFrameOf(0x10, false);
  EXPECT_EQ(nowhere, (TCallstackFrame{u"", u"", 0, 0, u"", 0x10}));
}

TEST(CallstackFrames, CurrentThreadText) {
  if (!HasLineTable()) GTEST_SKIP() << "this executable carries no line table";
  TDebug* debug = static_cast<TDebug*>(UnitClassOf<TDebug>().Create());
  const std::string text = Utf8(debug->CallstackCreateForCurrentThread());
  debug->Free();
  // From the call-stack routine itself, then this test.
  const size_t own = text.find(" uDebug:");
  const size_t test = text.find("CallstackFrames_CurrentThreadText_Test.TestBody");
  ASSERT_NE(own, std::string::npos) << text;
  EXPECT_NE(text.find("TDebug.CallstackCreateForCurrentThread"), std::string::npos) << text;
  ASSERT_NE(test, std::string::npos) << text;
  EXPECT_LT(own, test);
  EXPECT_EQ(text.find("\r\n"), text.find("\n") - 1);
}

// The calling thread asked for by its id is read directly (it cannot stop itself to be read);
// a thread that has ended gives no frames and no text.
TEST(CallstackFrames, OwnThreadByIdAndEndedThread) {
  if (!HasLineTable()) GTEST_SKIP() << "this executable carries no line table";
  TDebug* debug = static_cast<TDebug*>(UnitClassOf<TDebug>().Create());
  const std::string own = Utf8(debug->CallstackCreateForThread(CrashCurrentThreadId()));
  EXPECT_NE(own.find("| CallstackFrames_OwnThreadByIdAndEndedThread_Test | TestBody "),
            std::string::npos)
      << own;
  uint32_t ended = 0;
  std::thread([&] { ended = CrashCurrentThreadId(); }).join();
  const std::vector<uint32_t> ids = CrashThreadIds();
  ASSERT_EQ(std::find(ids.begin(), ids.end(), ended), ids.end());
  EXPECT_TRUE(CrashFramesOfThread(ended).empty());
  EXPECT_EQ(Utf8(debug->CallstackCreateForThread(ended)), "");
  debug->Free();
}

#ifndef _WIN32
// A thread that blocks every signal cannot be asked for its stack on Linux: the answer is no
// frames within a bounded time, not a caller that waits for ever.
TEST(CallstackFrames, ThreadBlockingSignalsGivesNoFrames) {
  std::atomic<uint32_t> id{0};
  std::atomic<bool> release{false};
  std::thread thread([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    id = CrashCurrentThreadId();
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (id == 0) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(CrashFramesOfThread(id).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  release = true;
  thread.join();
  // The request given up does not stand in the way of the next one.
  std::atomic<uint32_t> next{0};
  std::atomic<bool> nextRelease{false};
  std::thread nextThread([&] {
    next = CrashCurrentThreadId();
    while (!nextRelease) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (next == 0) std::this_thread::yield();
  EXPECT_FALSE(CrashFramesOfThread(next).empty());
  nextRelease = true;
  nextThread.join();
}
#endif

// A thread that names itself and waits in ParkedRoutine until released.
struct TParked {
  std::atomic<uint32_t> ThreadId{0};
  std::atomic<bool> Waiting{false};
  std::atomic<bool> Release{false};
  int Line = 0;
};

[[gnu::noinline]] void WaitForRelease(TParked& parked) {
  parked.Waiting = true;
  while (!parked.Release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// clang-format off
[[gnu::noinline]] void ParkedRoutine(TParked& parked) {
  parked.Line = __LINE__; WaitForRelease(parked);
  asm volatile("" ::: "memory");
}
// clang-format on

class CallstackOtherThread : public testing::Test {
 protected:
  void SetUp() override {
    if (!HasLineTable()) GTEST_SKIP() << "this executable carries no line table";
    FThread = std::thread([this] {
      HostThreadNameSet(CrashCurrentThreadId(), u"Callstack Probe");
      FParked.ThreadId = CrashCurrentThreadId();
      ParkedRoutine(FParked);
      HostThreadNameSet(CrashCurrentThreadId(), u"");
    });
    while (!FParked.Waiting) std::this_thread::yield();
    FDebug = static_cast<TDebug*>(UnitClassOf<TDebug>().Create());
  }
  void TearDown() override {
    FParked.Release = true;
    if (FThread.joinable()) FThread.join();
    if (FDebug != nullptr) FDebug->Free();
  }
  std::string Header(uint32_t threadId, const char* name) {
    return " ---------------------- Thread: " + std::to_string(threadId) + " - " + name +
           " ------------------------ \r\n\r\n";
  }
  TParked FParked;
  std::thread FThread;
  TDebug* FDebug = nullptr;
};

TEST_F(CallstackOtherThread, FramesNameTheParkedRoutine) {
  const TCallstack frames = CrashFramesOfThread(FParked.ThreadId);
  ASSERT_FALSE(frames.empty());
  const TCallstackFrame* parked = nullptr;
  for (const TCallstackFrame& frame : frames) {
    if (frame.RoutineName == u"ParkedRoutine") parked = &frame;
  }
  ASSERT_NE(parked, nullptr) << Utf8(CrashCallstackText(frames));
  EXPECT_EQ(Utf8(parked->ModuleName), Utf8(OwnModuleName()));
  EXPECT_EQ(Utf8(parked->UnitName), "uCallstack_test");
  EXPECT_EQ(parked->Line, FParked.Line);

  // Its row in the text: unit, line, no class, the routine.
  const std::string text = Utf8(FDebug->CallstackCreateForThread(FParked.ThreadId));
  const size_t routine = text.find("| ParkedRoutine ");
  ASSERT_NE(routine, std::string::npos) << text;
  const size_t rowStart =
      text.rfind('\n', routine) == std::string::npos ? 0 : text.rfind('\n', routine) + 1;
  const std::string row = text.substr(rowStart, routine - rowStart);
  EXPECT_EQ(row.rfind("uCallstack_test ", 0), 0u) << row;
  EXPECT_NE(row.find(" " + std::to_string(FParked.Line) + " | "), std::string::npos) << row;
}

TEST_F(CallstackOtherThread, AllThreadsShowEachThreadWithItsName) {
  const std::string text = Utf8(FDebug->CallstackCreateForAllThreads());
  // Every listed thread once, under its header; one empty line between threads.
  const std::string mark = " ---------------------- Thread: ";
  ASSERT_EQ(text.rfind(mark, 0), 0u) << text;
  std::vector<std::string> sections;
  for (size_t at = 0; at != std::string::npos;) {
    const size_t next = text.find("\r\n\r\n" + mark, at);
    sections.push_back(text.substr(at, next == std::string::npos ? next : next - at));
    at = next == std::string::npos ? next : next + 4;
  }
  bool sawMain = false, sawParked = false;
  for (const std::string& section : sections) {
    SCOPED_TRACE(section);
    ASSERT_EQ(section.rfind(mark, 0), 0u);
    if (section.starts_with(Header(HostMainThreadId(), "Main Thread"))) {
      sawMain = true;
      EXPECT_NE(section.find("CallstackOtherThread_AllThreadsShowEachThreadWithItsName_Test"),
                std::string::npos);
    }
    if (section.starts_with(Header(FParked.ThreadId, "Callstack Probe"))) {
      sawParked = true;
      EXPECT_NE(section.find("ParkedRoutine"), std::string::npos);
    }
  }
  EXPECT_TRUE(sawMain) << text;
  EXPECT_TRUE(sawParked) << text;
  // No thread twice. (The system may start threads of its own meanwhile, so the count is not
  // compared with a later list.)
  std::vector<std::string> headers;
  for (const std::string& section : sections)
    headers.push_back(section.substr(0, section.find('\r')));
  std::sort(headers.begin(), headers.end());
  EXPECT_EQ(std::adjacent_find(headers.begin(), headers.end()), headers.end()) << text;
}

TEST_F(CallstackOtherThread, CrashReportRecordsTheRaisingThreadFirst) {
  const TCrashReport report = CrashReportOfAllThreads(FParked.ThreadId);
  uint32_t threadId = 0;
  std::u16string name;
  TCallstack frames;
  ASSERT_TRUE(report.ThreadByIndex(0, threadId, name, frames));
  EXPECT_EQ(threadId, FParked.ThreadId.load());
  EXPECT_EQ(Utf8(name), "Callstack Probe");
  const std::string text = Utf8(FDebug->CallstackCreateForAllThreads(report));
  EXPECT_EQ(text.rfind(Header(FParked.ThreadId, "Callstack Probe"), 0), 0u) << text;
  EXPECT_NE(text.find(Header(HostMainThreadId(), "Main Thread")), std::string::npos) << text;
}

// A job running on a worker of the pool: the pool, below this module, names the job's frames
// through it; once the job is gone it answers "Job not found".
struct TParkedJob {
  TParked Parked;
  void Run(TJob&) { ParkedRoutine(Parked); }
};

TEST(CallstackOfAJob, RunningOnAWorkerNamesItsRoutine) {
  if (!HasLineTable()) GTEST_SKIP() << "this executable carries no line table";
  TUnits units;
  units.Add(LockController, {});
  units.Add(JobPool, {u"uThreadSync"});
  units.Run();
  TParkedJob job;
  const TJobFn fn = JobFnOf<&TParkedJob::Run>(&job);
  JobHandlerAsync->AddFunctionHandler(u"Parked", fn);
  JobPool->Start();
  const int64_t id = JobHandlerAsync->Add(fn);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!job.Parked.Waiting && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(job.Parked.Waiting) << "the job did not start";
  const std::string text = Utf8(JobPool->JobGetCallstack(id));
  job.Parked.Release = true;
  JobPool->Shutdown();
  const size_t routine = text.find("| ParkedRoutine ");
  ASSERT_NE(routine, std::string::npos) << text;
  const size_t rowStart =
      text.rfind('\n', routine) == std::string::npos ? 0 : text.rfind('\n', routine) + 1;
  EXPECT_EQ(text.substr(rowStart, routine - rowStart).rfind("uCallstack_test ", 0), 0u) << text;
  EXPECT_EQ(Utf8(JobPool->JobGetCallstack(id)), "Job not found");
}

// The runtime's threads tell crash reporting their names, by the host's id of the thread, and
// the name goes when the thread ends.
TEST(CallstackThreads, RuntimeThreadNamesReachCrashReporting) {
  uint32_t hostId = 0;
  {
    TThreadEx thread(u"Export Worker");
    std::atomic<int> steps{0};
    thread.Interval = 1;
    thread.OnExecute = [&] { ++steps; };
    thread.Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (steps == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_NE(steps.load(), 0) << "the thread did not run";
    hostId = thread.ThreadId;
    EXPECT_EQ(Utf8(CrashThreadName(hostId)), "Export Worker");
    thread.NameSet(u"Job: Export");
    EXPECT_EQ(Utf8(CrashThreadName(hostId)), "Job: Export");
    thread.TerminateAndWait();
  }
  EXPECT_NE(Utf8(CrashThreadName(hostId)), "Job: Export");
}

}  // namespace
