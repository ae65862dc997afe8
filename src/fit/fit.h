// The start of a pass and the fit's settings: the starting stimulus
// configuration (the deck's, as the reader read it, or drawn from the
// program's generator) and the settings core::fit_pass is given for a pass
// of the problem in hand. Nothing here reads a card or writes a line; the
// start's print and the history are the classic printer's (src/classic).
//
// Configuration layout in A for DIM = r: block k (1 subject weights, 2 and 3
// the two stimulus matrices), dimension t, row i at
// A[((k - 1) * r + (t - 1)) * NMAX + (i - 1)]. Block 1 uses rows 1 to NSUB,
// blocks 2 and 3 rows 1 to NSTIM.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "context/context.h"

namespace talvoren {

// The starting configuration of a pass (STCONF's numbers): the start into
// blocks 2 and 3 of A.
//   LATER = 1: block 2 kept as the pass driver left it, copied to block 3.
//   IRN = 0:   `start` (the deck's start as the reader read it, NSTIM x DIM
//              or more columns) into block 2, copied to block 3; without
//              one, RequestError before anything is changed.
//   otherwise: RANCON fills blocks 2 and 3 with different random values
//              from the generator state RSTATE.
// Requires DIM >= 0, NSTIM <= NMAX, A.size() >= 3 * DIM * NMAX. Rows beyond
// NSTIM are untouched. Reads no card.
void obtain_start(int32_t& RSTATE, std::span<float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM, int32_t& IRN,
                  int32_t LATER, const result::Matrix* start = nullptr);

// Block 2 of A (the stimuli of a start), NSTIM x DIM.
result::Matrix stimulus_block(std::span<const float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM);

// The core's settings of a pass of DIM dimensions of the problem in hand
// (scope.par, scope.FSS, scope.threads, scope.progress); the classic fit,
// with the weights unconstrained.
core::FitSettings fit_settings(const ProblemScope& scope, int32_t DIM);

// Random start: IRN below 100 becomes 11 x IRN in place; IRN draws are
// discarded (none when IRN < 1); then blocks 2 and 3, dimension by
// dimension, stimulus fastest, receive core::draw(RSTATE) - 0.5.
// Requires |IRN| < 195225786 when IRN < 100, A.size() >= 3 * DIM * NMAX.
void RANCON(int32_t& RSTATE, std::span<float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM, int32_t& IRN);

}  // namespace talvoren
