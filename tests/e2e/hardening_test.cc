// Bad input of every kind ends in a clear message and an honest exit status:
// never a crash, a hang, a NaN in the report or a failure that looks like the
// normal stop.
#include "harness.h"

#include <algorithm>

namespace talvoren::e2e {
namespace {

bool has_nan(const std::string& s) {
  return s.find("nan") != std::string::npos || s.find("NaN") != std::string::npos ||
         s.find("inf") != std::string::npos;
}

// What every run must satisfy, whatever its deck.
void expect_sound(const Outcome& o, const std::string& label) {
  ASSERT_TRUE(o.status == 0 || o.status == 1) << label << ": status " << o.status << "\n" << o.err;
  const bool stopped = o.console.size() >= 28 && o.console.substr(o.console.size() - 28) == kStop;
  if (o.status == 0) {
    EXPECT_TRUE(stopped) << label;
    EXPECT_EQ(o.err, "") << label;
  } else {
    EXPECT_FALSE(stopped) << label << ": a failed run shows the normal stop";
    EXPECT_EQ(o.err.rfind("talvoren: ", 0), 0u) << label << ": " << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << label << ": " << o.err;
  }
  EXPECT_FALSE(has_nan(o.report)) << label;
  EXPECT_FALSE(has_nan(o.punch)) << label;
}

TEST(Hardening, TheWholeDeckRunsCleanly) {
  Scratch s;
  Outcome o = s.run(kSmallDeck);
  expect_sound(o, "whole deck");
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.report.find("0CORRELATION BETWEEN COMPUTED SCORES"), std::string::npos);
}

TEST(Hardening, ADeckCutAnywhereFailsWithAMessageAndKeepsTheReport) {
  Scratch s;
  const Outcome whole = s.run(kSmallDeck);
  for (size_t cut = 0; cut < kSmallDeck.size(); ++cut) {
    Outcome o = s.run(kSmallDeck.substr(0, cut));
    const std::string label = "cut at byte " + std::to_string(cut);
    expect_sound(o, label);
    if (o.status == 1 && (cut == 0 || kSmallDeck[cut - 1] == '\n')) {
      // Cut between cards: what was written before the failure stays, and
      // is what the whole run wrote up to there.
      EXPECT_EQ(whole.report.substr(0, o.report.size()), o.report) << label;
      EXPECT_EQ(whole.punch.substr(0, o.punch.size()), o.punch) << label;
    }
  }
}

TEST(Hardening, BadFieldsAndFormats) {
  struct Case {
    std::string from, to;  // replace the first `from` in the deck by `to`
    const char* err;       // "" when the run stops normally
  } cases[] = {
      {"  2.0  1.5", "  2.0  1.x",
       "talvoren: reading the data matrix of subject 1, row 3: card 6: columns 6-10: \"  1.x\" is not a number\n"},
      {"  2.0  1.5", std::string("  2.0  1\0.5", 11),
       "talvoren: reading the data matrix of subject 1, row 3: card 6: columns 6-10: \"  1\\x00.\" is not a number\n"},
      {"(3F5.1)", "(3Q5.1)",
       "talvoren: compiling the data format card (card 4), column 3: \"Q\" is not an edit descriptor: \"(3Q5.1)\"\n"},
      {"  15   3", "  1x   3", "talvoren: reading parameter card 2: card 2: columns 1-4: \"  1x\" is not an integer\n"},
      {"  1.0\n  2.0", "1.E39\n  2.0",
       "talvoren: reading the data matrix of subject 1, row 2: card 5: columns 1-5: \"1.E39\" is too large for single precision\n"},
  };
  for (const Case& c : cases) {
    std::string deck = kSmallDeck;
    deck.replace(deck.find(c.from), c.from.size(), c.to);
    Scratch s;
    Outcome o = s.run(deck);
    expect_sound(o, c.to);
    if (*c.err) {
      EXPECT_EQ(o.status, 1) << c.to;
      EXPECT_EQ(o.err, c.err) << c.to;
    }
  }
}

TEST(Hardening, FormatsThatDoNotCompileAreNamedWithTheirCard) {
  Scratch s;
  std::string deck = kSmallDeck;
  deck.replace(deck.find("(3F5.1)"), 7, "(3F5.1");
  Outcome o = s.run(deck);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "talvoren: compiling the data format card (card 4), column 7: the closing parenthesis is missing: "
            "\"(3F5.1\"\n");
  EXPECT_NE(o.report.find("0A SMALL DECK"), std::string::npos);
}

TEST(Hardening, ValuesTooLargeForSinglePrecisionArithmetic) {
  // Dissimilarities that square beyond single precision.
  Scratch s;
  const std::string deck =
      "   2   2   2   4\n  15   3   3   0   7\nHUGE\n(3F8.1)\n"
      "  1.0E30\n     2.0     1.5\n     3.0     2.0     1.2\n"
      "     1.2\n     2.4     1.4\n     2.8     2.2     1.0\n   0\n";
  Outcome o = s.run(deck);
  expect_sound(o, "1E30");
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.report.find("EXCEED SINGLE PRECISION"), std::string::npos) << o.report;
}

TEST(Hardening, AFitWhoseSumsOverflowStopsInsteadOfReportingZero) {
  // Covariances near 4E18: the product of the sums of squares overflows.
  Scratch s;
  Outcome o = s.run(
      "   1   1   2   3\n   5   5   0  -1 100\nKIND 5 NEAR 4E18\n(3E10.3)\n"
      " 6.280E+18\n 2.054E+18 2.816E+18\n-3.546E+18-2.388E+18 3.778E+18\n"
      " 2.455E+18\n-3.635E+17 4.628E+18\n-8.408E+17-2.511E+18 2.066E+18\n   0\n");
  expect_sound(o, "4E18");
  EXPECT_EQ(o.status, 0);
  const std::string tail = "0FIT MEASURES ARE NOT FINITE - ITERATIONS ABANDONED\r\n";
  ASSERT_GE(o.report.size(), tail.size());
  EXPECT_EQ(o.report.substr(o.report.size() - tail.size()), tail);
  EXPECT_EQ(o.report.find(".000000"), std::string::npos) << o.report;
}

TEST(Hardening, LongLinesAndOddBytes) {
  Scratch s;
  std::string deck = kSmallDeck;
  // A title with stray bytes and a data card of thousands of columns.
  deck.replace(deck.find("A SMALL DECK"), 12, std::string("A \x01\xff DECK", 9) + std::string(3000, 'x'));
  deck.replace(deck.find("  1.0\n"), 6, "  1.0" + std::string(6000, ' ') + "junk\n");
  Outcome o = s.run(deck);
  expect_sound(o, "long lines");
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.report.find(std::string("0A \x01\xff DECK", 10) + std::string(71, 'x') + "\r\n"), std::string::npos)
      << "the title is its first 80 columns";
}

TEST(Hardening, DecksFromOtherEditorsGiveTheSameReport) {
  Scratch s;
  const Outcome plain = s.run(kSmallDeck);
  std::string cr_only = kSmallDeck;
  std::replace(cr_only.begin(), cr_only.end(), '\n', '\r');
  std::string crlf_ends;
  for (char c : kSmallDeck) crlf_ends += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& deck : {"\xEF\xBB\xBF" + kSmallDeck, cr_only, "\xEF\xBB\xBF" + crlf_ends}) {
    Outcome o = s.run(deck);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.report, plain.report);
    EXPECT_EQ(o.punch, plain.punch);
  }
}

TEST(Hardening, CardsAfterTheEndCardAreNamed) {
  Scratch s;
  const Outcome plain = s.run(kSmallDeck);
  // A parameter card shifted one column to the right reads as MAXDIM 0.
  Outcome o = s.run(kSmallDeck + "    2   2   2   4\n  15   3   3   0   7\nMORE\n\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "talvoren: warning: the run ended at the end card (card 11); 4 more cards were not read\n");
  EXPECT_EQ(o.report, plain.report);
  EXPECT_EQ(o.console, plain.console);
  // Blank cards after the end card are no cause for a warning.
  o = s.run(kSmallDeck + "\n   \n");
  EXPECT_EQ(o.err, "");
}

TEST(Hardening, ADeckThatCannotBeReadSaysWhy) {
  Scratch s;
  std::filesystem::create_directory(s.dir() / "folder");
  Outcome o = s.run_answers("folder\nreport.txt\npunch.txt\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "talvoren: reading the input deck \"folder\": the read failed: Is a directory\n");
}

TEST(Hardening, AReportThatCannotBeWritten) {
  Scratch s;
  spit(s.dir() / "deck.txt", kSmallDeck);
  Outcome o = s.run_answers("deck.txt\n/dev/full\npunch.txt\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "talvoren: writing the report file \"/dev/full\": No space left on device\n");
}

}  // namespace
}  // namespace talvoren::e2e
