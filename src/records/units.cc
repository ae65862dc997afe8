// Destinations of records and the card reader of the deck.
#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>

#include "records/records.h"

namespace talvoren::records {

void MemoryUnit::put(std::string_view record) { records.emplace_back(record); }

std::string MemoryUnit::text() const {
  std::string s;
  for (const std::string& r : records) {
    s += r;
    s += "\r\n";
  }
  return s;
}

FileUnit::FileUnit(const std::string& path, std::string_view what)
    : file_(std::fopen(path.c_str(), "wb")), path_(path), what_(what) {
  if (!file_)
    throw RecordError("cannot create " + what_ + " \"" + path_ + "\": " + std::strerror(errno));
}

FileUnit::~FileUnit() {
  if (file_) std::fclose(file_);
}

void FileUnit::put(std::string_view record) {
  errno = 0;
  bool ok = std::fwrite(record.data(), 1, record.size(), file_) == record.size() &&
            std::fwrite("\r\n", 1, 2, file_) == 2 && std::fflush(file_) == 0;
  if (!ok) {
    int e = errno;
    throw RecordError("writing " + what_ + " \"" + path_ + "\": " +
                      (e ? std::strerror(e) : "the write failed"));
  }
}

void ConsoleUnit::put(std::string_view record) {
  char cc = record.empty() ? '\0' : record[0];
  std::string_view text = record.empty() ? record : record.substr(1);
  if (fresh_ && cc != '1' && cc != '+') {
    if (cc == '0') out_ << "\r\n";
  } else {
    switch (cc) {
      case '1':
        out_ << "\r\n\f\b \r";
        break;
      case '0':
        out_ << "\r\n\r\n";
        break;
      case '+':
        out_ << "\r";
        break;
      default:
        out_ << "\r\n";
        break;
    }
  }
  out_ << text;
  out_.flush();
  fresh_ = false;
  pending_ = true;
}

bool ConsoleUnit::read_line(std::istream& in, std::string* line) {
  finish();
  fresh_ = true;
  if (!std::getline(in, *line)) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

void ConsoleUnit::finish() {
  if (pending_) out_ << "\r\n";
  out_.flush();
  pending_ = false;
}

bool CardReader::next(std::string* line) {
  if (!std::getline(in_, *line)) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  ++card_;
  return true;
}

}  // namespace talvoren::records
