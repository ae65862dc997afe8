// The page on disk, written atomically.

#include <filesystem>
#include <system_error>

#include "html/html.h"
#include "writers/writers.h"

namespace talvoren::html {

void write_html(const result::RunResult& run, const std::string& path) {
  writers::write_file_atomically(path, html_page(run), "the web report");
}

void write_figures(const result::RunResult& run, const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw writers::WriteError("cannot make the folder of the figures \"" + dir + "\": " + ec.message());
  for (const FigureFile& f : figure_files(run))
    writers::write_file_atomically((std::filesystem::path(dir) / f.name).string(), f.svg, "the figure");
}

}  // namespace talvoren::html
