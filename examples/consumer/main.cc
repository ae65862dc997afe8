// Fits the weighted Euclidean model to matrices held in memory, then runs a
// deck whose data format card "MY" takes the same matrices from a function:
// both give the same solution. The fit is written as the program's JSON
// document, with a provenance of this program's own. A request out of range
// is refused.
#include <talvoren/talvoren.h>
#include <talvoren/writers.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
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

  // The fit as the program's JSON document, in a file (argv[1], else
  // consumer.json in the working folder), read back.
  talvoren::result::RunResult written = fitted.result;
  talvoren::result::Provenance provenance;
  provenance.version = std::string(talvoren::version());
  provenance.deck = "in memory";
  provenance.options = {{"program", std::string("consumer")}};
  written.provenance = provenance;
  const std::string path = argc > 1 ? argv[1] : "consumer.json";
  talvoren::write_json(written, path);
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool json = text == talvoren::json_document(written) &&
                    text.find("\"version\": " + std::to_string(talvoren::kJsonVersion)) != std::string::npos &&
                    text.find("\"program\": \"consumer\"") != std::string::npos;
  std::printf("the JSON document (%zu bytes) in %s: %s\n", text.size(), path.c_str(), json ? "yes" : "no");

  // A file that cannot be written is a WriteError, which names it.
  bool write_refused = false;
  try {
    talvoren::write_json(written, path + "/not-a-folder.json");
  } catch (const talvoren::WriteError& e) {
    write_refused = e.kind() == talvoren::Error::Kind::Refusal;
    std::printf("not written: %s\n", e.what());
  }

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
  return same && json && write_refused && refused ? 0 : 1;
}
