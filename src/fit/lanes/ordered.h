// Internal to the fitting: running single-precision sums of terms that are
// never negative, formed exactly as the chain s = s + x_1, s = s + x_2, ...
// forms them, bit for bit, without adding one term after the other.
//
// Why it is exact. Let s be positive, normal, with biased exponent E, so
// s = M * u with u = 2^(E - 150) and M an integer, 2^23 <= M < 2^24; every
// float in [2^(E-127), 2^(E-126)) is an integer times u. Let x >= 0 be a
// term and q = x / u (a power-of-two scaling, so exact unless it underflows,
// and then q < 2^-126, far below 1/2, and nothing below is changed by it).
// If M + floor(q) < 2^24 the exact sum v = (M + q) * u lies below
// 2^(E-126), so the correctly rounded sum is R * u, R the integer nearest
// M + q, the even one on a tie (at 2^24 - 1/2 that is 2^24: the rounded
// sum 2^(E-126) is the next binade's first float, which is also 2^24 * u).
// As M is an integer, R = M + d(q) with d(q) the integer nearest q when
// q is not a tie, and on a tie (q = m + 1/2) d = m when M + m is even,
// m + 1 when it is odd. So within one binade each addition moves M by an
// amount decided by the term and u alone, but on ties by the parity of M
// as well, and after a tie M is even.
//
// Over a run of terms x_1 .. x_n the chain stays in the binade as long as
// every step has M_i + floor(q_i) < 2^24. Since M_(i+1) = M_i + d_i >=
// M_i + floor(q_i) and the M_i only grow, it is enough that
// M_1 + sum d_i < 2^24: then the chain ends at (M_1 + sum d_i) * u. The
// sum of the d_i is a sum of integers, the same in any order; on a run with
// ties it is formed once for each parity of M_1 in the terms' order
// (Tally::k[p]). A run that would reach the next binade, a term that is
// negative, infinite or NaN, a q of 2^23 or more (then M + floor(q) >= 2^24
// anyway), or a sum that is zero, subnormal, below 2^-103 (where u is no
// normal float) or not finite is added term by term in order instead, as the
// chain adds it. So the result is the chain's in every case.
//
// The tallies of different runs and different binades are independent, so
// threads can form them ahead of the chain, each for the binade it expects
// the sum to be in at the run's start; the one thread that carries the sum
// checks the binade and adds a whole run in a few integer operations, or
// tallies it again for the binade it finds, or adds it term by term.
#pragma once

#include <cstdint>
#include <cstring>

#include "fit/lanes/lanes.h"

namespace talvoren::ordered {

// The increments of a run of terms in the units of one binade.
struct Tally {
  int32_t E = -1;       // the binade, -1: none formed
  bool regular = true;  // every q in [0, 2^23): none negative, huge, inf or NaN
  bool ties = false;    // some q is m + 1/2
  uint64_t k[2] = {0, 0};  // sum of the d_i for M_1 even, odd
};

// The biased exponent of s when runs can be added to it in whole, else -1.
inline int32_t binade(float s) {
  uint32_t b;
  std::memcpy(&b, &s, sizeof b);
  const int32_t E = static_cast<int32_t>(b >> 23);  // the sign bit makes it 256 or more
  return E >= 24 && E <= 254 ? E : -1;
}

// 1 / u = 2^(150 - E) for binade(s) = E.
inline float unit_inverse(int32_t E) {
  const uint32_t b = static_cast<uint32_t>(150 - E + 127) << 23;
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// One term of a run in its order, for both parities of M_1; sets the flags.
inline void tally_step(float x, float inv, Tally& t) {
  const float q = x * inv;
  if (!(q >= 0.0f && q < 8388608.0f)) {
    t.regular = false;
    return;
  }
  const uint64_t m = static_cast<uint64_t>(q);  // floor: q >= 0
  const float f = q - static_cast<float>(m);    // exact: q < 2^23
  if (f < 0.5f) {
    t.k[0] += m;
    t.k[1] += m;
  } else if (f > 0.5f) {
    t.k[0] += m + 1;
    t.k[1] += m + 1;
  } else {
    t.ties = true;
    for (uint64_t p = 0; p < 2; ++p) t.k[p] += m + ((p + t.k[p] + m) & 1u);
  }
}

// Adds a run's tally to s when s is in the tally's binade and the run stays
// in it; false, s untouched, otherwise.
inline bool add_tally(float& s, const Tally& t) {
  if (!t.regular || t.E < 0 || binade(s) != t.E) return false;
  uint32_t b;
  std::memcpy(&b, &s, sizeof b);
  const uint64_t M = (b & 0x7fffffu) | 0x800000u;
  const uint64_t R = M + t.k[M & 1u];
  if (R >= (uint64_t{1} << 24)) return false;
  // R * u, exact: R < 2^24 and the product is normal.
  const uint32_t ub = static_cast<uint32_t>(t.E - 150 + 127) << 23;
  float u;
  std::memcpy(&u, &ub, sizeof u);
  s = static_cast<float>(R) * u;
  return true;
}

// A tally of the contiguous terms x[0 .. n) for binade E, the order free,
// through the kernels' vector tally; runs with ties are tallied again in
// this order.
void tally_span(const lanes::Kernels& k, const float* x, int64_t n, int32_t E, Tally& t);

// The chain's sum of x[0 .. n) from s, runs of `run` terms at a time, each
// tallied on this thread for the binade of the sum at its start: the same
// bits as adding x[0], x[1], ... one after the other to s.
float ordered_sum(const lanes::Kernels& k, const float* x, int64_t n, float s = 0.0f, int64_t run = 1024);

// The reference: one term after the other.
float chain_sum(const float* x, int64_t n, float s = 0.0f);

}  // namespace talvoren::ordered
