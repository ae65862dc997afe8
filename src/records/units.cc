// Destinations of records and the card reader of the deck.
#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>
#include <utility>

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
    : file_(std::fopen(path.c_str(), "wb")), owned_(true), path_(path), what_(what) {
  if (!file_)
    throw RecordError("cannot create " + what_ + " \"" + path_ + "\": " + std::strerror(errno));
}

FileUnit::FileUnit(std::FILE* file, std::string path, std::string_view what)
    : file_(file), owned_(false), path_(std::move(path)), what_(what) {}

FileUnit::~FileUnit() {
  if (file_ && owned_) std::fclose(file_);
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
  if (at_ == std::string::npos) {
    if (!std::getline(in_, line_)) return false;
    // No card can begin with the bytes of a byte-order mark: editors put it
    // there, not the author of the deck.
    if (card_ == 0 && line_.compare(0, 3, "\xEF\xBB\xBF") == 0) line_.erase(0, 3);
    at_ = 0;
  }
  const size_t cr = line_.find('\r', at_);
  if (cr == std::string::npos) {
    line->assign(line_, at_);
    at_ = std::string::npos;
  } else {
    line->assign(line_, at_, cr - at_);
    at_ = cr + 1 == line_.size() ? std::string::npos : cr + 1;
  }
  ++card_;
  return true;
}

CardReader::Rest CardReader::read_rest() {
  Rest rest;
  std::string card;
  while (next(&card)) {
    ++rest.cards;
    if (card.find_first_not_of(' ') != std::string::npos) ++rest.nonblank;
  }
  return rest;
}

}  // namespace talvoren::records
