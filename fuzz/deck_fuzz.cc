// Fuzz target for the whole path from a deck to the report and punch file:
// the input is the deck, read from memory; the records of the report and
// the punch file are made and dropped, and the run records its result as
// the front ends have it recorded.
//
// The work per input is bounded so that the fuzzer sees thousands of decks
// a second instead of a few hundred. The report unit of the harness watches
// the records as they are written: the first record of every pass (the
// program's name line of the page header) comes after both parameter cards
// have been read and checked and before the data are read and fitted, so
// there the harness
//   - lowers ITMAX to kMaxIterations (the header then prints the lowered
//     limit, and the fit stops there): the iterations beyond it repeat the
//     same code with other numbers, and a fuzzed deck rarely converges;
//   - refuses a problem of more than kMaxDim dimensions, kMaxSubjects
//     subjects or kMaxStimuli stimuli, and a deck of more than kMaxProblems
//     problems: larger problems only loop longer through the same fitting,
//     normalization and plotting code, every plot page of a pass (one per
//     pair of dimensions) is the same plotting code again, and a further
//     problem runs the same code as the second. The bounds hold the
//     problems of the example decks (all but the third of examples/start).
// What the harness leaves out, then: long fits (convergence after many
// iterations, the iteration limit above kMaxIterations), the fit of larger
// problems and problems after the second. Everything before the fit is untouched: the
// parameter checks, the storage check and their messages (including those
// for sizes beyond the bounds, which stop before any page header), the
// title, format and data cards, the start read from the deck, and the
// conversion to scalar products.
#include <cstdint>
#include <sstream>
#include <string>

#include "run/run.h"

namespace {

constexpr int32_t kMaxIterations = 6;
constexpr int32_t kMaxDim = 3;
constexpr int32_t kMaxSubjects = 12;
constexpr int32_t kMaxStimuli = 12;
constexpr int32_t kMaxProblems = 2;

// Thrown by the report unit to end a run that would be too long.
struct Refused {};

// A unit that keeps nothing: what the records hold is not checked here
// (the end-to-end tests do that), and keeping them only costs time.
class Discard : public talvoren::records::Unit {
 public:
  void put(std::string_view) override {}
};

// The report, bounding every pass as it begins.
class BoundedReport : public talvoren::records::Unit {
 public:
  void watch(talvoren::RunContext* ctx) { ctx_ = ctx; }
  int32_t problems() const { return problems_; }

  void put(std::string_view record) override {
    if (record == kPassStart) bound_pass();
    after_eject_ = record == "1";
  }

 private:
  static constexpr std::string_view kPassStart = "0                       SYMMETRIC MORVATH";

  void bound_pass() {
    talvoren::ParameterBlock& p = ctx_->par;
    // Every pass but the first of a problem begins on a new page.
    if (!after_eject_ && ++problems_ > kMaxProblems) throw Refused{};
    if (p.MAXDIM > kMaxDim || p.NSIZE[0] > kMaxSubjects || p.NSIZE[1] > kMaxStimuli) throw Refused{};
    if (p.ITMAX > kMaxIterations) p.ITMAX = kMaxIterations;
  }

  talvoren::RunContext* ctx_ = nullptr;
  bool after_eject_ = false;
  int32_t problems_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream deck(std::string(reinterpret_cast<const char*>(data), size));
  talvoren::records::CardReader cards(deck);
  BoundedReport report;
  Discard punch;
  talvoren::RunContext ctx(cards, report, punch);
  talvoren::result::RunResult result;
  ctx.result = &result;
  report.watch(&ctx);
  try {
    talvoren::run_problems(ctx);
  } catch (const talvoren::RunStop&) {
  } catch (const talvoren::records::RecordError&) {
  } catch (const Refused&) {
    // A deck refused in its first problem adds nothing to the corpus.
    if (report.problems() <= 1) return -1;
  }
  return 0;
}
