// result_json_dump DECK JSON [CSVDIR]: runs DECK in memory and writes the
// JSON document of its result (and the CSV tables when CSVDIR is given).
// The labels file beside the deck (DECK.labels.csv), when there is one,
// names the stimuli and subjects, as the command line takes it.
// Exit status 0 when the files were written, 2 on a usage, labels or write
// error.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "csvdeck/csvdeck.h"
#include "writers/recorded_run.h"
#include "writers/writers.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: result_json_dump DECK JSON [CSVDIR]\n";
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary);
  if (!f) {
    std::cerr << "result_json_dump: cannot open " << argv[1] << "\n";
    return 2;
  }
  std::stringstream deck;
  deck << f.rdbuf();
  talvoren::testing::RecordedRun run = talvoren::testing::run_recorded(deck.str());
  try {
    const std::string labels = talvoren::csvdeck::labels_path(argv[1]);
    if (std::filesystem::exists(labels)) run.result.labels = talvoren::csvdeck::read_labels(labels);
    talvoren::writers::write_json(run.result, argv[2]);
    if (argc == 4) talvoren::writers::write_csv(run.result, argv[3]);
  } catch (const std::runtime_error& e) {
    std::cerr << "result_json_dump: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
