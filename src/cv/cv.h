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
// from the start given (the full data's solution of the same DIM). A left-
// out cell is predicted by its model distance; its disparity is the
// subject's fitted transformation of its dissimilarity (ratio: the scale of
// the subject's disparities; interval: their least-squares line; ordinal:
// linear between the disparities of the nearest fitted dissimilarities
// below and above, constant beyond them). The error of a fold is stress-1
// on its cells: sqrt(sum (dhat - d)^2 / sum dhat^2).
//
// The generator is splitmix64 from the seed and the problem's number, and
// every draw is made on one thread: the folds, and with them every result,
// are the same bit for bit for every thread count. Folds are fitted side by
// side on a pool, each whole on one thread.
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
// from `start` (which has seen every cell). Throws stress::DataError or
// std::invalid_argument as stress::fit does.
DimensionResult cross_validate(const stress::Data& data, const std::vector<int32_t>& folds, int32_t K,
                               const stress::Start& start, const stress::Options& options, int32_t threads,
                               bool from_training = true);

// A start that knows only the present cells: the classical scaling of the
// mean over the subjects of each pair's squared dissimilarity (a pair
// present in no subject takes the mean of all), its leading `dims`
// eigenvectors by power iteration scaled by the roots of their eigenvalues,
// every weight 1.
stress::Start training_start(const stress::Data& data, int32_t dims);

// The error of predicting the cells of `test` (1 where a cell is left out)
// from a fit to the other present cells: the fitted transformation of each
// subject carried to its left-out dissimilarities, against the fit's
// distances. NaN when the left-out disparities are all zero.
// `baseline`, when given, receives the error of equal distances: each
// left-out disparity predicted by the mean of its subject's fitted ones.
float prediction_error(const stress::Data& data, const std::vector<uint8_t>& test, const stress::Fit& fit,
                       stress::Transform transform, float* baseline = nullptr);

// The one-standard-error rule: the fewest dimensions whose mean error is at
// most the smallest mean plus that DIM's standard error. When even the
// best DIM does not predict better than equal distances by one standard
// error (mean + standard error >= its baseline), the data show no structure
// to choose by: the fewest dimensions, and `structure` false. Empty when no
// DIM has a finite mean.
struct Choice {
  int32_t dims = 0;
  bool structure = true;
};
std::optional<Choice> one_standard_error(const std::vector<DimensionResult>& dims);

}  // namespace talvoren::cv
