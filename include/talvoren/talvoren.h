// TALVOREN as a library: individual-differences scaling of symmetric data
// matrices by the weighted Euclidean model, fitted by alternating least
// squares for every number of dimensions from a maximum down to a minimum.
//
// This is the only header a program using the library includes. It depends
// on the C++20 standard library only. Two entry points:
//
//   run_deck()  runs a whole card deck, as the program does, and gives the
//               report bytes, the punch bytes and the structured result;
//   fit()       fits matrices held in memory and gives the structured
//               result, plus the classic report and punch when asked.
//
// Conventions of every call:
//   - Errors are values: a call returns a Run whose result.outcome says how
//     it ended and whose result.message says why it did not end normally,
//     in the words of the program's console line (without the program's
//     name in front). Nothing is thrown except std::bad_alloc when even the
//     Run cannot be allocated.
//   - Nothing is written to the console, nothing exits the process, and
//     nothing is kept between calls: every call owns all of its state, so
//     calls may run at once in different threads. Objects passed in are
//     only read, and only for the length of the call.
//   - The arithmetic is single precision and the same on every machine,
//     compiler and optimisation level: a call gives the same bytes and the
//     same numbers every time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvoren {

// ---------------------------------------------------------------------------
// The structured result of a run. Every real is the single-precision value
// the report printed from (not its rounded print); counts are the printed
// integers. A section the run never reached is absent (empty optional or
// empty vector); a run that did not end normally keeps everything recorded
// before it ended.

// A dense row-major matrix: element (i, j), counting from 0, at
// values[i * cols + j].
struct Matrix {
  int32_t rows = 0;
  int32_t cols = 0;
  std::vector<float> values;  // rows * cols

  Matrix() = default;
  // A rows x cols matrix of zeros. REQUIRES: rows >= 0, cols >= 0.
  Matrix(int32_t r, int32_t c)
      : rows(r), cols(c), values(static_cast<size_t>(r) * static_cast<size_t>(c), 0.0f) {}

  // REQUIRES: 0 <= i < rows, 0 <= j < cols.
  float& at(int32_t i, int32_t j) { return values[static_cast<size_t>(i) * static_cast<size_t>(cols) + j]; }
  float at(int32_t i, int32_t j) const { return values[static_cast<size_t>(i) * static_cast<size_t>(cols) + j]; }
};

// The parameters of a problem as its two parameter cards gave them. The
// fields of the second card are empty when the run ended before reading it.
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
  float correlation = 0.0f;  // between the scalar products and the model's
  float vaf = 0.0f;          // variance accounted for: correlation squared
  float loss = 0.0f;         // residual sum of squares per subject
};

struct HistoryRow {
  int32_t iteration = 0;
  FitMeasures fit;
};

// How the iterations of a pass ended.
enum class Termination {
  NotReached,      // the run ended before the iterations of the pass did
  Criterion,       // the loss improved by no more than the criterion
  IterationLimit,  // ITMAX iterations were made
  NoIterations,    // ITMAX 0: the start was fitted once (weights only)
};

// The normalized solution of a pass. Dimensions are numbered as the report
// numbers them.
struct Solution {
  Matrix weights;            // NSUB x DIM: subject weights
  Matrix stimuli;            // NSTIM x DIM: stimulus coordinates
  Matrix subject_products;   // DIM x DIM, symmetric
  Matrix stimulus_products;  // DIM x DIM, symmetric
  std::vector<float> variance;  // DIM: approximate share of the VAF per dimension
};

// One pass: the fit for DIM dimensions.
struct PassResult {
  int32_t DIM = 0;
  std::optional<Matrix> initial;  // NSTIM x DIM: the starting stimulus matrix
  std::vector<HistoryRow> history;
  Termination termination = Termination::NotReached;
  std::optional<FitMeasures> final_fit;
  std::optional<Solution> solution;
  // NSUB entries once computed; empty where the correlation is undefined.
  std::vector<std::optional<float>> subject_correlations;
};

// One problem of a deck (a fit is one problem).
struct ProblemResult {
  Parameters parameters;
  // The title card's 80 bytes as read; empty when the run ended before it.
  std::optional<std::string> title;
  // Sums of squares of the unnormalized correlation or covariance matrices,
  // one per subject, when the problem reports them.
  std::optional<std::vector<float>> sums_of_squares;
  // Report messages of the problem, each as one line of text.
  std::vector<std::string> messages;
  std::vector<PassResult> passes;  // in the order fitted: MAXDIM down to MINDIM
};

enum class Outcome {
  Normal,    // the run ended normally
  Stopped,   // a report message stopped the run (the message is in the report)
  Fatal,     // an error ended the run: a card that cannot be read, a failed
             // matrix provider, no memory, or an internal fault
  Rejected,  // fit(): the request was refused before anything was run
};

struct RunResult {
  Outcome outcome = Outcome::Normal;
  // Normal: empty. Stopped: the report message's text. Fatal: the program's
  // console line without the program's name, e.g. "reading parameter card 1:
  // card 3, columns 1-4: \"12x4\" is not an integer". Rejected: what is
  // wrong with the request.
  std::string message;
  std::vector<ProblemResult> problems;
};

// What a call gives back.
struct Run {
  RunResult result;
  // The report and the punch file, byte for byte as the program writes
  // them: every record followed by CR LF. Empty when not asked for.
  std::string report;
  std::string punch;

  bool ok() const noexcept { return result.outcome == Outcome::Normal; }
};

// ---------------------------------------------------------------------------
// Running a deck.

// Fills one subject's data matrix for a deck whose data format card begins
// with "MY". Receives S, nstim * nstim reals set to zero and stored by
// columns (S(i, j), counting from 1, at S[(j - 1) * nstim + (i - 1)]), the
// number of stimuli and the subject number k (from 1 to NSUB, in order).
// It must fill S where the data cards of the problem's kind would have put
// the values (IRDATA 0 to 4: the lower triangle without the diagonal; 5:
// the lower triangle with the diagonal; 6 and more: the full matrix); the
// rest of S is not used, so filling the whole symmetric matrix always
// serves. A provider that throws ends the run (Outcome::Fatal) with the
// exception's text in the message; so does a value that is not finite in
// the places used.
using MatrixProvider = std::function<void(std::span<float> S, int32_t nstim, int32_t k)>;

struct DeckOptions {
  // The matrices of "MY" data format cards. Empty: such a card stops the
  // run with its report message, as in the program.
  MatrixProvider matrices;
  // Size of the work array in reals. The program's is 5000; a problem that
  // needs more is stopped by the storage message. The array is allocated as
  // the problems need it.
  int64_t capacity = 5000;
};

// Runs every problem of `deck` (card images, one per line; a line may end
// in LF or CR LF) as the program runs its input deck.
//
// REQUIRES: nothing; any bytes are a deck.
// RETURNS:  the report and punch bytes the program would write for this
//           deck, and the result of every problem. outcome Normal: the end
//           card was read; Stopped: a report message stopped the run;
//           Fatal: an error ended it. The report and the punch keep what
//           was written before the run ended.
Run run_deck(std::string_view deck, const DeckOptions& options = {});

// ---------------------------------------------------------------------------
// Fitting matrices.

// The kind of the data matrices (the deck's IRDATA).
enum class DataKind : int32_t {
  similarities = 6,              // sign reversed, then as dissimilarities
  dissimilarities = 7,           // additive constant, double centering,
                                 // unit sum of squares
  correlations = 4,              // diagonal taken as 1; used as scalar products
  normalized_correlations = -4,  // the same, each scaled to unit sum of squares
  covariances = 5,               // used as scalar products
  normalized_covariances = -5,   // the same, each scaled to unit sum of squares
};

struct FitRequest {
  int32_t subjects = 0;  // NSUB, 1 to 9999
  int32_t stimuli = 0;   // NSTIM, 2 to 9999
  // subjects * stimuli * stimuli reals: subject k's element (i, j), counting
  // from 0, at (k * stimuli + i) * stimuli + j. Every matrix must be exactly
  // symmetric and finite. The diagonal is used only by covariances (the
  // other kinds ignore it).
  std::span<const float> matrices;
  DataKind kind = DataKind::dissimilarities;
  int32_t max_dim = 3;   // MAXDIM: dimensions of the first pass, 1 to 10
  int32_t min_dim = 1;   // MINDIM: dimensions of the last pass, 1 to max_dim
  // ITMAX, 0 to 9999: the iteration limit of every pass. 0 fits only the
  // weights to the start.
  int32_t max_iter = 50;
  // IRN of a random start, 1 to 9999. The generator discards 11 x seed
  // draws (seed below 100) or seed draws (100 and more) before drawing the
  // start, so seeds 5 and 55 give the same start; it repeats after 2048
  // draws. Not used when `start` is given.
  int32_t seed = 1;
  // A given start instead of a random one: stimuli x max_dim, finite.
  std::optional<Matrix> start;
  // IPUNCH, -999 to 9999: negative punches nothing; 0 or more the
  // normalized solution; 2 or more also the unnormalized matrices during
  // the fitting; odd also the scalar products.
  int32_t punch = -1;
  // IPLOT, -999 to 9999: 0 or more adds the plots to the report.
  int32_t plot = -1;
  // Keep the classic report in Run::report (the punch is always kept).
  bool want_report = false;
  // The title of the report, at most 80 bytes, without line ends.
  std::string title;
};

// Fits the weighted Euclidean model to the matrices of `request`: one pass
// for every number of dimensions from max_dim down to min_dim, each pass
// after the first starting from the solution of the one before.
//
// REQUIRES: nothing; every field is checked first.
// RETURNS:  the same numbers, report and punch as the program's run of the
//           equivalent deck (the matrices on data cards in a format that
//           reads every value back exactly, kind, dimensions, ITMAX, IPUNCH,
//           IPLOT as given, IRN = seed, or IRN = 0 and the start on cards),
//           as one problem whose title is `title`. outcome Rejected, with
//           nothing run and no problem recorded: a field is out of its
//           range, the matrices do not have the size the counts ask for, a
//           matrix is not symmetric or holds a value that is not finite, or
//           the start has the wrong shape or a value that is not finite.
//           Stopped: a report message stopped the fit (e.g. "R CANNOT BE
//           INVERTED"); the passes finished before it are kept.
Run fit(const FitRequest& request);

}  // namespace talvoren
