// A thread has one id everywhere: the log line it writes, the lock it holds and the job pool's
// worker that runs it give the same number, on the simulated machine as on the real backend.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "lib/diagnostics/uLogFile.h"
#include "lib/diagnostics/uLogTransport.h"
#include "lib/diagnostics/uLogTransport_testing.h"
#include "lib/platform/uPlatformSim.h"
#include "lib/platform/uPlatformText.h"
#include "lib/runtime/uJobPool.h"
#include "lib/runtime/uThreadSync.h"
#include "lib/runtime/uUnits.h"

namespace {

// What a job saw of its own thread.
struct TSeen {
  std::shared_ptr<TLogSession> Session;
  std::atomic<bool> Done{false};
  win::DWORD Own = 0;        // the backend's GetCurrentThreadId
  win::DWORD LockOwner = 0;  // the lock controller's owner of a lock the job holds
  win::DWORD Worker = 0;     // the pool's worker running the job

  void Run(TJob& job) {
    Own = Platform().Process().GetCurrentThreadId();
    TLock lock(u"Probe");
    lock.Acquire();
    for (const TLockOperation& operation : LockController->LockOperations()) {
      if (operation.Lock == &lock) LockOwner = operation.ThreadId;
    }
    lock.Release();
    JobPool->Lock();
    if (TJobThread* worker = JobPool->ThreadById(Own); worker != nullptr) {
      if (JobPool->CurrentJob() == &job) Worker = worker->ThreadId;
    }
    JobPool->UnLock();
    Session->Message(u"job line");
    Done = true;
  }
};

class ThreadIds : public testing::TestWithParam<bool> {};

TEST_P(ThreadIds, OfALogLineALockAndAJobsWorkerAreOne) {
  // The Sim of the test's own, or the program's default backend (Win32 on Windows).
  std::optional<TPlatformScope<TSimPlatform>> sim;
  if (GetParam()) sim.emplace();
  const win::DWORD mainThread = Platform().Process().GetCurrentThreadId();
  TLogTestFolder folder;
  const auto file = folder / "ids.log";
  TSeen seen;
  {
    TLogTransport transport;
    transport.SetApplicationName(u"ids");
    transport.SetConnectionText(u"file(filename=\"" + file.u16string() + u"\")");
    seen.Session = transport.AddSession(u"Main");
    transport.SetEnabled(true);
    TUnits units;
    units.Add(LockController, {});
    units.Add(JobPool, {u"uThreadSync"});
    units.Run();
    const TJobFn fn = JobFnOf<&TSeen::Run>(&seen);
    JobHandlerAsync->AddFunctionHandler(u"Ids", fn);
    JobPool->Start();
    JobHandlerAsync->Add(fn);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!seen.Done && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    JobPool->Shutdown();
    ASSERT_TRUE(seen.Done) << "the job did not run";
    EXPECT_TRUE(transport.Flush(10000));
    seen.Session.reset();
  }
  std::vector<uint32_t> lineThreads;
  const TLogFileReadResult read = LogFileRead(file.u16string(), u"", [&](const TLogEntry& entry) {
    if (entry.Text == u"job line") lineThreads.push_back(entry.ThreadId);
  });
  ASSERT_TRUE(read.Ok) << TextToUtf8(read.Error);
  ASSERT_EQ(lineThreads.size(), 1u);
  EXPECT_NE(seen.Own, 0u);
  EXPECT_NE(seen.Own, mainThread) << "the job ran on a worker";
  EXPECT_EQ(lineThreads[0], seen.Own);
  EXPECT_EQ(seen.LockOwner, seen.Own);
  EXPECT_EQ(seen.Worker, seen.Own);
}

INSTANTIATE_TEST_SUITE_P(Backends, ThreadIds, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& backend) {
                           return std::string(backend.param ? "Sim" : "DefaultBackend");
                         });

}  // namespace
