// The connection texts: the forms the debug log gives, their value forms, and malformed texts.
#include "lib/diagnostics/uLogConnectionText.h"

#include <gtest/gtest.h>

#include "lib/platform/uPlatformText.h"

namespace {

// Wraps pipe options as a set of connections that holds the pipe alone, so each case can state
// only the pipe options that differ from the defaults.
TLogConnections Pipe(TLogPipeOptions options) {
  TLogConnections c;
  c.Pipe = options;
  return c;
}

// The file options that kDebugLogFileText must give. Async keeps its default of true because the
// text says "true", and the other fields are spelled out even where they equal the defaults.
TLogFileOptions DebugLogFile() {
  TLogFileOptions file;
  file.FileName = u"C:\\x\\Setup.exe.log";
  file.QueueBytes = 10u << 20;
  file.MaxParts = 1;
  file.MaxSize = 50u << 20;
  file.Encrypt = true;
  file.Key = u"0123ABCD0123ABCD";
  return file;
}

// The file connection in the form the debug log writes it: every value quoted, with runs of blanks
// between some options, and backslashes in the file name taken as they stand.
const char16_t kDebugLogFileText[] =
    u"file(filename=\"C:\\x\\Setup.exe.log\",      async.enabled=\"true\", "
    u"async.queue=\"10 MB\",      maxparts=\"1\", maxsize=\"50 MB\",      encrypt=\"true\", "
    u"key=\"0123ABCD0123ABCD\")";

// Each text must parse, and the result must compare equal, field by field, to the connections
// built here by hand.
TEST(LogConnectionText, ParsesTheValidForms) {
  // Only the interval differs from the pipe defaults: "500ms" gives 500.
  TLogPipeOptions interval500;
  interval500.ReconnectIntervalMs = 500;
  // "500 KB" is expected as 500 * 1024 = 512000 bytes, not 500000.
  TLogPipeOptions noReconnectSmallQueue;
  noReconnectSmallQueue.Reconnect = false;
  noReconnectSmallQueue.QueueBytes = 500 * 1024;
  // The debug log's combined text: a pipe with default options, then the debug log file.
  TLogConnections both = Pipe({});
  both.File = DebugLogFile();
  TLogConnections fileOnly;
  fileOnly.File = DebugLogFile();
  // A file given with bare values: the blank inside the quoted name is kept, and "4096" is a size
  // in bytes.
  TLogConnections plainFile;
  plainFile.File.emplace();
  plainFile.File->FileName = u"/tmp/a b.log";
  plainFile.File->MaxSize = 4096;
  plainFile.File->MaxParts = 3;
  // The text's async.enabled=0 is expected to be stored as false in the options.
  plainFile.File->Async = false;

  struct TCase {
    std::u16string Text;
    TLogConnections Want;
  };
  // The empty and all-blank texts are expected to give no connection at all, while "pipe()" gives
  // a pipe with every default.
  const TCase cases[] = {
      {u"", {}},
      {u"   ", {}},
      {u"pipe(reconnect=true, reconnect.interval=1s)", Pipe({})},
      {u"pipe(async.enabled=\"true\")", Pipe({})},
      {u"pipe()", Pipe({})},
      {u"  PIPE ( Reconnect = TRUE , reconnect.interval = \"500ms\" )  ", Pipe(interval500)},
      {u"pipe(reconnect=false, async.queue=500 KB)", Pipe(noReconnectSmallQueue)},
      {kDebugLogFileText, fileOnly},
      {std::u16string(u"pipe(async.enabled=\"true\"), ") + kDebugLogFileText, both},
      {u"file(filename=\"/tmp/a b.log\", maxsize=4096, maxparts=3, async.enabled=0)", plainFile},
  };
  for (const TCase& c : cases) {
    // Names the failing text in any failure message inside this iteration.
    SCOPED_TRACE(TextToUtf8(c.Text));
    TLogConnections got;
    std::u16string error;
    // ASSERT ends the whole test at the first text that fails to parse, and shows the parser's
    // reason.
    ASSERT_TRUE(LogConnectionTextParse(c.Text, got, error)) << TextToUtf8(error);
    EXPECT_EQ(got, c.Want);
  }
}

// Each malformed text must be refused, with an error line that holds the given fragment, and must
// leave out empty.
TEST(LogConnectionText, RefusesMalformedTextsSayingWhy) {
  struct TCase {
    const char16_t* Text;
    const char* ErrorHas;
  };
  // The cases include a unit the interval does not know ("1h"), a zero interval, a queue too small
  // to use (12 bytes), a size below what a file entry needs ("1 KB"), and a comma with no
  // connection on either side.
  const TCase cases[] = {
      {u"pipe", "\"(\" expected"},
      {u"pipe(reconnect=true", "\",\" or \")\" expected"},
      {u"pipe(reconnect)", "key=value"},
      {u"pipe(colour=red)", "unknown pipe option \"colour\""},
      {u"socket()", "unknown connection \"socket\""},
      {u"pipe() file(filename=a)", "\",\" expected"},
      {u"pipe(), pipe()", "pipe connection is given twice"},
      {u"pipe(reconnect=yes)", "not true or false"},
      {u"pipe(reconnect.interval=1h)", "reconnect.interval"},
      {u"pipe(reconnect.interval=0s)", "reconnect.interval"},
      {u"pipe(async.queue=\"10 parsecs\")", "not a size"},
      {u"pipe(async.queue=12)", "out of range"},
      {u"pipe(reconnect=true, reconnect=false)", "given twice"},
      {u"file(maxsize=\"50 MB\")", "no filename"},
      {u"file(filename=\"C:\\x.log\", encrypt=true)", "no key"},
      {u"file(filename=\"C:\\x.log\", maxparts=0)", "maxparts"},
      {u"file(filename=\"C:\\x.log\", maxsize=\"1 KB\")", "out of range"},
      {u"file(filename=\"C:\\x.log)", "no closing double quote"},
      {u", pipe()", "connection name is missing"},
      {u"pipe(),", "connection name is missing"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.Text));
    TLogConnections got;
    std::u16string error;
    EXPECT_FALSE(LogConnectionTextParse(c.Text, got, error));
    EXPECT_NE(TextToUtf8(error).find(c.ErrorHas), std::string::npos) << TextToUtf8(error);
    // Checks that a refused text leaves no partial result behind, even where options before the
    // bad one parsed.
    EXPECT_EQ(got, TLogConnections{});
  }
}

// The value parsers on their own: case of units does not matter ("7 b", "2gb"), and blanks around
// the number and unit are allowed.
TEST(LogConnectionText, ReadsSizesAndIntervals) {
  // 2 GB needs 64 bits, hence 2ull << 30.
  const std::pair<const char16_t*, uint64_t> sizes[] = {{u"10 MB", 10u << 20},
                                                        {u"500 KB", 500u << 10},
                                                        {u"4096", 4096},
                                                        {u"7 b", 7},
                                                        {u"2gb", 2ull << 30}};
  for (const auto& [text, want] : sizes) {
    uint64_t got = 0;
    EXPECT_TRUE(LogSizeParse(text, got)) << TextToUtf8(text);
    EXPECT_EQ(got, want) << TextToUtf8(text);
  }
  const std::pair<const char16_t*, uint32_t> intervals[] = {
      {u"1s", 1000}, {u"500ms", 500}, {u" 2 s ", 2000}, {u"250", 250}};
  for (const auto& [text, want] : intervals) {
    uint32_t got = 0;
    EXPECT_TRUE(LogIntervalParse(text, got)) << TextToUtf8(text);
    EXPECT_EQ(got, want) << TextToUtf8(text);
  }
  uint64_t size = 0;
  uint32_t ms = 0;
  // Refused sizes: empty, a unit with no number, a sign, a fraction, and a number whose product
  // with its unit overflows 64 bits.
  for (const char16_t* bad : {u"", u"MB", u"-1", u"1.5 MB", u"99999999999999999999 GB"}) {
    EXPECT_FALSE(LogSizeParse(bad, size)) << TextToUtf8(bad);
  }
  // Refused intervals: empty, a unit alone, an unknown unit, and 9999999999 seconds, whose
  // milliseconds overflow 32 bits.
  for (const char16_t* bad : {u"", u"s", u"1min", u"9999999999s"}) {
    EXPECT_FALSE(LogIntervalParse(bad, ms)) << TextToUtf8(bad);
  }
}

}  // namespace
