// The install script as the packer reads it.
#include "tools/pack/PackScript.h"

#include <map>
#include <system_error>

#include "lib/paths/uRelativePath.h"
#include "lib/platform/uPlatformText.h"
#include "lib/values/uMiscLean.h"
#include "lib/values/uTextList.h"

bool PackScriptParse(std::span<const uint8_t> script, std::vector<TPackEntry>& entries,
                     std::string& problem) {
  entries.clear();
  // Nonzero is the first non-ASCII line of a UTF-8 script without a mark; the check runs before
  // any entry is read, so entries stays empty.
  if (const int line = TextUtf8WithoutBomLine(script); line != 0) {
    problem = std::to_string(line) +
              ": the script is UTF-8 without a byte-order mark, which the installer reads as "
              "Windows-1252 (its file names would come out garbled); save it as UTF-8 with a "
              "byte-order mark";
    return false;
  }
  // Files and the folders above them, by folded name, with the line that names each first.
  std::map<std::u16string, int> files, folders;
  for (const TInstallScriptEntry& entry : InstallScriptEntries(script)) {
    const std::u16string& line = entry.Text;
    const int number = entry.Line;
    // Writes "LINE: entry "TEXT" ..." into problem and returns false, so return refuse(...) ends
    // the parse; entries keeps those accepted before.
    const auto refuse = [&](const std::string& why) {
      problem = std::to_string(number) + ": entry \"" + TextToUtf8(line) + "\" " + why;
      return false;
    };
    std::u16string reason;
    if (!RelativePathStaysInside(line, &reason)) return refuse("is refused: " + TextToUtf8(reason));
    // Folding makes case variants one key: UI\Icons\a.ico and ui\ICONS\A.ico collide.
    const std::u16string name = TextUpperFileName(line);
    if (auto same = files.find(name); same != files.end()) {
      return refuse("names the same file as line " + std::to_string(same->second));
    }
    // A new file that is an earlier entry's folder; the loop below catches the other order, a
    // folder that is an earlier file.
    if (auto folder = folders.find(name); folder != folders.end()) {
      return refuse("names a file that line " + std::to_string(folder->second) +
                    "'s entry takes as a folder");
    }
    // Each prefix before a backslash is a folder: UI\Icons\a.ico registers UI and UI\ICONS.
    for (size_t at = name.find(u'\\'); at != std::u16string::npos; at = name.find(u'\\', at + 1)) {
      const std::u16string folder = name.substr(0, at);
      if (auto file = files.find(folder); file != files.end()) {
        return refuse("takes line " + std::to_string(file->second) + "'s file as a folder");
      }
      folders.emplace(folder, number);
    }
    files.emplace(name, number);

    // Slashes, not backslashes, so the path splits into parts on Linux too;
    // RelativePathStaysInside has already refused any slash written in the entry.
    std::u16string host = line;
    for (char16_t& c : host) {
      if (c == u'\\') c = u'/';
    }
    entries.push_back({number, TextToUtf8(line), std::filesystem::path(host)});
  }
  return true;
}

std::filesystem::path PackPayloadFile(const std::filesystem::path& payload, const TPackEntry& entry,
                                      std::string& problem) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path exact = payload / entry.HostRelative;
  // Backslashes on Windows; on POSIX this changes nothing.
  exact.make_preferred();  // named with the host's separators
  if (fs::is_regular_file(exact, error)) return exact;
  // Part by part, as Windows finds names.
  fs::path found = payload;
  // A part that exists as written is taken without scanning its folder.
  for (const fs::path& part : entry.HostRelative) {
    if (fs::exists(found / part, error)) {
      found /= part;
      continue;
    }
    // A name that is not valid UTF-8 (possible on Linux) matches nothing.
    const auto folded = [](const fs::path& name) -> std::u16string {
      try {
        return TextUpperFileName(name.u16string());
      } catch (const std::exception&) {
        return {};
      }
    };
    const std::u16string wanted = folded(part);
    std::vector<fs::path> matches;
    // An error opening or stepping the folder ends the scan with the matches so far.
    for (fs::directory_iterator it(found, error), end; !error && it != end; it.increment(error)) {
      const fs::path name = it->path().filename();
      if (!wanted.empty() && folded(name) == wanted) matches.push_back(name);
    }
    // Exactly one match is required: a.txt and A.txt in one folder make the entry ambiguous.
    if (matches.size() != 1) {
      problem = matches.empty() ? "cannot find " + exact.string()
                                : "cannot tell which file " + exact.string() +
                                      " is: names in its folder differ from it only in case";
      return {};
    }
    found /= matches.front();
  }
  // An entry that names a folder, such as ui\icons, resolves part by part and is refused here.
  if (!fs::is_regular_file(found, error)) {
    problem = exact.string() + " is not a file";
    return {};
  }
  return found;
}
