// The connection text of the log transport: which connections it opens and their options.
// Pure functions: any thread.
//
// A text is a list of connections joined by commas, each a name and its options in brackets:
//   pipe(reconnect=true, reconnect.interval=1s)
//   pipe(async.enabled="true"), file(filename="C:\x\Setup.exe.log", maxsize="50 MB", ...)
// Blanks may stand around every piece; a value is either in double quotes (taken as it stands,
// backslashes included; it cannot hold a double quote) or bare (up to the next comma or bracket,
// blanks around it dropped). Names and option keys are ASCII, case not significant.
//   Sizes:     "10 MB", "500 KB", "2GB", "4096", "4096 B" (KB = 1024 bytes, MB = 1024 KB, ...)
//   Intervals: "1s", "500ms", "2 s", "250" (milliseconds)
//   Booleans:  true, false, 1, 0
// pipe options: reconnect, reconnect.interval, async.enabled, async.queue.
// file options: filename (required), async.enabled, async.queue, maxsize, maxparts, encrypt,
//               key (required when encrypt is true).
// An empty (or all-blank) text names no connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TLogPipeOptions {
  bool Reconnect = true;
  uint32_t ReconnectIntervalMs = 1000;
  bool Async = true;  // the connection is always asynchronous; "false" is accepted and ignored
  uint64_t QueueBytes = 4u << 20;
  bool operator==(const TLogPipeOptions&) const = default;
};

struct TLogFileOptions {
  std::u16string FileName;
  bool Async = true;  // as for the pipe: always asynchronous
  uint64_t QueueBytes = 10u << 20;
  uint64_t MaxSize = 50u << 20;  // of each part, the file itself included
  uint32_t MaxParts = 1;         // the file and its older parts together
  bool Encrypt = false;
  std::u16string Key;
  bool operator==(const TLogFileOptions&) const = default;
};

struct TLogConnections {
  std::optional<TLogPipeOptions> Pipe;
  std::optional<TLogFileOptions> File;
  bool operator==(const TLogConnections&) const = default;
};

// Parses a connection text. False, with one line saying why in error (naming the piece), when
// the text is malformed, names an unknown connection or option, gives one twice, or a value that
// does not fit its option; out is then left empty.
//   "pipe(reconnect=true, reconnect.interval=1s)" => pipe, reconnecting every 1000 ms
//   "pipe(colour=red)"                            => false: unknown pipe option "colour"
bool LogConnectionTextParse(std::u16string_view text, TLogConnections& out, std::u16string& error);

// The value forms, on their own. False when the text is not one.
//   "10 MB" => 10485760   "500 KB" => 512000   "12" => 12
bool LogSizeParse(std::u16string_view text, uint64_t& bytes);
//   "1s" => 1000   "500ms" => 500   "250" => 250
bool LogIntervalParse(std::u16string_view text, uint32_t& ms);
