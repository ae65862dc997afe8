// Runs a deck on memory units instead of files: every problem until the end
// card, a report message ending the run as the normal stop does. Record
// errors propagate to the test.
#pragma once

#include <sstream>
#include <string>

#include "run/run.h"

namespace talvoren::testing {

struct MemoryRun {
  std::string report, punch;
};

inline MemoryRun run_in_memory(const std::string& deck) {
  std::istringstream in(deck);
  records::CardReader cards(in);
  records::MemoryUnit report, punch;
  RunContext ctx(cards, report, punch);
  try {
    run_problems(ctx);
  } catch (const RunStop&) {
  }
  return {report.text(), punch.text()};
}

}  // namespace talvoren::testing
