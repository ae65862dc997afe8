/*
 * Checks the labels file that goes with a deck: names, groups and a title are written by
 * write_labels, read back by parse_labels, and held against the deck's sizes by check_labels_fit.
 * Most tests either send labels through text and back or give a faulty file and compare the whole
 * message. The title test also covers ascii_title, which makes the plain text for the title card
 * while the labels keep the UTF-8 original.
 */
#include <gtest/gtest.h>

#include "csvdeck/csvdeck.h"

namespace talvoren::csvdeck {
namespace {

// Leaves the title and the groups empty, so a file written from these labels has neither a title
// row nor a group column.
Labels named(std::vector<std::string> stimuli, std::vector<std::string> subjects) {
  Labels l;
  l.stimuli = std::move(stimuli);
  l.subjects = std::move(subjects);
  return l;
}

TEST(Labels, WrittenAndReadBack) {
  // The names hold what CSV must quote or keep as it is: delimiters, quotes, outer blanks and a
  // line end. The last subject's name is empty, and the lists compare equal only if its row is
  // written too.
  const Labels labels =
      named({"red", "blue, dark", "say \"hi\"", " padded ", "two\nlines", "gr\xC3\xBCn", "semi;colon"}, {"Ann", ""});
  const std::string text = write_labels(labels);
  EXPECT_TRUE(text.starts_with("kind,number,name\r\nstimulus,1,red\r\nstimulus,2,\"blue, dark\"\r\n")) << text;
  const Labels back = parse_labels(text, "d.labels.csv");
  EXPECT_EQ(back.stimuli, labels.stimuli);
  EXPECT_EQ(back.subjects, labels.subjects);
  // Numbers count from 1, so stimulus(2) is the second name; 0 and a number past the end both give
  // an empty name instead of an error.
  EXPECT_EQ(back.stimulus(2), "blue, dark");
  EXPECT_EQ(back.subject(1), "Ann");
  EXPECT_EQ(back.subject(3), "") << "a number without a label";
  EXPECT_EQ(back.stimulus(0), "");
  EXPECT_EQ(labels_path("out/study.deck"), "out/study.deck.labels.csv");
}

TEST(Labels, HandEditedFiles) {
  // A spreadsheet's semicolons and BOM, any order, numbers left out.
  const Labels l = parse_labels("\xEF\xBB\xBFKind;Number;Name\r\nsubject;2;Bob\r\nStimulus;3;c\r\nstimulus;1;a\r\n", "l.csv");
  // The highest number given sets the length of the list, and the numbers left out become empty
  // names.
  EXPECT_EQ(l.stimuli, (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(l.subjects, (std::vector<std::string>{"", "Bob"}));
  struct Case {
    std::string text, message;
  };
  // Numbers must be plain integers, so 1.0 is refused although its value is 1. Stimuli and
  // subjects are counted apart: subject 2 does not clash with stimulus 2. A header with a group
  // column makes the fourth field necessary in every row.
  const Case cases[] = {
      {"kind,name\n", "l.csv: line 1: the header must be kind,number,name or kind,number,name,group"},
      {"kind,number,name\nstimulus,1\n", "l.csv: line 2: 2 fields where a label has 3: kind,number,name"},
      {"kind,number,name\nobject,1,x\n", "l.csv: line 2, column 1: unknown kind \"object\"; a label names a stimulus or a subject"},
      {"kind,number,name\nstimulus,0,x\n", "l.csv: line 2, column 2: \"0\" is not a number from 1 to 9999"},
      {"kind,number,name\nstimulus,1.0,x\n", "l.csv: line 2, column 2: \"1.0\" is not a number from 1 to 9999"},
      {"kind,number,name\nstimulus,10000,x\n", "l.csv: line 2, column 2: \"10000\" is not a number from 1 to 9999"},
      {"kind,number,name\nstimulus,2,x\nsubject,2,y\nstimulus,2,z\n",
       "l.csv: line 4, column 2: stimulus 2 is named twice (also line 2)"},
      {"kind,number,name,group\nsubject,1,x\n", "l.csv: line 2: 3 fields where a label has 4: kind,number,name,group"},
      {"kind,number,name,group\nstimulus,1,x,young\n",
       "l.csv: line 2, column 4: a group is given to subjects only, not to stimulus 1"},
      {"kind,number,name,colour\n", "l.csv: line 1: the header must be kind,number,name or kind,number,name,group"},
  };
  for (const Case& c : cases) {
    try {
      parse_labels(c.text, "l.csv");
      ADD_FAILURE() << c.message;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// A group column names any group per subject; the file reads back the same.
TEST(Labels, GroupsOfSubjects) {
  // Subject 3 comes before subject 2 to show that groups are placed by number, as names are. A
  // stimulus may have the group field as long as it is empty.
  const Labels l = parse_labels("kind,number,name,Group\r\nstimulus,1,a,\r\nsubject,1,ann,young\r\n"
                                "subject,3,cy,\"old, retired\"\r\nsubject,2,bo,\r\n",
                                "l.csv");
  EXPECT_EQ(l.subjects, (std::vector<std::string>{"ann", "bo", "cy"}));
  EXPECT_EQ(l.groups, (std::vector<std::string>{"young", "", "old, retired"}));
  const Labels again = parse_labels(write_labels(l), "again.csv");
  EXPECT_EQ(again.stimuli, l.stimuli);
  EXPECT_EQ(again.subjects, l.subjects);
  EXPECT_EQ(again.groups, l.groups);
}

TEST(Labels, MustFitTheDeck) {
  // Only numbers beyond the deck's counts are refused: three names fit a deck of four stimuli, but
  // with two stimuli the third name has no place.
  const Labels l = named({"a", "b", "c"}, {"s"});
  EXPECT_NO_THROW(check_labels_fit(l, "l.csv", 3, 1));
  EXPECT_NO_THROW(check_labels_fit(l, "l.csv", 4, 2)) << "names may be left out";
  try {
    check_labels_fit(l, "l.csv", 2, 1);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "l.csv: names stimulus 3 but the deck has 2 stimuli");
  }
  try {
    check_labels_fit(l, "l.csv", 3, 0);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "l.csv: names subject 1 but the deck has 0 subjects");
  }
}

}  // namespace
}  // namespace talvoren::csvdeck

namespace talvoren::csvdeck {
namespace {

// A UTF-8 title: the card holds its ASCII text, the labels file the whole.
TEST(Title, AsciiForTheCardTheWholeInTheLabels) {
  // Some literals are split because a hex escape takes in every hex digit after it: without the
  // break, the e after \x9F would become part of the escape.
  const struct {
    const char* utf8;
    const char* ascii;
  } cases[] = {
      {"PLAIN TITLE", "PLAIN TITLE"},
      {"Caf\xC3\xA9 Z\xC3\xBCrich, Stra\xC3\x9F" "e", "Cafe Zurich, Strasse"},
      {"\xC5\x81\xC3\xB3" "d\xC5\xBA \xC5\x92uvre", "Lodz OEuvre"},
      {"\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x94 dash", "\"quoted\" - dash"},
      {"e\xCC\x81t\xC3\xA9", "ete"},  // a combining mark
      {"tea \xE2\x98\x95 \xE6\x97\xA5", "tea ? ?"},
  };
  // A character without an ASCII form gives one question mark however many bytes it has, and a
  // combining mark gives nothing.
  for (const auto& c : cases) EXPECT_EQ(ascii_title(c.utf8), c.ascii) << c.utf8;
  // A byte that UTF-8 never uses, a sequence cut short, an overlong form and a surrogate:
  // malformed text is refused, not replaced by question marks.
  for (const char* bad : {"\xFF", "caf\xC3", "\xC0\xAF", "\xED\xA0\x80"})
    EXPECT_THROW(ascii_title(bad), UsageError) << bad;

  Labels l = named({"a"}, {"s"});
  l.title = "Caf\xC3\xA9, \"the\" study";
  const std::string text = write_labels(l);
  // The title row comes before the names, with its inner quotes doubled. Its number must be 1, as
  // the refusal of 2 below shows.
  EXPECT_EQ(text, "kind,number,name\r\ntitle,1,\"Caf\xC3\xA9, \"\"the\"\" study\"\r\nstimulus,1,a\r\nsubject,1,s\r\n");
  EXPECT_EQ(parse_labels(text, "l.csv").title, l.title);
  EXPECT_THROW(parse_labels("kind,number,name\ntitle,2,x\n", "l.csv"), Error);
}

}  // namespace
}  // namespace talvoren::csvdeck
