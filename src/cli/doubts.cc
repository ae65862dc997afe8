// Doubts about a solution, found after the run from its result, and the
// command that answers each of them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace talvoren::cli {
namespace {

std::string writers_real(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

std::string vaf_text(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.5f", static_cast<double>(v));
  return buf;
}

// A word of a command as a POSIX shell reads it back.
std::string shell_word(const std::string& w) {
  if (!w.empty() && w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=./,:@%") ==
                        std::string::npos)
    return w;
  std::string q = "'";
  for (const char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The options that change no number, and those the advice replaces (the
// options of `extra` among them).
bool dropped(const std::string& a, bool& takes_value, const std::vector<std::string>& extra) {
  takes_value = false;
  if (a == "--quiet" || a == "--progress" || a == "--rational-start") return true;
  std::vector<std::string> valued = {"--threads", "--starts"};
  for (size_t e = 0; e < extra.size(); ++e) {
    if (extra[e].rfind("--", 0) != 0) continue;
    const bool flag = e + 1 == extra.size() || extra[e + 1].rfind("--", 0) == 0;
    if (flag && a == extra[e]) return true;
    if (!flag) valued.push_back(extra[e]);
  }
  for (const std::string& o : valued) {
    if (a == o) return takes_value = true;
    if (a.rfind(o + "=", 0) == 0) return true;
  }
  return false;
}

}  // namespace

std::string rerun_command(const std::vector<std::string>& args, const std::vector<std::string>& extra) {
  std::string cmd = "talvoren";
  for (const std::string& e : extra) cmd += " " + shell_word(e);
  bool skip = false;
  for (const std::string& a : args) {
    if (skip) {
      skip = false;
      continue;
    }
    bool takes_value = false;
    if (dropped(a, takes_value, extra)) {
      skip = takes_value;
      continue;
    }
    cmd += " " + shell_word(a);
  }
  return cmd;
}

std::vector<result::Warning> doubts(const result::ProblemResult& p, int32_t number, const BatchOptions& options) {
  std::vector<result::Warning> out;
  const std::string head = "problem " + std::to_string(number) + ": ";

  // The solutions that fit worse than one of fewer dimensions, each with
  // the best of those, and the degenerate pairs.
  struct Worse {
    const result::PassResult* more;
    const result::PassResult* fewer;
  };
  std::vector<Worse> worse;
  std::vector<std::pair<const result::PassResult*, const result::DimensionPair*>> cancel;
  std::vector<int32_t> doubtful;
  for (const result::PassResult& more : p.passes) {
    bool doubt = false;
    if (more.final_fit) {
      const result::PassResult* best = nullptr;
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
    if (doubt) doubtful.push_back(more.DIM);
  }

  // What to run: the recipe, unless it was run; else fewer dimensions.
  const auto advice = [&] {
    int32_t sound = 0;  // the most dimensions of a solution without a doubt
    for (const result::PassResult& pass : p.passes)
      if (pass.final_fit && std::find(doubtful.begin(), doubtful.end(), pass.DIM) == doubtful.end())
        sound = std::max(sound, pass.DIM);
    const std::string fewer = sound > 0 ? "take the " + std::to_string(sound) + "-dimensional solution" : "";
    if (options.trust.starts >= kRecipeStarts && options.trust.rational_start)
      return fewer.empty() ? std::string("no solution of this problem is free of doubt") : fewer + " instead";
    return "run " + rerun_command(options.args, {"--starts", std::to_string(kRecipeStarts), "--rational-start"}) +
           (fewer.empty() ? "" : ", or " + fewer);
  };
  const auto others = [](size_t n, const char* what) {
    return n == 0 ? std::string() : ", and so " + std::string(n == 1 ? "does " : "do ") + std::to_string(n) +
                                        (n == 1 ? " other " : " others ") + what;
  };

  if (!worse.empty()) {
    const Worse& w = worse.front();
    out.push_back({number, "vaf_order",
                   head + "the " + std::to_string(w.more->DIM) + "-dimensional solution fits worse (VAF " +
                       vaf_text(w.more->final_fit->vaf) + ") than the " + std::to_string(w.fewer->DIM) +
                       "-dimensional one (VAF " + vaf_text(w.fewer->final_fit->vaf) + ")" +
                       others(worse.size() - 1, "solution") + "; it is a local optimum; " + advice()});
  }
  if (!cancel.empty()) {
    const auto& [pass, d] = cancel.front();
    char product[32];
    std::snprintf(product, sizeof product, "%.2f", d->product);
    out.push_back({number, "degenerate",
                   head + "dimensions " + std::to_string(d->first) + " and " + std::to_string(d->second) +
                       " of the " + std::to_string(pass->DIM) +
                       "-dimensional solution cancel each other (triple product " + product + ")" +
                       (cancel.size() > 1 ? ", as do pairs of " + std::to_string(cancel.size() - 1) +
                                                (cancel.size() == 2 ? " other solution" : " other solutions")
                                          : std::string()) +
                       "; " + advice() +
                       (options.nonnegative_weights
                            ? std::string()
                            : "; --nonnegative-weights keeps every weight at or above zero, which rules this out")});
  }

  // Several starts that seldom agree on the best.
  if (p.starts && p.starts->runs.size() >= 2) {
    const int32_t n = static_cast<int32_t>(p.starts->runs.size());
    if (2 * p.starts->near_best < n) {
      std::vector<std::string> more = {"--starts", std::to_string(std::min<int32_t>(5 * n, 2048))};
      if (options.trust.rational_start) more.push_back("--rational-start");
      out.push_back({number, "starts_disagree",
                     head + "only " + std::to_string(p.starts->near_best) + " of the " + std::to_string(n) +
                         " starts ended within 1e-4 VAF of the best, which may not be the best there is; run " +
                         rerun_command(options.args, more)});
    }
  }

  // Stress fits cut short by the iteration limit, and stress fits whose
  // starts seldom agree on the best.
  std::vector<const result::PassResult*> limited, scattered;
  for (const result::PassResult& pass : p.passes) {
    if (!pass.stress) continue;
    if (pass.stress->ending == result::StressEnding::IterationLimit) limited.push_back(&pass);
    const int32_t n = static_cast<int32_t>(pass.stress->starts.size());
    if (n >= 2 && 2 * pass.stress->near_best < n) scattered.push_back(&pass);
  }
  if (!limited.empty()) {
    const result::StressSolution& s = *limited.front()->stress;
    int32_t limit = 0;
    for (const result::PassResult* pass : limited) limit = std::max(limit, pass->stress->iteration_limit);
    const int64_t more = std::min<int64_t>(std::max<int64_t>(int64_t{10} * limit, StressOptions{}.max_iterations), 2000000000);
    out.push_back({number, "stress_limit",
                   head + "the stress fit of the " + std::to_string(limited.front()->DIM) +
                       "-dimensional solution stopped at its limit of " + std::to_string(s.iteration_limit) +
                       " iterations before its criterion was met (stress-1 " + writers_real(s.stress) + ")" +
                       others(limited.size() - 1, "stress fit") + "; it has not converged; run " +
                       rerun_command(options.args, {"--stress-iterations", std::to_string(more)})});
  }
  if (!scattered.empty()) {
    const result::StressSolution& s = *scattered.front()->stress;
    const int32_t n = static_cast<int32_t>(s.starts.size());
    std::vector<std::string> more = {"--starts", std::to_string(std::min<int32_t>(5 * n, 2048))};
    if (options.trust.rational_start) more.push_back("--rational-start");
    out.push_back({number, "stress_starts_disagree",
                   head + "only " + std::to_string(s.near_best) + " of the " + std::to_string(n) +
                       " starts of the stress fit of the " + std::to_string(scattered.front()->DIM) +
                       "-dimensional solution ended within 1e-4 stress-1 of the best" +
                       others(scattered.size() - 1, "stress fit") + ", which may not be the best there is; run " +
                       rerun_command(options.args, more)});
  }
  return out;
}

}  // namespace talvoren::cli
