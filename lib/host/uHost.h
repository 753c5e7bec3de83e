// What is known of the real process the library runs in: its allocator's figure, its
// executable, its command line and the calling thread's processor time. The Sim reads them (a
// simulated machine runs inside a real process) and the Win32 backend answers with them. Any
// thread. One implementation per host: uHostLinux.cpp, uHostWin32.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The bytes of the host allocator's blocks in use: on Windows the busy blocks of every heap of
// the process (GetProcessHeaps, HeapWalk), a snapshot.
uint64_t HostHeapBytesInUse();
// The running host executable's file; empty when it cannot be found.
std::u16string HostExecutablePath();

// The command line is read from the system in one place, in the form the host keeps it:
// Windows keeps one line (GetCommandLineW), which HostArguments splits; Linux keeps the
// arguments (/proc/self/cmdline), which HostCommandLine joins.
//
// The host process's command line as Windows would hold it, argument 0 included: on Windows
// GetCommandLineW; on Linux the process's arguments joined by blanks, each one that is empty or
// holds a character at or below the blank in double quotes, its own double quotes dropped (the
// program's splitting rules have no escape for them).
//   [/opt/app, -a, two words] => /opt/app -a "two words"
std::u16string HostCommandLine();
// The process's arguments, program included, as UTF-16: on Windows the command line split as
// CommandLineToArgvW splits it; on Linux as the process was given them.
std::vector<std::u16string> HostArguments();

// The calling host thread's processor time in 100-ns units, in kernel and in user mode. False
// when the system cannot tell (on Windows with ERROR_INVALID_PARAMETER for a null pointer).
bool HostThreadTimes(uint64_t* kernelTime, uint64_t* userTime);
// The calling host thread's processor cycles (on Linux its processor time in nanoseconds, a
// count at a nominal 1 GHz: Linux keeps no cycle count per thread).
uint64_t HostThreadCycles();

#ifdef _WIN32
// The file of a loaded module (null: the executable) as GetModuleFileNameW gives it, however
// long its path; empty on failure.
std::u16string HostModuleFileName(void* module);
#endif
