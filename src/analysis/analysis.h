// The analysis of one problem: its passes from MAXDIM down to MINDIM on the
// input the reader gave, and after every pass what the options ask for
// (diagnostics, resampling, the stress fit, the interpretation), then the
// cross-validation of the problem; at the end of a run, the judgement of its
// solutions. It produces one value, the ProblemOutcome, and writes nothing:
// the classic report and punch (src/classic), JSON, CSV, the web report and
// the bindings are all printers of that value.
//
//   reader (src/input) -> analyse() -> ProblemOutcome -> printers
//
// A stop of the classic run (a report message) is part of the outcome, with
// the place it fell, so that a printer writes everything before it and the
// message itself; so is an error that ended the analysis part-way.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "context/context.h"
#include "core/core.h"
#include "input/input.h"
#include "result/result.h"
#include "stress/stress.h"

namespace talvoren {

// The report message that stopped a problem and where it fell.
struct ProblemStop {
  enum class Where {
    Dimensions,  // MAXDIM or MINDIM above 10: before parameter card 2 is read
    Storage,     // the storage message: the work array cannot hold the problem
    DeckSetup,   // MINDIM, NSUB or NSTIM that no pass can take
    Input,       // a data stop or the sums of squares' stop, after the first page header
    Fit,         // a stop of the fitting, after the pass's history
    Solution,    // a stop of the normalisation, before the solution's tables
    Plot,        // the plot pages' error exit, part-way through the pages
  };
  Where where = Where::Input;
  // Input, Fit, Solution, Plot: the pass it fell in (from 0).
  size_t pass = 0;
  // The records the report writes for it, carriage control first.
  std::vector<std::string> records;
  // The records' text joined by one blank, without carriage control and
  // surrounding blanks: the run's stop message.
  std::string message;
  // Storage: what the problem asks for (LY + LA + LAA) and why it did not fit.
  int64_t reals = 0;
  enum class Storage { OverCapacity, Over32Bits, CannotAllocate } storage = Storage::OverCapacity;
};

// One pass as the classic report shows it; the numbers themselves are in
// the pass's record (result::PassResult), which every printer reads.
struct PassOutcome {
  int32_t DIM = 0;
  int32_t LATER = 0;  // 1: a later pass (a new page)
  int32_t IRN = 0;    // the IRN its page header shows
  // The first pass: the input phase's print follows its page header.
  bool input = false;
  // The start was obtained: the record's `initial`.
  bool started = false;
  // The fitting: the history, the unnormalised matrices punched during it,
  // and the FINAL measures or its stop.
  std::optional<core::FitOutcome> fit;
  // The normalised solution (the record's `solution`) and the subject
  // correlations (its `subject_correlations`) were reached.
  bool solved = false;
  bool correlated = false;
  // The plot pages follow (IPLOT 0 or more), drawn from the solution.
  bool plotted = false;
};

struct ProblemOutcome {
  // What every printer but the classic one reads: parameters, title, sums
  // of squares, messages, passes and their diagnostics, starts, split
  // halves, cross-validation. result::RunResult holds these, problem by
  // problem.
  result::ProblemResult record;
  // The parameters as the run used them (IRN as the first pass's header
  // shows it).
  ParameterBlock par;
  std::vector<PassOutcome> passes;  // one per record.passes entry
  std::optional<ProblemStop> stop;
  // An error that ended the analysis part-way (a card that could not be
  // read where the input phase met it, an interrupt, the memory, an option
  // the data cannot take): the outcome holds what was reached before it.
  std::exception_ptr failure;
};

// The records of the report message `f` with `items` (carriage control
// first), and their text as a stop message (ProblemStop::message: the
// records joined by one blank, without carriage control and surrounding
// blanks).
std::vector<std::string> message_records(const records::Format& f, std::initializer_list<records::Value> items);
std::string message_text(const std::vector<std::string>& records);

// The report records of `format` with `items`, and their text as a stop
// message (see ProblemStop::message).
ProblemStop make_stop(ProblemStop::Where where, const records::Format& format,
                      std::initializer_list<records::Value> items);
// A stop of the core: one record, "0" and the stop's line.
ProblemStop make_stop(ProblemStop::Where where, const core::Stop& stop, size_t pass);

// Blocks 1 and 2 of A as core::normalise left them, with its tables: the
// solution as the pass's record holds it (and the report prints it).
result::Solution solution_of(std::span<const float> A, int32_t NMAX, int32_t NSUB, int32_t NSTIM,
                             const core::Normalised& norm);

// The report message of a stop of the data (an Input stop at `pass`).
ProblemStop data_stop(const DataStop& stop, size_t pass = 0);

// Analyses one problem whose input the reader gave: the passes from MAXDIM
// down to MINDIM, each with what `options` asks for after it, then the
// problem's cross-validation. `scope` holds the parameters (NMAX set), the
// generator's state (carried on), the threads, the progress and the record
// (scope.record must point at `out.record`); Y, A and AA are the three
// pieces of the work array, Y holding the input's data. Reads no card and
// writes no line. Every stop and error is put in `out` (stop, failure);
// nothing is thrown but what an allocation of the outcome itself throws.
void analyse(ProblemScope& scope, const AnalysisOptions& options, ProblemInput& input, std::span<float> Y,
             std::span<float> A, std::span<float> AA, ProblemOutcome& out);

// After the pass just recorded (nothing without it): when `agreement`, the
// agreement of its distances with the problem's dissimilarities (as read,
// or implied by the scalar products in Y) and, when stress.fit, the stress
// fit from `starts` starts (stress::recipe_starts: the pass's solution
// first; the random ones from `seed`), the best kept; data the stress fit
// cannot take leave the reason in the pass's stress_refused. The missing
// cells are checked against the problem and counted in any case.
// scope.progress is told of the stress fit's iterations.
void distance_after_pass(ProblemScope& scope, const StressOptions& stress, std::span<const float> Y, bool agreement,
                         int32_t starts = 1, uint64_t seed = 1);

// After the passes of the problem, when options.cv.folds > 0: the
// cross-validation of every pass that reached its solution (src/cv), the
// folds drawn from options.trust.seed and the problem's number, every fold
// of every DIM fitted by the stress fit with options.stress's
// transformation from the stress fit of all the cells at that DIM; the
// problem's chosen DIM. Throws cv::FoldsError when the data cannot take the
// folds asked for.
void cross_validate_problem(ProblemScope& scope, const AnalysisOptions& options, std::span<const float> Y);

// After the pass just recorded (nothing without its solution), and after
// distance_after_pass: the interpretation of its solution (src/interpret)
// as options.interpret asks, seeded by options.trust.seed, on up to
// scope.threads threads.
void interpret_after_pass(ProblemScope& scope, const AnalysisOptions& options, std::span<const float> Y);

// The problem's dissimilarities as the distance-based fit takes them: as
// read, or implied by the scalar products in Y; the missing cells of the
// front end's file marked absent.
stress::Data problem_data(const ProblemScope& scope, std::span<const float> Y);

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

// Moves blocks 1 and 2 of A from their places for DIM + 1 dimensions to
// their places for DIM dimensions, dropping the last dimension of each.
void DRPDIM(std::span<float> A, int32_t NMAX, int32_t DIM);

}  // namespace talvoren
