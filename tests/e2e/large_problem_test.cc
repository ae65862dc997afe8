// A problem past the classic work array through the whole program: its fit
// measures can be right, and a deck with every subject repeated four times
// (nothing changes in exact arithmetic) gives the same fit; the sums of
// squares of covariance data are those of float64, the same for every copy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "test_rng.h"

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

// A covariance deck (IRDATA 5, unscaled) of 40 subjects x 200 stimuli, and
// the same deck with every subject's cards four times over: the table of
// sums of squares lists every subject's value four times, each the float64
// sum of squares of its cards' values rounded once, and the fit is the
// same.
TEST(LargeProblem, SumsOfSquaresOfCovariancesAreFloat64sForEveryCopy) {
  constexpr int32_t NSUB = 40, NSTIM = 200;
  Scratch s;
  std::vector<std::string> subject(NSUB);
  std::vector<double> want(NSUB);
  TestRng rng{77};
  std::vector<double> x(NSTIM * 2);
  for (double& v : x) v = rng.normal();
  for (int32_t k = 0; k < NSUB; ++k) {
    const double w1 = 0.5 + rng.uniform(), w2 = 0.5 + rng.uniform();
    double ss = 0.0;
    for (int32_t i = 0; i < NSTIM; ++i) {
      for (int32_t j = 0; j <= i; ++j) {
        char f[16];
        std::snprintf(f, sizeof f, "%8.3f", w1 * x[2 * i] * x[2 * j] + w2 * x[2 * i + 1] * x[2 * j + 1] + 0.1 * rng.normal());
        subject[k] += f;
        if (j % 10 == 9 || j == i) subject[k] += "\n";
        const double y = std::strtof(f, nullptr);
        ss += (i == j ? 1.0 : 2.0) * y * y;
      }
    }
    want[k] = ss;
  }
  const auto deck = [&](int32_t copies) {
    char card1[32];
    std::snprintf(card1, sizeof card1, "   2   2%4d%4d\n", NSUB * copies, NSTIM);
    std::string d = std::string(card1) + "  20   5   0   0   1\nCOVARIANCES\n(10F8.3)\n";
    for (int32_t k = 0; k < NSUB; ++k)
      for (int32_t c = 0; c < copies; ++c) d += subject[k];
    return d + "   0\n";
  };
  spit(s.dir() / "one.txt", deck(1));
  spit(s.dir() / "four.txt", deck(4));
  const Outcome one = s.run_command("one.txt -o report.txt --json one.json --quiet");
  ASSERT_EQ(one.status, 0) << one.err;
  const Outcome four = s.run_command("four.txt -o four-report.txt --json four.json --quiet --threads 3");
  ASSERT_EQ(four.status, 0) << four.err;
  const nlohmann::json a = nlohmann::json::parse(slurp(s.dir() / "one.json"))["problems"][0];
  const nlohmann::json b = nlohmann::json::parse(slurp(s.dir() / "four.json"))["problems"][0];
  ASSERT_EQ(a["sums_of_squares"].size(), static_cast<size_t>(NSUB));
  ASSERT_EQ(b["sums_of_squares"].size(), static_cast<size_t>(4 * NSUB));
  for (int32_t k = 0; k < NSUB; ++k) {
    const auto got = a["sums_of_squares"][k].get<float>();
    EXPECT_LE(std::fabs(got - want[k]), 0.5 * (std::nextafter(got, INFINITY) - got)) << "subject " << k + 1;
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(b["sums_of_squares"][4 * k + c].get<float>(), got) << "subject " << k + 1;
  }
  EXPECT_NEAR(a["passes"][0]["final"]["vaf"].get<double>(), b["passes"][0]["final"]["vaf"].get<double>(), 1e-5);
  EXPECT_GT(a["passes"][0]["final"]["vaf"].get<double>(), 0.9);
}

}  // namespace
}  // namespace talvoren::e2e
