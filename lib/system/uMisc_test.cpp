// Alerts and stop checks.
#include "lib/system/uMisc.h"

#include <gtest/gtest.h>
#include <thread>

#include "lib/platform/uPlatformSim.h"
#include "lib/testing/uTestSupport.h"

namespace {

// Each case runs one call under a fresh TAlertCapture and compares every message it reported, in
// order; an empty list means the call reported nothing. Verify(false) reports one alert with an
// empty text and still hands back false, so a caller can test the condition and go on.
TEST(Checks, AlertsReportAndGoOn) {
  struct TCase {
    const char* Title;
    // A plain function pointer, so each case's lambda must capture nothing.
    void (*Call)();
    std::vector<std::u16string> Reported;
  };
  const TCase cases[] = {
      {"Alert", [] { Alert(u"disk full"); }, {u"disk full"}},
      {"AlertIf true", [] { AlertIf(true, u"x"); }, {u"x"}},
      {"AlertIf false", [] { AlertIf(false, u"x"); }, {}},
      {"AlertIfUsed", [] { AlertIfUsed(); }, {u"Should not be used"}},
      {"Verify true", [] { EXPECT_TRUE(Verify(true)); }, {}},
      {"Verify false", [] { EXPECT_FALSE(Verify(false)); }, {u""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    // Made inside the loop so that messages of one case never count toward the next.
    TAlertCapture alerts;
    c.Call();
    EXPECT_EQ(alerts.Messages(), c.Reported);
  }
}

// With the Sim installed and no debugger present, a failed stop check throws EDebugStop whose
// message carries the "Error: " prefix. It still writes that text to the debug output and never
// breaks.
TEST(Checks, StopIfRaisesEDebugStopWithErrorPrefix) {
  TPlatformScope<TSimPlatform> sim;
  // The passing forms do nothing: StopIf(false) throws nothing and StopIfNot(true) hands back its
  // condition.
  EXPECT_NO_THROW(StopIf(false, u"x"));
  EXPECT_TRUE(StopIfNot(true, u"x"));
  try {
    StopIf(true, u"x");
    // Reached only when StopIf did not throw, which turns a missing stop into a failure instead of
    // a silent pass.
    FAIL() << "no exception";
  } catch (const EDebugStop& e) {
    EXPECT_EQ(e.Message(), u"Error: x");
    EXPECT_STREQ(e.what(), "Error: x");
  }
  try {
    StopIfNot(false, u"Übergröße");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Error: Übergröße");
    // what() gives the same message as narrow bytes in UTF-8, so the non-ASCII letters must
    // survive the conversion from UTF-16.
    EXPECT_STREQ(e.what(),
                 "Error: \xC3\x9C"
                 "bergr\xC3\xB6\xC3\x9F"
                 "e");
  }
  // The text goes to the debugger output even without a debugger.
  EXPECT_EQ(sim->Process().DebugOutput(),
            (std::vector<std::u16string>{u"Error: x", u"Error: Übergröße"}));
  EXPECT_EQ(sim->Process().DebugBreaks(), 0u);
}

// Without a debugger an alert writes nothing to the debug output. Once the Sim reports a debugger,
// Alert writes with a "Warning: " prefix and StopIf with "Error: ", and each breaks once, so two
// breaks in all. The capture counts only the two Alert calls ("quiet" and "loud"), not the stop.
TEST(Checks, UnderADebuggerAlertsWarnAndBreak) {
  TPlatformScope<TSimPlatform> sim;
  TAlertCapture alerts;
  Alert(u"quiet");
  EXPECT_TRUE(sim->Process().DebugOutput().empty());

  sim->Process().SetDebuggerPresent(true);
  EXPECT_TRUE(IsRunningUnderDebugger());
  Alert(u"loud");
  EXPECT_THROW(StopIf(true, u"stop"), EDebugStop);
  EXPECT_EQ(sim->Process().DebugOutput(),
            (std::vector<std::u16string>{u"Warning: loud", u"Error: stop"}));
  EXPECT_EQ(sim->Process().DebugBreaks(), 2u);
  EXPECT_EQ(alerts.Count(), 2u);
}

// Four threads of 250 alerts each must give exactly 4 × 250 = 1000 captured messages, so none may
// be lost or doubled when threads report at once.
TEST(Checks, AlertsFromManyThreadsAllArriveAndAThrowingReporterIsContained) {
  TAlertCapture alerts;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 250; ++i) Alert(u"from a worker");
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(alerts.Count(), 1000u);

  // ProblemReporterSet hands back the reporter it replaces. It is put back below so that later
  // tests report through the usual one again.
  TProblemReporter previous = ProblemReporterSet([](std::u16string_view, std::u16string_view) {
    throw std::runtime_error("receiver failed");
  });
  // A reporter that throws must not let the exception out of Alert.
  EXPECT_NO_THROW(Alert(u"x"));
  ProblemReporterSet(std::move(previous));
}

// FlagsHas expects a mask of one bit; with more bits it alerts and still answers. FlagsHasAny
// alerts on an empty mask. Alerts is the sum over both calls in one case.
TEST(Flags, CountAndTests) {
  struct TCase {
    uint64_t Flags;
    uint64_t Mask;
    int Count;      // FlagsCount(Flags)
    bool Has;       // FlagsHas(Flags, Mask)
    bool HasAny;    // FlagsHasAny(Flags, Mask)
    size_t Alerts;  // of both tests together
  };
  const TCase cases[] = {
      {0b0110, 0b0010, 2, true, true, 0},
      {0b0110, 0b0001, 2, false, false, 0},
      {0, 0, 0, false, false, 1},          // HasAny wants a bit
      {0b0110, 0b0011, 2, true, true, 1},  // Has wants at most one: alerts, answers
      {0b0110, 0b1001, 2, false, false, 1},
      {uint64_t{1} << 63, uint64_t{1} << 63, 1, true, true, 0},
      {~uint64_t{0}, uint64_t{1} << 40, 64, true, true, 0},
  };
  for (const auto& c : cases) {
    // Hex prints the flags and mask as bit patterns, which is easier to read when a case fails.
    SCOPED_TRACE(testing::Message() << std::hex << c.Flags << " " << c.Mask);
    TAlertCapture alerts;
    EXPECT_EQ(FlagsCount(c.Flags), c.Count);
    EXPECT_EQ(FlagsHas(c.Flags, c.Mask), c.Has);
    EXPECT_EQ(FlagsHasAny(c.Flags, c.Mask), c.HasAny);
    EXPECT_EQ(alerts.Count(), c.Alerts);
  }
}

// In these cases each two-bit mask (0b0011, 0b0110, 0b1001 style) makes a removal alert once.
// One-bit and zero masks never alert, and adding simply ORs the mask in.
TEST(Flags, AddAndRemove) {
  struct TCase {
    uint64_t Flags;
    uint64_t Mask;
    uint64_t Added;
    uint64_t Removed;
    size_t Alerts;  // of one removal
  };
  const TCase cases[] = {
      {0b0100, 0b0011, 0b0111, 0b0100, 1},
      {0b0110, 0b0010, 0b0110, 0b0100, 0},
      // A flag that is not set stays clear: removing never sets a bit.
      {0b0100, 0b0010, 0b0110, 0b0100, 0},
      // Of a flag of two bits only one is set: both end clear, the other is not set.
      {0b0100, 0b0110, 0b0110, 0b0000, 1},
      {0b0101, 0, 0b0101, 0b0101, 0},
      {~uint64_t{0}, uint64_t{1} << 63, ~uint64_t{0}, ~uint64_t{0} >> 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.Flags << " " << c.Mask);
    EXPECT_EQ(FlagsAdded(c.Flags, c.Mask), c.Added);
    uint64_t added = c.Flags;
    FlagsAdd(added, c.Mask);
    EXPECT_EQ(added, c.Added);

    // Created only after the add calls, so any alert from adding is not counted here.
    TAlertCapture alerts;
    EXPECT_EQ(FlagsRemoved(c.Flags, c.Mask), c.Removed);
    uint64_t removed = c.Flags;
    FlagsRemove(removed, c.Mask);
    EXPECT_EQ(removed, c.Removed);
    // The 32-bit form gets the low word of the flags and the full 64-bit mask. Its result must
    // equal the low word of the 64-bit removal.
    uint32_t removed32 = static_cast<uint32_t>(c.Flags);
    FlagsRemove32(removed32, c.Mask);
    EXPECT_EQ(removed32, static_cast<uint32_t>(c.Removed));
    // FlagsRemoved, FlagsRemove and FlagsRemove32 each alert for a two-bit mask: 3 × 1 = 3.
    EXPECT_EQ(alerts.Count(), 3 * c.Alerts);
  }
}

// A mask bit above bit 31 must not wrap onto a bit of the 32-bit word. The word stays 0xFFFFFFFF,
// while bit 31 itself clears to 0x7FFFFFFF.
TEST(Flags, Remove32LeavesTheWordAloneForAFlagAboveBit31) {
  uint32_t flags = 0xFFFFFFFF;
  FlagsRemove32(flags, uint64_t{1} << 32);
  EXPECT_EQ(flags, 0xFFFFFFFFu);
  FlagsRemove32(flags, uint64_t{1} << 31);
  EXPECT_EQ(flags, 0x7FFFFFFFu);
}

}  // namespace
