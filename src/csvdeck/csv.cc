// The CSV reader: records and fields with their places, as spreadsheets
// write them.
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "csvdeck/csvdeck.h"

namespace talvoren::csvdeck {

// Turns the bytes of a CSV file into records of fields that carry their line and column, and turns
// one field's text into a float. Reading refuses a folder, loads the bytes under a limit, drops a
// byte-order mark, settles the delimiter and runs a single forward pass over the rest. Converting
// a value is a separate, later step that needs the table too, because its delimiter decides
// whether a comma may be a decimal mark. Failures are thrown as Error, with places and input text
// worded by the small helpers at the top.
std::string place(const std::string& file, int32_t line, int32_t column) {
  std::string s = file + ": line " + std::to_string(line);
  if (column > 0) s += ", column " + std::to_string(column);
  return s;
}

// The explicit range test does not depend on the locale, so the bytes of a multi-byte UTF-8 letter
// pass through unchanged.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s = "\"";
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative, pass for a control character
    // and index kHex out of range; the cast prevents that.
    const auto b = static_cast<unsigned char>(c);
    if (c == '\r') {
      s += "\\r";
    } else if (c == '\n') {
      s += "\\n";
    } else if (c == '\t') {
      s += "\\t";
    } else if (b < 0x20 || b == 0x7F) {
      s += "\\x";
      s += kHex[b >> 4];
      s += kHex[b & 15];
    } else {
      s += c;
    }
  }
  return s + "\"";
}

namespace {

// The delimiter of the first record: the most frequent of comma, semicolon
// and tab outside quotes, a comma on a tie or when none occurs.
char detect_delimiter(std::string_view s) {
  int64_t comma = 0, semi = 0, tab = 0;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      // A doubled quote flips the state twice and so leaves it as it was.
      quoted = !quoted;
    } else if (!quoted) {
      if (c == '\n' || c == '\r') {
        // A line end stops the count only once a candidate was seen, so leading lines without one
        // are passed over: "title", then "a;b", gives the semicolon.
        if (comma + semi + tab > 0) break;
      } else if (c == ',') {
        ++comma;
      } else if (c == ';') {
        ++semi;
      } else if (c == '\t') {
        ++tab;
      }
    }
  }
  // The comma loses only to a strictly larger count; with 1 comma, 2 semicolons and 2 tabs the
  // semicolon is taken.
  if (semi > comma && semi >= tab) return ';';
  if (tab > comma && tab > semi) return '\t';
  return ',';
}

// A cursor that only moves forward: i_ is the next unread byte and line_ its line, advanced by
// line_end() alone. The text and the file name are borrowed, so both must outlive the parser.
class Parser {
 public:
  Parser(std::string_view s, const std::string& file, char delim) : s_(s), file_(file), delim_(delim) {}

  std::vector<CsvRecord> records() {
    std::vector<CsvRecord> out;
    while (i_ < s_.size()) {
      CsvRecord r;
      r.line = line();
      bool more = true;
      // A delimiter as the very last byte still promises a field, so "a," gives two fields, the
      // second empty.
      while (more) {
        r.fields.push_back(field(static_cast<int32_t>(r.fields.size()) + 1, &more));
      }
      bool empty = true;
      for (const CsvField& f : r.fields) empty = empty && f.text.empty();
      if (!empty) out.push_back(std::move(r));
    }
    return out;
  }

 private:
  bool blank(char c) const { return c == ' ' || (c == '\t' && delim_ != '\t'); }

  int32_t line() const {
    if (line_ > std::numeric_limits<int32_t>::max()) throw Error(file_ + ": more lines than a 32-bit count holds");
    return static_cast<int32_t>(line_);
  }

  // Consumes a line end at i_ if there is one.
  bool line_end() {
    if (i_ >= s_.size()) return false;
    // CR LF is consumed as one end; counting its two bytes apart would shift every later line
    // number.
    if (s_[i_] == '\r') {
      ++i_;
      if (i_ < s_.size() && s_[i_] == '\n') ++i_;
    } else if (s_[i_] == '\n') {
      ++i_;
    } else {
      return false;
    }
    ++line_;
    return true;
  }

  // Reads one field; *more says whether another field of the record follows.
  CsvField field(int32_t column, bool* more) {
    CsvField f;
    f.line = line();
    f.column = column;
    // Looks past blanks without moving i_: they are dropped before an opening quote, while an
    // unquoted field is still read from i_.
    size_t j = i_;
    while (j < s_.size() && blank(s_[j])) ++j;
    if (j < s_.size() && s_[j] == '"') {
      f.quoted = true;
      i_ = j + 1;
      for (;;) {
        if (i_ >= s_.size()) throw Error(place(file_, f.line, column) + ": the quoted field is not closed");
        const char c = s_[i_];
        if (c == '"') {
          if (i_ + 1 < s_.size() && s_[i_ + 1] == '"') {
            f.text.push_back('"');
            i_ += 2;
            continue;
          }
          ++i_;
          break;
        }
        if (c == '\r' || c == '\n') {
          // Going through line_end() keeps the line count right inside quotes; CR, LF and CR LF
          // are all stored as a single LF.
          line_end();
          f.text.push_back('\n');
          continue;
        }
        f.text.push_back(c);
        ++i_;
      }
      while (i_ < s_.size() && blank(s_[i_])) ++i_;
      if (i_ < s_.size() && s_[i_] != delim_ && s_[i_] != '\r' && s_[i_] != '\n')
        throw Error(place(file_, line(), column) + ": text after the closing quote");
    } else {
      size_t end = i_;
      while (end < s_.size() && s_[end] != delim_ && s_[end] != '\r' && s_[end] != '\n') ++end;
      size_t a = i_, b = end;
      while (a < b && blank(s_[a])) ++a;
      while (b > a && blank(s_[b - 1])) --b;
      f.text.assign(s_.substr(a, b - a));
      i_ = end;
    }
    if (i_ < s_.size() && s_[i_] == delim_) {
      ++i_;
      *more = true;
    } else {
      line_end();
      *more = false;
    }
    return f;
  }

  std::string_view s_;
  const std::string& file_;
  char delim_;
  size_t i_ = 0;
  int64_t line_ = 1;
};

}  // namespace

CsvTable parse_csv(std::string_view bytes, std::string file, char delimiter) {
  // Left in place, the mark would become part of the first field and hide an opening quote there.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  CsvTable t;
  t.file = std::move(file);
  t.delimiter = delimiter != 0 ? delimiter : detect_delimiter(bytes);
  t.records = Parser(bytes, t.file, t.delimiter).records();
  return t;
}

std::string read_bounded(const std::string& path, size_t limit, std::string_view what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("cannot open \"" + path + "\": " + std::strerror(errno));
  std::string bytes;
  char chunk[1 << 16];
  while (in) {
    in.read(chunk, sizeof chunk);
    // The last, short read puts the stream in a failed state but still delivers bytes, so they are
    // counted and appended before the loop tests the stream again.
    const size_t n = static_cast<size_t>(in.gcount());
    if (bytes.size() + n > limit)
      throw Error("reading \"" + path + "\": it holds more than the " + std::to_string(limit >> 20) + " MiB " +
                  std::string(what) + " may hold");
    bytes.append(chunk, n);
  }
  if (in.bad()) throw Error("reading \"" + path + "\": the read failed");
  return bytes;
}

CsvTable read_csv_file(const std::string& path, char delimiter) {
  // With the error code a path that cannot be examined does not throw here; the open that follows
  // reports it.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw Error("\"" + path + "\" is a folder, not a CSV file; give the files in it (\"" + path + "/*.csv\")");
  return parse_csv(read_bounded(path, kMaxCsvBytes, "a CSV data file"), path, delimiter);
}

float parse_value(const CsvTable& table, const CsvField& field, std::string_view what) {
  const std::string at = place(table.file, field.line, field.column) + ": the value of " + std::string(what);
  std::string text = field.text;
  // The parser keeps blanks inside quotes, so they are trimmed here.
  const size_t a = text.find_first_not_of(" \t"), b = text.find_last_not_of(" \t");
  text = a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
  if (text.empty()) throw Error(at + " is missing");
  const std::string shown = csvdeck::quoted(field.text);
  // "1,5" becomes "1.5"; with two commas, as in "1,234,5", the text is left alone and refused
  // below as no number.
  if (table.delimiter != ',' && text.find('.') == std::string::npos) {
    const size_t c = text.find(',');
    if (c != std::string::npos && text.find(',', c + 1) == std::string::npos) text[c] = '.';
  }
  std::string_view v = text;
  // from_chars accepts no leading plus, so one is removed; a second is refused.
  if (v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.front() == '+') throw Error(at + " is not a number: " + shown);
  float x = 0.0f;
  const auto r = std::from_chars(v.data(), v.data() + v.size(), x, std::chars_format::general);
  // Stopping short of the end means trailing text, as in "12abc".
  if (r.ptr != v.data() + v.size() || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
    throw Error(at + " is not a number: " + shown);
  // from_chars reports overflow and underflow alike, so the size is judged again as a double:
  // 1e-50 reads as 0, 1e50 is refused. Where a double cannot hold it either, a minus in the
  // exponent decides, as in 1e-400.
  if (r.ec == std::errc::result_out_of_range) {
    // Below the smallest denormal it is 0; above the largest float, too large.
    double d = 0.0;
    const auto rd = std::from_chars(v.data(), v.data() + v.size(), d, std::chars_format::general);
    const bool tiny = rd.ec == std::errc() ? std::fabs(d) < 1.0
                                           : v.find_first_of("eE") != std::string_view::npos &&
                                                 v.find('-', v.find_first_of("eE")) != std::string_view::npos;
    if (!tiny) throw Error(at + " is too large for single precision: " + shown);
    x = 0.0f;
  }
  // from_chars also accepts "inf" and "nan" without an error, so they are caught here.
  if (!std::isfinite(x)) throw Error(at + " is not finite: " + shown);
  return x == 0.0f ? 0.0f : x;  // -0 reads as 0
}

}  // namespace talvoren::csvdeck
