// Input: cards -> list items, through the common format walk.
#include <charconv>
#include <cstring>

#include "records/walk.h"

namespace talvoren::records {
namespace {

// Shows a field in a message without letting odd bytes garble the line.
std::string shown(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 32 && c < 127) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// Bytes of a little-endian word, 0x80 in each byte that is `b` / a digit;
// exact for every byte (no carry crosses a byte).
constexpr uint64_t kHigh = 0x8080808080808080ull;
constexpr uint64_t kOnes = 0x0101010101010101ull;
inline uint64_t bytes_equal(uint64_t v, uint8_t b) {
  const uint64_t y = v ^ (kOnes * b);
  return ~(((y & 0x7f7f7f7f7f7f7f7full) + 0x7f7f7f7f7f7f7f7full) | y) & kHigh;
}
inline uint64_t bytes_digit(uint64_t v) {
  const uint64_t t = v ^ (kOnes * '0');
  return ~(((t & 0x7f7f7f7f7f7f7f7full) + 0x7676767676767676ull) | t) & kHigh;
}

// A field of at most 8 columns in one word, first column in the lowest
// byte, blanks past its width: true with the digits as an integer m, the
// count of digits after the point, whether there is a point and a minus,
// when it is blanks, then an optional sign, then digits with at most one
// point among them, then blanks (no blank inside). Otherwise false.
inline bool plain_word(uint64_t v, uint32_t& m, int32_t& frac, bool& point, bool& neg) {
  const uint64_t nb = ~bytes_equal(v, ' ') & kHigh;
  if (nb == 0) {
    m = 0;
    frac = 0;
    point = neg = false;
    return true;
  }
  const uint64_t dg = bytes_digit(v), pt = bytes_equal(v, '.'), mi = bytes_equal(v, '-');
  const uint64_t sg = mi | bytes_equal(v, '+');
  if ((dg | pt | sg) != nb || (pt & (pt - 1)) != 0 || dg == 0) return false;
  const int32_t first = __builtin_ctzll(nb) >> 3, last = (63 - __builtin_clzll(nb)) >> 3;
  const uint64_t span = (~0ull >> (8 * (7 - last))) & (~0ull << (8 * first)) & kHigh;
  if (nb != span) return false;
  if (sg != 0 && sg != (0x80ull << (8 * first))) return false;
  neg = mi != 0;
  point = pt != 0;
  uint64_t w = v;
  frac = 0;
  if (point) {
    const int32_t P = __builtin_ctzll(pt) >> 3;
    frac = last - P;
    const uint64_t below = P == 0 ? 0 : ~0ull >> (8 * (8 - P));
    w = ((v & below) << 8) | (v & ~below & ~(0xffull << (8 * P)));
  }
  // The digits end at byte `last`: moved to the top, zeros below them.
  const int32_t n = static_cast<int32_t>(((dg >> 7) * kOnes) >> 56);  // digits: one bit a byte
  w <<= 8 * (7 - last);
  const uint64_t low = n == 8 ? 0 : ~0ull >> (8 * n);
  w = (w & ~low) | ((kOnes * '0') & low);
  uint64_t x = w - kOnes * '0';
  x = x * 10 + (x >> 8);
  x = (((x & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
       (((x >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
      32;
  m = static_cast<uint32_t>(x);
  return true;
}

class Reader {
 public:
  Reader(CardReader& in, std::span<const Target> items, std::string_view what)
      : in_(in), items_(items), what_(what) {
    next_card();
  }

  bool items_left() const { return next_ < items_.size(); }

  void data(const EditOp& op) {
    const Target& t = items_[next_];
    int32_t w = op.w;
    if (op.letter == 'A' && w == 0) w = 1;
    field_start_ = pos_;
    std::string f = field(w);
    ++next_;
    switch (op.letter) {
      case 'I':
        if (t.kind != Target::Kind::Int) wrong_kind(op, t);
        *static_cast<int32_t*>(t.p) = read_int(f);
        break;
      case 'F':
      case 'E':
      case 'D':
      case 'G':
        if (t.kind == Target::Kind::Int && op.letter == 'G') {
          *static_cast<int32_t*>(t.p) = read_int(f);
          break;
        }
        if (t.kind != Target::Kind::Real) wrong_kind(op, t);
        *static_cast<float*>(t.p) = read_real(f, op.d);
        break;
      case 'L': {
        bool v = read_logical(f);
        if (t.kind == Target::Kind::Int)
          *static_cast<int32_t*>(t.p) = v ? 1 : 0;
        else
          wrong_kind(op, t);
        break;
      }
      case 'Z': {
        uint32_t bits = read_hex(f);
        if (t.kind == Target::Kind::Int) {
          *static_cast<int32_t*>(t.p) = static_cast<int32_t>(bits);
        } else if (t.kind == Target::Kind::Real) {
          float v;
          std::memcpy(&v, &bits, sizeof v);
          *static_cast<float*>(t.p) = v;
        } else {
          wrong_kind(op, t);
        }
        break;
      }
      case 'A':
        if (t.kind != Target::Kind::Char) wrong_kind(op, t);
        // A character word holds four characters; a wider field keeps its
        // rightmost four. The word's first character is what is stored.
        *static_cast<char*>(t.p) = f[w > 4 ? w - 4 : 0];
        break;
      default:
        break;
    }
  }

  void other(const EditOp& op) {
    switch (op.code) {
      case EditOp::Code::Text:
        pos_ += op.text.size();
        break;
      case EditOp::Code::Skip:
      case EditOp::Code::Back:
      case EditOp::Code::Tab:
        pos_ = static_cast<size_t>(detail::column_after(op, pos_));
        break;
      case EditOp::Code::Scale:
        scale_ = op.d;
        break;
      case EditOp::Code::BlankNull:
        zeros_ = false;
        break;
      case EditOp::Code::BlankZero:
        zeros_ = true;
        break;
      default:
        break;
    }
  }

  // Reads the items by the format's planned fields, card by card, each
  // field by the fast parse or, when it is anything but a plain number of
  // the target's kind, by data() as the walk reads it.
  void read_planned(const Format& f) {
    const std::vector<EditOp>& ops = f.ops();
    const std::vector<int32_t>* fields = &f.first_card_fields();
    size_t at = 0;
    while (items_left()) {
      if (at == fields->size()) {
        revert();
        fields = &f.later_card_fields();
        at = 0;
      }
      const EditOp& op = ops[static_cast<size_t>((*fields)[at++])];
      if (!fast_data(op)) data(op);
    }
  }

  void slash() { next_card(); }
  void revert() { next_card(); }
  [[noreturn]] void fail(const std::string& why) {
    throw RecordError("reading " + std::string(what_) + ": card " + std::to_string(in_.card_number()) +
                      ": " + why);
  }

 private:
  void next_card() {
    if (!in_.next(&card_)) {
      throw RecordError("reading " + std::string(what_) + ": the deck ends after card " +
                        std::to_string(in_.card_number()));
    }
    pos_ = 0;
  }

  // The next w columns; columns past the end of the line read as blanks.
  std::string field(int32_t w) {
    std::string f(static_cast<size_t>(w), ' ');
    if (pos_ < card_.size()) {
      size_t n = std::min(card_.size() - pos_, static_cast<size_t>(w));
      f.replace(0, n, card_, pos_, n);
    }
    pos_ += w;
    return f;
  }

  // One I, F, E or D field without the walk's general parse: blanks
  // anywhere (the reader is in BN mode without a scale factor), an
  // optional sign, up to 9 digits with at most one point for a real and
  // none for an integer. A real of at most 8 significant digits below
  // 2^24 and at most 10 decimals is m / 10^k with both exact in single
  // precision, so the one rounded division is the correctly rounded value
  // that the general parse gives. Anything else returns false with the
  // position untouched.
  bool fast_data(const EditOp& op) {
    const Target& t = items_[next_];
    const bool real = op.letter != 'I';
    if (t.kind != (real ? Target::Kind::Real : Target::Kind::Int)) return false;
    const size_t w = static_cast<size_t>(op.w);
    const size_t have = pos_ < card_.size() ? std::min(card_.size() - pos_, w) : 0;
    if (w <= 8) {
      uint64_t v = kOnes * ' ';
      if (have == 8)
        std::memcpy(&v, card_.data() + pos_, 8);
      else if (have > 0)
        std::memcpy(&v, card_.data() + pos_, have);
      uint32_t m;
      int32_t frac;
      bool point, neg;
      if (plain_word(v, m, frac, point, neg) && (real || !point)) return store(op, t, m, point ? frac : op.d, neg);
    }
    const char* c = card_.data() + pos_;
    bool neg = false, sign = false, point = false, any = false;
    int32_t digits = 0, frac = 0;
    uint32_t m = 0;
    for (size_t i = 0; i < have; ++i) {
      const char ch = c[i];
      if (ch == ' ') continue;
      if (ch >= '0' && ch <= '9') {
        if (++digits > 9) return false;
        m = m * 10 + static_cast<uint32_t>(ch - '0');
        any = true;
        frac += point;
      } else if (ch == '.' && real && !point) {
        point = true;
      } else if ((ch == '-' || ch == '+') && !sign && !any && !point) {
        sign = true;
        neg = ch == '-';
      } else {
        return false;
      }
    }
    if (!any && (sign || point)) return false;
    return store(op, t, m, point ? frac : op.d, neg);
  }

  // The value of a plain field: digits m with k of them after the point.
  bool store(const EditOp& op, const Target& t, uint32_t m, int32_t k, bool neg) {
    if (op.letter != 'I') {
      if (m >= (1u << 24) || k > 10) return false;
      static constexpr float kTens[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
      // The sign by its bit: a branch on it would be mispredicted half the
      // time on data of both signs.
      const float v = static_cast<float>(m) / kTens[k];
      uint32_t b;
      std::memcpy(&b, &v, sizeof b);
      b ^= static_cast<uint32_t>(neg) << 31;
      std::memcpy(t.p, &b, sizeof b);
    } else {
      const int32_t v = static_cast<int32_t>(m);
      const int32_t s = -static_cast<int32_t>(neg);  // 0 or -1
      *static_cast<int32_t*>(t.p) = (v ^ s) - s;
    }
    pos_ += static_cast<size_t>(op.w);
    ++next_;
    return true;
  }

  [[noreturn]] void bad_field(const std::string& f, const char* what) {
    fail("columns " + std::to_string(field_start_ + 1) + "-" + std::to_string(field_start_ + f.size()) +
         ": \"" + shown(f) + "\" " + what);
  }

  [[noreturn]] void wrong_kind(const EditOp& op, const Target& t) {
    const char* kind = t.kind == Target::Kind::Int ? "an integer" : t.kind == Target::Kind::Real ? "a real value" : "a character";
    fail("columns " + std::to_string(field_start_ + 1) + "-" + std::to_string(field_start_ + op.w) + ": the " +
         op.letter + " descriptor cannot read " + kind + " (item " + std::to_string(next_) + ")");
  }

  // The field as a number's characters; "" when blank. Leading blanks never
  // count. After the first non-blank character, BN drops every blank and BZ
  // takes each one as a zero, wherever it stands: a right-justified
  // "   -22788" stays -22788 under both, "  15  " is 1500 under BZ. Columns
  // past the end of the line came in as blanks, so a card means the same
  // whether or not its trailing blanks were stripped.
  std::string squeeze(const std::string& f) const {
    const size_t first = f.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    std::string s;
    for (size_t i = first; i < f.size(); ++i) {
      if (f[i] != ' ')
        s.push_back(f[i]);
      else if (zeros_)
        s.push_back('0');
    }
    return s;
  }

  int32_t read_int(const std::string& f) {
    std::string s = squeeze(f);
    if (s.empty()) return 0;
    size_t i = 0;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
      neg = s[0] == '-';
      ++i;
    }
    if (i == s.size()) return 0;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') bad_field(f, "is not an integer");
      v = v * 10 + (s[i] - '0');
      if (v > 2147483648LL) bad_field(f, "is too large for an integer");
    }
    if (neg) v = -v;
    if (v > 2147483647LL) bad_field(f, "is too large for an integer");
    return static_cast<int32_t>(v);
  }

  float read_real(const std::string& f, int32_t d) {
    std::string s = squeeze(f);
    if (s.empty()) return 0.0f;
    size_t i = 0;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
      neg = s[0] == '-';
      ++i;
    }
    if (i == s.size()) return neg ? -0.0f : 0.0f;
    std::string digits;
    int64_t frac_digits = 0;
    bool point = false, any = false;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (c >= '0' && c <= '9') {
        any = true;
        if (!(digits.empty() && c == '0')) digits.push_back(c);
        if (point) ++frac_digits;
      } else if (c == '.' && !point) {
        point = true;
      } else {
        break;
      }
    }
    if (!any) bad_field(f, "is not a number");
    bool has_exp = false;
    int64_t expo = 0;
    if (i < s.size()) {
      char c = s[i];
      char sign = '+';
      if (c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q') {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) sign = s[i++];
      } else if (c == '+' || c == '-') {
        sign = c;
        ++i;
      } else {
        bad_field(f, "is not a number");
      }
      if (i == s.size()) bad_field(f, "has an exponent without digits");
      for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') bad_field(f, "is not a number");
        if (expo < 100000) expo = expo * 10 + (s[i] - '0');
      }
      if (sign == '-') expo = -expo;
      has_exp = true;
    }
    // A field without a decimal point has its last d digits as the
    // fraction; a scale factor divides a value without exponent by 10^k.
    int64_t e10 = expo - (point ? frac_digits : d);
    if (!has_exp) e10 -= scale_;
    if (digits.empty()) return neg ? -0.0f : 0.0f;
    int64_t magnitude = static_cast<int64_t>(digits.size()) + e10;  // value < 10^magnitude
    if (magnitude > 40) bad_field(f, "is too large for single precision");
    if (magnitude < -46) return neg ? -0.0f : 0.0f;
    std::string text = digits + "e" + std::to_string(e10);
    float v = 0.0f;
    const std::errc ec = std::from_chars(text.data(), text.data() + text.size(), v).ec;
    if (ec == std::errc::result_out_of_range) {
      if (magnitude > 0) bad_field(f, "is too large for single precision");
      v = 0.0f;
    } else if (ec != std::errc()) {
      bad_field(f, "is not a number");
    }
    return neg ? -v : v;
  }

  bool read_logical(const std::string& f) {
    size_t i = f.find_first_not_of(' ');
    if (i != std::string::npos && f[i] == '.') ++i;
    if (i == std::string::npos || i >= f.size()) bad_field(f, "is not a logical value");
    char c = f[i];
    if (c == 'T' || c == 't') return true;
    if (c == 'F' || c == 'f') return false;
    bad_field(f, "is not a logical value");
  }

  uint32_t read_hex(const std::string& f) {
    std::string s = squeeze(f);
    uint64_t v = 0;
    for (char c : s) {
      int h = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (h < 0) bad_field(f, "is not a hexadecimal number");
      v = v * 16 + static_cast<uint64_t>(h);
      if (v > 0xFFFFFFFFull) bad_field(f, "is too large for 32 bits");
    }
    return static_cast<uint32_t>(v);
  }

  CardReader& in_;
  std::span<const Target> items_;
  std::string_view what_;
  size_t next_ = 0;
  std::string card_;
  size_t pos_ = 0;
  size_t field_start_ = 0;
  int32_t scale_ = 0;
  bool zeros_ = false;
};

}  // namespace

void read(CardReader& in, const Format& f, std::span<const Target> items, std::string_view what) {
  Reader r(in, items, what);
  if (!f.first_card_fields().empty())
    r.read_planned(f);
  else
    detail::walk(f, r);
}

void read_walked(CardReader& in, const Format& f, std::span<const Target> items, std::string_view what) {
  Reader r(in, items, what);
  detail::walk(f, r);
}

void read(CardReader& in, const Format& f, std::initializer_list<Target> items, std::string_view what) {
  read(in, f, std::span<const Target>(items.begin(), items.size()), what);
}

std::string read_card_words(CardReader& in, std::string_view what) {
  static const Format words = Format::fixed("(80A1)");
  std::string card(80, ' ');
  std::vector<Target> cells;
  cells.reserve(card.size());
  for (char& c : card) cells.emplace_back(&c);
  read(in, words, cells, what);
  return card;
}

}  // namespace talvoren::records
