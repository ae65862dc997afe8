// Runs a deck in memory and writes the web report of its result: the tool
// of the browser test. Usage: render_deck DECK HTML
#include <fstream>
#include <iostream>
#include <sstream>

#include "html/html.h"
#include "run/run.h"

int main(int argc, char** argv) {
  using namespace talvoren;
  if (argc != 3) {
    std::cerr << "usage: render_deck DECK HTML\n";
    return 2;
  }
  std::ifstream deck(argv[1], std::ios::binary);
  if (!deck) {
    std::cerr << "render_deck: cannot open " << argv[1] << "\n";
    return 2;
  }
  records::CardReader cards(deck);
  records::MemoryUnit report, punch;
  RunContext ctx(cards, report, punch);
  result::RunResult run;
  ctx.result = &run;
  try {
    run_problems(ctx);
  } catch (const RunStop&) {
  } catch (const records::RecordError& e) {
    result::record_fatal(&run, e.what());
  }
  try {
    html::write_html(argv[2], run);
  } catch (const records::RecordError& e) {
    std::cerr << "render_deck: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
