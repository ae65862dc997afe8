// Many starts: one start is the classic run; the kept start's report and
// punch are those of the classic run of its IRN, and every start's record
// reproduces as one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "trust/fixture.h"
#include "trust/trust.h"
#include "file_text.h"

namespace talvoren {
namespace {

using testing::ModelData;
using testing::run_deck;

// The deck with columns 17-20 of its line `line` (from 0) replaced by `irn`.
std::string with_irn(const std::string& deck, size_t line, int32_t irn) {
  size_t at = 0;
  for (size_t n = 0; n < line; ++n) at = deck.find('\n', at) + 1;
  size_t end = deck.find_first_of("\r\n", at);
  std::string card = deck.substr(at, end - at);
  card.resize(std::max<size_t>(card.size(), 20), ' ');
  char field[8];
  std::snprintf(field, sizeof field, "%4d", irn);
  card.replace(16, 4, field);
  return deck.substr(0, at) + card + deck.substr(end);
}

TEST(Starts, OneStartAndManyStartsOfEveryGoldenDeckAreClassicRuns) {
  const std::filesystem::path golden = TALVOREN_SOURCE_DIR "/tests/e2e/golden";
  int32_t reproduced = 0, moved = 0;
  for (const auto& entry : std::filesystem::directory_iterator(golden)) {
    if (!entry.is_directory()) continue;
    const std::string name = entry.path().filename().string();
    const std::string deck = slurp(entry.path() / "deck.txt");
    TrustOptions one;
    one.starts = 1;
    const testing::Run classic = run_deck(deck, one);
    EXPECT_EQ(classic.report, slurp(entry.path() / "report.txt")) << name;
    EXPECT_EQ(classic.punch, slurp(entry.path() / "punch.txt")) << name;

    TrustOptions many;
    many.starts = 4;
    const testing::Run r = run_deck(deck, many, 2);
    const auto& problems = r.result.problems;
    if (problems.size() != 1 || !problems[0].starts) {
      // No first pass was fitted: nothing to choose from.
      bool all_classic = true;
      for (const auto& p : problems) all_classic = all_classic && (!p.starts || p.starts->kept == 1);
      if (all_classic) {
        EXPECT_EQ(r.report, classic.report) << name;
      }
      continue;
    }
    const result::Starts& s = *problems[0].starts;
    ASSERT_EQ(s.runs.size(), 4u) << name;
    const int32_t irn = s.runs[s.kept - 1].irn;
    EXPECT_EQ(problems[0].parameters.IRN, irn) << name;
    if (s.deck_irn == 0 && s.kept != 1) continue;  // its deck would lose the start cards
    if (s.kept != 1) ++moved;
    const testing::Run again = run_deck(with_irn(deck, 1, irn));
    EXPECT_EQ(r.report, again.report) << name << " kept start " << s.kept;
    EXPECT_EQ(r.punch, again.punch) << name;
    EXPECT_EQ(r.error, again.error) << name;
    ++reproduced;
  }
  EXPECT_GT(reproduced, 15);
  EXPECT_GT(moved, 3) << "kept starts other than the first";
}

TEST(Starts, TheIrnOfAStartDiscardsItsStrideMoreDraws) {
  struct Case {
    int32_t deck, start, MAXDIM, NSTIM, irn;
  } cases[] = {
      {123, 1, 2, 12, 123},
      {123, 2, 2, 12, 2048 + 123 + 49},
      {5, 3, 2, 12, 2048 + 55 + 2 * 49},
      {0, 2, 3, 4, 2048 + 25},
      {-7, 2, 3, 4, 2048 + 25},
      {2000, 2, 3, 4, 2048 + (2000 + 25) % 2048},
      {0, 2048, 1, 1, 2048 + 2047 * 3 % 2048},
  };
  for (const Case& c : cases) EXPECT_EQ(trust::start_irn(c.deck, c.start, c.MAXDIM, c.NSTIM), c.irn) << c.deck;
  // Every start of a problem is another starting point of the generator.
  std::vector<bool> seen(4096, false);
  for (int32_t s = 2; s <= trust::kMaxStarts; ++s) {
    const int32_t irn = trust::start_irn(100, s, 2, 10);
    ASSERT_GE(irn, 2048);
    ASSERT_LT(irn, 4096);
    EXPECT_FALSE(seen[irn]) << s;
    seen[irn] = true;
  }
  EXPECT_FALSE(seen[2048 + 100]) << "start 1's point";
}

// Two problems: the first starts from the deck, the second at random, so
// that the second's starts begin where the first's kept start left the
// generator.
TEST(Starts, EveryStartIsTheClassicRunOfItsIrn) {
  ModelData m;
  m.NSUB = 6, m.NSTIM = 8, m.noise = 0.3;
  m.draw();
  const std::string cards = "(8F6.3)\n 0.100 0.200-0.300 0.400-0.100 0.300 0.200-0.400\n"
                            " 0.300-0.200 0.100 0.100-0.400 0.200 0.300 0.100\n";
  const std::string first = m.problem(2, 1, 60, 0, cards), second = m.problem(2, 2, 60, 9);
  const std::string deck = first + second + testing::end_card();
  TrustOptions o;
  o.starts = 7;
  const testing::Run r = run_deck(deck, o, 3, m.source());
  ASSERT_EQ(r.result.outcome, result::Outcome::Normal) << r.error;
  ASSERT_EQ(r.result.problems.size(), 2u);
  const result::Starts& s1 = *r.result.problems[0].starts;
  const result::Starts& s2 = *r.result.problems[1].starts;
  EXPECT_TRUE(s1.runs[0].deck_start);
  EXPECT_EQ(s1.deck_irn, 0);
  EXPECT_EQ(s2.deck_irn, 9);
  EXPECT_NE(s1.kept, 1);
  EXPECT_NE(s2.kept, 1);

  // Every start of the first problem, run alone as a classic run.
  int32_t best = 0;
  for (const result::StartRun& run : s1.runs) {
    std::string alone = with_irn(first, 1, run.irn);
    if (!run.deck_start) alone.erase(alone.find(cards), cards.size());
    const testing::Run c = run_deck(alone + testing::end_card(), {}, 1, m.source());
    const result::PassResult& pass = c.result.problems.at(0).passes.at(0);
    ASSERT_TRUE(run.vaf && pass.final_fit);
    EXPECT_EQ(*run.vaf, pass.final_fit->vaf) << "start " << run.start;
    EXPECT_EQ(run.iterations, pass.history.back().iteration) << "start " << run.start;
    if (*run.vaf > *s1.runs[best].vaf) best = run.start - 1;
    if (*run.vaf >= *s1.runs[s1.kept - 1].vaf) {
      EXPECT_GE(run.start, s1.kept) << "kept: the first of the best";
    }
  }
  EXPECT_EQ(s1.kept, best + 1);
  int32_t near = 0;
  for (const result::StartRun& run : s1.runs) near += *s1.runs[s1.kept - 1].vaf - *run.vaf <= 1e-4;
  EXPECT_EQ(s1.near_best, near);

  // The whole run: the deck with both kept IRNs, without the start cards.
  std::string classic = with_irn(first, 1, s1.runs[s1.kept - 1].irn);
  classic.erase(classic.find(cards), cards.size());
  const size_t lines = static_cast<size_t>(std::count(classic.begin(), classic.end(), '\n'));
  classic = with_irn(classic + second, lines + 1, s2.runs[s2.kept - 1].irn) + testing::end_card();
  const testing::Run c = run_deck(classic, {}, 1, m.source());
  EXPECT_EQ(r.report, c.report);
  EXPECT_EQ(r.punch, c.punch);
  // The result is the kept starts' (only the starts' records added).
  for (size_t q = 0; q < 2; ++q) {
    EXPECT_EQ(r.result.problems[q].parameters.IRN, c.result.problems[q].parameters.IRN);
    EXPECT_EQ(r.result.problems[q].passes[0].history.size(), c.result.problems[q].passes[0].history.size());
    EXPECT_EQ(r.result.problems[q].passes.back().solution->stimuli.values,
              c.result.problems[q].passes.back().solution->stimuli.values);
  }
}

// The first pass of a model problem as the pass driver hands it to
// run_starts: the data packed and scaled to unit sums of squares, the
// pieces of the configuration empty (every start is drawn).
struct StartsFixture {
  ModelData m;
  std::vector<float> Y, A, AA;
  result::Matrix rational;
  trust::StartsProblem p;

  StartsFixture(int32_t starts, int32_t DIM) {
    m.NSUB = 12, m.NSTIM = 10, m.noise = 0.3;
    m.draw();
    const int32_t NTRI = m.NSTIM * (m.NSTIM + 1) / 2, NMAX = std::max(m.NSUB, m.NSTIM);
    Y.assign(static_cast<size_t>(m.NSUB) * NTRI, 0.0f);
    for (int32_t k = 1; k <= m.NSUB; ++k) {
      double ss = 0.0;
      for (int32_t i = 1; i <= m.NSTIM; ++i)
        for (int32_t j = 1; j <= i; ++j) {
          const float v = m.S[k - 1][(i - 1) * m.NSTIM + (j - 1)];
          Y[data_index(i, j, k, m.NSUB)] = v;
          ss += (i == j ? 1.0 : 2.0) * v * v;
        }
      for (int32_t q = 0; q < NTRI; ++q) Y[static_cast<size_t>(q) * m.NSUB + (k - 1)] /= static_cast<float>(std::sqrt(ss));
    }
    A.assign(static_cast<size_t>(3) * DIM * NMAX, 0.0f);
    AA.assign(static_cast<size_t>(DIM) * NMAX, 0.0f);
    p.Y = Y;
    p.NSUB = m.NSUB, p.NSTIM = m.NSTIM, p.NMAX = NMAX, p.DIM = DIM;
    p.ITMAX = 40, p.FSS = static_cast<float>(m.NSUB);
    p.deck_irn = 123, p.RSTATE = 1;
    p.A = A, p.AA = AA;
    p.starts = starts;
  }
};

void expect_same_outcome(const trust::StartsOutcome& a, const trust::StartsOutcome& b, int32_t threads) {
  EXPECT_EQ(a.starts, b.starts) << threads;
  EXPECT_EQ(a.kept.start, b.kept.start) << threads;
  EXPECT_EQ(a.kept.IRN, b.kept.IRN) << threads;
  EXPECT_EQ(a.kept.RSTATE, b.kept.RSTATE) << threads;
  EXPECT_EQ(a.kept.started, b.kept.started) << threads;
  EXPECT_EQ(a.kept.A, b.kept.A) << threads;
  EXPECT_EQ(a.kept.AA, b.kept.AA) << threads;
  ASSERT_EQ(a.kept.fit.trace.size(), b.kept.fit.trace.size()) << threads;
  for (size_t i = 0; i < a.kept.fit.trace.size(); ++i) {
    EXPECT_EQ(a.kept.fit.trace[i].fit.loss, b.kept.fit.trace[i].fit.loss) << threads << " iteration " << i;
  }
}

// Every start runs side by side with the others, start 1 included; the kept
// start, its pieces and every start's record are those of one thread, and
// start 1's progress is told on the calling thread only.
TEST(Starts, AllSideBySideWithTheBitsOfOneThread) {
  for (const int32_t N : {9, 2}) {
    StartsFixture f(N, 2);
    const trust::StartsOutcome one = trust::run_starts(f.p);
    ASSERT_EQ(one.starts.runs.size(), static_cast<size_t>(N));
    for (const result::StartRun& run : one.starts.runs) EXPECT_TRUE(run.vaf) << run.start;
    for (const int32_t threads : {2, 3, 8}) {
      f.p.threads = threads;
      int32_t told = 0;
      bool elsewhere = false;
      const std::thread::id caller = std::this_thread::get_id();
      f.p.progress = [&](const core::TraceEntry&) {
        ++told;
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
      };
      const trust::StartsOutcome r = trust::run_starts(f.p);
      expect_same_outcome(one, r, threads);
      EXPECT_EQ(told, one.starts.runs[0].iterations + 1) << threads;  // from iteration 0
      EXPECT_FALSE(elsewhere) << threads;
    }
  }
}

// A start stopped by a report message (here a start with a column of
// zeros: the weights' normal equations are singular) is recorded with its
// message and never kept; the others go on, the same for every thread count.
TEST(Starts, AStopOfOneStartIsRecordedAndTheOthersGoOn) {
  StartsFixture f(5, 2);
  f.rational = result::Matrix(f.m.NSTIM, 2);
  for (int32_t i = 0; i < f.m.NSTIM; ++i) f.rational.at(i, 0) = 0.1f * static_cast<float>(i % 3) - 0.1f;
  f.p.rational = &f.rational;
  const trust::StartsOutcome one = trust::run_starts(f.p);
  const result::StartRun& stopped = one.starts.runs.at(1);
  EXPECT_TRUE(stopped.rational);
  EXPECT_FALSE(stopped.vaf);
  EXPECT_FALSE(stopped.message.empty());
  EXPECT_NE(one.starts.kept, 2);
  for (const result::StartRun& run : one.starts.runs)
    if (run.start != 2) {
      EXPECT_TRUE(run.vaf) << run.start;
    }
  for (const int32_t threads : {2, 3, 8}) {
    f.p.threads = threads;
    expect_same_outcome(one, trust::run_starts(f.p), threads);
  }
}

// What start 1's progress throws (an interrupt) ends the starts: the others
// are left at their next iteration and the exception comes back.
TEST(Starts, AnInterruptOfStartOneEndsThemAll) {
  StartsFixture f(40, 2);
  for (const int32_t threads : {1, 3, 8}) {
    f.p.threads = threads;
    f.p.progress = [](const core::TraceEntry& e) {
      if (e.iteration == 3) throw std::runtime_error("interrupted");
    };
    EXPECT_THROW(trust::run_starts(f.p), std::runtime_error) << threads;
  }
}

TEST(Starts, AStopOfEveryStartIsTheClassicStop) {
  // Matrices of zeros: every start stops at the same message.
  const std::filesystem::path golden = TALVOREN_SOURCE_DIR "/tests/e2e/golden/msg-zero-sum-of-squares";
  const std::string deck = slurp(golden / "deck.txt");
  TrustOptions o;
  o.starts = 3;
  const testing::Run r = run_deck(deck, o);
  EXPECT_EQ(r.report, slurp(golden / "report.txt"));
  EXPECT_EQ(r.punch, slurp(golden / "punch.txt"));
  EXPECT_EQ(r.result.outcome, result::Outcome::Stopped);
  ASSERT_TRUE(r.result.problems.at(0).starts);
  const result::Starts& s = *r.result.problems[0].starts;
  EXPECT_EQ(s.kept, 1);
  EXPECT_EQ(s.near_best, 0);
  for (const result::StartRun& run : s.runs) {
    EXPECT_FALSE(run.vaf);
    EXPECT_EQ(run.message, "ZERO SUM OF SQUARES - CORRELATION CANNOT BE COMPUTED");
  }
}

}  // namespace
}  // namespace talvoren
