// Values per stimulus: the properties and target files of a run.
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "csvdeck/csvdeck.h"

namespace talvoren::csvdeck {
namespace {

// Turns a CSV table with one row per stimulus into a dense array of doubles, with NaN where
// nothing was given. read_stimulus_values loads the bytes under a size bound and passes them to
// parse_stimulus_values, which checks the header, resolves the first field of a row to a stimulus
// number, by label or else as a number, and gathers the rows in a map ordered by that number. The
// array is sized after the last row, because its height is the highest number seen. The spellings
// tested here leave a cell NaN instead of raising an error.
bool missing_text(const std::string& t) { return t.empty() || t == "NA" || t == "NaN" || t == "nan" || t == "."; }

}  // namespace

StimulusValues parse_stimulus_values(std::string_view bytes, std::string file, const Labels& labels,
                                     std::string_view what, size_t max_columns) {
  const CsvTable table = parse_csv(bytes, file);
  if (table.records.empty()) throw Error(file + ": the " + std::string(what) + " is empty: it needs a header row");
  const CsvRecord& header = table.records.front();
  StimulusValues out;
  std::set<std::string> seen;
  for (size_t c = 1; c < header.fields.size(); ++c) {
    const CsvField& f = header.fields[c];
    if (f.text.empty()) throw Error(place(file, f.line, f.column) + ": the column has no name");
    if (!seen.insert(f.text).second)
      throw Error(place(file, f.line, f.column) + ": the column " + quoted(f.text) + " is named twice");
    out.names.push_back(f.text);
  }
  if (out.names.empty())
    throw Error(place(file, header.line, 0) + ": the header names no column after the stimuli's");
  // Zero means no limit. The first column too many stands after the name column and max_columns
  // others: with a limit of 1 the error points at field 3.
  if (max_columns > 0 && out.names.size() > max_columns)
    throw Error(place(file, header.line, static_cast<int32_t>(max_columns + 2)) + ": more than " +
                std::to_string(max_columns) + " columns");
  if (table.records.size() < 2) throw Error(file + ": the " + std::string(what) + " gives no stimulus");

  // Unnamed stimuli are left out and can be reached by number alone; emplace keeps the first of
  // two equal labels.
  std::map<std::string, int32_t> by_name;
  for (size_t k = 0; k < labels.stimuli.size(); ++k)
    if (!labels.stimuli[k].empty()) by_name.emplace(labels.stimuli[k], static_cast<int32_t>(k + 1));
  const size_t C = out.names.size();
  std::map<int32_t, std::vector<double>> rows;
  std::map<int32_t, int32_t> line_of;
  for (size_t r = 1; r < table.records.size(); ++r) {
    const CsvRecord& record = table.records[r];
    const CsvField& name = record.fields.front();
    int32_t stimulus = 0;
    if (const auto it = by_name.find(name.text); it != by_name.end()) {
      stimulus = it->second;
    } else {
      // Tried after the labels, so a name wins over a number: if the labels call the fifth
      // stimulus "2", a row named 2 belongs to stimulus 5.
      int32_t n = 0;
      const auto res = std::from_chars(name.text.data(), name.text.data() + name.text.size(), n);
      if (res.ec != std::errc() || res.ptr != name.text.data() + name.text.size() || n < 1 || n > 9999)
        throw Error(place(file, name.line, name.column) + ": " + quoted(name.text) +
                    (labels.stimuli.empty() ? " is not a stimulus number (1 to 9999), and no labels file names the stimuli"
                                            : " is neither a stimulus name of the labels nor a stimulus number"));
      stimulus = n;
    }
    if (const auto it = line_of.find(stimulus); it != line_of.end())
      throw Error(place(file, name.line, name.column) + ": stimulus " + std::to_string(stimulus) +
                  " is given again (first on line " + std::to_string(it->second) + ")");
    line_of[stimulus] = name.line;
    if (record.fields.size() > C + 1) {
      const CsvField& extra = record.fields[C + 1];
      throw Error(place(file, extra.line, extra.column) + ": a value beyond the header's " + std::to_string(C) +
                  (C == 1 ? " column" : " columns"));
    }
    // A row may end early; the columns it does not reach stay NaN.
    std::vector<double> v(C, std::numeric_limits<double>::quiet_NaN());
    for (size_t c = 1; c < record.fields.size(); ++c) {
      const CsvField& f = record.fields[c];
      if (missing_text(f.text)) continue;
      std::string text = f.text;
      // A decimal comma is possible only where the comma does not separate fields. "3,5" becomes
      // 3.5, while "1.234,5" and "1,234,5" stay as they are and fail below.
      if (table.delimiter != ',' && text.find('.') == std::string::npos) {
        const size_t comma = text.find(',');
        if (comma != std::string::npos && text.find(',', comma + 1) == std::string::npos) text[comma] = '.';
      }
      std::string_view t = text;
      // from_chars accepts no leading plus sign.
      if (!t.empty() && t.front() == '+') t.remove_prefix(1);
      double x = 0.0;
      const auto res = std::from_chars(t.data(), t.data() + t.size(), x, std::chars_format::general);
      if (t.empty() || res.ec != std::errc() || res.ptr != t.data() + t.size() || !std::isfinite(x))
        throw Error(place(file, f.line, f.column) + ": the value of " + quoted(out.names[c - 1]) + " for " +
                    quoted(name.text) + " is not a finite number: " + quoted(f.text));
      v[c - 1] = x;
    }
    rows[stimulus] = std::move(v);
  }
  // At least one data row was stored by now, so rbegin() is valid. Rows for stimuli 2 and 5 give 5
  // rows here, with 1, 3 and 4 all NaN.
  out.rows = rows.rbegin()->first;
  out.values.assign(static_cast<size_t>(out.rows) * C, std::numeric_limits<double>::quiet_NaN());
  for (const auto& [i, v] : rows)
    for (size_t c = 0; c < C; ++c) out.values[static_cast<size_t>(i - 1) * C + c] = v[c];
  return out;
}

StimulusValues read_stimulus_values(const std::string& path, const Labels& labels, std::string_view what,
                                    size_t max_columns) {
  return parse_stimulus_values(read_bounded(path, kMaxCsvBytes, "a " + std::string(what)), path, labels, what,
                               max_columns);
}

}  // namespace talvoren::csvdeck
