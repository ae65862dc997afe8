// Fuzz target for the CSV reader of make-deck, from the bytes of the files
// to the deck's text, all in memory.
//
// The first byte of the input chooses the options:
//   bits 0-1  the delimiter: detected, ',', ';' or tab
//   bits 2-4  the kind of data (modulo the five kinds)
//   bit 5     normalize (refused for the kinds that have no normalization)
//   bit 6     the last file is a starting configuration
//   bit 7     three dimensions at most instead of two
// The rest holds the files, separated by form feeds (at most eight): one
// long table, or one matrix per subject.
//
// Whatever the bytes, make-deck either gives a deck or refuses with an Error
// of one line; an Error that reports an internal error (the deck did not read
// back to the same numbers) is a fault, and so is a labels file that does
// not read back to the names it was written from. The same bytes are also
// read as a labels file. A fault aborts, so the fuzzer reports it as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "csvdeck/csvdeck.h"

using namespace talvoren::csvdeck;

namespace {

constexpr size_t kMaxFiles = 8;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "csvdeck_fuzz: %s: %s\n", what, detail.c_str());
  std::abort();
}

// An Error must be one line, say something and never be an internal error.
void check_refusal(const Error& e) {
  const std::string_view m = e.what();
  if (m.empty() || m.find_first_of("\r\n") != std::string_view::npos) fail("an error that is not one line", e.what());
  if (m.starts_with("internal error")) fail("the deck does not read back", e.what());
}

void make(uint8_t control, std::string_view files) {
  static constexpr char kDelimiters[] = {0, ',', ';', '\t'};
  static constexpr Kind kKinds[] = {Kind::Dissimilarities, Kind::Similarities, Kind::Distances, Kind::Correlations,
                                    Kind::Covariances};
  const char delimiter = kDelimiters[control & 3];
  DeckOptions options;
  options.kind = kKinds[((control >> 2) & 7) % 5];
  options.normalize = (control & 0x20) != 0;
  options.max_dims = (control & 0x80) ? 3 : 2;
  const bool with_start = (control & 0x40) != 0;

  std::vector<std::string_view> parts;
  for (size_t at = 0; parts.size() < kMaxFiles;) {
    const size_t ff = files.find('\f', at);
    parts.push_back(files.substr(at, ff == std::string_view::npos ? std::string_view::npos : ff - at));
    if (ff == std::string_view::npos) break;
    at = ff + 1;
  }
  std::vector<CsvTable> tables;
  std::vector<std::string> subjects;
  for (size_t i = 0; i < parts.size(); ++i) {
    subjects.push_back("subject" + std::to_string(i + 1));
    tables.push_back(parse_csv(parts[i], subjects.back() + ".csv", delimiter));
  }
  std::optional<CsvTable> start_table;
  if (with_start && tables.size() > 1) {
    start_table = std::move(tables.back());
    tables.pop_back();
    subjects.pop_back();
  }

  const Study study = tables.size() == 1 && is_long_table(tables[0]) ? study_from_long_table(tables[0], options.kind)
                                                                     : study_from_matrices(tables, subjects, options.kind);
  check_problem(study, options);
  std::vector<float> start;
  if (start_table) start = start_from_table(*start_table, study, options.max_dims);
  (void)write_deck(study, options, start_table ? &start : nullptr);

  Labels labels;
  labels.stimuli = study.stimuli;
  labels.subjects = study.subjects;
  const Labels back = parse_labels(write_labels(labels), "labels.csv");
  if (back.stimuli != labels.stimuli || back.subjects != labels.subjects)
    fail("the labels file does not read back", write_labels(labels));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  const std::string_view files(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    make(data[0], files);
  } catch (const Error& e) {
    check_refusal(e);
  }
  try {
    const Labels labels = parse_labels(files, "labels.csv");
    check_labels_fit(labels, "labels.csv", 20, 10);
  } catch (const Error& e) {
    check_refusal(e);
  }
  return 0;
}
