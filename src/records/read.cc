// Input: cards -> list items, through the common format walk.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <exception>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

constexpr uint64_t kHigh = 0x8080808080808080ull;
constexpr uint64_t kOnes = 0x0101010101010101ull;

// A field of at most 8 columns in one word, first column in the lowest
// byte, blanks past its width: true with the digits as an integer m, the
// count of digits after the point, whether there is a point and a minus,
// when it is blanks, then an optional sign, then digits with at most one
// point among them, then blanks (no blank inside). Otherwise false.
//
// Every byte is first taken XOR '0': the digits become 0 .. 9, and blank,
// '+', '-' and '.' become 0x10, 0x1B, 0x1D and 0x1E. A word with any byte
// of 0x20 or more is no plain field; below that a byte plus 0x76 reaches
// 0x80 exactly when it is no digit, and a byte XOR c plus 0x7F reaches 0x80
// exactly when it is not c, with no carry out of any byte.
inline bool plain_word(uint64_t v, uint32_t& m, int32_t& frac, bool& point, bool& neg) {
  const uint64_t x = v ^ (kOnes * '0');
  if ((x & (kOnes * 0xE0)) != 0) return false;
  const auto is = [x](uint8_t c) { return ~((x ^ (kOnes * c)) + kOnes * 0x7F) & kHigh; };
  const uint64_t nb = ~is(0x10) & kHigh;
  if (nb == 0) {
    m = 0;
    frac = 0;
    point = neg = false;
    return true;
  }
  const uint64_t dg = ~(x + kOnes * 0x76) & kHigh, pt = is(0x1E), mi = is(0x1D), sg = mi | is(0x1B);
  // Blanks, then a sign at most, then digits and one point at most, then
  // blanks: every non-blank byte one of those, the non-blank bytes one run,
  // a sign only as the run's first byte.
  const uint64_t run = (nb >> 7) * 0xFF;
  const uint64_t bad = ((dg | pt | sg) ^ nb) | (pt & (pt - 1)) | ((run + (run & (0 - run))) & run) |
                       (sg & ~(nb & (0 - nb)));
  if (bad != 0 || dg == 0) return false;
  neg = mi != 0;
  point = pt != 0;
  const int32_t last = (63 - __builtin_clzll(nb)) >> 3;
  // The digits' values, zeros in the other bytes; the point taken out by
  // moving the bytes before it up one, so the digits end at byte `last`.
  uint64_t w = x & ((dg >> 7) * 0xFF);
  frac = 0;
  if (point) {
    const int32_t P = __builtin_ctzll(pt) >> 3;
    frac = last - P;
    const uint64_t below = (pt >> 7) - 1;
    w = ((w & below) << 8) | (w & ~below);
  }
  // Moved to the top, zeros below them: eight digits, the first the most
  // significant, combined in pairs, fours and eights.
  w <<= 8 * (7 - last);
  w = w * 10 + (w >> 8);
  w = (((w & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
       (((w >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
      32;
  m = static_cast<uint32_t>(w);
  return true;
}

// A plain numeric field of the card `c` (`len` columns) at column `col`,
// `w` wide, without the general parse: blanks anywhere (the reader is in
// BN mode without a scale factor), an optional sign, up to 9 digits with
// at most one point for a real and none for an integer. True with the
// digits as m, the digits after the point (or d without one) as k and the
// sign; false for anything else, which the general parse then decides.
inline bool plain_field(const char* c, size_t len, size_t col, size_t w, int32_t d, bool real, uint32_t& m,
                        int32_t& k, bool& neg) {
  const size_t have = col < len ? std::min(len - col, w) : 0;
  if (w <= 8) {
    uint64_t v;
    if (col + 8 <= len) {
      std::memcpy(&v, c + col, 8);
      if (w < 8) v = (v & (~0ull >> (8 * (8 - w)))) | ((kOnes * ' ') & ~(~0ull >> (8 * (8 - w))));
    } else {
      v = kOnes * ' ';
      if (have > 0) std::memcpy(&v, c + col, have);
    }
    int32_t frac;
    bool point;
    if (plain_word(v, m, frac, point, neg) && (real || !point)) {
      k = point ? frac : d;
      return true;
    }
  }
  c += std::min(col, len);
  bool sign = false, point = false, any = false;
  int32_t digits = 0, frac = 0;
  neg = false;
  m = 0;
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
  k = point ? frac : d;
  return true;
}

#if defined(__SSE2__)
// plain_word() of two 8-column fields at once, one in each 64-bit lane of
// `v`, by the same steps on byte masks, except that the digits are not
// moved to the top of the word: with the point taken out they end at byte
// `last`, so the eight bytes read as a number give M x 10^(7 - last) for
// the field's digits M, and the value M / 10^k is that number divided by
// 10^(k + 7 - last), which is 10^(7 - P) for a point at byte P. The same
// value to the bit whenever both are exact floats (the number below 2^24,
// the power at most 10): the one rounded division of the same rational.
// Lane i is plain when bit i of the result is set; then m[i], k[i] and
// neg[i] hold its number, power and sign (m[i] may be 2^24 or more).
inline uint32_t plain_pair(__m128i v, int32_t d0, int32_t d1, uint64_t m[2], int32_t k[2], bool neg[2]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i x = _mm_xor_si128(v, _mm_set1_epi8('0'));
  const auto eq = [&](char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
  const __m128i high = _mm_cmpeq_epi8(_mm_and_si128(x, _mm_set1_epi8(static_cast<char>(0xE0))), zero);
  const __m128i nb = _mm_andnot_si128(eq(0x10), _mm_set1_epi8(-1));
  const __m128i dg = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(9)), x);
  const __m128i pt = eq(0x1E), mi = eq(0x1D), sg = _mm_or_si128(mi, eq(0x1B));
  const auto lowbit = [&](__m128i a) { return _mm_and_si128(a, _mm_sub_epi64(zero, a)); };
  const __m128i lnb = lowbit(nb), lpt = lowbit(pt);
  const __m128i first = _mm_sub_epi64(_mm_slli_epi64(lnb, 8), lnb);   // 0xFF at the first non-blank byte
  const __m128i one_pt = _mm_sub_epi64(_mm_slli_epi64(lpt, 8), lpt);  // 0xFF at the first point
  __m128i bad = _mm_xor_si128(_mm_or_si128(_mm_or_si128(dg, pt), sg), nb);
  bad = _mm_or_si128(bad, _mm_and_si128(_mm_add_epi64(nb, lnb), nb));
  bad = _mm_or_si128(bad, _mm_andnot_si128(first, sg));
  bad = _mm_or_si128(bad, _mm_andnot_si128(one_pt, pt));
  const uint32_t good = static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(bad, zero), high)));
  const uint32_t nbm = static_cast<uint32_t>(_mm_movemask_epi8(nb)), dgm = static_cast<uint32_t>(_mm_movemask_epi8(dg));
  const uint32_t ptm = static_cast<uint32_t>(_mm_movemask_epi8(pt)), mim = static_cast<uint32_t>(_mm_movemask_epi8(mi));
  // The digits' values; the point taken out by moving the bytes before it
  // up one (bytes below the point: lowbit - 1, none without a point).
  __m128i w = _mm_and_si128(x, dg);
  const __m128i none = _mm_cmpeq_epi32(lpt, zero);
  const __m128i nopt = _mm_and_si128(none, _mm_shuffle_epi32(none, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m128i below = _mm_andnot_si128(nopt, _mm_sub_epi64(lpt, _mm_set1_epi64x(1)));
  w = _mm_or_si128(_mm_slli_epi64(_mm_and_si128(w, below), 8), _mm_andnot_si128(below, w));
  // Pairs, fours, eights of digits, the first the most significant.
  w = _mm_add_epi64(_mm_add_epi64(_mm_slli_epi64(w, 3), _mm_slli_epi64(w, 1)), _mm_srli_epi64(w, 8));
  w = _mm_madd_epi16(_mm_and_si128(w, _mm_set1_epi16(0x00FF)), _mm_set1_epi32(100 | (1 << 16)));
  w = _mm_add_epi64(_mm_mul_epu32(w, _mm_set1_epi64x(10000)), _mm_srli_epi64(w, 32));
  alignas(16) uint64_t out[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(out), w);
  uint32_t result = 0;
  const int32_t dd[2] = {d0, d1};
  for (int32_t i = 0; i < 2; ++i) {
    const uint32_t g = (good >> (8 * i)) & 0xFF, n = (nbm >> (8 * i)) & 0xFF;
    const uint32_t p = (ptm >> (8 * i)) & 0xFF, dm = (dgm >> (8 * i)) & 0xFF;
    neg[i] = ((mim >> (8 * i)) & 0xFF) != 0;
    if (n == 0) {
      m[i] = 0;
      k[i] = 0;
      neg[i] = false;
      result |= 1u << i;
    } else if (g == 0xFF && dm != 0) {
      m[i] = out[i];
      k[i] = p != 0 ? 7 - __builtin_ctz(p) : 7 - (31 - __builtin_clz(n)) + dd[i];
      result |= 1u << i;
    }
  }
  return result;
}
#endif

#if defined(__x86_64__)
// plain_pair() of eight 8-column fields at once, the 64 columns from
// `text` on, one in each 64-bit lane, by the same steps on the same byte masks (AVX-512: the byte masks
// as vectors of 0 and 0xFF, the counts of bytes by leading zeros), with
// the number's range and the power checked in the lanes too. Lane i is
// plain when bit i of the result is set: then m[i] (below 2^24), k[i] (at
// most 10) and sign[i] (the sign as bit 31) are what plain_value() takes.
__attribute__((target("avx512f,avx512bw,avx512cd,avx512dq,avx512vl"))) uint32_t plain_oct(
    const char* text, const int32_t* d, uint32_t* m, int32_t* k, uint32_t* sign) {
  // The masked forms, with every lane taken: the plain ones read an
  // undefined register that g++ 12 warns of.
  const __m512i v = _mm512_loadu_si512(text);
  const __m512i zero = _mm512_setzero_si512(), ones = _mm512_set1_epi8(-1);
  const __m512i x = _mm512_xor_si512(v, _mm512_set1_epi8('0'));
  // (No lambdas: they would not take the function's instruction sets.)
  const __mmask64 high = _mm512_testn_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(0xE0)));
  const __m512i nb = _mm512_movm_epi8(~_mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(0x10)));
  const __m512i dg = _mm512_movm_epi8(_mm512_cmple_epu8_mask(x, _mm512_set1_epi8(9)));
  const __m512i pt = _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(0x1E)));
  const __m512i mi = _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(0x1D)));
  const __m512i sg = _mm512_or_si512(mi, _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(0x1B))));
  const __m512i lnb = _mm512_and_si512(nb, _mm512_sub_epi64(zero, nb));
  const __m512i lpt = _mm512_and_si512(pt, _mm512_sub_epi64(zero, pt));
  const __m512i first = _mm512_sub_epi64(_mm512_maskz_slli_epi64(0xFF, lnb, 8), lnb);
  const __m512i one_pt = _mm512_sub_epi64(_mm512_maskz_slli_epi64(0xFF, lpt, 8), lpt);
  __m512i bad = _mm512_xor_si512(_mm512_or_si512(_mm512_or_si512(dg, pt), sg), nb);
  bad = _mm512_or_si512(bad, _mm512_and_si512(_mm512_add_epi64(nb, lnb), nb));
  bad = _mm512_or_si512(bad, _mm512_maskz_andnot_epi64(0xFF, first, sg));
  bad = _mm512_or_si512(bad, _mm512_maskz_andnot_epi64(0xFF, one_pt, pt));
  bad = _mm512_or_si512(bad, _mm512_maskz_andnot_epi64(0xFF, _mm512_movm_epi8(high), ones));
  const __mmask8 good = _mm512_cmpeq_epi64_mask(bad, zero);
  const __mmask8 blank = _mm512_cmpeq_epi64_mask(nb, zero);
  const __mmask8 digits = _mm512_test_epi64_mask(dg, dg);
  const __mmask8 point = _mm512_test_epi64_mask(pt, pt);
  const __mmask8 minus = _mm512_test_epi64_mask(mi, mi);
  // The digits' values, the point taken out, in pairs, fours and eights.
  __m512i w = _mm512_and_si512(x, dg);
  const __m512i below = _mm512_maskz_sub_epi64(point, lpt, _mm512_set1_epi64(1));
  w = _mm512_or_si512(_mm512_maskz_slli_epi64(0xFF, _mm512_and_si512(w, below), 8),
                      _mm512_maskz_andnot_epi64(0xFF, below, w));
  w = _mm512_add_epi64(_mm512_add_epi64(_mm512_maskz_slli_epi64(0xFF, w, 3), _mm512_maskz_slli_epi64(0xFF, w, 1)),
                       _mm512_maskz_srli_epi64(0xFF, w, 8));
  w = _mm512_madd_epi16(_mm512_and_si512(w, _mm512_set1_epi16(0x00FF)), _mm512_set1_epi32(100 | (1 << 16)));
  w = _mm512_add_epi64(_mm512_maskz_mul_epu32(0xFF, w, _mm512_set1_epi64(10000)),
                       _mm512_maskz_srli_epi64(0xFF, w, 32));
  // The power: 7 - P for a point at byte P, else 7 - last + d for the
  // last non-blank byte (a byte's index from the leading zeros of its
  // lowest, or highest, bit).
  const __m512i seven = _mm512_set1_epi64(7);
  const __m512i top = _mm512_set1_epi64(63);
  const __m512i P = _mm512_maskz_srli_epi64(0xFF, _mm512_sub_epi64(top, _mm512_lzcnt_epi64(lpt)), 3);
  const __m512i last = _mm512_maskz_srli_epi64(0xFF, _mm512_sub_epi64(top, _mm512_lzcnt_epi64(nb)), 3);
  const __m512i dd = _mm512_maskz_cvtepi32_epi64(0xFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d)));
  const __m512i kk = _mm512_mask_blend_epi64(point, _mm512_add_epi64(_mm512_sub_epi64(seven, last), dd),
                                             _mm512_sub_epi64(seven, P));
  const __mmask8 small = _mm512_cmplt_epu64_mask(w, _mm512_set1_epi64(int64_t{1} << 24));
  const __mmask8 power = _mm512_cmple_epu64_mask(kk, _mm512_set1_epi64(10));
  const __mmask8 plain = static_cast<__mmask8>((good & digits & small & power) | blank);
  // Blank fields: zero, power 0, no sign; fields not plain: zeros too.
  const __mmask8 number = static_cast<__mmask8>(plain & ~blank);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(m),
                      _mm512_maskz_cvtepi64_epi32(0xFF, _mm512_maskz_mov_epi64(number, w)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(k),
                      _mm512_maskz_cvtepi64_epi32(0xFF, _mm512_maskz_mov_epi64(number, kk)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sign),
                      _mm256_maskz_mov_epi32(static_cast<__mmask8>(number & minus),
                                             _mm256_set1_epi32(static_cast<int32_t>(0x80000000u))));
  _mm256_zeroupper();
  return plain;
}

bool offers_plain_oct() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl");
}
#endif

// The real of a plain field into *out: digits m with k of them after the
// point. A real of at most 8 significant digits below 2^24 and at most 10
// decimals is m / 10^k with both exact in single precision, so the one
// rounded division is the correctly rounded value that the general parse
// gives. False (nothing stored) for any other.
inline bool plain_real(uint32_t m, int32_t k, bool neg, void* out) {
  if (m >= (1u << 24) || static_cast<uint32_t>(k) > 10) return false;
  static constexpr float kTens[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  // The sign by its bit: a branch on it would be mispredicted half the
  // time on data of both signs.
  const float v = static_cast<float>(m) / kTens[k];
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  b ^= static_cast<uint32_t>(neg) << 31;
  std::memcpy(out, &b, sizeof b);
  return true;
}

// plain_real() of a field known to be in its range: m below 2^24, k at
// most 10, the sign as bit 31 of `sign`.
inline void plain_value(uint32_t m, int32_t k, uint32_t sign, float* out) {
  static constexpr float kTens[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  const float v = static_cast<float>(m) / kTens[k];
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  b ^= sign;
  std::memcpy(out, &b, sizeof b);
}

inline int32_t plain_int(uint32_t m, bool neg) {
  const int32_t v = static_cast<int32_t>(m);
  const int32_t s = -static_cast<int32_t>(neg);  // 0 or -1
  return (v ^ s) - s;
}

// The general parse of the fields of one card, as the walk reads them:
// every descriptor, every rule, and the messages that name the read, the
// card, the columns and the item.
class FieldParser {
 public:
  // Messages name the read `what`, or name(read) when `name` is given.
  FieldParser(std::string_view what, const ReadName* name = nullptr, size_t read = 0)
      : what_(what), name_(name), read_(read) {}

  // The card in hand, its number and the column where the next field
  // begins (from 0).
  void on_card(std::string_view card, int32_t number, size_t column) {
    card_ = card;
    card_number_ = number;
    pos_ = column;
  }
  // The number of list items of the read taken before the next.
  void set_item(size_t taken) { next_ = taken; }

  // One data descriptor into target t.
  void data(const EditOp& op, const Target& t) {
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

  [[noreturn]] void fail(const std::string& why) {
    throw RecordError("reading " + what() + ": card " + std::to_string(card_number_) + ": " + why);
  }

 protected:
  std::string what() const { return name_ ? (*name_)(read_) : std::string(what_); }

  std::string_view card_;
  int32_t card_number_ = 0;
  size_t pos_ = 0;
  size_t next_ = 0;

 private:
  // The next w columns; columns past the end of the line read as blanks.
  std::string field(int32_t w) {
    std::string f(static_cast<size_t>(w), ' ');
    if (pos_ < card_.size()) {
      size_t n = std::min(card_.size() - pos_, static_cast<size_t>(w));
      f.replace(0, n, card_.substr(pos_, n));
    }
    pos_ += w;
    return f;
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

  std::string_view what_;
  const ReadName* name_;
  size_t read_;
  size_t field_start_ = 0;
  int32_t scale_ = 0;
  bool zeros_ = false;
};

// One read operation of list items from the cards of a CardReader: the
// handler of the format walk, and the card-by-card reader of a planned
// format.
class Reader : public FieldParser {
 public:
  Reader(CardReader& in, std::span<const Target> items, std::string_view what)
      : FieldParser(what), in_(in), items_(items) {
    next_card();
  }

  bool items_left() const { return next_ < items_.size(); }
  void data(const EditOp& op) { FieldParser::data(op, items_[next_]); }
  void slash() { next_card(); }
  void revert() { next_card(); }

  // Reads the items by the format's planned fields, card by card, each
  // field by the plain parse or, when it is anything but a plain number of
  // the target's kind, by data() as the walk reads it.
  void read_planned(const Format& f) {
    const std::vector<EditOp>& ops = f.ops();
    const std::vector<Format::PlannedField>* plan = &f.first_card_plan();
    size_t at = 0;
    while (items_left()) {
      if (at == plan->size()) {
        revert();
        plan = &f.later_card_plan();
        at = 0;
      }
      const Format::PlannedField& pf = (*plan)[at++];
      const Target& t = items_[next_];
      pos_ = static_cast<size_t>(pf.column);
      uint32_t m;
      int32_t k;
      bool neg;
      if (t.kind == (pf.integer ? Target::Kind::Int : Target::Kind::Real) &&
          plain_field(card_.data(), card_.size(), pos_, static_cast<size_t>(pf.width), pf.decimals, !pf.integer, m,
                      k, neg)) {
        if (pf.integer) {
          *static_cast<int32_t*>(t.p) = plain_int(m, neg);
          ++next_;
          continue;
        }
        if (plain_real(m, k, neg, t.p)) {
          ++next_;
          continue;
        }
      }
      data(ops[static_cast<size_t>(pf.op)]);
    }
  }

 private:
  void next_card() {
    if (!in_.next(&buffer_)) {
      throw RecordError("reading " + what() + ": the deck ends after card " + std::to_string(in_.card_number()));
    }
    on_card(buffer_, in_.card_number(), 0);
  }

  CardReader& in_;
  std::span<const Target> items_;
  std::string buffer_;
};

// Cards split from the deck ahead of their parse, one after the other in
// one piece of memory. A failure of the card reader (the deck's end, a
// line too long, a stream that failed) ends the block where it met it and
// is kept, to be raised only once every card before it has been parsed.
class CardBlock {
 public:
  // Reads up to `cards` cards, fewer when the deck fails first or when the
  // cards hold `bytes` or more.
  void fill(CardReader& in, int64_t cards, size_t bytes) {
    text_.clear();
    ends_.clear();
    failure_ = nullptr;
    ended_ = false;
    first_number_ = in.card_number() + 1;
    while (static_cast<int64_t>(ends_.size()) < cards && text_.size() < bytes) {
      try {
        if (!in.append_next(&text_)) {
          ended_ = true;
          break;
        }
      } catch (...) {
        text_.resize(ends_.empty() ? 0 : ends_.back());
        failure_ = std::current_exception();
        break;
      }
      ends_.push_back(text_.size());
    }
  }

  int64_t size() const { return static_cast<int64_t>(ends_.size()); }
  // Whether the deck failed after the block's last card.
  bool failed() const { return ended_ || failure_ != nullptr; }
  std::string_view line(int64_t i) const {
    const size_t b = i == 0 ? 0 : ends_[static_cast<size_t>(i - 1)];
    return std::string_view(text_).substr(b, ends_[static_cast<size_t>(i)] - b);
  }
  int32_t number(int64_t i) const { return first_number_ + static_cast<int32_t>(i); }
  // Raises the failure after the last card: `what` names the read that
  // needed the next card.
  [[noreturn]] void raise(const std::string& what) const {
    if (failure_) std::rethrow_exception(failure_);
    throw RecordError("reading " + what + ": the deck ends after card " + std::to_string(first_number_ - 1 + size()));
  }

 private:
  std::string text_;
  std::vector<size_t> ends_;
  std::exception_ptr failure_;
  bool ended_ = false;
  int32_t first_number_ = 1;
};

// The reads of a read_reals() call, card by card: card c (from 0, over
// all the reads) of read r holds its values from `first` + (c - 1) x
// `later` (from 0 on its first card).
class PlannedReads {
  static constexpr int32_t kRun = 64;

 public:
  PlannedReads(const Format& f, std::span<const RealRead> reads, std::ptrdiff_t stride, const ReadName& name)
      : f_(f), reads_(reads), stride_(stride), name_(name), starts_(reads.size() + 1, 0) {
    for (size_t r = 0; r < reads.size(); ++r)
      starts_[r + 1] = starts_[r] + f.planned_cards(std::max<int32_t>(reads[r].count, 0));
  }

  int64_t cards() const { return starts_.back(); }
  // The first card of read r.
  int64_t start(size_t r) const { return starts_[r]; }
  // The read that holds card c.
  size_t read_of(int64_t c) const {
    return static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), c) - starts_.begin() - 1);
  }
  std::string name(int64_t c) const { return name_(read_of(c)); }

  // Parses cards [from, to) of the reads, line from - `base` of `block`
  // onwards; throws the first error among them.
  void parse(const CardBlock& block, int64_t base, int64_t from, int64_t to) const {
    const std::vector<Format::PlannedField>& first = f_.first_card_plan();
    const std::vector<Format::PlannedField>& later = f_.later_card_plan();
    const int32_t n1 = static_cast<int32_t>(first.size()), n2 = static_cast<int32_t>(later.size());
    size_t r = read_of(from);
    for (int64_t c = from; c < to; ++c) {
      while (c >= starts_[r + 1]) ++r;
      const int64_t q = c - starts_[r];
      const int32_t count = reads_[r].count;
      const int32_t v0 = q == 0 ? 0 : n1 + static_cast<int32_t>(q - 1) * n2;
      const int32_t n = std::min(q == 0 ? n1 : n2, count - v0);
      const Format::PlannedField* plan = q == 0 ? first.data() : later.data();
      const std::string_view line = block.line(c - base);
      float* const out = reads_[r].first + static_cast<std::ptrdiff_t>(v0) * stride_;
      // The card's fields in runs of kRun: first every plain field's digits,
      // then their divisions one after the other (independent of each
      // other and of the parse, so they overlap), then the general parse of
      // the other fields in order, whose first error is the card's.
      for (int32_t a0 = 0; a0 < n; a0 += kRun) {
        const int32_t a1 = std::min(n, a0 + kRun);
        uint32_t digits[kRun], signs[kRun];
        int32_t tens[kRun];
        uint64_t general = 0;
        for (int32_t a = a0; a < a1; ++a) {
          const Format::PlannedField& pf = plan[a];
#if defined(__x86_64__)
          // Eight fields of 8 columns that the line holds whole: at once.
          if (oct_ && a + 8 <= a1 && eight_wide(plan + a, line.size())) {
            int32_t d8[8];
            for (int32_t i = 0; i < 8; ++i) d8[i] = plan[a + i].decimals;
            const uint32_t ok = plain_oct(line.data() + pf.column, d8, digits + (a - a0), tens + (a - a0),
                                          signs + (a - a0));
            general |= static_cast<uint64_t>(~ok & 0xFFu) << (a - a0);
            a += 7;
            continue;
          }
#endif
#if defined(__SSE2__)
          // Two fields of 8 columns that the line holds whole: both at once.
          if (a + 1 < a1 && pf.width == 8 && plan[a + 1].width == 8 && !pf.integer && !plan[a + 1].integer &&
              static_cast<size_t>(std::max(pf.column, plan[a + 1].column)) + 8 <= line.size()) {
            uint64_t lo, hi, m2[2];
            std::memcpy(&lo, line.data() + pf.column, 8);
            std::memcpy(&hi, line.data() + plan[a + 1].column, 8);
            int32_t k2[2];
            bool neg2[2];
            const uint32_t ok = plain_pair(_mm_set_epi64x(static_cast<int64_t>(hi), static_cast<int64_t>(lo)),
                                           pf.decimals, plan[a + 1].decimals, m2, k2, neg2);
            for (int32_t i = 0; i < 2; ++i) {
              const bool plain = ((ok >> i) & 1) != 0 && m2[i] < (1u << 24) && static_cast<uint32_t>(k2[i]) <= 10;
              digits[a + i - a0] = plain ? static_cast<uint32_t>(m2[i]) : 0;
              tens[a + i - a0] = plain ? k2[i] : 0;
              signs[a + i - a0] = static_cast<uint32_t>(plain && neg2[i]) << 31;
              general |= static_cast<uint64_t>(!plain) << (a + i - a0);
            }
            ++a;
            continue;
          }
#endif
          uint32_t m;
          int32_t k;
          bool neg;
          const bool plain = !pf.integer &&
                             plain_field(line.data(), line.size(), static_cast<size_t>(pf.column),
                                         static_cast<size_t>(pf.width), pf.decimals, true, m, k, neg) &&
                             m < (1u << 24) && static_cast<uint32_t>(k) <= 10;
          digits[a - a0] = plain ? m : 0;
          tens[a - a0] = plain ? k : 0;
          signs[a - a0] = static_cast<uint32_t>(plain && neg) << 31;
          general |= static_cast<uint64_t>(!plain) << (a - a0);
        }
        for (int32_t a = a0; a < a1; ++a) plain_value(digits[a - a0], tens[a - a0], signs[a - a0], out + a * stride_);
        for (; general != 0; general &= general - 1) {
          const int32_t a = a0 + __builtin_ctzll(general);
          const Format::PlannedField& pf = plan[a];
          FieldParser parser(std::string_view(), &name_, r);
          parser.on_card(line, block.number(c - base), static_cast<size_t>(pf.column));
          parser.set_item(static_cast<size_t>(v0 + a));
          parser.data(f_.ops()[static_cast<size_t>(pf.op)], Target(out + a * stride_));
        }
      }
    }
  }

 private:
  const Format& f_;
  std::span<const RealRead> reads_;
  std::ptrdiff_t stride_;
  // Whether fields plan[0 .. 8) are reals of 8 columns one after the
  // other that a line of `size` columns holds whole.
  static bool eight_wide(const Format::PlannedField* plan, size_t size) {
    if (static_cast<size_t>(plan[0].column) + 64 > size) return false;
    for (int32_t i = 0; i < 8; ++i)
      if (plan[i].width != 8 || plan[i].integer || plan[i].column != plan[0].column + 8 * i) return false;
    return true;
  }

  const ReadName& name_;
  std::vector<int64_t> starts_;
#if defined(__x86_64__)
  bool oct_ = offers_plain_oct();
#endif
};

// Cards split at a time on one thread: a block that stays in the cache.
constexpr int64_t kBlockCards = 256;
constexpr int32_t kPartsPerThread = 4;
constexpr size_t kReadsTogether = 16;
// A block's cards stop being added once they hold this many bytes.
constexpr size_t kBlockBytes = size_t{16} << 20;

}  // namespace

void read(CardReader& in, const Format& f, std::span<const Target> items, std::string_view what) {
  Reader r(in, items, what);
  if (!f.first_card_plan().empty())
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

void read_reals(CardReader& in, const Format& f, std::span<const RealRead> reads, std::ptrdiff_t stride,
                const ReadName& name, const ReadThreads& threads) {
  if (f.first_card_plan().empty()) {
    std::vector<Target> items;
    for (size_t r = 0; r < reads.size(); ++r) {
      items.clear();
      for (int32_t j = 0; j < reads[r].count; ++j) items.emplace_back(reads[r].first + j * stride);
      read(in, f, items, name(r));
    }
    return;
  }
  const PlannedReads planned(f, reads, stride, name);
  const int64_t total = planned.cards();
  const int32_t T = threads.run && total >= threads.min_cards ? std::max(threads.threads, 1) : 1;
  if (T == 1) {
    CardBlock block;
    for (int64_t at = 0; at < total;) {
      block.fill(in, std::min(total - at, kBlockCards), kBlockBytes);
      const int64_t got = block.size();
      planned.parse(block, at, at, at + got);
      at += got;
      if (at < total && block.failed()) block.raise(planned.name(at));
    }
    return;
  }

  // On threads: this thread splits the cards of the next block from the
  // deck while the others parse the block before it. Blocks and parts
  // begin at a read whose number is a multiple of kReadsTogether (or where
  // the block before ended): reads next to each other may fill
  // neighbouring places (the rows of a matrix stored by columns), which one
  // cache line holds, and a line written by two threads at once goes back
  // and forth between them.
  const auto group_after = [&](int64_t card, int64_t cards) {
    size_t r = (planned.read_of(card) / kReadsTogether + 1) * kReadsTogether;
    while (r < reads.size() && planned.start(r) < card + cards) r += kReadsTogether;
    return r < reads.size() ? planned.start(r) : total;
  };
  const int32_t parts = T * kPartsPerThread;
  std::vector<std::exception_ptr> errors;
  std::vector<int64_t> cuts;
  std::array<CardBlock, 2> blocks;
  std::exception_ptr split_error;
  blocks[0].fill(in, group_after(0, std::max<int64_t>(threads.block_cards, 1)), kBlockBytes);
  int64_t at = 0;
  for (size_t cur = 0; at < total; cur ^= 1) {
    const CardBlock& block = blocks[cur];
    CardBlock& next = blocks[cur ^ 1];
    const int64_t got = block.size(), end = at + got;
    const bool more = end < total && !block.failed();
    cuts.assign(1, at);
    for (int64_t c = group_after(at, got / parts); c < end; c = group_after(c, got / parts)) cuts.push_back(c);
    cuts.push_back(end);
    const int32_t used = static_cast<int32_t>(cuts.size()) - 1;
    errors.assign(static_cast<size_t>(used) + 1, nullptr);
    const std::function<void(int32_t)> job = [&](int32_t p) {
      if (p == 0) {
        if (!more) return;
        try {
          next.fill(in, group_after(end, std::max<int64_t>(threads.block_cards, 1)) - end, kBlockBytes);
        } catch (...) {
          split_error = std::current_exception();
        }
        return;
      }
      try {
        planned.parse(block, at, cuts[static_cast<size_t>(p - 1)], cuts[static_cast<size_t>(p)]);
      } catch (...) {
        errors[static_cast<size_t>(p)] = std::current_exception();
      }
    };
    threads.run(used + 1, job);
    for (std::exception_ptr& e : errors)
      if (e) std::rethrow_exception(e);
    if (end < total && block.failed()) block.raise(planned.name(end));
    if (split_error) std::rethrow_exception(split_error);
    at = end;
  }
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
