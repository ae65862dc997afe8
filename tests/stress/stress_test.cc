#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pool/pool.h"
#include "stress/stress.h"
#include "test_rng.h"

namespace talvoren::stress {
namespace {

using Rng = TestRng;

// Data planted from a weighted Euclidean model: true coordinates and
// weights (of squared distances), dissimilarities distort(d) x lognormal
// noise, a fraction of the cells missing (never all of a stimulus's).
struct Planted {
  int32_t n, m, r;
  std::vector<double> X, W;
  Data data;
};

template <class Distort>
Planted plant(int32_t n, int32_t m, int32_t r, double noise, double missing, uint64_t seed, Distort distort) {
  Planted pl{n, m, r, {}, {}, {}};
  Rng g{seed};
  pl.X.resize(static_cast<size_t>(n) * r);
  for (double& v : pl.X) v = g.normal();
  pl.W.resize(static_cast<size_t>(m) * r);
  for (double& v : pl.W) v = 0.2 + 1.6 * g.uniform();
  pl.data.subjects = m;
  pl.data.stimuli = n;
  const size_t P = pair_count(n);
  pl.data.dissimilarities.resize(static_cast<size_t>(m) * P);
  if (missing > 0) pl.data.present.assign(static_cast<size_t>(m) * P, 1);
  for (int32_t k = 0; k < m; ++k) {
    size_t p = 0;
    for (int32_t i = 1; i < n; ++i)
      for (int32_t j = 0; j < i; ++j, ++p) {
        double sq = 0;
        for (int32_t a = 0; a < r; ++a) {
          const double t = pl.X[static_cast<size_t>(i) * r + a] - pl.X[static_cast<size_t>(j) * r + a];
          sq += pl.W[static_cast<size_t>(k) * r + a] * t * t;
        }
        const double v = distort(std::sqrt(sq)) * std::exp(noise * g.normal());
        pl.data.dissimilarities[static_cast<size_t>(k) * P + p] = static_cast<float>(v);
        if (missing > 0 && g.uniform() < missing && j + 1 != i) pl.data.present[static_cast<size_t>(k) * P + p] = 0;
      }
  }
  return pl;
}

Start random_start(int32_t n, int32_t m, int32_t r, uint64_t seed) {
  Start s{r, std::vector<float>(static_cast<size_t>(n) * r), std::vector<float>(static_cast<size_t>(m) * r, 1.0f)};
  Rng g{seed};
  for (float& v : s.stimuli) v = static_cast<float>(g.normal());
  return s;
}

// The truth disturbed: where the fit of the scalar products would start it.
Start near_start(const Planted& pl, double spread, uint64_t seed) {
  Start s{pl.r, std::vector<float>(pl.X.size()), std::vector<float>(static_cast<size_t>(pl.m) * pl.r, 1.0f)};
  Rng g{seed};
  for (size_t q = 0; q < pl.X.size(); ++q) s.stimuli[q] = static_cast<float>(pl.X[q] + spread * g.normal());
  return s;
}

// --- An independent computation of stress in double precision ------------

std::vector<double> pava(const std::vector<double>& y, const std::vector<double>& wt) {
  std::vector<double> v, w;
  std::vector<size_t> c;
  for (size_t q = 0; q < y.size(); ++q) {
    v.push_back(y[q]);
    w.push_back(wt[q]);
    c.push_back(1);
    while (v.size() > 1 && v[v.size() - 2] > v.back()) {
      const double s = w[w.size() - 2] + w.back();
      const double mean = (v[v.size() - 2] * w[w.size() - 2] + v.back() * w.back()) / s;
      const size_t cnt = c[c.size() - 2] + c.back();
      v.pop_back(), w.pop_back(), c.pop_back();
      v.back() = mean, w.back() = s, c.back() = cnt;
    }
  }
  std::vector<double> out;
  for (size_t b = 0; b < v.size(); ++b) out.insert(out.end(), c[b], v[b]);
  return out;
}

// The best disparities of one subject's present pairs for distances d.
std::vector<double> best_disparities(const std::vector<double>& delta, const std::vector<double>& d, Options o) {
  const size_t N = delta.size();
  std::vector<double> h(N);
  if (o.transform == Transform::Ratio) {
    h = delta;
  } else if (o.transform == Transform::Interval) {
    double mx = 0, my = 0;
    for (size_t q = 0; q < N; ++q) mx += delta[q] / N, my += d[q] / N;
    double sxy = 0, sxx = 0;
    for (size_t q = 0; q < N; ++q) sxy += (delta[q] - mx) * (d[q] - my), sxx += (delta[q] - mx) * (delta[q] - mx);
    const double b = std::max(0.0, sxy / sxx);
    for (size_t q = 0; q < N; ++q) h[q] = my + b * (delta[q] - mx);
  } else {
    std::vector<size_t> idx(N);
    std::iota(idx.begin(), idx.end(), 0);
    std::sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
      if (delta[a] != delta[b]) return delta[a] < delta[b];
      return o.ties == Ties::Primary ? d[a] < d[b] : a < b;
    });
    if (o.ties == Ties::Primary) {
      std::vector<double> y, wt;
      for (size_t q : idx) y.push_back(d[q]), wt.push_back(1);
      const std::vector<double> f = pava(y, wt);
      for (size_t q = 0; q < N; ++q) h[idx[q]] = f[q];
    } else {
      std::vector<double> y, wt;
      std::vector<std::vector<size_t>> blocks;
      for (size_t q = 0; q < N; ++q) {
        if (q == 0 || delta[idx[q]] != delta[idx[q - 1]]) blocks.emplace_back();
        blocks.back().push_back(idx[q]);
      }
      for (const auto& b : blocks) {
        double s = 0;
        for (size_t q : b) s += d[q];
        y.push_back(s / b.size());
        wt.push_back(static_cast<double>(b.size()));
      }
      const std::vector<double> f = pava(y, wt);
      for (size_t b = 0; b < blocks.size(); ++b)
        for (size_t q : blocks[b]) h[q] = f[b];
    }
  }
  double ss = 0;
  for (double v : h) ss += v * v;
  for (double& v : h) v *= std::sqrt(N / ss);
  return h;
}

struct Check {
  double stress = 0;
  std::vector<double> subject_stress, distances;
};

// Stress-1 of the solution as the fit reports it (stimuli, weights of
// squared distances), from the data alone.
Check independent_stress(const Data& data, const Fit& f, Options o) {
  const int32_t n = data.stimuli, r = f.dims;
  const size_t P = pair_count(n);
  Check c;
  c.distances.assign(static_cast<size_t>(data.subjects) * P, 0);
  double total = 0, count = 0;
  for (int32_t k = 0; k < data.subjects; ++k) {
    std::vector<double> delta, d;
    size_t p = 0;
    for (int32_t i = 1; i < n; ++i)
      for (int32_t j = 0; j < i; ++j, ++p) {
        double sq = 0;
        for (int32_t a = 0; a < r; ++a) {
          const double t = double(f.stimuli[static_cast<size_t>(i) * r + a]) - f.stimuli[static_cast<size_t>(j) * r + a];
          sq += double(f.weights[static_cast<size_t>(k) * r + a]) * t * t;
        }
        c.distances[static_cast<size_t>(k) * P + p] = std::sqrt(sq);
        if (!data.is_present(k, p)) continue;
        delta.push_back(data.dissimilarities[static_cast<size_t>(k) * P + p]);
        d.push_back(std::sqrt(sq));
      }
    const std::vector<double> h = best_disparities(delta, d, o);
    double raw = 0;
    for (size_t q = 0; q < h.size(); ++q) raw += (h[q] - d[q]) * (h[q] - d[q]);
    c.subject_stress.push_back(std::sqrt(raw / h.size()));
    total += raw;
    count += h.size();
  }
  c.stress = std::sqrt(total / count);
  return c;
}

// Tucker's congruence of two columns.
double congruence(const std::vector<double>& a, const std::vector<double>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t q = 0; q < a.size(); ++q) ab += a[q] * b[q], aa += a[q] * a[q], bb += b[q] * b[q];
  return ab / std::sqrt(aa * bb);
}

std::vector<double> column(const std::vector<double>& M, int32_t rows, int32_t cols, int32_t a, bool centre) {
  std::vector<double> c(static_cast<size_t>(rows));
  double mean = 0;
  for (int32_t i = 0; i < rows; ++i) mean += (c[static_cast<size_t>(i)] = M[static_cast<size_t>(i) * cols + a]) / rows;
  if (centre)
    for (double& v : c) v -= mean;
  return c;
}

// The smallest congruence of matched dimensions (2 dimensions: the better
// of the two matchings), of the stimuli and of the weights.
// A subject's weights are known up to the scale of its disparities, which
// each subject's normalisation sets: they are compared as rows of unit
// length.
std::vector<double> unit_rows(std::vector<double> W, int32_t cols) {
  for (size_t i = 0; i < W.size(); i += static_cast<size_t>(cols)) {
    double ss = 0;
    for (int32_t a = 0; a < cols; ++a) ss += W[i + a] * W[i + a];
    for (int32_t a = 0; a < cols; ++a) W[i + a] /= std::sqrt(ss);
  }
  return W;
}

std::pair<double, double> recovery(const Planted& pl, const Fit& f) {
  const std::vector<double> X(f.stimuli.begin(), f.stimuli.end());
  const std::vector<double> W = unit_rows({f.weights.begin(), f.weights.end()}, 2), W0 = unit_rows(pl.W, 2);
  double best_x = -1, best_w = -1;
  for (int32_t swap = 0; swap < 2; ++swap) {
    double cx = 1, cw = 1;
    for (int32_t a = 0; a < 2; ++a) {
      const int32_t b = swap ? 1 - a : a;
      cx = std::min(cx, std::abs(congruence(column(pl.X, pl.n, 2, a, true), column(X, pl.n, 2, b, true))));
      cw = std::min(cw, congruence(column(W0, pl.m, 2, a, false), column(W, pl.m, 2, b, false)));
    }
    if (cx > best_x) best_x = cx, best_w = cw;
  }
  return {best_x, best_w};
}

const char* name(Transform t) { return t == Transform::Ratio ? "ratio" : t == Transform::Interval ? "interval" : "ordinal"; }

struct Case {
  Transform transform;
  Ties ties;
  double missing;
};
const Case kCases[] = {
    {Transform::Ratio, Ties::Primary, 0.0},     {Transform::Ratio, Ties::Primary, 0.1},
    {Transform::Interval, Ties::Primary, 0.0},  {Transform::Interval, Ties::Primary, 0.1},
    {Transform::Ordinal, Ties::Primary, 0.0},   {Transform::Ordinal, Ties::Primary, 0.1},
    {Transform::Ordinal, Ties::Secondary, 0.1},
};

// Ratings: dissimilarities rounded to a few values, so that ties abound.
double rating(double d) { return std::round(d * 2.0); }

// Majorization never lets raw stress rise: from a random start, every step
// keeps it (to the rounding of its sums) or lowers it, and it falls
// well below the start.
TEST(StressFit, RawStressNeverRises) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << name(c.transform) << (c.ties == Ties::Secondary ? " secondary" : "") << ", missing "
                                    << c.missing);
    const Planted pl = plant(14, 5, 2, 0.1, c.missing, 7, rating);
    Options o{c.transform, c.ties, 1e-8f, 300};
    const Fit f = fit(pl.data, random_start(14, 5, 2, 3), o);
    ASSERT_EQ(f.history.size(), static_cast<size_t>(f.iterations) + 1);
    for (size_t q = 1; q < f.history.size(); ++q)
      ASSERT_LE(f.history[q], f.history[q - 1] * (1 + 1e-12)) << "step " << q;
    EXPECT_LT(f.history.back(), 0.5f * f.history.front());
    EXPECT_EQ(f.raw_stress, f.history.back());
  }
}

// Stress-1, per subject and overall, and the distances as reported agree
// to 1e-9 relative with the same quantities computed in double from the
// reported solution and the data (the disparities being the best for
// those distances).
TEST(StressFit, ReportedStressAgreesWithIndependentComputation) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << name(c.transform) << (c.ties == Ties::Secondary ? " secondary" : "") << ", missing "
                                    << c.missing);
    const Planted pl = plant(12, 4, 2, 0.15, c.missing, 11, rating);
    Options o{c.transform, c.ties, 1e-8f, 500};
    const Fit f = fit(pl.data, random_start(12, 4, 2, 5), o);
    const Check ck = independent_stress(pl.data, f, o);
    EXPECT_GT(ck.stress, 0.01);  // a fit that is not exact tells something
    EXPECT_NEAR(f.stress, ck.stress, 1e-9 * ck.stress);
    ASSERT_EQ(f.subject_stress.size(), 4u);
    for (int32_t k = 0; k < 4; ++k) EXPECT_NEAR(f.subject_stress[k], ck.subject_stress[k], 1e-9 * ck.subject_stress[k]) << k;
    for (size_t p = 0; p < ck.distances.size(); ++p) {
      ASSERT_NEAR(f.distances[p], ck.distances[p], 1e-12 * (1 + ck.distances[p])) << p;
      ASSERT_EQ(std::isnan(f.disparities[p]), !pl.data.is_present(static_cast<int32_t>(p / pair_count(12)), p % pair_count(12)));
    }
    // The normalised solution: stimulus columns of unit sum of squares.
    for (int32_t a = 0; a < 2; ++a) {
      double ss = 0;
      for (int32_t i = 0; i < 12; ++i) ss += double(f.stimuli[static_cast<size_t>(i) * 2 + a]) * f.stimuli[static_cast<size_t>(i) * 2 + a];
      EXPECT_NEAR(ss, 1.0, 1e-12);
    }
  }
}

// Ordinal stress depends on the order of the dissimilarities only: exp() of
// them gives the same fit, to the bit; the ratio fit does not.
TEST(StressFit, OrdinalFitInvariantUnderMonotoneTransformation) {
  Planted pl = plant(15, 4, 2, 0.2, 0.1, 21, [](double d) { return std::round(d * 50.0) / 50.0; });
  Data bent = pl.data;
  for (float& v : bent.dissimilarities) v = std::exp(v);
  const Start s = random_start(15, 4, 2, 9);
  for (Ties ties : {Ties::Primary, Ties::Secondary}) {
    Options o{Transform::Ordinal, ties, 1e-8f, 400};
    const Fit a = fit(pl.data, s, o), b = fit(bent, s, o);
    EXPECT_EQ(a.stress, b.stress);
    EXPECT_EQ(a.iterations, b.iterations);
    EXPECT_EQ(a.stimuli, b.stimuli);
    EXPECT_EQ(a.weights, b.weights);
  }
  Options ratio{Transform::Ratio, Ties::Primary, 1e-8f, 400};
  EXPECT_GT(std::abs(fit(pl.data, s, ratio).stress - fit(bent, s, ratio).stress), 0.01f);
}

// A planted model seen through a strongly monotone distortion, with noise
// and a tenth of the cells missing: the ordinal fit recovers coordinates
// and weights, the ratio fit does not.
TEST(StressFit, OrdinalRecoversPlantedModelWhereRatioCannot) {
  const Planted pl = plant(20, 8, 2, 0.05, 0.1, 5, [](double d) { return std::exp(1.5 * d); });
  const Start s = near_start(pl, 0.4, 17);
  const Fit ord = fit(pl.data, s, Options{Transform::Ordinal, Ties::Primary, 1e-8f, 1000});
  const auto [ox, ow] = recovery(pl, ord);
  EXPECT_GT(ox, 0.99);
  EXPECT_GT(ow, 0.99);
  EXPECT_LT(ord.stress, 0.05f);
  const Fit rat = fit(pl.data, s, Options{Transform::Ratio, Ties::Primary, 1e-8f, 1000});
  const auto [rx, rw] = recovery(pl, rat);
  EXPECT_LT(std::min(rx, rw), 0.99);
  EXPECT_GT(rat.stress, 2 * ord.stress);
}

// How the iterations end, and the iteration limit obeyed.
TEST(StressFit, Endings) {
  const Planted pl = plant(10, 3, 2, 0.1, 0.0, 2, [](double d) { return d; });
  const Start s = random_start(10, 3, 2, 1);
  const Fit none = fit(pl.data, s, Options{Transform::Ratio, Ties::Primary, 1e-8f, 0});
  EXPECT_EQ(none.ending, Ending::NoIterations);
  EXPECT_EQ(none.iterations, 0);
  EXPECT_EQ(none.history.size(), 1u);
  const Fit cut = fit(pl.data, s, Options{Transform::Ratio, Ties::Primary, 0.0f, 3});
  EXPECT_EQ(cut.ending, Ending::IterationLimit);
  EXPECT_EQ(cut.iterations, 3);
  const Fit loose = fit(pl.data, s, Options{Transform::Ratio, Ties::Primary, 1e-3f, 1000});
  EXPECT_EQ(loose.ending, Ending::Criterion);
  EXPECT_LT(loose.iterations, 1000);
  const size_t q = loose.history.size() - 1;
  EXPECT_LE(loose.history[q - 1] - loose.history[q], 1e-3f * loose.history[q - 1]);
  EXPECT_GT(loose.history[q - 2] - loose.history[q - 1], 1e-3f * loose.history[q - 2]);
}

// The same bits on every thread count.
// (60 stimuli, 40 subjects: above the size from which the pool is used.)
TEST(StressFit, SameBitsForEveryThreadCount) {
  const Planted pl = plant(60, 40, 3, 0.1, 0.1, 4, [](double d) { return d * d; });
  const Start s = random_start(60, 40, 3, 8);
  const Options o{Transform::Ordinal, Ties::Primary, 1e-8f, 60};
  const Fit one = fit(pl.data, s, o);
  for (int32_t threads : {2, 5, 16}) {
    WorkerPool pool(threads);
    const Fit f = fit(pl.data, s, o, &pool);
    ASSERT_EQ(f.history.size(), one.history.size()) << threads;
    EXPECT_EQ(std::memcmp(f.history.data(), one.history.data(), f.history.size() * sizeof(double)), 0) << threads;
    EXPECT_EQ(std::memcmp(f.stimuli.data(), one.stimuli.data(), f.stimuli.size() * sizeof(double)), 0) << threads;
    EXPECT_EQ(std::memcmp(f.weights.data(), one.weights.data(), f.weights.size() * sizeof(double)), 0) << threads;
    EXPECT_EQ(std::memcmp(f.disparities.data(), one.disparities.data(), f.disparities.size() * sizeof(double)), 0);
  }
}

// The agreement of a solution with the data: for a converged ratio fit
// its stress-1 is the fit's own, per subject and overall (every subject's
// scale is already best there); its correlations are Pearson's, here
// computed in double.
TEST(Agreement, RatioStressOfAConvergedFitAndCorrelations) {
  const Planted pl = plant(14, 5, 2, 0.2, 0.1, 31, [](double d) { return d; });
  const Fit f = fit(pl.data, random_start(14, 5, 2, 2), Options{Transform::Ratio, Ties::Primary, 1e-8f, 1000});
  ASSERT_EQ(f.ending, Ending::Criterion);
  const std::vector<float> X(f.stimuli.begin(), f.stimuli.end()), W(f.weights.begin(), f.weights.end());
  const Agreement g = agreement(pl.data, 2, X, W);
  EXPECT_NEAR(g.stress, f.stress, 1e-4);
  const size_t P = pair_count(14);
  std::vector<double> all_x, all_y;
  for (int32_t k = 0; k < 5; ++k) {
    EXPECT_NEAR(g.subject_stress[k], f.subject_stress[k], 1e-4) << k;
    std::vector<double> x, y;
    for (size_t p = 0; p < P; ++p)
      if (pl.data.is_present(k, p)) {
        x.push_back(pl.data.dissimilarities[k * P + p]);
        y.push_back(f.distances[k * P + p]);
      }
    all_x.insert(all_x.end(), x.begin(), x.end());
    all_y.insert(all_y.end(), y.begin(), y.end());
    auto centre = [](std::vector<double> v) {
      const double m = std::accumulate(v.begin(), v.end(), 0.0) / v.size();
      for (double& t : v) t -= m;
      return v;
    };
    EXPECT_NEAR(g.subject_correlations[k], congruence(centre(x), centre(y)), 1e-5) << k;
    if (k == 4) {
      EXPECT_NEAR(g.correlation, congruence(centre(all_x), centre(all_y)), 1e-5);
    }
  }
  // A subject whose distances are all zero has no stress.
  std::vector<float> flat(W);
  flat[0] = flat[1] = 0.0f;
  EXPECT_TRUE(std::isnan(agreement(pl.data, 2, X, flat).subject_stress[0]));
}

// A large problem, the planted solution nearly exact: the measures of
// agreement against a float64 computation from the same solution, and no
// correlation above 1.
TEST(Agreement, LargeProblemAgreesWithFloat64) {
  const int32_t n = 400, m = 12, r = 2;
  const Planted pl = plant(n, m, r, 0.001, 0.0, 41, [](double d) { return d; });
  std::vector<float> X(pl.X.begin(), pl.X.end()), W(pl.W.begin(), pl.W.end());
  const Agreement g = agreement(pl.data, r, X, W);
  const size_t P = pair_count(n);
  double all_c = 0, all_res = 0;
  std::vector<double> all_x, all_y;
  for (int32_t k = 0; k < m; ++k) {
    double dd = 0, ll = 0, dl = 0;
    size_t p = 0;
    for (int32_t i = 1; i < n; ++i)
      for (int32_t j = 0; j < i; ++j, ++p) {
        double sq = 0;
        for (int32_t a = 0; a < r; ++a) {
          const double t = static_cast<double>(X[i * r + a]) - X[j * r + a];
          sq += static_cast<double>(W[k * r + a]) * t * t;
        }
        const double d = std::sqrt(sq), delta = pl.data.dissimilarities[k * P + p];
        dd += d * d, ll += delta * delta, dl += d * delta;
        all_x.push_back(delta);
        all_y.push_back(d);
      }
    const double res = dd - dl * dl / ll;
    EXPECT_NEAR(g.subject_stress[k], std::sqrt(res / dd), 1e-5) << k;
    EXPECT_LE(g.subject_correlations[k], 1.0f) << k;
    EXPECT_GT(g.subject_correlations[k], 0.999f) << k;
    all_c += static_cast<double>(P), all_res += static_cast<double>(P) * res / dd;
  }
  EXPECT_NEAR(g.stress, std::sqrt(all_res / all_c), 1e-5);
  const auto centre = [](std::vector<double> v) {
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    for (double& t : v) t -= mean;
    return v;
  };
  EXPECT_NEAR(g.correlation, congruence(centre(all_x), centre(all_y)), 1e-6);
  EXPECT_LE(g.correlation, 1.0f);
}

// Data that cannot be fitted is refused with the cause and the place.
TEST(StressFit, RefusesDataThatCannotBeFitted) {
  // 4 stimuli, 2 subjects; pairs in order (2,1) (3,1) (3,2) (4,1) (4,2) (4,3).
  auto data = [](std::vector<uint8_t> present) {
    Data d{2, 4, std::vector<float>(12, 1.0f), std::move(present)};
    return d;
  };
  struct Bad {
    Data data;
    Transform transform;
    const char* says;
  };
  Data nan_cell = data({});
  nan_cell.dissimilarities[7] = std::nanf("");
  Data negative = data({});
  negative.dissimilarities[3] = -1.0f;
  const Bad bad[] = {
      {data({1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}), Transform::Ratio, "subject 2 has no present pair"},
      {data({1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0}), Transform::Ratio, "stimulus 4 has no present pair in any subject"},
      {data({1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1}), Transform::Ordinal, "do not connect stimuli 3, 4 with stimulus 1"},
      {nan_cell, Transform::Ordinal, "subject 2, stimuli 1 and 3 is not a finite number"},
      {negative, Transform::Ratio, "subject 1, stimuli 1 and 4 is below zero"},
      {Data{2, 4, std::vector<float>(11, 1.0f), {}}, Transform::Ratio, "hold 11 values, not 12"},
      {data({1, 1}), Transform::Ratio, "mask of present cells holds 2 values"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.says);
    Options o;
    o.transform = b.transform;
    EXPECT_NE(check(b.data, o).find(b.says), std::string::npos) << check(b.data, o);
    EXPECT_THROW(fit(b.data, random_start(4, 2, 2, 1), o), DataError);
  }
  // The negative cell is fine for the interval and ordinal transformations,
  // and a missing cell may hold anything.
  Options o;
  o.transform = Transform::Interval;
  EXPECT_EQ(check(negative, o), "");
  Data masked = nan_cell;
  masked.present.assign(12, 1);
  masked.present[7] = 0;
  EXPECT_EQ(check(masked, Options{}), "");
}


// --- Several starts -----------------------------------------------------

// Stimuli on a line, seen by three subjects: in one dimension stress has a
// local minimum for about every order of the stimuli, so a start in the
// wrong order stays in the wrong valley.
Planted line_data() {
  Planted pl = plant(12, 3, 1, 0.03, 0.0, 41, [](double d) { return d; });
  return pl;
}

// The start given alone ends in a local minimum; the recipe's other starts
// reach one at least as low as the fit from the truth, keep it and record
// every start.
TEST(StressStarts, RecipeFindsTheBestWhereTheGivenStartFails) {
  const Planted pl = line_data();
  const Options o{Transform::Ratio, Ties::Primary, 1e-10, 20000};
  const Start given = random_start(12, 3, 1, 2);  // a start in a poor order
  Start truth{1, std::vector<float>(pl.X.begin(), pl.X.end()), std::vector<float>(3, 1.0f)};
  const Fit alone = fit(pl.data, given, o), optimum = fit(pl.data, truth, o);
  ASSERT_GT(alone.stress, optimum.stress + 0.05);  // the planted trap holds

  const std::vector<Start> starts = recipe_starts(pl.data, given, 8, 1, 1);
  ASSERT_EQ(starts.size(), 8u);
  EXPECT_EQ(starts[0].stimuli, given.stimuli);
  const MultiFit m = fit_starts(pl.data, starts, o);
  ASSERT_EQ(m.starts.size(), 8u);
  EXPECT_NE(m.kept, 1);
  EXPECT_LE(m.best.stress, optimum.stress + 1e-9);
  EXPECT_EQ(m.starts[static_cast<size_t>(m.kept - 1)].stress, m.best.stress);
  // Start 1 is the given start's fit, to the bit.
  EXPECT_EQ(m.starts[0].stress, alone.stress);
  EXPECT_EQ(m.starts[0].iterations, alone.iterations);
  int32_t near = 0;
  for (const StartRecord& r : m.starts) {
    EXPECT_GE(r.stress, m.best.stress);
    EXPECT_EQ(r.kind, r.start == 1 ? StartKind::Given : r.start == 2 ? StartKind::Classical : StartKind::Random);
    near += r.stress - m.best.stress <= 1e-4;
  }
  EXPECT_EQ(m.near_best, near);
  EXPECT_LT(m.near_best, 8);  // some random starts fall into other valleys
  // The classical start avoids the trap on such clean data.
  EXPECT_LT(m.starts[1].stress, optimum.stress + 0.01);
}

// Random starts are the documented stream: distinct per start, pass and
// problem, the same for the same key, uniform on [-1, 1), weights 1.
TEST(StressStarts, RandomStartsFollowTheirStream) {
  const Start a = stress::random_start(30, 4, 2, 7, 1, 3), again = stress::random_start(30, 4, 2, 7, 1, 3);
  EXPECT_EQ(a.stimuli, again.stimuli);
  for (const Start& other : {stress::random_start(30, 4, 2, 7, 1, 4), stress::random_start(30, 4, 3, 7, 1, 3),
                             stress::random_start(30, 4, 2, 7, 2, 3), stress::random_start(30, 4, 2, 8, 1, 3)})
    EXPECT_NE(std::vector<float>(other.stimuli.begin(), other.stimuli.begin() + 10),
              std::vector<float>(a.stimuli.begin(), a.stimuli.begin() + 10));
  for (float v : a.stimuli) EXPECT_TRUE(v >= -1.0f && v < 1.0f) << v;
  EXPECT_EQ(a.weights, std::vector<float>(8, 1.0f));
  // The first coordinate by hand: state = seed ^ mix(key), one step on.
  auto mix = [](uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  const uint64_t key = (uint64_t{3} << 56) + (uint64_t{1} << 32) + (uint64_t{2} << 24) + 3;
  const uint64_t draw = mix((7 ^ mix(key)) + 0x9E3779B97F4A7C15ull);
  EXPECT_EQ(a.stimuli[0], static_cast<float>(2.0 * static_cast<double>(draw >> 11) * 0x1.0p-53 - 1.0));
}

// Several starts on 1, 2 and 8 threads: the same bits, every start's record
// included; the progress is told on the calling thread only, with the
// start's number.
TEST(StressStarts, SameBitsOnEveryThreadCount) {
  const Planted pl = plant(30, 6, 2, 0.15, 0.1, 12, rating);
  const Options o{Transform::Ordinal, Ties::Primary, 1e-9, 400};
  const std::vector<Start> starts = recipe_starts(pl.data, random_start(30, 6, 2, 9), 9, 5, 1);
  const MultiFit one = fit_starts(pl.data, starts, o);
  for (int32_t threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    Options told = o;
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int32_t> seen;
    bool elsewhere = false;
    told.progress = [&](int32_t start, int32_t iteration, double) {
      if (std::this_thread::get_id() != caller) elsewhere = true;
      if (iteration == 0) seen.push_back(start);
    };
    const MultiFit m = fit_starts(pl.data, starts, told, &pool);
    EXPECT_FALSE(elsewhere);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 1);
    if (threads == 1) {
      EXPECT_EQ(seen.size(), 9u);
    }
    EXPECT_EQ(m.kept, one.kept);
    EXPECT_EQ(m.near_best, one.near_best);
    ASSERT_EQ(m.starts.size(), one.starts.size());
    for (size_t s = 0; s < m.starts.size(); ++s) {
      EXPECT_EQ(std::memcmp(&m.starts[s].stress, &one.starts[s].stress, sizeof(double)), 0) << s;
      EXPECT_EQ(m.starts[s].iterations, one.starts[s].iterations) << s;
    }
    ASSERT_EQ(m.best.history.size(), one.best.history.size());
    EXPECT_EQ(std::memcmp(m.best.history.data(), one.best.history.data(), one.best.history.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(m.best.stimuli.data(), one.best.stimuli.data(), one.best.stimuli.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(m.best.weights.data(), one.best.weights.data(), one.best.weights.size() * sizeof(double)), 0);
  }
}

// What the progress throws stops every start and reaches the caller.
TEST(StressStarts, ProgressMayStopTheFit) {
  const Planted pl = plant(20, 4, 2, 0.1, 0.0, 3, rating);
  Options o{Transform::Ordinal, Ties::Primary, 0.0, 100000};
  o.progress = [](int32_t, int32_t iteration, double) {
    if (iteration == 50) throw std::runtime_error("enough");
  };
  const std::vector<Start> starts = recipe_starts(pl.data, random_start(20, 4, 2, 1), 6, 1, 1);
  WorkerPool pool(3);
  EXPECT_THROW(fit_starts(pl.data, starts, o, &pool), std::runtime_error);
  EXPECT_THROW(fit_starts(pl.data, starts, o), std::runtime_error);
  EXPECT_THROW(fit(pl.data, starts[0], o), std::runtime_error);
}

// The stopping rule is relative and in double: in a slow valley a criterion
// of 1e-10 goes on well past where 1e-6 stops, to a lower stress.
TEST(StressFit, SmallerCriterionReachesLowerStressInASlowValley) {
  const Planted pl = plant(18, 4, 3, 0.25, 0.0, 8, rating);
  const Start s = random_start(18, 4, 3, 6);
  const Fit coarse = fit(pl.data, s, Options{Transform::Ordinal, Ties::Primary, 1e-6, 100000});
  const Fit fine = fit(pl.data, s, Options{Transform::Ordinal, Ties::Primary, 1e-10, 100000});
  ASSERT_EQ(coarse.ending, Ending::Criterion);
  ASSERT_EQ(fine.ending, Ending::Criterion);
  EXPECT_GT(fine.iterations, coarse.iterations + 100);
  EXPECT_LT(fine.stress, coarse.stress * (1 - 1e-6));
  // The rule as stated, at the last step of each.
  for (const Fit* f : {&coarse, &fine}) {
    const size_t q = f->history.size() - 1;
    const double c = f == &coarse ? 1e-6 : 1e-10;
    EXPECT_LE(f->history[q - 1] - f->history[q], c * f->history[q - 1]);
    EXPECT_GT(f->history[q - 2] - f->history[q - 1], c * f->history[q - 2]);
  }
}

// The default limit converges on the data of these tests, from a random start.
TEST(StressFit, DefaultLimitConvergesOnTheTestData) {
  const Options o;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << name(c.transform) << ", missing " << c.missing);
    const Planted pl = plant(18, 4, 3, 0.25, c.missing, 8, rating);
    Options u = o;
    u.transform = c.transform;
    u.ties = c.ties;
    const Fit f = fit(pl.data, random_start(18, 4, 3, 6), u);
    EXPECT_EQ(f.ending, Ending::Criterion) << f.iterations;
  }
}

}  // namespace
}  // namespace talvoren::stress
