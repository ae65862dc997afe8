// Majorization of raw stress for the weighted Euclidean model.
//
// One step from the configuration Y_k = X diag(w_k) with disparities dhat:
// with V_k the Laplacian of subject k's present pairs and B_k(Y_k) the
// matrix of b_ij = dhat_ij / d_ij, the Guttman transform is
// Ybar_k = V_k^+ B_k Y_k and sigma(Z) <= sum_k |Z_k - Ybar_k|^2_{V_k} + c,
// with equality at Y. The step minimises the right-hand side over X given
// the weights and then over the weights given X:
//   (sum_k w_ka^2 V_k + 11'/n) x_a = sum_k w_ka (B_k Y_k)_a
//   w_ka = x_a' (B_k Y_k)_a / x_a' V_k x_a
// Both need only V_k Ybar_k = B_k Y_k, never the pseudo-inverse. With
// G_k(i, a) = sum_j b_ij (x_ia - x_ja), (B_k Y_k)_a = w_ka G_k(:, a).
#include "stress/stress.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <numeric>
#include <thread>

#include "pool/pool.h"
#include "pool/stop.h"

namespace talvoren::stress {
namespace {

// Calls job(part) for every part, on the pool when there is one.
template <class Job>
void each(WorkerPool* pool, int32_t parts, Job&& job) {
  if (pool && pool->threads() > 1 && parts > 1) {
    pool->run(job, parts);
  } else {
    for (int32_t p = 0; p < parts; ++p) job(p);
  }
}

// What a subject keeps between iterations, and its scratch.
struct Subject {
  int32_t count = 0;            // present pairs
  double ratio_scale = 0.0f;     // normalises b delta
  std::vector<uint32_t> order;  // present pairs by increasing dissimilarity (ties by place)
  std::vector<uint32_t> block;  // end (in `order`) of each block of tied dissimilarities
  std::vector<double> d;         // distances, every pair
  std::vector<double> dhat;      // disparities, every pair (missing: 0)
  std::vector<double> g;         // NSTIM x DIM: G_k
  double sigma = 0.0f;
  // Isotonic regression scratch.
  std::vector<uint32_t> seq;
  std::vector<double> value, weight;
  std::vector<uint32_t> size;
};

class Fitter {
 public:
  Fitter(const Data& data, const Options& options, int32_t dims, WorkerPool* pool)
      : data_(data), opt_(options), n_(data.stimuli), r_(dims), m_(data.subjects), P_(pair_count(n_)), pool_(pool) {
    subjects_.resize(static_cast<size_t>(m_));
    each(pool_, m_, [&](int32_t k) { prepare(k); });
    for (const Subject& s : subjects_) pairs_ += s.count;
    x_.assign(static_cast<size_t>(n_) * static_cast<size_t>(r_), 0.0f);
    w_.assign(static_cast<size_t>(m_) * static_cast<size_t>(r_), 0.0f);
    coupling_.assign(P_ * static_cast<size_t>(r_), 0.0f);
    chol_.assign(static_cast<size_t>(n_) * static_cast<size_t>(n_), 0.0f);
    rhs_.assign(static_cast<size_t>(n_) * static_cast<size_t>(r_), 0.0f);
  }

  // `tell` (may be empty) hears of every iteration; `stop`, when set by
  // another start, ends the iterations early (the fit is then discarded).
  Fit run(const Start& start, int32_t number, const std::function<void(int32_t, int32_t, double)>& tell,
          const std::atomic<bool>* stop) {
    place_start(start);
    Fit f;
    f.dims = r_;
    double sigma = evaluate();
    f.history.push_back(sigma);
    if (tell) tell(number, 0, std::sqrt(sigma / static_cast<double>(pairs_)));
    f.ending = opt_.max_iterations > 0 ? Ending::IterationLimit : Ending::NoIterations;
    const StopCheck* check = current_stop();
    for (int32_t it = 1; it <= opt_.max_iterations; ++it) {
      if (stop && stop->load(std::memory_order_relaxed)) break;
      if (check && check->stop()) check->throw_stop();
      double next;
      if (opt_.relaxed) {
        // The relaxed update: the step from Z0 to the majorization's Z1
        // taken twice, 2 Z1 - Z0, kept when it lowers raw stress below
        // sigma(Z0); else the plain Z1.
        x0_ = x_, w0_ = w_;
        step();
        x1_ = x_, w1_ = w_;
        for (size_t q = 0; q < x_.size(); ++q) x_[q] = 2.0 * x1_[q] - x0_[q];
        for (size_t q = 0; q < w_.size(); ++q) w_[q] = 2.0 * w1_[q] - w0_[q];
        next = evaluate();
        if (!(next <= sigma)) {
          x_.swap(x1_), w_.swap(w1_);
          next = evaluate();
        }
      } else {
        step();
        next = evaluate();
      }
      f.history.push_back(next);
      f.iterations = it;
      if (tell) tell(number, it, std::sqrt(next / static_cast<double>(pairs_)));
      // Relative, in double: ends where raw stress falls by no more than
      // the criterion's fraction of itself (a rise included).
      const bool done = sigma - next <= opt_.criterion * sigma;
      sigma = next;
      if (done) {
        f.ending = Ending::Criterion;
        break;
      }
    }
    finish(f, sigma);
    return f;
  }

 private:
  const float* delta(int32_t k) const { return data_.dissimilarities.data() + static_cast<size_t>(k) * P_; }
  bool present(int32_t k, size_t p) const { return data_.is_present(k, p); }
  double& x(int32_t i, int32_t a) { return x_[static_cast<size_t>(i) * static_cast<size_t>(r_) + a]; }
  double& w(int32_t k, int32_t a) { return w_[static_cast<size_t>(k) * static_cast<size_t>(r_) + a]; }

  void prepare(int32_t k) {
    Subject& s = subjects_[static_cast<size_t>(k)];
    const float* dl = delta(k);
    double ss = 0.0f;
    for (size_t p = 0; p < P_; ++p) {
      if (!present(k, p)) continue;
      s.order.push_back(static_cast<uint32_t>(p));
      const double v = dl[p];
      ss += v * v;
    }
    s.count = static_cast<int32_t>(s.order.size());
    s.ratio_scale = ss > 0.0f ? std::sqrt(static_cast<double>(s.count) / ss) : 0.0f;
    if (opt_.transform == Transform::Ordinal) {
      std::stable_sort(s.order.begin(), s.order.end(), [dl](uint32_t a, uint32_t b) { return dl[a] < dl[b]; });
      for (size_t q = 1; q <= s.order.size(); ++q)
        if (q == s.order.size() || dl[s.order[q]] != dl[s.order[q - 1]]) s.block.push_back(static_cast<uint32_t>(q));
      s.seq.resize(s.order.size());
      s.value.resize(s.order.size());
      s.weight.resize(s.order.size());
      s.size.resize(s.order.size());
    }
    s.d.assign(P_, 0.0f);
    s.dhat.assign(P_, 0.0f);
    s.g.assign(static_cast<size_t>(n_) * static_cast<size_t>(r_), 0.0f);
  }

  // The start: centred, the weights the square roots of the start's.
  void place_start(const Start& start) {
    for (int32_t a = 0; a < r_; ++a) {
      double sum = 0.0f;
      for (int32_t i = 0; i < n_; ++i) sum += start.stimuli[static_cast<size_t>(i) * r_ + a];
      const double mean = sum / static_cast<double>(n_);
      for (int32_t i = 0; i < n_; ++i) x(i, a) = start.stimuli[static_cast<size_t>(i) * r_ + a] - mean;
    }
    // A weight of zero would stay zero (its subject's column of the
    // Guttman transform is zero): a weight at or below zero starts at a
    // hundredth of the dimension's largest one.
    for (int32_t a = 0; a < r_; ++a) {
      double top = 0.0f;
      for (int32_t k = 0; k < m_; ++k) top = std::max(top, static_cast<double>(start.weights[static_cast<size_t>(k) * r_ + a]));
      const double floor = top > 0.0f && std::isfinite(top) ? 0.01f * top : 1.0f;
      for (int32_t k = 0; k < m_; ++k) {
        const double v = start.weights[static_cast<size_t>(k) * r_ + a];
        w(k, a) = std::sqrt(v > 0.0f && std::isfinite(v) ? v : floor);
      }
    }
    // Every subject's weights scaled to fit its disparities best (a scale
    // the model leaves free), so that the start is as good as it can be
    // made without moving it.
    evaluate();
    bool any = false;
    for (int32_t k = 0; k < m_; ++k) {
      const Subject& s = subjects_[static_cast<size_t>(k)];
      double dd = 0.0f, hd = 0.0f;
      for (uint32_t p : s.order) {
        dd += s.d[p] * s.d[p];
        hd += s.dhat[p] * s.d[p];
      }
      const double scale = dd > 0.0f ? hd / dd : 0.0f;
      if (!(scale > 0.0f) || !std::isfinite(scale)) continue;
      any = true;
      for (int32_t a = 0; a < r_; ++a) w(k, a) *= scale;
    }
    if (!any) throw std::invalid_argument("the start gives every subject's stimuli the same place: no distance to fit");
  }

  // Distances, disparities, raw stress and G of every subject; returns sigma.
  double evaluate() {
    each(pool_, m_, [&](int32_t k) { evaluate_subject(k); });
    double sigma = 0.0f;
    for (const Subject& s : subjects_) sigma += s.sigma;
    return sigma;
  }

  void evaluate_subject(int32_t k) {
    Subject& s = subjects_[static_cast<size_t>(k)];
    const double* wk = w_.data() + static_cast<size_t>(k) * r_;
    size_t p = 0;
    for (int32_t i = 1; i < n_; ++i) {
      const double* xi = x_.data() + static_cast<size_t>(i) * r_;
      for (int32_t j = 0; j < i; ++j, ++p) {
        const double* xj = x_.data() + static_cast<size_t>(j) * r_;
        double sq = 0.0f;
        for (int32_t a = 0; a < r_; ++a) {
          const double t = wk[a] * (xi[a] - xj[a]);
          sq += t * t;
        }
        s.d[p] = std::sqrt(sq);
      }
    }
    disparities(k, s);
    double sigma = 0.0f;
    for (uint32_t q : s.order) {
      const double e = s.dhat[q] - s.d[q];
      sigma += e * e;
    }
    // s.order is by place unless ordinal; the sum is over the same pairs in
    // a fixed order either way.
    s.sigma = sigma;
    std::fill(s.g.begin(), s.g.end(), 0.0f);
    p = 0;
    for (int32_t i = 1; i < n_; ++i) {
      double* gi = s.g.data() + static_cast<size_t>(i) * r_;
      const double* xi = x_.data() + static_cast<size_t>(i) * r_;
      for (int32_t j = 0; j < i; ++j, ++p) {
        if (!(s.d[p] > 0.0f) || !present(k, p)) continue;
        const double b = s.dhat[p] / s.d[p];
        double* gj = s.g.data() + static_cast<size_t>(j) * r_;
        const double* xj = x_.data() + static_cast<size_t>(j) * r_;
        for (int32_t a = 0; a < r_; ++a) {
          const double t = b * (xi[a] - xj[a]);
          gi[a] += t;
          gj[a] -= t;
        }
      }
    }
  }

  void disparities(int32_t k, Subject& s) {
    const float* dl = delta(k);
    if (opt_.transform == Transform::Ratio) {
      for (uint32_t p : s.order) s.dhat[p] = s.ratio_scale * dl[p];
      return;
    }
    if (opt_.transform == Transform::Interval) {
      const double cnt = static_cast<double>(s.count);
      double sx = 0.0f, sy = 0.0f;
      for (uint32_t p : s.order) {
        sx += dl[p];
        sy += s.d[p];
      }
      const double mx = sx / cnt, my = sy / cnt;
      double sxy = 0.0f, sxx = 0.0f;
      for (uint32_t p : s.order) {
        sxy += (dl[p] - mx) * (s.d[p] - my);
        sxx += (dl[p] - mx) * (dl[p] - mx);
      }
      double b = sxx > 0.0f ? sxy / sxx : 0.0f;
      if (!(b > 0.0f)) b = 0.0f;
      const double a = my - b * mx;
      for (uint32_t p : s.order) s.dhat[p] = a + b * dl[p];
    } else {
      isotonic(s);
    }
    normalise(s);
  }

  // Ordinal disparities: pool-adjacent-violators over the pairs in order of
  // their dissimilarities. Primary ties: each block of tied
  // dissimilarities is first put in order of its distances; secondary: a
  // block enters as one value, the mean of its distances.
  // A block on the stack holds the sum of its values and its weight; the
  // means are compared by cross-multiplication and formed once at the end,
  // so that merging divides nothing.
  void isotonic(Subject& s) {
    // The block entering is held apart from the stack until it is merged
    // with every block before it whose mean is above its own.
    size_t top = 0;  // blocks on the stack
    double* value = s.value.data();
    double* weight = s.weight.data();
    uint32_t* size = s.size.data();
    auto push = [&](double sum, double wt, uint32_t sz) {
      while (top > 0 && value[top - 1] * wt > sum * weight[top - 1]) {
        --top;
        sum += value[top];
        wt += weight[top];
        sz += size[top];
      }
      value[top] = sum;
      weight[top] = wt;
      size[top] = sz;
      ++top;
    };
    std::copy(s.order.begin(), s.order.end(), s.seq.begin());
    const double* d = s.d.data();
    uint32_t begin = 0;
    for (uint32_t end : s.block) {
      if (opt_.ties == Ties::Primary) {
        if (end - begin > 1)
          std::stable_sort(s.seq.begin() + begin, s.seq.begin() + end,
                           [d](uint32_t a, uint32_t b) { return d[a] < d[b]; });
        for (uint32_t q = begin; q < end; ++q) push(d[s.seq[q]], 1.0f, 1);
      } else {
        double sum = 0.0f;
        for (uint32_t q = begin; q < end; ++q) sum += d[s.seq[q]];
        push(sum, static_cast<double>(end - begin), end - begin);
      }
      begin = end;
    }
    size_t q = 0;
    for (size_t b = 0; b < top; ++b) {
      const double mean = s.value[b] / s.weight[b];
      for (uint32_t c = 0; c < s.size[b]; ++c) s.dhat[s.seq[q++]] = mean;
    }
  }

  // Squared disparities summing to the number of present pairs; when every
  // disparity is zero (all distances zero), all of them 1.
  static void normalise(Subject& s) {
    double ss = 0.0f;
    for (uint32_t p : s.order) ss += s.dhat[p] * s.dhat[p];
    if (ss > 0.0f && std::isfinite(ss)) {
      const double c = std::sqrt(static_cast<double>(s.count) / ss);
      for (uint32_t p : s.order) s.dhat[p] *= c;
    } else {
      for (uint32_t p : s.order) s.dhat[p] = 1.0f;
    }
  }

  // The update of X, then of the weights, from the G of the last evaluate().
  void step() {
    // coupling_(p, a) = sum_k w_ka^2 [pair p present in k], in subject order.
    const int32_t chunks = static_cast<int32_t>(std::min<size_t>(P_, 64));
    std::vector<double> w2(static_cast<size_t>(m_) * r_);
    for (size_t q = 0; q < w2.size(); ++q) w2[q] = w_[q] * w_[q];
    each(pool_, chunks, [&](int32_t c) {
      const size_t lo = P_ * static_cast<size_t>(c) / static_cast<size_t>(chunks);
      const size_t hi = P_ * static_cast<size_t>(c + 1) / static_cast<size_t>(chunks);
      for (int32_t a = 0; a < r_; ++a) {
        double* cp = coupling_.data() + static_cast<size_t>(a) * P_;
        std::fill(cp + lo, cp + hi, 0.0f);
        for (int32_t k = 0; k < m_; ++k) {
          const double wk = w2[static_cast<size_t>(k) * r_ + a];
          if (data_.present.empty()) {
            for (size_t p = lo; p < hi; ++p) cp[p] += wk;
          } else {
            const uint8_t* pr = data_.present.data() + static_cast<size_t>(k) * P_;
            for (size_t p = lo; p < hi; ++p) cp[p] += pr[p] ? wk : 0.0f;
          }
        }
      }
    });
    // rhs(i, a) = sum_k w_ka^2 G_k(i, a).
    std::fill(rhs_.begin(), rhs_.end(), 0.0f);
    for (int32_t k = 0; k < m_; ++k) {
      const double* g = subjects_[static_cast<size_t>(k)].g.data();
      const double* wk = w2.data() + static_cast<size_t>(k) * r_;
      for (int32_t i = 0; i < n_; ++i)
        for (int32_t a = 0; a < r_; ++a) rhs_[static_cast<size_t>(i) * r_ + a] += wk[a] * g[static_cast<size_t>(i) * r_ + a];
    }
    // One dimension after the other on one factor's room: the solves are a
    // small part of a step, and their room grows with NSTIM squared.
    for (int32_t a = 0; a < r_; ++a) solve(a);
    // The weights on the new X.
    each(pool_, m_, [&](int32_t k) {
      const Subject& s = subjects_[static_cast<size_t>(k)];
      double num[16] = {}, den[16] = {};
      size_t p = 0;
      for (int32_t i = 1; i < n_; ++i) {
        const double* xi = x_.data() + static_cast<size_t>(i) * r_;
        for (int32_t j = 0; j < i; ++j, ++p) {
          if (!present(k, p)) continue;
          const double* xj = x_.data() + static_cast<size_t>(j) * r_;
          for (int32_t a = 0; a < r_; ++a) {
            const double t = xi[a] - xj[a];
            den[a] += t * t;
          }
        }
      }
      for (int32_t i = 0; i < n_; ++i)
        for (int32_t a = 0; a < r_; ++a)
          num[a] += x_[static_cast<size_t>(i) * r_ + a] * s.g[static_cast<size_t>(i) * r_ + a];
      for (int32_t a = 0; a < r_; ++a) {
        double& wa = w_[static_cast<size_t>(k) * r_ + a];
        const double v = den[a] > 0.0f ? wa * num[a] / den[a] : 0.0f;
        wa = std::isfinite(v) ? v : 0.0f;
      }
    });
  }

  // Solves (sum_k w_ka^2 V_k + 11'/n) x_a = rhs_a by Cholesky; a column
  // whose matrix is not positive definite (no weight on the dimension)
  // stays as it was.
  void solve(int32_t a) {
    double* L = chol_.data();
    const double* cp = coupling_.data() + static_cast<size_t>(a) * P_;
    const double j = 1.0f / static_cast<double>(n_);
    for (int32_t i = 0; i < n_; ++i) L[static_cast<size_t>(i) * n_ + i] = 0.0f;
    size_t p = 0;
    for (int32_t i = 1; i < n_; ++i)
      for (int32_t c = 0; c < i; ++c, ++p) {
        L[static_cast<size_t>(i) * n_ + c] = j - cp[p];
        L[static_cast<size_t>(i) * n_ + i] += cp[p];
        L[static_cast<size_t>(c) * n_ + c] += cp[p];
      }
    for (int32_t i = 0; i < n_; ++i) L[static_cast<size_t>(i) * n_ + i] += j;
    // In place, lower triangle by rows.
    for (int32_t i = 0; i < n_; ++i) {
      double* li = L + static_cast<size_t>(i) * n_;
      for (int32_t c = 0; c <= i; ++c) {
        const double* lc = L + static_cast<size_t>(c) * n_;
        double sum = li[c];
        for (int32_t t = 0; t < c; ++t) sum -= li[t] * lc[t];
        if (c < i) {
          li[c] = sum / lc[c];
        } else {
          if (!(sum > 0.0f) || !std::isfinite(sum)) return;
          li[i] = std::sqrt(sum);
        }
      }
    }
    std::vector<double> y(static_cast<size_t>(n_));
    for (int32_t i = 0; i < n_; ++i) {
      const double* li = L + static_cast<size_t>(i) * n_;
      double sum = rhs_[static_cast<size_t>(i) * r_ + a];
      for (int32_t t = 0; t < i; ++t) sum -= li[t] * y[static_cast<size_t>(t)];
      y[static_cast<size_t>(i)] = sum / li[i];
    }
    for (int32_t i = n_ - 1; i >= 0; --i) {
      double sum = y[static_cast<size_t>(i)];
      for (int32_t t = i + 1; t < n_; ++t) sum -= L[static_cast<size_t>(t) * n_ + i] * y[static_cast<size_t>(t)];
      y[static_cast<size_t>(i)] = sum / L[static_cast<size_t>(i) * n_ + i];
    }
    for (int32_t i = 0; i < n_; ++i) x(i, a) = y[static_cast<size_t>(i)];
  }

  void finish(Fit& f, double sigma) {
    f.raw_stress = sigma;
    double total = 0.0f;
    int64_t count = 0;
    f.subject_stress.resize(static_cast<size_t>(m_));
    f.distances.assign(static_cast<size_t>(m_) * P_, 0.0f);
    f.disparities.assign(static_cast<size_t>(m_) * P_, std::nan(""));
    for (int32_t k = 0; k < m_; ++k) {
      const Subject& s = subjects_[static_cast<size_t>(k)];
      total += s.sigma;
      count += s.count;
      f.subject_stress[static_cast<size_t>(k)] = std::sqrt(s.sigma / static_cast<double>(s.count));
      std::copy(s.d.begin(), s.d.end(), f.distances.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(k) * P_));
      for (uint32_t p : s.order) f.disparities[static_cast<size_t>(k) * P_ + p] = s.dhat[p];
    }
    f.stress = std::sqrt(total / static_cast<double>(count));
    f.stimuli = x_;
    f.weights.resize(w_.size());
    for (int32_t a = 0; a < r_; ++a) {
      double ss = 0.0f;
      for (int32_t i = 0; i < n_; ++i) ss += x(i, a) * x(i, a);
      const double len = std::sqrt(ss);
      for (int32_t i = 0; i < n_; ++i)
        if (len > 0.0f) f.stimuli[static_cast<size_t>(i) * r_ + a] = x(i, a) / len;
      for (int32_t k = 0; k < m_; ++k) {
        const double v = len > 0.0f ? w(k, a) * len : w(k, a);
        f.weights[static_cast<size_t>(k) * r_ + a] = v * v;
      }
    }
  }

  const Data& data_;
  Options opt_;
  int32_t n_, r_, m_;
  size_t P_;
  WorkerPool* pool_;
  int64_t pairs_ = 0;  // present cells of all subjects
  std::vector<Subject> subjects_;
  std::vector<double> x_, w_, coupling_, chol_, rhs_;
  std::vector<double> x0_, w0_, x1_, w1_;  // the relaxed update's Z0 and Z1
};

std::string at_subject(int32_t k) { return "subject " + std::to_string(k + 1); }

}  // namespace

std::string check(const Data& data, const Options& options) {
  const int32_t n = data.stimuli, m = data.subjects;
  if (n < 2) return "the stress fit needs at least 2 stimuli (there are " + std::to_string(n) + ")";
  if (m < 1) return "the stress fit needs at least 1 subject";
  const size_t P = pair_count(n);
  if (data.dissimilarities.size() != static_cast<size_t>(m) * P)
    return "the dissimilarities hold " + std::to_string(data.dissimilarities.size()) + " values, not " +
           std::to_string(static_cast<size_t>(m) * P) + " (" + std::to_string(m) + " subjects of " +
           std::to_string(P) + " pairs)";
  if (!data.present.empty() && data.present.size() != data.dissimilarities.size())
    return "the mask of present cells holds " + std::to_string(data.present.size()) + " values, not " +
           std::to_string(data.dissimilarities.size());
  std::vector<int32_t> parent(static_cast<size_t>(n));
  std::iota(parent.begin(), parent.end(), 0);
  auto root = [&](int32_t i) {
    while (parent[static_cast<size_t>(i)] != i) i = parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
    return i;
  };
  std::vector<uint8_t> seen(static_cast<size_t>(n), 0);
  for (int32_t k = 0; k < m; ++k) {
    int32_t have = 0;
    size_t p = 0;
    for (int32_t i = 1; i < n; ++i)
      for (int32_t j = 0; j < i; ++j, ++p) {
        if (!data.is_present(k, p)) continue;
        const float v = data.dissimilarities[static_cast<size_t>(k) * P + p];
        const auto where = [&] {
          return at_subject(k) + ", stimuli " + std::to_string(j + 1) + " and " + std::to_string(i + 1);
        };
        if (!std::isfinite(v)) return "the dissimilarity of " + where() + " is not a finite number";
        if (v < 0.0f && options.transform == Transform::Ratio)
          return "the dissimilarity of " + where() +
                 " is below zero, which a ratio transformation cannot fit: use --transform interval or ordinal";
        ++have;
        seen[static_cast<size_t>(i)] = seen[static_cast<size_t>(j)] = 1;
        const int32_t a = root(i), b = root(j);
        if (a != b) parent[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
      }
    if (have == 0) return at_subject(k) + " has no present pair of stimuli";
  }
  for (int32_t i = 0; i < n; ++i)
    if (!seen[static_cast<size_t>(i)]) return "stimulus " + std::to_string(i + 1) + " has no present pair in any subject";
  std::string apart;
  int32_t count = 0;
  for (int32_t i = 0; i < n; ++i)
    if (root(i) != root(0)) {
      if (++count <= 10) apart += (count > 1 ? ", " : "") + std::to_string(i + 1);
    }
  if (count > 0)
    return "the present pairs do not connect stimuli " + apart + (count > 10 ? " ..." : "") +
           " with stimulus 1: their places relative to it are undetermined";
  return {};
}

namespace {

// The checks of fit() on the data, the options and one start.
void check_fit(const Data& data, const Start& start, const Options& options) {
  if (std::string why = check(data, options); !why.empty()) throw DataError(why);
  const int32_t r = start.dims;
  if (r < 1 || r > data.stimuli || r > 16)
    throw std::invalid_argument("the stress fit takes 1 to " + std::to_string(std::min(data.stimuli, 16)) +
                                " dimensions, not " + std::to_string(r));
  if (start.stimuli.size() != static_cast<size_t>(data.stimuli) * r ||
      start.weights.size() != static_cast<size_t>(data.subjects) * r)
    throw std::invalid_argument("the start's stimuli or weights are not of " + std::to_string(data.stimuli) + " or " +
                                std::to_string(data.subjects) + " rows of " + std::to_string(r) + " dimensions");
  if (!(options.criterion >= 0.0) || options.max_iterations < 0)
    throw std::invalid_argument("the criterion and the iteration limit of the stress fit must not be negative");
}

// Below some 65,536 cells a step is too short for the hand-overs between
// threads to pay; the bits are the same either way.
WorkerPool* worth(const Data& data, WorkerPool* pool) {
  return static_cast<size_t>(data.subjects) * pair_count(data.stimuli) < (size_t{1} << 16) ? nullptr : pool;
}

uint64_t mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

Fit fit(const Data& data, const Start& start, const Options& options, WorkerPool* pool) {
  check_fit(data, start, options);
  Fitter fitter(data, options, start.dims, worth(data, pool));
  return fitter.run(start, 1, options.progress, nullptr);
}

Start classical_start(const Data& data, int32_t dims) {
  const int32_t n = data.stimuli, m = data.subjects;
  const size_t P = pair_count(n), N = static_cast<size_t>(n);
  if (dims < 1 || dims > n) throw std::invalid_argument("the classical start takes 1 to " + std::to_string(n) + " dimensions");
  // Each subject's ratio disparities: its dissimilarities scaled to a sum
  // of squares equal to its present pairs.
  std::vector<double> sum(P, 0.0);
  std::vector<int32_t> count(P, 0);
  double all = 0.0;
  int64_t cells = 0;
  for (int32_t k = 0; k < m; ++k) {
    const float* dl = data.dissimilarities.data() + static_cast<size_t>(k) * P;
    double ss = 0.0;
    int32_t c = 0;
    for (size_t p = 0; p < P; ++p)
      if (data.is_present(k, p)) {
        const double v = dl[p];
        ss += v * v;
        ++c;
      }
    const double scale = ss > 0.0 ? std::sqrt(static_cast<double>(c) / ss) : 0.0;
    for (size_t p = 0; p < P; ++p)
      if (data.is_present(k, p)) {
        const double v = scale * static_cast<double>(dl[p]);
        sum[p] += v;
        ++count[p];
        all += v;
        ++cells;
      }
  }
  const double fill = cells > 0 ? all / static_cast<double>(cells) : 1.0;
  // B = -1/2 J D2 J of the mean disparities.
  std::vector<double> B(N * N, 0.0), row(N, 0.0);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) {
      if (i == j) continue;
      const size_t p = pair_index(i, j);
      const double d = count[p] > 0 ? sum[p] / count[p] : fill;
      B[static_cast<size_t>(i) * N + static_cast<size_t>(j)] = d * d;
    }
  double grand = 0.0;
  for (size_t i = 0; i < N; ++i) {
    for (size_t j = 0; j < N; ++j) row[i] += B[i * N + j];
    row[i] /= static_cast<double>(n);
    grand += row[i];
  }
  grand /= static_cast<double>(n);
  double shift = 0.0;  // a bound on |eigenvalue|: B + shift I is positive semi-definite
  for (size_t i = 0; i < N; ++i) {
    double a = 0.0;
    for (size_t j = 0; j < N; ++j) {
      B[i * N + j] = -0.5 * (B[i * N + j] - row[i] - row[j] + grand);
      a += std::fabs(B[i * N + j]);
    }
    shift = std::max(shift, a);
  }
  // The leading eigenvectors of B + shift I by power iteration, each kept
  // orthogonal to those before it.
  Start s;
  s.dims = dims;
  s.stimuli.assign(N * static_cast<size_t>(dims), 0.0f);
  s.weights.assign(static_cast<size_t>(m) * static_cast<size_t>(dims), 1.0f);
  std::vector<double> V(N * static_cast<size_t>(dims), 0.0), v(N), u(N);
  // v less its projections on the eigenvectors before dimension a.
  const auto orthogonalise = [&](int32_t a) {
    for (int32_t b = 0; b < a; ++b) {
      double dot = 0.0;
      for (size_t i = 0; i < N; ++i) dot += v[i] * V[i * dims + b];
      for (size_t i = 0; i < N; ++i) v[i] -= dot * V[i * dims + b];
    }
  };
  for (int32_t a = 0; a < dims; ++a) {
    for (size_t i = 0; i < N; ++i) v[i] = static_cast<double>((i * 7 + static_cast<size_t>(a) * 3) % 11) - 5.0 + 0.1 * static_cast<double>(a);
    double lambda = 0.0;
    for (int32_t it = 0; it < 500; ++it) {
      orthogonalise(a);
      double len = 0.0;
      for (size_t i = 0; i < N; ++i) len += v[i] * v[i];
      len = std::sqrt(len);
      if (!(len > 0.0)) break;
      for (size_t i = 0; i < N; ++i) v[i] /= len;
      double next = 0.0;
      for (size_t i = 0; i < N; ++i) {
        double t = shift * v[i];
        for (size_t j = 0; j < N; ++j) t += B[i * N + j] * v[j];
        u[i] = t;
        next += v[i] * t;
      }
      std::swap(u, v);
      const bool settled = it > 0 && std::fabs(next - lambda) <= 1e-12 * std::max(std::fabs(next), 1e-300);
      lambda = next;
      if (settled) break;
    }
    orthogonalise(a);
    double len = 0.0;
    for (size_t i = 0; i < N; ++i) len += v[i] * v[i];
    len = std::sqrt(len);
    const double ev = lambda - shift;
    // A dimension without positive variance starts small, never at zero.
    const double scale = ev > 0.0 ? std::sqrt(ev) : 1e-3 * fill;
    for (size_t i = 0; i < N; ++i) {
      const double e = len > 0.0 ? v[i] / len : 0.0;
      V[i * dims + a] = e;
      s.stimuli[i * dims + a] = static_cast<float>(e * scale);
    }
  }
  return s;
}

Start random_start(int32_t stimuli, int32_t subjects, int32_t dims, uint64_t seed, int32_t problem, int32_t index) {
  const uint64_t key = (uint64_t{3} << 56) + (static_cast<uint64_t>(static_cast<uint32_t>(problem) & 0xFFFFFFu) << 32) +
                       (static_cast<uint64_t>(static_cast<uint32_t>(dims) & 0xFFu) << 24) +
                       (static_cast<uint64_t>(static_cast<uint32_t>(index)) & 0xFFFFFFu);
  uint64_t state = seed ^ mix(key);
  Start s;
  s.dims = dims;
  s.stimuli.resize(static_cast<size_t>(stimuli > 0 ? stimuli : 0) * static_cast<size_t>(dims > 0 ? dims : 0));
  for (float& v : s.stimuli) {
    state += 0x9E3779B97F4A7C15ull;
    const uint64_t draw = mix(state);
    v = static_cast<float>(2.0 * static_cast<double>(draw >> 11) * 0x1.0p-53 - 1.0);
  }
  s.weights.assign(static_cast<size_t>(subjects > 0 ? subjects : 0) * static_cast<size_t>(dims > 0 ? dims : 0), 1.0f);
  return s;
}

std::vector<Start> recipe_starts(const Data& data, const Start& given, int32_t count, uint64_t seed,
                                 int32_t problem) {
  std::vector<Start> out{given};
  if (count >= 2) out.push_back(classical_start(data, given.dims));
  for (int32_t s = 3; s <= count; ++s)
    out.push_back(random_start(data.stimuli, data.subjects, given.dims, seed, problem, s));
  return out;
}

MultiFit fit_starts(const Data& data, const std::vector<Start>& starts, const Options& options, WorkerPool* pool) {
  if (starts.empty()) throw std::invalid_argument("the stress fit needs at least one start");
  for (const Start& s : starts) check_fit(data, s, options);
  const int32_t n = static_cast<int32_t>(starts.size());
  std::vector<Fit> fits(static_cast<size_t>(n));
  if (n == 1 || !pool || pool->threads() == 1) {
    for (int32_t s = 0; s < n; ++s) {
      Fitter fitter(data, options, starts[static_cast<size_t>(s)].dims, worth(data, pool));
      fits[static_cast<size_t>(s)] = fitter.run(starts[static_cast<size_t>(s)], s + 1, options.progress, nullptr);
    }
  } else {
    // One start on each thread at a time; only the calling thread tells
    // the progress, and the first failure stops the others.
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> stop{false};
    std::vector<std::exception_ptr> failed(static_cast<size_t>(n));
    auto job = [&](int32_t s) {
      try {
        std::function<void(int32_t, int32_t, double)> tell;
        if (options.progress && std::this_thread::get_id() == caller) tell = options.progress;
        Fitter fitter(data, options, starts[static_cast<size_t>(s)].dims, nullptr);
        fits[static_cast<size_t>(s)] = fitter.run(starts[static_cast<size_t>(s)], s + 1, tell, &stop);
      } catch (...) {
        failed[static_cast<size_t>(s)] = std::current_exception();
        stop.store(true);
      }
    };
    pool->run(job, n);
    for (const std::exception_ptr& e : failed)
      if (e) std::rethrow_exception(e);
  }
  MultiFit out;
  int32_t best = 0;
  for (int32_t s = 1; s < n; ++s)
    if (fits[static_cast<size_t>(s)].stress < fits[static_cast<size_t>(best)].stress) best = s;
  for (int32_t s = 0; s < n; ++s) {
    const Fit& f = fits[static_cast<size_t>(s)];
    out.starts.push_back({s + 1, s == 0 ? StartKind::Given : s == 1 ? StartKind::Classical : StartKind::Random,
                          f.iterations, f.ending, f.stress});
    if (f.stress - fits[static_cast<size_t>(best)].stress <= 1e-4) ++out.near_best;
  }
  out.kept = best + 1;
  out.best = std::move(fits[static_cast<size_t>(best)]);
  return out;
}

int64_t fill_missing(Data& data) {
  if (data.present.empty()) return 0;
  const size_t P = pair_count(data.stimuli);
  const size_t m = static_cast<size_t>(data.subjects);
  std::vector<float> mean(m, 0.0f);
  for (size_t k = 0; k < m; ++k) {
    float sum = 0.0f;
    int32_t c = 0;
    for (size_t p = 0; p < P; ++p)
      if (data.present[k * P + p]) sum += data.dissimilarities[k * P + p], ++c;
    mean[k] = c > 0 ? sum / static_cast<float>(c) : 0.0f;
  }
  int64_t filled = 0;
  for (size_t p = 0; p < P; ++p) {
    float sum = 0.0f;
    int32_t c = 0;
    for (size_t k = 0; k < m; ++k)
      if (data.present[k * P + p]) sum += data.dissimilarities[k * P + p], ++c;
    for (size_t k = 0; k < m; ++k) {
      if (data.present[k * P + p]) continue;
      data.dissimilarities[k * P + p] = c > 0 ? sum / static_cast<float>(c) : mean[k];
      ++filled;
    }
  }
  return filled;
}

Agreement agreement(const Data& data, int32_t dims, const std::vector<float>& stimuli,
                    const std::vector<float>& weights) {
  const int32_t n = data.stimuli, m = data.subjects, r = dims;
  const size_t P = pair_count(n);
  if (n < 0 || m < 0 || r < 1 || data.dissimilarities.size() != static_cast<size_t>(m) * P ||
      (!data.present.empty() && data.present.size() != data.dissimilarities.size()) ||
      stimuli.size() != static_cast<size_t>(n) * r || weights.size() != static_cast<size_t>(m) * r)
    throw std::invalid_argument("the sizes of the data and of the solution do not agree");
  const float nan = std::nanf("");
  Agreement g;
  double all_dd = 0, all_res = 0;
  double cnt = 0;
  double sx = 0, sy = 0;
  std::vector<float> d(P);
  // Pearson's correlation from centred sums, the means first; the sums in
  // double, so that rounding leaves it at most an ulp of a double outside
  // [-1, 1], where it is held.
  auto pearson = [](double sxy, double sxx, double syy) {
    return sxx > 0 && syy > 0 ? static_cast<float>(std::clamp(sxy / std::sqrt(sxx * syy), -1.0, 1.0)) : std::nanf("");
  };
  for (int32_t k = 0; k < m; ++k) {
    const float* dl = data.dissimilarities.data() + static_cast<size_t>(k) * P;
    const float* wk = weights.data() + static_cast<size_t>(k) * r;
    size_t p = 0;
    for (int32_t i = 1; i < n; ++i)
      for (int32_t j = 0; j < i; ++j, ++p) {
        float sq = 0;
        for (int32_t a = 0; a < r; ++a) {
          const float t = stimuli[static_cast<size_t>(i) * r + a] - stimuli[static_cast<size_t>(j) * r + a];
          sq += wk[a] * t * t;
        }
        d[p] = sq > 0 ? std::sqrt(sq) : 0.0f;
      }
    double dd = 0, ll = 0, dlv = 0, mx = 0, my = 0;
    int32_t c = 0;
    for (p = 0; p < P; ++p) {
      if (!data.is_present(k, p)) continue;
      dd += static_cast<double>(d[p]) * d[p];
      ll += static_cast<double>(dl[p]) * dl[p];
      dlv += static_cast<double>(d[p]) * dl[p];
      mx += dl[p];
      my += d[p];
      ++c;
    }
    const double res = ll > 0 ? dd - dlv * dlv / ll : dd;
    g.subject_stress.push_back(dd > 0 ? static_cast<float>(std::sqrt(std::max(res, 0.0) / dd)) : nan);
    if (dd > 0) {
      all_dd += c;
      all_res += c * (std::max(res, 0.0) / dd);
    }
    sx += mx;
    sy += my;
    cnt += c;
    mx /= c > 0 ? c : 1;
    my /= c > 0 ? c : 1;
    double sxy = 0, sxx = 0, syy = 0;
    for (p = 0; p < P; ++p) {
      if (!data.is_present(k, p)) continue;
      sxy += (dl[p] - mx) * (d[p] - my);
      sxx += (dl[p] - mx) * (dl[p] - mx);
      syy += (d[p] - my) * (d[p] - my);
    }
    g.subject_correlations.push_back(pearson(sxy, sxx, syy));
  }
  g.stress = all_dd > 0 ? static_cast<float>(std::sqrt(all_res / all_dd)) : nan;
  // The overall correlation, a second sweep about the overall means.
  const double mx = cnt > 0 ? sx / cnt : 0, my = cnt > 0 ? sy / cnt : 0;
  double sxy = 0, sxx = 0, syy = 0;
  for (int32_t k = 0; k < m; ++k) {
    const float* dl = data.dissimilarities.data() + static_cast<size_t>(k) * P;
    const float* wk = weights.data() + static_cast<size_t>(k) * r;
    size_t p = 0;
    for (int32_t i = 1; i < n; ++i)
      for (int32_t j = 0; j < i; ++j, ++p) {
        if (!data.is_present(k, p)) continue;
        float sq = 0;
        for (int32_t a = 0; a < r; ++a) {
          const float t = stimuli[static_cast<size_t>(i) * r + a] - stimuli[static_cast<size_t>(j) * r + a];
          sq += wk[a] * t * t;
        }
        const float dv = sq > 0 ? std::sqrt(sq) : 0.0f;
        sxy += (dl[p] - mx) * (dv - my);
        sxx += (dl[p] - mx) * (dl[p] - mx);
        syy += (dv - my) * (dv - my);
      }
  }
  g.correlation = pearson(sxy, sxx, syy);
  return g;
}

}  // namespace talvoren::stress
