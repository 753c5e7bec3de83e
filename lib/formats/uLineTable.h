// The line table that an executable carries to name its own code without debug information or
// tools beside it: routines (address range, name, first line) and line rows (address, unit,
// line), made at build time from the linked image and appended to it as the resource
// "LINETABLE" (lib/formats/uResourceTable.h). Addresses are offsets from the image's base.
//
//   magic "VRDNLINE", u32 version, then varints: unit count and units (length, UTF-8), routine
//   count and routines (start delta, size, name length, name, first line, unit + 1), row count
//   and rows (address delta, unit + 1 with 0 for the end of a sequence, line).
//
// Pure code, any thread; a decoded table is read-only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One routine of the image: [Start, Start + Size).
struct TLineTableRoutine {
  uint64_t Start = 0;
  uint64_t Size = 0;
  std::string Name;        // "TClass.Method" or "Routine" (RoutineNameFromSymbol), UTF-8
  uint32_t FirstLine = 0;  // the line of the routine's first address; 0 when unknown
  int32_t Unit = -1;       // the unit of that line; -1 when unknown
};

// One row: from Address up to the next row's address the code belongs to Line of Unit. A row
// with Unit -1 ends a sequence: the addresses after it have no line until the next row.
struct TLineTableRow {
  uint64_t Address = 0;
  int32_t Unit = -1;
  uint32_t Line = 0;
};

// What the table knows of one address.
struct TLineTablePlace {
  bool HasRoutine = false;
  std::string Routine;
  bool HasLine = false;
  std::string Unit;
  uint32_t Line = 0;
  // Line minus the routine's first line, when both are in the same unit; else 0.
  int32_t RelativeLine = 0;
};

class TLineTable {
 public:
  static constexpr char kMagic[9] = "VRDNLINE";
  static constexpr uint32_t kVersion = 1;
  // The name of the resource that carries the table.
  static constexpr char kResourceName[10] = "LINETABLE";

  // Units are source file names without folder and extension ("uMisc"). Routines and rows
  // may come in any order; Encode sorts them. Owner thread.
  std::vector<std::string> Units;
  std::vector<TLineTableRoutine> Routines;
  std::vector<TLineTableRow> Rows;

  std::vector<uint8_t> Encode() const;
  // False (and an empty table) for bytes that are not a whole table of this version: a wrong
  // magic, a count or length past the end, a unit index out of range.
  bool Decode(std::span<const uint8_t> bytes);

  // Sorts routines and rows by address; of rows at one address the last given wins, except
  // that a sequence's end gives way to a row that starts code there. Encode does this itself;
  // Lookup needs it.
  void Sort();

  // The routine and line at an image offset. For a return address, pass the address minus 1
  // so that the call's line is found rather than the next one's.
  TLineTablePlace Lookup(uint64_t offset) const;
};

// The routine name of a demangled C++ symbol: parameters, template arguments, ABI tags and
// clones dropped; namespaces (qualifiers that begin with a lower-case letter, and anonymous
// ones) dropped; the last class and the routine joined by ".".
//   "TDebug::Log(std::basic_string_view<char16_t>)"          => "TDebug.Log"
//   "(anonymous namespace)::ReplaceTildes(std::u16string)"  => "ReplaceTildes"
//   "win::TFoo::TBar<int>::Run() const"                     => "TBar.Run"
//   "main"                                                  => "main"
std::string RoutineNameFromSymbol(std::string_view demangled);

// The unit of a source file name: without folder and extension.
//   "lib/system/uMisc.cpp" => "uMisc"   "C:\src\a.b.h" => "a.b"   "Makefile" => "Makefile"
std::string UnitNameFromFileName(std::string_view fileName);
