// Solution report: the normalization of a pass's solution, the tables printed
// and punched from it, and the correlation of every subject's fitted and
// data scalar products.
//
// Configuration layout in A for DIM = r: block k (1 subject weights, 2
// stimulus coordinates, 3 the fitting's second stimulus matrix), dimension t,
// row i at A[config_index(i, t, k, r, NMAX)]. Block 1 uses rows 1
// to NSUB, blocks 2 and 3 rows 1 to NSTIM; rows beyond them and block 3 are
// never read or written here.
//
// Degenerate solutions stop the run with one report record (carriage
// control "0") and report_stop, before anything of the solution section
// is written to the report or the punch file:
//   "0SUM OF SQUARES OF STIMULUS DIMENSION  2 IS ZERO"
//   "0SUM OF SQUARES OF ALL SUBJECT WEIGHTS IS ZERO"
//   "0SUM OF SQUARES OF SUBJECT WEIGHTS OF DIMENSION  2 IS ZERO"
//   "0NORMALIZED SOLUTION EXCEEDS THE RANGE OF REAL NUMBERS"
// The dimension (I3) is numbered as the fitting left it, before ordering.
// The last message covers sums and products that overflow or underflow.
// After such a stop A may be partly normalized.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "context/context.h"

namespace talvoren {

// The page header of a pass of DIM dimensions: a new page first on a later
// pass (LATER = 1), the program's name, the title, the parameters of the
// problem in hand (ctx.par) with DIM, and the sizes.
void page_header(RunContext& ctx, int32_t DIM, int32_t LATER, const std::string& TITLE);

// The report of a pass's normalised solution (NRMSOL's print): core::normalise
// leaves blocks 1 and 2 of A normalised for norm.DIM dimensions (or a stop,
// which this prints and stops the run with).
//
// Report (ctx.out): the "NORMALIZED SOLUTION" title, the weight and
// stimulus tables (one row per dimension), the normalized subjects' and the
// stimuli's sums of products, and the approximate proportion of VAF per
// dimension. Punch (ctx.pch), when IPUNCH >= 0: the card
// "(2X,5E13.5)     NORMALIZED SOLUTION", r weight rows (block number 1) and
// r stimulus rows (block number 2). Recorded in ctx.result.
void print_solution(RunContext& ctx, std::span<const float> A, int32_t NMAX, int32_t NSUB, int32_t NSTIM,
                    const core::Normalised& norm, int32_t IPUNCH);

// Writes to ctx.out, for every subject i, the product-moment correlation
// between the model's scalar products (from blocks 1 and 2 of A) and the
// data scalar products in Y, over all NSTIM * NSTIM cells of the subject's
// symmetric matrix. Y holds the packed lower triangles with the subject
// index fastest: cell (j, k), k <= j, of subject i at
// Y[(j * (j - 1) / 2 + k - 1) * NSUB + (i - 1)].
//
// A subject whose fitted values or whose data values are all equal has no
// correlation: its line reads "UNDEFINED" in place of the value, and the run
// goes on.
//
// Requires DIM <= 10 (DIM <= 0 makes every fitted value 0), NSUB, NSTIM <=
// NMAX, A.size() >= NMAX * DIM * 2 and Y.size() >= NSUB * NSTIM *
// (NSTIM + 1) / 2; a violated
// requirement throws std::logic_error with nothing written. Nothing is
// written to A or Y. The correlations are formed on up to ctx.threads
// threads, the same bits for every thread count.
void SUBCOR(RunContext& ctx, std::span<const float> A, int32_t NMAX, int32_t DIM, std::span<const float> Y,
            int32_t NSUB, int32_t NSTIM);

}  // namespace talvoren
