// The result model: one structured record of a run, filled by the core at
// the places where the classic report prints its numbers, and read by the
// front ends (JSON, CSV, web report). It is plain data: the front ends never
// recompute a number and never parse the report.
//
// Every real is the float value the report printed from, not its rounded
// print. Counts are the printed integers.
//
// Layouts: a Matrix is row-major, element (i, j), counting from 0, at
// values[i * cols + j]. Solution matrices have one row per subject or
// stimulus and one column per dimension (the report prints their transpose,
// one row per dimension). Dimensions are numbered as the report numbers
// them: after the ordering of the normalized solution.
//
// A section that the run never reached is absent: an empty std::optional or
// an empty vector. A run stopped by a report message, or ended by a fatal
// error, keeps everything recorded before the stop.
//
// This layer sits above the records and below the run context; it depends on
// the standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvoren::result {

// A dense row-major matrix of reals.
struct Matrix {
  int32_t rows = 0;
  int32_t cols = 0;
  std::vector<float> values;  // rows * cols, row-major

  Matrix() = default;
  Matrix(int32_t r, int32_t c)
      : rows(r), cols(c), values(static_cast<size_t>(r > 0 ? r : 0) * static_cast<size_t>(c > 0 ? c : 0), 0.0f) {}

  float& at(int32_t i, int32_t j) { return values[static_cast<size_t>(i) * static_cast<size_t>(cols) + j]; }
  float at(int32_t i, int32_t j) const { return values[static_cast<size_t>(i) * static_cast<size_t>(cols) + j]; }
};

// The parameters of a problem as its two parameter cards gave them (the
// values the first page header of the problem prints). The fields of the
// second card are empty when the run stopped before reading it. IRN is the
// card's value; a random start below 100 is multiplied by 11 for the later
// passes, whose page headers print that.
struct Parameters {
  int32_t MAXDIM = 0;
  int32_t MINDIM = 0;
  int32_t NSUB = 0;   // number of matrices (subjects)
  int32_t NSTIM = 0;  // number of stimuli
  std::optional<int32_t> ITMAX;
  std::optional<int32_t> IRDATA;  // with its sign
  std::optional<int32_t> IPUNCH;
  std::optional<int32_t> IPLOT;
  std::optional<int32_t> IRN;
};

// One line of the history of computation.
struct FitMeasures {
  float correlation = 0.0f;  // between Y (data) and YHAT
  float vaf = 0.0f;          // R**2
  float loss = 0.0f;         // (Y-YHAT)**2 per subject
};

struct HistoryRow {
  int32_t iteration = 0;
  FitMeasures fit;
};

// How the iterations of a pass ended, as the report says below the history.
enum class Termination {
  NotReached,      // the pass stopped before its iterations ended
  Criterion,       // "REACHED CRITERION ON ITERATION n" (n: the last history row)
  IterationLimit,  // "REACHED MAXIMUM ITERATIONS"
  NoIterations,    // ITMAX 0: the start fitted once, reported as FINAL only
};

// The normalized solution of a pass, as the solution section prints it.
struct Solution {
  Matrix weights;   // NSUB x DIM: subject weights
  Matrix stimuli;   // NSTIM x DIM: stimulus coordinates
  // DIM x DIM, symmetric: the normalized sums of products of the subjects'
  // weights and the sums of products of the stimulus coordinates. The report
  // prints their lower triangles; the upper triangle mirrors it.
  Matrix subject_products;
  Matrix stimulus_products;
  std::vector<float> variance;  // DIM: approximate proportion of VAF per dimension
};

// One pass: the fit for DIM dimensions.
struct PassResult {
  int32_t DIM = 0;
  std::optional<Matrix> initial;  // NSTIM x DIM: the initial stimulus matrix
  std::vector<HistoryRow> history;
  Termination termination = Termination::NotReached;
  std::optional<FitMeasures> final_fit;  // the FINAL line
  std::optional<Solution> solution;
  // NSUB entries once printed; an empty entry where the report says UNDEFINED.
  std::vector<std::optional<float>> subject_correlations;
};

// One problem of the deck.
struct ProblemResult {
  Parameters parameters;
  // The title card's bytes exactly as read: 80 columns, blanks included;
  // empty when the run stopped before reading it. Any byte may occur.
  std::optional<std::string> title;
  // "SUM OF SQUARES OF UNNORMALIZED CORR. OR COVAR. MATRICES", one per
  // subject, when printed.
  std::optional<std::vector<float>> sums_of_squares;
  // Report messages of the problem, each as one text (its records joined by
  // one blank, without carriage control and surrounding blanks).
  std::vector<std::string> messages;
  std::vector<PassResult> passes;
};

enum class Outcome {
  Unfinished,  // the run has not ended (or whoever ended it did not say how)
  Normal,      // the end card (MAXDIM = 0) was read: normal stop
  Stopped,     // a report message stopped the run: normal stop after it
  Fatal,       // a fatal error ended the run; its console message in `message`
};

// The names of a deck's stimuli and subjects by number. A name that is empty
// (or a number beyond the list) has no label: a writer shows the number.
struct Labels {
  std::vector<std::string> stimuli;   // stimulus k at [k - 1]
  std::vector<std::string> subjects;  // subject k at [k - 1]

  std::string_view stimulus(int32_t k) const { return pick(stimuli, k); }
  std::string_view subject(int32_t k) const { return pick(subjects, k); }

 private:
  static std::string_view pick(const std::vector<std::string>& v, int32_t k) {
    return k >= 1 && static_cast<size_t>(k) <= v.size() ? std::string_view(v[static_cast<size_t>(k) - 1])
                                                        : std::string_view();
  }
};

struct RunResult {
  Outcome outcome = Outcome::Unfinished;
  // Stopped: the report message's text. Fatal: the error's console message
  // without the program's name in front. Normal, Unfinished: empty.
  std::string message;
  std::vector<ProblemResult> problems;
  // Names of the stimuli and subjects, given by the front end (a labels
  // file); empty: every writer shows the numbers. Never read by the core.
  Labels labels;
};

// The problem and the pass being recorded, or null when there is none.
inline ProblemResult* current_problem(RunResult* r) {
  return r && !r->problems.empty() ? &r->problems.back() : nullptr;
}
inline PassResult* current_pass(RunResult* r) {
  ProblemResult* p = current_problem(r);
  return p && !p->passes.empty() ? &p->passes.back() : nullptr;
}

// The run stopped at a report message: it is the outcome and a message of
// the problem in hand.
inline void record_stop(RunResult* r, const std::string& message) {
  if (!r) return;
  r->outcome = Outcome::Stopped;
  r->message = message;
  if (ProblemResult* p = current_problem(r)) p->messages.push_back(message);
}

// A fatal error ended the run. Called by whoever catches the error, with the
// message the console shows (without the program's name).
inline void record_fatal(RunResult* r, std::string console_message) {
  if (!r) return;
  r->outcome = Outcome::Fatal;
  r->message = std::move(console_message);
}

}  // namespace talvoren::result
