// The Windows environment, elevation state and privileges against machines the Sim sets up;
// the small text functions; and (on Windows) the same calls on the real machine.
#include "lib/system/uMiscEnvironment.h"

#include <gtest/gtest.h>
#include <map>
#include <stdexcept>

#include "lib/paths/uPaths.h"
#include "lib/platform/uPlatformSim.h"
#include "lib/platform/uPlatformSimPe.h"
#include "lib/system/GetExeVersionInfo.h"
#include "lib/system/uMisc.h"
#include "lib/testing/uTestSupport.h"
#include "lib/values/uMiscLean.h"

namespace {

using namespace win;

// Runs a getter that fills a TPath and returns it as text, so path getters fit in one comparison.
std::u16string Text(void (*get)(TPath&)) {
  TPath path;
  get(path);
  return path.ToString();
}

TEST(WindowsEnvironment, VersionComesFromTheNativeShell32) {
  struct TCase {
    const char* Title;
    uint16_t Major, Minor;
    bool Unreadable;
    int32_t WantMajor, WantMinor;
    bool Supported, Vista;
  };
  // The version comes from the shell32.dll file the Sim places. Replacing that file with a
  // two-byte image gives 0.0, with both checks false. Supported starts at 6.1 and Vista-or-later
  // at 6.0.
  const TCase cases[] = {
      {"XP", 5, 1, false, 5, 1, false, false}, {"Vista", 6, 0, false, 6, 0, false, true},
      {"7", 6, 1, false, 6, 1, true, true},    {"8.1", 6, 3, false, 6, 3, true, true},
      {"10", 10, 0, false, 10, 0, true, true}, {"unreadable", 10, 0, true, 0, 0, false, false},
  };
  // Every bitness must give the same version, whether or not the process's file access is
  // redirected.
  for (TSimBitness bitness :
       {TSimBitness::Windows64Process32, TSimBitness::Windows32, TSimBitness::Windows64Process64}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.Title << ", bitness " << static_cast<int>(bitness));
      TPlatformScope<TSimPlatform> sim;
      sim->Process().SetBitness(bitness);
      sim->Files().SetWindowsVersion(c.Major, c.Minor);
      if (c.Unreadable) sim->Files().MakeFile(u"C:\\Windows\\System32\\shell32.dll", {'M', 'Z'});
      // The outputs start at -1, so a call that left them unwritten would show.
      int32_t major = -1, minor = -1;
      WindowsVersion(major, minor);
      EXPECT_EQ(major, c.WantMajor);
      EXPECT_EQ(minor, c.WantMinor);
      EXPECT_EQ(IsWindowsVersionSupported(), c.Supported);
      EXPECT_EQ(IsWindowsVistaOrLater(), c.Vista);
    }
  }
}

TEST(WindowsEnvironment, A32BitProcessReadsThe64BitShell32) {
  TPlatformScope<TSimPlatform> sim;
  sim->Files().SetWindowsVersion(10, 0);
  // The SysWOW64 copy gets version 6.0.6002.1, while the native file stays at 10.0.
  TSimPeImage old;
  old.FileVersion = TSimFileVersion{6, 0, 6002, 1};
  sim->Files().MakeFile(u"C:\\Windows\\SysWOW64\\shell32.dll", SimPeImageBuild(old));
  int32_t major = 0, minor = 0;
  // This still reports 10, so WindowsVersion reads the native file. ExeBuildNumber on the System32
  // path returns 1, the last part of the SysWOW64 copy's version, so a plain read is redirected.
  WindowsVersion(major, minor);
  EXPECT_EQ(major, 10);
  EXPECT_EQ(ExeBuildNumber(u"C:\\Windows\\System32\\shell32.dll"), 1) << "redirected to SysWOW64";
}

TEST(WindowsEnvironment, BitnessAndSystemFolders) {
  struct TCase {
    TSimBitness Bitness;
    int Process;
    const char16_t* ProcessName;
    bool Wow64;
    const char16_t* WindowsName;
    const char16_t* Drivers;
  };
  // Only a 32-bit process on 64-bit Windows reaches the drivers folder through sysnative.
  // SystemFolderPath is System32 in every case, and IsWow64 is true whenever Windows is 64-bit.
  const TCase cases[] = {
      {TSimBitness::Windows64Process32, 32, u"x86", true, u"x64",
       u"C:\\Windows\\sysnative\\Drivers"},
      {TSimBitness::Windows32, 32, u"x86", false, u"x86", u"C:\\Windows\\System32\\Drivers"},
      {TSimBitness::Windows64Process64, 64, u"x64", true, u"x64",
       u"C:\\Windows\\System32\\Drivers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Bitness));
    TPlatformScope<TSimPlatform> sim;
    sim->Process().SetBitness(c.Bitness);
    EXPECT_EQ(ProcessBitness(), c.Process);
    EXPECT_EQ(ProcessBitnessName(), c.ProcessName);
    EXPECT_EQ(IsWow64(), c.Wow64);
    EXPECT_EQ(WindowsBitnessName(), c.WindowsName);
    EXPECT_EQ(Text(SystemFolderPath), u"C:\\Windows\\System32");
    EXPECT_EQ(Text(DriversFolderPath), c.Drivers);
  }
}

TEST(WindowsEnvironment, RedirectionPairRestoresTheThreadsState) {
  TPlatformScope<TSimPlatform> sim;
  TSimProcess& process = sim->Process();
  // The Sim's default process is redirected, so this System32 file stays out of reach until the
  // pair's Disable.
  sim->Files().MakeFile(u"C:\\Windows\\System32\\native.txt", {'n'});
  auto reachesNative = [&] {
    return sim->Files().GetFileAttributesW(u"C:\\Windows\\System32\\native.txt") !=
           INVALID_FILE_ATTRIBUTES;
  };
  EXPECT_FALSE(reachesNative());
  Wow64FsRedirectionDisable();
  EXPECT_TRUE(reachesNative());
  EXPECT_FALSE(process.Wow64RedirectionActive());
  Wow64FsRedirectionRevert();
  EXPECT_TRUE(process.Wow64RedirectionActive());
  EXPECT_FALSE(reachesNative());

  // Already off before the pair: still off after it.
  void* before = nullptr;
  // The pair restores the state it found. If redirection is already off by hand, Revert leaves it
  // off, and the manual call is then undone with the value it returned.
  ASSERT_TRUE(process.Wow64DisableWow64FsRedirection(&before));
  Wow64FsRedirectionDisable();
  Wow64FsRedirectionRevert();
  EXPECT_FALSE(process.Wow64RedirectionActive());
  ASSERT_TRUE(process.Wow64RevertWow64FsRedirection(before));

  // Where there is no redirection, both do nothing.
  process.SetBitness(TSimBitness::Windows64Process64);
  // A 64-bit process has no redirection, so both calls leave the native file reachable.
  Wow64FsRedirectionDisable();
  Wow64FsRedirectionRevert();
  EXPECT_TRUE(reachesNative());
}

TEST(WindowsEnvironment, IntegrityLevelAndVirtualization) {
  // A second process id given the same token, to exercise the by-id overloads as well as the
  // own-process ones.
  constexpr DWORD kOther = 1200;
  struct TCase {
    const char* Title;
    uint16_t WindowsMajor;
    std::vector<DWORD> Label;
    bool Virtualization;
    DWORD Level;  // ProcessIntegrityLevel
    bool Virtualized;
  };
  // Before Windows 6 no label is read: the level is 0x3000 and virtualization reads off even when
  // the token enables it. A label with no sub-authority gives 0, and ProcessIntegrityLevelOf
  // returns false.
  const TCase cases[] = {
      {"standard user", 10, {SECURITY_MANDATORY_MEDIUM_RID}, false, 0x2000, false},
      {"elevated", 10, {SECURITY_MANDATORY_HIGH_RID}, false, 0x3000, false},
      {"low", 6, {SECURITY_MANDATORY_LOW_RID}, false, 0x1000, false},
      {"virtualized", 6, {SECURITY_MANDATORY_MEDIUM_RID}, true, 0x2000, true},
      {"label without sub-authority", 10, {}, false, 0, false},
      {"XP counts every process as high", 5, {SECURITY_MANDATORY_MEDIUM_RID}, true, 0x3000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    TPlatformScope<TSimPlatform> sim;
    sim->Files().SetWindowsVersion(c.WindowsMajor, 1);
    TSimToken token;
    token.IntegrityLabel = c.Label;
    token.VirtualizationEnabled = c.Virtualization;
    const DWORD self = sim->Process().GetCurrentProcessId();
    sim->Security().SetToken(self, token);
    sim->Security().SetToken(kOther, token);
    EXPECT_EQ(ProcessIntegrityLevel(), c.Level);
    DWORD level = 7;
    EXPECT_EQ(ProcessIntegrityLevelOf(self, level), !c.Label.empty() || c.WindowsMajor < 6);
    EXPECT_EQ(IsUacVirtualizationActive(), c.Virtualized);
    EXPECT_EQ(IsUacVirtualizationActive(self), c.Virtualized);
    EXPECT_EQ(IsUacVirtualizationActive(kOther), c.Virtualized);
    // Every token and process handle these calls open must be closed again by the time they
    // return.
    EXPECT_EQ(sim->Security().OpenHandleCount(), 0u);
  }
}

TEST(WindowsEnvironment, IntegrityOfProcessesOutOfReachDefaultsToHigh) {
  TPlatformScope<TSimPlatform> sim;
  TSimToken elevated;
  elevated.IntegrityLabel = {SECURITY_MANDATORY_HIGH_RID};
  elevated.VirtualizationEnabled = true;
  sim->Security().SetToken(1300, elevated);
  TSimToken system;
  system.IntegrityLabel = {SECURITY_MANDATORY_SYSTEM_RID};
  sim->Security().SetToken(1304, system);
  struct TCase {
    DWORD ProcessId;
    DWORD Level;
  };
  // From a medium process: neither a higher one nor a missing one can be read.
  for (const TCase& c : {TCase{1300, 0x3000}, TCase{1304, 0x3000}, TCase{4444, 0x3000}}) {
    SCOPED_TRACE(c.ProcessId);
    DWORD level = 0;
    EXPECT_TRUE(ProcessIntegrityLevelOf(c.ProcessId, level));
    EXPECT_EQ(level, c.Level);
    EXPECT_FALSE(IsUacVirtualizationActive(c.ProcessId));
  }
  EXPECT_EQ(sim->Security().OpenHandleCount(), 0u);
}

TEST(WindowsEnvironment, PrivilegesAreEnabledOnlyWhereHeld) {
  TPlatformScope<TSimPlatform> sim;
  const DWORD self = sim->Process().GetCurrentProcessId();
  struct TCase {
    bool Enable;
    const char16_t* Name;
    bool Result;
    int State;  // afterwards, of the privilege as the token names it: -1 not held, 0 off, 1 on
  };
  // Names match without regard to case, and the token keeps its own spelling. Enabling a privilege
  // the token doesn't hold fails without adding it, and an unknown name fails the same way.
  const TCase cases[] = {
      {true, u"SeShutdownPrivilege", true, 1}, {false, u"SeShutdownPrivilege", true, 0},
      {true, u"seshutdownprivilege", true, 1}, {true, u"SeDebugPrivilege", false, -1},
      {true, u"SeNoSuchPrivilege", false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.Name));
    EXPECT_EQ(PrivilegeEnable(c.Enable, c.Name), c.Result);
    const auto held = sim->Security().Token(self).Privileges;
    // Maps the lower-case spelling to the token's key, so the lookup finds the entry the call
    // changed.
    const std::u16string name =
        PathNamesEqual(c.Name, u"SeShutdownPrivilege") ? u"SeShutdownPrivilege" : c.Name;
    const auto it = held.find(name);
    EXPECT_EQ(it == held.end() ? -1 : it->second ? 1 : 0, c.State);
  }
  EXPECT_EQ(sim->Security().OpenHandleCount(), 0u);
}

TEST(WindowsEnvironment, TokenPrivilegesRemoveStripsTheListedPrivileges) {
  TPlatformScope<TSimPlatform> sim;
  constexpr DWORD kDesktop = 2000;
  TSimToken admin;
  admin.IntegrityLabel = {SECURITY_MANDATORY_HIGH_RID};
  // Of these six, a successful strip removes backup, debug and take-ownership whether enabled or
  // not, and keeps shutdown, change-notify and time-zone.
  admin.Privileges = {{u"SeBackupPrivilege", false},        {u"SeDebugPrivilege", true},
                      {u"SeShutdownPrivilege", false},      {u"SeChangeNotifyPrivilege", true},
                      {u"SeTakeOwnershipPrivilege", false}, {u"SeTimeZonePrivilege", false}};
  struct TCase {
    const char* Title;
    DWORD Access;
    bool Result;
    std::map<std::u16string, bool> Left;
  };
  const TCase cases[] = {
      {"adjustable token",
       TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
       true,
       {{u"SeShutdownPrivilege", false},
        {u"SeChangeNotifyPrivilege", true},
        {u"SeTimeZonePrivilege", false}}},
      {"token without the right to adjust", TOKEN_QUERY, false, admin.Privileges},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    // The token is reset for each case, because the previous case may have stripped it.
    sim->Security().SetToken(kDesktop, admin);
    // Elevated here, so that the high process can be opened.
    TSimToken own;
    own.IntegrityLabel = {SECURITY_MANDATORY_HIGH_RID};
    sim->Security().SetToken(sim->Process().GetCurrentProcessId(), own);
    HANDLE process = sim->Security().OpenProcess(PROCESS_QUERY_INFORMATION, false, kDesktop);
    ASSERT_NE(process, nullptr);
    HANDLE token = nullptr;
    ASSERT_TRUE(sim->Security().OpenProcessToken(process, c.Access, &token));
    EXPECT_EQ(TokenPrivilegesRemove(token), c.Result);
    EXPECT_EQ(sim->Security().Token(kDesktop).Privileges, c.Left);
    sim->Security().CloseHandle(token);
    sim->Security().CloseHandle(process);
  }
  // An unknown name is refused before the token is touched.
  EXPECT_FALSE(TokenPrivilegeSet(nullptr, u"SeNoSuchPrivilege", SE_PRIVILEGE_REMOVED));
}

TEST(WindowsEnvironment, DeveloperMachinesByName) {
  struct TCase {
    std::u16string Name;
    bool Developer, Extra;
  };
  // Names compare without regard to case, and a name that only begins with a listed one doesn't
  // count. The extra check holds for a subset of the developer names.
  const TCase cases[] = {
      {u"NORDLICHT", true, false},
      {u"nordlicht", true, false},
      {u"Kestrel-WS", true, false},
      {u"VARDENO-QA", true, true},
      {u"vardeno-qa", true, true},
      {u"NORDLICHT2", false, false},
      {u"SIMPC", false, false},
      {u"", false, false},
      {std::u16string(300, u'A'), false, false},  // longer than the buffer: no name at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.Name.substr(0, 20)));
    TPlatformScope<TSimPlatform> sim;
    sim->Process().SetComputerName(c.Name);
    // Names of 260 characters or more come back empty, so they match nothing.
    EXPECT_EQ(ComputerName(), c.Name.size() < 260 ? c.Name : u"");
    EXPECT_EQ(IsDeveloperMachine(), c.Developer);
    EXPECT_EQ(IsExtraDeveloperMachine(), c.Extra);
  }
}

TEST(WindowsEnvironment, NtSymbolicLinkTargets) {
  TPlatformScope<TSimPlatform> sim;
  sim->Files().DefineDosDevice(u"S:", u"\\??\\C:\\Work");
  // S: gets a short target. L: gets one well past 128 characters, for the alert case.
  sim->Files().DefineDosDevice(u"L:", u"\\??\\C:\\" + std::u16string(130, u'x'));
  struct TCase {
    std::u16string Name;
    std::u16string Target;
    size_t Alerts;
  };
  // C: leads to the Sim's volume device. A device object, an undefined link or empty text gives
  // empty text silently. Only a target too long for the buffer raises an alert, and it still
  // returns empty.
  const TCase cases[] = {
      {u"\\??\\C:", u"\\Device\\HarddiskVolume2", 0},
      {u"\\GLOBAL??\\S:", u"\\??\\C:\\Work", 0},
      {u"\\Device\\HarddiskVolume2", u"", 0},  // a device, no link
      {u"\\??\\Q:", u"", 0},
      {u"", u"", 0},
      {u"\\??\\L:", u"", 1},  // longer than the 128-character buffer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.Name));
    TAlertCapture alerts;
    EXPECT_EQ(NtSymbolicLinkTarget(c.Name), c.Target);
    EXPECT_EQ(alerts.Count(), c.Alerts);
  }
}

TEST(TextFunctions, HasCharSplitAndRepeat) {
  EXPECT_TRUE(TextHasChar(u"a|b", u'|'));
  EXPECT_FALSE(TextHasChar(u"", u'|'));
  struct TSplit {
    std::u16string Text, First, Rest;
  };
  // A leading separator is dropped before the split: "|a|b" gives "a" and "b". With no separator
  // left, everything goes to first and rest is empty. Both outputs are overwritten even for empty
  // text.
  const TSplit splits[] = {
      {u"a|b|c", u"a", u"b|c"}, {u"|a|b", u"a", u"b"}, {u"abc", u"abc", u""},
      {u"|abc", u"abc", u""},   {u"|", u"", u""},      {u"||", u"", u""},
      {u"", u"", u""},          {u"a|", u"a", u""},
  };
  for (const auto& c : splits) {
    SCOPED_TRACE(TextToUtf8(c.Text));
    std::u16string first = u"old", rest = u"old";
    TextSplitAtChar(c.Text, u'|', first, rest);
    EXPECT_EQ(first, c.First);
    EXPECT_EQ(rest, c.Rest);
  }
  EXPECT_EQ(TextRepeat(u"ab", 3), u"ababab");
  // A count of zero or below gives empty text rather than failing.
  EXPECT_EQ(TextRepeat(u"ab", 0), u"");
  EXPECT_EQ(TextRepeat(u"ab", -2), u"");
}

TEST(TextFunctions, PadAndTable) {
  struct TPad {
    std::u16string Text;
    int Alignment, Width;
    std::u16string Padded;
    size_t Alerts;
  };
  // Alignment 0 pads on the right and 1 on the left. Text at or over the width, or a negative
  // width, comes back unchanged. Any other alignment returns the text unpadded and raises one
  // alert.
  const TPad pads[] = {
      {u"ab", 0, 4, u"ab  ", 0}, {u"ab", 1, 4, u"  ab", 0}, {u"abcde", 0, 4, u"abcde", 0},
      {u"ab", 1, -3, u"ab", 0},  {u"", 1, 2, u"  ", 0},     {u"ab", 2, 4, u"ab", 1},
  };
  for (const auto& c : pads) {
    SCOPED_TRACE(testing::Message() << TextToUtf8(c.Text) << " " << c.Alignment << " " << c.Width);
    TAlertCapture alerts;
    EXPECT_EQ(TextPad(c.Text, c.Alignment, c.Width), c.Padded);
    EXPECT_EQ(alerts.Count(), c.Alerts);
  }

  // Each column is padded to its widest cell in that column's alignment. Cells are joined with " |
  // " and rows with CRLF. A row with fewer cells just ends, with no trailing separator.
  EXPECT_EQ(TextTable({{u"a", u"1"}, {u"bcd", u"22"}}, {0, 1}), u"a   |  1\r\nbcd | 22");
  EXPECT_EQ(TextTable({{u"main", u"12", u"uMain"}, {u"x", u"3456"}}, {0, 1, 0}),
            u"main |   12 | uMain\r\nx    | 3456");
  EXPECT_EQ(TextTable({}, {0}), u"");
  TAlertCapture alerts;
  // A row with more cells than alignments still prints the extra cell, unpadded, and raises one
  // alert.
  EXPECT_EQ(TextTable({{u"a", u"b", u"extra"}}, {1, 1}), u"a | b | extra");
  EXPECT_EQ(alerts.Count(), 1u);
}

TEST(Exceptions, ReportableUnlessComOrStackOverflow) {
  struct TCase {
    const char* Title;
    void (*Raise)();
    bool Reportable;
  };
  // EOleException counts as not reportable through the EOleSysError check, so it derives from that
  // class. Stops, conversion errors and standard exceptions stay reportable.
  const TCase cases[] = {
      {"COM system error", [] { throw EOleSysError(u"x", -2147467259); }, false},
      {"COM exception", [] { throw EOleException(u"x", -2147352567); }, false},
      {"interface cast", [] { throw EIntfCastError(u"x"); }, false},
      {"stack overflow", [] { throw EStackOverflow(u"x"); }, false},
      {"stop", [] { throw EDebugStop(u"x"); }, true},
      {"conversion", [] { throw EConvertError(u"x"); }, true},
      {"standard", [] { throw std::runtime_error("x"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    try {
      c.Raise();
    } catch (const std::exception& e) {
      EXPECT_EQ(IsExceptionReportable(e), c.Reportable);
    }
  }
}

#ifdef _WIN32
// The real machine (run under Wine here).
TEST(WindowsEnvironmentWin32, TheRealMachine) {
  // Runs only on the Win32 backend, and the expectations below assume a 64-bit process.
  ASSERT_EQ(Platform().Name(), u"Win32");
  TPath system;
  SystemFolderPath(system);
  EXPECT_TRUE(PathNamesEqual(system.ToString(), u"C:\\Windows\\System32"))
      << TextToUtf8(system.ToString());
  EXPECT_EQ(Text(DriversFolderPath), system.ToString() + u"\\Drivers") << "a 64-bit process";
  EXPECT_EQ(ProcessBitnessName(), u"x64");
  EXPECT_TRUE(IsWow64());
  EXPECT_EQ(WindowsBitnessName(), u"x64");

  // The version is shell32.dll's, and Wine's is a supported one.
  int32_t major = 0, minor = 0;
  WindowsVersion(major, minor);
  // Reads the file's version directly, to compare with what WindowsVersion derived from the same
  // file.
  uint16_t fileMajor = 0, fileMinor = 0, release = 0, build = 0;
  ASSERT_TRUE(
      ExeVersionInfo(fileMajor, fileMinor, release, build, (system + u"shell32.dll").ToString()));
  EXPECT_EQ(major, fileMajor);
  EXPECT_EQ(minor, fileMinor);
  EXPECT_TRUE(IsWindowsVistaOrLater());

  // Wine runs every process at high integrity (run the tests elevated on Windows).
  EXPECT_EQ(ProcessIntegrityLevel(), 0x3000u);
  EXPECT_FALSE(IsUacVirtualizationActive());
  EXPECT_TRUE(PrivilegeEnable(true, u"SeShutdownPrivilege"));
  EXPECT_TRUE(PrivilegeEnable(false, u"SeShutdownPrivilege"));
  EXPECT_FALSE(PrivilegeEnable(true, u"SeNoSuchPrivilege"));
  EXPECT_FALSE(ComputerName().empty());

  // The link \??\C: leads where the DOS device C: does.
  char16_t device[261] = {};
  // The string built from the buffer stops at the first null, so only the first target
  // QueryDosDeviceW lists is compared.
  ASSERT_GT(Platform().Files().QueryDosDeviceW(u"C:", device, 261), 0u);
  EXPECT_EQ(NtSymbolicLinkTarget(u"\\??\\C:"), std::u16string(device));
  // An undefined link gives empty text.
  EXPECT_EQ(NtSymbolicLinkTarget(u"\\??\\NoSuchLink"), u"");
}
#endif

}  // namespace
