#include "lib/system/uProcesses.h"

#include <string>

#include "lib/platform/uPlatform.h"
#include "lib/system/uMisc.h"
#include "lib/system/uMiscEnvironment.h"

namespace {

constexpr win::DWORD kDefaultCreationFlags =
    win::NORMAL_PRIORITY_CLASS | win::CREATE_NEW_PROCESS_GROUP | win::CREATE_UNICODE_ENVIRONMENT;
constexpr win::DWORD kNoShell = 0xFFFFFFFF;
constexpr win::DWORD kShellPollMs = 50;

// A duplicate of the desktop shell's token, stripped of the administrators' privileges, for a
// start from high integrity while the shell runs at medium; null otherwise.
win::HANDLE DesktopUserToken() {
  if (ProcessIntegrityLevel() != win::SECURITY_MANDATORY_HIGH_RID ||
      DesktopIntegrityLevel() != win::SECURITY_MANDATORY_MEDIUM_RID) {
    return nullptr;
  }
  TPlatformSecurity& security = Platform().Security();
  win::HANDLE shell = security.OpenProcess(win::PROCESS_ALL_ACCESS, false, DesktopShellProcessId());
  if (shell == nullptr) return nullptr;
  win::HANDLE shellToken = nullptr;
  win::HANDLE duplicate = nullptr;
  if (security.OpenProcessToken(shell, win::TOKEN_ALL_ACCESS, &shellToken)) {
    if (security.DuplicateTokenEx(shellToken, win::TOKEN_ALL_ACCESS, win::SecurityImpersonation,
                                  win::TokenPrimary, &duplicate)) {
      // A privilege that cannot be removed does not stop the start.
      TokenPrivilegesRemove(duplicate);
    } else {
      duplicate = nullptr;
    }
    security.CloseHandle(shellToken);
  }
  security.CloseHandle(shell);
  return duplicate;
}

}  // namespace

win::DWORD DesktopShellProcessId() {
  TPlatformUser& user = Platform().User();
  win::HWND window = user.FindWindowW(u"Progman", nullptr);
  if (window == nullptr) return kNoShell;
  win::DWORD processId = 0;
  user.GetWindowThreadProcessId(window, &processId);
  return processId;
}

win::DWORD DesktopIntegrityLevel() {
  win::DWORD level = win::SECURITY_MANDATORY_HIGH_RID;
  // Whatever fails (no shell included) leaves it high.
  ProcessIntegrityLevelOf(DesktopShellProcessId(), level);
  return level;
}

bool ProcessStart(const TPath& path, std::u16string_view params, int32_t creationFlags,
                  const void* environment, std::u16string_view currentDirectory,
                  win::STARTUPINFOW* startupInfo, win::PROCESS_INFORMATION* processInformation,
                  bool wait, win::DWORD* exitCode, bool asDesktopUser, win::HANDLE token) {
  AlertIf(exitCode != nullptr && !wait, u"");

  win::STARTUPINFOW localStartup{};
  localStartup.cb = sizeof(localStartup);
  win::PROCESS_INFORMATION localInformation{};
  win::STARTUPINFOW* startup = startupInfo != nullptr ? startupInfo : &localStartup;
  win::PROCESS_INFORMATION* information =
      processInformation != nullptr ? processInformation : &localInformation;
  const win::DWORD flags =
      creationFlags == -1 ? kDefaultCreationFlags : static_cast<win::DWORD>(creationFlags);

  std::u16string commandLine;
  if (!path.IsEmpty()) {
    commandLine.append(u"\"").append(path.ToString()).append(u"\"");
    if (!params.empty()) commandLine.append(u" ").append(params);
  } else {
    commandLine = params;
  }
  // The creation functions may write into the command line: it gets a buffer of its own.
  std::u16string buffer = commandLine;
  buffer.push_back(u'\0');

  TPlatformProcess& process = Platform().Process();
  bool result = false;
  if ((asDesktopUser && IsWindowsVistaOrLater()) || token != nullptr) {
    win::HANDLE useToken = token;
    win::HANDLE duplicate = nullptr;
    if (asDesktopUser && Verify(token == nullptr)) {
      AlertIfUsed();
      duplicate = DesktopUserToken();
      useToken = duplicate;
    }
    if (useToken != nullptr) {
      result = process.CreateProcessAsUserW(useToken, {}, buffer.data(), flags, environment,
                                            currentDirectory, startup, information);
    }
    if (duplicate != nullptr) {
      const win::DWORD error = Platform().GetLastError();
      Platform().Security().CloseHandle(duplicate);
      Platform().SetLastError(error);
    }
  } else {
    result = process.CreateProcessW({}, buffer.data(), flags, environment, currentDirectory,
                                    startup, information);
  }

  if (result && wait) {
    // Until the process has ended. A child may itself end with the code that means "still
    // running" (259): the wait's own answer ends the loop then. A wait or a read that fails
    // leaves *exitCode unwritten.
    win::DWORD code = win::STILL_ACTIVE;
    bool known = false;
    for (;;) {
      const win::DWORD waited = process.WaitForSingleObject(information->hProcess, win::INFINITE);
      if (waited == win::WAIT_FAILED) break;
      known = process.GetExitCodeProcess(information->hProcess, &code);
      if (!known || code != win::STILL_ACTIVE || waited == win::WAIT_OBJECT_0) break;
    }
    if (known && exitCode != nullptr) *exitCode = code;
  }
  if (result && processInformation == nullptr) {
    process.CloseHandle(information->hProcess);
    process.CloseHandle(information->hThread);
  }
  return result;
}

int32_t ShellExecuteProcess(std::u16string_view fileName, std::u16string_view params, bool wait,
                            bool hidden, std::u16string_view verb) {
  const std::u16string useVerb(verb.empty() ? std::u16string_view(u"open") : verb);
  const std::u16string file(fileName);
  const std::u16string arguments(params);
  const size_t separator = file.find_last_of(u"\\/");
  const std::u16string folder =
      separator == std::u16string::npos ? std::u16string() : file.substr(0, separator + 1);

  win::SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = win::SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = useVerb.c_str();
  info.lpFile = file.c_str();
  info.lpParameters = arguments.c_str();
  info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
  info.nShow = hidden ? win::SW_HIDE : win::SW_SHOW;
  TPlatformProcess& process = Platform().Process();
  if (!process.ShellExecuteExW(&info)) return static_cast<int32_t>(Platform().GetLastError());
  // The shell may hand a file to a program already running: then there is no process.
  if (info.hProcess == nullptr) return 0;
  if (!wait) {
    process.CloseHandle(info.hProcess);
    return 0;
  }
  win::DWORD code = win::STILL_ACTIVE;
  for (;;) {
    if (!process.GetExitCodeProcess(info.hProcess, &code)) {
      code = Platform().GetLastError();
      break;
    }
    // A child that ends with the code 259 has still ended.
    if (code != win::STILL_ACTIVE ||
        process.WaitForSingleObject(info.hProcess, 0) == win::WAIT_OBJECT_0) {
      break;
    }
    Platform().Clock().Sleep(kShellPollMs);
  }
  process.CloseHandle(info.hProcess);
  return static_cast<int32_t>(code);
}
