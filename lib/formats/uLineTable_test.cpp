// The line table: routine names from demangled symbols, unit names from file names, what a
// table answers for an address (gaps, sequence ends, code of another unit inside a routine),
// and tables read back as written while truncated or damaged ones are refused.
#include "lib/formats/uLineTable.h"

#include <gtest/gtest.h>

namespace {

TEST(LineTable, RoutineNameFromSymbol) {
  struct TCase {
    const char* Symbol;
    const char* Routine;
  };
  const TCase cases[] = {
      {"main", "main"},
      {"Alert(std::basic_string_view<char16_t, std::char_traits<char16_t> >)", "Alert"},
      {"TDebug::Log(std::basic_string_view<char16_t, std::char_traits<char16_t> >)", "TDebug.Log"},
      {"(anonymous namespace)::ReplaceTildes(std::basic_string_view<char16_t, "
       "std::char_traits<char16_t> >)",
       "ReplaceTildes"},
      {"(anonymous namespace)::TTester::Run() const", "TTester.Run"},
      {"win::TFoo::TBar<int, std::vector<int> >::Run(int) const", "TBar.Run"},
      {"TOuter::TInner::Method()", "TInner.Method"},
      // A function template's demangled name begins with its return type.
      {"void testing::internal::HandleExceptionsInMethodIfSupported<testing::Test, void>("
       "testing::Test*, void (testing::Test::*)(), char const*)",
       "HandleExceptionsInMethodIfSupported"},
      {"std::vector<int, std::allocator<int> >* Make<int>(int)", "Make"},
      {"TPath::ToString[abi:cxx11]() const", "TPath.ToString"},
      {"TJobPool::Run(int) [clone .cold]", "TJobPool.Run"},
      {"TFlexArray::operator[](int)", "TFlexArray.operator[]"},
      {"TFlexArray::operator()(int) const", "TFlexArray.operator()"},
      {"TRange::operator<(TRange const&) const", "TRange.operator<"},
      {"TRanges::operator<<(TRange const&)", "TRanges.operator<<"},
      // A lambda is named after the routine it is written in.
      {"TDebug::Log(int)::{lambda(int)#1}::operator()(int) const", "TDebug.Log"},
      {"(anonymous namespace)::{lambda()#1}::operator()() const", "{lambda()#1}.operator()"},
      {"CallstackTest_FrameInsideRoutine_Test::TestBody()",
       "CallstackTest_FrameInsideRoutine_Test.TestBody"},
      {"TDebug::~TDebug()", "TDebug.~TDebug"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Symbol);
    EXPECT_EQ(RoutineNameFromSymbol(c.Symbol), c.Routine);
  }
}

TEST(LineTable, UnitNameFromFileName) {
  struct TCase {
    const char* File;
    const char* Unit;
  };
  const TCase cases[] = {
      {"uMisc.cpp", "uMisc"},
      {"/work/lib/system/uMisc.cpp", "uMisc"},
      {"C:\\src\\a.b.h", "a.b"},
      {"Makefile", "Makefile"},
      {".hidden", ".hidden"},
      {"basic_string.h", "basic_string"},
      {"", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    EXPECT_EQ(UnitNameFromFileName(c.File), c.Unit);
  }
}

// Two routines of unit uA (one with an inlined line of uB inside), a gap, and a routine of uC
// whose sequence starts where the first one's ended. Rows are given out of order, with a
// repeated address whose last row wins.
TLineTable SampleTable() {
  TLineTable table;
  table.Units = {"uA", "uB", "uC"};
  table.Routines = {
      {0x1000, 0x40, "TFoo.Bar", 0, -1},
      {0x1040, 0x20, "Helper", 0, -1},
      {0x2000, 0x10, "TBaz.Run", 0, -1},
      {0x3000, 0x10, "NoLines", 0, -1},
  };
  table.Rows = {
      {0x1010, 0, 11},  // first given for 0x1010, replaced by the next
      {0x1010, 0, 12}, {0x1000, 0, 10}, {0x1020, 1, 99},  // inlined code of uB
      {0x1030, 0, 13}, {0x1040, 0, 20}, {0x1050, 0, 22},
      {0x1060, -1, 0},  // end of the first sequence
      {0x2000, -1, 0},  // the end of another sequence at the address where uC's starts
      {0x2000, 2, 5},  {0x2008, 2, 7},  {0x2010, -1, 0},
  };
  table.Sort();
  return table;
}

void ExpectLookups(const TLineTable& table) {
  struct TCase {
    uint64_t Offset;
    const char* Routine;  // null: none
    const char* Unit;     // null: no line
    uint32_t Line;
    int32_t Relative;
  };
  const TCase cases[] = {
      {0x0FFF, nullptr, nullptr, 0, 0},
      {0x1000, "TFoo.Bar", "uA", 10, 0},
      {0x100F, "TFoo.Bar", "uA", 10, 0},
      {0x1010, "TFoo.Bar", "uA", 12, 2},
      {0x1025, "TFoo.Bar", "uB", 99, 0},  // another unit: no line relative to the routine
      {0x103F, "TFoo.Bar", "uA", 13, 3},
      {0x1040, "Helper", "uA", 20, 0},
      {0x1055, "Helper", "uA", 22, 2},
      {0x1060, nullptr, nullptr, 0, 0},  // after the sequence's end
      {0x1FFF, nullptr, nullptr, 0, 0},
      {0x2000, "TBaz.Run", "uC", 5, 0},
      {0x200F, "TBaz.Run", "uC", 7, 2},
      {0x2010, nullptr, nullptr, 0, 0},
      {0x3004, "NoLines", nullptr, 0, 0},
      {0x3010, nullptr, nullptr, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "offset 0x" << c.Offset);
    const TLineTablePlace place = table.Lookup(c.Offset);
    EXPECT_EQ(place.HasRoutine, c.Routine != nullptr);
    EXPECT_EQ(place.Routine, c.Routine != nullptr ? c.Routine : "");
    EXPECT_EQ(place.HasLine, c.Unit != nullptr);
    EXPECT_EQ(place.Unit, c.Unit != nullptr ? c.Unit : "");
    EXPECT_EQ(place.Line, c.Line);
    EXPECT_EQ(place.RelativeLine, c.Relative);
  }
}

TEST(LineTable, LookupFindsRoutineUnitAndLines) { ExpectLookups(SampleTable()); }

TEST(LineTable, DecodesWhatItEncodes) {
  const std::vector<uint8_t> bytes = SampleTable().Encode();
  TLineTable decoded;
  ASSERT_TRUE(decoded.Decode(bytes));
  EXPECT_EQ(decoded.Units, SampleTable().Units);
  ExpectLookups(decoded);
  // An empty table is a table too.
  ASSERT_TRUE(decoded.Decode(TLineTable().Encode()));
  EXPECT_FALSE(decoded.Lookup(0).HasRoutine);
}

TEST(LineTable, RefusesDamagedTables) {
  const std::vector<uint8_t> good = SampleTable().Encode();
  TLineTable table;
  // Every truncation, and a byte too many.
  for (size_t length = 0; length < good.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(table.Decode(std::span<const uint8_t>(good.data(), length)));
    EXPECT_TRUE(table.Routines.empty());
  }
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  EXPECT_FALSE(table.Decode(longer));

  struct TCase {
    const char* Name;
    size_t At;
    uint8_t Value;
  };
  const TCase cases[] = {
      {"magic", 0, 'X'},
      {"version", 8, 2},
      // The unit count (3) is the byte after the header; 200 units cannot fit.
      {"unit count", 12, 200},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> damaged = good;
    damaged[c.At] = c.Value;
    EXPECT_FALSE(table.Decode(damaged));
  }
  // A row that names a unit past the table's units.
  TLineTable wrong;
  wrong.Units = {"uA"};
  wrong.Rows = {{0x10, 5, 1}};
  EXPECT_FALSE(table.Decode(wrong.Encode()));
}

}  // namespace
