// Fitting as the classic program reports it: the starting stimulus
// configuration (the deck's, as the reader read it, or drawn from the
// program's generator)
// and its print, the history of the iterations of core::fit_pass, the
// sums of squares of the data and the stops as report messages.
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

// The pieces of the work array a pass works on, and their sizes.
struct PassPieces {
  std::span<float> Y;   // NSUB packed triangles of order NSTIM
  std::span<float> A;   // 3 x DIM x NMAX
  std::span<float> AA;  // NMAX x DIM
  int32_t NSUB = 0;
  int32_t NSTIM = 0;
  int32_t NMAX = 0;
  int32_t DIM = 0;
};

// How a pass is fitted.
struct FitParameters {
  int32_t IRDATA = 0;  // the data kind, with its sign
  int32_t ITMAX = 0;   // 0: the weights fitted once to the start
  float CRIT = 1.0E-6f;
  int32_t IPUNCH = -1;
  bool later = false;  // a later pass: the start is block 2 as the previous pass left it
  // IRN 0 on a first pass: the start as the reader read it (NSTIM x DIM or more).
  const result::Matrix* start = nullptr;
};

// Fits the model for r = DIM dimensions: obtains and prints the starting
// configuration (STCONF), iterates (blocks 1, 2, 3 updated in turn and
// over-relaxed by 1.5) until LOSS improves by no more than CRIT from
// iteration 2 on or ITMAX is reached, printing the history, then makes
// block 2 equal to block 3, refits block 1 and prints the FINAL line.
// ITMAX = 0 fits block 1 once to the start and reports it as FINAL, blocks
// 2 and 3 staying as started. Returns the VAF of the FINAL line.
//
// On the first pass (not later) sets ctx.FSS = NSUB and, when |IRDATA| is
// 4 or 5, runs SSQDAT, which may rescale Y (IRDATA -4, -5). Later passes
// use ctx.FSS as the first pass left it. ctx.par.IRN is the start option
// of STCONF and may be multiplied by 11 in place. IPUNCH >= 2 punches the
// unnormalized matrices after iterations 10, 20, ... and the last.
//
// Requires 1 <= DIM <= 10 (0 or less reaches the zero-sum-of-squares
// message), NSUB and NSTIM <= NMAX, Y.size() >= NSUB * NTRI,
// A.size() >= 3 * DIM * NMAX and AA.size() >= NMAX * DIM (and >= NSUB when
// SSQDAT runs). DIM above 10 or a piece too small throws std::logic_error
// before anything is changed or written.
//
// On return block 1 holds the final weights, blocks 2 and 3 the stimulus
// matrix. AA is overwritten. Stops the run
// with one of the messages above; then A is as the failing step left it.
// IRN 0 on a first pass without f.start throws RequestError.
//
// The iterations are the core's (core::fit_pass, with up to ctx.threads
// threads); this routine prints their trace as the history, the punched
// matrices and the stop, and records them in ctx.result.
float ALSFIT(RunContext& ctx, const PassPieces& x, const FitParameters& f);

// Puts the starting configuration into blocks 2 and 3 of A and prints block
// 2 ("0INITIAL STIMULUS MATRIX", one row per dimension).
//   LATER = 1: block 2 kept as the pass driver left it, copied to block 3.
//   IRN = 0:   `start` (the deck's start as the reader read it, NSTIM x DIM
//              or more columns) into block 2, copied to block 3; without
//              one, RequestError before anything is changed.
//   otherwise: RANCON fills blocks 2 and 3 with different random values.
// Requires DIM >= 0, NSTIM <= NMAX, A.size() >= 3 * DIM * NMAX. Rows beyond
// NSTIM are untouched. Reads no card.
void STCONF(RunContext& ctx, std::span<float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM, int32_t& IRN,
            int32_t LATER, const result::Matrix* start = nullptr);

// STCONF in its two steps: the start put into blocks 2 and 3 (the deck's,
// drawn, or kept from the previous pass), and block 2 printed as
// "0INITIAL STIMULUS MATRIX" (and recorded as the pass's initial matrix).
void obtain_start(RunContext& ctx, std::span<float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM, int32_t& IRN,
                  int32_t LATER, const result::Matrix* start = nullptr);
void print_start(RunContext& ctx, std::span<const float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM);

// The core's settings of a pass of DIM dimensions of the problem in hand
// (ctx.par, ctx.FSS, ctx.threads, ctx.progress); the classic fit, with the
// weights unconstrained.
core::FitSettings fit_settings(const RunContext& ctx, int32_t DIM);

// The history of a pass from the core's outcome: the heading, the lines,
// how the iterations ended, the punched matrices, then the FINAL line or
// the stop (RunStop); recorded in ctx.result. Returns the FINAL VAF.
float print_fit(RunContext& ctx, const core::FitOutcome& fit, int32_t NMAX, int32_t DIM,
                const std::array<int32_t, 3>& NSIZE);

// Random start: IRN below 100 becomes 11 x IRN in place; IRN draws are
// discarded (none when IRN < 1); then blocks 2 and 3, dimension by
// dimension, stimulus fastest, receive RANUNI(ctx) - 0.5.
// Requires |IRN| < 195225786 when IRN < 100, A.size() >= 3 * DIM * NMAX.
void RANCON(RunContext& ctx, std::span<float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM, int32_t& IRN);

// One draw of the program's generator: ctx.RSTATE = 5 x RSTATE mod 8192,
// fifteen times; returns RSTATE / 8192.0, strictly between 0 and 1. From
// RSTATE = 1 the draws repeat after 2048.
float RANUNI(RunContext& ctx);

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

// CORR, VAF and LOSS from the sums, with FITMES's messages: the outputs are
// set only when no message stops the run.
void fit_measures(RunContext& ctx, float SSR, float SYH, float FSS, int32_t NSUB, float& CORR, float& VAF,
                  float& LOSS);

}  // namespace talvoren
