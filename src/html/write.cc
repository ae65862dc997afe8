// The page on disk, written atomically.

#include <filesystem>
#include <set>
#include <system_error>

#include "html/html.h"
#include "writers/writers.h"

namespace talvoren::html {

void write_html(const result::RunResult& run, const std::string& path) {
  writers::write_file_atomically(path, html_page(run), "the web report");
}

namespace {
// problem-P....svg: the names figure_files() gives.
bool is_figure(std::string_view name) {
  return name.starts_with("problem-") && name.ends_with(".svg") && name.find('/') == std::string_view::npos;
}
}  // namespace

const files::FolderKind kFiguresFolder{"the figures folder", "a figure", is_figure};

void write_figures(const result::RunResult& run, const std::string& dir) {
  std::vector<files::NamedText> texts;
  std::set<std::string> seen;
  for (FigureFile& f : figure_files(run)) {
    // Two charts under one name would leave one of them unwritten.
    if (!seen.insert(f.name).second) throw writers::WriteError("two figures of the run are both named \"" + f.name + "\"");
    texts.push_back({std::move(f.name), std::move(f.svg)});
  }
  writers::write_folder(dir, texts, kFiguresFolder);
}

}  // namespace talvoren::html
