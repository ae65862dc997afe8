/*
 * Runs values through output editing and compares the records that come back as exact strings,
 * leading blanks included. Number editing is table-driven and uses the helper that expects a
 * single record, while the record tests look at how positions, slashes, reversion and running out
 * of items shape a list of records. The last test covers formats and items that must raise
 * RecordError. Each test builds its own formats and values, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "records/records.h"

namespace talvoren::records {
namespace {

std::vector<std::string> Edit(std::string_view fmt, std::initializer_list<Value> items) {
  // The span only views the list's array, which lives until the caller's full expression ends; the
  // returned strings own their text.
  return edit(Format::fixed(fmt), std::span<const Value>(items.begin(), items.size()));
}

std::string One(std::string_view fmt, std::initializer_list<Value> items) {
  std::vector<std::string> r = Edit(fmt, items);
  // EXPECT, since ASSERT cannot be used in a function that returns a value; the test therefore
  // goes on, and the next line must guard against an empty result.
  EXPECT_EQ(r.size(), 1u) << fmt;
  return r.empty() ? "" : r[0];
}

struct RealCase {
  const char* fmt;
  float value;
  const char* want;
};

TEST(EditNumbers, FixedAndExponentForms) {
  const RealCase cases[] = {
      {"(F7.3)", 0.0f, "   .000"},
      {"(F7.3)", 0.5f, "   .500"},
      {"(F7.3)", -0.25f, "  -.250"},
      {"(F5.0)", 0.4f, "   0."},
      {"(F5.1)", 123.456f, "*****"},
      {"(F7.4)", 12.3456f, "*******"},
      {"(F7.4)", -1.2345f, "-1.2345"},
      {"(F7.3)", -0.0001f, "  -.000"},  // a negative value rounding to zero keeps its sign
      {"(F7.3)", -0.0f, "   .000"},
      {"(F7.3)", 1.0f, "  1.000"},
      {"(F7.3)", 99.9996f, "*******"},  // rounds to 100.000: no column left for the sign
      {"(F7.3)", -9.9996f, "-10.000"},
      {"(F20.6)", 0.25f, "             .250000"},
      {"(F12.4)", -1.0f, "     -1.0000"},
      {"(F10.6)", 0.100504f, "   .100504"},
      // Exact binary halves round away from zero.
      {"(F5.2)", 0.125f, "  .13"},
      {"(F5.2)", -0.125f, " -.13"},
      {"(F5.1)", 0.25f, "   .3"},
      {"(F4.0)", 2.5f, "  3."},
      // Rounding looks at the exact binary value: 0.35f lies just below 0.35.
      {"(F5.1)", 0.35f, "   .3"},
      {"(F5.1)", 0.15f, "   .2"},
      {"(E13.5)", 1234.5f, "   .12345E+04"},
      {"(E13.5)", -0.0012345f, "  -.12345E-02"},
      {"(E13.5)", 0.0f, "   .00000E+00"},
      {"(E13.5)", 1.0f, "   .10000E+01"},
      {"(E13.5)", 0.999999f, "   .10000E+01"},
      {"(E13.5)", 3.4e38f, "   .34000E+39"},
      {"(E13.5)", 1.4e-45f, "   .14013E-44"},
      {"(E10.5)", 1.0f, "**********"},
      {"(E12.3E3)", 1.0f, "   .100E+001"},
      {"(1PE13.5)", 1234.5f, "  1.23450E+03"},
      {"(2PF7.2)", 0.5f, "  50.00"},
      {"(D13.5)", 1234.5f, "   .12345D+04"},
      {"(SP,F7.3)", 0.5f, "  +.500"},
      {"(F7.3)", std::numeric_limits<float>::quiet_NaN(), "*******"},
      {"(F7.3)", std::numeric_limits<float>::infinity(), "*******"},
  };
  for (const RealCase& c : cases) EXPECT_EQ(One(c.fmt, {c.value}), c.want) << c.fmt << " " << c.value;
}

struct IntCase {
  const char* fmt;
  int32_t value;
  const char* want;
};

// A number too wide for its field gives asterisks. I6.4 pads 7 to four digits, I3.0 prints zero as
// blanks, and INT32_MIN fills exactly 11 columns.
TEST(EditNumbers, Integers) {
  const IntCase cases[] = {
      {"(I1)", 1, "1"},          {"(I1)", 10, "*"},        {"(I1)", -1, "*"},
      {"(I4)", -5, "  -5"},      {"(I3)", 0, "  0"},       {"(I6.4)", 7, "  0007"},
      {"(I3.0)", 0, "   "},      {"(I11)", INT32_MIN, "-2147483648"},
  };
  for (const IntCase& c : cases) EXPECT_EQ(One(c.fmt, {c.value}), c.want) << c.fmt << " " << c.value;
}

TEST(EditRecords, TextPositionsAndNoTrailingBlanks) {
  EXPECT_EQ(One("('0',23X,'SYMMETRIC MORVATH')", {}), "0                       SYMMETRIC MORVATH");
  // 10X only moves the position, so nothing is written after column 3.
  EXPECT_EQ(One("(I3,10X)", {int32_t{5}}), "  5");
  EXPECT_EQ(One("(T10,'B',T1,'A')", {}), "A        B");
  // After six letters the position is column 7; TL3 goes back to column 4 and overwrites D.
  EXPECT_EQ(One("('ABCDEF',TL3,'x')", {}), "ABCxEF");
  EXPECT_EQ(One("('AB',TL9,'x')", {}), "xB");  // TL stops at column 1
  EXPECT_EQ(One("(5HHELLO,2X,'it''s')", {}), "HELLO  it's");
  // Three items serve three of the 80 repeats, then output stops.
  EXPECT_EQ(One("('0',80A1)", {"T", "I", "T"}), "0TIT");
  EXPECT_EQ(One("(A3,A)", {"ABCDE", "xy"}), "ABCxy");
  EXPECT_EQ(One("(A4)", {"AB"}), "  AB");
}

TEST(EditRecords, RowsEndingAtALineBreakGetTheirLineBreak) {
  std::vector<Value> v{int32_t{1}};
  for (int i = 0; i < 10; ++i) v.push_back(0.5f);
  const Format f1 = Format::fixed("(I3,3X,10F7.3/(6X,10F7.3))");
  std::vector<std::string> r = edit(f1, v);
  ASSERT_EQ(r.size(), 2u);
  // 3 + 3 + 10 * 7 = 76 columns. The items are used up here, yet the slash is still carried out
  // and starts a second record.
  EXPECT_EQ(r[0].size(), 76u);
  EXPECT_EQ(r[1], "");
  r = edit(Format::fixed("(' ',I3,10F7.3/(' ',3X,10F7.3))"), v);
  ASSERT_EQ(r.size(), 2u);
  // A quoted blank is written text and stays, unlike the 6X above.
  EXPECT_EQ(r[1], " ");
  for (int i = 0; i < 10; ++i) v.push_back(0.5f);
  r = edit(f1, v);
  ASSERT_EQ(r.size(), 2u) << "a row of 20 values gets no extra line";
  EXPECT_EQ(r[1].substr(0, 13), "         .500");
  EXPECT_EQ(r[1].size(), 76u);
  std::vector<Value> p{int32_t{1}, int32_t{2}, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  r = edit(Format::fixed("(2I1,5E13.5/(2X,5E13.5))"), p);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], "12   .10000E+01   .10000E+01   .10000E+01   .10000E+01   .10000E+01");
  EXPECT_EQ(r[1], "");
}

TEST(EditRecords, ReversionResumesAtTheLastTopLevelGroup) {
  std::vector<Value> v{int32_t{7}};
  // With 25 reals the rows hold 10, 10 and 5; the third comes from reverting to the group, whose
  // leading blank and 3X apply again.
  for (int i = 1; i <= 25; ++i) v.push_back(static_cast<float>(i));
  std::vector<std::string> r = edit(Format::fixed("(' ',I3,10F7.3/(' ',3X,10F7.3))"), v);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].substr(0, 11), "   7  1.000");
  EXPECT_EQ(r[1].substr(0, 11), "     11.000");
  EXPECT_EQ(r[2], "     21.000 22.000 23.000 24.000 25.000");
  // Without a group, reversion starts over at the beginning.
  r = Edit("('X',I2)", {int32_t{1}, int32_t{2}});
  EXPECT_EQ(r, (std::vector<std::string>{"X 1", "X 2"}));
  // The group's repeat count counts again after reversion.
  r = Edit("(I1,2(I2))", {int32_t{1}, int32_t{2}, int32_t{3}, int32_t{4}, int32_t{5}});
  EXPECT_EQ(r, (std::vector<std::string>{"1 2 3", " 4 5"}));
}

TEST(EditRecords, StopsAtTheFirstDataDescriptorWithoutAnItem) {
  // Text ahead of I2 is written, but I2 finds no item and ends the output before 'B'.
  EXPECT_EQ(Edit("('A',I2,'B')", {}), (std::vector<std::string>{"A"}));
  EXPECT_EQ(Edit("('A',I2,'B')", {int32_t{1}}), (std::vector<std::string>{"A 1B"}));
  EXPECT_EQ(Edit("(I2,'B',:,'C')", {int32_t{1}}), (std::vector<std::string>{" 1B"}));
  EXPECT_EQ(Edit("(I2/)", {int32_t{1}}), (std::vector<std::string>{" 1", ""}));
  // Two slashes end two records and leave a third, empty one open.
  EXPECT_EQ(Edit("(2(/))", {}), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(Edit("()", {}), (std::vector<std::string>{""}));
}

TEST(EditRecords, ItemsThatDoNotSuitTheirDescriptorAreErrors) {
  EXPECT_THROW(Edit("(I5)", {1.0f}), RecordError);
  EXPECT_THROW(Edit("(F5.1)", {int32_t{1}}), RecordError);
  EXPECT_THROW(Edit("('A')", {int32_t{1}}), RecordError);  // nothing can take the item
  // Reversion returns to a group without a data descriptor, so repeating it could never use up
  // item 2.
  EXPECT_THROW(Edit("(I1,('x'))", {int32_t{1}, int32_t{2}}), RecordError);
  // The nested counts ask for about 3.5e13 copies of the text, which must end in an error.
  EXPECT_THROW(Edit("(32767(32767(32767('abc'))))", {}), RecordError);
}

}  // namespace
}  // namespace talvoren::records
