// The missing-cells file: the cells of a deck that its spreadsheets left
// empty, filled in the deck, by problem, subject and pair of stimuli.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "csvdeck/csvdeck.h"

namespace talvoren::csvdeck {
namespace {

// The missing-cells file read record by record, so that what it costs is
// its cells (16 bytes each) and one line, not a table of strings: each
// record is one line of four numbers (a field may be blank-padded or
// quoted), blank lines are skipped.
class MissingReader {
 public:
  explicit MissingReader(std::string file) : file_(std::move(file)) {}

  void feed(std::string_view bytes) {
    while (!bytes.empty()) {
      const size_t end = bytes.find('\n');
      if (end == std::string_view::npos) {
        if (line_.size() + bytes.size() > kMaxLine)
          throw Error(place(file_, number_ + 1, 0) + ": a line longer than " + std::to_string(kMaxLine) +
                      " bytes is no record of a missing cell");
        line_.append(bytes);
        return;
      }
      line_.append(bytes.substr(0, end));
      bytes.remove_prefix(end + 1);
      record();
    }
  }

  std::vector<result::MissingCell> finish() {
    if (!line_.empty()) record();
    return std::move(cells_);
  }

 private:
  static constexpr size_t kMaxLine = 4096;

  void record() {
    ++number_;
    std::string_view rest = line_;
    if (rest.ends_with('\r')) rest.remove_suffix(1);
    std::vector<std::string_view> fields;
    for (;;) {
      const size_t comma = rest.find(',');
      std::string_view f = rest.substr(0, comma);
      while (!f.empty() && (f.front() == ' ' || f.front() == '\t')) f.remove_prefix(1);
      while (!f.empty() && (f.back() == ' ' || f.back() == '\t')) f.remove_suffix(1);
      if (f.size() >= 2 && f.front() == '"' && f.back() == '"') f = f.substr(1, f.size() - 2);
      fields.push_back(f);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    const bool blank = fields.size() == 1 && fields[0].empty();
    if (!blank) take(fields);
    line_.clear();
  }

  void take(const std::vector<std::string_view>& fields) {
    static const char* const kColumns[] = {"problem", "subject", "stimulus_1", "stimulus_2"};
    if (!header_) {
      bool ok = fields.size() == 4;
      for (size_t c = 0; ok && c < 4; ++c) ok = lower(std::string(fields[c])) == kColumns[c];
      if (!ok) throw Error(place(file_, number_, 0) + ": the header must be problem,subject,stimulus_1,stimulus_2");
      header_ = true;
      return;
    }
    if (fields.size() != 4)
      throw Error(place(file_, number_, 0) + ": " + std::to_string(fields.size()) +
                  " fields where a missing cell has 4: problem,subject,stimulus_1,stimulus_2");
    int32_t v[4];
    for (int c = 0; c < 4; ++c) v[c] = count(fields[static_cast<size_t>(c)], c + 1);
    result::MissingCell cell{v[0], v[1], v[2], v[3]};
    if (cell.first == cell.second)
      throw Error(place(file_, number_, 4) + ": a cell of the diagonal (stimulus " + std::to_string(cell.first) +
                  " with itself) cannot be missing");
    if (cell.first < cell.second) std::swap(cell.first, cell.second);
    cells_.push_back(cell);
  }

  // A number from 1 to 9999, as the deck's fields of four columns hold.
  int32_t count(std::string_view text, int32_t column) const {
    int32_t k = 0;
    bool ok = !text.empty() && text.size() <= 4;
    for (char c : text) {
      ok = ok && c >= '0' && c <= '9';
      if (ok) k = k * 10 + (c - '0');
    }
    if (!ok || k < 1)
      throw Error(place(file_, number_, column) + ": " + quoted(text) + " is not a number from 1 to 9999");
    return k;
  }

  std::string file_;
  std::string line_;
  int32_t number_ = 0;
  bool header_ = false;
  std::vector<result::MissingCell> cells_;
};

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
  MissingReader reader(std::move(file));
  reader.feed(bytes);
  return reader.finish();
}

std::vector<result::MissingCell> read_missing(const std::string& path) {
  // Only a regular file: a pipe, a device or a folder beside the deck is a
  // mistake to be told, not a file to wait on or to read without end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw Error("cannot open the missing-cells file \"" + path + "\": " + std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Error("the missing-cells file \"" + path + "\" is not a regular file (a folder, a pipe or a device)");
  }
  MissingReader reader(path);
  char chunk[1 << 16];
  size_t total = 0;
  try {
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Error("reading the missing-cells file \"" + path + "\": " + std::strerror(errno));
      if (n == 0) break;
      total += static_cast<size_t>(n);
      if (total > kMaxCsvBytes)
        throw Error("reading \"" + path + "\": it holds more than the " + std::to_string(kMaxCsvBytes >> 20) +
                    " MiB a missing-cells file may hold");
      reader.feed(std::string_view(chunk, static_cast<size_t>(n)));
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return reader.finish();
}

}  // namespace talvoren::csvdeck
