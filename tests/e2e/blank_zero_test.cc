// A data deck punched for blank-zero input (BZ) means what the same values
// punched for the default blank rule mean.
#include "harness.h"

namespace talvoren::e2e {
namespace {

// Five stimuli, two subjects, similarities (kind 1) that are mostly negative,
// right-justified integers with three implied decimals; scalar products
// punched. `rows` are the data cards of both matrices.
std::string deck(const std::string& format, const std::string& rows) {
  return "   2   2   2   5\n"
         "   8   1   1  -1   7\n"
         "SIMILARITIES WITH NEGATIVE VALUES\n" +
         format + "\n" + rows + "   0\n";
}

// Joins 9-column fields into a card; the last field may be shorter, as on
// a line whose trailing blanks an editor stripped.
std::string card(std::initializer_list<std::string> fields) {
  std::string c;
  for (const std::string& f : fields) {
    EXPECT_EQ(c.size() % 9, 0u) << "a field before the last is not 9 columns: " << c;
    EXPECT_LE(f.size(), 9u) << f;
    c += f;
  }
  return c + "\n";
}

TEST(BlankZero, RightJustifiedNegativesReadAsUnderTheDefaultRule) {
  // Under BZ a blank after a field's first character is a zero: "    -15  "
  // is -1.500, and so is "    -15" at the end of a shorter line; under BN
  // they are written out in full. Every other field is the same text in both
  // decks, with its leading blanks.
  const std::string bz = card({"   -22788"}) +
                         card({"   -11192", "     1250"}) +
                         card({"    -15  ", "    -3400", "   -2.5  "}) +
                         card({"     -812", "    -4021", "     2050", "    -15"}) +
                         card({"   -12000"}) +
                         card({"    -9350", "   -2.25 "}) +
                         card({"    -6000", "    -1875", "    -3125"}) +
                         card({"     -450", "   -10500", "    -7100", "       -5"});
  const std::string bn = card({"   -22788"}) +
                         card({"   -11192", "     1250"}) +
                         card({"    -1500", "    -3400", "   -2.5"}) +
                         card({"     -812", "    -4021", "     2050", "    -1500"}) +
                         card({"   -12000"}) +
                         card({"    -9350", "   -2.25"}) +
                         card({"    -6000", "    -1875", "    -3125"}) +
                         card({"     -450", "   -10500", "    -7100", "       -5"});
  Scratch s;
  const Outcome with_bz = s.run(deck("(BZ,4F9.3)", bz));
  ASSERT_EQ(with_bz.status, 0) << with_bz.err;
  const Outcome with_bn = s.run(deck("(BN,4F9.3)", bn));
  ASSERT_EQ(with_bn.status, 0) << with_bn.err;

  ASSERT_EQ(with_bn.punch.rfind("(6X,8F8.4)     SCALAR PRODUCT MATRICES\r\n", 0), 0u) << with_bn.punch;
  EXPECT_EQ(with_bz.punch, with_bn.punch);
  EXPECT_EQ(with_bz.report, with_bn.report);
}

}  // namespace
}  // namespace talvoren::e2e
