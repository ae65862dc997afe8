// The title card's ASCII text of a UTF-8 title.
#include <cstdint>
#include <string>

#include "csvdeck/csvdeck.h"

namespace talvoren::csvdeck {
namespace {

// The transliteration of a code point from U+00A0 on, or "" for none.
const char* latin(uint32_t c) {
  // U+00A0 .. U+00FF.
  static const char* const kLatin1[96] = {
      " ", "!", "c", "L", "?", "Y", "|", "S", "\"", "(c)", "a", "<<", "!", "-", "(R)", "-",
      "o", "+-", "2", "3", "'", "u", "P", ".", ",", "1", "o", ">>", "1/4", "1/2", "3/4", "?",
      "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",
      "D", "N", "O", "O", "O", "O", "O", "x", "O", "U", "U", "U", "U", "Y", "TH", "ss",
      "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
      "d", "n", "o", "o", "o", "o", "o", "/", "o", "u", "u", "u", "u", "y", "th", "y"};
  // The range test keeps the index within the 96 entries: U+00E9 gives 0xE9 - 0xA0 = 73, which is
  // "e".
  if (c >= 0xA0 && c <= 0xFF) return kLatin1[c - 0xA0];
  // Latin Extended-A (U+0100 .. U+017F): the letter without its mark.
  static const char kExtA[] =
      "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi??JjKkkLlLlLlLlLlNnNnNnnNnOoOoOo??RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
  // The string has one letter for each of the 128 code points. The four ligatures need two
  // letters, so the switch answers them first and their places hold "?".
  if (c >= 0x100 && c <= 0x17F) {
    switch (c) {
      case 0x132: return "IJ";
      case 0x133: return "ij";
      case 0x152: return "OE";
      case 0x153: return "oe";
      default: break;
    }
    // The next call on the same thread overwrites this buffer, so the caller must copy the text
    // before calling again. one[1] stays 0 and ends the string.
    static thread_local char one[2] = {0, 0};
    one[0] = kExtA[c - 0x100];
    return one;
  }
  switch (c) {
    case 0x2018: case 0x2019: case 0x201A: return "'";
    case 0x201C: case 0x201D: case 0x201E: return "\"";
    case 0x2013: case 0x2014: case 0x2212: return "-";
    case 0x2026: return "...";
    case 0x2002: case 0x2003: case 0x2009: case 0x202F: return " ";
    default: return "";
  }
}

}  // namespace

// Decodes one code point per pass, checks it, then appends its ASCII text. Bad input throws
// UsageError with the byte's position counted from 1; an empty title gives an empty string.
std::string ascii_title(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    uint32_t c = 0;
    size_t n = 0;
    // The lead byte's high bits give the length n, its low bits the start of c. For 0xC3 0xA9, c
    // starts as 3 and becomes 3 << 6 | 0x29 = 0xE9.
    if (b < 0x80) c = b, n = 1;
    else if ((b & 0xE0) == 0xC0) c = b & 0x1F, n = 2;
    else if ((b & 0xF0) == 0xE0) c = b & 0x0F, n = 3;
    else if ((b & 0xF8) == 0xF0) c = b & 0x07, n = 4;
    else throw UsageError("--title: byte " + std::to_string(i + 1) + " is not UTF-8");
    // Must come before the loop below, which would otherwise read past the end of a title cut off
    // inside a character.
    if (i + n > s.size()) throw UsageError("--title: byte " + std::to_string(i + 1) + " is not UTF-8");
    for (size_t k = 1; k < n; ++k) {
      const auto x = static_cast<unsigned char>(s[i + k]);
      if ((x & 0xC0) != 0x80) throw UsageError("--title: byte " + std::to_string(i + k + 1) + " is not UTF-8");
      c = c << 6 | (x & 0x3F);
    }
    // Refuses a code point written in more bytes than it needs (0xC0 0x80 decodes to 0), a
    // surrogate, and values beyond U+10FFFF.
    if ((n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF))
      throw UsageError("--title: byte " + std::to_string(i + 1) + " is not UTF-8");
    i += n;
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // Combining marks (U+0300 .. U+036F) go with the letter before them.
    if (c >= 0x300 && c <= 0x36F) continue;
    const char* t = latin(c);
    out += *t ? t : "?";
  }
  return out;
}

}  // namespace talvoren::csvdeck
