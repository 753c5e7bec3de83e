// The Windows host process: ids, OutputDebugStringW, the console's code page and title,
// CreateProcessW.
#include <windows.h>
// After windows.h.
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "lib/host/uHostProcess.h"
#include "lib/platform/uPlatformText.h"

namespace {

// One argument quoted by the rules CommandLineToArgvW reads back.
void AppendQuoted(std::wstring& line, std::wstring_view argument) {
  // A single space separates the arguments.
  if (!line.empty()) line += L' ';
  // A non-empty argument without space, tab or quote goes in as it is. An empty argument still
  // gets the quotes, so that it survives as "".
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line += L'"';
  // Backslashes are only counted. Whether they are doubled is decided by the character that
  // follows them.
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote. For a\"b, the run of
    // 1 becomes 3, giving "a\\\"b". Backslashes before any other character stay as they are.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

uint32_t HostProcessId() { return ::GetCurrentProcessId(); }

uint32_t HostThreadId() { return ::GetCurrentThreadId(); }

void HostDebugOutput(std::u16string_view line) {
  const std::wstring text = TextToWide(line) + L"\r\n";
  ::OutputDebugStringW(text.c_str());
}

// The UTF-8 code page makes UTF-8 text written to the console show correctly.
void HostConsolePrepare(std::u16string_view title) {
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleTitleW(TextToWide(title).c_str());
}

bool HostStdoutIsTerminal() {
  // Output redirected to a file or pipe has another file type, so only a character device counts
  // here.
  return ::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

std::u16string HostEnvironmentGet(std::u16string_view name) {
  const wchar_t* value = ::_wgetenv(TextToWide(name).c_str());
  return value ? TextFromWide(value) : std::u16string();
}

// TImpl owns the process handle and closes it when the child object is destroyed.
struct THostChild::TImpl {
  HANDLE Process = nullptr;
  ~TImpl() {
    if (Process) ::CloseHandle(Process);
  }
};

THostChild::THostChild(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}

THostChild::~THostChild() {
  // Wait(0) polls. -1 means the process has not ended or the wait failed, and in both cases it is
  // killed and waited for.
  if (Wait(0) == -1) {
    Kill();
    Wait(5000);
  }
}

std::unique_ptr<THostChild> THostChild::Start(const std::filesystem::path& program,
                                              const std::vector<std::u16string>& arguments,
                                              const std::filesystem::path& output) {
  std::wstring line;
  AppendQuoted(line, program.wstring());
  for (const std::u16string& argument : arguments) AppendQuoted(line, TextToWide(argument));
  // The file handle is made inheritable because CreateProcessW passes inheritable handles on when
  // its inherit flag is TRUE.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out =
      ::CreateFileW(output.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return nullptr;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  // The child gets no standard input.
  startup.hStdInput = nullptr;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION info{};
  // The command line begins with the quoted program again, so the child's first argument is its
  // own path. CreateProcessW needs a writable buffer, hence line.data().
  const BOOL started = ::CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr,
                                        TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
  ::CloseHandle(out);
  if (!started) return nullptr;
  ::CloseHandle(info.hThread);
  auto impl = std::make_unique<TImpl>();
  impl->Process = info.hProcess;
  return std::make_unique<THostChild>(std::move(impl));
}

int THostChild::Wait(uint32_t timeoutMs) {
  // Anything other than the signalled state counts as still running, which includes a timeout and
  // a failed wait.
  if (::WaitForSingleObject(FImpl->Process, timeoutMs) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  ::GetExitCodeProcess(FImpl->Process, &code);
  return static_cast<int>(code);
}

// Exit code 137 matches what the Linux build reports for SIGKILL, so callers see the same code on
// both hosts.
void THostChild::Kill() { ::TerminateProcess(FImpl->Process, 137); }
