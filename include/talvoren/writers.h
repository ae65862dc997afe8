// TALVOREN as a library: the writers of a result. The files the command
// line writes with --json, --csv, --html and --figures, written from a
// result::RunResult (Output::result of run_deck() or fit()) by the same
// code: the same result gives the same bytes as the program's files of
// the same run.
//
// This header brings in <talvoren/result.h> and <talvoren/error.h>, and
// otherwise only the C++20 standard library.
//
// Conventions of every call:
//   - A writer reads the result only, never computes a number and never
//     changes it. Besides the numbers it writes what the result holds
//     about the run: result.labels (the names of the stimuli and subjects,
//     the subjects' groups, the full title, whether the plots write the
//     names beside their points) and result.provenance (the version, the
//     files read and the options in force; the command line fills it, and
//     run_deck() and fit() leave it empty, so that a program records its
//     own). Set them on the result before writing; nothing else changes
//     what a writer writes.
//   - Reals are written in the shortest form that reads back to the same
//     float (doubles of the diagnostics: to the same double); a value that
//     is not finite or is left empty is null in JSON and an empty CSV field.
//   - A file is written whole or not at all: the text goes to a temporary
//     file beside it, is flushed and renamed over the name, so a failure
//     (a full disk) leaves an earlier file of that name as it was (a
//     symbolic link under the name is replaced by the file, not followed;
//     a device or a pipe is written in place). A
//     folder (the CSV tables, the figures) is replaced as a whole: it is
//     written beside the old one under a temporary name and swapped in, and
//     a folder that holds a file the writer does not own (anything but its
//     tables or figures) is refused, never emptied.
//   - A write that fails throws WriteError naming the file and the
//     system's reason; only std::bad_alloc escapes otherwise.
//   - Nothing is kept between calls: writers may run at once in different
//     threads, on one result too, each writing files of its own.
#pragma once

#include <string>
#include <vector>

#include "talvoren/error.h"
#include "talvoren/result.h"

namespace talvoren {

// A file or folder of a writer could not be written; what() names it and
// says why, e.g. "writing the JSON result \"out/r.json\": No space left on
// device". Its kind() is Error::Kind::Refusal.
class WriteError : public Error {
 public:
  explicit WriteError(const std::string& what) : Error(Kind::Refusal, what) {}
};

// ---------------------------------------------------------------------------
// The JSON document (--json), laid out by docs/result.schema.json.

// The version of the document's layout, its "version" field.
inline constexpr int kJsonVersion = 1;

// The document of `result`: UTF-8 text ending in a line feed. Every key of
// the layout is present in every document (null where the run computed
// nothing); the title card's bytes are kept without loss.
std::string json_document(const result::RunResult& result);

// Writes json_document(result) to the file `path` (see the conventions).
// Throws WriteError.
void write_json(const result::RunResult& result, const std::string& path);

// ---------------------------------------------------------------------------
// The CSV tables (--csv): tidy tables, one file each, records ending in
// CR LF, fields quoted as RFC 4180 has them, free text made safe for a
// spreadsheet. Every run writes every table, with its header row even when
// it has no rows, so that a script reads the same files with the same
// columns from every run. docs/reference.md lists the tables and columns.

struct CsvTable {
  std::string name;  // "history.csv"
  std::string text;
};

// The tables of `result` in the order write_csv writes them.
std::vector<CsvTable> csv_tables(const result::RunResult& result);

// Replaces the folder `folder` (made with its parents when missing) by one
// holding exactly csv_tables(result). A reader of the folder sees all of
// this run's tables or all of the earlier run's. A folder holding anything
// but the tables is refused. Throws WriteError.
void write_csv(const result::RunResult& result, const std::string& folder);

// ---------------------------------------------------------------------------
// The web report (--html) and its figures (--figures).

// The report of `result`: one self-contained HTML page (inline style,
// inline SVG figures, one inline script that links the views; nothing to
// fetch), UTF-8 text ending in a line feed.
std::string html_page(const result::RunResult& result);

// Writes html_page(result) to the file `path` (see the conventions).
// Throws WriteError.
void write_html(const result::RunResult& result, const std::string& path);

// Every figure of the page as an SVG file of its own, drawn from its
// presentation attributes alone, named problem-P[-dim-D]-KIND[-TAIL].svg as
// the page's download links name it.
struct Figure {
  std::string name;  // "problem-1-dim-2-stimulus-space-dims-1-2.svg"
  std::string svg;
};
std::vector<Figure> figure_files(const result::RunResult& result);

// Replaces the folder `folder` (made when missing) by one holding exactly
// figure_files(result), as write_csv replaces its folder; a folder holding
// anything but problem-*.svg files is refused. Throws WriteError.
void write_figures(const result::RunResult& result, const std::string& folder);

}  // namespace talvoren
