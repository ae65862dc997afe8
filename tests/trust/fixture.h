// Runs of decks in memory with the trust options, and decks of data drawn
// from a known weighted Euclidean model.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "run/run.h"

namespace talvoren::testing {

struct Run {
  std::string report, punch;
  result::RunResult result;
  std::string error;  // the message of a record error that ended the run
};

inline Run run_deck(const std::string& deck, const TrustOptions& options = {}, int32_t threads = 1,
                    const MatrixSource& matrices = {}) {
  std::istringstream in(deck);
  records::CardReader cards(in);
  records::MemoryUnit report, punch;
  RunContext ctx(cards, report, punch);
  Run r;
  ctx.result = &r.result;
  ctx.threads = threads;
  ctx.UMATRX = matrices;
  RunOptions run_options;
  run_options.analysis.trust = options;
  try {
    run_problems(ctx, run_options);
  } catch (const RunStop&) {
  } catch (const Error& e) {
    r.error = e.what();
  }
  r.report = report.text();
  r.punch = punch.text();
  return r;
}

// A card of integers right-aligned in fields of four columns.
inline std::string card(std::initializer_list<int32_t> values) {
  std::string s;
  char field[16];
  for (int32_t v : values) {
    std::snprintf(field, sizeof field, "%4d", v);
    s += field;
  }
  return s + "\n";
}

// Scalar products of subjects drawn from a model: the stimuli X (NSTIM x
// dims) and every subject's weights, plus symmetric noise of `noise` times
// a unit-variance uniform draw; handed to the run by the matrix routine
// ("MY" data format card), kind -5 (used as given, each subject rescaled).
struct ModelData {
  int32_t NSUB = 16, NSTIM = 12, dims = 2;
  double noise = 0.05;
  uint32_t seed = 7;
  std::vector<double> X, W;  // NSTIM x dims, NSUB x dims, row-major
  std::vector<std::vector<float>> S;  // per subject, NSTIM x NSTIM by columns

  void draw() {
    std::mt19937 g(seed);
    auto u = [&g] { return static_cast<double>(g()) / 4294967296.0; };  // [0, 1)
    X.assign(static_cast<size_t>(NSTIM) * dims, 0.0);
    W.assign(static_cast<size_t>(NSUB) * dims, 0.0);
    for (double& x : X) x = 2.0 * u() - 1.0;
    for (double& w : W) w = 0.2 + u();
    S.assign(static_cast<size_t>(NSUB), std::vector<float>(static_cast<size_t>(NSTIM) * NSTIM));
    for (int32_t k = 0; k < NSUB; ++k)
      for (int32_t i = 0; i < NSTIM; ++i)
        for (int32_t j = 0; j <= i; ++j) {
          double b = 0.0;
          for (int32_t t = 0; t < dims; ++t) b += W[k * dims + t] * X[i * dims + t] * X[j * dims + t];
          b += noise * std::sqrt(12.0) * (u() - 0.5);
          S[k][j * NSTIM + i] = S[k][i * NSTIM + j] = static_cast<float>(b);
        }
  }

  MatrixSource source() const {
    return [this](std::span<float> M, int32_t n, int32_t k) {
      for (int32_t p = 0; p < n * n; ++p) M[p] = S[k - 1][p];
    };
  }

  // One problem: MAXDIM .. MINDIM, ITMAX, random start IRN (0: `start`
  // cards follow the data format card).
  std::string problem(int32_t MAXDIM, int32_t MINDIM, int32_t ITMAX, int32_t IRN,
                      const std::string& start = "") const {
    return card({MAXDIM, MINDIM, NSUB, NSTIM}) + card({ITMAX, -5, 0, -1, IRN}) + "MODEL DATA\nMY\n" + start;
  }
};

inline std::string end_card() { return card({0}); }

}  // namespace talvoren::testing
