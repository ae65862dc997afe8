// The command line: the program's front end for scripts.
//
//   talvoren                     the classic console dialogue (run_program)
//   talvoren [OPTIONS] DECK      a batch run of every problem in DECK
//   talvoren make-deck ...       a card deck from CSV data (make_deck_command.h)
//
// The command line is parsed by CLI11 into BatchOptions. The batch run opens
// its files through the files layer and runs the unchanged problem loop of
// the run layer, so it writes the same report and punch bytes as the
// dialogue does for the same three files, whatever the thread count. While
// it runs it records the result model; the result files (--json, --csv,
// --html) are written from that record when the run is over.
//
// Files, in this order, before the run:
//   1. the deck is opened ("-": standard input);
//   2. every output is checked and opened (files::open_outputs): the report
//      and punch file get temporary files beside them, the result files are
//      checked by name and folder but written only after the run. A clash
//      with the deck, the labels file or another output is refused before
//      anything is opened for writing;
//   3. the labels file is read, when a result file is asked for: --labels,
//      or DECK.labels.csv when it exists and --labels is not given; a labels
//      file is read up to 64 MiB.
// At the end of the run the report and punch file are put in place of the
// earlier ones, also when a report message or an input error ended it;
// after a failed write, or when a signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT)
// ends the program, neither is, and the earlier files stay as they were. A
// report on standard output whose reader has gone (a closed pipe) ends that
// output only: the run goes on, the other outputs are written, status 1.
// Every result file is written, whatever ends the run: a run
// stopped by a report message or ended by a fatal error still gives a whole
// JSON document whose outcome says why. A failure in steps 1 to 3 writes
// nothing. Out of memory anywhere is the message "out of memory", status 1.
// Exit statuses of a batch run:
//   0  every problem ran and the deck ended with its end card;
//   1  a fatal record or file error, with its message on standard error: the
//      deck, the labels file (unreadable, malformed, or naming more stimuli
//      or subjects than a problem of the deck has: the run is made, and the
//      result files are written without the names), an output that cannot
//      be created (a missing or unwritable folder), a result file that
//      cannot be written;
//   2  a usage error: one line on standard error naming the problem and
//      pointing to --help; also an output that is the deck or another
//      output (refused before anything is written);
// (a --bootstrap or --split-half that a problem of the deck cannot take,
// too few subjects, is left out for that problem with a warning on standard
// error and in the result; a --bootstrap whose resamples need more than
// half of the memory the process may use ends the run at that problem with
// status 1, before any of it is read);
//   3  a report message stopped the run: it is in the report, and standard
//      error repeats it in one line. The storage message adds a line that
//      says how many reals the problem asks for (and, for a capacity given,
//      that leaving --capacity out runs it).
// A result file that cannot be written makes the status 1 whatever the run
// gave. Nothing but the report (when it goes to standard output) is ever
// written to standard output; messages and progress go to standard error.
// make-deck exits 0, or 1 with its message (2 for a usage error).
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

namespace talvoren {

// The classic console dialogue (src/cli/dialogue.cc): the banner and the
// three prompts, the three files, every problem of the deck. Returns the
// exit status: 0 for the normal stop ("Stop - Program terminated."), 1 when
// a fatal record or file error ended the run (its message on `err`).
int run_program(std::istream& console_in, std::ostream& console_out, std::ostream& err);

}  // namespace talvoren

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
  std::string deck;                  // "-": standard input
  std::string report = "-";          // "-": standard output
  std::optional<std::string> punch;  // none: the punch records are discarded; "-": standard output
  // Size of the work array in reals; std::nullopt (the default): sized for
  // each problem. --capacity classic imposes the classic work array.
  std::optional<int32_t> capacity;
  bool capacity_given = false;  // --capacity was on the command line
  enum class Progress { WhenTerminal, Always, Never };
  Progress progress = Progress::WhenTerminal;
  // Threads of the fitting; 0: the machine's cores the process may run on.
  int32_t threads = 0;
  // The analysis options (<talvoren/options.h>), the library's and the
  // bindings' own type: starts, the rational start, resampling, split
  // halves, cross-validation, non-negative weights, the stress fit and the
  // permutations; the defaults are the classic run. The interpretation's
  // tables come from the files below, read by the batch run.
  AnalysisOptions analysis;
  // Options of the stress fit given without --fit stress (a usage error).
  std::vector<std::string> stress_only;
  // The interpretation: the properties fitted into every stimulus space
  // and the target configuration (CSV files by stimulus).
  std::optional<std::string> properties;
  std::optional<std::string> target;
  // Result files; none: not written.
  std::optional<std::string> json;  // the JSON document
  std::optional<std::string> csv;   // the folder of the CSV tables
  std::optional<std::string> html;  // the web report
  std::optional<std::string> figures;  // the folder of the figures, one SVG file each
  // The labels file; none: DECK.labels.csv when it exists.
  std::optional<std::string> labels;
  bool labels_off = false;  // plots without names beside their points
  // The words of the command line after the program's name, for the
  // commands that the warnings suggest.
  std::vector<std::string> args;
};

// The command `talvoren EXTRA ARGS`, quoted for a POSIX shell, where ARGS
// are `args` without the options that change no number (--threads,
// --quiet, --progress) and those that EXTRA replaces (--starts,
// --rational-start, and any option EXTRA names).
std::string rerun_command(const std::vector<std::string>& args, const std::vector<std::string>& extra);

// The SHA-256 of a regular file's bytes in lower-case hex; none when it is
// not a regular file (a device or a pipe is not read again) or cannot be read.
std::optional<std::string> file_sha256(const std::string& path);

// The provenance of a run made with `options` (result::Provenance): the
// version, the deck with its SHA-256, the labels file `labels`, the
// missing-cells file `missing` (empty: none), the properties and target
// files the run read with theirs, and the options that can change a number
// or a name, each of its own type: capacity (a number, or "auto"), starts,
// rational_start, bootstrap, split_half, seed, cv (none without it),
// nonnegative_weights, fit, transform, ties, stress_criterion,
// stress_iterations, labels (the file read, or none), labels_off,
// properties, target (the files, or none) and permutations. --threads,
// --quiet and --progress change none. The files are read again for their
// SHA-256 only when `hash` (a result file that records them is written:
// the JSON result and the web report); without, they have none.
result::Provenance provenance(const BatchOptions& options, bool hash, const std::string& labels = "",
                              const std::string& missing = "");

// A doubt of the run (result::Warning) as the console shows it: its text,
// with "run again with" and its rerun options spelled out as the whole
// command, rerun_command(args, w.rerun).
std::string console_text(const result::Warning& w, const std::vector<std::string>& args);

// The threads a run uses for BatchOptions::threads = 0: the machine's
// cores that the process may run on (its affinity mask), at least 1.
int32_t default_threads();

// Runs a batch run; messages and progress go to `err`. Returns the status.
// `err_is_terminal` decides Progress::WhenTerminal.
int run_batch(const BatchOptions& options, std::ostream& err, bool err_is_terminal);

// What the subcommand chosen on the command line does; returns the exit
// status. Empty when no subcommand was chosen.
using Action = std::function<int()>;

// Builds the command line of the program on `app`: the batch options into
// `options`, and every subcommand, whose action goes into `chosen`.
void build_command_line(CLI::App& app, BatchOptions& options, Action& chosen);

// The whole program: without arguments the classic dialogue on the console,
// else the command line. Returns the exit status.
int main(int argc, char** argv);

}  // namespace talvoren::cli
