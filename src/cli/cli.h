// The command line: the program's front end for scripts.
//
//   talvoren                     the classic console dialogue (run_program)
//   talvoren [OPTIONS] DECK      a batch run of every problem in DECK
//   talvoren SUBCOMMAND ...      one of the subcommands()
//
// The command line is parsed by CLI11 into BatchOptions; the batch run
// opens its files through the files layer and runs the unchanged problem
// loop of the run layer, so a batch run writes the same report and punch
// bytes as the dialogue does for the same three files.
//
// Exit statuses of a batch run:
//   0  every problem ran and the deck ended with its end card;
//   1  a fatal record or file error (its message on standard error);
//   2  a usage error: one line on standard error naming the problem and
//      pointing to --help; also a report or punch file that is the deck or
//      the other output (refused before anything is written);
//   3  a report message stopped the run: it is in the report, and standard
//      error repeats it in one line (the storage message adds a line that
//      says how many reals the problem asks for).
// Nothing but the report (when it goes to standard output) is ever written
// to standard output; messages and progress go to standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "run/run.h"

namespace CLI {
class App;
}

namespace talvoren::cli {

enum Status : int {
  kDone = 0,
  kFailed = 1,
  kUsage = 2,
  kReportMessage = 3,
};

// What a batch run is asked to do. The command line fills it; every option
// of the batch run has its field here.
struct BatchOptions {
  std::string deck;                // "-": standard input
  std::string report = "-";        // "-": standard output
  std::optional<std::string> punch;  // none: the punch records are discarded; "-": standard output
  // Size of the work array in reals; std::nullopt: sized for each problem.
  std::optional<int32_t> capacity = kClassicCapacity;
  bool capacity_given = false;     // --capacity was on the command line
  enum class Progress { WhenTerminal, Always, Never };
  Progress progress = Progress::WhenTerminal;
  // The result writers (--json, --csv, --html, --labels) and --threads
  // will add their fields here.
};

// Runs a batch run; messages and progress go to `err`. Returns the status.
// `err_is_terminal` decides Progress::WhenTerminal.
int run_batch(const BatchOptions& options, std::ostream& err, bool err_is_terminal);

// What the command chosen on the command line does; returns the exit status.
using Action = std::function<int()>;

// Adds one subcommand to the program's command line: its options and, in
// its parse callback, its action stored into `chosen`.
using Subcommand = std::function<void(CLI::App& app, Action& chosen)>;

// The subcommands of the program, in the order --help lists them.
std::vector<Subcommand> subcommands();

// Builds the command line of the program on `app`: the batch options into
// `options`, and every subcommand.
void build_command_line(CLI::App& app, BatchOptions& options, Action& chosen);

// The whole program: without arguments the classic dialogue on the console,
// else the command line. Returns the exit status.
int main(int argc, char** argv);

}  // namespace talvoren::cli
