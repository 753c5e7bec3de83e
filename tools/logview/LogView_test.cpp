// The live viewer against hostile local clients: connections that stay idle, entries announced
// and never sent, entries sent all but their last byte, an entry of line breaks, entries of
// control characters. The viewer keeps showing a well-behaved client's entries in order, its
// memory stays bounded (Linux: read from /proc), and in text mode nothing a client sends reaches
// the terminal as a control character.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "lib/diagnostics/uLogEntry.h"
#include "lib/diagnostics/uLogTransport_testing.h"
#include "lib/host/uHost.h"
#include "lib/host/uHostPipe.h"
#include "lib/host/uHostProcess.h"
#include "lib/platform/uPlatformText.h"

namespace {

using namespace std::chrono_literals;

std::filesystem::path Viewer() {
  return (std::filesystem::path(HostExecutablePath()).parent_path() / VARDENO_LOGVIEW_RELATIVE)
      .lexically_normal();
}

std::u16string PrivatePipeName() {
  return u"vardeno-viewtest-" + TextFromUtf8(std::to_string(HostProcessId()));
}

// The viewer's output file as it grows; each look reads what was added since the last. On
// Windows its standard output writes each line break as "\r\n", kept here as "\n" (no other
// carriage return reaches it: the text view writes them out, JSON escapes them).
class TOutput {
 public:
  explicit TOutput(std::filesystem::path file) : FFile(std::move(file)) {}
  const std::string& Text() {
    std::ifstream in(FFile, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(FRead));
    for (std::istreambuf_iterator<char> c(in), end; c != end; ++c, ++FRead) {
#if defined(_WIN32)
      if (*c == '\n' && !FText.empty() && FText.back() == '\r') {
        FText.back() = '\n';
        continue;
      }
#endif
      FText += *c;
    }
    return FText;
  }
  // Waits until the output holds the text.
  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (Text().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

 private:
  std::filesystem::path FFile;
  size_t FRead = 0;
  std::string FText;
};

// A connection to the viewer, the opening sent unless told not to.
std::unique_ptr<THostPipe> Open(std::u16string_view pipe, uint32_t timeoutMs, bool hello = true) {
  std::unique_ptr<THostPipe> client = THostPipe::Connect(pipe, timeoutMs);
  const std::string opening = LogWireHello();
  if (client && hello && !client->Write(opening.data(), opening.size(), 5000)) return nullptr;
  return client;
}

TLogEntry Entry(std::u16string application, std::u16string text) {
  TLogEntry entry;
  entry.TimeMicros = 1796000000000000LL;
  entry.ProcessId = 4242;
  entry.ThreadId = 77;
  entry.Application = std::move(application);
  entry.Session = u"Main";
  entry.Text = std::move(text);
  return entry;
}

std::u16string Numbered(int i) { return u"good " + TextFromUtf8(std::to_string(i)); }

// The largest text an entry of the application "bomb" carries: the entry is 4 MiB in all.
constexpr size_t kBombText = kLogEntryMaxBytes - 29 - 4 - 4;

#if defined(__linux__)
// The process whose arguments include the text (the viewer, by its private pipe name).
int ProcessWithArgument(const std::string& argument) {
  for (const auto& item : std::filesystem::directory_iterator("/proc")) {
    const std::string name = item.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string line = LogTestReadBytes(item.path() / "cmdline");
    if (line.find(std::string(1, '\0') + argument + '\0') != std::string::npos) {
      return std::stoi(name);
    }
  }
  return -1;
}

// A number of /proc/PID/status: "VmRSS" and "VmHWM" in KiB, "Threads"; -1 when it cannot be read.
long StatusNumber(int pid, const std::string& field) {
  const std::string status = LogTestReadBytes("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\n" + field + ":");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + field.size() + 2);
}
#endif

// The viewer must not hold more than 128 MB at its peak, whatever its clients do.
constexpr long kMemoryBoundKb = 128'000'000 / 1024;
// The clients it serves at once, each on a thread of its own (its help says so).
constexpr long kServedAtOnce = 64;

// Starts the viewer with the arguments, its output to the file.
std::unique_ptr<THostChild> StartViewer(const std::vector<std::u16string>& arguments,
                                        const std::filesystem::path& output) {
#if defined(__SANITIZE_ADDRESS__) && defined(__linux__)
  // AddressSanitizer keeps freed blocks in a quarantine of 256 MB to catch uses after free, and
  // the viewer's resident memory would show that instead of what the viewer holds: the viewer
  // gets a quarantine of 1 MB. What remains of AddressSanitizer's own (its shadow, an eighth of
  // the memory the viewer touches, and the red zones) is counted against the same bound: the
  // sanitized viewer measures about as much as an unsanitized one, whose allocator keeps freed
  // memory for reuse instead.
  const char* options = std::getenv("ASAN_OPTIONS");
  const bool had = options != nullptr;
  const std::string old = had ? options : "";
  ::setenv("ASAN_OPTIONS", (old + (old.empty() ? "" : ":") + "quarantine_size_mb=1").c_str(), 1);
  std::unique_ptr<THostChild> viewer = THostChild::Start(Viewer(), arguments, output);
  if (had) {
    ::setenv("ASAN_OPTIONS", old.c_str(), 1);
  } else {
    ::unsetenv("ASAN_OPTIONS");
  }
  return viewer;
#else
  return THostChild::Start(Viewer(), arguments, output);
#endif
}

struct TMode {
  const char* Name;
  bool Json;
};
void PrintTo(const TMode& mode, std::ostream* out) { *out << mode.Name; }

class LogViewHostile : public testing::TestWithParam<TMode> {};

TEST_P(LogViewHostile, KeepsServingInBoundedMemoryAndShowsNoControlCharacters) {
  const TMode mode = GetParam();
  TLogTestFolder folder;
  const std::u16string pipe = PrivatePipeName();
  std::vector<std::u16string> arguments{u"--pipe", pipe, u"--timeout", u"280"};
  if (mode.Json) arguments.push_back(u"--json");
  std::unique_ptr<THostChild> viewer = StartViewer(arguments, folder / "viewer.txt");
  ASSERT_TRUE(viewer) << Viewer().string();
  ASSERT_TRUE(LogTestWaitListening(pipe));
  TOutput output(folder / "viewer.txt");
  const auto shown = [&](int i) {
    return output.WaitFor(mode.Json ? "\"" + TextToUtf8(Numbered(i)) + "\""
                                    : "  " + TextToUtf8(Numbered(i)) + "\n");
  };

  // The well-behaved client, and what a client may send within the format.
  std::unique_ptr<THostPipe> good = Open(pipe, 5000);
  ASSERT_TRUE(good);
  std::vector<TLogEntry> sent;
  const auto send = [&](const TLogEntry& entry) {
    const std::string frame = LogWireFrame(LogEntryEncode(entry));
    sent.push_back(entry);
    return good->Write(frame.data(), frame.size(), 60000);
  };
  int next = 0;
  const auto sendNumbered = [&](int count) {
    for (int end = next + count; next < end; ++next) {
      if (!send(Entry(u"good-app", Numbered(next)))) return false;
    }
    return shown(next - 1);
  };
  ASSERT_TRUE(sendNumbered(10));
  const std::u16string escapes =
      u"title\x1B]0;owned\x07 clear\x1B[2J red\x1B[31m cr\rbs\x08 del\x7F csi\u009B31m tab\tend";
  const std::u16string breaks(kBombText, u'\n');
  const std::u16string controls(kBombText, u'\x01');
  const TLogEntry escapeEntry = Entry(u"evil\x1B[2Japp", escapes);
  ASSERT_TRUE(send(escapeEntry));
  ASSERT_TRUE(send(Entry(u"bomb", breaks)));
  ASSERT_TRUE(send(Entry(u"bomb", controls)));
  ASSERT_TRUE(sendNumbered(10));

  // The attack: entries sent all but their last byte, entries announced and never sent, idle
  // connections; more of them than the viewer serves at once. Those past its limit either
  // wait in the host's queue or are refused at once (connect's short time-out).
  std::vector<std::unique_ptr<THostPipe>> hostile;
  std::vector<std::thread> writers;
  const std::string halfEntry = [] {
    std::string frame =
        LogWireFrame(LogEntryEncode(Entry(u"bomb", std::u16string(kBombText, u'x'))));
    frame.pop_back();
    return frame;
  }();
  for (int i = 0; i < 40; ++i) {
    std::unique_ptr<THostPipe> client = Open(pipe, 20);
    if (!client) continue;
    writers.emplace_back([pipe = client.get(), &halfEntry] {
      pipe->Write(halfEntry.data(), halfEntry.size(), 3000);  // a full viewer lets it time out
    });
    hostile.push_back(std::move(client));
  }
  ASSERT_TRUE(sendNumbered(5));
  std::string announce;
  LogPutU32(announce, static_cast<uint32_t>(kLogEntryMaxBytes));
  for (int i = 0; i < 100; ++i) {
    std::unique_ptr<THostPipe> client = Open(pipe, 20);
    if (client && client->Write(announce.data(), announce.size(), 20)) {
      hostile.push_back(std::move(client));
    }
  }
  ASSERT_TRUE(sendNumbered(5));
  for (int i = 0; i < 200; ++i) {
    if (std::unique_ptr<THostPipe> client = Open(pipe, 20, false)) {
      hostile.push_back(std::move(client));
    }
  }
  for (std::thread& writer : writers) writer.join();
  ASSERT_TRUE(sendNumbered(10));
  EXPECT_EQ(viewer->Wait(0), -1) << "the viewer ended under the attack";
  // Said once, however many clients wait.
  const std::string waits =
      std::to_string(kServedAtOnce) + " clients are connected; a new one waits until one leaves";
  EXPECT_TRUE(output.WaitFor(waits));
#if defined(__linux__)
  const int pid = ProcessWithArgument(TextToUtf8(pipe));
  ASSERT_GT(pid, 0);
  // A thread for each client served, the acceptor's, the main thread and maybe a sanitizer's.
  const long threads = StatusNumber(pid, "Threads");
  EXPECT_LE(threads, kServedAtOnce + 3);
#endif

  // The attackers leave: the clients that waited are served and a new one gets in.
  hostile.clear();
  std::unique_ptr<THostPipe> late = Open(pipe, 30000);
  ASSERT_TRUE(late) << "no client was accepted after the others had left";
  const std::string lateFrame = LogWireFrame(LogEntryEncode(Entry(u"late-app", u"late 0")));
  ASSERT_TRUE(late->Write(lateFrame.data(), lateFrame.size(), 30000));
  ASSERT_TRUE(output.WaitFor("late 0"));
  ASSERT_TRUE(sendNumbered(10));

#if defined(__linux__)
  const long peakKb = StatusNumber(pid, "VmHWM");
  const long nowKb = StatusNumber(pid, "VmRSS");
  std::printf(
      "[note] %s: the viewer's resident memory: peak %ld KiB, at the end %ld KiB; %ld threads "
      "under the attack\n",
      mode.Name, peakKb, nowKb, threads);
  EXPECT_GT(peakKb, 0);
  EXPECT_LT(peakKb, kMemoryBoundKb);
#else
  std::printf("[note] the viewer's memory and threads are measured on Linux only\n");
#endif
  good.reset();
  late.reset();
  viewer->Kill();
  viewer->Wait(10000);
  std::error_code ignored;
  if (!HostPipeAddress(pipe).starts_with(u"\\\\.\\")) {
    std::filesystem::remove(std::filesystem::path(HostPipeAddress(pipe)), ignored);
  }

  const std::string& text = output.Text();
  const size_t first = text.find(waits);
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(text.find(waits, first + 1), std::string::npos);

  // Every entry of the well-behaved client, once each and in order.
  std::vector<int> numbers;
  const std::string key = mode.Json ? "\"text\":\"good " : "Main  good ";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    numbers.push_back(std::atoi(text.c_str() + at + key.size()));
  }
  ASSERT_EQ(numbers.size(), static_cast<size_t>(next));
  for (int i = 0; i < next; ++i) ASSERT_EQ(numbers[i], i);

  if (mode.Json) {
    // The JSON lines are what they always were, however long or strange the text.
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_NE(text.find(LogEntryJson(sent[i]) + "\n"), std::string::npos) << "entry " << i;
    }
    return;
  }
  // No byte of a client reaches the terminal as a control character: none but the line breaks
  // and tabs, no DEL, no C1 control (U+0080 to U+009F, C2 80 to C2 9F in UTF-8).
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    ASSERT_FALSE((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F || c1)
        << "control byte " << static_cast<int>(c) << " at " << i << ": "
        << text.substr(i > 40 ? i - 40 : 0, 80);
  }
  struct TShown {
    const char* Name;
    std::string Has;
  };
  const TShown cases[] = {
      {"escaped heading", "  evil\\x1B[2Japp Main  "},
      {"escaped text",
       "title\\x1B]0;owned\\x07 clear\\x1B[2J red\\x1B[31m cr\\x0Dbs\\x08 del\\x7F csi\\u009B31m "
       "tab\tend\n"},
      {"line breaks: the first lines, then their count",
       "[... " + std::to_string(kBombText + 1 - 200) + " more lines]\n"},
      {"control characters: cut",
       [] {
         std::string tail;
         for (int i = 0; i < 100; ++i) tail += "\\x01";
         return tail + " [cut]\n";
       }()},
  };
  for (const TShown& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_NE(text.find(c.Has), std::string::npos);
  }
  // What the bombs expand to on the screen is bounded: a few hundred KiB for all entries.
  EXPECT_LT(text.size(), 1u << 20);
}

INSTANTIATE_TEST_SUITE_P(Modes, LogViewHostile,
                         testing::Values(TMode{"text", false}, TMode{"json", true}),
                         [](const testing::TestParamInfo<TMode>& row) {
                           return std::string(row.param.Name);
                         });

}  // namespace
