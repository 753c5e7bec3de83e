// What the log transport and its tools need of the real host process: its ids, the debugger
// output, its console, and (for tests) starting a program of the host and waiting for it (its
// arguments: HostArguments, lib/host/uHost.h). Not modelled by the Sim. Any thread. One
// implementation per host: uHostProcessLinux.cpp, uHostProcessWin32.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

uint32_t HostProcessId();
// The calling thread's system-wide id (GetCurrentThreadId; gettid on Linux).
uint32_t HostThreadId();
// Hands one line to the debugger output: OutputDebugStringW on Windows, standard error on Linux.
void HostDebugOutput(std::u16string_view line);
// Readies the console for UTF-8 output and titles its window (Windows); on Linux it sets the
// terminal's title when standard output is a terminal.
void HostConsolePrepare(std::u16string_view title);
// True when standard output is a terminal (colour escapes are then shown).
bool HostStdoutIsTerminal();
// The value of an environment variable; empty when it is not set.
std::u16string HostEnvironmentGet(std::u16string_view name);

// A program started by the host: posix_spawn on Linux, CreateProcessW on Windows. Owner thread.
class THostChild {
 public:
  struct TImpl;
  explicit THostChild(std::unique_ptr<TImpl> impl);
  ~THostChild();  // kills the program if it still runs
  THostChild(const THostChild&) = delete;
  THostChild& operator=(const THostChild&) = delete;

  // Starts program with the arguments (not the program itself), standard output and error
  // written to the given file (created anew). Null on failure.
  static std::unique_ptr<THostChild> Start(const std::filesystem::path& program,
                                           const std::vector<std::u16string>& arguments,
                                           const std::filesystem::path& output);
  // Waits at most timeoutMs for the program to end; its exit code, or -1 when it still runs.
  int Wait(uint32_t timeoutMs);
  void Kill();

 private:
  std::unique_ptr<TImpl> FImpl;
};
