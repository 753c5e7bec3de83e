// One entry of the debug log as the transport carries it, and its byte form, which the viewer's
// channel and the log file share (docs/log-formats.md). Pure functions: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class ELogEntryKind : uint8_t {
  Message = 1,
  ColoredMessage = 2,
  EnterProcess = 3,
  LeaveProcess = 4,
  Separator = 5,
  Dropped = 6,  // written by the transport: entries it had to drop (the text says how many)
};

struct TLogEntry {
  int64_t TimeMicros = 0;  // microseconds since 1970-01-01 00:00 UTC
  uint32_t ProcessId = 0;
  uint32_t ThreadId = 0;
  ELogEntryKind Kind = ELogEntryKind::Message;
  uint32_t Colour = 0;  // 0x00BBGGRR; meaningful for ColoredMessage only
  std::u16string Application;
  std::u16string Session;
  std::u16string Text;  // may hold several lines (CR LF between them): one entry all the same

  bool operator==(const TLogEntry&) const = default;
};

// The largest encoded entry; a longer text is cut to fit and ends with LogCutMark.
constexpr size_t kLogEntryMaxBytes = 4u << 20;
constexpr std::u16string_view LogCutMark = u" [cut]";

// "message", "coloredMessage", "enterProcess", "leaveProcess", "separator", "dropped";
// "unknown" for any other value.
std::u16string_view LogEntryKindName(ELogEntryKind kind);

// The entry's encoded body (without the length that frames it). Texts are stored as UTF-8.
std::string LogEntryEncode(const TLogEntry& entry);
// The same from the parts of an entry, without making one.
std::string LogEntryEncode(ELogEntryKind kind, uint32_t colour, int64_t timeMicros,
                           uint32_t processId, uint32_t threadId, std::u16string_view application,
                           std::u16string_view session, std::u16string_view text);
// Decodes a body; false when it is malformed (short, an unknown kind, lengths that do not add
// up), leaving entry unspecified.
bool LogEntryDecode(std::string_view body, TLogEntry& entry);

// The channel's opening: "VLOGPIPE" and the version as 16-bit little-endian, then 2 zero bytes.
constexpr std::string_view kLogWireMagic = "VLOGPIPE";
constexpr uint16_t kLogWireVersion = 1;
constexpr size_t kLogWireHelloSize = 12;
std::string LogWireHello();
// Checks an opening; false with the reason when it is not one of this version.
bool LogWireHelloCheck(std::string_view hello, std::u16string& error);
// One entry as the channel carries it: its body's length (32-bit little-endian), then the body.
std::string LogWireFrame(std::string_view body);

// Little-endian helpers shared by the log formats.
void LogPutU16(std::string& out, uint16_t value);
void LogPutU32(std::string& out, uint32_t value);
void LogPutU64(std::string& out, uint64_t value);
uint16_t LogGetU16(const void* data);
uint32_t LogGetU32(const void* data);
uint64_t LogGetU64(const void* data);

// The entry as one line of JSON (no line break):
//   {"time":"2026-12-11T19:01:22.123456Z","pid":1,"tid":2,"app":"Setup.exe","session":"Main",
//    "kind":"message","colour":null,"text":"a\r\nb"}
// colour is "#RRGGBB" for a coloured message, else null.
std::string LogEntryJson(const TLogEntry& entry);
// "2026-12-11 19:01:22.123" (UTC).
std::string LogTimeText(int64_t timeMicros, bool withDate);
