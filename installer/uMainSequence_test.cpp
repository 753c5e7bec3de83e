// The install sequence and its prompts against Sim machines: every outcome with its exit code,
// message, dialog, log line, started process and file.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "compress/LZMATestContainers.h"
#include "installer/uMain.h"
#include "lib/diagnostics/uDebug.h"
#include "lib/diagnostics/uLogFile.h"
#include "lib/diagnostics/uLogTransport_testing.h"
#include "lib/platform/uPlatformSim.h"
#include "lib/platform/uPlatformSimPe.h"
#include "lib/platform/uPlatformText.h"
#include "lib/system/GetExeVersionInfo.h"
#include "lib/testing/uTestSupport.h"
#include "lib/values/uAppStartParams.h"

namespace {

using namespace win;

// The installer's own path: the Sim's module file name and the file holding an image of build 907.
// It has no blank, so it reaches the core executable unquoted after -Installer.
constexpr char16_t kOwnPath[] = u"C:\\Users\\User\\Downloads\\VardenoSetup.exe";
// The installation folder that these tests expect on 64-bit Windows with a 32-bit installer; on
// 32-bit Windows the tests expect "C:\Program Files\Vardeno" instead.
constexpr char16_t kInstallFolder[] = u"C:\\Program Files (x86)\\Vardeno";
// The folder the payload is extracted into first; each file is then moved from here to the same
// relative path under kInstallFolder, and none is left behind.
constexpr char16_t kTempFolder[] = u"C:\\Program Files (x86)\\Vardeno-tmp";
// The marker in the machine-wide part of HKEY_CLASSES_ROOT, so a key made here is what
// IsShellExtensionRegistered finds.
const std::u16string kMarker =
    u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\" + std::u16string(ShellExtensionClassId);

// The message texts are compared exactly, so every blank and CR LF pair here must match what the
// installer shows.
const std::u16string kVersionMessage =
    u"The version of Windows that you are using is not supported by Vardeno.\r\n\r\nVardeno can be "
    u"installed on all versions of Windows, starting from Windows 7, and including Windows 8, "
    u"Windows 8.1 and Windows 10.";
const std::u16string kFirstRefusal =
    u"Vardeno cannot be installed without your permission. \r\n\r\nPlease click \"Yes\" when asked "
    u"for your permission.";
// Differs from kFirstRefusal in "YES" and the added last-chance line; it follows the second
// refusal, and a third refusal brings kRefusalFailure.
const std::u16string kSecondRefusal =
    u"Vardeno cannot be installed without your permission. \r\n\r\nPlease click \"YES\" when asked "
    u"for your permission.\r\n\r\nTHIS IS YOUR LAST CHANCE.";
const std::u16string kRefusalFailure =
    u"Installation failed, because administrative permissions were not provided.";
const std::u16string kExtractionFailure =
    u"There was a problem extracting the files. Installation terminated.";

// A Sim PE image whose file and product versions are 4.1.807.<build>; the last part is the build
// that the existing-installation check compares, and the dialog shows only the first three parts,
// "4.1.807".
std::vector<uint8_t> Image(uint16_t build) {
  TSimPeImage image;
  image.FileVersion = TSimFileVersion{4, 1, 807, build};
  image.ProductVersion = *image.FileVersion;
  return SimPeImageBuild(image);
}

// The payload: the entries of the script and their bytes.
struct TPayloadFile {
  std::u16string Entry;
  std::vector<uint8_t> Bytes;
};

// Entry i becomes resource "F<i>" and log line "File #<i+1>": index 1 is the icon that one test
// holds open, 2 the x86 driver and 3 the x64 driver.
std::vector<TPayloadFile> Payload() {
  auto text = [](std::string_view t) { return std::vector<uint8_t>(t.begin(), t.end()); };
  // Lumarc.exe is a real image of build 907, the same build as the installer's own file at
  // kOwnPath.
  return {{u"Lumarc.exe", Image(907)},
          {u"UI\\Icons\\lock.ico", text("icon bytes")},
          {u"Drivers\\Lumarc\\x86\\Lumarc.sys", text("driver x86")},
          {u"Drivers\\Lumarc\\x64\\Lumarc.sys", text("driver x64")}};
}

// The debug module with the process's transport, logging into a file that the test reads
// back: the lines the installer wrote, in order.
class TLogCapture {
 public:
  // The pipe name carries the host process id, so test processes running side by side do not share
  // a pipe. The new TDebug becomes the global Debug before the installer runs, and writes to
  // setup.log in a test folder.
  TLogCapture() {
    DebugLogTransportCreate();
    DebugLogTransport()->SetPipeName(u"vardeno-installer-test-" +
                                     TextFromUtf8(std::to_string(HostProcessId())));
    FDebug = static_cast<TDebug*>(UnitClassOf<TDebug>().Create());
    Debug = FDebug;
    FDebug->OnCreate();
    FDebug->LogToFile = true;
    FDebug->LogFile = TPath((FFolder / "setup.log").u16string());
  }
  ~TLogCapture() {
    // The global is cleared before the object is freed, so nothing logs through a freed TDebug.
    Debug = nullptr;
    FDebug->Free();
    DebugLogTransportRelease();
  }
  // Ends the capture and returns the message lines.
  std::vector<std::u16string> Lines() {
    DebugLogTransportRelease();
    std::vector<std::u16string> lines;
    // The file is read with the debug log's key, and only Message entries are kept, so the
    // comparison sees just the lines that the installer logged.
    LogFileRead((FFolder / "setup.log").u16string(), DebugLogFileKey(),
                [&](const TLogEntry& entry) {
                  if (entry.Kind == ELogEntryKind::Message) lines.push_back(entry.Text);
                });
    return lines;
  }

 private:
  // The test folder that holds setup.log.
  TLogTestFolder FFolder;
  TDebug* FDebug = nullptr;
};

// A Windows 10 machine (64-bit, the installer a 32-bit process) with the installer in the
// downloads folder, its payload as resources, and an elevated administrator unless set.
struct TInstallMachine {
  // The Sim platform, in place for the machine's whole lifetime.
  TPlatformScope<TSimPlatform> Sim;
  std::vector<TPayloadFile> Files = Payload();

  explicit TInstallMachine(std::u16string_view commandLine = u"") {
    Sim->Clock().SetDriven(true);
    Sim->Process().SetBitness(TSimBitness::Windows64Process32);
    Sim->Process().SetModuleFileName(kOwnPath);
    // The own path in quotes, then the given parameters after one blank; an empty command line
    // adds nothing after the closing quote.
    Sim->Process().SetCommandLine(u"\"" + std::u16string(kOwnPath) + u"\"" +
                                  (commandLine.empty() ? u"" : u" " + std::u16string(commandLine)));
    Sim->Files().MakeFile(kOwnPath, Image(907));
    Sim->Machine().SetElevated(true);
    // The version cache is emptied here and in the destructor, so a build read from one test's
    // image at kOwnPath is not reused by the next machine.
    ExeVersionCacheClear();
    // The installer reads the global StartParams, so they are rebuilt from this machine's command
    // line and restored in the destructor.
    FSavedParams = StartParams;
    StartParams = TFlexArray();
    StartParamsFromCommandLine();
    std::string script;
    // The script lists the entries with CR LF endings in payload order, and entry i's bytes become
    // resource "F<i>" as a test container; for example, "Drivers\Lumarc\x86\Lumarc.sys" is "F2".
    for (size_t i = 0; i < Files.size(); ++i) {
      script += TextToUtf8(Files[i].Entry) + "\r\n";
      Sim->Resources().AddResource(u"F" + TextFromUtf8(std::to_string(i)),
                                   TestContainer(Files[i].Bytes));
    }
    Sim->Resources().AddResource(u"INSTALLSCRIPT",
                                 std::vector<uint8_t>(script.begin(), script.end()));
  }
  ~TInstallMachine() {
    ExeVersionCacheClear();
    StartParams = FSavedParams;
  }
  // StartParams as they were before this machine, put back by the destructor.
  TFlexArray FSavedParams;

  // An installation of the given build: the marker key and Lumarc.exe (either may be left out).
  void Installed(std::optional<uint16_t> build, bool marker) {
    if (marker) Sim->Registry().MakeKey(kMarker);
    if (build)
      Sim->Files().MakeFile(std::u16string(kInstallFolder) + u"\\Lumarc.exe", Image(*build));
  }

  // nullopt when the Sim path has no host file or it is not a regular file, so EXPECT_FALSE on the
  // result checks that the file is absent.
  std::optional<std::vector<uint8_t>> FileBytes(std::u16string_view path) {
    const std::filesystem::path host = Sim->Files().HostPath(path);
    if (host.empty() || !std::filesystem::is_regular_file(host)) return std::nullopt;
    std::ifstream in(host, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // Only plain message boxes; each must carry the application's caption and MB_OK. Task dialogs
  // are collected apart by TaskDialogs.
  std::vector<std::u16string> Messages() {
    std::vector<std::u16string> texts;
    for (const auto& shown : Sim->User().ShownDialogs()) {
      if (shown.TaskDialog) continue;
      EXPECT_EQ(shown.Caption, u"Vardeno - Installer");
      EXPECT_EQ(shown.Type, MB_OK);
      texts.push_back(shown.Text);
    }
    return texts;
  }
  std::vector<TSimUser::TShownDialog> TaskDialogs() {
    std::vector<TSimUser::TShownDialog> dialogs;
    for (const auto& shown : Sim->User().ShownDialogs()) {
      if (shown.TaskDialog) dialogs.push_back(shown);
    }
    return dialogs;
  }
};

// The form's sequence, run as its timer runs it; the form and its window stay for inspection.
struct TRun {
  // Form is declared before ExitCode, so it is constructed first, as the initializer below needs.
  TForm1 Form;
  int32_t ExitCode;
  // The comma expression turns tmrExecute off before ExitCode starts at 0, so no message loop pass
  // runs the sequence a second time; the handler is then called once by hand.
  TRun() : ExitCode((Form.TimerSet(Form.tmrExecute, false), 0)) {
    Form.tmrExecuteTimer();
    ExitCode = Form.ExitCode();
  }
};

bool Contains(const std::vector<std::u16string>& lines, std::u16string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(InstallSequence, ACleanInstallLogsEveryStepAndStartsTheCore) {
  TInstallMachine machine;
  TLogCapture log;
  TSimUser::TWindowState window;
  {
    TRun run;
    EXPECT_EQ(run.ExitCode, 10);
    // A successful run leaves the form open and arms tmrClose at 15000 ms instead of its 5000 ms
    // default, matching "Scheduled close in 15 seconds".
    EXPECT_FALSE(run.Form.Closing());
    EXPECT_TRUE(run.Form.tmrClose.Enabled);
    EXPECT_EQ(run.Form.tmrClose.Interval, 15000u);
    // The window's state is read inside the block, while the form and its window still exist.
    ASSERT_TRUE(machine.Sim->User().WindowState(run.Form.Handle(), window));
  }
  EXPECT_TRUE(window.Visible);
  EXPECT_EQ(window.TimesShown, 1);
  EXPECT_NE(window.ExStyle & WS_EX_TOPMOST, 0u);
  EXPECT_NE(window.ExStyle & WS_EX_TOOLWINDOW, 0u);  // no task-bar button
  EXPECT_EQ(window.Style & 0xFFFF0000u, WS_POPUP | WS_VISIBLE | WS_SYSMENU | WS_MINIMIZEBOX);
  EXPECT_EQ(window.Title, u"Vardeno");
  EXPECT_EQ(window.Width, 501);
  EXPECT_EQ(window.Height, 337);
  // Centred on the Sim's 1920 x 1080 screen: (1920 - 501) / 2 = 709 and (1080 - 337) / 2 = 371.
  EXPECT_EQ(window.X, (1920 - 501) / 2);
  EXPECT_EQ(window.Y, (1080 - 337) / 2);

  const std::u16string install = kInstallFolder;
  const std::u16string temp = kTempFolder;
  // No parameters give an empty array; "(4)" is the number of script entries checked.
  std::vector<std::u16string> want = {
      u"[Installer] Params: " + TFlexArray().AsStringForDisplay(),
      u"[Installer] Installation path: " + install,
      u"[Installer] Checking for existing files, and if they can be removed (4)"};
  // File numbers start at 1: entry 0 is "File #1". Nothing is installed yet, so every file is NOT
  // FOUND.
  for (size_t i = 0; i < machine.Files.size(); ++i) {
    want.push_back(u"[Installer] File #" + TextFromUtf8(std::to_string(i + 1)) + u": " + install +
                   u"\\" + machine.Files[i].Entry + u" NOT FOUND");
  }
  want.push_back(u"[Installer] Conclusion: RestartNeeded = False");
  want.push_back(u"[Installer] Extracting files to: " + temp);
  // Only the x64 driver, the one for this 64-bit Windows, is copied to a "-tmp" sibling, so the
  // move below still has a source after every entry has left the temporary folder.
  want.push_back(u"[Installer] Copy from " + temp + u"\\Drivers\\Lumarc\\x64\\Lumarc.sys to " +
                 temp + u"\\Drivers\\Lumarc\\x64\\Lumarc.sys-tmp. OK");
  for (const TPayloadFile& file : machine.Files) {
    want.push_back(u"[Installer] Move from " + temp + u"\\" + file.Entry + u" to " + install +
                   u"\\" + file.Entry + u". OK");
  }
  // The log names System32, but the bytes land in Sysnative (checked below) and none in SysWOW64:
  // the move reaches the native driver folder rather than the one redirected for a 32-bit process.
  want.push_back(u"[Installer] Move from " + temp + u"\\Drivers\\Lumarc\\x64\\Lumarc.sys-tmp to " +
                 u"C:\\Windows\\System32\\Drivers\\Lumarc.sys. OK");
  const TFlexArray params = FlexArrayOf({u"Installer", kOwnPath, u"FirstRunAfterInstall", true});
  want.push_back(u"[Installer] Running " + install + u"\\Lumarc.exe with params " +
                 params.AsStringForDisplay());
  want.push_back(u"[Installer] Started Lumarc: OK");
  want.push_back(u"[Installer] Scheduled close in 15 seconds");
  // Logged by FormDestroy when the form goes at the end of the block above, so it is the last line
  // read.
  want.push_back(u"[Installer] Installer terminated");
  const std::vector<std::u16string> lines = log.Lines();
  ASSERT_EQ(lines.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(TextToUtf8(lines[i]), TextToUtf8(want[i])) << i;

  // Every file in place, byte for byte; the 64-bit driver in the native driver folder.
  for (const TPayloadFile& file : machine.Files) {
    EXPECT_EQ(machine.FileBytes(install + u"\\" + file.Entry), file.Bytes)
        << TextToUtf8(file.Entry);
    EXPECT_FALSE(machine.FileBytes(temp + u"\\" + file.Entry)) << TextToUtf8(file.Entry);
  }
  EXPECT_EQ(machine.FileBytes(u"C:\\Windows\\Sysnative\\drivers\\Lumarc.sys"),
            machine.Files[3].Bytes);
  EXPECT_FALSE(machine.FileBytes(u"C:\\Windows\\SysWOW64\\drivers\\Lumarc.sys"));
  // Nothing was in use, so no move waits for a restart.
  EXPECT_TRUE(machine.Sim->Files().PendingFileRenameOperations().empty());

  const auto started = machine.Sim->Process().Started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].Image, install + u"\\Lumarc.exe");
  // The installer's path has no blank here, so it goes unquoted.
  EXPECT_EQ(started[0].CommandLine, u"\"" + install + u"\\Lumarc.exe\" -Installer " +
                                        std::u16string(kOwnPath) + u" -FirstRunAfterInstall True");
  EXPECT_EQ(started[0].CreationFlags, 0x620u);
  // The installer runs elevated here, and the core executable starts at high integrity too.
  EXPECT_EQ(started[0].Token.IntegrityLabel.back(), SECURITY_MANDATORY_HIGH_RID);
  EXPECT_TRUE(machine.Messages().empty());
  EXPECT_TRUE(machine.TaskDialogs().empty());
}

// The outcomes that end the sequence early, each with its exit code and messages.
TEST(InstallSequence, OutcomesAndTheirMessages) {
  struct TCase {
    const char* Name;
    std::u16string CommandLine;
    std::function<void(TInstallMachine&)> Setup;
    int32_t ExitCode;
    std::vector<std::u16string> Messages;
    // The number of consent prompts the Sim shows for elevation.
    int ConsentPrompts;
    std::u16string Started;  // the command line of the one process started; empty: none
  };
  // The installer's own quoted path, the start of the command line that each elevated copy is
  // given.
  const std::u16string self = u"\"" + std::u16string(kOwnPath) + u"\"";
  const TCase cases[] = {
      {"Windows Vista",
       u"",
       [](TInstallMachine& m) { m.Sim->Files().SetWindowsVersion(6, 0); },
       5,
       {kVersionMessage},
       0,
       u""},
      {"consent refused three times",
       u"",
       [](TInstallMachine& m) {
         // Not elevated, with three refusals queued: two messages that ask again, then the failure
         // message and exit code 2.
         m.Sim->Machine().SetElevated(false);
         m.Sim->Process().SetConsentAnswers({false, false, false});
       },
       2,
       {kFirstRefusal, kSecondRefusal, kRefusalFailure},
       3,
       u""},
      {"consent given at the second attempt",
       u"",
       [](TInstallMachine& m) {
         m.Sim->Machine().SetElevated(false);
         // One refusal, then consent: a single refusal message, and this copy ends with 1 after
         // starting its elevated copy.
         m.Sim->Process().SetConsentAnswers({false, true});
       },
       1,
       {kFirstRefusal},
       2,
       self + u" -RequestedElevation True"},
      {"commands given at start come first",
       u"-Hidden -DebugRun",
       [](TInstallMachine& m) { m.Sim->Machine().SetElevated(false); },
       1,
       {},
       1,
       self + u" -Hidden -DebugRun -RequestedElevation True"},
      {"started elevated by the first copy, at medium integrity",
       u"-RequestedElevation True",
       [](TInstallMachine& m) {
         // With -RequestedElevation True but not elevated, the copy still asks for elevation once
         // and starts another copy; -RequestedElevation appears only once in that copy's command
         // line.
         m.Installed(907, true);  // the prompt would be shown: it is skipped
         m.Sim->Machine().SetElevated(false);
       },
       1,
       {},
       1,
       self + u" -RequestedElevation True"},
      {"a payload resource missing",
       u"",
       [](TInstallMachine& m) { m.Sim->Resources().RemoveResource(u"F2"); },
       9,
       {kExtractionFailure},
       0,
       u""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TInstallMachine machine(c.CommandLine);
    c.Setup(machine);
    TLogCapture log;
    TRun run;
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    // Every early outcome closes the form and leaves tmrClose off.
    EXPECT_TRUE(run.Form.Closing());
    EXPECT_FALSE(run.Form.tmrClose.Enabled);
    EXPECT_EQ(machine.Messages(), c.Messages);
    EXPECT_EQ(machine.Sim->Process().ConsentPrompts(), c.ConsentPrompts);
    const auto started = machine.Sim->Process().Started();
    if (c.Started.empty()) {
      EXPECT_TRUE(started.empty());
    } else {
      ASSERT_EQ(started.size(), 1u);
      EXPECT_EQ(TextToUtf8(started[0].CommandLine), TextToUtf8(c.Started));
      EXPECT_EQ(started[0].Verb, u"runas");
    }
    const std::vector<std::u16string> lines = log.Lines();
    if (c.ExitCode == 5) {
      // Nothing after the parameters, and the splash was never shown.
      EXPECT_EQ(lines.size(), 1u);
      TSimUser::TWindowState window;
      ASSERT_TRUE(machine.Sim->User().WindowState(run.Form.Handle(), window));
      EXPECT_EQ(window.TimesShown, 0);
    }
    if (c.ConsentPrompts == 3) {
      EXPECT_TRUE(
          Contains(lines, u"[Installer] Running without admin rights, requesting elevation"));
      EXPECT_TRUE(Contains(lines, u"[Installer] Attempt #3"));
      // 1223 (ERROR_CANCELLED) has no name in the error table.
      EXPECT_TRUE(Contains(lines, u"[Installer] Elevation result: ERROR: UNKNOWN_0x4C7"));
      // The count of attempts stops at three.
      EXPECT_FALSE(Contains(lines, u"[Installer] Attempt #4"));
    }
    if (c.ExitCode == 1) {
      EXPECT_TRUE(Contains(lines, u"[Installer] Elevation result: OK"));
    }
  }
}

// The existing-installation check: the marker key and Lumarc.exe of the same build bring the
// dialog; its answers.
TEST(InstallSequence, AnExistingInstallationOfTheSameBuild) {
  struct TCase {
    const char* Name;
    std::optional<uint16_t> Build;
    bool Marker;
    std::u16string CommandLine;
    // 100, 101 and 102 are the dialog's button ids; IDCANCEL is a dismissed dialog, which installs
    // like "Re-Install".
    std::optional<int> Answer;  // the dialog's answer; none: no dialog is expected
    int32_t ExitCode;
    std::u16string Started;  // the core executable's parameters when the answer starts it
  };
  const std::u16string installer = u"-Installer " + std::u16string(kOwnPath);
  const TCase cases[] = {
      {"abort", 907, true, u"", 100, 4, u""},
      {"just open", 907, true, u"", 102, 4, installer},
      {"just open, DebugRun", 907, true, u"-DebugRun", 102, 4, installer + u" -DebugInIDE True"},
      {"re-install", 907, true, u"", 101, 10, u""},
      {"dismissed", 907, true, u"", IDCANCEL, 10, u""},
      {"another build", 908, true, u"", std::nullopt, 10, u""},
      {"no marker key", 907, false, u"", std::nullopt, 10, u""},
      {"no Lumarc.exe", std::nullopt, true, u"", std::nullopt, 10, u""},
      // The elevated copy that the first one started: no prompt, and it installs.
      {"started elevated by the first copy", 907, true, u"-RequestedElevation True", std::nullopt,
       10, u""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TInstallMachine machine(c.CommandLine);
    machine.Installed(c.Build, c.Marker);
    if (c.Answer) machine.Sim->User().SetDialogAnswers({*c.Answer});
    TLogCapture log;
    TRun run;
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    const auto dialogs = machine.TaskDialogs();
    if (!c.Answer) {
      EXPECT_TRUE(dialogs.empty());
    } else {
      ASSERT_EQ(dialogs.size(), 1u);
      EXPECT_EQ(dialogs[0].Caption, u"Already installed");
      EXPECT_EQ(dialogs[0].Text,
                u"It looks like you already have Vardeno installed with the same version "
                u"(4.1.807).\r\n\r\nWhat would you like to do?");
      EXPECT_EQ(dialogs[0].Icon, TD_INFORMATION_ICON);
      EXPECT_EQ(dialogs[0].CommonButtons, 0u);
      EXPECT_NE(dialogs[0].Type & TDF_ALLOW_DIALOG_CANCELLATION, 0u);
      ASSERT_EQ(dialogs[0].Buttons.size(), 3u);
      EXPECT_EQ(dialogs[0].Buttons[0].Text, u"Abort Installation");
      EXPECT_EQ(dialogs[0].Buttons[0].Id, 100);
      EXPECT_EQ(dialogs[0].Buttons[1].Text, u"Re-Install");
      EXPECT_EQ(dialogs[0].Buttons[1].Id, 101);
      EXPECT_EQ(dialogs[0].Buttons[2].Text, u"Just open Vardeno");
      EXPECT_EQ(dialogs[0].Buttons[2].Id, 102);
    }
    const auto started = machine.Sim->Process().Started();
    // Only the stopped runs are checked for what they started; at 4, "Just open Vardeno" starts
    // the core executable without -FirstRunAfterInstall.
    if (c.ExitCode == 4) {
      EXPECT_TRUE(run.Form.Closing());
      if (c.Started.empty()) {
        EXPECT_TRUE(started.empty());
      } else {
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(
            TextToUtf8(started[0].CommandLine),
            TextToUtf8(u"\"" + std::u16string(kInstallFolder) + u"\\Lumarc.exe\" " + c.Started));
      }
    }
    const std::vector<std::u16string> lines = log.Lines();
    // Both builds are logged whenever the marker and Lumarc.exe exist and the copy was not started
    // with -RequestedElevation, even for another build: "another build" logs 908 and 907 without a
    // dialog.
    const bool compared =
        c.Marker && c.Build && c.CommandLine.find(u"RequestedElevation") == std::u16string::npos;
    EXPECT_EQ(Contains(lines, u"[Installer] Found existing installation. Build: " +
                                  TextFromUtf8(std::to_string(c.Build.value_or(0)))),
              compared);
    EXPECT_EQ(Contains(lines, u"[Installer] Installer build: 907"), compared);
  }
}

// The usual start: a standard user at medium integrity, with the same build installed for the
// whole machine (its marker under HKEY_LOCAL_MACHINE, which that user may read but not change).
// The first copy asks once; the elevated copy it starts for "Re-Install" does not ask again.
TEST(InstallSequence, AStandardUsersStartAsksAboutTheSameBuildOnce) {
  struct TCase {
    const char* Name;
    int Answer;
    int32_t ExitCode;
    bool Elevates;  // the first copy starts its elevated copy, which then installs
    bool Opens;     // the installed core executable is started
  };
  const TCase cases[] = {
      {"abort", 100, 4, false, false},
      {"just open", 102, 4, false, true},
      {"re-install", 101, 1, true, false},
      {"dismissed", IDCANCEL, 1, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TInstallMachine machine;
    machine.Installed(907, true);
    // A standard user: the prompt comes before any elevation, so "Abort" and "Just open" end
    // without a consent prompt.
    machine.Sim->Machine().SetElevated(false);
    machine.Sim->User().SetDialogAnswers({c.Answer});
    std::u16string elevatedCommandLine;
    {
      TLogCapture log;
      TRun run;
      EXPECT_EQ(run.ExitCode, c.ExitCode);
      ASSERT_EQ(machine.TaskDialogs().size(), 1u);
      EXPECT_EQ(machine.TaskDialogs()[0].Caption, u"Already installed");
      // Only the answers that go on to install ask for consent, once.
      EXPECT_EQ(machine.Sim->Process().ConsentPrompts(), c.Elevates ? 1 : 0);
      const auto started = machine.Sim->Process().Started();
      ASSERT_EQ(started.size(), c.Elevates || c.Opens ? 1u : 0u);
      if (c.Opens) {
        EXPECT_EQ(TextToUtf8(started[0].CommandLine),
                  TextToUtf8(u"\"" + std::u16string(kInstallFolder) +
                             u"\\Lumarc.exe\" -Installer " + std::u16string(kOwnPath)));
      }
      if (c.Elevates) {
        EXPECT_EQ(started[0].Verb, u"runas");
        elevatedCommandLine = started[0].CommandLine;
      }
      const std::vector<std::u16string> lines = log.Lines();
      EXPECT_TRUE(Contains(lines, u"[Installer] Found existing installation. Build: 907"));
      EXPECT_TRUE(Contains(lines, u"[Installer] Installer build: 907"));
    }
    if (!c.Elevates) continue;
    // The elevated copy, started with the first one's command line, installs without asking.
    TInstallMachine elevated(elevatedCommandLine.substr(elevatedCommandLine.find(u" -") + 1));
    elevated.Installed(907, true);
    TRun run;
    EXPECT_EQ(run.ExitCode, 10);
    EXPECT_TRUE(elevated.TaskDialogs().empty());
  }
}

// A target in use: every move waits for the next start, the restart is offered unless
// Hidden, the core is not started, 42.
TEST(InstallSequence, ATargetInUseSchedulesEveryMoveForTheNextStart) {
  struct TCase {
    const char* Name;
    std::u16string CommandLine;
    std::optional<int> Answer;  // of the restart dialog; none: no dialog
    bool Restarts;
  };
  const TCase cases[] = {
      {"later", u"", 101, false},
      {"restart now", u"", 100, true},
      {"hidden", u"-Hidden", std::nullopt, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TInstallMachine machine(c.CommandLine);
    // An older file at an entry's target, held open below with read sharing only, so the installer
    // finds it in use.
    const std::u16string held = std::u16string(kInstallFolder) + u"\\UI\\Icons\\lock.ico";
    machine.Sim->Files().MakeFile(held, {'o', 'l', 'd'});
    const HANDLE handle =
        machine.Sim->Files().CreateFileW(held, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    if (c.Answer) machine.Sim->User().SetDialogAnswers({*c.Answer});
    TLogCapture log;
    TSimUser::TWindowState window;
    {
      TRun run;
      EXPECT_EQ(run.ExitCode, 42);
      EXPECT_TRUE(run.Form.Closing());
      ASSERT_TRUE(machine.Sim->User().WindowState(run.Form.Handle(), window));
    }
    // The splash is shown once unless -Hidden keeps it hidden.
    EXPECT_EQ(window.TimesShown, c.CommandLine.empty() ? 1 : 0);
    EXPECT_TRUE(machine.Sim->Process().Started().empty());
    const auto pending = machine.Sim->Files().PendingFileRenameOperations();
    // Once a target is in use, every move waits for the next start: the four files plus the
    // driver's move, 5 in all.
    EXPECT_EQ(pending.size(), machine.Files.size() + 1);  // every file and the driver
    const auto dialogs = machine.TaskDialogs();
    if (c.Answer) {
      ASSERT_EQ(dialogs.size(), 1u);
      EXPECT_EQ(dialogs[0].Caption, u"Restart Needed");
      EXPECT_EQ(dialogs[0].Text,
                u"Installation is almost done, but in order to complete it, your computer needs "
                u"to be restarted.\r\n\r\nWould you like to restart your computer right now?");
      ASSERT_EQ(dialogs[0].Buttons.size(), 2u);
      EXPECT_EQ(dialogs[0].Buttons[0].Text, u"Restart Now");
      EXPECT_EQ(dialogs[0].Buttons[1].Text, u"I will do it later");
      EXPECT_EQ(dialogs[0].Buttons[1].Id, 101);
    } else {
      EXPECT_TRUE(dialogs.empty());
    }
    const auto exits = machine.Sim->User().ExitRequests();
    EXPECT_EQ(exits.size(), c.Restarts ? 1u : 0u);
    if (c.Restarts) {
      EXPECT_EQ(exits[0].Flags, EWX_REBOOT);
    }
    const std::vector<std::u16string> lines = log.Lines();
    EXPECT_TRUE(Contains(lines, u"[Installer] File #2: " + held + u" FOUND - IN USE"));
    EXPECT_TRUE(Contains(lines, u"[Installer] Conclusion: RestartNeeded = True"));
    EXPECT_FALSE(Contains(lines, u"[Installer] Started Lumarc: OK"));

    // The restart carries the moves out once the file is let go.
    machine.Sim->Files().CloseHandle(handle);
    EXPECT_EQ(machine.Sim->Files().Restart(), 0);
    EXPECT_EQ(machine.FileBytes(held), machine.Files[1].Bytes);
    EXPECT_EQ(machine.FileBytes(u"C:\\Windows\\Sysnative\\drivers\\Lumarc.sys"),
              machine.Files[3].Bytes);
  }
}

// Stops inside the sequence end the program with their own exit code and the message shown.
TEST(InstallSequence, StopsEndTheProgramWithTheirMessage) {
  struct TCase {
    const char* Name;
    std::u16string CommandLine;
    std::function<void(TInstallMachine&)> Setup;
    std::u16string Message;
  };
  const TCase cases[] = {
      {"a value before the first command", u"stray -Hidden", [](TInstallMachine&) {},
       u"Error: Empty commands are not yet supported"},
      {"virtualization active", u"",
       [](TInstallMachine& m) {
         // The process's token with virtualization switched on.
         TSimToken token = m.Sim->Machine().RunningToken();
         token.VirtualizationEnabled = true;
         m.Sim->Security().SetToken(m.Sim->Process().ProcessId(), token);
       },
       u"Error: UAC Virtualization is Active"},
      {"an empty install script", u"",
       [](TInstallMachine& m) { m.Sim->Resources().AddResource(u"INSTALLSCRIPT", {}); },
       u"Error: "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TInstallMachine machine(c.CommandLine);
    c.Setup(machine);
    TLogCapture log;
    TRun run;
    EXPECT_EQ(run.ExitCode, kExitCodeStopped);
    EXPECT_TRUE(run.Form.Closing());
    EXPECT_FALSE(run.Form.tmrClose.Enabled);
    EXPECT_EQ(machine.Messages(), std::vector<std::u16string>{c.Message});
    // A stop check is logged as an uncaught exception: the marker line, CR LF, then the message
    // shown.
    EXPECT_TRUE(Contains(log.Lines(), u"< Uncaught Exception >\r\n" + c.Message));
  }
}

// A form whose window cannot be created has no timer to run the sequence: the program says so
// and ends with the stop's exit code instead of waiting for ever with nothing on screen.
TEST(InstallSequence, AWindowThatCannotBeCreatedEndsTheProgram) {
  TInstallMachine machine;
  // 8 has no name in the error table, so the message shows UNKNOWN_0x8.
  machine.Sim->User().SetWindowCreationError(ERROR_NOT_ENOUGH_MEMORY);
  const std::u16string message =
      u"Error: The installer's window could not be created (ERROR: UNKNOWN_0x8)";
  TLogCapture log;
  {
    TForm1 form;
    // Without a window there is no timer, so FailWithoutWindow is called by hand and stores
    // kExitCodeStopped as the exit code.
    EXPECT_EQ(form.Handle(), nullptr);
    EXPECT_EQ(form.FailWithoutWindow(), kExitCodeStopped);
    EXPECT_EQ(form.ExitCode(), kExitCodeStopped);
  }
  EXPECT_EQ(machine.Messages(), std::vector<std::u16string>{message});
  EXPECT_TRUE(Contains(log.Lines(), u"[Installer] " + message));
  // Nothing was extracted or scheduled before the stop.
  EXPECT_TRUE(machine.Sim->Files().PendingFileRenameOperations().empty());
  EXPECT_FALSE(machine.FileBytes(std::u16string(kTempFolder) + u"\\Lumarc.exe"));
}

TEST(InstallSequence, SplashStyleAndTheCoreParameters) {
  struct TCase {
    std::u16string CommandLine;
    bool Visible;
    bool TopMost;
    std::u16string Params;
  };
  const std::u16string installer =
      u"-Installer " + std::u16string(kOwnPath) + u" -FirstRunAfterInstall True";
  const TCase cases[] = {
      {u"", true, true, installer},
      {u"-DebugInIDE", true, false, installer},
      {u"-Hidden", false, true, installer},
      {u"-DebugRun", true, true, installer + u" -DebugInIDE True"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.CommandLine));
    TInstallMachine machine(c.CommandLine);
    TSimUser::TWindowState window;
    {
      TRun run;
      EXPECT_EQ(run.ExitCode, 10);
      ASSERT_TRUE(machine.Sim->User().WindowState(run.Form.Handle(), window));
    }
    EXPECT_EQ(window.Visible, c.Visible);
    EXPECT_EQ((window.ExStyle & WS_EX_TOPMOST) != 0, c.TopMost);
    const auto started = machine.Sim->Process().Started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(TextToUtf8(started[0].CommandLine),
              TextToUtf8(u"\"" + std::u16string(kInstallFolder) + u"\\Lumarc.exe\" " + c.Params));
  }
}

// The driver of the running Windows' bitness, and an earlier run's copy that is still there.
TEST(InstallSequence, TheDriverOfTheWindowsBitness) {
  {
    TInstallMachine machine;
    // On 32-bit Windows the x86 driver (Files[2]) goes to System32\drivers, and the installation
    // folder is "C:\Program Files\Vardeno".
    machine.Sim->Process().SetBitness(TSimBitness::Windows32);
    TRun run;
    EXPECT_EQ(run.ExitCode, 10);
    EXPECT_EQ(machine.FileBytes(u"C:\\Windows\\System32\\drivers\\Lumarc.sys"),
              machine.Files[2].Bytes);
    EXPECT_TRUE(machine.FileBytes(u"C:\\Program Files\\Vardeno\\Lumarc.exe"));
  }
  {
    TInstallMachine machine;
    const std::u16string copy =
        std::u16string(kTempFolder) + u"\\Drivers\\Lumarc\\x64\\Lumarc.sys-tmp";
    // A "-tmp" copy left by an earlier run makes the copy fail with ERROR_FILE_EXISTS; the
    // sequence goes on and moves that earlier copy into the driver folder.
    machine.Sim->Files().MakeFile(copy, {'e', 'a', 'r', 'l', 'i', 'e', 'r'});
    TLogCapture log;
    {
      TRun run;
      EXPECT_EQ(run.ExitCode, 10);
    }
    EXPECT_EQ(machine.FileBytes(u"C:\\Windows\\Sysnative\\drivers\\Lumarc.sys"),
              (std::vector<uint8_t>{'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
    const std::u16string temp = kTempFolder;
    EXPECT_TRUE(Contains(log.Lines(), u"[Installer] Copy from " + temp +
                                          u"\\Drivers\\Lumarc\\x64\\Lumarc.sys to " + copy +
                                          u". ERROR: ERROR_FILE_EXISTS"));
  }
  {
    // A driver that cannot be replaced (read-only) on 32-bit Windows, where switching the
    // redirection back fails too: the line names the move's own error, not that call's.
    TInstallMachine machine;
    machine.Sim->Process().SetBitness(TSimBitness::Windows32);
    const std::u16string driver = u"C:\\Windows\\System32\\drivers\\Lumarc.sys";
    machine.Sim->Files().MakeFile(driver, {'o', 'l', 'd'});
    // The read-only driver cannot be replaced: the move fails with ERROR_ACCESS_DENIED, the old
    // bytes stay, and the run still ends with 10.
    ASSERT_TRUE(machine.Sim->Files().SetFileAttributesW(driver, FILE_ATTRIBUTE_READONLY));
    TLogCapture log;
    TAlertCapture alerts;
    {
      TRun run;
      EXPECT_EQ(run.ExitCode, 10);
    }
    // Only the failed move raises an alert.
    EXPECT_EQ(alerts.Count(), 1u);  // the failed move's own alert
    const std::u16string copy =
        u"C:\\Program Files\\Vardeno-tmp\\Drivers\\Lumarc\\x86\\Lumarc.sys-tmp";
    EXPECT_TRUE(Contains(log.Lines(), u"[Installer] Move from " + copy +
                                          u" to C:\\Windows\\System32\\Drivers\\Lumarc.sys. "
                                          u"ERROR: ERROR_ACCESS_DENIED"));
    EXPECT_EQ(machine.FileBytes(driver), (std::vector<uint8_t>{'o', 'l', 'd'}));
  }
}

}  // namespace
