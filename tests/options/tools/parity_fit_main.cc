// The library's front end of the option-parity test: fits the matrices of
// a file with the options of the command line and writes the result as the
// JSON document to standard output.
//
//   parity_fit MATRICES [KEY=VALUE ...]
//
// MATRICES: "NSUB NSTIM" and then NSUB x NSTIM x NSTIM reals (dissimilarities).
// Keys: max_dim, min_dim, max_iter, seed (the random start's), plot (IPLOT), threads,
// starts, rational_start, bootstrap, split_half, resample_seed, cv,
// nonnegative_weights, fit (als|stress), transform, ties,
// stress_criterion, stress_iterations; flags are 0 or 1.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "talvoren/talvoren.h"
#include "writers/writers.h"

int main(int argc, char** argv) {
  using namespace talvoren;
  if (argc < 2) {
    std::cerr << "usage: parity_fit MATRICES [KEY=VALUE ...]\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  FitRequest q;
  in >> q.subjects >> q.stimuli;
  std::vector<float> m(static_cast<size_t>(q.subjects) * q.stimuli * q.stimuli);
  for (float& x : m) in >> x;
  if (!in) {
    std::cerr << "parity_fit: cannot read the matrices of " << argv[1] << "\n";
    return 1;
  }
  q.matrices = m;
  AnalysisOptions& a = q.analysis;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    const std::string key = arg.substr(0, eq), value = eq == std::string::npos ? "" : arg.substr(eq + 1);
    bool known = true;
    try {
      if (key == "max_dim") q.max_dim = std::stoi(value);
      else if (key == "min_dim") q.min_dim = std::stoi(value);
      else if (key == "max_iter") q.max_iter = std::stoi(value);
      else if (key == "seed") q.seed = std::stoi(value);
      else if (key == "plot") q.plot = std::stoi(value);
      else if (key == "threads") q.threads = std::stoi(value);
      else if (key == "starts") a.trust.starts = std::stoi(value);
      else if (key == "rational_start") a.trust.rational_start = value == "1";
      else if (key == "bootstrap") a.trust.bootstrap = std::stoi(value);
      else if (key == "split_half") a.trust.split_half = value == "1";
      else if (key == "resample_seed") a.trust.seed = std::stoull(value);
      else if (key == "cv") a.cv.folds = std::stoi(value);
      else if (key == "nonnegative_weights") a.nonnegative_weights = value == "1";
      else if (key == "fit") a.stress.fit = value == "stress";
      else if (key == "transform") a.stress.transform = parse_name<result::StressTransform>(value).value();
      else if (key == "ties") a.stress.ties = parse_name<result::StressTies>(value).value();
      else if (key == "stress_criterion") a.stress.criterion = std::stod(value);
      else if (key == "stress_iterations") a.stress.max_iterations = std::stoi(value);
      else known = false;
    } catch (const std::exception&) {
      std::cerr << "parity_fit: bad value in " << arg << "\n";
      return 2;
    }
    if (!known) {
      std::cerr << "parity_fit: unknown key " << key << "\n";
      return 2;
    }
  }
  try {
    std::cout << writers::json_document(fit(q).result);
  } catch (const InvalidRequest& e) {
    std::cerr << "parity_fit: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
