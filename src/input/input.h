// Data input: the data format card, the data matrices of a problem in the
// layout their kind asks for, their conversion into scalar-product matrices
// with unit sum of squares, the scalar-product punch, and the packed store
// of all subjects' matrices in Y.
//
// Matrices are NSTIM x NSTIM, stored by columns: S(i, j), counting from 1,
// is S[(j - 1) * NSTIM + (i - 1)]. Y holds one packed lower triangle with
// diagonal per subject, the subject index fastest: the value of subject k
// for the pair (i, j), j <= i, is Y[(p - 1) * NSUB + (k - 1)] with
// p = i * (i - 1) / 2 + j.
#pragma once

#include <cstdint>
#include <span>

#include "context/context.h"

namespace talvoren {

// Converts the completed symmetric dissimilarity matrix S (NSTIM x NSTIM, by
// columns) into scalar products with unit sum of squares. KONST > 0: estimate
// and add the additive constant. Returns false (S then holds no usable
// result) when the scalar products are all zero and there is nothing to
// scale.
//
// REQUIRES: S.size() >= NSTIM * NSTIM; S symmetric off the diagonal.
// On success the lower triangle and diagonal of S hold the scalar products,
// the upper triangle the dissimilarities with the constant added; the
// diagonal on entry has no influence. Also returns false, S holding no
// usable result, when the sum of squares of the scalar products is not a
// finite single-precision number (data too large to square), and when
// NSTIM < 1. KONST <= 0 adds no constant.
bool SCLPRD(std::span<float> S, int32_t NSTIM, int32_t KONST);

// Reads the data format card and the NSUB matrices, converts, punches on
// request, stores packed into Y (subject index fastest). IRDATA is the
// absolute value.
//
// REQUIRES: IRDATA >= 0; S.size() >= NSTIM * NSTIM;
//           Y.size() >= NSUB * NTRI with NTRI = NSTIM * (NSTIM + 1) / 2.
// Reads from ctx.in the format card and, unless the card begins "MY", the
// rows of every matrix, each row by a read of its own with the card's
// format (records::read_reals of a matrix's rows; when ctx.threads > 1 and
// a matrix takes records::kThreadedCards cards or more, its cards are
// parsed on up to 4 threads, with the same values, cards and errors). A card beginning "MY" has every matrix filled by ctx.UMATRX(S
// restricted to NSTIM * NSTIM places, NSTIM, k) instead. When IPUNCH is odd
// and positive, writes to ctx.pch the card
// "(6X,8F8.4)     SCALAR PRODUCT MATRICES" first and then, for the kinds
// that are converted (all but 4 and 5), every subject's rows of scalar
// products. On return Y holds all NSUB triangles; S holds the last
// subject's matrix.
//
// Stops the run (report record to ctx.out, then report_stop) when the
// format card is improper (an "I" before its first ")"), when the card
// begins "MY" and ctx.UMATRX is empty, and when a subject's scalar products
// cannot be scaled (all zero, or beyond single precision). Card errors
// (a format that does not compile, a card that does not match it, the end
// of the deck) propagate as records::RecordError naming the subject and
// row. Y then holds the subjects completed before the failure.
void RDDATA(RunContext& ctx, std::span<float> Y, int32_t NSUB, int32_t NSTIM, int32_t NTRI,
            int32_t IRDATA, std::span<float> S, int32_t IPUNCH);

// Reads the starting configuration of a deck whose IRN is 0 into block 2 of
// A (DIM dimensions, NSTIM stimuli): a format card, then DIM reads of
// NSTIM values with its format, each beginning on a new card. A bad format
// card, a bad value or the end of the deck throws RecordError; block 2 may
// then be partly read.
void read_start(RunContext& ctx, std::span<float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM);

// RDDATA for data given with a typed problem: no card is read; every
// matrix is filled by `source` as a "MY" card has it filled by ctx.UMATRX,
// and converted, punched and stored alike, with the same stops.
void store_given_data(RunContext& ctx, std::span<float> Y, int32_t NSUB, int32_t NSTIM, int32_t IRDATA,
                      std::span<float> S, int32_t IPUNCH, const MatrixSource& source);

}  // namespace talvoren
