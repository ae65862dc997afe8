// result_json_dump [OPTION]... DECK JSON [CSVDIR]: runs DECK in memory and
// writes the JSON document of its result (and the CSV tables when CSVDIR is
// given). The labels file beside the deck (DECK.labels.csv), when there is
// one, names the stimuli and subjects, as the command line takes it.
// Options set the trust in the solution: --starts N, --bootstrap B,
// --seed S, --split-half; --stress ratio|interval|ordinal fits stress too.
// Exit status 0 when the files were written, 2 on a usage, labels or write
// error.
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>
#include <vector>

#include "csvdeck/csvdeck.h"
#include "writers/recorded_run.h"
#include "writers/writers.h"

namespace {

int usage() {
  std::cerr << "usage: result_json_dump [--starts N] [--bootstrap B] [--seed S] [--split-half] [--stress T] [--cv K] [--nonnegative-weights] DECK JSON [CSVDIR]\n";
  return 2;
}

template <class T>
bool number(const char* text, T& out) {
  const std::string_view s(text);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

int main(int argc, char** argv) {
  talvoren::TrustOptions trust;
  talvoren::StressOptions stress;
  int32_t cv_folds = 0;
  bool nonnegative = false;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a(argv[i]);
    const bool has_value = i + 1 < argc;
    if (a == "--split-half") {
      trust.split_half = true;
    } else if (a == "--nonnegative-weights") {
      nonnegative = true;
    } else if (a == "--cv") {
      if (!has_value || !number(argv[++i], cv_folds)) return usage();
    } else if (a == "--stress" && has_value) {
      const std::string_view t(argv[++i]);
      stress.fit = true;
      if (t == "ratio") stress.transform = talvoren::result::StressTransform::Ratio;
      else if (t == "interval") stress.transform = talvoren::result::StressTransform::Interval;
      else if (t == "ordinal") stress.transform = talvoren::result::StressTransform::Ordinal;
      else return usage();
    } else if (a == "--starts") {
      if (!has_value || !number(argv[++i], trust.starts)) return usage();
    } else if (a == "--bootstrap") {
      if (!has_value || !number(argv[++i], trust.bootstrap)) return usage();
    } else if (a == "--seed") {
      if (!has_value || !number(argv[++i], trust.seed)) return usage();
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2 && files.size() != 3) return usage();
  std::ifstream f(files[0], std::ios::binary);
  if (!f) {
    std::cerr << "result_json_dump: cannot open " << files[0] << "\n";
    return 2;
  }
  std::stringstream deck;
  deck << f.rdbuf();
  talvoren::testing::RecordedRun run = talvoren::testing::run_recorded(deck.str(), trust, stress, cv_folds, nonnegative);
  try {
    const std::string labels = talvoren::csvdeck::labels_path(files[0]);
    if (std::filesystem::exists(labels)) run.result.labels = talvoren::csvdeck::read_labels(labels);
    talvoren::writers::write_json(run.result, files[1]);
    if (files.size() == 3) talvoren::writers::write_csv(run.result, files[2]);
  } catch (const std::runtime_error& e) {
    std::cerr << "result_json_dump: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
