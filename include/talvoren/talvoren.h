// TALVOREN as a library: individual-differences scaling of symmetric data
// matrices by the weighted Euclidean model, fitted by alternating least
// squares for every number of dimensions from a maximum down to a minimum.
//
// This is the header a program using the library includes; it brings in
// <talvoren/result.h>, the structured result of a run, <talvoren/error.h>,
// the base of the errors it throws, <talvoren/options.h>, the options of
// the analysis and the names of the result's enums, and otherwise only the
// C++20 standard library. Two entry points:
//
//   run_deck()  runs a card deck as the program runs its input deck and
//               gives the report bytes, the punch bytes and the result;
//   fit()       fits matrices held in memory and gives the result, plus
//               the classic report and punch when asked.
//
// Conventions of every call:
//   - How a run ended is a value: Output::result.outcome is Normal,
//     Stopped (a report message stopped the run; its text in
//     result.message) or Fatal (an error ended it; result.message holds the
//     program's console line without the "talvoren: " in front); never
//     Unfinished.
//   - A request that breaks a precondition of fit() or run_deck() is an
//     exception, InvalidRequest (a talvoren::Error of kind Request), thrown
//     before anything is run;
//     check_request() and check_options() give the same message as a
//     value. Otherwise only std::bad_alloc escapes, when not even the
//     Output can be allocated.
//   - Nothing is written to the console, nothing exits the process, and
//     nothing is kept between calls: every call owns all of its state, so
//     calls may run at once in different threads. What is passed in is only
//     read, and only during the call.
//   - The numbers are single precision where the classic program's bytes
//     exist (a problem that fits its work array of 5,000 reals keeps its
//     sums in their written order); past that array the fitting's sums are
//     double in a fixed order, and the stress fit, the cross-validation,
//     the trust diagnostics and the interpretation compute in double. The
//     same on every machine, compiler, optimisation level and thread
//     count: a call gives the same bytes and the same numbers every time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "talvoren/error.h"
#include "talvoren/options.h"
#include "talvoren/result.h"

namespace talvoren {

// What a call gives back.
struct Output {
  // Everything the run recorded, also when it stopped or failed: what was
  // recorded before the end is kept.
  result::RunResult result;
  // The report and the punch file, byte for byte as the program writes
  // them: every record followed by CR LF. They keep what was written
  // before the run ended. The report is empty when it was not asked for.
  std::string report;
  std::string punch;
  // run_deck(): the program's warning (without "talvoren: ") that cards
  // other than blank ones followed the end card and were not read, or "".
  std::string warning;

  bool ok() const noexcept { return result.outcome == result::Outcome::Normal; }
};

// A request or options that fit() or run_deck() refuses; what() says which
// field is wrong and why. Its kind() is Error::Kind::Request.
class InvalidRequest : public Error {
 public:
  explicit InvalidRequest(const std::string& what) : Error(Kind::Request, what) {}
};

// ---------------------------------------------------------------------------
// Running a deck.

// Fills one subject's data matrix for a deck whose data format card begins
// with "MY". Receives S, nstim * nstim reals set to zero and stored by
// columns (S(i, j), counting from 1, at S[(j - 1) * nstim + (i - 1)]), the
// number of stimuli and the subject number k (1 to NSUB, in order). It must
// fill S where the data cards of the problem's kind would have put the
// values: for |IRDATA| 0 to 4 the lower triangle without the diagonal, for
// 5 the lower triangle with it, for 6 and more the full matrix. The rest of
// S is not read, so filling the whole symmetric matrix always serves.
// A provider that throws ends the run (Outcome::Fatal) with the exception's
// text in the message; so does a value that is not finite in the places
// read. It is called on the thread that called run_deck().
using MatrixProvider = std::function<void(std::span<float> S, int32_t nstim, int32_t k)>;

// The analysis options (<talvoren/options.h>): many starts, the rational
// start, the bootstrap and split halves (trust), the stress fit (stress),
// cross-validation over cells (cv), non-negative weights and the
// interpretation (interpret); one type for the command line, the library,
// Python and R, and the run reads it as given. check_options() and
// check_request() refuse what options_error() refuses. The results arrive
// in result::ProblemResult (starts, split_half, cross_validation) and
// result::PassResult (bootstrap, distance_fit, stress, property_fits,
// target, permutation, weights_at_bound); every number is the same for
// every thread count. In brief:
//   trust.starts: starts of every problem's first pass, 1 to 2048. Start 1
//     is the problem's own start; the others are random starts of the
//     classic generator. The start of the highest final VAF is kept (ties:
//     the lowest number), and the report and punch are those of the
//     classic run whose IRN reproduces that start. 1: the classic bytes.
//     With stress.fit every stress fit also runs from that many starts.
//   trust.rational_start: also fit the first pass from the principal axes
//     of the subjects' mean scalar products, as start 2 (starts below 2
//     become 2), as the command line's --rational-start.
//   trust.bootstrap: resamples of the subjects with replacement at every
//     pass, 0 to 16777215; a problem with fewer than 2 subjects cannot be
//     resampled. trust.split_half: fit two random halves of the subjects
//     at every pass (4 subjects or more). trust.seed: the seed of the
//     resampling generator (bootstrap, split halves, folds, permutations,
//     the stress fit's random starts); never the classic generator.
//   cv.folds: cross-validate every pass over this many folds of the cells
//     (2 or more; 0: none). More folds than a problem's cells allow end the
//     run (Outcome::Fatal); fit() refuses them first.
//   nonnegative_weights: keep every subject weight at or above zero;
//     PassResult::weights_at_bound lists those held at zero.
//   stress: with fit, the stress fit of the model from every pass's
//     solution (result::StressSolution), or stress_refused saying why the
//     data could not take it; a fit that stops at max_iterations ends
//     IterationLimit.
//   interpret: properties fitted into every stimulus space, a target
//     compared with every solution, permutations of the test of the fit;
//     tables by stimulus number (row i - 1 is stimulus i).
//   diagnostics: keep it true (the default) in the library.
// The earlier names stay as aliases of the same types.
using Trust = TrustOptions;
using Stress = StressOptions;
using Interpret = InterpretOptions;

// Asked between iterations of the fitting whether the caller wants the run
// to end; true ends it: Outcome::Fatal with the message "interrupted", what
// was written and recorded before kept. It is asked on the thread that
// called run_deck() or fit(), at every iteration of every pass (of the
// first start, when there are several) and of every stress fit's start
// that runs on that thread (a yes stops the starts running elsewhere at
// their next step); the other starts, the resamples and the split halves
// run to their end without asking. It must not throw.
// Empty: never asked. Asking changes no number.
using InterruptCheck = std::function<bool()>;

struct DeckOptions {
  // The matrices of "MY" data format cards. Empty: such a card stops the
  // run with its report message, as in the program.
  MatrixProvider matrices;
  // Size of the work array in reals: the program's 5000, or std::nullopt for
  // exactly the storage every problem asks for. A problem that needs more
  // is stopped by the storage message.
  std::optional<int32_t> capacity = 5000;
  // Threads the fitting may use; 1 computes on the calling thread alone.
  // The bytes and numbers are the same for every value.
  int32_t threads = 1;
  // Names of the stimuli and subjects, copied into result.labels; never
  // read by the run.
  result::Labels labels;
  // What the run computes beyond the classic passes; the defaults are the
  // classic run.
  AnalysisOptions analysis;
  // Asked whether to end the run; see InterruptCheck.
  InterruptCheck interrupted;
};

// What is wrong with `options`, in one line, or "" when run_deck() accepts
// them: options_error(options.analysis).
std::string check_options(const DeckOptions& options);

// Runs every problem of `deck` (card images, one per line; a line may end
// in LF or CR LF) as the program runs its input deck.
//
// Requires: check_options(options) is ""; otherwise throws InvalidRequest
//           with that message, having run nothing. Any bytes are a deck.
// Returns:  the report and punch bytes and the warning the program would
//           write for this deck, and the result of every problem begun.
//           A deck that stops or fails gives what was written and recorded
//           up to its end, as the program's files keep it. A problem that
//           options.analysis.trust cannot serve (the bootstrap of one
//           subject, split halves of fewer than 4) ends the run (Outcome::Fatal) before
//           anything of that problem is read or written.
// Touches:  nothing but the provider's calls; `deck` and `options` are
//           only read.
Output run_deck(std::string_view deck, const DeckOptions& options = {});

// ---------------------------------------------------------------------------
// Fitting matrices.

// The kind of the data matrices (the deck's IRDATA).
enum class DataKind : int32_t {
  similarities = 6,              // sign reversed, then as dissimilarities
  dissimilarities = 7,           // additive constant, double centering,
                                 // unit sum of squares
  distances = 3,                 // as dissimilarities without the additive
                                 // constant
  correlations = 4,              // diagonal taken as 1; used as scalar products
  normalized_correlations = -4,  // the same, each scaled to unit sum of squares
  covariances = 5,               // used as scalar products
  normalized_covariances = -5,   // the same, each scaled to unit sum of squares
};

// The names of the data kinds, as Python's and R's `kind` take them (see
// <talvoren/options.h>: name_of, parse_name, names_of).
template <>
struct Names<DataKind> {
  static constexpr std::array<NamePair<DataKind>, 7> table{{
      {DataKind::dissimilarities, "dissimilarities"},
      {DataKind::similarities, "similarities"},
      {DataKind::distances, "distances"},
      {DataKind::correlations, "correlations"},
      {DataKind::covariances, "covariances"},
      {DataKind::normalized_correlations, "normalized_correlations"},
      {DataKind::normalized_covariances, "normalized_covariances"},
  }};
};

struct FitRequest {
  int32_t subjects = 0;  // NSUB, 1 to 9999
  int32_t stimuli = 0;   // NSTIM, 2 to 9999
  // subjects * stimuli * stimuli reals: subject k's element (i, j), counting
  // from 0, at (k * stimuli + i) * stimuli + j. Every matrix must be exactly
  // symmetric and finite, its diagonal included (the diagonal is data only
  // for covariances), but for missing cells: a NaN off the diagonal (at
  // (i, j) and (j, i)) is a missing cell.
  std::span<const float> matrices;
  // Missing cells, the same layout: 1 present, 0 missing, symmetric, the
  // diagonal 1; empty: only the NaN cells are missing. The fit of the
  // scalar products runs on the missing cells filled with the mean of that
  // pair over the subjects who have it (else the subject's mean);
  // result::ProblemResult::filled_cells counts them, and the distance fit
  // and the stress fit leave them out. A subject or stimulus without a
  // present pair, and present pairs that do not link every stimulus with
  // every other, are refused. Not for the kinds read as scalar products.
  std::span<const uint8_t> present;
  DataKind kind = DataKind::dissimilarities;
  int32_t max_dim = 3;  // MAXDIM: dimensions of the first pass, 1 to 10
  int32_t min_dim = 1;  // MINDIM: dimensions of the last pass, 1 to max_dim
  // ITMAX, 0 to 9999: the iteration limit of every pass; 0 fits only the
  // weights to the start.
  int32_t max_iter = 50;
  // IRN of the random start, 1 to 9999: the generator discards 11 x seed
  // draws (seed below 100) or seed draws before drawing the start, and it
  // repeats after 2048 draws. Not used when `start` is given.
  int32_t seed = 1;
  // A given start instead of the random one: stimuli x max_dim, finite.
  std::optional<result::Matrix> start;
  // IPUNCH, -999 to 9999: negative punches nothing; 0 or more the
  // normalized solution; 2 or more also the unnormalized matrices during
  // the fitting; odd and positive also the scalar products.
  int32_t punch = -1;
  // IPLOT, -999 to 9999: 0 or more adds the plots to the report. On by
  // default, as in the deck that make-deck writes: the plots' point-order
  // search marks the coordinates that every later pass starts from, so the
  // setting changes the numbers of the passes after the first (in about
  // their 7th digit).
  int32_t plot = 0;
  // Keep the classic report in Output::report (the punch is always kept).
  bool want_report = false;
  // The title of the report: at most 80 bytes, no line end.
  std::string title;
  // As in DeckOptions.
  int32_t threads = 1;
  // Copied into result.labels; at most `stimuli` and `subjects` names.
  result::Labels labels;
  // As in DeckOptions; analysis.trust.seed is the resampling generator's
  // and has nothing to do with `seed`. The bootstrap needs 2 subjects or
  // more, split halves 4 or more.
  AnalysisOptions analysis;
  InterruptCheck interrupted;
};

// What is wrong with `request`, in one line, or "" when fit() accepts it.
std::string check_request(const FitRequest& request);

// Fits the weighted Euclidean model to the matrices of `request`: one pass
// for every number of dimensions from max_dim down to min_dim, each pass
// after the first starting from the solution of the one before.
//
// Requires: check_request(request) is ""; otherwise throws InvalidRequest
//           with that message, having run nothing.
// Returns:  exactly the numbers, report and punch of the program's run of
//           the equivalent deck, as one problem, with request.analysis: the
//           parameter cards of the request (IRN the seed, or 0 with the
//           start on cards), the title, the matrices on data cards in their
//           kind's layout and a format that reads every real back exactly,
//           and the end card. The work array holds exactly what the problem
//           needs. Outcome Stopped: a report message stopped the fit (e.g.
//           "R CANNOT BE INVERTED"); the passes finished before it are kept.
// Touches:  nothing; the request and its matrices are only read, and only
//           during the call.
Output fit(const FitRequest& request);

// The library's version, "MAJOR.MINOR.PATCH": the same as the program's
// --version, the Python module's __version__ and the Debian package.
std::string_view version() noexcept;

}  // namespace talvoren
