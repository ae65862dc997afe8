// The passes of a problem and the problems of a deck, on whole decks.
#include "harness.h"

#include <vector>

namespace talvoren::e2e {
namespace {


// Four stimuli, two subjects, distances (kind 3) in the lower triangle.
std::string problem(const std::string& card1, const std::string& card2, const std::string& title) {
  return card1 + "\n" + card2 + "\n" + title + "\n(3F5.1)\n" +
         "  1.0\n  2.0  1.5\n  3.0  2.0  1.2\n"
         "  1.2\n  2.4  1.4\n  2.8  2.2  1.0\n";
}

std::vector<size_t> find_all(const std::vector<std::string>& l, const std::string& what) {
  std::vector<size_t> at;
  for (size_t i = 0; i < l.size(); ++i)
    if (l[i] == what) at.push_back(i);
  return at;
}

TEST(Passes, PageHeadersOfAThreePassProblem) {
  Scratch s;
  Outcome o = s.run(problem("   3   1   2   4", "  20   3   0  -1   5", "THREE PASSES") + "   0\n");
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> l = report_lines(o.report);
  std::vector<size_t> heads = find_all(l, "0                       SYMMETRIC MORVATH");
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(heads[0], 0u) << "the first pass starts without a page eject";
  const char* dims[] = {"   3      3     20      0     -1        5", "   2      3     20      0     -1       55",
                        "   1      3     20      0     -1       55"};
  for (size_t p = 0; p < 3; ++p) {
    size_t h = heads[p];
    if (p > 0) {
      EXPECT_EQ(l[h - 1], "1");
    }
    EXPECT_EQ(l[h + 1], "0THREE PASSES" + std::string(68, ' '));
    EXPECT_EQ(l[h + 2], "0" + std::string(50, '*'));
    EXPECT_EQ(l[h + 3], " PARAMETERS");
    EXPECT_EQ(l[h + 4], "  DIM  IRDATA  ITMAX IPUNCH  IPLOT    IRN");
    EXPECT_EQ(l[h + 5], dims[p]) << "pass " << p + 1;
    EXPECT_EQ(l[h + 6], " NO. OF MATRICES =   2  NO. OF STIM. =   4");
    EXPECT_EQ(l[h + 7], "0" + std::string(50, '*'));
  }
  // Every pass prints its start.
  EXPECT_EQ(find_all(l, "0INITIAL STIMULUS MATRIX").size(), 3u);
  EXPECT_EQ(o.punch.substr(0, 35), "(2X,5E13.5)     NORMALIZED SOLUTION");
}

TEST(Passes, TwoProblemsInOneDeck) {
  Scratch s;
  std::string first = problem("   2   2   2   4", "  10   3  -1  -1 100", "FIRST");
  std::string second = problem("   1   1   2   4", "  10   3  -1  -1 200", "SECOND");
  Outcome both = s.run(first + second + "   0\n");
  ASSERT_EQ(both.status, 0) << both.err;
  Outcome one = s.run(first + "   0\n");
  ASSERT_EQ(one.status, 0) << one.err;
  // The second problem's report follows the first one's, without a page eject.
  ASSERT_EQ(both.report.substr(0, one.report.size()), one.report);
  EXPECT_EQ(report_lines(both.report.substr(one.report.size()))[0], "0                       SYMMETRIC MORVATH");
  EXPECT_EQ(both.punch, "") << "IPUNCH -1 punches nothing";
}

TEST(Passes, ATitleCardLeftOutShowsAtTheFormatCard) {
  Scratch s;
  // The title is missing: the format card is taken as the title and the
  // first data card as the format card, which does not compile.
  Outcome o = s.run("   1   1   2   4\n  10   3   0  -1 100\n(3F5.1)\n  1.0\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "talvoren: compiling the data format card (card 4), column 3: a format must begin with \"(\": \"  1.0\"\n");
  EXPECT_NE(o.report.find("0(3F5.1)"), std::string::npos) << "the report keeps what was written";
}

}  // namespace
}  // namespace talvoren::e2e
