#include <gtest/gtest.h>

#include <sstream>
#include <string>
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

std::vector<std::string> Cards(const std::string& deck) {
  std::istringstream in(deck);
  CardReader r(in);
  std::vector<std::string> cards;
  std::string card;
  while (r.next(&card)) cards.push_back(card);
  EXPECT_EQ(r.card_number(), static_cast<int32_t>(cards.size()));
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
  };
  for (const Case& c : cases) EXPECT_EQ(Cards(c.deck), c.cards) << c.deck;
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
