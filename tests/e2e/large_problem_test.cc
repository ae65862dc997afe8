// A problem past the classic work array through the whole program: its fit
// measures can be right, and a deck with every subject repeated four times
// (nothing changes in exact arithmetic) gives the same fit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace talvoren::e2e {
namespace {

// The deck of the large example's generator, 40 subjects of 200 stimuli in
// 3 down to 1 dimensions, and the same deck with every subject's cards
// four times over (card 1's NSUB four times as large).
void write_decks(const Scratch& s) {
  const std::string make = "python3 '" TALVOREN_SOURCE_DIR "/examples/large/make_deck.py' '" +
                           (s.dir() / "one.txt").string() + "' --subjects 40 --stimuli 200 --dims 3 --itmax 30";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::vector<std::string> cards;
  std::istringstream in(slurp(s.dir() / "one.txt"));
  for (std::string line; std::getline(in, line);) cards.push_back(line);
  // 4 cards of parameters, title and format; then the subjects; the end card.
  const size_t per_subject = (cards.size() - 5) / 40;
  ASSERT_EQ(cards.size(), 5 + 40 * per_subject);
  ASSERT_EQ(cards[0].substr(8, 4), "  40");
  std::string four = cards[0].substr(0, 8) + " 160" + cards[0].substr(12) + "\n";
  for (size_t c = 1; c < 4; ++c) four += cards[c] + "\n";
  for (size_t k = 0; k < 40; ++k)
    for (int copy = 0; copy < 4; ++copy)
      for (size_t c = 0; c < per_subject; ++c) four += cards[4 + k * per_subject + c] + "\n";
  four += cards.back() + "\n";
  spit(s.dir() / "four.txt", four);
}

TEST(LargeProblem, RepeatedSubjectsGiveTheSameFitAndEveryMeasureCanBeRight) {
  if (std::system("python3 -c 'import math' > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  Scratch s;
  write_decks(s);
  if (HasFatalFailure()) return;
  const Outcome one = s.run_command("one.txt -o report.txt --json one.json --quiet");
  ASSERT_EQ(one.status, 0) << one.err;
  const Outcome four = s.run_command("four.txt -o four-report.txt --json four.json --quiet --threads 3");
  ASSERT_EQ(four.status, 0) << four.err;
  const nlohmann::json a = nlohmann::json::parse(slurp(s.dir() / "one.json"))["problems"][0]["passes"];
  const nlohmann::json b = nlohmann::json::parse(slurp(s.dir() / "four.json"))["problems"][0]["passes"];
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  for (size_t p = 0; p < 3; ++p) {
    SCOPED_TRACE("pass " + std::to_string(p + 1));
    EXPECT_NEAR(a[p]["final"]["vaf"].get<double>(), b[p]["final"]["vaf"].get<double>(), 1e-5);
    EXPECT_NEAR(a[p]["final"]["correlation"].get<double>(), b[p]["final"]["correlation"].get<double>(), 1e-5);
    for (const nlohmann::json* pass : {&a[p], &b[p]})
      for (const nlohmann::json& e : (*pass)["history"]) {
        EXPECT_LE(std::abs(e["correlation"].get<double>()), 1.0) << e.dump();
        EXPECT_GE(e["vaf"].get<double>(), 0.0) << e.dump();
        EXPECT_LE(e["vaf"].get<double>(), 1.0) << e.dump();
      }
  }
  // Iteration 0 of the first pass from a random start fits next to
  // nothing, on either deck (the classic chains, which cancel in SXY, once
  // printed .987 for the repeated one).
  EXPECT_LT(a[0]["history"][0]["vaf"].get<double>(), 0.01);
  EXPECT_LT(b[0]["history"][0]["vaf"].get<double>(), 0.01);

  // The arithmetic is the problem's, not the work array's: the same bytes
  // with a work array larger than the problem needs.
  const Outcome roomy = s.run_command("one.txt -o report.txt --capacity 9000000 --quiet");
  ASSERT_EQ(roomy.status, 0) << roomy.err;
  EXPECT_EQ(roomy.report, one.report);
}

}  // namespace
}  // namespace talvoren::e2e
