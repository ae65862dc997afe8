// result_json_dump DECK JSON [CSVDIR]: runs DECK in memory and writes the
// JSON document of its result (and the CSV tables when CSVDIR is given).
// Exit status 0 when the files were written, 2 on a usage or write error.
#include <fstream>
#include <iostream>
#include <sstream>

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
  const talvoren::testing::RecordedRun run = talvoren::testing::run_recorded(deck.str());
  try {
    talvoren::writers::write_json(run.result, argv[2]);
    if (argc == 4) talvoren::writers::write_csv(run.result, argv[3]);
  } catch (const talvoren::writers::WriteError& e) {
    std::cerr << "result_json_dump: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
