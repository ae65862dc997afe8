// The options of an analysis: one public type that the command line, the
// library, Python and R fill and that the run itself reads, the one check
// of them every front end uses, and the table of (enum, name) pairs by
// which every writer and binding spells the result model's enums. Installed
// as <talvoren/options.h>; it depends on the result model and the standard
// library only.
//
// What a deck's parameter cards or a FitRequest give (dimensions, the
// iteration limit, the random start's seed) is not here: it is the
// problem's, not the analysis's. The defaults here are the classic run:
// its report and punch bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The result model: in the source tree the result subsystem's header;
// installed, <talvoren/result.h> beside this one.
#if __has_include("../result/result.h")
#include "../result/result.h"
#else
#include "result.h"
#endif

namespace talvoren {

// The ranges of the options, the same for every front end (options_error).
struct AnalysisLimits {
  static constexpr int32_t max_starts = 2048;           // the classic generator's distinct starts
  static constexpr int32_t max_bootstrap = 0xFFFFFF;    // 16777215 resamples
  static constexpr int32_t max_folds = 1000000;         // cross-validation folds
  static constexpr int32_t max_permutations = 1000000;  // of the interpretation
  static constexpr int32_t max_target_dimensions = 16;  // columns of a target
};

// What a run does beyond the classic program (src/trust). The defaults are
// the classic run: its report and punch bytes.
struct TrustOptions {
  int32_t starts = 1;       // starts of every problem's first pass, 1 to 2048; 1: the classic start
  int32_t bootstrap = 0;    // resamples of the subjects per pass, 0 to 16777215; 0: none
  uint64_t seed = 1;        // seed of the resampling generator (never the classic one)
  bool split_half = false;  // fit two random halves of the subjects at every pass
  // Start 2 of the first pass: the principal axes of the subjects' mean
  // scalar products (settled() makes the starts at least 2).
  bool rational_start = false;
};

// The distance-based fit after every pass (src/stress). The agreement of
// the distances with the dissimilarities is recorded with the diagnostics
// (AnalysisOptions::diagnostics); the stress fit only when asked for.
struct StressOptions {
  bool fit = false;
  // The transformation and ties of the stress fit's and of the
  // cross-validation's fits; secondary ties with the ordinal one only.
  result::StressTransform transform = result::StressTransform::Ratio;
  result::StressTies ties = result::StressTies::Primary;
  double criterion = 1e-8;          // relative decrease of raw stress that ends a fit, in double; finite, >= 0
  int32_t max_iterations = 200000;  // of every start; >= 0
};

// Cross-validation over cells after every pass (src/cv): 2 to 1000000
// folds; 0: none.
struct CrossValidationOptions {
  int32_t folds = 0;
};

// Values given per stimulus by a front end (a properties or a target
// file): `rows` stimuli by number, one column per name, values[(i - 1) x
// names.size() + c] for stimulus i and column c; NaN where missing. A
// stimulus beyond `rows` has every value missing.
struct StimulusTable {
  std::vector<std::string> names;
  int32_t rows = 0;
  std::vector<double> values;
  bool empty() const { return names.empty(); }
};

// The interpretation of every pass's solution (src/interpret): the stress
// per point and the private spaces always; the rest when asked for.
struct InterpretOptions {
  StimulusTable properties;  // fitted into every stimulus space; empty: none
  StimulusTable target;      // the hypothesised configuration; empty: none
  // Permutations of the property fitting's p-values and of the permutation
  // test of the fit, 0 to 1000000 (0: neither), seeded by trust.seed.
  int32_t permutations = 0;
};

// What a run computes beyond the classic passes. The run is handed them
// (RunOptions) and passes them on to the steps that need them; the
// context does not carry them. The defaults are the classic run.
struct AnalysisOptions {
  TrustOptions trust;  // many starts, resampling and diagnostics; see src/trust/trust.h
  StressOptions stress;
  CrossValidationOptions cv;  // its seed is trust.seed
  // The subject weights of the fitting constrained to be >= 0 (every fit
  // of the run: passes, starts, resamples); false: the classic fit.
  bool nonnegative_weights = false;
  InterpretOptions interpret;  // its seed is trust.seed
  // The diagnostics of every pass that only the result model shows (JSON,
  // CSV, the web report, the library's and the bindings' results): the core
  // consistency and the agreement of the distances with the
  // dissimilarities. false leaves out the agreement (distance_fit none) and
  // the core consistency of the solutions of fewer than three dimensions
  // (those of three or more the run's judgement reads), and the
  // dissimilarities as read are not kept unless the stress fit or
  // cross-validation asks for them; nothing printed changes. The batch
  // program sets it only when it writes one of those files or the figures.
  bool diagnostics = true;
};

// What is wrong with `options`, in one line, or "" when every front end and
// the run accept them: starts from 1 to 2048, bootstrap from 0 to 16777215,
// folds 0 or 2 to 1000000, the stress criterion finite and 0 or more, its
// iteration limit 0 or more, secondary ties only with the ordinal
// transformation, permutations from 0 to 1000000, tables whose values fill
// `rows` rows of their names (a target of 1 to 16 columns) and hold no
// infinity. What a problem adds (too few subjects for the bootstrap or the
// split halves, more folds than its cells) is the problem's check.
std::string options_error(const AnalysisOptions& options);

// Whether the stress fit's settings (transform, ties, criterion, iteration
// limit) differ from their defaults while nothing runs a stress fit:
// neither stress.fit nor cross-validation (whose fits are stress fits).
// Such settings would change nothing; the front ends refuse them.
bool stress_settings_unused(const AnalysisOptions& options);

// `options` as the run takes them: with the rational start, at least 2
// starts (the rational start is start 2). Every front end hands the run
// these.
AnalysisOptions settled(AnalysisOptions options);

// ---------------------------------------------------------------------------
// The names of the result model's enums: one (value, name) pair per value,
// the names that JSON, CSV, the web report, Python and R show and that the
// command line, Python and R take as option values.

template <typename E>
struct NamePair {
  E value;
  std::string_view name;
};

template <typename E>
struct Names;  // Names<E>::table: every value of E with its name

template <>
struct Names<result::StressTransform> {
  static constexpr std::array<NamePair<result::StressTransform>, 3> table{{
      {result::StressTransform::Ratio, "ratio"},
      {result::StressTransform::Interval, "interval"},
      {result::StressTransform::Ordinal, "ordinal"},
  }};
};

template <>
struct Names<result::StressTies> {
  static constexpr std::array<NamePair<result::StressTies>, 2> table{{
      {result::StressTies::Primary, "primary"},
      {result::StressTies::Secondary, "secondary"},
  }};
};

template <>
struct Names<result::StressEnding> {
  static constexpr std::array<NamePair<result::StressEnding>, 3> table{{
      {result::StressEnding::Criterion, "criterion"},
      {result::StressEnding::IterationLimit, "iteration_limit"},
      {result::StressEnding::NoIterations, "no_iterations"},
  }};
};

template <>
struct Names<result::StressStartKind> {
  static constexpr std::array<NamePair<result::StressStartKind>, 3> table{{
      {result::StressStartKind::Given, "solution"},
      {result::StressStartKind::Classical, "classical"},
      {result::StressStartKind::Random, "random"},
  }};
};

template <>
struct Names<result::Termination> {
  static constexpr std::array<NamePair<result::Termination>, 4> table{{
      {result::Termination::NotReached, "not_reached"},
      {result::Termination::Criterion, "criterion"},
      {result::Termination::IterationLimit, "iteration_limit"},
      {result::Termination::NoIterations, "no_iterations"},
  }};
};

template <>
struct Names<result::Outcome> {
  static constexpr std::array<NamePair<result::Outcome>, 4> table{{
      {result::Outcome::Unfinished, "unfinished"},
      {result::Outcome::Normal, "normal"},
      {result::Outcome::Stopped, "stopped"},
      {result::Outcome::Fatal, "fatal"},
  }};
};

// The name of `value`; every value has one (a value outside the enum, only
// a cast can make, gives the first name).
template <typename E>
constexpr const char* name_of(E value) {
  for (const NamePair<E>& p : Names<E>::table)
    if (p.value == value) return p.name.data();
  return Names<E>::table[0].name.data();
}

// The value named `name` (exactly, case and all), or none.
template <typename E>
constexpr std::optional<E> parse_name(std::string_view name) {
  for (const NamePair<E>& p : Names<E>::table)
    if (p.name == name) return p.value;
  return std::nullopt;
}

// Every name of E, in the enum's order.
template <typename E>
std::vector<std::string> names_of() {
  std::vector<std::string> all;
  for (const NamePair<E>& p : Names<E>::table) all.emplace_back(p.name);
  return all;
}

// ---------------------------------------------------------------------------
// Names that a user mistyped.

// Edits (insertions, deletions, substitutions) that make `a` into `b`.
size_t edit_distance(std::string_view a, std::string_view b);

// The name of `known` nearest to `word` (the first of the fewest edits),
// when it is fewer than max(2, |word| / 3) + 1 edits away; else "". The
// command line's "did you mean" of an option and Python's of a keyword.
std::string nearest_name(std::string_view word, std::span<const std::string> known);

}  // namespace talvoren
