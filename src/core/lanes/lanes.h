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
//   Z   the full symmetric matrices by blocks of kLanes stimuli (kept
//       only with the classic sums): with i = c * kLanes + l, y_k(i, j) at
//       ((c * N + j) * S + k) * kLanes + l for c < ceil(N / kLanes), the
//       places of i >= N 0, followed by kPad readable reals.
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
  // from 0; y_k(i, j) = y_k(j, i) read from Z when it is not null (the
  // classic sums keep it), else from YL (S subjects, NTRI cells); o is the
  // other stimulus block by padded columns, a1T block 1 transposed.
  void (*rhs23)(const float* Z, const float* YL, int64_t NTRI, int32_t S, int32_t N, const float* o, int32_t ldo,
                const float* a1T, int32_t r, int32_t i0, int32_t t0, int32_t tn, float* AA, int32_t ldAA);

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

  // The fit measures' sums of subjects k in [k0, k0 + n), n <= kLanes, in
  // double precision, lanes over subjects, N stimuli: the data as for rhs1,
  // PT the products of `products` for the configuration whose sums are
  // formed, a1 block 1 by columns (k, t) at t * lda1 + k, readable up to
  // k0 + kLanes. Over the cells in packed order, h(i, j) and then, off the
  // diagonal, h(j, i), each fitted value formed in single precision (h(i, j)
  // = sum over t of PT[q * 2r + t] * a1(k, t) from 0, h(j, i) the same of
  // PT[q * 2r + r + t]) and then, with y, taken exactly as a double:
  // SSR += (y - h)^2, SYH += h^2, SXY += y h, from 0, one double operation
  // at a time. out[3 k + c], c = 0 SSR, 1 SYH, 2 SXY.
  void (*accurate_sums)(const float* Yk, int32_t ys, int32_t N, const float* PT, int32_t r, const float* a1,
                        int32_t lda1, int32_t k0, int32_t n, double* out);

  // rhs1 and rhs23 with the same terms in the same order, added in single
  // precision in blocks of at most 64 terms a lane (rhs1: 32 cells of the
  // packed order; rhs23: 64 subjects of one j), every block's sum added to
  // a double from 0 in turn, the double rounded once into AA.
  void (*rhs1_accurate)(const float* Yk, int32_t ys, int32_t N, const float* PT, int32_t r, int32_t k0, int32_t n,
                        int32_t t0, int32_t tn, float* AA, int32_t ldAA);
  void (*rhs23_accurate)(const float* Z, const float* YL, int64_t NTRI, int32_t S, int32_t N, const float* o,
                         int32_t ldo, const float* a1T, int32_t r, int32_t i0, int32_t t0, int32_t tn, float* AA,
                         int32_t ldAA);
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
