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
//                                            core::scale_data, IRDATA -4 or -5
//   "0SUM OF SQUARES OF SUBJECT nnnn EXCEEDS THE RANGE OF REAL NUMBERS"
//                                            core::scale_data, any IRDATA,
//                                            before the table is printed
// nnnn is the subject's number right-aligned in 4 columns behind a blank.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "context/context.h"

namespace talvoren {

// The starting configuration of a pass (STCONF), in two steps.
// obtain_start puts the start into blocks 2 and 3 of A:
//   LATER = 1: block 2 kept as the pass driver left it, copied to block 3.
//   IRN = 0:   `start` (the deck's start as the reader read it, NSTIM x DIM
//              or more columns) into block 2, copied to block 3; without
//              one, RequestError before anything is changed.
//   otherwise: RANCON fills blocks 2 and 3 with different random values.
// Requires DIM >= 0, NSTIM <= NMAX, A.size() >= 3 * DIM * NMAX. Rows beyond
// NSTIM are untouched. Reads no card.
// print_start prints block 2 ("0INITIAL STIMULUS MATRIX", one row per
// dimension) and records it as the pass's initial matrix.
void obtain_start(RunContext& ctx, std::span<float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM, int32_t& IRN,
                  int32_t LATER, const result::Matrix* start = nullptr);
void print_start(RunContext& ctx, std::span<const float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM);

// The core's settings of a pass of DIM dimensions of the problem in hand
// (ctx.par, ctx.FSS, ctx.threads, ctx.progress); the classic fit, with the
// weights unconstrained.
core::FitSettings fit_settings(const RunContext& ctx, int32_t DIM);

// The history of a pass (ALSFIT's report) from core::fit_pass's outcome:
// the heading, one line per iteration, how the iterations ended, the
// unnormalized matrices punched after iterations 10, 20, ... and the last
// (the snapshots, asked for by IPUNCH >= 2), then the FINAL line or the stop
// with one of the messages above (RunStop; the lines before it stay);
// recorded in ctx.result. Returns the FINAL VAF.
float print_fit(RunContext& ctx, const core::FitOutcome& fit, int32_t NMAX, int32_t DIM,
                const std::array<int32_t, 3>& NSIZE);

// Random start: IRN below 100 becomes 11 x IRN in place; IRN draws are
// discarded (none when IRN < 1); then blocks 2 and 3, dimension by
// dimension, stimulus fastest, receive core::draw(ctx.RSTATE) - 0.5.
// Requires |IRN| < 195225786 when IRN < 100, A.size() >= 3 * DIM * NMAX.
void RANCON(RunContext& ctx, std::span<float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM, int32_t& IRN);

}  // namespace talvoren
