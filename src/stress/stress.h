// Stress: the distance-based fit of the weighted Euclidean model.
//
// Model: subject k sees the configuration Z_k = X diag(w_k), X the NSTIM x
// DIM stimulus coordinates and w_k the subject's dimension weights; its
// model distances are d_ijk = |z_ik - z_jk|. The fit minimises raw stress
//   sigma = sum_k sum_{i<j present} (dhat_ijk - d_ijk)^2
// by majorization: per subject the Guttman transform of the current
// configuration, then the constrained update of X (one linear system per
// dimension) and of the weights, then the disparities dhat of every subject
// as the transformation of its dissimilarities that is closest to its
// distances, normalised so that the squared disparities of a subject sum
// to its number of present pairs. Each step lowers sigma (or leaves it).
//
// Transformations, one per subject (matrix-conditional):
//   Ratio     dhat = b delta
//   Interval  dhat = a + b delta, b >= 0
//   Ordinal   dhat non-decreasing in delta (isotonic regression); tied
//             dissimilarities may take different disparities (primary
//             approach to ties) or must take the same one (secondary).
//
// Stress-1 of subject k is sqrt(sigma_k / sum dhat_k^2) = sqrt(sigma_k / n_k)
// with n_k its present pairs; overall, sqrt(sigma / sum n_k).
//
// Layout: a subject's dissimilarities are one packed strict lower triangle,
// pair (i, j), i > j, counting from 0, at i (i - 1) / 2 + j; subject k's
// triangle starts at k * NSTIM (NSTIM - 1) / 2. Matrices are row-major, one
// row per stimulus or subject and one column per dimension.
//
// Weights are reported on the scale of the scalar-product fit: W_ka = w_ka^2,
// the weight of dimension a in subject k's squared distances, d_ijk^2 =
// sum_a W_ka (x_ia - x_ja)^2; a start is given the same way.
//
// Arithmetic is double (the dissimilarities and a start as given, in
// float, are widened once), every sum in its written order; subjects are
// computed side by side on the pool's threads, and several starts side by
// side on them (each start on one thread), so the result is the same bit
// for bit for every thread count. This unit depends on the worker pool, the
// project's errors and the standard library only.
//
// Several starts (fit_starts): start 1 is the one given (the solution of
// the scalar-product fit), start 2 the classical scaling of the mean
// disparities (classical_start), starts 3 and on random (random_start).
// The fit of lowest stress-1 is kept (the lowest start number among equal
// ones); a start is near the best when its stress-1 is within 1e-4 of the
// kept one's.
//
// The random starts' generator is the resampling generator of the trust
// layer (src/trust/trust.h), SplitMix64: state += 0x9E3779B97F4A7C15, then
// z = state; z = (z ^ z >> 30) x 0xBF58476D1CE4E5B9;
// z = (z ^ z >> 27) x 0x94D049BB133111EB; the draw is z ^ z >> 31. Random
// start s of a problem's pass of DIM dimensions has the stream of kind 3:
// state seed ^ mix(key), key = 3 x 2^56 + problem x 2^32 + DIM x 2^24 + s,
// mix the output function above applied to key. Its stimulus coordinates,
// stimulus by stimulus and dimension by dimension, are uniform on [-1, 1):
// 2 x (draw >> 11) x 2^-53 - 1; every weight is 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "errors/errors.h"

namespace talvoren {
class WorkerPool;
}

namespace talvoren::stress {

enum class Transform : int32_t { Ratio, Interval, Ordinal };
enum class Ties : int32_t { Primary, Secondary };

// How the iterations ended.
enum class Ending : int32_t {
  Criterion,       // sigma fell by no more than criterion x sigma
  IterationLimit,  // max_iterations majorization steps were taken
  NoIterations,    // max_iterations 0: the start evaluated only
};

struct Options {
  Transform transform = Transform::Ratio;
  Ties ties = Ties::Primary;
  double criterion = 1e-8;  // relative decrease of raw stress that ends the iterations (>= 0, in double)
  int32_t max_iterations = 200000;
  // Every step the relaxed update: from Z0 the majorization step to Z1 is
  // taken twice, 2 Z1 - Z0, and kept when raw stress there is below that
  // of Z0, else Z1 (raw stress never rises either way). False: the plain
  // step Z1 alone.
  bool relaxed = true;
  // Told, on the thread that called fit() or fit_starts(), of every
  // iteration of a fit running there: the start (from 1), the iteration
  // (0: the start evaluated) and stress-1. It may throw to stop the fit:
  // the starts still running end at their next iteration and the
  // exception reaches the caller. Empty: nothing is told.
  std::function<void(int32_t start, int32_t iteration, double stress)> progress = nullptr;
};


inline constexpr size_t pair_count(int32_t n) {
  return n > 1 ? static_cast<size_t>(n) * static_cast<size_t>(n - 1) / 2 : 0;
}
// The place of pair (i, j), i != j, in a packed strict lower triangle.
inline constexpr size_t pair_index(int32_t i, int32_t j) {
  if (i < j) {
    const int32_t t = i;
    i = j;
    j = t;
  }
  return static_cast<size_t>(i) * static_cast<size_t>(i - 1) / 2 + static_cast<size_t>(j);
}

// The dissimilarities of every subject and which of them are present.
struct Data {
  int32_t subjects = 0;
  int32_t stimuli = 0;
  std::vector<float> dissimilarities;  // subjects x pair_count(stimuli), packed
  std::vector<uint8_t> present;        // the same places: 1 present, 0 missing; empty: all present
  bool is_present(int32_t k, size_t p) const {
    return present.empty() || present[static_cast<size_t>(k) * pair_count(stimuli) + p] != 0;
  }
};

// Where the iterations start.
struct Start {
  int32_t dims = 0;
  std::vector<float> stimuli;  // NSTIM x DIM
  std::vector<float> weights;  // NSUB x DIM, weights of squared distances; one at or below 0 starts at
                               // a hundredth of the dimension's largest
};

struct Fit {
  int32_t dims = 0;
  int32_t iterations = 0;  // majorization steps taken
  Ending ending = Ending::NoIterations;
  double stress = 0.0;                 // stress-1 overall
  std::vector<double> subject_stress;  // stress-1 per subject
  double raw_stress = 0.0;             // sigma at the end
  std::vector<double> history;         // sigma of the start, then after every step
  // Normalised solution: every stimulus column centred with unit sum of
  // squares, the weights carrying the scale (the model distances unchanged).
  std::vector<double> stimuli;  // NSTIM x DIM
  std::vector<double> weights;  // NSUB x DIM, W_ka = w_ka^2
  // Per subject, packed as the data: the model distances of the solution,
  // and the disparities (NaN where the cell is missing).
  std::vector<double> distances;
  std::vector<double> disparities;
};

enum class StartKind : int32_t { Given, Classical, Random };

// One start of fit_starts, as it ended.
struct StartRecord {
  int32_t start = 0;  // from 1
  StartKind kind = StartKind::Given;
  int32_t iterations = 0;
  Ending ending = Ending::NoIterations;
  double stress = 0.0;  // stress-1
};

struct MultiFit {
  Fit best;            // the kept start's fit
  int32_t kept = 1;    // its start number
  int32_t near_best = 0;  // starts whose stress-1 is within 1e-4 of the kept one's
  std::vector<StartRecord> starts;  // every start, in start order
};

// Thrown for data that cannot be fitted; the message names the cause and
// the place (subject, stimulus, pair), numbering from 1.
class DataError : public InputError {
 public:
  explicit DataError(const std::string& what) : InputError(what) {}
};

// The first reason why the data cannot be fitted, or empty: sizes that do
// not agree, a present dissimilarity that is not finite (or negative with
// the ratio transformation), a subject without a present pair, a stimulus
// without one in any subject, present pairs whose graph is not connected
// (the configuration would be undetermined).
std::string check(const Data& data, const Options& options);

// Fits the model from the start. Throws DataError when check() finds a
// reason, and std::invalid_argument for a start of the wrong size or DIM
// outside 1 .. NSTIM. A null pool, or one of one thread, computes on the
// calling thread, and so does any pool for fewer than 65,536 cells.
Fit fit(const Data& data, const Start& start, const Options& options, WorkerPool* pool = nullptr);

// The classical scaling start of DIM dimensions: the mean over the
// subjects of each pair's present disparity of the ratio transformation
// (each subject's dissimilarities scaled to a sum of squares equal to its
// present pairs; a pair present in no subject takes the mean of all),
// double-centred, its leading DIM eigenvectors scaled by the roots of their
// eigenvalues (a dimension without a positive one starts small); every
// weight 1. Requires check() to pass and 1 <= DIM <= NSTIM.
Start classical_start(const Data& data, int32_t dims);

// Random start `index` of the given problem's pass (see above).
Start random_start(int32_t stimuli, int32_t subjects, int32_t dims, uint64_t seed, int32_t problem, int32_t index);

// The starts of the recipe: `given`, then the classical start, then
// random starts 3 .. count; fewer when count is smaller (count >= 1).
std::vector<Start> recipe_starts(const Data& data, const Start& given, int32_t count, uint64_t seed,
                                 int32_t problem);

// Fits the model from every start (kinds as recipe_starts makes them: the
// first given, the second classical, the rest random) and keeps the best
// (see above). One start computes as fit() does; several run side by side
// on the pool, one start on each thread at a time. Throws as fit() does
// (for the first start that cannot be fitted), and what options.progress
// throws.
MultiFit fit_starts(const Data& data, const std::vector<Start>& starts, const Options& options,
                    WorkerPool* pool = nullptr);

// Fills every missing cell of `data` for a fit that cannot leave cells
// out: with the mean of that pair over the subjects who have it, or, when
// none has it, with the subject's mean over its present pairs (sums in
// subject order, then pair order). The mask is kept. Returns the number of
// cells filled. Requires every subject to have a present pair.
int64_t fill_missing(Data& data);

// How the distances of a solution (weights of squared distances; a
// negative squared distance counts as 0) agree with the present
// dissimilarities: per subject and overall, stress-1 after the best ratio
// scaling b of the dissimilarities, sqrt(sum (d - b delta)^2 / sum d^2)
// (overall the root of the mean of its squares over the subjects, each
// weighted by its present pairs: what the stress fit reports for the same
// solution with each subject's scale set best), and Pearson's correlation of
// d and delta (overall over the cells of all subjects together); NaN where a
// sum of squares is zero. Sizes must agree
// (std::invalid_argument).
struct Agreement {
  float stress = 0.0f;
  float correlation = 0.0f;
  std::vector<float> subject_stress;
  std::vector<float> subject_correlations;
};
Agreement agreement(const Data& data, int32_t dims, const std::vector<float>& stimuli,
                    const std::vector<float>& weights);

}  // namespace talvoren::stress
