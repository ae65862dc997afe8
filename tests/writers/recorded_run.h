// Runs a deck in memory with its result recorded (and the trust options
// given), ending the run as the program does: a report message stops it normally, a record error or an
// internal fault ends it with its console message.
#pragma once

#include <new>
#include <sstream>
#include <string>

#include "result/result.h"
#include "run/run.h"

namespace talvoren::testing {

struct RecordedRun {
  result::RunResult result;
  std::string report;
  std::string punch;
  std::vector<std::string> report_records;
};

inline RecordedRun run_recorded(const std::string& deck, const TrustOptions& trust = {},
                                const StressOptions& stress = {}, int32_t cv_folds = 0,
                                bool nonnegative_weights = false) {
  RecordedRun out;
  std::istringstream in(deck);
  records::CardReader cards(in);
  records::MemoryUnit report, punch;
  RunContext ctx(cards, report, punch);
  ctx.result = &out.result;
  RunOptions options;
  options.analysis.trust = trust;
  options.analysis.stress = stress;
  options.analysis.cv.folds = cv_folds;
  options.analysis.nonnegative_weights = nonnegative_weights;
  try {
    run_problems(ctx, options);
  } catch (const RunStop&) {
  } catch (const records::RecordError& e) {
    result::record_fatal(ctx.result, e.what());
  } catch (const std::bad_alloc&) {
    result::record_fatal(ctx.result, "out of memory");
  } catch (const std::exception& e) {
    result::record_fatal(ctx.result, std::string("internal error: ") + e.what());
  }
  out.report = report.text();
  out.punch = punch.text();
  out.report_records = report.records;
  return out;
}

}  // namespace talvoren::testing
