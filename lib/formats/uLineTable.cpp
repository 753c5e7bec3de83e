// The line table carried by an executable.
#include "lib/formats/uLineTable.h"

#include <algorithm>
#include <cstring>

namespace {

// Writes an unsigned integer seven bits per byte, low bits first, with the top bit set on every
// byte but the last; 300 becomes 0xAC, then 0x02.
void PutVarint(std::vector<uint8_t>& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// Zigzag-maps a signed value before writing, so 0, -1, 1 and -2 become 0, 1, 2 and 3, and small
// deltas of either sign take one byte.
void PutSigned(std::vector<uint8_t>& out, int64_t value) {
  PutVarint(out, (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
}

// Writes length-prefixed bytes with no terminator, which TReader::Text reads back.
void PutText(std::vector<uint8_t>& out, const std::string& text) {
  PutVarint(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

// Reads what Put* wrote; every read fails once the bytes run out.
class TReader {
 public:
  explicit TReader(std::span<const uint8_t> bytes) : FBytes(bytes) {}

  // Undoes PutVarint. It reads at most ten bytes and fails if the tenth still has its continuation
  // bit or if the input ends mid-number.
  bool Varint(uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (FPosition >= FBytes.size()) return false;
      const uint8_t byte = FBytes[FPosition++];
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
  // Reverses the zigzag mapping: raw 3 gives 1 XOR -1, which is -2.
  bool Signed(int64_t& value) {
    uint64_t raw = 0;
    if (!Varint(raw)) return false;
    value = static_cast<int64_t>(raw >> 1) ^ -static_cast<int64_t>(raw & 1);
    return true;
  }
  // A count of items that need at least one byte each: never more than the bytes left.
  bool Count(uint64_t& count) { return Varint(count) && count <= FBytes.size() - FPosition; }
  // Count has already checked that the length fits in the remaining bytes, so the copy stays in
  // bounds.
  bool Text(std::string& text) {
    uint64_t length = 0;
    if (!Count(length)) return false;
    text.assign(reinterpret_cast<const char*>(FBytes.data() + FPosition), length);
    FPosition += length;
    return true;
  }
  // Compares against the bytes left rather than adding to the position, which cannot overflow
  // because the position never passes the end.
  bool Raw(void* buffer, size_t length) {
    if (FBytes.size() - FPosition < length) return false;
    std::memcpy(buffer, FBytes.data() + FPosition, length);
    FPosition += length;
    return true;
  }
  // Decode uses this to refuse input that has bytes after the last row.
  bool AtEnd() const { return FPosition == FBytes.size(); }

 private:
  std::span<const uint8_t> FBytes;
  size_t FPosition = 0;
};

// Treats the anonymous namespace, and any part starting with a lowercase ASCII letter, as a
// qualifier to drop. Parts starting otherwise, such as class names, are kept.
bool IsNamespaceQualifier(const std::string& part) {
  return part == "(anonymous namespace)" || (!part.empty() && part[0] >= 'a' && part[0] <= 'z');
}

// Skips from an opening bracket at s[i] to just past its partner, counting nested ones.
size_t SkipBracketed(std::string_view s, size_t i, char open, char close) {
  // Expects s[i] to be the opening bracket. With no matching close, the scan runs to the end of s,
  // which also ends the caller's loop.
  int depth = 0;
  for (; i < s.size(); ++i) {
    if (s[i] == open) ++depth;
    if (s[i] == close && --depth == 0) return i + 1;
  }
  return s.size();
}

}  // namespace

// Sorts a copy, so the table itself is left as given, then writes an 8-byte magic, the version,
// the units, the routines and the rows. Starts and addresses are written as differences from the
// previous one, which stay non-negative only because the copy is sorted. Unit indexes are written
// plus one, so -1 (no unit) becomes 0.
std::vector<uint8_t> TLineTable::Encode() const {
  TLineTable sorted = *this;
  sorted.Sort();
  std::vector<uint8_t> out(kMagic, kMagic + 8);
  // Writes the version little-endian, byte by byte, whatever the host's byte order.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(kVersion >> (8 * i)));
  PutVarint(out, sorted.Units.size());
  for (const std::string& unit : sorted.Units) PutText(out, unit);
  PutVarint(out, sorted.Routines.size());
  uint64_t previous = 0;
  for (const TLineTableRoutine& routine : sorted.Routines) {
    PutVarint(out, routine.Start - previous);
    previous = routine.Start;
    PutVarint(out, routine.Size);
    PutText(out, routine.Name);
    PutVarint(out, routine.FirstLine);
    PutVarint(out, static_cast<uint64_t>(routine.Unit + 1));
  }
  PutVarint(out, sorted.Rows.size());
  previous = 0;
  int64_t previousLine = 0;
  for (const TLineTableRow& row : sorted.Rows) {
    PutVarint(out, row.Address - previous);
    previous = row.Address;
    PutVarint(out, static_cast<uint64_t>(row.Unit + 1));
    if (row.Unit >= 0) {
      PutSigned(out, static_cast<int64_t>(row.Line) - previousLine);
      previousLine = row.Line;
    }
  }
  return out;
}

// Empties the table first and builds the result aside, moving it in only after every byte is read,
// so any failure leaves this table empty. Each count passes through Count before its resize, which
// caps it at the bytes left, since each item takes at least one byte.
bool TLineTable::Decode(std::span<const uint8_t> bytes) {
  Units.clear();
  Routines.clear();
  Rows.clear();
  TLineTable table;
  TReader reader(bytes);
  char magic[8];
  uint8_t version[4];
  if (!reader.Raw(magic, 8) || std::memcmp(magic, kMagic, 8) != 0) return false;
  if (!reader.Raw(version, 4)) return false;
  if ((version[0] | version[1] << 8 | version[2] << 16 | version[3] << 24) != kVersion)
    return false;
  uint64_t count = 0;
  if (!reader.Count(count)) return false;
  table.Units.resize(count);
  for (std::string& unit : table.Units) {
    if (!reader.Text(unit)) return false;
  }
  // Stored unit numbers run from 0, meaning none, up to units; anything above that is refused.
  const uint64_t units = table.Units.size();
  if (!reader.Count(count)) return false;
  table.Routines.resize(count);
  uint64_t address = 0;
  for (TLineTableRoutine& routine : table.Routines) {
    uint64_t delta = 0, firstLine = 0, unit = 0;
    if (!reader.Varint(delta) || !reader.Varint(routine.Size) || !reader.Text(routine.Name) ||
        !reader.Varint(firstLine) || !reader.Varint(unit) || unit > units ||
        firstLine > UINT32_MAX) {
      return false;
    }
    address += delta;
    routine.Start = address;
    routine.FirstLine = static_cast<uint32_t>(firstLine);
    routine.Unit = static_cast<int32_t>(unit) - 1;
  }
  if (!reader.Count(count)) return false;
  table.Rows.resize(count);
  address = 0;
  int64_t line = 0;
  for (TLineTableRow& row : table.Rows) {
    uint64_t delta = 0, unit = 0;
    if (!reader.Varint(delta) || !reader.Varint(unit) || unit > units) return false;
    address += delta;
    row.Address = address;
    row.Unit = static_cast<int32_t>(unit) - 1;
    if (row.Unit >= 0) {
      int64_t lineDelta = 0;
      if (!reader.Signed(lineDelta)) return false;
      line += lineDelta;
      // The running line must stay within uint32_t after each delta, or the whole decode fails.
      if (line < 0 || line > UINT32_MAX) return false;
      row.Line = static_cast<uint32_t>(line);
    }
  }
  if (!reader.AtEnd()) return false;
  *this = std::move(table);
  return true;
}

// Puts rows in address order and keeps only the last row at each address after sorting, so a code
// row beats an end row there. It then drops rows that repeat the previous unit and line, and any
// end rows before the first code row. Routines are sorted by start with one kept per start, and
// those without a first line borrow line and unit from the row covering their start.
void TLineTable::Sort() {
  // Ends first among rows of one address, so that code starting there wins.
  std::stable_sort(Rows.begin(), Rows.end(), [](const TLineTableRow& a, const TLineTableRow& b) {
    if (a.Address != b.Address) return a.Address < b.Address;
    return a.Unit < 0 && b.Unit >= 0;
  });
  std::vector<TLineTableRow> rows;
  rows.reserve(Rows.size());
  for (const TLineTableRow& row : Rows) {
    if (!rows.empty() && rows.back().Address == row.Address) rows.pop_back();
    // A row that says what the one before already says adds nothing.
    if (!rows.empty() && rows.back().Unit >= 0 && rows.back().Unit == row.Unit &&
        rows.back().Line == row.Line) {
      continue;
    }
    // An end row with nothing before it closes no code.
    if (rows.empty() && row.Unit < 0) continue;
    rows.push_back(row);
  }
  Rows = std::move(rows);

  std::stable_sort(
      Routines.begin(), Routines.end(),
      [](const TLineTableRoutine& a, const TLineTableRoutine& b) { return a.Start < b.Start; });
  // Several names at one address (aliases, constructor variants): the first given stays.
  Routines.erase(std::unique(Routines.begin(), Routines.end(),
                             [](const TLineTableRoutine& a, const TLineTableRoutine& b) {
                               return a.Start == b.Start;
                             }),
                 Routines.end());
  for (TLineTableRoutine& routine : Routines) {
    if (routine.FirstLine != 0) continue;
    // An upper bound followed by one step back finds the last row at or before the routine's
    // start. This binary search relies on the rows sorted above.
    auto row = std::upper_bound(
        Rows.begin(), Rows.end(), routine.Start,
        [](uint64_t address, const TLineTableRow& r) { return address < r.Address; });
    if (row == Rows.begin()) continue;
    --row;
    if (row->Unit < 0) continue;
    routine.FirstLine = row->Line;
    routine.Unit = row->Unit;
  }
}

TLineTablePlace TLineTable::Lookup(uint64_t offset) const {
  TLineTablePlace place;
  auto routine = std::upper_bound(
      Routines.begin(), Routines.end(), offset,
      [](uint64_t address, const TLineTableRoutine& r) { return address < r.Start; });
  const TLineTableRoutine* found = nullptr;
  if (routine != Routines.begin()) {
    --routine;
    // upper_bound guarantees Start ≤ offset here, so the unsigned difference cannot wrap; a
    // routine of size 0 never matches.
    if (offset - routine->Start < routine->Size) found = &*routine;
  }
  if (found != nullptr) {
    place.HasRoutine = true;
    place.Routine = found->Name;
  }
  auto row = std::upper_bound(
      Rows.begin(), Rows.end(), offset,
      [](uint64_t address, const TLineTableRow& r) { return address < r.Address; });
  if (row == Rows.begin()) return place;
  --row;
  // Also guards tables built in memory whose unit index has no name.
  if (row->Unit < 0 || static_cast<size_t>(row->Unit) >= Units.size()) return place;
  place.HasLine = true;
  place.Unit = Units[row->Unit];
  place.Line = row->Line;
  if (found != nullptr && found->Unit == row->Unit && found->FirstLine != 0) {
    place.RelativeLine = static_cast<int32_t>(row->Line) - static_cast<int32_t>(found->FirstLine);
  }
  return place;
}

// Turns a demangled C++ symbol into "Class.method" or a bare name. It cuts the clone suffix,
// clears a return type at a space, skips template arguments, tags and parameters, splits on "::",
// drops namespace parts and keeps the last two. "void ns::TFoo::Run<int>(int)" gives parts ns,
// TFoo and Run, and returns "TFoo.Run".
std::string RoutineNameFromSymbol(std::string_view demangled) {
  std::string_view s = demangled;
  if (size_t clone = s.find(" [clone "); clone != std::string_view::npos) s = s.substr(0, clone);
  std::vector<std::string> parts;
  std::string current;
  size_t i = 0;
  constexpr std::string_view kAnonymous = "(anonymous namespace)";
  constexpr std::string_view kOperator = "operator";
  while (i < s.size()) {
    const std::string_view rest = s.substr(i);
    // Handled before the space rule, whose reset would otherwise split "(anonymous namespace)" at
    // its space.
    if (rest.starts_with(kAnonymous)) {
      current += kAnonymous;
      i += kAnonymous.size();
      continue;
    }
    // Applies only at the start of a part, so a name that merely contains "operator" is read
    // normally.
    if (current.empty() && rest.starts_with(kOperator)) {
      // The operator's own characters may be brackets: "operator()", "operator<<".
      current += kOperator;
      i += kOperator.size();
      if (s.substr(i).starts_with("()")) {
        current += "()";
        i += 2;
      }
      while (i < s.size() && s[i] != '(') current += s[i++];
      // Whatever follows the operator's name is its parameter list, so reading stops here.
      break;
    }
    const char c = s[i];
    if (c == '(') break;  // the parameters
    if (c == '<') {
      i = SkipBracketed(s, i, '<', '>');
    } else if (c == '[') {
      i = SkipBracketed(s, i, '[', ']');  // an ABI tag
    } else if (c == '{') {
      // Braced names are kept whole, with any spaces and brackets inside them.
      const size_t end = SkipBracketed(s, i, '{', '}');
      current += s.substr(i, end - i);
      i = end;
    } else if (c == ' ') {
      // What came before was a return type ("void Run<int>(int)").
      parts.clear();
      current.clear();
      ++i;
    } else if (rest.starts_with("::")) {
      parts.push_back(std::move(current));
      current.clear();
      i += 2;
    } else {
      current += c;
      ++i;
    }
  }
  parts.push_back(std::move(current));
  std::vector<std::string> kept;
  for (size_t p = 0; p < parts.size(); ++p) {
    if (parts[p].empty()) continue;
    // A lowercase part is dropped only when something follows it, so a free function "ns::run"
    // still returns "run".
    if (p + 1 < parts.size() && IsNamespaceQualifier(parts[p])) continue;
    kept.push_back(parts[p]);
  }
  // When nothing recognisable is left, the input is returned unchanged.
  if (kept.empty()) return std::string(demangled);
  if (kept.size() == 1) return kept.back();
  return kept[kept.size() - 2] + "." + kept.back();
}

// Cuts everything up to the last slash or backslash, then the last extension: "src/uFoo.cpp" gives
// "uFoo" and "a.b.c" gives "a.b". A name whose only dot is its first character keeps it.
std::string UnitNameFromFileName(std::string_view fileName) {
  const size_t slash = fileName.find_last_of("/\\");
  if (slash != std::string_view::npos) fileName = fileName.substr(slash + 1);
  const size_t dot = fileName.rfind('.');
  if (dot != std::string_view::npos && dot > 0) fileName = fileName.substr(0, dot);
  return std::string(fileName);
}
