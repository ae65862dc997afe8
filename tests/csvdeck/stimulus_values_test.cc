// The properties and target files: rows by stimulus name or number, in any
// order, missing values in every spelling, decimal commas, and every fault
// named with its place.
#include <gtest/gtest.h>

#include <cmath>

#include "csvdeck/csvdeck.h"

namespace talvoren::csvdeck {
namespace {

Labels stimuli(std::vector<std::string> names) {
  Labels l;
  l.stimuli = std::move(names);
  return l;
}

TEST(StimulusValues, ByNameOrNumberInAnyOrderWithMissingValues) {
  const Labels labels = stimuli({"water", "tea", "2", "cola"});
  // "2" is the third stimulus's name, so the name wins over the number;
  // 4 is a number (no label is called "4"); rows may end early.
  const StimulusValues v = parse_stimulus_values(
      "\xEF\xBB\xBF" "drink,sugar,price\r\ncola,35,1.8\r\n2,,NA\r\nwater,0,.\r\ntea,0.5\r\n", "p.csv", labels,
      "properties file");
  EXPECT_EQ(v.names, (std::vector<std::string>{"sugar", "price"}));
  ASSERT_EQ(v.rows, 4);
  const auto at = [&](int32_t stimulus, int32_t c) { return v.values[(stimulus - 1) * 2 + c]; };
  EXPECT_EQ(at(4, 0), 35.0);
  EXPECT_EQ(at(4, 1), 1.8);
  EXPECT_TRUE(std::isnan(at(3, 0)) && std::isnan(at(3, 1)));
  EXPECT_EQ(at(1, 0), 0.0);
  EXPECT_TRUE(std::isnan(at(1, 1)));
  EXPECT_EQ(at(2, 0), 0.5);
  EXPECT_TRUE(std::isnan(at(2, 1)));

  // Without labels, by number; a semicolon file with decimal commas; a
  // stimulus left out has every value missing.
  const StimulusValues n = parse_stimulus_values("s;a\n3;1,5\n1;-2\n", "t.csv", Labels{}, "target file");
  ASSERT_EQ(n.rows, 3);
  ASSERT_EQ(n.values.size(), 3u);
  EXPECT_EQ(n.values[0], -2.0);
  EXPECT_TRUE(std::isnan(n.values[1]));
  EXPECT_EQ(n.values[2], 1.5);
}

TEST(StimulusValues, FaultsNameTheFileLineAndColumn) {
  const Labels labels = stimuli({"water", "tea"});
  const struct {
    const char* text;
    const Labels* labels;
    const char* message;
  } cases[] = {
      {"", &labels, "p.csv: the properties file is empty: it needs a header row"},
      {"drink,a\n", &labels, "p.csv: the properties file gives no stimulus"},
      {"drink,,b\nwater,1,2\n", &labels, "p.csv: line 1, column 2: the column has no name"},
      {"drink,a\nwater,1e999\n", &labels, "p.csv: line 2, column 2: the value of \"a\" for \"water\" is not a finite number: \"1e999\""},
      {"drink,a\nwater,1\n\nmilk,2\n", &labels,
       "p.csv: line 4, column 1: \"milk\" is neither a stimulus name of the labels nor a stimulus number"},
      {"drink,a\n0,1\n", nullptr,
       "p.csv: line 2, column 1: \"0\" is not a stimulus number (1 to 9999), and no labels file names the stimuli"},
      {"drink,a\n\"1\",1\n1,2\n", nullptr, "p.csv: line 3, column 1: stimulus 1 is given again (first on line 2)"},
      {"drink,a,b,c\nwater,1,2,3\n", &labels, "p.csv: line 1, column 4: more than 2 columns"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_stimulus_values(c.text, "p.csv", c.labels ? *c.labels : Labels{}, "properties file", 2);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace talvoren::csvdeck
