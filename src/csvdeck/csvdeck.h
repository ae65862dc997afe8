// Decks from spreadsheets: reads CSV files of symmetric matrices, checks them
// completely, and writes the card deck that means exactly the same data,
// with a labels file that names the stimuli and subjects by number.
//
// The card deck stays the program's one input model: this subsystem is a
// client of the record engine and never runs a fit.
//
// CSV as spreadsheets write it:
//   - fields separated by a comma, a semicolon or a tab, either given or
//     detected from the first record (the most frequent of the three outside
//     quotes; a comma when none occurs);
//   - quoted fields ("..."), with a doubled quote standing for one quote and
//     delimiters and line ends kept inside the quotes;
//   - an optional UTF-8 byte-order mark, and LF, CR LF or lone CR line ends;
//   - a record whose fields are all empty (a blank line, ",,,") is skipped;
//   - unquoted fields are trimmed of blanks (and of tabs unless the tab is the
//     delimiter);
//   - with a semicolon or tab delimiter a number may use a decimal comma
//     ("1,5") when it holds no period.
//
// Two input shapes:
//   - Matrices: one file per subject, the subject named by the file's name
//     without its directory and extension. The header row holds the stimulus
//     names after a first cell that is ignored; every further row holds a
//     stimulus name and its row of the square matrix. Every file has the same
//     names in the same order, and every row the names of the header.
//   - Long table: one file whose header names the columns subject,
//     stimulus_1, stimulus_2 and value (in any order, any case). Subjects and
//     stimuli are numbered in order of first appearance (stimulus_1
//     before stimulus_2 within a row). Every unordered pair
//     of distinct stimuli is given once or more for every subject; repeats of
//     a pair (either way round) must agree.
//
// Values must be finite numbers that single precision can hold (values below
// its smallest denormal read as 0, -0 reads as 0). A matrix must be
// symmetric: (i, j) and (j, i) may differ by at most kSymmetryTolerance times
// the largest absolute value of that matrix; repeats of a pair in the long
// table by the same amount. The lower triangle (row i, column j < i) is the
// value kept, as the program itself keeps the lower triangle of a full
// matrix; in the long table the first occurrence of a pair is kept. The
// diagonal is data only for covariances; for the other kinds it may be empty
// and is not written.
//
// Every failure is an Error whose what() names the file and, where there is
// one, the line and the column (the field's number in its record, from 1);
// nothing is written before everything has been checked.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "result/result.h"

namespace talvoren::csvdeck {

// A failure of make-deck or of reading a labels file: bad input, bad options
// or a file that cannot be read or written. what() is one line without the
// program's name.
class Error : public InputError {
 public:
  explicit Error(const std::string& what) : InputError(what) {}
};

// An Error in an option's value alone, whatever the data (--dims 11,
// --seed 0, --iterations 10000, a title that no card holds): make-deck
// calls it a usage error (exit status 2).
class UsageError : public Error {
 public:
  using Error::Error;
};

// ---------------------------------------------------------------- CSV

struct CsvField {
  std::string text;     // unquoted and, when not quoted, trimmed
  int32_t line = 0;     // line of the file where the field begins, from 1
  int32_t column = 0;   // number of the field in its record, from 1
  bool quoted = false;
};

struct CsvRecord {
  int32_t line = 0;  // line where the record begins
  std::vector<CsvField> fields;
};

struct CsvTable {
  std::string file;  // the name used in messages
  char delimiter = ',';
  std::vector<CsvRecord> records;  // records of empty fields left out
};

// Parses the bytes of a CSV file. `delimiter` is ',', ';' or '\t', or 0 to
// detect it. An unterminated quoted field or text after a closing quote is an
// Error naming its place.
CsvTable parse_csv(std::string_view bytes, std::string file, char delimiter = 0);

// Reads and parses a file; an Error names the file when it cannot be read
// or holds more than kMaxCsvBytes.
CsvTable read_csv_file(const std::string& path, char delimiter = 0);

// The most a CSV data file and a labels file may hold: the reader stops
// there, so a device or a runaway file cannot fill the memory.
inline constexpr size_t kMaxCsvBytes = size_t{1} << 30;
inline constexpr size_t kMaxLabelsBytes = size_t{64} << 20;

// The bytes of the file `path`, at most `limit` of them; an Error names the
// file when it cannot be opened or read, or is longer (what: "a labels file").
std::string read_bounded(const std::string& path, size_t limit, std::string_view what);

// Reads a value field. `what` names the value for messages ("\"a\",\"b\"");
// an empty, non-numeric, non-finite or too large value is an Error naming
// the table's file and the field's place.
float parse_value(const CsvTable& table, const CsvField& field, std::string_view what);

// "FILE: line L, column C" (the column left out when 0).
std::string place(const std::string& file, int32_t line, int32_t column);

// A text of the input as a message shows it: in double quotes, with a CR,
// an LF, a tab or another control character written \r, \n, \t or \xNN,
// so that the message stays one line.
std::string quoted(std::string_view text);

// `s` with the ASCII capitals made small (names and headers compared
// without regard to case; other bytes as they are).
std::string lower(std::string s);

// ---------------------------------------------------------------- data

enum class Kind { Dissimilarities, Similarities, Distances, Correlations, Covariances };

// "dissimilarities", "similarities", ... and back.
std::optional<Kind> kind_from_name(std::string_view name);
std::string_view kind_name(Kind kind);

// The deck's IRDATA for a kind: dissimilarities 2, similarities 1, distances
// 3, correlations 4, covariances 5, all written as lower triangles (with the
// diagonal for covariances only). `normalize` gives -4 and -5, which scale
// every matrix to unit sum of squares; it is refused for the other kinds.
int32_t irdata_for(Kind kind, bool normalize);

// Largest relative difference allowed between (i, j) and (j, i).
inline constexpr double kSymmetryTolerance = 1e-6;

// The matrices of all subjects over the same stimuli.
struct Study {
  std::vector<std::string> stimuli;   // names, stimulus 1 first
  std::vector<std::string> subjects;  // names, subject 1 first
  // Subject k's (from 0) value of row i and column j (from 0) is
  // values[(k * n + i) * n + j] with n stimuli; the matrices are symmetric,
  // and the diagonal is 0 where the kind does not use it.
  std::vector<float> values;
  // Which cells were given (1) and which are missing (0), the same places;
  // empty: every cell was given. The values of missing cells are filled
  // (fill_missing) so that the deck is complete.
  std::vector<uint8_t> present;
  int64_t filled = 0;  // cells filled, each pair counted once per subject

  bool missing(int32_t k, int32_t i, int32_t j) const {
    const size_t n = stimuli.size();
    return !present.empty() &&
           !present[(static_cast<size_t>(k) * n + static_cast<size_t>(i)) * n + static_cast<size_t>(j)];
  }
  int32_t nstim() const { return static_cast<int32_t>(stimuli.size()); }
  int32_t nsub() const { return static_cast<int32_t>(subjects.size()); }
  float at(int32_t k, int32_t i, int32_t j) const {
    const size_t n = stimuli.size();
    return values[(static_cast<size_t>(k) * n + static_cast<size_t>(i)) * n + static_cast<size_t>(j)];
  }
};

// Whether a table is a long table (its header names the four columns).
bool is_long_table(const CsvTable& table);

// How spreadsheets lay out the matrix shape: columns before the names to
// leave out (an ID column, say), by count or by the header's name.
struct MatrixLayout {
  int32_t skip_columns = 0;  // the first N columns of every row
  std::string id_column;     // the column with this header name; empty: none
  // A pair given on both sides of the diagonal with two values: false
  // refuses the matrix as not symmetric; true takes the mean of the two.
  bool symmetrize_mean = false;
};

// The matrix shape: one table per subject, `subjects` naming them. As
// spreadsheets write them: after the columns `layout` leaves out, a delimiter
// after the last field of every row is no field; rows cut short after
// their last value have empty cells there; and a matrix whose cells above
// the diagonal are all empty (a lower triangle) or all below it (an upper
// triangle) is the symmetric matrix of the half given.
Study study_from_matrices(const std::vector<CsvTable>& tables,
                          const std::vector<std::string>& subjects, Kind kind, const MatrixLayout& layout = {});

// The long shape.
Study study_from_long_table(const CsvTable& table, Kind kind);

// Missing cells: an empty field, NA or NaN off the diagonal of a matrix
// (a pair given on one side of the diagonal only takes that value), or in
// the value column of the long table, or a pair of distinct stimuli that
// the long table does not give for a subject (at least half of all pairs
// must be given there). fill_missing refuses a subject whose cells are all
// missing, a stimulus without a value in any subject and given pairs that
// do not link every stimulus with every other (an Error naming `source`
// and the subject or stimulus); then fills every missing cell with the
// mean of that pair over the subjects who have it, or, when none has it,
// with the subject's mean, and counts them in `filled`.
void fill_missing(Study& study, const std::string& source);

// Reads the inputs of make-deck: one long table, or one matrix per file;
// missing cells filled.
Study read_study(const std::vector<std::string>& paths, Kind kind, char delimiter, const MatrixLayout& layout = {});

// A starting configuration: a header row, then one row per stimulus holding
// its name and its coordinates on dimensions 1 to `dims`. The rows may come
// in any order; every stimulus of the study appears once. The result holds
// dimension t's (from 0) coordinate of stimulus i at [t * nstim + i].
std::vector<float> start_from_table(const CsvTable& table, const Study& study, int32_t dims);

// ---------------------------------------------------------------- deck

struct DeckOptions {
  Kind kind = Kind::Dissimilarities;
  bool normalize = false;   // -4 / -5
  // 0: 3, or one fewer than the stimuli when they are fewer than 4 (n
  // stimuli span at most n - 1 dimensions); see with_dims.
  int32_t max_dims = 0;
  int32_t min_dims = 1;
  int32_t iterations = 50;  // ITMAX
  int32_t seed = 123;       // IRN of a random start (not 0)
  int32_t punch = 0;        // IPUNCH
  int32_t plot = 0;         // IPLOT
  std::string title;        // empty: a title naming the kind and the sizes
};

// The reals of the classic work array. A deck whose problem needs more
// is still written: the program runs it with a work array sized for it.
inline constexpr int64_t kWorkArray = 5000;

// The reals of the work array that a problem of `nsub` subjects and `nstim`
// stimuli in `max_dims` dimensions asks for (LY + LA + LAA, as the run
// computes them), in 64 bits.
int64_t storage_reals(int64_t nsub, int64_t nstim, int32_t max_dims);

// Checks that a problem of `nsub` subjects and `nstim` stimuli fits the
// deck's fields of four columns and, with `max_dims` dimensions (0: the
// least any problem needs), that its storage fits a 32-bit count.
void check_size(int64_t nsub, int64_t nstim, int32_t max_dims);

// `options` with max_dims 0 made the dimensions it stands for in `study`.
DeckOptions with_dims(const Study& study, DeckOptions options);

// Checks the options and the size of the problem against the deck's fields
// (four columns each) and a 32-bit count, and that MAXDIM is below the
// number of stimuli; an Error says what to change.
void check_problem(const Study& study, const DeckOptions& options);

// The deck's text (LF line ends): parameter cards, title card, data format
// card, data cards, the starting configuration when `start` is given (else
// the random start from the seed), and the end card. The data format card is
// the narrowest F format that reads every value back to the same float, or
// (5E16.9). Before it returns, the deck is read back through the record
// engine and every number compared bit for bit; a difference is an Error
// ("internal error: ...").
std::string write_deck(const Study& study, const DeckOptions& options,
                       const std::vector<float>* start);

// ---------------------------------------------------------------- labels

// The names of a deck's stimuli and subjects (the result model's record).
using Labels = result::Labels;

// The labels file beside a deck: the deck's path followed by ".labels.csv".
std::string labels_path(const std::string& deck_path);

// The labels file's text: the header "kind,number,name", a record
// "title,1,TITLE" when labels.title is given, then one record
// "stimulus,K,NAME" per stimulus and "subject,K,NAME" per subject (CR LF line
// ends, names quoted where CSV needs it); with groups, a fourth column
// "group", empty for the stimuli.
std::string write_labels(const Labels& labels);

// Reads a labels file. Numbers run from 1 to 9999, each at most once per
// kind; numbers left out have no label. A record of kind "title" (number 1)
// gives the deck's full title. A fourth column headed "group"
// gives subjects a group (any text; empty: none; a stimulus has none). An
// Error names the place of a fault.
Labels parse_labels(std::string_view bytes, std::string file);
// Reads at most kMaxLabelsBytes.
Labels read_labels(const std::string& path);

// Checks that the labels do not name more stimuli or subjects than the deck
// holds; an Error names the labels file.
void check_labels_fit(const Labels& labels, const std::string& file, int32_t nstim, int32_t nsub);

// ---------------------------------------------------------------- stimulus tables

// Values given per stimulus: a properties file (one column per property)
// or a target file (one column per hypothesised dimension). `rows`: the
// highest stimulus number given; values[(i - 1) x names.size() + c] for
// stimulus i and column c, NaN where the file gives no value.
struct StimulusValues {
  std::vector<std::string> names;
  int32_t rows = 0;
  std::vector<double> values;
};

// Reads a CSV file of values per stimulus. The header row names the
// columns: a first cell for the stimuli (any text), then one name per
// column, each non-empty and given once. Every further record begins with
// a stimulus, its name in `labels` (compared exactly) or, where no label
// has that name, its number 1 to 9999; each stimulus at most once. Its
// values follow in the header's order; an empty field, "NA", "NaN" or "."
// is a missing value, and a record may end early (the rest missing).
// `what` names the file's kind in messages ("properties file"), and
// `max_columns` (0: any) bounds the columns. An Error names the file, the
// line and the column of the first fault.
StimulusValues parse_stimulus_values(std::string_view bytes, std::string file, const Labels& labels,
                                     std::string_view what, size_t max_columns = 0);
// Reads at most kMaxCsvBytes.
StimulusValues read_stimulus_values(const std::string& path, const Labels& labels, std::string_view what,
                                    size_t max_columns = 0);

// ---------------------------------------------------------------- missing cells

// The missing-cells file beside a deck: the deck's path followed by
// ".missing.csv". Its header is "problem,subject,stimulus_1,stimulus_2",
// then one record per missing cell, numbers from 1 (stimulus_1 the larger;
// CR LF line ends). A run of the deck reads it to leave those cells out of
// the distance-based fit.
std::string missing_path(const std::string& deck_path);
// The file's text for the study's missing cells (problem 1).
std::string write_missing(const Study& study);
// Reads a missing-cells file (at most kMaxCsvBytes); the pair may come
// either way round. An Error names the place of a fault.
std::vector<result::MissingCell> parse_missing(std::string_view bytes, std::string file);
std::vector<result::MissingCell> read_missing(const std::string& path);

// ---------------------------------------------------------------- command

// The ASCII text of a UTF-8 title for the title card: letters with marks
// lose them (é e, ü u), a few letters become two (ß ss, æ ae, œ oe, þ th),
// typographic quotes, dashes and blanks their plain forms, and what has no
// transliteration '?'. An Error when `utf8` is not valid UTF-8.
std::string ascii_title(std::string_view utf8);

struct MakeDeckRequest {
  std::vector<std::string> inputs;  // data CSV files
  std::string output;               // the deck
  std::string start;                // starting configuration CSV, or empty
  char delimiter = 0;               // 0: detect
  MatrixLayout layout;              // of the matrix shape
  std::string full_title;           // the title in full for the labels file; empty: the card's
  // A CSV of the subjects' groups for the labels file: the header
  // subject,group, then a row per subject (its name or number); a subject
  // not listed is in no group. Empty: no groups.
  std::string groups;
  DeckOptions options;
};

// The groups of `subjects` from a groups table (see MakeDeckRequest::groups):
// one entry per subject, "" where none is given. An Error names the place of
// a subject that is not one of them, or that is given twice.
std::vector<std::string> groups_from_table(const CsvTable& table, const std::vector<std::string>& subjects);

struct MakeDeckResult {
  std::string deck, labels;  // the paths written; labels empty when the deck is no regular file
  std::string missing;       // the missing-cells file written; empty when no cell is missing
  int64_t filled = 0;        // cells filled in the deck
  int32_t nsub = 0, nstim = 0, irdata = 0;
  int64_t reals = 0;  // storage_reals of the problem: above kWorkArray it needs a larger work array
};

// Reads and checks everything, then writes the deck and its labels file,
// each through a temporary file renamed into place, so that a failure
// leaves any earlier deck as it was; deck and labels are put in place
// together (both new or both as they were). When cells are missing, the
// missing-cells file is put in place before them; when none is, a
// missing-cells file left beside the deck by an earlier make-deck is
// removed once the deck is in place. A deck that is a device or a
// pipe (-o /dev/null) gets no labels file. An output that is one of the inputs
// (the same file, by device and inode) is refused before anything is read.
MakeDeckResult make_deck(const MakeDeckRequest& request);

}  // namespace talvoren::csvdeck
