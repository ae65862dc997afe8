#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "classic/classic.h"
#include "input/input.h"
#include "records/records.h"

namespace talvoren {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const char* const kHeader = "(6X,8F8.4)     SCALAR PRODUCT MATRICES";

// One problem's data read from a deck in memory as the run reads them
// (read_problem behind a title card, IRN 1 so no start follows), then the
// input phase printed (print_input: the punch, the report messages, the
// sums of squares of kinds 4 and 5). Y and S start as NaN, so any place
// that the reader fails to set or wrongly uses shows.
class Input {
  std::istringstream deck_;
  records::CardReader in_;

 public:
  explicit Input(std::string deck) : deck_("T\n" + std::move(deck)), in_(deck_), ctx(in_, out, pch) {}

  // Returns true when the run was stopped by a report message.
  bool read(int32_t NSUB, int32_t NSTIM, int32_t IRDATA, int32_t IPUNCH = 0) {
    const int32_t NTRI = NSTIM * (NSTIM + 1) / 2;
    Y.assign(static_cast<size_t>(NSUB * NTRI), kNaN);
    S.assign(static_cast<size_t>(NSTIM * NSTIM), kNaN);
    AA.assign(static_cast<size_t>(NSUB), kNaN);
    ParameterBlock p;
    p.MAXDIM = p.MINDIM = 1, p.IRDATA = IRDATA, p.IPUNCH = IPUNCH, p.IRN = 1;
    p.NSIZE = {NSUB, NSTIM, NSTIM};
    const ProblemInput input = read_problem(in_, p, {Y, S, AA, ctx.threads}, ctx.UMATRX, false);
    try {
      const std::optional<ProblemStop> stop = input.stop ? std::optional(data_stop(*input.stop)) : std::nullopt;
      print_input(ctx, input, Y, p, stop ? &*stop : nullptr);
      // The input's failure meets the run after what the input phase wrote.
      if (input.failure) std::rethrow_exception(input.failure);
    } catch (const RunStop&) {
      return true;
    }
    return false;
  }

  // The record error the input phase throws, or "no error".
  std::string error(int32_t NSUB, int32_t NSTIM, int32_t IRDATA) {
    try {
      read(NSUB, NSTIM, IRDATA);
    } catch (const records::RecordError& e) {
      return e.what();
    }
    return "no error";
  }

  // The card that follows what the reader consumed.
  std::string next_card() {
    std::string line;
    return in_.next(&line) ? line : "<end of deck>";
  }

  records::MemoryUnit out, pch;
  RunContext ctx;
  std::vector<float> Y, S, AA;
};

// The packed triangle of a full n x n matrix by columns.
std::vector<float> Packed(const std::vector<float>& S, int32_t n) {
  std::vector<float> y;
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= i; ++j) y.push_back(S[(j - 1) * n + (i - 1)]);
  return y;
}

// The full matrix by columns from a packed lower triangle with diagonal.
std::vector<float> Full(const std::vector<float>& packed, int32_t n) {
  std::vector<float> S(static_cast<size_t>(n) * n);
  size_t p = 0;
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= i; ++j, ++p) S[(j - 1) * n + (i - 1)] = S[(i - 1) * n + (j - 1)] = packed[p];
  return S;
}

std::string F84(float v) { return records::edit(records::Format::fixed("(F8.4)"), std::vector<records::Value>{v})[0]; }

// Every kind: which rows and values come from the cards, and what is stored.
// `matrix` is the completed matrix (packed, with diagonal) that the kind
// should arrive at before its treatment; the kinds that are converted
// store SCLPRD of it.
TEST(DataInput, CardLayoutPerKind) {
  struct Case {
    const char* what;
    int32_t kind, n;
    const char* deck;
    std::vector<float> matrix;
  } cases[] = {
      {"2: rows 2..4 of 1, 2, 3 values", 2, 4,
       "(3F5.1)\n  1.0\n  1.0  3.0\n  4.0  5.0  6.0\n", {0, 1, 0, 1, 3, 0, 4, 5, 6, 0}},
      {"0 reads as 2", 0, 4, "(3F5.1)\n  1.0\n  1.0  3.0\n  4.0  5.0  6.0\n", {0, 1, 0, 1, 3, 0, 4, 5, 6, 0}},
      {"3 reads as 2, no constant", 3, 4, "(3F5.1)\n  1.0\n  1.0  3.0\n  4.0  5.0  6.0\n", {0, 1, 0, 1, 3, 0, 4, 5, 6, 0}},
      {"a row longer than the format continues on the next card", 2, 4,
       "(2F5.1)\n  1.0\n  1.0  3.0\n  4.0  5.0\n  6.0\n", {0, 1, 0, 1, 3, 0, 4, 5, 6, 0}},
      {"values left over on a card are skipped", 2, 3, "(8F5.1)\n  1.0  9.0  9.0\n  2.0  3.0  9.0\n",
       {0, 1, 0, 2, 3, 0}},
      {"1: similarities reversed", 1, 3, "(8F5.1)\n   .9\n   .2   .5\n", {0, -.9f, 0, -.2f, -.5f, 0}},
      {"4: diagonal set to 1", 4, 3, "(F5.2)\n  .50\n  .25\n -.75\n", {1, .5f, 1, .25f, -.75f, 1}},
      {"5: rows 1..3 with the diagonal", 5, 3, "(2F5.1)\n  4.0\n  1.0  5.0\n  2.0  3.0\n  6.0\n",
       {4, 1, 5, 2, 3, 6}},
      {"6: full matrix, lower triangle reversed", 6, 3,
       "(2F5.1)\n  0.0  8.0\n  8.0\n  1.0  0.0\n  8.0\n  2.0  3.0\n  0.0\n", {0, -1, 0, -2, -3, 0}},
      {"7: full matrix, upper triangle discarded", 7, 3,
       "(2F5.1)\n  0.0  8.0\n  9.0\n  1.0  0.0\n  7.0\n  2.0  3.0\n  0.0\n", {0, 1, 0, 2, 3, 0}},
      {"9 reads as 7", 9, 3, "(3F5.1)\n  0.0  8.0  9.0\n  1.0  0.0  7.0\n  2.0  3.0  0.0\n",
       {0, 1, 0, 2, 3, 0}},
  };
  for (const Case& c : cases) {
    Input r(std::string(c.deck) + "NEXT\n");
    ASSERT_FALSE(r.read(1, c.n, c.kind)) << c.what;
    EXPECT_EQ(r.next_card(), "NEXT") << c.what;
    // Kinds 4 and 5 report their sums of squares; the others nothing.
    if (c.kind == 4 || c.kind == 5)
      EXPECT_EQ(r.out.records.at(0), "0SUM OF SQUARES OF UNNORMALIZED CORR. OR COVAR. MATRICES") << c.what;
    else
      EXPECT_TRUE(r.out.records.empty()) << c.what;
    std::vector<float> want = c.matrix;
    if (c.kind != 4 && c.kind != 5) {
      std::vector<float> S = Full(c.matrix, c.n);
      ASSERT_TRUE(SCLPRD(S, c.n, c.kind == 3 ? 0 : 1)) << c.what;
      want = Packed(S, c.n);
    }
    EXPECT_EQ(r.Y, want) << c.what;
  }
}

TEST(DataInput, PackedSubjectIndexFastest) {
  Input r("(8F5.1)\n  1.0\n  2.0  3.0\n  4.0  5.0  6.0\n -1.0\n -2.0 -3.0\n -4.0 -5.0 -6.0\n");
  ASSERT_FALSE(r.read(2, 3, 5));
  EXPECT_EQ(r.Y, (std::vector<float>{1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6}));
}

TEST(DataInput, FormatCardCheck) {
  struct Case {
    const char* card;
    bool accepted;
  } cases[] = {
      {"(8F10.3)", true},
      {"(10I5)", false},
      {"(8F8.4)   RATINGS FROM STUDY I", true},
      {"(2X,8F9.3,I2)", false},
      {"(8E10.3)  lower-case i is not tested", true},
  };
  for (const Case& c : cases) {
    Input r(std::string(c.card) + "\n    .5\nNEXT\n");
    const bool stopped = r.read(1, 2, 4, 1);
    EXPECT_EQ(stopped, !c.accepted) << c.card;
    EXPECT_EQ(r.pch.records.at(0), kHeader) << c.card;  // punched before the card is read
    if (c.accepted) {
      EXPECT_EQ(r.out.records, (std::vector<std::string>{"0SUM OF SQUARES OF UNNORMALIZED CORR. OR COVAR. MATRICES", "   1   2.50"})) << c.card;
      EXPECT_EQ(r.Y, (std::vector<float>{1, .5f, 1})) << c.card;
      EXPECT_EQ(r.next_card(), "NEXT") << c.card;
    } else {
      EXPECT_EQ(r.out.records,
                std::vector<std::string>{"***  FORMAT FOR INPUT DATA IS IMPROPER - MUST BE E OR F FORMAT"})
          << c.card;
      EXPECT_EQ(r.next_card(), "    .5") << c.card;  // no data card read
    }
  }
}

TEST(DataInput, CardErrorsNameTheirPlace) {
  struct Case {
    const char* deck;
    const char* want;
  } cases[] = {
      {"(8F5.1\n", "compiling the data format card (card 2), "},
      {"M (8F5.1)\n", "compiling the data format card (card 2), "},  // not "MY"
      {"(8F5.1)\n  1.0\n  2.0  3.0\n  1.0\n  2.0  x.0\n", "reading the data matrix of subject 2, row 3: card 6"},
      {"(8F5.1)\n  1.0\n  2.0  3.0\n  1.0\n", "reading the data matrix of subject 2, row 3: the deck ends"},
  };
  for (const Case& c : cases) {
    Input r(c.deck);
    const std::string e = r.error(2, 3, 2);
    EXPECT_EQ(e.rfind(c.want, 0), 0u) << e;
  }
}

TEST(DataInput, PunchOnlyWhenOddAndPositive) {
  const char* deck = "(8F5.1)\n  1.0\n  2.0  3.0\n";
  for (int32_t ipunch : {-3, -1, 0, 1, 2, 3}) {
    Input r(deck);
    ASSERT_FALSE(r.read(1, 3, 2, ipunch));
    const bool punched = ipunch == 1 || ipunch == 3;
    EXPECT_EQ(r.pch.records.size(), punched ? 4u : 0u) << ipunch;
    if (punched) {
      EXPECT_EQ(r.pch.records[0], kHeader);
    }
  }
  // Correlations and covariances are not converted: the header alone.
  Input corr("(8F5.1)\n   .5\n   .2   .3\n");
  ASSERT_FALSE(corr.read(1, 3, 4, 1));
  EXPECT_EQ(corr.pch.records, std::vector<std::string>{kHeader});
  Input cov("(8F5.1)\n  1.0\n   .5  1.0\n   .2   .3  1.0\n");
  ASSERT_FALSE(cov.read(1, 3, 5, 1));
  EXPECT_EQ(cov.pch.records, std::vector<std::string>{kHeader});
}

// Distinct dissimilarities for n stimuli, one row per card.
std::string Dissimilarities(int32_t n, int32_t subjects) {
  std::string d = "(10F7.2)\n";
  for (int32_t k = 1; k <= subjects; ++k)
    for (int32_t i = 2; i <= n; ++i) {
      for (int32_t j = 1; j < i; ++j) {
        char field[8];
        std::snprintf(field, sizeof field, "%7.2f", 1.0 + ((i * 7 + j * 3 + k * 5) % 11) * 0.37);
        d += field;
      }
      d += "\n";
    }
  return d;
}

// Row i: k and i in columns 1-6 and up to 8 values; further cards with up
// to 8 values, the first right-aligned in columns 1-14. Every value ends in
// column 14, 22, ..., 70.
TEST(DataInput, PunchLayout) {
  const int32_t n = 10;
  Input r(Dissimilarities(n, 1));
  ASSERT_FALSE(r.read(1, n, 2, 1));
  std::vector<std::string> want{kHeader};
  size_t p = 0;
  for (int32_t i = 1; i <= n; ++i) {
    char ki[7];
    std::snprintf(ki, sizeof ki, "%3d%3d", 1, i);
    std::string card = ki;
    for (int32_t j = 1; j <= i; ++j, ++p) {
      if (j > 1 && (j - 1) % 8 == 0) {
        want.push_back(card);
        card = "      ";
      }
      card += F84(r.Y[p]);
    }
    want.push_back(card);
    // A row of exactly 8 values fills the first card; the "/" that follows
    // is still carried out and leaves an empty card.
    if (i == 8) want.push_back("");
  }
  EXPECT_EQ(r.pch.records, want);
}

TEST(DataInput, PunchedMatricesReadBack) {
  const int32_t n = 7, subjects = 2;
  Input first(Dissimilarities(n, subjects));
  ASSERT_FALSE(first.read(subjects, n, 2, 1));

  // The header card is the format card; the punched rows are lower
  // triangles with diagonal, which is kind 5.
  std::string punched;
  for (const std::string& card : first.pch.records) punched += card + "\n";
  Input again(punched + "NEXT\n");
  ASSERT_FALSE(again.read(subjects, n, 5));
  EXPECT_EQ(again.next_card(), "NEXT");
  ASSERT_EQ(again.Y.size(), first.Y.size());
  for (size_t p = 0; p < first.Y.size(); ++p) EXPECT_EQ(F84(again.Y[p]), F84(first.Y[p])) << p;
}

TEST(DataInput, ScalarProductsThatCannotBeScaled) {
  struct Case {
    int32_t kind;
    const char* second_subject;
    const char* message;
  } cases[] = {
      {2, "  2.0\n  2.0  2.0\n",
       "0***  SCALAR PRODUCTS OF SUBJECT   2 ARE ALL ZERO - MATRIX CANNOT BE SCALED"},
      {3, "  0.0\n  0.0  0.0\n",
       "0***  SCALAR PRODUCTS OF SUBJECT   2 ARE ALL ZERO - MATRIX CANNOT BE SCALED"},
      {3, " 1E30\n 1E30 2E30\n",
       "0***  SCALAR PRODUCTS OF SUBJECT   2 EXCEED SINGLE PRECISION - MATRIX CANNOT BE SCALED"},
  };
  for (const Case& c : cases) {
    Input r(std::string("(8F5.1)\n  1.0\n  2.0  3.0\n") + c.second_subject);
    ASSERT_TRUE(r.read(2, 3, c.kind, 1)) << c.message;
    EXPECT_EQ(r.out.records, std::vector<std::string>{c.message});
    // Subject 1 was punched; nothing of subject 2 reached the punch.
    ASSERT_EQ(r.pch.records.size(), 4u);
    EXPECT_EQ(r.pch.records[3].substr(0, 6), "  1  3");
  }
}

TEST(DataInput, ExternalMatrixRoutine) {
  // The card begins "MY": no format check, no data cards.
  Input r("MY (10I5)\nNEXT\n");
  std::vector<std::array<size_t, 3>> calls;  // k, NSTIM, places of S
  r.ctx.UMATRX = [&calls](std::span<float> S, int32_t n, int32_t k) {
    calls.push_back({static_cast<size_t>(k), static_cast<size_t>(n), S.size()});
    S[1] = 0.1f * k;  // (2,1)
    S[2] = 0.2f * k;  // (3,1)
    S[5] = 0.3f * k;  // (3,2)
  };
  ASSERT_FALSE(r.read(2, 3, 4));
  EXPECT_EQ(calls, (std::vector<std::array<size_t, 3>>{{1, 3, 9}, {2, 3, 9}}));
  EXPECT_EQ(r.Y, (std::vector<float>{1, 1, .1f, .2f, 1, 1, .2f, .4f, .3f, .6f, 1, 1}));
  EXPECT_EQ(r.next_card(), "NEXT");
  EXPECT_EQ(r.out.records.at(0), "0SUM OF SQUARES OF UNNORMALIZED CORR. OR COVAR. MATRICES");
}

TEST(DataInput, ExternalMatrixWithoutRoutineStops) {
  Input r("MY\n  1.0\n");
  EXPECT_TRUE(r.read(1, 2, 2));
  EXPECT_EQ(r.out.records,
            std::vector<std::string>{"0***  DATA FORMAT MY CALLS FOR A MATRIX ROUTINE UMATRX - NONE IN THIS PROGRAM"});
  EXPECT_EQ(r.next_card(), "  1.0");
}

// A problem whose subjects are large enough for their cards to be parsed
// on threads: every thread count gives the same Y and punch to the bit, the
// same card after the data, and on bad cards (two of them, far apart in
// the second subject) the same first error.
TEST(DataInput, ThreadsReadTheSameAsOneThread) {
  const int32_t NSUB = 2, NSTIM = 450;
  std::string deck = "(10F8.3)\n";
  uint32_t state = 7;
  std::vector<size_t> card_starts;
  for (int32_t k = 1; k <= NSUB; ++k)
    for (int32_t i = 2; i <= NSTIM; ++i)
      for (int32_t j = 1; j < i; ++j) {
        if ((j - 1) % 10 == 0) card_starts.push_back(deck.size());
        state = state * 1103515245u + 12345u;
        char f[16];
        std::snprintf(f, sizeof f, "%8.3f", static_cast<double>((state >> 8) % 100000) / 1000.0 + 1.0);
        deck += f;
        if (j % 10 == 0 || j == i - 1) deck += "\n";
      }
  deck += "NEXT\n";
  ASSERT_GE(static_cast<int64_t>(card_starts.size()) / NSUB, records::kThreadedCards);
  std::string bad = deck;
  for (size_t c : {card_starts.size() * 3 / 4, card_starts.size() - 3}) bad.replace(card_starts[c], 8, "   1x.00");
  struct Run {
    std::vector<float> Y;
    std::string punch, error, next;
  };
  const auto run = [](const std::string& text, int32_t threads) {
    Input r(text);
    r.ctx.threads = threads;
    Run o;
    try {
      r.read(NSUB, NSTIM, 1, 1);
    } catch (const records::RecordError& e) {
      o.error = e.what();
    }
    o.Y = r.Y;
    o.punch = r.pch.text();
    o.next = r.next_card();
    return o;
  };
  const Run one = run(deck, 1);
  ASSERT_EQ(one.error, "");
  ASSERT_EQ(one.next, "NEXT");
  const Run bad_one = run(bad, 1);
  ASSERT_NE(bad_one.error.find("subject 2, row"), std::string::npos) << bad_one.error;
  for (int32_t threads : {2, 4, 8}) {
    SCOPED_TRACE(threads);
    const Run many = run(deck, threads);
    EXPECT_EQ(many.error, "");
    EXPECT_EQ(many.next, one.next);
    EXPECT_EQ(many.punch, one.punch);
    ASSERT_EQ(many.Y.size(), one.Y.size());
    EXPECT_EQ(std::memcmp(many.Y.data(), one.Y.data(), one.Y.size() * sizeof(float)), 0);
    EXPECT_EQ(run(bad, threads).error, bad_one.error);
  }
}

}  // namespace
}  // namespace talvoren
