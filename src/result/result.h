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

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace talvoren::result {

// The limits of a deck, the same for the program's reader, make-deck, the
// library and Python: every count and option of the parameter cards is a
// four-column integer field, and a pass has at most 10 dimensions.
struct DeckLimits {
  static constexpr int32_t field_min = -999;
  static constexpr int32_t field_max = 9999;
  static constexpr int32_t max_dimensions = 10;
};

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

// The trust in a solution (src/trust): diagnostics, resampling and many
// starts. Never printed in the classic report. Their reals are doubles,
// computed from the float solution; stimuli, subjects and dimensions are
// numbered from 1 as the report numbers them.

// Two dimensions t < u of a pass: the congruences (cosines) of their
// stimulus columns and of their weight columns, and the product of the
// congruences over the three ways of the model (stimulus x stimulus x
// subject weights). A strongly negative product marks two dimensions that
// cancel each other (`degenerate`: product at or below -0.5).
struct DimensionPair {
  int32_t first = 0;
  int32_t second = 0;
  double stimulus_congruence = 0.0;
  double weight_congruence = 0.0;
  double product = 0.0;
  bool degenerate = false;

  bool operator==(const DimensionPair&) const = default;
};

// The percentile interval of one stimulus coordinate over the resamples.
struct BootstrapStimulus {
  int32_t stimulus = 0;
  int32_t dimension = 0;
  double lower = 0.0;  // 2.5th percentile
  double upper = 0.0;  // 97.5th percentile

  bool operator==(const BootstrapStimulus&) const = default;
};

// The 95% confidence ellipse of one stimulus in the plane of dimensions
// first < second, from the mean and covariance of its matched bootstrap
// coordinates: semi-axes sqrt(5.991464547 x eigenvalue) (the 95% point of
// chi-square with 2 degrees of freedom), `angle` the major axis's angle in
// radians from the first dimension's axis towards the second's.
struct BootstrapEllipse {
  int32_t stimulus = 0;
  int32_t first = 0;
  int32_t second = 0;
  double mean_first = 0.0;
  double mean_second = 0.0;
  double var_first = 0.0;
  double var_second = 0.0;
  double covariance = 0.0;
  double semi_major = 0.0;
  double semi_minor = 0.0;
  double angle = 0.0;

  bool operator==(const BootstrapEllipse&) const = default;
};

// The percentile interval of one subject's weight on one dimension over the
// resamples that hold the subject (`resamples` of them; none: no interval).
struct BootstrapWeight {
  int32_t subject = 0;
  int32_t dimension = 0;
  int32_t resamples = 0;
  std::optional<double> lower;  // 2.5th percentile
  std::optional<double> upper;  // 97.5th percentile

  bool operator==(const BootstrapWeight&) const = default;
};

// The bootstrap over subjects of one pass. `fitted` resamples gave a
// solution; the summaries are over them (empty when fewer than 2).
struct Bootstrap {
  uint64_t seed = 0;
  int32_t resamples = 0;  // asked for
  int32_t fitted = 0;     // of them, fitted to the end
  std::vector<double> stability;  // per dimension: mean stimulus congruence with the full solution
  std::vector<BootstrapStimulus> stimuli;  // stimulus-major, then dimension
  std::vector<BootstrapEllipse> ellipses;  // stimulus-major, then the pairs (1,2), (1,3) .. (2,3) ..
  std::vector<BootstrapWeight> weights;    // subject-major, then dimension

  bool operator==(const Bootstrap&) const = default;
};

// One pass of the split halves: both halves fitted at DIM, their
// dimensions matched to the full solution's.
struct SplitHalfPass {
  int32_t DIM = 0;
  std::optional<float> vaf_first;   // empty: the half could not be fitted
  std::optional<float> vaf_second;
  std::vector<double> congruence;   // per dimension, the halves' stimulus columns; empty unless both fitted

  bool operator==(const SplitHalfPass&) const = default;
};

struct SplitHalf {
  uint64_t seed = 0;
  std::vector<int32_t> first;   // the subjects of each half, increasing
  std::vector<int32_t> second;
  std::vector<SplitHalfPass> passes;

  bool operator==(const SplitHalf&) const = default;
};

// One start of a problem's first pass.
struct StartRun {
  int32_t start = 0;    // from 1
  int32_t irn = 0;      // the IRN card value that makes it the classic start
  bool deck_start = false;  // the start read from the deck (IRN 0)
  std::optional<float> vaf;  // the FINAL VAF; empty when a report message stopped it
  int32_t iterations = 0;    // the last iteration number of its history
  std::string message;       // the report message that stopped it, if any
  bool rational = false;     // the rational start (--rational-start; irn 0)

  bool operator==(const StartRun&) const = default;
};

struct Starts {
  int32_t deck_irn = 0;  // IRN as the deck's parameter card gave it
  int32_t kept = 1;      // the start whose report and punch were written
  int32_t near_best = 0; // starts whose VAF is within 1e-4 of the kept one's
  std::vector<StartRun> runs;

  bool operator==(const Starts&) const = default;
};

// How the model distances of a solution agree with the dissimilarities, per
// subject and overall. The distances are those of the normalised solution,
// d_ijk^2 = sum_a W_ka (x_ia - x_ja)^2 (a negative sum counts as 0); the
// dissimilarities are the data as read, before any additive constant and
// centring, or, for the kinds read as scalar products, the distances they
// imply, d_ij^2 = b_ii + b_jj - 2 b_ij. Only present cells count. Stress-1
// is sqrt(sum (d - b delta)^2 / sum d^2) with each subject's best ratio b,
// overall the root of the mean of its squares over the subjects weighted by
// their present pairs (the stress fit's stress-1 of this solution with each
// subject's scale set best); the correlations are Pearson's,
// overall over the cells of all subjects together, empty where a variance
// is zero. Never printed in the classic report.
struct DistanceFit {
  float stress = 0.0f;
  std::optional<float> correlation;
  std::vector<float> subject_stress;
  std::vector<std::optional<float>> subject_correlations;
};

enum class StressTransform { Ratio, Interval, Ordinal };
enum class StressTies { Primary, Secondary };
enum class StressEnding { Criterion, IterationLimit, NoIterations };

// The weighted Euclidean model refitted to the dissimilarities by
// majorization of raw stress, from the pass's normalised solution (see
// src/stress/stress.h). Stress-1 is sqrt(raw stress / sum of squared
// disparities), the disparities normalised per subject to a sum of squares
// equal to the subject's present pairs. The solution is normalised as the
// scalar-product one: stimulus columns of unit sum of squares, the weights
// those of squared distances. Cells: one row per subject, one column per
// pair (i, j), i > j, in the order (2,1), (3,1), (3,2), (4,1) ...
enum class StressStartKind { Given, Classical, Random };

// One start of the stress fit (src/stress/stress.h: start 1 the pass's
// solution, 2 the classical scaling of the mean disparities, 3 on random).
struct StressStart {
  int32_t start = 0;  // from 1
  StressStartKind kind = StressStartKind::Given;
  int32_t iterations = 0;
  StressEnding ending = StressEnding::NoIterations;
  double stress = 0.0;  // stress-1

  bool operator==(const StressStart&) const = default;
};

struct StressSolution {
  StressTransform transform = StressTransform::Ratio;
  StressTies ties = StressTies::Primary;
  int32_t iterations = 0;
  int32_t iteration_limit = 0;  // the limit in force
  StressEnding ending = StressEnding::NoIterations;
  double stress = 0.0;
  std::vector<double> subject_stress;
  // Every start, in start order (one: the pass's solution alone); the
  // solution is the kept one's.
  int32_t kept = 1;
  int32_t near_best = 1;  // starts whose stress-1 is within 1e-4 of the kept one's
  std::vector<StressStart> starts;
  // The solution, computed in double, recorded as float.
  Matrix stimuli;      // NSTIM x DIM
  Matrix weights;      // NSUB x DIM
  Matrix dissimilarities;  // NSUB x pairs: the data fitted; NaN where the cell is missing
  Matrix distances;        // NSUB x pairs
  Matrix disparities;      // NSUB x pairs; NaN where the cell is missing
  // Every stimulus's share of the raw stress in percent (half of each
  // pair's term to either stimulus), summing to 100 (src/interpret).
  std::vector<double> stress_per_point;
};

// The interpretation of a pass's solution (src/interpret): reals are
// doubles formed from the float solution; stimuli, subjects and dimensions
// are numbered from 1.

// A property of the stimuli fitted into the stimulus space: the linear
// regression, over the stimuli whose value is present, of the property on
// the coordinates (with an intercept). `weights` are its coefficients, one
// per dimension; `direction` the same scaled to unit length (the direction
// cosines of the property's vector); `correlation` the multiple correlation
// R. `p_value` is the share of permutations of the property's values over
// its stimuli whose R is at least the observed one, the observed order
// counted among them: (1 + at least as high) / (1 + permutations); empty
// without permutations. A property with fewer present values than DIM + 2,
// or without variance, is not fitted: every number empty.
struct PropertyFit {
  std::string name;
  int32_t stimuli = 0;  // stimuli with a present value
  std::optional<double> correlation;
  std::vector<double> direction;  // DIM; empty when not fitted
  std::vector<double> weights;    // DIM; empty when not fitted
  std::optional<double> intercept;
  int32_t permutations = 0;
  std::optional<double> p_value;

  bool operator==(const PropertyFit&) const = default;
};

// Each subject's private space: the stimulus coordinates times the square
// roots of the subject's weights (a negative weight counts as 0), the
// configuration whose distances are that subject's model distances.
// values[(k * stimuli + i) * dims + t] for subject k, stimulus i and
// dimension t, counting from 0.
struct PrivateSpaces {
  int32_t subjects = 0;
  int32_t stimuli = 0;
  int32_t dims = 0;
  std::vector<double> values;

  double at(int32_t k, int32_t i, int32_t t) const {
    return values[(static_cast<size_t>(k) * static_cast<size_t>(stimuli) + static_cast<size_t>(i)) *
                      static_cast<size_t>(dims) +
                  static_cast<size_t>(t)];
  }
  bool operator==(const PrivateSpaces&) const = default;
};

// One quantile of a null distribution.
struct Quantile {
  double probability = 0.0;
  double value = 0.0;

  bool operator==(const Quantile&) const = default;
};

// The permutation test of a pass's fit: the statistic of the data against
// that of `permutations` data sets whose present cells were permuted within
// each subject's matrix, every one fitted the same way as the data (see
// src/interpret/interpret.h). `statistic` "vaf" (higher fits better) or
// "stress" (lower fits better). p_value = (1 + null fits at least as good)
// / (1 + fitted); quantiles of the null statistics at 0.01, 0.05, 0.5,
// 0.95 and 0.99.
struct PermutationTest {
  std::string statistic;
  uint64_t seed = 0;
  int32_t permutations = 0;  // asked for
  int32_t fitted = 0;        // of them, fitted to the end
  std::optional<double> observed;
  std::optional<double> p_value;
  std::vector<Quantile> quantiles;

  bool operator==(const PermutationTest&) const = default;
};

// The solution against a hypothesised configuration of the stimuli (a
// target): every fitted dimension matched to a target dimension of its own
// and reflected where that raises the congruence, the pairing the one of
// the highest total absolute Tucker congruence; both sides centred over the
// stimuli the target gives. congruence[t] of fitted dimension t + 1 with
// target dimension dimension[t] (from 1), after the reflection sign[t];
// empty where there are fewer target dimensions than fitted ones. `overall`
// the mean of the matched congruences: the congruence of the two
// configurations, columns scaled to unit length, after the matching.
struct TargetFit {
  int32_t stimuli = 0;  // stimuli the target gives
  std::vector<std::optional<int32_t>> dimension;
  std::vector<int32_t> sign;
  std::vector<std::optional<double>> congruence;
  std::optional<double> overall;

  bool operator==(const TargetFit&) const = default;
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
  // Diagnostics of the solution, when it was reached (see above).
  std::vector<DimensionPair> triple_products;  // pairs (1,2), (1,3) .. (2,3) ..
  // 100 x (1 - |G - I|^2 / DIM), G the least-squares core of the data given
  // the solution; empty when the solution's columns are linearly dependent.
  // 100 up to the convergence at DIM 1 and 2, where it tells nothing.
  std::optional<double> core_consistency;
  std::optional<Bootstrap> bootstrap;
  // The distances of the solution against the dissimilarities.
  std::optional<DistanceFit> distance_fit;
  // The stress fit when it was asked for; when the data could not take it,
  // empty and `stress_refused` saying why.
  std::optional<StressSolution> stress;
  std::string stress_refused;
  // When the weights were kept non-negative: every weight of the solution
  // at the bound 0, as (subject, dimension) from 1, subject by subject;
  // empty (no list) when the weights were not constrained.
  std::optional<std::vector<std::array<int32_t, 2>>> weights_at_bound;
  // The interpretation of the solution (src/interpret): every stimulus's
  // share in percent of the misfit of the distances (the distance_fit's
  // stress-1 squared, half of each pair's term to either stimulus), summing
  // to 100; empty without a distance_fit or when it has no misfit.
  std::vector<double> stress_per_point;
  std::optional<PrivateSpaces> private_spaces;
  std::vector<PropertyFit> property_fits;  // in the order of the properties given
  std::optional<PermutationTest> permutation;
  std::optional<TargetFit> target;
};

// Cross-validation over cells (src/cv): for each DIM fitted, the
// prediction error of every fold, their mean and standard error, and the
// DIM the one-standard-error rule chooses. The error of a fold is that of
// its left-out dissimilarities predicted by the fold's fit (each model
// distance carried back through the inverse of its subject's fitted
// transformation), as the root of the sum of squared errors over the sum of
// squared deviations from each subject's mean, every subject's data scaled
// once to unit variance: one scale for every DIM.
struct CrossValidationDimension {
  int32_t DIM = 0;
  std::vector<float> fold_errors;  // one per fold, in fold order
  float mean = 0.0f;
  float standard_error = 0.0f;
  // The mean error of equal distances on the same scale (each left-out
  // dissimilarity predicted by its subject's mean training one), the
  // yardstick of no structure; about 1, the same for every DIM.
  float baseline = 0.0f;
};

struct CrossValidation {
  int32_t folds = 0;
  uint64_t seed = 0;
  StressTransform transform = StressTransform::Ratio;
  std::vector<CrossValidationDimension> dimensions;  // in the order of the passes
  std::optional<int32_t> chosen_dim;                 // empty when no mean is finite
  // False when no DIM predicts better than equal distances by one
  // standard error (its mean plus its standard error below the baseline):
  // the data show no structure and chosen_dim is the fewest. Otherwise
  // chosen_dim is the fewest DIM that beats the baseline with a mean at
  // most the smallest mean plus that smallest's standard error.
  bool structure = true;
  // Why the passes could not be cross-validated (the stress fit refused the
  // data or a fold); `dimensions` is then empty.
  std::string refused;
};

// The number of dimensions the evidence of a problem supports: the
// cross-validated choice, the split halves and the core consistency, each
// where it was computed. Each evidence gives the most dimensions it
// supports (split halves: the most dimensions of a pass with both halves
// fitted and every dimension's congruence at least 0.85; core consistency,
// counted only when a pass has 3 dimensions or more: the most dimensions of
// a pass at 50% or more; cross-validation: the DIM of the one-standard-
// error rule, or none when no DIM beats equal distances). The verdict is the fewest of them
// (never below the fewest dimensions fitted), carried by the evidence that
// gives it (cross-validation first on a tie, then the split halves). Made
// when cross-validation or split halves were run.
struct DimensionVerdict {
  int32_t DIM = 0;
  // False: cross-validation found no DIM better than equal distances; DIM
  // is then the fewest fitted, which stands for none.
  bool structure = true;
  std::string basis;  // "cross_validation", "split_half" or "core_consistency"
  bool agree = true;  // every evidence computed gives the same DIM
  // What each evidence gives; empty: not computed. 0: it supports no DIM fitted.
  std::optional<int32_t> cross_validation;
  std::optional<int32_t> split_half;
  std::optional<int32_t> core_consistency;
  std::string text;  // one sentence that says it all, as every front end shows it

  bool operator==(const DimensionVerdict&) const = default;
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
  // What of the work asked for (the trust options) the problem could not
  // take and left out, one line each, without the program's name.
  std::vector<std::string> warnings;
  std::vector<PassResult> passes;
  // Many starts of the first pass (more than one asked for).
  std::optional<Starts> starts;
  std::optional<SplitHalf> split_half;
  std::optional<CrossValidation> cross_validation;
  // The verdict on the number of dimensions, at the end of the run.
  std::optional<DimensionVerdict> verdict;
  // Cells of the deck that were missing in the data and filled for the
  // scalar-product fit (the front end's missing-cells file); the
  // distance-based fit leaves them out. Empty when none was given.
  std::optional<int64_t> filled_cells;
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
  // The group of subject k at [k - 1] (any text; empty: none), from the
  // labels file's group column; the web report colours the subjects by it.
  std::vector<std::string> groups;
  // The deck's title in full (UTF-8), where the title card holds only its
  // ASCII transliteration; empty: the card's title is the whole title.
  std::string title;
  // Whether the plots write the names beside their points (--labels-off:
  // no; every point keeps its hover title).
  bool plot_names = true;

  std::string_view stimulus(int32_t k) const { return pick(stimuli, k); }
  std::string_view subject(int32_t k) const { return pick(subjects, k); }
  std::string_view group(int32_t k) const { return pick(groups, k); }

 private:
  static std::string_view pick(const std::vector<std::string>& v, int32_t k) {
    return k >= 1 && static_cast<size_t>(k) <= v.size() ? std::string_view(v[static_cast<size_t>(k) - 1])
                                                        : std::string_view();
  }
};

// A cell of the data that the front end gave as missing (the deck holds a
// filled value there): problem, subject and the pair of stimuli, from 1,
// first > second.
struct MissingCell {
  int32_t problem = 0;
  int32_t subject = 0;
  int32_t first = 0;
  int32_t second = 0;
};

// A doubt about a problem's solution that the analysis found at the end of
// the run, with what to do instead: one line of text (without the
// program's name). Kinds: "vaf_order" (a solution fits worse than one of
// fewer dimensions), "degenerate" (two dimensions cancel each other),
// "starts_disagree" (few starts ended near the best), "overfit" (low core
// consistency or unstable split halves: the data support fewer
// dimensions), "dims_exceed_stimuli" (MAXDIM of NSTIM or more).
struct Warning {
  int32_t problem = 0;  // from 1
  std::string kind;     // "vaf_order", "degenerate", "starts_disagree", "overfit", "dims_exceed_stimuli",
                        // "stress_limit" or "stress_starts_disagree"
  std::string text;
  // The options that, added to the same run, answer the doubt (such as
  // "--starts", "20", "--rational-start"); the text names them as "run
  // again with " and these words joined by blanks, which the command line
  // shows as the whole command. Empty: the text suggests no run.
  std::vector<std::string> rerun;

  bool operator==(const Warning&) const = default;
};

// The storage a problem stopped by the storage message asked for.
struct StorageNeed {
  int64_t reals = 0;                // LY + LA + LAA
  std::optional<int32_t> capacity;  // the work array it did not fit; none: no
                                    // work array could hold it
};

// An option's value in the provenance, of its own type: none, a flag, a
// whole number, a real or text.
using OptionValue = std::variant<std::monostate, bool, int64_t, double, std::string>;

// A file the run read beside the deck: its role ("labels",
// "missing_cells"), its name as the run opened it and the SHA-256 of its
// bytes (none: not a regular file).
struct FileRead {
  std::string role;
  std::string file;
  std::optional<std::string> sha256;
};

// What made a result: the program's version, the deck, every other file
// read and every option in force that can change a number or a name (in a
// fixed order). Never a clock time or a thread count, so that runs that
// differ only in those give the same result files. Given by the front end.
struct Provenance {
  std::string version;
  std::string deck;                    // the file name as given; "-": standard input
  std::optional<std::string> sha256;   // of the deck's bytes, lower-case hex; none: not a file
  std::vector<FileRead> files;
  std::vector<std::pair<std::string, OptionValue>> options;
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
  // Doubts about the solutions, in problem order; found by the analysis at
  // the end of the run (the command line spells out the commands in them).
  std::vector<Warning> warnings;
  // Stopped by the storage message: what the problem asked for.
  std::optional<StorageNeed> storage;
  std::optional<Provenance> provenance;
};

// The problem and the pass being recorded, or null when there is none.
inline ProblemResult* current_problem(RunResult* r) {
  return r && !r->problems.empty() ? &r->problems.back() : nullptr;
}
inline PassResult* current_pass(RunResult* r) {
  ProblemResult* p = current_problem(r);
  return p && !p->passes.empty() ? &p->passes.back() : nullptr;
}

// The number, from 1, of the pass of `p` at DIM dimensions (every pass of a
// problem has a DIM of its own); 0 when it has none.
inline size_t pass_number(const ProblemResult& p, int32_t DIM) {
  for (size_t i = 0; i < p.passes.size(); ++i)
    if (p.passes[i].DIM == DIM) return i + 1;
  return 0;
}

// A fatal error ended the run. Called by whoever catches the error, with the
// message the console shows (without the program's name).
inline void record_fatal(RunResult* r, std::string console_message) {
  if (!r) return;
  r->outcome = Outcome::Fatal;
  r->message = std::move(console_message);
}

}  // namespace talvoren::result
