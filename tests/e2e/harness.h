// Runs the built program on a deck in a scratch directory and collects what
// it wrote: console, error stream, report, punch file and exit status.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "file_text.h"

namespace talvoren::e2e {

struct Outcome {
  int status = -1;
  std::string console;
  std::string err;
  std::string report;
  std::string punch;
};

// A scratch directory of its own for every test.
class Scratch {
 public:
  Scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("talvoren-e2e-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~Scratch() { std::filesystem::remove_all(dir_); }
  const std::filesystem::path& dir() const { return dir_; }

  // Runs the program in the scratch directory with `answers` on its console.
  Outcome run_answers(const std::string& answers) const {
    spit(dir_ / "answers", answers);
    std::string cmd = "cd '" + dir_.string() + "' && '" TALVOREN_EXE "' < answers > console 2> err";
    int rc = std::system(cmd.c_str());
    Outcome o;
    o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    o.console = slurp(dir_ / "console");
    o.err = slurp(dir_ / "err");
    o.report = slurp(dir_ / "report.txt");
    o.punch = slurp(dir_ / "punch.txt");
    return o;
  }

  // Runs the program in the scratch directory with the command line `args`
  // (shell words, quoted as need be) and, when `input` is given, that file
  // of the directory on standard input. The console is standard output.
  Outcome run_command(const std::string& args, const std::string& input = "") const {
    std::string cmd = "cd '" + dir_.string() + "' && '" TALVOREN_EXE "' " + args +
                      (input.empty() ? " < /dev/null" : " < '" + input + "'") + " > console 2> err";
    int rc = std::system(cmd.c_str());
    Outcome o;
    o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    o.console = slurp(dir_ / "console");
    o.err = slurp(dir_ / "err");
    o.report = slurp(dir_ / "report.txt");
    o.punch = slurp(dir_ / "punch.txt");
    return o;
  }

  // Writes `deck` and runs the program on it with the usual three names.
  Outcome run(const std::string& deck) const {
    spit(dir_ / "deck.txt", deck);
    return run_answers("deck.txt\nreport.txt\npunch.txt\n");
  }

 private:
  std::filesystem::path dir_;
};

// Splits a disk file's text into its records (CR LF ends).
inline std::vector<std::string> report_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// Joins lines as records of a disk file: every one followed by CR LF.
inline std::string crlf(std::initializer_list<std::string> lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// The console of a run whose three answers were accepted, up to the stop.
inline std::string dialogue() {
  return "TALVOREN at TBR, ASSUMING A CO-PROCESSOR\r\n"
         "\r\n"
         "\r\nSpecify path, filename, and extension of ASCII"
         "\r\nINPUT data file, with no embedded blanks in name and no more"
         "\r\nthan a TOTAL of 72 characters, followed by a carriage return.\r\n"
         "\r\n"
         "\r\nSpecify path, filename, and extension of ASCII"
         "\r\nOUTPUT (PRINTABLE) file, with no embedded blanks in name and"
         "\r\nno more than a TOTAL of 72 characters, followed by a carriage"
         "\r\nreturn.\r\n"
         "\r\n"
         "\r\nSpecify path, filename, and extension of ASCII"
         "\r\nOUTPUT (\"punch\") file, with no embedded blanks in name and"
         "\r\nno more than a TOTAL of 72 characters, followed by a carriage"
         "\r\nreturn.  Give a legitimate filename even if you are not"
         "\r\nusing a value of IPUNCH that yields output.\r\n";
}

inline const char* kStop = "Stop - Program terminated.\r\n";

// Two subjects, four stimuli, distances; one pass of two dimensions.
inline const std::string kSmallDeck =
    "   2   2   2   4\n"
    "  15   3   3   0   7\n"
    "A SMALL DECK\n"
    "(3F5.1)\n"
    "  1.0\n  2.0  1.5\n  3.0  2.0  1.2\n"
    "  1.2\n  2.4  1.4\n  2.8  2.2  1.0\n"
    "   0\n";

}  // namespace talvoren::e2e
