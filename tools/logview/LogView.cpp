// vardeno-logview: the live viewer of the debug log (listens where the transport's pipe
// connection connects and shows the entries of every process that logs) and the reader of log
// files. The formats are in docs/log-formats.md.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/diagnostics/uLogEntry.h"
#include "lib/diagnostics/uLogFile.h"
#include "lib/diagnostics/uLogTransport.h"
#include "lib/host/uHost.h"
#include "lib/host/uHostPipe.h"
#include "lib/host/uHostProcess.h"
#include "lib/platform/uPlatformText.h"
#include "lib/platform/uThreadSafety.h"

namespace {

constexpr std::u16string_view kConsoleTitle = u"Logmira Redistributable Console";

const char kHelp[] =
    "Usage:\n"
    "  vardeno-logview [--json] [--pipe NAME] [--count N] [--timeout SECONDS]\n"
    "      Shows the entries of every process that logs to the viewer, as they arrive.\n"
    "  vardeno-logview [--json] [--key TEXT] FILE...\n"
    "      Prints log files (--key for encrypted ones); stops at a wrong key or damage.\n"
    "\n"
    "Options:\n"
    "  --json          one JSON object per entry and line, flushed after each\n"
    "  --pipe NAME     listen under NAME (default: $VARDENO_LOGVIEW_PIPE, else VardenoLogView)\n"
    "  --count N       end after N entries (exit code 0)\n"
    "  --timeout S     end after S seconds (exit code 0, or 4 when --count was not reached)\n"
    "  --key TEXT      the key of encrypted log files\n"
    "  --help          this text\n"
    "\n"
    "As text, an entry shows at most its first 200 lines and 64 KiB, control characters\n"
    "written out (ESC as \\x1B); --json shows entries whole. The live view serves 64 clients\n"
    "at once; a further one waits until one of them leaves.\n"
    "\n"
    "Exit codes: 0 done, 1 a file could not be read completely, 2 wrong usage,\n"
    "3 cannot listen, 4 time-out before --count entries.\n";

struct TOptions {
  bool Json = false;
  std::u16string Pipe;
  long long Count = -1;
  double TimeoutSeconds = -1;
  bool HasKey = false;
  std::u16string Key;
  std::vector<std::u16string> Files;
};

TMutex OutputLock;
std::condition_variable OutputDone;
long long Shown GUARDED_BY(OutputLock) = 0;
bool Colours = false;

std::string Utf8(std::u16string_view text) { return TextToUtf8(text); }

// The text view shows at most this much of one entry: its first lines, of them at most so many
// bytes, then how many lines it left out. An entry may be 4 MiB of line breaks, and each would be
// a line indented under the heading: hundreds of MB for the terminal. --json shows entries whole.
constexpr size_t kShownLines = 200;
constexpr size_t kShownBytes = 64 * 1024;
// Of the application's and the session's names, at most this much is shown: the heading's width
// is the indent of each further line.
constexpr size_t kShownNameBytes = 128;

// Appends the text as UTF-8 with its control characters written out, C0 and DEL as "\x1B", C1 as
// "\u009B", so that nothing a client sends reaches the terminal as a control sequence; a tab
// stays, it only moves to the next tab stop. At most limit bytes, whole characters only; false
// when the text did not fit.
bool AppendShown(std::string& out, std::u16string_view text, size_t limit) {
  const size_t start = out.size();
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    char escape[8];
    std::string character;
    std::string_view shown;
    if ((c < 0x20 && c != u'\t') || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
      shown = escape;
    } else if (c >= 0x80 && c <= 0x9F) {
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
      shown = escape;
    } else {
      // A surrogate pair is one character; a lone surrogate becomes U+FFFD.
      const size_t units = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() &&
                                   text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF
                               ? 2
                               : 1;
      character = Utf8(text.substr(i, units));
      shown = character;
      i += units - 1;
    }
    if (out.size() - start + shown.size() > limit) return false;
    out += shown;
  }
  return true;
}

// The entry as text: a heading (time, process, thread, application, session) then the text; the
// lines after the first are indented under the first.
std::string EntryText(const TLogEntry& entry) {
  std::string head = LogTimeText(entry.TimeMicros, false) + "  " + std::to_string(entry.ProcessId) +
                     ":" + std::to_string(entry.ThreadId) + "  ";
  if (!AppendShown(head, entry.Application, kShownNameBytes)) head += " [cut]";
  head += ' ';
  if (!AppendShown(head, entry.Session, kShownNameBytes)) head += " [cut]";
  head += "  ";
  static const std::u16string separator(40, u'-');
  std::u16string_view text = entry.Text;
  std::string shown;
  switch (entry.Kind) {
    case ELogEntryKind::EnterProcess:
      text = u"==> enter process";
      break;
    case ELogEntryKind::LeaveProcess:
      text = u"<== leave process";
      break;
    case ELogEntryKind::Separator:
      text = separator;
      break;
    case ELogEntryKind::Dropped:
      shown = "!!! ";
      break;
    default:
      break;
  }
  const std::string indent(head.size(), ' ');
  size_t left = kShownBytes;
  size_t lines = 0;
  for (size_t start = 0;;) {
    if (lines == kShownLines || left == 0) {
      const size_t more =
          1 + static_cast<size_t>(std::count(text.begin() + start, text.end(), u'\n'));
      shown += "\n" + indent + "[... " + std::to_string(more) +
               (more == 1 ? " more line]" : " more lines]");
      break;
    }
    const size_t end = std::min(text.find(u'\n', start), text.size());
    std::u16string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    if (lines++ > 0) shown += "\n" + indent;
    const size_t before = shown.size();
    if (AppendShown(shown, line, left)) {
      left -= shown.size() - before;
    } else {
      shown += " [cut]";
      left = 0;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  std::string colourOn;
  std::string colourOff;
  if (entry.Kind == ELogEntryKind::ColoredMessage) {
    const unsigned r = entry.Colour & 0xFF, g = (entry.Colour >> 8) & 0xFF,
                   b = (entry.Colour >> 16) & 0xFF;
    char buffer[32];
    if (Colours) {
      std::snprintf(buffer, sizeof buffer, "\033[38;2;%u;%u;%um", r, g, b);
      colourOn = buffer;
      colourOff = "\033[0m";
    } else {
      std::snprintf(buffer, sizeof buffer, "[#%02X%02X%02X] ", r, g, b);
      colourOn = buffer;
    }
  }
  return head + colourOn + shown + colourOff + "\n";
}

// Entries are expanded (their UTF-16 text, their output) one at a time under OutputLock, so that
// the memory this takes is that of one entry, however many clients send large ones at once; the
// output is one stream anyway.
void ShowLocked(const TOptions& options, const TLogEntry& entry) REQUIRES(OutputLock) {
  if (options.Count >= 0 && Shown >= options.Count) return;
  // The line break is written on its own: added to a JSON line of many MiB it would copy it.
  const std::string text = options.Json ? LogEntryJson(entry) : EntryText(entry);
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (options.Json) std::fputc('\n', stdout);
  std::fflush(stdout);
  ++Shown;
  if (options.Count >= 0 && Shown >= options.Count) OutputDone.notify_all();
}

void Show(const TOptions& options, const TLogEntry& entry) {
  TMutexLock guard(OutputLock);
  ShowLocked(options, entry);
}

// Decodes an entry's bytes and shows the entry; false when they are damaged.
bool Decode(const TOptions& options, std::string_view body) {
  TMutexLock guard(OutputLock);
  TLogEntry entry;
  if (!LogEntryDecode(body, entry)) return false;
  ShowLocked(options, entry);
  return true;
}

void Complain(const std::string& text) {
  TMutexLock guard(OutputLock);
  std::fprintf(stderr, "vardeno-logview: %s\n", text.c_str());
  std::fflush(stderr);
}

// Reads exactly size bytes; false at the end of the stream or on an error.
bool ReadAll(THostPipe& pipe, char* data, size_t size) {
  while (size > 0) {
    const ptrdiff_t got = pipe.Read(data, size);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// The viewer's memory must not be the client's to choose. Each connection reads one entry at a
// time into a buffer that grows as the entry's bytes arrive: one chunk at first (the entry's size
// when smaller), then doubling up to the entry's size. A client that announces 4 MiB and sends
// nothing costs one chunk.
constexpr size_t kChunkBytes = 64 * 1024;

// What the entries larger than one chunk may reserve, shared by all connections: four entries
// of the largest size at once, which well-behaved clients seldom send. With each connection's
// chunk outside it (64 x 64 KiB) and a buffer at most 1.5 times its entry while it doubles, the
// entries being read hold at most 4 + 24 MiB, however many clients send half an entry and stop;
// with the one entry expanded for the output (about 40 MiB at worst: its UTF-16 text and its JSON
// line, control characters written out six times as long) the viewer stays well under 128 MB.
constexpr size_t kLargeEntriesBytes = 16u << 20;

// The budget of kLargeEntriesBytes. A connection reserves its entry's whole size when the entry
// outgrows its first chunk, and waits for the reservation holding only that chunk; so a
// reservation's holder needs nothing more to finish its entry, and large entries of well-behaved
// clients cannot wait on each other for ever. Entries of one chunk or less never wait here.
class TLargeEntries {
 public:
  void Reserve(size_t size) {
    TMutexLock lock(FLock);
    while (FLeft < size) FReturned.wait(lock.Native());
    FLeft -= size;
  }
  void Return(size_t size) {
    {
      TMutexLock guard(FLock);
      FLeft += size;
    }
    FReturned.notify_all();
  }

 private:
  TMutex FLock;
  std::condition_variable FReturned;
  size_t FLeft GUARDED_BY(FLock) = kLargeEntriesBytes;
};

TLargeEntries LargeEntries;

// One connection's entry as it is read.
class TEntryBuffer {
 public:
  TEntryBuffer() = default;
  TEntryBuffer(const TEntryBuffer&) = delete;
  TEntryBuffer& operator=(const TEntryBuffer&) = delete;
  ~TEntryBuffer() { Done(); }

  // Reads an entry of size bytes; false at the end of the stream or on an error.
  bool Read(THostPipe& pipe, size_t size) {
    FSize = size;
    size_t have = 0;
    while (have < size) {
      if (have == FCapacity) Grow(have);
      const ptrdiff_t got = pipe.Read(FData.get() + have, std::min(FCapacity, size) - have);
      if (got <= 0) return false;
      have += static_cast<size_t>(got);
    }
    return true;
  }
  std::string_view Body() const { return std::string_view(FData.get(), FSize); }
  // Once the entry is shown: a buffer larger than a chunk and its reservation are given back.
  void Done() {
    if (FCapacity > kChunkBytes) {
      FData.reset();
      FCapacity = 0;
    }
    if (FReserved > 0) LargeEntries.Return(FReserved);
    FReserved = 0;
  }

 private:
  void Grow(size_t have) {
    const size_t capacity = std::min(FSize, std::max(kChunkBytes, 2 * FCapacity));
    if (capacity > kChunkBytes && FReserved == 0) {
      LargeEntries.Reserve(FSize);
      FReserved = FSize;
    }
    // Not zeroed: the pages are touched only as the bytes arrive.
    std::unique_ptr<char[]> data = std::make_unique_for_overwrite<char[]>(capacity);
    if (have > 0) std::memcpy(data.get(), FData.get(), have);
    FData = std::move(data);
    FCapacity = capacity;
  }

  std::unique_ptr<char[]> FData;
  size_t FCapacity = 0;
  size_t FSize = 0;
  size_t FReserved = 0;
};

void Client(std::unique_ptr<THostPipe> pipe, const TOptions& options) {
  std::string hello(kLogWireHelloSize, '\0');
  if (!ReadAll(*pipe, hello.data(), hello.size())) return;  // a probe that connected and left
  std::u16string error;
  if (!LogWireHelloCheck(hello, error)) {
    Complain("a client was refused: " + Utf8(error));
    return;
  }
  TEntryBuffer entryBytes;
  for (;;) {
    char length[4];
    if (!ReadAll(*pipe, length, sizeof length)) return;
    const uint32_t size = LogGetU32(length);
    if (size > kLogEntryMaxBytes) {
      Complain("a client sent a damaged entry (length " + std::to_string(size) +
               "); its connection is closed");
      return;
    }
    if (!entryBytes.Read(*pipe, size)) return;
    const bool shown = Decode(options, entryBytes.Body());
    entryBytes.Done();
    if (!shown) {
      Complain("a client sent a damaged entry; its connection is closed");
      return;
    }
  }
}

// Connections served at once. Each process that logs holds one connection while it runs; an
// installation runs a handful of them at a time (the installer, its elevated helper, the programs
// it starts), so 64 leaves ample room, while the threads and the memory of connections stay
// bounded (a chunk each, see kChunkBytes). A client past the limit waits where the host keeps
// clients that are not yet accepted (the socket's backlog, the pipe's next instance or the
// client's wait for a free one) until a connection ends.
constexpr int kMaxClients = 64;

TMutex ClientsLock;
std::condition_variable ClientLeft;
int Clients GUARDED_BY(ClientsLock) = 0;
bool Stopping GUARDED_BY(ClientsLock) = false;

// Accepts clients while fewer than kMaxClients are served, one thread each.
void Acceptor(THostPipeServer& server, const TOptions& options) {
  bool told = false;
  for (;;) {
    TMutexLock lock(ClientsLock);
    if (Clients >= kMaxClients && !told) {
      told = true;
      lock.unlock();
      Complain(std::to_string(kMaxClients) +
               " clients are connected; a new one waits until one leaves");
      lock.lock();
    }
    while (Clients >= kMaxClients && !Stopping) ClientLeft.wait(lock.Native());
    if (Stopping) return;
    lock.unlock();
    std::unique_ptr<THostPipe> pipe = server.Accept();
    if (!pipe) return;
    lock.lock();
    ++Clients;
    lock.unlock();
    std::thread([pipe = std::move(pipe), &options]() mutable {
      Client(std::move(pipe), options);
      {
        TMutexLock guard(ClientsLock);
        --Clients;
      }
      ClientLeft.notify_all();
    }).detach();
  }
}

// The live view has shown the entries it was asked for.
bool CountReachedLocked(const TOptions& options) REQUIRES(OutputLock) {
  return options.Count >= 0 && Shown >= options.Count;
}

int Live(const TOptions& options) {
  const std::u16string name = options.Pipe.empty() ? LogPipeNameDefault() : options.Pipe;
  std::u16string error;
  std::unique_ptr<THostPipeServer> server = THostPipeServer::Listen(name, &error);
  if (!server) {
    Complain(Utf8(error));
    return 3;
  }
  HostConsolePrepare(kConsoleTitle);
  if (!options.Json) {
    std::fprintf(stderr, "vardeno-logview: listening at %s\n", Utf8(HostPipeAddress(name)).c_str());
    std::fflush(stderr);
  }
  std::thread acceptor(Acceptor, std::ref(*server), std::cref(options));
  TMutexLock lock(OutputLock);
  if (options.TimeoutSeconds >= 0) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::ceil<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(options.TimeoutSeconds));
    while (!CountReachedLocked(options)) {
      if (OutputDone.wait_until(lock.Native(), deadline) == std::cv_status::timeout) break;
    }
  } else {
    while (!CountReachedLocked(options)) OutputDone.wait(lock.Native());
  }
  const bool countMet = options.Count < 0 || CountReachedLocked(options);
  if (!countMet) {
    std::fprintf(stderr, "vardeno-logview: timed out after %lld of %lld entries\n", Shown,
                 options.Count);
  }
  lock.unlock();
  {
    TMutexLock guard(ClientsLock);
    Stopping = true;
  }
  ClientLeft.notify_all();
  server->Close();
  acceptor.join();
  server.reset();  // on Linux this removes the socket's file
  std::fflush(stdout);
  std::fflush(stderr);
  // The client threads may be blocked reading: the process ends without waiting for them.
  std::_Exit(countMet ? 0 : 4);
}

int Files(const TOptions& options) {
  int result = 0;
  for (const std::u16string& file : options.Files) {
    const TLogFileReadResult read = LogFileRead(
        file, options.Key, [&options](const TLogEntry& entry) { Show(options, entry); });
    if (!read.Ok) {
      std::fflush(stdout);
      Complain(Utf8(file) + ": " + Utf8(read.Error) + " (" + std::to_string(read.Entries) +
               " entries read before)");
      result = 1;
    }
  }
  return result;
}

bool ParseArguments(const std::vector<std::u16string>& arguments, TOptions& options, bool& help) {
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::u16string& argument = arguments[i];
    const auto value = [&](std::u16string& out) {
      if (i + 1 >= arguments.size()) {
        Complain(Utf8(argument) + " needs a value");
        return false;
      }
      out = arguments[++i];
      return true;
    };
    std::u16string text;
    if (argument == u"--help" || argument == u"-h" || argument == u"/?") {
      help = true;
    } else if (argument == u"--json") {
      options.Json = true;
    } else if (argument == u"--pipe") {
      if (!value(options.Pipe)) return false;
    } else if (argument == u"--key") {
      if (!value(options.Key)) return false;
      options.HasKey = true;
    } else if (argument == u"--count" || argument == u"--timeout") {
      if (!value(text)) return false;
      char* end = nullptr;
      const std::string number = Utf8(text);
      const double parsed = std::strtod(number.c_str(), &end);
      if (number.empty() || *end != '\0' || parsed < 0) {
        Complain(Utf8(argument) + " needs a number, not \"" + number + "\"");
        return false;
      }
      if (argument == u"--count") {
        options.Count = static_cast<long long>(parsed);
      } else {
        options.TimeoutSeconds = parsed;
      }
    } else if (argument.size() > 1 && argument[0] == u'-') {
      Complain("unknown option " + Utf8(argument) + " (see --help)");
      return false;
    } else {
      options.Files.push_back(argument);
    }
  }
  if (!options.Files.empty() &&
      (!options.Pipe.empty() || options.Count >= 0 || options.TimeoutSeconds >= 0)) {
    Complain("--pipe, --count and --timeout are for the live view, not for files");
    return false;
  }
  if (options.HasKey && options.Files.empty()) {
    Complain("--key needs a log file to read");
    return false;
  }
  return true;
}

}  // namespace

int main() {
  TOptions options;
  bool help = false;
  if (!ParseArguments(HostArguments(), options, help)) return 2;
  if (help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  Colours = !options.Json && HostStdoutIsTerminal();
  return options.Files.empty() ? Live(options) : Files(options);
}
