// The options subsystem: the names of the result's enums, the one check of
// the options, and the nearest of a mistyped name.
#include "options/options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace talvoren {
namespace {

// Every value has one name, every name parses back to its value, no two
// values share a name, and a name differently spelled is none.
template <typename E>
void names_round_trip(size_t count) {
  // The expected count comes from the caller and not from the table, so a name added to the table
  // or dropped from it fails until the number in the calling test is changed too.
  const auto& table = Names<E>::table;
  // A failed ASSERT returns from this helper only; the calling test goes on with its next enum.
  ASSERT_EQ(table.size(), count);
  std::set<std::string> seen;
  for (size_t i = 0; i < table.size(); ++i) {
    // The value is rebuilt from its position, so the check holds only while the enumerators count
    // up from 0 without gaps and the table lists them in that order.
    const E value = static_cast<E>(static_cast<int>(i));
    EXPECT_EQ(table[i].value, value) << "the table is in the enum's order";
    const std::string name = name_of(value);
    // insert gives false in second when the name is already in the set, which is how two values
    // sharing a name are found.
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_EQ(parse_name<E>(name), value) << name;
    std::string upper = name;
    // The cast to unsigned char matters because toupper is undefined for a negative char. A name
    // without any lower-case letter would come out unchanged, still parse, and fail the next
    // check.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(parse_name<E>(upper).has_value()) << upper;
    EXPECT_FALSE(parse_name<E>(name + " ").has_value());
  }
  EXPECT_EQ(names_of<E>().size(), count);
  EXPECT_FALSE(parse_name<E>("").has_value());
}

TEST(Names, EveryEnumRoundTrips) {
  names_round_trip<result::StressTransform>(3);
  names_round_trip<result::StressTies>(2);
  names_round_trip<result::StressEnding>(3);
  names_round_trip<result::StressStartKind>(3);
  names_round_trip<result::Termination>(4);
  names_round_trip<result::Outcome>(4);
}

// The names the result files and the bindings have always shown.
TEST(Names, AreThoseTheFilesShow) {
  // The text need not follow the enumerator: Given is shown as "solution", so a name cannot be
  // derived from the identifier.
  EXPECT_STREQ(name_of(result::StressStartKind::Given), "solution");
  EXPECT_STREQ(name_of(result::Termination::NotReached), "not_reached");
  EXPECT_STREQ(name_of(result::StressEnding::IterationLimit), "iteration_limit");
  EXPECT_STREQ(name_of(result::Outcome::Unfinished), "unfinished");
  // The whole list is compared, so the order of the names is fixed here as well as their spelling.
  EXPECT_EQ(names_of<result::StressTransform>(), (std::vector<std::string>{"ratio", "interval", "ordinal"}));
  // Checked while compiling: parse_name has to stay usable in a constant expression, or this file
  // no longer builds.
  static_assert(parse_name<result::StressTies>("secondary") == result::StressTies::Secondary);
}

TEST(Options, TheCheckNamesTheFirstWrongField) {
  // Each case starts from fresh defaults and applies one change, so no case inherits a setting
  // from another.
  const auto with = [](auto change) {
    AnalysisOptions o;
    change(o);
    return options_error(o);
  };
  // The defaults must pass first; otherwise an error in the cases below could come from them and
  // not from the change.
  EXPECT_EQ(options_error(AnalysisOptions{}), "");
  struct Case {
    const char* name;
    std::string error;
    const char* starts_with;  // "" : accepted
  };
  const Case cases[] = {
      {"no starts", with([](AnalysisOptions& o) { o.trust.starts = 0; }),
       "the number of starts must be at least 1 (it is 0)"},
      {"2048 starts", with([](AnalysisOptions& o) { o.trust.starts = 2048; }), ""},
      {"2049 starts", with([](AnalysisOptions& o) { o.trust.starts = 2049; }), "the number of starts must be at most 2048"},
      {"negative bootstrap", with([](AnalysisOptions& o) { o.trust.bootstrap = -1; }),
       "the number of bootstrap resamples must be 0 or more"},
      {"huge bootstrap", with([](AnalysisOptions& o) { o.trust.bootstrap = 16777216; }),
       "the number of bootstrap resamples must be at most 16777215"},
      {"one fold", with([](AnalysisOptions& o) { o.cv.folds = 1; }), "the number of folds must be 0 (none) or from 2"},
      {"two folds", with([](AnalysisOptions& o) { o.cv.folds = 2; }), ""},
      {"negative criterion", with([](AnalysisOptions& o) { o.stress.criterion = -1e-9; }),
       "the stress criterion must be a finite number 0 or more"},
      {"NaN criterion", with([](AnalysisOptions& o) { o.stress.criterion = std::nan(""); }),
       "the stress criterion must be a finite number 0 or more"},
      {"negative stress limit", with([](AnalysisOptions& o) { o.stress.max_iterations = -1; }),
       "the stress iteration limit must be 0 or more, not -1"},
      {"secondary ties of ratio", with([](AnalysisOptions& o) { o.stress.ties = result::StressTies::Secondary; }),
       "secondary ties apply to the ordinal transformation only"},
      {"secondary ties of ordinal", with([](AnalysisOptions& o) {
         // Both fields are set, since ties alone are refused in the case above, where the
         // transformation keeps its default.
         o.stress.ties = result::StressTies::Secondary;
         o.stress.transform = result::StressTransform::Ordinal;
       }),
       ""},
      {"too many permutations", with([](AnalysisOptions& o) { o.interpret.permutations = 1000001; }),
       "the permutations must be from 0 to 1000000"},
      {"properties short of a row", with([](AnalysisOptions& o) {
         // Two rows of two names need 4 values; only 3 are given.
         o.interpret.properties = StimulusTable{{"a", "b"}, 2, {1, 2, 3}};
       }),
       "the property values (3) are not 2 whole rows of 2 property names"},
      {"values without names", with([](AnalysisOptions& o) { o.interpret.properties.values = {1}; }),
       "the property values need property names"},
      {"an infinite target", with([](AnalysisOptions& o) {
         // One name and two rows need two values, so the shape is right and only the infinity is
         // left to refuse.
         o.interpret.target = StimulusTable{{"dimension 1"}, 2, {1, std::numeric_limits<double>::infinity()}};
       }),
       "a target value is infinite"},
      {"a missing target value", with([](AnalysisOptions& o) {
         // NaN stands for a missing target value and is accepted here, unlike the NaN criterion
         // above.
         o.interpret.target = StimulusTable{{"dimension 1"}, 2, {1, std::nan("")}};
       }),
       ""},
      {"17 target dimensions", with([](AnalysisOptions& o) { o.interpret.target.names.resize(17); }),
       "the target dimensions must be from 0 to 16, not 17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty prefix matches any error, so accepted cases are compared for equality. For the
    // others, rfind from position 0 matches at the start only, which lets a message go on after
    // the expected text.
    if (*c.starts_with == '\0')
      EXPECT_EQ(c.error, "");
    else
      EXPECT_EQ(c.error.rfind(c.starts_with, 0), 0u) << c.error;
  }
}

TEST(Options, StressSettingsWithoutAStressFitAreUnused) {
  AnalysisOptions o;
  EXPECT_FALSE(stress_settings_unused(o));
  o.stress.transform = result::StressTransform::Ordinal;
  EXPECT_TRUE(stress_settings_unused(o));
  o.cv.folds = 3;  // cross-validation fits by the stress fit
  EXPECT_FALSE(stress_settings_unused(o));
  // Folds go back to 0 so that the stress fit alone is what puts the settings to use.
  o.cv.folds = 0;
  o.stress.fit = true;
  EXPECT_FALSE(stress_settings_unused(o));
  // Fresh options show that an iteration limit counts as a stress setting by itself, with the
  // transformation left at its default.
  AnalysisOptions limit;
  limit.stress.max_iterations = 10;
  EXPECT_TRUE(stress_settings_unused(limit));
}

TEST(Options, TheRationalStartIsStartTwo) {
  AnalysisOptions o;
  EXPECT_EQ(settled(o).trust.starts, 1);
  o.trust.rational_start = true;
  EXPECT_EQ(settled(o).trust.starts, 2);
  // The rational start raises the count only as far as it needs: 1 becomes 2, while 20 stays 20.
  o.trust.starts = 20;
  EXPECT_EQ(settled(o).trust.starts, 20);
}

TEST(NearestName, FindsTheNameMeantWithinAThirdOfTheWord) {
  const std::vector<std::string> known = {"bootstrap", "seed", "starts", "split-half", "stress-iterations"};
  struct Case {
    const char* word;
    const char* meant;
  };
  // "sed" is one edit from "seed", just a third of its three letters, while "xyz" is further than
  // that from every known name. An empty meant says that no name is near enough.
  const Case cases[] = {
      {"botstrap", "bootstrap"},  {"bootstarp", "bootstrap"}, {"sed", "seed"},
      {"start", "starts"},        {"stress-iteration", "stress-iterations"},
      {"xyz", ""},                {"permutations", ""},       {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(nearest_name(c.word, known), c.meant) << c.word;
  // Three edits: k to s, e to i, and a g added at the end.
  EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
  EXPECT_EQ(edit_distance("", "abc"), 3u);
  EXPECT_EQ(edit_distance("same", "same"), 0u);
}

}  // namespace
}  // namespace talvoren
