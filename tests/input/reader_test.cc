// The reader: a problem's title, data and start read from the deck give the
// same input as the same problem given typed, and where the input phase
// stops it keeps the stop and reads no further than the classic run does.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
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

// The problem's pieces, NaN where nothing was written.
struct Pieces {
  Pieces(int32_t NSUB, int32_t NSTIM)
      : Y(static_cast<size_t>(NSUB) * NSTIM * (NSTIM + 1) / 2, kNaN), S(static_cast<size_t>(NSTIM) * NSTIM, kNaN),
        AA(static_cast<size_t>(NSUB), kNaN) {}
  std::vector<float> Y, S, AA;
  InputPieces spans() { return {Y, S, AA}; }
};

ParameterBlock parameters(int32_t NSUB, int32_t NSTIM, int32_t IRDATA, int32_t IRN) {
  ParameterBlock p;
  p.MAXDIM = 2, p.MINDIM = 1, p.ITMAX = 10, p.IRDATA = IRDATA, p.IPUNCH = 1, p.IRN = IRN;
  p.NSIZE = {NSUB, NSTIM, NSTIM};
  return p;
}

// A symmetric value of subject k for stimuli i and j, as the deck prints it
// in F8.3 (and so exactly the float the deck's card gives).
std::string field(int32_t k, int32_t i, int32_t j) {
  const int32_t a = i > j ? i : j, b = i > j ? j : i;
  char f[16];
  std::snprintf(f, sizeof f, "%8.3f", a == b ? 1.0 + 0.25 * k : 0.37 * a + 0.61 * b + 0.13 * k * (a - b));
  return f;
}
float value(int32_t k, int32_t i, int32_t j) { return std::strtof(field(k, i, j).c_str(), nullptr); }

std::string start_field(int32_t i, int32_t t) {
  char f[16];
  std::snprintf(f, sizeof f, "%8.3f", t == 1 ? 0.1 * i - 0.2 : 0.05 * i * i - 0.3);
  return f;
}

// The cards after the parameter cards: title, data format, the rows the
// kind lays out, and with IRN 0 the start.
std::string problem_cards(int32_t NSUB, int32_t NSTIM, int32_t IRDATA, int32_t IRN) {
  const int32_t kind = IRDATA < 0 ? -IRDATA : IRDATA;
  std::string d = "A SMALL PROBLEM\n(8F8.3)\n";
  for (int32_t k = 1; k <= NSUB; ++k)
    for (int32_t i = kind <= 4 ? 2 : 1; i <= NSTIM; ++i) {
      const int32_t n = kind <= 4 ? i - 1 : kind == 5 ? i : NSTIM;
      for (int32_t j = 1; j <= n; ++j) d += field(k, i, j);
      d += "\n";
    }
  if (IRN == 0) {
    d += "(8F8.3)\n";
    for (int32_t t = 1; t <= 2; ++t) {
      for (int32_t i = 1; i <= NSTIM; ++i) d += start_field(i, t);
      d += "\n";
    }
  }
  return d + "   0\n";
}

TEST(Reader, DeckAndTypedProblemGiveTheSameInput) {
  const int32_t NSUB = 3, NSTIM = 4;
  for (int32_t IRDATA : {1, 3, 5, -5, 7}) {
    for (int32_t IRN : {0, 9}) {
      SCOPED_TRACE("IRDATA " + std::to_string(IRDATA) + ", IRN " + std::to_string(IRN));
      const ParameterBlock p = parameters(NSUB, NSTIM, IRDATA, IRN);
      std::istringstream text(problem_cards(NSUB, NSTIM, IRDATA, IRN));
      records::CardReader deck(text);
      Pieces read(NSUB, NSTIM), given(NSUB, NSTIM);
      const ProblemInput r = read_problem(deck, p, read.spans(), {}, true);
      // The deck is left at the card after the problem.
      EXPECT_EQ(records::read_card_words(deck, "the next card").substr(0, 4), "   0");

      const MatrixSource source = [](std::span<float> S, int32_t n, int32_t k) {
        for (int32_t j = 1; j <= n; ++j)
          for (int32_t i = 1; i <= n; ++i) S[static_cast<size_t>(j - 1) * n + (i - 1)] = value(k, i, j);
      };
      result::Matrix start(NSTIM, 2);
      for (int32_t i = 1; i <= NSTIM; ++i)
        for (int32_t t = 1; t <= 2; ++t) start.at(i - 1, t - 1) = std::strtof(start_field(i, t).c_str(), nullptr);
      std::string title = "A SMALL PROBLEM";
      title.resize(80, ' ');
      const ProblemInput g = given_problem(title, p, given.spans(), source, &start, true);

      ASSERT_FALSE(r.failure);
      ASSERT_FALSE(g.failure);
      EXPECT_EQ(r.title, title);
      EXPECT_EQ(g.title, title);
      EXPECT_TRUE(r.read && g.read);
      EXPECT_EQ(r.subjects, NSUB);
      EXPECT_EQ(g.subjects, NSUB);
      EXPECT_FALSE(r.stop || g.stop);
      // Bit for bit: the scalar products, the dissimilarities, the sums of squares.
      EXPECT_EQ(read.Y, given.Y);
      for (float y : read.Y) EXPECT_FALSE(y != y);
      EXPECT_EQ(r.dissimilarities, g.dissimilarities);
      EXPECT_EQ(r.dissimilarities.size(), IRDATA == 5 || IRDATA == -5 ? 0u : 3u * 6u);
      EXPECT_EQ(r.FSS, g.FSS);
      ASSERT_EQ(r.scale.has_value(), IRDATA == 5 || IRDATA == -5);
      ASSERT_EQ(g.scale.has_value(), r.scale.has_value());
      if (r.scale) {
        EXPECT_EQ(r.scale->subject_ss, g.scale->subject_ss);
        EXPECT_EQ(read.AA, given.AA);
        EXPECT_EQ(r.FSS, IRDATA > 0 ? r.scale->subject_ss[0] + r.scale->subject_ss[1] + r.scale->subject_ss[2]
                                    : static_cast<float>(NSUB));
      } else {
        EXPECT_EQ(r.FSS, static_cast<float>(NSUB));
      }
      ASSERT_EQ(r.start.has_value(), IRN == 0);
      ASSERT_EQ(g.start.has_value(), IRN == 0);
      if (IRN == 0) {
        EXPECT_EQ(r.start->values, start.values);
      }
    }
  }
}

// The subjects are packed into Y by blocks: every subject's triangle lands
// where data_index puts it, as SCLPRD gives it, across the blocks' seams;
// a stop or a card error after some blocks leaves exactly the subjects
// before it in Y and nothing written past them.
TEST(Reader, PackedSubjectByBlocks) {
  const int32_t NSTIM = 5, NTRI = NSTIM * (NSTIM + 1) / 2;
  auto matrix = [](int32_t k, int32_t n) {
    std::vector<float> S(static_cast<size_t>(n) * n);
    for (int32_t j = 1; j <= n; ++j)
      for (int32_t i = 1; i <= n; ++i) S[static_cast<size_t>(j - 1) * n + (i - 1)] = value(k, i, j);
    return S;
  };
  struct Case {
    int32_t NSUB, fail_at;  // fail_at: the subject whose matrix is all equal (a stop), 0 none
  };
  for (const Case c : {Case{1, 0}, Case{15, 0}, Case{16, 0}, Case{17, 0}, Case{37, 0}, Case{37, 35}, Case{40, 17}}) {
    SCOPED_TRACE(testing::Message() << c.NSUB << " subjects, stop at " << c.fail_at);
    const ParameterBlock p = parameters(c.NSUB, NSTIM, 2, 9);
    Pieces x(c.NSUB, NSTIM);
    const MatrixSource source = [&](std::span<float> S, int32_t n, int32_t k) {
      const std::vector<float> m = matrix(k, n);
      std::copy(m.begin(), m.end(), S.begin());
      if (k == c.fail_at) std::fill(S.begin(), S.begin() + static_cast<ptrdiff_t>(n) * n, 2.0f);
    };
    const ProblemInput in = given_problem("T", p, x.spans(), source, nullptr, false);
    const int32_t stored = c.fail_at ? c.fail_at - 1 : c.NSUB;
    EXPECT_EQ(in.subjects, stored);
    EXPECT_EQ(in.stop.has_value(), c.fail_at != 0);
    for (int32_t k = 1; k <= c.NSUB; ++k) {
      std::vector<float> S = matrix(k, NSTIM);
      ASSERT_TRUE(SCLPRD(S, NSTIM, 1));
      for (int32_t i = 1; i <= NSTIM; ++i)
        for (int32_t j = 1; j <= i; ++j) {
          const float y = x.Y[data_index(i, j, k, c.NSUB)];
          if (k <= stored)
            EXPECT_EQ(y, S[static_cast<size_t>(j - 1) * NSTIM + (i - 1)]) << k << " " << i << " " << j;
          else
            EXPECT_TRUE(y != y) << "subject " << k << " written after the stop";
        }
    }
    EXPECT_EQ(x.Y.size(), static_cast<size_t>(c.NSUB) * NTRI);
  }
  // A card error in subject 18 (the second block): the first 17 are in Y.
  const int32_t NSUB = 20;
  std::string cards = "T\n(8F8.3)\n";
  for (int32_t k = 1; k <= NSUB; ++k)
    for (int32_t i = 2; i <= NSTIM; ++i) {
      for (int32_t j = 1; j < i; ++j) cards += k == 18 && i == 4 && j == 2 ? std::string("   1.x00") : field(k, i, j);
      cards += "\n";
    }
  std::istringstream text(cards);
  records::CardReader deck(text);
  Pieces x(NSUB, NSTIM);
  const ProblemInput r = read_problem(deck, parameters(NSUB, NSTIM, 2, 9), x.spans(), {}, false);
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(r.subjects, 17);
  for (int32_t k = 1; k <= NSUB; ++k) {
    std::vector<float> S = matrix(k, NSTIM);
    ASSERT_TRUE(SCLPRD(S, NSTIM, 1));
    const float y = x.Y[data_index(3, 2, k, NSUB)];
    if (k <= 17)
      EXPECT_EQ(y, S[static_cast<size_t>(1) * NSTIM + 2]) << k;
    else
      EXPECT_TRUE(y != y) << k;
  }
}

TEST(Reader, AProblemWithoutPassesReadsItsTitleAlone) {
  ParameterBlock p = parameters(3, 4, 7, 0);
  p.MINDIM = 3;  // above MAXDIM: no pass
  std::istringstream text("NO PASSES\n   2   1   3   4\n");
  records::CardReader deck(text);
  Pieces x(3, 4);
  const ProblemInput r = read_problem(deck, p, x.spans(), {}, true);
  EXPECT_EQ(r.title.substr(0, 10), "NO PASSES ");
  EXPECT_FALSE(r.read);
  EXPECT_EQ(deck.card_number(), 1);
}

// Where the input stops it keeps the stop (a report message as a value, or
// the card error with its place) and reads no further: a problem whose
// data fail never reads its start cards.
TEST(Reader, AStopIsKeptAndTheRestOfTheProblemIsNotRead) {
  struct Case {
    const char* name;
    int32_t IRDATA;
    std::string cards;  // after the parameter cards
    int32_t subjects;   // stored before the stop
    std::optional<DataStop::Kind> stop;
    const char* failure;  // a part of the card error's message, or ""
    int32_t last_card;    // the last card read
    bool scale_stop = false;
  };
  const std::string start = "(3F5.2)\n 1.00 2.00 3.00\n 3.00 1.00 2.00\n";
  const std::vector<Case> cases = {
      {"improper data format", 2, "T\n(3I5)\n" + start, 0, DataStop::Kind::ImproperFormat, "", 2},
      {"no matrix routine", 2, "T\nMY\n" + start, 0, DataStop::Kind::NoMatrixRoutine, "", 2},
      {"equal dissimilarities of subject 2", 2,
       "T\n(2F5.2)\n 1.00\n 2.00 1.50\n 1.70\n 1.70 1.70\n" + start, 1, DataStop::Kind::ScalarProductsZero, "", 6},
      {"a letter in subject 2's data", 2, "T\n(2F5.2)\n 1.00\n 2.00 1.50\n 1.20\n 2.40 1.4O\n" + start, 1,
       std::nullopt, "card 6", 6},
      {"a data format that does not compile", 2, "T\n(2F5.2\n" + start, 0, std::nullopt, "card 2", 2},
      {"the deck ends in the data", 2, "T\n(2F5.2)\n 1.00\n", 0, std::nullopt, "row 3", 3},
      {"a zero covariance matrix normalized", -5,
       "T\n(3F5.2)\n 0.00\n 0.00 0.00\n 0.00 0.00 0.00\n 1.00\n 0.20 1.00\n 0.10 0.30 1.00\n" + start, 2,
       std::nullopt, "", 8, true},
      {"a bad start value", 2, "T\n(2F5.2)\n 1.00\n 2.00 1.50\n 1.20\n 2.40 1.40\n(3F5.2)\n 1.00 2.00 3.00\n 1.0x\n",
       2, std::nullopt, "the starting configuration, dimension 2: card 9", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParameterBlock p = parameters(2, 3, c.IRDATA, 0);
    p.MAXDIM = p.MINDIM = 2;
    std::istringstream text(c.cards);
    records::CardReader deck(text);
    Pieces x(2, 3);
    const ProblemInput r = read_problem(deck, p, x.spans(), {}, true);
    EXPECT_EQ(r.subjects, c.subjects);
    EXPECT_EQ(r.stop.has_value(), c.stop.has_value());
    if (c.stop && r.stop) {
      EXPECT_EQ(r.stop->kind, *c.stop);
      if (*c.stop == DataStop::Kind::ScalarProductsZero) {
        EXPECT_EQ(r.stop->subject, 2);
      }
    }
    EXPECT_EQ(r.scale && r.scale->stop.has_value(), c.scale_stop);
    if (*c.failure) {
      ASSERT_TRUE(r.failure);
      try {
        std::rethrow_exception(r.failure);
      } catch (const records::RecordError& e) {
        EXPECT_NE(std::string(e.what()).find(c.failure), std::string::npos) << e.what();
      }
    } else {
      EXPECT_FALSE(r.failure);
    }
    EXPECT_FALSE(r.start.has_value());
    EXPECT_EQ(deck.card_number(), c.last_card);
  }
}

// What the input phase writes, from its values: the punch of the subjects
// stored before a stop, then the message.
TEST(Reader, PrintInputWritesThePunchBeforeTheStop) {
  std::istringstream text("T\n(2F5.2)\n 1.00\n 2.00 1.50\n 1.70\n 1.70 1.70\n");
  records::CardReader deck(text);
  records::MemoryUnit out, pch;
  RunContext ctx(deck, out, pch);
  ParameterBlock p = parameters(2, 3, 2, 100);
  Pieces x(2, 3);
  const ProblemInput r = read_problem(deck, p, x.spans(), {}, false);
  EXPECT_TRUE(r.dissimilarities.empty());
  ASSERT_TRUE(r.stop);
  const ProblemStop stop = data_stop(*r.stop);
  EXPECT_THROW(print_input(ctx, r, x.Y, p, &stop), RunStop);
  EXPECT_EQ(pch.records, (std::vector<std::string>{"(6X,8F8.4)     SCALAR PRODUCT MATRICES", "  1  1   .3810",
                                                   "  1  2   .0952   .0238", "  1  3  -.4762  -.1190   .5952"}));
  EXPECT_EQ(out.records,
            (std::vector<std::string>{"0***  SCALAR PRODUCTS OF SUBJECT   2 ARE ALL ZERO - MATRIX CANNOT BE SCALED"}));
}

}  // namespace
}  // namespace talvoren
