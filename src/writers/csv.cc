// Tidy CSV tables of a run: one row per observation, the problem, pass and
// DIM in every row.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "writers/writers.h"

namespace talvoren::writers {
namespace {

// One table being built: fields are added to the row in hand.
class Table {
 public:
  explicit Table(std::initializer_list<std::string_view> header) {
    for (const std::string_view h : header) field(h);
    end_row();
  }
  Table& field(std::string_view s) {
    if (!row_start_) text_ += ',';
    row_start_ = false;
    // Blanks at either end are quoted too: a name keeps them in any reader.
    const bool padded = !s.empty() && (s.front() == ' ' || s.back() == ' ');
    if (!padded && s.find_first_of(",\"\r\n") == std::string_view::npos) {
      text_ += s;
    } else {
      text_ += '"';
      for (const char c : s) {
        if (c == '"') text_ += '"';
        text_ += c;
      }
      text_ += '"';
    }
    return *this;
  }
  Table& field(int64_t v) { return field(std::to_string(v)); }
  Table& field(float v) { return field(format_real(v)); }
  void end_row() {
    text_ += "\r\n";
    row_start_ = true;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  bool row_start_ = true;
};

// The columns every table begins with.
Table& key(Table& t, size_t problem, size_t pass, int32_t DIM) {
  return t.field(static_cast<int64_t>(problem)).field(static_cast<int64_t>(pass)).field(int64_t{DIM});
}

}  // namespace

std::vector<CsvFile> csv_tables(const result::RunResult& run) {
  Table history({"problem", "pass", "DIM", "row", "iteration", "correlation", "vaf", "loss"});
  Table weights({"problem", "pass", "DIM", "subject", "name", "dimension", "weight"});
  Table stimuli({"problem", "pass", "DIM", "stimulus", "name", "dimension", "coordinate"});
  Table variance({"problem", "pass", "DIM", "dimension", "proportion"});
  Table correlations({"problem", "pass", "DIM", "subject", "name", "correlation"});
  const result::Labels& labels = run.labels;

  for (size_t pr = 0; pr < run.problems.size(); ++pr) {
    const result::ProblemResult& problem = run.problems[pr];
    for (size_t pa = 0; pa < problem.passes.size(); ++pa) {
      const result::PassResult& p = problem.passes[pa];
      const size_t P = pr + 1, Q = pa + 1;
      for (const result::HistoryRow& h : p.history) {
        key(history, P, Q, p.DIM).field("iteration").field(int64_t{h.iteration});
        history.field(h.fit.correlation).field(h.fit.vaf).field(h.fit.loss).end_row();
      }
      if (p.final_fit) {
        key(history, P, Q, p.DIM).field("final").field("");
        history.field(p.final_fit->correlation).field(p.final_fit->vaf).field(p.final_fit->loss).end_row();
      }
      if (p.solution) {
        const result::Solution& s = *p.solution;
        for (int32_t i = 0; i < s.weights.rows; ++i)
          for (int32_t t = 0; t < s.weights.cols; ++t) {
            key(weights, P, Q, p.DIM).field(int64_t{i + 1}).field(labels.subject(i + 1));
            weights.field(int64_t{t + 1}).field(s.weights.at(i, t)).end_row();
          }
        for (int32_t j = 0; j < s.stimuli.rows; ++j)
          for (int32_t t = 0; t < s.stimuli.cols; ++t) {
            key(stimuli, P, Q, p.DIM).field(int64_t{j + 1}).field(labels.stimulus(j + 1));
            stimuli.field(int64_t{t + 1}).field(s.stimuli.at(j, t)).end_row();
          }
        for (size_t t = 0; t < s.variance.size(); ++t) {
          key(variance, P, Q, p.DIM).field(static_cast<int64_t>(t + 1)).field(s.variance[t]);
          variance.end_row();
        }
      }
      for (size_t i = 0; i < p.subject_correlations.size(); ++i) {
        const std::optional<float>& r = p.subject_correlations[i];
        const auto k = static_cast<int32_t>(i + 1);
        key(correlations, P, Q, p.DIM).field(int64_t{k}).field(labels.subject(k));
        if (r)
          correlations.field(*r);
        else
          correlations.field("");
        correlations.end_row();
      }
    }
  }

  return {{"history.csv", history.text()},
          {"weights.csv", weights.text()},
          {"stimuli.csv", stimuli.text()},
          {"variance.csv", variance.text()},
          {"subject_correlations.csv", correlations.text()}};
}

void write_csv(const result::RunResult& run, const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(fs::path(dir), ec);
  if (ec) throw WriteError("creating the CSV folder \"" + dir + "\": " + ec.message());
  if (!fs::is_directory(fs::path(dir), ec))
    throw WriteError("writing the CSV tables into \"" + dir + "\": " + std::strerror(ENOTDIR));
  const fs::path folder(dir);
  for (const CsvFile& file : csv_tables(run))
    write_file_atomically((folder / file.name).string(), file.text, "the CSV table");
}

}  // namespace talvoren::writers
