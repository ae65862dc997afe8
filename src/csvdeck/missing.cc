// The missing-cells file: the cells of a deck that its spreadsheets left
// empty, filled in the deck, by problem, subject and pair of stimuli.
#include "csvdeck/csvdeck.h"

namespace talvoren::csvdeck {
namespace {

// A number from 1 to 9999, as the deck's fields of four columns hold.
int32_t count_field(const CsvTable& t, const CsvField& f) {
  int32_t k = 0;
  bool ok = !f.text.empty() && f.text.size() <= 4;
  for (char c : f.text) {
    ok = ok && c >= '0' && c <= '9';
    if (ok) k = k * 10 + (c - '0');
  }
  if (!ok || k < 1) throw Error(place(t.file, f.line, f.column) + ": " + quoted(f.text) + " is not a number from 1 to 9999");
  return k;
}

}  // namespace

std::string missing_path(const std::string& deck_path) { return deck_path + ".missing.csv"; }

std::string write_missing(const Study& st) {
  std::string s = "problem,subject,stimulus_1,stimulus_2\r\n";
  for (int32_t k = 0; k < st.nsub(); ++k)
    for (int32_t i = 1; i < st.nstim(); ++i)
      for (int32_t j = 0; j < i; ++j)
        if (st.missing(k, i, j))
          s += "1," + std::to_string(k + 1) + "," + std::to_string(i + 1) + "," + std::to_string(j + 1) + "\r\n";
  return s;
}

std::vector<result::MissingCell> parse_missing(std::string_view bytes, std::string file) {
  const CsvTable t = parse_csv(bytes, std::move(file));
  std::vector<result::MissingCell> cells;
  if (t.records.empty()) return cells;
  const CsvRecord& head = t.records.front();
  static const char* const kColumns[] = {"problem", "subject", "stimulus_1", "stimulus_2"};
  bool ok = head.fields.size() == 4;
  for (size_t c = 0; ok && c < 4; ++c) ok = lower(head.fields[c].text) == kColumns[c];
  if (!ok) throw Error(place(t.file, head.line, 0) + ": the header must be problem,subject,stimulus_1,stimulus_2");
  for (size_t r = 1; r < t.records.size(); ++r) {
    const CsvRecord& rec = t.records[r];
    if (rec.fields.size() != 4)
      throw Error(place(t.file, rec.line, 0) + ": " + std::to_string(rec.fields.size()) +
                  " fields where a missing cell has 4: problem,subject,stimulus_1,stimulus_2");
    result::MissingCell c{count_field(t, rec.fields[0]), count_field(t, rec.fields[1]), count_field(t, rec.fields[2]),
                          count_field(t, rec.fields[3])};
    if (c.first == c.second)
      throw Error(place(t.file, rec.line, 4) + ": a cell of the diagonal (stimulus " + std::to_string(c.first) +
                  " with itself) cannot be missing");
    if (c.first < c.second) std::swap(c.first, c.second);
    cells.push_back(c);
  }
  return cells;
}

std::vector<result::MissingCell> read_missing(const std::string& path) {
  return parse_missing(read_bounded(path, kMaxCsvBytes, "a missing-cells file"), path);
}

}  // namespace talvoren::csvdeck
