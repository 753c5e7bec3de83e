// The transport over the real channel with the real viewer: two processes at once, no viewer,
// a viewer that appears later, a full queue, release; the file connection through the viewer's
// reader.
#include "lib/diagnostics/uLogTransport.h"

#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <thread>
#include <vector>

#ifdef __linux__
#include <signal.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include "lib/diagnostics/uLogFile.h"
#include "lib/diagnostics/uLogTransport_testing.h"
#include "lib/host/uHost.h"
#include "lib/host/uHostPipe.h"

namespace {

using namespace std::chrono_literals;

// Joins the relative path to the folder of HostExecutablePath(); lexically_normal folds any ".."
// in the build-defined relative path without touching the disk.
std::filesystem::path BesideTests(const std::filesystem::path& relative) {
  return (std::filesystem::path(HostExecutablePath()).parent_path() / relative).lexically_normal();
}
// The viewer and the client program are found through build-time macros, relative to that same
// folder.
std::filesystem::path Viewer() { return BesideTests(VARDENO_LOGVIEW_RELATIVE); }
std::filesystem::path Client() { return BesideTests(VARDENO_LOG_CLIENT_NAME); }

// Each call gives a new channel name from this process's id and a counter, so tests in one run,
// and runs in parallel processes, never share a channel; e.g. the third call in process 812 ends
// in "812-2".
std::u16string PrivatePipeName() {
  static int serial = 0;
  return u"vardeno-test-" + TextFromUtf8(std::to_string(HostProcessId())) + u"-" +
         TextFromUtf8(std::to_string(serial++));
}

// A field of a JSON line that the viewer printed: the text of "name":"...", unescaped.
std::string JsonField(const std::string& line, const std::string& name) {
  // Only string values match, because the key includes the opening quote of the value; a numeric
  // field such as "pid", or a missing field, yields an empty string.
  const std::string key = "\"" + name + "\":\"";
  size_t at = line.find(key);
  if (at == std::string::npos) return {};
  std::string value;
  // The value ends at the first unescaped quote or at the end of the line; an escaped quote is
  // kept as a quote instead of ending the value.
  for (at += key.size(); at < line.size() && line[at] != '"'; ++at) {
    if (line[at] == '\\' && at + 1 < line.size()) {
      const char c = line[++at];
      value += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    } else {
      value += line[at];
    }
  }
  return value;
}

// Splits the viewer's output into its JSON lines: LF and CRLF endings both work, and any line not
// starting with '{' is skipped, so other text captured in the same file does not disturb the
// parsing.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '{') lines.push_back(line);
    // A trailing newline makes start equal to the size, which ends the loop without adding an
    // empty line.
    start = end + 1;
  }
  return lines;
}

// Waits until the file holds a line with the text.
bool WaitForOutput(const std::filesystem::path& file, const std::string& text) {
  // Polls every 50 ms for up to 30 s and rereads the whole file each time, because the viewer
  // writes to it from another process.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (LogTestReadBytes(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Ends a viewer that has no count to reach, and the socket file it leaves on Linux.
void StopViewer(THostChild& viewer, std::u16string_view pipe) {
  // Kill comes first; Wait then gives the process up to 10 s to exit, so the output file is
  // complete before a test reads it.
  viewer.Kill();
  viewer.Wait(10000);
  std::error_code ignored;
  if (!HostPipeAddress(pipe).starts_with(u"\\\\.\\")) {
    std::filesystem::remove(std::filesystem::path(HostPipeAddress(pipe)), ignored);
  }
}

std::string ClientLine(const std::string& application, int i) {
  std::string line = application + " line " + std::to_string(i);
  if (i % 10 == 9) line += "\r\nsecond line of " + std::to_string(i);
  return line;
}

TEST(LogTransportPipe, TheViewerShowsEveryLineOfTwoProcessesInOrder) {
  TLogTestFolder folder;
  const std::u16string pipe = PrivatePipeName();
  constexpr int kLines = 300;
  // The viewer is told to expect 2 * kLines = 600 entries, and the test expects it to exit with 0
  // once they have arrived; the 120 s timeout bounds a run where some never come.
  auto viewer = THostChild::Start(Viewer(),
                                  {u"--json", u"--pipe", pipe, u"--count",
                                   TextFromUtf8(std::to_string(2 * kLines)), u"--timeout", u"120"},
                                  folder / "viewer.txt");
  ASSERT_TRUE(viewer) << Viewer().string();
  // The clients start only once the channel accepts connections, so their first lines do not race
  // the viewer's start.
  ASSERT_TRUE(LogTestWaitListening(pipe));
  auto a = THostChild::Start(Client(), {pipe, u"appA", TextFromUtf8(std::to_string(kLines))},
                             folder / "a.txt");
  auto b = THostChild::Start(Client(), {pipe, u"appB", TextFromUtf8(std::to_string(kLines))},
                             folder / "b.txt");
  ASSERT_TRUE(a && b) << Client().string();
  EXPECT_EQ(a->Wait(120000), 0) << LogTestReadBytes(folder / "a.txt");
  EXPECT_EQ(b->Wait(120000), 0) << LogTestReadBytes(folder / "b.txt");
  EXPECT_EQ(viewer->Wait(120000), 0);
  // Entries are grouped by application, so the order of each process is checked on its own and the
  // interleaving of the two is free.
  std::map<std::string, std::vector<std::string>> texts;
  std::map<std::string, std::string> pids;
  for (const std::string& line : Lines(LogTestReadBytes(folder / "viewer.txt"))) {
    const std::string app = JsonField(line, "app");
    texts[app].push_back(JsonField(line, "text"));
    EXPECT_EQ(JsonField(line, "session"), "Main");
    EXPECT_EQ(JsonField(line, "kind"), "message");
    EXPECT_NE(line.find("\"pid\":"), std::string::npos);
  }
  // Each application must show exactly kLines texts, in order and equal to ClientLine, so any
  // lost, duplicated or reordered entry fails.
  for (const std::string app : {"appA", "appB"}) {
    SCOPED_TRACE(app);
    ASSERT_EQ(texts[app].size(), static_cast<size_t>(kLines));
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(texts[app][i], ClientLine(app, i));
  }
}

TEST(LogTransportPipe, NoViewerCostsNothingThenLinesArriveWithTheDroppedCount) {
  TLogTestFolder folder;
  const std::u16string pipe = PrivatePipeName();
  TLogTransport transport;
  transport.SetApplicationName(u"Setup.exe");
  transport.SetPipeName(pipe);
  // A 4 KB queue, small enough that 5000 messages overflow it while nothing listens; the 100 ms
  // interval lets the transport find the viewer soon after it starts.
  transport.SetConnectionText(
      u"pipe(reconnect=true, reconnect.interval=100ms, async.queue=\"4 KB\")");
  std::shared_ptr<TLogSession> main = transport.AddSession(u"Main");
  transport.SetEnabled(true);
  // Nothing listens: every call returns, the queue holds what fits and the rest is counted.
  constexpr int kBefore = 5000;
  // The 30 s bound is generous on purpose: the point is that Message returns without waiting for a
  // listener.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kBefore; ++i) main->Message(u"before " + TextFromUtf8(std::to_string(i)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // Some entries must be dropped, but not all of them, since the queue keeps the ones that fit.
  const uint64_t dropped = transport.Counts().PipeDropped;
  EXPECT_GT(dropped, 0u);
  EXPECT_LT(dropped, static_cast<uint64_t>(kBefore));
  EXPECT_FALSE(transport.Counts().PipeConnected);

  auto viewer = THostChild::Start(Viewer(), {u"--json", u"--pipe", pipe, u"--timeout", u"120"},
                                  folder / "viewer.txt");
  ASSERT_TRUE(viewer);
  ASSERT_TRUE(LogTestWaitListening(pipe));
  // Once the transport has reconnected and delivered its backlog, new lines fit the queue.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // A timeout here is not fatal by itself, because Flush and the output check below then fail.
  while (!transport.Counts().PipeConnected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  // Flushing after the reconnect empties the backlog, so the 50 new lines and the coloured one fit
  // the 4 KB queue and none is dropped.
  ASSERT_TRUE(transport.Flush(30000));
  for (int i = 0; i < 50; ++i) main->Message(u"after " + TextFromUtf8(std::to_string(i)));
  // 0x0000FF in the 0x00BBGGRR layout is pure red, which the viewer prints as "#FF0000" (checked
  // at the end).
  main->ColoredMessage(0x0000FF, u"red");
  // On failure only the last 1500 bytes of the viewer output are shown, to keep the message
  // readable.
  ASSERT_TRUE(WaitForOutput(folder / "viewer.txt", "\"red\"")) << [&] {
    const std::string out = LogTestReadBytes(folder / "viewer.txt");
    return out.substr(out.size() > 1500 ? out.size() - 1500 : 0);
  }();
  // Release comes before the viewer is stopped, so what is queued is delivered; the message logged
  // after it checks that a session outliving its transport is inert.
  transport.Release();
  main->Message(u"after release");  // dropped, harmless
  StopViewer(*viewer, pipe);

  const std::vector<std::string> lines = Lines(LogTestReadBytes(folder / "viewer.txt"));
  std::vector<std::string> texts;
  for (const std::string& line : lines) texts.push_back(JsonField(line, "text"));
  // The queued lines first, in order; then the count of the dropped ones; then the new lines.
  size_t at = 0;
  // rfind(prefix, 0) == 0 is a starts-with test; the kept lines must read "before 0", "before 1",
  // ... without a gap, so at ends up as the number kept.
  for (; at < texts.size() && texts[at].rfind("before ", 0) == 0; ++at) {
    ASSERT_EQ(texts[at], "before " + std::to_string(at));
  }
  ASSERT_LT(at, texts.size());
  EXPECT_EQ(JsonField(lines[at], "kind"), "dropped");
  // The dropped entry holds the count of the rest: e.g. if the queue kept 120 lines, it reads
  // "4880 entries dropped", and that must equal PipeDropped as read before the viewer started.
  EXPECT_EQ(texts[at], std::to_string(kBefore - at) + " entries dropped");
  EXPECT_EQ(static_cast<uint64_t>(kBefore - at), dropped);
  ++at;
  // The 50 new lines must follow directly, none dropped.
  for (int i = 0; i < 50; ++i, ++at) {
    ASSERT_LT(at, texts.size());
    EXPECT_EQ(texts[at], "after " + std::to_string(i));
  }
  // Only the coloured line may come after them; the message logged after Release must not appear.
  ASSERT_EQ(at + 1, texts.size());
  EXPECT_EQ(JsonField(lines[at], "colour"), "#FF0000");
}

TEST(LogTransportPipe, AFullQueueDropsAndReportsTheCountWhileConnected) {
  TLogTestFolder folder;
  const std::u16string pipe = PrivatePipeName();
  // This time the viewer listens before the transport exists, so the transport connects at once.
  auto viewer = THostChild::Start(Viewer(), {u"--json", u"--pipe", pipe, u"--timeout", u"120"},
                                  folder / "viewer.txt");
  ASSERT_TRUE(viewer);
  ASSERT_TRUE(LogTestWaitListening(pipe));
  TLogTransport transport;
  transport.SetPipeName(pipe);
  // A 1 KB queue, so 20000 messages outrun the writer even while connected.
  transport.SetConnectionText(u"pipe(async.queue=\"1 KB\")");
  std::shared_ptr<TLogSession> main = transport.AddSession(u"Main");
  transport.SetEnabled(true);
  constexpr int kLines = 20000;
  for (int i = 0; i < kLines; ++i) main->Message(u"flood " + TextFromUtf8(std::to_string(i)));
  // Flush waits until every entry is written or dropped, so PipeDropped is final when read.
  ASSERT_TRUE(transport.Flush(60000));
  const uint64_t dropped = transport.Counts().PipeDropped;
  // Logged into an emptied queue: it arrives, after the count of what was dropped before it.
  main->Message(u"last");
  // The quotes in the searched text mean only a text field that is exactly "last" matches.
  ASSERT_TRUE(WaitForOutput(folder / "viewer.txt", "\"last\"")) << [&] {
    const std::string out = LogTestReadBytes(folder / "viewer.txt");
    return out.substr(out.size() > 1500 ? out.size() - 1500 : 0);
  }();
  StopViewer(*viewer, pipe);
  // A writer fast enough to drop nothing leaves nothing to check, so the test is skipped rather
  // than failed; the viewer has been stopped by then.
  if (dropped == 0) GTEST_SKIP() << "the writer kept up with the flood: nothing to drop";
  uint64_t shown = 0;
  uint64_t reported = 0;
  int previous = -1;
  // All dropped reports are summed, since a flood may produce several, and the flood lines shown
  // must rise strictly.
  for (const std::string& line : Lines(LogTestReadBytes(folder / "viewer.txt"))) {
    const std::string text = JsonField(line, "text");
    if (JsonField(line, "kind") == "dropped") {
      // stoull reads the leading number of "N entries dropped" and stops at the space.
      reported += std::stoull(text);
    } else if (text.rfind("flood ", 0) == 0) {
      // substr(6) skips "flood " to reach the index.
      const int i = std::stoi(text.substr(6));
      EXPECT_GT(i, previous);
      previous = i;
      ++shown;
    }
  }
  // Every drop is reported exactly once, and every line is either shown or counted: e.g. 20000
  // sent with 19500 dropped must show 500.
  EXPECT_EQ(reported, dropped);
  EXPECT_EQ(shown + reported, static_cast<uint64_t>(kLines));
}

TEST(LogTransportFile, AFloodStaysWithinItsLimitsAndTheViewerReadsItWithTheKeyOnly) {
  TLogTestFolder folder;
  const auto file = folder / "Setup.exe.log";
  {
    TLogTransport transport;
    transport.SetApplicationName(u"Setup.exe");
    // The parser must accept the extra spaces between options; the log is limited to 2 parts of 16
    // KB and encrypted with the given key.
    transport.SetConnectionText(u"file(filename=\"" + file.u16string() +
                                u"\",      async.enabled=\"true\", async.queue=\"10 MB\",      "
                                u"maxparts=\"2\", maxsize=\"16 KB\",      encrypt=\"true\", "
                                u"key=\"0123ABCD0123ABCD\")");
    std::shared_ptr<TLogSession> main = transport.AddSession(u"Main");
    transport.SetEnabled(true);
    main->EnterProcess();
    for (int i = 0; i < 3000; ++i) main->Message(u"secret " + TextFromUtf8(std::to_string(i)));
    main->Message(u"secret last~line");
  }
  // The end of the block above destroys the transport, which releases it and delivers what is
  // queued, so the files are complete here.
  uint64_t total = 0;
  // Every file in the folder must stay within 16 KB, and none may contain the plain text "secret",
  // which shows the entries are not stored readable.
  for (const auto& item : std::filesystem::directory_iterator(folder.Path())) {
    EXPECT_LE(item.file_size(), 16u * 1024);
    total += item.file_size();
    EXPECT_EQ(LogTestReadBytes(item.path()).find("secret"), std::string::npos);
  }
  // In total at most 2 parts of 16 KB, so 3000 messages cannot grow the log past its parts limit.
  EXPECT_LE(total, 2u * 16 * 1024);

  struct TCase {
    const char* Name;
    std::u16string Key;
    bool Flip;
    int WantExit;
    const char* StdoutHas;
    const char* StderrHas;
  };
  // With the right key the viewer prints the final entry; a key differing in its last character
  // must fail with exit 1; a flipped byte must fail too, after printing entries from before it.
  const TCase cases[] = {
      {"right key", u"0123ABCD0123ABCD", false, 0, "\"secret last~line\"", ""},
      {"wrong key", u"0123ABCD0123ABCC", false, 1, "", "wrong key"},
      {"flipped byte", u"0123ABCD0123ABCD", true, 1, "\"secret ", "damaged record at offset"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The flipped case runs last, because it changes the file for every case after it.
    if (c.Flip) {
      std::string bytes = LogTestReadBytes(file);
      // XOR with 0x20 changes one bit of the byte halfway through the file.
      bytes[bytes.size() / 2] ^= 0x20;
      LogTestWriteBytes(file, bytes);
    }
    const std::filesystem::path read = folder.Path() / (std::string(c.Name) + ".txt");
    auto reader = THostChild::Start(Viewer(), {u"--json", u"--key", c.Key, file.u16string()}, read);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Wait(60000), c.WantExit);
    const std::string output = LogTestReadBytes(read);
    // Both expectations search the one captured output; an empty expectation always passes, since
    // find of "" returns 0.
    EXPECT_NE(output.find(c.StdoutHas), std::string::npos) << output.substr(0, 2000);
    EXPECT_NE(output.find(c.StderrHas), std::string::npos) << output.substr(0, 2000);
    // A failed read must never reach the final entry.
    if (c.WantExit != 0) {
      EXPECT_EQ(output.find("secret last"), std::string::npos);
    }
  }
}

// The entries of a log file, in order: (kind, text).
std::vector<std::pair<ELogEntryKind, std::string>> FileEntries(const std::filesystem::path& file,
                                                               TLogFileReadResult& result) {
  std::vector<std::pair<ELogEntryKind, std::string>> entries;
  // Reads with the same key that FileConnection writes with; result tells whether the whole file
  // could be read.
  result = LogFileRead(file.u16string(), u"0123ABCD0123ABCD", [&](const TLogEntry& entry) {
    entries.emplace_back(entry.Kind, TextToUtf8(entry.Text));
  });
  return entries;
}

// Every writer in these tests uses this text, so the transport here and the client process append
// to one encrypted file with one key.
std::u16string FileConnection(const std::filesystem::path& file) {
  return u"file(filename=\"" + file.u16string() +
         u"\", encrypt=\"true\", key=\"0123ABCD0123ABCD\")";
}

// Switching the file connection off and on, giving its text again, and a second process that
// logs to the same file: each continues the file, and every entry stays readable.
TEST(LogTransportFile, EveryStartContinuesTheFile) {
  TLogTestFolder folder;
  const auto file = folder / "Setup.exe.log";
  std::vector<std::string> want;
  {
    TLogTransport transport;
    transport.SetApplicationName(u"Setup.exe");
    transport.SetConnectionText(FileConnection(file));
    std::shared_ptr<TLogSession> main = transport.AddSession(u"Main");
    // Each text sent is also recorded, so want holds the exact expected order.
    const auto log = [&](const std::string& text) {
      main->Message(TextFromUtf8(text));
      want.push_back(text);
    };
    transport.SetEnabled(true);
    log("first");
    // Disabling closes the file connection and enabling reopens it; the next entry must be
    // appended to what the file already holds.
    transport.SetEnabled(false);
    transport.SetEnabled(true);
    log("after enabling again");
    // Giving the text again closes and reopens the connections, which restarts the file once more.
    transport.SetConnectionText(FileConnection(file));
    log("after the same text again");
    ASSERT_TRUE(transport.Flush(20000));
  }
  // The client gets a channel name nothing listens on plus the file connection text; the test
  // expects its 12 lines after the ones above.
  auto client = THostChild::Start(
      Client(), {PrivatePipeName(), u"appB", u"12", FileConnection(file)}, folder / "client.txt");
  ASSERT_TRUE(client) << Client().string();
  EXPECT_EQ(client->Wait(120000), 0) << LogTestReadBytes(folder / "client.txt");
  for (int i = 0; i < 12; ++i) want.push_back(ClientLine("appB", i));
  TLogFileReadResult result;
  std::vector<std::string> texts;
  for (const auto& [kind, text] : FileEntries(file, result)) texts.push_back(text);
  EXPECT_EQ(texts, want);
  // On failure the error text of the read is shown.
  EXPECT_TRUE(result.Ok) << TextToUtf8(result.Error);
}

#ifdef __linux__
// The file cannot grow for a while (as on a full disk): what it held stays, the entries that
// could not be written are counted, and the count is one entry of the file once writing works
// again, where the gap is. Run in a child process, where the file-size limit applies.
TEST(LogTransportFile, EntriesThatCannotBeWrittenAreCountedInTheFile) {
  TLogTestFolder folder;
  const auto file = folder / "Setup.exe.log";
  // The file-size limit applies to the whole process, so it is set in a forked child to leave the
  // test runner untouched; the child reports only through its exit status, because a gtest
  // assertion there would not reach the parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    int stage = 0;
    {
      TLogTransport transport;
      transport.SetApplicationName(u"Setup.exe");
      transport.SetConnectionText(FileConnection(file));
      std::shared_ptr<TLogSession> main = transport.AddSession(u"Main");
      transport.SetEnabled(true);
      for (int i = 0; i < 10; ++i) main->Message(u"before " + TextFromUtf8(std::to_string(i)));
      // Stage 1 marks that the first ten lines could not be written.
      if (!transport.Flush(20000)) stage = 1;
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      const rlimit saved = limit;
      // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
      // child; the limit leaves room for the file as it stands plus 60 bytes.
      limit.rlim_cur = std::filesystem::file_size(file) + 60;  // less than any batch
      ::setrlimit(RLIMIT_FSIZE, &limit);
      // These 40 entries cannot be written while the limit holds.
      for (int i = 0; i < 40; ++i) main->Message(u"lost " + TextFromUtf8(std::to_string(i)));
      // Not everything can be written: Flush says so when its time is up.
      if (stage == 0 && transport.Flush(1500)) stage = 2;
      ::setrlimit(RLIMIT_FSIZE, &saved);
      // With the limit restored, this write succeeds, and the count of the failed entries must
      // come before it.
      main->Message(u"after");
      if (stage == 0 && !transport.Flush(20000)) stage = 3;
    }
    ::_exit(stage);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A crash or signal instead of _exit makes WIFEXITED false.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // 1: the first entries were not written; 2: the lost ones were taken for written; 3: the
  // last ones were not written.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The ten entries written, one dropped entry for all 40, then "after": the count marks the gap
  // exactly where the lines went missing.
  std::vector<std::pair<ELogEntryKind, std::string>> want;
  for (int i = 0; i < 10; ++i)
    want.emplace_back(ELogEntryKind::Message, "before " + std::to_string(i));
  want.emplace_back(ELogEntryKind::Dropped, "40 entries dropped");
  want.emplace_back(ELogEntryKind::Message, "after");
  TLogFileReadResult result;
  EXPECT_EQ(FileEntries(file, result), want);
  EXPECT_TRUE(result.Ok) << TextToUtf8(result.Error);
}
#endif

}  // namespace
