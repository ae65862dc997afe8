// Output editing: list items -> records, through the common format walk.
#include <cmath>
#include <cstring>

#include "records/walk.h"

namespace talvoren::records {
namespace {

// Records longer than this are refused: no report or punch layout comes near
// it, and a format asking for more is a mistake.
constexpr size_t kMaxRecord = 1'000'000;

// The exact decimal value of a finite float: value = digits x 10^exp10,
// digits without leading zeros ("" for zero).
struct Decimal {
  std::string digits;
  int32_t exp10 = 0;
  bool negative = false;
};

// Multiplies a number held in base-10^9 limbs (least significant first) by k.
void multiply(std::vector<uint32_t>& limbs, uint32_t k) {
  uint64_t carry = 0;
  for (uint32_t& l : limbs) {
    uint64_t p = static_cast<uint64_t>(l) * k + carry;
    l = static_cast<uint32_t>(p % 1000000000u);
    carry = p / 1000000000u;
  }
  while (carry) {
    limbs.push_back(static_cast<uint32_t>(carry % 1000000000u));
    carry /= 1000000000u;
  }
}

Decimal exact_decimal(float v) {
  Decimal d;
  d.negative = v < 0.0f;
  if (v == 0.0f) return d;
  int ex = 0;
  float fr = std::frexp(std::fabs(v), &ex);
  uint32_t m = static_cast<uint32_t>(std::ldexp(fr, 24));  // exact: 24 bits
  int32_t e = ex - 24;
  while ((m & 1u) == 0) {
    m >>= 1;
    ++e;
  }
  std::vector<uint32_t> limbs{m % 1000000000u};
  if (m >= 1000000000u) limbs.push_back(m / 1000000000u);
  if (e >= 0) {
    for (int32_t left = e; left > 0; left -= 29) multiply(limbs, 1u << std::min<int32_t>(left, 29));
  } else {
    // m x 2^e = m x 5^-e x 10^e
    for (int32_t left = -e; left > 0; left -= 12) {
      uint32_t k = 1;
      for (int32_t i = 0; i < std::min<int32_t>(left, 12); ++i) k *= 5;
      multiply(limbs, k);
    }
    d.exp10 = e;
  }
  d.digits = std::to_string(limbs.back());
  for (size_t i = limbs.size() - 1; i-- > 0;) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%09u", limbs[i]);
    d.digits += buf;
  }
  return d;
}

// Adds one unit in the last place of a digit string; returns true when the
// carry runs out of the front (the string then holds a leading "1").
bool increment(std::string& s) {
  for (size_t i = s.size(); i-- > 0;) {
    if (s[i] != '9') {
      ++s[i];
      return false;
    }
    s[i] = '0';
  }
  s.insert(s.begin(), '1');
  return true;
}

std::string sign_text(bool negative, bool plus) { return negative ? "-" : plus ? "+" : ""; }

// Right-justifies `body` in w columns; asterisks when it needs more than
// `w - reserve` columns.
std::string justify(const std::string& body, int32_t w, int32_t reserve) {
  if (static_cast<int64_t>(body.size()) + reserve > w) return std::string(w, '*');
  return std::string(w - body.size(), ' ') + body;
}

// Fw.d with scale factor k (the value is multiplied by 10^k).
std::string edit_f(float v, int32_t w, int32_t d, int32_t k, bool plus) {
  if (!std::isfinite(v)) return std::string(w, '*');
  Decimal x = exact_decimal(v);
  x.exp10 += k;
  // Split into integer digits and at least d + 1 fraction digits.
  std::string intpart, frac;
  int32_t n = static_cast<int32_t>(x.digits.size());
  int32_t point = n + x.exp10;  // digits before the decimal point
  if (!x.digits.empty()) {
    if (point > 0) {
      if (point >= n) {
        intpart = x.digits + std::string(point - n, '0');
      } else {
        intpart = x.digits.substr(0, point);
        frac = x.digits.substr(point);
      }
    } else {
      frac = std::string(-point, '0') + x.digits;
    }
  }
  if (static_cast<int32_t>(frac.size()) < d + 1) frac.append(d + 1 - frac.size(), '0');
  // Round half away from zero on the exact digits.
  std::string kept = intpart + frac.substr(0, d);
  bool up = frac[d] >= '5';
  if (up) {
    if (kept.empty()) kept = "0";
    increment(kept);
  }
  size_t nint = kept.size() - d;
  std::string ip = kept.substr(0, nint), fp = kept.substr(nint);
  size_t nz = ip.find_first_not_of('0');
  ip = nz == std::string::npos ? "" : ip.substr(nz);
  if (ip.empty() && d == 0) ip = "0";
  std::string body = sign_text(x.negative, plus) + ip + "." + fp;
  return justify(body, w, x.negative || plus ? 0 : 1);
}

// Ew.d / Dw.d with e exponent digits (0: two, or three without the letter)
// and scale factor k.
std::string edit_e(float v, int32_t w, int32_t d, int32_t e, int32_t k, char letter, bool plus) {
  if (!std::isfinite(v)) return std::string(w, '*');
  if (!(k > -d && k < d + 2)) return std::string(w, '*');
  Decimal x = exact_decimal(v);
  int32_t sig = k > 0 ? d + 1 : d + k;  // significant digits shown
  std::string m;
  int32_t expo = 0;  // value = 0.m x 10^expo
  if (x.digits.empty()) {
    m = std::string(sig, '0');
  } else {
    expo = static_cast<int32_t>(x.digits.size()) + x.exp10;
    m = x.digits.substr(0, std::min<size_t>(sig, x.digits.size()));
    if (static_cast<int32_t>(m.size()) < sig) m.append(sig - m.size(), '0');
    if (static_cast<int32_t>(x.digits.size()) > sig && x.digits[sig] >= '5') {
      if (increment(m)) {
        m.pop_back();
        ++expo;
      }
    }
  }
  std::string mant;
  if (k > 0) {
    mant = m.substr(0, k) + "." + m.substr(k);
  } else {
    mant = "." + std::string(-k, '0') + m;
  }
  int32_t shown = x.digits.empty() ? 0 : expo - k;
  int32_t mag = shown < 0 ? -shown : shown;
  std::string ex;
  char es = shown < 0 ? '-' : '+';
  if (e > 0) {
    std::string digs = std::to_string(mag);
    if (static_cast<int32_t>(digs.size()) > e) return std::string(w, '*');
    ex = std::string(1, letter) + es + std::string(e - digs.size(), '0') + digs;
  } else if (mag <= 99) {
    ex = std::string(1, letter) + es + (mag < 10 ? "0" : "") + std::to_string(mag);
  } else {
    ex = std::string(1, es) + std::to_string(mag);
  }
  std::string body = sign_text(x.negative, plus) + mant + ex;
  return justify(body, w, x.negative || plus ? 0 : 1);
}

std::string edit_i(int32_t v, int32_t w, int32_t m, bool plus) {
  int64_t a = v < 0 ? -static_cast<int64_t>(v) : v;
  std::string digs = (m == 0 && a == 0) ? "" : std::to_string(a);
  if (m > 0 && static_cast<int32_t>(digs.size()) < m) digs.insert(0, m - digs.size(), '0');
  std::string body = sign_text(v < 0, plus) + digs;
  return justify(body, w, 0);
}

std::string edit_z(uint32_t bits, int32_t w) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", bits);
  return justify(buf, w, 0);
}

// Gw.d[Ee]: fixed form when the value suits d significant digits, else E.
std::string edit_g(float v, int32_t w, int32_t d, int32_t e, int32_t k, bool plus) {
  float a = std::fabs(v);
  int32_t n = e > 0 ? e + 2 : 4;
  if (std::isfinite(v) && d > 0 && (a == 0.0f || (a >= 0.1f - 0.5f * std::pow(10.0f, -d - 1) &&
                                                   a < std::pow(10.0f, d) - 0.5f))) {
    int32_t kk = a == 0.0f ? 1 : 0;
    if (a != 0.0f) {
      float lim = 1.0f;
      while (kk < d && a >= lim - 0.5f * std::pow(10.0f, kk - d)) {
        lim *= 10.0f;
        ++kk;
      }
    }
    if (w - n < 1) return std::string(w, '*');
    return edit_f(v, w - n, d - kk, 0, plus) + std::string(n, ' ');
  }
  return edit_e(v, w, d, e, k, 'E', plus);
}

class Writer {
 public:
  Writer(std::span<const Value> items, std::vector<std::string>& out) : items_(items), out_(out) {}

  bool items_left() const { return next_ < items_.size(); }

  void data(const EditOp& op) {
    const Value& v = items_[next_++];
    char c = op.letter;
    switch (c) {
      case 'I':
        if (v.kind != Value::Kind::Int) fail_kind(op, v);
        place(edit_i(v.i, op.w, op.m, plus_));
        break;
      case 'F':
      case 'E':
      case 'D':
        if (v.kind != Value::Kind::Real) fail_kind(op, v);
        if (c == 'F')
          place(edit_f(v.r, op.w, op.d, scale_, plus_));
        else
          place(edit_e(v.r, op.w, op.d, op.e, scale_, c, plus_));
        break;
      case 'G':
        if (v.kind == Value::Kind::Int)
          place(edit_i(v.i, op.w, -1, plus_));
        else if (v.kind == Value::Kind::Real)
          place(edit_g(v.r, op.w, op.d, op.e, scale_, plus_));
        else
          place_a(v.s, op.w);
        break;
      case 'L': {
        bool t = v.kind == Value::Kind::Int ? v.i != 0 : v.kind == Value::Kind::Real ? v.r != 0.0f : false;
        place(std::string(op.w - 1, ' ') + (t ? "T" : "F"));
        break;
      }
      case 'Z': {
        uint32_t bits = 0;
        if (v.kind == Value::Kind::Int) {
          bits = static_cast<uint32_t>(v.i);
        } else if (v.kind == Value::Kind::Real) {
          std::memcpy(&bits, &v.r, sizeof bits);
        } else {
          fail_kind(op, v);
        }
        place(edit_z(bits, op.w));
        break;
      }
      case 'A':
        if (v.kind != Value::Kind::Text) fail_kind(op, v);
        place_a(v.s, op.w);
        break;
      default:
        break;
    }
  }

  void other(const EditOp& op) {
    switch (op.code) {
      case EditOp::Code::Text:
        place(op.text);
        break;
      case EditOp::Code::Skip:
      case EditOp::Code::Back:
      case EditOp::Code::Tab:
        move(detail::column_after(op, pos_));
        break;
      case EditOp::Code::Scale:
        scale_ = op.d;
        break;
      case EditOp::Code::SignPlus:
        plus_ = true;
        break;
      case EditOp::Code::SignNone:
        plus_ = false;
        break;
      default:
        break;
    }
  }

  void slash() { end_record(); }
  void revert() { end_record(); }
  [[noreturn]] void fail(const std::string& why) { throw RecordError("writing a record: " + why); }

  void end_record() {
    out_.push_back(std::move(cur_));
    cur_.clear();
    pos_ = 0;
  }

 private:
  // A text in Aw: its first w characters, or right-justified in w columns.
  void place_a(std::string_view s, int32_t w) {
    if (w == 0 || static_cast<size_t>(w) <= s.size()) {
      place(w == 0 ? s : s.substr(0, static_cast<size_t>(w)));
      return;
    }
    pad(static_cast<size_t>(w) - s.size());
    place(s);
  }
  [[noreturn]] void fail_kind(const EditOp& op, const Value& v) {
    const char* kind = v.kind == Value::Kind::Int ? "an integer" : v.kind == Value::Kind::Real ? "a real" : "a text";
    fail(std::string("item ") + std::to_string(next_) + " is " + kind + ", which " + op.letter +
         " cannot edit");
  }
  void move(int64_t to) {
    if (to > static_cast<int64_t>(kMaxRecord)) fail("the record is longer than 1000000 columns");
    pos_ = static_cast<size_t>(to);
  }
  void place(std::string_view s) {
    if (pos_ + s.size() > kMaxRecord) fail("the record is longer than 1000000 columns");
    if (pos_ == cur_.size()) {
      cur_.append(s);  // the common case: the record grows at its end
    } else {
      if (pos_ > cur_.size()) cur_.resize(pos_, ' ');
      size_t over = std::min(s.size(), cur_.size() - pos_);
      cur_.replace(pos_, over, s);
    }
    pos_ += s.size();
  }
  // n blanks, placed like a text.
  void pad(size_t n) {
    if (pos_ + n > kMaxRecord) fail("the record is longer than 1000000 columns");
    if (pos_ == cur_.size()) {
      cur_.append(n, ' ');
      pos_ += n;
    } else {
      place(std::string(n, ' '));
    }
  }

  std::span<const Value> items_;
  std::vector<std::string>& out_;
  size_t next_ = 0;
  std::string cur_;
  size_t pos_ = 0;
  int32_t scale_ = 0;
  bool plus_ = false;
};

}  // namespace

std::vector<std::string> edit(const Format& f, std::span<const Value> items) {
  std::vector<std::string> out;
  Writer w(items, out);
  detail::walk(f, w);
  w.end_record();
  return out;
}

void write(Unit& u, const Format& f, std::span<const Value> items) {
  for (const std::string& r : edit(f, items)) u.put(r);
}

void write(Unit& u, const Format& f, std::initializer_list<Value> items) {
  write(u, f, std::span<const Value>(items.begin(), items.size()));
}

std::vector<Value> word_values(std::string_view text) {
  std::vector<Value> v;
  v.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) v.emplace_back(text.substr(i, 1));
  return v;
}

}  // namespace talvoren::records
