// The log transport: sessions, the connections' queues and writer threads.
#include "lib/diagnostics/uLogTransport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "lib/diagnostics/uLogConnectionText.h"
#include "lib/diagnostics/uLogFile.h"
#include "lib/host/uHostPipe.h"
#include "lib/host/uHostProcess.h"
#include "lib/platform/uPlatformText.h"
#include "lib/platform/uThreadSafety.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr uint32_t kReleaseFlushMs = 1000;
constexpr uint32_t kConnectTimeoutMs = 200;
constexpr uint32_t kWriteTimeoutMs = 5000;
constexpr size_t kBatchBytes = 256 * 1024;

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TLogEntry EntryNow(ELogEntryKind kind, uint32_t colour, std::u16string_view application,
                   std::u16string_view session, std::u16string_view text) {
  TLogEntry entry;
  entry.TimeMicros = NowMicros();
  entry.ProcessId = HostProcessId();
  entry.ThreadId = HostThreadId();
  entry.Kind = kind;
  entry.Colour = colour;
  entry.Application = application;
  entry.Session = session;
  entry.Text = text;
  return entry;
}

// Says a thing once per distinct text on the debugger output.
class TReporter {
 public:
  void Say(const std::u16string& what) {
    TMutexLock guard(FLock);
    if (!FSaid.insert(what).second) return;
    HostDebugOutput(u"Log transport: " + what);
  }

 private:
  TMutex FLock;
  std::set<std::u16string> FSaid GUARDED_BY(FLock);
};

// An encoded entry in a connection's queue, with the number of the log's entries it stands
// for: 1, or the count that a note of dropped entries reports.
struct TQueued {
  std::string Body;
  uint64_t Entries = 1;
};

// The entries a batch stands for.
uint64_t EntriesOf(const std::deque<TQueued>& batch) {
  uint64_t entries = 0;
  for (const TQueued& queued : batch) entries += queued.Entries;
  return entries;
}

// A connection: a bounded queue of encoded entries and the thread that writes them.
class TConnection {
 public:
  TConnection(uint64_t limit, std::u16string application, std::shared_ptr<TReporter> reporter)
      : FLimit(limit), FApplication(std::move(application)), FReporter(std::move(reporter)) {}
  virtual ~TConnection() = default;

  void Begin() {
    FThread = std::thread([this] { Run(); });
  }

  // Any thread. Never waits for the writer.
  void Push(std::string&& body, const std::u16string& session) {
    TMutexLock guard(FLock);
    if (FStopping || FDead || FQueued + body.size() > FLimit) {
      if (FStopping) return;  // after release: dropped without a count
      if (FDroppedPending == 0) FDroppedSession = session;
      ++FDroppedPending;
      ++FDroppedTotal;
      return;
    }
    QueueDroppedNote();
    FQueued += body.size();
    FQueue.push_back({std::move(body), 1});
    if (FWriterWaiting) FWake.notify_one();
  }

  // Owner. Asks the thread to stop within flushMs; Join waits for it.
  void AskStop(uint32_t flushMs) {
    TMutexLock guard(FLock);
    FStopping = true;
    FStopDeadline = TClock::now() + std::chrono::milliseconds(flushMs);
    FWake.notify_all();
  }
  void Join() {
    if (FThread.joinable()) FThread.join();
  }

  bool WaitIdle(TClock::time_point deadline) {
    TMutexLock lock(FLock);
    while (!IdleLocked()) {
      if (FIdle.wait_until(lock.Native(), deadline) == std::cv_status::timeout) return IdleLocked();
    }
    return true;
  }
  uint64_t Dropped() const {
    TMutexLock guard(FLock);
    return FDroppedTotal;
  }
  virtual bool Connected() const { return true; }

 protected:
  // What the writer does next, as the connection's kind decides before each round.
  enum class TRound { Write, Again, Stop };

  // The writer's loop, the same for every kind: each round writes what is queued (or the note
  // of what was dropped) and otherwise waits for more, until the release's deadline.
  void Run() {
    TMutexLock lock(FLock);
    for (;;) {
      if (FStopping && TClock::now() >= FStopDeadline) break;
      const TRound round = BeforeRound(lock);
      if (round == TRound::Stop) break;
      if (round == TRound::Again) continue;
      if (FQueue.empty() && !FHoldNote) QueueDroppedNote();
      if (FQueue.empty()) {
        FIdle.notify_all();
        if (FStopping) break;
        FWriterWaiting = true;
        if (FHoldNote) {
          FWake.wait_for(lock.Native(), std::chrono::seconds(1));
          FHoldNote = false;
        } else {
          FWake.wait(lock.Native());
        }
        FWriterWaiting = false;
        continue;
      }
      FHoldNote = false;
      std::deque<TQueued> batch = TakeBatch(lock);
      const std::u16string session = FDroppedSession;
      FBusy = true;
      uint32_t timeoutMs = kWriteTimeoutMs;
      if (FStopping) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(FStopDeadline - TClock::now())
                .count();
        timeoutMs = left > 0 ? static_cast<uint32_t>(left) : 1;
      }
      lock.unlock();
      const uint64_t lost = WriteBatch(batch, timeoutMs);
      lock.lock();
      FBusy = false;
      CountLost(lost, session);
      if (!AfterWrite(lost, EntriesOf(batch))) break;
    }
    FThreadDone = true;
    Ended();
    FIdle.notify_all();
  }

  // Before each round, with FLock held: may give it up (to connect) and say to go round again
  // or to stop.
  virtual TRound BeforeRound(TMutexLock& lock) REQUIRES(FLock) = 0;
  // Writes the batch, without FLock, within the time-out; the entries of it that were lost.
  virtual uint64_t WriteBatch(const std::deque<TQueued>& batch, uint32_t timeoutMs) = 0;
  // After a write that lost `lost` of the batch's `entries`; false ends the writer.
  virtual bool AfterWrite(uint64_t lost, uint64_t entries) REQUIRES(FLock) = 0;
  // The writer has ended.
  virtual void Ended() REQUIRES(FLock) {}

  // Everything queued is written, or will not be.
  bool IdleLocked() const REQUIRES(FLock) {
    return (FQueue.empty() && !FBusy && FDroppedPending == 0) || FDead || FThreadDone;
  }

  // The "N entries dropped" entry, queued where the gap is (it may take the queue a little past
  // its bound).
  void QueueDroppedNote() REQUIRES(FLock) {
    if (FDroppedPending == 0) return;
    const std::u16string text = TextFromUtf8(std::to_string(FDroppedPending)) +
                                (FDroppedPending == 1 ? u" entry dropped" : u" entries dropped");
    std::string body =
        LogEntryEncode(EntryNow(ELogEntryKind::Dropped, 0, FApplication, FDroppedSession, text));
    FQueued += body.size();
    // Should the note itself be lost, the entries it reports are counted again.
    FQueue.push_back({std::move(body), FDroppedPending});
    FDroppedPending = 0;
  }

  // Takes everything queued, in one swap so that callers are held up as little as possible.
  // When the writer was woken for a short queue it first lets more entries gather for a moment
  // (without the lock): one write for many entries, and callers rarely need to wake it.
  // Left out of the analysis, which cannot follow the caller's guard, handed in by reference,
  // giving up FLock and taking it back.
  std::deque<TQueued> TakeBatch(TMutexLock& lock) REQUIRES(FLock) NO_THREAD_SAFETY_ANALYSIS {
    if (FQueued < kBatchBytes && !FStopping) {
      FBusy = true;
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock.lock();
    }
    std::deque<TQueued> batch;
    batch.swap(FQueue);
    FQueued = 0;
    return batch;
  }

  // Entries that were taken but could not be written.
  void CountLost(uint64_t count, const std::u16string& session) REQUIRES(FLock) {
    if (count == 0) return;
    if (FDroppedPending == 0) FDroppedSession = session;
    FDroppedPending += count;
    FDroppedTotal += count;
  }

  // Drops what is queued, counting it.
  void DropQueued() REQUIRES(FLock) {
    CountLost(EntriesOf(FQueue), FDroppedSession);
    FQueue.clear();
    FQueued = 0;
  }

  mutable TMutex FLock;
  std::condition_variable FWake;  // the writer: something to do
  std::condition_variable FIdle;  // Flush: the queue was emptied
  std::deque<TQueued> FQueue GUARDED_BY(FLock);
  uint64_t FQueued GUARDED_BY(FLock) = 0;  // bytes in FQueue
  const uint64_t FLimit;
  uint64_t FDroppedPending GUARDED_BY(FLock) = 0;  // not yet reported
  uint64_t FDroppedTotal GUARDED_BY(FLock) = 0;
  std::u16string FDroppedSession GUARDED_BY(FLock);
  bool FWriterWaiting GUARDED_BY(FLock) = false;
  bool FBusy GUARDED_BY(FLock) = false;  // a batch is being written
  bool FStopping GUARDED_BY(FLock) = false;
  bool FDead GUARDED_BY(FLock) = false;  // delivery has ended for good
  bool FThreadDone GUARDED_BY(FLock) = false;
  // The note of what was lost waits for the next entry, or a second, before it is tried again
  // (set by a kind whose destination cannot be written for now).
  bool FHoldNote GUARDED_BY(FLock) = false;
  TClock::time_point FStopDeadline GUARDED_BY(FLock);
  const std::u16string FApplication;
  std::shared_ptr<TReporter> FReporter;
  std::thread FThread;
};

class TPipeConnection final : public TConnection {
 public:
  TPipeConnection(const TLogPipeOptions& options, std::u16string pipeName,
                  std::u16string application, std::shared_ptr<TReporter> reporter)
      : TConnection(options.QueueBytes, std::move(application), std::move(reporter)),
        FOptions(options),
        FPipeName(std::move(pipeName)) {}
  ~TPipeConnection() override { Join(); }

  bool Connected() const override { return FConnected; }

 private:
  std::unique_ptr<THostPipe> TryConnect() {
    std::unique_ptr<THostPipe> pipe = THostPipe::Connect(FPipeName, kConnectTimeoutMs);
    if (pipe) {
      const std::string hello = LogWireHello();
      if (!pipe->Write(hello.data(), hello.size(), kWriteTimeoutMs)) pipe.reset();
    }
    return pipe;
  }

  TRound BeforeRound(TMutexLock& lock) REQUIRES(FLock) NO_THREAD_SAFETY_ANALYSIS override {
    // (Gives up the caller's guard while it connects, which the analysis cannot follow.)
    if (FPipe) return TRound::Write;
    const bool stopTry = FStopping && !FTriedAtStop && !FQueue.empty();
    if (FStopping && !stopTry) return TRound::Stop;
    if (TClock::now() >= FNextAttempt || stopTry) {
      FTriedAtStop = FTriedAtStop || FStopping;
      lock.unlock();
      std::unique_ptr<THostPipe> pipe = TryConnect();
      lock.lock();
      FPipe = std::move(pipe);
      if (!FPipe && !FOptions.Reconnect) {
        // One attempt only, and it failed: nothing is ever delivered.
        FDead = true;
        DropQueued();
        FIdle.notify_all();
        return TRound::Stop;
      }
      FConnected = FPipe != nullptr;
      FIdle.notify_all();
      if (!FPipe) {
        FNextAttempt = TClock::now() + std::chrono::milliseconds(FOptions.ReconnectIntervalMs);
      }
      return TRound::Again;
    }
    FWriterWaiting = true;
    FWake.wait_until(lock.Native(), FStopping ? FStopDeadline : FNextAttempt);
    FWriterWaiting = false;
    return TRound::Again;
  }

  uint64_t WriteBatch(const std::deque<TQueued>& batch, uint32_t timeoutMs) override {
    std::string buffer;
    size_t total = 0;
    for (const TQueued& queued : batch) total += 4 + queued.Body.size();
    buffer.reserve(total);
    for (const TQueued& queued : batch) {
      LogPutU32(buffer, static_cast<uint32_t>(queued.Body.size()));
      buffer += queued.Body;
    }
    if (FPipe->Write(buffer.data(), buffer.size(), timeoutMs)) return 0;
    FPipe.reset();
    return EntriesOf(batch);
  }

  bool AfterWrite(uint64_t lost, uint64_t) REQUIRES(FLock) override {
    if (lost == 0) return true;
    // The viewer went away (or stopped reading): what it did not take counts as dropped, and
    // the connection is tried again at the interval.
    FConnected = false;
    if (!FOptions.Reconnect) {
      FDead = true;
      DropQueued();
      FIdle.notify_all();
      return false;
    }
    FNextAttempt = TClock::now() + std::chrono::milliseconds(FOptions.ReconnectIntervalMs);
    return true;
  }

  void Ended() REQUIRES(FLock) override { FConnected = false; }

  const TLogPipeOptions FOptions;
  const std::u16string FPipeName;
  std::atomic<bool> FConnected{false};
  // The writer thread's own.
  std::unique_ptr<THostPipe> FPipe;
  bool FTriedAtStop = false;
  TClock::time_point FNextAttempt = TClock::now();
};

class TFileConnection final : public TConnection {
 public:
  TFileConnection(const TLogFileOptions& options, std::u16string application,
                  std::shared_ptr<TReporter> reporter)
      : TConnection(options.QueueBytes, std::move(application), std::move(reporter)),
        FWriter(options) {}
  ~TFileConnection() override { Join(); }

 private:
  TRound BeforeRound(TMutexLock&) REQUIRES(FLock) override {
    // At the release the held note is tried once more.
    if (FStopping && FHoldNote && !FTriedAtStop) {
      FHoldNote = false;
      FTriedAtStop = true;
    }
    return TRound::Write;
  }

  uint64_t WriteBatch(const std::deque<TQueued>& batch, uint32_t) override {
    for (const TQueued& queued : batch) FWriter.Write(queued.Body, queued.Entries);
    FWriter.Flush();
    const uint64_t lost = FWriter.TakeLost();
    if (lost != 0) FReporter->Say(FWriter.LastError());
    return lost;
  }

  bool AfterWrite(uint64_t lost, uint64_t entries) REQUIRES(FLock) override {
    // Nothing of the batch could be written: the file cannot be written for now.
    FHoldNote = lost != 0 && lost == entries;
    return true;
  }

  TLogFileWriter FWriter;     // writer thread only
  bool FTriedAtStop = false;  // writer thread only
};

}  // namespace

std::u16string LogPipeNameDefault() {
  std::u16string name = HostEnvironmentGet(u"VARDENO_LOGVIEW_PIPE");
  return name.empty() ? u"VardenoLogView" : name;
}

struct TLogTransportCore {
  mutable TSharedMutex Lock;
  std::u16string Application GUARDED_BY(Lock);
  std::u16string Text GUARDED_BY(Lock);
  std::u16string PipeName GUARDED_BY(Lock) = LogPipeNameDefault();
  bool Enabled GUARDED_BY(Lock) = false;
  bool Released GUARDED_BY(Lock) = false;
  std::unique_ptr<TPipeConnection> Pipe GUARDED_BY(Lock);
  std::unique_ptr<TFileConnection> File GUARDED_BY(Lock);
  std::map<std::u16string, std::shared_ptr<TLogSession>> Sessions GUARDED_BY(Lock);
  std::shared_ptr<TReporter> Reporter = std::make_shared<TReporter>();

  // The connections to close (the caller stops them outside the lock).
  std::vector<std::unique_ptr<TConnection>> Detach() REQUIRES(Lock) {
    std::vector<std::unique_ptr<TConnection>> old;
    if (Pipe) old.push_back(std::move(Pipe));
    if (File) old.push_back(std::move(File));
    return old;
  }

  // Opens the connections of the text, when enabled.
  void Open() REQUIRES(Lock) {
    if (!Enabled || Released) return;
    TLogConnections connections;
    std::u16string error;
    if (!LogConnectionTextParse(Text, connections, error)) {
      Reporter->Say(u"connection text refused (no connection made): " + error + u": " + Text);
      return;
    }
    if (connections.Pipe) {
      Pipe = std::make_unique<TPipeConnection>(*connections.Pipe, PipeName, Application, Reporter);
      Pipe->Begin();
    }
    if (connections.File) {
      File = std::make_unique<TFileConnection>(*connections.File, Application, Reporter);
      File->Begin();
    }
  }

  static void Close(std::vector<std::unique_ptr<TConnection>> old, uint32_t flushMs) {
    for (auto& connection : old) connection->AskStop(flushMs);
    for (auto& connection : old) connection->Join();
  }

  // Replaces the connections after a change of the settings: `change` is called with the core,
  // its lock held, and says whether the connections are to be made again. It is called as a
  // member so that clang matches its REQUIRES(core.Lock) with this core (a lambda called as
  // change(*this) is matched with the wrong argument).
  template <typename TChange>
  void Change(TChange change) {
    std::vector<std::unique_ptr<TConnection>> old;
    {
      TScopedLock guard(Lock);
      if (Released) return;
      if (!change.operator()(*this)) return;
      old = Detach();
    }
    Close(std::move(old), kReleaseFlushMs);
    TScopedLock guard(Lock);
    if (!Pipe && !File) Open();
  }

  void Post(ELogEntryKind kind, uint32_t colour, const std::u16string& session,
            std::u16string_view text) {
    TSharedMutexReadLock guard(Lock);
    if (!Enabled || (!Pipe && !File)) return;
    std::string body = LogEntryEncode(kind, colour, NowMicros(), HostProcessId(), HostThreadId(),
                                      Application, session, text);
    if (Pipe && File) {
      std::string copy = body;
      Pipe->Push(std::move(copy), session);
    } else if (Pipe) {
      Pipe->Push(std::move(body), session);
      return;
    }
    if (File) File->Push(std::move(body), session);
  }
};

TLogSession::TLogSession(std::weak_ptr<TLogTransportCore> core, std::u16string name)
    : FCore(std::move(core)), FName(std::move(name)) {}

void TLogSession::Post(ELogEntryKind kind, uint32_t colour, std::u16string_view text) {
  if (const std::shared_ptr<TLogTransportCore> core = FCore.lock()) {
    core->Post(kind, colour, FName, text);
  }
}

void TLogSession::Message(std::u16string_view text) { Post(ELogEntryKind::Message, 0, text); }
void TLogSession::ColoredMessage(uint32_t colour, std::u16string_view text) {
  Post(ELogEntryKind::ColoredMessage, colour, text);
}
void TLogSession::EnterProcess() { Post(ELogEntryKind::EnterProcess, 0, u""); }
void TLogSession::LeaveProcess() { Post(ELogEntryKind::LeaveProcess, 0, u""); }
void TLogSession::Separator() { Post(ELogEntryKind::Separator, 0, u""); }

TLogTransport::TLogTransport() : FCore(std::make_shared<TLogTransportCore>()) {}

TLogTransport::~TLogTransport() { Release(); }

void TLogTransport::SetApplicationName(std::u16string_view name) {
  FCore->Change([&](TLogTransportCore& core) REQUIRES(core.Lock) {
    if (core.Application == name) return false;
    core.Application = name;
    return core.Enabled;
  });
}

std::u16string TLogTransport::ApplicationName() const {
  TSharedMutexReadLock guard(FCore->Lock);
  return FCore->Application;
}

void TLogTransport::SetConnectionText(std::u16string_view text) {
  FCore->Change([&](TLogTransportCore& core) REQUIRES(core.Lock) {
    core.Text = text;
    return core.Enabled;
  });
}

std::u16string TLogTransport::ConnectionText() const {
  TSharedMutexReadLock guard(FCore->Lock);
  return FCore->Text;
}

void TLogTransport::SetPipeName(std::u16string_view name) {
  FCore->Change([&](TLogTransportCore& core) REQUIRES(core.Lock) {
    core.PipeName = name.empty() ? LogPipeNameDefault() : std::u16string(name);
    return core.Enabled;
  });
}

void TLogTransport::SetEnabled(bool enabled) {
  FCore->Change([&](TLogTransportCore& core) REQUIRES(core.Lock) {
    if (core.Enabled == enabled) return false;
    core.Enabled = enabled;
    return true;
  });
}

bool TLogTransport::Enabled() const {
  TSharedMutexReadLock guard(FCore->Lock);
  return FCore->Enabled;
}

std::shared_ptr<TLogSession> TLogTransport::AddSession(std::u16string_view name) {
  TScopedLock guard(FCore->Lock);
  std::shared_ptr<TLogSession>& session = FCore->Sessions[std::u16string(name)];
  if (!session) session = std::make_shared<TLogSession>(FCore, std::u16string(name));
  return session;
}

bool TLogTransport::Flush(uint32_t timeoutMs) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  TSharedMutexReadLock guard(FCore->Lock);
  bool done = true;
  if (FCore->Pipe) done = FCore->Pipe->WaitIdle(deadline) && done;
  if (FCore->File) done = FCore->File->WaitIdle(deadline) && done;
  return done;
}

TLogTransportCounts TLogTransport::Counts() const {
  TSharedMutexReadLock guard(FCore->Lock);
  TLogTransportCounts counts;
  if (FCore->Pipe) {
    counts.PipeDropped = FCore->Pipe->Dropped();
    counts.PipeConnected = FCore->Pipe->Connected();
  }
  if (FCore->File) counts.FileDropped = FCore->File->Dropped();
  return counts;
}

void TLogTransport::Release() {
  std::vector<std::unique_ptr<TConnection>> old;
  {
    TScopedLock guard(FCore->Lock);
    if (FCore->Released) return;
    FCore->Released = true;
    FCore->Enabled = false;
    old = FCore->Detach();
    FCore->Sessions.clear();
  }
  TLogTransportCore::Close(std::move(old), kReleaseFlushMs);
}
