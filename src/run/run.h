// Run control: the problem loop over the deck (or one typed problem) and the
// passes of every problem.
#pragma once

#include <exception>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "result/result.h"

#include "context/context.h"
#include "input/input.h"
#include "stress/stress.h"

namespace talvoren {

// The size of the classic work array, in reals.
inline constexpr int32_t kClassicCapacity = 5000;

// How the problems of a run are run.
struct RunOptions {
  // Capacity of the work array in reals. std::nullopt sizes the work array
  // for every problem to exactly the storage that problem asks for.
  std::optional<int32_t> capacity = kClassicCapacity;
  // What the run computes beyond the classic passes (the defaults: the
  // classic run's bytes and nothing more).
  AnalysisOptions analysis;
};

// The stop after the storage message: the problem asks for `reals`
// (LY + LA + LAA) and the work array cannot hold them.
struct StorageStop : RunStop {
  int64_t reals = 0;
  enum class Why {
    OverCapacity,    // more than RunOptions::capacity
    Over32Bits,      // more than a 32-bit signed count holds, whatever the capacity
    CannotAllocate,  // the system refused the memory
  } why = Why::OverCapacity;
};

// Runs the problems of the deck on an open context until the card with
// MAXDIM = 0 or a report message stops the run (RunStop; StorageStop for
// the storage message). ctx.problem counts the problems begun. Record
// errors propagate as records::RecordError.
//
// For every problem the storage total is computed in 64 bits. A problem
// whose total fits the capacity is run on pieces of one work array; no
// piece outside the array is ever formed, whatever the counts. With
// MINDIM above MAXDIM no pass is made: the title card is read and the next
// card is taken as the next problem's parameter card 1.
void run_problems(RunContext& ctx, const RunOptions& options = {});

// The console message of an error that ended a run, without the program's
// name: a record or file error's own text, "out of memory", the text of a
// resource the system refused (std::system_error: "cannot start 64
// threads: ..."), or "internal error: " and the text of a routine's failed
// consistency check.
std::string fatal_message(const std::exception& e);

// How a run of a deck ended.
struct RunEnd {
  enum class How {
    Normal,   // the end card was read
    Stopped,  // a report message stopped the run
    Fatal,    // an error ended it
  } how = How::Fatal;
  // Stopped: the report message's text; Fatal: fatal_message() of the error.
  std::string message;
  // Stopped by the storage message: what the problem asked for and why it
  // did not fit.
  std::optional<StorageStop> storage;
  // Normal: the unread cards warning when the deck has an end, else "".
  std::string warning;
  // Fatal: an option the data of a problem cannot take (--cv with more
  // folds than its cells allow), a usage error of the command line.
  bool bad_option = false;
};

// Runs the problems of the deck on an open context to the end of the run,
// as every front end runs a deck: the normal stop at the end card or after
// a report message, or a fatal error, which is recorded in ctx.result.
// `deck_has_end`: the rest of the deck may be read for the unread cards
// warning. Throws nothing but what an allocation of the strings may throw.
RunEnd run_to_end(RunContext& ctx, const RunOptions& options, bool deck_has_end);

// A problem as a program gives it, with no card to read: what the two
// parameter cards, the title card, the data and the start of a deck give.
struct TypedProblem {
  // The parameter cards.
  int32_t MAXDIM = 0, MINDIM = 0, NSUB = 0, NSTIM = 0;
  int32_t ITMAX = 0, IRDATA = 0, IPUNCH = 0, IPLOT = 0, IRN = 0;
  std::string title;  // at most 80 bytes; blank-padded to 80 as the title card reads
  // The data matrices, filled subject by subject as a "MY" data format card
  // has them filled (the data kind is |IRDATA|).
  MatrixSource matrices;
  // With IRN 0: the starting stimulus matrix, NSTIM x MAXDIM (without it
  // the run ends with a RequestError).
  std::optional<result::Matrix> start;
};

// Runs one typed problem on an open context as run_problems runs a problem
// of the deck (the checks, the storage, the passes, the same report and
// punch), without reading a card. Stops as run_problems does.
void run_problem(RunContext& ctx, const TypedProblem& problem, const RunOptions& options = {});

// run_to_end for one typed problem.
RunEnd run_problem_to_end(RunContext& ctx, const TypedProblem& problem, const RunOptions& options);

// Runs the passes of one problem from MAXDIM down to MINDIM on the input
// the reader gave (read from the deck or given typed; src/input): the
// first pass prints the input phase's punch, messages and sums of squares
// after its page header and meets the input's stop or failure there. Y, A
// and AA are the three pieces of the work array; Y holds the input's data.
// Reads no card.
void PASDRV(RunContext& ctx, const AnalysisOptions& options, ProblemInput& input, std::span<float> Y,
            std::span<float> A, std::span<float> AA);

// After the pass just recorded in ctx.result (nothing without it): when
// `agreement`, the agreement of its distances with the problem's
// dissimilarities (as read, or implied by the scalar products in Y) and,
// when stress.fit, the stress fit from `starts` starts
// (stress::recipe_starts: the pass's solution first; the random ones from
// `seed`), the best kept; data the stress fit cannot take leave the reason
// in the pass's stress_refused. The missing cells are checked against the
// problem and counted in any case. ctx.progress is told of the stress fit's
// iterations. Writes nothing.
void distance_after_pass(RunContext& ctx, const StressOptions& stress, std::span<const float> Y, bool agreement,
                         int32_t starts = 1, uint64_t seed = 1);

// After the passes of the problem recorded in ctx.result, when
// options.cv.folds > 0: the cross-validation of every pass that reached its
// solution (src/cv), the folds drawn from options.trust.seed and the
// problem's number, every fold of every DIM fitted by the stress fit with
// options.stress's transformation from the stress fit of all the cells at
// that DIM; the problem's chosen DIM. Throws cv::FoldsError when the data
// cannot take the folds asked for. A problem stopped by a report message
// is not cross-validated.
void cross_validate_problem(RunContext& ctx, const AnalysisOptions& options, std::span<const float> Y);

// The starts of the recipe that the doubts suggest, with the rational start.
inline constexpr int32_t kRecipeStarts = 20;
// Below these a solution of 3 dimensions or more overfits: its core
// consistency, in percent, and the congruence of the split halves on any
// of its dimensions.
inline constexpr double kCoreConsistencyFloor = 50.0;
inline constexpr double kHalvesFloor = 0.85;

// The doubts about problem `number`'s solutions (p, as recorded) in a run
// with `options`, each a result::Warning with what to do: MAXDIM of NSTIM or
// more; a solution that fits worse than one of fewer dimensions and a pair
// of dimensions that cancel each other (more starts, or fewer dimensions);
// from the most dimensions down, the solutions of low core consistency or
// unstable split halves up to the first sound one, when they are not such
// local optima or the recipe was run (the data support the most dimensions
// below them); with several starts, fewer than half of them within 1e-4
// VAF of the best.
std::vector<result::Warning> doubts(const result::ProblemResult& p, int32_t number, const AnalysisOptions& options);

// The verdict on the number of dimensions of problem `p` (see
// result::DimensionVerdict); none without cross-validation or split halves.
std::optional<result::DimensionVerdict> dimension_verdict(const result::ProblemResult& p);

// At the end of a run: every problem's verdict, and run.warnings (replaced)
// the doubts of every problem in order.
void judge(result::RunResult& run, const AnalysisOptions& options);

// The problem's dissimilarities as the distance-based fit takes them: as
// read, or implied by the scalar products in Y; the missing cells of the
// front end's file marked absent.
stress::Data problem_data(const RunContext& ctx, std::span<const float> Y);

// After the pass just recorded in ctx.result (nothing without its
// solution), and after distance_after_pass: the interpretation of its
// solution (src/interpret) as options.interpret asks, seeded by
// options.trust.seed, on up to ctx.threads threads. Writes nothing.
void interpret_after_pass(RunContext& ctx, const AnalysisOptions& options, std::span<const float> Y);

// Moves blocks 1 and 2 of A from their places for DIM + 1 dimensions to
// their places for DIM dimensions, dropping the last dimension of each.
void DRPDIM(std::span<float> A, int32_t NMAX, int32_t DIM);

}  // namespace talvoren
