// What crash reporting needs of the real host process: the code addresses on a thread's stack
// (the calling thread's or another's), the process's threads and their names, the module that
// holds an address, and the line table that the running executable carries
// (lib/formats/uLineTable.h). Not modelled by the Sim: stacks are the host's own. Any thread.
// One implementation per host: uHostFramesLinux.cpp, uHostFramesWin32.cpp; the
// name registry and the line table in uHostFrames.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/formats/uLineTable.h"

// A thread's stack as code addresses, innermost first. Every address but the first is a return
// address (it points just past a call); the first is one too when FirstIsExact is false.
struct THostStack {
  std::vector<uintptr_t> Addresses;
  bool FirstIsExact = false;
};

// The calling thread's stack, starting with the caller of HostStackCapture when skip is 0 and
// leaving out `skip` further frames.
THostStack HostStackCapture(int skip);
// The stack of a thread of this process by its id (HostThreadId); the calling thread's own
// stack (from the caller of this function) when the id is the caller's. False, and no
// addresses, when no thread of the process has the id or its stack cannot be read (a thread
// that blocks the signal through which Linux asks it, within a second).
bool HostThreadStackCapture(uint32_t threadId, THostStack& stack);
// The ids of the process's threads, as the system lists them.
std::vector<uint32_t> HostThreadIds();
// The id of the thread that ran static initialisation: the program's main thread.
uint32_t HostMainThreadId();

// Names a thread for crash reports (and, where the system keeps thread names, for debuggers:
// SetThreadDescription on Windows, the thread's comm on Linux, there cut to 15 bytes). An empty
// name forgets the thread's name, the system's too; id 0 (a thread that has not started) is
// ignored.
void HostThreadNameSet(uint32_t threadId, std::u16string_view name);
// The same for crash reports alone, for a caller that gives the system its name itself (the
// runtime's threads, through the platform layer): no system call.
void HostThreadNameRecord(uint32_t threadId, std::u16string_view name);
// The name given by HostThreadNameSet; else "Main Thread" for the main thread; else the name
// the system keeps for it (GetThreadDescription; on Linux a comm other than the program's);
// else empty.
std::u16string HostThreadName(uint32_t threadId);

// The module that holds a code address.
struct THostCodeModule {
  std::u16string Name;  // the file name without folder: "debug_tests.exe"
  uintptr_t Base = 0;   // the address the line table's offsets count from
  // True for the module that holds this code, whose line table HostOwnLineTable gives.
  bool Own = false;
  // The name of the nearest exported symbol below the address, demangled and in routine form
  // (RoutineNameFromSymbol), where the system can tell one (Linux); else empty.
  std::string Symbol;
};
// False when no module holds the address.
bool HostCodeModuleOf(uintptr_t address, THostCodeModule& module);

// The line table that the executable holding this code carries (the resource "LINETABLE" of
// the resource table at its end), read and decoded at the first call; an empty table when it
// carries none or a damaged one.
const TLineTable& HostOwnLineTable();
// The file of the module holding this code (HostOwnLineTable reads it).
std::u16string HostOwnModulePath();
