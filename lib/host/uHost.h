// What the simulated machine reads from the real process it runs in. One implementation per
// host: uHostLinux.cpp, and the Win32 backend on Windows.
#pragma once

#include <cstdint>
#include <string>

// The bytes of the host allocator's blocks in use.
uint64_t HostHeapBytesInUse();
// The running host executable's file; empty when it cannot be found.
std::u16string HostExecutablePath();
// The host process's command line as Windows would hold it, argument 0 included: on Windows
// GetCommandLineW; on Linux the process's arguments joined by blanks, each one that is empty or
// holds a character at or below the blank in double quotes, its own double quotes dropped (the
// program's splitting rules have no escape for them).
//   [/opt/app, -a, two words] => /opt/app -a "two words"
std::u16string HostCommandLine();
// The calling host thread's processor time in 100-ns units, in kernel and in user mode.
bool HostThreadTimes(uint64_t* kernelTime, uint64_t* userTime);
// The calling host thread's processor cycles (on Linux its processor time in nanoseconds, a
// count at a nominal 1 GHz: Linux keeps no cycle count per thread).
uint64_t HostThreadCycles();
