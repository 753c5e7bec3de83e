// The Linux host process: ids, standard error as the debugger output, terminal titles and
// posix_spawn.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sys/wait.h>
#include <thread>

#include "lib/host/uHostProcess.h"
#include "lib/platform/uPlatformText.h"

// The process's environment, which Start hands to posix_spawn so that the child sees the same
// variables.
extern char** environ;

// Both kept after the first call: each is a system call, and every log entry asks for them.
uint32_t HostProcessId() {
  static const uint32_t id = static_cast<uint32_t>(::getpid());
  return id;
}

uint32_t HostThreadId() {
  // thread_local gives each thread its own copy, filled on that thread's first call, so every
  // thread reports its own id.
  thread_local const uint32_t id = static_cast<uint32_t>(::gettid());
  return id;
}

void HostDebugOutput(std::u16string_view line) {
  // The newline is appended before the write, so each entry leaves as a single line.
  const std::string text = TextToUtf8(line) + "\n";
  // One write, so that lines of several threads do not mix.
  [[maybe_unused]] const ssize_t written = ::write(2, text.data(), text.size());
}

void HostConsolePrepare(std::u16string_view title) {
  if (!HostStdoutIsTerminal()) return;
  // The terminal escape ESC ] 0 ; text BEL sets the window title. The flush sends it at once
  // instead of leaving it in stdout's buffer.
  std::printf("\033]0;%s\007", TextToUtf8(title).c_str());
  std::fflush(stdout);
}

bool HostStdoutIsTerminal() { return ::isatty(1) == 1; }

std::u16string HostEnvironmentGet(std::u16string_view name) {
  // The name goes to getenv as UTF-8. A null result means the variable is not set, and an empty
  // text is returned for it.
  const char* value = ::getenv(TextToUtf8(name).c_str());
  return value ? TextFromUtf8(value) : std::u16string();
}

// Ended is set once waitpid has reaped the child. ExitCode keeps the code, so later Wait calls
// return it without waiting again. Kill and the destructor check Ended so that a reaped pid is
// never signalled.
struct THostChild::TImpl {
  pid_t Pid = -1;
  bool Ended = false;
  int ExitCode = -1;
};

THostChild::THostChild(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}

THostChild::~THostChild() {
  // Only a child that has not been reaped is killed. The wait of up to 5 s then reaps it, so it
  // does not stay behind as a zombie.
  if (!FImpl->Ended) {
    Kill();
    Wait(5000);
  }
}

std::unique_ptr<THostChild> THostChild::Start(const std::filesystem::path& program,
                                              const std::vector<std::u16string>& arguments,
                                              const std::filesystem::path& output) {
  // argv[0] is the program path, and the UTF-8 arguments follow it. argv points into texts, so
  // texts must live until posix_spawn returns.
  std::vector<std::string> texts{program.string()};
  for (const std::u16string& argument : arguments) texts.push_back(TextToUtf8(argument));
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the output file is opened as descriptor 1 and then duplicated onto 2. The
  // actions run in that order, so both streams go to the same truncated file, created with mode
  // 0644.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawn returns an error number rather than -1. It does not search PATH, so program must
  // be a path.
  const int result = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) return nullptr;
  auto impl = std::make_unique<TImpl>();
  impl->Pid = pid;
  return std::make_unique<THostChild>(std::move(impl));
}

int THostChild::Wait(uint32_t timeoutMs) {
  // A timeout of 0 gives exactly one poll.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!FImpl->Ended) {
    int status = 0;
    // WNOHANG makes this a poll: it returns 0 while the child still runs.
    const pid_t done = ::waitpid(FImpl->Pid, &status, WNOHANG);
    if (done == FImpl->Pid) {
      FImpl->Ended = true;
      // A normal exit gives its status. A signal gives 128 plus the signal number, so SIGKILL (9)
      // from Kill gives 137.
      FImpl->ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // A waitpid error is reported as -1, the same as a child still running.
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return FImpl->ExitCode;
}

void THostChild::Kill() {
  if (!FImpl->Ended) ::kill(FImpl->Pid, SIGKILL);
}
