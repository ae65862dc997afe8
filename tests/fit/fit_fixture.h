// A run context over an in-memory deck, report and punch file, and a small
// problem in the program's array layout.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "classic/classic.h"
#include "fit/fit.h"
#include "input/input.h"

namespace talvoren::fittest {

struct Bench {
  explicit Bench(const std::string& deck = "") : text(deck), cards(text), ctx(cards, out, pch) {}
  std::istringstream text;
  records::CardReader cards;
  records::MemoryUnit out;
  records::MemoryUnit pch;
  RunContext ctx;
  // The analysis side of the same problem: parameters, generator, FSS.
  ProblemScope scope;
};

// The pieces of one problem, sized as the run driver sizes them.
struct Problem {
  Problem(int32_t nsub, int32_t nstim, int32_t dim)
      : NSUB(nsub), NSTIM(nstim), DIM(dim), NMAX(nsub > nstim ? nsub : nstim),
        NTRI(nstim * (nstim + 1) / 2), Y(static_cast<size_t>(nsub) * NTRI, 0.0f),
        A(static_cast<size_t>(3) * NMAX * dim, 0.0f), AA(static_cast<size_t>(NMAX) * dim, 0.0f) {}

  int32_t NSUB, NSTIM, DIM, NMAX, NTRI;
  std::vector<float> Y, A, AA;

  float& a(int32_t i, int32_t t, int32_t k) { return A[(static_cast<size_t>(k - 1) * DIM + (t - 1)) * NMAX + (i - 1)]; }
  // Subject k's value for stimuli i and j, either order.
  float& y(int32_t k, int32_t i, int32_t j) {
    if (j > i) std::swap(i, j);
    return Y[static_cast<size_t>(i * (i - 1) / 2 + j - 1) * NSUB + (k - 1)];
  }
  std::array<int32_t, 3> nsize() const { return {NSUB, NSTIM, NSTIM}; }

  // The sums of squares of kinds 4 and 5 as the input phase forms and
  // prints them: core::scale_data (which may rescale Y), their copy in AA,
  // then print_sums_of_squares (the table, or the stop).
  core::DataScale scale_data(Bench& b, int32_t IRDATA) {
    core::DataScale scale = core::scale_data(Y, NSUB, NSTIM, IRDATA);
    std::copy(scale.subject_ss.begin(), scale.subject_ss.end(), AA.begin());
    print_sums_of_squares(b.ctx, scale, NSUB, IRDATA);
    return scale;
  }

  // Fits and prints a pass as the pass driver does: on a first pass FSS =
  // NSUB or, for |IRDATA| 4 or 5, the sums of squares (which may rescale Y),
  // and the start with IRN 0 read from the bench's deck as the reader reads
  // it; then the start, core::fit_pass and its history. Returns the VAF.
  float fit(Bench& b, int32_t ITMAX, int32_t IRDATA, int32_t IPUNCH, int32_t LATER = 0, float CRIT = 1.0E-6f) {
    std::optional<result::Matrix> start;
    if (LATER != 1 && b.scope.par.IRN == 0) start = read_start(b.cards, DIM, NSTIM);
    if (LATER != 1) {
      b.scope.FSS = static_cast<float>(NSUB);
      if (IRDATA == 4 || IRDATA == 5 || IRDATA == -4 || IRDATA == -5)
        b.scope.FSS = scale_data(b, IRDATA).FSS;
    }
    obtain_start(b.scope.RSTATE, A, NMAX, DIM, NSTIM, b.scope.par.IRN, LATER, start ? &*start : nullptr);
    print_start(b.ctx, stimulus_block(A, NMAX, DIM, NSTIM));
    core::FitSettings settings = fit_settings(b.scope, DIM);
    settings.ITMAX = ITMAX;
    settings.CRIT = CRIT;
    settings.snapshots = IPUNCH >= 2;
    const core::FitOutcome outcome = core::fit_pass(Y, NSUB, NSTIM, A, NMAX, AA, settings);
    print_fit(b.ctx, outcome, NMAX, DIM, nsize());
    return outcome.final->vaf;
  }
};

// Deterministic values in (-1, 1) for synthetic data, independent of the
// program's generator.
struct Noise {
  uint32_t s = 12345;
  float next() {
    s = s * 1103515245u + 12345u;
    return static_cast<float>((s >> 8) & 0xFFFF) / 32768.0f - 1.0f;
  }
};

}  // namespace talvoren::fittest
