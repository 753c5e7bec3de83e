// Starting other programs: a process from an executable and its argument text (optionally
// waited for, optionally under another token or the desktop user's), a file handed to the
// shell with a verb, and the desktop shell's process.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/paths/uPaths.h"
#include "lib/platform/uWinApi.h"

// The id of the process that owns the desktop shell's window (class "Progman"); 0xFFFFFFFF
// when there is none.
win::DWORD DesktopShellProcessId();

// The mandatory integrity level (a RID: 0x2000 medium, 0x3000 high) of the desktop shell's
// process; high when it cannot be found out, no shell included.
win::DWORD DesktopIntegrityLevel();

// Starts path with params (the command line is the path in double quotes, then a blank and
// params when there are any; an empty path: params alone) and tells whether the process was
// created; on failure the last error says why.
//  - creationFlags -1: NORMAL_PRIORITY_CLASS | CREATE_NEW_PROCESS_GROUP |
//    CREATE_UNICODE_ENVIRONMENT (0x620); any other value is used as it is.
//  - environment: the child's block (null: the caller's); currentDirectory empty: the caller's.
//  - startupInfo null: a zeroed record with its size; processInformation null: the handles are
//    closed before returning, else the caller owns both.
//  - wait: waits until the child has ended and stores its exit code into *exitCode (when
//    given). An exitCode without wait raises an alert and is not written. When no process
//    was created there is nothing to wait for: *exitCode stays unwritten.
//  - asDesktopUser (not to be used; it raises an alert): from a process at high integrity,
//    under a duplicate of the desktop shell's token stripped of the administrators'
//    privileges, when the shell runs at medium integrity; otherwise nothing is started and
//    the result is false, never the caller's own token.
//  - token: starts under this primary token (not closed here).
bool ProcessStart(const TPath& path, std::u16string_view params, int32_t creationFlags = -1,
                  const void* environment = nullptr, std::u16string_view currentDirectory = {},
                  win::STARTUPINFOW* startupInfo = nullptr,
                  win::PROCESS_INFORMATION* processInformation = nullptr, bool wait = false,
                  win::DWORD* exitCode = nullptr, bool asDesktopUser = false,
                  win::HANDLE token = nullptr);

// Hands fileName to the shell with the verb (empty: "open") and params, working in the folder
// part of fileName, shown (SW_SHOW) or hidden (SW_HIDE). Result: 0 when the shell started it
// and no wait was asked for; after a wait, the child's exit code; the Windows error when the
// shell refused or failed (declining the consent prompt of "runas": ERROR_CANCELLED, 1223).
int32_t ShellExecuteProcess(std::u16string_view fileName, std::u16string_view params, bool wait,
                            bool hidden, std::u16string_view verb = {});
