// The two input shapes, checked completely before a deck is written.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <unordered_map>

#include "csvdeck/csvdeck.h"

namespace talvoren::csvdeck {
namespace {

// A cell of the diagonal of a kind that does not use it: empty or a number,
// which is ignored; text or a number that is not finite is an error naming
// the cell, as a slip in the data would be.
void unused_diagonal(const CsvTable& t, const CsvField& field, const std::string& what) {
  // Spaces and tabs alone count as empty. parse_value is called for the error it may throw; its
  // result is dropped.
  if (field.text.find_first_not_of(" \t") == std::string::npos) return;
  parse_value(t, field, what);
}

std::string quote(std::string_view s) { return quoted(s); }

std::string pair(std::string_view a, std::string_view b) { return quote(a) + "," + quote(b); }

std::string number(float v) {
  char buf[32];
  // Without a precision, to_chars gives the shortest text that reads back as the same float, so a
  // message shows 0.1 and not the digits of its double.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string plural(int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string tolerance_text() {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, kSymmetryTolerance);
  return std::string(buf, r.ptr);
}

// The tolerance is relative to the largest magnitude the caller found, and the comparison is
// strict: where all values are 0, equal zeros still agree.
bool differ(float a, float b, double largest) {
  return std::fabs(static_cast<double>(a) - static_cast<double>(b)) > kSymmetryTolerance * largest;
}

// An empty field, NA or NaN (any case, quoted or not): a missing cell.
bool missing_text(const CsvField& f) {
  const std::string t = lower(f.text);
  return t.empty() || t == "na" || t == "nan";
}

// The stimulus names of a matrix's header row.
std::vector<std::string> header_names(const CsvTable& t) {
  const CsvRecord& h = t.records.front();
  std::vector<std::string> names;
  // Maps a name to the column it was first seen in, so that the error for a repeat can point back
  // to it.
  std::unordered_map<std::string, int32_t> seen;
  // Starts after the corner field, which is not looked at and may hold any text.
  for (size_t c = 1; c < h.fields.size(); ++c) {
    const CsvField& f = h.fields[c];
    if (f.text.empty()) throw Error(place(t.file, f.line, f.column) + ": the stimulus name is empty");
    auto [it, fresh] = seen.emplace(f.text, f.column);
    if (!fresh)
      throw Error(place(t.file, f.line, f.column) + ": stimulus " + quote(f.text) + " is named twice (also column " +
                  std::to_string(it->second) + ")");
    names.push_back(f.text);
  }
  return names;
}

}  // namespace

// Compares with kind_name's own spellings, exactly and with case. A new kind must be added to this
// list as well as to the switch below, or its name is not recognised.
std::optional<Kind> kind_from_name(std::string_view name) {
  for (Kind k : {Kind::Dissimilarities, Kind::Similarities, Kind::Distances, Kind::Correlations, Kind::Covariances})
    if (kind_name(k) == name) return k;
  return std::nullopt;
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Dissimilarities: return "dissimilarities";
    case Kind::Similarities: return "similarities";
    case Kind::Distances: return "distances";
    case Kind::Correlations: return "correlations";
    case Kind::Covariances: return "covariances";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

// The sign carries normalize: the normalized form of correlations or covariances has the negated
// code. The other kinds have no such form and are refused before the switch.
int32_t irdata_for(Kind kind, bool normalize) {
  if (normalize && kind != Kind::Correlations && kind != Kind::Covariances)
    throw Error("--normalize applies to correlations and covariances only; " + std::string(kind_name(kind)) +
                " are always scaled to unit sum of squares");
  switch (kind) {
    case Kind::Dissimilarities: return 2;
    case Kind::Similarities: return 1;
    case Kind::Distances: return 3;
    case Kind::Correlations: return normalize ? -4 : 4;
    case Kind::Covariances: return normalize ? -5 : 5;
  }
  return 2;
}

// Computed in 64 bits, so that a need beyond 32 bits can be seen and reported by check_size. For 2
// subjects, 4 stimuli and 2 dimensions: ly is 2 * 10 = 20, la is the larger of 3 * 4 * 2 = 24 and
// 16, and the last term is 4 * 2 = 8, in all 52.
int64_t storage_reals(int64_t nsub, int64_t nstim, int32_t max_dims) {
  const int64_t ly = nsub * (nstim * (nstim + 1) / 2);
  const int64_t nmax = std::max(nsub, nstim);
  const int64_t la = std::max<int64_t>(3 * nmax * max_dims, nstim * nstim);
  return ly + la + nmax * max_dims;
}

// The readers below pass max_dims 0, as the dimensions are not known to them; that tests the part
// of the storage which the data alone require, and the message then leaves the dimensions out.
void check_size(int64_t nsub, int64_t nstim, int32_t max_dims) {
  constexpr int32_t most = result::DeckLimits::field_max;
  if (nstim > most)
    throw Error(plural(nstim, "stimulus", "stimuli") + ": a deck holds at most " + std::to_string(most));
  if (nsub > most) throw Error(plural(nsub, "subject", "subjects") + ": a deck holds at most " + std::to_string(most));
  // Comes after the two limits, so the products are formed from counts already known to be
  // bounded.
  const int64_t need = storage_reals(nsub, nstim, max_dims);
  if (need > std::numeric_limits<int32_t>::max())
    throw Error(plural(nsub, "subject", "subjects") + " x " + plural(nstim, "stimulus", "stimuli") +
                (max_dims > 0 ? " in " + plural(max_dims, "dimension", "dimensions") : std::string()) + " need " +
                std::to_string(need) + " reals of storage, more than a 32-bit count holds");
}

// Two of the four columns are enough to choose the shape. A table that lacks a stimulus column is
// thus still read as a long table, and study_from_long_table can name the column that is absent.
bool is_long_table(const CsvTable& table) {
  if (table.records.empty()) return false;
  bool subject = false, value = false;
  for (const CsvField& f : table.records.front().fields) {
    const std::string n = lower(f.text);
    subject = subject || n == "subject";
    value = value || n == "value";
  }
  return subject && value;
}

namespace {

// A quoted empty field is not blank here: the quotes show that it was written as a cell, not left
// by a trailing delimiter.
bool blank(const CsvField& f) { return !f.quoted && f.text.find_first_not_of(" \t") == std::string::npos; }

// A matrix table as a spreadsheet writes it, in the shape read below: the
// columns the layout leaves out removed, a trailing delimiter dropped, rows
// cut short filled with empty cells.
CsvTable spreadsheet_table(CsvTable t, const MatrixLayout& layout) {
  if (t.records.empty()) return t;
  // SIZE_MAX stands for no column to drop; it is below no row's field count, so the erase in the
  // loop is then skipped.
  size_t drop_at = SIZE_MAX;
  if (!layout.id_column.empty()) {
    const CsvRecord& head = t.records.front();
    for (size_t c = 0; c < head.fields.size() && drop_at == SIZE_MAX; ++c)
      if (head.fields[c].text == layout.id_column) drop_at = c;
    if (drop_at == SIZE_MAX)
      throw Error(place(t.file, head.line, 0) + ": the header has no column " + quote(layout.id_column) +
                  " (--id-column)");
  }
  for (CsvRecord& r : t.records) {
    // The named column goes first, so skip_columns counts what remains: with the header ID,a,b,c,
    // dropping ID and skipping 1 leaves b,c. The same position is removed from the data rows,
    // which keeps them in line with the header.
    if (drop_at < r.fields.size()) r.fields.erase(r.fields.begin() + static_cast<std::ptrdiff_t>(drop_at));
    // A negative count is taken as 0, and a row shorter than the count is emptied instead of
    // erased past its end.
    const size_t skip = std::min(r.fields.size(), static_cast<size_t>(std::max(layout.skip_columns, 0)));
    r.fields.erase(r.fields.begin(), r.fields.begin() + static_cast<std::ptrdiff_t>(skip));
  }
  CsvRecord& head = t.records.front();
  // A header of two fields keeps its blank one, so that header_names can report the empty stimulus
  // name.
  if (head.fields.size() > 2 && blank(head.fields.back())) head.fields.pop_back();
  const size_t width = head.fields.size();
  for (size_t i = 1; i < t.records.size(); ++i) {
    CsvRecord& r = t.records[i];
    // Takes off one surplus blank field at most. Any further surplus stays, and
    // study_from_matrices refuses the row by its length.
    if (r.fields.size() == width + 1 && blank(r.fields.back())) r.fields.pop_back();
    // A row cut short after its last value (a lower triangle's row i holds
    // i values): its other cells are empty.
    if (!r.fields.empty() && r.fields.size() < width && i <= r.fields.size()) {
      const int32_t line = r.fields.back().line;
      while (r.fields.size() < width) {
        CsvField f;
        // A filler cell takes the line of the row's last real field, so an error about it still
        // has a place to name.
        f.line = line;
        f.column = static_cast<int32_t>(r.fields.size()) + 1;
        r.fields.push_back(f);
      }
    }
  }
  return t;
}

}  // namespace

// Takes one table per subject, with subjects in the same order as input. The first table fixes the
// stimuli and their order, and later headers must repeat them exactly. A table is reshaped,
// checked for shape, read into a scratch matrix, settled between its two halves, tested for
// symmetry and only then appended to the study.
Study study_from_matrices(const std::vector<CsvTable>& input, const std::vector<std::string>& subjects, Kind kind,
                          const MatrixLayout& layout) {
  if (input.empty()) throw Error("no data file: at least 1 subject is needed");
  const bool diagonal = kind == Kind::Covariances;
  Study st;
  st.subjects = subjects;
  bool marked = false;  // a missing cell seen: st.present holds the subjects so far
  for (size_t k = 0; k < input.size(); ++k) {
    // Works on a reshaped copy. The fields that remain keep the line and column they were read
    // with, so errors point into the file as written even when columns were removed.
    const CsvTable t = spreadsheet_table(input[k], layout);
    const std::vector<CsvTable>& tables = input;
    if (t.records.empty()) throw Error(t.file + ": the file holds no rows");
    const CsvRecord& head = t.records.front();
    std::vector<std::string> names = header_names(t);
    if (k == 0) {
      if (names.size() < 2)
        throw Error(place(t.file, head.line, 0) + ": the header names " +
                    plural(static_cast<int64_t>(names.size()), "stimulus", "stimuli") + "; at least 2 are needed");
      // Refuses an oversized study before the n * n scratch arrays are allocated.
      check_size(static_cast<int64_t>(tables.size()), static_cast<int64_t>(names.size()), 0);
      st.stimuli = names;
    } else if (names != st.stimuli) {
      const std::string& first = tables.front().file;
      if (names.size() != st.stimuli.size())
        throw Error(place(t.file, head.line, 0) + ": the header names " +
                    plural(static_cast<int64_t>(names.size()), "stimulus", "stimuli") + " where " + first +
                    " names " + std::to_string(st.stimuli.size()));
      for (size_t c = 0; c < names.size(); ++c)
        if (names[c] != st.stimuli[c])
          throw Error(place(t.file, head.line, head.fields[c + 1].column) + ": the header names " + quote(names[c]) +
                      " where " + first + " has " + quote(st.stimuli[c]));
    }
    const size_t n = st.stimuli.size();
    const size_t rows = t.records.size() - 1;
    if (rows != n) {
      if (rows > n)
        throw Error(place(t.file, t.records[n + 1].line, 0) + ": a row more than the header's " +
                    plural(static_cast<int64_t>(n), "stimulus", "stimuli") + ": the matrix is not square");
      throw Error(t.file + ": " + plural(static_cast<int64_t>(rows), "row", "rows") + " of data where the header names " +
                  plural(static_cast<int64_t>(n), "stimulus", "stimuli") + ": the matrix is not square");
    }
    // cell(i, j): the field of row i, column j.
    auto cell = [&](size_t i, size_t j) -> const CsvField& { return t.records[i + 1].fields[j + 1]; };
    // Must finish before the first call of cell(), which indexes without checking: after this loop
    // all n rows are known to have n + 1 fields.
    for (size_t i = 0; i < n; ++i) {
      const CsvRecord& r = t.records[i + 1];
      if (r.fields.front().text != st.stimuli[i])
        throw Error(place(t.file, r.line, 1) + ": the row is named " + quote(r.fields.front().text) +
                    " where the header has " + quote(st.stimuli[i]) + " in place " + std::to_string(i + 1));
      if (r.fields.size() != n + 1)
        throw Error(place(t.file, r.line, 0) + ": the row of " + quote(st.stimuli[i]) + " has " +
                    plural(static_cast<int64_t>(r.fields.size() - 1), "value", "values") + " where the header names " +
                    plural(static_cast<int64_t>(n), "stimulus", "stimuli") + ": the matrix is not square");
    }
    // One half left empty (a triangle) is the other half's: every pair is
    // given on one side, which the pairs given on one side only take below.
    std::vector<float> m(n * n, 0.0f);
    // Starts as all given, and the loop below clears off-diagonal cells alone, so the diagonal
    // stays marked as present even for kinds that ignore its value.
    std::vector<uint8_t> given(n * n, 1);
    double largest = 0.0;
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) {
        if (i == j && !diagonal) {
          unused_diagonal(t, cell(i, j), pair(st.stimuli[i], st.stimuli[j]));
          continue;
        }
        // A diagonal cell of covariances does not pass through here: it goes to parse_value and is
        // never recorded as missing.
        if (i != j && missing_text(cell(i, j))) {
          given[i * n + j] = 0;
          continue;
        }
        const float v = parse_value(t, cell(i, j), pair(st.stimuli[i], st.stimuli[j]));
        m[i * n + j] = v;
        // Ignored diagonal values do not get this far, so they cannot widen the tolerance of the
        // symmetry test.
        largest = std::max(largest, std::fabs(static_cast<double>(v)));
      }
    // A pair given on one side of the diagonal only is that value; given on
    // neither side, the cell is missing.
    bool any_missing = false;
    // With 3 above the diagonal and nothing below, both cells become 3 and both count as given.
    // This has to come before the mean, which would otherwise average 3 with the 0 of the empty
    // cell and store 1.5.
    for (size_t i = 1; i < n; ++i)
      for (size_t j = 0; j < i; ++j) {
        if (!given[i * n + j] && given[j * n + i]) m[i * n + j] = m[j * n + i];
        if (given[i * n + j] && !given[j * n + i]) m[j * n + i] = m[i * n + j];
        const bool present = given[i * n + j] || given[j * n + i];
        given[i * n + j] = given[j * n + i] = present ? 1 : 0;
        any_missing = any_missing || !present;
      }
    // present stays empty while all matrices are complete. The first gap marks the k subjects
    // before it as complete: with 3 stimuli and the gap in the third file, 18 ones go in ahead of
    // that file's 9 flags.
    if (any_missing && !marked) {
      st.present.assign(k * n * n, 1);
      marked = true;
    }
    if (marked) st.present.insert(st.present.end(), given.begin(), given.end());
    // Two values of one pair: their mean when asked for, in double.
    if (layout.symmetrize_mean)
      for (size_t i = 1; i < n; ++i)
        for (size_t j = 0; j < i; ++j)
          m[i * n + j] = m[j * n + i] =
              static_cast<float>((static_cast<double>(m[i * n + j]) + static_cast<double>(m[j * n + i])) / 2.0);
    // Passes at once for pairs just averaged, copied from one side or missing on both, since their
    // two halves are equal.
    for (size_t i = 1; i < n; ++i)
      for (size_t j = 0; j < i; ++j)
        if (differ(m[i * n + j], m[j * n + i], largest)) {
          // Two halves can differ only when both were given, so neither of these cells is a filler
          // and both places exist in the file.
          const CsvField& up = cell(j, i);
          const CsvField& lo = cell(i, j);
          throw Error(place(t.file, up.line, up.column) + ": " + pair(st.stimuli[j], st.stimuli[i]) + " is " +
                      number(m[j * n + i]) + " but " + pair(st.stimuli[i], st.stimuli[j]) + " (line " +
                      std::to_string(lo.line) + ", column " + std::to_string(lo.column) + ") is " +
                      number(m[i * n + j]) + ": the matrix is not symmetric within " + tolerance_text() +
                      " of its largest value " + number(static_cast<float>(largest)) +
                      " (--symmetrize mean takes the mean of the two halves)");
        }
    // Each subject's matrix is stored once its file has been checked, so the
    // memory grows with the data actually read, never with what a header
    // alone claims.
    st.values.resize((k + 1) * n * n, 0.0f);
    // Taken after the resize, which may move the buffer. The value below the diagonal is written
    // to both halves, so the stored matrix is exactly symmetric even where the file's halves
    // differed within the tolerance.
    float* out = &st.values[k * n * n];
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j <= i; ++j) out[i * n + j] = out[j * n + i] = m[i * n + j];
  }
  return st;
}

// Reads one value per row for a subject and a pair of stimuli. Rows are first kept as a list, then
// indexed by pair to settle repeats and count gaps, and spread into dense matrices last. Subjects
// and stimuli are numbered in the order in which they first appear.
Study study_from_long_table(const CsvTable& t, Kind kind) {
  static const char* const kColumns[] = {"subject", "stimulus_1", "stimulus_2", "value"};
  if (t.records.empty()) throw Error(t.file + ": the file holds no rows");
  const CsvRecord& head = t.records.front();
  // Where each of the four columns stands, so they may come in any order: the header
  // value,subject,stimulus_1,stimulus_2 gives 1, 2, 3, 0.
  int32_t col[4] = {-1, -1, -1, -1};
  for (size_t c = 0; c < head.fields.size(); ++c) {
    const CsvField& f = head.fields[c];
    const std::string n = lower(f.text);
    int32_t which = -1;
    for (int32_t w = 0; w < 4; ++w)
      if (n == kColumns[w]) which = w;
    if (which < 0)
      throw Error(place(t.file, f.line, f.column) + ": unknown column " + quote(f.text) +
                  "; a long table has the columns subject, stimulus_1, stimulus_2 and value");
    if (col[which] >= 0) throw Error(place(t.file, f.line, f.column) + ": the column " + quote(f.text) + " is named twice");
    col[which] = static_cast<int32_t>(c);
  }
  for (int32_t w = 0; w < 4; ++w)
    if (col[w] < 0) throw Error(place(t.file, head.line, 0) + ": the header has no column " + quote(kColumns[w]));

  const bool diagonal = kind == Kind::Covariances;
  // The larger stimulus number is put in i, so A,B and B,A are the same pair. field points into t
  // and serves the error messages.
  struct Entry {
    int32_t k, i, j;  // i >= j
    float v;
    const CsvField* field;
  };
  Study st;
  std::unordered_map<std::string, int32_t> subject_no, stimulus_no;
  auto number_of = [](std::unordered_map<std::string, int32_t>& map, std::vector<std::string>& names,
                      const std::string& name) {
    // A new name gets the current length of names and is then appended there, so the number is
    // also its index. Rows B,A and then A,C number B as 0, A as 1 and C as 2.
    auto [it, fresh] = map.emplace(name, static_cast<int32_t>(names.size()));
    if (fresh) names.push_back(name);
    return it->second;
  };
  std::vector<Entry> entries;
  for (size_t r = 1; r < t.records.size(); ++r) {
    const CsvRecord& rec = t.records[r];
    if (rec.fields.size() != head.fields.size())
      throw Error(place(t.file, rec.line, 0) + ": " + plural(static_cast<int64_t>(rec.fields.size()), "field", "fields") +
                  " where the header has " + std::to_string(head.fields.size()));
    const CsvField& fs = rec.fields[static_cast<size_t>(col[0])];
    const CsvField& f1 = rec.fields[static_cast<size_t>(col[1])];
    const CsvField& f2 = rec.fields[static_cast<size_t>(col[2])];
    const CsvField& fv = rec.fields[static_cast<size_t>(col[3])];
    if (fs.text.empty()) throw Error(place(t.file, fs.line, fs.column) + ": the subject name is empty");
    if (f1.text.empty()) throw Error(place(t.file, f1.line, f1.column) + ": the stimulus name is empty");
    if (f2.text.empty()) throw Error(place(t.file, f2.line, f2.column) + ": the stimulus name is empty");
    // Names are numbered before the value is looked at, so a row with a missing value still adds
    // its subject and stimuli to the study and to the number of pairs expected below.
    const int32_t k = number_of(subject_no, st.subjects, fs.text);
    const int32_t a = number_of(stimulus_no, st.stimuli, f1.text);
    const int32_t b = number_of(stimulus_no, st.stimuli, f2.text);
    if (a == b && !diagonal) {  // the diagonal is not data of this kind
      unused_diagonal(t, fv, pair(f1.text, f2.text) + " of subject " + quote(fs.text));
      continue;
    }
    if (a != b && missing_text(fv)) continue;  // a missing cell, as if the row were not there
    const float v = parse_value(t, fv, pair(f1.text, f2.text) + " of subject " + quote(fs.text));
    entries.push_back({k, std::max(a, b), std::min(a, b), v, &fv});
  }
  if (st.subjects.empty()) throw Error(t.file + ": the table holds no data rows; at least 1 subject is needed");
  if (st.stimuli.size() < 2)
    throw Error(t.file + ": the table names 1 stimulus; at least 2 are needed");
  check_size(st.nsub(), st.nstim(), 0);

  // The storage here grows with the rows of the table, never with the
  // number of pairs its names imply: the dense matrices are taken only once
  // every pair is known to be there, so a short table naming many stimuli
  // cannot claim much memory.
  const size_t n = st.stimuli.size();
  // One number per subject and ordered pair, and also the index into st.values and st.present:
  // with 4 stimuli, subject 1 and pair 2,0 give (4 + 2) * 4 + 0 = 24.
  const auto key = [n](size_t k, size_t i, size_t j) { return (k * n + i) * n + j; };
  // Needs a pass of its own, because a repeat is measured against the subject's largest value,
  // which may stand in a later row.
  std::vector<double> largest(st.subjects.size(), 0.0);
  for (const Entry& e : entries)
    largest[static_cast<size_t>(e.k)] = std::max(largest[static_cast<size_t>(e.k)], std::fabs(static_cast<double>(e.v)));
  // Holds pointers into entries, which must not grow from here on.
  std::unordered_map<size_t, const Entry*> first;
  first.reserve(entries.size());
  for (const Entry& e : entries) {
    const auto [it, fresh] =
        first.emplace(key(static_cast<size_t>(e.k), static_cast<size_t>(e.i), static_cast<size_t>(e.j)), &e);
    // The first value of a pair is the one stored. Later ones are compared with it and then
    // dropped, not averaged.
    if (fresh) continue;
    const Entry* f = it->second;
    if (differ(e.v, f->v, largest[static_cast<size_t>(e.k)]))
      throw Error(place(t.file, e.field->line, e.field->column) + ": " +
                  pair(st.stimuli[static_cast<size_t>(e.i)], st.stimuli[static_cast<size_t>(e.j)]) + " of subject " +
                  quote(st.subjects[static_cast<size_t>(e.k)]) + " is " + number(e.v) + " but line " +
                  std::to_string(f->field->line) + " gave " + number(f->v) + ": repeats of a pair must agree within " +
                  tolerance_text() + " of the subject's largest value " +
                  number(static_cast<float>(largest[static_cast<size_t>(e.k)])));
  }
  // A pair of distinct stimuli that a subject lacks is a missing cell; a
  // diagonal value of covariances must be given. The dense matrices are
  // taken only when at least half of the cells are given, so that a short
  // table naming many stimuli cannot claim much memory.
  if (diagonal)
    for (size_t k = 0; k < st.subjects.size(); ++k)
      for (size_t i = 0; i < n; ++i)
        if (!first.contains(key(k, i, i)))
          throw Error(t.file + ": subject " + quote(st.subjects[k]) + " has no value for " +
                      pair(st.stimuli[i], st.stimuli[i]));
  const size_t off = n * (n - 1) / 2;
  // The loop above has shown that all diagonal entries of covariances are there, so taking them
  // off leaves the distinct pairs. With 2 subjects and 4 stimuli, 17 entries leave 9 of 12, which
  // is enough; 13 entries leave 5, and 2 * 5 < 12 is refused.
  const size_t given = first.size() - (diagonal ? st.subjects.size() * n : 0);
  if (given < st.subjects.size() * off) {
    if (2 * given < st.subjects.size() * off)
      throw Error(t.file + ": only " + std::to_string(given) + " of the " + std::to_string(st.subjects.size() * off) +
                  " pairs of distinct stimuli of all subjects are given; a long table gives at least half of them "
                  "(the others count as missing)");
    // Built only when a pair is lacking; a complete table leaves present empty, which fill_missing
    // reads as nothing to do.
    st.present.assign(st.subjects.size() * n * n, 0);
    for (size_t k = 0; k < st.subjects.size(); ++k)
      for (size_t i = 0; i < n; ++i) st.present[key(k, i, i)] = 1;
    for (const auto& [at, e] : first) {
      const size_t k = static_cast<size_t>(e->k), i = static_cast<size_t>(e->i), j = static_cast<size_t>(e->j);
      st.present[key(k, i, j)] = st.present[key(k, j, i)] = 1;
    }
  }
  // Missing pairs, and the diagonal of kinds that do not use it, hold 0 from here; fill_missing
  // replaces the former.
  st.values.assign(st.subjects.size() * n * n, 0.0f);
  for (const auto& [at, e] : first) {
    const size_t k = static_cast<size_t>(e->k), i = static_cast<size_t>(e->i), j = static_cast<size_t>(e->j);
    st.values[key(k, i, j)] = st.values[key(k, j, i)] = e->v;
  }
  return st;
}

// Checks first that the given pairs can carry a fit, then writes a mean into the missing ones.
// present is left unchanged, so filled cells can still be told from given ones afterwards. source
// is used only to open the error messages.
void fill_missing(Study& st, const std::string& source) {
  st.filled = 0;
  if (st.present.empty()) return;
  const size_t n = st.stimuli.size(), m = st.subjects.size();
  const auto at = [n](size_t k, size_t i, size_t j) { return (k * n + i) * n + j; };
  // Refusals: a subject without a given pair, a stimulus without one in any
  // subject, given pairs that leave stimuli unconnected.
  std::vector<size_t> parent(n);
  for (size_t i = 0; i < n; ++i) parent[i] = i;
  // Finds the representative of a group of linked stimuli, shortening the path on the way. A union
  // below keeps the smaller index as the root, so a parent is never larger than its child and the
  // walk ends.
  const auto root = [&parent](size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  std::vector<uint8_t> seen(n, 0);
  // The links are shared by all subjects: pair 0,1 from one and pair 1,2 from another connect all
  // three stimuli. Pairs 0,1 and 2,3 alone leave the roots 0 and 2, and stimulus 2 is refused.
  for (size_t k = 0; k < m; ++k) {
    size_t have = 0;
    for (size_t i = 1; i < n; ++i)
      for (size_t j = 0; j < i; ++j) {
        if (!st.present[at(k, i, j)]) continue;
        ++have;
        seen[i] = seen[j] = 1;
        const size_t a = root(i), b = root(j);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    // Also guarantees that the division for subject_mean below has a count above 0.
    if (have == 0) throw Error(source + ": subject " + quote(st.subjects[k]) + " has no value: every cell is missing");
  }
  // Such a stimulus would fail the chain test as well; testing it first gives the plainer message.
  for (size_t i = 0; i < n; ++i)
    if (!seen[i]) throw Error(source + ": stimulus " + quote(st.stimuli[i]) + " has no value in any subject");
  for (size_t i = 1; i < n; ++i)
    if (root(i) != root(0))
      throw Error(source + ": no chain of given pairs links stimulus " + quote(st.stimuli[i]) + " with " +
                  quote(st.stimuli[0]) + ", so their places relative to each other are undetermined; "
                  "more pairs must be given");
  // The fill: the pair's mean over the subjects who have it, else the
  // subject's mean over its given pairs. Sums in double, in subject order.
  std::vector<double> subject_mean(m, 0.0);
  // All subject means are taken before any cell is filled, so they rest on given values alone.
  for (size_t k = 0; k < m; ++k) {
    double sum = 0;
    size_t c = 0;
    for (size_t i = 1; i < n; ++i)
      for (size_t j = 0; j < i; ++j)
        if (st.present[at(k, i, j)]) sum += st.values[at(k, i, j)], ++c;
    subject_mean[k] = sum / static_cast<double>(c);
  }
  for (size_t i = 1; i < n; ++i)
    for (size_t j = 0; j < i; ++j) {
      // Summed over all subjects before the fill of this pair begins. Given values 2 and 4 put 3
      // into the subjects that lack the pair; if no subject has it, each gets its own
      // subject_mean.
      double sum = 0;
      size_t c = 0;
      for (size_t k = 0; k < m; ++k)
        if (st.present[at(k, i, j)]) sum += st.values[at(k, i, j)], ++c;
      for (size_t k = 0; k < m; ++k) {
        if (st.present[at(k, i, j)]) continue;
        const float v = static_cast<float>(c > 0 ? sum / static_cast<double>(c) : subject_mean[k]);
        st.values[at(k, i, j)] = st.values[at(k, j, i)] = v;
        // Counts a pair once, though both halves are written.
        ++st.filled;
      }
    }
}

// Reads the files in order and lets the first header that looks like a long table choose the
// shape. Both ways end in fill_missing, so a returned study has a value for all pairs.
Study read_study(const std::vector<std::string>& paths, Kind kind, char delimiter, const MatrixLayout& layout) {
  if (paths.empty()) throw Error("no data file: at least 1 subject is needed");
  std::vector<CsvTable> tables;
  std::vector<std::string> subjects;
  for (const std::string& p : paths) {
    tables.push_back(read_csv_file(p, delimiter));
    // The file name without its folder and last extension names the subject: data/anna.csv gives
    // anna. A long table takes its subjects from its own column instead.
    subjects.push_back(std::filesystem::path(p).stem().string());
    if (is_long_table(tables.back())) {
      if (paths.size() != 1)
        throw Error(p + ": a long table (subject, stimulus_1, stimulus_2, value) must be the only data file");
      Study st = study_from_long_table(tables.back(), kind);
      fill_missing(st, p);
      return st;
    }
  }
  Study st = study_from_matrices(tables, subjects, kind, layout);
  fill_missing(st, paths.size() == 1 ? paths.front() : std::string("the data files"));
  return st;
}

// Reads start coordinates, one row per stimulus in any order, and returns them in the order of the
// study's stimuli. The names of the dimensions in the header are counted but not read.
std::vector<float> start_from_table(const CsvTable& t, const Study& st, int32_t dims) {
  if (t.records.empty()) throw Error(t.file + ": the file holds no rows");
  const CsvRecord& head = t.records.front();
  const size_t have = head.fields.size() - 1;
  if (have != static_cast<size_t>(dims))
    throw Error(place(t.file, head.line, 0) + ": the header has " + plural(static_cast<int64_t>(have), "dimension", "dimensions") +
                " after the stimulus column; --dims asks for " + std::to_string(dims));
  const size_t n = st.stimuli.size();
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < n; ++i) index.emplace(st.stimuli[i], i);
  // Stored dimension by dimension: with 4 stimuli, dimension 1 of stimulus 2, both counted from 0,
  // is at 1 * 4 + 2 = 6.
  std::vector<float> x(static_cast<size_t>(dims) * n, 0.0f);
  // The row that gave each stimulus; null marks one not yet seen, which serves both the test for
  // repeats and the test for absent rows.
  std::vector<const CsvRecord*> row(n, nullptr);
  for (size_t r = 1; r < t.records.size(); ++r) {
    const CsvRecord& rec = t.records[r];
    const CsvField& name = rec.fields.front();
    auto it = index.find(name.text);
    if (it == index.end())
      throw Error(place(t.file, name.line, name.column) + ": " + quote(name.text) + " is not a stimulus of the data");
    if (row[it->second] != nullptr)
      throw Error(place(t.file, name.line, name.column) + ": stimulus " + quote(name.text) + " is given twice (also line " +
                  std::to_string(row[it->second]->line) + ")");
    row[it->second] = &rec;
    if (rec.fields.size() != head.fields.size())
      throw Error(place(t.file, rec.line, 0) + ": the row of " + quote(name.text) + " has " +
                  plural(static_cast<int64_t>(rec.fields.size() - 1), "coordinate", "coordinates") + " where the header has " +
                  std::to_string(have));
    for (int32_t d = 0; d < dims; ++d)
      x[static_cast<size_t>(d) * n + it->second] =
          parse_value(t, rec.fields[static_cast<size_t>(d) + 1], quote(name.text) + " on dimension " + std::to_string(d + 1));
  }
  for (size_t i = 0; i < n; ++i)
    if (row[i] == nullptr) throw Error(t.file + ": stimulus " + quote(st.stimuli[i]) + " has no row");
  // Runs once all rows are known to be there, so a zero seen here was given in the table and is
  // not the initial value of x.
  for (int32_t d = 0; d < dims; ++d) {
    bool zero = true;
    for (size_t i = 0; i < n; ++i) zero = zero && x[static_cast<size_t>(d) * n + i] == 0.0f;
    // The column in the message counts from 1 and passes over the stimulus names, so dimension 1
    // is column 2.
    if (zero)
      throw Error(place(t.file, head.line, d + 2) + ": dimension " + std::to_string(d + 1) +
                  " is all zero; the fit cannot start from it");
  }
  return x;
}

}  // namespace talvoren::csvdeck
