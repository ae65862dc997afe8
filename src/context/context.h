// The run context: everything a run shares between its routines. One
// context lives for one run of the program; nothing is kept in globals, so a
// process can make several runs with the same results.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core.h"
#include "options/options.h"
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
  // The processors free for the problem's fits, counted once when it
  // begins (a count on a busy machine waits 20 ms for the processors' idle
  // time); empty: every fit counts for itself.
  std::optional<int32_t> processors;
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

// Writes the report message of a stop of the core (carriage control "0")
// and ends the printing with it.
[[noreturn]] void stop_run(ReportUnits& units, const core::Stop& stop);

}  // namespace talvoren
