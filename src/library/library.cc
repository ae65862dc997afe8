// The library's entry points: a deck run on memory units, and the fit of
// matrices held by the caller as a typed problem, run by the same passes
// as the equivalent deck without a card to read.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pool/stop.h"
#include "classic/classic.h"
#include "run/run.h"
#include "stress/stress.h"
#include "talvoren/talvoren.h"
#include "trust/trust.h"
#include "interpret/interpret.h"

namespace talvoren {
namespace {

std::string number(float v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string place(int32_t i, int32_t j) { return "row " + std::to_string(i) + ", column " + std::to_string(j); }

// Wraps the caller's provider: S is cleared first, exceptions of the
// provider end the run with its subject named, and the places the kind uses
// (the lower triangle, with the diagonal for covariances) must be finite.
MatrixSource checked_source(const MatrixProvider& provider, const int32_t& IRDATA) {
  return [&provider, &IRDATA](std::span<float> S, int32_t NSTIM, int32_t k) {
    const std::string who = "the matrix provider, subject " + std::to_string(k);
    for (float& x : S) x = 0.0f;
    try {
      provider(S, NSTIM, k);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      throw ProviderError(who + ": " + e.what());
    } catch (...) {
      throw ProviderError(who + ": failed");
    }
    const int32_t kind = IRDATA < 0 ? -IRDATA : IRDATA;
    for (int32_t j = 1; j <= NSTIM; ++j)
      for (int32_t i = j; i <= NSTIM; ++i) {
        if (i == j && kind != 5) continue;
        const float x = S[static_cast<size_t>(j - 1) * static_cast<size_t>(NSTIM) + static_cast<size_t>(i - 1)];
        if (!std::isfinite(x)) throw ProviderError(who + ": the value at " + place(i, j) + " is not finite");
      }
  };
}

// The options' ranges are the run's.
static_assert(AnalysisLimits::max_starts == trust::kMaxStarts);
static_assert(AnalysisLimits::max_permutations == interpret::kMaxPermutations);
static_assert(AnalysisLimits::max_target_dimensions == interpret::kMaxTargetDimensions);

// Runs `deck` on the core, as the program runs it, and gathers what it
// wrote and recorded.
Output run_core(std::string_view deck, const MatrixProvider& provider, const RunOptions& options, int32_t threads,
             const result::Labels& labels, const AnalysisOptions& analysis, const InterruptCheck& interrupted) {
  Output run;
  run.result.labels = labels;
  records::MemoryUnit report, punch;
  std::istringstream in{std::string(deck)};
  records::CardReader cards(in);
  RunContext ctx(cards, report, punch);
  ctx.result = &run.result;
  ctx.threads = threads;
  if (provider) ctx.UMATRX = checked_source(provider, ctx.par.IRDATA);
  if (interrupted)
    ctx.progress = [&interrupted](const Progress&) {
      if (interrupted()) throw Interrupted();
    };
  // Asked also between the resamples, the folds and the starts.
  const StopCheck stop([&interrupted](const StopStep&) { return interrupted(); }, [] { throw Interrupted(); });
  const StopScope in_force(interrupted ? &stop : nullptr);
  RunOptions run_options = options;
  run_options.analysis = settled(analysis);
  const RunEnd end = run_to_end(ctx, run_options, true);
  run.warning = end.warning;
  run.report = report.text();
  run.punch = punch.text();
  return run;
}

std::string range_fault(std::string_view name, int64_t value, int64_t lo, int64_t hi) {
  if (value >= lo && value <= hi) return "";
  return std::string(name) + " must be from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " +
         std::to_string(value);
}

// What is wrong with the request, or empty.
std::string request_fault(const FitRequest& q) {
  const int32_t kind = static_cast<int32_t>(q.kind);
  if (kind != 3 && kind != 4 && kind != -4 && kind != 5 && kind != -5 && kind != 6 && kind != 7)
    return "the data kind must be 3, 4, -4, 5, -5, 6 or 7, not " + std::to_string(kind);
  using L = result::DeckLimits;
  for (std::string f : {range_fault("the number of subjects", q.subjects, 1, L::field_max),
                        range_fault("the number of stimuli", q.stimuli, 2, L::field_max),
                        range_fault("max_dim", q.max_dim, 1, L::max_dimensions),
                        range_fault("min_dim", q.min_dim, 1, q.max_dim),
                        range_fault("max_iter", q.max_iter, 0, L::field_max),
                        range_fault("punch", q.punch, L::field_min, L::field_max),
                        range_fault("plot", q.plot, L::field_min, L::field_max)})
    if (!f.empty()) return f;
  if (q.max_dim >= q.stimuli)
    return "max_dim must be below the number of stimuli: " + std::to_string(q.stimuli) + " stimuli span at most " +
           std::to_string(q.stimuli - 1) + (q.stimuli == 2 ? " dimension" : " dimensions") + ", not " +
           std::to_string(q.max_dim);
  if (!q.start) {
    std::string f = range_fault("seed", q.seed, 1, L::field_max);
    if (!f.empty()) return f;
  }
  // The options as the run would refuse them for this one problem.
  if (std::string f = options_error(q.analysis); !f.empty()) return f;
  if (std::string f = trust::problem_error(settled(q.analysis).trust, 1, q.subjects, q.max_dim, q.min_dim);
      !f.empty())
    return f;
  if (q.title.size() > 80) return "the title must have at most 80 bytes, not " + std::to_string(q.title.size());
  if (q.title.find_first_of("\r\n") != std::string::npos) return "the title must not hold a line end";
  if (q.labels.stimuli.size() > static_cast<size_t>(q.stimuli))
    return "the labels name " + std::to_string(q.labels.stimuli.size()) + " stimuli; there are " +
           std::to_string(q.stimuli);
  if (q.labels.subjects.size() > static_cast<size_t>(q.subjects))
    return "the labels name " + std::to_string(q.labels.subjects.size()) + " subjects; there are " +
           std::to_string(q.subjects);

  const size_t n = static_cast<size_t>(q.stimuli);
  const size_t want = static_cast<size_t>(q.subjects) * n * n;
  if (q.matrices.size() != want)
    return "the matrices hold " + std::to_string(q.matrices.size()) + " values; " + std::to_string(q.subjects) +
           " matrices of " + std::to_string(q.stimuli) + " x " + std::to_string(q.stimuli) + " need " +
           std::to_string(want);
  if (!q.present.empty() && q.present.size() != want)
    return "the mask of present cells holds " + std::to_string(q.present.size()) + " values; the matrices need " +
           std::to_string(want);
  const bool scalar_products = kind == 4 || kind == -4 || kind == 5 || kind == -5;
  // The fewest present pairs of a subject: cross-validation needs a cell of
  // every subject in every fold.
  int64_t fewest = -1, fewest_of = 0;
  for (int32_t k = 0; k < q.subjects; ++k) {
    const std::span<const float> m = q.matrices.subspan(static_cast<size_t>(k) * n * n, n * n);
    const std::string who = "the matrix of subject " + std::to_string(k + 1);
    const auto missing = [&](size_t i, size_t j) {
      const size_t at = static_cast<size_t>(k) * n * n + i * n + j;
      return i != j && ((!q.present.empty() && q.present[at] == 0) || std::isnan(m[i * n + j]));
    };
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) {
        const size_t at = static_cast<size_t>(k) * n * n + i * n + j;
        if (!q.present.empty() && q.present[at] > 1)
          return "the mask of present cells holds " + std::to_string(q.present[at]) + " for subject " +
                 std::to_string(k + 1) + " at " + place(static_cast<int32_t>(i + 1), static_cast<int32_t>(j + 1)) +
                 "; a cell is 1 (present) or 0 (missing)";
        if (i == j && !q.present.empty() && q.present[at] == 0)
          return "the mask of present cells marks the diagonal of subject " + std::to_string(k + 1) + " at " +
                 place(static_cast<int32_t>(i + 1), static_cast<int32_t>(j + 1)) + " missing; only pairs may be";
        if (missing(i, j)) {
          if (scalar_products)
            return who + " has a missing cell at " + place(static_cast<int32_t>(i + 1), static_cast<int32_t>(j + 1)) +
                   "; correlations and covariances cannot have missing cells";
          if (!missing(j, i))
            return who + " has a missing cell at " + place(static_cast<int32_t>(i + 1), static_cast<int32_t>(j + 1)) +
                   " but not at " + place(static_cast<int32_t>(j + 1), static_cast<int32_t>(i + 1));
          continue;
        }
        if (!std::isfinite(m[i * n + j]))
          return who + " holds a value that is not finite at " +
                 place(static_cast<int32_t>(i + 1), static_cast<int32_t>(j + 1));
      }
    int64_t pairs = 0;
    for (size_t i = 0; i < n; ++i)
      for (size_t j = i + 1; j < n; ++j) pairs += missing(i, j) ? 0 : 1;
    if (fewest < 0 || pairs < fewest) fewest = pairs, fewest_of = k + 1;
    for (size_t i = 0; i < n; ++i)
      for (size_t j = i + 1; j < n; ++j)
        if (!missing(i, j) && m[i * n + j] != m[j * n + i])
          return who + " is not symmetric: " + place(static_cast<int32_t>(i + 1), static_cast<int32_t>(j + 1)) +
                 " holds " + number(m[i * n + j]) + " but " +
                 place(static_cast<int32_t>(j + 1), static_cast<int32_t>(i + 1)) + " holds " +
                 number(m[j * n + i]);
  }
  if (q.analysis.cv.folds > 1 && q.analysis.cv.folds > fewest)
    return "the number of folds (" + std::to_string(q.analysis.cv.folds) + ") is more than the " +
           std::to_string(fewest) + " present pairs of subject " + std::to_string(fewest_of) + " allow: give " +
           std::to_string(std::max<int64_t>(2, fewest)) + " or fewer";
  if (q.start) {
    const result::Matrix& s = *q.start;
    if (s.rows != q.stimuli || s.cols != q.max_dim ||
        s.values.size() != static_cast<size_t>(q.stimuli) * static_cast<size_t>(q.max_dim))
      return "the start must be " + std::to_string(q.stimuli) + " x " + std::to_string(q.max_dim) +
             " (stimuli x max_dim), not " + std::to_string(s.rows) + " x " + std::to_string(s.cols);
    for (int32_t i = 0; i < s.rows; ++i)
      for (int32_t t = 0; t < s.cols; ++t)
        if (!std::isfinite(s.at(i, t)))
          return "the start holds a value that is not finite at stimulus " + std::to_string(i + 1) + ", dimension " +
                 std::to_string(t + 1);
  }
  return "";
}

// The problem of a request, as the equivalent deck would give it: the
// parameter cards of the request (IRN the seed, or 0 with the given start),
// the title, the matrices as a "MY" card has them provided.
TypedProblem typed_problem(const FitRequest& q, MatrixSource matrices) {
  TypedProblem p;
  p.MAXDIM = q.max_dim, p.MINDIM = q.min_dim, p.NSUB = q.subjects, p.NSTIM = q.stimuli;
  p.ITMAX = q.max_iter, p.IRDATA = static_cast<int32_t>(q.kind), p.IPUNCH = q.punch, p.IPLOT = q.plot;
  p.IRN = q.start ? 0 : q.seed;
  p.title = q.title;
  p.matrices = std::move(matrices);
  p.start = q.start;
  return p;
}

}  // namespace

std::string check_options(const DeckOptions& options) { return options_error(options.analysis); }

Output run_deck(std::string_view deck, const DeckOptions& options) {
  if (std::string why = check_options(options); !why.empty()) throw InvalidRequest(why);
  return run_core(deck, options.matrices, RunOptions{options.capacity, {}}, options.threads, options.labels,
                  options.analysis, options.interrupted);
}

std::string check_request(const FitRequest& request) { return request_fault(request); }

// The request's missing cells filled, as the fit of the scalar products
// needs them, and listed for the run; an empty list and the matrices
// untouched when none is missing. An InvalidRequest when the present pairs
// cannot determine the configuration.
std::vector<result::MissingCell> fill_request(const FitRequest& q, std::vector<float>& filled) {
  const size_t n = static_cast<size_t>(q.stimuli);
  stress::Data d{q.subjects, q.stimuli, {}, {}};
  bool any = false;
  for (int32_t k = 0; k < q.subjects; ++k)
    for (size_t i = 1; i < n; ++i)
      for (size_t j = 0; j < i; ++j) {
        const size_t at = static_cast<size_t>(k) * n * n + i * n + j;
        const bool gone = (!q.present.empty() && q.present[at] == 0) || std::isnan(q.matrices[at]);
        d.dissimilarities.push_back(gone ? 0.0f : q.matrices[at]);
        d.present.push_back(gone ? 0 : 1);
        any = any || gone;
      }
  if (!any) return {};
  stress::Options o;
  o.transform = stress::Transform::Ordinal;  // any values: only the pattern of present pairs is checked
  if (std::string why = stress::check(d, o); !why.empty()) throw InvalidRequest("missing cells: " + why);
  stress::fill_missing(d);
  filled.assign(q.matrices.begin(), q.matrices.end());
  std::vector<result::MissingCell> cells;
  const size_t P = stress::pair_count(q.stimuli);
  for (int32_t k = 0; k < q.subjects; ++k) {
    size_t p = 0;
    for (size_t i = 1; i < n; ++i)
      for (size_t j = 0; j < i; ++j, ++p) {
        const size_t c = static_cast<size_t>(k) * P + p;
        if (d.present[c]) continue;
        filled[static_cast<size_t>(k) * n * n + i * n + j] = filled[static_cast<size_t>(k) * n * n + j * n + i] =
            d.dissimilarities[c];
        cells.push_back({1, k + 1, static_cast<int32_t>(i + 1), static_cast<int32_t>(j + 1)});
      }
  }
  return cells;
}

Output fit(const FitRequest& q) {
  if (std::string why = request_fault(q); !why.empty()) throw InvalidRequest(why);
  const size_t n = static_cast<size_t>(q.stimuli);
  std::vector<float> filled;
  std::vector<result::MissingCell> missing = fill_request(q, filled);
  const std::span<const float> matrices = filled.empty() ? q.matrices : std::span<const float>(filled);
  const MatrixProvider provider = [matrices, n](std::span<float> S, int32_t, int32_t k) {
    const std::span<const float> m = matrices.subspan(static_cast<size_t>(k - 1) * n * n, n * n);
    // Symmetric: by rows or by columns is the same.
    std::copy(m.begin(), m.end(), S.begin());
  };
  Output run;
  run.result.labels = q.labels;
  RunState state;
  state.threads = q.threads;
  state.missing = missing;
  if (q.interrupted)
    state.progress = [&q](const Progress&) {
      if (q.interrupted()) throw Interrupted();
    };
  // Asked also between the resamples, the folds and the starts.
  const StopCheck stop([&q](const StopStep&) { return q.interrupted(); }, [] { throw Interrupted(); });
  const StopScope in_force(q.interrupted ? &stop : nullptr);
  // The work array the problem needs, exactly.
  RunOptions run_options{std::nullopt, {}};
  run_options.analysis = settled(q.analysis);
  const int32_t IRDATA = static_cast<int32_t>(q.kind);
  TypedAnalysis a = analyse_typed(typed_problem(q, checked_source(provider, IRDATA)), run_options, state);
  // The report and punch, printed from the outcome (no report: the punch
  // alone, and no report record formatted).
  records::MemoryUnit report, punch;
  print_problem(a.outcome, a.input, a.Y, q.want_report ? &report : nullptr, punch);
  if (q.want_report) run.report = report.text();
  run.punch = punch.text();
  // The result: the problem's record and how the fit ended.
  run.result.problems.push_back(std::move(a.outcome.record));
  if (a.outcome.stop) {
    run.result.outcome = result::Outcome::Stopped;
    run.result.message = a.outcome.stop->message;
  } else if (a.outcome.failure) {
    result::record_fatal(&run.result, fatal_message(a.outcome.failure));
  } else {
    run.result.outcome = result::Outcome::Normal;
  }
  judge(run.result, run_options.analysis);
  return run;
}

std::string_view version() noexcept { return TALVOREN_VERSION; }

}  // namespace talvoren
