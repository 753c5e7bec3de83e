// The installer: its splash form, the install sequence that the form runs once, the prompts
// about an existing installation and the restart, the install script carried in the executable
// and the extraction of the payload it lists.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/paths/uPaths.h"
#include "lib/platform/uPlatform.h"
#include "lib/values/uFlexArray.h"

// The shell extension's class id: its key "CLSID\<id>" under HKEY_CLASSES_ROOT marks an
// existing installation.
extern const std::u16string_view ShellExtensionClassId;
// The application's title: the caption of every message box.
extern const std::u16string_view ApplicationTitle;
// The installer's exit codes: the install sequence's results.
// This copy started its elevated copy, which goes on with the installation.
constexpr int32_t kExitCodeElevatedCopyStarted = 1;
// Elevation was refused three times.
constexpr int32_t kExitCodeElevationRefused = 2;
// A stop check ended the install sequence (a command line with a value before the first
// command, an empty install script, active virtualization), or the window could not be made.
constexpr int32_t kExitCodeStopped = 3;
// Stopped at the existing-installation prompt (aborted, or the installed product opened).
constexpr int32_t kExitCodeStoppedAtPrompt = 4;
// Windows older than 7.
constexpr int32_t kExitCodeWindowsUnsupported = 5;
// The payload could not be extracted.
constexpr int32_t kExitCodeExtractionFailed = 9;
// Installed, and the core executable started.
constexpr int32_t kExitCodeInstalledAndStarted = 10;
// Installed, with files waiting for the next Windows start.
constexpr int32_t kExitCodeRestartNeeded = 42;

// The splash and main form. Main thread only.
class TForm1 {
 public:
  // A timer of the form: WM_TIMER of the form's window with the timer's id.
  struct TTimer {
    uintptr_t Id = 0;
    uint32_t Interval = 0;
    bool Enabled = false;
  };

  // Creates the form's window, invisible (borderless, stays on top, centred, 501 x 337, no
  // task-bar button), arms tmrExecute, then FormCreate runs.
  TForm1();
  // FormDestroy, then the window goes.
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // The install sequence; returns the exit code (42, 1, 2, 4, 5, 9, 10).
  int32_t RunInstallation();
  // "[Installer] " and the text through Log.
  void InstallerLog(std::u16string_view text);

  // The marker key of an existing installation can be opened (64-bit view).
  bool IsShellExtensionRegistered();
  // Asks an installation of the same build how to go on: true to install, false to stop
  // (after starting the installed core executable for "Just open Vardeno").
  bool CheckExistingInstallation(const TPath& InstallFolder);
  // Starts the core executable with -Installer and the installer's path (-FirstRunAfterInstall
  // True after an installation; -DebugInIDE True when the installer has -DebugRun), logging the
  // command and its outcome.
  void RunCoreExecutable(const TPath& exe, bool firstRunAfterInstall);
  // Offers to restart Windows now.
  void AskForRestart();

  // tmrExecute: once, runs the sequence and stores its result as the exit code. A stop check
  // raised inside it is handed to crash reporting, shown, and ends the program with
  // kExitCodeStopped.
  void tmrExecuteTimer();
  // tmrClose: closes the form.
  void tmrCloseTimer();
  // Switches the viewer connection of the debug log on.
  void FormCreate();
  // Logs "Installer terminated".
  void FormDestroy();

  // Closes the form: its window goes and the message loop ends.
  void Close();
  bool Closing() const { return FClosing; }
  win::HWND Handle() const { return FHandle; }
  // The exit code that tmrExecuteTimer stored (0 until then).
  int32_t ExitCode() const { return FExitCode; }
  // For a form whose window could not be created: logs and shows "Error: The installer's
  // window could not be created (ERROR: ...)" and returns kExitCodeStopped as the exit code.
  int32_t FailWithoutWindow();
  void TimerSet(TTimer& timer, bool enabled);

  // Reads the RCDATA resource "INSTALLSCRIPT" as a text list (byte-order mark for UTF-8 and
  // UTF-16, ANSI otherwise; CR LF, CR and LF end lines) and appends every line that is not
  // empty and does not start with "//" to FilesList, as a text value without key. Nothing is
  // trimmed. FilesList is not cleared first. Raises EResNotFound when the resource is missing.
  //   "a.exe" => entry    "" => skipped    "//x" => skipped    " //x" => entry
  void LoadInstallScript();

  // Writes entry i of FilesList to folder + entry, decoded from the RCDATA resource "F<i>",
  // one entry at a time, creating the folders above it and replacing an existing file. Every
  // entry's path is checked first: when one would leave folder (absolute, with a drive, UNC or
  // device form, or a "." or ".." part) or is a path that the long-path prefix of the write
  // makes an invalid name (an empty part, a "/", one of < > " | ? * or a control character),
  // nothing at all is written and the result is false; the packer refuses such entries before.
  // Otherwise an entry that fails (no resource, corrupt data, out of memory, a folder or file
  // that cannot be written) is skipped and the others are still written. After each entry
  // written, one pass of the message loop keeps the window responsive. True when every entry
  // was written. An empty FilesList raises EDebugStop "Error: ".
  bool ExtractPayload(const TPath& folder);

  // The splash picture, from the executable's RCDATA resource "SPLASH" (501 x 337); empty when
  // the executable carries none or it cannot be decoded, and then the form shows its colour.
  TDecodedImage Image1;
  TTimer tmrExecute{1, 1, true};
  TTimer tmrClose{2, 5000, false};
  // The install script's entries in script order: entry i is the payload resource "F<i>".
  TFlexArray FilesList;

 private:
  void ExtractEntry(const TPath& folder, int index);
  void LoadSplashPicture();
  // A modal message box with an OK button, captioned with the application title.
  void ShowMessage(std::u16string_view text);
  // A task dialog with the information icon, custom buttons and no standard ones, which can
  // be dismissed (IDCANCEL); returns the button's result number.
  int AskWithButtons(std::u16string_view caption, std::u16string_view text,
                     std::vector<TTaskDialogButton> buttons);
  static intptr_t VARDENO_WINAPI WindowProcedure(win::HWND window, uint32_t message,
                                                 uintptr_t wParam, intptr_t lParam);

  win::HWND FHandle = nullptr;
  win::DWORD FCreateError = 0;  // why the window could not be created
  bool FClosing = false;
  int32_t FExitCode = 0;
};

// The program entry: starts the modules, creates the form, runs the message loop until the
// form closes, and returns the exit code that the sequence stored.
int InstallerMain();
