// Starting processes against machines the Sim sets up, and (on Windows) for real: a child
// program of the tests started by path and through the shell.
#include "lib/system/uProcesses.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

#include "lib/platform/uPlatformSim.h"
#include "lib/system/uMisc.h"
#include "lib/testing/uTestSupport.h"
#include "lib/values/uAppStartParams.h"

namespace {

using namespace win;

// The contents the Sim accepts as a program. Files holding only {'h','i'}, such as fake.exe, fail
// to start with ERROR_BAD_EXE_FORMAT.
const std::vector<uint8_t> kProgram = {'M', 'Z', 0x90, 0};

// A Sim machine with a few programs on it.
struct TMachine {
  // While this scope lives, Platform() answers through the Sim, so ProcessStart and the tests
  // reach the same simulated machine.
  TPlatformScope<TSimPlatform> Sim;
  TSimMachine& Machine() { return Sim->Machine(); }
  TSimProcess& Process() { return Sim->Process(); }
  TMachine() {
    // A driven clock is moved forward by the simulated waits and sleeps. The tests read it to
    // measure how long a wait took.
    Sim->Clock().SetDriven(true);
    Sim->Files().MakeFile(u"C:\\Program Files\\Vardeno\\Lumarc.exe", kProgram);
    Sim->Files().MakeFile(u"C:\\Tools\\a.exe", kProgram);
    Sim->Files().MakeFile(u"C:\\Users\\User\\Downloads\\VardenoSetup.exe", kProgram);
    Sim->Files().MakeFile(u"C:\\Tools\\notes.txt", {'h', 'i'});
    Sim->Files().MakeFile(u"C:\\Tools\\fake.exe", {'h', 'i'});
    Sim->Files().CreateDirectoryW(u"C:\\Work");
    // A folder named like a program, so starting it fails with ERROR_ACCESS_DENIED. C:\Work itself
    // serves as a valid current directory.
    Sim->Files().CreateDirectoryW(u"C:\\Work\\old.exe");
  }
};

// The Sim records each start. An empty current directory gives the caller's ("C:\" on the Sim). A
// null environment is recorded as none. An unelevated caller gives a child at medium integrity,
// and a start that is not made through the shell records no verb.
TEST(ProcessStart, ComposesTheCommandLineAndTheCreationFlags) {
  struct TCase {
    const char16_t* Path;
    const char16_t* Params;
    int32_t Flags;
    const char16_t* Image;
    const char16_t* CommandLine;
    DWORD WantFlags;
  };
  const TCase cases[] = {
      // A path with blanks and one without are both quoted; -1 is the default 0x620.
      {u"C:\\Program Files\\Vardeno\\Lumarc.exe", u"-Installer \"C:\\x y\\s.exe\" -Run True", -1,
       u"C:\\Program Files\\Vardeno\\Lumarc.exe",
       u"\"C:\\Program Files\\Vardeno\\Lumarc.exe\" -Installer \"C:\\x y\\s.exe\" -Run True",
       0x620},
      {u"C:\\Tools\\a.exe", u"-x", -1, u"C:\\Tools\\a.exe", u"\"C:\\Tools\\a.exe\" -x", 0x620},
      // No params: the quoted path alone, no trailing blank. Other flags stay as given.
      {u"C:\\Tools\\a.exe", u"", 0x10, u"C:\\Tools\\a.exe", u"\"C:\\Tools\\a.exe\"", 0x10},
      {u"C:\\Tools\\a.exe", u"", 0, u"C:\\Tools\\a.exe", u"\"C:\\Tools\\a.exe\"", 0},
      // No path: the params are the whole command line.
      {u"", u"\"C:\\Tools\\a.exe\" -y", -1, u"C:\\Tools\\a.exe", u"\"C:\\Tools\\a.exe\" -y", 0x620},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << TextToUtf8(c.CommandLine));
    // A fresh machine per case, so Started() holds just this case's child.
    TMachine m;
    ASSERT_TRUE(ProcessStart(TPath(c.Path), c.Params, c.Flags));
    const auto started = m.Process().Started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].Image, c.Image);
    EXPECT_EQ(started[0].CommandLine, c.CommandLine);
    EXPECT_EQ(started[0].CreationFlags, c.WantFlags);
    EXPECT_EQ(started[0].CurrentDirectory, u"C:\\");
    EXPECT_FALSE(started[0].Environment.has_value());
    // The last entry of the token's integrity label is the level that is compared throughout these
    // tests.
    EXPECT_EQ(started[0].Token.IntegrityLabel.back(), SECURITY_MANDATORY_MEDIUM_RID);
    EXPECT_EQ(started[0].Verb, u"");
    // Without a process-information record, both handles are closed again.
    EXPECT_EQ(m.Process().OpenProcessHandleCount(), 0u);
  }
}

TEST(ProcessStart, PassesTheEnvironmentAndTheFolderAndReportsFailures) {
  TMachine m;
  // An environment block is a run of NUL-terminated "name=value" strings closed by an empty one.
  // The explicit \0 after the last entry, plus the literal's own terminator, ends the block, and
  // the Sim splits it into two entries.
  const char16_t block[] = u"A=1\0PATH=C:\\Tools\0";
  ASSERT_TRUE(ProcessStart(TPath(u"C:\\Tools\\a.exe"), u"", -1, block, u"C:\\Work"));
  auto started = m.Process().Started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].CurrentDirectory, u"C:\\Work");
  ASSERT_TRUE(started[0].Environment.has_value());
  EXPECT_EQ(*started[0].Environment, (std::vector<std::u16string>{u"A=1", u"PATH=C:\\Tools"}));

  // Each failure starts nothing, returns false and leaves the reason in the last error.
  struct TCase {
    const char16_t* Path;
    const char16_t* Folder;
    DWORD Error;
  };
  // A missing file, a missing folder, a file that is not a program, a folder in place of a
  // program, and a current directory that does not exist each map to their own last error.
  const TCase failures[] = {
      {u"C:\\Tools\\missing.exe", u"", ERROR_FILE_NOT_FOUND},
      {u"C:\\Nowhere\\a.exe", u"", ERROR_PATH_NOT_FOUND},
      {u"C:\\Tools\\fake.exe", u"", ERROR_BAD_EXE_FORMAT},
      {u"C:\\Work\\old.exe", u"", ERROR_ACCESS_DENIED},  // a folder
      {u"C:\\Tools\\a.exe", u"C:\\Nowhere", ERROR_DIRECTORY},
  };
  for (const TCase& c : failures) {
    SCOPED_TRACE(testing::Message() << TextToUtf8(c.Path) << " in " << TextToUtf8(c.Folder));
    // The sentinel shows that a failed start never writes *exitCode, even with wait set.
    DWORD exitCode = 12345;
    EXPECT_FALSE(
        ProcessStart(TPath(c.Path), u"", -1, nullptr, c.Folder, nullptr, nullptr, true, &exitCode));
    EXPECT_EQ(Platform().GetLastError(), c.Error);
    // Nothing was created, so there was nothing to wait for.
    EXPECT_EQ(exitCode, 12345u);
  }
  // Only the first, successful start is recorded; none of the failures added a child.
  EXPECT_EQ(m.Process().Started().size(), 1u);
}

TEST(ProcessStart, WaitsForTheExitCode) {
  TMachine m;
  // The script makes this child end with code 7 after 3000 ms of Sim time.
  m.Process().SetExitScript(u"lumarc.exe", {7, 3000});
  const uint64_t before = m.Sim->Clock().GetTickCount64();
  DWORD exitCode = 0;
  ASSERT_TRUE(ProcessStart(TPath(u"C:\\Program Files\\Vardeno\\Lumarc.exe"), u"", -1, nullptr, u"",
                           nullptr, nullptr, true, &exitCode));
  EXPECT_EQ(exitCode, 7u);
  // The wait took the child's time on the machine's clock.
  EXPECT_EQ(m.Sim->Clock().GetTickCount64() - before, 3000u);

  // A child that ends with the code that means "still running" does not keep the wait going.
  m.Process().SetExitScript(u"a.exe", {STILL_ACTIVE, 10});
  exitCode = 0;
  ASSERT_TRUE(ProcessStart(TPath(u"C:\\Tools\\a.exe"), u"", -1, nullptr, u"", nullptr, nullptr,
                           true, &exitCode));
  EXPECT_EQ(exitCode, STILL_ACTIVE);
}

// An exitCode without wait trips the AlertIf at the top of ProcessStart. The child still starts,
// and the code is never written.
TEST(ProcessStart, AnExitCodeWithoutWaitIsReportedAndNotWritten) {
  TMachine m;
  TAlertCapture alerts;
  DWORD exitCode = 12345;
  ASSERT_TRUE(ProcessStart(TPath(u"C:\\Tools\\a.exe"), u"", -1, nullptr, u"", nullptr, nullptr,
                           false, &exitCode));
  EXPECT_EQ(alerts.Count(), 1u);
  EXPECT_EQ(exitCode, 12345u);
  EXPECT_EQ(m.Process().Started().size(), 1u);
}

TEST(ProcessStart, HandsTheHandlesToACallerWhoAsksForThem) {
  TMachine m;
  // The child keeps running until EndProcess ends it below. The exit code read afterwards is the 9
  // given there, not the 3 of the script.
  m.Process().SetExitScript(u"", {3, TSimProcess::kRunsUntilEnded});
  PROCESS_INFORMATION information{};
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  ASSERT_TRUE(
      ProcessStart(TPath(u"C:\\Tools\\a.exe"), u"", -1, nullptr, u"", &startup, &information));
  // Given a record, the caller owns both the process and the thread handle, so both stay open
  // after the call.
  EXPECT_EQ(m.Process().OpenProcessHandleCount(), 2u);
  TPlatformProcess& process = Platform().Process();
  DWORD code = 0;
  ASSERT_TRUE(process.GetExitCodeProcess(information.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // A 100 ms wait on a running child times out instead of blocking.
  EXPECT_EQ(process.WaitForSingleObject(information.hProcess, 100), WAIT_TIMEOUT);
  m.Process().EndProcess(information.dwProcessId, 9);
  // Once the process has ended, a wait on its thread handle returns as well.
  EXPECT_EQ(process.WaitForSingleObject(information.hThread, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(process.GetExitCodeProcess(information.hProcess, &code));
  EXPECT_EQ(code, 9u);
  EXPECT_TRUE(process.CloseHandle(information.hProcess));
  EXPECT_TRUE(process.CloseHandle(information.hThread));
  EXPECT_EQ(m.Process().Started()[0].ProcessId, information.dwProcessId);
}

TEST(DesktopShell, IsFoundByItsWindow) {
  TMachine m;
  // The Sim's default shell runs at medium integrity.
  EXPECT_EQ(DesktopShellProcessId(), TSimMachine::kShellProcessId);
  EXPECT_EQ(DesktopIntegrityLevel(), SECURITY_MANDATORY_MEDIUM_RID);
  TSimToken elevated;
  elevated.IntegrityLabel = {SECURITY_MANDATORY_HIGH_RID};
  m.Machine().SetDesktopShell(elevated);
  EXPECT_EQ(DesktopIntegrityLevel(), SECURITY_MANDATORY_HIGH_RID);
  // No shell: no process, and the level reads as high.
  m.Machine().SetDesktopShell(std::nullopt);
  EXPECT_EQ(DesktopShellProcessId(), 0xFFFFFFFFu);
  EXPECT_EQ(DesktopIntegrityLevel(), SECURITY_MANDATORY_HIGH_RID);
}

// A child is created only from high integrity with the shell at medium. In the other three cases
// DesktopUserToken yields null, so ProcessStart creates nothing and returns false instead of using
// the caller's token.
TEST(ProcessStart, AsTheDesktopUser) {
  struct TCase {
    const char* Title;
    bool Elevated;
    std::optional<DWORD> ShellLevel;  // none: no shell
    bool Started;
  };
  const TCase cases[] = {
      {"from medium integrity", false, SECURITY_MANDATORY_MEDIUM_RID, false},
      {"from high integrity, shell at medium", true, SECURITY_MANDATORY_MEDIUM_RID, true},
      {"from high integrity, shell at high", true, SECURITY_MANDATORY_HIGH_RID, false},
      {"from high integrity, no shell", true, std::nullopt, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    TMachine m;
    m.Machine().SetElevated(c.Elevated);
    if (c.ShellLevel) {
      TSimToken shell;
      shell.IntegrityLabel = {*c.ShellLevel};
      // Privileges the duplicate must lose, and one it keeps.
      shell.Privileges = {{u"SeDebugPrivilege", false},
                          {u"SeLoadDriverPrivilege", false},
                          {u"SeChangeNotifyPrivilege", true}};
      m.Machine().SetDesktopShell(shell);
    } else {
      m.Machine().SetDesktopShell(std::nullopt);
    }
    // Compared after the call: DesktopUserToken must close the shell's process and token handles,
    // and ProcessStart the duplicate.
    const size_t handles = m.Sim->Security().OpenHandleCount();
    TAlertCapture alerts;
    EXPECT_EQ(ProcessStart(TPath(u"C:\\Tools\\a.exe"), u"-x", -1, nullptr, u"", nullptr, nullptr,
                           false, nullptr, true),
              c.Started);
    // The form is not to be used: each call says so.
    ASSERT_EQ(alerts.Count(), 1u);
    EXPECT_EQ(alerts.Messages()[0], u"Should not be used");
    const auto started = m.Process().Started();
    ASSERT_EQ(started.size(), c.Started ? 1u : 0u);
    if (c.Started) {
      EXPECT_EQ(started[0].Token.IntegrityLabel.back(), SECURITY_MANDATORY_MEDIUM_RID);
      // The duplicate loses the privileges removed by TokenPrivilegesRemove and keeps the one that
      // remains. Only SeChangeNotifyPrivilege is left.
      EXPECT_EQ(started[0].Token.Privileges,
                (std::map<std::u16string, bool>{{u"SeChangeNotifyPrivilege", true}}));
      // The shell's own token is left as it was.
      EXPECT_EQ(m.Sim->Security().Token(TSimMachine::kShellProcessId).Privileges.size(), 3u);
    }
    // The shell's process, its token and the duplicate are closed again.
    EXPECT_EQ(m.Sim->Security().OpenHandleCount(), handles);
  }
}

// An elevated caller may start a child under another process's token. Here that token has low
// integrity, and the child takes it over.
TEST(ProcessStart, UnderAGivenToken) {
  TMachine m;
  m.Machine().SetElevated(true);
  TSimToken other;
  other.IntegrityLabel = {SECURITY_MANDATORY_LOW_RID};
  m.Sim->Security().SetToken(4000, other);
  TPlatformSecurity& security = Platform().Security();
  HANDLE process = security.OpenProcess(PROCESS_QUERY_INFORMATION, false, 4000);
  ASSERT_NE(process, nullptr);
  HANDLE token = nullptr;
  ASSERT_TRUE(security.OpenProcessToken(process, TOKEN_ALL_ACCESS, &token));
  ASSERT_TRUE(ProcessStart(TPath(u"C:\\Tools\\a.exe"), u"", -1, nullptr, u"", nullptr, nullptr,
                           false, nullptr, false, token));
  ASSERT_EQ(m.Process().Started().size(), 1u);
  EXPECT_EQ(m.Process().Started()[0].Token.IntegrityLabel.back(), SECURITY_MANDATORY_LOW_RID);
  // The caller's token stays the caller's to close.
  EXPECT_TRUE(security.CloseHandle(token));

  // Together with the desktop-user form, the given token is used as it is, with an alert.
  ASSERT_TRUE(security.OpenProcessToken(process, TOKEN_ALL_ACCESS, &token));
  {
    TAlertCapture alerts;
    ASSERT_TRUE(ProcessStart(TPath(u"C:\\Tools\\a.exe"), u"", -1, nullptr, u"", nullptr, nullptr,
                             false, nullptr, true, token));
    EXPECT_EQ(alerts.Count(), 1u);
  }
  EXPECT_EQ(m.Process().Started().back().Token.IntegrityLabel.back(), SECURITY_MANDATORY_LOW_RID);
  security.CloseHandle(token);
  security.CloseHandle(process);

  // A standard user may not start a program under another token.
  m.Machine().SetElevated(false);
  HANDLE own = nullptr;
  ASSERT_TRUE(security.OpenProcessToken(CURRENT_PROCESS, TOKEN_ALL_ACCESS, &own));
  EXPECT_FALSE(ProcessStart(TPath(u"C:\\Tools\\a.exe"), u"", -1, nullptr, u"", nullptr, nullptr,
                            false, nullptr, false, own));
  EXPECT_EQ(Platform().GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
  security.CloseHandle(own);
}

// Without a wait the result is 0 on success or the Windows error. "runas" from an unelevated
// caller asks for consent once, and a refusal gives 1223 and starts nothing. An elevated caller is
// never asked, so its queued "no" is unused. Both a file with no program and an unknown verb give
// 1155.
TEST(ShellExecuteProcess, StartsThroughTheShell) {
  struct TCase {
    const char* Title;
    const char16_t* File;
    const char16_t* Verb;
    bool Hidden;
    bool Elevated;
    std::vector<bool> Consent;
    int32_t Result;
    int Prompts;
    // Also decides whether one child or none must be recorded.
    DWORD ChildLevel;  // 0: nothing started
    const char16_t* RecordedVerb;
  };
  const char16_t* setup = u"C:\\Users\\User\\Downloads\\VardenoSetup.exe";
  const TCase cases[] = {
      {"empty verb opens",
       setup,
       u"",
       false,
       false,
       {},
       0,
       0,
       SECURITY_MANDATORY_MEDIUM_RID,
       u"open"},
      {"hidden", setup, u"open", true, false, {}, 0, 0, SECURITY_MANDATORY_MEDIUM_RID, u"open"},
      {"runas given",
       setup,
       u"runas",
       false,
       false,
       {true},
       0,
       1,
       SECURITY_MANDATORY_HIGH_RID,
       u"runas"},
      {"runas declined", setup, u"runas", false, false, {false}, 1223, 1, 0, nullptr},
      {"runas when elevated asks nobody",
       setup,
       u"runas",
       false,
       true,
       {false},
       0,
       0,
       SECURITY_MANDATORY_HIGH_RID,
       u"runas"},
      {"missing file", u"C:\\Tools\\missing.exe", u"", false, false, {}, 2, 0, 0, nullptr},
      {"no program for the file",
       u"C:\\Tools\\notes.txt",
       u"",
       false,
       false,
       {},
       1155,
       0,
       0,
       nullptr},
      {"unknown verb", setup, u"print", false, false, {}, 1155, 0, 0, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    TMachine m;
    m.Machine().SetElevated(c.Elevated);
    m.Process().SetConsentAnswers(c.Consent);
    EXPECT_EQ(ShellExecuteProcess(c.File, u"-RequestedElevation True", false, c.Hidden, c.Verb),
              c.Result);
    EXPECT_EQ(m.Process().ConsentPrompts(), c.Prompts);
    const auto started = m.Process().Started();
    ASSERT_EQ(started.size(), c.ChildLevel != 0 ? 1u : 0u);
    if (c.ChildLevel != 0) {
      EXPECT_EQ(started[0].Token.IntegrityLabel.back(), c.ChildLevel);
      // The shell quotes the file and appends the params after a blank, like ProcessStart.
      EXPECT_EQ(started[0].CommandLine,
                std::u16string(u"\"") + c.File + u"\" -RequestedElevation True");
      // The working folder is the file's folder.
      EXPECT_EQ(started[0].CurrentDirectory, u"C:\\Users\\User\\Downloads\\");
      EXPECT_EQ(started[0].ShowCommand, c.Hidden ? SW_HIDE : SW_SHOW);
      EXPECT_EQ(started[0].Verb, c.RecordedVerb);
    }
    // SEE_MASK_NOCLOSEPROCESS hands over a process handle, which must be closed even when no wait
    // is asked for.
    EXPECT_EQ(m.Process().OpenProcessHandleCount(), 0u);
  }
}

TEST(ShellExecuteProcess, WaitingPollsForTheExitCode) {
  TMachine m;
  // The child ends with 42 after 120 ms.
  m.Process().SetExitScript(u"a.exe", {42, 120});
  const uint64_t before = m.Sim->Clock().GetTickCount64();
  EXPECT_EQ(ShellExecuteProcess(u"C:\\Tools\\a.exe", u"", true, true), 42);
  // In steps of 50 ms: the third look finds it ended.
  EXPECT_EQ(m.Sim->Clock().GetTickCount64() - before, 150u);
  EXPECT_EQ(m.Process().OpenProcessHandleCount(), 0u);
}

#ifdef _WIN32

// The child program of the tests, copied into a folder whose name has blanks.
struct TChildProgram {
  std::filesystem::path Folder;
  std::filesystem::path Program;
  std::filesystem::path Report;
  TChildProgram() {
    const std::u16string self = Platform().Process().GetModuleFileNameW(nullptr);
    const std::filesystem::path built =
        std::filesystem::path(std::u16string_view(self)).parent_path() / "processes_test_child.exe";
    Folder = std::filesystem::temp_directory_path() /
             ("vardeno process test " + std::to_string(Platform().Process().GetCurrentProcessId()));
    std::filesystem::create_directories(Folder);
    Program = Folder / "child program.exe";
    std::filesystem::copy_file(built, Program, std::filesystem::copy_options::overwrite_existing);
    Report = Folder / "report.txt";
  }
  // Removal errors are swallowed through the error_code, so a failed cleanup never throws from the
  // destructor.
  ~TChildProgram() {
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }
  // Covers a value with blanks, a boolean, an empty value and the report path, composed through
  // StartParamsToCommandLine with '-' before each key. ExitCode tells the child which code to end
  // with.
  std::u16string Params(int exitCode) const {
    TFlexArray params;
    params.SetKeyAndValue(u"Installer", u"C:\\My Apps\\Vardeno Setup.exe");
    params.SetKeyAndValue(u"FirstRunAfterInstall", true);
    params.SetKeyAndValue(u"Empty", u"");
    params.SetKeyAndValue(u"Report", Report.u16string());
    params.SetKeyAndValue(u"ExitCode", exitCode);
    return StartParamsToCommandLine(params, u'-');
  }
  // What the child wrote: key => value.
  std::map<std::string, std::string> Read() const {
    std::map<std::string, std::string> lines;
    std::ifstream in(Report);
    std::string line;
    while (std::getline(in, line)) {
      const size_t equals = line.find('=');
      if (equals != std::string::npos) lines[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return lines;
  }
  void ExpectArguments() const {
    const auto lines = Read();
    // ASSERT in a void helper returns only from the helper, which then skips the lookups below
    // that would throw on a missing key.
    ASSERT_FALSE(lines.empty()) << "the child wrote no report";
    EXPECT_EQ(lines.at("Installer"), "C:\\My Apps\\Vardeno Setup.exe");
    EXPECT_EQ(lines.at("FirstRunAfterInstall"), "True");
    EXPECT_EQ(lines.at("Empty"), "");
    EXPECT_EQ(lines.at("Report"), TextToUtf8(Report.u16string()));
  }
};

TEST(ProcessStartOnWindows, TheChildReceivesTheComposedArguments) {
  TChildProgram child;
  DWORD exitCode = 0;
  ASSERT_TRUE(ProcessStart(TPath(child.Program.u16string()), child.Params(7), -1, nullptr, u"",
                           nullptr, nullptr, true, &exitCode))
      << Platform().GetLastError();
  EXPECT_EQ(exitCode, 7u);
  child.ExpectArguments();
  // The child's raw command line must equal the quoted program, a blank and the params, unaltered.
  EXPECT_EQ(child.Read().at("commandline"),
            "\"" + TextToUtf8(child.Program.u16string()) + "\" " + TextToUtf8(child.Params(7)));
}

TEST(ProcessStartOnWindows, TheShellStartsTheChild) {
  for (const char16_t* verb : {u"open", u"runas"}) {
    SCOPED_TRACE(TextToUtf8(verb));
    TChildProgram child;
    EXPECT_EQ(ShellExecuteProcess(child.Program.u16string(), child.Params(5), true, true, verb), 5);
    child.ExpectArguments();
    // The working folder is the program's own.
    EXPECT_EQ(std::filesystem::path(child.Read().at("folder")), child.Folder);
  }
}

// The result depends on the machine, so it is printed. With no shell the level must read as high;
// with one, the id must match the owner of the "Progman" window.
TEST(ProcessStartOnWindows, TheDesktopShell) {
  const DWORD id = DesktopShellProcessId();
  const DWORD level = DesktopIntegrityLevel();
  std::cout << "desktop shell process: "
            << (id == 0xFFFFFFFF ? std::string("none") : std::to_string(id)) << ", integrity 0x"
            << std::hex << level << std::dec << "\n";
  if (id == 0xFFFFFFFF) {
    EXPECT_EQ(level, SECURITY_MANDATORY_HIGH_RID);
  } else {
    EXPECT_NE(id, 0u);
    HWND window = Platform().User().FindWindowW(u"Progman", nullptr);
    ASSERT_NE(window, nullptr);
    DWORD owner = 0;
    Platform().User().GetWindowThreadProcessId(window, &owner);
    EXPECT_EQ(owner, id);
  }
}

#endif

}  // namespace
