// The interpretation from the command line: properties, target and the
// permutation test of the drinks example, and bad files refused before the
// run.
#include <nlohmann/json.hpp>

#include <cmath>
#include <numeric>

#include "harness.h"

namespace talvoren::e2e {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Puts the drinks study into the scratch directory under its own file names, because run_command
// changes into that directory and the tests name their files relative to it. No command line here
// names the labels file; it only lies beside the deck, under the deck's name plus .labels.csv.
void copy_drinks(const Scratch& s) {
  const fs::path from = fs::path(TALVOREN_SOURCE_DIR) / "examples" / "drinks";
  for (const char* f : {"deck.txt", "deck.txt.labels.csv", "properties.csv", "target.csv"})
    spit(s.dir() / f, slurp(from / f));
}

TEST(Interpretation, DrinksRecoverTheirPlantedPropertiesAndTarget) {
  Scratch s;
  copy_drinks(s);
  // The trailing space matters: each run appends its own --threads option to this string.
  const std::string args =
      "deck.txt -o report.txt --json r.json --csv tables --properties properties.csv --target target.csv "
      "--permutations 99 --figures figures --quiet ";
  ASSERT_EQ(s.run_command(args + "--threads 1").status, 0) << slurp(s.dir() / "err");
  // Both runs write to the same file names, so the first run's output has to be read before the
  // second overwrites it.
  const std::string one = slurp(s.dir() / "r.json"), report = slurp(s.dir() / "report.txt");
  ASSERT_EQ(s.run_command(args + "--threads 4").status, 0);
  // Compared byte for byte, so nothing in the document may depend on the thread count or differ
  // from run to run. EXPECT_TRUE on == keeps a failure from printing two whole documents.
  EXPECT_TRUE(one == slurp(s.dir() / "r.json")) << "the thread count changed the interpretation";
  // The classic report does not change.
  ASSERT_EQ(s.run_command("deck.txt -o plain.txt --quiet").status, 0);
  EXPECT_TRUE(report == slurp(s.dir() / "plain.txt"));

  const json doc = json::parse(one);
  // Passes run from the highest dimension down, 3 then 2, so index 1 is the 2-D solution; the
  // assertion below guards the checks that read two direction components.
  const json& pass = doc["problems"][0]["passes"][1];
  ASSERT_EQ(pass["DIM"], 2);
  const json& sugar = pass["property_fits"][0];
  EXPECT_EQ(sugar["name"], "sugar");
  EXPECT_GT(sugar["correlation"].get<double>(), 0.95);
  EXPECT_LT(sugar["p_value"].get<double>(), 0.05);
  // The direction is a unit vector, so its two components have length 1 up to rounding.
  EXPECT_NEAR(std::hypot(sugar["direction"][0].get<double>(), sugar["direction"][1].get<double>()), 1.0, 1e-12);
  EXPECT_EQ(pass["property_fits"][2]["stimuli"], 7);  // price: lemonade's is missing
  EXPECT_GT(pass["target"]["overall"].get<double>(), 0.99);
  EXPECT_EQ(pass["permutation"]["statistic"], "vaf");
  // The smallest value 99 permutations can give: (0 + 1) / (99 + 1) = 0.01, when no permuted fit
  // reaches the observed one.
  EXPECT_DOUBLE_EQ(pass["permutation"]["p_value"].get<double>(), 1.0 / 100.0);
  double total = 0.0;
  for (const json& v : pass["stress_per_point"]) total += v.get<double>();
  // The stress per point is given in percent shares, which add up to 100 over the stimuli.
  EXPECT_NEAR(total, 100.0, 1e-9);
  EXPECT_EQ(doc["provenance"]["options"]["permutations"], 99);

  // The tables: 6 subjects x 8 stimuli x (3 + 2) dimensions of private spaces.
  const std::string spaces = slurp(s.dir() / "tables" / "private_spaces.csv");
  // One header line and 240 rows make 241 newlines, so the last row must end in one too.
  EXPECT_EQ(std::count(spaces.begin(), spaces.end(), '\n'), 1 + 6 * 8 * 5);
  EXPECT_NE(slurp(s.dir() / "tables" / "property_fits.csv").find(",sugar,8,"), std::string::npos);

  // The new figures draw alone, outside a browser (rsvg-convert, when installed).
  if (std::system("command -v rsvg-convert > /dev/null 2>&1") != 0) GTEST_SKIP() << "rsvg-convert is not installed";
  // GTEST_SKIP returns from the test body, so checks that do not need the converter belong above
  // it.
  for (const char* f : {"problem-1-dim-2-stimulus-space-dims-1-2", "problem-1-dim-2-stress-per-point",
                        "problem-1-dim-2-private-spaces"}) {
    const fs::path svg = s.dir() / "figures" / (std::string(f) + ".svg"), png = s.dir() / (std::string(f) + ".png");
    ASSERT_TRUE(fs::exists(svg)) << svg;
    const std::string cmd = "rsvg-convert '" + svg.string() + "' -o '" + png.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << f;
    // A zero exit status alone would not show that anything was drawn; the size bound rejects a
    // nearly empty image.
    EXPECT_GT(fs::file_size(png), 2000u) << f;
  }
}

TEST(Interpretation, BadFilesAreRefusedWithTheirPlaceBeforeTheRun) {
  struct Case {
    const char* option;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"--properties", "drink,sugar\nwater,0\ntea,sweet\n",
       "p.csv: line 3, column 2: the value of \"sugar\" for \"tea\" is not a finite number: \"sweet\""},
      {"--properties", "drink,sugar\nwine,1\n",
       "p.csv: line 2, column 1: \"wine\" is neither a stimulus name of the labels nor a stimulus number"},
      {"--properties", "drink,sugar,sugar\nwater,1,2\n", "p.csv: line 1, column 3: the column \"sugar\" is named twice"},
      {"--properties", "drink,sugar\nwater,1\ntea,2\nwater,3\n",
       "p.csv: line 4, column 1: stimulus 1 is given again (first on line 2)"},
      {"--properties", "drink,sugar\nwater,1,2\n", "p.csv: line 2, column 3: a value beyond the header's 1 column"},
      {"--target", "drink\nwater\n", "p.csv: line 1: the header names no column after the stimuli's"},
      {"--target", "drink,a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q\nwater\n", "p.csv: line 1, column 18: more than 16 columns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh directory for each case, so a report left by an earlier case cannot upset the checks
    // for absent files.
    Scratch s;
    copy_drinks(s);
    spit(s.dir() / "p.csv", c.text);
    const Outcome o = s.run_command(std::string("deck.txt -o report.txt --json r.json ") + c.option + " p.csv");
    // Status 2 marks input refused up front, unlike the 1 of a run that was made but had a
    // failure.
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(s.dir() / "report.txt"));
    EXPECT_FALSE(fs::exists(s.dir() / "r.json"));
  }
}

// A stimulus number beyond the deck's is known only once the problem is
// read: the run is made, the console names the file, and the status says
// that something failed.
TEST(Interpretation, RowsBeyondTheDecksStimuliAreReported) {
  Scratch s;
  copy_drinks(s);
  // The rows name stimuli by number instead of by label; 9 is one past the deck's 8.
  spit(s.dir() / "p.csv", "drink,x\n1,1\n2,2\n3,3\n9,4\n");
  const Outcome o = s.run_command("deck.txt -o report.txt --json r.json --properties p.csv --quiet");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("p.csv: names stimulus 9 but problem 1 has 8 stimuli; those rows are left out"),
            std::string::npos)
      << o.err;
  const json doc = json::parse(slurp(s.dir() / "r.json"));
  // Four rows less the one for stimulus 9 leave three in the fit.
  EXPECT_EQ(doc["problems"][0]["passes"][0]["property_fits"][0]["stimuli"], 3);
}

}  // namespace
}  // namespace talvoren::e2e
