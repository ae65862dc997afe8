// The numerical core: the fitting of a pass, the normalisation of its
// solution and the sums of squares of the data, as functions from typed
// inputs to typed outcomes. Nothing here reads a card, writes a line or
// throws to stop a run: where the classic run stops, the outcome carries a
// Stop, and the printers (src/fit, src/report) write it.
//
// Glossary of the classic routine names and what they are here:
//   ALSFIT  the fitting of a pass and the printing of its history
//           (fit_pass computes, print_fit prints)
//   FITMES  the fit measures of a configuration (measures_from_sums)
//   SSQDAT  the sums of squares of correlation or covariance data
//           (scale_data computes, print_sums_of_squares prints)
//   NRMSOL  the normalisation of a pass's solution and its tables
//           (normalise computes, print_solution prints)
//   SPDINV, CHSOLV  the Cholesky inverse and solve of the normal equations
//   STCONF, RANCON  the starting configuration and the random start
//   SUBCOR  the subject correlations; SCLPRD the conversion of the data
//           to scalar products
//   SERCH   the point-order search of the plots (src/plot), whose marks
//           leave the coordinates rounded for the next pass
//           (point_order_rounding is that step; PLTALL prints from a copy)
//
// Layouts (every index counts from 1):
//   configuration A, DIM = r: block k (1 subject weights, 2 and 3 the two
//   stimulus matrices), dimension t, row i at config_index(i, t, k, r, NMAX);
//   data Y: one packed lower triangle with diagonal per subject, the subject
//   index fastest, cell (i, j), j <= i, of subject k at
//   data_index(i, j, k, NSUB);
//   work AA: leading dimension NMAX, AA(p, t) at config_index(p, t, 1, r, NMAX);
//   packed symmetric matrices (r <= 10): element (t, u), u <= t, at
//   triangle_index(t, u), 55 places.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.h"

namespace talvoren {

// The highest number of dimensions of a pass.
inline constexpr int32_t kMaxDimensions = result::DeckLimits::max_dimensions;

// Place in the configuration piece A of element i of dimension t of block k
// in a pass of r dimensions: blocks of r columns, every column NMAX long.
inline size_t config_index(int32_t i, int32_t t, int32_t k, int32_t r, int32_t NMAX) {
  return (static_cast<size_t>(k - 1) * r + (t - 1)) * NMAX + (i - 1);
}

// Place of element (i, j), j <= i, in a lower triangle with its diagonal
// packed by rows: (1,1), (2,1), (2,2), (3,1), ...
constexpr size_t triangle_index(int32_t i, int32_t j) {
  return static_cast<size_t>(i) * (i - 1) / 2 + (j - 1);
}

// Place in the data piece Y of the scalar product (i, j), j <= i, of subject k.
inline size_t data_index(int32_t i, int32_t j, int32_t k, int32_t NSUB) {
  return triangle_index(i, j) * NSUB + (k - 1);
}

namespace core {

// Where the classic run stops with a report message: which message, and the
// subject or dimension it names.
struct Stop {
  enum class Kind {
    SingularR,              // R of an update is not positive definite
    ZeroSumOfSquares,       // FSS x SYH is zero: no correlation
    MeasuresNotFinite,      // CORR, VAF or LOSS overflowed or is undefined
    SubjectAllZero,         // a subject's matrix is zero and cannot be normalised (number: subject)
    SubjectOutOfRange,      // a subject's sum of squares is not finite (number: subject)
    StimulusDimensionZero,  // a stimulus column has no length (number: dimension as fitted)
    WeightsZero,            // all subject weights are zero
    WeightDimensionZero,    // one dimension's weights are zero (number: dimension as fitted)
    SolutionOutOfRange,     // the normalised solution leaves the range of reals
    PlotUnscalable,         // a plot axis cannot be scaled (the plots' error exit)
  };
  Kind kind = Kind::SingularR;
  int32_t number = 0;

  // The report line of the message without its carriage control
  // ("R CANNOT BE INVERTED", "MATRIX OF SUBJECT    3 IS ALL ZERO - ...").
  std::string line() const;
  // The line without its surrounding blanks: the run's stop message.
  std::string message() const;
};

// ---------------------------------------------------------------------------
// The data's sums of squares (SSQDAT), for correlation or covariance data.

struct DataScale {
  float FSS = 0.0f;                // the total sum of squares the fit measures use
  std::vector<float> subject_ss;   // SUBSS(k) of every subject reached
  std::optional<Stop> stop;
};

// For each subject k, SUBSS(k) = 2 x (squares below the diagonal) + (squares
// of the diagonal). IRDATA <= 0: every subject's values are scaled by
// 1 / sqrt(SUBSS(k)) in place and FSS = NSUB; IRDATA > 0: FSS is the sum of
// the SUBSS and Y is unchanged. Stops at a non-finite SUBSS, or (when
// scaling) a zero one; subjects before it are then already scaled and
// subject_ss holds the values up to the one stopped at.
// The sums are single precision in this order (subject by subject, cells
// by rows) unless `accurate` (a problem past the classic work array,
// classic_arithmetic false): every sum is then formed in double from the
// exact squares in the same order, SUBSS(k) and FSS rounded once, the zero
// stop only for a subject whose values are all zero, and the scaled values
// y / sqrt(SUBSS(k)) formed in double and rounded once.
DataScale scale_data(std::span<float> Y, int32_t NSUB, int32_t NSTIM, int32_t IRDATA, bool accurate = false);

// ---------------------------------------------------------------------------
// The program's generator and the random start (RANUNI, RANCON).

// One draw: RSTATE = 5 x RSTATE mod 8192, fifteen times; returns
// RSTATE / 8192.0, strictly between 0 and 1. From RSTATE = 1 the draws
// repeat after 2048.
float draw(int32_t& RSTATE);

// The random start of blocks 2 and 3 of A: IRN below 100 becomes 11 x IRN;
// that many draws are discarded (none when below 1); then blocks 2 and 3,
// dimension by dimension, stimulus fastest, receive draw() - 0.5. Returns
// the IRN as changed. Requires |IRN| < 195225786 when IRN < 100 and
// A.size() >= 3 x DIM x NMAX.
int32_t random_start(std::span<float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM, int32_t IRN, int32_t& RSTATE);

// ---------------------------------------------------------------------------
// The fit measures (FITMES).

struct Measures {
  float corr = 0.0f;
  float vaf = 0.0f;
  float loss = 0.0f;
};

// CORR = SXY / sqrt(FSS x SYH), SXY = -(SSR - FSS - SYH) / 2, VAF = CORR
// squared, LOSS = SSR / NSUB; or the stop of a zero FSS x SYH or a measure
// that is not finite.
struct MeasuresOrStop {
  Measures fit;
  std::optional<Stop> stop;
};
MeasuresOrStop measures_from_sums(float SSR, float SYH, float FSS, int32_t NSUB);

// Whether a problem of NSUB subjects and NSTIM stimuli fitted in up to
// MAXDIM dimensions fits the classic work array of 5,000 reals (its
// storage LY + LA + LAA, whatever work array the run is given). Such a
// problem keeps the classic arithmetic, every sum single precision in its
// written order; a larger one has no classic output to keep, and its sums
// whose error grows with the problem are accurate (FitSettings::accurate).
bool classic_arithmetic(int64_t NSUB, int64_t NSTIM, int32_t MAXDIM);

// The fit measures' sums of a configuration in double precision: SSR and
// SYH as reference_sums defines them, SXY = the sum of y h over the same
// cells (formed directly: no difference of large sums), and SYY = the sum of
// y^2 over the full matrices, the data's own total sum of squares.
struct AccurateSums {
  double SSR = 0.0, SYH = 0.0, SXY = 0.0, SYY = 0.0;
};

// CORR = SXY / sqrt(SYY x SYH), VAF = CORR squared, LOSS = SSR / NSUB,
// formed in double and rounded once: |CORR| <= 1 and 0 <= VAF <= 1 by the
// Cauchy-Schwarz inequality of the sums. The same stops as
// measures_from_sums (a zero SYY x SYH; a measure that is not finite).
MeasuresOrStop measures_from_accurate(const AccurateSums& sums, int32_t NSUB);

// ---------------------------------------------------------------------------
// The fitting of a pass (the computing part of ALSFIT).

// One entry of the history: iteration 0 on.
struct TraceEntry {
  int32_t iteration = 0;
  Measures fit;
};

// How the iterations of a pass ended.
enum class Ending {
  Criterion,       // LOSS improved by no more than CRIT from iteration 2 on
  IterationLimit,  // ITMAX reached
  NoIterations,    // ITMAX = 0: the weights fitted once to the start
};

// The three blocks as they stood after an iteration (for the punch file).
struct Snapshot {
  int32_t iteration = 0;
  std::vector<float> blocks;  // 3 x DIM x NMAX, the layout of A
};

struct FitSettings {
  int32_t DIM = 0;
  int32_t ITMAX = 0;
  float CRIT = 1.0E-6f;
  float FSS = 0.0f;                 // the total sum of squares of the data
  bool snapshots = false;           // keep the blocks after iterations 10, 20, ... and the last
  int32_t threads = 1;              // threads the fitting may use (below 1: 1)
  // `threads` taken as asked, not held to the processors free when the pass
  // starts (the size of the problem and the cap of 8 still hold): for
  // measuring on a shared machine.
  bool threads_as_asked = false;
  // The subject weights constrained to be >= 0: each subject's weights are
  // the non-negative least-squares solution of the same normal equations
  // (nonnegative_solve). The two stimulus matrices are then kept one:
  // block 3 is a copy of block 2 after each update of block 2 (two matrices
  // whose columns point opposite ways would act as a negative weight), and
  // no block is over-relaxed. false: the classic iterations, bit for bit.
  bool nonnegative_weights = false;
  // For a problem past the classic work array (classic_arithmetic false):
  // the sums whose error grows with the problem made accurate instead of
  // the classic single-precision chains. The fit measures' sums in double
  // (FitLanes with `accurate`, measures_from_accurate; FSS is then not
  // used, the data's own sum of squares stands for it), the right-hand
  // sides in fixed blocks of 64 terms added in double, and the cross
  // products of the normal equations in double. The results stay the same
  // bits on every thread count and instruction set.
  bool accurate = false;
  // Told of every history entry as it is formed; it must not touch the fit.
  std::function<void(const TraceEntry&)> progress;
};

struct FitOutcome {
  std::vector<TraceEntry> trace;   // the history lines
  std::optional<Ending> ending;    // empty when a stop came before the iterations ended
  std::optional<Measures> final;   // the FINAL line
  std::vector<Snapshot> snapshots;
  std::optional<Stop> stop;        // where the classic run stops; then no FINAL
  // Whether the history's heading is printed: the first fit measures were formed.
  bool history_started() const { return !trace.empty() || (final && ending == Ending::NoIterations); }
};

// Fits blocks 1, 2 and 3 of A to the scalar products Y (NSUB subjects of
// NSTIM stimuli) for DIM dimensions from the start in blocks 2 and 3:
// blocks 1, 2, 3 updated in turn and over-relaxed by 1.5 until LOSS
// improves by no more than CRIT from iteration 2 on or ITMAX is reached,
// then block 2 made equal to block 3 and block 1 fitted once more (the
// FINAL measures). ITMAX = 0 fits block 1 once to the start. On return A
// holds the fit (or what the failing step left) and AA is overwritten.
//
// Requires DIM <= 10 (0 or less reaches the zero-sum-of-squares stop),
// NSUB and NSTIM <= NMAX, Y.size() >= NSUB x NSTIM x (NSTIM + 1) / 2,
// A.size() >= 3 x DIM x NMAX, AA.size() >= NMAX x DIM; otherwise
// std::logic_error before anything is changed.
//
// The right-hand sides and the sums are computed by FitLanes, with the
// bits of reference_rhs and reference_sums for every thread count (with
// settings.accurate, those of the accurate kernels instead). With
// more than one thread the next iteration is computed while the sums of
// the fit measures are formed, on a copy that replaces A only when the
// history goes on.
FitOutcome fit_pass(std::span<const float> Y, int32_t NSUB, int32_t NSTIM, std::span<float> A, int32_t NMAX,
                    std::span<float> AA, const FitSettings& settings);

// ---------------------------------------------------------------------------
// The normalisation of a pass's solution (the computing part of NRMSOL).

struct Normalised {
  int32_t DIM = 0;
  // Dimension-by-dimension tables, r x r by columns: (t, u) at (u - 1) x r + t - 1.
  std::array<float, kMaxDimensions * kMaxDimensions> subject_products{};   // cosines
  std::array<float, kMaxDimensions * kMaxDimensions> stimulus_products{};
  std::array<float, kMaxDimensions> variance{};  // approximate share of the VAF per dimension
  std::optional<Stop> stop;

  float subject_product(int32_t t, int32_t u) const { return subject_products[(u - 1) * DIM + (t - 1)]; }
  float stimulus_product(int32_t t, int32_t u) const { return stimulus_products[(u - 1) * DIM + (t - 1)]; }
};

// Terms of the subject correlations worth a thread of their own: starting
// a pool and handing work over costs about as much as this many.
inline constexpr int64_t kCorrelationTermsPerThread = int64_t{1} << 22;

// Normalises blocks 1 and 2 of A in place: every stimulus column scaled to
// unit sum of squares, every weight column multiplied by the sum of squares
// its stimulus column had, the dimensions of both blocks put in decreasing
// order of the sum of squared weights. AA is the scratch of the reordering.
// Stops on a zero sum of squares that would be divided by or a value out of
// the range of reals (A may then be partly normalised).
// Requires 0 <= DIM <= 10, NSUB and NSTIM <= NMAX, A.size() >= 2 x DIM x
// NMAX, AA.size() >= NMAX x DIM; otherwise std::logic_error, nothing changed.
// With `accurate` (a problem past the classic work array) every sum of
// products over the stimuli or the subjects is formed in double from the
// exact products and rounded once.
Normalised normalise(std::span<float> A, std::span<float> AA, int32_t NMAX, int32_t DIM, int32_t NSUB,
                     int32_t NSTIM, float VAF, bool accurate = false);

// ---------------------------------------------------------------------------
// The point-order search of the plot pages (the numbers of SERCH as PLTALL
// runs it). With plots on, the classic pass draws one page per pair of
// dimensions and the search that orders each page's points leaves its y
// column rounded; the next pass starts from those values, whether or not
// anything is printed.

// The scale of a plot axis over lo..hi: the step D (1, 2 or 5 times a power
// of ten), the ends moved out to multiples of D (pulled in when within
// 0.0001 of a step) and the number of intervals, with one retry on the
// rounded ends when more than 10 result. Empty when hi - lo is not above 0
// or no interval is left; Unscalable when hi - lo is not finite or more than
// 10 intervals remain after the retry.
struct PlotAxis {
  enum class Scale { Empty, Scaled, Unscalable };
  Scale scale = Scale::Empty;
  float lo = 0.0f, hi = 0.0f, step = 0.0f;  // set when Scaled
  int32_t intervals = 0;                    // 1 to 10 when Scaled
};
PlotAxis plot_axis(float lo, float hi);

// The values one whole point-order search leaves in a series y(1..n): the
// points are handed out in descending order of value, equal values from the
// highest index down, and for n >= 2 every point but the one handed out
// last ends as (v + 1.0) - 1.0, each step rounded in single precision: below
// 1 in magnitude v loses its last bits, and from 2**24 on, where v + 1.0 is
// a tie rounded to even, v may move by one spacing of the floats. A series
// with NaN values is searched as the plots search it: a NaN is never handed
// out in its turn, and the points handed out again in its place keep the
// marks of their repeats.
void series_rounding(std::span<float> y);

// The step the plots take after the normalised solution (IPLOT >= 0), in
// place on blocks 1 and 2 of A: for block 1 (NSUB points) and then block 2
// (NSTIM points), for dimension i = 2..DIM and within it j = 1..i-1, the
// page of column j (x) against column i (y) over -AMAX..AMAX, AMAX the
// largest of |x(1)| and of |x(p)|, |y(p)| over the points; a page whose axis
// is Empty is left out, else series_rounding of column i. An Unscalable
// axis, or one of 1 to 3 intervals, is where the classic run stops
// (PlotUnscalable): the pages before it have taken their step, it and the
// pages after it none. DIM <= 1 changes nothing. Requires NSUB, NSTIM <=
// NMAX and A.size() >= 2 x DIM x NMAX (else std::logic_error, nothing
// changed).
std::optional<Stop> point_order_rounding(std::span<float> A, int32_t NMAX, int32_t DIM, int32_t NSUB,
                                         int32_t NSTIM);

// The product-moment correlation of every subject's model scalar products
// (from blocks 1 and 2 of A) with its data in Y, over all NSTIM x NSTIM
// cells of its symmetric matrix; empty for a subject whose fitted values or
// whose data are all equal (or whose correlation is not finite). The sums
// are single precision in their written order, the correlation is formed
// from them in double. Requires the layouts above; nothing is written.
// With `accurate` (a problem past the classic work array) the sums are
// double precision instead, from the exact products of the single-precision
// values in the same order, and the correlation is held to [-1, 1].
// The subjects are taken in blocks side by side, on up to `threads` threads
// (correlation_threads); every subject's sums are the same whatever the
// block or the thread, so the result is the same bit for bit.
std::vector<std::optional<float>> subject_correlations(std::span<const float> A, int32_t NMAX, int32_t DIM,
                                                       std::span<const float> Y, int32_t NSUB, int32_t NSTIM,
                                                       int32_t threads = 1,
                                                       int64_t terms_per_thread = kCorrelationTermsPerThread,
                                                       bool accurate = false);

// The threads subject_correlations uses: at most `threads` and the number of
// blocks of subjects, and one for every `terms_per_thread` of its terms
// (NSUB x NSTIM x (NSTIM + 1) / 2 x (DIM + 5)); at least 1.
int32_t correlation_threads(int32_t NSUB, int32_t NSTIM, int32_t DIM, int32_t threads,
                            int64_t terms_per_thread = kCorrelationTermsPerThread);

}  // namespace core

// ---------------------------------------------------------------------------
// The kernels of the fitting and the normalisation.

// Shell sort of KEY(1..N) with gaps 2^p - 1, every exchange applied to
// TAG(1..N) as well. DIR > 0: increasing order; DIR <= 0: decreasing.
// Comparisons are strict, so equal keys are never exchanged with each other.
// Requires KEY.size() >= N and TAG.size() >= N when N > 1. N <= 1 changes
// nothing.
void SHSORT(std::span<float> KEY, int32_t N, std::span<int32_t> TAG, int32_t DIR);

// Inverts the packed symmetric positive definite n x n matrix R.
// On entry R holds the matrix; on exit R holds its Cholesky factor L
// (R = L Lt) by rows with the reciprocals of L's diagonal in the diagonal
// places, and RINV the inverse, packed the same way. The factor's sums are
// formed in double precision. Requires 0 <= n <= 10.
// IERR = 0 on success; 129 when a pivot is not positive: R is then partly
// factored and RINV untouched.
void SPDINV(std::array<float, 55>& R, int32_t n, std::array<float, 55>& RINV, int32_t& IERR);

// Minimises x'Rx / 2 - b'x over x >= 0 for the packed symmetric positive
// definite n x n matrix R (the least-squares problem whose normal
// equations are R x = b) by the active-set method: variables are freed one
// at a time, the largest descent first, and the free ones solved by
// SPDINV and CHSOLV. Where the unconstrained solution has no negative
// entry it is the result. Entries at the bound are exactly 0. Float, in a
// fixed order: the same bits everywhere. Requires 0 <= n <= 10,
// b.size() >= n, x.size() >= n.
void nonnegative_solve(const std::array<float, 55>& R, int32_t n, std::span<const float> b, std::span<float> x);

// Solves (L Lt) z = v for the factor T made by SPDINV; z replaces v(1..n).
// Forward then back substitution, the sums formed in double precision and
// every v(i) stored in single precision. Requires v.size() >= n, 0 <= n <= 10.
void CHSOLV(const std::array<float, 55>& T, int32_t n, std::span<float> v);

// The two running sums of the fit measures, in their order: subject k, row
// i, column j <= i; for each cell first the fitted value h(i, j), then, off
// the diagonal, h(j, i); SSR adds (y - h)^2 and SYH adds h^2, from 0, with
// h(i, j) = sum over t of (a(j, t, 3) * a(i, t, 2)) * a(k, t, 1).
void reference_sums(std::span<const float> Y, std::span<const float> A, int32_t NMAX, int32_t NSUB, int32_t NSTIM,
                    int32_t DIM, float& SSR, float& SYH);

// The right-hand sides of the least-squares update of block w (1, 2 or 3)
// into AA(p, t), p = 1 .. NSUB for w = 1 and 1 .. NSTIM otherwise, each a
// sum from 0 in this order:
//   w = 1: over the cells (i, j), j <= i, of subject p's triangle, first
//          (a(j, t, 3) * a(i, t, 2)) * y when i != j, then
//          (a(i, t, 3) * a(j, t, 2)) * y;
//   w = 2, 3: over j = 1 .. NSTIM, then k = 1 .. NSUB,
//          (a(j, t, o) * y_k(p, j)) * a(k, t, 1), o = 5 - w.
// Only the places named are written.
void reference_rhs(int32_t w, std::span<const float> Y, std::span<const float> A, std::span<float> AA,
                   int32_t NSUB, int32_t NSTIM, int32_t NMAX, int32_t DIM);

// The fitting's kernels for one pass: the right-hand sides and the sums of
// reference_rhs and reference_sums with the same bits, every sum carried
// whole in one vector lane of one thread.
//
// Made once per pass from the data as fitted: it keeps a copy of the full
// matrices with the stimulus fastest, in blocks of 16 stimuli (NSUB x
// NSTIM x NSTIM reals, NSTIM rounded up to 16 once), a copy of the packed
// triangles by blocks of 16 subjects (NSUB rounded up to 16 x NSTIM x
// (NSTIM + 1) / 2 reals), work for the
// configuration and products (about 3 x NMAX x DIM and NSTIM x (NSTIM + 1)
// x DIM reals), room for one subject's terms of the fit measures' sums
// (about 2 x NSTIM x NSTIM reals; none with `accurate`) and a pool of
// `threads` threads (below 1 counts as 1; fit_pass passes
// threads_for(..., settings.threads)), all allocated here; rhs() and sums()
// allocate nothing. The chains are divided into units by the sizes alone,
// and every unit is computed whole by one thread, so neither the thread
// count nor the scheduling changes a bit: the classic sums of the fit
// measures are two chains carried on one thread in their order, subject by
// subject, one term after the other.
// The instruction set (AVX-512F, AVX2 or the baseline) is the widest the
// processor offers, or the one named by `kernels` (std::invalid_argument
// when the processor does not offer it); all give the same bits.
//
// Y must stay alive and unchanged while the FitLanes is used; A, AA and the
// sizes as for reference_rhs. DIM 0 or less leaves every right-hand side
// alone and gives the sums of no dimension.
class FitLanes {
 public:
  //
  // `accurate`: the sums of the fit measures in double precision instead
  // (finish_sums(AccurateSums&)): every subject's sums formed whole on one
  // lane of one thread in the cells' order (kernel accurate_sums), the
  // subjects' sums then added in the subjects' order, so the thread count,
  // the scheduling and the instruction set change no bit either; the
  // subjects are shared out among the threads of the sums with no order to
  // keep between them. SYY is formed once, here.
  FitLanes(std::span<const float> Y, int32_t NSUB, int32_t NSTIM, int32_t NMAX, int32_t DIM, int32_t threads,
           std::string_view kernels = {}, bool accurate = false);
  ~FitLanes();
  FitLanes(const FitLanes&) = delete;
  FitLanes& operator=(const FitLanes&) = delete;

  // The threads used: 1 when `wanted` is 1 or less or the problem is too
  // small to gain from more (NSUB x NSTIM x NSTIM x DIM below 2^21), else
  // `wanted`, at most `processors` and at most 8: with the fit measures'
  // sums on threads of their own and the next iteration computed
  // meanwhile, more only wait for each other. Without `processors`, the
  // processors free at this moment (free_processors()). The count never
  // changes a bit of the results.
  static int32_t threads_for(int32_t NSUB, int32_t NSTIM, int32_t DIM, int32_t wanted, int32_t processors);
  static int32_t threads_for(int32_t NSUB, int32_t NSTIM, int32_t DIM, int32_t wanted);
  // The processors this process may run on (its affinity mask), at least 1.
  static int32_t available_processors();
  // Of those, the ones not taken by other work at this moment, at least 1
  // (free_processors of pool/pool.h on the process's own processors).
  static int32_t free_processors();
  int32_t threads() const;
  // The instruction set of the kernels: "avx512", "avx2" or "portable".
  const char* kernels() const;
  // The instruction sets this processor offers, the widest first.
  static std::span<const char* const> offered_kernels();

  void rhs(int32_t w, std::span<const float> A, std::span<float> AA);
  void sums(std::span<const float> A, float& SSR, float& SYH);
  // sums() in two steps: start_sums takes the configuration and, with two
  // threads or more, forms the sums on threads of their own while the
  // caller goes on (A may change meanwhile, rhs() may run); finish_sums
  // waits for them. Every start_sums is followed by one finish_sums.
  void start_sums(std::span<const float> A);
  void finish_sums(float& SSR, float& SYH);
  // With `accurate`: the four sums in double (without: SSR and SYH of the
  // chains, widened, SXY and SYY 0). finish_sums(float&, float&) then gives
  // SSR and SYH rounded to single precision.
  void finish_sums(core::AccurateSums& out);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace talvoren
