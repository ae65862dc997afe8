// What no run may do, whatever it is given: write over what it reads, leave
// an output half-written or mixed with an older one, or take memory and
// time without bound. Every case runs the built program and compares every
// file that existed before with what it holds after.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "address_limit.h"
#include "harness.h"

namespace talvoren::e2e {
namespace {

namespace fs = std::filesystem;

const std::string& kDeck = kSmallDeck;

const std::string kOld = "OLD BYTES\r\n";

// Every regular file below the scratch folder with its bytes; links and
// folders by what they are.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().lexically_relative(dir).string();
    if (name == "console" || name == "err") continue;
    if (e.is_symlink())
      files[name] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      files[name] = "folder";
    else
      files[name] = slurp(e.path());
  }
  return files;
}

// No temporary file of any kind is left below `dir`.
void expect_no_leftovers(const fs::path& dir, const std::string& label) {
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find("unfinished-talvoren"), std::string::npos)
        << label << ": " << e.path();
}

// Files every case starts with: the deck, an earlier report, punch file,
// JSON result, CSV folder and labels file.
void lay_out(const Scratch& s) {
  spit(s.dir() / "deck.txt", kDeck);
  spit(s.dir() / "report.txt", kOld);
  spit(s.dir() / "punch.txt", kOld);
  spit(s.dir() / "r.json", kOld);
  spit(s.dir() / "names.csv", "kind,number,name\nstimulus,1,apple\n");
  spit(s.dir() / "deck.txt.labels.csv", "kind,number,name\nsubject,1,ann\n");
  fs::create_directory(s.dir() / "tables");
  spit(s.dir() / "tables" / "weights.csv", kOld);
  fs::create_directory(s.dir() / "folder");
  // A figures folder of an earlier run, one beside it holding something
  // else too, and one whose figure is a link to the deck.
  fs::create_directory(s.dir() / "figs");
  spit(s.dir() / "figs" / "problem-1-scree.svg", kOld);
  spit(s.dir() / "figs" / "problem-1-history.svg", kOld);
  fs::create_directory(s.dir() / "mixed");
  spit(s.dir() / "mixed" / "problem-1-scree.svg", kOld);
  spit(s.dir() / "mixed" / "notes.txt", kOld);
  fs::create_directory(s.dir() / "links");
  fs::create_symlink("../deck.txt", s.dir() / "links" / "problem-1-history.svg");
}

// A run that is refused: status, message, and not one file touched.
TEST(Guarantees, RefusedRunsTouchNothing) {
  struct Case {
    const char* args;
    int status;
    const char* err;  // the whole of standard error, or a part of it ending in "..."
  } cases[] = {
      // Every input against every output.
      {"deck.txt -o r.txt --json deck.txt.labels.csv", 2,
       "talvoren: refusing to write the JSON result \"deck.txt.labels.csv\": it is the labels file "
       "\"deck.txt.labels.csv\"\n"},
      {"deck.txt -o names.csv --labels names.csv", 2,
       "talvoren: refusing to write the report file \"names.csv\": it is the labels file \"names.csv\"\n"},
      {"deck.txt -o r.txt --html ./names.csv --labels names.csv", 2,
       "talvoren: refusing to write the web report \"./names.csv\": it is the labels file \"names.csv\"\n"},
      {"deck.txt -o r.txt --csv tables --labels tables/weights.csv", 2,
       "talvoren: refusing to replace the CSV folder \"tables\": its file \"tables/weights.csv\" is the labels "
       "file \"tables/weights.csv\"\n"},
      // The folders written whole: nothing in them but their own files, none
      // of them an input or another output, nothing else of the run inside.
      {"figs/problem-1-history.svg -o r.txt --figures figs", 2,
       "talvoren: refusing to replace the figures folder \"figs\": its file \"figs/problem-1-history.svg\" is "
       "the input deck \"figs/problem-1-history.svg\"\n"},
      {"deck.txt -o figs/problem-1-scree.svg --figures figs", 2,
       "talvoren: refusing to replace the figures folder \"figs\": its file \"figs/problem-1-scree.svg\" is the "
       "report file \"figs/problem-1-scree.svg\"\n"},
      {"deck.txt -o r.txt --html figs/problem-1-history.svg --figures figs", 2,
       "talvoren: refusing to replace the figures folder \"figs\": its file \"figs/problem-1-history.svg\" is "
       "the web report \"figs/problem-1-history.svg\"\n"},
      {"deck.txt -o r.txt --labels figs/problem-1-scree.svg --figures figs", 2,
       "talvoren: refusing to replace the figures folder \"figs\": its file \"figs/problem-1-scree.svg\" is the "
       "labels file \"figs/problem-1-scree.svg\"\n"},
      {"deck.txt -o r.txt --figures links", 2,
       "talvoren: refusing to replace the figures folder \"links\": its file \"links/problem-1-history.svg\" is "
       "the input deck \"deck.txt\"\n"},
      {"deck.txt -o r.txt --json figs/r.json --figures figs", 2,
       "talvoren: refusing to replace the figures folder \"figs\": it holds the JSON result \"figs/r.json\"\n"},
      {"deck.txt -o r.txt --figures .", 2,
       "talvoren: refusing to replace the figures folder \".\": its file \"./deck.txt\" is the input deck "
       "\"deck.txt\"\n"},
      {"deck.txt -o r.txt --figures ./figs/ --csv figs", 2,
       "talvoren: refusing to replace the CSV folder \"figs\": it holds \"problem-1-scree.svg\", which is not a "
       "CSV table of this program; name a new folder or one that holds only its files\n"},
      {"deck.txt -o r.txt --figures new --csv ./new", 2,
       "talvoren: refusing to replace the CSV folder \"./new\": it is the figures folder \"new\"\n"},
      {"deck.txt -o r.txt --figures new --csv new/tables", 2,
       "talvoren: refusing to replace the figures folder \"new\": it holds the CSV folder \"new/tables\"\n"},
      {"deck.txt -o r.txt --figures folder/..", 2,
       "talvoren: refusing to replace the figures folder \"folder/..\": its file \"folder/../deck.txt\" is the "
       "input deck \"deck.txt\"\n"},
      {"deck.txt -o r.txt --figures mixed", 2,
       "talvoren: refusing to replace the figures folder \"mixed\": it holds \"notes.txt\", which is not a figure "
       "of this program; name a new folder or one that holds only its files\n"},
      {"deck.txt -o r.txt --figures deck.txt", 1,
       "talvoren: cannot create the figures folder \"deck.txt\": Not a directory\n"},
      {"deck.txt -o r.txt -p names.csv --labels names.csv", 2,
       "talvoren: refusing to write the punch file \"names.csv\": it is the labels file \"names.csv\"\n"},
      // Empty names, folders, values that look like options.
      {"deck.txt --json ''", 2, "talvoren: --json: an empty name names no file (see talvoren --help)\n"},
      {"deck.txt --html ''", 2, "talvoren: --html: an empty name names no file (see talvoren --help)\n"},
      {"deck.txt --csv ''", 2, "talvoren: --csv: an empty name names no file (see talvoren --help)\n"},
      {"deck.txt --labels ''", 2, "talvoren: --labels: an empty name names no file (see talvoren --help)\n"},
      {"deck.txt -o ''", 2, "talvoren: --report: an empty name names no file (see talvoren --help)\n"},
      {"deck.txt --labels folder --json r.json", 2,
       "talvoren: --labels: \"folder\" is a folder, not a file (see talvoren --help)\n"},
      {"deck.txt -o folder", 2, "talvoren: --report: \"folder\" is a folder, not a file (see talvoren --help)\n"},
      {"deck.txt -o --json r.json", 2,
       "talvoren: --report: \"--json\" looks like an option, not a name; use ./--json for such a name (see "
       "talvoren --help)\n"},
      {"deck.txt -p -x", 2, "talvoren: --punch: \"-x\" looks like an option, not a name; use ./-x for such..."},
      {"deck.txt -o=r.txt", 2, "talvoren: --report: \"=r.txt\" begins with \"=\"; a short option takes its value..."},
  };
  for (const Case& c : cases) {
    Scratch s;
    lay_out(s);
    const auto before = snapshot(s.dir());
    const Outcome o = s.run_command(c.args);
    EXPECT_EQ(o.status, c.status) << c.args;
    const std::string want = c.err;
    if (want.ends_with("..."))
      EXPECT_EQ(o.err.substr(0, want.size() - 3), want.substr(0, want.size() - 3)) << c.args;
    else
      EXPECT_EQ(o.err, want) << c.args;
    EXPECT_EQ(o.console, "") << c.args;
    EXPECT_EQ(snapshot(s.dir()), before) << c.args;
  }
}

// Runs that end early: what each output holds afterwards.
TEST(Guarantees, OutputsAreWholeOrAsTheyWere) {
  Scratch good;
  spit(good.dir() / "deck.txt", kDeck);
  ASSERT_EQ(good.run_command("deck.txt -o report.txt -p punch.txt").status, 0);
  const std::string new_report = slurp(good.dir() / "report.txt");
  const std::string new_punch = slurp(good.dir() / "punch.txt");

  std::string bad_data = kDeck;
  bad_data.replace(bad_data.find("  2.4"), 5, "  2.x");
  struct Case {
    const char* label;
    std::string deck;
    const char* args;
    int status;
    const char* err_start;
    bool report_new;  // else as it was
    const char* outcome;  // of the JSON result r.json, when it is written
  } cases[] = {
      // An input error: the report up to there is the run's report.
      {"bad value", bad_data, "deck.txt -o report.txt -p punch.txt --json r.json", 1,
       "talvoren: reading the data matrix of subject 2", true, "fatal"},
      // A full disk: nothing of the run is put in place.
      {"punch on a full disk", kDeck, "deck.txt -o report.txt -p /dev/full", 1,
       "talvoren: writing the punch file \"/dev/full\": No space left on device", false, ""},
      {"report on a full disk", kDeck, "deck.txt -o /dev/full -p punch.txt", 1,
       "talvoren: writing the report file \"/dev/full\": No space left on device", false, ""},
      // A result file on a full disk: the run's own files stand.
      {"JSON on a full disk", kDeck, "deck.txt -o report.txt -p punch.txt --json /dev/full", 1,
       "talvoren: writing the JSON result \"/dev/full\": No space left on device", true, ""},
      {"web report on a full disk", kDeck, "deck.txt -o report.txt -p punch.txt --html /dev/full --json r.json", 1,
       "talvoren: writing the web report \"/dev/full\": No space left on device", true, "normal"},
  };
  for (const Case& c : cases) {
    Scratch s;
    lay_out(s);
    spit(s.dir() / "deck.txt", c.deck);
    const Outcome o = s.run_command(c.args);
    EXPECT_EQ(o.status, c.status) << c.label;
    // A line of its own (notes on the fit may come before it).
    EXPECT_NE(("\n" + o.err).find("\n" + std::string(c.err_start)), std::string::npos) << c.label << ": " << o.err;
    if (c.report_new) {
      EXPECT_EQ(o.report, new_report.substr(0, o.report.size())) << c.label;
      EXPECT_GT(o.report.size(), 0u) << c.label;
      EXPECT_EQ(o.punch, new_punch.substr(0, o.punch.size())) << c.label;
    } else {
      EXPECT_EQ(o.report, kOld) << c.label;
      EXPECT_EQ(o.punch, kOld) << c.label;
    }
    if (*c.outcome)
      EXPECT_EQ(nlohmann::json::parse(slurp(s.dir() / "r.json"))["outcome"]["status"], c.outcome) << c.label;
    else
      EXPECT_EQ(slurp(s.dir() / "r.json"), kOld) << c.label;
    expect_no_leftovers(s.dir(), c.label);
  }
}

TEST(Guarantees, AProblemTooSmallForTheTrustWorkRunsWithoutIt) {
  // One subject: the classic fit is written over the earlier report.
  const std::string one = "   2   2   1   4\n  15   3   3   0   7\nONE SUBJECT\n(3F5.1)\n"
                          "  1.0\n  2.0  1.5\n  3.0  2.0  1.2\n   0\n";
  for (const char* option : {"--bootstrap 5", "--split-half"}) {
    Scratch s;
    lay_out(s);
    spit(s.dir() / "deck.txt", one);
    const Outcome classic = s.run_command("deck.txt -o classic.txt");
    const Outcome o = s.run_command(std::string("deck.txt -o report.txt --json r.json ") + option);
    EXPECT_EQ(o.status, 0) << option;
    const std::string why = std::string(option) == "--split-half"
                                ? "problem 1 has 1 subject: split halves need at least 4"
                                : "problem 1 has 1 subject: the bootstrap over subjects needs at least 2";
    // Its first line; notes on the fit itself may follow.
    EXPECT_EQ(o.err.substr(0, o.err.find('\n') + 1), "talvoren: warning: " + why + "; left out for this problem\n")
        << option;
    EXPECT_EQ(o.report, slurp(s.dir() / "classic.txt")) << option;
    const nlohmann::json j = nlohmann::json::parse(slurp(s.dir() / "r.json"));
    EXPECT_EQ(j["outcome"]["status"], "normal");
    EXPECT_EQ(j["problems"][0]["warnings"], nlohmann::json::array({why + "; left out for this problem"}));
  }
}

// The program started with its deck on a pipe that the test keeps open, so
// that it waits on its next card with its outputs open.
struct Child {
  pid_t pid = -1;
  int feed = -1;  // the write end of the deck's pipe
};

Child start_waiting(const Scratch& s, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    const int err = ::open((s.dir() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ::dup2(err, STDERR_FILENO);
    if (::chdir(s.dir().c_str()) != 0) ::_exit(99);
    std::vector<char*> argv{const_cast<char*>(TALVOREN_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(TALVOREN_EXE, argv.data());
    ::_exit(98);
  }
  ::close(fds[0]);
  return {pid, fds[1]};
}

// Whether a temporary output shows in `dir` within a few seconds.
bool temporary_shows(const fs::path& dir) {
  for (int k = 0; k < 500; ++k) {
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
      if (e.path().filename().string().find("unfinished-talvoren") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Guarantees, ASignalLeavesTheEarlierFilesAndNoTemporaryOne) {
  for (const int sig : {SIGINT, SIGTERM, SIGKILL}) {
    Scratch s;
    lay_out(s);
    const auto before = snapshot(s.dir());
    Child c = start_waiting(s, {"-", "-o", "report.txt", "-p", "punch.txt", "--json", "r.json"});
    ASSERT_GT(c.pid, 0);
    // The first problem's cards, not the end card: the run waits for more.
    const std::string part = kDeck.substr(0, kDeck.size() - 5);
    ASSERT_EQ(::write(c.feed, part.data(), part.size()), static_cast<ssize_t>(part.size()));
    EXPECT_TRUE(temporary_shows(s.dir())) << sig;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it write its first problem
    ::kill(c.pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
    ::close(c.feed);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": status " << status;
    auto after = snapshot(s.dir());
    if (sig == SIGKILL) {
      // Nothing can remove them, but their names say what they are.
      size_t left = 0;
      for (auto it = after.begin(); it != after.end();)
        if (it->first.find(".unfinished-talvoren-") != std::string::npos) {
          ++left;
          it = after.erase(it);
        } else {
          ++it;
        }
      EXPECT_EQ(left, 2u) << "the report's and the punch file's";
    }
    EXPECT_EQ(after, before) << sig;
  }
}

TEST(Guarantees, AClosedStandardOutputDoesNotStopTheOtherOutputs) {
  Scratch s;
  fs::copy_file(fs::path(TALVOREN_SOURCE_DIR) / "examples" / "study" / "deck.txt", s.dir() / "deck.txt");
  const std::string cmd = "cd '" + s.dir().string() + "' && { '" TALVOREN_EXE
                          "' deck.txt -p punch.txt --json r.json 2> err; echo \\$? > status; } | true";
  ASSERT_EQ(std::system(("bash -c \"" + cmd + "\"").c_str()), 0);
  EXPECT_EQ(slurp(s.dir() / "status"), "1\n");
  // (The example's 3-dimensional solution overfits, and the console says so.)
  EXPECT_EQ(slurp(s.dir() / "err"),
            "talvoren: writing the report file \"-\": Broken pipe; the other outputs are written\n"
            "talvoren: problem 1: the 3-dimensional solution overfits (core consistency -1592% at 3-D); the data support 2 dimensions: take the 2-dimensional solution\n");
  const nlohmann::json j = nlohmann::json::parse(slurp(s.dir() / "r.json"));
  EXPECT_EQ(j["outcome"]["status"], "normal");
  EXPECT_NE(slurp(s.dir() / "punch.txt"), "");
}

// The files below `dir` (the folder itself included) with their bytes.
std::map<std::string, std::string> folder_of(const fs::path& dir) {
  if (!fs::exists(dir)) return {};
  auto files = snapshot(dir);
  files[""] = "folder";
  return files;
}

// A deck whose result differs from kDeck's in every table and figure, with
// two problems.
const std::string kOtherDeck = kDeck.substr(0, kDeck.size() - 5) + "   2   2   2   4\n  15   3   3   0   9\nTWO\n(3F5.1)\n"
                               "  1.0\n  2.0  1.5\n  3.0  2.0  1.2\n  1.2\n  2.4  1.4\n  2.8  2.2  1.0\n   0\n";

// The CSV folder and the figures folder are replaced whole: the files of an
// earlier run with more problems go; a write that fails (here a file over
// the limit of `ulimit -f`) leaves every file as it was, with a message.
TEST(Guarantees, FoldersAreReplacedWhole) {
  Scratch s;
  spit(s.dir() / "deck.txt", kOtherDeck);
  ASSERT_EQ(s.run_command("deck.txt -o report.txt --csv tables --figures figs --json r.json").status, 0);
  const auto two_problems = folder_of(s.dir() / "figs");
  ASSERT_TRUE(two_problems.count("problem-2-scree.svg"));
  spit(s.dir() / "deck.txt", kDeck);
  ASSERT_EQ(s.run_command("deck.txt -o report.txt --csv tables --figures figs").status, 0);
  for (const auto& [name, bytes] : folder_of(s.dir() / "figs")) EXPECT_FALSE(name.starts_with("problem-2")) << name;
  EXPECT_LT(folder_of(s.dir() / "figs").size(), two_problems.size());
  EXPECT_EQ(fs::file_size(s.dir() / "tables" / "history.csv") > 0, true);
  expect_no_leftovers(s.dir(), "replaced");

  // Under `ulimit -f 1` (1,024 bytes) every figure and the JSON document
  // are too large: a message, status 1, every file as it was.
  spit(s.dir() / "deck.txt", kOtherDeck);
  for (const char* args : {"--figures figs", "--json r.json", "--csv tables --bootstrap 20"}) {
    auto before = snapshot(s.dir());
    const std::string cmd = "cd '" + s.dir().string() + "' && ulimit -f 1 && '" TALVOREN_EXE
                            "' deck.txt -o /dev/null " + args + " > console 2> err; echo \\$? > status";
    ASSERT_EQ(std::system(("bash -c \"" + cmd + "\"").c_str()), 0);
    EXPECT_EQ(slurp(s.dir() / "status"), "1\n") << args;
    EXPECT_NE(slurp(s.dir() / "err").find(": File too large\n"), std::string::npos) << args << slurp(s.dir() / "err");
    auto after = snapshot(s.dir());
    after.erase("status");
    before.erase("status");
    EXPECT_EQ(after, before) << args;
    expect_no_leftovers(s.dir(), args);
  }

  // A later run removes what a killed run left of its own (a staging folder,
  // a temporary file, an earlier folder moved aside), and nothing else.
  fs::create_directory(s.dir() / "figs.unfinished-talvoren-999999999-0");
  spit(s.dir() / "figs.unfinished-talvoren-999999999-0" / "problem-1-scree.svg", kOld);
  spit(s.dir() / "r.json.unfinished-talvoren-999999999-3", kOld);
  spit(s.dir() / "r.json.unfinished-talvoren-x", kOld);  // not of the pattern
  spit(s.dir() / ("figs.unfinished-talvoren-" + std::to_string(::getpid()) + "-1"), kOld);  // a running process's
  ASSERT_EQ(s.run_command("deck.txt -o report.txt --figures figs --json r.json").status, 0);
  EXPECT_FALSE(fs::exists(s.dir() / "figs.unfinished-talvoren-999999999-0"));
  EXPECT_FALSE(fs::exists(s.dir() / "r.json.unfinished-talvoren-999999999-3"));
  EXPECT_TRUE(fs::exists(s.dir() / "r.json.unfinished-talvoren-x"));
  EXPECT_TRUE(fs::exists(s.dir() / ("figs.unfinished-talvoren-" + std::to_string(::getpid()) + "-1")));
  // A folder moved aside by a run killed between its two renames is put
  // back when no folder took its place.
  fs::rename(s.dir() / "figs", s.dir() / "figs.unfinished-talvoren-999999999-7-old");
  const auto aside = folder_of(s.dir() / "figs.unfinished-talvoren-999999999-7-old");
  ASSERT_EQ(s.run_command("deck.txt -o report.txt --figures figs").status, 0);
  EXPECT_FALSE(fs::exists(s.dir() / "figs.unfinished-talvoren-999999999-7-old"));
  EXPECT_EQ(folder_of(s.dir() / "figs"), aside);  // the same run's figures: the same bytes
}

// A signal at any moment leaves each folder all old or all new, and no
// staging folder (SIGKILL: only what a later run removes).
TEST(Guarantees, ASignalLeavesEachFolderAllOldOrAllNew) {
  Scratch fresh;
  spit(fresh.dir() / "deck.txt", kOtherDeck);
  // The waits before the signal spread over the time a whole run takes
  // (longer under the sanitizers), so that some land in the writing.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(fresh.run_command("- -o /dev/null --csv tables --figures figs", "deck.txt").status, 0);
  const auto whole = std::chrono::steady_clock::now() - t0;
  const auto new_tables = folder_of(fresh.dir() / "tables");
  const auto new_figures = folder_of(fresh.dir() / "figs");
  int seen_new = 0, seen_old = 0;
  for (const int sig : {SIGINT, SIGTERM, SIGKILL})
    for (int k = 0; k < 24; ++k) {
      Scratch s;
      spit(s.dir() / "deck.txt", kDeck);
      const bool earlier = k % 2 == 0;  // folders of an earlier run, or none
      if (earlier) {
        ASSERT_EQ(s.run_command("deck.txt -o /dev/null --csv tables --figures figs").status, 0);
      }
      const auto old_tables = folder_of(s.dir() / "tables");
      const auto old_figures = folder_of(s.dir() / "figs");
      Child c = start_waiting(s, {"-", "-o", "/dev/null", "--csv", "tables", "--figures", "figs"});
      ASSERT_GT(c.pid, 0);
      ASSERT_EQ(::write(c.feed, kOtherDeck.data(), kOtherDeck.size()), static_cast<ssize_t>(kOtherDeck.size()));
      ::close(c.feed);
      std::this_thread::sleep_for(whole * 3 * k / (2 * 23));
      ::kill(c.pid, sig);
      int status = 0;
      ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
      const auto tables = folder_of(s.dir() / "tables");
      const auto figures = folder_of(s.dir() / "figs");
      EXPECT_TRUE(tables == old_tables || tables == new_tables) << sig << " " << k;
      EXPECT_TRUE(figures == old_figures || figures == new_figures) << sig << " " << k;
      (figures == new_figures ? seen_new : seen_old) += 1;
      if (sig == SIGKILL) {
        // A later run clears what the killed one left.
        ASSERT_EQ(s.run_command("deck.txt -o /dev/null --csv tables --figures figs").status, 0);
      }
      expect_no_leftovers(s.dir(), std::to_string(sig) + " " + std::to_string(k));
    }
  EXPECT_GT(seen_old, 0);
  EXPECT_GT(seen_new, 0) << "no run finished before its signal: the case needs longer waits";
}

// The files beside the deck are read only when they are regular files that
// fit it; anything else is told, never waited on or read without end.
TEST(Guarantees, FilesBesideTheDeckMustBeItsOwn) {
  struct Case {
    const char* label;
    void (*make)(const fs::path& path);
    std::string err;
  } cases[] = {
      {"a FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0666); },
       "talvoren: the missing-cells file \"deck.txt.missing.csv\" is not a regular file (a folder, a pipe or a "
       "device)\n"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); },
       "talvoren: the missing-cells file \"deck.txt.missing.csv\" is not a regular file (a folder, a pipe or a "
       "device)\n"},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "talvoren: the missing-cells file \"deck.txt.missing.csv\" is not a regular file (a folder, a pipe or a "
       "device)\n"},
      {"problem 9", [](const fs::path& p) { spit(p, "problem,subject,stimulus_1,stimulus_2\r\n9,1,2,1\r\n"); },
       "talvoren: the missing-cells file \"deck.txt.missing.csv\" names problem 9, but the deck holds 1 problem; "
       "is it this deck's?\n"},
  };
  for (const Case& c : cases) {
    Scratch s;
    spit(s.dir() / "deck.txt", kDeck);
    c.make(s.dir() / "deck.txt.missing.csv");
    const Outcome o = s.run_command("deck.txt -o report.txt --json r.json --quiet");
    EXPECT_EQ(o.status, 1) << c.label;
    EXPECT_EQ(o.err, c.err) << c.label;
  }
  // A labels file beside the deck, likewise.
  Scratch s;
  spit(s.dir() / "deck.txt", kDeck);
  ::mkfifo((s.dir() / "deck.txt.labels.csv").c_str(), 0666);
  const Outcome o = s.run_command("deck.txt -o report.txt --json r.json --quiet");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "talvoren: the labels file \"deck.txt.labels.csv\" is not a regular file (a folder, a pipe or a device)\n");
  EXPECT_FALSE(fs::exists(s.dir() / "r.json"));
}

TEST(Guarantees, MakeDeckCommitsDeckAndLabelsTogether) {
  Scratch s;
  spit(s.dir() / "a.csv", ",x,y,z\nx,0,1,2\ny,1,0,3\nz,2,3,0\n");
  spit(s.dir() / "b.csv", ",x,y,z\nx,0,2,2\ny,2,0,1\nz,2,1,0\n");
  spit(s.dir() / "d.txt.labels.csv", kOld);
  fs::create_symlink("/dev/full", s.dir() / "d.txt");
  Outcome o = s.run_command("make-deck a.csv b.csv -o d.txt");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "talvoren make-deck: cannot write the deck \"d.txt\": No space left on device\n");
  EXPECT_EQ(slurp(s.dir() / "d.txt.labels.csv"), kOld);
  expect_no_leftovers(s.dir(), "make-deck");

  // A deck that is no regular file gets no labels beside it. The reader
  // gives up when the program never opens the pipe, so that a failing
  // make-deck fails the test instead of hanging it past its timeout (which
  // would leave the scratch folder behind).
  fs::remove(s.dir() / "d.txt");
  ::mkfifo((s.dir() / "fifo").c_str(), 0666);
  const std::string cmd = "cd '" + s.dir().string() + "' && timeout 30 cat fifo > from-fifo & cd '" + s.dir().string() +
                          "' && '" TALVOREN_EXE "' make-deck a.csv b.csv -o fifo > console 2> err; wait";
  ASSERT_EQ(std::system(("bash -c \"" + cmd + "\"").c_str()), 0);
  EXPECT_EQ(slurp(s.dir() / "console"), "wrote fifo: 2 subjects, 3 stimuli, IRDATA 2\n");
  EXPECT_FALSE(fs::exists(s.dir() / "fifo.labels.csv"));
  EXPECT_NE(slurp(s.dir() / "from-fifo"), "");
}

// Inputs that would take memory or time without bound, each under a small
// address space where the memory matters.
TEST(Guarantees, MemoryAndTimeAreBounded) {
  struct Case {
    const char* label;
    std::string deck;
    const char* args;
    bool small_space;
    int status;
    const char* err_start;
  } cases[] = {
      {"labels from a device", kDeck, "deck.txt -o report.txt --json r.json --labels /dev/zero", true, 1,
       "talvoren: reading \"/dev/zero\": it holds more than the 64 MiB a labels file may hold\n"},
      {"a deck without line ends", kDeck, "/dev/zero -o report.txt --json r.json", true, 1,
       "talvoren: card 1: the line is longer than 1048576 columns; this is no card deck\n"},
      {"a bootstrap that cannot fit", kDeck, "deck.txt -o report.txt --json r.json --bootstrap 16777215", true, 1,
       "talvoren: problem 1: --bootstrap 16777215 needs about "},
      // 62 bytes claiming 9999 subjects of 654 stimuli: 8.4 GB of work
      // array that the short deck never fills.
      {"a claim the deck cannot hold", "   1   1 9999 654\n  10   2   0  -1   1\nT\n(8F10.3)\n       1.0\n",
       "deck.txt -o report.txt --json r.json --capacity auto", false, 1,
       "talvoren: reading the data matrix of subject 1, row 3: the deck ends after card 5\n"},
  };
  for (const Case& c : cases) {
    if (c.small_space && UNDER_SANITIZER) continue;  // the sanitizers need their address space
    Scratch s;
    lay_out(s);
    spit(s.dir() / "deck.txt", c.deck);
    const std::string cmd = "cd '" + s.dir().string() + "' && '" TALVOREN_EXE "' " + c.args +
                            " --threads 1 < /dev/null > console 2> err";
    const int status = c.small_space ? in_small_address_space(256L << 20,
                                                              [&] {
                                                                const int rc = std::system(cmd.c_str());
                                                                return WIFEXITED(rc) ? WEXITSTATUS(rc) : 100;
                                                              })
                                     : [&] {
                                         const int rc = std::system(cmd.c_str());
                                         return WIFEXITED(rc) ? WEXITSTATUS(rc) : 100;
                                       }();
    EXPECT_EQ(status, c.status) << c.label;
    const std::string err = slurp(s.dir() / "err");
    EXPECT_EQ(err.rfind(c.err_start, 0), 0u) << c.label << ": " << err;
    // The JSON result says how the run ended, whole.
    if (fs::file_size(s.dir() / "r.json") != kOld.size()) {
      const nlohmann::json j = nlohmann::json::parse(slurp(s.dir() / "r.json"));
      EXPECT_EQ(j["outcome"]["status"], "fatal") << c.label;
    }
    expect_no_leftovers(s.dir(), c.label);
  }
}

}  // namespace
}  // namespace talvoren::e2e
