// The command line of the built program: its option table, its exit
// statuses, its files, and the same bytes as the console dialogue.
#include <algorithm>
#include <filesystem>
#if defined(__linux__)
#include <sched.h>
#endif
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "harness.h"

namespace talvoren::e2e {
namespace {

namespace fs = std::filesystem;

const std::string& kDeck = kSmallDeck;

size_t lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

TEST(CommandLine, HelpAndVersion) {
  Scratch s;
  Outcome o = s.run_command("--help");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  for (const char* shown : {"Usage: talvoren [OPTIONS] [DECK]", "-o,--report FILE", "-p,--punch FILE",
                            "--capacity N|auto|classic", "Default: auto", "--progress", "--quiet", "-h,--help", "--version",
                            "--threads N", "Default: the machine's cores", "--json FILE", "--csv DIR", "--html FILE",
                            "--labels FILE", "Default: DECK.labels.csv", "--starts N", "--bootstrap B",
                            "--split-half", "--seed S", "make-deck", "Exit status:"})
    EXPECT_NE(o.console.find(shown), std::string::npos) << shown << " is not in\n" << o.console;
  EXPECT_EQ(s.run_command("-h").console, o.console);

  o = s.run_command("--version");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.console.rfind("talvoren ", 0), 0u) << o.console;
  EXPECT_EQ(lines(o.console), 1u);
}

#if defined(__linux__)
// The default thread count is that of the processors the program may run
// on: held to one or two of them (as `taskset` holds it), the help says so.
TEST(CommandLine, DefaultThreadsAreTheProcessorsAllowed) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> allowed;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) allowed.push_back(c);
  Scratch s;
  for (size_t n : {size_t{1}, size_t{2}}) {
    if (allowed.size() < n) continue;
    cpu_set_t held;
    CPU_ZERO(&held);
    for (size_t i = 0; i < n; ++i) CPU_SET(allowed[i], &held);
    ASSERT_EQ(sched_setaffinity(0, sizeof held, &held), 0);
    const Outcome o = s.run_command("--help");
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    const std::string shown = "Default: the machine's cores that the process may run on (" + std::to_string(n) + " here)";
    EXPECT_NE(o.console.find(shown), std::string::npos) << shown << " is not in\n" << o.console;
  }
}
#endif

TEST(CommandLine, UsageErrorsAreOneLineAndStatusTwo) {
  struct Case {
    const char* args;
    const char* err;
  } cases[] = {
      {"--frobnicate deck.txt", "talvoren: unknown option \"--frobnicate\" (see talvoren --help)\n"},
      // An option mistyped: the one meant.
      {"deck.txt --bootstarp 3", "talvoren: unknown option \"--bootstarp\" (did you mean \"--bootstrap\"?) (see talvoren --help)\n"},
      {"deck.txt --sead=4", "talvoren: unknown option \"--sead\" (did you mean \"--seed\"?) (see talvoren --help)\n"},
      {"deck.txt --rational-starts", "talvoren: unknown option \"--rational-starts\" (did you mean \"--rational-start\"?) (see talvoren --help)\n"},
      {"-x deck.txt", "talvoren: unknown option \"-x\" (see talvoren --help)\n"},
      {"make-deck a.csv --dimz 3:2 -o d.txt",
       "talvoren make-deck: unknown option \"--dimz\" (did you mean \"--dims\"?) (see talvoren make-deck --help)\n"},
      {"deck.txt other.txt", "talvoren: The following argument was not expected: other.txt (see talvoren --help)\n"},
      {"-o report.txt", "talvoren: no input deck given (see talvoren --help)\n"},
      {"--capacity 0 deck.txt",
       "talvoren: --capacity: \"0\" is not a number of reals from 1 to 2147483647, auto or classic (see talvoren "
       "--help)\n"},
      {"--capacity -5 deck.txt", nullptr},
      {"--capacity 2147483648 deck.txt", nullptr},
      {"--capacity 12x deck.txt", nullptr},
      {"--capacity AUTO deck.txt", nullptr},
      {"deck.txt --capacity", nullptr},
      {"--progress --quiet deck.txt", "talvoren: --progress excludes --quiet (see talvoren --help)\n"},
      {"--threads 0 deck.txt",
       "talvoren: --threads: \"0\" is not a number of threads from 1 to 1024 (see talvoren --help)\n"},
      {"--threads two deck.txt", nullptr},
      {"--starts 0 deck.txt",
       "talvoren: the number of starts must be at least 1 (it is 0) (see talvoren --help)\n"},
      {"--bootstrap -1 deck.txt", nullptr},
      {"--seed -3 deck.txt", nullptr},
      {"--json - deck.txt",
       "talvoren: --json: standard output is for the report; name a file (see talvoren --help)\n"},
      {"make-deck a.csv", "talvoren make-deck: --output is required (see talvoren make-deck --help)\n"},
      {"--transform ordinal deck.txt",
       "talvoren: --transform sets the stress fit, which runs with --fit stress or --cv only (see talvoren --help)\n"},
      {"--fit stress --ties secondary deck.txt",
       "talvoren: --ties secondary applies to --transform ordinal only (see talvoren --help)\n"},
      {"--fit distances deck.txt", nullptr},
      {"--fit stress --transform rank deck.txt", nullptr},
      {"--fit stress --stress-iterations -1 deck.txt", nullptr},
      {"--fit stress --stress-criterion nan deck.txt",
       "talvoren: --stress-criterion: \"nan\" is not a finite number 0 or more (see talvoren --help)\n"},
      {"--fit stress --stress-criterion -1e-9 deck.txt",
       "talvoren: --stress-criterion: \"-1e-9\" is not a finite number 0 or more (see talvoren --help)\n"},
      {"--fit stress --stress-criterion inf deck.txt", nullptr},
      {"--fit stress --stress-criterion 1e-8x deck.txt", nullptr},
  };
  for (const Case& c : cases) {
    Scratch s;
    spit(s.dir() / "deck.txt", kDeck);
    Outcome o = s.run_command(c.args);
    EXPECT_EQ(o.status, 2) << c.args;
    if (c.err) {
      EXPECT_EQ(o.err, c.err) << c.args;
    }
    EXPECT_EQ(lines(o.err), 1u) << c.args << ": " << o.err;
    EXPECT_EQ(o.err.rfind("talvoren", 0), 0u) << c.args << ": " << o.err;
    EXPECT_NE(o.err.find("--help"), std::string::npos) << c.args;
    EXPECT_EQ(o.console, "") << c.args;
    EXPECT_FALSE(fs::exists(s.dir() / "report.txt")) << c.args;
  }
}

// --fit stress: the report is the classic one to the byte, the console
// gives every pass's stress-1 and the JSON result holds the stress fit; a
// pass whose data the fit cannot take is named with the reason, and the
// status says that not all that was asked for was made.
TEST(CommandLine, StressFit) {
  Scratch s;
  spit(s.dir() / "deck.txt", kDeck);
  const Outcome classic = s.run_command("--quiet deck.txt -o classic.txt");
  ASSERT_EQ(classic.status, 0) << classic.err;
  for (const char* transform : {"ratio", "ordinal"}) {
    SCOPED_TRACE(transform);
    const Outcome o = s.run_command(std::string("--quiet deck.txt -o r.txt --json r.json --fit stress --transform ") +
                                    transform + " --stress-iterations 50");
    EXPECT_EQ(slurp(s.dir() / "r.txt"), slurp(s.dir() / "classic.txt"));
    const nlohmann::json doc = nlohmann::json::parse(slurp(s.dir() / "r.json"));
    int fitted = 0;
    for (const auto& pass : doc["problems"][0]["passes"]) {
      if (pass["stress"].is_null()) {
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find("no stress fit: " + pass["stress_refused"].get<std::string>()), std::string::npos);
        continue;
      }
      ++fitted;
      EXPECT_EQ(pass["stress"]["transform"], transform);
      EXPECT_LE(pass["stress"]["iterations"].get<int>(), 50);
      EXPECT_NE(o.err.find("DIM " + std::to_string(pass["DIM"].get<int>()) + ": stress-1 "), std::string::npos) << o.err;
    }
    EXPECT_GT(fitted, 0) << o.err;
  }
}

// A stress fit cut short by its iteration limit: the console, the JSON
// warnings and the web report say so with the command to run (the options
// that change no number left out), and that command runs without the
// warning. With --starts every stress fit lists its starts, the best kept.
TEST(CommandLine, StressFitAtItsLimitSaysWhatToRun) {
  Scratch s;
  spit(s.dir() / "deck.txt", slurp(fs::path(TALVOREN_SOURCE_DIR) / "examples/study/deck.txt"));
  const Outcome o = s.run_command(
      "deck.txt -o r.txt --json r.json --html r.html --fit stress --transform ordinal --stress-iterations 2 "
      "--threads 3 --starts 3");
  ASSERT_LE(o.status, 1) << o.err;
  const std::string advice =
      "run talvoren --stress-iterations 200000 deck.txt -o r.txt --json r.json --html r.html --fit stress "
      "--transform ordinal";
  EXPECT_NE(o.err.find("stopped at its limit of 2 iterations before its criterion was met"), std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find(advice), std::string::npos) << o.err;
  const nlohmann::json doc = nlohmann::json::parse(slurp(s.dir() / "r.json"));
  bool warned = false;
  for (const auto& w : doc["warnings"])
    if (w["kind"] == "stress_limit") {
      warned = true;
      EXPECT_NE(w["message"].get<std::string>().find(advice), std::string::npos) << w["message"];
    }
  EXPECT_TRUE(warned) << doc["warnings"];
  EXPECT_NE(slurp(s.dir() / "r.html").find("stress-iterations 200000"), std::string::npos);
  bool scattered = false;
  for (const auto& pass : doc["problems"][0]["passes"]) {
    if (pass["stress"].is_null()) continue;
    const auto& st = pass["stress"];
    scattered = scattered || 2 * st["near_best"].get<int>() < 3;
    EXPECT_EQ(st["iteration_limit"], 2);
    ASSERT_EQ(st["starts"].size(), 3u);
    EXPECT_EQ(st["starts"][0]["kind"], "solution");
    EXPECT_EQ(st["starts"][1]["kind"], "classical");
    EXPECT_EQ(st["starts"][2]["kind"], "random");
    double best = 1e300;
    for (const auto& t : st["starts"]) best = std::min(best, t["stress"].get<double>());
    EXPECT_EQ(st["stress"].get<double>(), best);
    EXPECT_EQ(st["starts"][st["kept"].get<int>() - 1]["stress"].get<double>(), best);
  }
  // Starts that seldom agree are a doubt of their own, with more starts to run.
  bool disagree = false;
  for (const auto& w : doc["warnings"])
    if (w["kind"] == "stress_starts_disagree") {
      disagree = true;
      EXPECT_NE(w["message"].get<std::string>().find("; run talvoren --starts 15 deck.txt"), std::string::npos)
          << w["message"];
    }
  EXPECT_EQ(disagree, scattered);
  const Outcome again = s.run_command(advice.substr(std::string("run talvoren ").size()));
  EXPECT_LE(again.status, 1) << again.err;
  EXPECT_EQ(again.err.find("stopped at its limit"), std::string::npos) << again.err;
}

// The progress line counts the stress fit's starts and iterations.
TEST(CommandLine, ProgressCountsTheStressFit) {
  Scratch s;
  spit(s.dir() / "deck.txt", kDeck);
  const Outcome o =
      s.run_command("deck.txt -o r.txt --progress --fit stress --transform ordinal --starts 2 --threads 1");
  EXPECT_LE(o.status, 1) << o.err;
  EXPECT_NE(o.err.find(", stress fit start 1 of 2, iteration 0, stress-1 0."), std::string::npos) << o.err;
  EXPECT_NE(o.err.find(", stress fit start 2 of 2, iteration 0, stress-1 "), std::string::npos) << o.err;
}

// Spreadsheets with empty cells, made into a deck and fitted by ordinal
// stress with a web report: the missing cells reach the run from the file
// beside the deck, the result counts them and has no disparity there; a
// missing-cells file that names a cell the deck does not have ends the run
// with a message naming it.
TEST(CommandLine, SpreadsheetsWithMissingCellsToAnOrdinalStressFit) {
  Scratch s;
  // 6 stimuli, 3 raters; the empty, NA and NaN cells are missing.
  const char* rows[3][6] = {
      {"a,0,2,4,5,3,NA", "b,2,0,3,,2,4", "c,4,3,0,2,4,5", "d,5,,2,0,3,4", "e,3,2,4,3,0,2", "f,NA,4,5,4,2,0"},
      {"a,0,3,5,6,2,4", "b,3,0,NaN,3,2,5", "c,5,NaN,0,2,5,6", "d,6,3,2,0,4,3", "e,2,2,5,4,0,3", "f,4,5,6,3,3,0"},
      {"a,0,1,4,6,3,5", "b,1,0,3,5,2,4", "c,4,3,0,3,4,", "d,6,5,3,0,4,3", "e,3,2,4,4,0,2", "f,5,4,,3,2,0"},
  };
  for (int k = 0; k < 3; ++k) {
    std::string text = ",a,b,c,d,e,f\n";
    for (const char* r : rows[k]) text += std::string(r) + "\n";
    spit(s.dir() / ("rater" + std::to_string(k + 1) + ".csv"), text);
  }
  const Outcome made = s.run_command("make-deck rater1.csv rater2.csv rater3.csv -o d.txt --dims 2");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.console.find("4 missing cells filled"), std::string::npos) << made.console;
  const Outcome o = s.run_command("d.txt --fit stress --transform ordinal --html r.html --json r.json -o r.txt --quiet");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("problem 1: 4 missing cells"), std::string::npos) << o.err;
  EXPECT_GT(slurp(s.dir() / "r.html").size(), 1000u);
  const nlohmann::json doc = nlohmann::json::parse(slurp(s.dir() / "r.json"));
  const auto& problem = doc["problems"][0];
  EXPECT_EQ(problem["filled_cells"], 4);
  // Rater 1's (d,b) and (f,a), rater 2's (c,b), rater 3's (f,c); pairs in
  // the order (2,1) (3,1) (3,2) (4,1) (4,2) (4,3) (5,1) .. (6,1) (6,2) (6,3).
  const std::vector<std::pair<int, int>> missing = {{0, 4}, {0, 10}, {1, 2}, {2, 12}};
  for (const auto& pass : problem["passes"]) {
    ASSERT_FALSE(pass["stress"].is_null()) << pass["stress_refused"];
    const auto& disparities = pass["stress"]["disparities"];
    int nulls = 0;
    for (int k = 0; k < 3; ++k)
      for (int p = 0; p < 15; ++p) {
        const bool gone = std::find(missing.begin(), missing.end(), std::make_pair(k, p)) != missing.end();
        EXPECT_EQ(disparities[k][p].is_null(), gone) << k << " " << p;
        nulls += disparities[k][p].is_null();
      }
    EXPECT_EQ(nulls, 4);
  }

  // Cross-validation leaves the missing cells out of its folds too: with
  // the missing-cells file set aside, the filled values count as data and
  // the fold errors change.
  const auto cv_of = [&s](const char* json) {
    const Outcome o = s.run_command(std::string("d.txt --cv 3 -o r.txt --quiet --json ") + json);
    EXPECT_EQ(o.status, 0) << o.err;
    const nlohmann::json c = nlohmann::json::parse(slurp(s.dir() / json))["problems"][0]["cross_validation"];
    EXPECT_TRUE(c["refused"].is_null()) << c["refused"];
    EXPECT_FALSE(c["chosen_dim"].is_null());
    return c["dimensions"];
  };
  const nlohmann::json left_out = cv_of("cv.json");
  fs::rename(s.dir() / "d.txt.missing.csv", s.dir() / "aside.csv");
  EXPECT_NE(left_out, cv_of("filled.json"));

  spit(s.dir() / "d.txt.missing.csv", "problem,subject,stimulus_1,stimulus_2\r\n1,4,2,1\r\n");
  const Outcome bad = s.run_command("d.txt --json r.json -o r.txt --quiet");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("the missing-cells file names subject 4, stimuli 2 and 1 of problem 1, which has 3 subjects"),
            std::string::npos)
      << bad.err;
}

TEST(CommandLine, ExitStatuses) {
  // The JSON result is written whatever ends the run, and says how.
  struct Case {
    std::string deck;
    int status;
    const char* err;
    const char* report_tail;  // how the report ends
    const char* outcome;      // of the JSON result
    const char* options = "";
  } cases[] = {
      {kDeck, 0, "", "\r\n", "normal"},
      {kDeck + "   2   2   2   4\n", 0,
       "talvoren: warning: the run ended at the end card (card 11); 1 more card was not read\n", "\r\n", "normal"},
      {"  11   1   3   4\n", 3,
       "talvoren: the run stopped in problem 1 at the report message \"REQUEST EXCEEDS MAXIMUM NUMBER OF "
       "DIMENSIONS ***CHECK DECK SETUP***\"\n",
       "0REQUEST EXCEEDS MAXIMUM NUMBER OF DIMENSIONS\r\n ***CHECK DECK SETUP***\r\n", "stopped"},
      {kDeck.substr(0, kDeck.size() - 5) + "   2   0   3   4\n  15   3   3   0   7\nSECOND\n", 3,
       "talvoren: the run stopped in problem 2 at the report message \"MINIMUM NUMBER OF DIMENSIONS MUST BE AT "
       "LEAST 1 ***CHECK DECK SETUP***\"\n",
       "0MINIMUM NUMBER OF DIMENSIONS MUST BE AT LEAST 1\r\n ***CHECK DECK SETUP***\r\n", "stopped"},
      {kDeck.substr(0, kDeck.size() - 5), 1, "talvoren: reading parameter card 1: the deck ends after card 10\n",
       "\r\n", "fatal"},
      // A part of the trust work that a problem cannot take is left out.
      {kDeck, 0,
       "talvoren: warning: problem 1 has 2 subjects: split halves need at least 4; left out for this problem\n",
       "\r\n", "normal", " --split-half"},
  };
  for (const Case& c : cases) {
    Scratch s;
    spit(s.dir() / "deck.txt", c.deck);
    // --quiet: the deck's degenerate solution would add its warning.
    Outcome o = s.run_command(std::string("deck.txt -o report.txt --json r.json --csv out --html r.html --quiet") +
                              c.options);
    EXPECT_EQ(o.status, c.status) << c.deck;
    EXPECT_EQ(o.err, c.err) << c.deck;
    EXPECT_EQ(o.console, "") << "nothing but a report goes to standard output";
    const std::string tail = c.report_tail;
    ASSERT_GE(o.report.size(), tail.size());
    EXPECT_EQ(o.report.substr(o.report.size() - tail.size()), tail);

    const nlohmann::json result = nlohmann::json::parse(slurp(s.dir() / "r.json"));
    EXPECT_EQ(result["outcome"]["status"], c.outcome) << c.deck;
    const std::string message = result["outcome"]["message"].is_string() ? result["outcome"]["message"] : "";
    if (c.status == 1) {
      EXPECT_EQ("talvoren: " + message + "\n", o.err);
    }
    if (c.status == 3) {
      EXPECT_NE(o.err.find("\"" + message + "\""), std::string::npos) << o.err;
    }
    EXPECT_TRUE(fs::exists(s.dir() / "out" / "history.csv")) << c.deck;
    // The web report is written whatever ends the run, and says how it ended.
    const std::string page = slurp(s.dir() / "r.html");
    EXPECT_TRUE(page.ends_with("</html>\n")) << c.deck;
    EXPECT_NE(page.find(std::string("data-outcome=\"") + c.outcome + "\""), std::string::npos) << c.deck;
  }

  Scratch s;
  Outcome o = s.run_command("missing.txt");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "talvoren: cannot open the input deck \"missing.txt\": No such file or directory\n");
  fs::create_directory(s.dir() / "folder");
  o = s.run_command("folder");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "talvoren: reading the input deck \"folder\": the read failed: Is a directory\n");

  // A CSV file given as the deck: the error, then what to run.
  const std::string csv = ",a,b\na,0,1\nb,1,0\n";
  for (const char* name : {"ratings.csv", "ratings.txt"}) {
    spit(s.dir() / name, csv);
    o = s.run_command(std::string(name) + " -o report.txt");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, std::string("talvoren: reading parameter card 1: card 1: columns 1-4: \",a,b\" is not an integer\n"
                                 "talvoren: \"") + name + "\" looks like a CSV file, not a card deck: make a deck of it "
                     "with talvoren make-deck " + name + " -o deck.txt (see talvoren make-deck --help)\n");
  }
}

TEST(CommandLine, NoNameCanMakeTheRunWriteOverAFile) {
  const std::string old = "OLD REPORT\r\n";
  struct Case {
    const char* args;
    const char* input;  // standard input, a file of the directory
    int status;
    const char* err;
  } cases[] = {
      {"deck.txt -o deck.txt", "", 2,
       "talvoren: refusing to write the report file \"deck.txt\": it is the input deck \"deck.txt\"\n"},
      {"deck.txt -o x.txt -p ./deck.txt", "", 2,
       "talvoren: refusing to write the punch file \"./deck.txt\": it is the input deck \"deck.txt\"\n"},
      {"deck.txt -o link.txt", "", 2,
       "talvoren: refusing to write the report file \"link.txt\": it is the input deck \"deck.txt\"\n"},
      {"- -o deck.txt", "deck.txt", 2,
       "talvoren: refusing to write the report file \"deck.txt\": it is the input deck (standard input)\n"},
      {"deck.txt -o report.txt -p report.txt", "", 2,
       "talvoren: refusing to write the punch file \"report.txt\": it is the report file \"report.txt\"\n"},
      {"deck.txt -o new.txt -p ./new.txt", "", 2,
       "talvoren: refusing to write the punch file \"./new.txt\": it is the report file \"new.txt\"\n"},
      {"deck.txt -o report.txt -p no/such/dir/punch.txt", "", 1,
       "talvoren: cannot create the punch file \"no/such/dir/punch.txt\": No such file or directory\n"},
      {"deck.txt -o new.txt -p no/such/dir/punch.txt", "", 1,
       "talvoren: cannot create the punch file \"no/such/dir/punch.txt\": No such file or directory\n"},
      {"deck.txt -o /dev/null -p /dev/null --json /dev/null", "", 0, ""},
      // The result files are checked with the report and punch file.
      {"deck.txt -o new.txt --json deck.txt", "", 2,
       "talvoren: refusing to write the JSON result \"deck.txt\": it is the input deck \"deck.txt\"\n"},
      {"deck.txt -o report.txt --json report.txt", "", 2,
       "talvoren: refusing to write the JSON result \"report.txt\": it is the report file \"report.txt\"\n"},
      {"deck.txt -o new.txt --json ./new.txt", "", 2,
       "talvoren: refusing to write the JSON result \"./new.txt\": it is the report file \"new.txt\"\n"},
      {"deck.txt -o new.txt --json folder/history.csv --csv folder", "", 2,
       "talvoren: refusing to replace the CSV folder \"folder\": it holds the JSON result "
       "\"folder/history.csv\"\n"},
      {"deck.txt -o new.txt --csv .", "", 2,
       "talvoren: refusing to replace the CSV folder \".\": its file \"./deck.txt\" is the input deck \"deck.txt\"\n"},
      {"deck.txt -o new.txt --json no/such/dir/r.json", "", 1,
       "talvoren: cannot create the JSON result \"no/such/dir/r.json\": No such file or directory\n"},
      {"deck.txt -o new.txt --json folder", "", 2,
       "talvoren: --json: \"folder\" is a folder, not a file (see talvoren --help)\n"},
      {"deck.txt -o new.txt --json r.json --html r.json", "", 2,
       "talvoren: refusing to write the web report \"r.json\": it is the JSON result \"r.json\"\n"},
      {"deck.txt -o new.txt --html no/such/dir/r.html", "", 1,
       "talvoren: cannot create the web report \"no/such/dir/r.html\": No such file or directory\n"},
      {"deck.txt -o report.txt --csv deck.txt/out", "", 1,
       "talvoren: cannot create the CSV folder \"deck.txt/out\": Not a directory\n"},
  };
  for (const Case& c : cases) {
    Scratch s;
    spit(s.dir() / "deck.txt", kDeck);
    spit(s.dir() / "report.txt", old);
    fs::create_symlink("deck.txt", s.dir() / "link.txt");
    fs::create_symlink("deck.txt", s.dir() / "history.csv");
    fs::create_directory(s.dir() / "folder");
    Outcome o = s.run_command(std::string(c.args) + " --quiet", c.input);
    EXPECT_EQ(o.status, c.status) << c.args;
    EXPECT_EQ(o.err, c.err) << c.args;
    EXPECT_EQ(slurp(s.dir() / "deck.txt"), kDeck) << c.args;
    EXPECT_EQ(o.report, old) << c.args << ": an existing report keeps its bytes";
    EXPECT_FALSE(fs::exists(s.dir() / "new.txt")) << c.args;
    // Nothing else was made, not even a temporary file.
    std::vector<std::string> made;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(s.dir()))
      made.push_back(e.path().lexically_relative(s.dir()).string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"console", "deck.txt", "err", "folder", "history.csv", "link.txt",
                                              "report.txt"}))
        << c.args;
  }

  // A result file named by a link is written where the link points.
  {
    Scratch s;
    spit(s.dir() / "deck.txt", kDeck);
    fs::create_symlink("target.json", s.dir() / "r.json");
    EXPECT_EQ(s.run_command("deck.txt -o report.txt --json r.json").status, 0);
    EXPECT_TRUE(fs::is_symlink(s.dir() / "r.json"));
    EXPECT_EQ(slurp(s.dir() / "target.json").rfind("{", 0), 0u);
  }

  // Standard output appending to the deck is the deck too.
  Scratch s;
  spit(s.dir() / "deck.txt", kDeck);
  const std::string cmd = "cd '" + s.dir().string() + "' && '" TALVOREN_EXE "' deck.txt >> deck.txt 2> err";
  const int rc = std::system(cmd.c_str());
  EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 2);
  EXPECT_EQ(slurp(s.dir() / "err"),
            "talvoren: refusing to write the report file \"-\": it is the input deck \"deck.txt\"\n");
  EXPECT_EQ(slurp(s.dir() / "deck.txt"), kDeck);
}

// Every deck the project holds: the examples and the golden end-to-end decks.
std::vector<fs::path> all_decks() {
  std::vector<fs::path> decks;
  const fs::path root(TALVOREN_SOURCE_DIR);
  for (const fs::directory_entry& e : fs::directory_iterator(root / "examples"))
    if (e.is_directory())
      for (const fs::directory_entry& f : fs::directory_iterator(e.path()))
        if (f.path().filename().string().rfind("deck", 0) == 0 && f.path().extension() == ".txt")
          decks.push_back(f.path());
  for (const fs::directory_entry& e : fs::directory_iterator(root / "tests" / "e2e" / "golden"))
    if (e.is_directory()) decks.push_back(e.path() / "deck.txt");
  std::sort(decks.begin(), decks.end());
  return decks;
}

TEST(CommandLine, TheSameBytesAsTheDialogue) {
  const std::vector<fs::path> decks = all_decks();
  ASSERT_GT(decks.size(), 40u);
  for (const fs::path& deck : decks) {
    const std::string label = deck.parent_path().filename().string() + "/" + deck.filename().string();
    Scratch s;
    const Outcome dialogue = s.run(slurp(deck));
    // One thread, the classic work array, and the result files beside: the
    // same bytes.
    const Outcome batch = s.run_command(
        "deck.txt -o report.txt -p punch.txt --threads 1 --json r.json --csv out --capacity classic");
    EXPECT_EQ(batch.report, dialogue.report) << label;
    EXPECT_EQ(batch.punch, dialogue.punch) << label;
    const std::string outcome = nlohmann::json::parse(slurp(s.dir() / "r.json"))["outcome"]["status"];
    if (dialogue.status == 1) {
      EXPECT_EQ(batch.status, 1) << label;
      EXPECT_EQ(batch.err, dialogue.err) << label;
      EXPECT_EQ(outcome, "fatal") << label;
    } else {
      // A report message stops the run with status 3 and its line; the
      // decks of the report messages all stop at one.
      const bool stopped = batch.err.rfind("talvoren: the run stopped in problem ", 0) == 0;
      EXPECT_EQ(batch.status, stopped ? 3 : 0) << label << ": " << batch.err;
      EXPECT_EQ(outcome, stopped ? "stopped" : "normal") << label;
      if (label.rfind("msg-", 0) == 0) {
        EXPECT_TRUE(stopped) << label;
      }
    }
    // The deck on standard input, the report on standard output, every
    // thread, and the default work array sized for the problem wherever the
    // classic one holds it: the same bytes again.
    const bool fits = dialogue.report.find("CORE REQUESTED EXCEEDS") == std::string::npos;
    fs::remove(s.dir() / "report.txt");
    const Outcome piped =
        s.run_command(std::string(fits ? "" : "--capacity 5000") + " - -p punch.txt --starts 1", "deck.txt");
    EXPECT_EQ(piped.status, batch.status) << label;
    EXPECT_EQ(piped.console, dialogue.report) << label;
    EXPECT_EQ(piped.punch, dialogue.punch) << label;
  }
}

}  // namespace
}  // namespace talvoren::e2e

namespace talvoren::e2e {
namespace {

const char* kCoreMessage = "0CORE REQUESTED EXCEEDS LIMITS OF DIMENSIONED ARRAY ***CHECK VARIABLES LY,LA,LAA***\r\n";

// The storage message: the report holds it alone, the console says how many
// reals the problem asks for and, for a capacity, that auto runs it.
TEST(CommandLine, StorageMessageLines) {
  const std::string stop =
      "talvoren: the run stopped in problem 1 at the report message \"CORE REQUESTED EXCEEDS LIMITS OF "
      "DIMENSIONED ARRAY ***CHECK VARIABLES LY,LA,LAA***\"\n";
  // 10 subjects, 30 stimuli, 2 dimensions: 4650 + 900 + 60 reals.
  const std::string fits_auto = "   2   1  10  30\n   5   3  -1  -1 100\nNEVER READ\n";
  // 9999 subjects and stimuli: past a 32-bit count whatever the capacity.
  const std::string huge = "   2   1999999999\n   5   3  -1  -1 100\nNEVER READ\n";
  struct Case {
    std::string deck;
    const char* args;
    const char* line;
  } cases[] = {
      {fits_auto, "--capacity classic",
       "talvoren: problem 1 needs 5610 reals, more than --capacity 5000; without --capacity (or with --capacity "
       "auto) it runs\n"},
      {fits_auto, "--capacity 5609",
       "talvoren: problem 1 needs 5610 reals, more than --capacity 5609; without --capacity (or with --capacity "
       "auto) it runs\n"},
      {huge, "",
       "talvoren: problem 1 asks for 500000004999 reals, more than a 32-bit count holds\n"},
  };
  for (const Case& c : cases) {
    Scratch s;
    spit(s.dir() / "deck.txt", c.deck);
    const Outcome o = s.run_command(std::string("deck.txt -o report.txt ") + c.args);
    EXPECT_EQ(o.status, 3) << c.args;
    EXPECT_EQ(o.err, stop + c.line) << c.args;
    EXPECT_EQ(o.report, kCoreMessage) << c.args;
  }
}

// The address sanitizer's runtime cannot start under a limit of the
// address space.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(CommandLine, StorageTheMachineCannotGive) {
  if (kAddressSanitizer) GTEST_SKIP() << "a limit of the address space stops the sanitizer's runtime";
  Scratch s;
  // 2000 subjects, 1000 stimuli: about 4 GB, more than a limit of 1 GB.
  spit(s.dir() / "deck.txt", "   2   120001000\n   5   3  -1  -1 100\nNEVER READ\n");
  const std::string cmd = "cd '" + s.dir().string() + "' && ulimit -v 1048576 && '" TALVOREN_EXE
                          "' deck.txt --capacity auto -o report.txt 2> err";
  const int rc = std::system(cmd.c_str());
  EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 3);
  EXPECT_NE(slurp(s.dir() / "err").find("talvoren: problem 1 asks for 1002004000 reals, more than this machine can "
                                        "allocate\n"),
            std::string::npos)
      << slurp(s.dir() / "err");
  EXPECT_EQ(slurp(s.dir() / "report.txt"), kCoreMessage);
}

TEST(CommandLine, ProgressGoesToStandardErrorOnly) {
  Scratch s;
  spit(s.dir() / "deck.txt", kDeck);
  const Outcome quiet = s.run_command("deck.txt -o report.txt");
  const Outcome shown = s.run_command("deck.txt -o report.txt --progress");
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.report, quiet.report);
  EXPECT_EQ(shown.console, "");
  // Standard error holds the lines of the degenerate solution's warning.
  EXPECT_EQ(quiet.err.find('\r'), std::string::npos) << "no progress when standard error is not a terminal";
  ASSERT_GE(shown.err.size(), quiet.err.size());
  const std::string progress = shown.err.substr(0, shown.err.size() - quiet.err.size());
  EXPECT_EQ(shown.err.substr(progress.size()), quiet.err);
  // Every pass shows its first iteration, and the line is wiped before the
  // warnings.
  EXPECT_NE(progress.find("\rproblem 1, DIM 2, iteration 0, VAF 0.0"), std::string::npos) << shown.err;
  const size_t last = progress.rfind('\r');
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(progress.substr(last), "\r");
  EXPECT_EQ(progress.find('\n'), std::string::npos);
  EXPECT_EQ(s.run_command("deck.txt -o report.txt --quiet").err, "");
}

// Labels are read before anything is written, and checked against every
// problem of the deck once it has run.
TEST(CommandLine, LabelsFiles) {
  const std::string good = "kind,number,name\nstimulus,1,red\nstimulus,4,blue\nsubject,2,Ann\n";
  const std::string too_many = "kind,number,name\nstimulus,5,violet\n";
  const char* named = R"({"stimuli": ["red", null, null, "blue"], "subjects": [null, "Ann"]})";
  const char* unnamed = R"({"stimuli": [], "subjects": []})";
  struct Case {
    const char* args;
    std::string labels;  // written as deck.txt.labels.csv, the deck's own
    int status;
    const char* err;
    bool written;        // the report and JSON result
    const char* in_json;  // the JSON result's labels
  } cases[] = {
      {"deck.txt -o report.txt --json r.json", good, 0, "", true, named},
      {"deck.txt -o report.txt --json r.json --labels other.csv", too_many, 0, "", true, named},
      {"deck.txt -o report.txt --json r.json --labels missing.csv", good, 1,
       "talvoren: cannot open \"missing.csv\": No such file or directory\n", false, nullptr},
      {"deck.txt -o report.txt --json r.json", "kind,number\n", 1, nullptr, false, nullptr},
      {"deck.txt -o report.txt --json r.json", too_many, 1,
       "talvoren: deck.txt.labels.csv: names stimulus 5 but the deck has 4 stimuli; the result files are written "
       "without the names\n",
       true, unnamed},
      // Without a result file the labels are not needed and not read.
      {"deck.txt -o report.txt", "kind,number\n", 0, "", true, nullptr},
  };
  for (const Case& c : cases) {
    Scratch s;
    spit(s.dir() / "deck.txt", kDeck);
    spit(s.dir() / "deck.txt.labels.csv", c.labels);
    spit(s.dir() / "other.csv", good);
    const Outcome o = s.run_command(std::string(c.args) + " --quiet");
    EXPECT_EQ(o.status, c.status) << c.args;
    if (c.err) {
      EXPECT_EQ(o.err, c.err) << c.args;
    } else {
      EXPECT_EQ(o.err.rfind("talvoren: deck.txt.labels.csv", 0), 0u) << c.args << ": " << o.err;
    }
    EXPECT_EQ(fs::exists(s.dir() / "report.txt"), c.written) << c.args;
    if (std::string(c.args).find("--json") != std::string::npos) {
      EXPECT_EQ(fs::exists(s.dir() / "r.json"), c.written) << c.args;
    }
    if (c.in_json) {
      EXPECT_EQ(nlohmann::json::parse(slurp(s.dir() / "r.json"))["labels"], nlohmann::json::parse(c.in_json))
          << c.args;
    }
    if (c.status == 0 && c.in_json == named) {
      // The web report labels the points by the same names.
      ASSERT_EQ(s.run_command(std::string(c.args) + " --html r.html").status, 0);
      const std::string page = slurp(s.dir() / "r.html");
      EXPECT_NE(page.find(">blue</text>"), std::string::npos);
      EXPECT_NE(page.find(">Ann</text>"), std::string::npos);
    }
  }
}

// The options of many starts and resampling reach the run, and only then
// does the result hold what they ask for.
TEST(CommandLine, TrustOptionsReachTheRun) {
  Scratch s;
  spit(s.dir() / "deck.txt", slurp(fs::path(TALVOREN_SOURCE_DIR) / "examples" / "study" / "deck.txt"));
  ASSERT_EQ(s.run_command("deck.txt -o report.txt --json plain.json").status, 0);
  const Outcome o = s.run_command("deck.txt -o report.txt --json r.json --starts 3 --bootstrap 4 --split-half --seed 9");
  ASSERT_EQ(o.status, 0) << o.err;
  const nlohmann::json plain = nlohmann::json::parse(slurp(s.dir() / "plain.json"))["problems"][0];
  const nlohmann::json asked = nlohmann::json::parse(slurp(s.dir() / "r.json"))["problems"][0];
  EXPECT_TRUE(plain["starts"].is_null());
  EXPECT_TRUE(plain["split_half"].is_null());
  EXPECT_TRUE(plain["passes"][0]["bootstrap"].is_null());
  EXPECT_EQ(asked["starts"]["runs"].size(), 3u);
  EXPECT_FALSE(asked["split_half"].is_null());
  EXPECT_EQ(asked["passes"][0]["bootstrap"]["resamples"], 4);
  EXPECT_EQ(asked["passes"][0]["bootstrap"]["seed"], 9);

  // The console names the kept start, as the result does.
  const nlohmann::json& starts = asked["starts"];
  const std::string kept = std::to_string(starts["kept"].get<int>());
  const std::string near = std::to_string(starts["near_best"].get<int>());
  EXPECT_NE(o.err.find("talvoren: problem 1: start " + kept + " of 3 kept (IRN "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("; " + near + " of the 3 starts ended within 1e-4 VAF of the best\n"), std::string::npos) << o.err;
  // One start: no line of the starts, only the doubt the example's 3-D
  // solution always earns.
  EXPECT_EQ(s.run_command("deck.txt -o report.txt --starts 1").err,
            "talvoren: problem 1: the 3-dimensional solution overfits (core consistency -1592% at 3-D); the data support 2 dimensions: take the 2-dimensional solution\n");
}

// A problem far larger than the classic work array: 100 subjects, 200
// stimuli, 10 dimensions down to 1, from the seeded generator of the
// examples (one iteration per pass keeps it quick).
TEST(CommandLine, LargeProblemRunsWithCapacityAuto) {
  if (std::system("python3 -c 'import math' > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  Scratch s;
  const std::string make = "python3 '" TALVOREN_SOURCE_DIR "/examples/large/make_deck.py' '" +
                           (s.dir() / "large.txt").string() + "' --itmax 1";
  ASSERT_EQ(std::system(make.c_str()), 0);

  const Outcome classic = s.run_command("large.txt -o report.txt --capacity classic");
  EXPECT_EQ(classic.status, 3);
  EXPECT_NE(classic.err.find("talvoren: problem 1 needs 2052000 reals, more than --capacity 5000; without "
                             "--capacity (or with --capacity auto) it runs\n"),
            std::string::npos)
      << classic.err;

  // No option is needed: the default work array is sized for the problem.
  // (--quiet: one iteration per pass leaves doubtful solutions.)
  const Outcome one = s.run_command("large.txt -o report.txt --threads 1 --json r.json --quiet");
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.err, "");
  const nlohmann::json result = nlohmann::json::parse(slurp(s.dir() / "r.json"));
  ASSERT_EQ(result["problems"].size(), 1u);
  const nlohmann::json& passes = result["problems"][0]["passes"];
  ASSERT_EQ(passes.size(), 10u);
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(passes[k]["DIM"], 10 - k);
    EXPECT_EQ(passes[k]["solution"]["stimuli"].size(), 200u);
    EXPECT_EQ(passes[k]["solution"]["weights"].size(), 100u);
  }
  // The report holds every pass and every stimulus, in the classic layouts.
  size_t finals = 0;
  for (size_t at = one.report.find("FINAL"); at != std::string::npos; at = one.report.find("FINAL", at + 1))
    ++finals;
  EXPECT_EQ(finals, 10u);
  EXPECT_NE(one.report.find("\r\n 100      ."), std::string::npos) << "the correlation of subject 100";

  // Threads share the fitting of a problem this large: the same bytes.
  const std::string report = one.report;
  const Outcome all = s.run_command("large.txt --capacity auto -o report.txt");
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.report, report);
}

}  // namespace
}  // namespace talvoren::e2e
