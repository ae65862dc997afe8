// Fits the weighted Euclidean model to matrices held in memory, then runs a
// deck whose data format card "MY" takes the same matrices from a function:
// both give the same solution. A request out of range is refused.
#include <talvoren/talvoren.h>

#include <cmath>
#include <cstdio>
#include <vector>

int main() {
  // Six subjects who weight the two dimensions of ten points differently.
  const int nsub = 6, nstim = 10;
  std::vector<float> x(nstim * 2);
  for (int i = 0; i < nstim; ++i) {
    x[i * 2] = std::cos(1.3f * static_cast<float>(i));
    x[i * 2 + 1] = std::sin(0.7f * static_cast<float>(i * i));
  }
  std::vector<float> values(static_cast<size_t>(nsub) * nstim * nstim);
  for (int k = 0; k < nsub; ++k) {
    const float w1 = 0.5f + 0.1f * static_cast<float>(k), w2 = 1.2f - 0.1f * static_cast<float>(k);
    for (int i = 0; i < nstim; ++i)
      for (int j = 0; j < nstim; ++j) {
        const float d1 = x[i * 2] - x[j * 2], d2 = x[i * 2 + 1] - x[j * 2 + 1];
        values[(static_cast<size_t>(k) * nstim + i) * nstim + j] = std::sqrt(w1 * d1 * d1 + w2 * d2 * d2);
      }
  }

  talvoren::FitRequest q;
  q.subjects = nsub;
  q.stimuli = nstim;
  q.matrices = values;
  q.max_dim = 3;
  q.min_dim = 2;
  const talvoren::Output fitted = talvoren::fit(q);
  if (!fitted.ok()) {
    std::fprintf(stderr, "consumer: the fit stopped: %s\n", fitted.result.message.c_str());
    return 1;
  }
  for (const talvoren::result::PassResult& p : fitted.result.problems[0].passes)
    std::printf("%d dimensions: VAF %.6f\n", p.DIM, static_cast<double>(p.final_fit->vaf));

  // The same problem as a deck: IRDATA 7, no punch, the plots on (as fit()
  // has them), IRN 1, the matrices from "MY".
  talvoren::DeckOptions options;
  options.matrices = [&values](std::span<float> S, int32_t n, int32_t k) {
    for (int32_t p = 0; p < n * n; ++p) S[p] = values[static_cast<size_t>(k - 1) * n * n + p];
  };
  const talvoren::Output deck = talvoren::run_deck(
      "   3   2   6  10\n  50   7  -1   0   1\n\nMY\n   0\n", options);
  const bool same = deck.ok() && deck.result.problems[0].passes.back().solution->weights.values ==
                                     fitted.result.problems[0].passes.back().solution->weights.values;
  std::printf("the deck gives the same weights: %s\n", same ? "yes" : "no");

  // A refused request is an exception of the library's error base.
  talvoren::FitRequest bad = q;
  bad.max_dim = 11;
  bool refused = false;
  try {
    (void)talvoren::fit(bad);
  } catch (const talvoren::Error& e) {
    refused = e.kind() == talvoren::Error::Kind::Request;
    std::printf("refused: %s\n", e.what());
  }
  return same && refused ? 0 : 1;
}
