// Runs a deck in memory and writes the web report of its result: the tool of
// the browser test and of the README's picture.
//
//   render_deck DECK HTML [LABELS [BOOTSTRAP]]
//
// LABELS is a labels file (stimulus and subject names), "" for none;
// BOOTSTRAP the number of bootstrap resamples of every pass (seed 1). On success the tool
// prints, for the test to check the page against, one line per pass of the
// result: "pass PROBLEM DIM NSTIM NSUB", the counts being the rows of the
// pass's solution (0 0 without one).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "csvdeck/csvdeck.h"
#include "html/html.h"
#include "writers/recorded_run.h"
#include "writers/writers.h"

int main(int argc, char** argv) {
  using namespace talvoren;
  if (argc < 3 || argc > 5) {
    std::cerr << "usage: render_deck DECK HTML [LABELS [BOOTSTRAP]]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "render_deck: cannot open " << argv[1] << "\n";
    return 2;
  }
  const std::string deck((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TrustOptions trust;
  if (argc == 5) trust.bootstrap = std::atoi(argv[4]);
  testing::RecordedRun run = testing::run_recorded(deck, trust);
  try {
    if (argc >= 4 && argv[3][0] != '\0') run.result.labels = csvdeck::read_labels(argv[3]);
    html::write_html(run.result, argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "render_deck: " << e.what() << "\n";
    return 1;
  }
  for (size_t p = 0; p < run.result.problems.size(); ++p)
    for (const result::PassResult& q : run.result.problems[p].passes)
      std::cout << "pass " << p + 1 << " " << q.DIM << " " << (q.solution ? q.solution->stimuli.rows : 0) << " "
                << (q.solution ? q.solution->weights.rows : 0) << "\n";
  return 0;
}
