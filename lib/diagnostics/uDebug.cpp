// The diagnostics module.
#include "lib/diagnostics/uDebug.h"

#include <memory>

#include "lib/host/uHostFrames.h"
#include "lib/platform/uPlatform.h"
#include "lib/platform/uPlatformText.h"
#include "lib/runtime/uJobPool.h"
#include "lib/runtime/uThreadEx.h"
#include "lib/system/uMisc.h"
#include "lib/system/uMiscEnvironment.h"
#include "lib/values/uMiscLean.h"

TDebug* Debug = nullptr;
std::atomic<TDebugExceptionHandler> DebugExceptionHandler{nullptr};

namespace {

// The constant behind the log file's key.
constexpr uint32_t kLogFileKeyConstant = 0x5A17C3E9;

// The transport and its main session. The session object outlives the transport (inert), so a
// thread that read the pointer just before the release still calls something valid.
TLogTransport* GTransport = nullptr;
// Atomic, so Log on any thread reads either the live session or null, never a half-written
// pointer.
std::atomic<TLogSession*> GMainSession{nullptr};

// Keeps the main session; made with the first transport, so it is destroyed after the release
// that the registration schedules at exit.
std::shared_ptr<TLogSession>& MainSessionKeeper() {
  static std::shared_ptr<TLogSession> keeper;
  return keeper;
}

std::u16string ReplaceTildes(std::u16string_view text) {
  std::u16string result;
  result.reserve(text.size());
  for (char16_t c : text) {
    // Each tilde becomes CR LF, so one message can span lines; the reserve is only a lower bound,
    // since each tilde adds a character.
    if (c == u'~') {
      result += u"\r\n";
    } else {
      result += c;
    }
  }
  return result;
}

std::u16string ThreadHeader(uint32_t threadId, std::u16string_view name) {
  // For thread 7 named "Main Thread" this gives the dashed line with "Thread: 7 - Main Thread" in
  // it, then an empty line, so the frames start two lines below.
  return u" ---------------------- Thread: " + IntToText(threadId) + u" - " + std::u16string(name) +
         u" ------------------------ \r\n\r\n";
}

}  // namespace

void Log(std::u16string_view text) {
  TDebug* debug = Debug;
  // Text logged while no TDebug exists is dropped.
  if (debug != nullptr) debug->Log(text);
}

void DebugLogTransportCreate() {
  // A second call does nothing, so there is at most one transport.
  if (GTransport != nullptr) return;
  GTransport = new TLogTransport();
  GTransport->SetApplicationName(TPath(Platform().Process().GetModuleFileNameW(nullptr)).LastGet());
  GTransport->SetConnectionText(u"pipe(reconnect=true, reconnect.interval=1s)");
  MainSessionKeeper() = GTransport->AddSession(u"Main");
  // The pointer is published only once the keeper owns the session, so a reader never sees a
  // session that nothing holds.
  GMainSession = MainSessionKeeper().get();
}

void DebugLogTransportRelease() {
  if (GTransport == nullptr) return;
  // The pointer is cleared before the transport is released, so later Log calls see null; the
  // session itself lives on in its keeper.
  GMainSession = nullptr;
  GTransport->Release();
  delete GTransport;
  GTransport = nullptr;
}

TLogTransport* DebugLogTransport() { return GTransport; }

std::u16string DebugLogFileKey() {
  const std::u16string half = IntToHex(kLogFileKeyConstant, 8);
  return half + half;
}

std::u16string DebugConnectionText(bool logToConsole, bool logToFile, const TPath& logFile,
                                   bool developerMachine) {
  std::u16string text;
  if (logToConsole) text += u"pipe(async.enabled=\"true\")";
  if (logToFile) {
    // The console and file sinks are joined by ", "; with neither chosen the text is empty.
    if (!text.empty()) text += u", ";
    text += u"file(filename=\"";
    text += logFile.ToString();
    text += u"\", ";
    text += u"     async.enabled=\"true\", async.queue=\"10 MB\", ";
    text += u"     maxparts=\"1\", maxsize=\"";
    // The file sink's size limit is 500 MB on a developer machine and 50 MB anywhere else.
    text += developerMachine ? u"500 MB" : u"50 MB";
    text += u"\", ";
    text += u"     encrypt=\"true\", key=\"";
    text += DebugLogFileKey();
    text += u"\")";
  }
  return text;
}

std::u16string LogBufferText(const std::vector<uint8_t>& bytes) {
  std::vector<std::u16string> lines;
  lines.emplace_back(70, u'-');
  std::u16string hex;
  std::u16string chars;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t byte = bytes[i];
    hex += u' ';
    hex += IntToHex(byte, 2);
    // Bytes 32 to 127 appear as themselves in the character column and all others as '.'.
    chars += byte >= 32 && byte <= 127 ? static_cast<char16_t>(byte) : u'.';
    // A row is written after every 16th byte and after the last byte, so a short final row is
    // still shown; with no bytes at all only the dashed line comes out.
    if ((i + 1) % 16 != 0 && i + 1 != bytes.size()) continue;
    // The dashed header counts among the lines, so rows 01 to 32 hold at most 512 bytes; if more
    // rows follow, one dotted line replaces all of them.
    if (lines.size() > 32) {
      lines.emplace_back(70, u'.');
      break;
    }
    // The row number is the count of lines before the row is added, padded to two digits: the
    // first row is "01".
    std::u16string number = IntToText(static_cast<int64_t>(lines.size()));
    if (number.size() == 1) number.insert(number.begin(), u'0');
    // Padding to 48 characters, that is 16 bytes of 3 characters each, keeps the " | " column
    // aligned on a short last row; 4 bytes fill 12 characters and get 36 spaces.
    hex.resize(48, u' ');
    lines.push_back(number + u":" + hex + u" | " + chars);
    hex.clear();
    chars.clear();
  }
  std::u16string text;
  for (const std::u16string& line : lines) text += line + u"\r\n";
  return text;
}

void TDebug::OnCreate() {
  // 1. Crash reporting's options and its two exception hooks come with problem reports.
  TUnit::OnCreate();
  // 3. Memory levels, HangDetectionLock, the job pool's is-alive callback and the watch
  //    handlers with their jobs come with hang detection.
  LogToConsole = false;
  LogToFile = false;
  LogFile = TPath(Platform().Process().GetModuleFileNameW(nullptr));
  // The log sits beside the executable, with ".log" added to its full name: Setup.exe gives
  // Setup.exe.log.
  if (LogFile.IsNotEmpty()) LogFile.LastSet(LogFile.LastGet() + u".log");
  // 6. The hidden power and clock notification window comes with hang detection.
}

void TDebug::OnDestroy() {
  // The notification window (none until hang detection makes one).
  if (HangDetectionMessageWindowHandle != nullptr) {
    Platform().User().DestroyWindow(HangDetectionMessageWindowHandle);
    HangDetectionMessageWindowHandle = nullptr;
  }
  TUnit::OnDestroy();
}

void TDebug::Log(std::u16string_view text) {
  TLogSession* session = LogEngine();
  if (session == nullptr || !LoggingEnabled) return;
  session->Message(ReplaceTildes(text));
}

void TDebug::LogColored(uint32_t colour, std::u16string_view text) {
  TLogSession* session = LogEngine();
  if (session == nullptr || !LoggingEnabled) return;
  // Unlike Log, the text is not passed through ReplaceTildes, so a tilde stays a tilde.
  session->ColoredMessage(colour, text);
}

void TDebug::LogBuffer(const std::vector<uint8_t>& bytes) {
  // Straight to the session: a "~" among the bytes stays a character of its line.
  TLogSession* session = LogEngine();
  if (session == nullptr || !LoggingEnabled) return;
  session->Message(LogBufferText(bytes));
}

void TDebug::LogException(std::u16string_view message) {
  Log(u"< Uncaught Exception >\r\n" + std::u16string(message));
}

TLogSession* TDebug::LogEngine() const { return GMainSession.load(); }

void TDebug::EnableLogging() {
  // Without a transport nothing changes, and LoggingEnabled stays false.
  if (GTransport == nullptr) return;
  GTransport->SetConnectionText(
      DebugConnectionText(LogToConsole, LogToFile, LogFile, IsDeveloperMachine()));
  GTransport->SetEnabled(true);
  LoggingEnabled = true;
  if (TLogSession* session = LogEngine()) session->EnterProcess();
}

void TDebug::DisableLogging() {
  // The separator and the leave-process mark are written while the transport is still enabled,
  // before it is turned off.
  if (TLogSession* session = LogEngine()) {
    session->Separator();
    session->LeaveProcess();
  }
  if (GTransport != nullptr) GTransport->SetEnabled(false);
  LoggingEnabled = false;
}

void TDebug::ConsoleLoggingActivateIfRunning() {
  TPlatformUser& user = Platform().User();
  // Console logging is switched on only when a window with either of the two titles exists.
  if (user.FindWindowW(nullptr, u"Logmira Professional Console") == nullptr &&
      user.FindWindowW(nullptr, u"Logmira Redistributable Console") == nullptr) {
    return;
  }
  LogToConsole = true;
  EnableLogging();
}

void TDebug::HandleException(const std::exception& exception) {
  // An installed handler replaces the default logging entirely.
  const TDebugExceptionHandler handler = DebugExceptionHandler.load();
  if (handler != nullptr) {
    handler(exception);
    return;
  }
  const auto* own = dynamic_cast<const Exception*>(&exception);
  // The library's own Exception gives its Message; any other exception gives its what() text, read
  // as UTF-8.
  LogException(own != nullptr ? own->Message() : TextFromUtf8(exception.what()));
}

void TDebug::HandleNonOleException(const std::exception& exception) {
  if (!IsExceptionReportable(exception)) return;
  HandleException(exception);
}

__attribute__((noinline)) std::u16string TDebug::CallstackCreateForCurrentThread() {
  // Unlike the other callstack routines, this one uses crash reporting's own one-line-per-frame
  // layout. Being noinline, it keeps a frame of its own, which the frames start with.
  return CrashCallstackText(CrashFramesOfCurrentThread());
}

__attribute__((noinline)) std::u16string TDebug::CallstackCreateForThread(uint32_t threadId) {
  return CallstackToText(CrashFramesOfThread(threadId));
}

std::u16string TDebug::CallstackCreateForAllThreads() {
  std::u16string text;
  for (uint32_t threadId : CrashThreadIds()) {
    // The header already ends in an empty line; the CR LF pair here adds one empty line between
    // one thread's last row and the next header.
    if (!text.empty()) text += u"\r\n\r\n";
    text += ThreadHeader(threadId, CrashThreadName(threadId));
    text += CallstackCreateForThread(threadId);
  }
  return text;
}

std::u16string TDebug::CallstackCreateForAllThreads(const TCrashReport& report) {
  std::u16string text;
  uint32_t threadId = 0;
  std::u16string name;
  TCallstack frames;
  // The loop stops at the first thread recorded without frames, so no thread after it is shown,
  // even one that has frames.
  for (size_t index = 0; report.ThreadByIndex(index, threadId, name, frames) && !frames.empty();
       ++index) {
    if (!text.empty()) text += u"\r\n\r\n";
    text += ThreadHeader(threadId, name);
    text += CallstackToText(frames);
  }
  return text;
}

std::u16string TDebug::CallstackToText(const TCallstack& frames) {
  std::vector<std::vector<std::u16string>> rows;
  rows.reserve(frames.size());
  for (const TCallstackFrame& frame : frames) {
    const bool hasUnit = !frame.UnitName.empty();
    std::u16string className;
    std::u16string methodName;
    // The routine is split at its dot, with a leading dot skipped: "TA.B" gives class TA and
    // method B, ".TA.B.C" gives TA and "B.C", and ".Lone" gives class Lone with an empty method.
    if (TextHasChar(frame.RoutineName, u'.')) {
      TextSplitAtChar(frame.RoutineName, u'.', className, methodName);
    } else {
      methodName = frame.RoutineName;
    }
    // A frame without a unit shows its module in the first column and leaves the line and
    // relative-line columns empty.
    rows.push_back({hasUnit ? frame.UnitName : frame.ModuleName,
                    hasUnit ? IntToText(frame.Line) : u"", className, methodName,
                    hasUnit ? u"+" + IntToText(frame.RelativeLine) : u""});
  }
  // The 1s right-align the line and relative-line columns; each column is as wide as its widest
  // cell, and rows are joined by CR LF.
  return TextTable(rows, {0, 1, 0, 0, 1});
}
