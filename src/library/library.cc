// The library's entry points: a deck run on memory units, and the fit of
// matrices held by the caller as the run of an equivalent deck whose data
// come from a matrix provider ("MY" data format card).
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

#include "run/run.h"
#include "talvoren/talvoren.h"
#include "trust/trust.h"

namespace talvoren {
namespace {

// A report that nobody asked for: the records are edited and dropped.
class NullUnit : public records::Unit {
 public:
  void put(std::string_view) override {}
};

// A matrix provider failed: an error of the data's input, as a card that
// cannot be read is, and its message is the run's fatal message.
using ProviderError = records::RecordError;

std::string number(float v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string place(int32_t i, int32_t j) { return "row " + std::to_string(i) + ", column " + std::to_string(j); }

// Wraps the caller's provider: S is cleared first, exceptions of the
// provider end the run with its subject named, and the places the kind uses
// (the lower triangle, with the diagonal for covariances) must be finite.
MatrixSource checked_source(const MatrixProvider& provider, const RunContext& ctx) {
  return [&provider, &ctx](std::span<float> S, int32_t NSTIM, int32_t k) {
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
    const int32_t kind = ctx.par.IRDATA < 0 ? -ctx.par.IRDATA : ctx.par.IRDATA;
    for (int32_t j = 1; j <= NSTIM; ++j)
      for (int32_t i = j; i <= NSTIM; ++i) {
        if (i == j && kind != 5) continue;
        const float x = S[static_cast<size_t>(j - 1) * static_cast<size_t>(NSTIM) + static_cast<size_t>(i - 1)];
        if (!std::isfinite(x)) throw ProviderError(who + ": the value at " + place(i, j) + " is not finite");
      }
  };
}

// Runs `deck` on the core, as the program runs it, and gathers what it
// wrote and recorded.
TrustOptions core_trust(const Trust& t) { return TrustOptions{t.starts, t.bootstrap, t.seed, t.split_half}; }

// The caller asked to end the run: an error of the run as a bad card is,
// so that it ends at once and keeps what was recorded.
struct Interrupted : records::RecordError {
  Interrupted() : records::RecordError("interrupted") {}
};

Output run_core(std::string_view deck, const MatrixProvider& provider, const RunOptions& options, int32_t threads,
             const result::Labels& labels, const Trust& trust, bool keep_report, const InterruptCheck& interrupted) {
  Output run;
  run.result.labels = labels;
  records::MemoryUnit report, punch;
  NullUnit dropped;
  std::istringstream in{std::string(deck)};
  records::CardReader cards(in);
  RunContext ctx(cards, keep_report ? static_cast<records::Unit&>(report) : dropped, punch);
  ctx.result = &run.result;
  ctx.threads = threads;
  ctx.trust = core_trust(trust);
  ctx.cv.folds = trust.cv_folds;
  ctx.nonnegative_weights = trust.nonnegative_weights;
  if (provider) ctx.UMATRX = checked_source(provider, ctx);
  if (interrupted)
    ctx.progress = [&interrupted](const Progress&) {
      if (interrupted()) throw Interrupted();
    };
  const RunEnd end = run_to_end(ctx, options, true);
  run.warning = end.warning;
  if (keep_report) run.report = report.text();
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
  for (std::string f : {range_fault("the number of subjects", q.subjects, 1, 9999),
                        range_fault("the number of stimuli", q.stimuli, 2, 9999),
                        range_fault("max_dim", q.max_dim, 1, 10), range_fault("min_dim", q.min_dim, 1, q.max_dim),
                        range_fault("max_iter", q.max_iter, 0, 9999), range_fault("punch", q.punch, -999, 9999),
                        range_fault("plot", q.plot, -999, 9999)})
    if (!f.empty()) return f;
  if (!q.start) {
    std::string f = range_fault("seed", q.seed, 1, 9999);
    if (!f.empty()) return f;
  }
  // The options as the run would refuse them for this one problem.
  if (std::string f = trust::problem_error(core_trust(q.trust), 1, q.subjects, q.max_dim, q.min_dim); !f.empty())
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
  for (int32_t k = 0; k < q.subjects; ++k) {
    const std::span<const float> m = q.matrices.subspan(static_cast<size_t>(k) * n * n, n * n);
    const std::string who = "the matrix of subject " + std::to_string(k + 1);
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j)
        if (!std::isfinite(m[i * n + j]))
          return who + " holds a value that is not finite at " +
                 place(static_cast<int32_t>(i + 1), static_cast<int32_t>(j + 1));
    for (size_t i = 0; i < n; ++i)
      for (size_t j = i + 1; j < n; ++j)
        if (m[i * n + j] != m[j * n + i])
          return who + " is not symmetric: " + place(static_cast<int32_t>(i + 1), static_cast<int32_t>(j + 1)) +
                 " holds " + number(m[i * n + j]) + " but " +
                 place(static_cast<int32_t>(j + 1), static_cast<int32_t>(i + 1)) + " holds " +
                 number(m[j * n + i]);
  }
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

void add_records(std::string& deck, const records::Format& f, std::span<const records::Value> items) {
  for (const std::string& r : records::edit(f, items)) deck += r + '\n';
}

// The deck equivalent to a request: the parameter cards, the title, the
// "MY" data format card, the start (IRN 0) in a format that reads every
// real back exactly, and the end card.
std::string equivalent_deck(const FitRequest& q) {
  static const records::Format card1 = records::Format::fixed("(4I4)");
  static const records::Format card2 = records::Format::fixed("(5I4)");
  static const records::Format start = records::Format::fixed("(5E16.9)");
  static const char* const start_card = "(5E16.9)";
  std::string deck;
  const int32_t IRN = q.start ? 0 : q.seed;
  add_records(deck, card1, std::vector<records::Value>{q.max_dim, q.min_dim, q.subjects, q.stimuli});
  add_records(deck, card2,
              std::vector<records::Value>{q.max_iter, static_cast<int32_t>(q.kind), q.punch, q.plot, IRN});
  deck += q.title + '\n';
  deck += "MY\n";
  if (q.start) {
    deck += start_card;
    deck += '\n';
    std::vector<records::Value> column;
    for (int32_t t = 0; t < q.max_dim; ++t) {
      column.clear();
      for (int32_t i = 0; i < q.stimuli; ++i) column.emplace_back(q.start->at(i, t));
      add_records(deck, start, column);
    }
  }
  deck += "   0\n";
  return deck;
}

}  // namespace

std::string check_options(const DeckOptions& options) { return trust::option_error(core_trust(options.trust)); }

Output run_deck(std::string_view deck, const DeckOptions& options) {
  if (std::string why = check_options(options); !why.empty()) throw InvalidRequest(why);
  return run_core(deck, options.matrices, RunOptions{options.capacity}, options.threads, options.labels,
                  options.trust, true, options.interrupted);
}

std::string check_request(const FitRequest& request) { return request_fault(request); }

Output fit(const FitRequest& q) {
  if (std::string why = request_fault(q); !why.empty()) throw InvalidRequest(why);
  const size_t n = static_cast<size_t>(q.stimuli);
  const std::span<const float> matrices = q.matrices;
  const MatrixProvider provider = [matrices, n](std::span<float> S, int32_t, int32_t k) {
    const std::span<const float> m = matrices.subspan(static_cast<size_t>(k - 1) * n * n, n * n);
    // Symmetric: by rows or by columns is the same.
    std::copy(m.begin(), m.end(), S.begin());
  };
  // The work array the problem needs, exactly.
  return run_core(equivalent_deck(q), provider, RunOptions{std::nullopt}, q.threads, q.labels, q.trust,
                  q.want_report, q.interrupted);
}

std::string_view version() noexcept { return TALVOREN_VERSION; }

}  // namespace talvoren
