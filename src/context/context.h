// The run context: everything a run shares between its routines. One
// context lives for one run of the program; nothing is kept in globals, so a
// process can make several runs with the same results.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core.h"
#include "records/records.h"
#include "result/result.h"

namespace talvoren {

// Unit block: the numbers of the three files of a run.
struct UnitBlock {
  int32_t IN = 5;    // input deck
  int32_t IOUT = 6;  // printable report
  int32_t IPCH = 7;  // punch file
};

// Parameter block, filled per problem from the two parameter cards.
struct ParameterBlock {
  int32_t MAXDIM = 0;  // highest number of dimensions (first pass)
  int32_t MINDIM = 0;  // lowest number of dimensions (last pass)
  int32_t ITMAX = 0;   // iteration limit of the fitting
  int32_t IRDATA = 0;  // kind and layout of the data (sign: 4 and 5 only)
  int32_t NMAX = 0;    // the larger of NSUB and NSTIM
  int32_t IPUNCH = 0;  // what goes to the punch file
  int32_t IPLOT = 0;   // 0 or more: plots after every pass
  int32_t IRN = 0;     // 0: start from the deck; else random start
  float CRIT = 0.0f;   // convergence criterion, 1.0E-6
  std::array<int32_t, 3> NSIZE{};  // NSUB, NSTIM, NSTIM
};

// A routine of an embedding program that fills one subject's data matrix:
// it receives S (NSTIM x NSTIM, by columns), NSTIM and the subject number k,
// and fills S where the rows of the data cards would have filled it.
using MatrixSource = std::function<void(std::span<float> S, int32_t NSTIM, int32_t k)>;

// One iteration of the fitting, as it is entered in the history.
struct Progress {
  int32_t problem;    // number of the problem in the deck, from 1
  int32_t DIM;        // dimensions of the pass
  int32_t iteration;  // the history's iteration number
  float VAF;
  // An iteration of the stress fit after the pass (VAF then unused): its
  // start of stress_starts (from 1) and stress-1; stress_start 0: the ALS fit.
  int32_t stress_start = 0;
  int32_t stress_starts = 0;
  double stress = 0.0;
};

// Told of every iteration of the fitting; it must not touch the run.
using ProgressSink = std::function<void(const Progress&)>;

// What a run does beyond the classic program (src/trust). The defaults are
// the classic run: its report and punch bytes.
struct TrustOptions {
  int32_t starts = 1;       // random starts of every problem's first pass; 1: the classic start
  int32_t bootstrap = 0;    // resamples of the subjects per pass; 0: none
  uint64_t seed = 1;        // seed of the resampling generator (never the classic one)
  bool split_half = false;  // fit two random halves of the subjects at every pass
  bool rational_start = false;  // start 2 of the first pass: the rational start
};

// The distance-based fit after every pass (src/stress). The agreement of
// the distances with the dissimilarities is recorded with the diagnostics
// (AnalysisOptions::diagnostics); the stress fit only when asked for.
struct StressOptions {
  bool fit = false;
  result::StressTransform transform = result::StressTransform::Ratio;
  result::StressTies ties = result::StressTies::Primary;
  double criterion = 1e-8;        // relative, in double; >= 0
  int32_t max_iterations = 200000;
};

// Cross-validation over cells after every pass (src/cv); folds 0: none.
struct CrossValidationOptions {
  int32_t folds = 0;
};

// Values given per stimulus by a front end (a properties or a target
// file): `rows` stimuli by number, one column per name, values[(i - 1) x
// names.size() + c] for stimulus i and column c; NaN where missing. A
// stimulus beyond `rows` has every value missing.
struct StimulusTable {
  std::vector<std::string> names;
  int32_t rows = 0;
  std::vector<double> values;
  bool empty() const { return names.empty(); }
};

// The interpretation of every pass's solution (src/interpret): the stress
// per point and the private spaces always; the rest when asked for.
struct InterpretOptions {
  StimulusTable properties;  // fitted into every stimulus space; empty: none
  StimulusTable target;      // the hypothesised configuration; empty: none
  // Permutations of the property fitting's p-values and of the permutation
  // test of the fit (0: neither), seeded by trust.seed.
  int32_t permutations = 0;
};

// What a run computes beyond the classic passes. The run is handed them
// (RunOptions) and passes them on to the steps that need them; the
// context does not carry them. The defaults are the classic run.
struct AnalysisOptions {
  TrustOptions trust;  // many starts, resampling and diagnostics; see src/trust/trust.h
  StressOptions stress;
  CrossValidationOptions cv;  // its seed is trust.seed
  // The subject weights of the fitting constrained to be >= 0 (every fit
  // of the run: passes, starts, resamples); false: the classic fit.
  bool nonnegative_weights = false;
  InterpretOptions interpret;  // its seed is trust.seed
  // The diagnostics of every pass that only the result model shows (JSON,
  // CSV, the web report, the library's and the bindings' results): the core
  // consistency and the agreement of the distances with the
  // dissimilarities. false leaves out the agreement (distance_fit none) and
  // the core consistency of the solutions of fewer than three dimensions
  // (those of three or more the run's judgement reads), and the
  // dissimilarities as read are not kept unless the stress fit or
  // cross-validation asks for them; nothing printed changes. The batch program sets it only when it writes one of those
  // files or the figures.
  bool diagnostics = true;
};

// What the steps of one problem's analysis share (src/analysis): the
// problem's parameters, the generator's state, its record, the threads and
// the progress. It holds no unit and no card reader: the analysis reads no
// card and writes no line. One lives for one problem.
struct ProblemScope {
  ParameterBlock par;
  int32_t problem = 1;      // number of the problem in the run, from 1
  int32_t RSTATE = 1;       // generator state; the run carries it from problem to problem
  float FSS = 0.0f;         // total sum of squares of the data
  int32_t threads = 1;      // as RunContext::threads
  ProgressSink progress;    // empty: no progress is shown
  // The dissimilarities of the problem as the data gave them, before the
  // conversion to scalar products: per subject one packed strict lower
  // triangle, (2,1), (3,1), (3,2), (4,1) ...; empty for the kinds read as
  // scalar products and when nothing asked to keep them. And the cells the
  // front end gave as missing (those of every problem of the run).
  std::vector<float> dissimilarities;
  std::span<const result::MissingCell> missing;
  // Where the steps record; never null while the problem is analysed.
  result::ProblemResult* record = nullptr;
  // The pass being recorded, or null before the first.
  result::PassResult* pass() const { return record && !record->passes.empty() ? &record->passes.back() : nullptr; }
};

struct ProblemOutcome;  // src/analysis

// The two files the classic printer writes.
struct ReportUnits {
  records::Unit& out;  // IOUT: the printable report
  records::Unit& pch;  // IPCH: the punch file
};

// The context of a run of a deck (the classic program): its cards, its two
// files and what it carries from problem to problem. Each problem is
// analysed on a ProblemScope of its own and printed from its outcome.
struct RunContext : ReportUnits {
  RunContext(records::CardReader& deck, records::Unit& report, records::Unit& punch)
      : ReportUnits{report, punch}, in(deck) {}

  UnitBlock units;
  records::CardReader& in;  // IN
  ParameterBlock par;
  int32_t RSTATE = 1;       // generator state; carries on for the whole run
  MatrixSource UMATRX;      // empty in the console program
  int32_t problem = 0;      // number of the problem in hand, from 1
  ProgressSink progress;    // empty: no progress is shown
  // Threads the fitting may use: 1 (the default) computes on the calling
  // thread alone; N > 1 lets the fitting of a problem large enough to gain
  // start a pool of N threads (values below 1 count as 1). The report and
  // punch bytes are the same for every value.
  int32_t threads = 1;
  // Where the run puts every problem's record once it is analysed, and how
  // the run ended; null: nothing is kept. Owned by the front end that runs
  // the program.
  result::RunResult* result = nullptr;
  // Told of every problem's outcome once it is printed, before its record
  // goes to `result`: a writer that follows the run problem by problem.
  // Empty: nobody is told.
  std::function<void(const ProblemOutcome&)> on_problem;
  // The cells of the deck's problems that are missing in the data (the
  // deck holds filled values there); set by the front end that read the
  // missing-cells file.
  std::vector<result::MissingCell> missing;
};

// Thrown to end the run by the normal stop after a report message: the
// console shows "Stop - Program terminated.". `message` is the text of the
// report message, its records joined by one blank, without their carriage
// control and surrounding blanks.
struct RunStop {
  std::string message;
};

// Writes the report message `f` (with `items`) to the report and ends the
// printing with it (RunStop: the message's text).
[[noreturn]] void report_stop(ReportUnits& units, const records::Format& f,
                              std::initializer_list<records::Value> items);

// The records of the report message `f` with `items` (carriage control
// first) and their text as RunStop::message has it.
std::vector<std::string> message_records(const records::Format& f, std::initializer_list<records::Value> items);
std::string message_text(const std::vector<std::string>& records);

// Writes the report message of a stop of the core (carriage control "0")
// and ends the printing with it.
[[noreturn]] void stop_run(ReportUnits& units, const core::Stop& stop);

}  // namespace talvoren
