// The starting configuration of a pass and the program's random generator.
#include <array>
#include <string>
#include <vector>

#include "fit/fit.h"
#include "errors/errors.h"

namespace talvoren {
namespace {

using records::Format;
using records::Value;

constexpr auto at = config_index;

}  // namespace

// RANCON
//   Purpose: random start of the two stimulus blocks.
//   Arrays:  A(3 * DIM * NMAX); rows 1 to NSTIM of blocks 2 and 3 are set.
//   On entry IRN is the start option (not 0). On exit IRN is 11 x IRN when
//   it was below 100, and IRN draws plus 2 x DIM x NSTIM draws are made.
//   Failure: none.
void RANCON(RunContext& ctx, std::span<float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM, int32_t& IRN) {
  IRN = core::random_start(A, NMAX, DIM, NSTIM, IRN, ctx.RSTATE);
}

// STCONF's numbers: the start of a pass in blocks 2 and 3.
//   On entry block 2 holds the previous pass's stimuli when LATER = 1. On
//   exit blocks 2 and 3 hold the start (equal except for a random start).
//   Failure: IRN 0 without a start of NSTIM x DIM or more (RequestError).
void obtain_start(RunContext& ctx, std::span<float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM, int32_t& IRN,
                  int32_t LATER, const result::Matrix* start) {
  const int32_t r = DIM;

  bool copy = true;
  if (LATER != 1 && IRN == 0) {
    if (!start || start->rows != NSTIM || start->cols < DIM)
      throw RequestError("a problem with IRN 0 needs a start of " + std::to_string(NSTIM) + " stimuli x " +
                         std::to_string(DIM) + " dimensions");
    for (int32_t t = 1; t <= r; ++t)
      for (int32_t i = 1; i <= NSTIM; ++i) A[at(i, t, 2, r, NMAX)] = start->at(i - 1, t - 1);
  } else if (LATER != 1) {
    RANCON(ctx, A, NMAX, DIM, NSTIM, IRN);
    copy = false;
  }

  if (copy)
    for (int32_t t = 1; t <= r; ++t)
      for (int32_t i = 1; i <= NSTIM; ++i) A[at(i, t, 3, r, NMAX)] = A[at(i, t, 2, r, NMAX)];
}

void print_start(RunContext& ctx, std::span<const float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM) {
  static const Format title = Format::fixed("('0INITIAL STIMULUS MATRIX')");
  static const Format row = Format::fixed("(' ',I3,10F7.3/(' ',3X,10F7.3))");
  const int32_t r = DIM;
  records::write(ctx.out, title, {});
  std::vector<Value> items;
  items.reserve(NSTIM > 0 ? NSTIM + 1 : 1);
  for (int32_t t = 1; t <= r; ++t) {
    items.clear();
    items.emplace_back(t);
    for (int32_t i = 1; i <= NSTIM; ++i) items.emplace_back(A[at(i, t, 2, r, NMAX)]);
    records::write(ctx.out, row, items);
  }
  if (result::PassResult* rec = result::current_pass(ctx.result)) {
    result::Matrix& m = rec->initial.emplace(NSTIM, r);
    for (int32_t t = 1; t <= r; ++t)
      for (int32_t i = 1; i <= NSTIM; ++i) m.at(i - 1, t - 1) = A[at(i, t, 2, r, NMAX)];
  }
}

}  // namespace talvoren
