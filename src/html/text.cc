// Text of the page: escaping of deck bytes, and axis ticks.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "html/html.h"

namespace talvoren::html {

namespace {

void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the valid UTF-8 sequence at s[0] and its code point; 0 when the
// byte does not start one (overlong forms, surrogates and values above
// U+10FFFF are not valid).
size_t decode_utf8(std::string_view s, uint32_t* cp) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  size_t n;
  uint32_t v;
  uint32_t min;
  if (c < 0x80) {
    *cp = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    n = 2, v = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, v = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, v = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i) & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

// Characters shown as their code point: controls, and the formatting
// characters that change the direction of the text around them.
bool shown_as_code(uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

bool valid_utf8(std::string_view s) {
  uint32_t cp = 0;
  while (!s.empty()) {
    const size_t n = decode_utf8(s, &cp);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

}  // namespace

std::string escape_text(std::string_view bytes, Context where) {
  const bool utf8 = valid_utf8(bytes);
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    uint32_t cp = static_cast<unsigned char>(bytes[0]);  // Latin-1
    size_t n = 1;
    if (utf8) n = decode_utf8(bytes, &cp);
    bytes.remove_prefix(n);
    if (shown_as_code(cp)) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
      if (where == Context::Attribute) {
        out += code;
      } else {
        out += where == Context::Svg ? "<tspan class=\"ctl\" fill=\"#c8423b\" font-family=\"monospace\">" : "<span class=\"ctl\">";
        out += code;
        out += where == Context::Svg ? "</tspan>" : "</span>";
      }
      continue;
    }
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: put_utf8(out, cp);
    }
  }
  return out;
}

std::string json_text(std::string_view bytes) {
  const bool utf8 = valid_utf8(bytes);
  std::string out = "\"";
  const auto unit = [&out](uint32_t u) {
    char code[16];
    std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(u));
    out += code;
  };
  while (!bytes.empty()) {
    uint32_t cp = static_cast<unsigned char>(bytes[0]);  // Latin-1
    size_t n = 1;
    if (utf8) n = decode_utf8(bytes, &cp);
    bytes.remove_prefix(n);
    if (cp >= 0x20 && cp < 0x7F && cp != '"' && cp != '\\' && cp != '<' && cp != '>' && cp != '&' && cp != '\'') {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      unit(cp);
    } else {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out + "\"";
}

Ticks nice_ticks(double lo, double hi, int32_t target) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) lo = 0.0, hi = 1.0;
  if (hi < lo) std::swap(lo, hi);
  if (target < 1) target = 1;
  if (hi - lo <= 1e-12 * std::max(std::fabs(lo), std::fabs(hi)) || hi - lo < 1e-30) {
    const double d = lo == 0.0 ? 1.0 : std::fabs(lo) * 0.1;
    lo -= d, hi += d;
  }
  // The smallest step of 1, 2 or 5 times a power of ten that needs at most
  // target + 2 intervals to cover [lo, hi].
  const double raw = (hi - lo) / (target + 2);
  double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  for (int32_t round = 0; round < 4; ++round) {
    bool found = false;
    for (double m : {1.0, 2.0, 5.0}) {
      step = m * mag;
      const double n = std::ceil(hi / step - 1e-9) - std::floor(lo / step + 1e-9);
      if (n <= target + 2) {
        found = true;
        break;
      }
    }
    if (found) break;
    mag *= 10;
  }
  Ticks t;
  t.step = step;
  // A small tolerance keeps a bound that is a tick (up to rounding) a tick.
  t.first = static_cast<int64_t>(std::floor(lo / step + 1e-9));
  t.last = static_cast<int64_t>(std::ceil(hi / step - 1e-9));
  if (t.last <= t.first) t.last = t.first + 1;
  t.decimals = std::max(0, static_cast<int32_t>(-std::floor(std::log10(step) + 1e-9)));
  return t;
}

std::vector<double> Ticks::values() const {
  std::vector<double> v;
  for (int64_t i = first; i <= last; ++i) v.push_back(static_cast<double>(i) * step);
  return v;
}

std::string Ticks::label(double v) const {
  // The largest double takes 309 digits before the point.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return "?";
  std::string s(buf, r.ptr);
  if (s.find_first_not_of("-0.") == std::string::npos) return "0";  // no "-0" or "-0.00"
  if (s[0] == '-') s.replace(0, 1, "\u2212");  // a true minus sign
  return s;
}

}  // namespace talvoren::html
