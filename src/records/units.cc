// Destinations of records and the card reader of the deck.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>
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

namespace {

// The characters a stream buffer holds already, read in place: a line is
// found with memchr and copied in one piece instead of one call a
// character. The buffer's own protected accessors, reached through a class
// derived from it.
struct GetArea : std::streambuf {
  static const char* next(std::streambuf* b) { return (b->*&GetArea::gptr)(); }
  static const char* end(std::streambuf* b) { return (b->*&GetArea::egptr)(); }
  static void skip(std::streambuf* b, size_t n) { (b->*&GetArea::gbump)(static_cast<int>(n)); }
};

}  // namespace

bool CardReader::next(std::string* line) {
  line->clear();
  return append_next(line);
}

bool CardReader::append_next(std::string* line) {
  // A card is read up to its line end, at most kCardColumns columns (a few
  // more for the first card, which may begin with a byte-order mark): a
  // longer line is no card, and a file without line ends (a device such as
  // /dev/zero) fails at once instead of filling the memory. The stream is
  // taken exactly up to the line end, so nothing past the card is consumed.
  std::streambuf* buf = in_.rdbuf();
  if (!buf) return false;
  using Traits = std::char_traits<char>;
  const size_t keep = card_ == 0 ? kCardColumns + 3 : kCardColumns;
  const size_t start = line->size();
  const auto too_long = [this] {
    return RecordError("card " + std::to_string(card_ + 1) + ": the line is longer than " +
                       std::to_string(kCardColumns) + " columns; this is no card deck");
  };
  bool any = false;
  for (;;) {
    const char* p = GetArea::next(buf);
    const char* e = GetArea::end(buf);
    if (p == e) {
      const Traits::int_type c = buf->sgetc();
      if (Traits::eq_int_type(c, Traits::eof())) {
        in_.setstate(std::ios::eofbit);
        if (!any) return false;
        break;
      }
      if (GetArea::next(buf) != GetArea::end(buf)) continue;
      // A buffer that keeps no characters: one at a time.
      buf->sbumpc();
      any = true;
      if (c == '\n') break;
      if (c == '\r') {
        if (Traits::eq_int_type(buf->sgetc(), '\n')) buf->sbumpc();
        break;
      }
      if (line->size() - start == keep) throw too_long();
      line->push_back(Traits::to_char_type(c));
      continue;
    }
    any = true;
    // At most 1 GiB at a time, so that a step of the buffer fits its int.
    const size_t n = std::min<size_t>(static_cast<size_t>(e - p), size_t{1} << 30);
    const char* stop = static_cast<const char*>(std::memchr(p, '\n', n));
    const size_t upto = stop ? static_cast<size_t>(stop - p) : n;
    if (const void* cr = std::memchr(p, '\r', upto)) stop = static_cast<const char*>(cr);
    const size_t take = stop ? static_cast<size_t>(stop - p) : n;
    if (take > keep - (line->size() - start)) {
      // Taken as far as the first character past the bound, as a reader
      // of one character at a time stops.
      GetArea::skip(buf, keep - (line->size() - start) + 1);
      throw too_long();
    }
    line->append(p, take);
    GetArea::skip(buf, take);
    if (!stop) continue;
    GetArea::skip(buf, 1);
    if (*stop == '\r' && Traits::eq_int_type(buf->sgetc(), '\n')) buf->sbumpc();
    break;
  }
  // No card can begin with the bytes of a byte-order mark: editors put it
  // there, not the author of the deck.
  if (card_ == 0 && line->compare(start, 3, "\xEF\xBB\xBF") == 0) line->erase(start, 3);
  if (line->size() - start > kCardColumns) line->resize(start + kCardColumns);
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
