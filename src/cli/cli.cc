// The option table and the dispatch of the command line.
#include "cli/cli.h"

#include <cmath>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/make_deck_command.h"
#include "files/files.h"
#include "options/options.h"
#include "pool/pool.h"
#include "trust/trust.h"

namespace talvoren::cli {
namespace {

// "auto", "classic", or a whole number of reals from 1 to the largest
// 32-bit count.
std::string capacity_error(const std::string& text) {
  // The two words are matched exactly and before any number is read; "Auto" or "CLASSIC" falls
  // through to the parse below and is refused.
  if (text == "auto" || text == "classic") return "";
  // Wider than the 32-bit field it is meant for, so that 3000000000 is read correctly and then
  // refused by the range test. A number too large even for 64 bits comes back as an error in ec.
  int64_t n = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, n);
  // The test on ptr refuses text after the number, as in "12x". from_chars skips no spaces and
  // takes no plus sign, so " 12" and "+12" fail too. The --capacity callback depends on this test
  // when it converts the same text with no check of its own.
  if (ec != std::errc() || ptr != end || n < 1 || n > std::numeric_limits<int32_t>::max())
    return "\"" + text + "\" is not a number of reals from 1 to " +
           std::to_string(std::numeric_limits<int32_t>::max()) + ", auto or classic";
  return "";
}

// Whether `text` is a whole number of type T from `low` to `high`.
template <typename T>
bool whole_number(const std::string& text, T low, T high) {
  // The type matters as much as the bounds: for an unsigned T from_chars takes no minus sign, so
  // "-1" is refused as a seed instead of wrapping round to the largest value.
  T n = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, n);
  // All of the text has to be used up. An empty text gives an error in ec, and so does a number
  // that does not fit T, so n is compared with the bounds only when it was really read.
  return ec == std::errc() && ptr == end && n >= low && n <= high;
}

// A whole number of threads from 1 to kMaxThreads.
constexpr int32_t kMaxThreads = 1024;
// "0" is refused although BatchOptions::threads uses 0 for the default; on the command line the
// default is had by leaving --threads out.
std::string threads_error(const std::string& text) {
  if (whole_number<int32_t>(text, 1, kMaxThreads)) return "";
  return "\"" + text + "\" is not a number of threads from 1 to " + std::to_string(kMaxThreads);
}

// A seed: a whole number from 0 to 2^64 - 1.
std::string seed_error(const std::string& text) {
  // The bounds are the whole range of the type, so it is the parse that refuses a seed: 2^64
  // overflows and "1.5" leaves text over.
  if (whole_number<uint64_t>(text, 0, std::numeric_limits<uint64_t>::max())) return "";
  return "\"" + text + "\" is not a whole number from 0 to " + std::to_string(std::numeric_limits<uint64_t>::max());
}

// The stress criterion: a finite number 0 or more (NaN would never end the
// fit by the criterion, and a negative one never could).
std::string criterion_error(const std::string& text) {
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a value left by an
  // earlier call would make a good number look out of range.
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // Empty text needs its own test, because strtod then stops at the start, which is also the end,
  // and returns 0. The test on the end refuses "1e-8x", ERANGE refuses "1e999", and isfinite is
  // needed because strtod reads "inf" and "nan" as numbers.
  if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v) || !(v >= 0.0))
    return "\"" + text + "\" is not a finite number 0 or more";
  return "";
}

// A name given as an option's value: not empty, and not what a slip of the
// keyboard makes of another option ("-o --json" names a report "--json",
// "-o=r.txt" one called "=r.txt"). "-" passes: it is standard output or
// input where the option takes it.
std::string name_error(const std::string& text) {
  if (text.empty()) return "an empty name names no file";
  // The length test is what lets a lone "-" through; "-x" and "--json" are refused, and the
  // message offers "./-x" as the way to name such a file.
  if (text.size() > 1 && text[0] == '-')
    return "\"" + text + "\" looks like an option, not a name; use ./" + text + " for such a name";
  if (text[0] == '=')
    return "\"" + text + "\" begins with \"=\"; a short option takes its value after a space (-o NAME), a long "
           "one after \"=\" or a space";
  return "";
}

// A file that is meant, where a folder would be no file at all.
std::string file_name_error(const std::string& text) {
  // The checks on the text come first, so an empty or option-like name is refused without a look
  // at the file system.
  if (std::string e = name_error(text); !e.empty()) return e;
  std::error_code ec;
  // With an error_code is_directory does not throw, and a path that does not exist counts as no
  // folder. An output file still to be created therefore passes.
  if (text != "-" && std::filesystem::is_directory(text, ec)) return "\"" + text + "\" is a folder, not a file";
  return "";
}

// "a|b|c": the names of an enum as an option's value, from the names table.
template <typename E>
std::string choices() {
  // The help shows this list and CLI::IsMember checks against the same names_of table, so a name
  // added to the table appears in both.
  std::string text;
  for (const std::string& name : names_of<E>()) text += (text.empty() ? "" : "|") + name;
  return text;
}

// CLI11 takes an empty string from the function as acceptance and any other string as the error
// message. The empty second argument keeps the validator out of the help text.
const CLI::Validator kName(name_error, "", "name");
const CLI::Validator kFileName(file_name_error, "", "file name");

// A result file is a named file: standard output carries the report.
const CLI::Validator kNamedFile(
    [](const std::string& text) {
      // kFileName and kName both let "-" pass, so an option for a result has to carry this check
      // as well as one of those.
      return text == "-" ? std::string("standard output is for the report; name a file") : std::string();
    },
    "", "named file");

}  // namespace

// The help text of --threads calls this too, so the number it shows is the one for the current
// process.
int32_t default_threads() {
  // Held to some processors (a `taskset`, a container), more threads than
  // those only take turns on them.
  const size_t allowed = system_processors().allowed.size();
  // The clamp is done on size_t, before the cast narrows it. An empty list gives 1 thread, 8
  // processors give 8, and 2000 give 1024.
  return static_cast<int32_t>(std::clamp<size_t>(allowed, 1, kMaxThreads));
}

// This only registers options; the values arrive when app.parse runs. The registered options and
// callbacks hold references to `options` and `chosen`, so both must stay alive and in place until
// the parse is over.
void build_command_line(CLI::App& app, BatchOptions& options, Action& chosen) {
  app.description(
      "Individual-differences multidimensional scaling of the symmetric data matrices in a card deck.\n"
      "Without arguments the program asks for its three files on the console.");
  app.set_version_flag("--version", "talvoren " TALVOREN_VERSION, "Show the version and exit");
  app.set_help_flag("-h,--help", "Show this help and exit");
  // Not marked as required, since make-deck runs without a deck. command_line tests for a missing
  // one after the parse, once it knows that no subcommand was chosen.
  app.add_option("DECK", options.deck, "The input deck; \"-\" reads standard input")->type_name("");
  app.add_option("-o,--report", options.report,
                 "The printable report; \"-\" is standard output. Default: standard output")
      ->type_name("FILE")
      ->check(kFileName);
  app.add_option("-p,--punch", options.punch,
                 "The punch file; \"-\" is standard output. Default: none, the punch records are discarded")
      ->type_name("FILE")
      ->check(kFileName);
  // A callback is used because one text sets two fields. CLI11 runs the check before the callback,
  // so the last branch sees only whole numbers from 1 to the largest int32_t, and neither stoll
  // nor the cast can overflow.
  app.add_option_function<std::string>(
         "--capacity",
         [&options](const std::string& text) {
           // Set for "auto" as well, which leaves the capacity as empty as the default does;
           // without this flag the two cases could not be told apart.
           options.capacity_given = true;
           if (text == "auto")
             options.capacity.reset();
           else if (text == "classic")
             options.capacity = kClassicCapacity;
           else
             options.capacity = static_cast<int32_t>(std::stoll(text));
         },
         "Size of the work array in reals; auto: for each problem exactly the storage it asks for; "
         "classic: the " + std::to_string(kClassicCapacity) + " of the console dialogue. Default: auto")
      ->type_name("N|auto|classic")
      ->check(CLI::Validator(capacity_error, "", "capacity"));
  // The pointer is kept so that --quiet can exclude this option. Both set the same field, and
  // giving them together is a usage error rather than a matter of which came last.
  CLI::Option* progress = app.add_flag_callback(
      "--progress", [&options] { options.progress = BatchOptions::Progress::Always; },
      "Show the problem, the pass (DIM) and the iteration with its VAF on standard error, updated in place. "
      "Default: shown when standard error is a terminal");
  app.add_flag_callback(
         "--quiet", [&options] { options.progress = BatchOptions::Progress::Never; }, "Show no progress")
      ->excludes(progress);
  app.add_option("--threads", options.threads,
                 "Threads of the fitting (and up to 4 of them read the data cards of a large matrix); the "
                 "report is the same for every number. Default: the machine's cores that the process may run "
                 "on (" + std::to_string(default_threads()) + " here)")
      ->type_name("N")
      ->check(CLI::Validator(threads_error, "", "threads"));
  // No range is attached here; the value goes on to options_error in command_line with the rest of
  // the analysis options.
  app.add_option("--starts", options.analysis.trust.starts,
                 "Fit the first pass of every problem from N starts (the deck's own and random ones) and report "
                 "the best; 1 is the classic start. With --fit stress every stress fit also runs from N starts (the "
                 "pass's solution, the classical scaling of the mean disparities, random ones from --seed) and "
                 "keeps the best. Default: 1")
      ->type_name("N");
  app.add_flag("--rational-start", options.analysis.trust.rational_start,
               "Also fit the first pass of every problem from the principal axes of the subjects' mean scalar "
               "products, as start 2 (with --starts 1: a second start); with --starts 20 the recommended run");
  app.add_option("--bootstrap", options.analysis.trust.bootstrap,
                 "Resample the subjects B times per pass, for confidence regions in the result files. Default: 0, "
                 "none")
      ->type_name("B");
  app.add_flag("--split-half", options.analysis.trust.split_half,
               "Also fit two random halves of the subjects at every DIM, for the result files");
  // Zero folds means no cross-validation in the tests of command_line, but it cannot be asked for:
  // the range starts at 2, so "--cv 0" is refused and leaving the option out is the way to have
  // none.
  app.add_option("--cv", options.analysis.cv.folds,
                 "Cross-validate every DIM over K folds of the cells (subject, pair) by the stress fit, and "
                 "choose the DIM by the one-standard-error rule (result files); K >= 2. Default: none")
      ->type_name("K")
      ->check(CLI::Range(2, AnalysisLimits::max_folds));
  app.add_flag("--nonnegative-weights", options.analysis.nonnegative_weights,
               "Keep every subject weight at or above zero (a non-negative least-squares update); the result "
               "files list the weights held at zero");
  app.add_option("--properties", options.properties,
                 "Fit the properties of a CSV file (a column of stimulus names or numbers, then one numeric column "
                 "per property; empty cells missing) into every stimulus space: multiple correlation, direction and "
                 "weights, and with --permutations a p-value (result files)")
      ->type_name("FILE");
  app.add_option("--target", options.target,
                 "Compare every solution with the hypothesised stimulus coordinates of a CSV file (a column of "
                 "stimulus names or numbers, then one column per target dimension): the congruence of every "
                 "dimension after matching dimensions and signs, and overall (result files)")
      ->type_name("FILE");
  // Unlike --cv, this range includes 0, so the default can also be written out.
  app.add_option("--permutations", options.analysis.interpret.permutations,
                 "Test every pass's fit against N fits of data with each subject's cells permuted, and give the "
                 "properties of --properties p-values from N permutations; seeded by --seed. Default: 0, none")
      ->type_name("N")
      ->check(CLI::Range(0, AnalysisLimits::max_permutations));
  // The validator sees the text as typed, before CLI11 converts it to the field's type, so a bad
  // seed is answered with the allowed range.
  app.add_option("--seed", options.analysis.trust.seed,
                 "Seed of the resampling (--bootstrap, --split-half, --cv, --permutations); the classic generator is never "
                 "touched. "
                 "Default: 1")
      ->type_name("S")
      ->check(CLI::Validator(seed_error, "", "seed"));
  // IsMember leaves only "als" and "stress", so one comparison settles both. This option does not
  // add itself to stress_only, because it is the one that turns the stress fit on.
  app.add_option_function<std::string>(
         "--fit",
         [&options](const std::string& v) { options.analysis.stress.fit = v == "stress"; },
         "als: the alternating least-squares fit of the scalar products alone; stress: after every pass also "
         "refit the same model to the dissimilarities by majorization of stress, from that pass's solution, "
         "for the result files. Default: als")
      ->type_name("als|stress")
      ->check(CLI::IsMember({"als", "stress"}));
  app.add_option_function<std::string>(
         "--transform",
         [&options](const std::string& v) {
           // The name is noted even when the value equals the default, so that command_line can
           // refuse an option that would have no effect. A new option of the stress fit alone
           // needs the same line.
           options.stress_only.push_back("--transform");
           // The dereference relies on the IsMember check below, which runs first and draws on the
           // same names; without that check an unknown name would leave nothing to dereference.
           options.analysis.stress.transform = *parse_name<result::StressTransform>(v);
         },
         "How the stress fit transforms each subject's dissimilarities: ratio (b x d), interval (a + b x d) or "
         "ordinal (their order only). Default: ratio")
      ->type_name(choices<result::StressTransform>())
      ->check(CLI::IsMember(names_of<result::StressTransform>()));
  app.add_option_function<std::string>(
         "--ties",
         [&options](const std::string& v) {
           options.stress_only.push_back("--ties");
           options.analysis.stress.ties = *parse_name<result::StressTies>(v);
         },
         "Ordinal stress fit: tied dissimilarities may take different disparities (primary) or must take "
         "the same one (secondary). Default: primary")
      ->type_name(choices<result::StressTies>())
      ->check(CLI::IsMember(names_of<result::StressTies>()));
  // The check works on the text and the callback receives the converted double, so NaN, infinity
  // and negative values are refused before the field is set.
  app.add_option_function<double>(
         "--stress-criterion",
         [&options](double v) {
           options.stress_only.push_back("--stress-criterion");
           options.analysis.stress.criterion = v;
         },
         "The stress fit ends when raw stress falls by no more than this fraction of itself (relative, in double "
         "precision; 0: only the iteration limit ends it). Default: 1e-8")
      ->type_name("X")
      ->check(CLI::Validator(criterion_error, "", "criterion"));
  // Zero passes the check, negative numbers do not.
  app.add_option_function<int32_t>(
         "--stress-iterations",
         [&options](int32_t v) {
           options.stress_only.push_back("--stress-iterations");
           options.analysis.stress.max_iterations = v;
         },
         "Iteration limit of every start of the stress fit. Default: 200000")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  // Both checks have to pass: kNamedFile refuses "-", and kFileName refuses an existing folder.
  app.add_option("--json", options.json,
                 "Also write the result as one JSON document (schema: docs/result.schema.json). Default: none")
      ->type_name("FILE")
      ->check(kNamedFile)
      ->check(kFileName);
  // This takes kName and not kFileName because the value is a folder, which usually exists from
  // the second run on; kFileName would refuse it then.
  app.add_option("--csv", options.csv,
                 "Also write the result as CSV tables into this folder (made when missing); every run replaces the "
                 "folder whole. Default: none")
      ->type_name("DIR")
      ->check(kNamedFile)
      ->check(kName);
  app.add_option("--html", options.html,
                 "Also write the result as one self-contained web page with its plots. Default: none")
      ->type_name("FILE")
      ->check(kNamedFile)
      ->check(kFileName);
  // A folder like that of --csv, hence kName here too.
  app.add_option("--figures", options.figures,
                 "Also write every figure of the web report as its own SVG file into this folder (made when "
                 "missing), named after its problem, DIM, kind, subject and dimensions; every run replaces the folder "
                 "whole. Default: none")
      ->type_name("DIR")
      ->check(kNamedFile)
      ->check(kName);
  app.add_option("--labels", options.labels,
                 "Names of the stimuli and subjects for the result files (kind,number,name). "
                 "Default: DECK.labels.csv when it exists")
      ->type_name("FILE")
      ->check(kFileName);

  app.add_flag("--labels-off", options.labels_off,
               "Plots of the web report and --figures without names beside their points (every point keeps its "
               "hover title)");

  // The subcommand hands over a finished status, and the inner function keeps it by value because
  // the parameter is gone once the callback returns. Storing it makes `chosen` non-empty, which is
  // how command_line knows not to start a batch run.
  add_make_deck_command(
      app, [&chosen](int status) { chosen = [status] { return status; }; }, std::cout, std::cerr);
  // None is allowed because a batch run has no subcommand.
  app.require_subcommand(0, 1);
  app.footer(
      "Exit status: 0 every problem ran and the deck ended with its end card; 1 a record or file error;\n"
      "2 a usage error, or an output that is the deck or another output; 3 a report message stopped the run.\n"
      "See talvoren make-deck --help for making a deck from CSV files.");
}

namespace {
// Declared here because main calls it before its definition. The unnamed namespaces of one source
// file are the same namespace, so the definition further down matches.
int command_line(int argc, char** argv);

// The first word of the command line that looks like an option `app` does
// not have, with the option meant when one is near it: "unknown option
// "--bootstarp" (did you mean "--bootstrap"?)". Empty when every option is known.
std::string unknown_option(const CLI::App& app, const std::vector<std::string>& words) {
  // The words are looked at without knowing which are values of options, so this serves to word an
  // error after CLI11 has failed, not to decide whether there is one.
  for (const std::string& word : words) {
    // Passed over are plain words, the lone "-" for standard input or output, and "--", which ends
    // the options. The length test comes first because the next line reads the second character.
    if (word.size() < 2 || word[0] != '-' || word == "--") continue;
    // "-5" and "-.5" count as numbers. The cast is needed because isdigit is undefined for a
    // negative char, which a byte outside ASCII can be.
    if (word[1] != '-' && (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.')) continue;  // a number
    // The value is cut off, so "--bootstarp=50" is looked up and reported as "--bootstarp".
    // Without "=" find returns npos and the whole word stays.
    const std::string name = word.substr(0, word.find('='));
    const std::string bare = name.substr(name.find_first_not_of('-'));
    if (app.get_option_no_throw(name) != nullptr) continue;
    // One or two letters are too little to guess from, so a word such as "-x" is reported without
    // a suggestion.
    if (bare.size() < 3) return "unknown option \"" + name + "\"";
    std::vector<std::string> known;
    // get_lnames gives long names without their dashes, the same form as `bare`; the dashes are
    // put back on the suggestion. The positional DECK has no long name and so is never suggested.
    for (const CLI::Option* o : app.get_options())
      for (const std::string& l : o->get_lnames()) known.push_back(l);
    std::string best = nearest_name(bare, known);
    if (!best.empty()) best = "--" + best;
    return "unknown option \"" + name + "\"" + (best.empty() ? "" : " (did you mean \"" + best + "\"?)");
  }
  // The caller takes the empty answer as a sign to print CLI11's own message.
  return "";
}
}

// Inside this namespace the function is an ordinary one, not the program's entry point; the global
// main has to call it.
int main(int argc, char** argv) {
  // Out of memory anywhere is a message and a failure, never an abort.
  try {
    return command_line(argc, argv);
  } catch (const std::bad_alloc&) {
    std::cerr << "talvoren: out of memory" << std::endl;
    return kFailed;
  }
}

namespace {

// The order is fixed: signal handling, the dialogue when there are no arguments, the parse, a
// chosen subcommand, then the checks across options, and last the batch run. Each failed check
// prints one line and returns kUsage before run_batch is reached.
int command_line(int argc, char** argv) {
  // A signal that ends a run removes its temporary files, so the earlier
  // outputs stay as they were.
  files::remove_temporaries_on_signals();
  // This returns before SIGPIPE is ignored, so the dialogue keeps the handling of that signal it
  // was started with.
  if (argc <= 1) return run_program(std::cin, std::cout, std::cerr);
  // A closed pipe is a failed write of that output, not the end of the
  // program.
  std::signal(SIGPIPE, SIG_IGN);

  CLI::App app("", "talvoren");
  BatchOptions options;
  Action chosen;
  build_command_line(app, options, chosen);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // CLI::Success derives from CLI::ParseError, so its handler has to stand first; otherwise
    // asking for help would be reported as a usage error.
    return app.exit(e, std::cout, std::cerr);  // --help, --version
  } catch (const CLI::ParseError& e) {
    const CLI::App* deck_maker = app.get_subcommand("make-deck");
    // True when the parse had reached the subcommand before it failed; this picks the program
    // name, the option list and the help hint of the message.
    const bool make_deck = deck_maker->parsed();
    // An option the program does not have is named, with the one meant.
    std::vector<std::string> words(argv + 1, argv + argc);
    // Options in front of the subcommand belong to the main program and would look unknown to
    // make-deck. From "--threads 2 make-deck --foo" the words "make-deck --foo" remain, and the
    // first of them is passed over for want of a dash.
    if (make_deck) words.erase(words.begin(), std::find(words.begin(), words.end(), std::string("make-deck")));
    // (Only where CLI11 found words it did not expect: a value that looks
    // like an option keeps the message of its option.)
    const std::string unknown =
        dynamic_cast<const CLI::ExtrasError*>(&e) ? unknown_option(make_deck ? *deck_maker : app, words) : "";
    std::cerr << (make_deck ? "talvoren make-deck: " : "talvoren: ") << (unknown.empty() ? e.what() : unknown)
              << (make_deck ? " (see talvoren make-deck --help)" : " (see talvoren --help)") << std::endl;
    // The program's own status 2 is returned in place of CLI11's error codes, which differ by kind
    // of error.
    return kUsage;
  }
  // This comes before the checks of the batch options, so a subcommand is not refused for lacking
  // a deck.
  if (chosen) return chosen();
  // The words are kept as typed, because rerun_command builds its suggested commands from them and
  // not from the parsed values.
  options.args.assign(argv + 1, argv + argc);
  options.analysis = settled(options.analysis);
  // "--ties primary" alone is refused here, while "--cv 5 --ties primary" passes because
  // cross-validation uses the stress fit. When several such options were given, the message names
  // one of them.
  if (!options.analysis.stress.fit && options.analysis.cv.folds == 0 && !options.stress_only.empty()) {
    std::cerr << "talvoren: " << options.stress_only.front()
              << " sets the stress fit, which runs with --fit stress or --cv only (see talvoren --help)" << std::endl;
    return kUsage;
  }
  // Kept apart from the test above, since it also applies when the stress fit does run: "--fit
  // stress --transform interval --ties secondary" ends here. Primary ties pass with every
  // transform.
  if (options.analysis.stress.ties == result::StressTies::Secondary &&
      options.analysis.stress.transform != result::StressTransform::Ordinal) {
    std::cerr << "talvoren: --ties secondary applies to --transform ordinal only (see talvoren --help)" << std::endl;
    return kUsage;
  }
  // The options' one check (the rest), as the library's and the bindings'.
  if (const std::string wrong = options_error(options.analysis); !wrong.empty()) {
    std::cerr << "talvoren: " << wrong << " (see talvoren --help)" << std::endl;
    return kUsage;
  }
  // Tested after the options, so a command line with both a wrong option value and no deck reports
  // the value first.
  if (options.deck.empty()) {
    std::cerr << "talvoren: no input deck given (see talvoren --help)" << std::endl;
    return kUsage;
  }
  // The terminal test is made on standard error, where the progress goes, so sending the report to
  // a file does not turn the progress off.
  return run_batch(options, std::cerr, ::isatty(STDERR_FILENO) == 1);
}

}  // namespace

}  // namespace talvoren::cli
