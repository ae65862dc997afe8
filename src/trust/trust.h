// Trust in a solution: many starts of the first pass, the bootstrap over
// subjects, split halves, and the diagnostics of every pass (congruences of
// pairs of dimensions with their triple products, core consistency).
//
// Every fit made here is the core's own (core::fit_pass and
// core::normalise), on work of its own; nothing here reads a card or
// formats a line. Nothing here touches the classic generator
// (RSTATE) except the many starts, which are classic starts by definition.
// The results go into the result model (result::PassResult and
// result::ProblemResult); the classic report never shows them.
//
// Arithmetic: the diagnostics and the summaries are formed in double
// precision from the float solutions, every sum in its written order. Fits
// that are independent (starts, resamples, halves) run side by side on up to
// ctx.threads threads, each on its own work space and context; every result
// is the same bit for bit for every thread count.
//
// The resampling generator. SplitMix64: state += 0x9E3779B97F4A7C15, then
// z = state; z = (z ^ z >> 30) x 0xBF58476D1CE4E5B9;
// z = (z ^ z >> 27) x 0x94D049BB133111EB; the draw is z ^ z >> 31 (all
// modulo 2^64). Every resample has a stream of its own, so that no draw
// depends on the order in which resamples are fitted: the stream of
// (kind, problem, DIM, index) starts at state seed ^ mix(key) with
// key = kind x 2^56 + problem x 2^32 + DIM x 2^24 + index and mix the
// output function above applied to key. Kinds: 1 bootstrap (index: the
// resample, from 1; DIM: the pass), 2 split halves (index 0, DIM 0). A draw
// below n is the high 64 bits of x * n (x a draw), taken again while the
// low 64 bits are below 2^64 mod n (no bias).
//
// Bootstrap resample b of a pass: NSUB draws below NSUB give its subjects
// (draw + 1), in the order drawn, with repetitions. Its scalar products are
// those subjects' matrices; it is fitted at the pass's DIM by
// core::fit_pass from the pass's normalized stimulus matrix (as a later pass
// starts), with the problem's ITMAX and CRIT, and normalized by
// core::normalise. A resample stopped by
// a report message is left out of the summaries (Bootstrap::fitted counts
// the others).
//
// Split halves: a Fisher-Yates shuffle of the subjects 1..NSUB (for
// i = NSUB down to 2, swap place i with place 1 + a draw below i) from the
// problem's split-half stream; the first NSUB / 2 places are the first
// half, the rest the second (each in increasing order). Both halves are
// fitted at every pass's DIM from that pass's normalized stimuli.
//
// Matching: a fitted solution's dimensions are put in the order of a
// reference solution by the permutation and reflections that maximize the
// total absolute Tucker congruence of the stimulus columns, found exactly
// (dynamic programming over the subsets of dimensions; DIM <= 10), each
// matched column reflected when its congruence is negative.
//
// Percentiles: of n values in increasing order v(0..n-1), the p-th is
// v(h) interpolated linearly at h = (n - 1) x p.
//
// Many starts. With trust.starts = N > 1 the first pass of every
// problem is run N times; start 1 is the classic start of the deck's IRN
// (from the deck when IRN is 0). Start s >= 2 is the classic random start
// of IRN(s) = 2048 + (D + (s - 1) x (2 x MAXDIM x NSTIM + 1)) mod 2048,
// where D is the number of draws the deck's IRN discards (11 x IRN for
// 1 <= IRN < 100, IRN for IRN >= 100, else 0): the generator repeats after
// 2048 draws, so start s discards (s - 1) x (2 x MAXDIM x NSTIM + 1) draws
// more than start 1 and all 2048 possible starts are distinct (N <= 2048).
// The start kept is the one with the highest FINAL VAF (ties: the lowest
// start number; a start stopped by a report message is kept only when all
// were, and then it is start 1, whose stop ends the run as classically).
// With rational_start, start 2 is the rational start in place of its
// random one (rational_start below, at MAXDIM): its report is the classic
// run with IRN 0 and that matrix as the deck's starting configuration, so
// the generator is not drawn from and the page headers print IRN 0; its
// StartRun has irn 0 and `rational` set.
// The pass driver prints the kept start's outcome: the report and punch
// are exactly what the classic run writes with the kept start's IRN on the
// problem's parameter card (without the deck's
// starting configuration when the deck's IRN was 0): every problem of a run
// starts the generator where the kept starts of the earlier problems left
// it, so the whole run is that of the deck with every problem's IRN
// replaced by its kept start's value. The result of the problem is the kept
// start's, parameters.IRN included; ProblemResult::starts lists them all.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "context/context.h"

namespace talvoren::trust {

// A wrong option or an option a problem cannot honour. The message names
// the option and, for a problem, its number; nothing of the problem has
// been read or written when it is thrown by check_problem.
class OptionError : public RequestError {
 public:
  explicit OptionError(const std::string& what) : RequestError(what) {}
};

// The highest number of starts (the classic generator has 2048 starting
// points).
inline constexpr int32_t kMaxStarts = 2048;

// "" when the options are valid, else what is wrong: starts below 1 or
// above kMaxStarts, bootstrap below 0.
std::string option_error(const TrustOptions& options);

// Throws OptionError when `trust` is invalid or the bootstrap's resamples
// of the problem in hand (ctx.par, ctx.problem; bootstrap_bytes) need more
// than half of the memory the process may use (the machine's, or less under
// an address-space limit). A problem too small for a part of the work (the
// bootstrap needs at least 2 subjects, the split halves at least 4) is not
// refused: the part is left out and the problem's record gets a warning
// (problem_error's text). A problem without passes (MINDIM above MAXDIM) is
// never refused.
void check_problem(const ProblemScope& ctx, const TrustOptions& trust);

// The bytes the bootstrap keeps for `resamples` resamples of a pass of DIM
// dimensions: the summaries need every resample's stimuli and weights.
int64_t bootstrap_bytes(int32_t resamples, int32_t NSUB, int32_t NSTIM, int32_t DIM);

// What check_problem says of a problem numbered `problem` with these
// counts (NSUB subjects, passes from MAXDIM down to MINDIM), or "" when
// the options serve it.
std::string problem_error(const TrustOptions& options, int32_t problem, int32_t NSUB, int32_t MAXDIM,
                          int32_t MINDIM);

// The IRN card value of start `start` (from 1) of a problem whose deck
// gives `deck_irn` (see above).
int32_t start_irn(int32_t deck_irn, int32_t start, int32_t MAXDIM, int32_t NSTIM);

// The rational start (NSTIM x DIM) of data Y (packed as the fitting holds
// them, NSUB subjects): the mean of the subjects' scalar-product matrices,
// formed in double precision, decomposed by cyclic Jacobi rotations; column
// t holds the eigenvector of the t-th largest eigenvalue times the square
// root of that eigenvalue (0 for a negative one), its element of largest
// size positive, and all columns scaled by one factor so that the largest
// coordinate's size is 0.5. A dimension beyond NSTIM is 0.
result::Matrix rational_start(std::span<const float> Y, int32_t NSUB, int32_t NSTIM, int32_t DIM);

// ---------------------------------------------------------------------------
// Diagnostics.

// Tucker congruence of two columns: sum a b / sqrt(sum a a x sum b b), 0
// when either has no length. Requires a.size() == b.size().
double congruence(std::span<const double> a, std::span<const double> b);

// Terms of the core consistency worth a thread of their own: starting a
// pool and handing work over costs about as much as this many.
inline constexpr int64_t kConsistencyTermsPerThread = int64_t{1} << 21;

// Every pair t < u of dimensions of the solution (weights NSUB x DIM,
// stimuli NSTIM x DIM).
std::vector<result::DimensionPair> triple_products(const result::Solution& s);

// The least-squares Tucker core G (DIM x DIM x DIM) of the scalar products
// Y (NSUB subjects, packed as the fitting holds them) given the stimulus
// loadings X (both stimulus ways) and the weights W of the solution:
// G = Y x1 X+ x2 X+ x3 W+ with X+ = (X'X)^-1 X'. The core consistency is
// 100 x (1 - sum (g - i)^2 / DIM), i the superdiagonal identity core: 100
// when the model fits the data exactly, lower as the data ask for
// interactions between the dimensions. At a converged least-squares fit
// the residual's core elements with two equal indices vanish (they are the
// fit's normal equations), so at DIM 1 and 2 the value is 100 up to the
// convergence; it tells something from DIM 3 on. Empty when X'X or W'W is not
// positive definite (columns linearly dependent). Requires the layouts of
// the solution and Y.size() >= NSUB x NSTIM x (NSTIM + 1) / 2.
// Every subject's X+ B_k X+' is formed on its own, the subjects side by side
// on up to `threads` threads (consistency_threads); their sum is then taken
// in subject order, so the value is the same bit for bit for every thread
// count.
std::optional<double> core_consistency(std::span<const float> Y, int32_t NSUB, int32_t NSTIM,
                                       const result::Solution& s, int32_t threads = 1,
                                       int64_t terms_per_thread = kConsistencyTermsPerThread);

// The threads core_consistency uses: at most `threads` and NSUB, and one for
// every `terms_per_thread` of its terms (NSUB x DIM x NSTIM x NSTIM); at
// least 1.
int32_t consistency_threads(int32_t NSUB, int32_t NSTIM, int32_t DIM, int32_t threads,
                            int64_t terms_per_thread = kConsistencyTermsPerThread);

// The matching of a fitted stimulus matrix to a reference one (both
// NSTIM x DIM, DIM <= 10): fitted dimension dim[t] with sign sign[t] is
// the reference's dimension t, with congruence[t] (>= 0).
struct Match {
  std::vector<int32_t> dim;  // from 0
  std::vector<int32_t> sign; // +1 or -1
  std::vector<double> congruence;
};
Match match_dimensions(const result::Matrix& reference, const result::Matrix& fitted);

// The p-th percentile (0 <= p <= 1) of `values` (sorted in place).
// Requires values non-empty.
double percentile(std::vector<double>& values, double p);

// The lower-th and the upper-th percentiles (0 <= lower <= upper <= 1) of
// `values`, the same bits as percentile() gives, by selecting the order
// statistics in place of a sort (values reordered). Requires values
// non-empty.
std::pair<double, double> interval(std::vector<double>& values, double lower, double upper);

// ---------------------------------------------------------------------------
// The resampling generator (see above).
class Stream {
 public:
  Stream(uint64_t seed, uint64_t kind, int32_t problem, int32_t DIM, int32_t index);
  uint64_t next();
  // A draw below n (n >= 1).
  uint64_t below(uint64_t n);

 private:
  uint64_t state_;
};

// ---------------------------------------------------------------------------
// Fits of subsets of a problem's subjects.

// A problem's data as fitted, and its fitting parameters.
struct Problem {
  std::span<const float> Y;  // NSUB x NTRI, packed as the fitting holds it
  int32_t NSUB = 0;
  int32_t NSTIM = 0;
  int32_t IRDATA = 0;  // with its sign
  int32_t ITMAX = 0;
  float CRIT = 1.0E-6f;
  bool nonnegative_weights = false;  // the subject weights kept >= 0
  // The fits' sums accurate (core::FitSettings::accurate): the whole
  // problem is past the classic work array, whatever the subset's size.
  bool accurate = false;
};

// One fit of the subjects `subjects` (numbers from 1, repetitions allowed)
// at DIM dimensions from the stimulus matrix `start` (NSTIM x DIM).
struct SubsetFit {
  bool fitted = false;  // false: a report message stopped it (`message`)
  std::string message;
  float vaf = 0.0f;
  result::Matrix stimuli;  // NSTIM x DIM, normalized as core::normalise leaves them
  result::Matrix weights;  // subjects.size() x DIM
};
SubsetFit fit_subjects(const Problem& p, std::span<const int32_t> subjects, const result::Matrix& start);

// The bootstrap of one pass: `resamples` resamples (>= 1) of problem number
// `problem`, on up to `threads` threads. `full` is the pass's solution.
result::Bootstrap bootstrap(const Problem& p, const result::Solution& full, int32_t resamples, uint64_t seed,
                            int32_t problem, int32_t threads);

// The two halves of a problem's subjects (NSUB >= 2).
result::SplitHalf split_subjects(int32_t NSUB, uint64_t seed, int32_t problem);

// Both halves of `split` fitted at the pass of solution `full`.
result::SplitHalfPass split_half_pass(const Problem& p, const result::SplitHalf& split,
                                      const result::Solution& full, int32_t threads);

// ---------------------------------------------------------------------------
// Hooks of the pass driver.

// The first pass of a problem with several starts (see above), after its
// data were read and their sums of squares formed.
struct StartsProblem {
  std::span<const float> Y;  // the data as fitted
  int32_t NSUB = 0;
  int32_t NSTIM = 0;
  int32_t NMAX = 0;
  int32_t DIM = 0;  // MAXDIM
  int32_t ITMAX = 0;
  float CRIT = 1.0E-6f;
  float FSS = 0.0f;
  bool snapshots = false;   // keep the punched matrices of the iterations
  int32_t deck_irn = 0;     // the deck's IRN; 0: start 1 is the deck's start, in A
  int32_t RSTATE = 1;       // the classic generator where the first pass begins
  std::span<const float> A;   // the configuration piece as the pass finds it
  std::span<const float> AA;  // the work piece as the pass finds it
  int32_t starts = 1;
  int32_t threads = 1;
  bool nonnegative_weights = false;  // the subject weights kept >= 0
  // Start 2's configuration (NSTIM x DIM) when the rational start is asked
  // for (rational_start); null: start 2 is a random one.
  const result::Matrix* rational = nullptr;
  std::function<void(const core::TraceEntry&)> progress;  // told of start 1's iterations
};

// One start: its numbers, the core's outcome and the pieces it left.
struct StartFit {
  int32_t start = 0;
  int32_t irn = 0;     // its IRN as the parameter card gives it
  bool rational = false;  // the rational start (irn 0, no draw)
  int32_t IRN = 0;     // the IRN as the random start left it (11 x a card value below 100)
  int32_t RSTATE = 0;  // the generator after its start
  std::vector<float> started;  // A as the iterations began (block 2: the initial stimulus matrix)
  std::vector<float> A, AA;    // the pieces after the fit and the normalisation
  core::FitOutcome fit;
  std::optional<core::Normalised> normalised;  // when the fit did not stop
  std::optional<float> vaf;                    // the FINAL VAF when neither stopped
  std::string message;                         // the stop's message
};

struct StartsOutcome {
  StartFit kept;
  result::Starts starts;
};

// Fits every start on the core, all side by side on up to p.threads threads
// (start 1 on the calling thread, which alone is told p.progress), and keeps
// the one with the highest FINAL VAF. Nothing is read or printed; the kept
// start and every start's record are the same for every thread count. When
// a start throws, the starts still running end at their next iteration, no
// other is begun, and the exception of the lowest start that threw is
// thrown again.
StartsOutcome run_starts(const StartsProblem& p);

// After a pass whose solution is recorded (ctx.pass()): its diagnostics,
// and its bootstrap and split halves when options.trust asks for them. Y holds
// the data as fitted. Does nothing without a result.
void after_pass(ProblemScope& ctx, const AnalysisOptions& options, std::span<const float> Y);

}  // namespace talvoren::trust
