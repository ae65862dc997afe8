// Cross-validation over cells: how well a fit of DIM dimensions predicts
// dissimilarities it has not seen.
//
// The present cells (subject, pair) are split at random into K folds,
// stratified by subject: each subject's present pairs are shuffled and dealt
// to the folds in turn from a random fold on, so every fold holds
// floor(n_k / K) or ceil(n_k / K) of subject k's n_k cells. A split is kept
// only when, with any one fold left out, every subject keeps a present pair
// for every stimulus it had one for and the stress fit can take the rest
// (stress::check); otherwise the next split is drawn, up to 64 of them.
//
// Each fold is fitted by the stress fit with its cells as missing cells,
// from the start given (the run gives the stress fit of all the cells at
// the same DIM, warm_starts, or each fold's classical scaling of its own
// cells, training_start). A left-out cell is predicted on the scale of the data:
// its model distance in the fold's fit is carried back through the
// inverse of the subject's fitted transformation to the dissimilarity it
// stands for (ratio: d / b; interval: (d - a) / b, b and a the least-
// squares line of the subject's fitted disparities on its dissimilarities;
// ordinal: linear between the dissimilarities of the nearest fitted
// disparities below and above, a run of equal disparities standing for the
// mean of its dissimilarities, constant beyond them; a transformation with
// no positive slope predicts the subject's mean). The yardstick does not
// move with DIM or the fold: every subject's dissimilarities are centred on
// the mean of all its present cells and divided by their standard
// deviation, once. The error of a fold is
//   sqrt(sum (predicted - delta)^2 / sum (delta - mean)^2)
// over its cells, in those units; equal distances (every left-out cell
// predicted by its subject's mean training dissimilarity) score about 1 on
// the same scale, the baseline.
//
// The generator is splitmix64 from the seed and the problem's number, and
// every draw is made on one thread: the folds, and with them every result,
// are the same bit for bit for every thread count. The folds of every DIM
// are fitted side by side on a pool, each whole on one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "stress/stress.h"

namespace talvoren::cv {

// Folds that the data cannot take: K below 2, more folds than the subject
// with the fewest present pairs has, or no split that leaves every training
// set fit to be fitted. The message names the problem and the cause.
class FoldsError : public RequestError {
 public:
  using RequestError::RequestError;
};

// The fold of every cell, packed as the data (subjects x pairs): 0 .. K - 1
// for a present cell, -1 for a missing one.
std::vector<int32_t> make_folds(const stress::Data& data, int32_t K, uint64_t seed, int32_t problem,
                                const stress::Options& options);

struct DimensionResult {
  int32_t dims = 0;
  std::vector<float> fold_errors;  // K, in fold order
  float mean = 0.0f;
  float standard_error = 0.0f;     // the folds' standard deviation / sqrt(K)
  // The same error of the prediction without a model, every left-out
  // disparity predicted by its subject's mean fitted disparity (equal
  // distances), per fold and its mean.
  std::vector<float> baseline_errors;
  float baseline = 0.0f;
};

// Fits every fold at start.dims dimensions on up to `threads` threads,
// from training_start() of the fold's own cells when `from_training`, else
// from `start`. Throws stress::DataError or std::invalid_argument as
// stress::fit does.
DimensionResult cross_validate(const stress::Data& data, const std::vector<int32_t>& folds, int32_t K,
                               const stress::Start& start, const stress::Options& options, int32_t threads,
                               bool from_training = true);

// The same for every start of `starts` (one per DIM): all the fits of all
// the DIMs side by side on one pool of up to `threads` threads, each whole
// on one thread; a result per start, in their order. The message of a
// failed fit names its DIM.
std::vector<DimensionResult> cross_validate(const stress::Data& data, const std::vector<int32_t>& folds, int32_t K,
                                            const std::vector<stress::Start>& starts, const stress::Options& options,
                                            int32_t threads, bool from_training);

// The stress fit of all the cells from every start of `from`, side by side
// on up to `threads` threads: the starts of the folds, so that a fold's fit
// only moves as far as leaving its cells out takes it. Throws as
// stress::fit does.
std::vector<stress::Start> warm_starts(const stress::Data& data, const std::vector<stress::Start>& from,
                                       const stress::Options& options, int32_t threads);

// A start that knows only the present cells: the classical scaling of the
// mean over the subjects of each pair's squared dissimilarity (a pair
// present in no subject takes the mean of all), its leading `dims`
// eigenvectors by power iteration scaled by the roots of their eigenvalues,
// every weight 1.
stress::Start training_start(const stress::Data& data, int32_t dims);

// The error of predicting the cells of `test` (1 where a cell is left out)
// from a fit to the other present cells, on the scale described above:
// the fit's distances carried back through each subject's fitted
// transformation, against the left-out dissimilarities. NaN when no
// subject's left-out cells vary. `baseline`, when given, receives the
// error of equal distances on the same scale: each left-out dissimilarity
// predicted by the mean of its subject's fitted ones.
float prediction_error(const stress::Data& data, const std::vector<uint8_t>& test, const stress::Fit& fit,
                       stress::Transform transform, float* baseline = nullptr);

// The one-standard-error rule. A DIM beats equal distances when its mean
// error plus its standard error is below its baseline; the data show
// structure when some DIM does. Then the choice is the fewest dimensions
// that beat the baseline with a mean error at most the smallest mean plus
// the standard error of that smallest (the fewest DIM that beats the
// baseline, if none of those does). When no DIM beats it: the fewest
// dimensions, and `structure` false. Empty when no DIM has a finite mean.
struct Choice {
  int32_t dims = 0;
  bool structure = true;
};
std::optional<Choice> one_standard_error(const std::vector<DimensionResult>& dims);

}  // namespace talvoren::cv
