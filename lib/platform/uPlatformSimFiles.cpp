// The simulated Windows file system on host folders.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <system_error>

#include "lib/platform/uPlatformSim.h"
#include "lib/platform/uPlatformSimPe.h"
#include "lib/platform/uPlatformText.h"

namespace fs = std::filesystem;

namespace {

// Compares code unit by code unit after FileNameUpper on both sides, so the lengths must match and
// nothing is normalised first. For example, "System32" and "SYSTEM32" are equal, while "a" and
// "a." are not.
bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FileNameUpper(a[i]) != FileNameUpper(b[i])) return false;
  }
  return true;
}

// Windows wildcard match without case: "*" any run, "?" one character.
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name) {
  // starP and starN remember the latest "*" and the name position it was last tried from. On a
  // mismatch the star takes one more character and matching resumes after it, so only the latest
  // star backtracks. Trace "a*c" against "abc": 'a' matches; the star is recorded at n=1; 'c'
  // against 'b' fails, so p=2 and n=2; 'c' matches; p ends at 3, the pattern's size, and the
  // result is true.
  size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == u'?' || FileNameUpper(pattern[p]) == FileNameUpper(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // "*.*" also matches names without a dot, as on Windows.
  if (p < pattern.size() && pattern.substr(p) == u".*") p = pattern.size();
  // Trace "*.*" against "readme": the star takes the whole name, p stops at ".", the remaining
  // ".*" is accepted, and the name matches.
  return p == pattern.size();
}

// Backslashes are not checked here because Resolve splits on them before a part gets here. Control
// characters below 32 and the reserved characters are rejected, and so is an empty part.
bool ValidName(std::u16string_view name) {
  if (name.empty()) return false;
  for (char16_t c : name) {
    // A slash is a separator without the long-path prefix and an invalid character with it.
    if (c < 32 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' ||
        c == u'*' || c == u'/') {
      return false;
    }
  }
  return true;
}

// These three helpers serve twice: they check a handle's own rights in ReadFile and WriteFile, and
// they check both sides of a sharing conflict in InUse. Each one pairs a generic right with the
// specific bits it lists.
bool NeedsRead(win::DWORD access) { return (access & (win::GENERIC_READ | 0x1)) != 0; }
bool NeedsWrite(win::DWORD access) { return (access & (win::GENERIC_WRITE | 0x2 | 0x4)) != 0; }
bool NeedsDelete(win::DWORD access) { return (access & win::DELETE) != 0; }

// Widens each character of std::to_string's output into one char16_t; that output holds only ASCII
// digits and a possible minus sign.
std::u16string Utf16Number(int value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// The volume GUID name the Sim gives the volume of a drive letter.
std::u16string VolumeNameOf(char16_t letter) {
  // The last two hex digits come from the low byte of the letter, so each drive letter gets its
  // own name. For example, 'C' (0x43) gives a name ending in "43}".
  static const char16_t kHex[] = u"0123456789abcdef";
  return std::u16string(u"Volume{8a3c5f10-2b7e-11ee-9c4d-5a5a0000") + kHex[(letter >> 4) & 0xF] +
         kHex[letter & 0xF] + u"}";
}

// Wow64 redirection of a path's parts below C:\ for a 32-bit process: System32 reaches
// SysWOW64 (except the folders Windows leaves shared), sysnative reaches System32.
void RedirectSystemFolder(std::vector<std::u16string>& parts) {
  // parts start below C:\, so parts[0] is the Windows folder. "sysnative" returns before the
  // System32 test, so it is never turned back into SysWOW64. For example,
  // Windows\System32\kernel32.dll becomes Windows\SysWOW64\kernel32.dll, while
  // Windows\System32\spool\x stays as it is.
  if (parts.size() < 2 || !SameName(parts[0], u"Windows")) return;
  if (SameName(parts[1], u"sysnative")) {
    parts[1] = u"System32";
    return;
  }
  if (!SameName(parts[1], u"System32")) return;
  if (parts.size() >= 3) {
    for (std::u16string_view shared :
         {u"catroot", u"catroot2", u"driverstore", u"logfiles", u"spool"}) {
      if (SameName(parts[2], shared)) return;
    }
    // Only drivers\etc stays shared; any other path below System32\drivers is redirected.
    if (parts.size() >= 4 && SameName(parts[2], u"drivers") && SameName(parts[3], u"etc")) return;
  }
  parts[1] = u"SysWOW64";
}

// The parts of a normalised Windows path below its drive: C:\a\b => a, b.
std::vector<std::u16string> PartsOf(std::u16string_view windowsPath) {
  // Starts at index 3 to skip "C:\", and skips the empty pieces that doubled separators leave. For
  // example, "C:\a\b" gives {a, b}, and "C:\" gives no parts.
  std::vector<std::u16string> parts;
  size_t start = 3;
  while (start < windowsPath.size()) {
    size_t end = windowsPath.find(u'\\', start);
    if (end == std::u16string_view::npos) end = windowsPath.size();
    if (end > start) parts.emplace_back(windowsPath.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Places of drive C: that only administrators change: the Windows folder (system32\drivers
// with it) and both Program Files folders, with everything below them.
bool IsProtected(const std::vector<std::u16string>& parts) {
  // Only the first part is tested, so everything below these folders counts too. The drive is not
  // checked here; each caller first makes sure the path is on drive C.
  if (parts.empty()) return false;
  return SameName(parts[0], u"Windows") || SameName(parts[0], u"Program Files") ||
         SameName(parts[0], u"Program Files (x86)");
}

// Files that virtualization leaves alone: executable images stay where the system put them.
bool Virtualizable(std::u16string_view name) {
  // Takes the text after the last dot, and compares it without case. "setup.EXE" is not
  // virtualizable, "archive.tar.gz" is (its extension is "gz"), and a name with no dot is too.
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return true;
  const std::u16string_view extension = name.substr(dot + 1);
  for (std::u16string_view image :
       {u"exe", u"dll", u"sys", u"com", u"ocx", u"scr", u"cpl", u"drv", u"msi", u"bat", u"cmd"}) {
    if (SameName(extension, image)) return false;
  }
  return true;
}

// Where a virtualized process keeps its copy of C:\x\y.
std::u16string VirtualStorePath(std::u16string_view windowsPath) {
  // Drops the three characters "C:\" and hangs the rest below the store. For example, C:\Program
  // Files\App\app.ini maps to C:\Users\User\AppData\Local\VirtualStore\Program Files\App\app.ini.
  // The input must be a normalised path on drive C.
  return u"C:\\Users\\User\\AppData\\Local\\VirtualStore\\" + std::u16string(windowsPath.substr(3));
}

// Converts the host file clock to the system clock, counts nanoseconds since its epoch, divides
// them into 100-nanosecond ticks and adds a fixed offset.
uint64_t HostTimeToFileTime(fs::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  const auto since =
      std::chrono::duration_cast<std::chrono::nanoseconds>(system.time_since_epoch());
  return 116444736000000000ULL + static_cast<uint64_t>(since.count() / 100);
}

}  // namespace

// Holds what Resolve found for one name. Each caller reads the flags to choose an error code, for
// example ParentExists picks FILE_NOT_FOUND over PATH_NOT_FOUND.
struct TSimFiles::TResolved {
  fs::path Host;           // the host path (existing parts in their stored spelling)
  std::u16string Windows;  // the full Windows path, normalised: C:\a\b
  // The upper-cased drive letter, taken after any DOS device substitution.
  char16_t Drive = 0;
  // True only when every part was found on the host, compared without case.
  bool Exists = false;
  bool IsDirectory = false;
  // Whether the folder that would hold the last part exists. It is set for the root and for the
  // volume device, so a create there can go ahead.
  bool ParentExists = false;
  // Set when no parts remain below the drive, for example for "C:\" or "C:\a\..".
  bool IsRoot = false;
  bool IsVolume = false;     // \\?\C: : the volume device itself
  bool Virtualized = false;  // a copy in the user's VirtualStore
};

// One entry in FHandles for each handle from CreateFileW. Reads and writes reopen Host on every
// call, so no host stream is kept open.
struct TSimFiles::TOpenFile {
  fs::path Host;
  // The access given to CreateFileW. It is checked on every read and write, and it is also the
  // existing side of each sharing test in InUse.
  win::DWORD Access = 0;
  win::DWORD Share = 0;
  bool IsDirectory = false;
  bool IsVolume = false;
  char16_t Drive = 0;
  // The file pointer. It may lie past the end of the file; WriteFile then fills the gap with
  // zeros.
  int64_t Position = 0;
};

// A snapshot of the matches, taken when FindFirstFileW runs; files added or removed later do not
// show in it.
struct TSimFiles::TSearch {
  std::vector<win::WIN32_FIND_DATAW> Entries;
  // The index of the entry that FindNextFileW returns next; FindFirstFileW has already returned
  // entry 0.
  size_t Next = 0;
};

// An empty hostRoot leaves the choice to EnsureRoot, which then makes a temporary folder and owns
// it.
TSimFiles::TSimFiles(TSimMachine& machine, fs::path hostRoot)
    : FRoot(std::move(hostRoot)), FMachine(machine) {}

// Removes the tree only when EnsureRoot created it; a caller's own root is left alone, and any
// error is ignored.
TSimFiles::~TSimFiles() {
  if (FOwnsRoot) {
    std::error_code ignored;
    fs::remove_all(FRoot, ignored);
  }
}

// Runs lazily, under FLock, from each public method that needs drives. Drive C is laid out first,
// so it is always mapped before MapDrive adds any other letter.
void TSimFiles::EnsureRoot() {
  if (FRoot.empty()) {
    std::random_device random;
    // Mixes a random value with the object's address, so that two instances name their folders
    // differently.
    const auto tag = std::to_string(random()) + std::to_string(reinterpret_cast<uintptr_t>(this));
    FRoot = fs::temp_directory_path() / ("vardeno-sim-" + tag);
    FOwnsRoot = true;
  }
  if (FDrives.empty()) {
    FDrives[u'C'] = FRoot / "C";
    fs::create_directories(FDrives[u'C']);
    // Drive C takes HarddiskVolume2, so the first drive added later gets number 3. AddVolumeLocked
    // also enters the volume's name as a DOS device.
    AddVolumeLocked(VolumeNameOf(u'C'), u"\\Device\\HarddiskVolume2");
    FDosDevices[u"C:"] = {u"C:", u"\\Device\\HarddiskVolume2"};
    FDosDevices[u"UNC"] = {u"UNC", u"\\Device\\Mup"};
    FNextVolumeNumber = 3;
    // The installed Windows files are written once, when the drives are first laid out;
    // SetWindowsVersion rewrites them after that.
    WriteWindowsFilesLocked();
  }
}

// Mapping a letter again replaces its host folder but keeps its device, because a volume is added
// only when the letter has no DOS device yet. For example, the first new letter D: gets
// \Device\HarddiskVolume3.
void TSimFiles::MapDrive(char16_t letter, const fs::path& hostFolder) {
  TMutexLock guard(FLock);
  EnsureRoot();
  fs::create_directories(hostFolder);
  letter = FileNameUpper(letter);
  FDrives[letter] = hostFolder;
  const std::u16string drive{letter, u':'};
  if (FDosDevices.count(drive) == 0) {
    const std::u16string device = u"\\Device\\HarddiskVolume" + Utf16Number(FNextVolumeNumber++);
    AddVolumeLocked(VolumeNameOf(letter), device);
    FDosDevices[drive] = {drive, device};
  }
}

// Returns an empty path when Resolve fails; the host path may not exist yet.
fs::path TSimFiles::HostPath(std::u16string_view fileName) {
  TMutexLock guard(FLock);
  TResolved resolved;
  return Resolve(fileName, resolved) ? resolved.Host : fs::path();
}

// Works in stages: strips the prefix, builds a full drive path from the current folder C:\,
// follows a DOS device substitution, splits and normalises the parts, applies Wow64 redirection,
// walks the host folders to find each part's stored spelling, and finally lets a virtualized
// process see its VirtualStore copy. On failure it sets the last error and returns false.
bool TSimFiles::Resolve(std::u16string_view fileName, TResolved& resolved, bool redirect) {
  EnsureRoot();
  std::u16string_view text = fileName;
  bool prefixed = false;
  // Both prefixes turn off normalisation for the rest of the name. Network paths fail with
  // ERROR_BAD_NETPATH, with or without a prefix.
  if (text.starts_with(u"\\\\?\\") || text.starts_with(u"\\??\\")) {
    text.remove_prefix(4);
    prefixed = true;
    if (text.size() >= 4 && SameName(text.substr(0, 4), u"UNC\\"))
      return SimFailWith(win::ERROR_BAD_NETPATH, false);
  } else if (text.starts_with(u"\\\\") || text.starts_with(u"//")) {
    return SimFailWith(win::ERROR_BAD_NETPATH, false);
  }
  if (text.empty()) return SimFailWith(win::ERROR_PATH_NOT_FOUND, false);

  // Drive-relative and relative paths are taken from the current folder, C:\.
  std::u16string full;
  // The volume device skips splitting and redirection entirely; ParentExists is set so that
  // CreateFileW can open it.
  if (prefixed && text.size() == 2 && text[1] == u':') {
    // \\?\C: is the volume device of the drive.
    resolved.Drive = FileNameUpper(text[0]);
    auto volume = FDrives.find(resolved.Drive);
    if (volume == FDrives.end()) return SimFailWith(win::ERROR_FILE_NOT_FOUND, false);
    resolved.Host = volume->second;
    resolved.Windows = std::u16string(text);
    resolved.IsVolume = resolved.Exists = resolved.ParentExists = true;
    return true;
  }
  // A path with a drive letter becomes absolute at that drive's root. For example, "C:" becomes
  // "C:\" and "D:foo" becomes "D:\foo"; "D:/x" keeps its slash, which the split below treats as a
  // separator.
  if (text.size() >= 2 && text[1] == u':') {
    full = text;
    if (full.size() == 2)
      full += u'\\';
    else if (full[2] != u'\\' && full[2] != u'/')
      full.insert(2, u"\\");
  } else if (!prefixed && (text[0] == u'\\' || text[0] == u'/')) {
    // A path that starts from the root always takes drive C. For example, "\x" becomes "C:\x".
    full = std::u16string(u"C:") + std::u16string(text);
  } else if (!prefixed) {
    // A plain relative name goes below C:\. For example, "a\b" becomes "C:\a\b".
    full = std::u16string(u"C:\\") + std::u16string(text);
  } else {
    // A prefixed path with no drive letter cannot be placed, so it fails.
    return SimFailWith(win::ERROR_INVALID_NAME, false);
  }

  resolved.Drive = FileNameUpper(full[0]);
  // A substituted drive reaches the folder its DOS device points at: \??\C:\Work.
  auto dos = FDosDevices.find(std::u16string{resolved.Drive, u':'});
  if (dos != FDosDevices.end()) {
    const std::u16string& target = dos->second.second;
    if (target.size() >= 6 && target.starts_with(u"\\??\\") && target[5] == u':') {
      std::u16string base = target.substr(4);
      if (base.size() == 2 || base.back() != u'\\') base += u'\\';
      full = base + full.substr(std::min<size_t>(3, full.size()));
      resolved.Drive = FileNameUpper(full[0]);
    }
  }
  auto drive = FDrives.find(resolved.Drive);
  // An unmapped drive, including one reached through a substitution, reports PATH_NOT_FOUND.
  if (drive == FDrives.end()) return SimFailWith(win::ERROR_PATH_NOT_FOUND, false);

  std::vector<std::u16string> parts;
  bool trailingSeparator = false;
  // The loop runs with <= so that the piece after the last separator is read too. An empty final
  // piece marks a trailing separator, though only when some part came before it. For example,
  // "C:\a\" gives {a} with trailingSeparator set. Without a prefix, runs of separators collapse.
  size_t start = 3;
  while (start <= full.size()) {
    size_t end = start;
    while (end < full.size() && full[end] != u'\\' && (prefixed || full[end] != u'/')) ++end;
    std::u16string part = full.substr(start, end - start);
    start = end + 1;
    if (part.empty()) {
      if (end == full.size()) {
        trailingSeparator = !parts.empty();
      } else if (prefixed) {
        // With the prefix nothing is collapsed: an empty name is no name.
        return SimFailWith(win::ERROR_INVALID_NAME, false);
      }
      continue;
    }
    // ".." never climbs above the root, so "C:\..\a" gives {a}.
    if (!prefixed && part == u".") continue;
    if (!prefixed && part == u"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    // A part made only of dots, such as "...", is trimmed to nothing here, and then ValidName
    // rejects it with ERROR_INVALID_NAME.
    if (!prefixed) {
      // Windows drops trailing dots and spaces of a name.
      while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.pop_back();
    }
    // With the prefix nothing is normalised, and "." or ".." cannot name a file.
    if (!ValidName(part) || part == u"." || part == u"..")
      return SimFailWith(win::ERROR_INVALID_NAME, false);
    // Names with a prefix keep trailing dots and spaces, so "a." and "a" stay two names.
    parts.push_back(std::move(part));
  }
  // Redirection runs after normalisation, so "C:\Windows\.\System32" is redirected too. It applies
  // only to drive C and only when the caller asks for it.
  if (redirect && resolved.Drive == u'C' && FMachine.Process().Wow64RedirectionActive()) {
    RedirectSystemFolder(parts);
  }

  // The Windows path is rebuilt from the host spellings, so "c:\windows" comes back as
  // "C:\Windows" when that folder exists.
  resolved.Windows = std::u16string(1, resolved.Drive) + u":\\";
  fs::path host = drive->second;
  bool allExist = true;  // every part so far exists on the host
  std::error_code error;
  // Each part is found by listing its host folder and comparing names without case. Once one part
  // is missing, the rest are appended as given and not searched. ParentExists is decided just
  // before the last part. For example, "C:\windows\SYSTEM32\new.dll" gives
  // C:\Windows\System32\new.dll with Exists false and ParentExists true.
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i + 1 == parts.size()) resolved.ParentExists = allExist && fs::is_directory(host, error);
    fs::path next = host / fs::path(parts[i]);
    if (allExist) {
      allExist = false;
      if (fs::is_directory(host, error)) {
        for (const auto& entry : fs::directory_iterator(host, error)) {
          if (SameName(entry.path().filename().u16string(), parts[i])) {
            next = entry.path();
            allExist = true;
            break;
          }
        }
      }
    }
    host = next;
    resolved.Windows += (i > 0 ? u"\\" : u"") + next.filename().u16string();
  }
  resolved.Host = host;
  resolved.IsRoot = parts.empty();
  // Exists stays false once any part was not found, even if the host's own lookup would match with
  // a different case.
  resolved.Exists = allExist && fs::exists(host, error);
  resolved.IsDirectory = resolved.Exists && fs::is_directory(host, error);
  // The root has no parent folder, but it counts as having one, so calls on it are not refused
  // with PATH_NOT_FOUND.
  if (parts.empty()) resolved.ParentExists = true;
  // A separator after a file's name asks for a folder that cannot be there.
  if (trailingSeparator && resolved.Exists && !resolved.IsDirectory) {
    // A missing name with a trailing separator passes, so CreateDirectoryW("C:\new\") works.
    return SimFailWith(win::ERROR_INVALID_NAME, false);
  }
  // The nested Resolve passes false, so the store path is neither redirected nor virtualized
  // again. The copy wins when it exists. It also wins when the protected place lacks both the file
  // and its folder but the store has the folder. For example, C:\Program Files\App\app.ini then
  // resolves into VirtualStore\Program Files\App, and a create lands there.
  if (redirect && resolved.Drive == u'C' && IsProtected(parts) && FMachine.RunningVirtualized()) {
    // A virtualized process sees its own copies first, and its own folders where the
    // protected place has none.
    TResolved stored;
    if (Resolve(VirtualStorePath(resolved.Windows), stored, false) &&
        (stored.Exists || (!resolved.Exists && !resolved.ParentExists && stored.ParentExists))) {
      stored.Virtualized = true;
      resolved = std::move(stored);
    }
  }
  return true;
}

// Only an elevated process changes protected places; a virtualized one writes its own copy.
bool TSimFiles::MayChange(TResolved& target, bool virtualize) {
  // The volume device is never created, written or deleted through a file name.
  if (target.IsVolume) return SimFailWith(win::ERROR_ACCESS_DENIED, false);
  // A target that is already in the store may be changed when it exists; a new one only when it is
  // not an image such as .exe or .dll.
  if (target.Virtualized) {
    // The process's own copy, or a new file in its own folder of the store.
    if (target.Exists || Virtualizable(PartsOf(target.Windows).back())) return true;
    return SimFailWith(win::ERROR_ACCESS_DENIED, false);
  }
  // Drives other than C have no protected places.
  if (target.Drive != u'C') return true;
  const std::vector<std::u16string> parts = PartsOf(target.Windows);
  // Unprotected places on C, and every place for an elevated process, pass here.
  if (!IsProtected(parts) || FMachine.RunningElevated()) return true;
  // Callers that pass virtualize=false (attribute changes, deletion, removal, the source of a
  // move) get ACCESS_DENIED in protected places. So does any process that is not virtualized, and
  // any image file.
  if (!virtualize || !FMachine.RunningVirtualized() || !Virtualizable(parts.back())) {
    return SimFailWith(win::ERROR_ACCESS_DENIED, false);
  }
  TResolved stored;
  // The store path is resolved without redirection; if it fails, Resolve has already set the
  // error.
  if (!Resolve(VirtualStorePath(target.Windows), stored, false)) return false;
  // The store gets folders only where the protected place has the parent folder. A file that
  // exists is copied in, so a change made in place starts from the original bytes; a folder is not
  // copied, only its parent is created.
  if (!stored.Exists && target.ParentExists) {
    // The store gets the folders that the protected place has, and a file changed in place
    // starts as a copy of the original.
    std::error_code error;
    fs::create_directories(stored.Host.parent_path(), error);
    stored.ParentExists = true;
    if (target.Exists && !target.IsDirectory && fs::copy_file(target.Host, stored.Host, error)) {
      stored.Exists = true;
    }
  }
  stored.Virtualized = true;
  // The caller now works on the store copy: Host, Windows, Exists and Virtualized all describe the
  // copy, not the original.
  target = std::move(stored);
  return true;
}

// FAttributes is keyed by host path. Without an entry a file reports ARCHIVE and a folder reports
// nothing; the folder then gets DIRECTORY added. A stored 0, such as a file set to NORMAL, comes
// back as FILE_ATTRIBUTE_NORMAL.
win::DWORD TSimFiles::AttributesOf(const TResolved& resolved) const {
  auto it = FAttributes.find(resolved.Host);
  win::DWORD attributes = it != FAttributes.end() ? it->second
                          : resolved.IsDirectory  ? 0
                                                  : win::FILE_ATTRIBUTE_ARCHIVE;
  if (resolved.IsDirectory) attributes |= win::FILE_ATTRIBUTE_DIRECTORY;
  return attributes == 0 ? win::FILE_ATTRIBUTE_NORMAL : attributes;
}

// A new open with this access and share mode conflicts with a handle already open.
bool TSimFiles::InUse(const fs::path& host, win::DWORD access, win::DWORD share) const {
  // Tests both sides: the new access against each open handle's share mode, and each handle's
  // access against the new share mode. For example, a handle opened for reading that shares only
  // READ blocks a new GENERIC_WRITE open, whatever the new share mode is. Host paths come from
  // Resolve with the stored spelling, so one file always gives the same path. Only file handles
  // count.
  for (const auto& [id, open] : FHandles) {
    if (open->Host != host) continue;
    if ((NeedsRead(access) && !(open->Share & win::FILE_SHARE_READ)) ||
        (NeedsWrite(access) && !(open->Share & win::FILE_SHARE_WRITE)) ||
        (NeedsDelete(access) && !(open->Share & win::FILE_SHARE_DELETE)) ||
        (NeedsRead(open->Access) && !(share & win::FILE_SHARE_READ)) ||
        (NeedsWrite(open->Access) && !(share & win::FILE_SHARE_WRITE)) ||
        (NeedsDelete(open->Access) && !(share & win::FILE_SHARE_DELETE))) {
      return true;
    }
  }
  return false;
}

// Deleting or renaming needs every open handle to share deletion.
bool TSimFiles::BlocksDelete(const fs::path& host) const {
  // With full sharing on the new side, only the first half of the test in InUse can fail. So a
  // handle blocks deletion exactly when it lacks FILE_SHARE_DELETE.
  return InUse(host, win::DELETE,
               win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE);
}

// The checks run in a fixed order: resolve, disposition, parent, volume, permission, then the
// folder or file rules, sharing, and finally creating the file. Each step sets its own error code
// and returns INVALID_HANDLE_VALUE.
win::HANDLE TSimFiles::CreateFileW(std::u16string_view fileName, win::DWORD desiredAccess,
                                   win::DWORD shareMode, win::DWORD creationDisposition,
                                   win::DWORD flagsAndAttributes) {
  TMutexLock guard(FLock);
  TResolved target;
  if (!Resolve(fileName, target)) return win::INVALID_HANDLE_VALUE;
  // Dispositions outside the range from CREATE_NEW to TRUNCATE_EXISTING are rejected before any
  // lookup on the disk.
  if (creationDisposition < win::CREATE_NEW || creationDisposition > win::TRUNCATE_EXISTING) {
    return SimFailWith(win::ERROR_INVALID_PARAMETER, win::INVALID_HANDLE_VALUE);
  }
  // Tested before the disposition, so a missing folder reports PATH_NOT_FOUND even with
  // OPEN_EXISTING.
  if (!target.Exists && !target.ParentExists)
    return SimFailWith(win::ERROR_PATH_NOT_FOUND, win::INVALID_HANDLE_VALUE);
  // A handle to the volume device skips permission and sharing checks. ReadFile and WriteFile on
  // it fail with ERROR_INVALID_PARAMETER.
  if (target.IsVolume) {
    // The volume device opens for queries; reading it takes sector-sized requests.
    if (creationDisposition != win::OPEN_EXISTING)
      return SimFailWith(win::ERROR_ACCESS_DENIED, win::INVALID_HANDLE_VALUE);
    auto volume = std::make_unique<TOpenFile>();
    volume->Host = target.Host;
    volume->Access = desiredAccess;
    volume->Share = shareMode;
    volume->Drive = target.Drive;
    volume->IsVolume = true;
    // Handle ids come from one counter that steps by 4 and is shared with searches, volume
    // searches and links, so ids never repeat across these maps.
    const uintptr_t id = FNextHandle;
    FNextHandle += 4;
    FHandles[id] = std::move(volume);
    SimSetLastError(win::ERROR_SUCCESS);
    return reinterpret_cast<win::HANDLE>(id);
  }
  // Reading an existing file needs no permission. A write or delete right, truncation, or creating
  // a missing file does. For example, OPEN_ALWAYS on a missing file counts as a change, while
  // OPEN_EXISTING with GENERIC_READ does not.
  const bool changes = NeedsWrite(desiredAccess) || NeedsDelete(desiredAccess) ||
                       creationDisposition == win::CREATE_ALWAYS ||
                       creationDisposition == win::TRUNCATE_EXISTING ||
                       (!target.Exists && creationDisposition != win::OPEN_EXISTING);
  // MayChange may swap the target for the VirtualStore copy. Every step after this, including
  // existed, then sees the copy.
  if (changes && !MayChange(target)) return win::INVALID_HANDLE_VALUE;

  auto open = std::make_unique<TOpenFile>();
  open->Host = target.Host;
  open->Access = desiredAccess;
  open->Share = shareMode;
  open->Drive = target.Drive;
  bool existed = target.Exists;

  // A folder never gets a stream or attributes of its own here; the handle only records
  // IsDirectory.
  if (target.Exists && target.IsDirectory) {
    // A folder opens only with backup semantics, for writing too where its permissions allow.
    if ((flagsAndAttributes & win::FILE_FLAG_BACKUP_SEMANTICS) == 0) {
      return SimFailWith(win::ERROR_ACCESS_DENIED, win::INVALID_HANDLE_VALUE);
    }
    if (creationDisposition == win::CREATE_NEW)
      return SimFailWith(win::ERROR_FILE_EXISTS, win::INVALID_HANDLE_VALUE);
    if (InUse(target.Host, desiredAccess, shareMode))
      return SimFailWith(win::ERROR_SHARING_VIOLATION, win::INVALID_HANDLE_VALUE);
    open->IsDirectory = true;
  } else {
    // Only an existing file can be read-only, so creating a new read-only file still succeeds.
    const bool readOnly = target.Exists && (AttributesOf(target) & win::FILE_ATTRIBUTE_READONLY);
    switch (creationDisposition) {
      case win::CREATE_NEW:
        if (target.Exists) return SimFailWith(win::ERROR_FILE_EXISTS, win::INVALID_HANDLE_VALUE);
        break;
      case win::OPEN_EXISTING:
      case win::TRUNCATE_EXISTING:
        if (!target.Exists)
          return SimFailWith(win::ERROR_FILE_NOT_FOUND, win::INVALID_HANDLE_VALUE);
        break;
      default:
        break;
    }
    const bool truncates =
        creationDisposition == win::CREATE_ALWAYS || creationDisposition == win::TRUNCATE_EXISTING;
    if (readOnly && (NeedsWrite(desiredAccess) || NeedsDelete(desiredAccess) || truncates)) {
      return SimFailWith(win::ERROR_ACCESS_DENIED, win::INVALID_HANDLE_VALUE);
    }
    // Truncation is treated as writing, so a handle that does not share WRITE blocks CREATE_ALWAYS
    // even when only GENERIC_READ is asked for.
    if (target.Exists &&
        InUse(target.Host, desiredAccess | (truncates ? win::GENERIC_WRITE : 0), shareMode)) {
      return SimFailWith(win::ERROR_SHARING_VIOLATION, win::INVALID_HANDLE_VALUE);
    }
    // A truncated file keeps its stored attributes; only a new file gets an entry. An ofstream
    // that fails to open is reported as ACCESS_DENIED.
    if (!target.Exists || truncates) {
      std::ofstream create(target.Host, std::ios::binary | std::ios::trunc);
      if (!create) return SimFailWith(win::ERROR_ACCESS_DENIED, win::INVALID_HANDLE_VALUE);
      if (!target.Exists) {
        // New files take the attributes asked for (read-only, hidden, system, archive).
        const win::DWORD asked = flagsAndAttributes & 0x27;
        FAttributes[target.Host] = asked | win::FILE_ATTRIBUTE_ARCHIVE;
      }
    }
  }
  // The handle starts at position 0, including for OPEN_ALWAYS on an existing file.
  const uintptr_t id = FNextHandle;
  FNextHandle += 4;
  FHandles[id] = std::move(open);
  // Opening an existing file with CREATE_ALWAYS or OPEN_ALWAYS succeeds with this code.
  const bool reportsExisting = existed && (creationDisposition == win::CREATE_ALWAYS ||
                                           creationDisposition == win::OPEN_ALWAYS);
  SimSetLastError(reportsExisting ? win::ERROR_ALREADY_EXISTS : win::ERROR_SUCCESS);
  return reinterpret_cast<win::HANDLE>(id);
}

// Only file handles close here; search, volume-search and link handles have their own close calls
// and get INVALID_HANDLE here.
bool TSimFiles::CloseHandle(win::HANDLE handle) {
  TMutexLock guard(FLock);
  if (FHandles.erase(reinterpret_cast<uintptr_t>(handle)) == 0)
    return SimFailWith(win::ERROR_INVALID_HANDLE, false);
  return true;
}

// Reopens the host file on every call and seeks to Position. Reading at or past the end returns
// true with 0 bytes, which is how the end of the file shows. Position moves by the bytes actually
// read.
bool TSimFiles::ReadFile(win::HANDLE file, void* buffer, win::DWORD bytesToRead,
                         win::DWORD* bytesRead) {
  TMutexLock guard(FLock);
  if (bytesRead != nullptr) *bytesRead = 0;
  auto it = FHandles.find(reinterpret_cast<uintptr_t>(file));
  if (it == FHandles.end() || it->second->IsDirectory)
    return SimFailWith(win::ERROR_INVALID_HANDLE, false);
  if (it->second->IsVolume) return SimFailWith(win::ERROR_INVALID_PARAMETER, false);
  TOpenFile& open = *it->second;
  if (!NeedsRead(open.Access)) return SimFailWith(win::ERROR_ACCESS_DENIED, false);
  std::ifstream in(open.Host, std::ios::binary);
  in.seekg(open.Position);
  in.read(static_cast<char*>(buffer), bytesToRead);
  const auto got = static_cast<win::DWORD>(in.gcount());
  open.Position += got;
  if (bytesRead != nullptr) *bytesRead = got;
  return true;
}

// The fstream opens with in|out, so it needs the host file to exist. For example, with a size of
// 10 and a Position of 16, six zeros are written at offset 10, then the data at 16, and Position
// ends at 16 + bytesToWrite.
bool TSimFiles::WriteFile(win::HANDLE file, const void* buffer, win::DWORD bytesToWrite,
                          win::DWORD* bytesWritten) {
  TMutexLock guard(FLock);
  if (bytesWritten != nullptr) *bytesWritten = 0;
  auto it = FHandles.find(reinterpret_cast<uintptr_t>(file));
  if (it == FHandles.end() || it->second->IsDirectory)
    return SimFailWith(win::ERROR_INVALID_HANDLE, false);
  if (it->second->IsVolume) return SimFailWith(win::ERROR_INVALID_PARAMETER, false);
  TOpenFile& open = *it->second;
  if (!NeedsWrite(open.Access)) return SimFailWith(win::ERROR_ACCESS_DENIED, false);
  std::fstream out(open.Host, std::ios::binary | std::ios::in | std::ios::out);
  std::error_code error;
  const auto size = static_cast<int64_t>(fs::file_size(open.Host, error));
  if (open.Position > size) {
    // Writing past the end fills the gap with zeros.
    out.seekp(size);
    const std::vector<char> zeros(static_cast<size_t>(open.Position - size), 0);
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  out.seekp(open.Position);
  out.write(static_cast<const char*>(buffer), bytesToWrite);
  if (!out) return SimFailWith(win::ERROR_ACCESS_DENIED, false);
  open.Position += bytesToWrite;
  if (bytesWritten != nullptr) *bytesWritten = bytesToWrite;
  return true;
}

// A folder reports 0; a host error while reading the size is not reported.
bool TSimFiles::GetFileSizeEx(win::HANDLE file, int64_t* size) {
  TMutexLock guard(FLock);
  auto it = FHandles.find(reinterpret_cast<uintptr_t>(file));
  if (it == FHandles.end()) return SimFailWith(win::ERROR_INVALID_HANDLE, false);
  if (it->second->IsVolume) return SimFailWith(win::ERROR_INVALID_FUNCTION, false);
  std::error_code error;
  *size =
      it->second->IsDirectory ? 0 : static_cast<int64_t>(fs::file_size(it->second->Host, error));
  return true;
}

// FILE_END uses the current host size. For example, size 100 with distance -10 gives 90. A result
// below 0 fails and leaves Position as it was, while a position past the end is allowed.
bool TSimFiles::SetFilePointerEx(win::HANDLE file, int64_t distance, int64_t* newPosition,
                                 win::DWORD moveMethod) {
  TMutexLock guard(FLock);
  auto it = FHandles.find(reinterpret_cast<uintptr_t>(file));
  if (it == FHandles.end()) return SimFailWith(win::ERROR_INVALID_HANDLE, false);
  TOpenFile& open = *it->second;
  std::error_code error;
  int64_t base = 0;
  if (moveMethod == win::FILE_CURRENT)
    base = open.Position;
  else if (moveMethod == win::FILE_END)
    base = static_cast<int64_t>(fs::file_size(open.Host, error));
  else if (moveMethod != win::FILE_BEGIN)
    return SimFailWith(win::ERROR_INVALID_PARAMETER, false);
  if (base + distance < 0) return SimFailWith(win::ERROR_INVALID_PARAMETER, false);
  open.Position = base + distance;
  if (newPosition != nullptr) *newPosition = open.Position;
  return true;
}

// Cuts or extends the file at Position; resize_file fills any extension with zeros. Position
// itself stays where it is.
bool TSimFiles::SetEndOfFile(win::HANDLE file) {
  TMutexLock guard(FLock);
  auto it = FHandles.find(reinterpret_cast<uintptr_t>(file));
  if (it == FHandles.end() || it->second->IsDirectory)
    return SimFailWith(win::ERROR_INVALID_HANDLE, false);
  if (it->second->IsVolume) return SimFailWith(win::ERROR_INVALID_PARAMETER, false);
  if (!NeedsWrite(it->second->Access)) return SimFailWith(win::ERROR_ACCESS_DENIED, false);
  std::error_code error;
  fs::resize_file(it->second->Host, static_cast<uintmax_t>(it->second->Position), error);
  return error ? SimFailWith(win::ERROR_ACCESS_DENIED, false) : true;
}

// The three times all report the last write time. The serial number is a constant plus the drive
// letter. The file index is a hash of the host path, so it stays the same for the same path within
// one run.
bool TSimFiles::GetFileInformationByHandle(win::HANDLE file,
                                           win::BY_HANDLE_FILE_INFORMATION* information) {
  TMutexLock guard(FLock);
  auto it = FHandles.find(reinterpret_cast<uintptr_t>(file));
  if (it == FHandles.end()) return SimFailWith(win::ERROR_INVALID_HANDLE, false);
  if (it->second->IsVolume) return SimFailWith(win::ERROR_INVALID_FUNCTION, false);
  const TOpenFile& open = *it->second;
  TResolved resolved;
  resolved.Host = open.Host;
  resolved.Exists = true;
  resolved.IsDirectory = open.IsDirectory;
  std::error_code error;
  const uint64_t size = open.IsDirectory ? 0 : fs::file_size(open.Host, error);
  const uint64_t written = HostTimeToFileTime(fs::last_write_time(open.Host, error));
  const size_t index = std::hash<std::string>{}(open.Host.generic_string());
  *information = {};
  information->dwFileAttributes = AttributesOf(resolved);
  information->ftCreationTime = information->ftLastAccessTime = information->ftLastWriteTime =
      written;
  information->dwVolumeSerialNumber = 0x5A5A0000u + open.Drive;
  // A 64-bit size is split into two halves: for example, 0x140000000 gives a high part of 1 and a
  // low part of 0x40000000.
  information->nFileSizeHigh = static_cast<win::DWORD>(size >> 32);
  information->nFileSizeLow = static_cast<win::DWORD>(size);
  information->nNumberOfLinks = 1;
  information->nFileIndexHigh = static_cast<win::DWORD>(static_cast<uint64_t>(index) >> 32);
  information->nFileIndexLow = static_cast<win::DWORD>(index);
  return true;
}

// ParentExists chooses the error: for "C:\a\b.txt", a missing C:\a gives PATH_NOT_FOUND, and a
// missing b.txt alone gives FILE_NOT_FOUND.
win::DWORD TSimFiles::GetFileAttributesW(std::u16string_view fileName) {
  TMutexLock guard(FLock);
  TResolved target;
  if (!Resolve(fileName, target)) return win::INVALID_FILE_ATTRIBUTES;
  // A device is not a file.
  if (target.IsVolume)
    return SimFailWith(66 /* ERROR_BAD_DEV_TYPE */, win::INVALID_FILE_ATTRIBUTES);
  if (!target.Exists) {
    return SimFailWith(target.ParentExists ? win::ERROR_FILE_NOT_FOUND : win::ERROR_PATH_NOT_FOUND,
                       win::INVALID_FILE_ATTRIBUTES);
  }
  return AttributesOf(target);
}

// With virtualize=false, a virtualized process can change attributes only on a copy that Resolve
// already chose from the store, never on a protected original.
bool TSimFiles::SetFileAttributesW(std::u16string_view fileName, win::DWORD attributes) {
  TMutexLock guard(FLock);
  TResolved target;
  if (!Resolve(fileName, target)) return false;
  if (!target.Exists) {
    return SimFailWith(target.ParentExists ? win::ERROR_FILE_NOT_FOUND : win::ERROR_PATH_NOT_FOUND,
                       false);
  }
  if (!MayChange(target, false)) return false;
  // Only the attributes a program may set are kept; NORMAL alone means none.
  FAttributes[target.Host] = attributes & 0x27;
  return true;
}

// The checks run in a fixed order: existence, parent, permission.
bool TSimFiles::CreateDirectoryW(std::u16string_view pathName) {
  TMutexLock guard(FLock);
  TResolved target;
  if (!Resolve(pathName, target)) return false;
  if (target.IsVolume) return SimFailWith(win::ERROR_ACCESS_DENIED, false);
  if (target.Exists) return SimFailWith(win::ERROR_ALREADY_EXISTS, false);
  if (!target.ParentExists) return SimFailWith(win::ERROR_PATH_NOT_FOUND, false);
  if (!MayChange(target)) return false;
  // MayChange may move the target into the VirtualStore, where the folder can already exist, so
  // existence is tested a second time.
  if (target.Exists) return SimFailWith(win::ERROR_ALREADY_EXISTS, false);
  std::error_code error;
  fs::create_directory(target.Host, error);
  return error ? SimFailWith(win::ERROR_ACCESS_DENIED, false) : true;
}

// A non-folder gets ERROR_DIRECTORY. The root and read-only folders are refused only after the
// permission check, and emptiness is tested before sharing.
bool TSimFiles::RemoveDirectoryW(std::u16string_view pathName) {
  TMutexLock guard(FLock);
  TResolved target;
  if (!Resolve(pathName, target)) return false;
  if (!target.Exists) {
    return SimFailWith(target.ParentExists ? win::ERROR_FILE_NOT_FOUND : win::ERROR_PATH_NOT_FOUND,
                       false);
  }
  if (!target.IsDirectory) return SimFailWith(267 /* ERROR_DIRECTORY */, false);
  if (!MayChange(target, false)) return false;
  if (target.IsRoot || (AttributesOf(target) & win::FILE_ATTRIBUTE_READONLY))
    return SimFailWith(win::ERROR_ACCESS_DENIED, false);
  std::error_code error;
  if (!fs::is_empty(target.Host, error)) return SimFailWith(win::ERROR_DIR_NOT_EMPTY, false);
  if (BlocksDelete(target.Host)) return SimFailWith(win::ERROR_SHARING_VIOLATION, false);
  fs::remove(target.Host, error);
  // The attribute entry goes with the folder, so a new folder created later at the same path
  // starts with defaults.
  FAttributes.erase(target.Host);
  return error ? SimFailWith(win::ERROR_ACCESS_DENIED, false) : true;
}

// A read-only file must have its attribute cleared before it can be deleted; a folder gets
// ACCESS_DENIED.
bool TSimFiles::DeleteFileW(std::u16string_view fileName) {
  TMutexLock guard(FLock);
  TResolved target;
  if (!Resolve(fileName, target)) return false;
  if (!target.Exists) {
    return SimFailWith(target.ParentExists ? win::ERROR_FILE_NOT_FOUND : win::ERROR_PATH_NOT_FOUND,
                       false);
  }
  if (target.IsDirectory || (AttributesOf(target) & win::FILE_ATTRIBUTE_READONLY)) {
    return SimFailWith(win::ERROR_ACCESS_DENIED, false);
  }
  if (!MayChange(target, false)) return false;
  if (BlocksDelete(target.Host)) return SimFailWith(win::ERROR_SHARING_VIOLATION, false);
  std::error_code error;
  fs::remove(target.Host, error);
  FAttributes.erase(target.Host);
  return error ? SimFailWith(win::ERROR_ACCESS_DENIED, false) : true;
}

// Both names are resolved before any check, so a bad destination name fails even when the source
// is missing.
bool TSimFiles::CopyFileW(std::u16string_view existingFileName, std::u16string_view newFileName,
                          bool failIfExists) {
  TMutexLock guard(FLock);
  TResolved from, to;
  if (!Resolve(existingFileName, from) || !Resolve(newFileName, to)) return false;
  if (!from.Exists)
    return SimFailWith(from.ParentExists ? win::ERROR_FILE_NOT_FOUND : win::ERROR_PATH_NOT_FOUND,
                       false);
  if (from.IsDirectory) return SimFailWith(win::ERROR_ACCESS_DENIED, false);
  // Reads the source as if with GENERIC_READ and FILE_SHARE_READ, so any handle that is writing or
  // deleting the source, or that does not share READ, blocks the copy.
  if (InUse(from.Host, win::GENERIC_READ, win::FILE_SHARE_READ))
    return SimFailWith(win::ERROR_SHARING_VIOLATION, false);
  if (!to.Exists && !to.ParentExists) return SimFailWith(win::ERROR_PATH_NOT_FOUND, false);
  // failIfExists is tested after MayChange, so in a protected place the error is about the store
  // copy, not the original.
  if (!MayChange(to)) return false;
  if (to.Exists) {
    if (failIfExists) return SimFailWith(win::ERROR_FILE_EXISTS, false);
    if (to.IsDirectory || (AttributesOf(to) & win::FILE_ATTRIBUTE_READONLY))
      return SimFailWith(win::ERROR_ACCESS_DENIED, false);
    // A share mode of 0 means almost any open handle on the destination blocks the copy.
    if (InUse(to.Host, win::GENERIC_WRITE, 0))
      return SimFailWith(win::ERROR_SHARING_VIOLATION, false);
  }
  std::error_code error;
  // Replaced as a whole (the host's copy cannot always overwrite in place).
  if (to.Exists) fs::remove(to.Host, error);
  fs::copy_file(from.Host, to.Host, fs::copy_options::overwrite_existing, error);
  if (error) return SimFailWith(win::ERROR_ACCESS_DENIED, false);
  // The copy takes the source's attributes.
  auto attributes = FAttributes.find(from.Host);
  if (attributes != FAttributes.end())
    FAttributes[to.Host] = attributes->second;
  else
    FAttributes.erase(to.Host);
  return true;
}

// Shared by MoveFileExW and Restart. The checks run in a fixed order: the source exists, the
// drives match (unless a copy is allowed), the target's folder exists, the source shares deletion,
// then the rules for replacing.
bool TSimFiles::MoveNow(const TResolved& from, const TResolved& to, bool replace, bool allowCopy) {
  if (!from.Exists)
    return SimFailWith(from.ParentExists ? win::ERROR_FILE_NOT_FOUND : win::ERROR_PATH_NOT_FOUND,
                       false);
  if (from.Drive != to.Drive && !allowCopy) return SimFailWith(win::ERROR_NOT_SAME_DEVICE, false);
  if (!to.Exists && !to.ParentExists) return SimFailWith(win::ERROR_PATH_NOT_FOUND, false);
  if (BlocksDelete(from.Host)) return SimFailWith(win::ERROR_SHARING_VIOLATION, false);
  // Two names for the same host path, for example "a.txt" and "A.TXT", are a rename onto itself,
  // and the replace rules are skipped.
  const bool sameFile = to.Exists && from.Host == to.Host;
  if (to.Exists && !sameFile) {
    if (!replace) return SimFailWith(win::ERROR_ALREADY_EXISTS, false);
    if (to.IsDirectory || (AttributesOf(to) & win::FILE_ATTRIBUTE_READONLY))
      return SimFailWith(win::ERROR_ACCESS_DENIED, false);
    // An open file cannot be superseded: Windows refuses the rename itself.
    if (BlocksDelete(to.Host)) return SimFailWith(win::ERROR_ACCESS_DENIED, false);
  }
  std::error_code error;
  // A folder moves whole by rename; when the rename fails, the copy below is recursive and
  // remove_all clears the source.
  fs::rename(from.Host, to.Host, error);
  if (error) {
    // Another host device: copy and remove, as a move between volumes does.
    error.clear();
    fs::copy(from.Host, to.Host, fs::copy_options::overwrite_existing | fs::copy_options::recursive,
             error);
    if (error) return SimFailWith(win::ERROR_ACCESS_DENIED, false);
    fs::remove_all(from.Host, error);
  }
  // The attribute entry follows the file. If the source had none, a stale entry left at the target
  // is erased, so the moved file reports defaults.
  auto attributes = FAttributes.find(from.Host);
  if (attributes != FAttributes.end()) {
    const win::DWORD moved = attributes->second;
    FAttributes.erase(attributes);
    FAttributes[to.Host] = moved;
  } else if (!sameFile) {
    FAttributes.erase(to.Host);
  }
  return true;
}

// A missing new name means deleting, which is allowed only with MOVEFILE_DELAY_UNTIL_REBOOT.
bool TSimFiles::MoveFileExW(std::u16string_view existingFileName,
                            std::optional<std::u16string_view> newFileName, win::DWORD flags) {
  TMutexLock guard(FLock);
  TResolved from, to;
  if (!Resolve(existingFileName, from)) return false;
  const bool deletes = !newFileName.has_value();
  if (!deletes && !Resolve(*newFileName, to)) return false;
  if ((flags & win::MOVEFILE_DELAY_UNTIL_REBOOT) != 0) {
    if ((flags & win::MOVEFILE_COPY_ALLOWED) != 0)
      return SimFailWith(win::ERROR_INVALID_PARAMETER, false);
    // The list lives in the machine's part of the registry, which only administrators change.
    if (!FMachine.RunningElevated()) return SimFailWith(win::ERROR_ACCESS_DENIED, false);
    FPending.push_back({u"\\??\\" + from.Windows, deletes ? u"" : u"\\??\\" + to.Windows,
                        (flags & win::MOVEFILE_REPLACE_EXISTING) != 0});
    return true;
  }
  if (deletes) return SimFailWith(win::ERROR_INVALID_PARAMETER, false);
  // MayChange runs only when the source exists; otherwise MoveNow reports FILE_NOT_FOUND or
  // PATH_NOT_FOUND. The source uses virtualize=false, so a virtualized process cannot move
  // protected originals.
  if (from.Exists && (!MayChange(from, false) || !MayChange(to))) return false;
  return MoveNow(from, to, (flags & win::MOVEFILE_REPLACE_EXISTING) != 0,
                 (flags & win::MOVEFILE_COPY_ALLOWED) != 0);
}

// The folder part keeps its separator, so "C:\dir\*" resolves "C:\dir\", which passes because dir
// is a folder. A name with no separator fails with ERROR_INVALID_NAME.
win::HANDLE TSimFiles::FindFirstFileW(std::u16string_view fileName, win::WIN32_FIND_DATAW* data) {
  TMutexLock guard(FLock);
  const size_t slash = fileName.find_last_of(u"\\/");
  if (slash == std::u16string_view::npos)
    return SimFailWith(win::ERROR_INVALID_NAME, win::INVALID_HANDLE_VALUE);
  const std::u16string_view pattern = fileName.substr(slash + 1);
  TResolved folder;
  if (!Resolve(fileName.substr(0, slash + 1), folder)) return win::INVALID_HANDLE_VALUE;
  if (!folder.Exists || !folder.IsDirectory)
    return SimFailWith(win::ERROR_PATH_NOT_FOUND, win::INVALID_HANDLE_VALUE);

  auto search = std::make_unique<TSearch>();
  // Each entry's attributes, times and size are read now; the search later returns these copies.
  auto add = [&](const std::u16string& name, const fs::path& host) REQUIRES(FLock) {
    if (!WildcardMatch(pattern, name)) return;
    TResolved entry;
    std::error_code error;
    entry.Host = host;
    entry.Exists = true;
    entry.IsDirectory = fs::is_directory(host, error);
    win::WIN32_FIND_DATAW found;
    found.dwFileAttributes = AttributesOf(entry);
    found.ftCreationTime = found.ftLastAccessTime = found.ftLastWriteTime =
        HostTimeToFileTime(fs::last_write_time(host, error));
    const uint64_t size = entry.IsDirectory ? 0 : fs::file_size(host, error);
    found.nFileSizeHigh = static_cast<win::DWORD>(size >> 32);
    found.nFileSizeLow = static_cast<win::DWORD>(size);
    found.cFileName = name;
    search->Entries.push_back(std::move(found));
  };
  // "." and ".." pass through the pattern too, so "*.txt" leaves them out while "*" keeps them.
  // The root gets neither.
  if (!folder.IsRoot) {
    add(u".", folder.Host);
    add(u"..", folder.Host.parent_path());
  }
  std::vector<fs::path> children;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder.Host, error))
    children.push_back(entry.path());
  // NTFS keeps a folder's names in the order of their upper-cased code units:
  // a.log, B.log, _c.log.
  std::sort(children.begin(), children.end(), [](const fs::path& a, const fs::path& b) {
    const std::u16string x = a.filename().u16string(), y = b.filename().u16string();
    return std::lexicographical_compare(
        x.begin(), x.end(), y.begin(), y.end(),
        [](char16_t p, char16_t q) { return FileNameUpper(p) < FileNameUpper(q); });
  });
  // Sorting comes before filtering, so the matches keep the folder's order.
  for (const auto& child : children) add(child.filename().u16string(), child);
  // When nothing matches, no search handle is made.
  if (search->Entries.empty())
    return SimFailWith(win::ERROR_FILE_NOT_FOUND, win::INVALID_HANDLE_VALUE);

  *data = search->Entries[0];
  search->Next = 1;
  const uintptr_t id = FNextHandle;
  FNextHandle += 4;
  FSearches[id] = std::move(search);
  return reinterpret_cast<win::HANDLE>(id);
}

// After the last entry this reports NO_MORE_FILES each time, and the handle stays valid until
// FindClose.
bool TSimFiles::FindNextFileW(win::HANDLE find, win::WIN32_FIND_DATAW* data) {
  TMutexLock guard(FLock);
  auto it = FSearches.find(reinterpret_cast<uintptr_t>(find));
  if (it == FSearches.end()) return SimFailWith(win::ERROR_INVALID_HANDLE, false);
  TSearch& search = *it->second;
  if (search.Next >= search.Entries.size()) return SimFailWith(win::ERROR_NO_MORE_FILES, false);
  *data = search.Entries[search.Next++];
  return true;
}

bool TSimFiles::FindClose(win::HANDLE find) {
  TMutexLock guard(FLock);
  if (FSearches.erase(reinterpret_cast<uintptr_t>(find)) == 0)
    return SimFailWith(win::ERROR_INVALID_HANDLE, false);
  return true;
}

// Returns a copy taken under the lock, so the caller's list does not change with later calls.
std::vector<TSimFiles::TPendingRename> TSimFiles::PendingFileRenameOperations() const {
  TMutexLock guard(FLock);
  return FPending;
}

// Handles are cleared first, so no sharing check can block the renames. The list is moved out and
// cleared before it runs, so a failed entry is dropped, not kept.
int TSimFiles::Restart() {
  TMutexLock guard(FLock);
  // A restart ends every process, and with them every open handle.
  FHandles.clear();
  FSearches.clear();
  int failures = 0;
  const std::vector<TPendingRename> pending = std::move(FPending);
  FPending.clear();
  for (const auto& rename : pending) {
    // Carried out by the session manager, a native process: no Wow64 redirection.
    TResolved from, to;
    if (!Resolve(rename.Source, from, false)) {
      ++failures;
      continue;
    }
    if (rename.Target.empty()) {
      std::error_code error;
      // Deleting a missing file counts as a failure, and any attribute entry for that path is
      // dropped either way.
      if (!from.Exists || !fs::remove(from.Host, error)) ++failures;
      FAttributes.erase(from.Host);
      continue;
    }
    // allowCopy is true, so entries that cross drives move by copying and removing.
    if (!Resolve(rename.Target, to, false) || !MoveNow(from, to, rename.ReplaceExisting, true)) {
      ++failures;
    }
  }
  return failures;
}

// Counts file handles only, not searches, volume searches or links.
size_t TSimFiles::OpenHandleCount() const {
  TMutexLock guard(FLock);
  return FHandles.size();
}

// --- The installed Windows ---

void TSimFiles::MakeFile(std::u16string_view fileName, const std::vector<uint8_t>& content) {
  TMutexLock guard(FLock);
  MakeFileLocked(fileName, content);
}

// Writes without redirection and without permission or sharing checks, and creates any missing
// parent folders. A name that does not resolve is skipped silently, and attributes are not
// touched.
void TSimFiles::MakeFileLocked(std::u16string_view fileName, const std::vector<uint8_t>& content) {
  TResolved target;
  if (!Resolve(fileName, target, false)) return;
  std::error_code error;
  fs::create_directories(target.Host.parent_path(), error);
  std::ofstream out(target.Host, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
}

// Before the first layout, EnsureRoot writes Windows with this version; after it, the files are
// rewritten in place.
void TSimFiles::SetWindowsVersion(uint16_t major, uint16_t minor, uint16_t build) {
  TMutexLock guard(FLock);
  FWindowsVersion[0] = major;
  FWindowsVersion[1] = minor;
  FWindowsVersion[2] = build;
  if (FDrives.empty()) {
    EnsureRoot();  // lays Windows out with this version
  } else {
    WriteWindowsFilesLocked();
  }
}

void TSimFiles::WriteWindowsFilesLocked() {
  // The version of the 64-bit or 32-bit Windows comes from the current process's view.
  const bool windows64 = FMachine.Process().IsWindows64();
  TSimPeImage shell;
  shell.FileVersion =
      TSimFileVersion{FWindowsVersion[0], FWindowsVersion[1], FWindowsVersion[2], 1};
  shell.ProductVersion = *shell.FileVersion;
  shell.Pe32Plus = windows64;
  // The folders of a fresh installation, for one user named User.
  std::vector<std::u16string> folders = {u"C:\\Program Files",
                                         u"C:\\ProgramData",
                                         u"C:\\Windows\\System32\\drivers",
                                         u"C:\\Windows\\Temp",
                                         u"C:\\Users\\User\\AppData\\Local\\Temp",
                                         u"C:\\Users\\User\\AppData\\Roaming",
                                         u"C:\\Users\\User\\Downloads"};
  if (windows64) {
    folders.push_back(u"C:\\Program Files (x86)");
    folders.push_back(u"C:\\Windows\\SysWOW64\\drivers");
  }
  // Folders are resolved without redirection, so System32 means itself even when the current
  // process is 32-bit.
  for (const std::u16string& folder : folders) {
    TResolved target;
    std::error_code error;
    if (Resolve(folder, target, false)) fs::create_directories(target.Host, error);
  }
  // On 64-bit Windows, System32 gets a 64-bit image and SysWOW64 a 32-bit one.
  MakeFileLocked(u"C:\\Windows\\System32\\shell32.dll", SimPeImageBuild(shell));
  if (windows64) {
    shell.Pe32Plus = false;
    MakeFileLocked(u"C:\\Windows\\SysWOW64\\shell32.dll", SimPeImageBuild(shell));
  }
}

// Touches no shared state, so it takes no lock, and it is not redirected for Wow64. The path has
// 19 characters: a size of 19 returns 20, the size needed with the NUL, while a size of 20 copies
// it and returns 19.
win::DWORD TSimFiles::GetSystemDirectoryW(char16_t* buffer, win::DWORD size) {
  constexpr std::u16string_view kSystem = u"C:\\Windows\\System32";
  if (buffer == nullptr || size <= kSystem.size())
    return static_cast<win::DWORD>(kSystem.size() + 1);
  std::copy(kSystem.begin(), kSystem.end(), buffer);
  buffer[kSystem.size()] = u'\0';
  return static_cast<win::DWORD>(kSystem.size());
}

// --- Volumes, DOS devices and the object namespace ---

namespace {

// Stores text and its NUL when they fit in `size` characters.
bool StoreText(std::u16string_view text, char16_t* buffer, win::DWORD size) {
  // The buffer must be longer than the text to hold the NUL; nothing is written when it is too
  // short.
  if (buffer == nullptr || size <= text.size()) return false;
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = u'\0';
  return true;
}

}  // namespace

// Enters the volume twice: as a DOS device under its upper-cased name, pointing to the device, and
// in FVolumes, whose order the volume searches follow.
void TSimFiles::AddVolumeLocked(std::u16string volumeName, std::u16string device) {
  FDosDevices[TextUpperAscii(volumeName)] = {volumeName, device};
  FVolumes.emplace_back(std::move(volumeName), std::move(device));
}

// EnsureRoot runs first, so drive C's volume is always listed before this one.
void TSimFiles::AddVolume(std::u16string volumeName, std::u16string device) {
  TMutexLock guard(FLock);
  EnsureRoot();
  AddVolumeLocked(std::move(volumeName), std::move(device));
}

void TSimFiles::DefineDosDevice(std::u16string name, std::u16string target) {
  TMutexLock guard(FLock);
  EnsureRoot();
  if (target.empty()) {
    FDosDevices.erase(TextUpperAscii(name));
  } else {
    FDosDevices[TextUpperAscii(name)] = {name, std::move(target)};
  }
}

// With a name, the result is its target, a NUL, and a final NUL. For example, "C:" gives
// "\Device\HarddiskVolume2", 23 characters, and returns 25. With no name, each device name gets
// its own NUL before the final one. A short buffer gets nothing and returns 0.
win::DWORD TSimFiles::QueryDosDeviceW(std::u16string_view deviceName, char16_t* targetPath,
                                      win::DWORD maxChars) {
  TMutexLock guard(FLock);
  EnsureRoot();
  std::u16string list;
  if (deviceName.empty()) {
    for (const auto& [key, device] : FDosDevices) list.append(device.first).push_back(u'\0');
  } else {
    auto it = FDosDevices.find(TextUpperAscii(deviceName));
    if (it == FDosDevices.end()) return SimFailWith(win::ERROR_FILE_NOT_FOUND, win::DWORD{0});
    list.append(it->second.second).push_back(u'\0');
  }
  list.push_back(u'\0');
  if (targetPath == nullptr || maxChars < list.size()) {
    return SimFailWith(win::ERROR_INSUFFICIENT_BUFFER, win::DWORD{0});
  }
  std::copy(list.begin(), list.end(), targetPath);
  return static_cast<win::DWORD>(list.size());
}

// The first volume is returned here, and the search records index 1 as the next.
win::HANDLE TSimFiles::FindFirstVolumeW(char16_t* volumeName, win::DWORD bufferLength) {
  TMutexLock guard(FLock);
  EnsureRoot();
  if (FVolumes.empty()) return SimFailWith(win::ERROR_NO_MORE_FILES, win::INVALID_HANDLE_VALUE);
  if (!StoreText(u"\\\\?\\" + FVolumes[0].first + u"\\", volumeName, bufferLength)) {
    return SimFailWith(win::ERROR_FILENAME_EXCED_RANGE, win::INVALID_HANDLE_VALUE);
  }
  const uintptr_t id = FNextHandle;
  FNextHandle += 4;
  FVolumeSearches[id] = 1;
  return reinterpret_cast<win::HANDLE>(id);
}

// The index advances only after a successful store, so a retry with a larger buffer returns the
// same volume. Volumes added during a search are seen too.
bool TSimFiles::FindNextVolumeW(win::HANDLE findVolume, char16_t* volumeName,
                                win::DWORD bufferLength) {
  TMutexLock guard(FLock);
  auto it = FVolumeSearches.find(reinterpret_cast<uintptr_t>(findVolume));
  if (it == FVolumeSearches.end()) return SimFailWith(win::ERROR_INVALID_HANDLE, false);
  if (it->second >= FVolumes.size()) return SimFailWith(win::ERROR_NO_MORE_FILES, false);
  if (!StoreText(u"\\\\?\\" + FVolumes[it->second].first + u"\\", volumeName, bufferLength)) {
    return SimFailWith(win::ERROR_FILENAME_EXCED_RANGE, false);
  }
  ++it->second;
  return true;
}

bool TSimFiles::FindVolumeClose(win::HANDLE findVolume) {
  TMutexLock guard(FLock);
  if (FVolumeSearches.erase(reinterpret_cast<uintptr_t>(findVolume)) == 0) {
    return SimFailWith(win::ERROR_INVALID_HANDLE, false);
  }
  return true;
}

bool TSimFiles::GetVolumeNameForVolumeMountPointW(std::u16string_view volumeMountPoint,
                                                  char16_t* volumeName, win::DWORD bufferLength) {
  TMutexLock guard(FLock);
  EnsureRoot();
  std::u16string_view point = volumeMountPoint;
  if (point.starts_with(u"\\\\?\\")) point.remove_prefix(4);
  if (point.size() != 3 || point[1] != u':' || point[2] != u'\\') {
    return SimFailWith(win::ERROR_INVALID_NAME, false);
  }
  auto dos = FDosDevices.find(TextUpperAscii(point.substr(0, 2)));
  if (dos == FDosDevices.end()) return SimFailWith(win::ERROR_FILE_NOT_FOUND, false);
  // A substituted drive is no mount point of a volume.
  if (dos->second.second.starts_with(u"\\??\\"))
    return SimFailWith(win::ERROR_INVALID_PARAMETER, false);
  for (const auto& [name, device] : FVolumes) {
    if (SameName(device, dos->second.second)) {
      if (!StoreText(u"\\\\?\\" + name + u"\\", volumeName, bufferLength)) {
        return SimFailWith(win::ERROR_FILENAME_EXCED_RANGE, false);
      }
      return true;
    }
  }
  return SimFailWith(win::ERROR_FILE_NOT_FOUND, false);
}

// The access mask is ignored. Lengths are in bytes, hence the checks for even lengths and the
// division by 2. RootDirectory must be null, so only full names are looked up. All checks run
// before the lock is taken.
win::NTSTATUS TSimFiles::NtOpenSymbolicLinkObject(win::HANDLE* linkHandle, win::DWORD,
                                                  const win::OBJECT_ATTRIBUTES* attributes) {
  if (linkHandle == nullptr || attributes == nullptr ||
      attributes->Length != sizeof(win::OBJECT_ATTRIBUTES) ||
      attributes->RootDirectory != nullptr || attributes->ObjectName == nullptr ||
      attributes->ObjectName->Length % 2 != 0 ||
      attributes->ObjectName->Length > attributes->ObjectName->MaximumLength ||
      (attributes->ObjectName->Buffer == nullptr && attributes->ObjectName->Length != 0)) {
    return win::STATUS_INVALID_PARAMETER;
  }
  const std::u16string_view name(attributes->ObjectName->Buffer,
                                 attributes->ObjectName->Length / 2);
  if (!name.starts_with(u"\\")) return win::STATUS_OBJECT_NAME_INVALID;
  TMutexLock guard(FLock);
  EnsureRoot();
  const size_t slash = name.find(u'\\', 1);
  const std::u16string directory = TextUpperAscii(name.substr(0, slash));
  const std::u16string_view leaf =
      slash == std::u16string_view::npos ? std::u16string_view() : name.substr(slash + 1);
  if (leaf.empty()) {
    // The directories themselves, and nothing else at the top.
    return directory == u"\\??" || directory == u"\\GLOBAL??" || directory == u"\\DEVICE"
               ? win::STATUS_OBJECT_TYPE_MISMATCH
               : win::STATUS_OBJECT_NAME_NOT_FOUND;
  }
  if (leaf.find(u'\\') != std::u16string_view::npos) return win::STATUS_OBJECT_PATH_NOT_FOUND;
  if (directory == u"\\??" || directory == u"\\GLOBAL??") {
    auto dos = FDosDevices.find(TextUpperAscii(leaf));
    if (dos == FDosDevices.end()) return win::STATUS_OBJECT_NAME_NOT_FOUND;
    const uintptr_t id = FNextHandle;
    FNextHandle += 4;
    // The handle keeps a copy of the target, so a later DefineDosDevice does not change what it
    // reports.
    FLinks[id] = dos->second.second;
    *linkHandle = reinterpret_cast<win::HANDLE>(id);
    return win::STATUS_SUCCESS;
  }
  if (directory == u"\\DEVICE") {
    // Devices are objects of their own type, not links.
    const std::u16string device = u"\\Device\\" + std::u16string(leaf);
    // Known devices answer OBJECT_TYPE_MISMATCH, and unknown ones answer NAME_NOT_FOUND.
    if (SameName(leaf, u"Mup")) return win::STATUS_OBJECT_TYPE_MISMATCH;
    for (const auto& volume : FVolumes) {
      if (SameName(volume.second, device)) return win::STATUS_OBJECT_TYPE_MISMATCH;
    }
    return win::STATUS_OBJECT_NAME_NOT_FOUND;
  }
  return win::STATUS_OBJECT_PATH_NOT_FOUND;
}

// Length never counts the NUL. For example, a 23-character target is 46 bytes: returnedLength is
// 48, a MaximumLength of 46 succeeds without a NUL, and 48 or more gets the NUL as well.
win::NTSTATUS TSimFiles::NtQuerySymbolicLinkObject(win::HANDLE linkHandle,
                                                   win::UNICODE_STRING* linkTarget,
                                                   win::DWORD* returnedLength) {
  TMutexLock guard(FLock);
  auto it = FLinks.find(reinterpret_cast<uintptr_t>(linkHandle));
  if (it == FLinks.end()) return win::STATUS_INVALID_HANDLE;
  if (linkTarget == nullptr) return win::STATUS_INVALID_PARAMETER;
  const std::u16string& target = it->second;
  const size_t bytes = target.size() * 2;
  // As for links that DefineDosDevice made, the stored target carries a terminating NUL,
  // which the returned length counts.
  if (returnedLength != nullptr) *returnedLength = static_cast<win::DWORD>(bytes + 2);
  if (linkTarget->MaximumLength < bytes || linkTarget->Buffer == nullptr) {
    return win::STATUS_BUFFER_TOO_SMALL;
  }
  std::copy(target.begin(), target.end(), linkTarget->Buffer);
  if (linkTarget->MaximumLength >= bytes + 2) linkTarget->Buffer[target.size()] = u'\0';
  linkTarget->Length = static_cast<uint16_t>(bytes);
  return win::STATUS_SUCCESS;
}

// Only link handles from NtOpenSymbolicLinkObject close here; any other id reports
// STATUS_INVALID_HANDLE.
win::NTSTATUS TSimFiles::NtClose(win::HANDLE handle) {
  TMutexLock guard(FLock);
  return FLinks.erase(reinterpret_cast<uintptr_t>(handle)) == 0 ? win::STATUS_INVALID_HANDLE
                                                                : win::STATUS_SUCCESS;
}
