// The batch run: the files of the command line, the problem loop, the exit
// status and the console lines of standard error.
#include <cctype>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "csvdeck/csvdeck.h"
#include "files/files.h"
#include "html/html.h"
#include "interpret/interpret.h"
#include "pool/stop.h"
#include "result/result.h"
#include "talvoren/writers.h"
#include "writers/writers.h"

namespace talvoren::cli {
namespace {

// One line on standard error showing the iteration in hand (of the fit of
// the scalar products, or of the stress fit with its start), rewritten in
// place. Iteration 0 of every pass and of every start is shown; later ones at most ten times a
// second, so that a terminal is not flooded by small problems.
class ProgressLine {
 public:
  explicit ProgressLine(std::ostream& err) : err_(err) {}
  ~ProgressLine() { clear(); }

  void show(const Progress& p) {
    const auto now = std::chrono::steady_clock::now();
    if (p.iteration != 0 && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    char value[32];
    problem_ = p.problem, DIM_ = p.DIM;
    std::string text = "problem " + std::to_string(p.problem) + ", DIM " + std::to_string(p.DIM);
    if (p.stress_start > 0) {
      std::snprintf(value, sizeof value, "%.6f", p.stress);
      text += ", stress fit";
      if (p.stress_starts > 1) text += " start " + std::to_string(p.stress_start) + " of " + std::to_string(p.stress_starts);
      text += ", iteration " + std::to_string(p.iteration) + ", stress-1 " + value;
    } else {
      std::snprintf(value, sizeof value, "%.6f", static_cast<double>(p.VAF));
      text += ", iteration " + std::to_string(p.iteration) + ", VAF " + value;
    }
    put(std::move(text));
  }

  // The resample, fold or start in hand, in the pass of the last iteration
  // shown, at most ten times a second.
  void show(const StopStep& s) {
    const auto now = std::chrono::steady_clock::now();
    if (!s.what || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    put("problem " + std::to_string(problem_) + ", DIM " + std::to_string(DIM_) + ", " + s.what + " " +
        std::to_string(s.number) + " of " + std::to_string(s.of));
  }

  // Removes the line, before any other message and at the end.
  void clear() {
    if (width_ == 0) return;
    err_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
    width_ = 0;
  }

 private:
  void put(std::string text) {
    const size_t width = text.size();
    if (width < width_) text.append(width_ - width, ' ');
    err_ << '\r' << text << std::flush;
    width_ = width;
  }

  std::ostream& err_;
  size_t width_ = 0;
  int32_t problem_ = 0, DIM_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

files::OutputRequest output(const std::string& name, const char* what) {
  using To = files::OutputRequest::To;
  return {name == "-" ? To::StandardOutput : To::File, name, what};
}

// A result file: checked with the other outputs before the run, written
// from the result model after it by the library's writer.
struct ResultFile {
  std::string path;
  void (*write)(const result::RunResult&, const std::string&);
  std::vector<files::OutputRequest> checked;  // the files it replaces
};

// A result file given as a symbolic link is written where the link points.
std::string through_links(const std::string& path) { return files::resolve_links(path); }

std::vector<ResultFile> result_files(const BatchOptions& options) {
  using To = files::OutputRequest::To;
  std::vector<ResultFile> out;
  if (options.json) {
    const std::string path = through_links(*options.json);
    out.push_back({path, talvoren::write_json, {{To::Replaced, path, "the JSON result"}}});
  }
  if (options.csv) {
    files::OutputRequest folder{To::Folder, *options.csv, "the CSV folder", true, &writers::kCsvFolder};
    out.push_back({*options.csv, talvoren::write_csv, {folder}});
  }
  if (options.html) {
    const std::string path = through_links(*options.html);
    out.push_back({path, talvoren::write_html, {{To::Replaced, path, "the web report"}}});
  }
  if (options.figures) {
    files::OutputRequest folder{To::Folder, *options.figures, "the figures folder", true, &html::kFiguresFolder};
    out.push_back({*options.figures, talvoren::write_figures, {folder}});
  }
  return out;
}

// What to run when the deck `name`, which the run could not read as a deck,
// is a CSV file (its name ends in .csv, or its first line holds a comma):
// make-deck makes a deck of it. Empty otherwise.
std::string csv_hint(const std::string& name) {
  if (name == "-") return "";
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool csv = lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".csv") == 0;
  std::error_code ec;
  if (!csv && std::filesystem::is_regular_file(name, ec)) {
    std::ifstream in(name, std::ios::binary);
    std::string first(256, '\0');
    in.read(first.data(), static_cast<std::streamsize>(first.size()));
    first.resize(static_cast<size_t>(in.gcount()));
    first = first.substr(0, first.find_first_of("\r\n"));
    csv = first.find(',') != std::string::npos;
  }
  if (!csv) return "";
  return "\"" + name + "\" looks like a CSV file, not a card deck: make a deck of it with talvoren make-deck " +
         rerun_command({name}, {}).substr(sizeof "talvoren") + " -o deck.txt (see talvoren make-deck --help)";
}

// The labels file of the run: --labels, else the deck's own when it exists.
std::string labels_file(const BatchOptions& options) {
  if (options.labels) return *options.labels;
  if (options.deck == "-") return "";
  const std::string beside = csvdeck::labels_path(options.deck);
  std::error_code ec;
  return std::filesystem::exists(beside, ec) ? beside : "";
}

// A file found beside the deck is read only when it is a regular file: a
// folder, a pipe or a device under that name is a mistake to be told.
void check_side_file(const std::string& path, const char* what) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    throw csvdeck::Error(std::string(what) + " \"" + path + "\" is not a regular file (a folder, a pipe or a device)");
}

std::string storage_line(const StorageStop& stop, const BatchOptions& options, int32_t problem) {
  const std::string head = "problem " + std::to_string(problem);
  const std::string reals = std::to_string(stop.reals) + " reals";
  switch (stop.why) {
    case StorageStop::Why::OverCapacity:
      return head + " needs " + reals + ", more than --capacity " + std::to_string(*options.capacity) +
             "; without --capacity (or with --capacity auto) it runs";
    case StorageStop::Why::Over32Bits:
      return head + " asks for " + reals + ", more than a 32-bit count holds";
    case StorageStop::Why::CannotAllocate:
      return head + " asks for " + reals + ", more than this machine can allocate";
  }
  return head + " asks for " + reals;
}

std::string stop_line(const std::string& message, int32_t problem) {
  return "the run stopped in problem " + std::to_string(problem) + " at the report message \"" + message + "\"";
}

}  // namespace

int run_batch(const BatchOptions& options, std::ostream& err, bool err_is_terminal) {
  const bool show_progress = options.progress == BatchOptions::Progress::Always ||
                             (options.progress == BatchOptions::Progress::WhenTerminal && err_is_terminal);
  ProgressLine line(err);
  const auto say = [&](const std::string& message) {
    line.clear();
    err << "talvoren: " << message << std::endl;
  };

  // Before the run: the deck, the labels, every output checked and opened.
  std::optional<files::Deck> deck;
  std::vector<ResultFile> results = result_files(options);
  std::string labels_name, missing_name;
  result::Labels labels;
  std::vector<result::MissingCell> missing;
  int32_t missing_problem = 0;  // the last problem the missing cells name
  std::vector<files::Output> outputs;
  std::vector<files::OtherInput> inputs;
  try {
    deck.emplace(options.deck, true);
    // A labels file given is never written, whether the run reads it or not.
    if (options.labels) inputs.push_back({"the labels file \"" + *options.labels + "\"", files::identity_of(*options.labels),
                        *options.labels});
    for (const auto& [file, what] : {std::pair{options.properties, "the properties file"},
                                     std::pair{options.target, "the target file"}})
      if (file) inputs.push_back({std::string(what) + " \"" + *file + "\"", files::identity_of(*file), *file});
    // The names of the stimuli match the rows of the properties and target.
    if (!results.empty() || options.properties || options.target) {
      labels_name = labels_file(options);
      if (!labels_name.empty() && !options.labels) check_side_file(labels_name, "the labels file");
      if (!labels_name.empty() && !options.labels)
        inputs.push_back({"the labels file \"" + labels_name + "\"", files::identity_of(labels_name), labels_name});
    }
    // The cells that the deck's spreadsheets left empty, when make-deck
    // recorded them beside it.
    if (options.deck != "-") {
      const std::string beside = csvdeck::missing_path(options.deck);
      std::error_code ec;
      if (std::filesystem::exists(beside, ec)) {
        missing_name = beside;
        missing = csvdeck::read_missing(beside);
        inputs.push_back({"the missing-cells file \"" + beside + "\"", files::identity_of(beside), beside});
      }
    }
    std::vector<files::OutputRequest> requests;
    requests.push_back(output(options.report, "the report file"));
    requests.push_back(options.punch ? output(*options.punch, "the punch file")
                                     : files::OutputRequest{files::OutputRequest::To::Nowhere, "", "the punch file"});
    for (const ResultFile& r : results) requests.insert(requests.end(), r.checked.begin(), r.checked.end());
    outputs = files::open_outputs(*deck, requests, inputs);
    // Read once no output can be it; a failure drops the outputs again.
    if (!labels_name.empty()) labels = csvdeck::read_labels(labels_name);
  } catch (const files::Refusal& e) {
    say(e.what());
    return kUsage;
  } catch (const records::RecordError& e) {
    say(e.what());
    return kFailed;
  } catch (const csvdeck::Error& e) {
    say(e.what());
    return kFailed;
  }

  // The properties and the target, by the names of the labels.
  InterpretOptions interpret;
  interpret.permutations = options.analysis.interpret.permutations;
  try {
    const auto table = [&labels](const std::string& file, const char* what, size_t columns) {
      csvdeck::StimulusValues v = csvdeck::read_stimulus_values(file, labels, what, columns);
      return StimulusTable{std::move(v.names), v.rows, std::move(v.values)};
    };
    if (options.properties) interpret.properties = table(*options.properties, "properties file", 0);
    if (options.target)
      interpret.target = table(*options.target, "target file", static_cast<size_t>(interpret::kMaxTargetDimensions));
  } catch (const csvdeck::Error& e) {
    for (files::Output& o : outputs) o.drop();
    say(e.what());
    return kUsage;
  }

  // The run, recorded as it reports.
  result::RunResult record;
  std::pair<int32_t, int32_t> run_rows{0, 0};  // rows of the properties and the target
  int status = kDone;
  files::WatchedUnit report(outputs[0].unit(), outputs[0].is_standard_output());
  files::WatchedUnit punch(outputs[1].unit(), outputs[1].is_standard_output());
  try {
    records::CardReader cards(deck->stream());
    RunContext ctx(cards, report, punch);
    ctx.threads = options.threads > 0 ? options.threads : default_threads();
    for (const result::MissingCell& c : missing) missing_problem = std::max(missing_problem, c.problem);
    ctx.missing = std::move(missing);
    ctx.result = &record;
    if (show_progress) ctx.progress = [&line](const Progress& p) { line.show(p); };
    // The resamples, folds and starts, which tell no iterations.
    const StopCheck steps(
        [&line](const StopStep& s) {
          line.show(s);
          return false;
        },
        [] {});
    const StopScope in_force(show_progress ? &steps : nullptr);
    RunOptions run_options;
    run_options.capacity = options.capacity;
    run_options.analysis = settled(options.analysis);
    run_rows = {interpret.properties.rows, interpret.target.rows};
    run_options.analysis.interpret = std::move(interpret);
    // The core consistency and the distances' agreement only for the files
    // that show them (the figures: the core consistency's).
    run_options.analysis.diagnostics = options.json || options.csv || options.html || options.figures;
    const RunEnd end = run_to_end(ctx, run_options, deck->has_end());
    line.clear();
    switch (end.how) {
      case RunEnd::How::Normal:
        if (!end.warning.empty()) say(end.warning);
        break;
      case RunEnd::How::Stopped:
        say(stop_line(end.message, ctx.problem));
        if (end.storage) {
          say(storage_line(*end.storage, options, ctx.problem));
          record.storage = result::StorageNeed{end.storage->reals, std::nullopt};
          if (end.storage->why == StorageStop::Why::OverCapacity) record.storage->capacity = options.capacity;
        }
        status = kReportMessage;
        break;
      case RunEnd::How::Fatal:
        say(end.message);
        // Nothing of the first problem was read: perhaps no deck at all.
        if (record.problems.empty() || (record.problems.size() == 1 && record.problems[0].passes.empty() &&
                                        end.message.find("parameter card") != std::string::npos))
          if (const std::string hint = csv_hint(options.deck); !hint.empty()) say(hint);
        status = end.bad_option ? kUsage : kFailed;
        break;
    }
  } catch (const std::exception& e) {
    const std::string message = fatal_message(e);
    say(message);
    result::record_fatal(&record, message);
    status = kFailed;
  }
  line.clear();

  // Missing cells of a problem the deck does not hold: the file is not this
  // deck's, and its cells were not left out of any fit.
  if (status == kDone && missing_problem > static_cast<int32_t>(record.problems.size())) {
    say("the missing-cells file \"" + missing_name + "\" names problem " + std::to_string(missing_problem) +
        ", but the deck holds " + std::to_string(record.problems.size()) + " problem" +
        (record.problems.size() == 1 ? "" : "s") + "; is it this deck's?");
    status = kFailed;
  }

  // The report and the punch file go in place of the earlier ones, also
  // after a report message or an input error (what the run wrote up to
  // there is its report); after a failed write neither does.
  const bool written = !(report.failure() && !outputs[0].is_standard_output()) &&
                       !(punch.failure() && !outputs[1].is_standard_output());
  for (int k = 0; k < 2; ++k) {
    const files::WatchedUnit& unit = k == 0 ? report : punch;
    if (unit.failure() && outputs[static_cast<size_t>(k)].is_standard_output()) {
      say(*unit.failure() + "; the other outputs are written");
      status = kFailed;
    }
  }
  for (files::Output& o : outputs) {
    if (!written) {
      o.drop();
      continue;
    }
    try {
      o.commit();
    } catch (const records::RecordError& e) {
      say(e.what());
      status = kFailed;
      for (files::Output& other : outputs) other.drop();
      break;
    }
  }

  // The trust work a problem could not take.
  for (const result::ProblemResult& p : record.problems)
    for (const std::string& w : p.warnings) say("warning: " + w);

  // Which of several starts each problem kept, and whether others came as
  // close: a single start near the best hints at local optima.
  for (size_t i = 0; i < record.problems.size(); ++i) {
    const std::optional<result::Starts>& s = record.problems[i].starts;
    if (!s || s->runs.size() < 2) continue;
    const size_t n = s->runs.size();
    std::string text = "problem " + std::to_string(i + 1) + ": start " + std::to_string(s->kept) + " of " +
                       std::to_string(n) + " kept";
    for (const result::StartRun& r : s->runs)
      if (r.start == s->kept && r.vaf)
        text += " (IRN " + std::to_string(r.irn) + ", VAF " + writers::format_real(*r.vaf) + ")";
    text += "; " + std::to_string(s->near_best) + " of the " + std::to_string(n) +
            " starts ended within 1e-4 VAF of the best";
    say(text);
  }

  // Doubts about the solutions, each with what to run written out; the
  // result files keep the lines as the console shows them.
  for (result::Warning& w : record.warnings) {
    w.text = console_text(w, options.args);
    if (options.progress != BatchOptions::Progress::Never) say(w.text);
  }

  // The stress fit of every pass, or why it was not made.
  for (size_t i = 0; i < record.problems.size(); ++i) {
    if (const std::optional<int64_t>& filled = record.problems[i].filled_cells)
      say("problem " + std::to_string(i + 1) + ": " + std::to_string(*filled) +
          " missing cells, filled in the deck for the scalar-product fit, are left out of the distance-based fit");
    for (const result::PassResult& p : record.problems[i].passes) {
      const std::string where = "problem " + std::to_string(i + 1) + ", DIM " + std::to_string(p.DIM);
      if (!p.stress_refused.empty()) {
        say(where + ": no stress fit: " + p.stress_refused);
        status = status == kDone ? kFailed : status;
      } else if (p.stress) {
        const result::StressSolution& s = *p.stress;
        say(where + ": stress-1 " + writers::format_real(s.stress) + " after " + std::to_string(s.iterations) +
            " iterations" +
            (s.ending == result::StressEnding::IterationLimit ? " (the iteration limit: not converged)" : ""));
      }
    }
  }

  // The DIM that cross-validation chooses, or why it could not.
  for (size_t i = 0; i < record.problems.size(); ++i) {
    const std::optional<result::CrossValidation>& c = record.problems[i].cross_validation;
    if (!c) continue;
    const std::string where = "problem " + std::to_string(i + 1) + ": ";
    if (!c->refused.empty()) {
      say(where + "no cross-validation: " + c->refused);
      status = status == kDone ? kFailed : status;
    }
    for (const result::CrossValidationDimension& d : c->dimensions) {
      if (d.DIM != c->chosen_dim) continue;
      say(where + "cross-validation over " + std::to_string(c->folds) + " folds chooses DIM " +
          std::to_string(d.DIM) + " (prediction error " + writers::format_real(d.mean) + ", standard error " +
          writers::format_real(d.standard_error) + ")" +
          (c->structure ? std::string()
                        : "; no DIM predicts the left-out cells better than equal distances: the data show no "
                          "structure to choose by"));
    }
  }

  // Rows of the properties and the target beyond a problem's stimuli have
  // nothing to fit: a file that numbers more stimuli than the deck holds.
  for (const auto& [file, rows] : {std::pair{options.properties, run_rows.first},
                                   std::pair{options.target, run_rows.second}})
    for (size_t i = 0; file && i < record.problems.size(); ++i)
      if (rows > record.problems[i].parameters.NSTIM) {
        say(*file + ": names stimulus " + std::to_string(rows) + " but problem " + std::to_string(i + 1) + " has " +
            std::to_string(record.problems[i].parameters.NSTIM) + " stimuli; those rows are left out");
        status = status == kDone ? kFailed : status;
      }
  // The verdict on the number of dimensions.
  for (size_t i = 0; i < record.problems.size(); ++i)
    if (const std::optional<result::DimensionVerdict>& v = record.problems[i].verdict)
      say("problem " + std::to_string(i + 1) + ": " + v->text);

  // After the run: the names, then every result file.
  if (!labels_name.empty()) {
    try {
      for (const result::ProblemResult& p : record.problems)
        csvdeck::check_labels_fit(labels, labels_name, p.parameters.NSTIM, p.parameters.NSUB);
      record.labels = std::move(labels);
    } catch (const csvdeck::Error& e) {
      say(std::string(e.what()) + "; the result files are written without the names");
      status = kFailed;
    }
  }
  record.labels.plot_names = !options.labels_off;
  // The files' hashes cost a second reading of them: only for the files
  // that record them.
  record.provenance = provenance(options, options.json || options.html, labels_name, missing_name);
  for (const ResultFile& r : results) {
    try {
      r.write(record, r.path);
    } catch (const std::exception& e) {
      say(e.what());
      status = kFailed;
    }
  }
  return status;
}

}  // namespace talvoren::cli
