/*
 * Feeds byte strings to parse_csv and parse_value and compares the texts, places and messages that
 * come back, word for word. The first tests cover how bytes become records and fields, with the
 * delimiter detected or given. The last turns single fields into floats, where the table supplies
 * the file's name for messages and the delimiter that decides the decimal sign. No file is needed:
 * "f.csv" is just the name shown in errors.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "csvdeck/csvdeck.h"

namespace talvoren::csvdeck {
namespace {

// Strips a table to its texts, so that files of different styles can be compared with one expected
// value; places and the quoted flag are dropped.
std::vector<std::vector<std::string>> texts(const CsvTable& t) {
  std::vector<std::vector<std::string>> out;
  for (const CsvRecord& r : t.records) {
    out.emplace_back();
    for (const CsvField& f : r.fields) out.back().push_back(f.text);
  }
  return out;
}

TEST(CsvReader, SpreadsheetStyles) {
  using Rows = std::vector<std::vector<std::string>>;
  const Rows want = {{"", "red", "blue, dark"}, {"red", "0", "1.5"}, {"blue, dark", "1.5", "0"}};
  struct Case {
    const char* name;
    std::string bytes;
    char delimiter;  // detected
  };
  // Each spelling must give the same three rows. The semicolon and tab cases leave the comma of
  // "blue, dark" unquoted, so detection has to prefer the two real delimiters of each line to its
  // one comma. A BOM left in place would spoil the empty first field, and the record ",," is
  // skipped because all its fields are empty.
  const Case cases[] = {
      {"plain LF", ",red,\"blue, dark\"\nred,0,1.5\n\"blue, dark\",1.5,0\n", ','},
      {"BOM and CR LF", "\xEF\xBB\xBF,red,\"blue, dark\"\r\nred,0,1.5\r\n\"blue, dark\",1.5,0\r\n", ','},
      {"semicolons, no final line end", ";red;blue, dark\r\nred;0;1.5\r\nblue, dark;1.5;0", ';'},
      {"tabs", "\tred\tblue, dark\nred\t0\t1.5\nblue, dark\t1.5\t0\n", '\t'},
      {"lone CR, blanks around fields", " , red , \"blue, dark\" \rred, 0 ,1.5\r\"blue, dark\",1.5,0\r", ','},
      {"blank and empty records skipped", "\n,red,\"blue, dark\"\n,,\nred,0,1.5\n\n\"blue, dark\",1.5,0\n\n", ','},
  };
  for (const Case& c : cases) {
    const CsvTable t = parse_csv(c.bytes, "f.csv");
    EXPECT_EQ(t.delimiter, c.delimiter) << c.name;
    EXPECT_EQ(texts(t), want) << c.name;
  }
}

TEST(CsvReader, QuotedFieldsKeepQuotesAndLineEndsAndCountLines) {
  const CsvTable t = parse_csv("a,\"say \"\"hi\"\"\",\"two\r\nlines\"\nb,\"\",c\n", "f.csv");
  ASSERT_EQ(t.records.size(), 2u);
  EXPECT_EQ(t.records[0].fields[1].text, "say \"hi\"");
  EXPECT_EQ(t.records[0].fields[2].text, "two\nlines");
  EXPECT_TRUE(t.records[0].fields[2].quoted);
  // The CR LF inside the quotes counts as one line end, and is kept in the text as a bare LF.
  EXPECT_EQ(t.records[1].line, 3) << "the record after a quoted line end starts on line 3";
  EXPECT_EQ(t.records[1].fields[2].line, 3);
  // Columns count fields, not characters: c is the third field but the sixth character of its
  // line.
  EXPECT_EQ(t.records[1].fields[2].column, 3);
  EXPECT_EQ(t.records[1].fields[1].text, "");
}

TEST(CsvReader, GivenDelimiterOverridesDetection) {
  const CsvTable t = parse_csv("a;b,c\n", "f.csv", ',');
  EXPECT_EQ(texts(t), (std::vector<std::vector<std::string>>{{"a;b", "c"}}));
}

TEST(CsvReader, SyntaxErrorsNameTheirPlace) {
  struct Case {
    std::string bytes, message;
  };
  const Case cases[] = {
      {"a,b\nc,\"open\nstill open", "f.csv: line 2, column 2: the quoted field is not closed"},
      {"a,\"b\"x,c\n", "f.csv: line 1, column 2: text after the closing quote"},
  };
  for (const Case& c : cases) {
    try {
      parse_csv(c.bytes, "f.csv");
      // Reached only if the call above did not throw.
      ADD_FAILURE() << c.message;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(CsvReader, Values) {
  // The content "x" plays no part in the values; the tables differ in their delimiter, and with
  // semicolons a comma is the decimal sign.
  const CsvTable comma = parse_csv("x\n", "f.csv", ',');
  const CsvTable semi = parse_csv("x\n", "f.csv", ';');
  struct Case {
    const CsvTable* table;
    std::string text;
    float want;
  };
  // 1.4e-45 is about the smallest float above zero and must survive; 1e-50 lies far below it and
  // becomes zero instead of an error.
  const Case good[] = {
      {&comma, "1.5", 1.5f},     {&comma, "+2", 2.0f},       {&comma, "-1e-3", -1e-3f},
      {&comma, " 7 ", 7.0f},     {&semi, "1,25", 1.25f},     {&semi, "-0", 0.0f},
      {&comma, "1e-50", 0.0f},   {&comma, "1.4e-45", 1.4e-45f}, {&comma, "0.1", 0.1f},
  };
  for (const Case& c : good) {
    CsvField f;
    f.text = c.text;
    const float v = parse_value(*c.table, f, "v");
    EXPECT_EQ(v, c.want) << c.text;
    // The comparison above takes -0 and 0 as equal, so the sign needs a check of its own.
    EXPECT_FALSE(std::signbit(v) && v == 0.0f) << c.text << ": zero has no sign";
  }
  struct Bad {
    const CsvTable* table;
    std::string text, message;
  };
  // "1,5" is refused here because this table's delimiter is the comma. 1e39 fits a double but not
  // a float, -1e400 fits neither, and both get the same message.
  const Bad bad[] = {
      {&comma, "", "f.csv: line 4, column 2: the value of v is missing"},
      {&comma, "abc", "f.csv: line 4, column 2: the value of v is not a number: \"abc\""},
      {&comma, "1,5", "f.csv: line 4, column 2: the value of v is not a number: \"1,5\""},
      {&comma, "1.5.2", "f.csv: line 4, column 2: the value of v is not a number: \"1.5.2\""},
      {&comma, "0x10", "f.csv: line 4, column 2: the value of v is not a number: \"0x10\""},
      {&comma, "nan", "f.csv: line 4, column 2: the value of v is not finite: \"nan\""},
      {&comma, "-inf", "f.csv: line 4, column 2: the value of v is not finite: \"-inf\""},
      {&comma, "1e39", "f.csv: line 4, column 2: the value of v is too large for single precision: \"1e39\""},
      {&comma, "-1e400", "f.csv: line 4, column 2: the value of v is too large for single precision: \"-1e400\""},
  };
  for (const Bad& c : bad) {
    CsvField f;
    f.text = c.text;
    // The place is set by hand, since these fields come from no parsed file; the messages must
    // repeat it.
    f.line = 4;
    f.column = 2;
    try {
      parse_value(*c.table, f, "v");
      ADD_FAILURE() << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace talvoren::csvdeck
