// The variant and its OLE conversion rules.
#include "lib/values/uVariant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "lib/values/uMiscLean.h"

namespace {

// Currency is stored as an int64 scaled by 10000, so 1.2345 is held as 12345.
constexpr int64_t kCurrencyScale = 10'000;
// Days from 1899-12-30 (OLE day 0) to 1970-01-01.
constexpr int64_t kOleToUnixDays = 25'569;
// Milliseconds in one day, the unit the time fraction of an OLE date is converted through.
constexpr int64_t kMillisecondsPerDay = 86'400'000;

// Every failed conversion raises EVariantTypeCastError naming both types. Because it is marked
// noreturn, the switch cases that call it need no return after it.
[[noreturn]] void CastFail(TVarType from, TVarType to) { throw EVariantTypeCastError(from, to); }

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Strips only space, tab, CR and LF from both ends.
std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// ASCII digits only; anything else is not a number.
bool ToAscii(std::u16string_view text, std::string& out) {
  out.clear();
  // Any code unit from 0x80 up makes the text non-numeric, so later parsing never sees non-ASCII
  // digits; each ASCII unit maps to one char.
  for (char16_t c : text) {
    if (c >= 0x80) return false;
    out.push_back(static_cast<char>(c));
  }
  return true;
}

// Integer text: optional sign, decimal digits; or "$" / "0x" followed by hexadecimal digits.
bool ParseInt64(std::u16string_view text, int64_t& value) {
  std::string ascii;
  if (!ToAscii(Trim(text), ascii) || ascii.empty()) return false;
  bool negative = false;
  size_t i = 0;
  // The sign comes before any "$" or "0x" prefix, so "-$10" is -16, while "$-10" fails in
  // from_chars.
  if (ascii[0] == '-' || ascii[0] == '+') {
    negative = ascii[0] == '-';
    i = 1;
  }
  int base = 10;
  if (ascii.compare(i, 1, "$") == 0) {
    base = 16;
    i += 1;
  } else if (ascii.compare(i, 2, "0x") == 0 || ascii.compare(i, 2, "0X") == 0) {
    base = 16;
    i += 2;
  }
  // A bare sign or a bare prefix with no digits after it fails.
  if (i >= ascii.size()) return false;
  uint64_t magnitude = 0;
  const char* end = ascii.data() + ascii.size();
  // from_chars parses into a uint64 and rejects a sign, so "+-5" fails. It must consume the whole
  // rest, so trailing junk fails, and hex wider than 64 bits reports out of range.
  auto [ptr, ec] = std::from_chars(ascii.data() + i, end, magnitude, base);
  if (ec != std::errc() || ptr != end) return false;
  if (base == 16 && !negative) {
    // Hexadecimal texts spell the bit pattern: $FFFFFFFFFFFFFFFF is -1.
    value = static_cast<int64_t>(magnitude);
    return true;
  }
  // A negative magnitude may reach 2^63, the size of INT64_MIN, and 0 - magnitude runs in unsigned
  // arithmetic, so "-9223372036854775808" passes without overflow. Negative hex texts take this
  // path too.
  if (negative) {
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) return false;
    value = static_cast<int64_t>(0 - magnitude);
  } else {
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    value = static_cast<int64_t>(magnitude);
  }
  return true;
}

bool ParseDouble(std::u16string_view text, double& value) {
  std::string ascii;
  if (!ToAscii(Trim(text), ascii) || ascii.empty()) return false;
  const char* begin = ascii.data();
  // from_chars for double accepts a leading '-' but not '+', so a single '+' is skipped here.
  if (*begin == '+') ++begin;
  const char* end = ascii.data() + ascii.size();
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // The whole text must be consumed; "inf" and "nan", which from_chars accepts, are rejected by
  // the finiteness check.
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

// Rounds to the nearest integer, ties to even, and checks the range of int64.
bool DoubleToInt64(double value, int64_t& out) {
  if (!std::isfinite(value)) return false;
  // nearbyint uses the current rounding mode, ties to even by default: 2.5 gives 2, 3.5 gives 4.
  const double rounded = std::nearbyint(value);
  // -2^63 is exactly representable and allowed; 2^63 is the first value too large, so the upper
  // bound is exclusive.
  if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) return false;
  out = static_cast<int64_t>(rounded);
  return true;
}

// For example, 25000 / 10000 has quotient 2 and remainder 5000, a tie with an even quotient, so
// the result is 2; 35000 gives 4. -15000 has quotient -1, a tie with an odd quotient, so it gives
// -2.
int64_t RoundedDivide(int64_t value, int64_t divisor) {
  // Ties to even, as the OLE currency conversions round.
  int64_t quotient = value / divisor;
  const int64_t remainder = value % divisor;
  const int64_t twice = 2 * (remainder < 0 ? -remainder : remainder);
  // Comparing twice the absolute remainder with the divisor tells above, below or exactly half
  // without fractions.
  if (twice > divisor || (twice == divisor && quotient % 2 != 0)) quotient += value < 0 ? -1 : 1;
  return quotient;
}

std::u16string DoubleToText(double value) {
  // NaN and infinities have no digits to search for, so they get fixed texts.
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value < 0 ? u"-INF" : u"INF";
  // The fewest significant digits that read back as the value (printf rounds them correctly),
  // written plainly or with an exponent, whichever is shorter, plainly on a tie: the form of
  // std::to_chars, without the tables of its own conversion.
  char buffer[48];
  int length = 0;
  auto readsBack = [value](std::string_view text) {
    double back = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    return ec == std::errc() && back == value;
  };
  // Tries 1 to 17 significant digits, and 17 always suffice for a double; 0.1 already reads back
  // as "1e-01".
  for (int digits = 1; digits <= 17; ++digits) {
    length = std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, value);
    if (readsBack(std::string_view(buffer, static_cast<size_t>(length)))) break;
    // Just above a power of two the values that read back reach further up than down, so the
    // next text up may read back where the nearest does not.
    char up[48];
    std::memcpy(up, buffer, static_cast<size_t>(length));
    const auto e =
        static_cast<int>(std::string_view(buffer, static_cast<size_t>(length)).find('e'));
    // Walks back from the last digit before 'e', turning nines into zeros and skipping the point,
    // to add one in the last place: "1.29e+05" becomes "1.30e+05".
    int at = e - 1;
    for (; at >= 0 && (up[at] == '9' || up[at] == '.'); --at) {
      if (up[at] == '9') up[at] = '0';
    }
    // A leading '-' reached by the walk is not a digit either, so that attempt is skipped as well.
    if (at < 0 || up[at] < '0' || up[at] > '8') continue;  // all nines: a longer text
    ++up[at];
    if (readsBack(std::string_view(up, static_cast<size_t>(length)))) {
      std::memcpy(buffer, up, static_cast<size_t>(length));
      break;
    }
  }
  const std::string_view printed(buffer, static_cast<size_t>(length));
  const size_t e = printed.find('e');
  const bool negative = printed[0] == '-';
  std::string mantissa;  // the significant digits
  // Collects the digits before 'e' without sign or point: "-1.25e+02" gives "125", with exponent
  // 2.
  for (char c : printed.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') mantissa += c;
  }
  int exponent = 0;
  // The exponent after 'e' carries '+' or '-'. from_chars accepts the minus but not the plus, so
  // only the plus is skipped.
  std::from_chars(printed.data() + e + (printed[e + 1] == '+' ? 2 : 1),
                  printed.data() + printed.size(), exponent);
  const int count = static_cast<int>(mantissa.size());
  std::string plain = negative ? "-" : "";
  // Exponent -3 with mantissa "125" gives "0.00125".
  if (exponent < 0) {
    plain += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + mantissa;
  } else if (count <= exponent + 1) {
    // A whole number: of the texts of this length that read back as the value, the nearest to
    // it, its exact digits ("12345678901234567168", not "...7000").
    char whole[320];
    // "%.0f" writes its own sign, so assigning its result replaces the "-" already in plain.
    const int wholeLength = std::snprintf(whole, sizeof whole, "%.0f", value);
    plain.assign(whole, static_cast<size_t>(wholeLength));
  } else {
    // The point goes after exponent + 1 digits: "12345" with exponent 2 gives "123.45".
    plain += mantissa.substr(0, static_cast<size_t>(exponent) + 1) + "." +
             mantissa.substr(static_cast<size_t>(exponent) + 1);
  }
  std::string scientific = negative ? "-" : "";
  scientific += mantissa.substr(0, 1);
  if (count > 1) scientific += "." + mantissa.substr(1);
  const int magnitude = exponent < 0 ? -exponent : exponent;
  scientific += std::string(exponent < 0 ? "e-" : "e+") + (magnitude < 10 ? "0" : "") +
                std::to_string(magnitude);
  // The shorter text wins, and plain wins a tie: 1e20 gives "1e+20" (5 chars) over 21 digits, and
  // 0.1 gives "0.1" over "1e-01".
  return TextFromAscii(scientific.size() < plain.size() ? scientific : plain);
}

// The sign is split off and the magnitude is negated as a uint64, so INT64_MIN does not overflow.
std::u16string CurrencyToText(int64_t scaled) {
  const bool negative = scaled < 0;
  const uint64_t magnitude =
      negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string text = (negative ? "-" : "") + std::to_string(magnitude / kCurrencyScale);
  uint64_t fraction = magnitude % kCurrencyScale;
  // The fraction is padded to four digits before its trailing zeros go: 15000 gives "1.5", -5
  // gives "-0.0005", and a whole amount gets no point.
  if (fraction != 0) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(fraction));
    std::string part(digits);
    while (part.back() == '0') part.pop_back();
    text += "." + part;
  }
  return TextFromAscii(text);
}

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  // Moves the epoch from 1970-01-01 to 0000-03-01, so each year starts in March and a leap day
  // falls at its end. Eras are 400 years of 146097 days, floored for negative days. Traced for day
  // 0: era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, mp 10, giving 1970-01-01.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// The inverse of CivilFromDays: 1899-12-30 gives -25569, which kOleToUnixDays cancels, so that
// date is OLE day 0.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// Dates that OleDateToCalendar refuses are written as plain numbers. All others are written as
// year-month-day and time of day down to the millisecond.
std::u16string DateToText(double oleDate) {
  TOleCalendarTime c;
  if (!OleDateToCalendar(oleDate, c)) return DoubleToText(oleDate);
  const int32_t ms = c.Milliseconds;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d %02d:%02d:%02d.%03d",
                static_cast<long long>(c.Year), c.Month, c.Day, static_cast<int>(ms / 3'600'000),
                static_cast<int>(ms / 60'000 % 60), static_cast<int>(ms / 1000 % 60),
                static_cast<int>(ms % 1000));
  return TextFromAscii(buffer);
}

bool IsIntegerKind(TVarType type) {
  switch (type) {
    case TVarType::ShortInt:
    case TVarType::Byte:
    case TVarType::SmallInt:
    case TVarType::Word:
    case TVarType::Integer:
    case TVarType::LongWord:
    case TVarType::Int64:
    case TVarType::UInt64:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The message names both types as TypeName spells them, e.g. "(String) into type (Int64)".
EVariantTypeCastError::EVariantTypeCastError(TVarType from, TVarType to)
    : Exception(u"Could not convert variant of type (" + std::u16string(TVariant::TypeName(from)) +
                u") into type (" + std::u16string(TVariant::TypeName(to)) + u")") {}

// Any value outside the listed kinds gives "Unknown", and LongWord is shown as "Cardinal".
std::u16string_view TVariant::TypeName(TVarType type) {
  switch (type) {
    case TVarType::Empty:
      return u"Empty";
    case TVarType::Null:
      return u"Null";
    case TVarType::SmallInt:
      return u"SmallInt";
    case TVarType::Integer:
      return u"Integer";
    case TVarType::Double:
      return u"Double";
    case TVarType::Currency:
      return u"Currency";
    case TVarType::Date:
      return u"Date";
    case TVarType::String:
      return u"String";
    case TVarType::Boolean:
      return u"Boolean";
    case TVarType::ShortInt:
      return u"ShortInt";
    case TVarType::Byte:
      return u"Byte";
    case TVarType::Word:
      return u"Word";
    case TVarType::LongWord:
      return u"Cardinal";
    case TVarType::Int64:
      return u"Int64";
    case TVarType::UInt64:
      return u"UInt64";
    case TVarType::ByteArray:
      return u"Array Byte";
  }
  return u"Unknown";
}

TVariant TVariant::Null() {
  TVariant v;
  v.FType = TVarType::Null;
  return v;
}

// The scaled form is stored as given: 12345 stands for 1.2345.
TVariant TVariant::CurrencyFromScaled(int64_t scaled) {
  TVariant v;
  v.FType = TVarType::Currency;
  v.FInt = scaled;
  return v;
}

// Scales and rounds ties to even: 1.23456 gives 12345.6, stored as 12346. Non-finite or
// out-of-range values throw a Double-to-Currency cast error.
TVariant TVariant::Currency(double value) {
  int64_t scaled;
  if (!DoubleToInt64(value * kCurrencyScale, scaled))
    CastFail(TVarType::Double, TVarType::Currency);
  return CurrencyFromScaled(scaled);
}

TVariant TVariant::DateTime(double oleDate) {
  TVariant v;
  v.FType = TVarType::Date;
  v.FDouble = oleDate;
  return v;
}

// Builds the OLE value from the day count plus the fraction of the day: 1899-12-31 12:00 gives 1 +
// 0.5 = 1.5. 1899-12-29 06:00 gives days -1 and time 0.25, so -1.25, which OleDateToCalendar reads
// back as that day and hour.
TVariant TVariant::DateTime(int year, int month, int day, int hour, int minute, int second,
                            int millisecond) {
  const int64_t days = DaysFromCivil(year, month, day) + kOleToUnixDays;
  const double time =
      (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / kMillisecondsPerDay;
  // Before day 0 the time of day still counts forwards (away from zero).
  return DateTime(days < 0 ? static_cast<double>(days) - time : static_cast<double>(days) + time);
}

// The bytes live in a shared vector of const bytes. The low bound is kept for IsIdentical, but the
// hex texts ignore it.
TVariant TVariant::Bytes(std::vector<uint8_t> bytes, int32_t lowBound) {
  TVariant v;
  v.FType = TVarType::ByteArray;
  v.FBytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  v.FLowBound = lowBound;
  return v;
}

// A non-array variant yields a reference to one static empty vector, so the reference stays valid
// for every variant.
const std::vector<uint8_t>& TVariant::ArrayBytes() const {
  static const std::vector<uint8_t> none;
  return IsArray() && FBytes ? *FBytes : none;
}

bool TVariant::IsInteger() const { return IsIntegerKind(FType); }

bool TVariant::IsNumeric() const {
  return IsIntegerKind(FType) || FType == TVarType::Double || FType == TVarType::Currency ||
         FType == TVarType::Boolean;
}

// Strings accept "true" and "false" in any case, with surrounding whitespace, and then any number,
// where non-zero means true. Null, byte arrays and any other text throw.
bool TVariant::AsBoolean() const {
  switch (FType) {
    case TVarType::Empty:
      return false;
    case TVarType::Boolean:
      return FInt != 0;
    case TVarType::UInt64:
      return FUInt != 0;
    case TVarType::Double:
    case TVarType::Date:
      return FDouble != 0;
    case TVarType::String: {
      const std::u16string_view text = Trim(FText);
      if (TextEqualsIgnoreCase(text, u"true")) return true;
      if (TextEqualsIgnoreCase(text, u"false")) return false;
      double number;
      if (ParseDouble(text, number)) return number != 0;
      int64_t integer;
      if (ParseInt64(text, integer)) return integer != 0;
      CastFail(FType, TVarType::Boolean);
    }
    case TVarType::Null:
    case TVarType::ByteArray:
      CastFail(FType, TVarType::Boolean);
    default:
      // Signed kinds and currency are read through FInt, so a currency of one scaled unit (0.0001)
      // is already true.
      return FInt != 0;  // signed kinds and currency
  }
}

// Empty reads as 0, and doubles and dates round ties to even. Currency divides back with the same
// rounding, so 2.5 gives 2.
int64_t TVariant::AsInt64() const {
  switch (FType) {
    case TVarType::Empty:
      return 0;
    case TVarType::UInt64:
      if (FUInt > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        CastFail(FType, TVarType::Int64);
      return static_cast<int64_t>(FUInt);
    case TVarType::Double:
    case TVarType::Date: {
      int64_t value;
      if (!DoubleToInt64(FDouble, value)) CastFail(FType, TVarType::Int64);
      return value;
    }
    case TVarType::Currency:
      return RoundedDivide(FInt, kCurrencyScale);
    case TVarType::String: {
      int64_t value;
      // Integer syntax is tried first, so hex texts and full-precision int64 texts parse exactly.
      // Otherwise a decimal or exponent text is rounded: "1e3" gives 1000, "2.5" gives 2.
      if (ParseInt64(FText, value)) return value;
      double number;
      if (ParseDouble(FText, number) && DoubleToInt64(number, value)) return value;
      CastFail(FType, TVarType::Int64);
    }
    case TVarType::Null:
    case TVarType::ByteArray:
      CastFail(FType, TVarType::Int64);
    default:
      return FInt;  // signed kinds, boolean
  }
}

// Only plain decimal digits take the direct path, which reaches values above INT64_MAX such as
// "18446744073709551615". Hex and signed texts go through AsInt64, and any negative result throws.
uint64_t TVariant::AsUInt64() const {
  if (FType == TVarType::UInt64) return FUInt;
  if (FType == TVarType::String) {
    uint64_t value;
    std::string ascii;
    if (ToAscii(Trim(FText), ascii) && !ascii.empty() && ascii[0] != '-') {
      auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
      if (ec == std::errc() && ptr == ascii.data() + ascii.size()) return value;
    }
  }
  const int64_t value = AsInt64();
  if (value < 0) CastFail(FType, TVarType::UInt64);
  return static_cast<uint64_t>(value);
}

// Fails with an Integer cast error when the int64 does not fit in 32 bits.
int32_t TVariant::AsInteger() const {
  const int64_t value = AsInt64();
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    CastFail(FType, TVarType::Integer);
  }
  return static_cast<int32_t>(value);
}

// Strings try double syntax before integer syntax, so "$FF" and "0x10" still convert, through
// ParseInt64.
double TVariant::AsDouble() const {
  switch (FType) {
    case TVarType::Empty:
      return 0;
    case TVarType::UInt64:
      return static_cast<double>(FUInt);
    case TVarType::Double:
    case TVarType::Date:
      return FDouble;
    case TVarType::Currency:
      return static_cast<double>(FInt) / kCurrencyScale;
    case TVarType::String: {
      double value;
      if (ParseDouble(FText, value)) return value;
      int64_t integer;
      if (ParseInt64(FText, integer)) return static_cast<double>(integer);
      CastFail(FType, TVarType::Double);
    }
    case TVarType::Null:
    case TVarType::ByteArray:
      CastFail(FType, TVarType::Double);
    default:
      return static_cast<double>(FInt);
  }
}

// Kinds that may hold fractions go through AsDouble and are then scaled and rounded. Integer
// kinds, Empty and Boolean are multiplied exactly, with a guard against value * 10000 overflowing.
int64_t TVariant::AsCurrencyScaled() const {
  switch (FType) {
    case TVarType::Currency:
      return FInt;
    case TVarType::Double:
    case TVarType::Date:
    case TVarType::String:
    case TVarType::UInt64: {
      int64_t scaled;
      if (!DoubleToInt64(AsDouble() * kCurrencyScale, scaled)) CastFail(FType, TVarType::Currency);
      return scaled;
    }
    default: {
      const int64_t value = AsInt64();
      if (value > std::numeric_limits<int64_t>::max() / kCurrencyScale ||
          value < std::numeric_limits<int64_t>::min() / kCurrencyScale) {
        CastFail(FType, TVarType::Currency);
      }
      return value * kCurrencyScale;
    }
  }
}

// Booleans are refused outright. Any other failure is rethrown, so its message names Date rather
// than Double.
double TVariant::AsDate() const {
  if (FType == TVarType::Boolean) CastFail(FType, TVarType::Date);
  try {
    return AsDouble();
  } catch (const EVariantTypeCastError&) {
    CastFail(FType, TVarType::Date);
  }
}

// Byte arrays have no text here and throw; VariantAsText writes them as hex instead.
std::u16string TVariant::AsText() const {
  switch (FType) {
    case TVarType::Empty:
    case TVarType::Null:
      return u"";
    case TVarType::Boolean:
      return FInt != 0 ? u"True" : u"False";
    case TVarType::UInt64:
      return TextFromAscii(std::to_string(FUInt));
    case TVarType::Double:
      return DoubleToText(FDouble);
    case TVarType::Date:
      return DateToText(FDouble);
    case TVarType::Currency:
      return CurrencyToText(FInt);
    case TVarType::String:
      return FText;
    case TVarType::ByteArray:
      CastFail(FType, TVarType::String);
    default:
      return IntToText(FInt);
  }
}

// Unlike operator==, the types must match exactly. NaN equals NaN, and byte arrays also need the
// same low bound.
bool TVariant::IsIdentical(const TVariant& other) const {
  if (FType != other.FType) return false;
  switch (FType) {
    case TVarType::Empty:
    case TVarType::Null:
      return true;
    case TVarType::Double:
    case TVarType::Date:
      return FDouble == other.FDouble || (std::isnan(FDouble) && std::isnan(other.FDouble));
    case TVarType::String:
      return FText == other.FText;
    case TVarType::ByteArray:
      return FLowBound == other.FLowBound && ArrayBytes() == other.ArrayBytes();
    case TVarType::UInt64:
      return FUInt == other.FUInt;
    default:
      return FInt == other.FInt;
  }
}

// The rules apply in order. Null equals only Null, and arrays compare only with arrays, throwing
// for any other partner. Two texts compare exactly, and Empty acts as 0 or as empty text. A
// boolean meets a number as 0 or -1, and integers compare exactly. Next, an integer meets a text
// by parsing it, and two currencies compare exactly. Everything else compares as doubles, which
// throws for text that is not a number.
bool operator==(const TVariant& a, const TVariant& b) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.IsArray() || b.IsArray()) {
    if (a.IsArray() && b.IsArray()) return a.IsIdentical(b);
    CastFail(a.Type(), b.Type());
  }
  if (a.IsEmpty() && b.IsEmpty()) return true;
  if (a.IsText() && b.IsText()) return a.FText == b.FText;
  // Empty meets the other kind as its zero: 0, false or the empty text.
  if (a.IsEmpty() || b.IsEmpty()) {
    const TVariant& other = a.IsEmpty() ? b : a;
    if (other.IsText()) return other.FText.empty();
    return other.AsDouble() == 0;
  }
  if (a.IsBoolean() || b.IsBoolean()) {
    const TVariant& other = a.IsBoolean() ? b : a;
    const bool flag = (a.IsBoolean() ? a : b).FInt != 0;
    if (other.IsText()) return other.AsBoolean() == flag;
    if (other.IsBoolean()) return other.AsBoolean() == flag;
    // True matches a number whose double value is -1, not 1.
    return other.AsDouble() == (flag ? -1.0 : 0.0);
  }
  // Integers compare exactly, whatever their widths and signs.
  if (a.IsInteger() && b.IsInteger()) {
    if (a.FType == TVarType::UInt64 || b.FType == TVarType::UInt64) {
      const TVariant& u = a.FType == TVarType::UInt64 ? a : b;
      const TVariant& other = a.FType == TVarType::UInt64 ? b : a;
      if (other.FType == TVarType::UInt64) return u.FUInt == other.FUInt;
      // A negative signed value never equals a UInt64, even with the same bit pattern: -1 differs
      // from 18446744073709551615.
      return other.FInt >= 0 && static_cast<uint64_t>(other.FInt) == u.FUInt;
    }
    return a.FInt == b.FInt;
  }
  if ((a.IsInteger() && b.IsText()) || (a.IsText() && b.IsInteger())) {
    const TVariant& text = a.IsText() ? a : b;
    const TVariant& number = a.IsText() ? b : a;
    int64_t parsed;
    // Parsing as int64 keeps large values exact where doubles would round. A UInt64, or text that
    // does not parse, falls through to the double comparison.
    if (number.FType != TVarType::UInt64 && ParseInt64(text.FText, parsed))
      return parsed == number.FInt;
  }
  if (a.FType == TVarType::Currency && b.FType == TVarType::Currency) return a.FInt == b.FInt;
  return a.AsDouble() == b.AsDouble();
}

// --- Texts of values ---

std::u16string VariantAsText(const TVariant& value) {
  // Arrays are shown through BytesToHexForDisplay with a limit of 20, as a count prefix and hex;
  // every other value uses AsText.
  return value.IsArray() ? BytesToHexForDisplay(value.ArrayBytes(), 20) : value.AsText();
}

std::u16string VariantAsGroupedText(const TVariant& value) {
  return TextGroupDigits(VariantAsText(value), u',');
}

// Text that is only whitespace is not blank; only Empty, Null and empty text are.
bool VariantIsBlank(const TVariant& value) {
  return value.IsEmpty() || value.IsNull() || (value.IsText() && value.AsText().empty());
}

std::u16string VariantBytesToHex(const TVariant& value) { return BytesToHex(value.ArrayBytes()); }

// Every character is checked before any is converted, so a bad digit yields an Empty variant
// rather than partial bytes. Only a lower-case "0x" prefix is stripped, and an odd last digit is
// dropped.
TVariant HexToVariantBytes(std::u16string_view text) {
  if (text.substr(0, 2) == u"0x") text.remove_prefix(2);
  for (char16_t c : text) {
    if (!IsHexDigit(c)) return TVariant();
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(HexPairToByte(text[i], text[i + 1]));
  return TVariant::Bytes(std::move(bytes));
}

// --- OLE dates ---

bool OleDateToCalendar(double oleDate, TOleCalendarTime& calendar) {
  // Rejects non-finite dates and magnitudes above 1e9 days, which keeps the day count and the year
  // well within int64.
  if (!std::isfinite(oleDate) || std::fabs(oleDate) > 1e9) return false;
  // The whole part names the day (counting backwards before day 0); the fraction counts
  // forwards from that day's start, whatever the sign.
  int64_t days = static_cast<int64_t>(std::trunc(oleDate));
  // For example, -1.25 truncates to day -1 with 0.25 of a day, 6 hours, which gives 1899-12-29
  // 06:00.
  int64_t milliseconds =
      std::llround(std::fabs(oleDate - static_cast<double>(days)) * kMillisecondsPerDay);
  if (milliseconds >= kMillisecondsPerDay) {
    // Rounded up to midnight: the start of the next calendar day, which for a negative date is
    // the day nearer to day 0 (-1.9999999999 is 1899-12-29 23:59:59.99999 => 1899-12-30).
    milliseconds -= kMillisecondsPerDay;
    days += 1;
  }
  // Day 0 of the OLE scale is 1899-12-30, so subtracting 25569 gives days since 1970-01-01.
  CivilFromDays(days - kOleToUnixDays, calendar.Year, calendar.Month, calendar.Day);
  calendar.Milliseconds = static_cast<int32_t>(milliseconds);
  return true;
}
