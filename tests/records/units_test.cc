#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "records/records.h"

namespace talvoren::records {
namespace {

TEST(ConsoleUnit, CarriageControlEmulation) {
  std::ostringstream out;
  std::istringstream in("deck.txt\r\n");
  ConsoleUnit c(out);
  c.put(" BANNER");   // first record: no line end before it
  c.put("");          // empty records: empty lines
  c.put(" ASK");
  std::string line;
  ASSERT_TRUE(c.read_line(in, &line));  // the pending line is ended first
  EXPECT_EQ(line, "deck.txt");
  c.put("0AFTER");    // "0" right after a read: a single line end
  c.put("0TWO");
  c.put("+OVER");
  c.put("1PAGE");
  c.put("XPLAIN");
  c.finish();
  EXPECT_EQ(out.str(),
            "BANNER\r\n\r\nASK\r\n"
            "\r\nAFTER\r\n\r\nTWO\rOVER\r\n\f\b \rPAGE\r\nPLAIN\r\n");
  EXPECT_FALSE(c.read_line(in, &line));
}

TEST(MemoryUnit, RecordsEndInCrLf) {
  MemoryUnit u;
  write(u, Format::fixed("('0',I2/)"), {int32_t{5}});
  EXPECT_EQ(u.text(), "0 5\r\n\r\n");
}

// A deck handed out `chunk` characters at a time, as a pipe or a small
// file buffer does; chunk 0: a buffer that keeps no characters at all.
class ChunkBuf : public std::streambuf {
 public:
  ChunkBuf(std::string text, size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
  std::string rest() const { return text_.substr(at_ - static_cast<size_t>(egptr() - gptr())); }

 protected:
  int_type underflow() override {
    if (at_ >= text_.size()) return traits_type::eof();
    if (chunk_ == 0) return traits_type::to_int_type(text_[at_]);
    const size_t n = std::min(chunk_, text_.size() - at_);
    char* p = text_.data() + at_;
    setg(p, p, p + n);
    at_ += n;
    return traits_type::to_int_type(*p);
  }
  int_type uflow() override {
    if (chunk_ != 0) return std::streambuf::uflow();
    if (at_ >= text_.size()) return traits_type::eof();
    return traits_type::to_int_type(text_[at_++]);
  }

 private:
  std::string text_;
  size_t chunk_;
  size_t at_ = 0;
};

constexpr size_t kChunks[] = {0, 1, 2, 3, 7, 4096};

std::vector<std::string> Cards(const std::string& deck, size_t chunk) {
  ChunkBuf buf(deck, chunk);
  std::istream in(&buf);
  CardReader r(in);
  std::vector<std::string> cards;
  std::string card;
  while (r.next(&card)) cards.push_back(card);
  EXPECT_EQ(r.card_number(), static_cast<int32_t>(cards.size()));
  return cards;
}

std::vector<std::string> Cards(const std::string& deck) {
  std::istringstream in(deck);
  CardReader r(in);
  std::vector<std::string> cards;
  std::string card;
  while (r.next(&card)) cards.push_back(card);
  EXPECT_EQ(r.card_number(), static_cast<int32_t>(cards.size()));
  for (size_t chunk : kChunks) EXPECT_EQ(Cards(deck, chunk), cards) << "chunk " << chunk;
  return cards;
}

TEST(CardReader, LineEndsAndByteOrderMark) {
  using V = std::vector<std::string>;
  struct Case {
    std::string deck;
    V cards;
  } cases[] = {
      {"A\nB\n", V{"A", "B"}},
      {"A\r\nB", V{"A", "B"}},                     // CR LF; no end after the last card
      {"A\rB\r\rC\r", V{"A", "B", "", "C"}},       // CR alone ends a card too
      {"A\r\n\nB\rC\n", V{"A", "", "B", "C"}},    // mixed
      {"\xEF\xBB\xBF   0\n", V{"   0"}},           // the mark before card 1 is skipped
      {"\xEF\xBB\xBF\r\nB\r", V{"", "B"}},
      {"A\n\xEF\xBB\xBF\n", V{"A", "\xEF\xBB\xBF"}},  // only before the first card
      {"", V{}},
      {"AB\r", V{"AB"}},
      {"AB\r\n\r\nC", V{"AB", "", "C"}},
      {"ABCDEFGHIJ\nKLMNOPQ\rRSTUV\r\nW", V{"ABCDEFGHIJ", "KLMNOPQ", "RSTUV", "W"}},  // across buffer refills
  };
  for (const Case& c : cases) EXPECT_EQ(Cards(c.deck), c.cards) << c.deck;
}

// A card takes its line and its line end from the stream, nothing more; a
// line past the bound is refused with its card number, the byte-order mark
// of card 1 not counted.
TEST(CardReader, TakesOneLineAndBoundsIt) {
  for (size_t chunk : kChunks) {
    ChunkBuf buf("A\r\nB\rC\nD", chunk);
    std::istream in(&buf);
    CardReader r(in);
    std::string card;
    ASSERT_TRUE(r.next(&card));
    EXPECT_EQ(buf.rest(), "B\rC\nD") << chunk;
    ASSERT_TRUE(r.next(&card));
    EXPECT_EQ(buf.rest(), "C\nD") << chunk;
  }
  const std::string full(kCardColumns, 'x');
  struct Case {
    std::string deck;
    int32_t cards;  // read before the refusal; -1: none refused
  } cases[] = {
      {full + "\n" + full, -1},
      {"\xEF\xBB\xBF" + full + "\n", -1},
      {full + "xxxx\n", 0},  // card 1 may be 3 longer, for the mark
      {"A\n" + full + "x", 1},
      {"\xEF\xBB\xBF" + full + "x", 0},
  };
  for (const Case& c : cases)
    for (size_t chunk : {size_t{0}, size_t{5}, size_t{65536}, c.deck.size()}) {
      ChunkBuf buf(c.deck, chunk);
      std::istream in(&buf);
      CardReader r(in);
      std::string card;
      int32_t read = 0;
      try {
        while (r.next(&card)) {
          EXPECT_TRUE(card.size() == 1 || card == full);
          ++read;
        }
        EXPECT_EQ(c.cards, -1) << chunk;
      } catch (const RecordError& e) {
        EXPECT_EQ(read, c.cards) << chunk;
        EXPECT_STREQ(e.what(), ("card " + std::to_string(read + 1) +
                                ": the line is longer than 1048576 columns; this is no card deck")
                                   .c_str());
      }
    }
}

TEST(CardReader, ReadRestCountsWhatWasNotRead) {
  std::istringstream in("   0\nX\n  \n\r\nY\n");
  CardReader r(in);
  std::string card;
  ASSERT_TRUE(r.next(&card));
  const CardReader::Rest rest = r.read_rest();
  EXPECT_EQ(rest.cards, 4);
  EXPECT_EQ(rest.nonblank, 2);
  EXPECT_EQ(r.read_rest().cards, 0);
}

}  // namespace
}  // namespace talvoren::records
