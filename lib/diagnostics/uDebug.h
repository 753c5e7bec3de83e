// The diagnostics module: the debug log (where lines go, the log calls, the connection text of
// the log transport), call-stack texts, and the hand-over of exceptions to crash reporting.
// Hang detection, the memory watch and problem reports are its further duties.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/diagnostics/uCrashReporting.h"
#include "lib/diagnostics/uLogTransport.h"
#include "lib/paths/uPaths.h"
#include "lib/platform/uWinApi.h"
#include "lib/runtime/uUnits.h"
#include "lib/values/uFlexArray.h"

// The diagnostics module. Its lifecycle and the switches are the main thread's; the log calls
// may come from any thread and take no lock of their own (the transport serialises).
class TDebug : public TUnit {
 public:
  static constexpr std::u16string_view UnitName = u"uDebug";

  void OnCreate() override;
  void OnDestroy() override;

  // One message entry; "~" becomes a line break (CR LF). Dropped while logging is off or the
  // transport is gone.
  void Log(std::u16string_view text);
  // A message with a colour (0x00BBGGRR), on the same terms.
  void LogColored(uint32_t colour, std::u16string_view text);
  // A hex dump of the bytes as one message (LogBufferText).
  void LogBuffer(const std::vector<uint8_t>& bytes);
  // "< Uncaught Exception >", a line break and the message, as one message.
  void LogException(std::u16string_view message);
  // The transport's main session; null before it is made and after its release.
  TLogSession* LogEngine() const;

  // Connects the transport as the switches say (DebugConnectionText), enables it and writes
  // an enter-process entry. May be called again; each call replaces the connections.
  void EnableLogging();
  // A separator and a leave-process entry, then the transport is disabled. The switches and
  // LogFile keep their values.
  void DisableLogging();
  // When a log viewer's console window is open ("Logmira Professional Console" or "Logmira
  // Redistributable Console"), switches the viewer connection on and enables logging.
  void ConsoleLoggingActivateIfRunning();

  // Hands the exception to crash reporting as one the program continues from
  // (DebugExceptionHandler); without crash reporting it is written to the log.
  void HandleException(const std::exception& exception);
  // The same, except that exceptions problem reports leave out (COM errors, interface casts,
  // stack overflows: IsExceptionReportable) are ignored.
  void HandleNonOleException(const std::exception& exception);

  // --- Call-stack texts. Any thread; they keep no state. ---

  // Crash reporting's own text of the calling thread's stack (CrashCallstackText), from this
  // routine's frame on.
  std::u16string CallstackCreateForCurrentThread();
  // The frames of a thread of the process laid out by CallstackToText; empty when its stack
  // cannot be read.
  std::u16string CallstackCreateForThread(uint32_t threadId);
  // Every thread of the process in the order the system lists them, each as
  //   " ---------------------- Thread: ID - NAME ------------------------ " CR LF CR LF FRAMES
  // with CR LF CR LF before every header but the first.
  std::u16string CallstackCreateForAllThreads();
  // The same for the threads a crash report recorded, from index 0 up to the first thread
  // without frames.
  std::u16string CallstackCreateForAllThreads(const TCrashReport& report);
  // One row per frame, in stack order, laid out by TextTable (alignments left, right, left,
  // left, right): the unit (the module when there is none), the line, the class and the
  // method of the routine (a leading "." skipped, split at the first "."; a name without "."
  // leaves the class empty), "+" and the relative line. Without a unit both line cells are
  // empty.
  //   {uMisc, 120, +3, TFoo.Bar} => "uMisc | 120 | TFoo | Bar | +3"
  static std::u16string CallstackToText(const TCallstack& frames);

  // --- Hang detection and the resource watch (their fields come with them) ---
  win::HWND HangDetectionMessageWindowHandle = nullptr;

  // --- Logging ---
  // Include the encrypted log file when logging is enabled.
  bool LogToFile = false;
  // Include the live viewer's connection when logging is enabled.
  bool LogToConsole = false;
  // Lines reach the transport only while true. Read by every thread.
  std::atomic<bool> LoggingEnabled{false};
  // The log file: the executable's path with ".log" appended (C:\Setup\Setup.exe.log).
  TPath LogFile;

  // --- Problem reports ---
  std::function<void(const TFlexArray&)> OnProblemNotify;
};

extern TDebug* Debug;

// The one logging call: TDebug.Log of the module when it exists. Any thread.
void Log(std::u16string_view text);

// The connection text for the switches: the viewer's pipe connection, then (after ", ") the
// file connection with its limit ("500 MB" on a developer machine, else "50 MB") and key;
// empty when both are off. Pure.
//   console only => pipe(async.enabled="true")
std::u16string DebugConnectionText(bool logToConsole, bool logToFile, const TPath& logFile,
                                   bool developerMachine);
// The key of the log file: the module's constant as 8 upper-case hexadecimal digits, twice.
std::u16string DebugLogFileKey();
// The hex dump of LogBuffer: a line of 70 "-", then up to 32 lines of 16 bytes, each
// "NN: XX XX ... | chars" with the hex part padded to 48 characters and bytes outside 32..127
// shown as "."; a longer buffer ends with a line of 70 ".". Every line ends with CR LF. Pure.
std::u16string LogBufferText(const std::vector<uint8_t>& bytes);

// The process's log transport. Made by the program's start-up (lib/startup/uStartup.cpp) with the
// executable's file name as application name, the connection text "pipe(reconnect=true,
// reconnect.interval=1s)" and the session "Main", disabled; released at exit before the modules
// stop, so that lines written while they stop are dropped. A second creation does nothing; release
// may be called early. Main thread.
void DebugLogTransportCreate();
void DebugLogTransportRelease();
// The transport while it exists, else null.
TLogTransport* DebugLogTransport();

// Crash reporting's handling of an exception that the program continues from; installed by
// crash reporting, none at program start. Any thread.
using TDebugExceptionHandler = void (*)(const std::exception& exception);
extern std::atomic<TDebugExceptionHandler> DebugExceptionHandler;
