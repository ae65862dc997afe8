#include <gtest/gtest.h>

#include <sstream>

#include "records/records.h"

namespace talvoren::records {
namespace {

// A deck in memory and a reader over it.
class Deck {
 public:
  explicit Deck(std::string text) : s_(std::move(text)), in_(s_) {}
  CardReader& in() { return in_; }

 private:
  std::istringstream s_;
  CardReader in_;
};

std::vector<float> Reals(std::string deck, std::string_view fmt, size_t n) {
  Deck d(std::move(deck));
  std::vector<float> v(n, -99.0f);
  std::vector<Target> t;
  for (float& x : v) t.emplace_back(&x);
  read(d.in(), Format::fixed(fmt), t, "test values");
  return v;
}

float Real(std::string card, std::string_view fmt) { return Reals(card + "\n", fmt, 1)[0]; }

int32_t Int(std::string card, std::string_view fmt) {
  Deck d(card + "\n");
  int32_t v = -99;
  read(d.in(), Format::fixed(fmt), {&v}, "test value");
  return v;
}

std::string ReadError(std::string deck, std::string_view fmt, size_t n) {
  try {
    Reals(std::move(deck), fmt, n);
  } catch (const RecordError& e) {
    return e.what();
  }
  return "no error";
}

TEST(ReadNumbers, NumericFields) {
  struct Case {
    const char* card;
    const char* fmt;
    float want;
  } cases[] = {
      {"  1.5", "(F6.2)", 1.5f},
      {"   15", "(F6.1)", 1.5f},        // implied decimal
      {"      ", "(F6.2)", 0.0f},        // blank field
      {" 1 5  ", "(F6.1)", 1.5f},        // blanks ignored
      {"1.5E2", "(F6.1)", 150.0f},
      {"1.5D2", "(E6.1)", 150.0f},
      {"1.5+2", "(F6.1)", 150.0f},       // exponent by its sign
      {"1.5e-1", "(F6.1)", 0.15f},
      {"  -.25", "(F6.2)", -0.25f},
      {" 125  ", "(2P,F6.0)", 1.25f},     // kP divides a value without exponent
      {" 1.25E0", "(2P,F7.0)", 1.25f},    // ...and leaves one with an exponent
      {"12345678", "(-2P,F8.3)", 1234567.8f},
      {"1 ", "(BZ,F2.0)", 10.0f},
      {"  5.0", "(T3,F3.1)", 5.0f},
      {"0.1", "(F3.0)", 0.1f},
      {"1E-60", "(E5.0)", 0.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(Real(c.card, c.fmt), c.want) << c.card << " " << c.fmt;
}

// Under BZ the leading blanks of a field are ignored and every later blank
// is a zero; columns past the end of the line are blanks like any other.
TEST(ReadNumbers, BlankZeroFields) {
  struct Case {
    const char* card;
    const char* fmt;
    float want;
  } cases[] = {
      {"   -22788", "(BZ,F9.3)", -22.788f},  // right-justified negative
      {"   -22788", "(BN,F9.3)", -22.788f},
      {"  -.011192", "(BZ,F10.6)", -0.011192f},
      {"   -2.5  ", "(BZ,F9.1)", -2.5f},     // trailing zeros of the fraction
      {"  15  ", "(BZ,F6.1)", 150.0f},
      {"  15", "(BZ,F6.1)", 150.0f},         // the line ends inside the field
      {"      ", "(BZ,F6.1)", 0.0f},
      {"", "(BZ,F6.1)", 0.0f},
      {" 1 5  ", "(BZ,F6.1)", 1050.0f},
      {"-1.5E 2", "(BZ,F7.0)", -150.0f},      // a blank in the exponent
      {"  - 5", "(BZ,F5.0)", -5.0f},          // a blank after the sign
      {" 1.5 E1", "(BZ,F7.0)", 15.0f},        // a zero between fraction and exponent
  };
  for (const Case& c : cases) EXPECT_EQ(Real(c.card, c.fmt), c.want) << c.card << " " << c.fmt;

  EXPECT_EQ(Int("   -5", "(BZ,I5)"), -5);
  EXPECT_EQ(Int("  -5 ", "(BZ,I5)"), -50);
  EXPECT_EQ(Int("  -5", "(BZ,I5)"), -50);

  // The mode holds across fields, "/" and reversion until BN.
  EXPECT_EQ(Reals("1  2\n3\n", "(BZ,F3.0,F3.0/F3.0)", 3), (std::vector<float>{100, 200, 300}));
  EXPECT_EQ(Reals("1\n2\n", "(BZ,F3.0)", 2), (std::vector<float>{100, 200}));
  EXPECT_EQ(Reals("1  1  \n", "(BZ,F3.0,BN,F3.0)", 2), (std::vector<float>{100, 1}));

  EXPECT_EQ(ReadError(" 1.5E+1   \n", "(BZ,E10.3)", 1),
            "reading test values: card 1: columns 1-10: \" 1.5E+1   \" is too large for single precision");
}

TEST(ReadNumbers, ParameterCardIntegers) {
  EXPECT_EQ(Int("   5", "(I4)"), 5);
  EXPECT_EQ(Int(" 5  ", "(I4)"), 5);
  EXPECT_EQ(Int("5   ", "(I4)"), 5);
  EXPECT_EQ(Int("    ", "(I4)"), 0);
  EXPECT_EQ(Int("", "(I4)"), 0);  // columns past the end of the line are blanks
  EXPECT_EQ(Int("  -3", "(I4)"), -3);
  EXPECT_EQ(Int("5   ", "(BZ,I4)"), 5000);
}

TEST(ReadRecords, CardLayout) {
  // 1.5 in columns 3-5 and 2.25 in columns 9-12.
  EXPECT_EQ(Reals("  1.5   2.25\n", "(2F6.2)", 2), (std::vector<float>{1.5f, 2.25f}));
  // A line ending in CR LF is read without the CR.
  EXPECT_EQ(Reals("  1.5  2.25\r\n", "(F5.1,F6.2)", 2), (std::vector<float>{1.5f, 2.25f}));
  // Reversion and "/" move to the next card; leftovers on a card are skipped.
  EXPECT_EQ(Reals("1 2 3\n4 5 6\n7\n", "(3F2.0)", 7),
            (std::vector<float>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(Reals("1 2 9\n3\n", "(2F2.0/F2.0)", 3), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(Reals("12345\n", "(TR1,F1.0,TL2,F1.0,T5,F1.0)", 3), (std::vector<float>{2, 1, 5}));
  EXPECT_EQ(Reals("12345\n", "(F2.0,TL9,F1.0)", 2), (std::vector<float>{12, 1})) << "TL stops at column 1";
}

TEST(ReadRecords, EachReadStartsOnANewCard) {
  Deck d("1 2 3\n4 5 6\n");
  float a = 0, b = 0;
  const Format f = Format::fixed("(3F2.0)");
  read(d.in(), f, {&a}, "a");
  read(d.in(), f, {&b}, "b");
  EXPECT_EQ(a, 1.0f);
  EXPECT_EQ(b, 4.0f);
  EXPECT_EQ(d.in().card_number(), 2);
}

TEST(ReadRecords, TitleAsCharacterWords) {
  Deck d("AB C\n");
  std::vector<char> title(80, '?');
  std::vector<Target> t;
  for (char& c : title) t.emplace_back(&c);
  read(d.in(), Format::fixed("(80A1)"), t, "the title card");
  EXPECT_EQ(std::string(title.begin(), title.end()), "AB C" + std::string(76, ' '));
}

TEST(ReadRecords, CardOfCharacterWords) {
  // 80 columns: a short line is padded with blanks, a long one is cut.
  Deck d("AB C\n" + std::string(79, 'x') + "yz\n");
  EXPECT_EQ(read_card_words(d.in(), "the title card"), "AB C" + std::string(76, ' '));
  EXPECT_EQ(read_card_words(d.in(), "the title card"), std::string(79, 'x') + "y");
  try {
    read_card_words(d.in(), "the title card");
    ADD_FAILURE() << "no error at the end of the deck";
  } catch (const RecordError& e) {
    EXPECT_STREQ(e.what(), "reading the title card: the deck ends after card 2");
  }
  // Printed back through A1 items, the words give the text again.
  const std::string title = "A TITLE";
  MemoryUnit u;
  write(u, Format::fixed("(' ',80A1)"), word_values(title));
  EXPECT_EQ(u.records, std::vector<std::string>{" A TITLE"});
}

TEST(ReadErrors, NameTheOperationCardAndColumns) {
  EXPECT_EQ(ReadError("  1.5  2.x5\n", "(2F6.2)", 2),
            "reading test values: card 1: columns 7-12: \" 2.x5 \" is not a number");
  EXPECT_EQ(ReadError("1\n", "(F2.0)", 2), "reading test values: the deck ends after card 1");
  EXPECT_EQ(ReadError("", "(F2.0)", 1), "reading test values: the deck ends after card 0");
  EXPECT_EQ(ReadError("9E99\n", "(F4.0)", 1),
            "reading test values: card 1: columns 1-4: \"9E99\" is too large for single precision");
  EXPECT_EQ(ReadError(std::string("1\0", 2) + "\n", "(F2.0)", 1),
            "reading test values: card 1: columns 1-2: \"1\\x00\" is not a number");
  EXPECT_EQ(ReadError("1.5\n", "(I3)", 1),
            "reading test values: card 1: columns 1-3: the I descriptor cannot read a real value (item 1)");
  Deck d("99999999999\n");
  int32_t v = 0;
  EXPECT_THROW(read(d.in(), Format::fixed("(I11)"), {&v}, "x"), RecordError);
}

TEST(ReadRecords, LongLinesAndFarColumns) {
  std::string card(5000, ' ');
  card.replace(4990, 3, "7.5");
  EXPECT_EQ(Reals(card + "\n", "(T4991,F3.1)", 1)[0], 7.5f);
}

TEST(ReadRecords, RepeatedPositioningCostsItsLengthNotItsCounts) {
  // Where a group of positioning leaves the field, however often it repeats.
  const struct {
    const char* fmt;
    float value;
  } cases[] = {
      {"(T3,F1.0)", 3.0f},
      {"(2(T3,TR1),F1.0)", 4.0f},
      {"(9(9(9(9(9(5(T1)))))),F1.0)", 1.0f},
      {"(3(TL1,T4,TL2),F1.0)", 2.0f},
      {"(3(TR1),F1.0)", 4.0f},  // moves that add up are walked in full
      {"(2(X,T2,BZ),F2.0)", 23.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(Real("1234567", c.fmt), c.value) << c.fmt;
  // A format that used to walk 295245 positionings per value: 20000 values
  // of it end well within the test's time limit.
  std::string deck;
  for (int k = 0; k < 20000; ++k) deck += std::to_string(k % 10) + "\n";
  const std::vector<float> v = Reals(deck, "(9(9(9(9(9(5(T1)))))),F1.0)", 20000);
  EXPECT_EQ(v[12345], 5.0f);
  EXPECT_EQ(v[19999], 9.0f);
}

struct CompileCase {
  const char* text;
  const char* err;  // "" when it compiles
};

TEST(CompileFormats, AcceptedNotationAndMalformedFormats) {
  const CompileCase cases[] = {
      {"(8F10.3)", ""},
      {"  ( 8 F 10 . 3 )", ""},
      {"(8F8.4) A COMMENT WITH I", ""},
      {"(6X,8F8.4)     SCALAR PRODUCT MATRICES", ""},
      {"(1X,2(I3,F5.2),/,-1P,E12.4E2,D10.3,G10.3,G10.3E2,L2,A,A4,Z8,I4.2)", ""},
      {"(T5,TL2,TR3,BN,BZ,SP,SS,S,:,$,\\,'it''s',3HABC,\"q\")", ""},
      {"(2X8F9.3)", ""},
      {"", "column 1: a format must begin with \"(\""},
      {"8F10.3", "column 1: a format must begin with \"(\""},
      {"(8F10.3", "column 8: the closing parenthesis is missing"},
      {"(8F)", "column 4: a width must follow F"},
      {"(8Q5.2)", "column 3: \"Q\" is not an edit descriptor"},
      {"(F5.2,)", "column 7: an edit descriptor is missing after \",\""},
      {"(,F5.2)", "column 2: an edit descriptor is missing before \",\""},
      {"(F0.2)", "column 4: a field width must be at least 1"},
      {"(0F5.2)", "column 3: a repeat count must be at least 1"},
      {"(99999F5.2)", "column 2: number too large (at most 32767)"},
      {"('abc)", "column 2: the quoted text is not closed"},
      {"(5Habc)", "column 3: the H text runs past the end of the format"},
      {"(((((((((((((((((F5.2)))))))))))))))))", "column 17: more than 16 parentheses open at a time"},
      {"(-2F5.2)", "column 4: a signed number must be a scale factor kP"},
      {"(BQ)", "column 3: B must be BN or BZ"},
  };
  for (const CompileCase& c : cases) {
    Format f;
    std::string err;
    bool ok = Format::compile(c.text, &f, &err);
    EXPECT_EQ(ok, *c.err == '\0') << c.text;
    if (!ok) {
      EXPECT_EQ(err, c.err) << c.text;
    }
  }
  try {
    Format::from_card("(8F10.3", 12, "the data format card");
    FAIL();
  } catch (const RecordError& e) {
    EXPECT_STREQ(e.what(), "compiling the data format card (card 12), column 8: the closing parenthesis is missing: \"(8F10.3\"");
  }
}

TEST(ReadRecords, HeaderCardOfThePunchReadsThePunchedRows) {
  // A punched row of scalar products, read back with its own header card.
  MemoryUnit punch;
  std::vector<Value> row{int32_t{1}, int32_t{9}};
  for (int i = 1; i <= 9; ++i) row.push_back(static_cast<float>(i) / 10.0f);
  write(punch, Format::fixed("(2I3,8F8.4/(F14.4,7F8.4))"), row);
  ASSERT_EQ(punch.records.size(), 2u);
  EXPECT_EQ(punch.records[1], "         .9000");
  Deck d(punch.records[0] + "\n" + punch.records[1] + "\n");
  std::vector<float> v(9);
  std::vector<Target> t;
  for (float& x : v) t.emplace_back(&x);
  read(d.in(), Format::from_card("(6X,8F8.4)     SCALAR PRODUCT MATRICES", 1, "x"), t, "row");
  for (int i = 0; i < 9; ++i) EXPECT_EQ(v[i], static_cast<float>(i + 1) / 10.0f);
}

}  // namespace
}  // namespace talvoren::records
