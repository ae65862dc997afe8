// The choice of the number of dimensions through the built program:
// cross-validation over cells on planted studies, and the non-negative
// weights on a study whose default 3-D solution degenerates.
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "harness.h"
#include "test_rng.h"

namespace talvoren::e2e {
namespace {

using Rng = TestRng;

// A deck of n stimuli and m subjects (dissimilarities, passes 4 down to 1):
// the distances of a planted r-dimensional weighted Euclidean model times
// (1 + noise x uniform(-1, 1)); r = 0 gives dissimilarities of pure noise.
std::string planted_deck(int32_t n, int32_t m, int32_t r, double noise, uint64_t seed) {
  Rng g{seed};
  std::vector<double> X(static_cast<size_t>(n * r)), W(static_cast<size_t>(m * r));
  for (double& x : X) x = g.uniform() - 0.5;
  for (double& w : W) w = 0.3 + g.uniform();
  char line[96];
  std::snprintf(line, sizeof line, "   4   1%4d%4d\n  50   2   0  -1 123\nPLANTED %d-D\n(8F8.3)\n", m, n, r);
  std::string deck = line;
  for (int32_t k = 0; k < m; ++k)
    for (int32_t i = 1; i < n; ++i) {
      for (int32_t j = 0; j < i; ++j) {
        double s = 0.0;
        for (int32_t a = 0; a < r; ++a) s += W[k * r + a] * std::pow(X[i * r + a] - X[j * r + a], 2);
        const double d = r == 0 ? g.uniform() : std::sqrt(s) * (1.0 + noise * (2.0 * g.uniform() - 1.0));
        std::snprintf(line, sizeof line, "%8.3f", d);
        deck += line;
        if (j % 8 == 7 || j == i - 1) deck += "\n";
      }
    }
  return deck + "   0   0   0   0\n";
}

nlohmann::json run_json(const Scratch& s, const std::string& args) {
  const Outcome o = s.run_command("--quiet -o report.txt --json r.json " + args);
  EXPECT_EQ(o.status, 0) << args << ": " << o.err;
  return nlohmann::json::parse(slurp(s.dir() / "r.json"));
}

// Planted studies of 10 subjects x 15 stimuli, fitted in 4 down to 1
// dimensions: for every transformation, true DIM and noise, --cv 10
// chooses the planted DIM and never calls the structure structureless;
// noise alone has none. The verdict follows the choice or says why not.
TEST(CrossValidation, ChoosesThePlantedNumberOfDimensions) {
  for (const char* transform : {"ratio", "interval", "ordinal"})
    for (int32_t dims : {1, 2, 3})
      for (double noise : {0.1, 0.3}) {
        const std::string what = std::string(transform) + ", planted " + std::to_string(dims) + "-D, noise " +
                                 std::to_string(noise).substr(0, 3);
        SCOPED_TRACE(what);
        Scratch s;
        spit(s.dir() / "deck.txt", planted_deck(15, 10, dims, noise, 300 + 10 * dims + static_cast<int>(noise * 10)));
        const nlohmann::json doc = run_json(s, std::string("deck.txt --cv 10 --seed 3 --transform ") + transform);
        const nlohmann::json& cv = doc["problems"][0]["cross_validation"];
        ASSERT_TRUE(cv.is_object()) << doc["problems"][0].dump();
        EXPECT_EQ(cv["transform"], transform);
        ASSERT_EQ(cv["dimensions"].size(), 4u) << cv.dump();
        EXPECT_EQ(cv["chosen_dim"], dims) << cv.dump();
        EXPECT_EQ(cv["structure"], true) << cv.dump();
        // One yardstick: equal distances score the same at every DIM.
        for (const nlohmann::json& d : cv["dimensions"]) EXPECT_EQ(d["baseline"], cv["dimensions"][0]["baseline"]);
        const nlohmann::json& v = doc["problems"][0]["verdict"];
        ASSERT_TRUE(v.is_object());
        EXPECT_EQ(v["cross_validation"], dims);
        if (v["DIM"] != dims) {  // other evidence supports fewer, and says so
          EXPECT_FALSE(v["agree"].get<bool>()) << v.dump();
          EXPECT_NE(v["basis"], "cross_validation") << v.dump();
        }
      }
  Scratch s;
  spit(s.dir() / "deck.txt", planted_deck(12, 8, 0, 0.0, 100));
  const nlohmann::json cv = run_json(s, "deck.txt --cv 5 --seed 3")["problems"][0]["cross_validation"];
  EXPECT_EQ(cv["chosen_dim"], 1) << cv.dump();
  EXPECT_EQ(cv["structure"], false) << cv.dump();
}

// A classic deck of more dimensions than its stimuli span runs as it always
// has, and the console says so; the 5-dimensional solution is never offered.
TEST(DimensionsAndStimuli, TheConsoleWarnsOfADeckOfMoreDimensionsThanItsStimuliSpan) {
  Scratch s;
  std::string deck = planted_deck(4, 3, 2, 0.1, 5);
  deck.replace(0, 4, "   5");  // MAXDIM 5 of 4 stimuli
  spit(s.dir() / "deck.txt", deck);
  const Outcome o = s.run_command("deck.txt -o report.txt --json r.json");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("talvoren: problem 1: MAXDIM 5 with 4 stimuli: 4 stimuli span at most 3 dimensions, so the "
                       "solutions of 4 dimensions or more are not determined; fit at most 3 dimensions\n"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("take the 5-dimensional"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("take the 4-dimensional"), std::string::npos) << o.err;
  const nlohmann::json doc = nlohmann::json::parse(slurp(s.dir() / "r.json"));
  EXPECT_EQ(doc["problems"][0]["passes"].size(), 5u);
  EXPECT_EQ(doc["warnings"][0]["kind"], "dims_exceed_stimuli");
}

TEST(CrossValidation, TheSameDocumentForEveryThreadCount) {
  Scratch s;
  spit(s.dir() / "deck.txt", planted_deck(10, 6, 2, 0.1, 7));
  const nlohmann::json one = run_json(s, "deck.txt --cv 4 --threads 1");
  for (const char* threads : {"2", "7"})
    EXPECT_EQ(run_json(s, std::string("deck.txt --cv 4 --threads ") + threads), one) << threads << " threads";
}

TEST(CrossValidation, FoldsTheDataCannotTakeAreUsageErrors) {
  Scratch s;
  spit(s.dir() / "deck.txt", planted_deck(4, 3, 2, 0.1, 5));  // 6 pairs a subject
  struct Case {
    const char* args;
    const char* says;
  } cases[] = {{"--cv 1", "--cv: Value 1 not in range"},
               {"--cv 7", "7 folds are more than the 6 present pairs of subject 1 allow: use --cv 6 or fewer"}};
  for (const Case& c : cases) {
    const Outcome o = s.run_command(std::string("--quiet deck.txt -o report.txt ") + c.args);
    EXPECT_EQ(o.status, 2) << c.args;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
  }
  const Outcome o = s.run_command("--quiet deck.txt -o report.txt --cv 6");
  EXPECT_EQ(o.status, 0) << o.err;
}

// The drinks study: by default its 3-D solution has weights far below zero
// and a degenerate pair. With the weights kept non-negative the 3-D fit is
// at least as good as the 2-D one and has no degenerate pair; the 2-D fit,
// whose weights are all positive anyway, stays what it was.
TEST(NonnegativeWeights, TheDrinksStudyIn3D) {
  Scratch s;
  const std::string deck = TALVOREN_SOURCE_DIR "/examples/drinks/deck.txt";
  const nlohmann::json plain = run_json(s, "'" + deck + "'");
  const std::string plain_report = slurp(s.dir() / "report.txt");
  const nlohmann::json& p3 = plain["problems"][0]["passes"][0];
  const nlohmann::json& p2 = plain["problems"][0]["passes"][1];
  ASSERT_EQ(p3["DIM"], 3);
  bool degenerate = false;
  for (const auto& t : p3["triple_products"]) degenerate = degenerate || t["degenerate"].get<bool>();
  ASSERT_TRUE(degenerate) << "the fixture no longer degenerates";
  EXPECT_TRUE(p3["weights_at_bound"].is_null());

  const nlohmann::json nn = run_json(s, "'" + deck + "' --nonnegative-weights");
  EXPECT_NE(slurp(s.dir() / "report.txt"), plain_report);
  const nlohmann::json& n3 = nn["problems"][0]["passes"][0];
  const nlohmann::json& n2 = nn["problems"][0]["passes"][1];
  for (const nlohmann::json* pass : {&n3, &n2}) {
    const nlohmann::json& w = (*pass)["solution"]["weights"];
    size_t zeros = 0;
    for (size_t k = 0; k < w.size(); ++k)
      for (size_t t = 0; t < w[k].size(); ++t) {
        EXPECT_GE(w[k][t].get<double>(), 0.0) << "subject " << k + 1 << ", dimension " << t + 1;
        zeros += w[k][t].get<double>() == 0.0 ? 1 : 0;
      }
    EXPECT_EQ((*pass)["weights_at_bound"].size(), zeros);
    for (const auto& t : (*pass)["triple_products"]) EXPECT_FALSE(t["degenerate"].get<bool>());
  }
  EXPECT_GE(n3["final"]["vaf"].get<double>(), p2["final"]["vaf"].get<double>());
  EXPECT_NEAR(n2["final"]["vaf"].get<double>(), p2["final"]["vaf"].get<double>(), 1e-5);
}

}  // namespace
}  // namespace talvoren::e2e
