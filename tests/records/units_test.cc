#include <gtest/gtest.h>

#include <sstream>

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

}  // namespace
}  // namespace talvoren::records
