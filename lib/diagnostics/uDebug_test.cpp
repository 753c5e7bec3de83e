// The debug log: the connection text, the hex dump, and what the module hands to the transport
// (read back from a log file written through it).
#include "lib/diagnostics/uDebug.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "lib/diagnostics/uLogFile.h"
#include "lib/diagnostics/uLogTransport_testing.h"
#include "lib/platform/uPlatform.h"
#include "lib/platform/uPlatformSim.h"
#include "lib/platform/uPlatformText.h"
#include "lib/system/uMisc.h"

namespace {

// Comparisons go through UTF-8 byte strings, so a failing EXPECT_EQ prints both texts in narrow
// form.
std::string Utf8(std::u16string_view text) { return TextToUtf8(text); }

TEST(DebugLog, ConnectionTexts) {
  const TPath file(u"C:\\Setup\\Setup.exe.log");
  const std::u16string key = DebugLogFileKey();
  // The file connection up to its size limit; keyText closes it after the limit, so the limit is
  // the only part that depends on the developer switch.
  const std::u16string fileText =
      u"file(filename=\"C:\\Setup\\Setup.exe.log\",      async.enabled=\"true\", "
      u"async.queue=\"10 MB\",      maxparts=\"1\", maxsize=\"";
  const std::u16string keyText = u"\",      encrypt=\"true\", key=\"" + key + u"\")";
  struct TCase {
    bool Console;
    bool File;
    bool Developer;
    std::u16string Want;
  };
  const TCase cases[] = {
      {true, false, false, u"pipe(async.enabled=\"true\")"},
      {true, false, true, u"pipe(async.enabled=\"true\")"},
      {false, true, false, fileText + u"50 MB" + keyText},
      {false, true, true, fileText + u"500 MB" + keyText},
      {true, true, false, u"pipe(async.enabled=\"true\"), " + fileText + u"50 MB" + keyText},
      {true, true, true, u"pipe(async.enabled=\"true\"), " + fileText + u"500 MB" + keyText},
      {false, false, true, u""},
  };
  for (const TCase& c : cases) {
    // Streaming the three flags identifies the failing case; the expected texts, including their
    // runs of blanks, must match exactly.
    EXPECT_EQ(Utf8(DebugConnectionText(c.Console, c.File, file, c.Developer)), Utf8(c.Want))
        << c.Console << c.File << c.Developer;
  }
  // The key: one 8-digit upper-case hexadecimal constant, twice.
  ASSERT_EQ(key.size(), 16u);
  // Only the shape of the key is checked (two equal halves of upper-case hexadecimal digits), not
  // its value.
  EXPECT_EQ(key.substr(0, 8), key.substr(8));
  for (char16_t c : key) EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
}

TEST(DebugLog, HexDumps) {
  const std::u16string dashes(70, u'-');
  // An empty buffer still gives the dash line with its CR LF, and no byte lines.
  EXPECT_EQ(LogBufferText({}), dashes + u"\r\n");

  std::vector<uint8_t> bytes17;
  // Seventeen bytes fill one line of 16 and put one byte on a second line; that byte takes 3
  // characters (" 8A"), and 45 blanks bring the hex part to 48.
  for (int i = 0; i < 17; ++i) bytes17.push_back(static_cast<uint8_t>(0x3A + i * 5));
  const std::u16string want17 =
      dashes + u"\r\n" + u"01: 3A 3F 44 49 4E 53 58 5D 62 67 6C 71 76 7B 80 85 | :?DINSX]bglqv{.." +
      u"\r\n" + u"02: 8A" + std::u16string(45, u' ') + u" | ." + u"\r\n";
  EXPECT_EQ(Utf8(LogBufferText(bytes17)), Utf8(want17));

  // 513 bytes: the dash line, lines 01 to 32, and the dotted line for the rest.
  const std::u16string text = LogBufferText(std::vector<uint8_t>(513, 0x41));
  // Splits at CR LF; every line, the last included, must end with one, or the assertion stops the
  // test.
  std::vector<std::u16string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find(u"\r\n", start);
    ASSERT_NE(end, std::u16string::npos);
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  // 513 bytes are 32 full lines (512 bytes) plus one byte, which is not printed; the dash line, 32
  // byte lines and the dotted line make 34.
  ASSERT_EQ(lines.size(), 34u);
  EXPECT_TRUE(TextStartsWith(lines[1], u"01: 41 41"));
  EXPECT_TRUE(TextStartsWith(lines[9], u"09: "));
  // Line numbers are two decimal digits, so 09 is followed by 10.
  EXPECT_TRUE(TextStartsWith(lines[10], u"10: "));
  EXPECT_TRUE(TextStartsWith(lines[32], u"32: "));
  EXPECT_EQ(lines[32].size(), 3u + 48u + 3u + 16u);  // "32:", hex, " | ", characters
  EXPECT_EQ(lines[33], std::u16string(70, u'.'));
  // Exactly 512 bytes fill all 32 lines with nothing left over, so no dotted line follows.
  EXPECT_EQ(LogBufferText(std::vector<uint8_t>(512, 0x41)).find(u"...."), std::u16string::npos);

  // Bytes 32 to 127 show as themselves, "~" and DEL included.
  EXPECT_EQ(
      Utf8(LogBufferText({0x1F, 0x20, 0x7E, 0x7F, 0x80})),
      Utf8(dashes + u"\r\n01: 1F 20 7E 7F 80" + std::u16string(33, u' ') + u" | . ~\x7F.\r\n"));
}

// A debug module of its own with the process's transport, logging into a file in a private
// folder; the entries are read back from the file.
class DebugModule : public testing::Test {
 protected:
  // The transport is created before the module so that OnCreate finds it (the first test expects a
  // non-null LogEngine); setting the global Debug routes the free Log call to this module.
  void SetUp() override {
    DebugLogTransportCreate();
    FDebug = static_cast<TDebug*>(UnitClassOf<TDebug>().Create());
    Debug = FDebug;
    FDebug->OnCreate();
  }
  // The reverse of SetUp: Debug is cleared before Free, so a free Log call made during or after
  // teardown no longer reaches the freed module.
  void TearDown() override {
    Debug = nullptr;
    FDebug->Free();
    DebugLogTransportRelease();
  }
  std::vector<TLogEntry> ReadBack(const std::filesystem::path& file) {
    std::vector<TLogEntry> entries;
    // The file is read with the same key the module writes it with, so the encrypted entries can
    // be decoded.
    const TLogFileReadResult read = LogFileRead(file.u16string(), DebugLogFileKey(),
                                                [&](const TLogEntry& e) { entries.push_back(e); });
    EXPECT_TRUE(read.Ok) << Utf8(read.Error);
    return entries;
  }
  TDebug* FDebug = nullptr;
  TLogTestFolder FFolder;
};

TEST_F(DebugModule, SetUpGivesTheLogFileBesideTheExecutable) {
  const std::u16string exe = Platform().Process().GetModuleFileNameW(nullptr);
  EXPECT_EQ(FDebug->LogFile.ToString(), exe + u".log");
  EXPECT_FALSE(FDebug->LogToConsole);
  EXPECT_FALSE(FDebug->LogToFile);
  EXPECT_FALSE(FDebug->LoggingEnabled);
  ASSERT_NE(FDebug->LogEngine(), nullptr);
  EXPECT_EQ(FDebug->LogEngine()->Name(), u"Main");
  EXPECT_EQ(DebugLogTransport()->ApplicationName(), TPath(exe).LastGet());
  EXPECT_EQ(DebugLogTransport()->ConnectionText(), u"pipe(reconnect=true, reconnect.interval=1s)");
  EXPECT_FALSE(DebugLogTransport()->Enabled());
}

TEST_F(DebugModule, WritesOnlyWhileEnabledAndNothingAfterTheRelease) {
  const std::filesystem::path file = FFolder / "Setup.exe.log";
  FDebug->LogFile = TPath(file.u16string());
  // Logging is still off, so this line is dropped.
  Log(u"before enabling");
  FDebug->LogToFile = true;
  FDebug->EnableLogging();
  EXPECT_TRUE(FDebug->LoggingEnabled);
  EXPECT_TRUE(DebugLogTransport()->Enabled());
  Log(u"[Installer] first~second");
  FDebug->LogColored(0x0000FF, u"red");
  FDebug->LogBuffer({0x41, 0x7E, 0x42});
  FDebug->LogException(u"Error: x");
  FDebug->DisableLogging();
  // Everything from here on is dropped: logging is disabled, then the transport itself is
  // released.
  Log(u"after disabling");
  DebugLogTransportRelease();
  EXPECT_EQ(FDebug->LogEngine(), nullptr);
  Log(u"after the release");
  FDebug->EnableLogging();  // no transport: nothing happens

  const std::vector<TLogEntry> entries = ReadBack(file);
  // Seven entries: enter-process from EnableLogging, the four written entries, and the separator
  // and leave-process from DisableLogging.
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[0].Kind, ELogEntryKind::EnterProcess);
  EXPECT_EQ(entries[1].Kind, ELogEntryKind::Message);
  // The "~" became CR LF.
  EXPECT_EQ(entries[1].Text, u"[Installer] first\r\nsecond");
  EXPECT_EQ(entries[1].Session, u"Main");
  EXPECT_EQ(entries[2].Kind, ELogEntryKind::ColoredMessage);
  EXPECT_EQ(entries[2].Colour, 0x0000FFu);
  EXPECT_EQ(entries[3].Text, LogBufferText({0x41, 0x7E, 0x42}));
  EXPECT_EQ(entries[4].Text, u"< Uncaught Exception >\r\nError: x");
  EXPECT_EQ(entries[5].Kind, ELogEntryKind::Separator);
  EXPECT_EQ(entries[6].Kind, ELogEntryKind::LeaveProcess);
}

TEST_F(DebugModule, ConsoleLoggingStartsWhenAViewerWindowIsOpen) {
  // The simulated platform lets the test add and remove a foreign window; with none open, the
  // first call changes nothing.
  TPlatformScope<TSimPlatform> sim;
  FDebug->ConsoleLoggingActivateIfRunning();
  EXPECT_FALSE(FDebug->LogToConsole);
  EXPECT_FALSE(FDebug->LoggingEnabled);
  const win::HWND viewer = sim->User().AddForeignWindow(
      u"ConsoleWindowClass", u"Logmira Redistributable Console", 777, 778);
  FDebug->ConsoleLoggingActivateIfRunning();
  EXPECT_TRUE(FDebug->LogToConsole);
  EXPECT_TRUE(FDebug->LoggingEnabled);
  // Only the console switch is on, so the connection text is the pipe part alone.
  EXPECT_EQ(DebugLogTransport()->ConnectionText(), u"pipe(async.enabled=\"true\")");
  FDebug->DisableLogging();
  sim->User().RemoveForeignWindow(viewer);
}

// DebugExceptionHandler is a plain function pointer, so the lambda installed below cannot capture;
// it records into this function-local vector instead.
std::vector<std::u16string>& Handled() {
  static std::vector<std::u16string> handled;
  return handled;
}

TEST_F(DebugModule, ExceptionsGoToCrashReportingUnlessLeftOut) {
  Handled().clear();
  DebugExceptionHandler = [](const std::exception& e) {
    Handled().push_back(TextFromUtf8(e.what()));
  };
  FDebug->HandleNonOleException(EStackOverflow(u"stack"));
  FDebug->HandleNonOleException(EOleSysError(u"ole", 5));
  FDebug->HandleNonOleException(Exception(u"plain"));
  FDebug->HandleException(EStackOverflow(u"stack"));
  // Reset so that the handler, which writes into Handled(), does not stay installed after this
  // test.
  DebugExceptionHandler = nullptr;
  // HandleNonOleException let only the plain exception through, while HandleException passed even
  // the stack overflow; the vector keeps the order of the calls.
  EXPECT_EQ(Handled(), (std::vector<std::u16string>{u"plain", u"stack"}));
}

}  // namespace
