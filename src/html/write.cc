// The page on disk, written atomically.

#include "html/html.h"
#include "writers/writers.h"

namespace talvoren::html {

void write_html(const result::RunResult& run, const std::string& path) {
  writers::write_file_atomically(path, html_page(run), "the web report");
}

}  // namespace talvoren::html
