// A typed problem is analysed and printed as the deck that gives the same
// problem, reading no card; what it lacks ends the run with a message, not a crash.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "classic/classic.h"
#include "run/memory_run.h"
#include "run/run.h"

namespace talvoren {
namespace {

// Three subjects' dissimilarities of five stimuli.
float dissimilarity(int32_t k, int32_t i, int32_t j) {
  if (i == j) return 0.0f;
  return std::fabs(std::sin(0.7f * static_cast<float>(i)) - std::sin(0.7f * static_cast<float>(j))) *
             (1.0f + 0.2f * static_cast<float>(k)) +
         0.3f * std::fabs(std::cos(static_cast<float>(i + j)));
}

TypedProblem problem() {
  TypedProblem q;
  q.MAXDIM = 2, q.MINDIM = 1, q.NSUB = 3, q.NSTIM = 5;
  q.ITMAX = 20, q.IRDATA = 7, q.IPUNCH = 1, q.IPLOT = 0, q.IRN = 5;
  q.title = "TYPED";
  q.matrices = [](std::span<float> S, int32_t NSTIM, int32_t k) {
    for (int32_t j = 1; j <= NSTIM; ++j)
      for (int32_t i = 1; i <= NSTIM; ++i) S[static_cast<size_t>(j - 1) * NSTIM + (i - 1)] = dissimilarity(k, i, j);
  };
  return q;
}

struct TypedRun {
  ProblemOutcome outcome;
  std::string failure;  // the message of the error that ended it
  std::string report, punch;
};

// The typed problem as the library's fit() runs it: the analysis alone,
// then the classic printer of its outcome.
TypedRun run_typed(const TypedProblem& q) {
  RunState state;
  TypedAnalysis a = analyse_typed(q, RunOptions{std::nullopt, {}}, state);
  records::MemoryUnit report, punch;
  print_problem(a.outcome, a.input, a.Y, &report, punch);
  TypedRun r;
  if (a.outcome.failure) r.failure = fatal_message(a.outcome.failure);
  r.outcome = std::move(a.outcome);
  r.report = report.text();
  r.punch = punch.text();
  return r;
}

TEST(TypedProblem, GivesTheBytesOfTheDeckWithTheSameProblem) {
  // A random start, and the start from the deck (IRN 0) given typed.
  for (int32_t IRN : {5, 0}) {
    SCOPED_TRACE("IRN " + std::to_string(IRN));
    std::string deck = "   2   1   3   5\n  20   7   1   0" + std::string(IRN == 0 ? "   0" : "   5") + "\nTYPED\n(5F12.7)\n";
    char field[16];
    for (int32_t k = 1; k <= 3; ++k)
      for (int32_t i = 1; i <= 5; ++i) {
        for (int32_t j = 1; j <= 5; ++j) {
          std::snprintf(field, sizeof field, "%12.7f", static_cast<double>(dissimilarity(k, i, j)));
          deck += field;
        }
        deck += '\n';
      }
    // The start, in the deck's F6.2.
    result::Matrix start(5, 2);
    if (IRN == 0) {
      deck += "(5F6.2)\n";
      for (int32_t t = 1; t <= 2; ++t) {
        for (int32_t i = 1; i <= 5; ++i) {
          std::snprintf(field, sizeof field, "%6.2f", t == 1 ? 0.1 * i - 0.25 : 0.05 * i * i - 0.3);
          deck += field;
          start.at(i - 1, t - 1) = std::strtof(field, nullptr);
        }
        deck += '\n';
      }
    }
    deck += "   0\n";
    // The deck's values are the typed ones rounded to 7 decimals: the typed
    // problem is given exactly those values.
    TypedProblem q = problem();
    q.IRN = IRN;
    if (IRN == 0) q.start = start;
    q.matrices = [](std::span<float> S, int32_t NSTIM, int32_t k) {
      for (int32_t j = 1; j <= NSTIM; ++j)
        for (int32_t i = 1; i <= NSTIM; ++i) {
          char f[16];
          std::snprintf(f, sizeof f, "%12.7f", static_cast<double>(dissimilarity(k, i, j)));
          S[static_cast<size_t>(j - 1) * NSTIM + (i - 1)] = std::strtof(f, nullptr);
        }
    };
    const TypedRun typed = run_typed(q);
    EXPECT_FALSE(typed.outcome.stop);
    EXPECT_EQ(typed.failure, "");
    const testing::MemoryRun cards = testing::run_in_memory(deck);
    EXPECT_NE(typed.report.find("NORMALIZED SOLUTION"), std::string::npos);
    if (IRN == 0) {
      EXPECT_NE(typed.report.find("   1  -.150  -.050   .050   .150   .250"), std::string::npos);
    }
    EXPECT_EQ(typed.report, cards.report);
    EXPECT_EQ(typed.punch, cards.punch);
  }
}

TEST(TypedProblem, WithIrnZeroAndNoStartEndsWithARequestError) {
  TypedProblem q = problem();
  q.IRN = 0;
  const TypedRun r = run_typed(q);
  EXPECT_FALSE(r.outcome.stop);
  EXPECT_EQ(r.failure, "a problem with IRN 0 needs a start of 5 stimuli x 2 dimensions");
  // What was written before stays: the page header and the data's punch.
  EXPECT_NE(r.report.find("TYPED"), std::string::npos);
}

}  // namespace
}  // namespace talvoren
