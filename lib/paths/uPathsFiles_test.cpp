// File operations on paths, against the simulated Windows machine.
#include <gtest/gtest.h>
#include <mutex>

#include "lib/paths/uPaths.h"
#include "lib/platform/uPlatformSim.h"
#include "lib/testing/uTestSupport.h"
#include "lib/values/uFileStream.h"

namespace {

using namespace win;

// A Sim whose file area records every path text that reaches it.
class TRecordingFiles final : public TPlatformFiles {
 public:
  // Holds only a reference to the Sim's file area, so that Sim must outlive this object.
  // TRecordingPlatform meets this by owning both.
  explicit TRecordingFiles(TSimFiles& files) : FFiles(files) {}
  // Every path text given to a name-taking call, in call order. Handle-based calls add nothing.
  // Tests clear it just before the calls they want to inspect.
  std::vector<std::u16string> Names;
  // Every entry here is also in Names. It is kept apart so folder-creation tests can check
  // creations alone.
  std::vector<std::u16string> Created;  // CreateDirectoryW calls, in order

  // The comma operator records the name first, then forwards every argument unchanged. The caller
  // therefore sees the Sim's own result.
  HANDLE CreateFileW(std::u16string_view n, DWORD a, DWORD s, DWORD c, DWORD f) override {
    return Note(n), FFiles.CreateFileW(n, a, s, c, f);
  }
  // Calls that take a handle forward without recording, because there is no path text to check.
  bool CloseHandle(HANDLE h) override { return FFiles.CloseHandle(h); }
  bool ReadFile(HANDLE h, void* b, DWORD n, DWORD* r) override {
    return FFiles.ReadFile(h, b, n, r);
  }
  bool WriteFile(HANDLE h, const void* b, DWORD n, DWORD* w) override {
    return FFiles.WriteFile(h, b, n, w);
  }
  bool GetFileSizeEx(HANDLE h, int64_t* s) override { return FFiles.GetFileSizeEx(h, s); }
  bool SetFilePointerEx(HANDLE h, int64_t d, int64_t* p, DWORD m) override {
    return FFiles.SetFilePointerEx(h, d, p, m);
  }
  bool SetEndOfFile(HANDLE h) override { return FFiles.SetEndOfFile(h); }
  bool GetFileInformationByHandle(HANDLE h, BY_HANDLE_FILE_INFORMATION* i) override {
    return FFiles.GetFileInformationByHandle(h, i);
  }
  DWORD GetFileAttributesW(std::u16string_view n) override {
    return Note(n), FFiles.GetFileAttributesW(n);
  }
  bool SetFileAttributesW(std::u16string_view n, DWORD a) override {
    return Note(n), FFiles.SetFileAttributesW(n, a);
  }
  bool CreateDirectoryW(std::u16string_view n) override {
    // The name goes into both lists before the Sim is asked. A creation that then fails, such as
    // the drive in the folder test, still shows up in Created.
    return Note(n), Created.emplace_back(n), FFiles.CreateDirectoryW(n);
  }
  bool RemoveDirectoryW(std::u16string_view n) override {
    return Note(n), FFiles.RemoveDirectoryW(n);
  }
  bool DeleteFileW(std::u16string_view n) override { return Note(n), FFiles.DeleteFileW(n); }
  bool CopyFileW(std::u16string_view a, std::u16string_view b, bool f) override {
    // Source is recorded before target, so one FsCopy adds two entries to Names.
    return Note(a), Note(b), FFiles.CopyFileW(a, b, f);
  }
  bool MoveFileExW(std::u16string_view a, std::optional<std::u16string_view> b, DWORD f) override {
    // An absent target is recorded as the literal <null>. Every move therefore adds exactly two
    // entries, with or without a target.
    return Note(a), Note(b.value_or(u"<null>")), FFiles.MoveFileExW(a, b, f);
  }
  HANDLE FindFirstFileW(std::u16string_view n, WIN32_FIND_DATAW* d) override {
    return Note(n), FFiles.FindFirstFileW(n, d);
  }
  bool FindNextFileW(HANDLE h, WIN32_FIND_DATAW* d) override { return FFiles.FindNextFileW(h, d); }
  bool FindClose(HANDLE h) override { return FFiles.FindClose(h); }
  // This and the volume, device and NT calls below pass through unrecorded, so Names holds only
  // the texts given to file and folder calls.
  DWORD QueryDosDeviceW(std::u16string_view n, char16_t* t, DWORD m) override {
    return FFiles.QueryDosDeviceW(n, t, m);
  }
  HANDLE FindFirstVolumeW(char16_t* v, DWORD l) override { return FFiles.FindFirstVolumeW(v, l); }
  bool FindNextVolumeW(HANDLE f, char16_t* v, DWORD l) override {
    return FFiles.FindNextVolumeW(f, v, l);
  }
  bool FindVolumeClose(HANDLE f) override { return FFiles.FindVolumeClose(f); }
  bool GetVolumeNameForVolumeMountPointW(std::u16string_view m, char16_t* v, DWORD l) override {
    return FFiles.GetVolumeNameForVolumeMountPointW(m, v, l);
  }
  DWORD GetSystemDirectoryW(char16_t* b, DWORD s) override {
    return FFiles.GetSystemDirectoryW(b, s);
  }
  NTSTATUS NtOpenSymbolicLinkObject(HANDLE* h, DWORD a, const OBJECT_ATTRIBUTES* o) override {
    return FFiles.NtOpenSymbolicLinkObject(h, a, o);
  }
  NTSTATUS NtQuerySymbolicLinkObject(HANDLE h, UNICODE_STRING* t, DWORD* r) override {
    return FFiles.NtQuerySymbolicLinkObject(h, t, r);
  }
  NTSTATUS NtClose(HANDLE h) override { return FFiles.NtClose(h); }

 private:
  // Copies the view into an owned string, since the caller's text need not outlive the call.
  void Note(std::u16string_view name) { Names.emplace_back(name); }
  TSimFiles& FFiles;
};

// Every area but Files is delegated to the wrapped TSimPlatform. Code running under it sees the
// ordinary Sim, except that file calls pass through the recorder first.
class TRecordingPlatform final : public TPlatform {
 public:
  std::u16string_view Name() const override { return u"Recording Sim"; }
  TPlatformMemory& Memory() override { return FSim.Memory(); }
  TPlatformProcess& Process() override { return FSim.Process(); }
  TPlatformClock& Clock() override { return FSim.Clock(); }
  TPlatformFiles& Files() override { return FFiles; }
  TPlatformSecurity& Security() override { return FSim.Security(); }
  TPlatformResources& Resources() override { return FSim.Resources(); }
  TPlatformUser& User() override { return FSim.User(); }
  TPlatformRegistry& Registry() override { return FSim.Registry(); }
  TPlatformThreads& Threads() override { return FSim.Threads(); }
  // The recorder keeps no error state of its own, so the last error is read from and written to
  // the Sim.
  DWORD GetLastError() override { return FSim.GetLastError(); }
  void SetLastError(DWORD error) override { FSim.SetLastError(error); }

  // Declared before FFiles on purpose: members are built in declaration order, so FSim exists when
  // FFiles binds to FSim.Files(). Swapping the two would bind to an object not yet constructed.
  TSimPlatform FSim;
  TRecordingFiles FFiles{FSim.Files()};
};

// Each test gets a fresh TRecordingPlatform through TPlatformScope, so files made in one test are
// gone in the next. The recorder checks show that the Fs functions under test reach this platform.
class FileOpsTest : public testing::Test {
 protected:
  // Parent folders are forced through the Fs layer, so they are recorded. The file itself is
  // written straight to the Sim, unrecorded. The default content "data" is 4 bytes, which the size
  // check in InUseAndReadOnlyFiles relies on.
  void Make(std::u16string_view name, std::string_view content = "data") {
    FsForceParentFolder(TPath(name));
    HANDLE file = Sim().CreateFileW(name, GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    // A failed ASSERT inside a helper only returns from Make; the calling test carries on.
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written;
    Sim().WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written);
    Sim().CloseHandle(file);
  }
  // Reaches past the recorder to the Sim's own file area. It is used for unrecorded setup and for
  // Sim-only controls such as PendingFileRenameOperations and Restart.
  TSimFiles& Sim() { return FPlatform->FSim.Files(); }
  // Reads the whole file in one call, sized by the stream's reported size. An empty file yields an
  // empty string.
  std::string Content(std::u16string_view name) {
    TFileStream stream(name, TFileStream::TMode::OpenRead);
    std::string bytes(static_cast<size_t>(stream.Size()), '\0');
    stream.Read(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
  }

  TPlatformScope<TRecordingPlatform> FPlatform;
};

TEST_F(FileOpsTest, DrivePathsReachThePlatformWithTheLongPathPrefix) {
  struct TCase {
    std::u16string Path, Prefixed;
  };
  const TCase cases[] = {
      {u"C:\\Data\\x.txt", u"\\\\?\\C:\\Data\\x.txt"},
      {u"c:", u"\\\\?\\c:"},
      {u"\\\\server\\share\\x", u"\\\\server\\share\\x"},
      {u"\\\\?\\C:\\x", u"\\\\?\\C:\\x"},
      {u"relative\\x", u"relative\\x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.Path));
    TPath path(c.Path);
    LongPathPrefixAdd(path);
    EXPECT_EQ(path.ToString(), c.Prefixed);
    // Cleared here so only the three calls below are checked, not earlier cases or setup.
    FPlatform->FFiles.Names.clear();
    FsIsAvailable(TPath(c.Path));
    FsAttributesSet(TPath(c.Path), FILE_ATTRIBUTE_NORMAL);
    // Copying a path onto itself just forces a call that takes two names. Its result is ignored,
    // since none of these paths exists.
    FsCopy(TPath(c.Path), TPath(c.Path), true);
    for (const auto& name : FPlatform->FFiles.Names) EXPECT_EQ(name, c.Prefixed);
    // Guards the loop above, which would pass on an empty list. FsCopy alone contributes two
    // names.
    EXPECT_GE(FPlatform->FFiles.Names.size(), 4u);
  }
}

TEST_F(FileOpsTest, InUseAndReadOnlyFiles) {
  Make(u"C:\\App\\core.exe");
  const TPath core(u"C:\\App\\core.exe");
  EXPECT_TRUE(FsIsAvailable(core));
  EXPECT_FALSE(FsIsAvailable(TPath(u"C:\\App\\missing.exe")));

  // A Sim handle that shares only reading stands in for another process holding the file.
  // FsIsAvailable turns false, while FsExists and FsAttributes still succeed.
  HANDLE held =
      Sim().CreateFileW(u"C:\\App\\core.exe", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  EXPECT_FALSE(FsIsAvailable(core)) << "held open by another process";
  EXPECT_TRUE(FsExists(core));
  // ARCHIVE alone is what the Sim reports for a file freshly written by Make.
  EXPECT_EQ(FsAttributes(core), FILE_ATTRIBUTE_ARCHIVE) << "attributes are read with full sharing";
  Sim().CloseHandle(held);

  ASSERT_TRUE(FsReadOnlySet(core));
  EXPECT_EQ(FsAttributes(core), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  // Checking availability on a read-only file must lift the attribute and put it back afterwards.
  // The next check shows it restored.
  EXPECT_TRUE(FsIsAvailable(core)) << "the read-only attribute is lifted for the test";
  EXPECT_EQ(FsAttributes(core), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY)
      << "and set again";
  EXPECT_TRUE(FsReadOnlyClear(core));
  // Clearing reports false when the attribute is already absent.
  EXPECT_FALSE(FsReadOnlyClear(core)) << "nothing to clear";

  // For a missing path, FsInformation returns INVALID_FILE_ATTRIBUTES and a zero size instead of
  // failing.
  const BY_HANDLE_FILE_INFORMATION missing = FsInformation(TPath(u"C:\\nothing"));
  EXPECT_EQ(missing.dwFileAttributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(missing.nFileSizeLow, 0u);
  // 4 is the length of Make's default content "data".
  EXPECT_EQ(FsInformation(core).nFileSizeLow, 4u);
  // A folder written with a trailing separator is still found.
  EXPECT_TRUE(FsExists(TPath(u"C:\\App\\")));
  EXPECT_FALSE(FsExists(TPath(u"C:\\App\\missing.exe")));
}

TEST_F(FileOpsTest, MovesNowOrAtTheNextStartAndTheFailureAlert) {
  Make(u"C:\\Vardeno-tmp\\core.exe", "new");
  Make(u"C:\\Vardeno\\core.exe", "old");
  // Held with read sharing only, so replacing this file now is denied. The handle is never closed,
  // yet the move at the next start below still succeeds.
  HANDLE running =
      Sim().CreateFileW(u"C:\\Vardeno\\core.exe", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  {
    TAlertCapture alerts;
    EXPECT_FALSE(FsMove(TPath(u"C:\\Vardeno-tmp\\core.exe"), TPath(u"C:\\Vardeno\\core.exe"),
                        MOVEFILE_REPLACE_EXISTING, false));
    EXPECT_EQ(alerts.Messages(),
              std::vector<std::u16string>{u"FsMove: ERROR: ERROR_ACCESS_DENIED Old File Name: "
                                          u"\"\\\\?\\C:\\Vardeno-tmp\\core.exe\", New File Name: "
                                          u"\"\\\\?\\C:\\Vardeno\\core.exe\", Flags: 1"});
    // A true last argument suppresses the alert, so the count stays at the one from the first
    // call.
    EXPECT_FALSE(FsMove(TPath(u"C:\\Vardeno-tmp\\core.exe"), TPath(u"C:\\Vardeno\\core.exe"),
                        MOVEFILE_REPLACE_EXISTING, true));
    EXPECT_EQ(alerts.Count(), 1u) << "quiet";
  }
  {
    // Only an administrator may schedule a move for the next start.
    TAlertCapture alerts;
    EXPECT_FALSE(FsMove(TPath(u"C:\\Vardeno-tmp\\core.exe"), TPath(u"C:\\Vardeno\\core.exe"),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT, false));
    ASSERT_EQ(alerts.Count(), 1u);
    EXPECT_TRUE(alerts.Messages()[0].starts_with(u"FsMove: ERROR: "))
        << TextToUtf8(alerts.Messages()[0]);
  }
  // Once elevated, the same delayed move is accepted and only queued. The old content stays until
  // Restart.
  FPlatform->FSim.Machine().SetElevated(true);
  EXPECT_TRUE(FsMove(TPath(u"C:\\Vardeno-tmp\\core.exe"), TPath(u"C:\\Vardeno\\core.exe"),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT, false));
  EXPECT_EQ(Sim().PendingFileRenameOperations().at(0).Target, u"\\??\\C:\\Vardeno\\core.exe");
  EXPECT_EQ(Content(u"C:\\Vardeno\\core.exe"), "old") << "until the next start";
  // Restart carries out the queued moves and returns 0 here. Afterwards the target holds the new
  // content and the source is gone.
  EXPECT_EQ(Sim().Restart(), 0);
  EXPECT_EQ(Content(u"C:\\Vardeno\\core.exe"), "new");
  EXPECT_FALSE(FsExists(TPath(u"C:\\Vardeno-tmp\\core.exe")));
  (void)running;

  // A folder written with its trailing separator moves without it.
  ASSERT_TRUE(Sim().CreateDirectoryW(u"C:\\Old"));
  FPlatform->FFiles.Names.clear();
  // Both trailing separators are dropped before the platform sees them. Names holds exactly two
  // entries, so FsMove makes no other name call here.
  EXPECT_TRUE(FsMove(TPath(u"C:\\Old\\"), TPath(u"C:\\New\\"), 0, false));
  EXPECT_EQ(FPlatform->FFiles.Names,
            (std::vector<std::u16string>{u"\\\\?\\C:\\Old", u"\\\\?\\C:\\New"}));
  EXPECT_TRUE(FsExists(TPath(u"C:\\New")));

  // An empty target is a name that Windows refuses, never the deletion that no name schedules.
  Make(u"C:\\Vardeno-tmp\\keep.dll", "keep");
  {
    TAlertCapture alerts;
    // The empty target is refused with one alert and nothing is queued. Restart then leaves the
    // file and its content untouched.
    EXPECT_FALSE(
        FsMove(TPath(u"C:\\Vardeno-tmp\\keep.dll"), TPath(), MOVEFILE_DELAY_UNTIL_REBOOT, false));
    EXPECT_EQ(alerts.Count(), 1u);
  }
  EXPECT_TRUE(Sim().PendingFileRenameOperations().empty());
  EXPECT_EQ(Sim().Restart(), 0);
  EXPECT_EQ(Content(u"C:\\Vardeno-tmp\\keep.dll"), "keep");
}

TEST_F(FileOpsTest, DeleteLiftsTheReadOnlyAttribute) {
  Make(u"C:\\ro.txt");
  ASSERT_TRUE(FsReadOnlySet(TPath(u"C:\\ro.txt")));
  // Deleting a read-only file succeeds because the attribute is lifted first. A second delete
  // fails, as the file is gone.
  EXPECT_TRUE(FsDelete(TPath(u"C:\\ro.txt")));
  EXPECT_FALSE(FsExists(TPath(u"C:\\ro.txt")));
  EXPECT_FALSE(FsDelete(TPath(u"C:\\ro.txt")));

  Make(u"C:\\held.txt");
  ASSERT_TRUE(FsReadOnlySet(TPath(u"C:\\held.txt")));
  HANDLE held = Sim().CreateFileW(u"C:\\held.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  // Lifting read-only is not enough while another handle holds the file. The failed delete must
  // leave the attribute as it was.
  EXPECT_FALSE(FsDelete(TPath(u"C:\\held.txt")));
  EXPECT_EQ(FsAttributes(TPath(u"C:\\held.txt")) & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY)
      << "restored after the second attempt failed";
  Sim().CloseHandle(held);
}

TEST_F(FileOpsTest, ForceFolderAndListings) {
  FsForceFolder(TPath(u"C:\\a\\b\\c"));
  // From the top down, each with the path's own text. The drive comes first: \\?\C: names its
  // volume device, not a folder, so "C:" does not count as existing, and its creation fails
  // harmlessly.
  EXPECT_EQ(FPlatform->FFiles.Created,
            (std::vector<std::u16string>{u"C:", u"C:\\a", u"C:\\a\\b", u"C:\\a\\b\\c"}));
  EXPECT_TRUE(FsExists(TPath(u"C:\\a\\b\\c")));
  FPlatform->FFiles.Created.clear();
  // Repeating the call on an existing folder, or passing an empty path, creates nothing.
  FsForceFolder(TPath(u"C:\\a\\b\\c"));
  FsForceFolder(TPath());
  EXPECT_TRUE(FPlatform->FFiles.Created.empty()) << "nothing to create";
  // Only the folders above the last part are made; the file name itself is not created.
  FsForceParentFolder(TPath(u"C:\\x\\y\\file.txt"));
  EXPECT_TRUE(FsExists(TPath(u"C:\\x\\y")));
  EXPECT_FALSE(FsExists(TPath(u"C:\\x\\y\\file.txt")));

  Make(u"C:\\Logs\\a.log");
  Make(u"C:\\Logs\\sub\\b.log");
  Make(u"C:\\Logs\\secret.log");
  // Setting HIDDEN replaces the file's ARCHIVE attribute, which is why the ARCHIVE-mask case
  // leaves secret.log out.
  Sim().SetFileAttributesW(u"C:\\Logs\\secret.log", FILE_ATTRIBUTE_HIDDEN);
  struct TCase {
    bool Recursive;
    std::u16string Pattern;
    DWORD Mask;
    std::vector<std::pair<std::u16string, int>> Entries;
  };
  // Each entry pairs a name relative to C:\Logs with a value: 1 for files and 2 for folders in
  // every case here. Recursive listings name nested entries by their subfolder, as in sub\b.log.
  // The ARCHIVE mask drops both the hidden file and the folder.
  const TCase cases[] = {
      {false, u"*", 0x1FF, {{u"a.log", 1}, {u"secret.log", 1}, {u"sub", 2}}},
      {true, u"*", 0x1FF, {{u"a.log", 1}, {u"secret.log", 1}, {u"sub", 2}, {u"sub\\b.log", 1}}},
      {true, u"*", FILE_ATTRIBUTE_ARCHIVE, {{u"a.log", 1}, {u"sub\\b.log", 1}}},
      {false, u"*.txt", 0x1FF, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.Pattern));
    // In these cases entries come in name order, with a folder's contents listed right after the
    // folder. A pattern matching nothing gives an empty list, not an error.
    const TFlexArray list = FsFolderList(TPath(u"C:\\Logs"), c.Recursive, c.Pattern, c.Mask);
    std::vector<std::pair<std::u16string, int>> entries;
    for (int i = 0; i < list.Count(); ++i) {
      entries.emplace_back(list.GetKeyByIndex(i),
                           static_cast<int>(list.GetValueByIndex(i).AsInt64()));
    }
    EXPECT_EQ(entries, c.Entries);
  }
}

TEST_F(FileOpsTest, ExecutablePath) {
  // ExeFilePath returns the Sim's module file name unchanged, and PathToParent drops its last
  // part.
  FPlatform->FSim.Process().SetModuleFileName(u"D:\\Downloads\\VardenoSetup.exe");
  EXPECT_EQ(ExeFilePath().ToString(), u"D:\\Downloads\\VardenoSetup.exe");
  EXPECT_EQ(ExeFilePath().PathToParent().LastGet(), u"Downloads");
}

}  // namespace

#ifdef _WIN32
#include <process.h>

#include "lib/platform/uPlatformWin32.h"

namespace {

// The real Win32 backend, with a second process holding a file open without sharing.
TEST(Win32FileOps, AFileHeldByAnotherProcessIsInUse) {
  // The file and the helper program both live beside the test executable, so the test does not
  // depend on the working folder.
  const TPath folder = ExeFilePath().PathToParent();
  const TPath file = folder + u"held-by-other.tmp";
  const TPath other = folder + u"other.tmp";
  // Marker files left by an earlier run are removed first, or the wait below could see a stale
  // .held marker and go on too early.
  for (const char16_t* leftover : {u"held-by-other.tmp.held", u"held-by-other.tmp.release"}) {
    FsDelete(folder + leftover);
  }
  for (const TPath& path : {file, other}) {
    // Both files get one byte. Each stream closes at the end of its loop pass, before the
    // availability check.
    TFileStream stream(path.ToString(), TFileStream::TMode::Create);
    stream.Write("x", 1);
  }
  EXPECT_TRUE(FsIsAvailable(file));

  const std::wstring holder = TextToWide((folder + u"hold_file.exe").ToString());
  // Quoting keeps a folder containing spaces as one argument to the child.
  const std::wstring argument = TextToWide(u"\"" + file.ToString() + u"\"");
  // With _P_NOWAIT, _wspawnl returns at once with a process handle as intptr_t, or -1 on failure.
  const intptr_t child =
      _wspawnl(_P_NOWAIT, holder.c_str(), holder.c_str(), argument.c_str(), nullptr);
  ASSERT_NE(child, -1);
  // Polls every 20 ms for up to 20 seconds until the child creates .held, its sign that it has
  // opened the file without sharing.
  for (int waited = 0; waited < 20'000 && !FsExists(folder + u"held-by-other.tmp.held");
       waited += 20) {
    Platform().Clock().Sleep(20);
  }
  ASSERT_TRUE(FsExists(folder + u"held-by-other.tmp.held")) << "the holder never opened the file";

  EXPECT_FALSE(FsIsAvailable(file));
  EXPECT_TRUE(FsExists(file));
  EXPECT_EQ(FsAttributes(file) & FILE_ATTRIBUTE_DIRECTORY, 0u)
      << "attributes read with full sharing";
  {
    TAlertCapture alerts;
    EXPECT_FALSE(FsMove(other, file, MOVEFILE_REPLACE_EXISTING, false));
    ASSERT_EQ(alerts.Count(), 1u);
    EXPECT_NE(alerts.Messages()[0].find(u"New File Name: \"\\\\?\\" + file.ToString() + u"\""),
              std::u16string::npos)
        << TextToUtf8(alerts.Messages()[0]);
  }

  // Creating .release tells the child to let go. The temporary stream closes at the end of this
  // statement, so the marker exists before the wait.
  TFileStream((folder + u"held-by-other.tmp.release").ToString(), TFileStream::TMode::Create);
  int status = 0;
  // _cwait blocks until the child exits; a status of 0 is its exit code.
  _cwait(&status, child, 0);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(FsIsAvailable(file));
  // With the file released, the same replace succeeds and other.tmp is consumed. The cleanup below
  // therefore only needs the target and the two markers.
  EXPECT_TRUE(FsMove(other, file, MOVEFILE_REPLACE_EXISTING, false));
  for (const char16_t* name :
       {u"held-by-other.tmp", u"held-by-other.tmp.held", u"held-by-other.tmp.release"}) {
    FsDelete(folder + name);
  }
}

}  // namespace
#endif

namespace {

// One Sim serves every case, with the bitness changed before each lookup.
TEST(KnownFolders, ProgramFilesFollowsTheProcessBitness) {
  TPlatformScope<TSimPlatform> sim;
  struct TCase {
    TSimBitness Bitness;
    int Csidl;
    std::u16string Path;
  };
  const TCase cases[] = {
      {TSimBitness::Windows64Process32, CSIDL_PROGRAM_FILES, u"C:\\Program Files (x86)"},
      {TSimBitness::Windows64Process64, CSIDL_PROGRAM_FILES, u"C:\\Program Files"},
      {TSimBitness::Windows32, CSIDL_PROGRAM_FILES, u"C:\\Program Files"},
      {TSimBitness::Windows32, CSIDL_PROGRAM_FILESX86, u"C:\\Program Files"},
      {TSimBitness::Windows64Process64, CSIDL_SYSTEM, u"C:\\Windows\\System32"},
      {TSimBitness::Windows64Process64, 9999, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Csidl);
    sim->Process().SetBitness(c.Bitness);
    // Starting from stale text shows that KnownFolderPath overwrites the result every time. The
    // value 9999 empties it.
    TPath path(u"C:\\stale");
    KnownFolderPath(c.Csidl, path);
    EXPECT_EQ(path.ToString(), c.Path);
  }
  char16_t buffer[MAX_PATH + 1];
  // With its create flag set, the Sim makes the folder, as the FsExists check confirms.
  ASSERT_TRUE(sim->Process().SHGetSpecialFolderPathW(buffer, CSIDL_COMMON_APPDATA, true));
  EXPECT_TRUE(FsExists(TPath(u"C:\\ProgramData")));
}

#ifdef _WIN32
TEST(KnownFolders, ProgramFilesOfTheRealShell) {
  TPath path;
  KnownFolderPath(CSIDL_PROGRAM_FILES, path);
  // A 64-bit test process gets the plain Program Files folder and a 32-bit one the x86 folder,
  // assuming the system drive is C:.
  EXPECT_EQ(path.ToString(),
            sizeof(void*) == 8 ? u"C:\\Program Files" : u"C:\\Program Files (x86)");
}
#endif

}  // namespace
