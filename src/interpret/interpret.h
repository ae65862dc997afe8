// Interpreting a solution: what its dimensions mean and whether its fit is
// more than chance. Computed after every pass from the pass's kept
// solution, into the result model (result::PassResult); nothing here reads
// a card or writes a line, and the classic report never shows it.
//
//   property fitting  external values of the stimuli regressed on the
//                     stimulus coordinates: multiple correlation, direction
//                     cosines, regression weights, permutation p-value;
//   stress per point  every stimulus's share of the misfit, in percent;
//   private spaces    every subject's configuration, the coordinates times
//                     the square roots of the subject's weights;
//   permutation test  the fit of the data against fits of data whose cells
//                     are permuted within every subject's matrix;
//   target            the congruence of the solution with a hypothesised
//                     configuration, after matching dimensions and signs.
//
// Arithmetic: double precision from the float solution, every sum in its
// written order. The permutations draw from the resampling generator of
// src/trust (trust::Stream), one stream per property (kind 4, index the
// property's number from 1, DIM the pass's) and one per permuted data set
// (kind 3, index the permutation from 1): no draw depends on the order in
// which the work is done, and the parts run side by side on a worker pool,
// so every number is the same bit for bit for every thread count.
//
// A permutation of n values is a Fisher-Yates shuffle: for i = n down to 2,
// swap place i with place 1 + a draw below i.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "context/context.h"
#include "result/result.h"
#include "stress/stress.h"

namespace talvoren {
class WorkerPool;
}

namespace talvoren::interpret {

// The most target dimensions a target file may give (the matching looks at
// every subset of them).
inline constexpr int32_t kMaxTargetDimensions = 16;
// The most permutations asked for at once.
inline constexpr int32_t kMaxPermutations = 1000000;

// Every column of `properties` fitted into the stimulus space `stimuli`
// (NSTIM x DIM), with `permutations` permutations of each property's
// present values for its p-value (0: no p-value); problem and DIM key the
// streams. The properties are fitted side by side on `pool` (null: on the
// calling thread). See result::PropertyFit.
std::vector<result::PropertyFit> fit_properties(const result::Matrix& stimuli, const StimulusTable& properties,
                                                int32_t permutations, uint64_t seed, int32_t problem,
                                                WorkerPool* pool = nullptr);

// The share in percent of every stimulus in the misfit of the solution's
// distances to the dissimilarities, as stress::agreement measures it: per
// subject the squared residuals after the best ratio scaling, weighted as
// the overall stress-1 weights them (present pairs over the sum of squared
// distances), half of every pair's to either of its stimuli. Sums to 100;
// empty when the solution fits without misfit or the sizes disagree.
std::vector<double> stress_per_point(const stress::Data& data, const result::Solution& solution);

// The same for a stress fit: every stimulus's share of its raw stress,
// sum (dhat - d)^2 over the present cells.
std::vector<double> stress_per_point(const result::StressSolution& fit);

// The private spaces of a solution (see result::PrivateSpaces).
result::PrivateSpaces private_spaces(const result::Solution& solution);

// The solution's stimuli (NSTIM x DIM) against the target (its columns
// the target dimensions, at most kMaxTargetDimensions). Only the stimuli
// the target gives whole count; fewer than 2 of them: the fit's numbers
// are empty.
result::TargetFit target_fit(const result::Matrix& stimuli, const StimulusTable& target);

// How the permutation test fits a data set.
struct FitTest {
  int32_t dims = 0;
  // The statistic: false the VAF of the scalar-product fit, true the
  // stress-1 of the stress fit.
  bool stress = false;
  // The scalar-product fit: every subject's dissimilarities (missing cells
  // filled as stress::fill_missing fills them) turned into scalar products
  // with unit sum of squares as the data input turns them (SCLPRD, with
  // the additive constant when `konst` > 0), fitted by the core (fit_pass and
  // normalise) from the rational start of those scalar products with ITMAX and
  // CRIT. A data set past the classic work array (core::classic_arithmetic
  // of its subjects, stimuli and `dims`) is converted and fitted with the
  // accurate sums, as the program's input and passes treat it.
  int32_t konst = 0;
  int32_t ITMAX = 50;
  float CRIT = 1.0E-6f;
  bool nonnegative_weights = false;
  // The stress fit: from cv::training_start of the data set, with these
  // options; missing cells left out.
  stress::Options stress_options;
};

// The permutation test (see result::PermutationTest): the data themselves
// and `permutations` (>= 1) data sets, each subject's present cells
// shuffled among their places (missing cells stay missing), all fitted as
// `how` says, side by side on `pool` (null: on the calling thread). The
// observed statistic is that of the unpermuted data fitted the same way,
// so that it and the null fits are alike (the pass's own fit may have
// started elsewhere). A data set that cannot be fitted is left out.
result::PermutationTest permutation_test(const stress::Data& data, const FitTest& how, int32_t permutations,
                                         uint64_t seed, int32_t problem, WorkerPool* pool = nullptr);

}  // namespace talvoren::interpret
