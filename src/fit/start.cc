// The starting configuration of a pass, the program's random start and the
// settings of a pass's fit.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "fit/fit.h"
#include "errors/errors.h"

namespace talvoren {
namespace {

constexpr auto at = config_index;

}  // namespace

// RANCON
//   Purpose: random start of the two stimulus blocks.
//   Arrays:  A(3 * DIM * NMAX); rows 1 to NSTIM of blocks 2 and 3 are set.
//   On entry IRN is the start option (not 0). On exit IRN is 11 x IRN when
//   it was below 100, and IRN draws plus 2 x DIM x NSTIM draws are made.
//   Failure: none.
void RANCON(int32_t& RSTATE, std::span<float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM, int32_t& IRN) {
  IRN = core::random_start(A, NMAX, DIM, NSTIM, IRN, RSTATE);
}

// STCONF's numbers: the start of a pass in blocks 2 and 3.
//   On entry block 2 holds the previous pass's stimuli when LATER = 1. On
//   exit blocks 2 and 3 hold the start (equal except for a random start).
//   Failure: IRN 0 without a start of NSTIM x DIM or more (RequestError).
void obtain_start(int32_t& RSTATE, std::span<float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM, int32_t& IRN,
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
    RANCON(RSTATE, A, NMAX, DIM, NSTIM, IRN);
    copy = false;
  }

  if (copy)
    for (int32_t t = 1; t <= r; ++t)
      for (int32_t i = 1; i <= NSTIM; ++i) A[at(i, t, 3, r, NMAX)] = A[at(i, t, 2, r, NMAX)];
}

result::Matrix stimulus_block(std::span<const float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM) {
  result::Matrix m(NSTIM, DIM);
  for (int32_t t = 1; t <= DIM; ++t)
    for (int32_t i = 1; i <= NSTIM; ++i) m.at(i - 1, t - 1) = A[at(i, t, 2, DIM, NMAX)];
  return m;
}

core::FitSettings fit_settings(const ProblemScope& scope, int32_t DIM) {
  core::FitSettings settings;
  settings.DIM = DIM;
  settings.ITMAX = scope.par.ITMAX;
  settings.CRIT = scope.par.CRIT;
  settings.FSS = scope.FSS;
  settings.snapshots = scope.par.IPUNCH >= 2;
  settings.threads = scope.threads;
  if (scope.processors) {
    settings.threads = std::min(scope.threads, *scope.processors);
    settings.threads_as_asked = true;
  }
  settings.accurate = !core::classic_arithmetic(scope.par.NSIZE[0], scope.par.NSIZE[1], scope.par.MAXDIM);
  if (scope.progress)
    settings.progress = [&scope, DIM](const core::TraceEntry& e) {
      scope.progress({scope.problem, DIM, e.iteration, e.fit.vaf});
    };
  return settings;
}

}  // namespace talvoren
