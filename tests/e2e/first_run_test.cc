// The first run of a new user: the default command on the drinks study, the
// warnings it gives with the command to run, and that command's solution.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <nlohmann/json.hpp>

#include "harness.h"

namespace talvoren::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void copy_drinks(const Scratch& s) {
  const fs::path from = fs::path(TALVOREN_SOURCE_DIR) / "examples" / "drinks";
  spit(s.dir() / "deck.txt", slurp(from / "deck.txt"));
  spit(s.dir() / "deck.txt.labels.csv", slurp(from / "deck.txt.labels.csv"));
}

std::vector<std::string> kinds(const json& doc) {
  std::vector<std::string> k;
  for (const json& w : doc["warnings"]) k.push_back(w["kind"]);
  return k;
}

// The default run falls into a degenerate 3-D solution: the console says so
// twice with the command that mends it, the JSON and the web page carry the
// same lines; the recipe then finds the best 3-D solution there is.
TEST(FirstRun, TheDrinksStudyWarnsAndTheRecipeFindsTheBest) {
  Scratch s;
  copy_drinks(s);
  const Outcome plain = s.run_command("deck.txt -o report.txt --json r.json --html r.html --threads 2");
  EXPECT_EQ(plain.status, 0);
  const std::string fix = "run talvoren --starts 20 --rational-start deck.txt -o report.txt --json r.json --html "
                          "r.html, or take the 2-dimensional solution\n";
  EXPECT_NE(plain.err.find("talvoren: problem 1: the 3-dimensional solution fits worse (VAF 0.94787) than the "
                           "2-dimensional one (VAF 0.99665); it is a local optimum; " + fix),
            std::string::npos)
      << plain.err;
  EXPECT_NE(plain.err.find("of the 3-dimensional solution cancel each other (triple product -0.99); " +
                           fix.substr(0, fix.size() - 1) +
                           "; --nonnegative-weights keeps every weight at or above zero, which rules this out\n"),
            std::string::npos)
      << plain.err;
  const json doc = json::parse(slurp(s.dir() / "r.json"));
  EXPECT_EQ(kinds(doc), (std::vector<std::string>{"vaf_order", "degenerate"}));
  const std::string page = slurp(s.dir() / "r.html");
  for (const json& w : doc["warnings"]) {
    const std::string text = w["message"];
    EXPECT_NE(plain.err.find("talvoren: " + text + "\n"), std::string::npos) << text;
    EXPECT_NE(page.find(text.substr(0, 60)), std::string::npos) << "the web page lacks: " << text;
  }
  EXPECT_EQ(s.run_command("deck.txt -o report.txt --quiet").err, "") << "--quiet keeps the console silent";

  // The recipe, against the best of 300 starts.
  const auto vaf3 = [&](const std::string& args) {
    const Outcome o = s.run_command("deck.txt -o report.txt --quiet --json r.json " + args);
    EXPECT_EQ(o.status, 0) << args << ": " << o.err;
    return json::parse(slurp(s.dir() / "r.json"));
  };
  const json recipe = vaf3("--starts 20 --rational-start");
  const json best = vaf3("--starts 300 --rational-start");
  const double got = recipe["problems"][0]["passes"][0]["final"]["vaf"];
  const double top = best["problems"][0]["passes"][0]["final"]["vaf"];
  EXPECT_GE(got, top - 1e-4);
  EXPECT_GT(got, recipe["problems"][0]["passes"][1]["final"]["vaf"].get<double>()) << "3-D fits better than 2-D";
  EXPECT_GT(recipe["problems"][0]["passes"][0]["core_consistency"].get<double>(), 80.0);
  for (const std::string& k : kinds(recipe)) EXPECT_EQ(k, "starts_disagree");
  // Start 2 is the rational start, recorded as its own kind.
  const json& rational = recipe["problems"][0]["starts"]["runs"][1];
  EXPECT_EQ(rational["rational"], true);
  EXPECT_EQ(rational["irn"], 0);
  EXPECT_EQ(recipe["problems"][0]["starts"]["runs"][0]["rational"], false);
}

// The rational start's report is the classic run of a deck that reads that
// start from its cards (IRN 0), whatever the thread count.
TEST(FirstRun, TheRationalStartIsADeckStart) {
  Scratch s;
  copy_drinks(s);
  // One start beside it that cannot win: a deck whose own start is poor.
  const Outcome kept = s.run_command("deck.txt -o report.txt --quiet --rational-start --json r.json --threads 1");
  ASSERT_EQ(kept.status, 0) << kept.err;
  const json doc = json::parse(slurp(s.dir() / "r.json"));
  const json& p = doc["problems"][0];
  ASSERT_EQ(p["starts"]["kept"], 2) << "the deck's own start falls into the degenerate solution";
  EXPECT_EQ(p["parameters"]["IRN"], 0);

  // The same report from a deck with IRN 0 and the rational start's
  // coordinates as its starting configuration.
  const json& initial = p["passes"][0]["initial_stimuli"];
  std::string deck = slurp(s.dir() / "deck.txt");
  const size_t card2 = deck.find('\n') + 1;
  deck.replace(card2 + 17, 3, "  0");
  std::string start = "(4F20.12)\n";
  for (int t = 0; t < 3; ++t)
    for (size_t i = 0; i < initial.size(); ++i) {
      char field[32];
      std::snprintf(field, sizeof field, "%20.12f", initial[i][t].get<double>());
      start += std::string(field) + (i % 4 == 3 ? "\n" : "");
    }
  // The starting configuration follows the data cards: before the end card.
  const size_t end = deck.rfind('\n', deck.size() - 2) + 1;
  deck.insert(end, start);
  spit(s.dir() / "deck0.txt", deck);
  const Outcome from_cards = s.run_command("deck0.txt -o report.txt --quiet");
  ASSERT_EQ(from_cards.status, 0) << from_cards.err;
  EXPECT_TRUE(from_cards.report == kept.report) << "the rational start differs from the same start on cards";
  const Outcome threads = s.run_command("deck.txt -o report.txt --quiet --rational-start --threads 3");
  EXPECT_TRUE(threads.report == kept.report) << "the thread count changes the report";
}

// Where the deck fits the classic work array the default and the classic
// capacities give the same bytes; where it does not, only the classic one
// stops, and the web page says why in words with the fix.
TEST(FirstRun, TheWorkArrayIsSizedForTheProblem) {
  Scratch s;
  copy_drinks(s);
  const Outcome sized = s.run_command("deck.txt -o report.txt -p punch.txt --quiet");
  const Outcome classic = s.run_command("deck.txt -o report.txt -p punch.txt --quiet --capacity classic");
  EXPECT_EQ(sized.status, 0);
  EXPECT_EQ(sized.report, classic.report);
  EXPECT_EQ(sized.punch, classic.punch);

  // 40 subjects and 30 stimuli, 3 dimensions: past the classic array.
  std::string deck = "   3   2  40  30\n   5   3  -1  -1 100\n40 BY 30\n(30F4.1)\n";
  for (int k = 0; k < 40; ++k)
    for (int i = 1; i < 30; ++i) {
      for (int j = 0; j < i; ++j) {
        char f[8];
        std::snprintf(f, sizeof f, "%4.1f", 1.0 + ((i * 7 + j * 3 + k) % 9) / 2.0);
        deck += f;
      }
      deck += "\n";
    }
  deck += "   0\n";
  spit(s.dir() / "big.txt", deck);
  const Outcome runs = s.run_command("big.txt -o report.txt --quiet");
  EXPECT_EQ(runs.status, 0) << runs.err;
  const Outcome stops = s.run_command("big.txt -o report.txt --quiet --capacity classic --html r.html --json r.json");
  EXPECT_EQ(stops.status, 3);
  const json doc = json::parse(slurp(s.dir() / "r.json"));
  EXPECT_EQ(doc["outcome"]["storage"]["capacity"], 5000);
  const int64_t reals = doc["outcome"]["storage"]["reals"];
  EXPECT_GT(reals, 5000);
  const std::string page = slurp(s.dir() / "r.html");
  EXPECT_NE(page.find("CORE REQUESTED EXCEEDS LIMITS"), std::string::npos);
  EXPECT_NE(page.find(std::to_string(reals) + " reals"), std::string::npos) << "the page says what it needs";
  EXPECT_NE(page.find("without <code>--capacity</code>"), std::string::npos) << "and what to run";
}

}  // namespace
}  // namespace talvoren::e2e

namespace talvoren::e2e {
namespace {

// --figures writes every figure of the web page as its own file, named
// after its place, each the same SVG the page downloads.
TEST(FirstRun, EveryFigureIsAFileOfItsOwn) {
  Scratch s;
  copy_drinks(s);
  // With the stress fit: charts of every subject and every plane, each
  // under a name of its own.
  const Outcome o = s.run_command("deck.txt -o report.txt --quiet --fit stress --html r.html --figures figs");
  ASSERT_EQ(o.status, 0) << o.err;
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(s.dir() / "figs")) names.insert(e.path().filename());
  const std::set<std::string> some = {"problem-1-scree.svg", "problem-1-history.svg",
                                      "problem-1-dim-3-stimulus-space-dims-2-3.svg",
                                      "problem-1-dim-2-subject-space-dims-1-2.svg", "problem-1-dim-3-variance.svg",
                                      "problem-1-dim-2-subject-correlations.svg",
                                      "problem-1-dim-3-shepard-subject-1.svg", "problem-1-dim-3-shepard-subject-2.svg",
                                      "problem-1-dim-3-stress-space-dims-1-3.svg",
                                      "problem-1-dim-3-stress-space-dims-2-3.svg"};
  for (const std::string& n : some) EXPECT_EQ(names.count(n), 1u) << n;
  const std::string page = slurp(s.dir() / "r.html");
  size_t links = 0;
  for (size_t at = page.find("download=\""); at != std::string::npos; at = page.find("download=\"", at + 1)) ++links;
  EXPECT_EQ(links, names.size()) << "one download link per figure file";
  for (const std::string& n : names) {
    const std::string svg = slurp(s.dir() / "figs" / n);
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u) << n;
    EXPECT_EQ(svg.find("<style"), std::string::npos) << n << " draws from its attributes, without a style sheet";
    EXPECT_EQ(svg.find("var(--"), std::string::npos) << n;
    EXPECT_EQ(svg.find("Helvetica"), std::string::npos) << n << " names fonts generically";
    EXPECT_NE(page.find(svg.substr(svg.find("<svg "), svg.size() - svg.find("<svg ") - 1)), std::string::npos)
        << n << " is the figure of the page";
  }
}

// The figures alone are the figures beside the web page (the core
// consistency's included, which only a result file's run computes), and
// the report does not change with what is written beside it.
TEST(FirstRun, FiguresAloneAreThoseBesideThePage) {
  Scratch s;
  copy_drinks(s);
  const Outcome alone = s.run_command("deck.txt -o alone.txt --quiet --figures alone");
  const Outcome page = s.run_command("deck.txt -o page.txt --quiet --html r.html --json r.json --figures page");
  const Outcome bare = s.run_command("deck.txt -o bare.txt --quiet");
  ASSERT_EQ(alone.status, 0) << alone.err;
  ASSERT_EQ(page.status, 0) << page.err;
  ASSERT_EQ(bare.status, 0) << bare.err;
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(s.dir() / "page")) names.insert(e.path().filename());
  EXPECT_EQ(names.count("problem-1-core-consistency.svg"), 1u);
  for (const std::string& n : names) {
    ASSERT_TRUE(fs::exists(s.dir() / "alone" / n)) << n;
    EXPECT_EQ(slurp(s.dir() / "alone" / n), slurp(s.dir() / "page" / n)) << n;
  }
  EXPECT_EQ(slurp(s.dir() / "alone.txt"), slurp(s.dir() / "page.txt"));
  EXPECT_EQ(slurp(s.dir() / "bare.txt"), slurp(s.dir() / "page.txt"));
}

}  // namespace
}  // namespace talvoren::e2e

namespace talvoren::e2e {
namespace {

// The result files say what made them, and nothing that changes with the
// clock or the thread count.
TEST(FirstRun, ProvenanceNamesTheDeckAndTheOptions) {
  Scratch s;
  copy_drinks(s);
  const std::string args = "deck.txt -o report.txt --json r.json --html r.html --starts 3 --seed 7 ";
  ASSERT_EQ(s.run_command(args + "--threads 1 --quiet").status, 0);
  const std::string json1 = slurp(s.dir() / "r.json"), html1 = slurp(s.dir() / "r.html");
  ASSERT_EQ(s.run_command(args + "--threads 4 --progress").status, 0);
  EXPECT_TRUE(json1 == slurp(s.dir() / "r.json")) << "the thread count changed the JSON";
  EXPECT_TRUE(html1 == slurp(s.dir() / "r.html")) << "the thread count changed the web page";

  const json p = json::parse(json1)["provenance"];
  EXPECT_EQ(p["deck"]["file"], "deck.txt");
  // The SHA-256 of the deck, as sha256sum gives it.
  const std::string cmd = "cd '" + s.dir().string() + "' && sha256sum deck.txt > sum 2>/dev/null";
  if (std::system(cmd.c_str()) == 0) {
    EXPECT_EQ(p["deck"]["sha256"], slurp(s.dir() / "sum").substr(0, 64));
  }
  // Every option as a value of its own type.
  EXPECT_EQ(p["options"]["starts"], 3);
  EXPECT_EQ(p["options"]["seed"], 7);
  EXPECT_EQ(p["options"]["capacity"], "auto");
  EXPECT_EQ(p["options"]["rational_start"], false);
  EXPECT_TRUE(p["options"]["cv"].is_null());
  EXPECT_EQ(p["options"]["fit"], "als");
  EXPECT_EQ(p["options"]["stress_criterion"], 1e-8);
  EXPECT_EQ(p["options"]["stress_iterations"], 200000);
  // The labels file beside the deck was read: it is named, with its hash.
  ASSERT_EQ(p["files"].size(), 1u);
  EXPECT_EQ(p["files"][0]["role"], "labels");
  EXPECT_EQ(p["files"][0]["file"], "deck.txt.labels.csv");
  EXPECT_EQ(p["options"]["labels"], "deck.txt.labels.csv");
  const std::string lcmd = "cd '" + s.dir().string() + "' && sha256sum deck.txt.labels.csv > lsum 2>/dev/null";
  if (std::system(lcmd.c_str()) == 0) {
    EXPECT_EQ(p["files"][0]["sha256"], slurp(s.dir() / "lsum").substr(0, 64));
  }
  EXPECT_FALSE(p["options"].contains("threads"));
  EXPECT_EQ(p["version"], json::parse(json1)["provenance"]["version"]);
  EXPECT_NE(html1.find(p["deck"]["sha256"].get<std::string>()), std::string::npos) << "the page shows the hash";

  // From standard input the deck has no hash.
  ASSERT_EQ(s.run_command("- -o report.txt --quiet --json r.json", "deck.txt").status, 0);
  EXPECT_TRUE(json::parse(slurp(s.dir() / "r.json"))["provenance"]["deck"]["sha256"].is_null());
}

}  // namespace
}  // namespace talvoren::e2e

namespace talvoren::e2e {
namespace {

// make-deck's UTF-8 title: ASCII on the card, whole in the JSON and the page.
TEST(FirstRun, AUtf8TitleReachesTheResultFiles) {
  Scratch s;
  const std::string data = TALVOREN_SOURCE_DIR "/examples/drinks/data/";
  const Outcome made = s.run_command("make-deck '" + data + "s1.csv' '" + data + "s2.csv' -o deck.txt --dims 2 " +
                                     "--title 'Getr\xC3\xA4nke \xE2\x80\x94 eine Studie'");
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string deck = slurp(s.dir() / "deck.txt");
  const size_t card3 = deck.find('\n', deck.find('\n') + 1) + 1;
  EXPECT_EQ(deck.substr(card3, deck.find('\n', card3) - card3), "Getranke - eine Studie");
  ASSERT_EQ(s.run_command("deck.txt -o report.txt --quiet --json r.json --html r.html").status, 0);
  EXPECT_EQ(json::parse(slurp(s.dir() / "r.json"))["labels"]["title"], "Getr\xC3\xA4nke \xE2\x80\x94 eine Studie");
  EXPECT_NE(slurp(s.dir() / "r.html").find("Getr\xC3\xA4nke \xE2\x80\x94 eine Studie"), std::string::npos);
}

}  // namespace
}  // namespace talvoren::e2e
