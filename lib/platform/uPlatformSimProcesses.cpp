// The simulated machine's process starts: CreateProcessW and CreateProcessAsUserW, the shell's
// ShellExecuteExW with its consent prompt, and the started processes' lives on the machine's
// clock.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "lib/platform/uPlatformSim.h"
#include "lib/platform/uPlatformText.h"

namespace {

// When the machine's clock is not driven, a script's end tick passes without any notify, so waits
// wake at least this often to check the clock again.
constexpr std::chrono::milliseconds kRealTimeSlice{5};

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The last part of a path.
std::u16string_view FileNameOf(std::u16string_view path) {
  // Scans back from the end to the last slash, backslash or drive colon, so "C:a.exe" gives
  // "a.exe" and a path ending in a separator gives an empty view.
  size_t start = path.size();
  while (start > 0 && !IsSeparator(path[start - 1]) && path[start - 1] != u':') --start;
  return path.substr(start);
}

bool HasExtension(std::u16string_view path) {
  // Only the last part is searched for a dot, so "C:\\dir.v2\\tool" counts as having no extension
  // and FindImage appends ".exe".
  return FileNameOf(path).find(u'.') != std::u16string_view::npos;
}

// The strings of an environment block, up to the empty one that ends it.
template <typename TChar>
std::vector<std::u16string> BlockStrings(const TChar* block) {
  // The block must end with two zero characters: "A=1\0B=2\0\0" gives {"A=1", "B=2"}, and a block
  // starting with a zero gives no strings.
  std::vector<std::u16string> strings;
  for (;;) {
    size_t length = 0;
    while (block[length] != 0) ++length;
    if (length == 0) return strings;
    std::u16string text;
    for (size_t i = 0; i < length; ++i) {
      // Going through the unsigned type keeps a char byte above 0x7F as a code unit from 0x80 to
      // 0xFF instead of a sign-extended value.
      text += static_cast<char16_t>(static_cast<std::make_unsigned_t<TChar>>(block[i]));
    }
    strings.push_back(std::move(text));
    // Steps past the string and its terminating zero to the next string.
    block += length + 1;
  }
}

}  // namespace

// One started process: its record, the machine tick it started at, the exit script chosen at
// start, and the code set by a test's EndProcess.
struct TSimProcess::TChild {
  TStarted Record;
  uint64_t StartTick = 0;
  TExitScript Script;
  bool EndedByTest = false;
  win::DWORD EndCode = 0;
};

TSimProcess::TSimProcess(TSimMachine& machine) : FMachine(machine) {}

TSimProcess::~TSimProcess() = default;

void TSimProcess::SetExitScript(std::u16string_view imageFileName, TExitScript script) {
  TMutexLock guard(FChildrenLock);
  // Keys are upper-cased ASCII so lookups ignore case; an empty name is the fallback script used
  // by Start, and setting a name again replaces its script.
  FExitScripts[TextUpperAscii(imageFileName)] = script;
}

void TSimProcess::EndProcess(win::DWORD processId, win::DWORD exitCode) {
  TMutexLock guard(FChildrenLock);
  auto it = FChildren.find(processId);
  // An unknown id or a child that has already ended is left alone, so the first end's code stays.
  if (it == FChildren.end() || EndedLocked(*it->second, FMachine.Clock().GetTickCount64())) return;
  it->second->EndedByTest = true;
  it->second->EndCode = exitCode;
  // Wakes WaitForSingleObject callers blocked on the condition variable, including driven-clock
  // waits with no end tick.
  FChildEnded.notify_all();
}

std::vector<TSimProcess::TStarted> TSimProcess::Started() const {
  TMutexLock guard(FChildrenLock);
  std::vector<TStarted> started;
  // Copies every child's record, including ones that have ended or whose handles are closed.
  for (const auto& [id, child] : FChildren) started.push_back(child->Record);
  return started;
}

void TSimProcess::SetConsentAnswers(std::vector<bool> answers) {
  TMutexLock guard(FChildrenLock);
  // Replaces the queue; ShellExecuteExW takes one answer from the front for each prompt and
  // consents when the queue is empty.
  FConsentAnswers.assign(answers.begin(), answers.end());
}

int TSimProcess::ConsentPrompts() const {
  TMutexLock guard(FChildrenLock);
  // Counts every runas prompt shown, whatever the answer.
  return FConsentPrompts;
}

size_t TSimProcess::OpenProcessHandleCount() const {
  TMutexLock guard(FChildrenLock);
  // Each Start adds two handles (process and thread) and each successful CloseHandle removes one.
  return FProcessHandles.size();
}

// Caller holds FChildrenLock. With StartTick 1000 and RunsForMs 250, the child runs at tick 1249
// and has ended at 1250; kRunsUntilEnded leaves EndProcess as the only way to end it.
bool TSimProcess::EndedLocked(const TChild& child, uint64_t now) const {
  if (child.EndedByTest) return true;
  return child.Script.RunsForMs != kRunsUntilEnded &&
         now - child.StartTick >= child.Script.RunsForMs;
}

TSimProcess::TChild* TSimProcess::ChildLocked(win::HANDLE handle, bool processOnly) {
  auto it = FProcessHandles.find(reinterpret_cast<uintptr_t>(handle));
  // Each handle maps to (process id, is-thread); processOnly rejects thread handles, so
  // GetExitCodeProcess refuses a thread handle while waits accept both.
  if (it == FProcessHandles.end() || (processOnly && it->second.second)) return nullptr;
  auto child = FChildren.find(it->second.first);
  return child != FChildren.end() ? child->second.get() : nullptr;
}

// Returns the first matching file, or an empty string with the error passed to SimFailWith;
// "notepad" becomes "notepad.exe" and is tried in up to six folders.
std::u16string TSimProcess::FindImage(std::u16string_view name, std::u16string_view firstFolder) {
  std::u16string file(name);
  if (!HasExtension(file)) file += u".exe";
  std::vector<std::u16string> candidates;
  // Bare means no slash, backslash or drive colon; any of these makes the name a path that is
  // tried as given.
  const bool bare = file.find_first_of(u"\\/:") == std::u16string::npos;
  if (bare) {
    // A bare name: the shell's folder, the program's folder, the current folder (C:\), then
    // the system folders, as Windows searches.
    std::u16string program = GetModuleFileNameW(nullptr);
    // Strips the file name and keeps the trailing separator, leaving the program's folder.
    program.resize(program.size() - FileNameOf(program).size());
    if (!firstFolder.empty()) {
      std::u16string folder(firstFolder);
      if (!IsSeparator(folder.back())) folder += u'\\';
      candidates.push_back(folder + file);
    }
    for (std::u16string folder :
         {program, std::u16string(u"C:\\"), std::u16string(u"C:\\Windows\\System32\\"),
          std::u16string(u"C:\\Windows\\System\\"), std::u16string(u"C:\\Windows\\")}) {
      candidates.push_back(folder + file);
    }
  } else {
    candidates.push_back(file);
  }
  // A match that is a folder sets ERROR_ACCESS_DENIED; later misses of a bare name keep it, so a
  // name found only as a folder reports access denied.
  win::DWORD error = win::ERROR_FILE_NOT_FOUND;
  for (const std::u16string& candidate : candidates) {
    const win::DWORD attributes = FMachine.Files().GetFileAttributesW(candidate);
    if (attributes == win::INVALID_FILE_ATTRIBUTES) {
      // A missing folder says so (ERROR_PATH_NOT_FOUND) for a path; a bare name is not found.
      if (!bare) error = SimLastError();
      continue;
    }
    if ((attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0) {
      error = win::ERROR_ACCESS_DENIED;
      continue;
    }
    return candidate;
  }
  return SimFailWith(error, std::u16string());
}

bool TSimProcess::Start(std::u16string_view applicationName, std::u16string_view commandLine,
                        win::DWORD creationFlags, const void* environment,
                        std::u16string_view currentDirectory, const TSimToken& token,
                        std::u16string verb, int32_t showCommand,
                        win::PROCESS_INFORMATION* processInformation) {
  // Start is the shared path for both CreateProcess calls and the shell: it finds and checks the
  // image and the folder before taking FChildrenLock, then registers the child and its handles
  // under the lock.
  if (processInformation == nullptr || (applicationName.empty() && commandLine.empty())) {
    return SimFailWith(win::ERROR_INVALID_PARAMETER, false);
  }
  // The image: the application name, else the command line's first argument. An unquoted
  // one that holds blanks is tried at each blank in turn, as Windows does.
  std::u16string image;
  if (!applicationName.empty()) {
    image = FindImage(applicationName, {});
  } else if (commandLine.front() == u'"') {
    // A missing closing quote takes the rest of the line as the name.
    const size_t close = commandLine.find(u'"', 1);
    image = FindImage(
        commandLine.substr(
            1, close == std::u16string_view::npos ? std::u16string_view::npos : close - 1),
        {});
  } else {
    size_t end = 0;
    do {
      // Each pass extends the candidate to the next blank: "C:\\Program Files\\a.exe -x" tries
      // "C:\\Program", then "C:\\Program Files\\a.exe", and the whole line last once find returns
      // npos.
      end = commandLine.find(u' ', end + 1);
      const std::u16string_view candidate = commandLine.substr(0, end);
      SimSetLastError(win::ERROR_SUCCESS);
      image = FindImage(candidate, {});
      if (!image.empty()) break;
    } while (end != std::u16string_view::npos);
  }
  // FindImage's error stays as the call's error.
  if (image.empty()) return false;

  // Only a Windows program starts: its file begins with the MZ header.
  win::HANDLE file = FMachine.Files().CreateFileW(
      image, win::GENERIC_READ,
      win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE, win::OPEN_EXISTING, 0);
  if (file == win::INVALID_HANDLE_VALUE) return false;
  char header[2] = {};
  win::DWORD got = 0;
  const bool read = FMachine.Files().ReadFile(file, header, 2, &got);
  FMachine.Files().CloseHandle(file);
  // A file shorter than two bytes or a failed read counts as a bad format too.
  if (!read || got != 2 || header[0] != 'M' || header[1] != 'Z') {
    return SimFailWith(win::ERROR_BAD_EXE_FORMAT, false);
  }

  std::u16string folder(currentDirectory);
  if (!folder.empty()) {
    const win::DWORD attributes = FMachine.Files().GetFileAttributesW(folder);
    if (attributes == win::INVALID_FILE_ATTRIBUTES ||
        (attributes & win::FILE_ATTRIBUTE_DIRECTORY) == 0) {
      // A current folder that is missing or is a file fails the start before any child exists.
      return SimFailWith(win::ERROR_DIRECTORY, false);
    }
  } else {
    folder = u"C:\\";  // the running process's current folder
  }

  auto child = std::make_unique<TChild>();
  TStarted& record = child->Record;
  record.Image = image;
  record.CommandLine = std::u16string(commandLine);
  record.CreationFlags = creationFlags;
  record.Token = token;
  record.CurrentDirectory = folder;
  if (environment != nullptr) {
    // The creation flag decides whether the block is read as UTF-16 or as single bytes.
    record.Environment = (creationFlags & win::CREATE_UNICODE_ENVIRONMENT) != 0
                             ? BlockStrings(static_cast<const char16_t*>(environment))
                             : BlockStrings(static_cast<const char*>(environment));
  }
  record.Verb = std::move(verb);
  record.ShowCommand = showCommand;
  child->StartTick = FMachine.Clock().GetTickCount64();

  TMutexLock guard(FChildrenLock);
  const std::u16string name = TextUpperAscii(FileNameOf(image));
  auto script = FExitScripts.find(name);
  // No script for the name falls back to the empty-name script, and without either the child keeps
  // a default TExitScript.
  if (script == FExitScripts.end()) script = FExitScripts.find(u"");
  if (script != FExitScripts.end()) child->Script = script->second;
  const win::DWORD id = FNextChildId;
  // Ids step by 4 and the thread id is id + 2, so an id of 8 gives thread id 10 and the next child
  // gets 12.
  FNextChildId += 4;
  record.ProcessId = id;
  FMachine.Security().SetToken(id, token);
  FChildren[id] = std::move(child);
  const uintptr_t process = FNextProcessHandle;
  const uintptr_t thread = FNextProcessHandle + 4;
  // Handles step by 8: the process handle at N and the thread handle at N + 4.
  FNextProcessHandle += 8;
  FProcessHandles[process] = {id, false};
  FProcessHandles[thread] = {id, true};
  processInformation->hProcess = reinterpret_cast<win::HANDLE>(process);
  processInformation->hThread = reinterpret_cast<win::HANDLE>(thread);
  processInformation->dwProcessId = id;
  processInformation->dwThreadId = id + 2;
  // Success goes through SimFailWith with ERROR_SUCCESS, the same way the other success paths here
  // report.
  return SimFailWith(win::ERROR_SUCCESS, true);
}

bool TSimProcess::CreateProcessW(std::u16string_view applicationName, char16_t* commandLine,
                                 win::DWORD creationFlags, const void* environment,
                                 std::u16string_view currentDirectory,
                                 const win::STARTUPINFOW* startupInfo,
                                 win::PROCESS_INFORMATION* processInformation) {
  // A STARTUPINFOW must be given, though none of its fields are read; a null command line is
  // passed on as empty.
  if (startupInfo == nullptr) return SimFailWith(win::ERROR_INVALID_PARAMETER, false);
  const std::u16string_view line =
      commandLine != nullptr ? std::u16string_view(commandLine) : std::u16string_view();
  return Start(applicationName, line, creationFlags, environment, currentDirectory,
               FMachine.RunningToken(), {}, -1, processInformation);
}

bool TSimProcess::CreateProcessAsUserW(win::HANDLE token, std::u16string_view applicationName,
                                       char16_t* commandLine, win::DWORD creationFlags,
                                       const void* environment,
                                       std::u16string_view currentDirectory,
                                       const win::STARTUPINFOW* startupInfo,
                                       win::PROCESS_INFORMATION* processInformation) {
  // Checks run in order: a known token handle, a primary token, all three access rights, then the
  // caller's privilege; a token opened with only TOKEN_QUERY fails with ERROR_ACCESS_DENIED.
  if (startupInfo == nullptr) return SimFailWith(win::ERROR_INVALID_PARAMETER, false);
  TSimToken state;
  bool primary = false;
  win::DWORD access = 0;
  if (!FMachine.Security().HandleToken(token, state, primary, access)) {
    return SimFailWith(win::ERROR_INVALID_HANDLE, false);
  }
  if (!primary) return SimFailWith(win::ERROR_BAD_TOKEN_TYPE, false);
  const win::DWORD needed = win::TOKEN_QUERY | win::TOKEN_DUPLICATE | win::TOKEN_ASSIGN_PRIMARY;
  if ((access & needed) != needed) return SimFailWith(win::ERROR_ACCESS_DENIED, false);
  // Starting a program under another token takes the quota privilege (an administrator's).
  if (FMachine.RunningToken().Privileges.count(u"SeIncreaseQuotaPrivilege") == 0) {
    return SimFailWith(win::ERROR_PRIVILEGE_NOT_HELD, false);
  }
  const std::u16string_view line =
      commandLine != nullptr ? std::u16string_view(commandLine) : std::u16string_view();
  return Start(applicationName, line, creationFlags, environment, currentDirectory, state, {}, -1,
               processInformation);
}

win::DWORD TSimProcess::WaitForSingleObject(win::HANDLE handle, win::DWORD milliseconds) {
  TMutexLock lock(FChildrenLock);
  if (ChildLocked(handle, false) == nullptr)
    return SimFailWith(win::ERROR_INVALID_HANDLE, win::WAIT_FAILED);
  // The deadline is fixed once; with 0 the child is checked once and WAIT_TIMEOUT returned if it
  // still runs.
  const bool forever = milliseconds == win::INFINITE;
  const uint64_t deadline = FMachine.Clock().GetTickCount64() + milliseconds;
  for (;;) {
    // The child stays known while its handle is open; look it up again after each wait.
    TChild* child = ChildLocked(handle, false);
    if (child == nullptr) return SimFailWith(win::ERROR_INVALID_HANDLE, win::WAIT_FAILED);
    const uint64_t now = FMachine.Clock().GetTickCount64();
    if (EndedLocked(*child, now)) return win::WAIT_OBJECT_0;
    if (!forever && now >= deadline) return win::WAIT_TIMEOUT;
    const uint64_t ends = child->Script.RunsForMs == kRunsUntilEnded
                              ? UINT64_MAX
                              : child->StartTick + child->Script.RunsForMs;
    // Waits until the script's end or the deadline, whichever comes first: started at 1000 with
    // RunsForMs 250 and a deadline of 1100, it waits until 1100.
    const uint64_t until = std::min(ends, forever ? UINT64_MAX : deadline);
    if (FMachine.Clock().IsDriven()) {
      if (until == UINT64_MAX) {
        // Nothing on the clock ends it: a test's EndProcess will.
        FChildEnded.wait(lock.Native());
      } else {
        // Waiting lets the machine's time pass.
        lock.unlock();
        // The lock is released while advancing so other threads can take FChildrenLock and act
        // during the passing time.
        FMachine.Clock().Advance(until - now);
        lock.lock();
      }
    } else {
      // On the real clock it sleeps at most one slice, or less when the end tick is nearer, then
      // the loop checks again.
      FChildEnded.wait_for(lock.Native(),
                           until == UINT64_MAX
                               ? kRealTimeSlice
                               : std::min<std::chrono::milliseconds>(
                                     kRealTimeSlice, std::chrono::milliseconds(until - now)));
    }
  }
}

bool TSimProcess::GetExitCodeProcess(win::HANDLE process, win::DWORD* exitCode) {
  if (exitCode == nullptr) return SimFailWith(win::ERROR_INVALID_PARAMETER, false);
  TMutexLock guard(FChildrenLock);
  // Only a process handle is accepted; a code set by EndProcess takes precedence over the
  // script's.
  const TChild* child = ChildLocked(process, true);
  if (child == nullptr) return SimFailWith(win::ERROR_INVALID_HANDLE, false);
  if (!EndedLocked(*child, FMachine.Clock().GetTickCount64())) {
    *exitCode = win::STILL_ACTIVE;
  } else {
    *exitCode = child->EndedByTest ? child->EndCode : child->Script.ExitCode;
  }
  return true;
}

bool TSimProcess::ShellExecuteExW(win::SHELLEXECUTEINFOW* info) {
  if (info == nullptr || info->cbSize != sizeof(win::SHELLEXECUTEINFOW)) {
    return SimFailWith(win::ERROR_INVALID_PARAMETER, false);
  }
  // Cleared first so every failure below leaves no process handle.
  info->hProcess = nullptr;
  // Windows' shell errors below 32 in hInstApp; 42 for a start.
  const auto fail = [info](win::DWORD error, uintptr_t shellError) {
    info->hInstApp = reinterpret_cast<win::HMODULE>(shellError);
    return SimFailWith(error, false);
  };
  const std::u16string verb = info->lpVerb != nullptr ? info->lpVerb : u"";
  const bool runas = TextEqualsIgnoreCase(verb, u"runas");
  // An empty verb, "open" and "runas" are accepted in any case; other verbs fail with shell error
  // 31.
  if (!runas && !verb.empty() && !TextEqualsIgnoreCase(verb, u"open")) {
    return fail(win::ERROR_NO_ASSOCIATION, 31);
  }
  const std::u16string_view fileName = info->lpFile != nullptr ? info->lpFile : u"";
  const std::u16string_view directory = info->lpDirectory != nullptr ? info->lpDirectory : u"";
  if (fileName.empty()) return fail(win::ERROR_FILE_NOT_FOUND, 2);
  // lpDirectory is searched first for a bare name and also becomes the child's current folder.
  const std::u16string image = FindImage(fileName, directory);
  if (image.empty()) return fail(win::ERROR_FILE_NOT_FOUND, 2);
  // The Sim's shell knows how to open programs only.
  const std::u16string name = TextUpperAscii(FileNameOf(image));
  // The name is upper-cased, so "tool.Exe" passes; FindImage may already have appended ".exe".
  if (!name.ends_with(u".EXE") && !name.ends_with(u".COM")) {
    return fail(win::ERROR_NO_ASSOCIATION, 31);
  }

  TSimToken token = FMachine.RunningToken();
  // An elevated caller gets no prompt and the counter does not change.
  if (runas && !FMachine.RunningElevated()) {
    bool consent = true;
    {
      TMutexLock guard(FChildrenLock);
      ++FConsentPrompts;
      if (!FConsentAnswers.empty()) {
        consent = FConsentAnswers.front();
        FConsentAnswers.pop_front();
      }
    }
    if (!consent) return fail(win::ERROR_CANCELLED, 5);
    token = FMachine.ElevatedToken();
  }
  // Quoting the image makes Start's quoted branch find the same file even when its path holds
  // blanks.
  std::u16string commandLine = u"\"" + image + u"\"";
  if (info->lpParameters != nullptr && info->lpParameters[0] != 0) {
    commandLine.append(u" ").append(info->lpParameters);
  }
  win::PROCESS_INFORMATION started{};
  if (!Start({}, commandLine, win::CREATE_UNICODE_ENVIRONMENT, nullptr, directory, token,
             verb.empty() ? u"open" : verb, info->nShow, &started)) {
    const win::DWORD error = SimLastError();
    // A bad current folder maps to shell error 3; every other start failure maps to 2.
    return fail(error, error == win::ERROR_DIRECTORY ? 3 : 2);
  }
  // The thread handle is always closed and the process handle is kept only with
  // SEE_MASK_NOCLOSEPROCESS.
  CloseHandle(started.hThread);
  if ((info->fMask & win::SEE_MASK_NOCLOSEPROCESS) != 0) {
    info->hProcess = started.hProcess;
  } else {
    CloseHandle(started.hProcess);
  }
  info->hInstApp = reinterpret_cast<win::HMODULE>(uintptr_t{42});
  return SimFailWith(win::ERROR_SUCCESS, true);
}

bool TSimProcess::CloseHandle(win::HANDLE handle) {
  TMutexLock guard(FChildrenLock);
  // Only the handle entry is erased; the child stays in FChildren and in Started, and closing the
  // same handle twice fails the second time.
  if (FProcessHandles.erase(reinterpret_cast<uintptr_t>(handle)) == 0) {
    return SimFailWith(win::ERROR_INVALID_HANDLE, false);
  }
  return true;
}
