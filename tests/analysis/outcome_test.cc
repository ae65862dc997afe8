// The outcome of a problem as a value: every stop of the classic run at the
// place it falls (with the pass), what the outcome reached before it, and
// the classic printer ending the report with exactly the stop's records.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run/run.h"

namespace talvoren {
namespace {

using Where = ProblemStop::Where;

std::string golden_deck(const std::string& name) {
  std::ifstream in(std::string(TALVOREN_SOURCE_DIR) + "/tests/e2e/golden/" + name + "/deck.txt", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Seen {
  std::vector<ProblemOutcome> outcomes;  // as told, their records copied
  std::vector<std::string> report;
  std::string error;  // the message of an error that ended the run
};

Seen run(const std::string& deck) {
  std::istringstream in(deck);
  records::CardReader cards(in);
  records::MemoryUnit report, punch;
  RunContext ctx(cards, report, punch);
  Seen seen;
  ctx.on_problem = [&seen](const ProblemOutcome& o) {
    ProblemOutcome copy;
    copy.record = o.record;
    copy.par = o.par;
    copy.passes = o.passes;
    copy.stop = o.stop;
    copy.failure = o.failure;
    seen.outcomes.push_back(std::move(copy));
  };
  try {
    run_problems(ctx);
  } catch (const RunStop&) {
  } catch (const std::exception& e) {
    seen.error = e.what();
  }
  seen.report = report.records;
  return seen;
}

TEST(Outcome, EveryStopIsAValueWhereItFell) {
  struct Case {
    const char* deck;
    Where where;
    size_t pass;         // of the passes reached (Input, Fit, Solution, Plot)
    size_t passes;       // passes the outcome holds
    bool solved;         // the stop's pass reached its solution
  };
  const Case cases[] = {
      {"msg-dimension-limit", Where::Dimensions, 0, 0, false},
      {"msg-mindim-over-limit", Where::Dimensions, 0, 0, false},
      {"msg-storage-limit", Where::Storage, 0, 0, false},
      {"msg-mindim-zero", Where::DeckSetup, 0, 0, false},
      {"msg-no-matrices", Where::DeckSetup, 0, 0, false},
      {"msg-one-stimulus", Where::DeckSetup, 0, 0, false},
      {"msg-improper-format", Where::Input, 0, 1, false},
      {"msg-umatrx", Where::Input, 0, 1, false},
      {"msg-zero-scalar-products", Where::Input, 0, 1, false},
      {"msg-scalar-products-too-large", Where::Input, 0, 1, false},
      {"msg-normalize-zero-matrix", Where::Input, 0, 1, false},
      {"msg-ssq-too-large", Where::Input, 0, 1, false},
      {"msg-r-cannot-be-inverted", Where::Fit, 0, 1, false},
      {"msg-fit-not-finite", Where::Fit, 0, 1, false},
      {"msg-zero-sum-of-squares", Where::Fit, 0, 1, false},
      {"msg-zero-weights-of-a-dimension", Where::Solution, 0, 1, false},
      {"plot-error-exit", Where::Plot, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    const Seen seen = run(golden_deck(c.deck));
    ASSERT_EQ(seen.error, "");
    ASSERT_FALSE(seen.outcomes.empty());
    const ProblemOutcome& o = seen.outcomes.back();
    ASSERT_TRUE(o.stop);
    EXPECT_FALSE(o.failure);
    EXPECT_EQ(o.stop->where, c.where);
    EXPECT_EQ(o.passes.size(), c.passes);
    EXPECT_EQ(o.record.passes.size(), c.passes);
    if (c.passes > 0) {
      EXPECT_EQ(o.stop->pass, c.pass);
      const PassOutcome& p = o.passes[c.pass];
      EXPECT_EQ(p.solved, c.solved);
      EXPECT_EQ(o.record.passes[c.pass].solution.has_value(), c.solved);
      // A fit that stopped has its history and no FINAL line.
      if (c.where == Where::Fit) {
        ASSERT_TRUE(p.fit);
        EXPECT_TRUE(p.fit->stop);
        EXPECT_FALSE(o.record.passes[c.pass].final_fit);
      }
      if (c.where == Where::Input) {
        EXPECT_FALSE(p.started);
      }
    }
    // The message is the problem's last and the text of its records, and
    // the printer ended the report with those records.
    ASSERT_FALSE(o.stop->records.empty());
    ASSERT_FALSE(o.record.messages.empty());
    EXPECT_EQ(o.record.messages.back(), o.stop->message);
    EXPECT_EQ(message_text(o.stop->records), o.stop->message);
    ASSERT_GE(seen.report.size(), o.stop->records.size());
    EXPECT_EQ(std::vector<std::string>(seen.report.end() - static_cast<std::ptrdiff_t>(o.stop->records.size()),
                                       seen.report.end()),
              o.stop->records);
  }
}

// An error where the input phase meets it is the outcome's failure, after
// the first page header and the start of the data: nothing past it, no stop.
TEST(Outcome, ACardThatCannotBeReadIsTheFailureOfTheFirstPass) {
  const Seen seen = run(golden_deck("fatal-letter-in-data"));
  EXPECT_NE(seen.error.find("is not a number"), std::string::npos) << seen.error;
  ASSERT_EQ(seen.outcomes.size(), 1u);
  const ProblemOutcome& o = seen.outcomes[0];
  EXPECT_FALSE(o.stop);
  EXPECT_TRUE(o.failure);
  ASSERT_EQ(o.passes.size(), 1u);
  EXPECT_TRUE(o.passes[0].input);
  EXPECT_FALSE(o.passes[0].started);
  EXPECT_FALSE(o.passes[0].fit);
}

// A problem that runs to its end: every pass reached everything, in the
// order the passes ran, and the printer's report is what the run wrote.
TEST(Outcome, AProblemThatEndsNormallyReachesEveryPart) {
  const Seen seen = run(golden_deck("kind3-three-dims"));
  ASSERT_EQ(seen.error, "");
  ASSERT_FALSE(seen.outcomes.empty());
  const ProblemOutcome& o = seen.outcomes[0];
  EXPECT_FALSE(o.stop);
  EXPECT_FALSE(o.failure);
  ASSERT_EQ(o.passes.size(), static_cast<size_t>(o.par.MAXDIM - o.par.MINDIM + 1));
  for (size_t i = 0; i < o.passes.size(); ++i) {
    const PassOutcome& p = o.passes[i];
    EXPECT_EQ(p.DIM, o.par.MAXDIM - static_cast<int32_t>(i));
    EXPECT_EQ(p.LATER, i == 0 ? 0 : 1);
    EXPECT_EQ(p.input, i == 0);
    EXPECT_TRUE(p.started && p.fit && p.solved && p.correlated);
    EXPECT_EQ(p.plotted, o.par.IPLOT >= 0);
    EXPECT_TRUE(o.record.passes[i].final_fit);
    EXPECT_EQ(o.record.passes[i].subject_correlations.size(), static_cast<size_t>(o.par.NSIZE[0]));
  }
}

}  // namespace
}  // namespace talvoren
