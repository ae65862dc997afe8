// Fitting: the starting stimulus configuration, the alternating least-squares
// iterations of the weighted Euclidean model with over-relaxation and a
// Cholesky-based inverse, and the fit measures with their history.
//
// Configuration layout in A for DIM = r: block k (1 subject weights, 2 and 3
// the two stimulus matrices), dimension t, row i at
// A[((k - 1) * r + (t - 1)) * NMAX + (i - 1)]. Block 1 uses rows 1 to NSUB,
// blocks 2 and 3 rows 1 to NSTIM.
//
// Data layout in Y: one packed lower triangle with diagonal per subject, the
// subject index fastest: cell (i, j), j <= i, of subject k at
// Y[(i * (i - 1) / 2 + j - 1) * NSUB + (k - 1)].
//
// Work layout in AA: leading dimension NMAX, AA(p, t) at
// AA[(t - 1) * NMAX + (p - 1)].
//
// Packed symmetric matrices R and RINV (r <= 10): element (t, u), u <= t, at
// [t * (t - 1) / 2 + u - 1], 55 places.
//
// Report messages that stop the run (one record on ctx.out, then
// report_stop; lines already written stay):
//   "0R CANNOT BE INVERTED"                  R of an update is not positive
//                                            definite
//   "0ZERO SUM OF SQUARES - CORRELATION CANNOT BE COMPUTED"
//                                            FSS x SYH is zero when CORR is
//                                            formed (no fitted value or no
//                                            data value differs from zero)
//   "0FIT MEASURES ARE NOT FINITE - ITERATIONS ABANDONED"
//                                            CORR, VAF or LOSS overflowed or
//                                            is undefined; nothing of that
//                                            iteration is printed
//   "0MATRIX OF SUBJECT nnnn IS ALL ZERO - CANNOT BE NORMALIZED"
//                                            SSQDAT with IRDATA -4 or -5
//   "0SUM OF SQUARES OF SUBJECT nnnn EXCEEDS THE RANGE OF REAL NUMBERS"
//                                            SSQDAT, any IRDATA, before the
//                                            table is printed
// nnnn is the subject's number right-aligned in 4 columns behind a blank.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "context/context.h"

namespace talvoren {

// Fits the model for r = DIM dimensions: obtains and prints the starting
// configuration (STCONF), iterates (blocks 1, 2, 3 updated in turn and
// over-relaxed by 1.5) until LOSS improves by no more than CRIT from
// iteration 2 on or ITMAX is reached, printing the history, then makes
// block 2 equal to block 3, refits block 1 and prints the FINAL line.
// ITZERO = 1 (ITMAX = 0) fits block 1 once to the start and reports it as
// FINAL, blocks 2 and 3 staying as started.
//
// On the first pass (LATER = 0) sets ctx.FSS = NSUB and, when |IRDATA| is 4
// or 5, runs SSQDAT, which may rescale Y (IRDATA -4, -5). Later passes use
// ctx.FSS as the first pass left it. IRN is the start option of STCONF and
// may be multiplied by 11 in place (pass ctx.par.IRN). IPUNCH >= 2 punches
// the unnormalized matrices after iterations 10, 20, ... and the last.
//
// Requires 1 <= DIM <= 10 (0 or less reaches the zero-sum-of-squares
// message), NSIZE = {NSUB, NSTIM, NSTIM}, NSUB and NSTIM <= NMAX,
// NTRI = NSTIM * (NSTIM + 1) / 2, Y.size() >= NSUB * NTRI,
// A.size() >= 3 * DIM * NMAX and AA.size() >= NMAX * DIM (and >= NSUB when
// SSQDAT runs). DIM above 10 or a piece too small throws std::logic_error
// before anything is changed or written.
//
// On return block 1 holds the final weights, blocks 2 and 3 the stimulus
// matrix, VAF the VAF of the FINAL line. AA is overwritten. Stops the run
// with one of the messages above; then A is as the failing step left it.
// Record errors of the start read from the deck propagate as RecordError.
//
// The right-hand sides and the fit measures are computed by FitLanes with
// up to ctx.threads threads; the results are those of the reference loops
// (reference_rhs, FITMES) to the bit. While the sums of an iteration's fit
// measures are formed, the next iteration is computed on a copy of the
// three blocks, which replaces them only when the history goes on; a
// failure in it ("0R CANNOT BE INVERTED") is reported after the line of
// the iteration before, as one iteration after the other would. The work
// of FitLanes and the copy are allocated once, before the first iteration;
// inside the iterations only the records written allocate.
void ALSFIT(RunContext& ctx, std::span<float> Y, int32_t NSUB, int32_t NSTIM, int32_t NTRI, std::span<float> A,
            int32_t NMAX, int32_t DIM, const std::array<int32_t, 3>& NSIZE, int32_t IRDATA, int32_t ITZERO,
            int32_t ITMAX, float CRIT, int32_t& IRN, int32_t LATER, float& VAF, std::span<float> AA,
            int32_t IPUNCH);

// Puts the starting configuration into blocks 2 and 3 of A and prints block
// 2 ("0INITIAL STIMULUS MATRIX", one row per dimension).
//   LATER = 1: block 2 kept as the pass driver left it, copied to block 3.
//   IRN = 0:   a format card and DIM groups of cards read from ctx.in into
//              block 2, copied to block 3; with ctx.given_start, that
//              matrix in place of the cards (nothing is read).
//   otherwise: RANCON fills blocks 2 and 3 with different random values.
// Requires DIM >= 0, NSTIM <= NMAX, A.size() >= 3 * DIM * NMAX. A bad format
// card, a bad value or the end of the deck throws RecordError; block 2 may
// then be partly read. Rows beyond NSTIM are untouched.
void STCONF(RunContext& ctx, std::span<float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM, int32_t& IRN,
            int32_t LATER);

// Random start: IRN below 100 becomes 11 x IRN in place; IRN draws are
// discarded (none when IRN < 1); then blocks 2 and 3, dimension by
// dimension, stimulus fastest, receive RANUNI(ctx) - 0.5.
// Requires |IRN| < 195225786 when IRN < 100, A.size() >= 3 * DIM * NMAX.
void RANCON(RunContext& ctx, std::span<float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM, int32_t& IRN);

// One draw of the program's generator: ctx.RSTATE = 5 x RSTATE mod 8192,
// fifteen times; returns RSTATE / 8192.0, strictly between 0 and 1. From
// RSTATE = 1 the draws repeat after 2048.
float RANUNI(RunContext& ctx);

// Inverts the packed symmetric positive definite n x n matrix R.
// On entry R holds the matrix; on exit R holds its Cholesky factor L
// (R = L Lt) by rows with the reciprocals of L's diagonal in the diagonal
// places, and RINV the inverse, packed the same way. The factor's sums are
// formed in double precision. Requires 0 <= n <= 10.
// IERR = 0 on success; 129 when a pivot is not positive: R is then partly
// factored and RINV untouched.
void SPDINV(std::array<float, 55>& R, int32_t n, std::array<float, 55>& RINV, int32_t& IERR);

// Solves (L Lt) z = v for the factor T made by SPDINV; z replaces v(1..n).
// Forward then back substitution, the sums formed in double precision and
// every v(i) stored in single precision. Requires v.size() >= n, 0 <= n <= 10.
void CHSOLV(const std::array<float, 55>& T, int32_t n, std::span<float> v);

// Sums of squares of correlation or covariance data (|IRDATA| 4 or 5).
// For each subject k, SUBSS(k) = 2 x (squares below the diagonal) +
// (squares of the diagonal), stored in AA[k - 1].
//   IRDATA <= 0: every subject's NTRI values are scaled by 1 / sqrt(SUBSS(k))
//                and FSS = NSUB; nothing is printed.
//   IRDATA >  0: FSS = the sum of the SUBSS(k); Y unchanged; the table
//                "0SUM OF SQUARES OF UNNORMALIZED CORR. OR COVAR. MATRICES"
//                is printed, ten values a line behind the first index.
// Requires NTRI = NSTIM * (NSTIM + 1) / 2, Y.size() >= NSUB * NTRI,
// AA.size() >= NSUB. Stops the run with the SSQDAT messages above: a
// non-finite SUBSS (nothing printed) or, when normalizing, a
// zero one (subjects before it already scaled).
void SSQDAT(RunContext& ctx, std::span<float> Y, int32_t NSUB, int32_t NTRI, std::span<float> AA, int32_t NSTIM,
            float& FSS, int32_t IRDATA);

// The fit measures of the configuration in A against the data in Y, over
// the full matrices of all subjects (both fitted values of every
// off-diagonal pair): CORR = SXY / sqrt(FSS x SYH) about zero, VAF = CORR
// squared, LOSS = SSR / NSUB. Requires A.size() >= 3 * DIM * NMAX,
// Y.size() >= NSUB * NSTIM * (NSTIM + 1) / 2. Stops the run with the
// zero-sum-of-squares or the not-finite message, the outputs untouched.
void FITMES(RunContext& ctx, std::span<const float> Y, std::span<const float> A, int32_t NMAX, int32_t NSUB,
            int32_t NSTIM, int32_t DIM, float FSS, float& CORR, float& VAF, float& LOSS);

// The two running sums of FITMES, in its order: subject k, row i, column
// j <= i; for each cell first the fitted value h(i, j), then, off the
// diagonal, h(j, i); SSR adds (y - h)^2 and SYH adds h^2, from 0, with
// h(i, j) = sum over t of (a(j, t, 3) * a(i, t, 2)) * a(k, t, 1).
// Requires what FITMES requires.
void reference_sums(std::span<const float> Y, std::span<const float> A, int32_t NMAX, int32_t NSUB, int32_t NSTIM,
                    int32_t DIM, float& SSR, float& SYH);

// CORR, VAF and LOSS from the sums, with FITMES's messages: the outputs are
// set only when no message stops the run.
void fit_measures(RunContext& ctx, float SSR, float SYH, float FSS, int32_t NSUB, float& CORR, float& VAF,
                  float& LOSS);

// The right-hand sides of the least-squares update of block w (1, 2 or 3)
// into AA(p, t), p = 1 .. NSUB for w = 1 and 1 .. NSTIM otherwise, each a
// sum from 0 in this order:
//   w = 1: over the cells (i, j), j <= i, of subject p's triangle, first
//          (a(j, t, 3) * a(i, t, 2)) * y when i != j, then
//          (a(i, t, 3) * a(j, t, 2)) * y;
//   w = 2, 3: over j = 1 .. NSTIM, then k = 1 .. NSUB,
//          (a(j, t, o) * y_k(p, j)) * a(k, t, 1), o = 5 - w.
// Only the places named are written. Requires the layouts above,
// A.size() >= 3 * DIM * NMAX, AA.size() >= NMAX * DIM.
void reference_rhs(int32_t w, std::span<const float> Y, std::span<const float> A, std::span<float> AA,
                   int32_t NSUB, int32_t NSTIM, int32_t NMAX, int32_t DIM);

// The fitting's kernels for one pass: the right-hand sides and the sums of
// reference_rhs and reference_sums with the same bits, every sum carried
// whole in one vector lane of one thread.
//
// Made once per pass from the data as fitted: it keeps a copy of the full
// matrices with the stimulus fastest, in blocks of 16 stimuli (NSUB x
// NSTIM x NSTIM reals, NSTIM rounded up to 16 once), work for the
// configuration and products (about 3 x NMAX x DIM and NSTIM x (NSTIM + 1)
// x DIM reals), room for the terms of the fit measures' sums (about
// 2 x NSTIM x NSTIM reals for each of 1 subject on one thread, 6 on more)
// and a pool of `threads` threads (below 1 counts as 1; ALSFIT passes
// threads_for(..., ctx.threads)), all allocated here; rhs() and sums()
// allocate nothing. The chains are divided into units by the sizes alone,
// and every unit is computed whole by one thread, so neither the thread
// count nor the scheduling changes a bit: the sums of the fit measures are
// added on one thread in their order while others compute their terms.
// The instruction set (AVX-512F, AVX2 or the baseline) is the widest the
// processor offers, or the one named by `kernels` (std::invalid_argument
// when the processor does not offer it); all give the same bits.
//
// Y must stay alive and unchanged while the FitLanes is used; A, AA and the
// sizes as for reference_rhs. DIM 0 or less leaves every right-hand side
// alone and gives the sums of no dimension.
class FitLanes {
 public:
  FitLanes(std::span<const float> Y, int32_t NSUB, int32_t NSTIM, int32_t NMAX, int32_t DIM, int32_t threads,
           std::string_view kernels = {});
  ~FitLanes();
  FitLanes(const FitLanes&) = delete;
  FitLanes& operator=(const FitLanes&) = delete;

  // The threads used: 1 when `wanted` is 1 or less or the problem is too
  // small to gain from more (NSUB x NSTIM x NSTIM x DIM below 2^21), else
  // `wanted`, at most 8: with the fit measures' sums on one thread and the
  // next iteration computed meanwhile, more only wait for each other.
  static int32_t threads_for(int32_t NSUB, int32_t NSTIM, int32_t DIM, int32_t wanted);
  int32_t threads() const;
  // The instruction set of the kernels: "avx512", "avx2" or "portable".
  const char* kernels() const;
  // The instruction sets this processor offers, the widest first.
  static std::span<const char* const> offered_kernels();

  void rhs(int32_t w, std::span<const float> A, std::span<float> AA);
  void sums(std::span<const float> A, float& SSR, float& SYH);
  // sums() in two steps: start_sums takes the configuration and, with two
  // threads or more, forms the sums on threads of their own while the
  // caller goes on (A may change meanwhile, rhs() may run); finish_sums
  // waits for them. Every start_sums is followed by one finish_sums.
  void start_sums(std::span<const float> A);
  void finish_sums(float& SSR, float& SYH);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace talvoren
