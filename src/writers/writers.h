// Writers: the result of a run (result::RunResult) as files for today's
// tools. They are front ends: they read the result model only, never
// recompute a number and never parse the report.
//
// Reals are written in the shortest form that reads back to the same float
// (std::to_chars on the float). The trust diagnostics (congruences, core
// consistency, bootstrap summaries), which the result model holds as
// doubles, are written in the shortest form that reads back to the same
// double. A value that is not a finite number, or one the result model
// leaves empty, never appears as NaN or Infinity: JSON writes null, CSV an
// empty field.
//
// Every file is written atomically: the text goes to a temporary file in the
// same folder, is flushed to disk and then renamed over the final name, so a
// failure or a crash never leaves a half-written file under that name (an
// older file of that name stays as it was until the rename).
#pragma once

#include <array>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "files/files.h"
#include "result/result.h"

namespace talvoren::writers {

// A file of a writer could not be written. what() names the file and the
// system's reason, e.g. "writing the JSON result \"out/r.json\": No space
// left on device".
class WriteError : public Error {
 public:
  explicit WriteError(const std::string& what) : Error(Kind::Refusal, what) {}
};

// The version of the JSON document's layout (its "version" field). The
// schema is docs/result.schema.json.
inline constexpr int kJsonVersion = 1;

// The JSON document of a run: UTF-8 text ending in a line feed.
//
// The title card's bytes are kept without loss: "title" is an object with
// "text" and "encoding". When the bytes are valid UTF-8, "text" is that text
// and "encoding" is "utf-8"; otherwise every byte b is the character U+00b
// in "text" and "encoding" is "latin-1". Messages (report and console) and
// the names of the labels are written with any byte sequence that is not
// UTF-8 replaced by U+FFFD.
//
// "labels" holds run.labels: "stimuli" and "subjects", the name of number k
// at index k - 1 and null for a number without a name; both arrays are empty
// when the run has no labels. They name the stimuli and subjects of every
// problem by number.
//
// The trust in a solution is written where the result model holds it:
// every pass has "triple_products" (an array, empty below two dimensions,
// without a solution, or when the run stopped in the pass's plots),
// "core_consistency" and "bootstrap"; every problem has
// "starts" and "split_half". A part the run did not compute (no many
// starts, no bootstrap, no split halves asked for, or a pass without a
// solution) is null, never left out, so that a reader finds every key in
// every document of this writer. So is the interpretation of every pass:
// "stress_per_point", "private_spaces", "property_fits" (an array),
// "permutation" and "target", its doubles written as the diagnostics' are. Documents written before these keys were
// added leave them out and stay valid under the same version.
std::string json_document(const result::RunResult& run);

// Writes json_document(run) to `path` atomically. Throws WriteError.
void write_json(const result::RunResult& run, const std::string& path);

// The files of the CSV tables, in the order they are written.
inline constexpr std::array<std::string_view, 30> kCsvTables = {
    "history.csv",           "weights.csv",           "stimuli.csv",
    "variance.csv",          "subject_correlations.csv", "triple_products.csv",
    "core_consistency.csv",  "starts.csv",            "bootstrap_stability.csv",
    "bootstrap_stimuli.csv", "bootstrap_ellipses.csv", "bootstrap_weights.csv",
    "split_half.csv",        "distance_fit.csv",      "distance_fit_subjects.csv",
    "stress.csv",            "stress_subjects.csv",   "stress_weights.csv",
    "stress_stimuli.csv",    "stress_cells.csv",      "cross_validation.csv",
    "cross_validation_folds.csv", "weights_at_bound.csv", "property_fits.csv",
    "property_directions.csv", "stress_per_point.csv", "private_spaces.csv",
    "permutation.csv",       "target.csv",         "stress_starts.csv"};

// Writes the tidy CSV tables of the run into the folder `dir` (created when
// missing, with its parents), in the order of kCsvTables: history.csv,
// weights.csv, stimuli.csv, variance.csv and subject_correlations.csv, and
// the tables of the trust in the solution:
//   triple_products.csv     one row per pass and pair of dimensions
//   core_consistency.csv    one row per pass with a solution
//   starts.csv              one row per start of a problem's first pass
//   bootstrap_stability.csv one row per bootstrapped pass and dimension,
//                           with the pass's resamples asked for and fitted
//   bootstrap_stimuli.csv   one row per stimulus and dimension
//   bootstrap_ellipses.csv  one row per stimulus and pair of dimensions
//   bootstrap_weights.csv   one row per subject and dimension
//   cross_validation.csv    one row per cross-validated pass: the mean and
//                           standard error of the prediction error, the
//                           equal-distance baseline, whether it is the DIM
//                           chosen and whether the data showed structure
//   cross_validation_folds.csv  one row per cross-validated pass and fold
//   weights_at_bound.csv    with non-negative weights, one row per weight of
//                           a solution held at zero
//   split_half.csv          one row per pass and dimension
// and of the interpretation of the solution (see result.h):
//   property_fits.csv       one row per pass and property (--properties): its
//                           stimuli with a value, R, intercept, permutations
//                           and p-value
//   property_directions.csv one row per pass, property and dimension: the
//                           regression weight and the direction cosine
//   stress_per_point.csv    one row per pass, fit ("als": from the distance
//                           agreement; "stress": the stress fit's) and
//                           stimulus: its share of the misfit in percent
//   private_spaces.csv      one row per pass, subject, stimulus and
//                           dimension: the private space's coordinate
//   permutation.csv         one row per pass tested (--permutations): the
//                           statistic, observed value, p-value and the null
//                           quantiles q01 .. q99
//   target.csv              one row per pass and fitted dimension (--target):
//                           the matched target dimension, sign, congruence,
//                           and the overall congruence
// and of the distance-based fit (see result.h):
//   distance_fit.csv        one row per pass with a solution: stress-1 and
//                           correlation of its distances, all subjects
//   distance_fit_subjects.csv  the same per pass and subject
//   stress.csv              one row per pass with a stress fit asked for:
//                           transform, ties, iterations, ending, stress-1,
//                           or only `refused` saying why it was not made
//   stress_subjects.csv     stress-1 per pass and subject
//   stress_starts.csv       one row per pass with a stress fit and start:
//                           its kind (solution, classical, random), its
//                           iterations, ending and stress-1, whether it was
//                           kept, and the starts near the best
//   stress_weights.csv      the stress solution's weights, stress_stimuli.csv
//                           its coordinates (as weights.csv, stimuli.csv)
//   stress_cells.csv        one row per pass, subject and pair i > j: the
//                           dissimilarity, the model distance and the
//                           disparity (dissimilarity and disparity empty
//                           where the cell is missing)
// Every table is written by every run, with its header row even when the
// run has no rows for it (no bootstrap asked for, say), so that a script
// reads the same files with the same columns from every run. Every row
// names its problem, pass and DIM (starts: pass 1, the first pass); a header
// row comes first; records end in CR LF and fields are quoted when they hold
// a comma, a quote or a line end, or begin or end with a blank (RFC 4180).
// The tables per subject or stimulus (weights, stimuli, subject
// correlations and the bootstrap's stimuli, ellipses and weights) have a
// "name" column after the number of the subject or stimulus: its name in
// run.labels, empty when it has none. Names are written as the labels hold
// them (UTF-8 as given, no byte-order mark). Truth values are "true" and
// "false"; a value the result model leaves empty is an empty field.
// The tables are a set: every one is written whole under a temporary name
// before any is put in place, so a failure (a full disk) leaves all the
// earlier tables as they were. A folder that does not exist yet is made
// under a temporary name beside it and renamed into place with all its
// tables. Throws WriteError.
void write_csv(const result::RunResult& run, const std::string& dir);

// The texts of write_csv in memory: the name of every file and its CSV text,
// in the order write_csv writes them.
struct CsvFile {
  std::string name;  // "history.csv"
  std::string text;
};
std::vector<CsvFile> csv_tables(const result::RunResult& run);

// Free text (a name, a group, a message) as a CSV table holds it, before
// the table's quoting: safe for a spreadsheet. A cell beginning with =, +,
// - or @ (or a tab or a carriage return) would be run by a spreadsheet as a
// formula, so it gets a leading apostrophe, the spreadsheets' own mark of a
// text cell; bytes that are not UTF-8 and NUL become U+FFFD, so that every
// table is valid UTF-8.
std::string csv_text(std::string_view s);

// The shortest text that reads back to `v` exactly ("0.5", "-1.25e-07");
// empty when v is not finite.
std::string format_real(float v);

// The shortest text that reads back to the double `v` exactly; empty when v
// is not finite.
std::string format_double(double v);

// The CSV folder as a folder written whole: it owns the names of kCsvTables.
extern const files::FolderKind kCsvFolder;

// Replaces the folder `dir` by one holding exactly `files`
// (files::write_whole_folder); `kind` names it in the messages:
//   refusing to replace the CSV folder "DIR": it holds "x", which is not ...
//   cannot make the CSV folder "DIR": REASON
//   writing the CSV folder "DIR": REASON (a full disk, a file too large)
//   putting the CSV folder "DIR" in place: REASON
// Throws WriteError.
void write_folder(const std::string& dir, std::span<const files::NamedText> files, const files::FolderKind& kind);

// Writes `contents` to `path` atomically (see above). `what` names the file
// in the error message ("the JSON result"). Throws WriteError.
void write_file_atomically(const std::string& path, std::string_view contents, std::string_view what);

}  // namespace talvoren::writers
