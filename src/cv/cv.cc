// Cross-validation over cells: the folds, the fits that leave one out, and
// the prediction of what was left out.
#include "cv/cv.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <memory>

#include "pool/pool.h"
#include "pool/stop.h"

namespace talvoren::cv {
namespace {

// The splitmix64 generator. It uses unsigned 64-bit arithmetic alone, where overflow wraps by
// definition, so a given seed yields the same sequence on each platform. Changing a constant or
// the number of draws changes the folds a seed produces.
struct SplitMix {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in 0 .. n - 1 (n >= 1), by rejection.
  uint64_t below(uint64_t n) {
    // The limit is a multiple of n, so each remainder is equally likely among the values accepted.
    // For n = 10, the largest 64-bit value leaves 5, and the top six values are drawn again.
    const uint64_t limit = ~uint64_t{0} - (~uint64_t{0} % n);
    for (;;) {
      const uint64_t v = next();
      if (v < limit) return v % n;
    }
  }
};

std::string in_problem(int32_t problem) { return "--cv: problem " + std::to_string(problem) + ": "; }

// Why leaving out fold f spoils the data, or empty.
std::string training_fault(const stress::Data& data, const std::vector<int32_t>& folds, int32_t f,
                           const stress::Options& options) {
  // Two tests in turn: first that no subject loses its whole view of a stimulus, then that
  // stress::check accepts the data without fold f. The text of the first fault found is returned.
  const int32_t n = data.stimuli;
  const size_t P = stress::pair_count(n);
  std::vector<int32_t> had(static_cast<size_t>(n)), kept(static_cast<size_t>(n));
  for (int32_t k = 0; k < data.subjects; ++k) {
    std::fill(had.begin(), had.end(), 0);
    std::fill(kept.begin(), kept.end(), 0);
    size_t p = 0;
    // p follows the pairs row by row through the lower triangle: (1,0) is 0, (2,0) is 1, (2,1) is
    // 2. folds holds one such block of P cells per subject, and this order has to match it.
    for (int32_t i = 1; i < n; ++i)
      for (int32_t j = 0; j < i; ++j, ++p) {
        const int32_t c = folds[static_cast<size_t>(k) * P + p];
        // A negative fold marks a cell that is not present, which counts neither as had nor as
        // kept.
        if (c < 0) continue;
        ++had[static_cast<size_t>(i)], ++had[static_cast<size_t>(j)];
        if (c != f) ++kept[static_cast<size_t>(i)], ++kept[static_cast<size_t>(j)];
      }
    // A stimulus the subject had no pairs of to begin with is no fault of the split, hence the
    // test on had.
    for (int32_t i = 0; i < n; ++i)
      if (had[static_cast<size_t>(i)] > 0 && kept[static_cast<size_t>(i)] == 0)
        return "fold " + std::to_string(f + 1) + " takes every pair of stimulus " + std::to_string(i + 1) +
               " from subject " + std::to_string(k + 1);
  }
  // The copy keeps the dissimilarities and replaces the mask alone, so the check sees the same
  // training cells that cross_validate fits for this fold.
  stress::Data train = data;
  train.present.assign(folds.size(), 0);
  for (size_t q = 0; q < folds.size(); ++q) train.present[q] = folds[q] >= 0 && folds[q] != f;
  return stress::check(train, options);
}

}  // namespace

// Classical scaling: averages the squared dissimilarities over the subjects, double-centres them
// and takes the leading eigenvectors as coordinates, with all weights at 1. Cells not present are
// never read, so when given a training set the start holds nothing of the fold left out.
stress::Start training_start(const stress::Data& data, int32_t dims) {
  const int32_t n = data.stimuli;
  const size_t P = stress::pair_count(n);
  // The mean over the subjects of each pair's present squared
  // dissimilarity; a pair present in no subject takes the mean of all.
  std::vector<float> sq(P, 0.0f);
  std::vector<int32_t> count(P, 0);
  float all = 0.0f;
  int32_t cells = 0;
  for (int32_t k = 0; k < data.subjects; ++k)
    for (size_t p = 0; p < P; ++p)
      if (data.is_present(k, p)) {
        const float v = data.dissimilarities[static_cast<size_t>(k) * P + p];
        sq[p] += v * v;
        ++count[p];
        all += v * v;
        ++cells;
      }
  const float fill = cells > 0 ? all / static_cast<float>(cells) : 0.0f;
  // A pair seen as 3 by one subject and 4 by another gets (9 + 16) / 2 = 12.5. The division has to
  // wait until fill has been taken from the undivided sums.
  for (size_t p = 0; p < P; ++p) sq[p] = count[p] > 0 ? sq[p] / static_cast<float>(count[p]) : fill;
  // B = -1/2 J D2 J.
  const auto N = static_cast<size_t>(n);
  std::vector<float> B(N * N, 0.0f), row(N, 0.0f);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) B[i * N + j] = i == j ? 0.0f : sq[stress::pair_index(i, j)];
  float grand = 0.0f;
  // The row means are completed before B is overwritten. B is symmetric, so row[j] also serves as
  // the mean of column j. For two points at distance 2, each row mean and the grand mean are 2,
  // and B becomes 1 on the diagonal and -1 off it.
  for (size_t i = 0; i < N; ++i) {
    for (size_t j = 0; j < N; ++j) row[i] += B[i * N + j];
    row[i] /= static_cast<float>(n);
    grand += row[i];
  }
  grand /= static_cast<float>(n);
  for (size_t i = 0; i < N; ++i)
    for (size_t j = 0; j < N; ++j) B[i * N + j] = -0.5f * (B[i * N + j] - row[i] - row[j] + grand);
  // The leading eigenvectors by power iteration, each kept orthogonal to
  // those before it.
  stress::Start s;
  s.dims = dims;
  s.stimuli.assign(N * static_cast<size_t>(dims), 0.0f);
  s.weights.assign(static_cast<size_t>(data.subjects) * static_cast<size_t>(dims), 1.0f);
  std::vector<float> v(N), u(N);
  for (int32_t a = 0; a < dims; ++a) {
    // A fixed pattern between -5 and 5 rather than random numbers, so the same data give the same
    // start. The shift by a varies the pattern from one dimension to the next.
    for (size_t i = 0; i < N; ++i) v[i] = static_cast<float>((i * 7 + static_cast<size_t>(a) * 3) % 11) - 5.0f;
    float lambda = 0.0f;
    for (int32_t it = 0; it < 200; ++it) {
      // Repeated on each iteration, because rounding lets the earlier, stronger directions creep
      // back in. The stored columns are already scaled and not of unit length, hence the division
      // by len2; a column of zeros is passed over.
      for (int32_t b = 0; b < a; ++b) {
        float dot = 0.0f;
        for (size_t i = 0; i < N; ++i) dot += v[i] * s.stimuli[i * dims + b];
        float len2 = 0.0f;
        for (size_t i = 0; i < N; ++i) len2 += s.stimuli[i * dims + b] * s.stimuli[i * dims + b];
        if (len2 > 0.0f)
          for (size_t i = 0; i < N; ++i) v[i] -= dot / len2 * s.stimuli[i * dims + b];
      }
      float len = 0.0f;
      for (size_t i = 0; i < N; ++i) len += v[i] * v[i];
      len = std::sqrt(len);
      // Avoids dividing by zero when nothing is left of v. Written as a negation, the test also
      // stops on NaN.
      if (!(len > 0.0f)) break;
      for (size_t i = 0; i < N; ++i) v[i] /= len;
      // With v of unit length, v'Bv is the estimate of the eigenvalue. The iteration is drawn to
      // the eigenvalue largest in magnitude, so lambda may turn out negative, and the small scale
      // below then applies.
      lambda = 0.0f;
      for (size_t i = 0; i < N; ++i) {
        float t = 0.0f;
        for (size_t j = 0; j < N; ++j) t += B[i * N + j] * v[j];
        u[i] = t;
        lambda += v[i] * t;
      }
      std::swap(u, v);
    }
    // The last swap left the product B v in v, which is no longer of unit length. It is normalised
    // again so that the stored column gets the length scale; in the example of two points, lambda
    // = 2 and the coordinates are 1 and -1 up to sign.
    float len = 0.0f;
    for (size_t i = 0; i < N; ++i) len += v[i] * v[i];
    len = std::sqrt(len);
    // A dimension without positive variance starts small, never at zero.
    const float scale = lambda > 0.0f ? std::sqrt(lambda) : 1e-3f * std::sqrt(fill > 0.0f ? fill : 1.0f);
    for (size_t i = 0; i < N; ++i) s.stimuli[i * dims + a] = len > 0.0f ? v[i] / len * scale : 0.0f;
  }
  return s;
}

// Shuffles each subject's present cells and deals them out to the K folds, trying again while some
// fold leaves an unusable training set. The result has one entry per subject and pair, from 0 to K
// - 1, or -1 where the cell is not present. The same data, options, K, seed and problem give the
// same folds.
std::vector<int32_t> make_folds(const stress::Data& data, int32_t K, uint64_t seed, int32_t problem,
                                const stress::Options& options) {
  if (K < 2) throw FoldsError("--cv: the number of folds must be at least 2, not " + std::to_string(K));
  if (std::string why = stress::check(data, options); !why.empty()) throw FoldsError(in_problem(problem) + why);
  const size_t P = stress::pair_count(data.stimuli);
  // fewest starts at -1 so that the first subject sets it; on a tie the first subject stays the
  // one named in the message.
  int32_t fewest = -1, who = 0;
  for (int32_t k = 0; k < data.subjects; ++k) {
    int32_t have = 0;
    for (size_t p = 0; p < P; ++p) have += data.is_present(k, p) ? 1 : 0;
    if (fewest < 0 || have < fewest) fewest = have, who = k;
  }
  // With at least K cells per subject, dealing them out in turn gives each fold at least one cell
  // of each subject.
  if (K > fewest)
    throw FoldsError(in_problem(problem) + std::to_string(K) + " folds are more than the " + std::to_string(fewest) +
                     " present pairs of subject " + std::to_string(who + 1) + " allow: use --cv " +
                     std::to_string(std::max(2, fewest)) + " or fewer");
  // Mixing in the problem number gives each problem its own random stream from one seed. The
  // generator is made once, outside the loop, so that each new attempt continues the stream and
  // draws a different split.
  SplitMix g{seed ^ (0xC2B2AE3D27D4EB4Full * static_cast<uint64_t>(problem))};
  std::vector<int32_t> folds(static_cast<size_t>(data.subjects) * P, -1);
  std::vector<uint32_t> cells;
  std::string fault;
  for (int32_t attempt = 0; attempt < 64; ++attempt) {
    for (int32_t k = 0; k < data.subjects; ++k) {
      cells.clear();
      for (size_t p = 0; p < P; ++p)
        if (data.is_present(k, p)) cells.push_back(static_cast<uint32_t>(p));
      // A Fisher-Yates shuffle from the end down: place i - 1 swaps with one of the first i
      // places, itself included, which makes each order equally likely.
      for (size_t i = cells.size(); i > 1; --i) std::swap(cells[i - 1], cells[g.below(i)]);
      // A random first fold keeps the surplus cells from always landing in the lowest folds. With
      // 7 cells, K = 3 and first = 2, the folds run 2, 0, 1, 2, 0, 1, 2, so their sizes are 2, 2
      // and 3; within a subject they differ by at most one.
      const auto first = static_cast<int32_t>(g.below(static_cast<uint64_t>(K)));
      for (size_t i = 0; i < cells.size(); ++i)
        folds[static_cast<size_t>(k) * P + cells[i]] = static_cast<int32_t>((first + static_cast<int64_t>(i)) % K);
    }
    fault.clear();
    // Stops at the first faulty fold. If the attempts run out, the message below quotes the fault
    // of the last one.
    for (int32_t f = 0; f < K && fault.empty(); ++f) fault = training_fault(data, folds, f, options);
    if (fault.empty()) return folds;
  }
  throw FoldsError(in_problem(problem) + "no split into " + std::to_string(K) +
                   " folds leaves every training set whole (" + fault + "): use fewer folds");
}

// Turns the fit's distances for the test cells back into dissimilarities and returns the root of
// their squared error over the squared deviation from the subject's mean: 0 is exact, 1 is no
// better than that mean. baseline, which may be null, gets the same ratio for guessing the
// training mean. Both are NaN if no test cell could be scored.
float prediction_error(const stress::Data& data, const std::vector<uint8_t>& test, const stress::Fit& fit,
                       stress::Transform transform, float* baseline) {
  const size_t P = stress::pair_count(data.stimuli);
  double num = 0.0, den = 0.0, flat = 0.0;
  std::vector<std::pair<double, double>> known;  // (dhat, delta) of the fitted cells
  for (int32_t k = 0; k < data.subjects; ++k) {
    const size_t base = static_cast<size_t>(k) * P;
    // The yardstick: the subject's present dissimilarities, all of them,
    // centred on their mean and scaled to unit variance; the same for every
    // fold and every DIM.
    double sum = 0.0;
    int64_t n = 0;
    for (size_t p = 0; p < P; ++p)
      if (data.is_present(k, p)) sum += data.dissimilarities[base + p], ++n;
    // A subject with fewer than two cells, or below with no spread, has no variance to divide by,
    // and adds to none of the three sums.
    if (n < 2) continue;
    const double mu = sum / static_cast<double>(n);
    double ss = 0.0;
    for (size_t p = 0; p < P; ++p)
      if (data.is_present(k, p)) ss += (data.dissimilarities[base + p] - mu) * (data.dissimilarities[base + p] - mu);
    if (!(ss > 0.0)) continue;
    const double var = ss / static_cast<double>(n);
    known.clear();
    for (size_t p = 0; p < P; ++p) {
      // A finite disparity is what marks a cell as fitted; cells left out of the fit must not
      // carry one, or they would help to predict themselves.
      const float dh = fit.disparities[base + p];
      if (std::isfinite(dh)) known.emplace_back(dh, data.dissimilarities[base + p]);
    }
    if (known.empty()) continue;
    double level = 0.0;  // the training cells' mean dissimilarity: equal distances carried back
    for (const auto& kv : known) level += kv.second;
    level /= static_cast<double>(known.size());
    // The inverse of the subject's fitted transformation, from its fitted
    // cells: a model distance carried back to the dissimilarity it stands for.
    double scale = 0.0, intercept = 0.0;  // dhat = intercept + scale delta
    // Least squares through the origin, with the dissimilarity as x and the disparity as y. The
    // pairs are stored with y first, and the ordinal branch relies on that for its sorting.
    if (transform == stress::Transform::Ratio) {
      double xy = 0.0, xx = 0.0;
      for (const auto& [y, x] : known) xy += x * y, xx += x * x;
      scale = xx > 0.0 ? xy / xx : 0.0;
    } else if (transform == stress::Transform::Interval) {
      double sx = 0.0, sy = 0.0;
      for (const auto& [y, x] : known) sx += x, sy += y;
      const double c = static_cast<double>(known.size());
      const double mx = sx / c, my = sy / c;
      double xy = 0.0, xx = 0.0;
      for (const auto& [y, x] : known) xy += (x - mx) * (y - my), xx += (x - mx) * (x - mx);
      scale = xx > 0.0 ? xy / xx : 0.0;
      intercept = my - scale * mx;
    } else {
      // Ordinal: the disparities in order, each run of equal disparities
      // standing for the mean of its dissimilarities.
      std::sort(known.begin(), known.end());
      // Merges in place, which works because w never passes r. The pairs (1, 2), (1, 4), (3, 5)
      // become (1, 3), (3, 5). Afterwards the disparities strictly increase, so the interpolation
      // below never divides by zero.
      size_t w = 0;
      for (size_t r = 0; r < known.size();) {
        size_t e = r;
        double s = 0.0;
        while (e < known.size() && known[e].first == known[r].first) s += known[e++].second;
        known[w++] = {known[r].first, s / static_cast<double>(e - r)};
        r = e;
      }
      known.resize(w);
    }
    for (size_t p = 0; p < P; ++p) {
      if (!test[base + p]) continue;
      const double x = data.dissimilarities[base + p];
      const double d = fit.distances[base + p];
      // The training mean remains the guess when the slope is not positive, since such a line
      // cannot be inverted usefully. Otherwise, with scale 2 and intercept 1, a distance of 5 goes
      // back to (5 - 1) / 2 = 2.
      double guess = level;
      if (transform != stress::Transform::Ordinal) {
        if (scale > 0.0) guess = (d - intercept) / scale;
      } else {
        // Finds the first disparity not below d; the -INFINITY makes an equal disparity count as
        // found. Distances outside the fitted range take the value at the nearer end instead of
        // being extrapolated.
        const auto hi = std::lower_bound(known.begin(), known.end(), std::pair<double, double>(d, -INFINITY));
        if (hi == known.begin()) {
          guess = hi->second;
        } else if (hi == known.end()) {
          guess = known.back().second;
        } else {
          const auto lo = hi - 1;
          // Between (1, 3) and (3, 5), a distance of 2 gives 3 + 2 * 0.5 = 4.
          guess = lo->second + (hi->second - lo->second) * ((d - lo->first) / (hi->first - lo->first));
        }
      }
      // Dividing by the subject's variance lets subjects who used different scales weigh alike in
      // the shared sums.
      num += (guess - x) * (guess - x) / var;
      flat += (level - x) * (level - x) / var;
      den += (x - mu) * (x - mu) / var;
    }
  }
  if (baseline) *baseline = den > 0.0 ? static_cast<float>(std::sqrt(flat / den)) : std::nanf("");
  return den > 0.0 ? static_cast<float>(std::sqrt(num / den)) : std::nanf("");
}

// Fits each start to the whole data and returns the fitted configurations as new starts, in the
// order of from. Each job writes to its own index, so the shared vectors need no lock.
std::vector<stress::Start> warm_starts(const stress::Data& data, const std::vector<stress::Start>& from,
                                       const stress::Options& options, int32_t threads) {
  const auto n = static_cast<int32_t>(from.size());
  std::vector<stress::Start> out(from.size());
  std::vector<std::string> failed(from.size());
  std::vector<uint8_t> is_data_error(from.size(), 0);
  // The stop check is fetched here, on the caller's side, and put in force again inside each job,
  // which the pool runs.
  const StopCheck* stop = current_stop();
  auto job = [&](int32_t d) {
    const StopScope in_force(stop);
    if (stop && stop->stop()) return;
    const auto at = static_cast<size_t>(d);
    try {
      const stress::Fit fit = stress::fit(data, from[at], options, nullptr);
      // A start is held in single precision, as the stress fit reads one.
      out[at] = {fit.dims, std::vector<float>(fit.stimuli.begin(), fit.stimuli.end()),
                 std::vector<float>(fit.weights.begin(), fit.weights.end())};
    } catch (const stress::DataError& e) {
      // Failures are kept as text and thrown again after the pool has finished. The flag preserves
      // the difference between a DataError and other exceptions, which come out as
      // std::invalid_argument.
      failed[at] = e.what();
      is_data_error[at] = 1;
    } catch (const std::exception& e) {
      failed[at] = e.what();
    }
  };
  if (n > 0) {
    WorkerPool pool(std::max(1, std::min(threads, n)));
    pool.run(job, n);
  }
  // A job that was stopped leaves an empty start and no failure text, so the stop has to be raised
  // before out is taken as complete.
  if (stop) stop->raise_if_stopped();
  // Going by index reports the failure of the earliest start, whichever job failed first in time.
  for (size_t d = 0; d < from.size(); ++d) {
    if (failed[d].empty()) continue;
    if (is_data_error[d]) throw stress::DataError(failed[d]);
    throw std::invalid_argument(failed[d]);
  }
  return out;
}

// Fits each start once per fold without that fold's cells, scores the cells left out, and sums up
// the errors per start. folds must be laid out as make_folds returns it, with the same K; K must
// be at least 2, as the standard error divides by K - 1.
std::vector<DimensionResult> cross_validate(const stress::Data& data, const std::vector<int32_t>& folds, int32_t K,
                                            const std::vector<stress::Start>& starts, const stress::Options& options,
                                            int32_t threads, bool from_training) {
  const auto D = static_cast<int32_t>(starts.size());
  std::vector<DimensionResult> out(starts.size());
  for (size_t d = 0; d < starts.size(); ++d) {
    out[d].dims = starts[d].dims;
    out[d].fold_errors.assign(static_cast<size_t>(K), 0.0f);
    out[d].baseline_errors.assign(static_cast<size_t>(K), 0.0f);
  }
  const size_t jobs = starts.size() * static_cast<size_t>(K);
  std::vector<std::string> failed(jobs);
  std::vector<uint8_t> is_data_error(jobs, 0);
  const StopCheck* stop = current_stop();
  // Job j fits fold j % K at DIM starts[j / K]; each writes its own places.
  auto job = [&](int32_t j) {
    const StopScope in_force(stop);
    if (stop && stop->stop({"fold", j + 1, D * K})) return;
    // With K = 3, job 7 is start 2 and fold 1.
    const auto d = static_cast<size_t>(j / K);
    const int32_t f = j % K;
    // Each job masks its own copy, since the jobs share data. prediction_error is given the
    // unmasked data, because it needs the dissimilarities of the test cells and each subject's
    // full variance.
    stress::Data train = data;
    std::vector<uint8_t> test(folds.size(), 0);
    train.present.assign(folds.size(), 0);
    for (size_t q = 0; q < folds.size(); ++q) {
      // A cell that is not present, with fold -1, goes into neither set.
      train.present[q] = folds[q] >= 0 && folds[q] != f;
      test[q] = folds[q] == f;
    }
    try {
      // With from_training the start is computed anew from this fold's training cells, and of
      // starts[d] only its dims count. Otherwise all folds share starts[d], including whatever it
      // already owes to the cells now left out.
      const stress::Fit fit = stress::fit(
          train, from_training ? training_start(train, starts[d].dims) : starts[d], options, nullptr);
      out[d].fold_errors[static_cast<size_t>(f)] =
          prediction_error(data, test, fit, options.transform, &out[d].baseline_errors[static_cast<size_t>(f)]);
    } catch (const stress::DataError& e) {
      failed[static_cast<size_t>(j)] = e.what();
      is_data_error[static_cast<size_t>(j)] = 1;
    } catch (const std::exception& e) {
      failed[static_cast<size_t>(j)] = e.what();
    }
  };
  if (jobs > 0) {
    WorkerPool pool(std::max(1, std::min<int32_t>(threads, D * K)));
    pool.run(job, D * K);
  }
  if (stop) stop->raise_if_stopped();
  for (size_t j = 0; j < jobs; ++j) {
    if (failed[j].empty()) continue;
    const std::string what = "DIM " + std::to_string(starts[j / static_cast<size_t>(K)].dims) + ": " + failed[j];
    if (is_data_error[j]) throw stress::DataError(what);
    throw std::invalid_argument(what);
  }
  // The standard error is the sample deviation over the root of K: fold errors 0.4 and 0.6 give a
  // mean of 0.5, a deviation of about 0.141 and an error of 0.1. A NaN in one fold makes the mean
  // NaN, and one_standard_error then passes over that DIM.
  for (DimensionResult& r : out) {
    double sum = 0.0, flat = 0.0;
    for (float e : r.fold_errors) sum += e;
    for (float e : r.baseline_errors) flat += e;
    const double mean = sum / K;
    double ss = 0.0;
    for (float e : r.fold_errors) ss += (e - mean) * (e - mean);
    r.mean = static_cast<float>(mean);
    r.standard_error = static_cast<float>(std::sqrt(ss / (K - 1)) / std::sqrt(static_cast<double>(K)));
    r.baseline = static_cast<float>(flat / K);
  }
  return out;
}

// One start in gives one result out, so front() exists and can be moved from the temporary vector.
DimensionResult cross_validate(const stress::Data& data, const std::vector<int32_t>& folds, int32_t K,
                               const stress::Start& start, const stress::Options& options, int32_t threads,
                               bool from_training) {
  return std::move(cross_validate(data, folds, K, std::vector<stress::Start>{start}, options, threads,
                                  from_training)
                       .front());
}

// Chooses the fewest DIM whose mean error lies within one standard error of the lowest and is
// clear of its baseline. If no DIM beats its baseline, the fewest DIM is returned with false; if
// no mean is finite, nothing is.
std::optional<Choice> one_standard_error(const std::vector<DimensionResult>& dims) {
  const auto se = [](const DimensionResult& d) { return std::isfinite(d.standard_error) ? d.standard_error : 0.0f; };
  // The error must stay below the baseline even with its standard error added. A NaN baseline
  // compares false and so never counts as beaten.
  const auto beats = [&](const DimensionResult& d) { return d.mean + se(d) < d.baseline; };
  const DimensionResult* best = nullptr;
  const DimensionResult* fewest = nullptr;
  bool structure = false;
  for (const DimensionResult& d : dims) {
    if (!std::isfinite(d.mean)) continue;
    // Equal means go to the fewer dimensions, so the order of the input does not decide.
    if (!best || d.mean < best->mean || (d.mean == best->mean && d.dims < best->dims)) best = &d;
    if (!fewest || d.dims < fewest->dims) fewest = &d;
    structure = structure || beats(d);
  }
  if (!best) return std::nullopt;
  if (!structure) return Choice{fewest->dims, false};
  // With a lowest mean of 0.50 and a standard error of 0.05 at DIM 3, the bar is 0.55, and DIM 2
  // with a mean of 0.54 is chosen if it beats its baseline.
  const float bar = best->mean + se(*best);
  // dims 0 stands for nothing chosen yet. As structure is true here, at least one DIM with a
  // finite mean beats its baseline, so the second loop finds one if the first did not.
  Choice c{0, true};
  for (const DimensionResult& d : dims)
    if (std::isfinite(d.mean) && d.mean <= bar && beats(d) && (c.dims == 0 || d.dims < c.dims)) c.dims = d.dims;
  if (c.dims == 0)  // the best is not itself clear of the baseline: the fewest DIM that is
    for (const DimensionResult& d : dims)
      if (std::isfinite(d.mean) && beats(d) && (c.dims == 0 || d.dims < c.dims)) c.dims = d.dims;
  return c;
}

}  // namespace talvoren::cv
