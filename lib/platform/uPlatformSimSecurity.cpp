// The simulated machine's processes, tokens and privileges.
#include <algorithm>
#include <cstring>

#include "lib/platform/uPlatformSim.h"
#include "lib/platform/uPlatformText.h"

namespace {

// The privileges Windows knows, by their value (the LUID's low part).
constexpr std::u16string_view kPrivilegeNames[] = {
    u"SeCreateTokenPrivilege",
    u"SeAssignPrimaryTokenPrivilege",
    u"SeLockMemoryPrivilege",
    u"SeIncreaseQuotaPrivilege",
    u"SeMachineAccountPrivilege",
    u"SeTcbPrivilege",
    u"SeSecurityPrivilege",
    u"SeTakeOwnershipPrivilege",
    u"SeLoadDriverPrivilege",
    u"SeSystemProfilePrivilege",
    u"SeSystemtimePrivilege",
    u"SeProfileSingleProcessPrivilege",
    u"SeIncreaseBasePriorityPrivilege",
    u"SeCreatePagefilePrivilege",
    u"SeCreatePermanentPrivilege",
    u"SeBackupPrivilege",
    u"SeRestorePrivilege",
    u"SeShutdownPrivilege",
    u"SeDebugPrivilege",
    u"SeAuditPrivilege",
    u"SeSystemEnvironmentPrivilege",
    u"SeChangeNotifyPrivilege",
    u"SeRemoteShutdownPrivilege",
    u"SeUndockPrivilege",
    u"SeSyncAgentPrivilege",
    u"SeEnableDelegationPrivilege",
    u"SeManageVolumePrivilege",
    u"SeImpersonatePrivilege",
    u"SeCreateGlobalPrivilege",
    u"SeTrustedCredManAccessPrivilege",
    u"SeRelabelPrivilege",
    u"SeIncreaseWorkingSetPrivilege",
    u"SeTimeZonePrivilege",
    u"SeCreateSymbolicLinkPrivilege",
};
constexpr win::DWORD kFirstPrivilege = 2;  // SeCreateTokenPrivilege

// The privilege's name for a LUID; empty for a value that names none.
std::u16string_view PrivilegeName(const win::LUID& luid) {
  // Valid values run from 2 to 35, one for each of the 34 table entries. The low-part test comes
  // first so that the unsigned subtraction cannot wrap. For example, LowPart 20 gives index 18,
  // SeDebugPrivilege, while LowPart 1 or any non-zero HighPart names none.
  if (luid.HighPart != 0 || luid.LowPart < kFirstPrivilege ||
      luid.LowPart - kFirstPrivilege >= std::size(kPrivilegeNames)) {
    return {};
  }
  return kPrivilegeNames[luid.LowPart - kFirstPrivilege];
}

// The attribute word that GetTokenInformation puts into the integrity label's SID_AND_ATTRIBUTES.
constexpr win::DWORD kSeGroupIntegrity = 0x20;

}  // namespace

// --- Processes and tokens ---

TSimToken* TSimSecurity::TokenLocked(win::DWORD processId) {
  // The caller holds FLock. A known process id yields its stored token, and an unknown id yields
  // null.
  auto it = FTokens.find(processId);
  if (it != FTokens.end()) return &it->second;
  // The running process is the one exception: its default token is created on first use, so
  // callers may dereference the result for the running process's id.
  if (processId != FMachine.Process().ProcessId()) return nullptr;
  return &FTokens[processId];
}

const TSimSecurity::THandle* TSimSecurity::HandleLocked(win::HANDLE handle, bool token) {
  // Keys are the values FNextHandle hands out. A handle of the wrong kind, such as a process
  // handle where a token handle is wanted or the reverse, is treated as unknown.
  auto it = FHandles.find(reinterpret_cast<uintptr_t>(handle));
  if (it == FHandles.end() || it->second.IsToken != token) return nullptr;
  return &it->second;
}

TSimToken TSimSecurity::Token(win::DWORD processId) const {
  TMutexLock guard(FLock);
  // Unlike TokenLocked, this never creates an entry. An unknown id, including the running process
  // before its first use, yields a default TSimToken.
  auto it = FTokens.find(processId);
  return it != FTokens.end() ? it->second : TSimToken();
}

void TSimSecurity::SetToken(win::DWORD processId, TSimToken token) {
  TMutexLock guard(FLock);
  // Replaces or adds the whole token, such as a process's integrity label or privileges.
  FTokens[processId] = std::move(token);
}

size_t TSimSecurity::OpenHandleCount() const {
  TMutexLock guard(FLock);
  return FHandles.size();
}

// The unnamed flag (handle inheritance) is ignored. Opening a process with no token entry fails
// with ERROR_INVALID_PARAMETER.
win::HANDLE TSimSecurity::OpenProcess(win::DWORD desiredAccess, bool, win::DWORD processId) {
  TMutexLock guard(FLock);
  const win::DWORD self = FMachine.Process().ProcessId();
  TSimToken* target = TokenLocked(processId);
  if (target == nullptr) return SimFailWith(win::ERROR_INVALID_PARAMETER, win::HANDLE{nullptr});
  // Beyond limited queries, a process of higher integrity is out of reach (without the debug
  // privilege enabled).
  const TSimToken& own = *TokenLocked(self);
  // Only an enabled SeDebugPrivilege counts. One that is held but set to false does not lift the
  // check.
  const auto debug = own.Privileges.find(u"SeDebugPrivilege");
  const bool debugging = debug != own.Privileges.end() && debug->second;
  const win::DWORD limited = win::PROCESS_QUERY_LIMITED_INFORMATION | win::SYNCHRONIZE;
  // Refused only when all of these hold: another process, no debugging, a target integrity RID
  // above ours, and some right beyond limited query and SYNCHRONIZE. So asking a higher process
  // for PROCESS_QUERY_LIMITED_INFORMATION alone still gets a handle, while adding
  // PROCESS_QUERY_INFORMATION is denied.
  if (processId != self && !debugging && target->IntegrityRid() > own.IntegrityRid() &&
      (desiredAccess & ~limited) != 0) {
    return SimFailWith(win::ERROR_ACCESS_DENIED, win::HANDLE{nullptr});
  }
  // Handles grow by 4 from FNextHandle and are shared by process and token handles in FHandles.
  // Each entry records the kind, the process id and the requested rights, which later calls test.
  const uintptr_t id = FNextHandle;
  FNextHandle += 4;
  FHandles[id] = {false, processId, desiredAccess};
  return reinterpret_cast<win::HANDLE>(id);
}

bool TSimSecurity::IsWow64Process(win::HANDLE process, bool* wow64Process) {
  if (wow64Process == nullptr) return SimFailWith(win::ERROR_INVALID_PARAMETER, false);
  // The pseudo-handle needs no lookup, so it is answered without taking the lock.
  if (process == win::CURRENT_PROCESS) {
    *wow64Process = FMachine.Process().IsWow64();
    return true;
  }
  TMutexLock guard(FLock);
  const THandle* handle = HandleLocked(process, false);
  if (handle == nullptr) return SimFailWith(win::ERROR_INVALID_HANDLE, false);
  if (handle->ProcessId == FMachine.Process().ProcessId()) {
    *wow64Process = FMachine.Process().IsWow64();
  } else {
    // Another process reads as WOW64 only if its token says so and the machine runs 64-bit
    // Windows. A process with no token reads as false.
    const TSimToken* token = TokenLocked(handle->ProcessId);
    *wow64Process = token != nullptr && token->Wow64 && FMachine.Process().IsWindows64();
  }
  return true;
}

bool TSimSecurity::OpenProcessToken(win::HANDLE process, win::DWORD desiredAccess,
                                    win::HANDLE* token) {
  if (token == nullptr) return SimFailWith(win::ERROR_INVALID_PARAMETER, false);
  TMutexLock guard(FLock);
  win::DWORD processId = FMachine.Process().ProcessId();
  // CURRENT_PROCESS stands for the running process and skips the access check. A real handle must
  // carry either query right.
  if (process != win::CURRENT_PROCESS) {
    const THandle* handle = HandleLocked(process, false);
    if (handle == nullptr) return SimFailWith(win::ERROR_INVALID_HANDLE, false);
    if ((handle->Access &
         (win::PROCESS_QUERY_INFORMATION | win::PROCESS_QUERY_LIMITED_INFORMATION)) == 0) {
      return SimFailWith(win::ERROR_ACCESS_DENIED, false);
    }
    processId = handle->ProcessId;
  }
  // Fails for a process handle whose process has no token entry; the running process always gets
  // one.
  if (TokenLocked(processId) == nullptr) return SimFailWith(win::ERROR_INVALID_HANDLE, false);
  const uintptr_t id = FNextHandle;
  FNextHandle += 4;
  // The requested token rights are stored unchecked. GetTokenInformation, AdjustTokenPrivileges
  // and DuplicateTokenEx test them later.
  FHandles[id] = {true, processId, desiredAccess};
  *token = reinterpret_cast<win::HANDLE>(id);
  return true;
}

bool TSimSecurity::GetTokenInformation(win::HANDLE token, win::DWORD informationClass,
                                       void* information, win::DWORD informationLength,
                                       win::DWORD* returnLength) {
  TMutexLock guard(FLock);
  const THandle* handle = HandleLocked(token, true);
  if (handle == nullptr) return SimFailWith(win::ERROR_INVALID_HANDLE, false);
  if ((handle->Access & win::TOKEN_QUERY) == 0) return SimFailWith(win::ERROR_ACCESS_DENIED, false);
  const TSimToken* state = TokenLocked(handle->ProcessId);
  if (state == nullptr) return SimFailWith(win::ERROR_INVALID_HANDLE, false);

  if (informationClass == win::TokenVirtualizationEnabled) {
    // The needed size is reported before the buffer test, so a caller can pass no buffer, read the
    // size and call again.
    if (returnLength != nullptr) *returnLength = sizeof(win::DWORD);
    if (information == nullptr || informationLength < sizeof(win::DWORD)) {
      return SimFailWith(win::ERROR_BAD_LENGTH, false);
    }
    const win::DWORD enabled = state->VirtualizationEnabled ? 1 : 0;
    std::memcpy(information, &enabled, sizeof(enabled));
    return true;
  }
  if (informationClass == win::TokenIntegrityLevel) {
    // The label, then its SID: revision 1, the sub-authority count, the authority 16
    // (mandatory label) in six big-endian bytes, the sub-authorities.
    const size_t count = std::min<size_t>(state->IntegrityLabel.size(), 15);
    // With one sub-authority the SID takes 8 + 4 = 12 bytes, and the answer needs
    // sizeof(TOKEN_MANDATORY_LABEL) + 12.
    const size_t sidSize = 8 + 4 * count;
    const auto needed = static_cast<win::DWORD>(sizeof(win::TOKEN_MANDATORY_LABEL) + sidSize);
    if (returnLength != nullptr) *returnLength = needed;
    if (information == nullptr || informationLength < needed) {
      return SimFailWith(win::ERROR_INSUFFICIENT_BUFFER, false);
    }
    auto* bytes = static_cast<uint8_t*>(information);
    uint8_t* sid = bytes + sizeof(win::TOKEN_MANDATORY_LABEL);
    // The label's Sid pointer points into the caller's buffer just past the structure, so the
    // answer holds together only while that buffer lives.
    const win::TOKEN_MANDATORY_LABEL label{{sid, kSeGroupIntegrity}};
    std::memcpy(bytes, &label, sizeof(label));
    const uint8_t header[8] = {1, static_cast<uint8_t>(count), 0, 0, 0, 0, 0, 16};
    std::memcpy(sid, header, sizeof(header));
    if (count > 0) std::memcpy(sid + 8, state->IntegrityLabel.data(), 4 * count);
    return true;
  }
  // Every information class other than the two above is refused.
  return SimFailWith(win::ERROR_INVALID_PARAMETER, false);
}

// Byte 1 of a SID laid out as GetTokenInformation writes it.
uint8_t* TSimSecurity::GetSidSubAuthorityCount(void* sid) { return static_cast<uint8_t*>(sid) + 1; }

win::DWORD* TSimSecurity::GetSidSubAuthority(void* sid, win::DWORD subAuthority) {
  // Sub-authorities follow the 8-byte header as DWORDs. The index is used as given, so the caller
  // keeps it below the count.
  return reinterpret_cast<win::DWORD*>(static_cast<uint8_t*>(sid) + 8 + 4 * size_t{subAuthority});
}

bool TSimSecurity::LookupPrivilegeValueW(std::u16string_view systemName, std::u16string_view name,
                                         win::LUID* luid) {
  // Only the local machine, given as an empty systemName, is known.
  if (!systemName.empty()) return SimFailWith(win::ERROR_BAD_NETPATH, false);
  if (luid == nullptr) return SimFailWith(win::ERROR_INVALID_PARAMETER, false);
  for (size_t i = 0; i < std::size(kPrivilegeNames); ++i) {
    // The match ignores case. The LUID is the table index plus kFirstPrivilege, which is the
    // inverse of PrivilegeName.
    if (TextEqualsIgnoreCase(kPrivilegeNames[i], name)) {
      *luid = {static_cast<win::DWORD>(kFirstPrivilege + i), 0};
      return true;
    }
  }
  return SimFailWith(win::ERROR_NO_SUCH_PRIVILEGE, false);
}

bool TSimSecurity::AdjustTokenPrivileges(win::HANDLE token, bool disableAllPrivileges,
                                         const win::LUID_AND_ATTRIBUTES* newState,
                                         win::DWORD count) {
  TMutexLock guard(FLock);
  const THandle* handle = HandleLocked(token, true);
  if (handle == nullptr) return SimFailWith(win::ERROR_INVALID_HANDLE, false);
  if ((handle->Access & win::TOKEN_ADJUST_PRIVILEGES) == 0) {
    return SimFailWith(win::ERROR_ACCESS_DENIED, false);
  }
  TSimToken* state = TokenLocked(handle->ProcessId);
  if (state == nullptr) return SimFailWith(win::ERROR_INVALID_HANDLE, false);
  if (disableAllPrivileges) {
    // Disabling all leaves every privilege held but off, and newState is not read.
    for (auto& privilege : state->Privileges) privilege.second = false;
    return SimFailWith(win::ERROR_SUCCESS, true);
  }
  // A null newState with a zero count adjusts nothing and succeeds.
  if (newState == nullptr && count != 0) return SimFailWith(win::ERROR_INVALID_PARAMETER, false);
  bool allAssigned = true;
  for (win::DWORD i = 0; i < count; ++i) {
    // The LUID is turned into a name because the token keys its privileges by name.
    auto held = state->Privileges.find(std::u16string(PrivilegeName(newState[i].Luid)));
    // A privilege the token does not hold is skipped. The call then still returns true but sets
    // ERROR_NOT_ALL_ASSIGNED.
    if (held == state->Privileges.end()) {
      allAssigned = false;
    } else if ((newState[i].Attributes & win::SE_PRIVILEGE_REMOVED) != 0) {
      // A removed privilege is gone from the token, so adjusting it later counts as not assigned.
      state->Privileges.erase(held);
    } else {
      held->second = (newState[i].Attributes & win::SE_PRIVILEGE_ENABLED) != 0;
    }
  }
  return SimFailWith(allAssigned ? win::ERROR_SUCCESS : win::ERROR_NOT_ALL_ASSIGNED, true);
}

bool TSimSecurity::DuplicateTokenEx(win::HANDLE existingToken, win::DWORD desiredAccess,
                                    int impersonationLevel, int tokenType, win::HANDLE* newToken) {
  // Impersonation levels 0 to 3 run from anonymous to delegation; anything outside that range is
  // refused before the lock is taken.
  if (newToken == nullptr ||
      (tokenType != win::TokenPrimary && tokenType != win::TokenImpersonation) ||
      impersonationLevel < 0 || impersonationLevel > 3) {
    return SimFailWith(win::ERROR_INVALID_PARAMETER, false);
  }
  TMutexLock guard(FLock);
  const THandle* handle = HandleLocked(existingToken, true);
  if (handle == nullptr) return SimFailWith(win::ERROR_INVALID_HANDLE, false);
  if ((handle->Access & win::TOKEN_DUPLICATE) == 0)
    return SimFailWith(win::ERROR_ACCESS_DENIED, false);
  const TSimToken* state = TokenLocked(handle->ProcessId);
  if (state == nullptr) return SimFailWith(win::ERROR_INVALID_HANDLE, false);
  // The duplicate is a token of its own: changing it leaves the original as it is.
  const win::DWORD object = FNextTokenObject++;
  // The copy lives in FTokens under a number from FNextTokenObject. The handle's ProcessId field
  // holds that number, so TokenLocked reaches the copy through the new handle.
  FTokens[object] = *state;
  const uintptr_t id = FNextHandle;
  FNextHandle += 4;
  // The last field records whether a primary token was asked for, which HandleToken reports.
  FHandles[id] = {true, object, desiredAccess, tokenType == win::TokenPrimary};
  *newToken = reinterpret_cast<win::HANDLE>(id);
  return SimFailWith(win::ERROR_SUCCESS, true);
}

// Copies a token handle's state, kind and rights out for the caller. It checks no rights and sets
// no last error on failure.
bool TSimSecurity::HandleToken(win::HANDLE token, TSimToken& state, bool& primary,
                               win::DWORD& access) {
  TMutexLock guard(FLock);
  const THandle* handle = HandleLocked(token, true);
  if (handle == nullptr) return false;
  const TSimToken* known = TokenLocked(handle->ProcessId);
  if (known == nullptr) return false;
  state = *known;
  primary = handle->Primary;
  access = handle->Access;
  return true;
}

bool TSimSecurity::CloseHandle(win::HANDLE handle) {
  TMutexLock guard(FLock);
  // Closes process and token handles alike. A duplicated token's state stays in FTokens after its
  // handle is closed.
  if (FHandles.erase(reinterpret_cast<uintptr_t>(handle)) == 0) {
    return SimFailWith(win::ERROR_INVALID_HANDLE, false);
  }
  return true;
}
