// The batch run: the files of the command line, the problem loop, the exit
// status and the console lines of standard error.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "csvdeck/csvdeck.h"
#include "files/files.h"
#include "html/html.h"
#include "result/result.h"
#include "writers/writers.h"

namespace talvoren::cli {
namespace {

// One line on standard error showing the iteration in hand, rewritten in
// place. Iteration 0 of every pass is shown; later ones at most ten times a
// second, so that a terminal is not flooded by small problems.
class ProgressLine {
 public:
  explicit ProgressLine(std::ostream& err) : err_(err) {}
  ~ProgressLine() { clear(); }

  void show(const Progress& p) {
    const auto now = std::chrono::steady_clock::now();
    if (p.iteration != 0 && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    char vaf[32];
    std::snprintf(vaf, sizeof vaf, "%.6f", static_cast<double>(p.VAF));
    std::string text = "problem " + std::to_string(p.problem) + ", DIM " + std::to_string(p.DIM) + ", iteration " +
                       std::to_string(p.iteration) + ", VAF " + vaf;
    const size_t width = text.size();
    if (width < width_) text.append(width_ - width, ' ');
    err_ << '\r' << text << std::flush;
    width_ = width;
  }

  // Removes the line, before any other message and at the end.
  void clear() {
    if (width_ == 0) return;
    err_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
    width_ = 0;
  }

 private:
  std::ostream& err_;
  size_t width_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

files::OutputRequest output(const std::string& name, const char* what) {
  using To = files::OutputRequest::To;
  return {name == "-" ? To::StandardOutput : To::File, name, what};
}

// A result file: checked with the other outputs before the run, written
// from the result model after it.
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
    out.push_back({path, writers::write_json, {{To::Replaced, path, "the JSON result"}}});
  }
  if (options.csv) {
    const std::string dir = through_links(*options.csv);
    ResultFile csv{dir, writers::write_csv, {}};
    for (const std::string_view table : writers::kCsvTables) {
      const std::string path = (std::filesystem::path(dir) / table).string();
      csv.checked.push_back({To::Replaced, path, "the CSV table", true});
    }
    out.push_back(std::move(csv));
  }
  if (options.html) {
    const std::string path = through_links(*options.html);
    out.push_back({path, html::write_html, {{To::Replaced, path, "the web report"}}});
  }
  if (options.figures) out.push_back({through_links(*options.figures), html::write_figures, {}});
  return out;
}

// The labels file of the run: --labels, else the deck's own when it exists.
std::string labels_file(const BatchOptions& options) {
  if (options.labels) return *options.labels;
  if (options.deck == "-") return "";
  const std::string beside = csvdeck::labels_path(options.deck);
  std::error_code ec;
  return std::filesystem::is_regular_file(beside, ec) ? beside : "";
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
  std::string labels_name;
  result::Labels labels;
  std::vector<result::MissingCell> missing;
  std::vector<files::Output> outputs;
  std::vector<files::OtherInput> inputs;
  try {
    deck.emplace(options.deck, true);
    // A labels file given is never written, whether the run reads it or not.
    if (options.labels) inputs.push_back({"the labels file \"" + *options.labels + "\"", files::identity_of(*options.labels)});
    if (!results.empty()) {
      labels_name = labels_file(options);
      if (!labels_name.empty() && !options.labels)
        inputs.push_back({"the labels file \"" + labels_name + "\"", files::identity_of(labels_name)});
    }
    // The cells that the deck's spreadsheets left empty, when make-deck
    // recorded them beside it.
    if (options.deck != "-") {
      const std::string beside = csvdeck::missing_path(options.deck);
      std::error_code ec;
      if (std::filesystem::is_regular_file(beside, ec)) {
        missing = csvdeck::read_missing(beside);
        inputs.push_back({"the missing-cells file \"" + beside + "\"", files::identity_of(beside)});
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

  // The run, recorded as it reports.
  result::RunResult record;
  int status = kDone;
  files::WatchedUnit report(outputs[0].unit(), outputs[0].is_standard_output());
  files::WatchedUnit punch(outputs[1].unit(), outputs[1].is_standard_output());
  try {
    records::CardReader cards(deck->stream());
    RunContext ctx(cards, report, punch);
    ctx.threads = options.threads > 0 ? options.threads : default_threads();
    ctx.missing = std::move(missing);
    ctx.result = &record;
    if (show_progress) ctx.progress = [&line](const Progress& p) { line.show(p); };
    RunOptions run_options;
    run_options.capacity = options.capacity;
    run_options.analysis.trust = options.trust;
    run_options.analysis.nonnegative_weights = options.nonnegative_weights;
    run_options.analysis.cv.folds = options.cv_folds;
    run_options.analysis.stress = options.stress;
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
  record.provenance = provenance(options);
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
