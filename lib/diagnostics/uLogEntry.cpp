// One entry of the debug log and its byte form.
#include "lib/diagnostics/uLogEntry.h"

#include <cstdio>
#include <ctime>

#include "lib/platform/uPlatformText.h"

namespace {

// Fixed part: kind, colour, time, process, thread, then three lengths.
constexpr size_t kFixedSize = 1 + 4 + 8 + 4 + 4 + 2 + 2 + 4;

void PutText(std::string& out, const std::string& text) { out += text; }

}  // namespace

// Gives the lower-camel name used as the "kind" value in LogEntryJson.
std::u16string_view LogEntryKindName(ELogEntryKind kind) {
  switch (kind) {
    case ELogEntryKind::Message:
      return u"message";
    case ELogEntryKind::ColoredMessage:
      return u"coloredMessage";
    case ELogEntryKind::EnterProcess:
      return u"enterProcess";
    case ELogEntryKind::LeaveProcess:
      return u"leaveProcess";
    case ELogEntryKind::Separator:
      return u"separator";
    case ELogEntryKind::Dropped:
      return u"dropped";
  }
  // Reached only for a value outside the enumeration, which LogEntryDecode itself never produces.
  return u"unknown";
}

// Every put helper appends least significant byte first, and every get helper reads the same order
// back, whatever the host's byte order.
void LogPutU16(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}
void LogPutU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
void LogPutU64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
uint16_t LogGetU16(const void* data) {
  const auto* b = static_cast<const uint8_t*>(data);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
uint32_t LogGetU32(const void* data) {
  const auto* b = static_cast<const uint8_t*>(data);
  // The top byte is widened before the shift, because b[3] << 24 on a promoted int could reach the
  // sign bit.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
uint64_t LogGetU64(const void* data) {
  const auto* b = static_cast<const uint8_t*>(data);
  // Two 32-bit halves: the low half comes from the first four bytes.
  return LogGetU32(b) | (static_cast<uint64_t>(LogGetU32(b + 4)) << 32);
}

std::string LogEntryEncode(const TLogEntry& entry) {
  return LogEntryEncode(entry.Kind, entry.Colour, entry.TimeMicros, entry.ProcessId, entry.ThreadId,
                        entry.Application, entry.Session, entry.Text);
}

std::string LogEntryEncode(ELogEntryKind kind, uint32_t colour, int64_t timeMicros,
                           uint32_t processId, uint32_t threadId, std::u16string_view application16,
                           std::u16string_view session16, std::u16string_view text16) {
  // Application and session are cut to 1024 UTF-16 units. Even as UTF-8 that is a few KB, so their
  // lengths fit the 16-bit fields written below.
  const std::string application = TextToUtf8(application16.substr(0, 1024));
  const std::string session = TextToUtf8(session16.substr(0, 1024));
  std::string text = TextToUtf8(text16);
  // Whatever of kLogEntryMaxBytes the fixed part and the two names leave is the text's share. The
  // text is cut only when it is longer, so every body stays within kLogEntryMaxBytes.
  const size_t room = kLogEntryMaxBytes - kFixedSize - application.size() - session.size();
  if (text.size() > room) {
    const std::string mark = TextToUtf8(LogCutMark);
    // The cut is placed so that the text plus the mark fills the room exactly. It then moves back
    // over UTF-8 continuation bytes (10xxxxxx), so the cut falls at the start of a character and
    // that character is dropped whole.
    size_t cut = room - mark.size();
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += mark;
  }
  std::string out;
  out.reserve(kFixedSize + application.size() + session.size() + text.size());
  // Body layout: kind at offset 0, colour at 1, time at 5, process at 13, thread at 17, and the
  // three lengths at 21, 23 and 25. The texts start at kFixedSize (29) in the order application,
  // session, text, which is the order LogEntryDecode reads them.
  out += static_cast<char>(kind);
  LogPutU32(out, colour);
  LogPutU64(out, static_cast<uint64_t>(timeMicros));
  LogPutU32(out, processId);
  LogPutU32(out, threadId);
  LogPutU16(out, static_cast<uint16_t>(application.size()));
  LogPutU16(out, static_cast<uint16_t>(session.size()));
  LogPutU32(out, static_cast<uint32_t>(text.size()));
  PutText(out, application);
  PutText(out, session);
  PutText(out, text);
  return out;
}

bool LogEntryDecode(std::string_view body, TLogEntry& entry) {
  if (body.size() < kFixedSize) return false;
  const char* p = body.data();
  const auto kind = static_cast<uint8_t>(p[0]);
  // Only the six kinds of ELogEntryKind (1 to 6) are accepted.
  if (kind < 1 || kind > 6) return false;
  entry.Kind = static_cast<ELogEntryKind>(kind);
  entry.Colour = LogGetU32(p + 1);
  entry.TimeMicros = static_cast<int64_t>(LogGetU64(p + 5));
  entry.ProcessId = LogGetU32(p + 13);
  entry.ThreadId = LogGetU32(p + 17);
  const size_t applicationSize = LogGetU16(p + 21);
  const size_t sessionSize = LogGetU16(p + 23);
  const size_t textSize = LogGetU32(p + 25);
  // The three lengths must account for every byte of the body exactly: no trailing bytes, and no
  // length that runs past the end.
  if (kFixedSize + applicationSize + sessionSize + textSize != body.size()) return false;
  size_t at = kFixedSize;
  entry.Application = TextFromUtf8(body.substr(at, applicationSize));
  at += applicationSize;
  entry.Session = TextFromUtf8(body.substr(at, sessionSize));
  at += sessionSize;
  entry.Text = TextFromUtf8(body.substr(at, textSize));
  return true;
}

// 8 bytes of kLogWireMagic, 2 of version and 2 zero bytes make up the kLogWireHelloSize of 12.
std::string LogWireHello() {
  std::string hello(kLogWireMagic);
  LogPutU16(hello, kLogWireVersion);
  LogPutU16(hello, 0);
  return hello;
}

bool LogWireHelloCheck(std::string_view hello, std::u16string& error) {
  // Wrong size and wrong magic give the same message. The version is read only once both hold.
  if (hello.size() != kLogWireHelloSize || hello.substr(0, kLogWireMagic.size()) != kLogWireMagic) {
    error = u"not a log client (wrong opening bytes)";
    return false;
  }
  const uint16_t version = LogGetU16(hello.data() + kLogWireMagic.size());
  if (version != kLogWireVersion) {
    error = u"log client of version " + TextFromUtf8(std::to_string(version)) +
            u", this viewer reads version " + TextFromUtf8(std::to_string(kLogWireVersion));
    return false;
  }
  return true;
}

// Frames are only ever appended this way, with a 4-byte length ahead of each body, so a reader can
// take bodies one by one from the stream.
std::string LogWireFrame(std::string_view body) {
  std::string frame;
  frame.reserve(4 + body.size());
  LogPutU32(frame, static_cast<uint32_t>(body.size()));
  frame += body;
  return frame;
}

std::string LogTimeText(int64_t timeMicros, bool withDate) {
  // Rounds toward minus infinity so that the microseconds part is never negative. For example, -1
  // gives seconds -1 and micros 999999, that is 23:59:59.999 of the day before the epoch.
  const int64_t seconds = timeMicros >= 0 ? timeMicros / 1000000 : (timeMicros - 999999) / 1000000;
  const int64_t micros = timeMicros - seconds * 1000000;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
#if defined(_WIN32)
  // Both branches break the seconds down as UTC. The Windows and POSIX calls differ only in
  // argument order.
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char buffer[64];
  // Shows only milliseconds (micros / 1000). LogEntryJson appends the remaining three digits
  // itself.
  if (withDate) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(micros / 1000));
  } else {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(micros / 1000));
  }
  return buffer;
}

namespace {

void JsonString(std::string& out, const std::string& text) {
  // Reserved at once: a text of control characters is six times as long written out (an entry
  // of 4 MiB becomes 24 MiB), and a string that doubled as it grew would hold twice that while
  // it copied.
  size_t size = 2;
  for (unsigned char c : text) {
    // Counts the exact written length: 2 for the quotes, plus 2, 6 or 1 per byte to match the
    // escapes below.
    size += c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' ? 2 : c < 0x20 ? 6 : 1;
  }
  out.reserve(out.size() + size + 1);  // and what follows it: the entry's closing brace
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

// Fields are written in a fixed order. The colour field is present for every entry, holding null
// for every kind except ColoredMessage.
std::string LogEntryJson(const TLogEntry& entry) {
  std::string out = "{\"time\":";
  std::string time = LogTimeText(entry.TimeMicros, true);
  // Offset 10 is the blank between date and time in "YYYY-MM-DD hh:mm:ss.mmm". Replacing it with T
  // gives the ISO form.
  time[10] = 'T';
  char micros[8];
  // Gives the sub-millisecond digits, kept non-negative for times before the epoch. For example,
  // TimeMicros ending in 123456 gives ".123" from LogTimeText plus "456", hence ".123456Z".
  std::snprintf(micros, sizeof micros, "%03d",
                static_cast<int>(((entry.TimeMicros % 1000) + 1000) % 1000));
  JsonString(out, time + micros + "Z");
  out += ",\"pid\":" + std::to_string(entry.ProcessId);
  out += ",\"tid\":" + std::to_string(entry.ThreadId);
  out += ",\"app\":";
  JsonString(out, TextToUtf8(entry.Application));
  out += ",\"session\":";
  JsonString(out, TextToUtf8(entry.Session));
  out += ",\"kind\":";
  JsonString(out, TextToUtf8(LogEntryKindName(entry.Kind)));
  out += ",\"colour\":";
  if (entry.Kind == ELogEntryKind::ColoredMessage) {
    char colour[16];
    // Colour is 0x00BBGGRR, so the low byte is red. 0x00332211 becomes "#112233".
    std::snprintf(colour, sizeof colour, "\"#%02X%02X%02X\"", entry.Colour & 0xFF,
                  (entry.Colour >> 8) & 0xFF, (entry.Colour >> 16) & 0xFF);
    out += colour;
  } else {
    out += "null";
  }
  out += ",\"text\":";
  JsonString(out, TextToUtf8(entry.Text));
  out += '}';
  return out;
}
