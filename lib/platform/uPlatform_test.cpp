// The platform layer: backend selection, the Sim's model, and the Win32 backend for real.
#include "lib/platform/uPlatform.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

#include "lib/platform/uPlatformSim.h"
#include "lib/platform/uPlatformText.h"
#include "lib/values/uMiscLean.h"

#ifdef _WIN32
#include "lib/platform/uPlatformWin32.h"
#endif

namespace {

// Asked during this unit's static initialisation: the backend choice's hook, installed at a
// higher priority in another unit, must already be there.
const std::u16string GBackendAtStaticInit(Platform().Name());

TEST(PlatformSelection, TheDefaultBackendIsThereDuringStaticInitialisation) {
  // The string was computed before main ran, so a match shows the hook was already present during
  // static initialisation.
  EXPECT_EQ(GBackendAtStaticInit, PlatformDefault().Name());
  EXPECT_FALSE(GBackendAtStaticInit.empty());
}

TEST(PlatformSelection, WithoutAnInstalledBackendThePlatformStopsWithAMessage) {
#ifdef _WIN32
  GTEST_SKIP() << "death tests re-start the program, which Wine does unreliably";
#else
  // The block runs in a child process, so clearing the hook does not affect the other tests. The
  // child must stop with output matching the message.
  EXPECT_DEATH(
      {
        PlatformDefaultHookSet(nullptr);
        Platform();
      },
      "no backend installed");
#endif
}

TEST(PlatformText, AsciiFoldingOnly) {
  struct TCase {
    std::u16string_view A, B;
    bool Equal;
  };
  // Each pair is checked both by the case-insensitive comparison and by comparing upper-cased
  // copies, so the two functions must agree.
  const TCase cases[] = {
      {u"kernel32.DLL", u"KERNEL32.dll", true},
      {u"", u"", true},
      {u"a", u"", false},
      {u"[@`{", u"[@`{", true},
      {u"@", u"`", false},  // 0x40 and 0x60 differ by 32 but are not letters
      {u"[", u"{", false},
      {u"\u00e4", u"\u00c4", false},  // only ASCII folds
      {u"abc", u"abd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.A) + " / " + TextToUtf8(c.B));
    EXPECT_EQ(TextEqualsIgnoreCase(c.A, c.B), c.Equal);
    EXPECT_EQ(TextUpperAscii(c.A) == TextUpperAscii(c.B), c.Equal);
  }
  // Letters fold; the underscore, the a-umlaut and the brace stay as they are.
  EXPECT_EQ(TextUpperAscii(u"Vol_\u00e4z{"), u"VOL_\u00e4Z{");
}

// Each case is checked code unit by code unit with FileNameUpper and then as a whole with
// TextUpperFileName. The surrogate pair is two code units, each left unchanged.
TEST(PlatformText, FileNamesFoldAsWindowsComparesThem) {
  struct TCase {
    const char* What;
    std::u16string_view Name, Upper;  // code unit for code unit
  };
  const TCase cases[] = {
      {"ASCII: letters only", u"azA@`{", u"AZA@`{"},
      {"Latin-1: a-grave to thorn, y-diaeresis; not the division sign, sharp s, micro sign",
       u"\u00E0\u00E4\u00FE\u00FF\u00C4\u00F7\u00DF\u00B5\u00AA",
       u"\u00C0\u00C4\u00DE\u0178\u00C4\u00F7\u00DF\u00B5\u00AA"},
      {"Latin Extended-A: pairs upper case first, odd ones from L-acute to n-caron and from "
       "Z-acute to z-caron",
       u"\u0101\u0100\u012F\u0130\u0133\u013A\u0139\u0148\u014B\u0177\u017A\u017E",
       u"\u0100\u0100\u012E\u0130\u0132\u0139\u0139\u0147\u014A\u0176\u0179\u017D"},
      {"Latin Extended-A without a pair: dotless i, kra, n preceded by apostrophe, Y-diaeresis, "
       "long s",
       u"\u0131\u0138\u0149\u0178\u017F", u"\u0131\u0138\u0149\u0178\u017F"},
      {"Greek: alpha to omega, not the final sigma", u"\u03B1\u03C3\u03C9\u03C2\u0391",
       u"\u0391\u03A3\u03A9\u03C2\u0391"},
      {"Cyrillic: a to ya, ie-grave to dzhe", u"\u0430\u044F\u0450\u0451\u045F\u0410",
       u"\u0410\u042F\u0400\u0401\u040F\u0410"},
      {"outside them: Latin Extended-B, Hebrew, the euro sign, CJK, a surrogate pair",
       u"\u0180\u05D0\u20AC\u4E2D\U0001F600", u"\u0180\u05D0\u20AC\u4E2D\U0001F600"},
      {"names", u"UI\\a b.ico", u"UI\\A B.ICO"},
      {"names", u"\u00E4\u00F6\u00FC\u00FE\u00FF", u"\u00C4\u00D6\u00DC\u00DE\u0178"},
      {"names", u"\u00DF\u00F7", u"\u00DF\u00F7"},
      {"names", u"\u0101\u013A\u017E\u0131", u"\u0100\u0139\u017D\u0131"},
      {"names", u"\u03B1\u03C2\u03C9", u"\u0391\u03C2\u03A9"},
      {"names", u"\u0430\u044F\u0451", u"\u0410\u042F\u0401"},
      {"names", u"", u""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.What) + ": " + TextToUtf8(c.Name));
    // Required before the loop: indexing Upper by Name's positions is valid only when the sizes
    // match.
    ASSERT_EQ(c.Name.size(), c.Upper.size());
    for (size_t i = 0; i < c.Name.size(); ++i) {
      EXPECT_EQ(static_cast<int>(FileNameUpper(c.Name[i])), static_cast<int>(c.Upper[i]))
          << std::hex << static_cast<int>(c.Name[i]);
    }
    EXPECT_TRUE(TextUpperFileName(c.Name) == c.Upper);
  }
}

// Scopes nest like a stack: each one installs its platform and restores the one before it when it
// ends.
TEST(PlatformSelection, ScopesInstallAndRestoreBackends) {
  TPlatform* outer = &Platform();
#ifdef _WIN32
  EXPECT_EQ(outer->Name(), u"Win32");
#else
  EXPECT_EQ(outer->Name(), u"Sim");
#endif
  {
    TPlatformScope<TSimPlatform> sim;
    // Dereferencing a scope yields its platform, so the addresses show which instance Platform()
    // returns.
    EXPECT_EQ(&Platform(), &*sim);
    {
      TPlatformScope<TSimPlatform> inner;
      EXPECT_EQ(&Platform(), &*inner);
    }
    EXPECT_EQ(&Platform(), &*sim);
  }
  EXPECT_EQ(&Platform(), outer);
}

TEST(SimMemory, CommitsZeroedPagesWithinItsLimit) {
  TSimPlatform sim;
  TSimMemory& memory = sim.Memory();
  struct TCase {
    void* Address;
    size_t Size;
    win::DWORD Type, Protect, Error;
  };
  // Refused in turn: a zero size, a reserve without commit, a protection other than
  // PAGE_READWRITE, and an address the sim did not hand out. Each case must set its own error.
  const TCase refused[] = {
      {nullptr, 0, win::MEM_COMMIT, win::PAGE_READWRITE, win::ERROR_INVALID_PARAMETER},
      {nullptr, 10, win::MEM_RESERVE, win::PAGE_READWRITE, win::ERROR_INVALID_PARAMETER},
      {nullptr, 10, win::MEM_COMMIT, 0x02, win::ERROR_INVALID_PARAMETER},
      {&memory, 10, win::MEM_COMMIT, win::PAGE_READWRITE, win::ERROR_INVALID_ADDRESS},
  };
  for (const auto& c : refused) {
    sim.SetLastError(0);
    EXPECT_EQ(memory.VirtualAlloc(c.Address, c.Size, c.Type, c.Protect), nullptr);
    EXPECT_EQ(sim.GetLastError(), c.Error);
  }

  // Room for three pages. 5000 bytes take two whole pages, so a second 5000-byte commit would need
  // four in total and must fail.
  memory.SetCommitLimit(3 * TSimMemory::kPageSize);
  auto* a = static_cast<uint8_t*>(
      memory.VirtualAlloc(nullptr, 5000, win::MEM_COMMIT | win::MEM_RESERVE, win::PAGE_READWRITE));
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(std::all_of(a, a + 5000, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(memory.BytesCommitted(), 2 * TSimMemory::kPageSize);
  EXPECT_EQ(memory.VirtualAlloc(nullptr, 5000, win::MEM_COMMIT, win::PAGE_READWRITE), nullptr);
  EXPECT_EQ(sim.GetLastError(), win::ERROR_NOT_ENOUGH_MEMORY);

  // Releasing needs size 0 and the exact base address; the last error tells these two refusals
  // apart.
  EXPECT_FALSE(memory.VirtualFree(a, 5000, win::MEM_RELEASE));
  EXPECT_EQ(sim.GetLastError(), win::ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(memory.VirtualFree(a + 1, 0, win::MEM_RELEASE));
  EXPECT_EQ(sim.GetLastError(), win::ERROR_INVALID_ADDRESS);
  EXPECT_TRUE(memory.VirtualFree(a, 0, win::MEM_RELEASE));
  EXPECT_FALSE(memory.VirtualFree(a, 0, win::MEM_RELEASE)) << "released twice";
  EXPECT_EQ(memory.BytesCommitted(), 0u);
}

TEST(SimPlatform, LastErrorIsPerThread) {
  TSimPlatform sim;
  sim.SetLastError(win::ERROR_ACCESS_DENIED);
  win::DWORD seenByOther = 1;
  // A new thread starts with ERROR_SUCCESS, not the value this thread set.
  std::thread([&] { seenByOther = sim.GetLastError(); }).join();
  EXPECT_EQ(seenByOther, win::ERROR_SUCCESS);
  EXPECT_EQ(sim.GetLastError(), win::ERROR_ACCESS_DENIED);
}

TEST(SimClock, DrivenTimeMovesOnlyWhenTold) {
  TSimMachine machine;
  TSimClock& clock = machine.Clock();
  clock.SetSystemTime(133'000'000'000'000'000ULL);
  const uint64_t tick = clock.GetTickCount64();
  const int64_t counter = clock.QueryPerformanceCounter();
  // On this clock, Sleep advances time instead of waiting. Later, Advance moves it again, for 1750
  // ms in total.
  clock.Sleep(1500);  // returns at once
  EXPECT_EQ(clock.GetTickCount64(), tick + 1500);
  clock.Advance(250);
  EXPECT_EQ(clock.GetTickCount64(), tick + 1750);
  // The counter moves by elapsed ms × frequency / 1000, here 1750 × frequency / 1000.
  EXPECT_EQ(clock.QueryPerformanceCounter() - counter,
            1750 * clock.QueryPerformanceFrequency() / 1000);
  // FILETIME counts 100 ns units, so 1750 ms adds 1750 × 10,000 = 17,500,000.
  EXPECT_EQ(clock.GetSystemTimeAsFileTime(), 133'000'000'000'000'000ULL + 1750 * 10'000);
}

TEST(SimClock, RealTimeIsNearTheHostClock) {
  TSimMachine machine;
  TSimClock& clock = machine.Clock();
  // 2020-01-01 as a FILETIME; the real clock is past it.
  EXPECT_GT(clock.GetSystemTimeAsFileTime(), 132'223'104'000'000'000ULL);
  const uint64_t before = clock.GetTickCount64();
  clock.Sleep(20);
  // 15 rather than 20 allows for a coarse host tick.
  EXPECT_GE(clock.GetTickCount64(), before + 15);
}

TEST(SimProcess, ModulePathDebuggerAndThreadIds) {
  TSimMachine machine;
  TSimProcess& process = machine.Process();
  EXPECT_TRUE(process.GetModuleFileNameW(nullptr).ends_with(u".exe"));
  process.SetModuleFileName(u"D:\\Setup\\VardenoSetup.exe");
  EXPECT_EQ(process.GetModuleFileNameW(nullptr), u"D:\\Setup\\VardenoSetup.exe");
  // Any module other than null (the executable) is unknown to the sim and yields an empty name.
  EXPECT_EQ(process.GetModuleFileNameW(&process), u"");

  const win::DWORD mine = process.GetCurrentThreadId();
  EXPECT_EQ(process.GetCurrentThreadId(), mine);
  win::DWORD other = mine;
  std::thread([&] { other = process.GetCurrentThreadId(); }).join();
  // Each thread gets its own id, stable across calls on the same thread.
  EXPECT_NE(other, mine);
}

#ifdef _WIN32
// The Win32 backend against the real system (run under Wine here).
TEST(Win32Platform, RealCalls) {
  TWin32Platform win32;
  void* block = win32.Memory().VirtualAlloc(nullptr, 100000, win::MEM_COMMIT, win::PAGE_READWRITE);
  ASSERT_NE(block, nullptr);
  // Real allocations start on a page boundary and arrive zero-filled up to the last requested
  // byte.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 4096, 0u);
  EXPECT_EQ(static_cast<uint8_t*>(block)[99999], 0);
  EXPECT_TRUE(win32.Memory().VirtualFree(block, 0, win::MEM_RELEASE));
  // A second release of the same block fails and sets a last error.
  EXPECT_FALSE(win32.Memory().VirtualFree(block, 0, win::MEM_RELEASE));
  EXPECT_NE(win32.GetLastError(), win::ERROR_SUCCESS);

  const std::u16string path = win32.Process().GetModuleFileNameW(nullptr);
  EXPECT_TRUE(path.ends_with(u"platform_tests.exe")) << TextToUtf8(path);
  EXPECT_EQ(path[1], u':');

  // Sleep is timed with the performance counter. The tick count is only
  // expected to move on: Wine refreshes it from a shared page, which can lag
  // a sleep by several milliseconds, and Windows counts it in 15.6 ms steps.
  const int64_t frequency = win32.Clock().QueryPerformanceFrequency();
  const uint64_t tick = win32.Clock().GetTickCount64();
  const int64_t counter = win32.Clock().QueryPerformanceCounter();
  win32.Clock().Sleep(20);
  // Elapsed ms = counter delta × 1000 / frequency. For 20 ms at a frequency of 10,000,000, the
  // delta is about 200,000, giving 20.
  EXPECT_GE((win32.Clock().QueryPerformanceCounter() - counter) * 1000 / frequency, 15);
  uint64_t later = win32.Clock().GetTickCount64();
  // Polls in 5 ms steps for up to about 2000 ms until the tick count has moved at least 10 ms.
  for (int waited = 0; later < tick + 10 && waited < 2000; waited += 5) {
    win32.Clock().Sleep(5);
    later = win32.Clock().GetTickCount64();
  }
  EXPECT_GE(later, tick + 10);
  EXPECT_GT(win32.Clock().GetSystemTimeAsFileTime(), 132'223'104'000'000'000ULL);
  EXPECT_GT(win32.Clock().QueryPerformanceFrequency(), 0);

  win32.SetLastError(win::ERROR_SHARING_VIOLATION);
  EXPECT_EQ(win32.GetLastError(), win::ERROR_SHARING_VIOLATION);
}

TEST(Win32Platform, FilesBesideTheTestProgram) {
  using namespace win;
  TWin32Platform win32;
  TWin32Files& files = win32.Files();
  std::u16string folder = win32.Process().GetModuleFileNameW(nullptr);
  folder.resize(folder.find_last_of(u'\\') + 1);
  // One path carries the long-path prefix and one does not, so both forms go through the same
  // calls.
  const std::u16string a = u"\\\\?\\" + folder + u"win32-files-a.tmp";
  const std::u16string b = folder + u"win32-files-b.tmp";
  // Clears leftovers from an earlier run; failures here are expected and ignored.
  files.DeleteFileW(a);
  files.DeleteFileW(b);

  HANDLE file =
      files.CreateFileW(a, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(files.WriteFile(file, "abc", 3, &done));
  // Held without sharing: a second open is a sharing violation.
  EXPECT_EQ(files.CreateFileW(a, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(win32.GetLastError(), ERROR_SHARING_VIOLATION);
  BY_HANDLE_FILE_INFORMATION information;
  ASSERT_TRUE(files.GetFileInformationByHandle(file, &information));
  EXPECT_EQ(information.nFileSizeLow, 3u);
  ASSERT_TRUE(files.CloseHandle(file));

  ASSERT_TRUE(files.MoveFileExW(a, b, MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(files.GetFileAttributesW(a), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(win32.GetLastError(), ERROR_FILE_NOT_FOUND);
  WIN32_FIND_DATAW data;
  // After the move only b is left, so the pattern must match exactly one file.
  HANDLE find = files.FindFirstFileW(folder + u"win32-files-*.tmp", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.cFileName, u"win32-files-b.tmp");
  EXPECT_EQ(data.nFileSizeLow, 3u);
  EXPECT_FALSE(files.FindNextFileW(find, &data));
  EXPECT_EQ(win32.GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(files.FindClose(find));
  EXPECT_TRUE(files.DeleteFileW(b));
}

// Real dialogs, answered from a second thread as a user (or an end-to-end test) would.
// Without a display Wine shows none: the ctest entry Win32Dialogs.UnderXvfb runs these under
// xvfb-run.
bool HasDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// Posts the message to the first top-level window with the caption once it appears.
std::thread PressWhenShown(TPlatformUser& user, std::u16string caption, uint32_t message,
                           uintptr_t wParam) {
  // The thread holds user by reference, so the caller must join it before user goes away. It polls
  // every 10 ms, up to 1000 times, and does nothing if no window appears.
  return std::thread([&user, caption, message, wParam] {
    for (int i = 0; i < 1000; ++i) {
      win::HWND window = user.FindWindowW(nullptr, caption.c_str());
      if (window != nullptr) {
        user.PostMessageW(window, message, wParam, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

TEST(Win32Dialogs, AnswerWhatWasPressed) {
  if (!HasDisplay()) GTEST_SKIP() << "no display: Wine shows dialogs only with one (xvfb-run)";
  TWin32Platform win32;
  TPlatformUser& user = win32.User();
  TTaskDialogConfig config;
  config.WindowTitle = u"Vardeno task dialog test";
  config.Content = u"It looks like...\r\n\r\nWhat would you like to do?";
  config.MainIcon = win::TD_INFORMATION_ICON;
  config.Flags = win::TDF_ALLOW_DIALOG_CANCELLATION;
  config.Buttons = {
      {100, u"Abort Installation"}, {101, u"Re-Install"}, {102, u"Just open Vardeno"}};
  struct TCase {
    uint32_t Message;
    uintptr_t WParam;
    int Want;
  };
  // A custom button pressed, and the dialog closed without a choice.
  const TCase cases[] = {{win::TDM_CLICK_BUTTON, 101, 101}, {win::WM_CLOSE, 0, win::IDCANCEL}};
  for (const TCase& c : cases) {
    // The presser starts before the dialog call, which blocks until the dialog closes; it is
    // joined afterwards.
    std::thread press = PressWhenShown(user, config.WindowTitle, c.Message, c.WParam);
    int button = -1;
    EXPECT_EQ(user.TaskDialogIndirect(config, &button), win::S_OK);
    press.join();
    EXPECT_EQ(button, c.Want);
  }
  std::thread press =
      PressWhenShown(user, u"Vardeno message box test", win::WM_COMMAND, win::IDCANCEL);
  EXPECT_EQ(user.MessageBoxW(nullptr, u"Setup failed.", u"Vardeno message box test",
                             win::MB_OKCANCEL | win::MB_ICONERROR),
            win::IDCANCEL);
  press.join();
}
#endif

}  // namespace
