/*
 * Registers a subcommand whose options are bound to one shared argument struct, and runs it from a
 * callback once the command line has been parsed. The callback turns the raw option texts into a
 * library request, has the library build the deck, and reports the result on the two streams.
 * Checks come in two stages: the option validators reject bad words and numbers during parsing,
 * and the conversion to a request then rejects what they let through by throwing a usage error.
 * The callback turns the library's errors into a message and a status passed to the caller's
 * function.
 */
#include "cli/make_deck_command.h"

#include <charconv>
#include <memory>
#include <new>
#include <ostream>

#include "csvdeck/csvdeck.h"

namespace talvoren::cli {
namespace {

// The initial values are the defaults: capture_default_str copies them into the help text, so
// changing one here changes both. An empty string stands for an option that was not given.
struct MakeDeckArgs {
  std::vector<std::string> inputs;
  std::string output, start, kind = "dissimilarities", dims, delimiter = "auto", title, groups;
  std::string symmetrize = "none";
  int32_t iterations = 50, seed = 123, punch = 0, plot = 0, skip_columns = 0;
  std::string id_column;
  bool normalize = false;
};

// True only if the whole text is one decimal number that fits 32 bits: "-4" passes, while "",
// "+4", " 4", "4x" and "3000000000" fail. On failure *v may already be changed ("4x" leaves 4
// there), so callers must not use it.
bool parse_int(std::string_view s, int32_t* v) {
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), *v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

csvdeck::MakeDeckRequest request(const MakeDeckArgs& a) {
  csvdeck::MakeDeckRequest r;
  r.inputs = a.inputs;
  r.output = a.output;
  r.start = a.start;
  // The whole-number check on the option accepts a minus sign, so the range is tested here.
  if (a.skip_columns < 0)
    throw csvdeck::UsageError("--skip-columns " + std::to_string(a.skip_columns) + ": give 0 or more columns");
  r.layout.skip_columns = a.skip_columns;
  r.layout.id_column = a.id_column;
  r.layout.symmetrize_mean = a.symmetrize == "mean";
  r.groups = a.groups;
  // Dereferenced without a test because the check on --kind admits only its five listed names. A
  // name added to that list must also be known to kind_from_name.
  r.options.kind = *csvdeck::kind_from_name(a.kind);
  r.options.normalize = a.normalize;
  // For "3:1" colon is 1, giving MAX from "3" and MIN from "1". For "3" it is npos and substr(0,
  // npos) is the whole text. For "3:" the second part is empty, which parse_int refuses.
  const size_t colon = a.dims.empty() ? std::string::npos : a.dims.find(':');
  const std::string_view dims(a.dims);
  if (a.dims.empty()) {
    r.options.max_dims = 0;  // 3, or fewer for fewer than 4 stimuli
  } else if (!parse_int(dims.substr(0, colon), &r.options.max_dims) ||
      (colon != std::string::npos && !parse_int(dims.substr(colon + 1), &r.options.min_dims)))
    throw csvdeck::UsageError("--dims \"" + a.dims + "\": give MAX or MAX:MIN, for example 3:1");
  // Covers an empty --dims too, since colon is npos there as well.
  if (colon == std::string::npos) r.options.min_dims = 1;
  r.options.iterations = a.iterations;
  r.options.seed = a.seed;
  r.options.punch = a.punch;
  r.options.plot = a.plot;
  r.options.title = csvdeck::ascii_title(a.title);
  // The full title is passed on only when the conversion to ASCII changed something; otherwise the
  // card already holds it whole.
  if (r.options.title != a.title) r.full_title = a.title;
  // Matching is exact and case-sensitive. A tab may come as the character itself, as a backslash
  // followed by t, which a shell can pass through unexpanded, or as the word.
  if (a.delimiter == "auto") r.delimiter = 0;
  else if (a.delimiter == "," || a.delimiter == "comma") r.delimiter = ',';
  else if (a.delimiter == ";" || a.delimiter == "semicolon") r.delimiter = ';';
  else if (a.delimiter == "\t" || a.delimiter == "\\t" || a.delimiter == "tab") r.delimiter = '\t';
  else throw csvdeck::UsageError("--delimiter \"" + a.delimiter + "\": give auto, comma, semicolon or tab");
  return r;
}

// A whole number as the option's text, so that a wrong value is named in the
// program's words.
const CLI::Validator kWholeNumber(
    [](const std::string& text) {
      // The parsed value is thrown away, as CLI11 does its own conversion into the bound field. An
      // empty string tells CLI11 that the text is valid.
      int32_t v = 0;
      return parse_int(text, &v) ? std::string() : "\"" + text + "\" is not a whole number";
    },
    "", "whole number");

}  // namespace

void add_make_deck_command(CLI::App& app, std::function<void(int)> set_status, std::ostream& out,
                           std::ostream& err) {
  // The options keep references to these fields and the callback runs after this function has
  // returned, so the callback's copy of the pointer keeps them alive.
  auto args = std::make_shared<MakeDeckArgs>();
  CLI::App* cmd = app.add_subcommand(
      "make-deck",
      "Write a card deck from CSV data: one square matrix per subject (a header row and a first column of "
      "stimulus names), or one long table with the columns subject,stimulus_1,stimulus_2,value. The names go to "
      "DECK.labels.csv.");
  cmd->add_option("CSV", args->inputs, "data files: one matrix per subject, or one long table")->required();
  cmd->add_option("-o,--output", args->output, "the deck to write")->required();
  cmd->add_option("--kind", args->kind, "what the values are")
      ->check(CLI::IsMember({"dissimilarities", "similarities", "distances", "correlations", "covariances"}))
      ->capture_default_str();
  cmd->add_flag("--normalize", args->normalize,
                "scale each correlation or covariance matrix to unit sum of squares (IRDATA -4, -5)");
  // default_str sets only the text shown in the help; args->dims stays empty when the option is
  // absent, which is how request() recognises the default.
  cmd->add_option("--dims", args->dims,
                  "dimensions of the first and last pass, MAX[:MIN], MAX at most 10 and below the number of "
                  "stimuli (fewer than 4 stimuli: (stimuli - 1):1 by default)")
      ->default_str("3:1");
  cmd->add_option("--iterations", args->iterations, "iteration limit of every pass (ITMAX)")
      ->capture_default_str()
      ->check(kWholeNumber);
  // The option pointer is kept so that --start can exclude it.
  auto* seed =
      cmd->add_option("--seed", args->seed, "random start (IRN), not 0")->capture_default_str()->check(kWholeNumber);
  // Giving both options is a parse error; the seed's default value alone does not count as giving
  // it.
  cmd->add_option("--start", args->start,
                  "starting configuration: a CSV with a header row and one row per stimulus, its name and MAX "
                  "coordinates")
      ->excludes(seed);
  cmd->add_option("--punch", args->punch,
                  "punch file: negative nothing, 0 the solution, 1 also the scalar products, 2 also the fitting's "
                  "matrices, 3 all (IPUNCH)")
      ->capture_default_str()
      ->check(kWholeNumber);
  cmd->add_option("--plot", args->plot, "0 or more: plots after every pass; negative: none (IPLOT)")
      ->capture_default_str()
      ->check(kWholeNumber);
  cmd->add_option("--title", args->title,
                  "title card: UTF-8 text, its ASCII transliteration on the card (up to 80 characters), the whole in the "
                  "labels file (default: the kind and the sizes)");
  cmd->add_option("--skip-columns", args->skip_columns,
                  "leave out the first N columns of every row of a matrix file (an ID column before the names)")
      ->capture_default_str()
      ->check(kWholeNumber);
  cmd->add_option("--id-column", args->id_column,
                  "leave out the column of a matrix file with this header name (an ID column)");
  cmd->add_option("--delimiter", args->delimiter, "field delimiter: auto, comma, semicolon or tab")
      ->capture_default_str();
  cmd->add_option("--groups", args->groups,
                  "the subjects' groups for the labels file: a CSV with the header subject,group and a row per "
                  "subject (its name or number); the web report colours the subjects by group");
  cmd->add_option("--symmetrize", args->symmetrize,
                  "a full matrix whose two halves differ: none refuses it, mean takes the mean of each pair's two "
                  "values")
      ->check(CLI::IsMember({"none", "mean"}))
      ->capture_default_str();
  // The streams are captured by reference and must outlive the parsing of `app`; set_status is
  // copied.
  cmd->callback([args, set_status, &out, &err] {
    try {
      // request() is called inside the try so that its usage errors reach the handler below.
      const csvdeck::MakeDeckResult r = csvdeck::make_deck(request(*args));
      out << "wrote " << r.deck << ": " << r.nsub << (r.nsub == 1 ? " subject, " : " subjects, ") << r.nstim
          << " stimuli, IRDATA " << r.irdata << (r.labels.empty() ? "" : "; names in " + r.labels) << "\n";
      if (r.filled > 0)
        out << r.filled << " missing cells filled with the pair's mean over the subjects who have it; listed in "
                  << r.missing << ", which the run reads to leave them out of the stress fit\n";
      // Only a note: the deck has been made, and the status is still 0.
      if (r.reals > csvdeck::kWorkArray)
        err << "talvoren make-deck: note: the problem needs " << r.reals << " reals, more than the classic work array of "
            << csvdeck::kWorkArray << "; the command line sizes the work array for it, the console dialogue cannot run "
               "it\n";
      set_status(0);
    } catch (const csvdeck::UsageError& e) {
      err << "talvoren make-deck: " << e.what() << " (see talvoren make-deck --help)\n";
      // Status 2 marks wrong usage, with a pointer to the help; the other handled failures give 1.
      set_status(2);
    } catch (const csvdeck::Error& e) {
      err << "talvoren make-deck: " << e.what() << "\n";
      set_status(1);
    } catch (const std::bad_alloc&) {
      err << "talvoren make-deck: out of memory reading the data; nothing was written\n";
      set_status(1);
    }
  });
}

}  // namespace talvoren::cli
