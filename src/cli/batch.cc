// The batch run: the files of the command line, the problem loop, the exit
// status and the console lines of standard error.
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "files/files.h"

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
    static const records::Format vaf = records::Format::fixed("(F9.6)");
    const records::Value items[] = {p.VAF};
    std::string shown = records::edit(vaf, items).front();
    shown.erase(0, shown.find_first_not_of(' '));
    std::string text = "problem " + std::to_string(p.problem) + ", DIM " + std::to_string(p.DIM) + ", iteration " +
                       std::to_string(p.iteration) + ", VAF " + shown;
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

std::string storage_line(const StorageStop& stop, const BatchOptions& options, int32_t problem) {
  const std::string head = "problem " + std::to_string(problem);
  const std::string reals = std::to_string(stop.reals) + " reals";
  switch (stop.why) {
    case StorageStop::Why::OverCapacity:
      return head + " needs " + reals + ", more than " +
             (options.capacity_given ? "--capacity " + std::to_string(*options.capacity)
                                     : "the " + std::to_string(kClassicCapacity) + " of the default work array") +
             "; --capacity auto runs it";
    case StorageStop::Why::Over32Bits:
      return head + " asks for " + reals + ", more than a 32-bit count holds";
    case StorageStop::Why::CannotAllocate:
      return head + " asks for " + reals + ", more than this machine can allocate";
  }
  return head + " asks for " + reals;
}

}  // namespace

int run_batch(const BatchOptions& options, std::ostream& err, bool err_is_terminal) {
  const bool show_progress = options.progress == BatchOptions::Progress::Always ||
                             (options.progress == BatchOptions::Progress::WhenTerminal && err_is_terminal);
  ProgressLine line(err);
  const auto fail = [&](const std::string& message, int status) {
    line.clear();
    err << "talvoren: " << message << std::endl;
    return status;
  };
  try {
    files::Deck deck(options.deck, true);
    std::vector<files::OutputRequest> requests;
    requests.push_back(output(options.report, "the report file"));
    requests.push_back(options.punch ? output(*options.punch, "the punch file")
                                     : files::OutputRequest{files::OutputRequest::To::Nowhere, "", "the punch file"});
    std::vector<files::Output> outputs;
    try {
      outputs = files::open_outputs(deck, requests);
    } catch (const files::Refusal& e) {
      return fail(e.what(), kUsage);
    }
    const std::unique_ptr<records::Unit> report = outputs[0].unit();
    const std::unique_ptr<records::Unit> punch = outputs[1].unit();

    records::CardReader cards(deck.stream());
    RunContext ctx(cards, *report, *punch);
    if (show_progress) ctx.progress = [&line](const Progress& p) { line.show(p); };
    RunOptions run_options;
    run_options.capacity = options.capacity;
    try {
      run_problems(ctx, run_options);
    } catch (const StorageStop& stop) {
      fail("the run stopped in problem " + std::to_string(ctx.problem) + " at the report message \"" +
               stop.message + "\"",
           kReportMessage);
      return fail(storage_line(stop, options, ctx.problem), kReportMessage);
    } catch (const RunStop& stop) {
      return fail("the run stopped in problem " + std::to_string(ctx.problem) + " at the report message \"" +
                      stop.message + "\"",
                  kReportMessage);
    }
    line.clear();
    if (deck.has_end()) {
      const std::string warning = unread_cards_warning(cards);
      if (!warning.empty()) err << "talvoren: " << warning << std::endl;
    }
    return kDone;
  } catch (const records::RecordError& e) {
    return fail(e.what(), kFailed);
  } catch (const std::bad_alloc&) {
    return fail("out of memory", kFailed);
  } catch (const std::exception& e) {
    // A routine's own consistency check failed: a fault of the program.
    return fail(std::string("internal error: ") + e.what(), kFailed);
  }
}

}  // namespace talvoren::cli
