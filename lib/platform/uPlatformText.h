// The text rules of the platform boundary: UTF-16 <-> UTF-8, ASCII case folding (Windows names
// of resources, privileges and keys) and the case folding of file names. On the standard
// library alone, so that the backends and every module above them share one copy. Any thread.
#pragma once

#include <string>
#include <string_view>

// UTF-16 => UTF-8. A lone surrogate becomes U+FFFD.
std::string TextToUtf8(std::u16string_view text);
// UTF-8 => UTF-16. An invalid byte sequence becomes U+FFFD per offending byte.
std::u16string TextFromUtf8(std::string_view text);

// ASCII folding: a-z become A-Z; every other code unit stays.   'a' => 'A'   'ä' => 'ä'
char16_t AsciiUpper(char16_t c);
// The text with AsciiUpper applied to each code unit.   "Vol_ä1" => "VOL_ä1"
std::u16string TextUpperAscii(std::u16string_view text);
// Same length and the same code units after AsciiUpper.   ("Kernel32", "KERNEL32") => true
bool TextEqualsIgnoreCase(std::u16string_view a, std::u16string_view b);

// File names fold as Windows compares them (its file systems' upcase table), for the letters of
// the Latin, Greek and Cyrillic alphabets: a-z; Latin-1's a-grave to thorn (not the division
// sign) and y-diaeresis (to U+0178); Latin Extended-A's pairs, upper case first (dotless i, kra,
// n preceded by apostrophe and long s have none); Greek alpha to omega (not the final sigma);
// Cyrillic a to ya and ie-grave to dzhe. Every other code unit stays, sharp s and micro sign
// among them (no single upper case).   'a' => 'A'   'ä' => 'Ä'   'ÿ' => 'Ÿ'   'ß' => 'ß'
char16_t FileNameUpper(char16_t c);
// The text with FileNameUpper applied to each code unit: a file name as Windows compares it.
//   "UI\Ä.ico" => "UI\Ä.ICO"   "журнал" => "ЖУРНАЛ"
std::u16string TextUpperFileName(std::u16string_view text);

#ifdef _WIN32
// Text at the Win32 boundary, where wchar_t is UTF-16: the same code units.
std::wstring TextToWide(std::u16string_view text);
std::u16string TextFromWide(std::wstring_view text);
#endif
