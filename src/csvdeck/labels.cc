// The labels file: the names of a deck's stimuli and subjects by number.
#include <cstring>
#include <fstream>
#include <sstream>

#include "csvdeck/csvdeck.h"

namespace talvoren::csvdeck {
namespace {

// A CSV field: quoted when it holds a delimiter, a quote, a line end or
// blanks at either end, which a reader would otherwise lose.
std::string field(const std::string& s) {
  const bool quote = s.find_first_of(",;\t\"\r\n") != std::string::npos ||
                     (!s.empty() && (s.front() == ' ' || s.back() == ' '));
  if (!quote) return s;
  std::string q = "\"";
  // A quote inside a quoted field is doubled, so a"b becomes "a""b".
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

}  // namespace

std::string labels_path(const std::string& deck_path) { return deck_path + ".labels.csv"; }

// The group column appears only if there are groups. Then title and stimulus rows end in an empty
// fourth field, because parse_labels wants the same number of fields in each row. Numbers are
// positions counted from 1, and an empty name still gets its row, which keeps the later numbers
// and the count.
std::string write_labels(const Labels& labels) {
  const bool groups = !labels.groups.empty();
  std::string s = groups ? "kind,number,name,group\r\n" : "kind,number,name\r\n";
  if (!labels.title.empty()) s += "title,1," + field(labels.title) + (groups ? ",\r\n" : "\r\n");
  for (size_t k = 0; k < labels.stimuli.size(); ++k)
    s += "stimulus," + std::to_string(k + 1) + "," + field(labels.stimuli[k]) + (groups ? ",\r\n" : "\r\n");
  // The group is asked for by number instead of indexed, since groups may be shorter than
  // subjects: parse_labels grows it only as far as the last subject that has one.
  for (size_t k = 0; k < labels.subjects.size(); ++k)
    s += "subject," + std::to_string(k + 1) + "," + field(labels.subjects[k]) +
         (groups ? "," + field(std::string(labels.group(static_cast<int32_t>(k + 1)))) : std::string()) + "\r\n";
  return s;
}

// Stimulus and subject rows may come in any order, and numbers may be left out; a gap below the
// highest number stays an empty name. Kinds and header names are matched without regard to case.
// Input with no records gives empty labels. Messages use t.file because file has been moved from.
Labels parse_labels(std::string_view bytes, std::string file) {
  const CsvTable t = parse_csv(bytes, std::move(file));
  Labels labels;
  if (t.records.empty()) return labels;
  const CsvRecord& head = t.records.front();
  const bool grouped = head.fields.size() == 4 && lower(head.fields[3].text) == "group";
  if ((head.fields.size() != 3 && !grouped) || lower(head.fields[0].text) != "kind" ||
      lower(head.fields[1].text) != "number" || lower(head.fields[2].text) != "name")
    throw Error(place(t.file, head.line, 0) + ": the header must be kind,number,name or kind,number,name,group");
  const size_t width = grouped ? 4 : 3;
  // Zero marks a number not yet named. The names themselves cannot show this, as an empty name is
  // allowed.
  std::vector<int32_t> stimulus_line, subject_line;  // line that named each number
  for (size_t r = 1; r < t.records.size(); ++r) {
    const CsvRecord& rec = t.records[r];
    if (rec.fields.size() != width)
      throw Error(place(t.file, rec.line, 0) + ": " + std::to_string(rec.fields.size()) + " fields where a label has " +
                  (grouped ? "4: kind,number,name,group" : "3: kind,number,name"));
    const std::string kind = lower(rec.fields[0].text);
    if (kind == "title") {
      if (rec.fields[1].text != "1")
        throw Error(place(t.file, rec.line, 2) + ": the title's number is 1, not " + quoted(rec.fields[1].text));
      if (!labels.title.empty()) throw Error(place(t.file, rec.line, 1) + ": the title is given twice");
      labels.title = rec.fields[2].text;
      continue;
    }
    const bool stimulus = kind == "stimulus";
    if (!stimulus && kind != "subject")
      throw Error(place(t.file, rec.line, 1) + ": unknown kind " + quoted(rec.fields[0].text) +
                  "; a label names a stimulus or a subject");
    const std::string& num = rec.fields[1].text;
    int32_t k = 0;
    // Four digits at most keep k below 10000, so it cannot overflow. Once ok is false it stays
    // false. "307" builds 3, 30, 307; "0012" gives 12; "0" has good digits but fails the test k <
    // 1.
    bool ok = !num.empty() && num.size() <= 4;
    for (char c : num) {
      ok = ok && c >= '0' && c <= '9';
      if (ok) k = k * 10 + (c - '0');
    }
    if (!ok || k < 1)
      throw Error(place(t.file, rec.line, 2) + ": " + quoted(num) + " is not a number from 1 to 9999");
    std::vector<std::string>& names = stimulus ? labels.stimuli : labels.subjects;
    std::vector<int32_t>& lines = stimulus ? stimulus_line : subject_line;
    // Names and lines grow together to the highest number seen: subject 3 coming first makes three
    // entries, two of them empty.
    if (names.size() < static_cast<size_t>(k)) {
      names.resize(static_cast<size_t>(k));
      lines.resize(static_cast<size_t>(k), 0);
    }
    if (lines[static_cast<size_t>(k) - 1] != 0)
      throw Error(place(t.file, rec.line, 2) + ": " + kind + " " + std::to_string(k) + " is named twice (also line " +
                  std::to_string(lines[static_cast<size_t>(k) - 1]) + ")");
    lines[static_cast<size_t>(k) - 1] = rec.line;
    names[static_cast<size_t>(k) - 1] = rec.fields[2].text;
    // An empty group is skipped, so a file whose group column is blank throughout leaves groups
    // empty, and stimulus rows may carry the blank field that write_labels gives them.
    if (grouped && !rec.fields[3].text.empty()) {
      if (stimulus)
        throw Error(place(t.file, rec.line, 4) + ": a group is given to subjects only, not to stimulus " +
                    std::to_string(k));
      if (labels.groups.size() < static_cast<size_t>(k)) labels.groups.resize(static_cast<size_t>(k));
      labels.groups[static_cast<size_t>(k) - 1] = rec.fields[3].text;
    }
  }
  return labels;
}

Labels read_labels(const std::string& path) {
  return parse_labels(read_bounded(path, kMaxLabelsBytes, "a labels file"), path);
}

// After parse_labels the list size is the highest number named, not the count of rows: a file
// naming only stimulus 12 does not fit a deck of 10. Naming fewer than the deck holds is accepted.
void check_labels_fit(const Labels& labels, const std::string& file, int32_t nstim, int32_t nsub) {
  if (labels.stimuli.size() > static_cast<size_t>(nstim))
    throw Error(file + ": names stimulus " + std::to_string(labels.stimuli.size()) + " but the deck has " +
                std::to_string(nstim) + (nstim == 1 ? " stimulus" : " stimuli"));
  if (labels.subjects.size() > static_cast<size_t>(nsub))
    throw Error(file + ": names subject " + std::to_string(labels.subjects.size()) + " but the deck has " +
                std::to_string(nsub) + (nsub == 1 ? " subject" : " subjects"));
}

}  // namespace talvoren::csvdeck
