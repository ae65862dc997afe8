// The judgements at the end of a run: the doubts about every problem's
// solutions and the verdict on its number of dimensions, from its record.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/analysis.h"

namespace talvoren {
namespace {

// Formats with a fixed number of decimals, so 0.98765 with 2 digits gives "0.99". The buffer holds
// 47 characters and the terminator; snprintf cuts longer text instead of overrunning it.
std::string fixed(double v, int digits) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

std::string dimensions(int32_t n) { return std::to_string(n) + (n == 1 ? " dimension" : " dimensions"); }

// The solutions of `p` that were reached, in pass order.
std::vector<const result::PassResult*> reached(const result::ProblemResult& p) {
  // The pointers refer into p.passes, so they hold only as long as that vector is neither resized
  // nor destroyed.
  std::vector<const result::PassResult*> out;
  for (const result::PassResult& pass : p.passes)
    if (pass.final_fit && pass.solution) out.push_back(&pass);
  return out;
}

// Null both when no split-half analysis was made and when it has no pass of this DIM. Callers
// treat the two alike.
const result::SplitHalfPass* halves_at(const result::ProblemResult& p, int32_t DIM) {
  if (!p.split_half) return nullptr;
  for (const result::SplitHalfPass& h : p.split_half->passes)
    if (h.DIM == DIM) return &h;
  return nullptr;
}

// The lowest congruence of the halves at a pass, or none when a half was
// not fitted.
std::optional<double> halves_floor(const result::SplitHalfPass& h) {
  // The empty test also protects the dereference below, as min_element of an empty range returns
  // its end.
  if (!h.vaf_first || !h.vaf_second || h.congruence.empty()) return std::nullopt;
  return *std::min_element(h.congruence.begin(), h.congruence.end());
}

// One and two dimensions are not judged by this measure and do not count as low. From three on, a
// missing value counts as low, just like one under the floor.
bool core_low(const result::PassResult& pass) {
  return pass.DIM >= 3 && (!pass.core_consistency || *pass.core_consistency < kCoreConsistencyFloor);
}

// No split at this DIM is no evidence against the pass, so it is not called unstable. A split in
// which a half could not be fitted is evidence against it.
bool halves_unstable(const result::ProblemResult& p, const result::PassResult& pass) {
  const result::SplitHalfPass* h = halves_at(p, pass.DIM);
  if (!h) return false;
  const std::optional<double> f = halves_floor(*h);
  return !f || *f < kHalvesFloor;
}

// Why the pass at DIM overfits, or "".
std::string overfit_reason(const result::ProblemResult& p, const result::PassResult& pass) {
  // Both tests may fail, and their reasons are then joined by a comma. An empty string is the
  // answer "does not overfit", on which the loop in doubts relies to stop.
  std::string why;
  if (core_low(pass))
    why = pass.core_consistency ? "core consistency " + fixed(*pass.core_consistency, 0) + "%"
                                : "no core consistency (dependent columns)";
  if (halves_unstable(p, pass)) {
    const std::optional<double> f = halves_floor(*halves_at(p, pass.DIM));
    why += (why.empty() ? "" : ", ") +
           (f ? "split halves agree at only " + fixed(*f, 2) + " on a dimension" : std::string("a half not fitted"));
  }
  return why;
}

// The most dimensions of a pass of `passes` that passes `ok`; 0: none.
template <class Ok>
int32_t most_passing(const std::vector<const result::PassResult*>& passes, Ok ok) {
  // Failures at fewer dimensions do not matter: if 1 and 3 pass and 2 does not, the answer is 3.
  int32_t most = 0;
  for (const result::PassResult* pass : passes)
    if (ok(*pass)) most = std::max(most, pass->DIM);
  return most;
}

}  // namespace

// First collects the evidence (solutions that fit worse, degenerate pairs, overfitted solutions),
// then words the warnings from it. The order matters: the advice in the early warnings already
// depends on lowest_doubt, which is known only after the overfitted solutions are found. Pointers
// into p are kept throughout, so p must not change meanwhile.
std::vector<result::Warning> doubts(const result::ProblemResult& p, int32_t number, const AnalysisOptions& options) {
  std::vector<result::Warning> out;
  const std::string head = "problem " + std::to_string(number) + ": ";
  const int32_t NSTIM = p.parameters.NSTIM;

  // More dimensions than the stimuli span.
  if (NSTIM >= 2 && p.parameters.MAXDIM >= NSTIM && !p.passes.empty())
    out.push_back({number, "dims_exceed_stimuli",
                   head + "MAXDIM " + std::to_string(p.parameters.MAXDIM) + " with " + std::to_string(NSTIM) +
                       " stimuli: " + std::to_string(NSTIM) + " stimuli span at most " + dimensions(NSTIM - 1) +
                       ", so the solutions of " + std::to_string(NSTIM) +
                       " dimensions or more are not determined; fit at most " + dimensions(NSTIM - 1),
                   {}});

  // The solutions that fit worse than one of fewer dimensions, each with
  // the best of those, and the degenerate pairs.
  struct Worse {
    const result::PassResult* more;
    const result::PassResult* fewer;
  };
  // Filled in pass order; the warning below spells out the first entry and only counts the rest.
  std::vector<Worse> worse;
  std::vector<std::pair<const result::PassResult*, const result::DimensionPair*>> cancel;
  std::vector<int32_t> local;  // DIMs of the solutions that look like local optima
  for (const result::PassResult& more : p.passes) {
    bool doubt = false;
    if (more.final_fit) {
      const result::PassResult* best = nullptr;
      // Every pass of fewer dimensions is compared, whatever the order of the passes, and the best
      // is kept. With VAF 0.70, 0.75 and 0.72 at 2, 3 and 4 dimensions, only the 4-dimensional
      // solution is doubted, against the 3-dimensional one. Equal VAF is no doubt.
      for (const result::PassResult& fewer : p.passes)
        if (fewer.DIM < more.DIM && fewer.final_fit && fewer.final_fit->vaf > more.final_fit->vaf &&
            (!best || fewer.final_fit->vaf > best->final_fit->vaf))
          best = &fewer;
      if (best) worse.push_back({&more, best}), doubt = true;
    }
    for (const result::DimensionPair& d : more.triple_products)
      if (d.degenerate) {
        cancel.emplace_back(&more, &d);
        doubt = true;
        break;  // the first pair of a solution stands for the others
      }
    // A DIM is noted once even if it both fits worse and has a degenerate pair.
    if (doubt) local.push_back(more.DIM);
  }
  // Both parts of the recipe are needed. When it has already been run, repeating the advice would
  // not help, so the warnings then point to fewer dimensions.
  const bool recipe_run = options.trust.starts >= kRecipeStarts && options.trust.rational_start;
  const auto is_local = [&](int32_t DIM) { return std::find(local.begin(), local.end(), DIM) != local.end(); };

  // The solutions that overfit: from the most dimensions down, each of low
  // core consistency or unstable halves, up to the first sound one (a
  // local optimum that more starts may mend first ends the run as well).
  std::vector<const result::PassResult*> down = reached(p);
  // Overfitting is looked for from the top, so the largest DIM must come first; p.passes itself
  // keeps its order.
  std::sort(down.begin(), down.end(), [](auto* a, auto* b) { return a->DIM > b->DIM; });
  std::vector<std::pair<const result::PassResult*, std::string>> overfit;
  for (const result::PassResult* pass : down) {
    // Before the recipe was run, a local optimum may owe its poor figures to its start and not to
    // too many dimensions, so nothing from there down is called overfitted.
    if (is_local(pass->DIM) && !recipe_run) break;
    std::string why = overfit_reason(p, *pass);
    if (why.empty()) break;
    overfit.emplace_back(pass, std::move(why));
  }
  // The most dimensions below every overfitted or undetermined solution.
  int32_t lowest_doubt = NSTIM >= 2 ? NSTIM : INT32_MAX;
  for (const auto& [pass, why] : overfit) lowest_doubt = std::min(lowest_doubt, pass->DIM);
  // Stays 0 when no fitted pass lies below the bound, which the texts below read as "none". Unlike
  // sound(), this count does not leave out local optima.
  int32_t supported = 0;
  for (const result::PassResult& pass : p.passes)
    if (pass.final_fit && pass.DIM < lowest_doubt) supported = std::max(supported, pass.DIM);

  // What to run: the recipe, unless it was run; else fewer dimensions.
  const auto sound = [&] {
    // Differs from supported by also passing over the suspected local optima, since this number is
    // offered as the solution to take instead.
    int32_t most = 0;  // the most dimensions of a solution without a doubt
    for (const result::PassResult& pass : p.passes)
      if (pass.final_fit && !is_local(pass.DIM) && pass.DIM < lowest_doubt) most = std::max(most, pass.DIM);
    return most;
  };
  const std::vector<std::string> recipe = {"--starts", std::to_string(kRecipeStarts), "--rational-start"};
  const auto advice = [&] {
    // Four outcomes: with the recipe already run, either the smaller solution or the statement
    // that none is free of doubt; otherwise a rerun, with the smaller solution as an alternative
    // if there is one.
    const int32_t n = sound();
    const std::string fewer = n > 0 ? "take the " + std::to_string(n) + "-dimensional solution" : "";
    if (recipe_run) return fewer.empty() ? std::string("no solution of this problem is free of doubt") : fewer + " instead";
    return "run again with --starts " + std::to_string(kRecipeStarts) + " --rational-start" +
           (fewer.empty() ? "" : ", or " + fewer);
  };
  const auto others = [](size_t n, const char* what) {
    return n == 0 ? std::string() : ", and so " + std::string(n == 1 ? "does " : "do ") + std::to_string(n) +
                                        (n == 1 ? " other " : " others ") + what;
  };

  if (!worse.empty()) {
    const Worse& w = worse.front();
    // The last field holds the arguments for a rerun. It is empty once the recipe was run, in
    // agreement with advice(), which then suggests no rerun.
    out.push_back({number, "vaf_order",
                   head + "the " + std::to_string(w.more->DIM) + "-dimensional solution fits worse (VAF " +
                       fixed(w.more->final_fit->vaf, 5) + ") than the " + std::to_string(w.fewer->DIM) +
                       "-dimensional one (VAF " + fixed(w.fewer->final_fit->vaf, 5) + ")" +
                       others(worse.size() - 1, "solution") + "; it is a local optimum; " + advice(),
                   recipe_run ? std::vector<std::string>{} : recipe});
  }
  if (!cancel.empty()) {
    // Only the first solution is spelled out. As each solution adds at most one pair to cancel,
    // its size less one is the number of other solutions concerned.
    const auto& [pass, d] = cancel.front();
    out.push_back({number, "degenerate",
                   head + "dimensions " + std::to_string(d->first) + " and " + std::to_string(d->second) +
                       " of the " + std::to_string(pass->DIM) +
                       "-dimensional solution cancel each other (triple product " + fixed(d->product, 2) + ")" +
                       (cancel.size() > 1 ? ", as do pairs of " + std::to_string(cancel.size() - 1) +
                                                (cancel.size() == 2 ? " other solution" : " other solutions")
                                          : std::string()) +
                       "; " + advice() +
                       (options.nonnegative_weights
                            ? std::string()
                            : "; --nonnegative-weights keeps every weight at or above zero, which rules this out"),
                   recipe_run ? std::vector<std::string>{} : recipe});
  }
  if (!overfit.empty()) {
    std::string which, why;
    // Builds the list from the most dimensions down. Overfitted solutions at 6, 5 and 4 give "6-,
    // 5- and 4-", completed below to "dimensional solutions overfit", and the reasons are
    // collected alongside, each with its DIM.
    for (size_t i = 0; i < overfit.size(); ++i) {
      const std::string dim = std::to_string(overfit[i].first->DIM);
      which += (i == 0 ? "" : i + 1 == overfit.size() ? " and " : ", ") + dim + "-";
      why += (i == 0 ? "" : "; ") + overfit[i].second + " at " + dim + "-D";
    }
    which += "dimensional solution" + std::string(overfit.size() == 1 ? " overfits" : "s overfit");
    out.push_back({number, "overfit",
                   head + "the " + which + " (" + why + "); " +
                       (supported > 0 ? "the data support " + dimensions(supported) + ": take the " +
                                            std::to_string(supported) + "-dimensional solution"
                                      : std::string("the data support none of the dimensions fitted")),
                   {}});
  }

  // Several starts that seldom agree on the best.
  if (p.starts && p.starts->runs.size() >= 2) {
    const int32_t n = static_cast<int32_t>(p.starts->runs.size());
    // Warns when fewer than half of the starts came near the best, in whole numbers to avoid
    // division: 2 of 5 warns (4 < 5), 2 of 4 does not.
    if (2 * p.starts->near_best < n) {
      // Suggests five times as many starts, at most 2048: 10 becomes 50, and 500 becomes 2048.
      std::vector<std::string> more = {"--starts", std::to_string(std::min<int32_t>(5 * n, 2048))};
      if (options.trust.rational_start) more.push_back("--rational-start");
      std::string run = "run again with";
      for (const std::string& m : more) run += " " + m;
      // Starts of a first pass that overfits do not mend it.
      const bool first_overfits =
          !p.passes.empty() && !overfit.empty() && overfit.front().first == &p.passes.front() && supported > 0;
      // overfit begins with the solution of most dimensions, so the smaller solution is offered
      // here only when the first pass is that one and a supported DIM exists. The arguments for
      // the rerun are given in either case.
      out.push_back({number, "starts_disagree",
                     head + "only " + std::to_string(p.starts->near_best) + " of the " + std::to_string(n) +
                         " starts ended within 1e-4 VAF of the best, which may not be the best there is; " +
                         (first_overfits ? "the data support " + dimensions(supported) + ": take the " +
                                               std::to_string(supported) + "-dimensional solution, or " + run
                                         : run),
                     more});
    }
  }

  // Stress fits cut short by the iteration limit, and stress fits whose
  // starts seldom agree on the best.
  std::vector<const result::PassResult*> limited, scattered;
  // The two tests are independent, so one pass can be in both lists and lead to both warnings.
  for (const result::PassResult& pass : p.passes) {
    if (!pass.stress) continue;
    if (pass.stress->ending == result::StressEnding::IterationLimit) limited.push_back(&pass);
    // With a single start there is nothing to agree with, so at least two are required; the test
    // is the same "fewer than half" as for the solution's own starts.
    const int32_t n = static_cast<int32_t>(pass.stress->starts.size());
    if (n >= 2 && 2 * pass.stress->near_best < n) scattered.push_back(&pass);
  }
  if (!limited.empty()) {
    const result::StressSolution& s = *limited.front()->stress;
    // One option sets the limit for every stress fit of the rerun, so it is derived from the
    // largest limit that was hit, not from that of the fit described in the text.
    int32_t limit = 0;
    for (const result::PassResult* pass : limited) limit = std::max(limit, pass->stress->iteration_limit);
    // Ten times the old limit, but no less than the default and no more than 2000000000, which
    // still fits an int32_t. The product is formed in 64 bits: a limit of 300000000 gives
    // 3000000000, too large for 32 bits, and is then cut to the cap.
    const int64_t more =
        std::min<int64_t>(std::max<int64_t>(int64_t{10} * limit, StressOptions{}.max_iterations), 2000000000);
    const std::vector<std::string> rerun = {"--stress-iterations", std::to_string(more)};
    out.push_back({number, "stress_limit",
                   head + "the stress fit of the " + std::to_string(limited.front()->DIM) +
                       "-dimensional solution stopped at its limit of " + std::to_string(s.iteration_limit) +
                       " iterations before its criterion was met (stress-1 " + fixed(s.stress, 6) + ")" +
                       others(limited.size() - 1, "stress fit") + "; it has not converged; run again with " +
                       rerun[0] + " " + rerun[1],
                   rerun});
  }
  if (!scattered.empty()) {
    // The figures come from the first scattered fit only, so the number of starts suggested is
    // five times that fit's count, again at most 2048.
    const result::StressSolution& s = *scattered.front()->stress;
    const int32_t n = static_cast<int32_t>(s.starts.size());
    std::vector<std::string> more = {"--starts", std::to_string(std::min<int32_t>(5 * n, 2048))};
    if (options.trust.rational_start) more.push_back("--rational-start");
    std::string run = "run again with";
    for (const std::string& m : more) run += " " + m;
    out.push_back({number, "stress_starts_disagree",
                   head + "only " + std::to_string(s.near_best) + " of the " + std::to_string(n) +
                       " starts of the stress fit of the " + std::to_string(scattered.front()->DIM) +
                       "-dimensional solution ended within 1e-4 stress-1 of the best" +
                       others(scattered.size() - 1, "stress fit") + ", which may not be the best there is; " + run,
                   more});
  }
  return out;
}

// Each kind of evidence names a number of dimensions, and the smallest becomes the verdict. Core
// consistency alone gives no verdict: cross-validation or split halves must be there too, and at
// least one solution must have been reached.
std::optional<result::DimensionVerdict> dimension_verdict(const result::ProblemResult& p) {
  const std::optional<result::CrossValidation>& cv = p.cross_validation;
  // A refused cross-validation counts as none. Requiring chosen_dim here is what allows it to be
  // dereferenced below.
  const bool with_cv = cv && cv->refused.empty() && cv->chosen_dim;
  const bool with_halves = p.split_half && !p.split_half->passes.empty();
  if (!with_cv && !with_halves) return std::nullopt;
  const std::vector<const result::PassResult*> passes = reached(p);
  if (passes.empty()) return std::nullopt;
  int32_t fewest = passes.front()->DIM, most = passes.front()->DIM;
  for (const result::PassResult* pass : passes) fewest = std::min(fewest, pass->DIM), most = std::max(most, pass->DIM);

  result::DimensionVerdict v;
  std::vector<std::string> said;
  if (with_cv) {
    v.structure = cv->structure;
    // Without structure the vote is 0. No other evidence can go below that, so cross-validation
    // then carries the verdict.
    v.cross_validation = cv->structure ? *cv->chosen_dim : 0;
    said.push_back(cv->structure ? "cross-validation chooses " + std::to_string(*cv->chosen_dim) +
                                       " (the fewest dimensions that beat equal distances within one "
                                       "standard error of the smallest prediction error)"
                                 : "cross-validation finds no DIM that predicts the left-out cells better than "
                                   "equal distances");
  }
  if (with_halves) {
    // Only solutions that were also split are considered. halves_unstable reports false for a DIM
    // without a split, so an unsplit solution would otherwise pass as stable.
    std::vector<const result::PassResult*> split;
    for (const result::PassResult* pass : passes)
      if (halves_at(p, pass->DIM)) split.push_back(pass);
    const int32_t n = most_passing(split, [&](const result::PassResult& pass) { return !halves_unstable(p, pass); });
    v.split_half = n;
    // The most dimensions among the split solutions, which may be fewer than the most fitted. It
    // decides whether the sentence can speak of disagreement above n.
    int32_t top = 0;
    for (const result::PassResult* pass : split) top = std::max(top, pass->DIM);
    said.push_back(n > 0 ? "the split halves agree (every congruence at least " + fixed(kHalvesFloor, 2) + ") at " +
                               std::to_string(n) + "-D" + (n == top ? ", the most fitted" : " and not above")
                         : "the split halves disagree at every DIM fitted");
  }
  // Below three dimensions core_low finds nothing to object to, so this evidence is used only if a
  // solution of three or more was reached.
  if (most >= 3) {
    // Solutions of one or two dimensions pass here without a figure. With 1 to 4 fitted and 3 and
    // 4 both low, n is 2; with only 3 and 4 fitted, n is 0.
    const int32_t n = most_passing(passes, [](const result::PassResult& pass) { return !core_low(pass); });
    v.core_consistency = n;
    // Shows the figure just above the last passing DIM, as the reader's reason for stopping there.
    // It stays empty when that DIM was not fitted or has no figure.
    std::string at;
    for (const result::PassResult* pass : passes)
      if (pass->DIM == n + 1 && pass->core_consistency) at = " (" + fixed(*pass->core_consistency, 0) + "% at " +
                                                             std::to_string(n + 1) + "-D)";
    said.push_back(n == 0 ? "the core consistency is below " + fixed(kCoreConsistencyFloor, 0) + "% at every DIM fitted"
                          : "the core consistency is " + fixed(kCoreConsistencyFloor, 0) + "% or more at " +
                                std::to_string(n) + "-D" + (n >= most ? ", the most fitted" : " and below it above" + at));
  }

  // The fewest dimensions any evidence supports, and the evidence that gives them.
  struct Said {
    const char* basis;
    const char* words;
    std::optional<int32_t> dims;
  } evidence[] = {{"cross_validation", "cross-validation", v.cross_validation},
                  {"split_half", "the split halves", v.split_half},
                  {"core_consistency", "the core consistency", v.core_consistency}};
  // The strict comparison lets the earlier entry win a tie, so the order of the table is an order
  // of preference. The carrier cannot be null after the loop: the check at the top guarantees
  // cross-validation or split halves, and each sets its number.
  const Said* carrier = nullptr;
  for (const Said& e : evidence)
    if (e.dims && (!carrier || *e.dims < *carrier->dims)) carrier = &e;
  // Evidence that was not available is skipped and does not count as disagreement.
  for (const Said& e : evidence)
    if (e.dims && *e.dims != *carrier->dims) v.agree = false;
  v.basis = carrier->basis;
  // The verdict must name a solution that exists. If the evidence says 1 but 2 to 5 were fitted,
  // DIM becomes 2, and the text adds that fewer may be enough.
  v.DIM = std::max(*carrier->dims, fewest);
  std::string joined;
  for (size_t i = 0; i < said.size(); ++i)
    joined += (i == 0 ? "" : i + 1 == said.size() ? " and " : ", ") + said[i];
  // basis is compared as a string, so the test does not hang on the address of a literal. In this
  // case DIM is merely the fewest fitted, and the text says that it stands for no structure.
  if (!v.structure && v.basis == std::string("cross_validation")) {
    v.text = "no structure to choose by: " + joined + "; the " + std::to_string(v.DIM) +
             "-dimensional solution stands for none";
  } else {
    v.text = "the data support " + dimensions(v.DIM) + ": " + joined;
    if (*carrier->dims < fewest) v.text += " (the fewest fitted; the data may support fewer)";
  }
  // Agreement is mentioned only when there are at least two statements to compare.
  if (said.size() > 1)
    v.text += v.agree ? "; the evidence agrees"
                      : std::string("; the evidence disagrees, and the verdict takes the fewest dimensions any of it "
                                    "supports, here those of ") + carrier->words;
  return v;
}

void judge(result::RunResult& run, const AnalysisOptions& options) {
  // Starting from an empty list lets a second call replace the earlier warnings instead of adding
  // to them.
  run.warnings.clear();
  for (size_t i = 0; i < run.problems.size(); ++i) {
    result::ProblemResult& p = run.problems[i];
    p.verdict = dimension_verdict(p);
    // Warnings number the problems from 1, while the vector counts from 0. They are appended
    // problem by problem, in the order doubts gives them.
    for (result::Warning& w : doubts(p, static_cast<int32_t>(i + 1), options)) run.warnings.push_back(std::move(w));
  }
}

}  // namespace talvoren
