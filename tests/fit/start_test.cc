/*
 * Pins the random generator and the ways a fit gets its starting stimulus matrix: drawn by RANCON,
 * read from cards, or kept when a later pass begins. Bench holds the generator state, the cards
 * and the printed records; Problem holds A, indexed by stimulus, dimension and block. A start
 * fills blocks 2 and 3, and block 2 is the one printed. Draws advance RSTATE, so the expected
 * values depend on the exact order in which they are made.
 */
#include <gtest/gtest.h>

#include <set>

#include "fit/fit_fixture.h"

namespace talvoren::fittest {
namespace {

TEST(Draw, FirstDrawsOfARunAndPeriod) {
  Bench b;
  // Multiplying the state by 2445 modulo 8192, beginning at 1, gives these numerators: 2445 * 2445
  // = 5978025 leaves 6057.
  EXPECT_EQ(core::draw(b.scope.RSTATE), 2445.0f / 8192.0f);
  EXPECT_EQ(core::draw(b.scope.RSTATE), 6057.0f / 8192.0f);
  EXPECT_EQ(core::draw(b.scope.RSTATE), 6421.0f / 8192.0f);
  EXPECT_EQ(core::draw(b.scope.RSTATE), 3473.0f / 8192.0f);

  Bench c;
  std::set<int32_t> states;
  for (int32_t n = 1; n <= 2048; ++n) {
    const float v = core::draw(c.scope.RSTATE);
    ASSERT_GT(v, 0.0f);
    ASSERT_LT(v, 1.0f);
    ASSERT_EQ(c.scope.RSTATE % 4, 1);
    states.insert(c.scope.RSTATE);
  }
  // Only 8192 / 4 = 2048 states below 8192 leave remainder 1 on division by 4, so 2048 distinct
  // ones and the return to 1 prove the full period.
  EXPECT_EQ(states.size(), 2048u);
  EXPECT_EQ(c.scope.RSTATE, 1);
}

struct RanconCase {
  int32_t irn_in, irn_out, discarded;
};

class Rancon : public testing::TestWithParam<RanconCase> {};

TEST_P(Rancon, ScalesIrnDiscardsDrawsAndFillsBothBlocks) {
  const RanconCase c = GetParam();
  Bench b;
  Problem p(6, 4, 2);  // NMAX = 6: stimulus rows 5 and 6 must stay as they are
  std::fill(p.A.begin(), p.A.end(), 9.0f);
  int32_t IRN = c.irn_in;
  RANCON(b.scope.RSTATE, p.A, p.NMAX, p.DIM, p.NSTIM, IRN);
  EXPECT_EQ(IRN, c.irn_out);

  // A second generator in the same initial state replays the discards and then the draws, block by
  // block and dimension by dimension, with the stimulus varying fastest. Equal end states show
  // that RANCON makes no further draw.
  Bench ref;
  for (int32_t n = 0; n < c.discarded; ++n) core::draw(ref.scope.RSTATE);
  for (int32_t k = 2; k <= 3; ++k)
    for (int32_t t = 1; t <= 2; ++t)
      for (int32_t i = 1; i <= 4; ++i) EXPECT_EQ(p.a(i, t, k), core::draw(ref.scope.RSTATE) - 0.5f) << k << t << i;
  EXPECT_EQ(b.scope.RSTATE, ref.scope.RSTATE);
  for (int32_t t = 1; t <= 2; ++t) {
    for (int32_t i = 1; i <= 6; ++i) EXPECT_EQ(p.a(i, t, 1), 9.0f);
    for (int32_t k = 2; k <= 3; ++k) EXPECT_EQ(p.a(5, t, k), 9.0f);
  }
}

// 5 becomes 55, and the scaled value is the number of draws thrown away; 100 is kept as it is; -1
// and 0 throw none away.
INSTANTIATE_TEST_SUITE_P(Irn, Rancon,
                         testing::Values(RanconCase{-1, -11, 0}, RanconCase{5, 55, 55}, RanconCase{100, 100, 100},
                                         RanconCase{0, 0, 0}));

TEST(Rancon, FirstValueOfARunAndTheGeneratorCarriesOn) {
  Bench b;
  Problem p(1, 3, 1);
  int32_t IRN = -1;
  RANCON(b.scope.RSTATE, p.A, p.NMAX, p.DIM, p.NSTIM, IRN);
  // This is 2445 / 8192 - 0.5, the very first draw, since a negative IRN discards nothing.
  EXPECT_EQ(p.a(1, 1, 2), -0.2015380859375f);
  const std::vector<float> first = p.A;
  IRN = -1;
  RANCON(b.scope.RSTATE, p.A, p.NMAX, p.DIM, p.NSTIM, IRN);
  EXPECT_NE(p.A, first);  // a second problem with the same IRN starts elsewhere
}

// The start of a pass and its print, as the pass driver makes them.
void start_pass(Bench& b, Problem& p, int32_t& IRN, int32_t LATER, const result::Matrix* start = nullptr) {
  // With LATER 0, an IRN of 0 takes the values from start, while a nonzero one such as -1 draws
  // them. This has to come before the print, which shows what A then holds.
  obtain_start(b.scope.RSTATE, p.A, p.NMAX, p.DIM, p.NSTIM, IRN, LATER, start);
  print_start(b.ctx, stimulus_block(p.A, p.NMAX, p.DIM, p.NSTIM));
}

// The deck's start as the reader reads it, then the start of a first pass.
void stconf_from_deck(Bench& b, Problem& p, int32_t& IRN) {
  const result::Matrix start = read_start(b.cards, p.DIM, p.NSTIM);
  start_pass(b, p, IRN, 0, &start);
}

TEST(Stconf, DeckStartContinuesOverCardsAndPrintsContinuationLines) {
  Bench b(
      "(6F5.2)\n"
      " 0.01 0.02 0.03 0.04 0.05 0.06\n"
      " 0.07 0.08 0.09 0.10 0.11 0.12\n"
      "-0.10-0.20-0.30-0.40-0.50-0.60\n"
      "-0.70-0.80-0.90-1.00-1.10-1.20\n"
      "NEXT CARD\n");
  Problem p(3, 12, 2);
  int32_t IRN = 0;
  stconf_from_deck(b, p, IRN);
  // One format card and two cards of six values for each of the two dimensions make 5, so NEXT
  // CARD stays unread.
  EXPECT_EQ(b.cards.card_number(), 5);
  EXPECT_EQ(p.a(12, 1, 2), 0.12f);
  EXPECT_EQ(p.a(1, 2, 2), -0.10f);
  for (int32_t t = 1; t <= 2; ++t)
    for (int32_t i = 1; i <= 12; ++i) EXPECT_EQ(p.a(i, t, 3), p.a(i, t, 2));
  EXPECT_EQ(b.out.records,
            (std::vector<std::string>{
                "0INITIAL STIMULUS MATRIX",
                "   1   .010   .020   .030   .040   .050   .060   .070   .080   .090   .100",
                "       .110   .120",
                "   2  -.100  -.200  -.300  -.400  -.500  -.600  -.700  -.800  -.900 -1.000",
                "     -1.100 -1.200",
            }));
  EXPECT_EQ(IRN, 0);
}

TEST(Stconf, EveryDimensionStartsOnANewCardAndTheRestIsNotRead) {
  Bench b(
      "  (12F6.3)   this card is not checked\n"
      "   1.0   2.0   3.0   4.0   5.0XXXXXX\n"
      "  -1.0  -2.0  -3.0  -4.0  -5.0XXXXXX\n");
  // Five fields of width 6 end at column 30, so the X's from column 31 on are never converted,
  // although the format has room for twelve fields.
  Problem p(2, 5, 2);
  int32_t IRN = 0;
  stconf_from_deck(b, p, IRN);
  for (int32_t i = 1; i <= 5; ++i) {
    EXPECT_EQ(p.a(i, 1, 2), static_cast<float>(i));
    EXPECT_EQ(p.a(i, 2, 3), -static_cast<float>(i));
  }
  EXPECT_EQ(b.out.records[1], "   1  1.000  2.000  3.000  4.000  5.000");
}

TEST(Stconf, ReadErrorsNameTheDimension) {
  Bench b("(3F5.2)\n 1.00 2.00 3.00\n 1.00 2.x0 3.00\n");
  Problem p(2, 3, 2);
  int32_t IRN = 0;
  try {
    stconf_from_deck(b, p, IRN);
    FAIL() << "no error";
  } catch (const records::RecordError& e) {
    EXPECT_NE(std::string(e.what()).find("reading the starting configuration, dimension 2: card 3"),
              std::string::npos)
        << e.what();
  }
  // The format lacks its closing parenthesis, which is reported as a RecordError too.
  Bench c("(3F5.2\n");
  EXPECT_THROW(stconf_from_deck(c, p, IRN), records::RecordError);
}

TEST(Stconf, DeckStartMissingOrTooSmallIsARequestErrorThatChangesNothing) {
  Bench b;
  Problem p(2, 3, 2);
  const std::vector<float> before = p.A;
  int32_t IRN = 0;
  EXPECT_THROW(start_pass(b, p, IRN, 0), RequestError);
  // Three stimuli as needed, but one dimension where the problem has two.
  const result::Matrix narrow(3, 1);
  EXPECT_THROW(start_pass(b, p, IRN, 0, &narrow), RequestError);
  EXPECT_EQ(p.A, before);
  EXPECT_TRUE(b.out.records.empty());
}

TEST(Stconf, LaterPassKeepsBlockTwoAndReadsNothing) {
  // An IRN of 7 would make a first pass draw; with LATER 1 both IRN and RSTATE have to stay as
  // they were.
  for (int32_t irn : {0, 7}) {
    Bench b;  // an empty deck: any read would fail
    Problem p(2, 3, 1);
    p.a(1, 1, 2) = 0.25f, p.a(2, 1, 2) = -0.5f, p.a(3, 1, 2) = 1.0f;
    int32_t IRN = irn;
    start_pass(b, p, IRN, 1);
    EXPECT_EQ(IRN, irn);
    EXPECT_EQ(b.scope.RSTATE, 1);
    EXPECT_EQ(b.cards.card_number(), 0);
    for (int32_t i = 1; i <= 3; ++i) EXPECT_EQ(p.a(i, 1, 3), p.a(i, 1, 2));
    EXPECT_EQ(b.out.records, (std::vector<std::string>{"0INITIAL STIMULUS MATRIX", "   1   .250  -.500  1.000"}));
  }
}

TEST(Stconf, RandomStartLeavesTheBlocksDifferentAndPrintsBlockTwo) {
  Bench b;
  Problem p(2, 3, 1);
  int32_t IRN = -1;
  start_pass(b, p, IRN, 0);
  EXPECT_EQ(IRN, -11);
  // The first three draws less 0.5, rounded to three places: 6057 / 8192 - 0.5 prints as .239.
  EXPECT_EQ(b.out.records, (std::vector<std::string>{"0INITIAL STIMULUS MATRIX", "   1  -.202   .239   .284"}));
  EXPECT_EQ(p.a(1, 1, 3), 3473.0f / 8192.0f - 0.5f);  // block 3 takes the draws after block 2's
}

}  // namespace
}  // namespace talvoren::fittest
