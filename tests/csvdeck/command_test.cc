// The make-deck subcommand as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include "file_text.h"

namespace {

namespace fs = std::filesystem;

// What one run of the program left behind. The status stays -1 unless the shell exited normally, a
// value that none of the tests expects.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Gives each test a folder of its own with two small matrices over the same three stimuli, in two
// CSV styles. Commands run inside that folder, so the file names in their messages are the short
// relative ones and can be compared whole.
class MakeDeck : public ::testing::Test {
 protected:
  MakeDeck() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test's name keep tests that run at the same time in separate
    // processes out of each other's folder.
    dir_ = fs::temp_directory_path() / ("talvoren-make-deck-" + std::to_string(::getpid()) + "-" + info->name());
    // A process id can come round again: what a broken-off run left under this name must go, or
    // the file counts and the checks for absent files would mislead.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A spreadsheet's export: BOM, semicolons, decimal commas, CR LF, quotes.
    spit(dir_ / "ann.csv",
         "\xEF\xBB\xBF;red;\"blue; dark\";green\r\nred;0;1,5;2\r\n\"blue; dark\";1,5;0;1\r\ngreen;2;1;0\r\n");
    // The plain style: commas, LF and decimal points. The pairs (blue, red), (green, red) and
    // (green, blue) are 2.5, 1 and 3 here and 1.5, 2 and 1 in ann.csv; the expected decks below
    // are built from these six values.
    spit(dir_ / "bob.csv", ",red,\"blue; dark\",green\nred,0,2.5,1\n\"blue; dark\",2.5,0,3\ngreen,1,3,0\n");
  }
  ~MakeDeck() override { fs::remove_all(dir_); }

  // Runs the program through the shell and collects its exit code and both streams. The arguments
  // go in unquoted, so a test must itself quote whatever holds blanks or parentheses. Each run
  // writes out.txt and err.txt afresh in the test's folder, where they count among its files.
  Outcome run(const std::string& args) const {
    const std::string cmd =
        "cd '" + dir_.string() + "' && '" MAKE_DECK_EXE "' " + args + " > out.txt 2> err.txt";
    // What comes back is a wait status, not the exit code: on Linux an exit with 1 arrives as 256,
    // hence the macros below.
    const int rc = std::system(cmd.c_str());
    Outcome o;
    o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    o.out = slurp(dir_ / "out.txt");
    o.err = slurp(dir_ / "err.txt");
    return o;
  }

  // Sorted, because a directory is read in no set order.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(MakeDeck, WritesTheDeckAndItsLabels) {
  const Outcome o = run("make-deck ann.csv bob.csv -o study.deck --dims 2 --title 'COLOURS'");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "wrote study.deck: 2 subjects, 3 stimuli, IRDATA 2; names in study.deck.labels.csv\n");
  // The first card holds the most and fewest dimensions, the subjects and the stimuli; the second
  // the iterations, IRDATA, punch, plot and seed, at their defaults apart from IRDATA. Then come
  // ann's rows 2 and 3 of the lower triangle and bob's; ann's "1,5" has become 1.5. The diagonal
  // is left out.
  EXPECT_EQ(slurp(dir_ / "study.deck"),
            "   2   1   2   3\n"
            "  50   2   0   0 123\n"
            "COLOURS\n"
            "(10F5.1)  DISSIMILARITIES, LOWER TRIANGLE, ROWS 2-3 PER SUBJECT\n"
            "  1.5\n"
            "  2.0  1.0\n"
            "  2.5\n"
            "  1.0  3.0\n"
            "   0   0   0   0\n");
  // Stimuli are numbered in the order of the matrices, subjects in the order of the command line
  // and named by their files without the extension. The name with a semicolon is quoted although
  // commas separate the fields.
  EXPECT_EQ(slurp(dir_ / "study.deck.labels.csv"),
            "kind,number,name\r\nstimulus,1,red\r\nstimulus,2,\"blue; dark\"\r\nstimulus,3,green\r\n"
            "subject,1,ann\r\nsubject,2,bob\r\n");
}

// Groups from a file of their own go to the labels file, by the subject's
// name or number; a subject that is not one of the data's, given twice, or
// a file without the header is refused before anything is written.
TEST_F(MakeDeck, GroupsFileGoesToTheLabels) {
  // One subject is given by name and one by number, in the reverse of the deck's order: 1 is ann,
  // so the labels must read ann novices, bob experts. Stimulus rows keep an empty group field.
  spit(dir_ / "groups.csv", "subject,group\nbob,experts\n1,novices\n");
  Outcome o = run("make-deck ann.csv bob.csv -o study.deck --dims 2 --groups groups.csv");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(slurp(dir_ / "study.deck.labels.csv"),
            "kind,number,name,group\r\nstimulus,1,red,\r\nstimulus,2,\"blue; dark\",\r\nstimulus,3,green,\r\n"
            "subject,1,ann,novices\r\nsubject,2,bob,experts\r\n");
  // In the second case "ann" and "1" are the same subject, so the repeat shows only once the
  // number is resolved; the message gives the name and the line of the first entry.
  struct Case {
    const char* text;
    const char* err;
  } cases[] = {
      {"subject,group\ncarl,a\n",
       "talvoren make-deck: groups.csv: line 2, column 1: \"carl\" is no subject of the data (2 subjects, named by their "
       "files or numbered from 1)\n"},
      {"subject,group\nann,a\n1,b\n",
       "talvoren make-deck: groups.csv: line 3, column 1: subject \"ann\" was given a group on line 2\n"},
      {"name,group\nann,a\n", "talvoren make-deck: groups.csv: line 1: a groups file begins with the header subject,group\n"},
  };
  for (const Case& c : cases) {
    spit(dir_ / "groups.csv", c.text);
    // A deck name not used before: study.deck exists from the run above and would say nothing
    // about whether a refused run wrote.
    o = run("make-deck ann.csv bob.csv -o other.deck --groups groups.csv");
    EXPECT_EQ(o.status, 1) << c.text;
    EXPECT_EQ(o.err, c.err);
    EXPECT_FALSE(fs::exists(dir_ / "other.deck"));
  }
  // The groups file is an input: never the deck.
  spit(dir_ / "groups.csv", "subject,group\n");
  // The groups file now has a good header and no rows, so none of the three errors above can be
  // the reason for the refusal.
  o = run("make-deck ann.csv bob.csv -o groups.csv --groups groups.csv");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("is the input \"groups.csv\""), std::string::npos) << o.err;
}

// Full matrices whose halves differ: refused, or averaged with --symmetrize mean.
TEST_F(MakeDeck, SymmetrizeMean) {
  // Only the pair of red and blue differs between the halves, 2 above the diagonal and 3 below;
  // its mean is the 2.5 looked for in the deck. The other pairs, 1 and 3, must come through
  // unchanged.
  spit(dir_ / "odd.csv", ",red,\"blue; dark\",green\nred,0,2,1\n\"blue; dark\",3,0,3\ngreen,1,3,0\n");
  Outcome o = run("make-deck odd.csv -o odd.deck --dims 2");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("--symmetrize mean"), std::string::npos) << o.err;
  o = run("make-deck odd.csv -o odd.deck --dims 2 --symmetrize mean");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(slurp(dir_ / "odd.deck").find("\n  2.5\n  1.0  3.0\n"), std::string::npos) << slurp(dir_ / "odd.deck");
  o = run("make-deck odd.csv -o odd.deck --symmetrize median");
  // An unknown method is a usage error, status 2; matrices that are refused for their values give
  // 1.
  EXPECT_EQ(o.status, 2);
}

// Missing cells: filled in the deck (the pair's mean over the subjects who
// have it), listed beside it, said on the console; a later deck without
// missing cells takes the list away, and a deck that is no file refuses
// them.
TEST_F(MakeDeck, MissingCellsAreFilledAndListedBesideTheDeck) {
  // An empty cell, NA and NaN all stand for a missing value. Both halves lack the same two pairs,
  // so four such cells count as two missing ones.
  spit(dir_ / "cy.csv", ",red,\"blue; dark\",green\nred,0,,NA\n\"blue; dark\",NaN,0,2\ngreen,,2,0\n");
  const Outcome o = run("make-deck ann.csv bob.csv cy.csv -o study.deck --dims 2");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("2 missing cells filled with the pair's mean over the subjects who have it; listed in "
                       "study.deck.missing.csv"),
            std::string::npos)
      << o.out;
  // The columns are problem 1, subject 3 (cy, third on the command line) and the pair with its
  // higher stimulus number first, as in the lower triangle: blue with red, then green with red.
  EXPECT_EQ(slurp(dir_ / "study.deck.missing.csv"),
            "problem,subject,stimulus_1,stimulus_2\r\n1,3,2,1\r\n1,3,3,1\r\n");
  // Subject 3's (blue, red) is (1.5 + 2.5) / 2 = 2 and its (green, red)
  // (2 + 1) / 2 = 1.5: its rows of the deck read 2 and 1.5, 2.
  const std::string deck = slurp(dir_ / "study.deck");
  // The text looked for starts with bob's rows, which pins the filled rows to the place of the
  // third subject.
  EXPECT_NE(deck.find("  2.5\n  1.0  3.0\n  2.0\n  1.5  2.0\n"), std::string::npos) << deck;

  ASSERT_EQ(run("make-deck ann.csv bob.csv -o study.deck --dims 2").status, 0);
  EXPECT_FALSE(fs::exists(dir_ / "study.deck.missing.csv"));
  const Outcome none = run("make-deck ann.csv bob.csv cy.csv -o /dev/null");
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("2 missing cells, which a deck that is no regular file cannot record"), std::string::npos)
      << none.err;
}

TEST_F(MakeDeck, AFailureWritesNothingAndKeepsTheEarlierDeck) {
  // Files of an earlier run stand under both output names, so that a failure that truncates,
  // replaces or removes either of them is noticed.
  spit(dir_ / "study.deck", "earlier deck\n");
  spit(dir_ / "study.deck.labels.csv", "earlier labels\n");
  // The fault sits in the last row of the second file, after ann.csv and most of this one could be
  // read.
  spit(dir_ / "bad.csv", ",red,\"blue; dark\",green\nred,0,2.5,1\n\"blue; dark\",2.5,0,3\ngreen,1,x,0\n");
  // Listed before the first run, when out.txt and err.txt do not exist yet; a temporary file left
  // behind would push the later count beyond these two.
  const std::vector<std::string> before = files();
  const Outcome o = run("make-deck ann.csv bad.csv -o study.deck");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "talvoren make-deck: bad.csv: line 4, column 3: the value of \"green\",\"blue; dark\" is not a number: \"x\"\n");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(slurp(dir_ / "study.deck"), "earlier deck\n");
  EXPECT_EQ(slurp(dir_ / "study.deck.labels.csv"), "earlier labels\n");
  std::vector<std::string> after = files();
  EXPECT_EQ(after.size(), before.size() + 2) << "only out.txt and err.txt are new";

  // A folder that does not exist: the message names the deck.
  const Outcome missing = run("make-deck ann.csv -o no/such/study.deck");
  EXPECT_EQ(missing.status, 1);
  // Only the beginning is compared; the reason after the colon is not held to a wording.
  EXPECT_TRUE(missing.err.starts_with("talvoren make-deck: cannot create the deck \"no/such/study.deck\": ")) << missing.err;
}

// A study larger than the classic work array is a deck like any other; the
// console says how to run it.
TEST_F(MakeDeck, AProblemBeyondTheClassicWorkArrayIsWrittenWithANote) {
  // Builds 22 matrices of 20 stimuli. The list of files in fewer trails args by one, so the loop
  // ends with a command for 22 subjects and one for 21, which lie on either side of the limit:
  // 5086 and 4873 reals against 5000.
  std::string args = "make-deck", fewer;
  for (int k = 0; k < 22; ++k) {
    fewer = args;
    std::string m = "x";
    for (int j = 0; j < 20; ++j) m += ",s" + std::to_string(j);
    for (int i = 0; i < 20; ++i) {
      m += "\ns" + std::to_string(i);
      // i + j + k is the same for (i, j) and (j, i), and the diagonal is zero, so the matrices
      // pass without --symmetrize; k makes each subject's values differ.
      for (int j = 0; j < 20; ++j) m += "," + std::to_string(i == j ? 0 : i + j + k);
    }
    const std::string name = "big" + std::to_string(k) + ".csv";
    spit(dir_ / name, m + "\n");
    args += " " + name;
  }
  const Outcome o = run(args + " --dims 3 -o big.deck");
  // The note goes to the error stream, but the run still succeeds and the deck is written.
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "wrote big.deck: 22 subjects, 20 stimuli, IRDATA 2; names in big.deck.labels.csv\n");
  EXPECT_EQ(o.err, "talvoren make-deck: note: the problem needs 5086 reals, more than the classic work array of 5000; "
                   "the command line sizes the work array for it, the console dialogue cannot run it\n");
  EXPECT_TRUE(slurp(dir_ / "big.deck").starts_with("   3   1  22  20\n"));
  EXPECT_EQ(run(fewer + " --dims 3 -o small.deck").err, "") << "21 subjects need 4873 reals";
}

TEST_F(MakeDeck, NeverOverwritesAnInput) {
  const std::string ann = slurp(dir_ / "ann.csv");
  // A hard link and a symbolic link give ann.csv two more names. Comparing path texts would miss
  // both; the output has to be recognised as the same file.
  fs::create_hard_link(dir_ / "ann.csv", dir_ / "hard.deck");
  fs::create_symlink("ann.csv", dir_ / "soft.deck");
  spit(dir_ / "start.csv", "stimulus,d1\nred,1\ngreen,2\n\"blue; dark\",3\n");
  // A copy of bob's matrix under the name that the labels file of a deck called "ann" would get:
  // the deck's own name clashes with no input, the file beside it does.
  fs::copy_file(dir_ / "bob.csv", dir_ / "ann.labels.csv");
  struct Case {
    std::string args, err;
  };
  const Case cases[] = {
      {"make-deck ann.csv bob.csv -o ann.csv",
       "talvoren make-deck: the output \"ann.csv\" is the input \"ann.csv\"; choose another name for the deck\n"},
      {"make-deck ann.csv bob.csv -o hard.deck",
       "talvoren make-deck: the output \"hard.deck\" is the input \"ann.csv\"; choose another name for the deck\n"},
      {"make-deck ann.csv bob.csv -o ./soft.deck",
       "talvoren make-deck: the output \"./soft.deck\" is the input \"ann.csv\"; choose another name for the deck\n"},
      {"make-deck ann.csv bob.csv --dims 1 --start start.csv -o start.csv",
       "talvoren make-deck: the output \"start.csv\" is the input \"start.csv\"; choose another name for the deck\n"},
      // The labels file beside the deck is an input.
      {"make-deck ann.csv ann.labels.csv -o ann",
       "talvoren make-deck: the output \"ann.labels.csv\" is the input \"ann.labels.csv\"; choose another name for the deck\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 1) << c.args;
    EXPECT_EQ(o.err, c.err) << c.args;
  }
  // Writing through hard.deck or soft.deck would have changed this file too, so the one comparison
  // covers three of the cases.
  EXPECT_EQ(slurp(dir_ / "ann.csv"), ann);
  EXPECT_EQ(slurp(dir_ / "start.csv"), "stimulus,d1\nred,1\ngreen,2\n\"blue; dark\",3\n");
}

TEST_F(MakeDeck, StartConfigurationAndOptions) {
  // The rows stand in another order than the matrices' stimuli (green before blue). They are
  // matched by name, so the coordinates 1, 2, 3 must appear in the deck as 1, 3, 2.
  spit(dir_ / "start.csv", "stimulus,d1\nred,1\ngreen,2\n\"blue; dark\",3\n");
  const Outcome o = run("make-deck ann.csv bob.csv -o s.deck --dims 1 --start start.csv --iterations 20 --punch -1 "
                        "--plot -1 --kind similarities --delimiter auto");
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string deck = slurp(dir_ / "s.deck");
  // The second card is 20 iterations, IRDATA 1 for similarities, punch -1, plot -1, and a seed of
  // 0, which tells the deck's reader that a starting configuration follows.
  EXPECT_TRUE(deck.starts_with("   1   1   2   3\n  20   1  -1  -1   0\n")) << deck;
  EXPECT_TRUE(deck.ends_with("\n(10F4.0)  STARTING CONFIGURATION: 1 DIMENSIONS OF 3 STIMULI\n  1.  3.  2.\n   0   0   0   0\n"))
      << deck;

  struct Case {
    std::string args, err;
    int status = 1;  // 2: a usage error, whatever the data
  };
  const std::string help = " (see talvoren make-deck --help)\n";
  const Case cases[] = {
      {"--dims 2:x", "talvoren make-deck: --dims \"2:x\": give MAX or MAX:MIN, for example 3:1" + help, 2},
      {"--delimiter pipe", "talvoren make-deck: --delimiter \"pipe\": give auto, comma, semicolon or tab" + help, 2},
      {"--dims 11", "talvoren make-deck: --dims 11: the most dimensions must be 1 to 10" + help, 2},
      {"--dims 3", "talvoren make-deck: --dims 3: 3 stimuli span at most 2 dimensions; the most dimensions must be "
                   "below the number of stimuli" + help, 2},
      {"--seed 0", "talvoren make-deck: --seed 0 would read a start from the deck; give a nonzero seed or --start" + help,
       2},
      {"--iterations 10000", "talvoren make-deck: --iterations 10000: the deck's field holds -999 to 9999" + help, 2},
      {"--iterations ten", "talvoren make-deck: --iterations: \"ten\" is not a whole number" + help, 2},
      {"--plot 1.5", "talvoren make-deck: --plot: \"1.5\" is not a whole number" + help, 2},
      {"--dims 2 --start start.csv",
       "talvoren make-deck: start.csv: line 1: the header has 1 dimension after the stimulus column; --dims asks for 2\n"},
      {"--delimiter comma",
       "talvoren make-deck: ann.csv: line 3, column 1: text after the closing quote\n"},
      {"sub", "talvoren make-deck: \"sub\" is a folder, not a CSV file; give the files in it (\"sub/*.csv\")\n"},
  };
  fs::create_directory(dir_ / "sub");
  for (const Case& c : cases) {
    // The case's arguments come last, so "sub" is read as a third data file beside the two good
    // ones.
    const Outcome bad = run("make-deck ann.csv bob.csv -o t.deck " + c.args);
    EXPECT_EQ(bad.status, c.status) << c.args;
    EXPECT_EQ(bad.err, c.err) << c.args;
  }
  // One check after the loop is enough: all the cases name the same deck, and none may have made
  // it.
  EXPECT_FALSE(fs::exists(dir_ / "t.deck"));
  EXPECT_NE(run("make-deck ann.csv -o t.deck --seed 5 --start start.csv").status, 0) << "a seed or a start";
  EXPECT_NE(run("make-deck -o t.deck").status, 0) << "no data file";
}

// The command of examples/csv/README.md makes the example's deck and labels.
TEST_F(MakeDeck, ExampleFolderDeckIsWhatTheReadmeCommandMakes) {
  const fs::path ex = fs::path(TALVOREN_SOURCE_DIR) / "examples" / "csv";
  std::string args = "make-deck";
  // Alphabetical order, as the shell expands the *.csv of the README's command, so the subjects
  // get the same numbers here.
  for (const char* taster : {"ana", "ben", "chloe", "dev", "eli", "fay"})
    args += " '" + (ex / "data" / (std::string(taster) + ".csv")).string() + "'";
  args += " --dims 3:2 --punch 1 --title 'TWELVE FRUITS JUDGED BY SIX TASTERS (SWEETNESS AND SIZE), FROM CSV MATRICES'"
          " -o deck.txt";
  const Outcome o = run(args);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(slurp(dir_ / "deck.txt"), slurp(ex / "deck.txt"));
  EXPECT_EQ(slurp(dir_ / "deck.txt.labels.csv"), slurp(ex / "deck.txt.labels.csv"));
  const std::string readme = slurp(ex / "README.md");
  // Ties the README's text to the run above: a change of the example's options or title has to be
  // made in both places, and in the stored deck.
  EXPECT_NE(readme.find("make-deck examples/csv/data/*.csv --dims 3:2 --punch 1 --title \"TWELVE FRUITS JUDGED BY SIX "
                        "TASTERS (SWEETNESS AND SIZE), FROM CSV MATRICES\""),
            std::string::npos);
}

TEST_F(MakeDeck, HelpShowsTheDefaults) {
  const Outcome o = run("make-deck --help");
  EXPECT_EQ(o.status, 0);
  // These defaults are also in the expected decks above (50 iterations, seed 123), so changing one
  // means changing both.
  for (const char* d : {"=dissimilarities", "--dims TEXT=3:1", "--iterations INT=50", "--seed INT=123",
                        "--punch INT=0", "--plot INT=0", "--delimiter TEXT=auto", "CSV", "-o,--output"})
    EXPECT_NE(o.out.find(d), std::string::npos) << d;
}

}  // namespace
