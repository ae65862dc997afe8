// The interpretation of a solution; see interpret.h.
#include "interpret/interpret.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

#include "core/core.h"
#include "cv/cv.h"
#include "input/input.h"
#include "pool/pool.h"
#include "trust/trust.h"

namespace talvoren::interpret {
namespace {

// Turns a finished solution into measures of what its dimensions mean and how far its fit is from
// chance. Property fitting and the target match reduce to projections of centred columns, through
// make_basis and projected or through best_assignment. The per-point shares split squared
// residuals between the two stimuli of a pair. The permutation test refits whole shuffled data
// sets through fit_statistic. Parallel work goes through run_parts, where a job writes only to the
// slot of its own index and draws from a stream keyed by that index, so results do not depend on
// scheduling.
constexpr uint64_t kPropertyKind = 4;
constexpr uint64_t kPermutationKind = 3;

// NaN and the infinities both mark a missing table value.
bool present_value(double v) { return std::isfinite(v); }

template <class T>
void shuffle(std::vector<T>& v, trust::Stream& s) {
  // Takes v.size() - 1 draws from the stream, and none for zero or one value. The order of the
  // draws is part of the result: changing the loop direction changes every p-value for a given
  // seed.
  for (size_t i = v.size(); i >= 2; --i) std::swap(v[i - 1], v[s.below(i)]);
}

// Runs job(part) for parts 0 .. parts - 1 on the pool, or in order here.
template <class Job>
void run_parts(WorkerPool* pool, Job& job, int32_t parts) {
  // The job goes by reference, so parts on different threads share its captures and must not write
  // to the same place.
  if (pool) {
    pool->run(job, parts);
  } else {
    for (int32_t p = 0; p < parts; ++p) job(p);
  }
}

// The centred coordinates of the stimuli `rows` orthonormalised by modified
// Gram-Schmidt: Q (m x DIM, column-major) and R (DIM x DIM, upper). False
// when a column has no length left (the coordinates of those stimuli are
// linearly dependent).
struct Basis {
  int32_t m = 0, dims = 0;
  // Q is stored by columns but R by rows: R(u, t) is R[u * dims + t]. The means are those of the
  // raw coordinates, kept because the intercept has to undo the centring.
  std::vector<double> Q, R, means;
};
bool make_basis(const result::Matrix& x, const std::vector<int32_t>& rows, Basis& b) {
  const int32_t m = static_cast<int32_t>(rows.size()), D = x.cols;
  b.m = m, b.dims = D;
  b.Q.assign(static_cast<size_t>(m) * D, 0.0);
  b.R.assign(static_cast<size_t>(D) * D, 0.0);
  b.means.assign(static_cast<size_t>(D), 0.0);
  for (int32_t t = 0; t < D; ++t) {
    double sum = 0.0;
    for (int32_t i : rows) sum += x.at(i, t);
    b.means[t] = sum / m;
    double scale = 0.0;
    for (int32_t r = 0; r < m; ++r) {
      // Centring takes the constant term out of the regression, so Q needs no column of ones.
      // Coordinates 1, 2, 3 become -1, 0, 1.
      b.Q[static_cast<size_t>(t) * m + r] = x.at(rows[r], t) - b.means[t];
      scale += b.Q[static_cast<size_t>(t) * m + r] * b.Q[static_cast<size_t>(t) * m + r];
    }
    // Each dot product uses the column as already reduced by the earlier ones, which loses less
    // orthogonality to rounding than projecting the untouched column.
    for (int32_t u = 0; u < t; ++u) {
      double dot = 0.0;
      for (int32_t r = 0; r < m; ++r) dot += b.Q[static_cast<size_t>(u) * m + r] * b.Q[static_cast<size_t>(t) * m + r];
      b.R[static_cast<size_t>(u) * D + t] = dot;
      for (int32_t r = 0; r < m; ++r) b.Q[static_cast<size_t>(t) * m + r] -= dot * b.Q[static_cast<size_t>(u) * m + r];
    }
    double norm = 0.0;
    for (int32_t r = 0; r < m; ++r) norm += b.Q[static_cast<size_t>(t) * m + r] * b.Q[static_cast<size_t>(t) * m + r];
    norm = std::sqrt(norm);
    // The remaining length is judged against the column's centred length before reduction, so the
    // test does not depend on the scale of the coordinates. The negated comparisons also reject
    // NaN, and a constant column fails because its scale is 0.
    if (!(norm > 1e-10 * std::sqrt(scale)) || !(scale > 0.0)) return false;
    b.R[static_cast<size_t>(t) * D + t] = norm;
    for (int32_t r = 0; r < m; ++r) b.Q[static_cast<size_t>(t) * m + r] /= norm;
  }
  return true;
}

// |Q' v|^2 and Q' v.
double projected(const Basis& b, const std::vector<double>& v, std::vector<double>* qv) {
  double ss = 0.0;
  for (int32_t t = 0; t < b.dims; ++t) {
    double dot = 0.0;
    const double* q = &b.Q[static_cast<size_t>(t) * b.m];
    for (int32_t r = 0; r < b.m; ++r) dot += q[r] * v[r];
    // The projections are wanted only for the observed order, where they give the weights; the
    // permutations pass null and use the sum alone.
    if (qv) (*qv)[t] = dot;
    // The columns of Q are orthonormal, so the squares add up to the squared length of the
    // projection, which is the regression sum of squares.
    ss += dot * dot;
  }
  return ss;
}

result::PropertyFit fit_property(const result::Matrix& x, const StimulusTable& table, size_t column,
                                 int32_t permutations, uint64_t seed, int32_t problem) {
  result::PropertyFit f;
  f.name = table.names[column];
  const size_t P = table.names.size();
  const int32_t D = x.cols;
  std::vector<int32_t> rows;
  std::vector<double> v;
  // Rows are matched by position; stimuli beyond the shorter of the two tables are left out.
  for (int32_t i = 0; i < x.rows && i < table.rows; ++i) {
    const double value = table.values[static_cast<size_t>(i) * P + column];
    if (!present_value(value)) continue;
    rows.push_back(i);
    v.push_back(value);
  }
  f.stimuli = static_cast<int32_t>(rows.size());
  // D weights and an intercept fit D + 1 points exactly, so at least one more is required: with D
  // = 2, four stimuli. An early return leaves only the name and the stimulus count filled in.
  if (f.stimuli < D + 2) return f;
  double mean = 0.0;
  for (double a : v) mean += a;
  mean /= static_cast<double>(v.size());
  double sst = 0.0;
  for (double& a : v) {
    a -= mean;
    sst += a * a;
  }
  Basis b;
  // A property with the same value everywhere has no variation to explain, and would make the
  // correlation below 0 / 0.
  if (!(sst > 0.0) || !make_basis(x, rows, b)) return f;
  std::vector<double> qv(static_cast<size_t>(D));
  const double ssr = projected(b, v, &qv);
  // Back substitution: R w = Q' v.
  std::vector<double> w(static_cast<size_t>(D));
  // R is upper triangular, so the last weight depends on no other; going downwards, each step uses
  // only weights already found.
  for (int32_t t = D - 1; t >= 0; --t) {
    double s = qv[t];
    for (int32_t u = t + 1; u < D; ++u) s -= b.R[static_cast<size_t>(t) * D + u] * w[u];
    w[t] = s / b.R[static_cast<size_t>(t) * D + t];
  }
  double length = 0.0, intercept = mean;
  for (int32_t t = 0; t < D; ++t) {
    length += w[t] * w[t];
    // Moves the intercept from centred back to raw coordinates. With a property mean of 5, a
    // weight of 2 and a coordinate mean of 1 it becomes 5 - 2 * 1 = 3.
    intercept -= w[t] * b.means[t];
  }
  length = std::sqrt(length);
  // Rounding can lift ssr slightly above sst, so the correlation is capped at 1.
  f.correlation = std::min(1.0, std::sqrt(ssr / sst));
  f.weights = w;
  f.intercept = intercept;
  f.direction.resize(static_cast<size_t>(D));
  // With every weight zero there is no direction, and the cosines are set to 0 instead of dividing
  // by zero.
  for (int32_t t = 0; t < D; ++t) f.direction[t] = length > 0.0 ? w[t] / length : 0.0;
  f.permutations = permutations;
  if (permutations > 0) {
    // A permutation counts when its R^2 reaches the observed one within the
    // rounding of the sums (the observed order itself always does).
    const double bar = ssr * (1.0 - 1e-12);
    trust::Stream stream(seed, kPropertyKind, problem, D, static_cast<int32_t>(column + 1));
    // Shuffled in place again and again: each permutation starts from the previous one, so the
    // rounds must run in order.
    std::vector<double> u = v;
    int64_t reach = 0;
    for (int32_t r = 0; r < permutations; ++r) {
      shuffle(u, stream);
      // Reordering leaves the total sum of squares unchanged, so comparing regression sums of
      // squares is the same as comparing R^2. The basis depends on the coordinates alone and is
      // reused.
      if (projected(b, u, nullptr) >= bar) ++reach;
    }
    // The observed order counts as one of the permutations, so the p-value cannot be 0. With 999
    // permutations of which 4 reach the bar it is 5 / 1000 = 0.005.
    f.p_value = static_cast<double>(1 + reach) / static_cast<double>(1 + permutations);
  }
  return f;
}

std::vector<double> percent(std::vector<double> shares) {
  double total = 0.0;
  for (double s : shares) total += s;
  // No misfit, or a total that is not finite, gives an empty vector; callers must not expect one
  // share per stimulus. Otherwise 1 and 3 become 25 and 75.
  if (!(total > 0.0) || !std::isfinite(total)) return {};
  for (double& s : shares) s = 100.0 * s / total;
  return shares;
}

// The highest total of |c(a, pick[a])| over injective picks of a column for
// every row of the rows x cols matrix c (rows <= cols <= 16), by dynamic
// programming over the subsets of the columns; ties keep the first found.
std::vector<int32_t> best_assignment(const std::vector<double>& c, int32_t rows, int32_t cols) {
  const size_t states = size_t{1} << cols;
  const double none = -1.0;
  // best[mask] is the highest total when the first popcount(mask) rows use exactly the columns in
  // mask, and from[mask] is the column the last of those rows took. The value -1 marks a mask not
  // reached, which a total of 0 must stay distinct from.
  std::vector<double> best(states, none);
  std::vector<int32_t> from(states, -1);
  best[0] = 0.0;
  // Row a takes a column of its own from the masks of a columns.
  for (size_t mask = 0; mask < states; ++mask) {
    // Adding a column always gives a larger mask, so in ascending order a mask's total is final
    // before it is extended.
    if (best[mask] < 0.0) continue;
    const int32_t a = std::popcount(mask);
    if (a >= rows) continue;
    for (int32_t u = 0; u < cols; ++u) {
      if (mask & (size_t{1} << u)) continue;
      const size_t next = mask | (size_t{1} << u);
      const double value = best[mask] + std::fabs(c[static_cast<size_t>(a) * cols + u]);
      // For rows (0.9, 0.8) and (0.7, 0.1) the full mask gets 0.8 + 0.7 = 1.5, not the 0.9 + 0.1 =
      // 1.0 of giving row 0 its best column first. The strict comparison is what keeps the first
      // of equal totals.
      if (value > best[next]) {
        best[next] = value;
        from[next] = u;
      }
    }
  }
  size_t end = 0;
  double top = none;
  for (size_t mask = 0; mask < states; ++mask)
    if (std::popcount(mask) == rows && best[mask] > top) top = best[mask], end = mask;
  std::vector<int32_t> pick(static_cast<size_t>(rows), -1);
  // Walks back from the best full assignment: from[end] belongs to the last row, and removing its
  // column gives the mask of the rows before it.
  for (int32_t a = rows - 1; a >= 0; --a) {
    const int32_t u = from[end];
    pick[static_cast<size_t>(a)] = u;
    end &= ~(size_t{1} << u);
  }
  return pick;
}

// One data set of the permutation test: its statistic, or empty when it
// cannot be fitted.
std::optional<double> fit_statistic(const stress::Data& data, const FitTest& how) {
  if (how.stress) {
    try {
      const stress::Fit f = stress::fit(data, cv::training_start(data, how.dims), how.stress_options);
      return std::isfinite(f.stress) ? std::optional<double>(f.stress) : std::nullopt;
    } catch (const std::invalid_argument&) {
      return std::nullopt;
    }
  }
  // Works on a copy, because filling the missing cells changes the data and the caller's must stay
  // as they are.
  stress::Data filled = data;
  if (!filled.present.empty()) stress::fill_missing(filled);
  const int32_t NSUB = data.subjects, NSTIM = data.stimuli;
  const size_t P = stress::pair_count(NSTIM);
  const size_t n = static_cast<size_t>(NSTIM);
  std::vector<float> Y(static_cast<size_t>(NSUB) * (n * (n + 1) / 2));
  std::vector<float> S(n * n);
  // Past the classic work array the conversion and the fit use the
  // accurate sums, as the problem's own input and passes do.
  const bool accurate = !core::classic_arithmetic(NSUB, NSTIM, how.dims);
  for (int32_t k = 1; k <= NSUB; ++k) {
    // SCLPRD overwrites S, so the matrix is built afresh for each subject.
    std::fill(S.begin(), S.end(), 0.0f);
    const float* d = &filled.dissimilarities[static_cast<size_t>(k - 1) * P];
    for (int32_t i = 2; i <= NSTIM; ++i)
      for (int32_t j = 1; j < i; ++j) {
        // pair_index counts from 0 while i and j count from 1 here, hence the shifts.
        const float v = d[stress::pair_index(i - 1, j - 1)];
        S[static_cast<size_t>(j - 1) * n + (i - 1)] = v;
        S[static_cast<size_t>(i - 1) * n + (j - 1)] = v;
      }
    // One subject that cannot be converted drops the whole data set, since the statistic is for
    // the subjects together.
    if (!SCLPRD(S, NSTIM, how.konst, accurate)) return std::nullopt;
    // Only the lower triangle and diagonal are copied; after SCLPRD the upper triangle still holds
    // dissimilarities.
    for (int32_t i = 1; i <= NSTIM; ++i)
      for (int32_t j = 1; j <= i; ++j) Y[data_index(i, j, k, NSUB)] = S[static_cast<size_t>(j - 1) * n + (i - 1)];
  }
  trust::Problem p;
  p.Y = Y;
  p.NSUB = NSUB, p.NSTIM = NSTIM, p.IRDATA = 1, p.ITMAX = how.ITMAX, p.CRIT = how.CRIT;
  p.nonnegative_weights = how.nonnegative_weights;
  p.accurate = accurate;
  std::vector<int32_t> subjects(static_cast<size_t>(NSUB));
  // Subject numbers count from 1, as in data_index above.
  for (int32_t k = 0; k < NSUB; ++k) subjects[k] = k + 1;
  const trust::SubsetFit f = trust::fit_subjects(p, subjects, trust::rational_start(Y, NSUB, NSTIM, how.dims));
  if (!f.fitted || !std::isfinite(f.vaf)) return std::nullopt;
  return f.vaf;
}

}  // namespace

std::vector<result::PropertyFit> fit_properties(const result::Matrix& stimuli, const StimulusTable& properties,
                                                int32_t permutations, uint64_t seed, int32_t problem,
                                                WorkerPool* pool) {
  // Checked before any job starts, because fit_property indexes the values by row and column
  // without a check of its own.
  if (properties.values.size() != static_cast<size_t>(properties.rows) * properties.names.size())
    throw std::invalid_argument("fit_properties: the table's values do not fill its rows and columns");
  const int32_t n = static_cast<int32_t>(properties.names.size());
  std::vector<result::PropertyFit> out(static_cast<size_t>(n));
  auto job = [&](int32_t c) {
    // The results are sized beforehand, so a job fills its own element and nothing is reallocated
    // under another thread.
    out[static_cast<size_t>(c)] = fit_property(stimuli, properties, static_cast<size_t>(c), permutations, seed, problem);
  };
  run_parts(pool, job, n);
  return out;
}

std::vector<double> stress_per_point(const stress::Data& data, const result::Solution& s) {
  const int32_t N = data.stimuli, D = s.stimuli.cols;
  // Disagreeing sizes are reported by an empty result, not by an exception.
  if (s.stimuli.rows != N || s.weights.rows != data.subjects || s.weights.cols != D) return {};
  const size_t P = stress::pair_count(N);
  if (data.dissimilarities.size() != P * static_cast<size_t>(data.subjects)) return {};
  std::vector<double> shares(static_cast<size_t>(N), 0.0);
  // Shared by the subjects: the second loop reads only the pairs that the first loop has just set
  // for the same subject.
  std::vector<double> d(P);
  for (int32_t k = 0; k < data.subjects; ++k) {
    const float* delta = &data.dissimilarities[static_cast<size_t>(k) * P];
    double sdd = 0.0, sdx = 0.0, sxx = 0.0;
    int64_t n = 0;
    for (int32_t i = 1; i < N; ++i)
      for (int32_t j = 0; j < i; ++j) {
        const size_t p = stress::pair_index(i, j);
        if (!data.is_present(k, p)) continue;
        double sq = 0.0;
        for (int32_t t = 0; t < D; ++t) {
          const double e = static_cast<double>(s.stimuli.at(i, t)) - s.stimuli.at(j, t);
          sq += static_cast<double>(s.weights.at(k, t)) * e * e;
        }
        // Negative weights can make the weighted sum of squares negative; the distance is then 0
        // instead of NaN.
        d[p] = sq > 0.0 ? std::sqrt(sq) : 0.0;
        sdd += d[p] * d[p];
        sdx += d[p] * delta[p];
        sxx += static_cast<double>(delta[p]) * delta[p];
        ++n;
      }
    // A subject with no present pair, or with every distance 0, adds nothing; this also guards the
    // division by sdd.
    if (!(sdd > 0.0)) continue;
    // The least-squares factor that takes the dissimilarities to the distances. Distances 2, 4 and
    // dissimilarities 1, 2 give 10 / 5 = 2 and leave no residual.
    const double b = sxx > 0.0 ? sdx / sxx : 0.0;
    // Dividing by the subject's own sum of squared distances makes the misfit relative, and the
    // factor n lets subjects with more present pairs count for more.
    const double weight = static_cast<double>(n) / sdd;
    for (int32_t i = 1; i < N; ++i)
      for (int32_t j = 0; j < i; ++j) {
        const size_t p = stress::pair_index(i, j);
        if (!data.is_present(k, p)) continue;
        const double e = d[p] - b * delta[p];
        // Each stimulus gets half of the pair's squared residual, so the shares add up to the
        // total misfit with no pair counted twice.
        shares[i] += 0.5 * weight * e * e;
        shares[j] += 0.5 * weight * e * e;
      }
  }
  return percent(std::move(shares));
}

std::vector<double> stress_per_point(const result::StressSolution& fit) {
  const int32_t N = fit.stimuli.rows;
  const size_t P = stress::pair_count(N);
  // The pair number serves as the column index, so both matrices need exactly one column per pair
  // and the same rows.
  if (static_cast<size_t>(fit.distances.cols) != P || fit.disparities.cols != fit.distances.cols ||
      fit.disparities.rows != fit.distances.rows)
    return {};
  std::vector<double> shares(static_cast<size_t>(N), 0.0);
  for (int32_t k = 0; k < fit.distances.rows; ++k)
    for (int32_t i = 1; i < N; ++i)
      for (int32_t j = 0; j < i; ++j) {
        const int32_t p = static_cast<int32_t>(stress::pair_index(i, j));
        const double dhat = fit.disparities.at(k, p);
        // A cell without a finite disparity is passed over; a single NaN would otherwise spoil the
        // total and empty the result.
        if (!std::isfinite(dhat)) continue;
        const double e = dhat - fit.distances.at(k, p);
        shares[i] += 0.5 * e * e;
        shares[j] += 0.5 * e * e;
      }
  return percent(std::move(shares));
}

result::PrivateSpaces private_spaces(const result::Solution& s) {
  result::PrivateSpaces out;
  out.subjects = s.weights.rows;
  out.stimuli = s.stimuli.rows;
  out.dims = s.stimuli.cols;
  if (s.weights.cols != out.dims) return {};
  out.values.resize(static_cast<size_t>(out.subjects) * out.stimuli * out.dims);
  // Runs through the values with the dimension fastest and the subject slowest, so the loop order
  // fixes the layout. With 3 stimuli and 2 dimensions, subject 1, stimulus 2, dimension 1 (from 0)
  // is at (1 * 3 + 2) * 2 + 1 = 11.
  size_t q = 0;
  for (int32_t k = 0; k < out.subjects; ++k)
    for (int32_t i = 0; i < out.stimuli; ++i)
      for (int32_t t = 0; t < out.dims; ++t) {
        const double w = s.weights.at(k, t);
        // The square root makes plain Euclidean distances in the private space equal the subject's
        // weighted distances. A negative weight has no real root and flattens the dimension to 0.
        out.values[q++] = static_cast<double>(s.stimuli.at(i, t)) * (w > 0.0 ? std::sqrt(w) : 0.0);
      }
  return out;
}

result::TargetFit target_fit(const result::Matrix& x, const StimulusTable& target) {
  const int32_t D = x.cols, T = static_cast<int32_t>(target.names.size());
  if (T < 1 || T > kMaxTargetDimensions)
    throw std::invalid_argument("target_fit: the target has no dimension or more than " +
                                std::to_string(kMaxTargetDimensions));
  if (target.values.size() != static_cast<size_t>(target.rows) * static_cast<size_t>(T))
    throw std::invalid_argument("target_fit: the table's values do not fill its rows and columns");
  result::TargetFit f;
  // A dimension left without a partner keeps these values: no target dimension, sign 1, no
  // congruence.
  f.dimension.assign(static_cast<size_t>(D), std::nullopt);
  f.sign.assign(static_cast<size_t>(D), 1);
  f.congruence.assign(static_cast<size_t>(D), std::nullopt);
  std::vector<int32_t> rows;
  for (int32_t i = 0; i < x.rows && i < target.rows; ++i) {
    bool whole = true;
    // A stimulus with even one missing target value is dropped, so that every column is centred
    // over the same stimuli.
    for (int32_t u = 0; u < T; ++u) whole = whole && present_value(target.values[static_cast<size_t>(i) * T + u]);
    if (whole) rows.push_back(i);
  }
  f.stimuli = static_cast<int32_t>(rows.size());
  const int32_t m = f.stimuli;
  // A single stimulus centres to zero in every column and leaves nothing to compare.
  if (m < 2 || D < 1) return f;
  // Both sides centred over the stimuli given, each column of unit length.
  const auto columns = [m](int32_t count, auto value) {
    std::vector<double> c(static_cast<size_t>(count) * m);
    for (int32_t t = 0; t < count; ++t) {
      double mean = 0.0;
      for (int32_t r = 0; r < m; ++r) mean += value(r, t);
      mean /= m;
      double ss = 0.0;
      for (int32_t r = 0; r < m; ++r) {
        const double v = value(r, t) - mean;
        c[static_cast<size_t>(t) * m + r] = v;
        ss += v * v;
      }
      const double len = std::sqrt(ss);
      // A column that is constant over these stimuli becomes zeros, so its congruence with
      // anything is 0 and not NaN.
      for (int32_t r = 0; r < m; ++r) c[static_cast<size_t>(t) * m + r] = len > 0.0 ? c[static_cast<size_t>(t) * m + r] / len : 0.0;
    }
    return c;
  };
  const std::vector<double> a = columns(D, [&](int32_t r, int32_t t) { return static_cast<double>(x.at(rows[r], t)); });
  const std::vector<double> b =
      columns(T, [&](int32_t r, int32_t u) { return target.values[static_cast<size_t>(rows[r]) * T + u]; });
  std::vector<double> c(static_cast<size_t>(D) * T);
  for (int32_t t = 0; t < D; ++t)
    for (int32_t u = 0; u < T; ++u) {
      // With both columns centred and of unit length, the dot product is their correlation, from
      // -1 to 1 up to rounding.
      double dot = 0.0;
      for (int32_t r = 0; r < m; ++r) dot += a[static_cast<size_t>(t) * m + r] * b[static_cast<size_t>(u) * m + r];
      c[static_cast<size_t>(t) * T + u] = dot;
    }
  // Pair the smaller side's dimensions with distinct ones of the larger.
  std::vector<int32_t> target_of(static_cast<size_t>(D), -1);
  if (D <= T) {
    target_of = best_assignment(c, D, T);
  } else {
    // best_assignment needs no more rows than columns, so with more fitted than target dimensions
    // the matrix is transposed and the answer inverted.
    std::vector<double> ct(static_cast<size_t>(T) * D);
    for (int32_t t = 0; t < D; ++t)
      for (int32_t u = 0; u < T; ++u) ct[static_cast<size_t>(u) * D + t] = c[static_cast<size_t>(t) * T + u];
    const std::vector<int32_t> fitted_of = best_assignment(ct, T, D);
    for (int32_t u = 0; u < T; ++u) target_of[static_cast<size_t>(fitted_of[u])] = u;
  }
  double total = 0.0;
  int32_t matched = 0;
  for (int32_t t = 0; t < D; ++t) {
    const int32_t u = target_of[t];
    if (u < 0) continue;
    const double v = c[static_cast<size_t>(t) * T + u];
    f.dimension[t] = u + 1;
    // The matching goes by absolute value because the sign of a dimension is arbitrary; the sign
    // kept here tells whether to reflect it to agree with the target.
    f.sign[t] = v < 0.0 ? -1 : 1;
    f.congruence[t] = std::fabs(v);
    total += std::fabs(v);
    ++matched;
  }
  // The mean over matched dimensions only: with D = 3, T = 2 and congruences 0.9 and 0.7 it is
  // 0.8, the unmatched dimension not counting as 0.
  if (matched > 0) f.overall = total / matched;
  return f;
}

result::PermutationTest permutation_test(const stress::Data& data, const FitTest& how, int32_t permutations,
                                         uint64_t seed, int32_t problem, WorkerPool* pool) {
  if (permutations < 1 || permutations > kMaxPermutations)
    throw std::invalid_argument("permutation_test: permutations must be 1 to " + std::to_string(kMaxPermutations));
  result::PermutationTest out;
  out.statistic = how.stress ? "stress" : "vaf";
  out.seed = seed;
  out.permutations = permutations;
  const size_t P = stress::pair_count(data.stimuli);
  // Slot 0 is the observed data and slots 1 to permutations the shuffled sets; an empty slot is a
  // set that could not be fitted.
  std::vector<std::optional<double>> value(static_cast<size_t>(permutations) + 1);
  std::vector<std::exception_ptr> failure(value.size());
  auto job = [&](int32_t r) {
    try {
      if (r == 0) {
        value[0] = fit_statistic(data, how);
        return;
      }
      // Each job shuffles its own copy, as the others read the same data at the same time.
      stress::Data d = data;
      trust::Stream stream(seed, kPermutationKind, problem, how.dims, r);
      std::vector<size_t> places;
      std::vector<float> cells;
      // One stream serves the subjects in turn, so their order determines which draws each gets.
      for (int32_t k = 0; k < d.subjects; ++k) {
        places.clear();
        cells.clear();
        for (size_t p = 0; p < P; ++p)
          if (d.is_present(k, p)) {
            // Places are positions in the whole array, so the shuffled values go back into the
            // same subject's present cells.
            places.push_back(static_cast<size_t>(k) * P + p);
            cells.push_back(d.dissimilarities[places.back()]);
          }
        shuffle(cells, stream);
        for (size_t q = 0; q < places.size(); ++q) d.dissimilarities[places[q]] = cells[q];
      }
      value[static_cast<size_t>(r)] = fit_statistic(d, how);
    } catch (...) {
      // A job must not throw: the failure is carried to the caller.
      failure[static_cast<size_t>(r)] = std::current_exception();
    }
  };
  run_parts(pool, job, permutations + 1);
  // Looked through by index, so when several jobs fail the one reported does not depend on which
  // finished first.
  for (const std::exception_ptr& e : failure)
    if (e) std::rethrow_exception(e);
  out.observed = value[0];
  std::vector<double> null;
  for (size_t r = 1; r < value.size(); ++r)
    if (value[r]) null.push_back(*value[r]);
  out.fitted = static_cast<int32_t>(null.size());
  if (out.observed && !null.empty()) {
    int64_t better = 0;
    // Better means lower for stress and higher for the VAF; a tie counts as reaching the observed
    // fit.
    for (double v : null) better += how.stress ? (v <= *out.observed) : (v >= *out.observed);
    // Divides by the sets actually fitted, not those asked for: of 100 permutations with 99 fitted
    // and 4 at least as good, the p-value is 5 / 100 = 0.05.
    out.p_value = static_cast<double>(1 + better) / static_cast<double>(1 + null.size());
  }
  // The quantiles describe the permuted fits alone, so they are given even when the observed data
  // could not be fitted.
  if (!null.empty())
    for (double p : {0.01, 0.05, 0.5, 0.95, 0.99}) out.quantiles.push_back({p, trust::percentile(null, p)});
  return out;
}

}  // namespace talvoren::interpret
