// The install script as the packer reads it: the installer's own entry rule
// (InstallScriptEntries, lib/values/uTextList.h: byte-order marks, ANSI text otherwise, CR LF /
// CR / LF, comments only at the very start of a line, empty lines skipped, nothing trimmed); a
// UTF-8 script without a byte-order mark is refused (the installer would read it as
// Windows-1252); and every entry must stay inside the installation folder and name a file
// Windows can create (RelativePathStaysInside), as the installer requires. Windows compares
// file names without regard to case (TextUpperFileName, lib/platform/uPlatformText.h): two
// entries that name the same file, or a file that another entry takes as a folder, are refused
// too (the installer would move one over the other, or fail to create the folder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

struct TPackEntry {
  int Line;                            // 1-based line of the script
  std::string Text;                    // the entry as written, in UTF-8
  std::filesystem::path HostRelative;  // the same path with host separators
};

// Fills entries in script order. False with a "LINE: message" problem for the first entry
// that would leave the installation folder or names no Windows file ("LINE: entry "TEXT" is
// refused: REASON"), that names the file of an earlier line ("LINE: entry "TEXT" names the same
// file as line N") or a file that is a folder of another entry ("LINE: entry "TEXT" names a file
// that line N's entry takes as a folder"), or for the first non-ASCII line of a UTF-8 script
// without a byte-order mark.
bool PackScriptParse(std::span<const uint8_t> script, std::vector<TPackEntry>& entries,
                     std::string& problem);

// The payload file of an entry. The path as written when it exists; else, as on Windows, the
// one file whose parts match without regard to case (a payload folder copied from Windows onto
// a file system that tells case apart). Empty, with the reason in problem, when there is none
// or more than one.
std::filesystem::path PackPayloadFile(const std::filesystem::path& payload, const TPackEntry& entry,
                                      std::string& problem);
