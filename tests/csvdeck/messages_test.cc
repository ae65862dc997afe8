/*
 * Checks that error messages show control characters from the input as escapes, so a name or value
 * with a line end inside cannot break a message in two. Faulty text goes through the matrix and
 * labels readers, and the message caught is compared whole.
 */
#include <gtest/gtest.h>

#include <functional>

#include "csvdeck/csvdeck.h"

namespace talvoren::csvdeck {
namespace {

// Returns a fixed text when nothing is thrown, so input that is wrongly accepted shows up as a
// mismatch.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

Study matrix(const std::string& text) {
  return study_from_matrices({parse_csv(text, "s1.csv")}, {"s1"}, Kind::Dissimilarities);
}

// A quoted field may hold line ends and control characters; a message that
// shows it still is one line.
TEST(Messages, ShowTheInputsControlCharactersEscaped) {
  struct Case {
    std::function<void()> run;
    std::string message;
  };
  const Case cases[] = {
      {[] { matrix(",a,b\n\"a\r\nx\",0,1\nb,1,0\n"); },  // CR LF reads as LF
       "s1.csv: line 2, column 1: the row is named \"a\\nx\" where the header has \"a\" in place 1"},
      {[] { matrix(",\"a\tb\",\"a\tb\"\n"); },
       "s1.csv: line 1, column 3: stimulus \"a\\tb\" is named twice (also column 2)"},
      {[] { matrix(",a,b\na,0,\"1\n\x01\"\nb,1,0\n"); },
       "s1.csv: line 2, column 3: the value of \"a\",\"b\" is not a number: \"1\\n\\x01\""},
      {[] { parse_labels("kind,number,name\n\"stim\nulus\",1,x\n", "l.csv"); },
       "l.csv: line 2, column 1: unknown kind \"stim\\nulus\"; a label names a stimulus or a subject"},
      {[] { parse_labels("kind,number,name\nstimulus,\"1\n\",x\n", "l.csv"); },
       "l.csv: line 2, column 2: \"1\\n\" is not a number from 1 to 9999"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.run), c.message);
  // Quotes inside the text stay as they are; a control character without a short escape becomes \x
  // and two uppercase hex digits.
  EXPECT_EQ(quoted("plain \"text\" \r\x7f\x1b"), "\"plain \"text\" \\r\\x7F\\x1B\"");
}

}  // namespace
}  // namespace talvoren::csvdeck
