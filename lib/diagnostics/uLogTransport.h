// The log transport: entries of the debug log's sessions carried to the connections its text
// names (uLogConnectionText.h): the live viewer over the host's channel and/or the log file.
// Callers never wait for a viewer or a disk: each connection has a bounded queue and a writer
// thread; entries past the bound are dropped, counted and reported as one "dropped" entry once
// delivery works again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/diagnostics/uLogEntry.h"

struct TLogTransportCore;

// The channel name the viewer listens under and the pipe connection connects to:
// VARDENO_LOGVIEW_PIPE when that environment variable is set, else "VardenoLogView".
std::u16string LogPipeNameDefault();

// One named stream of entries of a transport. Any thread. Calls made while the transport is
// disabled, or after it is released, are dropped.
class TLogSession {
 public:
  TLogSession(std::weak_ptr<TLogTransportCore> core, std::u16string name);
  const std::u16string& Name() const { return FName; }

  void Message(std::u16string_view text);
  // colour: 0x00BBGGRR.
  void ColoredMessage(uint32_t colour, std::u16string_view text);
  void EnterProcess();
  void LeaveProcess();
  void Separator();

 private:
  void Post(ELogEntryKind kind, uint32_t colour, std::u16string_view text);

  std::weak_ptr<TLogTransportCore> FCore;
  std::u16string FName;
};

struct TLogTransportCounts {
  uint64_t PipeDropped = 0;  // entries the current pipe connection dropped
  uint64_t FileDropped = 0;
  bool PipeConnected = false;
};

// The transport of one process. Any thread for every call; it serialises them.
class TLogTransport {
 public:
  TLogTransport();
  // Releases it (see Release).
  ~TLogTransport();
  TLogTransport(const TLogTransport&) = delete;
  TLogTransport& operator=(const TLogTransport&) = delete;

  void SetApplicationName(std::u16string_view name);
  std::u16string ApplicationName() const;
  // The connections to open while enabled. A text that cannot be parsed opens none and says why
  // once on the debugger output (OutputDebugStringW, standard error on Linux). Replacing the text
  // of an enabled transport closes the old connections (delivering what they hold, briefly
  // bounded) and opens the new ones.
  void SetConnectionText(std::u16string_view text);
  std::u16string ConnectionText() const;
  // The channel name of pipe connections opened from now on (default LogPipeNameDefault()).
  void SetPipeName(std::u16string_view name);
  // Enabled: entries are queued for the connections. Disabled (the start): they are dropped and
  // the connections are closed.
  void SetEnabled(bool enabled);
  bool Enabled() const;

  // The session of that name, made on first use; it lives on (inert) after the transport.
  std::shared_ptr<TLogSession> AddSession(std::u16string_view name);

  // Waits at most timeoutMs until every queued entry is written or dropped; true when so.
  bool Flush(uint32_t timeoutMs);
  TLogTransportCounts Counts() const;

  // Stops the writer threads, delivering what is queued within about a second; entries written
  // after it are dropped. A second call does nothing.
  void Release();

 private:
  std::shared_ptr<TLogTransportCore> FCore;
};
