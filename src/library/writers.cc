// The public writers (include/talvoren/writers.h): the writers of the
// command line's result files, their refusals as the public WriteError.
#include "talvoren/writers.h"

#include <string>
#include <utility>
#include <vector>

#include "html/html.h"
#include "writers/writers.h"

namespace talvoren {
namespace {

// The build stops if the two constants differ, so the version callers read from the public header
// is the one the internal writers use.
static_assert(kJsonVersion == writers::kJsonVersion);

// Runs a writer of the subsystems; their refusals become the public type.
template <typename Write>
void refused_as_public(Write write) {
  // Only writers::WriteError is translated, and only its text is carried over; other exceptions,
  // such as a failed allocation, reach the caller unchanged.
  try {
    write();
  } catch (const writers::WriteError& e) {
    throw WriteError(e.what());
  }
}

}  // namespace

// Returns the document as text without going through refused_as_public(), so an exception raised
// here keeps its own type.
std::string json_document(const result::RunResult& result) { return writers::json_document(result); }

void write_json(const result::RunResult& result, const std::string& path) {
  // Capturing by reference is enough because the lambda runs before this call returns.
  refused_as_public([&] { writers::write_json(result, path); });
}

std::vector<CsvTable> csv_tables(const result::RunResult& result) {
  std::vector<CsvTable> out;
  // The name and text are moved out of each returned table rather than copied, and the tables keep
  // their order.
  for (writers::CsvFile& f : writers::csv_tables(result)) out.push_back({std::move(f.name), std::move(f.text)});
  return out;
}

void write_csv(const result::RunResult& result, const std::string& folder) {
  refused_as_public([&] { writers::write_csv(result, folder); });
}

std::string html_page(const result::RunResult& result) { return html::html_page(result); }

void write_html(const result::RunResult& result, const std::string& path) {
  // The HTML and figure writers share the translation used for JSON and CSV, so a WriteError of
  // the writers subsystem looks the same to callers from all four.
  refused_as_public([&] { html::write_html(result, path); });
}

std::vector<Figure> figure_files(const result::RunResult& result) {
  std::vector<Figure> out;
  for (html::FigureFile& f : html::figure_files(result)) out.push_back({std::move(f.name), std::move(f.svg)});
  return out;
}

void write_figures(const result::RunResult& result, const std::string& folder) {
  refused_as_public([&] { html::write_figures(result, folder); });
}

}  // namespace talvoren
