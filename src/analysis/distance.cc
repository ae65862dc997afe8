// The distance-based fit after every pass: the agreement of the solution's
// distances with the dissimilarities, and the stress fit when asked for.
#include <algorithm>
#include <cmath>
#include <memory>

#include "pool/pool.h"
#include "analysis/analysis.h"
#include "stress/stress.h"

namespace talvoren {

namespace {

// The cells of the problem present (1) or missing (0), subject by subject
// in pair order; empty when none is missing. A missing cell outside the
// problem is a RecordError.
std::vector<uint8_t> present_cells(const ProblemScope& ctx, int32_t subjects, int32_t stimuli) {
  // Stays empty until the first missing cell of this problem is met, so an empty result means
  // every cell is present. Callers have to test for that before they index it.
  std::vector<uint8_t> present;
  const size_t P = stress::pair_count(stimuli);
  // A negative subject count is taken as 0 before the cast, since as a size_t it would become a
  // huge cell count.
  const size_t cells = static_cast<size_t>(subjects > 0 ? subjects : 0) * P;
  for (const result::MissingCell& c : ctx.missing) {
    if (c.problem != ctx.problem) continue;
    // The numbers in the record count from 1 and a pair is named with its larger stimulus first: 3
    // and 2 can pass, while 3 and 3, or 2 and 3, are refused.
    if (c.subject > subjects || c.first > stimuli || c.second >= c.first || c.second < 1)
      throw records::RecordError("the missing-cells file names subject " + std::to_string(c.subject) + ", stimuli " +
                                 std::to_string(c.first) + " and " + std::to_string(c.second) + " of problem " +
                                 std::to_string(c.problem) + ", which has " + std::to_string(subjects) +
                                 " subjects and " + std::to_string(stimuli) + " stimuli");
    if (present.empty()) present.assign(cells, 1);
    // The record's numbers are shifted to count from 0 for the index. A cell named twice is just
    // set to 0 again, so repeats do no harm.
    present[static_cast<size_t>(c.subject - 1) * P + stress::pair_index(c.first - 1, c.second - 1)] = 0;
  }
  return present;
}

}  // namespace

// The problem's dissimilarities: as read, or implied by the scalar products.
stress::Data problem_data(const ProblemScope& ctx, std::span<const float> Y) {
  stress::Data d;
  d.subjects = ctx.par.NSIZE[0];
  d.stimuli = ctx.par.NSIZE[1];
  const size_t P = stress::pair_count(d.stimuli);
  const size_t cells = static_cast<size_t>(d.subjects > 0 ? d.subjects : 0) * P;
  // The count alone decides: the values read are used only when there is exactly one for each
  // subject and pair. Any other size, such as none read, falls through to the values derived from
  // Y.
  if (ctx.dissimilarities.size() == cells) {
    d.dissimilarities = ctx.dissimilarities;
  } else {
    d.dissimilarities.resize(cells);
    for (int32_t k = 1; k <= d.subjects; ++k) {
      // Each subject's block starts at a multiple of P and is filled in the order (2,1), (3,1),
      // (3,2), (4,1) and so on. The flags of present_cells are matched to these values by
      // position, so the two orders must stay the same.
      size_t p = static_cast<size_t>(k - 1) * P;
      for (int32_t i = 2; i <= d.stimuli; ++i)
        for (int32_t j = 1; j < i; ++j) {
          // The squared distance from scalar products is b(i,i) + b(j,j) - 2 b(i,j). With 4, 1 and
          // 0.5 this gives 4 + 1 - 1 = 4, a dissimilarity of 2.
          const float sq = Y[data_index(i, i, k, d.subjects)] + Y[data_index(j, j, k, d.subjects)] -
                           2.0f * Y[data_index(i, j, k, d.subjects)];
          // Rounding, or products that no real configuration has, can make the square negative. It
          // then counts as distance 0 instead of giving a NaN root, and a NaN square also ends as
          // 0 because the comparison fails.
          d.dissimilarities[p++] = sq > 0.0f ? std::sqrt(sq) : 0.0f;
        }
    }
  }
  d.present = present_cells(ctx, d.subjects, d.stimuli);
  return d;
}

namespace {

// Turns NaN and the infinities into "no value", so the record holds either a finite number or
// nothing.
std::optional<float> defined(float v) { return std::isfinite(v) ? std::optional<float>(v) : std::nullopt; }

}  // namespace

// Works on the current pass and leaves its results in it: distance_fit for the agreement, then
// either stress or, when the fit could not be made, stress_refused. A pass without a solution is
// left untouched. The agreement is stored before the stress fit begins, so a refused fit does not
// lose it.
void distance_after_pass(ProblemScope& ctx, const StressOptions& stress, std::span<const float> Y, bool agreement,
                         int32_t starts, uint64_t seed) {
  result::PassResult* pass = ctx.pass();
  if (!pass || !pass->solution) return;
  const result::Solution& s = *pass->solution;
  // Without the agreement or the stress fit, only the missing cells: no
  // copy of the data is made.
  const bool distances = agreement || stress.fit;
  const stress::Data data =
      distances ? problem_data(ctx, Y)
                : stress::Data{ctx.par.NSIZE[0], ctx.par.NSIZE[1], {},
                               present_cells(ctx, ctx.par.NSIZE[0], ctx.par.NSIZE[1])};
  // The count is set only when this problem has a missing cell; otherwise the record keeps what it
  // held. Counting the zero flags, not the entries of ctx.missing, makes a cell named twice count
  // once.
  if (result::ProblemResult* problem = ctx.record; problem && !data.present.empty()) {
    int64_t filled = 0;
    for (uint8_t v : data.present) filled += v ? 0 : 1;
    problem->filled_cells = filled;
  }
  if (!distances) return;
  // The calls below get the solution's matrices as bare value arrays, so the row counts are
  // matched with the data first. Fewer than two stimuli leave no pair to measure. In either case
  // the pass is left without a distance fit or a stress fit.
  if (data.subjects < 1 || data.stimuli < 2 || s.stimuli.rows != data.stimuli || s.weights.rows != data.subjects)
    return;
  if (agreement) {
    const stress::Agreement g = stress::agreement(data, pass->DIM, s.stimuli.values, s.weights.values);
    result::DistanceFit& f = pass->distance_fit.emplace();
    f.stress = g.stress;
    f.correlation = defined(g.correlation);
    f.subject_stress = g.subject_stress;
    // One entry is pushed for every subject, with or without a value, so position still identifies
    // the subject.
    for (float v : g.subject_correlations) f.subject_correlations.push_back(defined(v));
  }

  if (!stress.fit) return;
  stress::Options o;
  o.transform = stress.transform == result::StressTransform::Ratio      ? stress::Transform::Ratio
                : stress.transform == result::StressTransform::Interval ? stress::Transform::Interval
                                                                            : stress::Transform::Ordinal;
  o.ties = stress.ties == result::StressTies::Primary ? stress::Ties::Primary : stress::Ties::Secondary;
  o.criterion = stress.criterion;
  o.max_iterations = stress.max_iterations;
  // The solution just reached serves as a start, so at least one start is run even when 0 is asked
  // for.
  const int32_t count = std::max(starts, 1);
  if (ctx.progress) {
    const int32_t problem = ctx.problem, DIM = pass->DIM;
    // ctx is held by reference, which is sound because the callback is used for the fit made
    // within this call. The other values are copied. The total number of starts goes out with
    // every report, so a listener can show "start 3 of 10".
    o.progress = [&ctx, problem, DIM, count](int32_t start, int32_t iteration, double value) {
      Progress p{problem, DIM, iteration, 0.0f};
      p.stress_start = start;
      p.stress_starts = count;
      p.stress = value;
      ctx.progress(p);
    };
  }
  std::unique_ptr<WorkerPool> pool;
  // Threads are created only where there is work to share: more than one subject or more than one
  // start. Otherwise the fit is handed a null pool.
  if (ctx.threads > 1 && (data.subjects > 1 || count > 1)) pool = std::make_unique<WorkerPool>(ctx.threads);
  stress::MultiFit multi;
  // Data or options that the fit rejects do not end the run: the message is kept as the reason and
  // pass->stress stays as it was. Other exceptions pass through to the caller. The result is read
  // only after the try block, once the fit has succeeded.
  try {
    const stress::Start given{pass->DIM, s.stimuli.values, s.weights.values};
    multi = stress::fit_starts(data, stress::recipe_starts(data, given, count, seed, ctx.problem), o, pool.get());
  } catch (const stress::DataError& e) {
    pass->stress_refused = e.what();
    return;
  } catch (const std::invalid_argument& e) {
    pass->stress_refused = e.what();
    return;
  }
  const stress::Fit& fit = multi.best;
  const auto ending = [](stress::Ending e) {
    return e == stress::Ending::Criterion        ? result::StressEnding::Criterion
           : e == stress::Ending::IterationLimit ? result::StressEnding::IterationLimit
                                                 : result::StressEnding::NoIterations;
  };
  // Created only now, after the fit has succeeded, so that a pass holding a stress solution holds
  // a complete one.
  result::StressSolution& r = pass->stress.emplace();
  r.transform = stress.transform;
  r.ties = stress.ties;
  r.iterations = fit.iterations;
  r.iteration_limit = stress.max_iterations;
  r.ending = ending(fit.ending);
  r.stress = fit.stress;
  r.subject_stress = fit.subject_stress;
  r.kept = multi.kept;
  r.near_best = multi.near_best;
  for (const stress::StartRecord& t : multi.starts)
    r.starts.push_back({t.start,
                        t.kind == stress::StartKind::Given       ? result::StressStartKind::Given
                        : t.kind == stress::StartKind::Classical ? result::StressStartKind::Classical
                                                                 : result::StressStartKind::Random,
                        t.iterations, ending(t.ending), t.stress});
  // The fit works in double and the record stores float, so the values are rounded here.
  const auto floats = [](const std::vector<double>& v) { return std::vector<float>(v.begin(), v.end()); };
  // The three matrices below that use P have a row per subject and a column per stimulus pair, in
  // the pair order of problem_data.
  const int32_t P = static_cast<int32_t>(stress::pair_count(data.stimuli));
  r.stimuli = result::Matrix(data.stimuli, pass->DIM);
  r.stimuli.values = floats(fit.stimuli);
  r.weights = result::Matrix(data.subjects, pass->DIM);
  r.weights.values = floats(fit.weights);
  r.dissimilarities = result::Matrix(data.subjects, P);
  r.dissimilarities.values = data.dissimilarities;
  // Missing cells are overwritten with NaN, so that a reader of the record cannot take the number
  // lying there for an observed one. The empty test comes first because present has no elements
  // when nothing is missing.
  for (size_t c = 0; c < r.dissimilarities.values.size(); ++c)
    if (!data.present.empty() && !data.present[c]) r.dissimilarities.values[c] = std::nanf("");
  r.distances = result::Matrix(data.subjects, P);
  r.distances.values = floats(fit.distances);
  r.disparities = result::Matrix(data.subjects, P);
  r.disparities.values = floats(fit.disparities);
}

}  // namespace talvoren
