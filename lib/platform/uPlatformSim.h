// The simulated Windows machine: a model of the platform areas in portable C++, whose state
// tests set and inspect. One TSimMachine holds the areas, and each area consults the others
// through it as Windows does: the running process's token decides what its file calls may
// change, its bitness decides Wow64 redirection, the clock drives the message loop's timers.
// Each Sim area is thread-safe like the real one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/platform/uPlatform.h"
#include "lib/platform/uThreadSafety.h"

class TSimMachine;

// Page memory with a commit limit. Allocations start on a 64 KiB boundary (the allocation
// granularity) and committed pages come zeroed, as on Windows.
class TSimMemory final : public TPlatformMemory {
 public:
  static constexpr size_t kPageSize = 4096;
  static constexpr size_t kAllocationGranularity = 65536;

  void* VirtualAlloc(void* address, size_t size, win::DWORD allocationType,
                     win::DWORD protect) override;
  bool VirtualFree(void* address, size_t size, win::DWORD freeType) override;
  // The host process's allocator figure: the Sim runs inside a real process whose heap it is.
  uint64_t HeapBytesInUse() override;

  // The most bytes that may be committed at once; allocations beyond fail with
  // ERROR_NOT_ENOUGH_MEMORY. Unlimited by default.
  void SetCommitLimit(uint64_t bytes);
  uint64_t BytesCommitted() const;
  size_t AllocationCount() const;
  // Number of VirtualAlloc calls made, successful or not.
  uint64_t AllocCalls() const { return FAllocCalls.load(); }

 private:
  // A block handed out: its committed size and the host memory that holds it.
  struct TAllocation {
    size_t Committed = 0;
    void* Host = nullptr;
    size_t HostSize = 0;
  };
  // The host's side, one per host (uPlatformSimMemoryLinux.cpp, uPlatformSimMemoryWin32.cpp):
  // `size` bytes on an allocation-granularity boundary that read as zero, with the host memory
  // that holds them recorded in the allocation; null when the host has none. Free gives that
  // memory back.
  static void* HostBlockAllocate(size_t size, TAllocation& allocation);
  static void HostBlockFree(const TAllocation& allocation);
  mutable TMutex FLock;
  std::map<void*, TAllocation> FAllocations GUARDED_BY(FLock);
  uint64_t FCommitted GUARDED_BY(FLock) = 0;
  uint64_t FCommitLimit GUARDED_BY(FLock) = UINT64_MAX;
  std::atomic<uint64_t> FAllocCalls{0};
};

// A process of the Sim machine as its access token describes it.
struct TSimToken {
  // Sub-authorities of the mandatory label's SID (S-1-16-...): normally one, the integrity
  // level's relative id.
  std::vector<win::DWORD> IntegrityLabel = {win::SECURITY_MANDATORY_MEDIUM_RID};
  bool VirtualizationEnabled = false;
  // Held privileges by name, with whether each is enabled; a standard user's by default.
  std::map<std::u16string, bool> Privileges = {{u"SeShutdownPrivilege", false},
                                               {u"SeChangeNotifyPrivilege", true},
                                               {u"SeUndockPrivilege", false},
                                               {u"SeIncreaseWorkingSetPrivilege", false},
                                               {u"SeTimeZonePrivilege", false}};
  // A 32-bit process on 64-bit Windows (other processes; the running process follows
  // TSimProcess::Bitness).
  bool Wow64 = false;

  // The integrity level: the label's last sub-authority; 0 without a label.
  win::DWORD IntegrityRid() const { return IntegrityLabel.empty() ? 0 : IntegrityLabel.back(); }
  // High integrity or above: an administrator's elevated process.
  bool Elevated() const { return IntegrityRid() >= win::SECURITY_MANDATORY_HIGH_RID; }
};

// Bitness of the simulated Windows and of the process running on it.
enum class TSimBitness {
  Windows32,           // 32-bit Windows, 32-bit process
  Windows64Process32,  // a 32-bit process on 64-bit Windows (Wow64): the installer's case
  Windows64Process64,
};

// The running process and the machine it runs on: its executable path, command line, process
// id, bitness and that of Windows, the Wow64 file-system redirection of each of its threads,
// the computer name, a debugger that can be attached, the debugger output, and stable small
// thread ids.
// By default a 32-bit process on 64-bit Windows with redirection on.
class TSimProcess final : public TPlatformProcess {
 public:
  explicit TSimProcess(TSimMachine& machine);
  ~TSimProcess() override;
  TSimProcess(const TSimProcess&) = delete;
  TSimProcess& operator=(const TSimProcess&) = delete;
  std::u16string GetModuleFileNameW(void* module) override;
  // The command line set with SetCommandLine; until then the host process's own (its real
  // arguments joined as a Windows command line, HostCommandLine).
  std::u16string GetCommandLineW() override;
  bool IsDebuggerPresent() override { return FDebuggerPresent.load(); }
  void OutputDebugStringW(std::u16string_view text) override;
  void DebugBreak() override { FDebugBreaks.fetch_add(1); }
  win::DWORD GetCurrentThreadId() override;
  win::HANDLE GetCurrentProcess() override { return win::CURRENT_PROCESS; }
  win::DWORD GetCurrentProcessId() override { return FProcessId.load(); }
  int ProcessBitness() override { return Bitness() == TSimBitness::Windows64Process64 ? 64 : 32; }
  bool Wow64DisableWow64FsRedirection(void** oldValue) override;
  bool Wow64RevertWow64FsRedirection(void* oldValue) override;
  bool GetComputerNameW(char16_t* buffer, win::DWORD* size) override;
  // The folders of a default installation: C:\Program Files (the x86 one for a 32-bit process
  // on 64-bit Windows), C:\Windows, C:\Windows\System32, C:\ProgramData and the user's
  // AppData folders. Folders are created through the machine's files, as the process.
  bool SHGetSpecialFolderPathW(char16_t* path, int csidl, bool create) override;
  bool CreateProcessW(std::u16string_view applicationName, char16_t* commandLine,
                      win::DWORD creationFlags, const void* environment,
                      std::u16string_view currentDirectory, const win::STARTUPINFOW* startupInfo,
                      win::PROCESS_INFORMATION* processInformation) override;
  bool CreateProcessAsUserW(win::HANDLE token, std::u16string_view applicationName,
                            char16_t* commandLine, win::DWORD creationFlags,
                            const void* environment, std::u16string_view currentDirectory,
                            const win::STARTUPINFOW* startupInfo,
                            win::PROCESS_INFORMATION* processInformation) override;
  win::DWORD WaitForSingleObject(win::HANDLE handle, win::DWORD milliseconds) override;
  bool GetExitCodeProcess(win::HANDLE process, win::DWORD* exitCode) override;
  bool ShellExecuteExW(win::SHELLEXECUTEINFOW* info) override;
  bool CloseHandle(win::HANDLE handle) override;

  // A process that the running program started, as the machine recorded it.
  struct TStarted {
    win::DWORD ProcessId = 0;
    std::u16string Image;        // the executable's full path
    std::u16string CommandLine;  // as handed over
    win::DWORD CreationFlags = 0;
    TSimToken Token;                  // what it runs under
    std::u16string CurrentDirectory;  // the folder it started in
    // The strings of the environment block it was given; none when it inherited the caller's.
    std::optional<std::vector<std::u16string>> Environment;
    std::u16string Verb;       // the shell's verb; empty when started with CreateProcessW
    int32_t ShowCommand = -1;  // the shell's show mode; -1 when started with CreateProcessW
  };
  // How started processes of an executable end: with this exit code, after this many
  // milliseconds of the machine's clock (kRunsUntilEnded: when a test calls EndProcess).
  struct TExitScript {
    win::DWORD ExitCode = 0;
    uint64_t RunsForMs = 0;
  };
  static constexpr uint64_t kRunsUntilEnded = UINT64_MAX;
  // For executables of this file name (ignoring case; empty: every other one). Without a
  // script a started process ends at once with exit code 0.
  void SetExitScript(std::u16string_view imageFileName, TExitScript script);
  void EndProcess(win::DWORD processId, win::DWORD exitCode);
  std::vector<TStarted> Started() const;
  // The answers of the consent prompt that "runas" shows a process that is not elevated, one
  // per prompt; when none is left, consent is given.
  void SetConsentAnswers(std::vector<bool> answers);
  int ConsentPrompts() const;
  size_t OpenProcessHandleCount() const;

  void SetModuleFileName(std::u16string path);
  void SetCommandLine(std::u16string commandLine);
  void SetDebuggerPresent(bool present) { FDebuggerPresent = present; }
  std::vector<std::u16string> DebugOutput() const;
  uint64_t DebugBreaks() const { return FDebugBreaks.load(); }
  void SetProcessId(win::DWORD id) { FProcessId = id; }
  win::DWORD ProcessId() const { return FProcessId.load(); }
  void SetBitness(TSimBitness bitness) { FBitness = bitness; }
  TSimBitness Bitness() const { return FBitness.load(); }
  bool IsWindows64() const { return Bitness() != TSimBitness::Windows32; }
  // A 32-bit process on 64-bit Windows.
  bool IsWow64() const { return Bitness() == TSimBitness::Windows64Process32; }
  // Paths under the system folder are redirected for the calling thread: a Wow64 process
  // whose thread has not switched redirection off.
  bool Wow64RedirectionActive() const;
  void SetComputerName(std::u16string name);

 private:
  struct TChild;
  // Resolves the image, checks it and the folder, and records the new process; false with
  // the last error.
  bool Start(std::u16string_view applicationName, std::u16string_view commandLine,
             win::DWORD creationFlags, const void* environment,
             std::u16string_view currentDirectory, const TSimToken& token, std::u16string verb,
             int32_t showCommand, win::PROCESS_INFORMATION* processInformation);
  // The file an image name reaches, with ".exe" added when it has no extension and the
  // search folders for a bare name; empty when there is none (the last error set).
  std::u16string FindImage(std::u16string_view name, std::u16string_view firstFolder);
  // The child of a handle of this area; null when unknown.
  TChild* ChildLocked(win::HANDLE handle, bool processOnly) REQUIRES(FChildrenLock);
  bool EndedLocked(const TChild& child, uint64_t now) const REQUIRES(FChildrenLock);

  TSimMachine& FMachine;
  mutable TMutex FChildrenLock;
  std::condition_variable FChildEnded;  // with FChildrenLock
  // By process id.
  std::map<win::DWORD, std::unique_ptr<TChild>> FChildren GUARDED_BY(FChildrenLock);
  // By handle: the process id and whether the handle is its thread's.
  std::map<uintptr_t, std::pair<win::DWORD, bool>> FProcessHandles GUARDED_BY(FChildrenLock);
  // By upper-case name.
  std::map<std::u16string, TExitScript> FExitScripts GUARDED_BY(FChildrenLock);
  std::deque<bool> FConsentAnswers GUARDED_BY(FChildrenLock);
  int FConsentPrompts GUARDED_BY(FChildrenLock) = 0;
  win::DWORD FNextChildId GUARDED_BY(FChildrenLock) = 6000;
  uintptr_t FNextProcessHandle GUARDED_BY(FChildrenLock) = 0x400000;
  mutable TMutex FLock;
  std::u16string FModuleFileName GUARDED_BY(FLock) =
      u"C:\\Users\\User\\Downloads\\VardenoSetup.exe";
  std::optional<std::u16string> FCommandLine GUARDED_BY(FLock);  // unset: the host's
  std::vector<std::u16string> FDebugOutput GUARDED_BY(FLock);
  std::u16string FComputerName GUARDED_BY(FLock) = u"SIMPC";
  // Threads that switched it off.
  std::map<std::thread::id, bool> FRedirectionOff GUARDED_BY(FLock);
  std::atomic<bool> FDebuggerPresent{false};
  std::atomic<uint64_t> FDebugBreaks{0};
  std::atomic<win::DWORD> FProcessId{5236};
  std::atomic<TSimBitness> FBitness{TSimBitness::Windows64Process32};
};

// Real time by default; once driven, time moves only through Advance and Sleep, and each
// move lets the message loop see the timers that came due.
class TSimClock final : public TPlatformClock {
 public:
  explicit TSimClock(TSimMachine& machine) : FMachine(machine) {}
  uint64_t GetTickCount64() override;
  int64_t QueryPerformanceCounter() override;
  int64_t QueryPerformanceFrequency() override { return 10'000'000; }
  uint64_t GetSystemTimeAsFileTime() override;
  void Sleep(win::DWORD milliseconds) override;

  // Freezes the clock at its current reading; from then on only Advance and Sleep move it.
  void SetDriven(bool driven);
  void Advance(uint64_t milliseconds);
  // Sets the wall-clock time (a FILETIME value); the clock becomes driven.
  void SetSystemTime(uint64_t fileTime);
  bool IsDriven() const { return FDriven.load(); }

 private:
  uint64_t RealTicks100ns() const;
  uint64_t RealFileTime() const;

  TSimMachine& FMachine;

  std::atomic<bool> FDriven{false};
  std::atomic<uint64_t> FTicks100ns{0};  // while driven
  std::atomic<uint64_t> FFileTime{0};    // while driven
};

// A Windows file system on host folders: each drive letter maps to a host folder (C: to
// "C" under the Sim's root, a fresh temporary folder unless one is given). Names match without
// case as on Windows (FileNameUpper, lib/platform/uPlatformText.h); the read-only, hidden, system
// and archive attributes, open handles with their access and share modes (a file held open
// elsewhere is in use exactly as on Windows) and the renames scheduled for the next start live in
// the model. Paths with the long-path prefix, relative paths (to the current folder C:\) and "." /
// ".." parts are understood; UNC paths are not reachable (ERROR_BAD_NETPATH). Thread-safe.
//
// The machine's volumes and DOS devices: every mapped drive is a volume with a GUID name and
// a device (C: is \Device\HarddiskVolume2); a DOS device may also point at a folder of another
// drive (\??\C:\Work, a substituted drive), and paths on such a drive reach that folder.
// Windows lives in C:\Windows: System32 holds shell32.dll, whose file version is the Windows
// version (10.0 unless set); on 64-bit Windows SysWOW64 holds the 32-bit copy, and for a
// thread of a 32-bit process with redirection on (see TSimProcess) C:\Windows\System32
// reaches SysWOW64 and C:\Windows\sysnative reaches System32.
//
// Access follows the running process's token: below C:\Windows (system32\drivers included),
// C:\Program Files and C:\Program Files (x86) only a process at high integrity or above may
// create, change, move or delete anything; a standard user's calls fail there with
// ERROR_ACCESS_DENIED, and so does scheduling any rename for the next start (it writes to the
// machine's part of the registry). A 32-bit process with virtualization on writes such files
// into its user's VirtualStore (C:\Users\User\AppData\Local\VirtualStore\...) instead, and
// then reads them from there; executable images (.exe, .dll, .sys, ...) are not virtualized.
//
// Names follow the Win32 rules: a prefixed path (\\?\) is taken as it stands, so an empty
// part is an invalid name, and \\?\C: names the volume device, not the root folder; a
// separator after a file's name is an invalid name; listings come in NTFS order (names
// compared upper-cased).
class TSimFiles final : public TPlatformFiles {
 public:
  // A rename scheduled for the next start, as Windows keeps it: NT path texts ("\??\C:\x"),
  // an empty target for a deletion.
  struct TPendingRename {
    std::u16string Source;
    std::u16string Target;
    bool ReplaceExisting;
  };

  // The machine's process decides Wow64 redirection and the bitness of Windows, its token
  // what may be changed. The drives live under hostRoot (a fresh temporary folder if empty).
  explicit TSimFiles(TSimMachine& machine, std::filesystem::path hostRoot = {});
  ~TSimFiles() override;
  TSimFiles(const TSimFiles&) = delete;
  TSimFiles& operator=(const TSimFiles&) = delete;

  win::HANDLE CreateFileW(std::u16string_view fileName, win::DWORD desiredAccess,
                          win::DWORD shareMode, win::DWORD creationDisposition,
                          win::DWORD flagsAndAttributes) override;
  bool CloseHandle(win::HANDLE handle) override;
  bool ReadFile(win::HANDLE file, void* buffer, win::DWORD bytesToRead,
                win::DWORD* bytesRead) override;
  bool WriteFile(win::HANDLE file, const void* buffer, win::DWORD bytesToWrite,
                 win::DWORD* bytesWritten) override;
  bool GetFileSizeEx(win::HANDLE file, int64_t* size) override;
  bool SetFilePointerEx(win::HANDLE file, int64_t distance, int64_t* newPosition,
                        win::DWORD moveMethod) override;
  bool SetEndOfFile(win::HANDLE file) override;
  bool GetFileInformationByHandle(win::HANDLE file,
                                  win::BY_HANDLE_FILE_INFORMATION* information) override;
  win::DWORD GetFileAttributesW(std::u16string_view fileName) override;
  bool SetFileAttributesW(std::u16string_view fileName, win::DWORD attributes) override;
  bool CreateDirectoryW(std::u16string_view pathName) override;
  bool RemoveDirectoryW(std::u16string_view pathName) override;
  bool DeleteFileW(std::u16string_view fileName) override;
  bool CopyFileW(std::u16string_view existingFileName, std::u16string_view newFileName,
                 bool failIfExists) override;
  bool MoveFileExW(std::u16string_view existingFileName,
                   std::optional<std::u16string_view> newFileName, win::DWORD flags) override;
  win::HANDLE FindFirstFileW(std::u16string_view fileName, win::WIN32_FIND_DATAW* data) override;
  bool FindNextFileW(win::HANDLE find, win::WIN32_FIND_DATAW* data) override;
  bool FindClose(win::HANDLE find) override;
  win::DWORD QueryDosDeviceW(std::u16string_view deviceName, char16_t* targetPath,
                             win::DWORD maxChars) override;
  win::HANDLE FindFirstVolumeW(char16_t* volumeName, win::DWORD bufferLength) override;
  bool FindNextVolumeW(win::HANDLE findVolume, char16_t* volumeName,
                       win::DWORD bufferLength) override;
  bool FindVolumeClose(win::HANDLE findVolume) override;
  bool GetVolumeNameForVolumeMountPointW(std::u16string_view volumeMountPoint, char16_t* volumeName,
                                         win::DWORD bufferLength) override;
  win::DWORD GetSystemDirectoryW(char16_t* buffer, win::DWORD size) override;
  win::NTSTATUS NtOpenSymbolicLinkObject(win::HANDLE* linkHandle, win::DWORD desiredAccess,
                                         const win::OBJECT_ATTRIBUTES* objectAttributes) override;
  win::NTSTATUS NtQuerySymbolicLinkObject(win::HANDLE linkHandle, win::UNICODE_STRING* linkTarget,
                                          win::DWORD* returnedLength) override;
  win::NTSTATUS NtClose(win::HANDLE handle) override;

  // Maps a drive letter to a host folder (created when missing). A letter without a DOS
  // device becomes a new volume.
  void MapDrive(char16_t letter, const std::filesystem::path& hostFolder);
  // Adds a volume ("Volume{...}", enumerated after the others) on a device
  // ("\Device\HarddiskVolume7") and its DOS device, without a drive letter.
  void AddVolume(std::u16string volumeName, std::u16string device);
  // Sets the target of a DOS device; an empty target removes the device. A drive whose
  // target is \??\ and a folder of another drive is a substituted drive.
  void DefineDosDevice(std::u16string name, std::u16string target);
  // Sets the file version of shell32.dll in the system folders (in both of them on 64-bit
  // Windows), which is the Windows version.
  void SetWindowsVersion(uint16_t major, uint16_t minor, uint16_t build = 0);
  // Writes a file with its folders, as the machine's set-up would; no Wow64 redirection.
  void MakeFile(std::u16string_view fileName, const std::vector<uint8_t>& content);
  // The host path a Windows path reaches (parts that do not exist yet keep their spelling);
  // empty when the path is not reachable.
  std::filesystem::path HostPath(std::u16string_view fileName);
  std::vector<TPendingRename> PendingFileRenameOperations() const;
  // Carries out the scheduled renames in order, as the next Windows start does, after every
  // handle has been closed. Returns how many failed (their files stay where they are).
  int Restart();
  size_t OpenHandleCount() const;

 private:
  struct TResolved;
  struct TOpenFile;
  struct TSearch;

  bool Resolve(std::u16string_view fileName, TResolved& resolved, bool redirect = true)
      REQUIRES(FLock);
  // Whether the running process may create or change `target`; a virtualized write moves
  // `target` into the VirtualStore (creating its folders). False with ERROR_ACCESS_DENIED.
  bool MayChange(TResolved& target, bool virtualize = true) REQUIRES(FLock);
  void AddVolumeLocked(std::u16string volumeName, std::u16string device) REQUIRES(FLock);
  void WriteWindowsFilesLocked() REQUIRES(FLock);
  void MakeFileLocked(std::u16string_view fileName, const std::vector<uint8_t>& content)
      REQUIRES(FLock);
  win::DWORD AttributesOf(const TResolved& resolved) const REQUIRES(FLock);
  bool InUse(const std::filesystem::path& host, win::DWORD access, win::DWORD share) const
      REQUIRES(FLock);
  bool BlocksDelete(const std::filesystem::path& host) const REQUIRES(FLock);
  bool MoveNow(const TResolved& from, const TResolved& to, bool replace, bool allowCopy)
      REQUIRES(FLock);
  void EnsureRoot() REQUIRES(FLock);

  mutable TMutex FLock;
  std::filesystem::path FRoot GUARDED_BY(FLock);
  bool FOwnsRoot GUARDED_BY(FLock) = false;
  std::map<char16_t, std::filesystem::path> FDrives GUARDED_BY(FLock);
  // Files with set attributes.
  std::map<std::filesystem::path, win::DWORD> FAttributes GUARDED_BY(FLock);
  std::map<uintptr_t, std::unique_ptr<TOpenFile>> FHandles GUARDED_BY(FLock);
  std::map<uintptr_t, std::unique_ptr<TSearch>> FSearches GUARDED_BY(FLock);
  std::vector<TPendingRename> FPending GUARDED_BY(FLock);
  uintptr_t FNextHandle GUARDED_BY(FLock) = 0x100;
  TSimMachine& FMachine;
  // DOS devices by upper-case name: the name as defined and its target.
  std::map<std::u16string, std::pair<std::u16string, std::u16string>> FDosDevices GUARDED_BY(FLock);
  // Each volume's name and device.
  std::vector<std::pair<std::u16string, std::u16string>> FVolumes GUARDED_BY(FLock);
  int FNextVolumeNumber GUARDED_BY(FLock) = 2;
  std::map<uintptr_t, size_t> FVolumeSearches GUARDED_BY(FLock);  // next volume
  std::map<uintptr_t, std::u16string> FLinks GUARDED_BY(FLock);   // open link targets
  uint16_t FWindowsVersion[3] GUARDED_BY(FLock) = {10, 0, 19041};
};

// The machine's processes by id and their tokens. The running process (TSimProcess's id)
// starts as a standard user at medium integrity. A process may open another of higher
// integrity only for limited queries. Thread-safe.
class TSimSecurity final : public TPlatformSecurity {
 public:
  explicit TSimSecurity(TSimMachine& machine) : FMachine(machine) {}

  win::HANDLE OpenProcess(win::DWORD desiredAccess, bool inheritHandle,
                          win::DWORD processId) override;
  bool IsWow64Process(win::HANDLE process, bool* wow64Process) override;
  bool OpenProcessToken(win::HANDLE process, win::DWORD desiredAccess, win::HANDLE* token) override;
  bool GetTokenInformation(win::HANDLE token, win::DWORD informationClass, void* information,
                           win::DWORD informationLength, win::DWORD* returnLength) override;
  uint8_t* GetSidSubAuthorityCount(void* sid) override;
  win::DWORD* GetSidSubAuthority(void* sid, win::DWORD subAuthority) override;
  bool LookupPrivilegeValueW(std::u16string_view systemName, std::u16string_view name,
                             win::LUID* luid) override;
  bool AdjustTokenPrivileges(win::HANDLE token, bool disableAllPrivileges,
                             const win::LUID_AND_ATTRIBUTES* newState, win::DWORD count) override;
  bool DuplicateTokenEx(win::HANDLE existingToken, win::DWORD desiredAccess, int impersonationLevel,
                        int tokenType, win::HANDLE* newToken) override;
  bool CloseHandle(win::HANDLE handle) override;

  // What a token handle stands for: its token, whether it is a primary token and the access
  // it was opened with; false for a handle that is not an open token handle.
  bool HandleToken(win::HANDLE token, TSimToken& state, bool& primary, win::DWORD& access);
  // The token of a process (a default one for the running process); adds or replaces a
  // process with its token.
  TSimToken Token(win::DWORD processId) const;
  void SetToken(win::DWORD processId, TSimToken token);
  size_t OpenHandleCount() const;

 private:
  struct THandle {
    bool IsToken;
    win::DWORD ProcessId;  // or a duplicated token's own number
    win::DWORD Access;
    bool Primary = true;
  };

  TSimToken* TokenLocked(win::DWORD processId) REQUIRES(FLock);
  const THandle* HandleLocked(win::HANDLE handle, bool token) REQUIRES(FLock);

  TSimMachine& FMachine;
  mutable TMutex FLock;
  std::map<win::DWORD, TSimToken> FTokens GUARDED_BY(FLock);
  std::map<uintptr_t, THandle> FHandles GUARDED_BY(FLock);
  uintptr_t FNextHandle GUARDED_BY(FLock) = 0x10000;
  // Duplicated tokens live in FTokens under numbers no process has.
  win::DWORD FNextTokenObject GUARDED_BY(FLock) = 0xF0000000;
};

// Version resources read from the PE files of the Sim's file system (through its files, so
// redirection and sharing apply), and the running executable's named resources: those a test
// adds in memory, then those of the resource table (lib/formats/uResourceTable.h) appended to
// a host file, by default the host executable (read when first needed). Only module null (the
// running executable) has resources; table resources are of type RT_RCDATA. A resource stays
// loaded, at the same address, as long as the Sim lives. Thread-safe.
class TSimResources final : public TPlatformResources {
 public:
  explicit TSimResources(TSimMachine& machine);
  ~TSimResources() override;
  TSimResources(const TSimResources&) = delete;
  TSimResources& operator=(const TSimResources&) = delete;

  win::HRSRC FindResourceW(win::HMODULE module, std::u16string_view name, uint16_t type) override;
  win::HGLOBAL LoadResource(win::HMODULE module, win::HRSRC resource) override;
  const void* LockResource(win::HGLOBAL loaded) override;
  win::DWORD SizeofResource(win::HMODULE module, win::HRSRC resource) override;

  // Adds a resource of the running executable, or replaces one of the same name and type.
  void AddResource(std::u16string_view name, std::vector<uint8_t> bytes,
                   uint16_t type = win::RT_RCDATA);
  // Removes a resource added in memory (table resources stay).
  void RemoveResource(std::u16string_view name, uint16_t type = win::RT_RCDATA);
  // The host file whose appended table holds the executable's resources; an empty path: none.
  void SetExecutableFile(std::filesystem::path hostFile);
  // Names of the resources found with FindResourceW, in call order (failed look-ups too).
  std::vector<std::u16string> Lookups() const;

  win::DWORD GetFileVersionInfoSizeW(std::u16string_view fileName) override;
  bool GetFileVersionInfoW(std::u16string_view fileName, win::DWORD length, void* data) override;
  bool VerQueryValueW(const void* block, std::u16string_view subBlock, void** buffer,
                      win::DWORD* length) override;

 private:
  struct TResource;

  // The version information block of a file; false with the last error set.
  bool ReadBlock(std::u16string_view fileName, std::vector<uint8_t>& block);
  void ReadTableLocked() REQUIRES(FLock);
  TResource* KnownLocked(win::HRSRC resource) REQUIRES(FLock);

  TSimMachine& FMachine;
  mutable TMutex FLock;
  // By type and upper-case name: Windows matches resource names without case (it stores them
  // upper-cased).
  std::map<std::pair<uint16_t, std::u16string>, TResource*> FAdded GUARDED_BY(FLock);
  std::map<std::pair<uint16_t, std::u16string>, TResource*> FTable GUARDED_BY(FLock);
  // Every resource ever handed out, replaced and removed ones too, so handles stay valid.
  std::vector<std::unique_ptr<TResource>> FAll GUARDED_BY(FLock);
  std::filesystem::path FExecutableFile GUARDED_BY(FLock);
  bool FTableRead GUARDED_BY(FLock) = false;
  std::vector<std::u16string> FLookups GUARDED_BY(FLock);
};

// The user-interface area: window classes, windows and the message queue of each thread, as
// user32 keeps them. A window belongs to the thread that created it, and its procedure runs
// on that thread: a posted message when the thread takes and dispatches it, a sent one at
// once from the same thread or, from another thread, when the window's thread next takes
// messages, while the sender waits (SendMessageTimeoutW gives up after its time-out on the
// machine's clock, so a driven clock makes it testable without waiting). Timers post WM_TIMER
// when they are due on the machine's clock and the queue holds nothing else. Dispatched
// messages are recorded, and the passes of the message loop (PeekMessageW calls with PM_REMOVE
// that find the queue empty) are counted. Thread-safe.
class TSimUser final : public TPlatformUser {
 public:
  explicit TSimUser(TSimMachine& machine);
  ~TSimUser() override;
  TSimUser(const TSimUser&) = delete;
  TSimUser& operator=(const TSimUser&) = delete;

  bool PeekMessageW(win::MSG* message, win::HWND window, uint32_t filterMin, uint32_t filterMax,
                    uint32_t removeMessage) override;
  bool TranslateMessage(const win::MSG* message) override;
  intptr_t DispatchMessageW(const win::MSG* message) override;
  int GetMessageW(win::MSG* message, win::HWND window, uint32_t filterMin,
                  uint32_t filterMax) override;
  uint16_t RegisterClassExW(const win::WNDCLASSEXW* windowClass) override;
  bool UnregisterClassW(std::u16string_view className, win::HMODULE instance) override;
  win::HWND CreateWindowExW(win::DWORD exStyle, std::u16string_view className,
                            std::u16string_view windowName, win::DWORD style, int x, int y,
                            int width, int height, win::HWND parent, win::HMODULE instance,
                            void* param) override;
  bool DestroyWindow(win::HWND window) override;
  bool IsWindow(win::HWND window) override;
  intptr_t DefWindowProcW(win::HWND window, uint32_t message, uintptr_t wParam,
                          intptr_t lParam) override;
  intptr_t SetWindowLongPtrW(win::HWND window, int index, intptr_t value) override;
  intptr_t GetWindowLongPtrW(win::HWND window, int index) override;
  win::HWND FindWindowW(const char16_t* className, const char16_t* windowName) override;
  win::DWORD GetWindowThreadProcessId(win::HWND window, win::DWORD* processId) override;
  bool PostMessageW(win::HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  bool PostThreadMessageW(win::DWORD threadId, uint32_t message, uintptr_t wParam,
                          intptr_t lParam) override;
  void PostQuitMessage(int exitCode) override;
  intptr_t SendMessageW(win::HWND window, uint32_t message, uintptr_t wParam,
                        intptr_t lParam) override;
  intptr_t SendMessageTimeoutW(win::HWND window, uint32_t message, uintptr_t wParam,
                               intptr_t lParam, uint32_t flags, uint32_t timeout,
                               uintptr_t* result) override;
  uintptr_t SetTimer(win::HWND window, uintptr_t id, uint32_t elapse,
                     win::TIMERPROC timerProc) override;
  bool KillTimer(win::HWND window, uintptr_t id) override;
  win::DWORD GetQueueStatus(uint32_t flags) override;
  // Dialogs answer at once from the script (SetDialogAnswers) and are recorded; no window is
  // made and no message of the thread is served meanwhile.
  int MessageBoxW(win::HWND owner, std::u16string_view text, std::u16string_view caption,
                  uint32_t type) override;
  win::HRESULT TaskDialogIndirect(const TTaskDialogConfig& config, int* button) override;
  // Needs SeShutdownPrivilege enabled in the running process's token (else
  // ERROR_PRIVILEGE_NOT_HELD). Recorded; a test carries a restart out with TSimFiles::Restart.
  bool ExitWindowsEx(uint32_t flags, win::DWORD reason) override;
  bool ShowWindow(win::HWND window, int command) override;
  bool IsWindowVisible(win::HWND window) override;
  bool SetWindowPos(win::HWND window, win::HWND insertAfter, int x, int y, int width, int height,
                    uint32_t flags) override;
  // The screen is 1920 x 1080 unless set.
  int GetSystemMetrics(int index) override;
  // PNG images (8 bits a sample, grey, RGB, grey with alpha or RGBA, not interlaced).
  win::HRESULT DecodeImage(std::span<const uint8_t> bytes, TDecodedImage& image) override;
  // Recorded in the window's state. A window that becomes visible waits for WM_PAINT, which
  // its thread takes when nothing is posted, as on Windows.
  bool PaintImage(win::HWND window, const TDecodedImage& image) override;
  void SetScreenSize(int width, int height);
  // While not 0, CreateWindowExW fails with this error (a desktop without room for another
  // window: ERROR_NOT_ENOUGH_MEMORY).
  void SetWindowCreationError(win::DWORD error);

  // A window of the running process as it stands: title, styles (WS_EX_TOPMOST follows
  // SetWindowPos), place, size and visibility. False for a window that does not exist.
  struct TWindowState {
    std::u16string ClassName;
    std::u16string Title;
    win::DWORD Style = 0;
    win::DWORD ExStyle = 0;
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
    bool Visible = false;
    int TimesShown = 0;  // changes from hidden to visible
    int Paints = 0;      // PaintImage calls
    int PaintedWidth = 0;
    int PaintedHeight = 0;
    // The painted picture's pixel at (PaintedWidth / 2, PaintedHeight / 2), as 0xAARRGGBB.
    uint32_t PaintedCentre = 0;
    // The last paint filled what the picture did not cover with the form's background.
    bool PaintedBackground = false;
  };
  bool WindowState(win::HWND window, TWindowState& state) const;

  // A dialog as it was shown: a message box (its MB_* type) or a task dialog (its TDF_* flags,
  // icon and buttons), and the answer it gave.
  struct TShownDialog {
    bool TaskDialog = false;
    win::HWND Owner = nullptr;
    std::u16string Caption;
    std::u16string Text;
    uint32_t Type = 0;
    uint16_t Icon = 0;
    win::DWORD CommonButtons = 0;
    std::vector<TTaskDialogButton> Buttons;
    int Answer = 0;
  };
  // The answers of the next dialogs, in order: a task dialog's button number (IDCANCEL:
  // dismissed), a message box's IDOK, IDYES, ... With none left, a message box answers its
  // first button (IDOK, IDYES for MB_YESNO) and a task dialog is dismissed (IDCANCEL).
  void SetDialogAnswers(std::vector<int> answers);
  std::vector<TShownDialog> ShownDialogs() const;
  struct TExitRequest {
    uint32_t Flags = 0;
    win::DWORD Reason = 0;
  };
  // The ExitWindowsEx calls that succeeded.
  std::vector<TExitRequest> ExitRequests() const;

  // A top-level window of another process of the machine. What is sent to it gets 0 and what
  // is posted to it is dropped here (its own process serves it).
  win::HWND AddForeignWindow(std::u16string className, std::u16string title, win::DWORD processId,
                             win::DWORD threadId);
  void RemoveForeignWindow(win::HWND window);
  // Queues a message as PostMessageW would (for its window's thread, else the calling one).
  void PostMessage(const win::MSG& message);
  std::vector<win::MSG> Dispatched() const;
  uint64_t MessageLoopPasses() const { return FPasses.load(); }
  // The running process's windows.
  size_t WindowCount() const;
  // The machine's clock moved: waiting threads look at their timers and time-outs again.
  void ClockMoved();

 private:
  struct TWindow;
  struct TSent;
  struct TQueue;
  struct TTimer;

  TQueue& QueueLocked(win::DWORD threadId) REQUIRES(FLock);
  TWindow* WindowLocked(win::HWND window) REQUIRES(FLock);
  // The GWLP_USERDATA slot of a window; null with the last error for another window or index.
  intptr_t* UserDataLocked(win::HWND window, int index) REQUIRES(FLock);
  // Runs the messages sent to the calling thread (the lock is released while a procedure
  // runs). Takes and gives back the held lock.
  void RunSentLocked(TMutexLock& lock, win::DWORD threadId) REQUIRES(FLock);
  // The next waiting message of the thread for the filter, as PeekMessageW takes it.
  bool TakeLocked(win::DWORD threadId, win::MSG* message, win::HWND window, uint32_t filterMin,
                  uint32_t filterMax, bool remove) REQUIRES(FLock);
  // Milliseconds until the thread's next timer is due; UINT64_MAX for none.
  uint64_t NextTimerDueLocked(win::DWORD threadId) const REQUIRES(FLock);
  intptr_t Call(win::HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);

  TSimMachine& FMachine;
  mutable TMutex FLock;
  std::condition_variable FChanged;                                   // with FLock
  std::map<std::u16string, win::WNDPROC> FClasses GUARDED_BY(FLock);  // by upper-case name
  std::map<uintptr_t, std::unique_ptr<TWindow>> FWindows GUARDED_BY(FLock);
  std::map<win::DWORD, std::unique_ptr<TQueue>> FQueues GUARDED_BY(FLock);  // by thread id
  std::vector<TTimer> FTimers GUARDED_BY(FLock);
  std::vector<win::MSG> FDispatched GUARDED_BY(FLock);
  int FScreenWidth GUARDED_BY(FLock) = 1920;
  int FScreenHeight GUARDED_BY(FLock) = 1080;
  win::DWORD FWindowCreationError GUARDED_BY(FLock) = 0;
  std::vector<int> FDialogAnswers GUARDED_BY(FLock);  // next first
  std::vector<TShownDialog> FShownDialogs GUARDED_BY(FLock);
  std::vector<TExitRequest> FExitRequests GUARDED_BY(FLock);
  uintptr_t FNextWindow GUARDED_BY(FLock) = 0x10010;
  uintptr_t FNextTimerId GUARDED_BY(FLock) = 1;  // thread timers
  uint64_t FClockMoves GUARDED_BY(FLock) = 0;
  std::atomic<uint64_t> FPasses{0};
};

// The machine's kernel events and the running process's threads. Events with a name are shared
// by every handle made with that name while one handle stays open. Timed waits follow the
// machine's clock: once the clock is driven a wait ends only when the event is set or a test
// moves the clock past its deadline, so time-outs are tested without sleeping. Thread times
// and cycles are the host thread's own; the names given to the debugger are recorded.
// Thread-safe.
class TSimThreads final : public TPlatformThreads {
 public:
  explicit TSimThreads(TSimMachine& machine);
  ~TSimThreads() override;
  TSimThreads(const TSimThreads&) = delete;
  TSimThreads& operator=(const TSimThreads&) = delete;

  win::HANDLE CreateEventW(bool manualReset, bool initialState, std::u16string_view name) override;
  bool SetEvent(win::HANDLE event) override;
  bool ResetEvent(win::HANDLE event) override;
  win::DWORD WaitForSingleObject(win::HANDLE event, win::DWORD milliseconds) override;
  bool CloseHandle(win::HANDLE event) override;
  bool GetThreadTimes(uint64_t* kernelTime, uint64_t* userTime) override;
  bool QueryThreadCycleTime(uint64_t* cycles) override;
  void SetThreadNameForDebugger(win::DWORD threadId, std::u16string_view name) override;

  // The last name a debugger was told for the thread; empty when none.
  std::u16string DebuggerThreadName(win::DWORD threadId) const;
  size_t OpenEventHandleCount() const;
  // Threads waiting on an event now (with or without a time limit).
  size_t WaitingThreadCount() const;
  // The machine's clock moved: timed waits look at their deadlines again.
  void ClockMoved();

 private:
  struct TEvent;
  std::shared_ptr<TEvent> EventOf(win::HANDLE handle) const;

  TSimMachine& FMachine;
  mutable TMutex FLock;
  std::map<uintptr_t, std::shared_ptr<TEvent>> FHandles GUARDED_BY(FLock);
  std::map<std::u16string, std::weak_ptr<TEvent>> FNamed GUARDED_BY(FLock);
  std::map<win::DWORD, std::u16string> FThreadNames GUARDED_BY(FLock);
  uintptr_t FNextHandle GUARDED_BY(FLock) = 0x7000;
  std::atomic<size_t> FWaiting{0};
};

// The machine's registry: one tree of hives (HKEY_LOCAL_MACHINE, the user's HKEY_CURRENT_USER,
// HKEY_USERS, HKEY_CURRENT_CONFIG) seen through the views of 64-bit Windows. In the 32-bit view
// (a 32-bit process without KEY_WOW64_64KEY, or KEY_WOW64_32KEY) keys below
// HKEY_LOCAL_MACHINE\SOFTWARE go to SOFTWARE\Wow6432Node, except the shared classes outside
// CLSID; HKEY_CLASSES_ROOT is the merged view of the user's Software\Classes (first) and the
// machine's SOFTWARE\Classes, and writes go where the key already is, else to the machine.
// Only an elevated process changes HKEY_LOCAL_MACHINE: opening or creating a key there with
// write access fails with ERROR_ACCESS_DENIED for a standard user. A test may deny every
// access to a key. Names match without case; subkeys enumerate in upper-case order, values
// in the order they were made. RtlNtStatusToDosError translates the status codes of a table:
// the ones a registry driver and the library's calls meet (success, access denied, names and
// paths not found, invalid handle, parameter and name, buffer too small, name collision,
// sharing violation, key deleted, procedure not found, not implemented, no memory, cannot
// delete); any other code gives ERROR_MR_MID_NOT_FOUND (317), where Windows knows many more.
// Thread-safe.
class TSimRegistry final : public TPlatformRegistry {
 public:
  explicit TSimRegistry(TSimMachine& machine);
  ~TSimRegistry() override;
  TSimRegistry(const TSimRegistry&) = delete;
  TSimRegistry& operator=(const TSimRegistry&) = delete;

  win::LSTATUS RegOpenKeyExW(win::HKEY key, std::u16string_view subKey, win::DWORD options,
                             win::DWORD samDesired, win::HKEY* result) override;
  win::LSTATUS RegCreateKeyExW(win::HKEY key, std::u16string_view subKey, win::DWORD options,
                               win::DWORD samDesired, win::HKEY* result,
                               win::DWORD* disposition) override;
  win::LSTATUS RegCloseKey(win::HKEY key) override;
  win::LSTATUS RegFlushKey(win::HKEY key) override;
  win::LSTATUS RegDeleteKeyExW(win::HKEY key, std::u16string_view subKey,
                               win::DWORD samDesired) override;
  win::LSTATUS RegDeleteKeyW(win::HKEY key, std::u16string_view subKey) override;
  win::LSTATUS RegEnumKeyExW(win::HKEY key, win::DWORD index, char16_t* name,
                             win::DWORD* nameLength) override;
  win::LSTATUS RegEnumValueW(win::HKEY key, win::DWORD index, char16_t* name,
                             win::DWORD* nameLength, win::DWORD* type, uint8_t* data,
                             win::DWORD* dataLength) override;
  win::LSTATUS RegQueryValueExW(win::HKEY key, std::u16string_view valueName, win::DWORD* type,
                                uint8_t* data, win::DWORD* dataLength) override;
  win::LSTATUS RegSetValueExW(win::HKEY key, std::u16string_view valueName, win::DWORD type,
                              const uint8_t* data, win::DWORD size) override;
  win::LSTATUS RegDeleteValueW(win::HKEY key, std::u16string_view valueName) override;
  win::LSTATUS RegQueryInfoKeyW(win::HKEY key, win::DWORD* subKeys, win::DWORD* maxSubKeyLength,
                                win::DWORD* values, win::DWORD* maxValueNameLength,
                                win::DWORD* maxValueLength) override;
  win::DWORD RtlNtStatusToDosError(win::NTSTATUS status) override;

  // Keys by their place in the tree, as the hives hold them (no views, no merging):
  // "HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Vendor".
  bool KeyExists(std::u16string_view hivePath) const;
  // Makes the key (and its parents) as the machine's set-up would, whatever the token.
  void MakeKey(std::u16string_view hivePath);
  // Every access to the key fails with ERROR_ACCESS_DENIED (its subkeys stay reachable by
  // their own paths).
  void SetAccessDenied(std::u16string_view hivePath, bool denied);
  size_t OpenKeyCount() const;

 private:
  struct TKey;
  struct THandle;

  // The hive path that a key and subkey reach in the view; false with the error.
  win::LSTATUS PlaceLocked(win::HKEY key, std::u16string_view subKey, win::DWORD samDesired,
                           bool forWrite, std::vector<std::u16string>& place) REQUIRES(FLock);
  TKey* FindLocked(const std::vector<std::u16string>& place) const REQUIRES(FLock);
  TKey* MakeLocked(const std::vector<std::u16string>& place) REQUIRES(FLock);
  // The key of an open handle (or a predefined key); null with the error in *error.
  TKey* KeyOfLocked(win::HKEY key, win::DWORD access, win::LSTATUS* error) REQUIRES(FLock);
  win::LSTATUS OpenLocked(win::HKEY key, std::u16string_view subKey, win::DWORD samDesired,
                          bool create, win::HKEY* result, win::DWORD* disposition) REQUIRES(FLock);
  win::LSTATUS DeleteLocked(win::HKEY key, std::u16string_view subKey, win::DWORD samDesired)
      REQUIRES(FLock);

  TSimMachine& FMachine;
  mutable TMutex FLock;
  std::unique_ptr<TKey> FTree GUARDED_BY(FLock);  // its subkeys are the hives
  std::map<uintptr_t, std::unique_ptr<THandle>> FHandles GUARDED_BY(FLock);
  uintptr_t FNextHandle GUARDED_BY(FLock) = 0x1000;
};

// Sets the calling thread's last-error code of every Sim backend.
void SimSetLastError(win::DWORD error);
// How a Sim call ends that fails (or, with ERROR_SUCCESS, clears the code): the last-error code
// set, `result` returned.   return SimFailWith(win::ERROR_ACCESS_DENIED, false);
template <typename T>
T SimFailWith(win::DWORD error, T result) {
  SimSetLastError(error);
  return result;
}
// The calling thread's last-error code of the Sim backends.
win::DWORD SimLastError();
// The Sim's PNG decoder (TSimUser::DecodeImage).
win::HRESULT SimDecodePng(std::span<const uint8_t> bytes, TDecodedImage& image);

// The machine: its areas, each viewing the others through it. The running process is a
// standard user at medium integrity unless a test says otherwise.
class TSimMachine {
 public:
  explicit TSimMachine(std::filesystem::path hostRoot = {});
  TSimMachine(const TSimMachine&) = delete;
  TSimMachine& operator=(const TSimMachine&) = delete;

  TSimMemory& Memory() { return FMemory; }
  TSimProcess& Process() { return FProcess; }
  TSimClock& Clock() { return FClock; }
  TSimFiles& Files() { return FFiles; }
  TSimSecurity& Security() { return FSecurity; }
  TSimResources& Resources() { return FResources; }
  TSimUser& User() { return FUser; }
  TSimRegistry& Registry() { return FRegistry; }
  TSimThreads& Threads() { return FThreads; }

  // The running process's token.
  TSimToken RunningToken() const;
  // High integrity or above: an administrator's elevated process.
  bool RunningElevated() const;
  // File writes that a standard user may not make go to the VirtualStore: a 32-bit process,
  // not elevated, with virtualization on.
  bool RunningVirtualized() const;
  // Makes the running process an elevated administrator (high integrity, the administrators'
  // privileges) or a standard user at medium integrity again.
  void SetElevated(bool elevated);
  // The running process's token as an elevated administrator would hold it.
  TSimToken ElevatedToken() const;

  // The desktop shell: a process (kShellProcessId) with the "Progman" window, running under
  // the given token; none: no shell runs. A fresh machine's shell runs at medium integrity.
  static constexpr win::DWORD kShellProcessId = 3184;
  void SetDesktopShell(std::optional<TSimToken> token);

 private:
  win::HWND FShellWindow = nullptr;
  TSimMemory FMemory;
  TSimProcess FProcess{*this};
  TSimClock FClock{*this};
  TSimSecurity FSecurity{*this};
  TSimFiles FFiles;
  TSimResources FResources{*this};
  TSimUser FUser{*this};
  TSimRegistry FRegistry{*this};
  TSimThreads FThreads{*this};
};

// The Sim as a backend: a machine of its own.
class TSimPlatform final : public TPlatform {
 public:
  explicit TSimPlatform(std::filesystem::path hostRoot = {}) : FMachine(std::move(hostRoot)) {}
  std::u16string_view Name() const override { return u"Sim"; }
  TSimMemory& Memory() override { return FMachine.Memory(); }
  TSimProcess& Process() override { return FMachine.Process(); }
  TSimClock& Clock() override { return FMachine.Clock(); }
  TSimFiles& Files() override { return FMachine.Files(); }
  TSimSecurity& Security() override { return FMachine.Security(); }
  TSimResources& Resources() override { return FMachine.Resources(); }
  TSimUser& User() override { return FMachine.User(); }
  TSimRegistry& Registry() override { return FMachine.Registry(); }
  TSimThreads& Threads() override { return FMachine.Threads(); }
  win::DWORD GetLastError() override;
  void SetLastError(win::DWORD error) override;
  TSimMachine& Machine() { return FMachine; }

 private:
  TSimMachine FMachine;
};
