// The simulated machine as one Windows: the token decides what file calls may change, the
// message loop dispatches to window procedures, timers and time-outs follow the test's clock,
// page memory is aligned and zeroed.
#include <future>
#include <gtest/gtest.h>
#include <thread>

#include "lib/platform/uPlatformSim.h"
#include "lib/values/uMiscLean.h"

namespace {

using namespace win;

// Creates a file with a few bytes; the last error tells why when it fails.
bool Write(TSimFiles& files, std::u16string_view name) {
  // A failed open leaves its error as the platform's last error, which the cases below check.
  HANDLE file = files.CreateFileW(name, GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  files.WriteFile(file, "data", 4, &written);
  files.CloseHandle(file);
  return true;
}

// Each call must succeed only when elevated. A standard user gets ERROR_ACCESS_DENIED and no
// rename is queued for the next start.
TEST(SimMachine, OnlyAnElevatedProcessChangesProtectedPlaces) {
  struct TCase {
    const char* Name;
    std::function<bool(TSimFiles&)> Call;
  };
  const TCase cases[] = {
      {"create a folder in Program Files",
       [](TSimFiles& f) { return f.CreateDirectoryW(u"C:\\Program Files\\Vardeno"); }},
      {"create a file in Program Files (x86)",
       [](TSimFiles& f) { return Write(f, u"\\\\?\\C:\\Program Files (x86)\\setup.log"); }},
      {"move a driver into system32\\drivers",
       [](TSimFiles& f) {
         return f.MoveFileExW(u"C:\\Temp\\Lumarc.sys",
                              u"C:\\Windows\\sysnative\\drivers\\Lumarc.sys",
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
       }},
      {"copy into the Windows folder",
       [](TSimFiles& f) {
         return f.CopyFileW(u"C:\\Temp\\Lumarc.sys", u"C:\\Windows\\Lumarc.sys", false);
       }},
      {"schedule a rename for the next start",
       [](TSimFiles& f) {
         return f.MoveFileExW(u"C:\\Temp\\a.txt", u"C:\\Temp\\b.txt", MOVEFILE_DELAY_UNTIL_REBOOT);
       }},
      {"delete a system file",
       [](TSimFiles& f) { return f.DeleteFileW(u"C:\\Windows\\System32\\shell32.dll"); }},
      {"change a system file's attributes",
       [](TSimFiles& f) {
         return f.SetFileAttributesW(u"C:\\Windows\\System32\\shell32.dll",
                                     FILE_ATTRIBUTE_READONLY);
       }},
  };
  // Every case runs twice, once as a standard user and once elevated.
  for (const bool elevated : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (elevated ? ", elevated" : ", standard user"));
      // A fresh machine per run keeps a success in one case from changing what the next case sees.
      TSimPlatform sim;
      // The process runs as 32-bit on 64-bit Windows, which is where the sysnative folder applies.
      sim.Process().SetBitness(TSimBitness::Windows64Process32);
      ASSERT_TRUE(sim.Files().CreateDirectoryW(u"C:\\Temp"));
      ASSERT_TRUE(Write(sim.Files(), u"C:\\Temp\\Lumarc.sys"));
      ASSERT_TRUE(Write(sim.Files(), u"C:\\Temp\\a.txt"));
      sim.Machine().SetElevated(elevated);
      sim.SetLastError(0);
      EXPECT_EQ(c.Call(sim.Files()), elevated);
      // On refusal, nothing may be left queued for the next start either.
      if (!elevated) {
        EXPECT_EQ(sim.GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_TRUE(sim.Files().PendingFileRenameOperations().empty());
      }
    }
  }
  // Unprotected places and reading protected files need no elevation.
  TSimPlatform sim;
  // ProgramData and the user's own AppData take writes without elevation, and a system file in
  // System32 can be opened for reading.
  EXPECT_TRUE(sim.Files().CreateDirectoryW(u"C:\\ProgramData\\Vardeno"));
  EXPECT_TRUE(Write(sim.Files(), u"C:\\Users\\User\\AppData\\Local\\x.log"));
  HANDLE shell = sim.Files().CreateFileW(u"C:\\Windows\\System32\\shell32.dll", GENERIC_READ,
                                         FILE_SHARE_READ, OPEN_EXISTING, 0);
  EXPECT_NE(shell, INVALID_HANDLE_VALUE);
  sim.Files().CloseHandle(shell);
}

// With virtualization on, writes that would be refused in Program Files (x86) are sent to the
// user's VirtualStore. Lookups by the same process see those copies first.
TEST(SimMachine, AVirtualizedProcessWritesIntoItsVirtualStore) {
  TSimPlatform sim;
  // The default token has medium integrity, which is why the folder setup below needs elevation
  // first.
  ASSERT_TRUE(sim.Machine().RunningToken().IntegrityLabel.back() == SECURITY_MANDATORY_MEDIUM_RID);
  // Creates the original folder and app.ini while elevated, then drops back to a standard token
  // before virtualizing.
  sim.Machine().SetElevated(true);
  ASSERT_TRUE(sim.Files().CreateDirectoryW(u"C:\\Program Files (x86)\\App"));
  ASSERT_TRUE(Write(sim.Files(), u"C:\\Program Files (x86)\\App\\app.ini"));
  sim.Machine().SetElevated(false);
  TSimToken token = sim.Machine().RunningToken();
  // Virtualization is a flag on the token. Installing the changed token for this process id turns
  // it on.
  token.VirtualizationEnabled = true;
  sim.Security().SetToken(sim.Process().ProcessId(), token);
  ASSERT_TRUE(sim.Machine().RunningVirtualized());

  const std::filesystem::path real = sim.Files().HostPath(u"C:\\Users");  // before any copy
  const std::u16string store =
      u"C:\\Users\\User\\AppData\\Local\\VirtualStore\\Program Files (x86)\\App";
  // A new file and a changed one land in the store; the original stays as it was.
  EXPECT_TRUE(Write(sim.Files(), u"C:\\Program Files (x86)\\App\\new.log"));
  EXPECT_TRUE(Write(sim.Files(), u"C:\\Program Files (x86)\\App\\app.ini"));
  EXPECT_TRUE(sim.Files().CreateDirectoryW(u"C:\\Program Files (x86)\\App\\Data"));
  EXPECT_TRUE(Write(sim.Files(), u"C:\\Program Files (x86)\\App\\Data\\state.dat"));
  // Switching to a 64-bit process turns virtualization off, so the lookups that follow see the
  // real folders and the store as separate places.
  sim.Process().SetBitness(TSimBitness::Windows64Process64);
  EXPECT_FALSE(sim.Machine().RunningVirtualized()) << "64-bit processes are never virtualized";
  EXPECT_EQ(sim.Files().GetFileAttributesW(u"C:\\Program Files (x86)\\App\\new.log"),
            INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(sim.Files().GetFileAttributesW(store + u"\\new.log"), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(sim.Files().GetFileAttributesW(store + u"\\Data\\state.dat"), INVALID_FILE_ATTRIBUTES);
  sim.Process().SetBitness(TSimBitness::Windows64Process32);
  // The process sees its copies where it wrote them.
  EXPECT_NE(sim.Files().GetFileAttributesW(u"C:\\Program Files (x86)\\App\\Data\\state.dat"),
            INVALID_FILE_ATTRIBUTES);
  // Programs are not virtualized, and neither are deletions of the originals.
  EXPECT_FALSE(Write(sim.Files(), u"C:\\Program Files (x86)\\App\\tool.exe"));
  EXPECT_EQ(sim.GetLastError(), ERROR_ACCESS_DENIED);
  // The first delete removes the copy written into the store earlier. The second reaches the
  // original, which a standard user cannot delete.
  EXPECT_TRUE(sim.Files().DeleteFileW(u"C:\\Program Files (x86)\\App\\app.ini")) << "its own copy";
  EXPECT_FALSE(sim.Files().DeleteFileW(u"C:\\Program Files (x86)\\App\\app.ini")) << "the original";
  EXPECT_EQ(sim.GetLastError(), ERROR_ACCESS_DENIED);
}

// A window procedure that counts what reaches it, on which thread.
struct TSeen {
  // Every message the procedure received, in arrival order.
  std::vector<uint32_t> Messages;
  // The timer ids (the wParam values) of each WM_TIMER received.
  std::vector<uintptr_t> Timers;
  // The thread that ran the procedure most recently.
  DWORD Thread = 0;
};

// The procedure has no pointer of its own, so it reports through this global. SetUp sets it and
// TearDown clears it, so a message after the test records nothing.
TSeen* GSeen = nullptr;

intptr_t VARDENO_WINAPI CountingProcedure(HWND window, uint32_t message, uintptr_t wParam,
                                          intptr_t lParam) {
  if (GSeen != nullptr) {
    GSeen->Messages.push_back(message);
    if (message == WM_TIMER) GSeen->Timers.push_back(wParam);
    GSeen->Thread = Platform().Process().GetCurrentThreadId();
  }
  // Answers WM_USER + 7 with twice its wParam, so the tests can check that a send's result came
  // back. For example, 21 gives 42.
  if (message == WM_USER + 7) return static_cast<intptr_t>(wParam * 2);
  // Everything else goes to DefWindowProcW, which is what turns WM_CLOSE into destroying the
  // window.
  return Platform().User().DefWindowProcW(window, message, wParam, lParam);
}

class SimWindows : public testing::Test {
 protected:
  void SetUp() override {
    GSeen = &FSeen;
    // With a driven clock, time moves only through Advance, so timers and time-outs fire exactly
    // when the test says.
    FSim->Clock().SetDriven(true);
    WNDCLASSEXW windowClass;
    windowClass.lpfnWndProc = &CountingProcedure;
    windowClass.lpszClassName = u"VardenoTestWindow";
    ASSERT_NE(User().RegisterClassExW(&windowClass), 0);
  }
  void TearDown() override { GSeen = nullptr; }
  TSimUser& User() { return FSim->User(); }
  HWND Create() {
    // The class was registered as VardenoTestWindow. Finding it under the lower-case name shows
    // that class names match without case. HWND_MESSAGE makes a message-only window.
    return User().CreateWindowExW(0, u"vardenotestwindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, nullptr);
  }

  TPlatformScope<TSimPlatform> FSim;
  TSeen FSeen;
};

TEST_F(SimWindows, TheProcedureGetsDispatchedAndTimerMessagesOnTheTestClock) {
  HWND window = Create();
  ASSERT_NE(window, nullptr);
  // Creation runs the procedure synchronously with WM_NCCREATE and then WM_CREATE before the
  // handle is returned.
  EXPECT_EQ(FSeen.Messages, (std::vector<uint32_t>{WM_NCCREATE, WM_CREATE}));
  FSeen.Messages.clear();

  ASSERT_TRUE(User().PostMessageW(window, WM_USER, 1, 2));
  // SetTimer with a window returns the id it was given, here 5.
  ASSERT_EQ(User().SetTimer(window, 5, 100, nullptr), 5u);
  // Dispatches the posted WM_USER. The timer is due at 100 ms on the test clock, which has not
  // moved yet.
  EXPECT_TRUE(PlatformProcessMessages());
  EXPECT_EQ(FSeen.Messages, std::vector<uint32_t>{WM_USER}) << "the timer is not due yet";

  // At 99 ms the timer is not due. One more millisecond makes it due.
  FSim->Clock().Advance(99);
  PlatformProcessMessages();
  EXPECT_TRUE(FSeen.Timers.empty());
  FSim->Clock().Advance(1);
  PlatformProcessMessages();
  EXPECT_EQ(FSeen.Timers, std::vector<uintptr_t>{5});
  // A loop that comes late gets one WM_TIMER, not one per period missed.
  FSim->Clock().Advance(1000);
  PlatformProcessMessages();
  PlatformProcessMessages();
  EXPECT_EQ(FSeen.Timers.size(), 2u);
  // After KillTimer, even a further 1000 ms brings no WM_TIMER.
  ASSERT_TRUE(User().KillTimer(window, 5));
  FSim->Clock().Advance(1000);
  PlatformProcessMessages();
  EXPECT_EQ(FSeen.Timers.size(), 2u);

  // GetMessageW waits for the clock: another thread advances it past a one-shot-like timer.
  User().SetTimer(window, 6, 50, nullptr);
  // GetMessageW blocks until this thread moves the clock to the 50 ms due time. It then returns 1
  // for the WM_TIMER.
  std::thread advancer([&] { FSim->Clock().Advance(50); });
  MSG message;
  ASSERT_EQ(User().GetMessageW(&message, nullptr, 0, 0), 1);
  advancer.join();
  EXPECT_EQ(message.message, WM_TIMER);
  EXPECT_EQ(message.wParam, 6u);

  // Sent from the window's own thread: at once. WM_CLOSE through DefWindowProc destroys it.
  EXPECT_EQ(User().SendMessageW(window, WM_USER + 7, 21, 0), 42);
  FSeen.Messages.clear();
  User().SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(FSeen.Messages, (std::vector<uint32_t>{WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
  // Once destroyed, the handle is unknown: IsWindow is false, and posting fails with
  // ERROR_INVALID_WINDOW_HANDLE.
  EXPECT_FALSE(User().IsWindow(window));
  EXPECT_FALSE(User().PostMessageW(window, WM_USER, 0, 0));
  EXPECT_EQ(FSim->GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(SimWindows, SendsWaitForTheWindowsThreadAndTimeOutOnTheTestClock) {
  // A window served by a second thread that first stops pumping, then pumps.
  std::promise<HWND> created;
  // The server thread waits on this promise before it starts pumping, so the first send below
  // finds nobody to take it.
  std::promise<void> pump;
  std::atomic<bool> stop{false};
  // The window is created on this thread, so it belongs to the server thread and every send from
  // the test thread has to cross threads.
  std::thread server([&] {
    created.set_value(Create());
    pump.get_future().wait();
    MSG message;
    while (!stop) {
      while (User().PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        User().DispatchMessageW(&message);
      std::this_thread::yield();
    }
  });
  HWND window = created.get_future().get();
  ASSERT_NE(window, nullptr);
  DWORD process = 0;
  // The window's thread differs from the test thread, but its process is the same.
  EXPECT_NE(User().GetWindowThreadProcessId(window, &process),
            FSim->Process().GetCurrentThreadId());
  EXPECT_EQ(process, FSim->Process().ProcessId());

  // Nobody takes the message: the send gives up once the clock has passed its time-out.
  uintptr_t result = 99;
  // Moves the test clock 100 ms every 2 ms of real time, 1000 ms in all, so the 250 ms time-out is
  // reached on the test clock and not on the real one.
  std::thread advancer([&] {
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      FSim->Clock().Advance(100);
    }
  });
  const uint64_t before = FSim->Clock().GetTickCount64();
  // SendMessageTimeoutW returns 0 on time-out, with ERROR_TIMEOUT, and leaves result at its
  // sentinel 99.
  EXPECT_EQ(User().SendMessageTimeoutW(window, WM_USER + 7, 4, 0, SMTO_NORMAL, 250, &result), 0);
  EXPECT_EQ(FSim->GetLastError(), ERROR_TIMEOUT);
  // The send gave up only after at least 250 ms had passed on the test clock.
  EXPECT_GE(FSim->Clock().GetTickCount64() - before, 250u);
  advancer.join();
  EXPECT_EQ(result, 99u);

  // Once the thread pumps, the procedure runs there and the answer comes back.
  pump.set_value();
  // A time-out this large cannot be reached once the advancer has stopped. The reply 10 (5 * 2)
  // comes back through result, and the call returns 1.
  EXPECT_EQ(
      User().SendMessageTimeoutW(window, WM_USER + 7, 5, 0, SMTO_NORMAL, UINT32_MAX - 1, &result),
      1);
  EXPECT_EQ(result, 10u);
  // stop ends the pump loop, which runs until it sees the flag.
  stop = true;
  server.join();
  // The procedure ran on the server thread, not on the sender's.
  EXPECT_NE(FSeen.Thread, FSim->Process().GetCurrentThreadId());
}

// Where a key lands in the hives: the 32-bit view of 64-bit Windows redirects the machine's
// software keys (and the classes' CLSID) to Wow6432Node; other classes stay shared.
TEST(SimRegistry, ViewsRedirectAsOn64BitWindows) {
  // Each case creates Key under Root in one view and names the hive path where the key must land.
  struct TCase {
    TSimBitness Bitness;
    DWORD ViewBits;
    HKEY Root;
    std::u16string Key, HivePath;
  };
  // Only the 32-bit view on 64-bit Windows redirects, and only under the machine's SOFTWARE key
  // and its CLSID classes. On 32-bit Windows KEY_WOW64_32KEY changes nothing. A key made as
  // software\Vendor is found under the existing SOFTWARE spelling.
  const TCase cases[] = {
      {TSimBitness::Windows64Process32, 0, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\App",
       u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Vendor\\App"},
      {TSimBitness::Windows64Process32, KEY_WOW64_64KEY, HKEY_LOCAL_MACHINE,
       u"SOFTWARE\\Vendor\\App", u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App"},
      {TSimBitness::Windows64Process64, 0, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\App",
       u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App"},
      {TSimBitness::Windows64Process64, KEY_WOW64_32KEY, HKEY_LOCAL_MACHINE, u"software\\Vendor",
       u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Vendor"},
      {TSimBitness::Windows32, KEY_WOW64_32KEY, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor",
       u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor"},
      {TSimBitness::Windows64Process32, 0, HKEY_LOCAL_MACHINE, u"SYSTEM\\Vendor",
       u"HKEY_LOCAL_MACHINE\\SYSTEM\\Vendor"},
      {TSimBitness::Windows64Process32, 0, HKEY_CLASSES_ROOT, u"CLSID\\{5A5A}",
       u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Classes\\CLSID\\{5A5A}"},
      {TSimBitness::Windows64Process32, KEY_WOW64_64KEY, HKEY_CLASSES_ROOT, u"CLSID\\{5A5A}",
       u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{5A5A}"},
      {TSimBitness::Windows64Process32, 0, HKEY_CLASSES_ROOT, u".vdn",
       u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.vdn"},
      {TSimBitness::Windows64Process32, 0, HKEY_CURRENT_USER, u"Software\\Vendor",
       u"HKEY_CURRENT_USER\\Software\\Vendor"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.Key) + " view bits " + std::to_string(c.ViewBits));
    TSimPlatform sim;
    sim.Process().SetBitness(c.Bitness);
    // Elevated so that machine keys can be created. A standard user is refused, as the next test
    // shows.
    sim.Machine().SetElevated(true);
    HKEY key = nullptr;
    ASSERT_EQ(sim.Registry().RegCreateKeyExW(c.Root, c.Key, 0, KEY_ALL_ACCESS | c.ViewBits, &key,
                                             nullptr),
              0);
    sim.Registry().RegCloseKey(key);
    // KeyExists looks at the hive path directly, outside any view.
    EXPECT_TRUE(sim.Registry().KeyExists(c.HivePath));
    // Reading in the same view finds it; deleting in it removes it from there.
    EXPECT_EQ(sim.Registry().RegOpenKeyExW(c.Root, c.Key, 0, KEY_READ | c.ViewBits, &key), 0);
    sim.Registry().RegCloseKey(key);
    // Deleting with the same view bits removes the key from the redirected place.
    EXPECT_EQ(sim.Registry().RegDeleteKeyExW(c.Root, c.Key, c.ViewBits), 0);
    EXPECT_FALSE(sim.Registry().KeyExists(c.HivePath));
    // Every key handle opened in the case was closed again.
    EXPECT_EQ(sim.Registry().OpenKeyCount(), 0u);
  }
}

TEST(SimRegistry, AStandardUserReadsButDoesNotChangeTheMachine) {
  TSimPlatform sim;
  TSimRegistry& registry = sim.Registry();
  // MakeKey creates the key directly, without checking the token.
  registry.MakeKey(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{5A5A}");
  HKEY key = nullptr;
  EXPECT_EQ(registry.RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{5A5A}", 0,
                                   KEY_READ | KEY_WOW64_64KEY, &key),
            0);
  registry.RegCloseKey(key);
  // Full access to a machine key (what an installer asks for) is refused below high integrity.
  EXPECT_EQ(registry.RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{5A5A}", 0,
                                   KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key),
            static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
  // A create under the machine's SOFTWARE key is refused, and no key appears in either view's
  // place.
  EXPECT_EQ(registry.RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vardeno", 0, KEY_WRITE, &key,
                                     nullptr),
            static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(registry.KeyExists(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vardeno"));
  EXPECT_FALSE(registry.KeyExists(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Vardeno"));
  EXPECT_EQ(registry.RegDeleteKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{5A5A}", KEY_WOW64_64KEY),
            static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
  // The user's own part of the classes view comes first and is the user's to change.
  ASSERT_EQ(registry.RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\.vdn", 0,
                                     KEY_ALL_ACCESS, &key, nullptr),
            0);
  registry.RegCloseKey(key);
  // The HKEY_CLASSES_ROOT lookup finds the user's key made just before, so it opens with full
  // access even as a standard user.
  EXPECT_EQ(registry.RegOpenKeyExW(HKEY_CLASSES_ROOT, u".vdn", 0, KEY_ALL_ACCESS, &key), 0);
  const DWORD one = 1;
  EXPECT_EQ(
      registry.RegSetValueExW(key, u"Mark", REG_DWORD, reinterpret_cast<const uint8_t*>(&one), 4),
      0);
  registry.RegCloseKey(key);
  // Elevated, the same create succeeds. With no view bits it lands under Wow6432Node, which shows
  // that the default process is 32-bit on 64-bit Windows.
  sim.Machine().SetElevated(true);
  EXPECT_EQ(registry.RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vardeno", 0, KEY_WRITE, &key,
                                     nullptr),
            0);
  registry.RegCloseKey(key);
  EXPECT_TRUE(registry.KeyExists(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Vardeno"));
}

TEST(SimRegistry, ADeniedKeyCannotBeOpenedOrDeleted) {
  TSimPlatform sim;
  TSimRegistry& registry = sim.Registry();
  registry.MakeKey(u"HKEY_CURRENT_USER\\Software\\Tree\\Locked");
  registry.MakeKey(u"HKEY_CURRENT_USER\\Software\\Tree\\Open");
  // Marks only this key as denied. Its sibling Open stays usable.
  registry.SetAccessDenied(u"HKEY_CURRENT_USER\\Software\\Tree\\Locked", true);
  HKEY key = nullptr;
  // A denied key refuses both opening and deleting with ERROR_ACCESS_DENIED, and it still exists
  // afterwards.
  EXPECT_EQ(registry.RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Tree\\Locked", 0, KEY_READ, &key),
            static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(registry.RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Tree\\Locked"),
            static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(registry.RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Tree\\Open"), 0);
  EXPECT_TRUE(registry.KeyExists(u"HKEY_CURRENT_USER\\Software\\Tree\\Locked"));
  EXPECT_EQ(registry.RtlNtStatusToDosError(static_cast<NTSTATUS>(0xC0001234)), 317u);
}

// Each size is committed whole pages at a time. For example, 1 byte commits 4096, and 70000
// commits (70000 + 4095) / 4096 * 4096 = 73728.
TEST(SimMemory, PagesAreAlignedAndZeroed) {
  TSimMemory memory;
  for (size_t size : {size_t{1}, size_t{4096}, size_t{70000}}) {
    SCOPED_TRACE(size);
    auto* block = static_cast<uint8_t*>(
        memory.VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % TSimMemory::kAllocationGranularity, 0u);
    const size_t committed = (size + 4095) / 4096 * 4096;
    // Every committed byte must be zero, not only the requested ones.
    EXPECT_EQ(std::count(block, block + committed, 0), static_cast<ptrdiff_t>(committed));
    // BytesCommitted counts only live blocks. Each block is released before the next size, so the
    // count matches this block alone.
    EXPECT_EQ(memory.BytesCommitted(), committed);
    EXPECT_TRUE(memory.VirtualFree(block, 0, MEM_RELEASE));
  }
}

}  // namespace

namespace {

// Dialogs answer from the script in order and are recorded as shown; with the script used
// up a message box takes its first button and a task dialog is dismissed.
TEST(SimDialogs, AnswerFromTheScriptAndAreRecorded) {
  TSimPlatform sim;
  TSimUser& user = sim.User();
  // The scripted answers are used in order: 102 goes to the first task dialog, IDCANCEL to the
  // first message box.
  user.SetDialogAnswers({102, IDCANCEL});
  TTaskDialogConfig config;
  config.WindowTitle = u"Already installed";
  config.Content = u"What would you like to do?";
  config.MainIcon = TD_INFORMATION_ICON;
  config.Flags = TDF_ALLOW_DIALOG_CANCELLATION;
  config.Buttons = {
      {100, u"Abort Installation"}, {101, u"Re-Install"}, {102, u"Just open Vardeno"}};
  int button = 0;
  EXPECT_EQ(user.TaskDialogIndirect(config, &button), S_OK);
  EXPECT_EQ(button, 102);
  EXPECT_EQ(user.MessageBoxW(nullptr, u"Setup failed.", u"Vardeno", MB_OKCANCEL | MB_ICONERROR),
            IDCANCEL);
  // With the script used up, MB_YESNO takes its first button, IDYES, and MB_OK gives IDOK.
  EXPECT_EQ(user.MessageBoxW(nullptr, u"Continue?", u"Vardeno", MB_YESNO), IDYES);
  EXPECT_EQ(user.MessageBoxW(nullptr, u"Done.", u"Vardeno", MB_OK), IDOK);
  // An exhausted script dismisses a task dialog, which reports IDCANCEL.
  EXPECT_EQ(user.TaskDialogIndirect(config, &button), S_OK);
  EXPECT_EQ(button, IDCANCEL);

  const std::vector<TSimUser::TShownDialog> shown = user.ShownDialogs();
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_TRUE(shown[0].TaskDialog);
  EXPECT_EQ(shown[0].Caption, u"Already installed");
  EXPECT_EQ(shown[0].Text, u"What would you like to do?");
  EXPECT_EQ(shown[0].Icon, TD_INFORMATION_ICON);
  // The config sets custom buttons but no common buttons, so the record holds 0.
  EXPECT_EQ(shown[0].CommonButtons, 0u);
  ASSERT_EQ(shown[0].Buttons.size(), 3u);
  EXPECT_EQ(shown[0].Buttons[2].Id, 102);
  EXPECT_EQ(shown[0].Buttons[2].Text, u"Just open Vardeno");
  EXPECT_FALSE(shown[1].TaskDialog);
  EXPECT_EQ(shown[1].Caption, u"Vardeno");
  EXPECT_EQ(shown[1].Text, u"Setup failed.");
  EXPECT_EQ(shown[1].Type, MB_OKCANCEL | MB_ICONERROR);
  EXPECT_EQ(shown[1].Answer, IDCANCEL);
  // The fifth record is the dismissed task dialog.
  EXPECT_EQ(shown[4].Answer, IDCANCEL);
}

// Ending the session needs the shutdown privilege enabled, as Windows asks.
TEST(SimDialogs, ExitWindowsNeedsTheShutdownPrivilege) {
  TSimPlatform sim;
  TSimUser& user = sim.User();
  // The default token does not have the shutdown privilege enabled. The call fails with
  // ERROR_PRIVILEGE_NOT_HELD and records nothing.
  EXPECT_FALSE(user.ExitWindowsEx(EWX_REBOOT, 0));
  EXPECT_EQ(sim.GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
  EXPECT_TRUE(user.ExitRequests().empty());
  TSimToken token = sim.Machine().RunningToken();
  // Setting the privilege to true in the token enables it. The token takes effect once it is
  // installed for the process.
  token.Privileges[u"SeShutdownPrivilege"] = true;
  sim.Security().SetToken(sim.Process().ProcessId(), token);
  EXPECT_TRUE(user.ExitWindowsEx(EWX_REBOOT, 0));
  ASSERT_EQ(user.ExitRequests().size(), 1u);
  EXPECT_EQ(user.ExitRequests()[0].Flags, EWX_REBOOT);
}

}  // namespace
