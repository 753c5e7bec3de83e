// One table of platform behaviours, run on every backend: the Sim on every target, and the real
// Win32 backend on Windows builds (under Wine here). Test names say where each row ran:
// Conformance/PlatformConformance.Holds/Sim_MoveReplace, .../Win32_MoveReplace. Where Wine
// answers otherwise than Windows, the row names the difference; there it is skipped under Wine
// and holds Windows' answer on the Sim.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <thread>

#include "lib/platform/uPlatformSim.h"
#include "lib/values/uMiscLean.h"

#ifdef _WIN32
#include "lib/platform/uPlatformWin32.h"
#endif

namespace {

using namespace win;
namespace fs = std::filesystem;

// The ExecutableResources row compares against these bytes on every backend. SetUp hands them to
// the Sim under the name CONFORMANCE, so on Win32 the test executable must carry the same bytes as
// an RT_RCDATA resource of that name.
const std::vector<uint8_t> kResourceBytes = {'c', 'o', 'n', 'f', 'o', 'r', 'm', 'a', 'n', 'c', 'e'};

// What a row works with: the backend in use and a fresh folder of its own.
struct TContext {
  // The backend a row runs on. It is owned by the fixture's FBackend and outlives the context,
  // which is rebuilt for each test.
  TPlatform& P;
  // On the Sim this is always C:\Conformance. On Win32 it is a per-process folder under the
  // temporary directory, made fresh in SetUp.
  std::u16string Dir;  // a drive path without a trailing separator, e.g. C:\Conformance

  TPlatformFiles& Files() { return P.Files(); }
  // Joins with one backslash, so At(u"a.txt") on C:\Conformance gives C:\Conformance\a.txt. Names
  // with their own separators, such as sub\f.txt, pass through unchanged.
  std::u16string At(std::u16string_view name) const { return Dir + u"\\" + std::u16string(name); }
  std::u16string Prefixed(std::u16string_view name) const { return u"\\\\?\\" + At(name); }
  // Takes the first two characters, e.g. C: from C:\Conformance. It assumes Dir begins with a
  // drive letter and a colon.
  std::u16string Drive() const { return Dir.substr(0, 2); }
  // A key of the row's own under HKEY_CURRENT_USER (not made): Software\VardenoConformance<pid>.
  std::u16string UserKeyName() {
    // The process id keeps concurrent runs off each other's key. The registry rows expect the key
    // to be absent when they start, and RegistryKeysAndValues deletes it again at its end.
    return u"Software\\VardenoConformance" +
           TextFromUtf8(std::to_string(P.Process().GetCurrentProcessId()));
  }

  // True only when the file opened and every byte was written. CREATE_ALWAYS truncates an existing
  // file. Share mode 0 holds the file exclusively only until the CloseHandle below.
  bool Write(std::u16string_view name, std::string_view bytes) {
    HANDLE file = Files().CreateFileW(At(name), GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool wrote =
        Files().WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written);
    Files().CloseHandle(file);
    return wrote && written == bytes.size();
  }
  // Returns the text "<missing>" when the open fails, so a failed comparison shows why. It reads
  // at most 256 bytes in one ReadFile call and ignores that call's result; if the read fails, got
  // stays 0 and the text is empty.
  std::string Read(std::u16string_view name) {
    HANDLE file = Files().CreateFileW(At(name), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    char buffer[256];
    DWORD got = 0;
    Files().ReadFile(file, buffer, sizeof buffer, &got);
    Files().CloseHandle(file);
    return std::string(buffer, got);
  }
  // Reads the backend's last error, so it must come right after the call being checked. Write and
  // Read make calls of their own that can overwrite it.
  DWORD Error() { return P.GetLastError(); }
  // Returns the integrity level's relative id, or 0 when the token cannot be opened or queried. A
  // 0 counts as not elevated wherever this is compared.
  DWORD IntegrityRid() {
    HANDLE token = nullptr;
    if (!P.Security().OpenProcessToken(P.Process().GetCurrentProcess(), TOKEN_QUERY, &token))
      return 0;
    // Large enough for a TOKEN_MANDATORY_LABEL and the SID it points to. The alignment lets the
    // buffer be read as that structure.
    alignas(8) uint8_t buffer[64];
    DWORD length = 0;
    DWORD rid = 0;
    if (P.Security().GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer,
                                         &length)) {
      // Label.Sid points into buffer itself, so the SID is valid only while buffer is in scope.
      void* sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
      // The RID is the last sub-authority: with a count of 1 the index is 0.
      rid = *P.Security().GetSidSubAuthority(sid, *P.Security().GetSidSubAuthorityCount(sid) - 1u);
    }
    // The token is closed whether or not the query succeeded.
    P.Security().CloseHandle(token);
    return rid;
  }
};

// A window procedure that notes what reaches it.
struct TNoted {
  // Messages in the order they reached NotingProcedure while noting is switched on.
  std::vector<uint32_t> Messages;
  uintptr_t LastWParam = 0;
};
// Atomic because the window procedure may run on another thread, as in
// SendToAThreadThatDoesNotTakeMessages. When it is null, messages are handled without being noted.
std::atomic<TNoted*> GNoted{nullptr};

// Answers WM_USER + 1 itself with wParam + 1 (41 gives 42). Every other message goes to the
// default procedure of Platform(), the backend that SetUp installed with PlatformExchange.
intptr_t VARDENO_WINAPI NotingProcedure(HWND window, uint32_t message, uintptr_t wParam,
                                        intptr_t lParam) {
  if (TNoted* noted = GNoted.load()) {
    noted->Messages.push_back(message);
    noted->LastWParam = wParam;
  }
  if (message == WM_USER + 1) return static_cast<intptr_t>(wParam + 1);
  return Platform().User().DefWindowProcW(window, message, wParam, lParam);
}

// The result of RegisterClassExW is ignored. A row that runs after the class is already registered
// still gets its window from CreateWindowExW.
HWND MakeWindow(TPlatform& p) {
  // Once per process on Windows, once per machine on the Sim.
  WNDCLASSEXW windowClass;
  windowClass.lpfnWndProc = &NotingProcedure;
  windowClass.lpszClassName = u"VardenoConformance";
  p.User().RegisterClassExW(&windowClass);
  // The parent HWND_MESSAGE asks for a message-only window, and the class name must match the
  // registered one.
  return p.User().CreateWindowExW(0, u"VardenoConformance", u"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, nullptr);
}

struct TRow {
  const char* Name;
  const char* WineDiffers;  // null where Wine answers as Windows does
  // Runs once per test with a fresh context. An ASSERT inside the lambda returns from the lambda
  // alone, and Holds then ends as well.
  std::function<void(TContext&)> Check;
};

// Each row becomes one test per backend. A row's index here is the second test parameter.
const TRow kRows[] = {
    {"CreateWriteReadBack", nullptr,
     [](TContext& c) {
       ASSERT_TRUE(c.Write(u"a.txt", "hello"));
       EXPECT_EQ(c.Read(u"a.txt"), "hello");
       // CREATE_ALWAYS on an existing file succeeds, but it still sets ERROR_ALREADY_EXISTS as the
       // last error and truncates the file, hence the expected size of 0.
       HANDLE file =
           c.Files().CreateFileW(c.At(u"a.txt"), GENERIC_READ, FILE_SHARE_READ, CREATE_ALWAYS, 0);
       EXPECT_NE(file, INVALID_HANDLE_VALUE);
       EXPECT_EQ(c.Error(), ERROR_ALREADY_EXISTS) << "an existing file, truncated";
       int64_t size = -1;
       EXPECT_TRUE(c.Files().GetFileSizeEx(file, &size));
       EXPECT_EQ(size, 0);
       c.Files().CloseHandle(file);
       struct TCase {
         std::u16string Name;
         DWORD Disposition, Error;
       };
       // Each case must fail with its own code. A missing parent folder gives
       // ERROR_PATH_NOT_FOUND, not ERROR_FILE_NOT_FOUND, and the '|' character makes the name
       // invalid.
       const TCase cases[] = {{u"a.txt", CREATE_NEW, ERROR_FILE_EXISTS},
                              {u"missing.txt", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
                              {u"missing\\b.txt", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
                              {u"a|b.txt", CREATE_ALWAYS, ERROR_INVALID_NAME}};
       for (const TCase& k : cases) {
         // Labels any failure inside the loop with the case's name in UTF-8.
         SCOPED_TRACE(TextToUtf8(k.Name));
         EXPECT_EQ(c.Files().CreateFileW(c.At(k.Name), GENERIC_WRITE, 0, k.Disposition, 0),
                   INVALID_HANDLE_VALUE);
         EXPECT_EQ(c.Error(), k.Error);
       }
     }},
    {"ShareModes", nullptr,
     [](TContext& c) {
       ASSERT_TRUE(c.Write(u"held.txt", "x"));
       ASSERT_TRUE(c.Write(u"other.txt", "y"));
       HANDLE held = c.Files().CreateFileW(c.At(u"held.txt"), GENERIC_READ, FILE_SHARE_READ,
                                           OPEN_EXISTING, 0);
       ASSERT_NE(held, INVALID_HANDLE_VALUE);
       // Succeeds because both handles ask only for reading and both share reading.
       HANDLE reader = c.Files().CreateFileW(c.At(u"held.txt"), GENERIC_READ, FILE_SHARE_READ,
                                             OPEN_EXISTING, 0);
       EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "two readers that share reading";
       c.Files().CloseHandle(reader);
       // Refused even though this opener shares everything, because the held handle shares only
       // reading.
       EXPECT_EQ(c.Files().CreateFileW(c.At(u"held.txt"), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0),
                 INVALID_HANDLE_VALUE);
       EXPECT_EQ(c.Error(), ERROR_SHARING_VIOLATION);
       // Deletion needs the holder to have shared deletion, which FILE_SHARE_READ alone does not.
       EXPECT_FALSE(c.Files().DeleteFileW(c.At(u"held.txt")));
       EXPECT_EQ(c.Error(), ERROR_SHARING_VIOLATION);
       // An open file cannot be superseded, and one open without delete sharing cannot move.
       EXPECT_FALSE(
           c.Files().MoveFileExW(c.At(u"other.txt"), c.At(u"held.txt"), MOVEFILE_REPLACE_EXISTING));
       // Replacing an open target reports ERROR_ACCESS_DENIED, while moving the open file itself
       // reports ERROR_SHARING_VIOLATION; the row pins both codes.
       EXPECT_EQ(c.Error(), ERROR_ACCESS_DENIED);
       EXPECT_FALSE(c.Files().MoveFileExW(c.At(u"held.txt"), c.At(u"moved.txt"), 0));
       EXPECT_EQ(c.Error(), ERROR_SHARING_VIOLATION);
       EXPECT_NE(c.Files().GetFileAttributesW(c.At(u"held.txt")), INVALID_FILE_ATTRIBUTES)
           << "attributes are read whatever the sharing";
       // Once the holder is closed, the same replace succeeds and held.txt takes over other.txt's
       // contents.
       c.Files().CloseHandle(held);
       EXPECT_TRUE(
           c.Files().MoveFileExW(c.At(u"other.txt"), c.At(u"held.txt"), MOVEFILE_REPLACE_EXISTING));
     }},
    {"Attributes", nullptr,
     [](TContext& c) {
       ASSERT_TRUE(c.Write(u"a.txt", "x"));
       // A freshly written file carries exactly the archive attribute.
       EXPECT_EQ(c.Files().GetFileAttributesW(c.At(u"a.txt")), FILE_ATTRIBUTE_ARCHIVE);
       ASSERT_TRUE(c.Files().SetFileAttributesW(c.At(u"a.txt"),
                                                FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
       // Only the low three attribute bits are compared, so whether the archive bit survives
       // (AttributesAreSetExactly checks that) does not matter here.
       EXPECT_EQ(c.Files().GetFileAttributesW(c.At(u"a.txt")) & 0x7,
                 FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
       ASSERT_TRUE(c.Files().SetFileAttributesW(c.At(u"a.txt"), FILE_ATTRIBUTE_NORMAL));
       EXPECT_EQ(c.Files().GetFileAttributesW(c.At(u"a.txt")) & FILE_ATTRIBUTE_READONLY, 0u);
       // The row's folder itself must report the directory bit.
       EXPECT_EQ(c.Files().GetFileAttributesW(c.Dir) & FILE_ATTRIBUTE_DIRECTORY,
                 FILE_ATTRIBUTE_DIRECTORY);
       // A missing parent folder gives ERROR_PATH_NOT_FOUND, not ERROR_FILE_NOT_FOUND.
       EXPECT_EQ(c.Files().GetFileAttributesW(c.At(u"none\\a.txt")), INVALID_FILE_ATTRIBUTES);
       EXPECT_EQ(c.Error(), ERROR_PATH_NOT_FOUND);
     }},
    {"AttributesAreSetExactly", "SetFileAttributesW keeps the archive attribute it was not given",
     [](TContext& c) {
       ASSERT_TRUE(c.Write(u"a.txt", "x"));
       ASSERT_TRUE(c.Files().SetFileAttributesW(c.At(u"a.txt"),
                                                FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
       // The whole value is compared here: the archive bit must be gone after a set that did not
       // name it.
       EXPECT_EQ(c.Files().GetFileAttributesW(c.At(u"a.txt")),
                 FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
       ASSERT_TRUE(c.Files().SetFileAttributesW(c.At(u"a.txt"), FILE_ATTRIBUTE_NORMAL));
       EXPECT_EQ(c.Files().GetFileAttributesW(c.At(u"a.txt")), FILE_ATTRIBUTE_NORMAL);
     }},
    {"ReadOnlyRefusesChanges",
     "run as root, Wine lets the read-only attribute pass writes and deletions",
     [](TContext& c) {
       ASSERT_TRUE(c.Write(u"ro.txt", "x"));
       ASSERT_TRUE(c.Files().SetFileAttributesW(c.At(u"ro.txt"), FILE_ATTRIBUTE_READONLY));
       // Write access to a read-only file is refused even with OPEN_EXISTING.
       EXPECT_EQ(c.Files().CreateFileW(c.At(u"ro.txt"), GENERIC_WRITE, 0, OPEN_EXISTING, 0),
                 INVALID_HANDLE_VALUE);
       EXPECT_EQ(c.Error(), ERROR_ACCESS_DENIED);
       EXPECT_FALSE(c.Files().DeleteFileW(c.At(u"ro.txt")));
       EXPECT_EQ(c.Error(), ERROR_ACCESS_DENIED);
       c.Files().SetFileAttributesW(c.At(u"ro.txt"), FILE_ATTRIBUTE_NORMAL);
     }},
    {"MoveReplace", nullptr,
     [](TContext& c) {
       ASSERT_TRUE(c.Write(u"a.txt", "A"));
       ASSERT_TRUE(c.Write(u"b.txt", "B"));
       // Without MOVEFILE_REPLACE_EXISTING an existing target refuses the move, and b.txt keeps
       // "B".
       EXPECT_FALSE(c.Files().MoveFileExW(c.At(u"a.txt"), c.At(u"b.txt"), 0));
       EXPECT_EQ(c.Error(), ERROR_ALREADY_EXISTS);
       EXPECT_EQ(c.Read(u"b.txt"), "B");
       EXPECT_TRUE(c.Files().MoveFileExW(c.Prefixed(u"a.txt"), c.Prefixed(u"b.txt"),
                                         MOVEFILE_REPLACE_EXISTING));
       EXPECT_EQ(c.Read(u"b.txt"), "A");
       // After the move the source name is gone, and its lookup reports ERROR_FILE_NOT_FOUND.
       EXPECT_EQ(c.Files().GetFileAttributesW(c.At(u"a.txt")), INVALID_FILE_ATTRIBUTES);
       EXPECT_EQ(c.Error(), ERROR_FILE_NOT_FOUND);
       // A target in a missing folder gives ERROR_PATH_NOT_FOUND, while a missing source gives
       // ERROR_FILE_NOT_FOUND below.
       EXPECT_FALSE(c.Files().MoveFileExW(c.At(u"b.txt"), c.At(u"none\\b.txt"), 0));
       EXPECT_EQ(c.Error(), ERROR_PATH_NOT_FOUND);
       EXPECT_FALSE(c.Files().MoveFileExW(c.At(u"gone.txt"), c.At(u"c.txt"), 0));
       EXPECT_EQ(c.Error(), ERROR_FILE_NOT_FOUND);
     }},
    {"MoveToAnEmptyName", nullptr,
     [](TContext& c) {
       // An empty name is a name that does not exist, not the null pointer of a deletion: the
       // move fails at once and nothing is scheduled.
       ASSERT_TRUE(c.Write(u"a.txt", "A"));
       EXPECT_FALSE(c.Files().MoveFileExW(c.At(u"a.txt"), u"", MOVEFILE_REPLACE_EXISTING));
       EXPECT_EQ(c.Error(), ERROR_PATH_NOT_FOUND);
       // Even with the delay flag, the empty string is refused in the same way as the plain
       // replace above.
       EXPECT_FALSE(c.Files().MoveFileExW(c.At(u"a.txt"), u"", MOVEFILE_DELAY_UNTIL_REBOOT));
       EXPECT_EQ(c.Error(), ERROR_PATH_NOT_FOUND);
       EXPECT_EQ(c.Read(u"a.txt"), "A");
     }},
    {"MoveOverAReadOnlyFile", "MoveFileExW replaces a read-only target",
     [](TContext& c) {
       ASSERT_TRUE(c.Write(u"a.txt", "A"));
       ASSERT_TRUE(c.Write(u"ro.txt", "R"));
       ASSERT_TRUE(c.Files().SetFileAttributesW(c.At(u"ro.txt"), FILE_ATTRIBUTE_READONLY));
       // A read-only target blocks MOVEFILE_REPLACE_EXISTING with ERROR_ACCESS_DENIED, and ro.txt
       // keeps "R".
       EXPECT_FALSE(
           c.Files().MoveFileExW(c.At(u"a.txt"), c.At(u"ro.txt"), MOVEFILE_REPLACE_EXISTING));
       EXPECT_EQ(c.Error(), ERROR_ACCESS_DENIED);
       EXPECT_EQ(c.Read(u"ro.txt"), "R");
       c.Files().SetFileAttributesW(c.At(u"ro.txt"), FILE_ATTRIBUTE_NORMAL);
     }},
    {"CopyFile", nullptr,
     [](TContext& c) {
       ASSERT_TRUE(c.Write(u"a.txt", "A"));
       ASSERT_TRUE(c.Write(u"b.txt", "B"));
       // With failIfExists set, an existing target gives ERROR_FILE_EXISTS, a different code from
       // MoveFileExW's ERROR_ALREADY_EXISTS in MoveReplace.
       EXPECT_FALSE(c.Files().CopyFileW(c.At(u"a.txt"), c.At(u"b.txt"), true));
       EXPECT_EQ(c.Error(), ERROR_FILE_EXISTS);
       // Overwriting copies "A" into b.txt and leaves the source in place.
       EXPECT_TRUE(c.Files().CopyFileW(c.At(u"a.txt"), c.At(u"b.txt"), false));
       EXPECT_EQ(c.Read(u"b.txt"), "A");
       EXPECT_EQ(c.Read(u"a.txt"), "A");
     }},
    {"Folders", nullptr,
     [](TContext& c) {
       ASSERT_TRUE(c.Files().CreateDirectoryW(c.At(u"sub")));
       // Creating an existing folder again fails with ERROR_ALREADY_EXISTS.
       EXPECT_FALSE(c.Files().CreateDirectoryW(c.At(u"sub")));
       EXPECT_EQ(c.Error(), ERROR_ALREADY_EXISTS);
       EXPECT_FALSE(c.Files().CreateDirectoryW(c.At(u"none\\sub")));
       EXPECT_EQ(c.Error(), ERROR_PATH_NOT_FOUND);
       ASSERT_TRUE(c.Write(u"sub\\f.txt", "f"));
       // A folder that still holds f.txt cannot be removed.
       EXPECT_FALSE(c.Files().RemoveDirectoryW(c.At(u"sub")));
       EXPECT_EQ(c.Error(), ERROR_DIR_NOT_EMPTY);
       // DeleteFileW on a folder is refused with ERROR_ACCESS_DENIED, not a not-found code.
       EXPECT_FALSE(c.Files().DeleteFileW(c.At(u"sub")));
       EXPECT_EQ(c.Error(), ERROR_ACCESS_DENIED);
       // RemoveDirectoryW on a file gives ERROR_DIRECTORY.
       EXPECT_FALSE(c.Files().RemoveDirectoryW(c.At(u"sub\\f.txt")));
       EXPECT_EQ(c.Error(), 267u /* ERROR_DIRECTORY */);
       // A folder opens only with backup semantics, and then for writing too.
       EXPECT_EQ(
           c.Files().CreateFileW(c.At(u"sub"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0),
           INVALID_HANDLE_VALUE);
       EXPECT_EQ(c.Error(), ERROR_ACCESS_DENIED);
       // With FILE_FLAG_BACKUP_SEMANTICS the folder opens even though GENERIC_WRITE is asked for.
       HANDLE folder =
           c.Files().CreateFileW(c.At(u"sub"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
       ASSERT_NE(folder, INVALID_HANDLE_VALUE);
       BY_HANDLE_FILE_INFORMATION information;
       EXPECT_TRUE(c.Files().GetFileInformationByHandle(folder, &information));
       EXPECT_EQ(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
       c.Files().CloseHandle(folder);
       // The folder is emptied first; only then does RemoveDirectoryW succeed.
       EXPECT_TRUE(c.Files().DeleteFileW(c.At(u"sub\\f.txt")));
       EXPECT_TRUE(c.Files().RemoveDirectoryW(c.At(u"sub")));
     }},
    {"LongPathPrefix", nullptr,
     [](TContext& c) {
       ASSERT_TRUE(c.Write(u"a.txt", "A"));
       ASSERT_TRUE(c.Files().CreateDirectoryW(c.At(u"sub")));
       struct TCase {
         std::u16string Name;
         DWORD Attributes, Error;  // INVALID_FILE_ATTRIBUTES with the error
       };
       // Without the prefix, ".", ".." and doubled separators are folded and a trailing dot is
       // dropped. With the prefix, a doubled separator stays and is an invalid name. A trailing
       // separator after a folder, or after the drive root, still names a directory.
       const TCase cases[] = {
           {c.Prefixed(u"a.txt"), FILE_ATTRIBUTE_ARCHIVE, 0},
           {c.At(u"sub\\..\\a.txt"), FILE_ATTRIBUTE_ARCHIVE, 0},
           {c.At(u".\\a.txt"), FILE_ATTRIBUTE_ARCHIVE, 0},
           {c.At(u"a.txt."), FILE_ATTRIBUTE_ARCHIVE, 0},  // trailing dots go without the prefix
           {c.At(u"sub\\\\..\\a.txt"), FILE_ATTRIBUTE_ARCHIVE, 0},
           {c.Prefixed(u"sub\\\\a.txt"), INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
           {c.Prefixed(u"sub") + u"\\", FILE_ATTRIBUTE_DIRECTORY, 0},
           {u"\\\\?\\" + c.Drive() + u"\\", FILE_ATTRIBUTE_DIRECTORY, 0},
       };
       for (const TCase& k : cases) {
         SCOPED_TRACE(TextToUtf8(k.Name));
         // Clearing the error first means an expected code cannot be matched by a value left over
         // from an earlier case.
         c.P.SetLastError(0);
         const DWORD attributes = c.Files().GetFileAttributesW(k.Name);
         // On success only the expected bit is compared, since other attributes may also be set:
         // 0x20 & FILE_ATTRIBUTE_ARCHIVE still equals FILE_ATTRIBUTE_ARCHIVE. A failure is
         // compared whole. If failure was expected but a real value came back, masking with the
         // all-ones value leaves that value, so the check fails.
         EXPECT_EQ(attributes == INVALID_FILE_ATTRIBUTES ? attributes : attributes & k.Attributes,
                   k.Attributes);
         if (k.Attributes == INVALID_FILE_ATTRIBUTES) {
           EXPECT_EQ(c.Error(), k.Error);
         }
       }
       // A separator after a file's name is an invalid name.
       EXPECT_EQ(c.Files().CreateFileW(c.Prefixed(u"a.txt\\"), GENERIC_READ, FILE_SHARE_READ,
                                       OPEN_EXISTING, 0),
                 INVALID_HANDLE_VALUE);
       EXPECT_EQ(c.Error(), ERROR_INVALID_NAME);
     }},
    {"AttributesOfAFileNameWithASeparatorAfterIt",
     "GetFileAttributesW answers ERROR_PATH_NOT_FOUND (3) instead of ERROR_INVALID_NAME (123)",
     [](TContext& c) {
       ASSERT_TRUE(c.Write(u"a.txt", "A"));
       // The plain and the prefixed form must both be refused with ERROR_INVALID_NAME.
       for (const std::u16string& name : {c.At(u"a.txt\\"), c.Prefixed(u"a.txt\\")}) {
         SCOPED_TRACE(TextToUtf8(name));
         EXPECT_EQ(c.Files().GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);
         EXPECT_EQ(c.Error(), ERROR_INVALID_NAME);
       }
     }},
    {"TheVolumeDevice", nullptr,
     [](TContext& c) {
       // \\?\C: is the volume, not its root folder.
       const std::u16string volume = u"\\\\?\\" + c.Drive();
       // The bare volume has no attributes and reports ERROR_BAD_DEV_TYPE.
       EXPECT_EQ(c.Files().GetFileAttributesW(volume), INVALID_FILE_ATTRIBUTES);
       EXPECT_EQ(c.Error(), 66u /* ERROR_BAD_DEV_TYPE */);
       HANDLE device =
           c.Files().CreateFileW(volume, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
       ASSERT_NE(device, INVALID_HANDLE_VALUE);
       BY_HANDLE_FILE_INFORMATION information;
       // A volume handle is expected to give no BY_HANDLE_FILE_INFORMATION.
       EXPECT_FALSE(c.Files().GetFileInformationByHandle(device, &information));
       c.Files().CloseHandle(device);
       EXPECT_EQ(c.Files().GetFileAttributesW(c.Drive()) & FILE_ATTRIBUTE_DIRECTORY,
                 FILE_ATTRIBUTE_DIRECTORY)
           << "without the prefix, C: is the current folder of the drive";
     }},
    {"ListingInNtfsOrder", nullptr,
     [](TContext& c) {
       // They are created out of the expected listing order, so the listing must sort them.
       for (const char16_t* name : {u"_c.log", u"B.log", u"a.log", u"b2.log", u"Z.txt"}) {
         ASSERT_TRUE(c.Write(name, "x"));
       }
       ASSERT_TRUE(c.Files().CreateDirectoryW(c.At(u"m")));
       std::vector<std::u16string> names;
       WIN32_FIND_DATAW data;
       HANDLE find = c.Files().FindFirstFileW(c.At(u"*"), &data);
       ASSERT_NE(find, INVALID_HANDLE_VALUE);
       // do-while, because FindFirstFileW has already filled data with the first entry.
       do names.push_back(data.cFileName);
       while (c.Files().FindNextFileW(find, &data));
       // The loop ends when FindNextFileW fails, and that failure must be ERROR_NO_MORE_FILES
       // rather than some other error.
       EXPECT_EQ(c.Error(), ERROR_NO_MORE_FILES);
       c.Files().FindClose(find);
       // "." and ".." come first. The rest compare without case, as uppercase: "B.log" comes
       // before "b2.log" because '.' (0x2E) is below '2' (0x32), and "_c.log" comes last because
       // '_' (0x5F) is above every uppercase letter (0x41 to 0x5A).
       EXPECT_EQ(names, (std::vector<std::u16string>{u".", u"..", u"a.log", u"B.log", u"b2.log",
                                                     u"m", u"Z.txt", u"_c.log"}));
       // A pattern that matches nothing fails at once with ERROR_FILE_NOT_FOUND, not
       // ERROR_NO_MORE_FILES.
       find = c.Files().FindFirstFileW(c.At(u"*.zip"), &data);
       EXPECT_EQ(find, INVALID_HANDLE_VALUE);
       EXPECT_EQ(c.Error(), ERROR_FILE_NOT_FOUND);
     }},
    {"ExecutableResources", nullptr,
     [](TContext& c) {
       TPlatformResources& resources = c.P.Resources();
       // A null module means the running executable. The lowercase lookup must find the resource
       // registered as CONFORMANCE.
       HRSRC found = resources.FindResourceW(nullptr, u"conformance", RT_RCDATA);
       ASSERT_NE(found, nullptr) << "names match without case";
       const auto* bytes = static_cast<const uint8_t*>(
           resources.LockResource(resources.LoadResource(nullptr, found)));
       ASSERT_NE(bytes, nullptr);
       EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + resources.SizeofResource(nullptr, found)),
                 kResourceBytes);
       // An unknown name gives ERROR_RESOURCE_NAME_NOT_FOUND. A known name under a type it does
       // not have gives ERROR_RESOURCE_TYPE_NOT_FOUND.
       EXPECT_EQ(resources.FindResourceW(nullptr, u"ABSENT", RT_RCDATA), nullptr);
       EXPECT_EQ(c.Error(), ERROR_RESOURCE_NAME_NOT_FOUND);
       EXPECT_EQ(resources.FindResourceW(nullptr, u"CONFORMANCE", 4 /* RT_MENU */), nullptr);
       EXPECT_EQ(c.Error(), ERROR_RESOURCE_TYPE_NOT_FOUND);
     }},
    {"VersionInformation", nullptr,
     [](TContext& c) {
       char16_t system[MAX_PATH + 1];
       // The returned length excludes the terminator, so only the characters written become the
       // path.
       const DWORD length = c.Files().GetSystemDirectoryW(system, MAX_PATH + 1);
       ASSERT_GT(length, 0u);
       const std::u16string shell = std::u16string(system, length) + u"\\shell32.dll";
       // The row expects shell32.dll in the system folder, carrying version information, on every
       // backend.
       const DWORD size = c.P.Resources().GetFileVersionInfoSizeW(shell);
       ASSERT_GT(size, 0u);
       std::vector<uint8_t> block(size);
       ASSERT_TRUE(c.P.Resources().GetFileVersionInfoW(shell, size, block.data()));
       void* fixed = nullptr;
       DWORD fixedLength = 0;
       // The root query "\\" returns the VS_FIXEDFILEINFO inside the block, and its length must
       // cover the whole structure.
       ASSERT_TRUE(c.P.Resources().VerQueryValueW(block.data(), u"\\", &fixed, &fixedLength));
       ASSERT_GE(fixedLength, sizeof(VS_FIXEDFILEINFO));
       const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
       EXPECT_EQ(info->dwSignature, VS_FFI_SIGNATURE);
       // The major version is the high 16 bits of dwFileVersionMS and must be at least 5.
       EXPECT_GE(info->dwFileVersionMS >> 16, 5u);
       EXPECT_EQ(c.P.Resources().GetFileVersionInfoSizeW(c.At(u"missing.dll")), 0u);
       EXPECT_EQ(c.Error(), ERROR_FILE_NOT_FOUND);
     }},
    {"TokenOfTheProcess", nullptr,
     [](TContext& c) {
       HANDLE token = nullptr;
       ASSERT_TRUE(
           c.P.Security().OpenProcessToken(c.P.Process().GetCurrentProcess(), TOKEN_QUERY, &token));
       DWORD needed = 0;
       // The size query passes a null buffer of length 0, fails with ERROR_INSUFFICIENT_BUFFER and
       // fills needed.
       EXPECT_FALSE(
           c.P.Security().GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &needed));
       EXPECT_EQ(c.Error(), ERROR_INSUFFICIENT_BUFFER);
       // The extra 12 bytes fit a SID with one sub-authority: 1 byte of revision, 1 of count, 6 of
       // authority and 4 for the sub-authority.
       EXPECT_GE(needed, sizeof(TOKEN_MANDATORY_LABEL) + 12);
       c.P.Security().CloseHandle(token);
       // Whatever the level is (Wine runs everything high, a standard user runs medium), it is one
       // of the mandatory levels.
       const DWORD rid = c.IntegrityRid();
       EXPECT_TRUE(rid == SECURITY_MANDATORY_LOW_RID || rid == SECURITY_MANDATORY_MEDIUM_RID ||
                   rid == SECURITY_MANDATORY_HIGH_RID || rid == SECURITY_MANDATORY_SYSTEM_RID)
           << rid;
       LUID luid;
       // An empty system name looks the privilege up on the local machine. The row pins the LUID
       // low part that the lookup gives.
       ASSERT_TRUE(c.P.Security().LookupPrivilegeValueW(u"", u"SeShutdownPrivilege", &luid));
       EXPECT_EQ(luid.LowPart, 19u);
       EXPECT_FALSE(c.P.Security().LookupPrivilegeValueW(u"", u"SeNoSuchPrivilege", &luid));
       EXPECT_EQ(c.Error(), ERROR_NO_SUCH_PRIVILEGE);
     }},
    {"NextStartScheduleNeedsAnAdministrator", nullptr,
     [](TContext& c) {
       // A deletion of a scratch file, so that whenever the schedule is carried out nothing else
       // is touched.
       ASSERT_TRUE(c.Write(u"stale.tmp", "x"));
       // High or system level counts as elevated. IntegrityRid's 0 on failure counts as not
       // elevated.
       const bool elevated = c.IntegrityRid() >= SECURITY_MANDATORY_HIGH_RID;
       // std::nullopt as the target together with the delay flag schedules a deletion, which must
       // succeed exactly when elevated.
       EXPECT_EQ(
           c.Files().MoveFileExW(c.At(u"stale.tmp"), std::nullopt, MOVEFILE_DELAY_UNTIL_REBOOT),
           elevated);
       if (!elevated) {
         EXPECT_EQ(c.Error(), ERROR_ACCESS_DENIED);
       }
       EXPECT_EQ(c.Read(u"stale.tmp"), "x") << "until the next start";
     }},
    {"RegistryKeyPathBeginsWithASeparator", nullptr,
     [](TContext& c) {
       // Only the classes root forgives a leading separator; no key is made by a refused path.
       TPlatformRegistry& registry = c.P.Registry();
       const std::u16string name = c.UserKeyName();
       HKEY key = nullptr;
       // A leading separator under HKEY_CURRENT_USER is refused with ERROR_BAD_PATHNAME, both when
       // creating and when opening.
       EXPECT_EQ(registry.RegCreateKeyExW(HKEY_CURRENT_USER, u"\\" + name, 0, KEY_ALL_ACCESS, &key,
                                          nullptr),
                 static_cast<LSTATUS>(ERROR_BAD_PATHNAME));
       EXPECT_EQ(registry.RegOpenKeyExW(HKEY_CURRENT_USER, u"\\Software", 0, KEY_READ, &key),
                 static_cast<LSTATUS>(ERROR_BAD_PATHNAME));
       // The refused create left no key behind.
       EXPECT_EQ(registry.RegOpenKeyExW(HKEY_CURRENT_USER, name, 0, KEY_READ, &key),
                 static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
       // Under HKEY_CLASSES_ROOT the same leading separator opens the key.
       ASSERT_EQ(registry.RegOpenKeyExW(HKEY_CLASSES_ROOT, u"\\CLSID", 0, KEY_READ, &key), 0);
       registry.RegCloseKey(key);
     }},
    {"RegistryKeyPathWithAnEmptyName", "Wine takes doubled separators as one",
     [](TContext& c) {
       TPlatformRegistry& registry = c.P.Registry();
       const std::u16string name = c.UserKeyName();
       HKEY key = nullptr;
       // Only a nonzero status is required for the empty segment between doubled separators, not a
       // particular code.
       EXPECT_NE(registry.RegCreateKeyExW(HKEY_CURRENT_USER, name + u"\\\\Empty", 0, KEY_ALL_ACCESS,
                                          &key, nullptr),
                 0);
       EXPECT_NE(
           registry.RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\\\Classes", 0, KEY_READ, &key), 0);
       // Neither the key nor any part of its path was made.
       EXPECT_EQ(registry.RegOpenKeyExW(HKEY_CURRENT_USER, name, 0, KEY_READ, &key),
                 static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
     }},
    {"RegistryKeysAndValues", nullptr,
     [](TContext& c) {
       TPlatformRegistry& registry = c.P.Registry();
       const std::u16string name = c.UserKeyName();
       HKEY key = nullptr;
       DWORD disposition = 0;
       // The key name carries this process's id and was checked absent by other rows, so the
       // disposition must report a new key.
       ASSERT_EQ(registry.RegCreateKeyExW(HKEY_CURRENT_USER, name, REG_OPTION_NON_VOLATILE,
                                          KEY_ALL_ACCESS, &key, &disposition),
                 0);
       EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
       const std::u16string text = u"C:\\Program Files\\Vardeno";
       // The size is in bytes and counts the terminator: the 24 characters give (24 + 1) * 2 = 50.
       EXPECT_EQ(registry.RegSetValueExW(key, u"Path", REG_SZ,
                                         reinterpret_cast<const uint8_t*>(text.c_str()),
                                         static_cast<DWORD>((text.size() + 1) * 2)),
                 0);
       const DWORD number = 907;
       EXPECT_EQ(registry.RegSetValueExW(key, u"Build", REG_DWORD,
                                         reinterpret_cast<const uint8_t*>(&number), 4),
                 0);
       DWORD type = 0, size = 0;
       // With a null data pointer the call reports only the type and the size. The lowercase name
       // must match "Path".
       EXPECT_EQ(registry.RegQueryValueExW(key, u"path", &type, nullptr, &size), 0)
           << "names match without case";
       EXPECT_EQ(type, REG_SZ);
       EXPECT_EQ(size, (text.size() + 1) * 2);
       std::u16string read(text.size() + 1, u'x');
       // A 4-byte buffer is too small for the 50 bytes, giving ERROR_MORE_DATA.
       DWORD small = 4;
       EXPECT_EQ(registry.RegQueryValueExW(key, u"Path", nullptr,
                                           reinterpret_cast<uint8_t*>(read.data()), &small),
                 ERROR_MORE_DATA);
       // size still holds the 50 from the query above, which is exactly the buffer's byte length.
       EXPECT_EQ(registry.RegQueryValueExW(key, u"Path", nullptr,
                                           reinterpret_cast<uint8_t*>(read.data()), &size),
                 0);
       // The stored text comes back with its terminator, which fills the last character of read.
       EXPECT_EQ(read, text + u'\0');
       EXPECT_EQ(registry.RegQueryValueExW(key, u"Absent", nullptr, nullptr, &size),
                 static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
       // Windows promises no order of values.
       std::vector<std::u16string> valueNames;
       char16_t valueName[32];
       DWORD valueLength = 32;
       // valueLength is both the buffer's capacity on input and the name's length on output, so it
       // is reset to 32 before each call.
       for (DWORD index = 0; index < 2; ++index, valueLength = 32) {
         EXPECT_EQ(
             registry.RegEnumValueW(key, index, valueName, &valueLength, &type, nullptr, nullptr),
             0);
         valueNames.emplace_back(valueName, valueLength);
       }
       std::sort(valueNames.begin(), valueNames.end());
       EXPECT_EQ(valueNames, (std::vector<std::u16string>{u"Build", u"Path"}));
       // An index one past the two values ends the enumeration.
       EXPECT_EQ(registry.RegEnumValueW(key, 2, valueName, &valueLength, nullptr, nullptr, nullptr),
                 static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS));

       HKEY sub = nullptr;
       // "A-sub\\deeper" makes A-sub and deeper in one call, so the missing intermediate key is
       // created as well.
       for (const char16_t* child : {u"b-sub", u"A-sub\\deeper"}) {
         ASSERT_EQ(registry.RegCreateKeyExW(key, child, 0, KEY_ALL_ACCESS, &sub, nullptr), 0);
         registry.RegCloseKey(sub);
       }
       DWORD subKeys = 0, values = 0;
       // Only direct children count: A-sub and b-sub give 2, and deeper is not counted.
       EXPECT_EQ(registry.RegQueryInfoKeyW(key, &subKeys, nullptr, &values, nullptr, nullptr), 0);
       EXPECT_EQ(subKeys, 2u);
       EXPECT_EQ(values, 2u);
       char16_t keyName[32];
       DWORD keyLength = 32;
       // Subkeys are expected in order without case, so index 0 is A-sub before b-sub, unlike the
       // values above.
       EXPECT_EQ(registry.RegEnumKeyExW(key, 0, keyName, &keyLength), 0);
       EXPECT_EQ(std::u16string(keyName, keyLength), u"A-sub");
       // A capacity of 2 characters cannot hold "b-sub", giving ERROR_MORE_DATA.
       keyLength = 2;
       EXPECT_EQ(registry.RegEnumKeyExW(key, 1, keyName, &keyLength),
                 static_cast<LSTATUS>(ERROR_MORE_DATA));
       keyLength = 32;
       EXPECT_EQ(registry.RegEnumKeyExW(key, 2, keyName, &keyLength),
                 static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS));

       // A key with subkeys is not deleted; depth first it goes.
       EXPECT_EQ(registry.RegDeleteKeyW(key, u"A-sub"), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
       EXPECT_EQ(registry.RegDeleteKeyW(key, u"A-sub\\deeper"), 0);
       // KEY_WOW64_64KEY names the 64-bit view; A-sub is empty by now, so it goes.
       EXPECT_EQ(registry.RegDeleteKeyExW(key, u"A-sub", KEY_WOW64_64KEY), 0);
       EXPECT_EQ(registry.RegDeleteKeyW(key, u"b-sub"), 0);
       // Deleting the same key twice gives ERROR_FILE_NOT_FOUND the second time, and the same
       // holds for values below.
       EXPECT_EQ(registry.RegDeleteKeyW(key, u"b-sub"), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
       EXPECT_EQ(registry.RegDeleteValueW(key, u"Build"), 0);
       EXPECT_EQ(registry.RegDeleteValueW(key, u"Build"),
                 static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
       // The handle is closed before its key is deleted from the root.
       EXPECT_EQ(registry.RegCloseKey(key), 0);
       EXPECT_EQ(registry.RegDeleteKeyW(HKEY_CURRENT_USER, name), 0);
       EXPECT_EQ(registry.RegOpenKeyExW(HKEY_CURRENT_USER, name, 0, KEY_READ, &key),
                 static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
       // A failed open leaves the output handle null.
       EXPECT_EQ(key, nullptr);
       // A read-only handle does not write.
       ASSERT_EQ(registry.RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &key), 0);
       // A handle opened with KEY_READ refuses writes with ERROR_ACCESS_DENIED.
       EXPECT_EQ(registry.RegSetValueExW(key, u"x", REG_DWORD,
                                         reinterpret_cast<const uint8_t*>(&number), 4),
                 static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
       registry.RegCloseKey(key);
       // Pins how NT status codes map to Win32 errors, the same mapping on every backend.
       EXPECT_EQ(registry.RtlNtStatusToDosError(STATUS_SUCCESS), 0u);
       EXPECT_EQ(registry.RtlNtStatusToDosError(STATUS_ACCESS_DENIED), ERROR_ACCESS_DENIED);
       EXPECT_EQ(registry.RtlNtStatusToDosError(STATUS_OBJECT_NAME_NOT_FOUND),
                 ERROR_FILE_NOT_FOUND);
       EXPECT_EQ(registry.RtlNtStatusToDosError(STATUS_OBJECT_PATH_NOT_FOUND),
                 ERROR_PATH_NOT_FOUND);
       EXPECT_EQ(registry.RtlNtStatusToDosError(STATUS_OBJECT_TYPE_MISMATCH), ERROR_INVALID_HANDLE);
       EXPECT_EQ(registry.RtlNtStatusToDosError(STATUS_NO_MEMORY), ERROR_NOT_ENOUGH_MEMORY);
       EXPECT_EQ(registry.RtlNtStatusToDosError(STATUS_CANNOT_DELETE), ERROR_ACCESS_DENIED);
       EXPECT_EQ(registry.RtlNtStatusToDosError(STATUS_NOT_IMPLEMENTED), ERROR_INVALID_FUNCTION);
     }},
    {"PageMemory", nullptr,
     [](TContext& c) {
       // 70000 bytes round up to 18 pages of 4096, which is 73728 bytes, and all of them must read
       // as zero.
       auto* block = static_cast<uint8_t*>(
           c.P.Memory().VirtualAlloc(nullptr, 70000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
       ASSERT_NE(block, nullptr);
       // The base lies on the 64 KiB allocation granularity.
       EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 65536, 0u);
       EXPECT_EQ(std::count(block, block + 73728, 0), 73728);
       // A release must pass size 0; the 4096 is refused with ERROR_INVALID_PARAMETER and the
       // block stays allocated.
       EXPECT_FALSE(c.P.Memory().VirtualFree(block, 4096, MEM_RELEASE));
       EXPECT_EQ(c.Error(), ERROR_INVALID_PARAMETER);
       EXPECT_TRUE(c.P.Memory().VirtualFree(block, 0, MEM_RELEASE));
     }},
    {"WindowProcedures", nullptr,
     [](TContext& c) {
       // Lives on this row's stack. GNoted points at it until it is cleared at the end of the row.
       TNoted noted;
       GNoted = &noted;
       TPlatformUser& user = c.P.User();
       HWND window = MakeWindow(c.P);
       ASSERT_NE(window, nullptr);
       // WM_CREATE reaches the procedure during CreateWindowExW itself.
       EXPECT_TRUE(std::find(noted.Messages.begin(), noted.Messages.end(), WM_CREATE) !=
                   noted.Messages.end());
       // The window belongs to the thread that created it, which is this one.
       EXPECT_EQ(user.GetWindowThreadProcessId(window, nullptr),
                 c.P.Process().GetCurrentThreadId());
       // SetWindowLongPtrW returns the previous value, which is 0 on a new window.
       EXPECT_EQ(user.SetWindowLongPtrW(window, GWLP_USERDATA, 77), 0);
       EXPECT_EQ(user.GetWindowLongPtrW(window, GWLP_USERDATA), 77);
       EXPECT_EQ(user.SendMessageW(window, WM_USER + 1, 41, 0), 42)
           << "sent on the same thread: at once";
       noted.Messages.clear();
       // A posted message is only queued: nothing reaches the procedure until the queue is
       // dispatched.
       ASSERT_TRUE(user.PostMessageW(window, WM_USER + 2, 5, 0));
       EXPECT_TRUE(noted.Messages.empty()) << "posted: only when dispatched";
       EXPECT_TRUE(PlatformProcessMessages());
       EXPECT_EQ(noted.Messages, std::vector<uint32_t>{WM_USER + 2});
       EXPECT_EQ(noted.LastWParam, 5u);

       // A timer on the platform's clock.
       ASSERT_NE(user.SetTimer(window, 9, 20, nullptr), 0u);
       bool fired = false;
       for (int i = 0; i < 400 && !fired; ++i) {
         c.P.Clock().Sleep(5);
         PlatformProcessMessages();
         fired = std::find(noted.Messages.begin(), noted.Messages.end(), WM_TIMER) !=
                 noted.Messages.end();
       }
       EXPECT_TRUE(fired);
       EXPECT_EQ(noted.LastWParam, 9u);
       EXPECT_TRUE(user.KillTimer(window, 9));

       // WM_QUIT comes after what was posted before it.
       user.PostQuitMessage(3);
       user.PostMessageW(nullptr, WM_USER + 3, 0, 0);
       MSG message;
       // A null window takes messages posted to the thread as well as those posted to its windows.
       ASSERT_TRUE(user.PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
       EXPECT_EQ(message.message, WM_USER + 3);
       ASSERT_TRUE(user.PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
       EXPECT_EQ(message.message, WM_QUIT);
       EXPECT_EQ(message.wParam, 3u);

       noted.Messages.clear();
       // Destruction sends exactly WM_DESTROY, then WM_NCDESTROY.
       EXPECT_TRUE(user.DestroyWindow(window));
       EXPECT_EQ(noted.Messages, (std::vector<uint32_t>{WM_DESTROY, WM_NCDESTROY}));
       EXPECT_FALSE(user.IsWindow(window));
       // Posting to a destroyed window fails with ERROR_INVALID_WINDOW_HANDLE.
       EXPECT_FALSE(user.PostMessageW(window, WM_USER, 0, 0));
       EXPECT_EQ(c.Error(), ERROR_INVALID_WINDOW_HANDLE);
       GNoted = nullptr;
     }},
    {"SendToAThreadThatDoesNotTakeMessages", nullptr,
     [](TContext& c) {
       // created passes the window from the server thread to this one; release lets the server go
       // on to destroy it.
       std::promise<HWND> created;
       std::promise<void> release;
       // The server creates its window and then only waits, so it never takes messages while the
       // send below is pending.
       std::thread server([&] {
         HWND window = MakeWindow(c.P);
         created.set_value(window);
         release.get_future().wait();
         c.P.User().DestroyWindow(window);
       });
       HWND window = created.get_future().get();
       // Releasing and joining before FAIL keeps a joinable std::thread from being destroyed,
       // which would call std::terminate.
       if (window == nullptr) {
         release.set_value();
         server.join();
         FAIL() << "no window";
       }
       // Preset to 7 so the result can be told apart from a value written by the procedure.
       uintptr_t result = 7;
       // Timed with the performance counter: Wine's tick count can lag.
       const int64_t before = c.P.Clock().QueryPerformanceCounter();
       // The send times out after 100 ms and returns 0 with ERROR_TIMEOUT.
       EXPECT_EQ(
           c.P.User().SendMessageTimeoutW(window, WM_USER + 1, 1, 0, SMTO_NORMAL, 100, &result), 0);
       EXPECT_EQ(c.Error(), ERROR_TIMEOUT);
       // Elapsed milliseconds are ticks * 1000 / frequency: 1,000,000 ticks at 10,000,000 per
       // second give 100. The bound is 90 to leave some slack below 100.
       EXPECT_GE((c.P.Clock().QueryPerformanceCounter() - before) * 1000 /
                     c.P.Clock().QueryPerformanceFrequency(),
                 90);
       release.set_value();
       server.join();
     }},
};

struct TBackend {
  const char* Name;
  // True for the backend that calls the operating system; false for the Sim.
  bool Real;
};

// The Sim is listed on every target, and Win32 only in Windows builds. A backend's index here is
// the first test parameter.
const TBackend kBackends[] = {
    {"Sim", false},
#ifdef _WIN32
    {"Win32", true},
#endif
};

// Each test's parameter is a pair: an index into kBackends and an index into kRows.
class PlatformConformance : public testing::TestWithParam<std::tuple<size_t, size_t>> {
 protected:
  void SetUp() override {
    const TBackend& backend = kBackends[std::get<0>(GetParam())];
    if (backend.Real) {
#ifdef _WIN32
      // The folder carries the process id and is removed before it is created, so a row never sees
      // files left by an earlier run.
      FBackend = std::make_unique<TWin32Platform>();
      FFolder =
          fs::temp_directory_path() /
          ("vardeno-conformance-" + std::to_string(FBackend->Process().GetCurrentProcessId()));
      fs::remove_all(FFolder);
      fs::create_directories(FFolder);
      FDir = FFolder.u16string();
#endif
    } else {
      // Each test gets a new Sim, so no file, key or window outlives its row on this backend.
      auto sim = std::make_unique<TSimPlatform>();
      // Registered in uppercase; the ExecutableResources row looks it up in lowercase.
      sim->Resources().AddResource(u"CONFORMANCE", kResourceBytes);
      FDir = u"C:\\Conformance";
      ASSERT_TRUE(sim->Files().CreateDirectoryW(FDir));
      FBackend = std::move(sim);
    }
    // Platform() must answer with this backend during the row, since NotingProcedure calls
    // Platform() rather than the context's backend.
    FPrevious = PlatformExchange(FBackend.get());
  }
  void TearDown() override {
    // The previous backend is restored here, before FBackend is destroyed with the fixture.
    PlatformExchange(FPrevious);
    std::error_code ignored;
    // FFolder stays empty on the Sim, so nothing is removed there. The error_code overload keeps a
    // failed removal from throwing.
    if (!FFolder.empty()) fs::remove_all(FFolder, ignored);
  }

  std::unique_ptr<TPlatform> FBackend;
  TPlatform* FPrevious = nullptr;
  fs::path FFolder;
  std::u16string FDir;
};

TEST_P(PlatformConformance, Holds) {
  const TBackend& backend = kBackends[std::get<0>(GetParam())];
  const TRow& row = kRows[std::get<1>(GetParam())];
#ifdef _WIN32
  // Under Wine, only the rows that name a difference are skipped; every other row runs on Win32 as
  // well.
  if (backend.Real && row.WineDiffers != nullptr && Win32UnderWine()) {
    GTEST_SKIP() << "Wine differs from Windows here (" << row.WineDiffers
                 << "); the Sim row holds Windows' answer";
  }
#endif
  (void)backend;
  // Every row gets a context on the fixture's backend and folder.
  TContext context{*FBackend, FDir};
  row.Check(context);
}

// Combine crosses every backend with every row. The name function joins them as Backend_Row, for
// example Sim_MoveReplace.
INSTANTIATE_TEST_SUITE_P(Conformance, PlatformConformance,
                         testing::Combine(testing::Range<size_t>(0, std::size(kBackends)),
                                          testing::Range<size_t>(0, std::size(kRows))),
                         [](const testing::TestParamInfo<std::tuple<size_t, size_t>>& param) {
                           return std::string(kBackends[std::get<0>(param.param)].Name) + "_" +
                                  kRows[std::get<1>(param.param)].Name;
                         });

}  // namespace
