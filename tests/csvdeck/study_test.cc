#include <gtest/gtest.h>

#include "csvdeck/csvdeck.h"

namespace talvoren::csvdeck {
namespace {

const char* const kGood = ",a,b,c\na,0,1,2\nb,1,0,1.5\nc,2,1.5,0\n";

Study matrices(const std::vector<std::string>& files, Kind kind = Kind::Dissimilarities) {
  std::vector<CsvTable> tables;
  std::vector<std::string> subjects;
  for (size_t k = 0; k < files.size(); ++k) {
    tables.push_back(parse_csv(files[k], "s" + std::to_string(k + 1) + ".csv"));
    subjects.push_back("s" + std::to_string(k + 1));
  }
  return study_from_matrices(tables, subjects, kind);
}

Study long_table(const std::string& text, Kind kind = Kind::Dissimilarities) {
  return study_from_long_table(parse_csv(text, "long.csv"), kind);
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(Matrices, ReadSymmetricMatricesKeepingTheLowerTriangle) {
  // (c, a) is 2 and (a, c) differs from it by less than the tolerance: the
  // lower triangle's value is kept.
  const Study st = matrices({kGood, ",a,b,c\na,,4,5.0000001\nb,4,,6\nc,5,6,\n"});
  EXPECT_EQ(st.stimuli, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(st.subjects, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(st.at(0, 2, 1), 1.5f);
  EXPECT_EQ(st.at(0, 1, 2), 1.5f);
  EXPECT_EQ(st.at(1, 2, 0), 5.0f);
  EXPECT_EQ(st.at(1, 0, 2), 5.0f) << "the matrix is made symmetric from its lower triangle";
  EXPECT_EQ(st.at(1, 1, 1), 0.0f) << "an empty diagonal is not data of dissimilarities";
}

TEST(Matrices, CovariancesKeepTheirDiagonal) {
  const Study st = matrices({",a,b\na,4,1\nb,1,9\n"}, Kind::Covariances);
  EXPECT_EQ(st.at(0, 0, 0), 4.0f);
  EXPECT_EQ(st.at(0, 1, 1), 9.0f);
  EXPECT_EQ(error_of([] { matrices({",a,b\na,,1\nb,1,9\n"}, Kind::Covariances); }),
            "s1.csv: line 2, column 2: the value of \"a\",\"a\" is missing");
}

TEST(Matrices, AnUnusedDiagonalIsEmptyOrANumber) {
  struct Case {
    const char* cell;
    const char* message;  // "" when the matrix is read
  } cases[] = {
      {"", ""},
      {" ", ""},
      {"7.5", ""},
      {"junk", "s1.csv: line 3, column 3: the value of \"b\",\"b\" is not a number: \"junk\""},
      {"NaN", "s1.csv: line 3, column 3: the value of \"b\",\"b\" is not finite: \"NaN\""},
      {"1e99", "s1.csv: line 3, column 3: the value of \"b\",\"b\" is too large for single precision: \"1e99\""},
  };
  for (const Case& c : cases) {
    const std::string text = ",a,b\na,0,1\nb,1," + std::string(c.cell) + "\n";
    EXPECT_EQ(error_of([&] { matrices({text}); }), *c.message ? c.message : "no error") << c.cell;
    const std::string row = "subject,stimulus_1,stimulus_2,value\ns,a,b,1\ns,b,b," + std::string(c.cell) + "\n";
    std::string want = c.message;
    if (!want.empty()) want = "long.csv: line 3, column 4" + want.substr(want.find(": the value")) ;
    if (!want.empty()) want.insert(want.find(" is "), " of subject \"s\"");
    EXPECT_EQ(error_of([&] { long_table(row); }), *c.message ? want : "no error") << c.cell;
  }
  EXPECT_EQ(matrices({",a,b\na,3,1\nb,1,0\n"}).at(0, 0, 0), 0.0f) << "a number on the diagonal is ignored";
}

TEST(Matrices, EveryFaultNamesFileLineAndColumn) {
  struct Case {
    std::vector<std::string> files;
    std::string message;
  };
  const Case cases[] = {
      {{",a,b,c\na,0,1,2\nb,1,0,1.5\nc,2,1.6,0\n"},
       "s1.csv: line 3, column 4: \"b\",\"c\" is 1.5 but \"c\",\"b\" (line 4, column 3) is 1.6: the matrix is not "
       "symmetric within 1e-06 of its largest value 2 (--symmetrize mean takes the mean of the two halves)"},
      {{kGood, ",a,c,b\na,0,1,2\nc,1,0,1.5\nb,2,1.5,0\n"},
       "s2.csv: line 1, column 3: the header names \"c\" where s1.csv has \"b\""},
      {{kGood, ",a,b\na,0,1\nb,1,0\n"}, "s2.csv: line 1: the header names 2 stimuli where s1.csv names 3"},
      {{",a,b,c\na,0,1,2\nb,1,0,1.5\n"}, "s1.csv: 2 rows of data where the header names 3 stimuli: the matrix is not square"},
      {{",a,b,c\na,0,1,2\nb,1,0,1.5\nc,2,1.5,0\nd,1,1,1\n"},
       "s1.csv: line 5: a row more than the header's 3 stimuli: the matrix is not square"},
      {{",a,b,c\na,0,1,2\nb,1,0,1.5,7\nc,2,1.5,0\n"},
       "s1.csv: line 3: the row of \"b\" has 4 values where the header names 3 stimuli: the matrix is not square"},
      {{",a,b,c\na,0,1,2\nc,1,0,1.5\nb,2,1.5,0\n"},
       "s1.csv: line 3, column 1: the row is named \"c\" where the header has \"b\" in place 2"},
      {{",a,b,c\na,0,1,2\nb,1,0,x1\nc,2,1.5,0\n"},
       "s1.csv: line 3, column 4: the value of \"b\",\"c\" is not a number: \"x1\""},
      {{",a,b,c\na,0,1,inf\nb,1,0,1.5\nc,2,1.5,0\n"},
       "s1.csv: line 2, column 4: the value of \"a\",\"c\" is not finite: \"inf\""},
      {{",a\na,0\n"}, "s1.csv: line 1: the header names 1 stimulus; at least 2 are needed"},
      {{",a,,c\na,0,1,2\n"}, "s1.csv: line 1, column 3: the stimulus name is empty"},
      {{",a,b,a\na,0,1,2\n"}, "s1.csv: line 1, column 4: stimulus \"a\" is named twice (also column 2)"},
      {{""}, "s1.csv: the file holds no rows"},
      // Quoted fields over two lines: the lines of the file are counted.
      {{",\"a\nx\",b\n\"a\nx\",0,1\nb,1,?\n", },
       "s1.csv: line 5, column 3: the value of \"b\",\"b\" is not a number: \"?\""},
  };
  for (const Case& c : cases) {
    const Kind kind = c.message.find("\"b\",\"b\"") != std::string::npos ? Kind::Covariances : Kind::Dissimilarities;
    EXPECT_EQ(error_of([&] { matrices(c.files, kind); }), c.message);
  }
}

TEST(LongTable, PairsOnceOrBothWaysInAnyColumnOrder) {
  const Study st = long_table(
      "Value,Subject,stimulus_2,stimulus_1\n"
      "1,ann,b,a\n2,ann,c,a\n1.5,ann,c,b\n"
      "1,ann,a,b\n"      // the other way round, equal
      "9,ann,a,a\n"      // the diagonal is not data of dissimilarities
      "3,bob,a,b\n4,bob,a,c\n5,bob,b,c\n");
  EXPECT_EQ(st.stimuli, (std::vector<std::string>{"a", "b", "c"}))
      << "numbered in order of first appearance, stimulus_1 before stimulus_2";
  EXPECT_EQ(st.subjects, (std::vector<std::string>{"ann", "bob"}));
  EXPECT_EQ(st.at(0, 1, 0), 1.0f);
  EXPECT_EQ(st.at(0, 2, 0), 2.0f);
  EXPECT_EQ(st.at(0, 2, 1), 1.5f);
  EXPECT_EQ(st.at(0, 1, 1), 0.0f);
  EXPECT_EQ(st.at(1, 0, 2), 4.0f);
  EXPECT_TRUE(is_long_table(parse_csv("subject;stimulus_1;stimulus_2;value\n", "f")));
  EXPECT_FALSE(is_long_table(parse_csv(kGood, "f")));
}

TEST(LongTable, EveryFaultNamesItsPlace) {
  const std::string head = "subject,stimulus_1,stimulus_2,value\n";
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {head + "s,a,b,1\ns,a,c,2\ns,c,b,3\ns,b,a,1.5\n",
       "long.csv: line 5, column 4: \"b\",\"a\" of subject \"s\" is 1.5 but line 2 gave 1: repeats of a pair must "
       "agree within 1e-06 of the subject's largest value 3"},
      {head + "s,a,b,\n",
       "long.csv: only 0 of the 1 pairs of distinct stimuli of all subjects are given; a long table gives at least "
       "half of them (the others count as missing)"},
      {head + "s,a,b,1\ns,c,d,1\ns,a,e,1\ns,b,c,\n",
       "long.csv: only 3 of the 10 pairs of distinct stimuli of all subjects are given; a long table gives at least "
       "half of them (the others count as missing)"},
      {head + "s,a,b,1e40\n",
       "long.csv: line 2, column 4: the value of \"a\",\"b\" of subject \"s\" is too large for single precision: "
       "\"1e40\""},
      {head + "s,a,b\n", "long.csv: line 2: 3 fields where the header has 4"},
      {head + ",a,b,1\n", "long.csv: line 2, column 1: the subject name is empty"},
      {head + "s,a,a,1\n", "long.csv: the table names 1 stimulus; at least 2 are needed"},
      {head, "long.csv: the table holds no data rows; at least 1 subject is needed"},
      {"subject,stimulus_1,value\ns,a,1\n", "long.csv: line 1: the header has no column \"stimulus_2\""},
      {"subject,stimulus_1,stimulus_2,value,note\n",
       "long.csv: line 1, column 5: unknown column \"note\"; a long table has the columns subject, stimulus_1, "
       "stimulus_2 and value"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of([&] { long_table(c.text); }), c.message);
  EXPECT_EQ(error_of([&] { long_table(head + "s,a,b,1\n", Kind::Covariances); }),
            "long.csv: subject \"s\" has no value for \"a\",\"a\"");
}

TEST(Size, LimitsOfTheDeckAndTheCount) {
  struct Case {
    int64_t nsub, nstim;
    int32_t dims;
    std::string message;
  };
  const Case cases[] = {
      {1, 10000, 0, "10000 stimuli: a deck holds at most 9999"},
      {10000, 2, 0, "10000 subjects: a deck holds at most 9999"},
      {9999, 9999, 0,
       "9999 subjects x 9999 stimuli need 499999985001 reals of storage, more than a 32-bit count holds"},
      {9999, 700, 10,
       "9999 subjects x 700 stimuli in 10 dimensions need 2453844640 reals of storage, more than a 32-bit count holds"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of([&] { check_size(c.nsub, c.nstim, c.dims); }), c.message);
  // The run's own sum: LY + LA + LAA.
  EXPECT_EQ(storage_reals(22, 20, 3), 22 * 210 + 400 + 66);
  EXPECT_EQ(storage_reals(3, 5, 2), 45 + 30 + 10) << "LA is 3 x NMAX x DIM when that is more than NSTIM squared";
  EXPECT_EQ(error_of([] { check_size(9999, 650, 10); }), "no error") << "larger than the classic work array";
}

// Files far smaller than the problem their names imply (50 subjects of 9000
// stimuli would take gigabytes of matrices) fail on what is missing before
// any storage for the problem is taken.
TEST(Size, ShortFilesNamingManyStimuliFailBeforeTakingTheirMemory) {
  std::string header = "x";
  for (int i = 0; i < 9000; ++i) header += ",s" + std::to_string(i);
  EXPECT_EQ(error_of([&] { matrices(std::vector<std::string>(50, header + "\n")); }),
            "s1.csv: 0 rows of data where the header names 9000 stimuli: the matrix is not square");

  std::string table = "subject,stimulus_1,stimulus_2,value\n";
  for (int i = 0; i < 4500; ++i)
    table += "p" + std::to_string(i % 50) + ",s" + std::to_string(2 * i) + ",s" + std::to_string(2 * i + 1) + ",1\n";
  EXPECT_EQ(error_of([&] { long_table(table); }),
            "long.csv: only 4500 of the 2024775000 pairs of distinct stimuli of all subjects are given; a long table "
            "gives at least half of them (the others count as missing)");
}

// Missing cells: empty, NA and NaN cells of a matrix (a pair given on one
// side of the diagonal only is that value), pairs the long table leaves out
// or gives without a value. Each is filled with the pair's mean over the
// subjects who have it, or the subject's own mean when none has it.
TEST(MissingCells, MarkedAndFilled) {
  // 3 stimuli a, b, c; pairs (b,a) (c,a) (c,b).
  const std::string s1 = ",a,b,c\na,0,,NA\nb,,0,3\nc,NaN,3,0\n";     // (b,a) and (c,a) missing
  const std::string s2 = ",a,b,c\na,0,4,\nb,4,0,5\nc,,5,0\n";        // (c,a) missing
  const std::string s3 = ",a,b,c\na,0,6,7\nb,,0,nan\nc,7,1,0\n";     // all given, some on one side only
  Study st = matrices({s1, s2, s3});
  ASSERT_FALSE(st.present.empty());
  EXPECT_TRUE(st.missing(0, 1, 0) && st.missing(0, 0, 1) && st.missing(0, 2, 0) && !st.missing(0, 2, 1));
  EXPECT_TRUE(st.missing(1, 2, 0) && !st.missing(1, 1, 0));
  EXPECT_FALSE(st.missing(2, 1, 0) || st.missing(2, 2, 1) || st.missing(2, 2, 0));
  EXPECT_EQ(st.at(2, 1, 0), 6.0f);
  EXPECT_EQ(st.at(2, 2, 1), 1.0f);
  fill_missing(st, "data");
  EXPECT_EQ(st.filled, 3);
  EXPECT_EQ(st.at(0, 1, 0), 5.0f);  // (4 + 6) / 2
  EXPECT_EQ(st.at(0, 0, 1), 5.0f);
  EXPECT_EQ(st.at(0, 2, 0), 7.0f);  // subject 3 alone has it
  EXPECT_EQ(st.at(1, 2, 0), 7.0f);

  // A pair no subject has: the subject's own mean.
  const std::string head = "subject,stimulus_1,stimulus_2,value\n";
  Study lt = long_table(head + "s,a,b,1\ns,b,c,3\nt,a,b,2\nt,c,b,4\nt,a,c,NA\n");
  EXPECT_TRUE(lt.missing(0, 2, 0) && lt.missing(1, 2, 0) && !lt.missing(1, 2, 1));
  fill_missing(lt, "long.csv");
  EXPECT_EQ(lt.filled, 2);
  EXPECT_EQ(lt.at(0, 2, 0), 2.0f);
  EXPECT_EQ(lt.at(1, 0, 2), 3.0f);
  // Nothing missing: nothing marked, nothing filled.
  Study full = matrices({kGood});
  EXPECT_TRUE(full.present.empty());
  fill_missing(full, "x");
  EXPECT_EQ(full.filled, 0);
}

// What missing cells may not leave: a subject without a value, a stimulus
// without one, stimuli that no chain of given pairs links.
TEST(MissingCells, Refusals) {
  const std::string head = "subject,stimulus_1,stimulus_2,value\n";
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {head + "s,a,b,1\ns,a,c,1\ns,b,c,1\nt,a,b,\nt,a,c,NA\nt,b,c,\n",
       "long.csv: subject \"t\" has no value: every cell is missing"},
      {head + "s,a,b,1\ns,a,c,1\ns,b,c,1\ns,a,d,1\ns,b,d,1\ns,c,d,1\ns,a,e,\ns,b,e,\ns,c,e,\ns,d,e,\n",
       "long.csv: stimulus \"e\" has no value in any subject"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Study st = long_table(c.text);
    EXPECT_EQ(error_of([&] { fill_missing(st, "long.csv"); }), c.message);
  }
  // a-b and c-d given, nothing between them.
  Study apart = matrices({",a,b,c,d\na,0,1,,\nb,1,0,NA,\nc,,,0,2\nd,,,2,0\n"});
  EXPECT_EQ(error_of([&] { fill_missing(apart, "s1.csv"); }),
            "s1.csv: no chain of given pairs links stimulus \"c\" with \"a\", so their places relative to each other "
            "are undetermined; more pairs must be given");
}

}  // namespace
}  // namespace talvoren::csvdeck

namespace talvoren::csvdeck {
namespace {

Study laid_out(const std::string& text, const MatrixLayout& layout, Kind kind = Kind::Dissimilarities) {
  return study_from_matrices({parse_csv(text, "s.csv")}, {"s"}, kind, layout);
}

// The ways spreadsheets write the same matrix all read as it.
TEST(Spreadsheets, TrianglesTrailingDelimitersAndIdColumns) {
  const Study full = matrices({kGood});
  struct Case {
    const char* what;
    std::string text;
    MatrixLayout layout;
  } cases[] = {
      {"lower triangle, upper cells empty", ",a,b,c\na,,,\nb,1,,\nc,2,1.5,\n", {}},
      {"lower triangle with its diagonal, rows cut short", ",a,b,c\na,0\nb,1,0\nc,2,1.5,0\n", {}},
      {"lower triangle, rows cut short", ",a,b,c\na\nb,1\nc,2,1.5\n", {}},
      {"upper triangle", ",a,b,c\na,0,1,2\nb,,0,1.5\nc,,,0\n", {}},
      {"a delimiter after every row", ",a,b,c,\na,0,1,2,\nb,1,0,1.5,\nc,2,1.5,0,\n", {}},
      {"an ID column first", "id,,a,b,c\n7,a,0,1,2\n8,b,1,0,1.5\n9,c,2,1.5,0\n", {1, ""}},
      {"an ID column by name", "stim,a,b,c,code\na,0,1,2,x1\nb,1,0,1.5,x2\nc,2,1.5,0,x3\n", {0, "code"}},
      {"semicolons, an ID column, a trailing delimiter and a triangle", "id;;a;b;c;\n1;a;;;;\n2;b;1;;;\n3;c;2;1,5;;\n",
       {0, "id"}},
  };
  for (const Case& c : cases) {
    const Study st = laid_out(c.text, c.layout);
    EXPECT_EQ(st.stimuli, full.stimuli) << c.what;
    EXPECT_EQ(st.values, full.values) << c.what;
  }
  // Covariances keep their diagonal from the half given.
  const Study cov = laid_out(",a,b\na,4\nb,1,9\n", {}, Kind::Covariances);
  EXPECT_EQ(cov.values, (std::vector<float>{4, 1, 1, 9}));
}

TEST(Spreadsheets, WhatIsStillAFault) {
  // A cell missing from the half given is a missing cell, no fault (a row
  // cut short likewise: its empty cells take the other half's values); both
  // halves disagreeing is one.
  const Study hole = laid_out(",a,b,c\na,,,\nb,1,,\nc,,1.5,\n", {});
  ASSERT_EQ(hole.present.size(), 9u);
  EXPECT_EQ(hole.present[2 * 3 + 0], 0);  // (c, a)
  EXPECT_EQ(hole.present[0 * 3 + 2], 0);
  EXPECT_EQ(hole.present[1 * 3 + 0], 1);  // (b, a)
  const Study cut = laid_out(",a,b,c\na,0,1,2\nb,1,0\nc,2,1.5,0\n", {});
  EXPECT_TRUE(cut.present.empty());
  EXPECT_EQ(cut.values[1 * 3 + 2], 1.5f);  // (b, c) from (c, b)
  const std::string unequal = ",a,b,c\na,0,9,2\nb,1,0,1.5\nc,2,1.5,0\n";
  const std::string refused = error_of([&] { laid_out(unequal, {}); });
  EXPECT_NE(refused.find("not symmetric"), std::string::npos);
  EXPECT_NE(refused.find("(--symmetrize mean takes the mean of the two halves)"), std::string::npos) << refused;
  // Asked for, the halves' mean: (a, b) 9 and (b, a) 1 give 5; pairs that agree keep their value.
  MatrixLayout mean;
  mean.symmetrize_mean = true;
  const Study averaged = laid_out(unequal, mean);
  EXPECT_EQ(averaged.at(0, 1, 0), 5.0f);
  EXPECT_EQ(averaged.at(0, 0, 1), 5.0f);
  EXPECT_EQ(averaged.at(0, 2, 1), 1.5f);
  EXPECT_EQ(laid_out(",a,b,c\na,,,\nb,1,,\nc,2,1.5,\n", mean).values, matrices({kGood}).values)
      << "a triangle is its own mean";
  EXPECT_EQ(error_of([] { laid_out(",a,b\na,0,1\nb,1,0\n", {0, "id"}); }),
            "s.csv: line 1: the header has no column \"id\" (--id-column)");
}

}  // namespace
}  // namespace talvoren::csvdeck
