// The run driver on whole decks: dialogue, parameter cards, the checks that
// stop a problem, and the failures of the files and the deck.
#include "harness.h"

namespace talvoren::e2e {
namespace {

TEST(RunControl, ZeroDimensionsEndTheRunAtOnce) {
  Scratch s;
  // The second card would not even be a parameter card: it is not read.
  Outcome o = s.run("   0   1  10  12\nnot a card\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.console, dialogue() + kStop);
  EXPECT_EQ(o.err, "talvoren: warning: the run ended at the end card (card 1); 1 more card was not read\n");
  EXPECT_EQ(o.report, "");
  EXPECT_EQ(o.punch, "");
  EXPECT_TRUE(std::filesystem::exists(s.dir() / "punch.txt")) << "the punch file is created whatever IPUNCH is";
}

TEST(RunControl, ABlankFirstCardEndsTheRun) {
  Scratch s;
  Outcome o = s.run("\r\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.console, dialogue() + kStop);
  EXPECT_EQ(o.report, "");
}

TEST(RunControl, DimensionLimit) {
  const std::string message =
      crlf({"0REQUEST EXCEEDS MAXIMUM NUMBER OF DIMENSIONS", " ***CHECK DECK SETUP***"});
  for (const char* card : {"  11   1   3   4", "   3  11   3   4", "  11  11   3   4"}) {
    Scratch s;
    Outcome o = s.run(std::string(card) + "\n");  // card 2 is never read
    EXPECT_EQ(o.status, 0) << card;
    EXPECT_EQ(o.report, message) << card;
    EXPECT_EQ(o.console, dialogue() + kStop);
  }
}

TEST(RunControl, StorageLimit) {
  const std::string message = crlf(
      {"0CORE REQUESTED EXCEEDS LIMITS OF DIMENSIONED ARRAY ***CHECK VARIABLES LY,LA,LAA***"});
  struct Case {
    const char* card1;
    bool accepted;
  } cases[] = {
      // MAXDIM 3, 4 subjects, 40 stimuli: 3280 + 1600 + 120 = 5000 exactly.
      // MINDIM above MAXDIM: the title is read and no pass is made.
      {"   3   4   4  40", true},
      {"   4   5   4  40", false},        // 3280 + 1600 + 160
      {"   1   2 99999999", false},       // counts whose products overflow 32 bits
      {"   1   29999 9999", false},
  };
  for (const Case& c : cases) {
    Scratch s;
    Outcome o = s.run(std::string(c.card1) + "\n   5   2   0   0 100\nTITLE\n   0\n");
    EXPECT_EQ(o.status, 0) << c.card1;
    EXPECT_EQ(o.report, c.accepted ? "" : message) << c.card1;
  }
}

TEST(RunControl, MinimumAboveMaximumReadsOnlyTheTitle) {
  Scratch s;
  // Two problems: the first makes no pass, the second's parameter card is
  // the card right after the first one's title.
  Outcome o = s.run("   1   2   3   4\n  10   2   0   0   0\nFIRST\n  11   1   3   4\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.report, crlf({"0REQUEST EXCEEDS MAXIMUM NUMBER OF DIMENSIONS", " ***CHECK DECK SETUP***"}));
}

TEST(RunControl, NonsenseCountsWithoutAPassReadTheTitleOnly) {
  // MINDIM above MAXDIM with counts whose storage total is negative or zero:
  // the total passes the check, no piece of the work array is formed and no
  // pass is made.
  for (const char* card1 : {"   1   2-29999", "   1   2-999-999", "   1   2   0   0", "   2   3  -1   5", "-999   2   3   4",
                            "   1   2-999 9999"}) {  // a product past 32 bits, negative
    Scratch s;
    Outcome o = s.run(std::string(card1) + "\n   5   2   0   0 100\nTITLE\n   0\n");
    EXPECT_EQ(o.status, 0) << card1;
    EXPECT_EQ(o.err, "") << card1;
    EXPECT_EQ(o.report, "") << card1;
  }
}

TEST(RunControl, CountsThatMakeNoSense) {
  struct Case {
    const char* card1;
    const char* message;
  } cases[] = {
      {"   2   0   3   4", "0MINIMUM NUMBER OF DIMENSIONS MUST BE AT LEAST 1"},
      {"  -1  -3   3   4", "0MINIMUM NUMBER OF DIMENSIONS MUST BE AT LEAST 1"},
      {"   2   1   0   4", "0NUMBER OF MATRICES MUST BE AT LEAST 1"},
      {"   2   1  -4   4", "0NUMBER OF MATRICES MUST BE AT LEAST 1"},
      {"   2   1   3   1", "0NUMBER OF STIMULI MUST BE AT LEAST 2"},
      {"   2   1   3  -7", "0NUMBER OF STIMULI MUST BE AT LEAST 2"},
      {"   2   1-999 9999", "0NUMBER OF MATRICES MUST BE AT LEAST 1"},  // storage past 32 bits, negative
  };
  for (const Case& c : cases) {
    Scratch s;
    Outcome o = s.run(std::string(c.card1) + "\n   5   2   0   0 100\nTITLE\n");
    EXPECT_EQ(o.status, 0) << c.card1;
    EXPECT_EQ(o.report, crlf({c.message, " ***CHECK DECK SETUP***"})) << c.card1;
    EXPECT_EQ(o.console, dialogue() + kStop);
  }
}

TEST(RunControl, DeckEndingEarlyIsAFailure) {
  struct Case {
    const char* deck;
    const char* err;
  } cases[] = {
      {"", "talvoren: reading parameter card 1: the deck ends after card 0\n"},
      {"   1   1   3   4\n", "talvoren: reading parameter card 2: the deck ends after card 1\n"},
      {"   1   1   3   4\n  10   2\n", "talvoren: reading the title card: the deck ends after card 2\n"},
      {"   1   2   3   4\n  10   2\nT\n", "talvoren: reading parameter card 1: the deck ends after card 3\n"},
      {"   1   1   3  4x\n", "talvoren: reading parameter card 1: card 1: columns 13-16: \"  4x\" is not an integer\n"},
  };
  for (const Case& c : cases) {
    Scratch s;
    Outcome o = s.run(c.deck);
    EXPECT_EQ(o.status, 1) << c.deck;
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.console, dialogue()) << "a failed run never shows the normal stop";
  }
}

TEST(RunControl, FilesThatCannotBeOpened) {
  Scratch s;
  Outcome o = s.run_answers("missing.txt\nreport.txt\npunch.txt\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "talvoren: cannot open the input deck \"missing.txt\": No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(s.dir() / "report.txt"));

  spit(s.dir() / "deck.txt", "   0\n");
  o = s.run_answers("deck.txt\nno/such/dir/report.txt\npunch.txt\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "talvoren: cannot create the report file \"no/such/dir/report.txt\": No such file or directory\n");

  o = s.run_answers("deck.txt\n   \n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "talvoren: reading the name of the report file: the name is blank\n");

  o = s.run_answers("deck.txt\nreport.txt\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "talvoren: reading the name of the punch file: the console gave no answer\n");
}

TEST(RunControl, NoNameCanMakeTheRunWriteOverAFile) {
  namespace fs = std::filesystem;
  const std::string deck = "   0\n";
  const std::string old = "OLD REPORT\r\n";
  struct Case {
    const char* answers;
    const char* err;  // "" for a run that stops normally
  } cases[] = {
      {"deck.txt\ndeck.txt\npunch.txt\n",
       "talvoren: refusing to write the report file \"deck.txt\": it is the input deck \"deck.txt\"\n"},
      {"deck.txt\nreport.txt\ndeck.txt\n",
       "talvoren: refusing to write the punch file \"deck.txt\": it is the input deck \"deck.txt\"\n"},
      {"deck.txt\n./deck.txt\npunch.txt\n",
       "talvoren: refusing to write the report file \"./deck.txt\": it is the input deck \"deck.txt\"\n"},
      {"deck.txt\nreport.txt\nsymlink.txt\n",
       "talvoren: refusing to write the punch file \"symlink.txt\": it is the input deck \"deck.txt\"\n"},
      {"symlink.txt\nhardlink.txt\npunch.txt\n",
       "talvoren: refusing to write the report file \"hardlink.txt\": it is the input deck \"symlink.txt\"\n"},
      {"deck.txt\nreport.txt\nreport.txt\n",
       "talvoren: refusing to write the punch file \"report.txt\": it is the report file \"report.txt\"\n"},
      // Two names of one file that does not exist yet: found once they are
      // open, and the file made for them removed again.
      {"deck.txt\nnew.txt\n./new.txt\n",
       "talvoren: refusing to write the punch file \"./new.txt\": it is the report file \"new.txt\"\n"},
      {"deck.txt\nreport.txt\nno/such/dir/punch.txt\n",
       "talvoren: cannot create the punch file \"no/such/dir/punch.txt\": No such file or directory\n"},
      {"deck.txt\nnew.txt\nno/such/dir/punch.txt\n",
       "talvoren: cannot create the punch file \"no/such/dir/punch.txt\": No such file or directory\n"},
      {"deck.txt\n/dev/null\n/dev/null\n", ""},
  };
  for (const Case& c : cases) {
    Scratch s;
    spit(s.dir() / "deck.txt", deck);
    spit(s.dir() / "report.txt", old);
    fs::create_symlink("deck.txt", s.dir() / "symlink.txt");
    fs::create_hard_link(s.dir() / "deck.txt", s.dir() / "hardlink.txt");
    Outcome o = s.run_answers(c.answers);
    EXPECT_EQ(o.err, c.err) << c.answers;
    EXPECT_EQ(slurp(s.dir() / "deck.txt"), deck) << c.answers;
    EXPECT_FALSE(fs::exists(s.dir() / "new.txt")) << c.answers;
    if (*c.err) {
      EXPECT_EQ(o.status, 1) << c.answers;
      EXPECT_EQ(o.report, old) << c.answers << ": an existing report keeps its bytes";
      EXPECT_FALSE(fs::exists(s.dir() / "punch.txt")) << c.answers;
    } else {
      EXPECT_EQ(o.status, 0) << c.answers;
      EXPECT_EQ(o.console, dialogue() + kStop);
    }
  }
}

TEST(RunControl, AnswersAreSeventyTwoColumnFields) {
  Scratch s;
  spit(s.dir() / "deck.txt", "   0\n");
  // Trailing blanks and a CR end are not part of the name; columns past 72
  // are not read.
  Outcome o = s.run_answers("deck.txt      \r\nreport.txt\npunch.txt" + std::string(63, ' ') + "IGNORED\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(std::filesystem::exists(s.dir() / "punch.txt"));
}

}  // namespace
}  // namespace talvoren::e2e
