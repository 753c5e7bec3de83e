// The connection text of the log transport.
#include "lib/diagnostics/uLogConnectionText.h"

#include <vector>

#include "lib/platform/uPlatformText.h"

namespace {

// Inclusive bounds: async queues from 1 KB to 1 GB (1 << 30 bytes), file sizes from 4 KB.
constexpr uint64_t kMinQueue = 1024;
constexpr uint64_t kMaxQueue = 1ull << 30;
constexpr uint64_t kMinFileSize = 4096;
// Also caps maxsize at UINT64_MAX / 1000, so maxsize times maxparts fits in 64 bits.
constexpr uint32_t kMaxParts = 1000;

// Only space, tab, CR and LF count as blanks.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The result views the same characters; an all-blank text becomes empty.
std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Only ASCII A to Z change; every other character is kept as it is.
std::u16string Lower(std::u16string_view text) {
  std::u16string result(text);
  for (char16_t& c : result) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return result;
}

// Digits, then an optional unit after optional blanks: the number and the unit in lower case.
bool NumberAndUnit(std::u16string_view text, uint64_t& number, std::u16string& unit) {
  text = Trim(text);
  size_t i = 0;
  number = 0;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
    // Stops before number * 10 + 9 could exceed 64 bits, so very long digit runs fail instead of
    // wrapping.
    if (number > (UINT64_MAX - 9) / 10) return false;
    number = number * 10 + (text[i] - u'0');
    ++i;
  }
  // A text with no leading digit fails: "MB" and "-1" are rejected.
  if (i == 0) return false;
  // The rest after the digits, trimmed and lower-cased: "10 MB " gives 10 and "mb", "10" gives an
  // empty unit, "1.5 MB" gives ".5 mb", which the callers reject.
  unit = Lower(Trim(text.substr(i)));
  return true;
}

bool BoolParse(std::u16string_view text, bool& value) {
  const std::u16string lower = Lower(Trim(text));
  // Case and surrounding blanks are ignored ("True", " 1 "); on failure value is left untouched.
  if (lower == u"true" || lower == u"1") return value = true, true;
  if (lower == u"false" || lower == u"0") return value = false, true;
  return false;
}

// Keys are lower-cased by Split; a quoted value is kept exactly, an unquoted one is trimmed.
struct TOption {
  std::u16string Key;  // lower case
  std::u16string Value;
};

struct TConnection {
  std::u16string Name;  // lower case
  std::vector<TOption> Options;
};

// Splits the text into connections and their options; false with the reason.
bool Split(std::u16string_view text, std::vector<TConnection>& connections, std::u16string& error) {
  size_t i = 0;
  const auto skipBlanks = [&] {
    while (i < text.size() && IsBlank(text[i])) ++i;
  };
  // An empty or all-blank text is a valid list with no connections.
  skipBlanks();
  if (i == text.size()) return true;
  for (;;) {
    skipBlanks();
    const size_t nameStart = i;
    // A name runs up to "(", ",", ")" or a double quote and is then trimmed and lower-cased, so
    // "File (" and "file(" both name "file".
    while (i < text.size() && text[i] != u'(' && text[i] != u',' && text[i] != u')' &&
           text[i] != u'"') {
      ++i;
    }
    TConnection connection;
    connection.Name = Lower(Trim(text.substr(nameStart, i - nameStart)));
    if (connection.Name.empty()) {
      error =
          u"a connection name is missing at position " + TextFromUtf8(std::to_string(nameStart));
      return false;
    }
    if (i == text.size() || text[i] != u'(') {
      error = u"\"(\" expected after the connection name \"" + connection.Name + u"\"";
      return false;
    }
    ++i;  // (
    skipBlanks();
    // "pipe()" is allowed and gives a connection with no options.
    if (i < text.size() && text[i] == u')') {
      ++i;
    } else {
      for (;;) {
        skipBlanks();
        const size_t keyStart = i;
        // A key cannot contain "=", so the first "=" ends it.
        while (i < text.size() && text[i] != u'=' && text[i] != u',' && text[i] != u')' &&
               text[i] != u'(' && text[i] != u'"') {
          ++i;
        }
        TOption option;
        option.Key = Lower(Trim(text.substr(keyStart, i - keyStart)));
        if (option.Key.empty() || i == text.size() || text[i] != u'=') {
          error = u"\"key=value\" expected in " + connection.Name + u"(...) at position " +
                  TextFromUtf8(std::to_string(keyStart));
          return false;
        }
        ++i;  // =
        skipBlanks();
        if (i < text.size() && text[i] == u'"') {
          // A quoted value runs to the next double quote with no escaping, so it cannot itself
          // contain one; it keeps its blanks and commas.
          const size_t end = text.find(u'"', i + 1);
          if (end == std::u16string_view::npos) {
            error = u"the value of " + option.Key + u" has no closing double quote";
            return false;
          }
          option.Value = std::u16string(text.substr(i + 1, end - i - 1));
          i = end + 1;
          skipBlanks();
        } else {
          const size_t valueStart = i;
          // An unquoted value stops at ",", ")", "(" or a double quote but not at "=", so "a=b=c"
          // gives key "a" and value "b=c"; it cannot contain a comma.
          while (i < text.size() && text[i] != u',' && text[i] != u')' && text[i] != u'(' &&
                 text[i] != u'"') {
            ++i;
          }
          option.Value = std::u16string(Trim(text.substr(valueStart, i - valueStart)));
        }
        connection.Options.push_back(std::move(option));
        if (i < text.size() && text[i] == u',') {
          ++i;
          continue;
        }
        if (i < text.size() && text[i] == u')') {
          ++i;
          break;
        }
        // Anything else after a value fails, for example filename="x"y.
        error = u"\",\" or \")\" expected after the value of " + connection.Options.back().Key +
                u" in " + connection.Name + u"(...)";
        return false;
      }
    }
    connections.push_back(std::move(connection));
    skipBlanks();
    if (i == text.size()) return true;
    // Connections are separated by ","; a trailing comma such as "pipe(), " fails at the next turn
    // as a missing name. Reported positions count UTF-16 units from the start of the untrimmed
    // text.
    if (text[i] != u',') {
      error = u"\",\" expected after " + connections.back().Name + u"(...) at position " +
              TextFromUtf8(std::to_string(i));
      return false;
    }
    ++i;
  }
}

// The option's value as a bool, a size or an interval in range; false with the reason.
bool BoolOption(const TOption& option, bool& value, std::u16string& error) {
  if (BoolParse(option.Value, value)) return true;
  error = u"the value of " + option.Key + u" is not true or false: \"" + option.Value + u"\"";
  return false;
}

bool SizeOption(const TOption& option, uint64_t low, uint64_t high, uint64_t& value,
                std::u16string& error) {
  if (!LogSizeParse(option.Value, value)) {
    error = u"the value of " + option.Key + u" is not a size such as \"10 MB\": \"" + option.Value +
            u"\"";
    return false;
  }
  // Both limits are inclusive.
  if (value < low || value > high) {
    error = u"the value of " + option.Key + u" is out of range (" +
            TextFromUtf8(std::to_string(low)) + u" to " + TextFromUtf8(std::to_string(high)) +
            u" bytes): \"" + option.Value + u"\"";
    return false;
  }
  return true;
}

// Options start from TLogPipeOptions' defaults (emplaced by the caller), and only the keys given
// change them; any other key fails the whole text.
bool PipeOptions(const TConnection& connection, TLogPipeOptions& pipe, std::u16string& error) {
  for (const TOption& option : connection.Options) {
    if (option.Key == u"reconnect") {
      if (!BoolOption(option, pipe.Reconnect, error)) return false;
    } else if (option.Key == u"reconnect.interval") {
      if (!LogIntervalParse(option.Value, pipe.ReconnectIntervalMs) ||
          pipe.ReconnectIntervalMs < 10 || pipe.ReconnectIntervalMs > 3600000) {
        error = u"the value of reconnect.interval is not an interval from 10ms to 3600s: \"" +
                option.Value + u"\"";
        return false;
      }
    } else if (option.Key == u"async.enabled") {
      if (!BoolOption(option, pipe.Async, error)) return false;
    } else if (option.Key == u"async.queue") {
      if (!SizeOption(option, kMinQueue, kMaxQueue, pipe.QueueBytes, error)) return false;
    } else {
      error = u"unknown pipe option \"" + option.Key + u"\"";
      return false;
    }
  }
  return true;
}

bool FileOptions(const TConnection& connection, TLogFileOptions& file, std::u16string& error) {
  bool named = false;
  for (const TOption& option : connection.Options) {
    if (option.Key == u"filename") {
      file.FileName = option.Value;
      named = true;
    } else if (option.Key == u"async.enabled") {
      if (!BoolOption(option, file.Async, error)) return false;
    } else if (option.Key == u"async.queue") {
      if (!SizeOption(option, kMinQueue, kMaxQueue, file.QueueBytes, error)) return false;
    } else if (option.Key == u"maxsize") {
      // The upper limit keeps maxsize times maxparts (at most 1000) within 64 bits.
      if (!SizeOption(option, kMinFileSize, UINT64_MAX / kMaxParts, file.MaxSize, error)) {
        return false;
      }
    } else if (option.Key == u"maxparts") {
      uint64_t parts = 0;
      std::u16string unit;
      // A bare count only: "3 parts" has a unit and is rejected, as are 0 and 1001.
      if (!NumberAndUnit(option.Value, parts, unit) || !unit.empty() || parts < 1 ||
          parts > kMaxParts) {
        error = u"the value of maxparts is not a count from 1 to 1000: \"" + option.Value + u"\"";
        return false;
      }
      file.MaxParts = static_cast<uint32_t>(parts);
    } else if (option.Key == u"encrypt") {
      if (!BoolOption(option, file.Encrypt, error)) return false;
    } else if (option.Key == u"key") {
      file.Key = option.Value;
    } else {
      error = u"unknown file option \"" + option.Key + u"\"";
      return false;
    }
  }
  // Checked after the loop, so the order of the options does not matter; filename="" or filename="
  // " fails like a missing one.
  if (!named || Trim(file.FileName).empty()) {
    error = u"the file connection has no filename";
    return false;
  }
  // An encrypted file needs a non-empty key, whichever of the two options comes first.
  if (file.Encrypt && file.Key.empty()) {
    error = u"the file connection is to be encrypted but has no key";
    return false;
  }
  return true;
}

}  // namespace

// Units are binary and case-insensitive: "10 MB" is 10 × 1048576 = 10485760 bytes; a bare number
// or "b" means bytes, anything else fails.
bool LogSizeParse(std::u16string_view text, uint64_t& bytes) {
  uint64_t number = 0;
  std::u16string unit;
  if (!NumberAndUnit(text, number, unit)) return false;
  uint64_t factor = 0;
  if (unit.empty() || unit == u"b") {
    factor = 1;
  } else if (unit == u"kb") {
    factor = 1ull << 10;
  } else if (unit == u"mb") {
    factor = 1ull << 20;
  } else if (unit == u"gb") {
    factor = 1ull << 30;
  } else {
    return false;
  }
  // Rejects a product that would not fit in 64 bits rather than letting it wrap.
  if (number > UINT64_MAX / factor) return false;
  bytes = number * factor;
  return true;
}

// A bare number or "ms" means milliseconds and "s" means seconds; the result must fit in 32 bits,
// so "5000000s" fails.
bool LogIntervalParse(std::u16string_view text, uint32_t& ms) {
  uint64_t number = 0;
  std::u16string unit;
  if (!NumberAndUnit(text, number, unit)) return false;
  uint64_t factor = 0;
  if (unit.empty() || unit == u"ms") {
    factor = 1;
  } else if (unit == u"s") {
    factor = 1000;
  } else {
    return false;
  }
  if (number > UINT32_MAX / factor) return false;
  ms = static_cast<uint32_t>(number * factor);
  return true;
}

bool LogConnectionTextParse(std::u16string_view text, TLogConnections& out, std::u16string& error) {
  // Cleared first and assigned only on success, so a failed parse always leaves out empty rather
  // than half-filled.
  out = {};
  std::vector<TConnection> connections;
  TLogConnections result;
  if (!Split(text, connections, error)) return false;
  for (const TConnection& connection : connections) {
    // An option given twice is a mistake in the text: which one was meant is unclear.
    for (size_t a = 0; a < connection.Options.size(); ++a) {
      for (size_t b = a + 1; b < connection.Options.size(); ++b) {
        if (connection.Options[a].Key == connection.Options[b].Key) {
          error = u"option \"" + connection.Options[a].Key + u"\" given twice in " +
                  connection.Name + u"(...)";
          return false;
        }
      }
    }
    if (connection.Name == u"pipe") {
      if (result.Pipe) {
        error = u"the pipe connection is given twice";
        return false;
      }
      // A connection with no options still exists, with default options: "pipe()" gives a pipe
      // with every field at its default.
      result.Pipe.emplace();
      if (!PipeOptions(connection, *result.Pipe, error)) return false;
    } else if (connection.Name == u"file") {
      if (result.File) {
        error = u"the file connection is given twice";
        return false;
      }
      result.File.emplace();
      if (!FileOptions(connection, *result.File, error)) return false;
    } else {
      error = u"unknown connection \"" + connection.Name + u"\"";
      return false;
    }
  }
  // Either connection may be absent; an empty text gives neither.
  out = std::move(result);
  return true;
}
