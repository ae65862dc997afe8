// Golden tests: whole decks through the program, every output compared byte
// for byte with what is stored beside the deck.
//
// Every folder of tests/e2e/golden/ is one case and one test, Golden.<folder>
// with its dashes made underscores. The folder holds deck.txt and what the
// run must make of it:
//   report.txt   the printable report
//   punch.txt    the punch file
//   console.txt  what the console showed
//   err.txt      the error stream
//   status       the exit status and a line feed
// The test runs the program on the deck in a scratch directory, answering
// the three prompts with deck.txt, report.txt and punch.txt, and compares all
// five outputs exactly.
//
// Re-recording after a deliberate change of output:
//   TALVOREN_UPDATE_GOLDEN=1 ./e2e_tests --gtest_filter='Golden.*'
// rewrites the expected files of every case it runs; those tests report
// themselves skipped, having compared nothing. Then check the new files with
//   python3 tests/e2e/golden/check_layouts.py
// (record layouts, and every number recomputed independently), read the
// diff by hand, and only then commit them. A new case is a new folder holding
// its deck.txt alone, recorded the same way.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness.h"

namespace talvoren::e2e {
namespace {

namespace fs = std::filesystem;

fs::path golden_root() { return fs::path(TALVOREN_SOURCE_DIR) / "tests" / "e2e" / "golden"; }

bool updating() {
  const char* v = std::getenv("TALVOREN_UPDATE_GOLDEN");
  return v != nullptr && std::string_view(v) == "1";
}

std::vector<fs::path> case_folders() {
  std::vector<fs::path> dirs;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(golden_root(), ec))
    if (e.is_directory()) dirs.push_back(e.path());
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

// A record shown with its invisible characters, so that a difference in
// blanks or line ends can be seen in the failure message.
std::string visible(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out + "\"";
}

// Where two texts first differ, line by line (lines end with LF; a CR stays
// in its line); empty when they are equal.
std::string first_difference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return "";
  size_t at = 0;
  int line = 1;
  for (;;) {
    const size_t e_end = expected.find('\n', at);
    const size_t a_end = actual.find('\n', at);
    const std::string_view e = std::string_view(expected).substr(at, e_end == std::string::npos ? e_end : e_end - at + 1);
    const std::string_view a = std::string_view(actual).substr(at, a_end == std::string::npos ? a_end : a_end - at + 1);
    if (e != a || e_end == std::string::npos || a_end == std::string::npos)
      return "line " + std::to_string(line) + ":\n  expected " + (at < expected.size() ? visible(e) : "the end") +
             "\n  actual   " + (at < actual.size() ? visible(a) : "the end");
    at = e_end + 1;
    ++line;
  }
}

class GoldenCase : public ::testing::Test {
 public:
  explicit GoldenCase(fs::path dir) : dir_(std::move(dir)) {}

  void TestBody() override {
    const fs::path deck = dir_ / "deck.txt";
    ASSERT_TRUE(fs::exists(deck)) << deck << " is missing";
    Scratch s;
    const Outcome o = s.run(slurp(deck));
    const std::string status = std::to_string(o.status) + "\n";
    const std::pair<const char*, const std::string*> outputs[] = {
        {"report.txt", &o.report}, {"punch.txt", &o.punch}, {"console.txt", &o.console},
        {"err.txt", &o.err},       {"status", &status},
    };
    if (updating()) {
      for (const auto& [name, text] : outputs) spit(dir_ / name, *text);
      GTEST_SKIP() << "re-recorded " << dir_.filename() << ": check it before committing";
    }
    for (const auto& [name, text] : outputs) {
      const fs::path expected = dir_ / name;
      if (!fs::exists(expected)) {
        ADD_FAILURE() << expected << " is missing: record it with TALVOREN_UPDATE_GOLDEN=1";
        continue;
      }
      const std::string diff = first_difference(slurp(expected), *text);
      EXPECT_TRUE(diff.empty()) << dir_.filename().string() << "/" << name << " differs at " << diff;
    }
  }

 private:
  fs::path dir_;
};

// One test per case folder, registered before the tests run.
bool register_cases() {
  for (const fs::path& dir : case_folders()) {
    std::string name = dir.filename().string();
    std::replace(name.begin(), name.end(), '-', '_');
    ::testing::RegisterTest("Golden", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                            [dir]() -> ::testing::Test* { return new GoldenCase(dir); });
  }
  return true;
}

const bool kCasesRegistered = register_cases();

TEST(GoldenCases, AreFoundBesideTheTests) {
  ASSERT_TRUE(kCasesRegistered);
  const std::vector<fs::path> dirs = case_folders();
  ASSERT_FALSE(dirs.empty()) << "no case folder under " << golden_root();
  for (const fs::path& dir : dirs) EXPECT_TRUE(fs::exists(dir / "deck.txt")) << dir << " has no deck.txt";
}

}  // namespace
}  // namespace talvoren::e2e
