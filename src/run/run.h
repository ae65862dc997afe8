// Run control: the console dialogue, the problem loop over the deck and the
// passes of every problem.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>

#include "context/context.h"

namespace talvoren {

// Runs the whole program on the console streams: the banner and the three
// prompts, the three files, every problem of the deck. Returns the exit
// status: 0 for the normal stop ("Stop - Program terminated."), 1 when a
// fatal record or file error ended the run (its message on `err`).
int run_program(std::istream& console_in, std::ostream& console_out, std::ostream& err);

// The program's capacity of the one work array, in reals.
inline constexpr int64_t kWorkCapacity = 5000;

// Runs the problems of the deck on an open context until the card with
// MAXDIM = 0 or a report message stops the run (RunStop). Record errors
// propagate as records::RecordError. `capacity` is the size of the work
// array in reals: a problem needing more is stopped by the storage message.
// The array is allocated as the problems need it, never beyond capacity.
void run_problems(RunContext& ctx, int64_t capacity = kWorkCapacity);

// Runs one problem: the title card and the passes from MAXDIM down to MINDIM.
// Y, A and AA are the three pieces of the work array.
void PASDRV(RunContext& ctx, std::span<float> Y, std::span<float> A, std::span<float> AA);

// Moves blocks 1 and 2 of A from their places for DIM + 1 dimensions to
// their places for DIM dimensions, dropping the last dimension of each.
void DRPDIM(std::span<float> A, int32_t NMAX, int32_t DIM);

}  // namespace talvoren
