// Fuzz target for the whole path from a deck to the report and punch file:
// the input is the deck; the report and punch file stay in memory.
#include <cstdint>
#include <sstream>
#include <string>

#include "run/run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream deck(std::string(reinterpret_cast<const char*>(data), size));
  talvoren::records::CardReader cards(deck);
  talvoren::records::MemoryUnit report, punch;
  talvoren::RunContext ctx(cards, report, punch);
  try {
    talvoren::run_problems(ctx);
  } catch (const talvoren::RunStop&) {
  } catch (const talvoren::records::RecordError&) {
  }
  return 0;
}
