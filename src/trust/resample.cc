// The resampling generator, fits of subsets of the subjects, the bootstrap,
// the split halves, and the hook that runs them after every pass.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <tuple>

#include "core/core.h"
#include "pool/pool.h"
#include "pool/stop.h"
#include "trust/trust.h"

namespace talvoren::trust {
namespace {

uint64_t mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Runs job(i) for i = 0 .. count - 1 on the threads of `pool`, each index
// once; the first exception (by index) is thrown again after all are done.
template <class Job>
void each_index(WorkerPool& pool, int32_t count, Job&& job, const char* what = "resample") {
  if (count <= 0) return;
  std::vector<std::exception_ptr> errors(static_cast<size_t>(count));
  std::atomic<int32_t> next{0};
  const StopCheck* stop = current_stop();
  auto part = [&](int32_t) {
    const StopScope in_force(stop);
    for (int32_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      if (stop && stop->stop({what, i + 1, count})) break;
      try {
        job(i);
      } catch (...) {
        errors[static_cast<size_t>(i)] = std::current_exception();
      }
    }
  };
  pool.run(part);
  if (stop) stop->raise_if_stopped();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

// The same on up to `threads` threads of a pool of its own.
template <class Job>
void for_each_index(int32_t count, int32_t threads, Job&& job, const char* what) {
  if (count <= 0) return;
  WorkerPool pool(std::max(1, std::min(threads, count)));
  each_index(pool, count, job, what);
}

// The stimuli of `fitted` in the order and orientation of `match`.
result::Matrix matched(const result::Matrix& fitted, const Match& match) {
  result::Matrix m(fitted.rows, fitted.cols);
  for (int32_t t = 0; t < fitted.cols; ++t)
    for (int32_t i = 0; i < fitted.rows; ++i)
      m.at(i, t) = static_cast<float>(match.sign[t]) * fitted.at(i, match.dim[t]);
  return m;
}

}  // namespace

Stream::Stream(uint64_t seed, uint64_t kind, int32_t problem, int32_t DIM, int32_t index)
    : state_(seed ^ mix((kind << 56) + (static_cast<uint64_t>(static_cast<uint32_t>(problem) & 0xFFFFFFu) << 32) +
                        (static_cast<uint64_t>(static_cast<uint32_t>(DIM) & 0xFFu) << 24) +
                        (static_cast<uint32_t>(index) & 0xFFFFFFu))) {}

uint64_t Stream::next() {
  state_ += 0x9E3779B97F4A7C15ull;
  return mix(state_);
}

uint64_t Stream::below(uint64_t n) {
  if (n == 0) throw std::logic_error("Stream::below: no value below 0");
  unsigned __int128 m = static_cast<unsigned __int128>(next()) * n;
  auto low = static_cast<uint64_t>(m);
  if (low < n) {
    const uint64_t floor = (0 - n) % n;
    while (low < floor) {
      m = static_cast<unsigned __int128>(next()) * n;
      low = static_cast<uint64_t>(m);
    }
  }
  return static_cast<uint64_t>(m >> 64);
}

std::string option_error(const TrustOptions& o) {
  // The one check of the analysis options, on these trust options alone.
  AnalysisOptions a;
  a.trust = o;
  return options_error(a);
}

std::string problem_error(const TrustOptions& o, int32_t problem, int32_t NSUB, int32_t MAXDIM, int32_t MINDIM) {
  const std::string wrong = option_error(o);
  if (!wrong.empty()) return wrong;
  if (MINDIM > MAXDIM) return "";
  const std::string has = "problem " + std::to_string(problem) + " has " + std::to_string(NSUB) +
                          (NSUB == 1 ? " subject" : " subjects");
  if (o.bootstrap > 0 && NSUB < 2) return has + ": the bootstrap over subjects needs at least 2";
  if (o.split_half && NSUB < 4) return has + ": split halves need at least 4";
  return "";
}

int64_t bootstrap_bytes(int32_t resamples, int32_t NSUB, int32_t NSTIM, int32_t DIM) {
  if (resamples <= 0 || NSUB < 1 || NSTIM < 1 || DIM < 1) return 0;
  // What every resample keeps for the summaries (its matched stimuli and
  // weights, the congruences and the rows of its subjects, with the
  // bookkeeping of their arrays), and the values of one coordinate across
  // the resamples while its interval is taken.
  const int64_t r = DIM, n = NSUB, m = NSTIM;
  const int64_t per_resample = 160 + 8 * r + 4 * m * r + 4 * n + 4 * n * r;
  return static_cast<int64_t>(resamples) * (per_resample + 8);
}

int64_t memory_available() {
  int64_t bytes = INT64_MAX;
  const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && size > 0) bytes = static_cast<int64_t>(pages) * size;
  rlimit l{};
  if (::getrlimit(RLIMIT_AS, &l) == 0 && l.rlim_cur != RLIM_INFINITY)
    bytes = std::min<int64_t>(bytes, static_cast<int64_t>(std::min<rlim_t>(l.rlim_cur, INT64_MAX)));
  return bytes;
}

void check_problem(const ProblemScope& ctx, const TrustOptions& trust) {
  const ParameterBlock& p = ctx.par;
  if (const std::string wrong = option_error(trust); !wrong.empty()) throw OptionError(wrong);
  // Too few subjects for a part of the trust work: the classic fit runs,
  // and the part it cannot take is left out with a warning.
  if (const std::string few = problem_error(trust, ctx.problem, p.NSIZE[0], p.MAXDIM, p.MINDIM); !few.empty())
    if (result::ProblemResult* rec = ctx.record)
      rec->warnings.push_back(few + "; left out for this problem");
  // The bootstrap's memory, before anything of the problem is read.
  if (trust.bootstrap > 0 && p.MINDIM <= p.MAXDIM) {
    const int64_t need = bootstrap_bytes(trust.bootstrap, p.NSIZE[0], p.NSIZE[1], p.MAXDIM);
    const int64_t have = memory_available();
    if (need > have / 2) {
      const auto mib = [](int64_t b) { return std::to_string((b + (int64_t{1} << 20) - 1) >> 20); };
      throw OptionError("problem " + std::to_string(ctx.problem) + ": --bootstrap " +
                        std::to_string(trust.bootstrap) + " needs about " + mib(need) +
                        " MiB for its resamples, more than half of the " + mib(have) +
                        " MiB this process may use; ask for fewer resamples");
    }
  }
}

SubsetFit fit_subjects(const Problem& p, std::span<const int32_t> subjects, const result::Matrix& start) {
  const auto m = static_cast<int32_t>(subjects.size());
  const int32_t NSTIM = p.NSTIM, r = start.cols;
  const int32_t NTRI = NSTIM * (NSTIM + 1) / 2;
  const int32_t NMAX = m >= NSTIM ? m : NSTIM;
  if (m < 1 || r < 1 || r > 10 || start.rows != NSTIM)
    throw std::logic_error("fit_subjects: no subjects, or a start that does not fit the problem");
  for (int32_t k : subjects)
    if (k < 1 || k > p.NSUB) throw std::logic_error("fit_subjects: subject number out of range");

  std::vector<float> Y(static_cast<size_t>(m) * NTRI);
  for (int32_t q = 0; q < NTRI; ++q)
    for (int32_t j = 0; j < m; ++j)
      Y[static_cast<size_t>(q) * m + j] = p.Y[static_cast<size_t>(q) * p.NSUB + (subjects[j] - 1)];
  std::vector<float> A(static_cast<size_t>(3) * r * NMAX, 0.0f);
  std::vector<float> AA(static_cast<size_t>(NMAX) * r, 0.0f);
  for (int32_t t = 1; t <= r; ++t)
    for (int32_t i = 1; i <= NSTIM; ++i) A[config_index(i, t, 2, r, NMAX)] = start.at(i - 1, t - 1);

  // The start as a later pass takes it: block 3 equal to block 2.
  for (int32_t t = 1; t <= r; ++t)
    for (int32_t i = 1; i <= NSTIM; ++i) A[config_index(i, t, 3, r, NMAX)] = A[config_index(i, t, 2, r, NMAX)];

  SubsetFit f;
  // The total sum of squares as the first pass forms it.
  const int32_t ABSIRD = p.IRDATA < 0 ? -p.IRDATA : p.IRDATA;
  float FSS = static_cast<float>(m);
  if (p.IRDATA > 0 && (ABSIRD == 4 || ABSIRD == 5)) {
    const core::DataScale scale = core::scale_data(Y, m, NSTIM, p.IRDATA, p.accurate);
    if (scale.stop) {
      f.message = scale.stop->message();
      return f;
    }
    FSS = scale.FSS;
  }
  core::FitSettings settings;
  settings.DIM = r;
  settings.ITMAX = p.ITMAX;
  settings.CRIT = p.CRIT;
  settings.FSS = FSS;
  settings.nonnegative_weights = p.nonnegative_weights;
  settings.accurate = p.accurate;
  const core::FitOutcome fit = core::fit_pass(Y, m, NSTIM, A, NMAX, AA, settings);
  if (fit.stop) {
    f.message = fit.stop->message();
    return f;
  }
  const core::Normalised n = core::normalise(A, AA, NMAX, r, m, NSTIM, fit.final->vaf, p.accurate);
  if (n.stop) {
    f.message = n.stop->message();
    return f;
  }
  f.fitted = true;
  f.vaf = fit.final->vaf;
  f.stimuli = result::Matrix(NSTIM, r);
  f.weights = result::Matrix(m, r);
  for (int32_t t = 1; t <= r; ++t) {
    for (int32_t i = 1; i <= m; ++i) f.weights.at(i - 1, t - 1) = A[config_index(i, t, 1, r, NMAX)];
    for (int32_t j = 1; j <= NSTIM; ++j) f.stimuli.at(j - 1, t - 1) = A[config_index(j, t, 2, r, NMAX)];
  }
  return f;
}

result::Bootstrap bootstrap(const Problem& p, const result::Solution& full, int32_t resamples, uint64_t seed,
                            int32_t problem, int32_t threads) {
  const int32_t NSUB = p.NSUB, NSTIM = p.NSTIM, r = full.stimuli.cols;
  struct One {
    bool fitted = false;
    std::vector<double> congruence;
    result::Matrix stimuli;             // matched
    std::vector<int32_t> row;           // per subject: its first row in the resample, or -1
    result::Matrix weights;             // the resample's, columns matched
  };
  std::vector<One> all(static_cast<size_t>(resamples > 0 ? resamples : 0));
  // One pool for the fits and the summaries.
  WorkerPool pool(std::max(1, std::min(threads, resamples)));
  each_index(pool, resamples, [&](int32_t b) {
    Stream stream(seed, 1, problem, r, b + 1);
    std::vector<int32_t> subjects(static_cast<size_t>(NSUB));
    for (int32_t& k : subjects) k = static_cast<int32_t>(stream.below(static_cast<uint64_t>(NSUB))) + 1;
    SubsetFit f = fit_subjects(p, subjects, full.stimuli);
    One& o = all[static_cast<size_t>(b)];
    if (!f.fitted) return;
    const Match match = match_dimensions(full.stimuli, f.stimuli);
    o.fitted = true;
    o.congruence = match.congruence;
    o.stimuli = matched(f.stimuli, match);
    o.row.assign(static_cast<size_t>(NSUB), -1);
    for (int32_t j = NSUB - 1; j >= 0; --j) o.row[subjects[j] - 1] = j;
    // A reflected stimulus column leaves the model, and so the weights, as they are.
    o.weights = result::Matrix(NSUB, r);
    for (int32_t t = 0; t < r; ++t)
      for (int32_t j = 0; j < NSUB; ++j) o.weights.at(j, t) = f.weights.at(j, match.dim[t]);
  });

  result::Bootstrap out;
  out.seed = seed;
  out.resamples = resamples;
  std::vector<const One*> ok;
  for (const One& o : all)
    if (o.fitted) ok.push_back(&o);
  out.fitted = static_cast<int32_t>(ok.size());
  if (ok.size() < 2) return out;
  const auto n = static_cast<double>(ok.size());

  for (int32_t t = 0; t < r; ++t) {
    double s = 0.0;
    for (const One* o : ok) s += o->congruence[t];
    out.stability.push_back(s / n);
  }
  // The summaries of every stimulus and of every subject are independent:
  // part i < NSTIM forms stimulus i's intervals and ellipses, part NSTIM + k
  // subject k's intervals, each into places of its own, every sum over the
  // resamples in their order.
  const int32_t pairs = r * (r - 1) / 2;
  out.stimuli.resize(static_cast<size_t>(NSTIM) * r);
  out.ellipses.resize(static_cast<size_t>(NSTIM) * pairs);
  out.weights.resize(static_cast<size_t>(NSUB) * r);
  auto summarise = [&](int32_t part) {
    std::vector<double> v;
    v.reserve(ok.size());
    if (part < NSTIM) {
      const int32_t i = part;
      for (int32_t t = 0; t < r; ++t) {
        v.clear();
        for (const One* o : ok) v.push_back(o->stimuli.at(i, t));
        const auto [lower, upper] = interval(v, 0.025, 0.975);
        out.stimuli[static_cast<size_t>(i) * r + t] = {i + 1, t + 1, lower, upper};
      }
      size_t at = static_cast<size_t>(i) * pairs;
      for (int32_t t = 0; t < r; ++t)
        for (int32_t u = t + 1; u < r; ++u) {
          result::BootstrapEllipse& e = out.ellipses[at++];
          e.stimulus = i + 1, e.first = t + 1, e.second = u + 1;
          double sx = 0.0, sy = 0.0;
          for (const One* o : ok) sx += o->stimuli.at(i, t), sy += o->stimuli.at(i, u);
          e.mean_first = sx / n, e.mean_second = sy / n;
          double xx = 0.0, yy = 0.0, xy = 0.0;
          for (const One* o : ok) {
            const double dx = o->stimuli.at(i, t) - e.mean_first, dy = o->stimuli.at(i, u) - e.mean_second;
            xx += dx * dx, yy += dy * dy, xy += dx * dy;
          }
          e.var_first = xx / (n - 1.0), e.var_second = yy / (n - 1.0), e.covariance = xy / (n - 1.0);
          const double mid = (e.var_first + e.var_second) / 2.0;
          const double half = (e.var_first - e.var_second) / 2.0;
          const double rad = std::sqrt(half * half + e.covariance * e.covariance);
          constexpr double kChi2 = 5.991464547107979;  // 95% point of chi-square, 2 degrees of freedom
          e.semi_major = std::sqrt(kChi2 * (mid + rad));
          e.semi_minor = std::sqrt(kChi2 * std::max(0.0, mid - rad));
          e.angle = 0.5 * std::atan2(2.0 * e.covariance, e.var_first - e.var_second);
        }
    } else {
      const int32_t k = part - NSTIM;
      for (int32_t t = 0; t < r; ++t) {
        v.clear();
        for (const One* o : ok)
          if (o->row[k] >= 0) v.push_back(o->weights.at(o->row[k], t));
        result::BootstrapWeight& w = out.weights[static_cast<size_t>(k) * r + t];
        w.subject = k + 1, w.dimension = t + 1, w.resamples = static_cast<int32_t>(v.size());
        if (!v.empty()) std::tie(w.lower, w.upper) = interval(v, 0.025, 0.975);
      }
    }
  };
  pool.run(summarise, NSTIM + NSUB);
  return out;
}

result::SplitHalf split_subjects(int32_t NSUB, uint64_t seed, int32_t problem) {
  if (NSUB < 2) throw std::logic_error("split_subjects: fewer than 2 subjects");
  Stream stream(seed, 2, problem, 0, 0);
  std::vector<int32_t> order(static_cast<size_t>(NSUB));
  for (int32_t k = 0; k < NSUB; ++k) order[k] = k + 1;
  for (int32_t i = NSUB; i >= 2; --i) std::swap(order[i - 1], order[stream.below(static_cast<uint64_t>(i))]);
  result::SplitHalf s;
  s.seed = seed;
  s.first.assign(order.begin(), order.begin() + NSUB / 2);
  s.second.assign(order.begin() + NSUB / 2, order.end());
  std::sort(s.first.begin(), s.first.end());
  std::sort(s.second.begin(), s.second.end());
  return s;
}

result::SplitHalfPass split_half_pass(const Problem& p, const result::SplitHalf& split,
                                      const result::Solution& full, int32_t threads) {
  SubsetFit half[2];
  for_each_index(2, threads, [&](int32_t h) {
    half[h] = fit_subjects(p, h == 0 ? split.first : split.second, full.stimuli);
  }, "split half");
  result::SplitHalfPass out;
  out.DIM = full.stimuli.cols;
  if (half[0].fitted) out.vaf_first = half[0].vaf;
  if (half[1].fitted) out.vaf_second = half[1].vaf;
  if (half[0].fitted && half[1].fitted) {
    // The first half in the full solution's order, the second matched to it.
    const result::Matrix first = matched(half[0].stimuli, match_dimensions(full.stimuli, half[0].stimuli));
    out.congruence = match_dimensions(first, half[1].stimuli).congruence;
  }
  return out;
}

void after_pass(ProblemScope& ctx, const AnalysisOptions& options, std::span<const float> Y) {
  const TrustOptions& trust = options.trust;
  result::ProblemResult* problem = ctx.record;
  result::PassResult* pass = ctx.pass();
  if (!pass || !pass->solution) return;
  const result::Solution& s = *pass->solution;
  const ParameterBlock& par = ctx.par;
  const Problem p{Y, par.NSIZE[0], par.NSIZE[1], par.IRDATA, par.ITMAX, par.CRIT, options.nonnegative_weights,
                  !core::classic_arithmetic(par.NSIZE[0], par.NSIZE[1], par.MAXDIM)};
  pass->triple_products = triple_products(s);
  // The judgement of the run (overfitting, the verdict on DIM) reads the
  // core consistency of every solution of three dimensions or more, and
  // the console prints it: those are computed in any case.
  if (options.diagnostics || pass->DIM >= 3)
    pass->core_consistency = core_consistency(Y, p.NSUB, p.NSTIM, s, ctx.threads);
  if (trust.bootstrap > 0 && p.NSUB >= 2)
    pass->bootstrap = bootstrap(p, s, trust.bootstrap, trust.seed, ctx.problem, ctx.threads);
  if (trust.split_half && p.NSUB >= 4) {
    if (!problem->split_half) problem->split_half = split_subjects(p.NSUB, trust.seed, ctx.problem);
    problem->split_half->passes.push_back(split_half_pass(p, *problem->split_half, s, ctx.threads));
  }
}

}  // namespace talvoren::trust
