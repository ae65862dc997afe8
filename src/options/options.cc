// The check of the analysis options and the nearest of mistyped names.
#include "options/options.h"

#include <algorithm>
#include <cmath>

namespace talvoren {
namespace {

std::string table_error(const StimulusTable& t, std::string_view what, std::string_view columns) {
  // Names without values, or values without names, are refused; with both empty there is no table,
  // and it is accepted whatever `rows` says.
  if (t.names.empty() != t.values.empty())
    return "the " + std::string(what) + " values need " + std::string(columns) + ", and the " +
           std::string(columns) + " values";
  if (t.names.empty()) return "";
  // The sign is tested first because a negative `rows` would wrap to a huge number in the cast.
  // With 3 rows and 2 names, exactly 6 values pass.
  if (t.rows < 0 || t.values.size() != static_cast<size_t>(t.rows) * t.names.size())
    return "the " + std::string(what) + " values (" + std::to_string(t.values.size()) + ") are not " +
           std::to_string(t.rows) + " whole rows of " + std::to_string(t.names.size()) + " " + std::string(columns);
  // Tests for infinity rather than for finiteness, since NaN is a legal value here.
  for (double v : t.values)
    if (std::isinf(v)) return "a " + std::string(what) + " value is infinite (NaN marks a missing one)";
  return "";
}

}  // namespace

// Returns the first fault found, so the order of the tests decides which message a user sees when
// several options are wrong.
std::string options_error(const AnalysisOptions& o) {
  using L = AnalysisLimits;
  const TrustOptions& t = o.trust;
  if (t.starts < 1) return "the number of starts must be at least 1 (it is " + std::to_string(t.starts) + ")";
  if (t.starts > L::max_starts)
    return "the number of starts must be at most " + std::to_string(L::max_starts) +
           ", the distinct starts of the generator (it is " + std::to_string(t.starts) + ")";
  if (t.bootstrap < 0)
    return "the number of bootstrap resamples must be 0 or more (it is " + std::to_string(t.bootstrap) + ")";
  if (t.bootstrap > L::max_bootstrap)
    return "the number of bootstrap resamples must be at most " + std::to_string(L::max_bootstrap) + " (it is " +
           std::to_string(t.bootstrap) + ")";
  if (o.cv.folds != 0 && (o.cv.folds < 2 || o.cv.folds > L::max_folds))
    return "the number of folds must be 0 (none) or from 2 to " + std::to_string(L::max_folds) + ", not " +
           std::to_string(o.cv.folds);
  const StressOptions& s = o.stress;
  // The negated comparison also refuses NaN, for which >= is false; isfinite() then refuses
  // infinity.
  if (!(s.criterion >= 0.0) || !std::isfinite(s.criterion))
    return "the stress criterion must be a finite number 0 or more";
  if (s.max_iterations < 0)
    return "the stress iteration limit must be 0 or more, not " + std::to_string(s.max_iterations);
  if (s.ties == result::StressTies::Secondary && s.transform != result::StressTransform::Ordinal)
    return "secondary ties apply to the ordinal transformation only";
  const InterpretOptions& i = o.interpret;
  if (i.permutations < 0 || i.permutations > L::max_permutations)
    return "the permutations must be from 0 to " + std::to_string(L::max_permutations) + ", not " +
           std::to_string(i.permutations);
  if (std::string f = table_error(i.properties, "property", "property names"); !f.empty()) return f;
  // Tested before the table's shape, so a target with 17 names is reported as too wide even if its
  // values do not fill its rows either.
  if (i.target.names.size() > static_cast<size_t>(L::max_target_dimensions))
    return "the target dimensions must be from 0 to " + std::to_string(L::max_target_dimensions) + ", not " +
           std::to_string(i.target.names.size());
  return table_error(i.target, "target", "dimensions");
}

bool stress_settings_unused(const AnalysisOptions& o) {
  // Comparing with a default-constructed object keeps this test in step with the defaults declared
  // in the header.
  const StressOptions d;
  const StressOptions& s = o.stress;
  return !s.fit && o.cv.folds == 0 &&
         (s.transform != d.transform || s.ties != d.ties || s.criterion != d.criterion ||
          s.max_iterations != d.max_iterations);
}

// Works on its own copy and only raises the count: with the rational start 1 becomes 2, while 5
// stays 5. It would also lift 0 to 2, so options_error() has to see the options before this to
// refuse such a count.
AnalysisOptions settled(AnalysisOptions options) {
  if (options.trust.rational_start) options.trust.starts = std::max(options.trust.starts, 2);
  return options;
}

size_t edit_distance(std::string_view a, std::string_view b) {
  // One row replaces the full table: after step i, row[j] is the distance from the first i bytes
  // of `a` to the first j of `b`. The extra entry is for the empty prefix, which costs j
  // insertions.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous row's entry for j - 1, which the row itself loses as it is overwritten
    // from the left.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      // The three candidates are a deletion, an insertion, and a substitution that is free when
      // the bytes match. "cat" to "cut" gives 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

std::string nearest_name(std::string_view word, std::span<const std::string> known) {
  std::string best;
  // Starts one above the largest accepted distance: a 5-byte word gives max(2, 1) + 1 = 3, so at
  // most 2 edits, and a 12-byte word gives 5, so at most 4.
  size_t fewest = std::max<size_t>(2, word.size() / 3) + 1;
  // The strict comparison tightens the bound with each better name and keeps the earlier one on a
  // tie; if no name gets under it, `best` stays empty.
  for (const std::string& name : known)
    if (const size_t d = edit_distance(word, name); d < fewest) fewest = d, best = name;
  return best;
}

}  // namespace talvoren
