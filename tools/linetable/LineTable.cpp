// vardeno-linetable: gives a linked executable the line table through which it names its own
// code (lib/formats/uLineTable.h). The routines come from the symbol table (nm), the lines
// from the debug information (objdump's decoded line program); both are read with the target's
// binutils. Optionally the debug information and the symbols are then stripped, which the
// running program no longer needs (the table names its code). The table is appended as the
// resource "LINETABLE"; a resource table already at the executable's end keeps its resources.
//   vardeno-linetable --nm NM --objdump OBJDUMP [--strip OBJCOPY] EXECUTABLE
//   vardeno-linetable --list EXECUTABLE      prints the table an executable carries
// Exit codes: 0 done, 1 a tool failed, the executable could not be read or written or (--list)
// carries no table, 2 usage.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "lib/formats/uLineTable.h"
#include "lib/formats/uResourceTable.h"
#include "tools/common/ToolFiles.h"

namespace fs = std::filesystem;

namespace {

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Runs a command and hands each line of its output to `line`; false when it could not run or
// ended with a failure.
template <typename TLine>
bool RunLines(const std::string& command, TLine&& line) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string text;
  char buffer[65536];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    text += buffer;
    if (!text.empty() && text.back() == '\n') {
      text.pop_back();
      line(text);
      text.clear();
    }
  }
  if (!text.empty()) line(text);
  return ::pclose(pipe) == 0;
}

bool ParseHex(const std::string& text, uint64_t& value) {
  std::string digits = text;
  if (digits.starts_with("0x")) digits = digits.substr(2);
  if (digits.empty() || digits.size() > 16) return false;
  value = 0;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return true;
}

struct TSymbol {
  uint64_t Address;
  uint64_t Size;  // 0: not given (PE), taken up to the next symbol
  std::string Name;
};

// One line of `nm -S -C --defined-only`: "ADDRESS [SIZE] TYPE NAME".
bool ParseSymbol(const std::string& line, TSymbol& symbol, char& type) {
  std::istringstream in(line);
  std::string first, second, third;
  if (!(in >> first >> second) || !ParseHex(first, symbol.Address)) return false;
  symbol.Size = 0;
  if (second.size() == 1) {
    type = second[0];
  } else {
    if (!ParseHex(second, symbol.Size) || !(in >> third) || third.size() != 1) return false;
    type = third[0];
  }
  std::getline(in >> std::ws, symbol.Name);
  return !symbol.Name.empty();
}

int Usage() {
  std::fprintf(stderr,
               "usage: vardeno-linetable --nm NM --objdump OBJDUMP [--strip OBJCOPY] EXECUTABLE\n"
               "       vardeno-linetable --list EXECUTABLE\n");
  return 2;
}

// One line per routine: offset, size, first line, unit, name; then the counts.
int List(const fs::path& executable) {
  const std::optional<std::vector<uint8_t>> file = ToolFileRead(executable);
  std::vector<TResourceTableEntry> entries;
  TLineTable table;
  bool found = false;
  if (file && ResourceTableRead(*file, entries)) {
    for (const TResourceTableEntry& entry : entries) {
      if (entry.Name != TLineTable::kResourceName) continue;
      found = table.Decode(std::span<const uint8_t>(file->data() + entry.Offset, entry.Size));
    }
  }
  if (!found) {
    std::fprintf(stderr, "vardeno-linetable: %s carries no line table\n", executable.c_str());
    return 1;
  }
  for (const TLineTableRoutine& routine : table.Routines) {
    std::printf("%08llx %6llu %6u %-24s %s\n", static_cast<unsigned long long>(routine.Start),
                static_cast<unsigned long long>(routine.Size), routine.FirstLine,
                routine.Unit >= 0 ? table.Units[routine.Unit].c_str() : "-", routine.Name.c_str());
  }
  std::printf("%zu routines, %zu lines, %zu units\n", table.Routines.size(), table.Rows.size(),
              table.Units.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--list") return List(argv[2]);
  std::string nm, objdump, objcopy;
  fs::path executable;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if ((argument == "--nm" || argument == "--objdump" || argument == "--strip") && i + 1 < argc) {
      (argument == "--nm" ? nm : argument == "--objdump" ? objdump : objcopy) = argv[++i];
    } else if (executable.empty() && !argument.starts_with("--")) {
      executable = argument;
    } else {
      return Usage();
    }
  }
  if (nm.empty() || objdump.empty() || executable.empty()) return Usage();
  const std::string name = executable.filename().string();

  // A resource table already appended (the payload of a Linux build) is taken off first, so
  // that the tools see the image alone, and put back with the line table.
  std::optional<std::vector<uint8_t>> file = ToolFileRead(executable);
  if (!file) {
    std::fprintf(stderr, "vardeno-linetable: cannot read %s\n", executable.c_str());
    return 1;
  }
  TResourceTable resources;
  std::vector<TResourceTableEntry> entries;
  if (ResourceTableRead(*file, entries)) {
    uint64_t tableStart = file->size();
    for (const TResourceTableEntry& entry : entries) {
      tableStart = std::min(tableStart, entry.Offset);
      if (entry.Name == TLineTable::kResourceName) continue;
      resources.Add(entry.Name, std::vector<uint8_t>(file->begin() + entry.Offset,
                                                     file->begin() + entry.Offset + entry.Size));
    }
    // The table's own size is in its footer; its first byte is where the image ends.
    const uint8_t* footer = file->data() + file->size() - TResourceTable::kFooterSize;
    uint64_t tableSize = 0;
    for (int i = 0; i < 8; ++i) tableSize |= static_cast<uint64_t>(footer[8 + i]) << (8 * i);
    file->resize(file->size() - tableSize);
    if (!ToolFileWrite(executable, *file)) {
      std::fprintf(stderr, "vardeno-linetable: cannot write %s\n", executable.c_str());
      return 1;
    }
  }

  // Routines from the symbol table.
  std::vector<TSymbol> symbols;
  std::vector<uint64_t> boundaries;
  std::optional<uint64_t> imageBase;
  const std::string quoted = ShellQuoted(executable.string());
  const bool nmOk =
      RunLines(ShellQuoted(nm) + " -S -C --defined-only " + quoted, [&](const std::string& line) {
        TSymbol symbol;
        char type = 0;
        if (!ParseSymbol(line, symbol, type)) return;
        if (type != 'T' && type != 't' && type != 'W' && type != 'w') return;
        boundaries.push_back(symbol.Address);
        // Section and local labels ("section .text", ".l_end") bound routines but name none.
        if (symbol.Name.starts_with('.')) return;
        symbols.push_back(std::move(symbol));
      });
  if (!nmOk) {
    std::fprintf(stderr, "vardeno-linetable: %s failed on %s\n", nm.c_str(), name.c_str());
    return 1;
  }
  // The image base from the headers: PE's "ImageBase", else the first ELF load segment's
  // address ("LOAD off 0x... vaddr 0x...").
  RunLines(ShellQuoted(objdump) + " -p " + quoted, [&](const std::string& line) {
    if (imageBase) return;
    std::istringstream in(line);
    std::string word, value;
    if (!(in >> word)) return;
    uint64_t address = 0;
    if (word == "ImageBase" && in >> value && ParseHex(value, address)) imageBase = address;
    if (word == "LOAD") {
      while (in >> value) {
        if (value == "vaddr" && in >> value && ParseHex(value, address)) {
          imageBase = address & ~uint64_t{0xFFF};
          return;
        }
      }
    }
  });
  if (!imageBase) {
    std::fprintf(stderr, "vardeno-linetable: no image base in the headers of %s\n", name.c_str());
    return 1;
  }
  std::sort(boundaries.begin(), boundaries.end());
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());

  TLineTable table;
  for (TSymbol& symbol : symbols) {
    if (symbol.Address < *imageBase) continue;
    uint64_t size = symbol.Size;
    if (size == 0) {
      auto next = std::upper_bound(boundaries.begin(), boundaries.end(), symbol.Address);
      if (next == boundaries.end()) continue;
      size = *next - symbol.Address;
    }
    TLineTableRoutine routine;
    routine.Start = symbol.Address - *imageBase;
    routine.Size = size;
    routine.Name = RoutineNameFromSymbol(symbol.Name);
    table.Routines.push_back(std::move(routine));
  }
  // Sorted, for the check below of where a sequence starts.
  table.Sort();
  auto inRoutine = [&](uint64_t offset) {
    auto it = std::upper_bound(table.Routines.begin(), table.Routines.end(), offset,
                               [](uint64_t a, const TLineTableRoutine& r) { return a < r.Start; });
    return it != table.Routines.begin() && offset - std::prev(it)->Start < std::prev(it)->Size;
  };

  // Lines from the decoded line program: "FILE LINE ADDRESS [VIEW] [x]", "-" as the line of a
  // sequence's end. A sequence whose code the linker dropped starts outside every routine (at
  // 0) and is left out whole.
  std::map<std::string, int32_t> unitIndex;
  std::vector<TLineTableRow> sequence;
  bool sequenceKept = false;
  const bool objdumpOk = RunLines(
      ShellQuoted(objdump) + " --dwarf=decodedline --wide " + quoted, [&](const std::string& line) {
        std::istringstream in(line);
        std::string fileName, lineText, addressText;
        if (!(in >> fileName >> lineText >> addressText)) return;
        uint64_t address = 0;
        if (!addressText.starts_with("0x") || !ParseHex(addressText, address)) return;
        if (address < *imageBase) {
          sequenceKept = false;
          sequence.clear();
          return;
        }
        TLineTableRow row;
        row.Address = address - *imageBase;
        if (lineText == "-") {
          if (sequenceKept) {
            table.Rows.insert(table.Rows.end(), sequence.begin(), sequence.end());
            table.Rows.push_back(row);
          }
          sequence.clear();
          sequenceKept = false;
          return;
        }
        char* end = nullptr;
        const unsigned long number = std::strtoul(lineText.c_str(), &end, 10);
        if (end == lineText.c_str() || *end != '\0') return;
        const std::string unit = UnitNameFromFileName(fileName);
        auto [it, added] = unitIndex.try_emplace(unit, static_cast<int32_t>(table.Units.size()));
        if (added) table.Units.push_back(unit);
        row.Unit = it->second;
        row.Line = static_cast<uint32_t>(number);
        if (sequence.empty()) sequenceKept = inRoutine(row.Address);
        sequence.push_back(row);
      });
  if (!objdumpOk) {
    std::fprintf(stderr, "vardeno-linetable: %s failed on %s\n", objdump.c_str(), name.c_str());
    return 1;
  }
  if (table.Rows.empty()) {
    std::fprintf(stderr, "vardeno-linetable: %s has no line information (built without -g?)\n",
                 name.c_str());
  }

  if (!objcopy.empty()) {
    const std::string command = ShellQuoted(objcopy) + " --strip-all " + quoted;
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "vardeno-linetable: %s failed on %s\n", objcopy.c_str(), name.c_str());
      return 1;
    }
    file = ToolFileRead(executable);
    if (!file) return 1;
  }

  const std::vector<uint8_t> encoded = table.Encode();
  resources.Add(TLineTable::kResourceName, encoded);
  const std::vector<uint8_t> appended = resources.Bytes();
  file->insert(file->end(), appended.begin(), appended.end());
  if (!ToolFileWrite(executable, *file)) {
    std::fprintf(stderr, "vardeno-linetable: cannot write %s\n", executable.c_str());
    return 1;
  }
  std::printf("vardeno-linetable: %s: %zu routines, %zu lines, %zu units, %zu bytes\n",
              name.c_str(), table.Routines.size(), table.Rows.size(), table.Units.size(),
              encoded.size());
  return 0;
}
