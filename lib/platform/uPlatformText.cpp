// UTF conversions, ASCII case folding and the case folding of file names.
#include "lib/platform/uPlatformText.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Encodes one code point as 1 to 4 UTF-8 bytes, split by range. For example, U+00E9 becomes 0xC3
// 0xA9. The caller passes only scalar values, because surrogates are replaced beforehand.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Code points above U+FFFF become a surrogate pair. For example, U+1F600 gives 0xF600 after
// subtracting 0x10000, which is written as 0xD83D 0xDE00.
void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

}  // namespace

std::string TextToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A pair is joined only when a high surrogate is directly followed by a low one. A high
    // surrogate at the end of the text, or any unpaired low surrogate, falls through to the
    // replacement branch.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string TextFromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte decides how many continuation bytes follow: 110xxxxx takes one, 1110xxxx two
    // and 11110xxx three. A stray continuation byte, or a lead byte of 0xF8 or higher, gives -1.
    const int extra = lead < 0x80           ? 0
                      : (lead >> 5) == 0x06 ? 1
                      : (lead >> 4) == 0x0E ? 2
                      : (lead >> 3) == 0x1E ? 3
                                            : -1;
    // The sequence would run past the end of the text. Only the lead byte is replaced, and
    // decoding restarts at the next byte.
    if (extra < 0 || i + extra >= text.size()) {
      out.push_back(static_cast<char16_t>(kReplacement));
      ++i;
      continue;
    }
    static constexpr unsigned char kLeadMask[] = {0x7F, 0x1F, 0x0F, 0x07};
    char32_t c = lead & kLeadMask[extra];
    bool valid = true;
    for (int k = 1; k <= extra; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + k]);
      if ((cont & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      c = (c << 6) | (cont & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (valid && (c < kMinimum[extra] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF))
      valid = false;
    // Only one byte is consumed, so the following bytes are decoded again on their own. For
    // example, the overlong C0 80 yields two U+FFFD: one for C0, then one for the lone 80.
    if (!valid) {
      out.push_back(static_cast<char16_t>(kReplacement));
      ++i;
      continue;
    }
    AppendUtf16(out, c);
    i += extra + 1;
  }
  return out;
}

char16_t AsciiUpper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
}

std::u16string TextUpperAscii(std::u16string_view text) {
  std::u16string upper(text);
  for (char16_t& c : upper) c = AsciiUpper(c);
  return upper;
}

// Comparison is per code unit, so only ASCII letters match across case; 'ä' and 'Ä' stay
// different.
bool TextEqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

char16_t FileNameUpper(char16_t c) {
  if (c < 0x80) return AsciiUpper(c);
  // The Latin-1 lower-case letters sit exactly 0x20 above their upper-case forms; 0xF7 is excluded
  // because it is the division sign, not a letter.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);  // à-þ
  if (c == 0xFF) return 0x178;                                                      // ÿ => Ÿ
  if (c >= 0x100 && c <= 0x17F) {  // Latin Extended-A: pairs, upper case first
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x178 || c == 0x17F) return c;
    // Ĺ-ň and Ź-ž pair an odd upper case with the even code after it.
    const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // In most of the block the upper case is the even code. For example, 0x101 is odd and outside
    // the odd-pair ranges, so it maps to 0x100. In the odd-pair ranges, 0x13A is even and maps to
    // 0x139, while an upper-case code is returned unchanged.
    return oddPairs == (c % 2 == 0) ? static_cast<char16_t>(c - 1) : c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);  // α-ω
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);                // а-я
  // Cyrillic ѐ-џ lie 0x50 above their upper-case forms, so 0x450 maps to 0x400.
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);                // ѐ-џ
  return c;
}

std::u16string TextUpperFileName(std::u16string_view text) {
  std::u16string upper(text);
  for (char16_t& c : upper) c = FileNameUpper(c);
  return upper;
}

#ifdef _WIN32
// Each UTF-16 code unit is copied unchanged, which holds because wchar_t is 16-bit on Windows.
std::wstring TextToWide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

std::u16string TextFromWide(std::wstring_view text) {
  return std::u16string(text.begin(), text.end());
}
#endif
