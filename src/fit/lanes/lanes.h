// Internal to the fitting: the vector-lane kernels behind FitLanes. One
// source (kernels.inc) is compiled once per instruction set; every build
// holds the portable one, x86-64 builds also one for AVX2 and one for
// AVX-512F, chosen at run time by what the processor offers. All three do
// the same single-precision multiplications and additions in the same order
// on every lane (no fused multiply-add: the whole program is built with
// -ffp-contract=off), so the choice never changes a bit.
//
// Indices count from 0 here. Layouts:
//   Y   packed lower triangles, subject fastest: y_k(i, j), j <= i, at
//       (i * (i + 1) / 2 + j) * S + k.
//   Z   the full symmetric matrices by blocks of kLanes stimuli: with
//       i = c * kLanes + l, y_k(i, j) at ((c * N + j) * S + k) * kLanes + l
//       for c < ceil(N / kLanes), the places of i >= N 0, followed by kPad
//       readable reals.
//   cT  a block transposed: element (p, t) at p * r + t.
//   col a block by padded columns: element (p, t) at t * ld + p, with ld at
//       least the block's rows rounded up to kLanes plus kLanes, the pads 0.
//   AA  the right-hand sides: (p, t) at t * ldAA + p.
//   YL  the packed data by lane blocks of subjects: y_k(i, j), j <= i, with
//       k = b * kLanes + l and q = i * (i + 1) / 2 + j, at
//       (b * NTRI + q) * kLanes + l, the places of k >= S 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvoren::lanes {

constexpr int32_t kLanes = 16;  // reals per vector of the kernels
constexpr int32_t kPad = kLanes;

struct Kernels {
  const char* name;

  // Products of block 1's right-hand sides for triangle cells q in
  // [q0, q1): PT[q * 2r + t] = a3(j, t) * a2(i, t) and
  // PT[q * 2r + r + t] = a3(i, t) * a2(j, t) for cell q = (i, j).
  void (*products)(const float* cT2, const float* cT3, int32_t N, int32_t r, int64_t q0, int64_t q1, float* PT);

  // Block 1: AA(k, t) for k in [k0, k0 + n), n in {1, 2, 4, 8, 16}, t in
  // [t0, t0 + tn), tn <= 10: over the cells in packed order,
  // AA += P1 * y (off the diagonal) then AA += P2 * y, from 0. The data of
  // cell q, subject k0 + l, at Yk[q * ys + l] (Yk a lane block, below, or
  // Y + k0 with ys = S).
  void (*rhs1)(const float* Yk, int32_t ys, int32_t N, const float* PT, int32_t r, int32_t k0, int32_t n,
               int32_t t0, int32_t tn, float* AA, int32_t ldAA);

  // Blocks 2 and 3: AA(i, t) for i in [i0, min(i0 + kLanes, N)), t in
  // [t0, t0 + tn): over j then k, AA += (o(j, t) * y_k(i, j)) * a1(k, t),
  // from 0; o is the other stimulus block by padded columns, a1T block 1
  // transposed.
  void (*rhs23)(const float* Z, int32_t S, int32_t N, const float* o, int32_t ldo, const float* a1T, int32_t r,
                int32_t i0, int32_t t0, int32_t tn, float* AA, int32_t ldAA);

  // The terms of the two running sums of the fit measures for subject k,
  // rows i in [i0, i1): for the cell (i, j), j <= i, with h(i, j) = sum over t of
  // (a3(j, t) * a2(i, t)) * a1(k, t) from 0, and y = y_k(i, j),
  //   out[row[i] + j]             (y - h(i, j))^2
  //   out[row[i] + j + plane]     h(i, j)^2
  //   out[row[i] + j + 2 plane]   (y - h(j, i))^2
  //   out[row[i] + j + 3 plane]   h(j, i)^2
  // row[i] a multiple of kLanes with room for i + 1 rounded up to kLanes
  // places; the places of j > i in a row are written with what they may.
  // b2, b3 blocks 2 and 3 by padded columns (ld), a1T block 1 transposed.
  void (*terms)(const float* Z, int32_t S, int32_t N, const float* b2, const float* b3, int32_t ld,
                const float* a1T, int32_t r, int32_t k, int32_t i0, int32_t i1, const int64_t* row, int64_t plane,
                float* out);

  // The tally of the exact ordered sums (fit/lanes/ordered.h) of the terms
  // x[0 .. n), the order free: *k += the sum of the integers nearest
  // x[i] * inv (the even one on a tie); *flags |= 1 when some x[i] * inv
  // is a tie, |= 2 when some is not in [0, 2^23) (those add nothing to *k).
  void (*tally)(const float* x, int64_t n, float inv, uint64_t* k, int32_t* flags);

  // The terms of `terms` for subjects k in [k0, k0 + n), n <= kLanes (the
  // data as for rhs1), not
  // stored but tallied at once, run by run, as `tally` tallies them, lanes
  // over subjects: the fitted values from the products PT (those of `products`
  // for the configuration whose sums are formed, h(i, j) = sum over t of
  // PT[q * 2r + t] * a1(k, t) from 0, h(j, i) the same of PT[q * 2r + r + t]),
  // a1 block 1 by columns (k, t) at t * lda1 + k, readable up to
  // k0 + kLanes. Run g is rows run_rows[g] .. run_rows[g + 1] - 1; its sum c
  // (0 SSR, 1 SYH) of subject k is tallied with inv[(2g + c) * S + k] (read
  // up to k0 + kLanes) into cnt and flg at the same place (flg 1 a tie, 2 a
  // term out of range).
  void (*sum_tallies)(const float* Yk, int32_t ys, int32_t S, const float* PT, int32_t r, const float* a1,
                      int32_t lda1, int32_t k0, int32_t n, const int32_t* run_rows, int32_t runs, const float* inv,
                      uint64_t* cnt, int32_t* flg);

  // The fit measures' sums of subjects k in [k0, k0 + n), n <= kLanes, in
  // double precision, lanes over subjects (the data, the products PT and
  // block 1 as for sum_tallies, N stimuli): over the cells in packed order, h(i, j)
  // and then, off the diagonal, h(j, i), each fitted value formed in single
  // precision as sum_tallies forms it and then, with y, taken exactly as a
  // double: SSR += (y - h)^2, SYH += h^2, SXY += y h, from 0, one double
  // operation at a time. out[3 k + c], c = 0 SSR, 1 SYH, 2 SXY.
  void (*accurate_sums)(const float* Yk, int32_t ys, int32_t N, const float* PT, int32_t r, const float* a1,
                        int32_t lda1, int32_t k0, int32_t n, double* out);

  // rhs1 and rhs23 with the same terms in the same order, added in single
  // precision in blocks of at most 64 terms a lane (rhs1: 32 cells of the
  // packed order; rhs23: 64 subjects of one j), every block's sum added to
  // a double from 0 in turn, the double rounded once into AA.
  void (*rhs1_accurate)(const float* Yk, int32_t ys, int32_t N, const float* PT, int32_t r, int32_t k0, int32_t n,
                        int32_t t0, int32_t tn, float* AA, int32_t ldAA);
  void (*rhs23_accurate)(const float* Z, int32_t S, int32_t N, const float* o, int32_t ldo, const float* a1T,
                         int32_t r, int32_t i0, int32_t t0, int32_t tn, float* AA, int32_t ldAA);
};

const Kernels& portable();
// The instruction set named ("avx512", "avx2", "portable"), or the widest
// this processor offers when the name is empty; std::invalid_argument when
// the processor does not offer it.
const Kernels& named(const char* name);
#if defined(TALVOREN_LANES_X86)
const Kernels& avx2();
const Kernels& avx512();
#endif

}  // namespace talvoren::lanes
