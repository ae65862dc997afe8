/*
 * Runs card decks in memory and hand-built results through the writers, then checks the JSON and
 * CSV that come out. For decks, run_recorded gives both the result model and the report, and
 * expected_report edits the document's numbers back into report records, so the document is held
 * against the printed text as well as against the model. The trust parts are compared with the
 * model bit for bit by expect_trust. labelled_run and trust_fixture build results with names, gaps
 * and odd values, whose CSV is then compared as literal text. Tests that write files derive from
 * Folder, which gives them an empty directory of their own.
 */
#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "source_decks.h"
#include "records/records.h"
#include "writers/recorded_run.h"
#include "writers/writers.h"
#include "file_text.h"

namespace talvoren {
namespace {

namespace fs = std::filesystem;
using records::Format;
using records::Value;
using testing::RecordedRun;
using testing::run_recorded;

// Reals parsed straight into floats (the library reads them with strtof), so
// that a number is compared as the float it denotes.
using FloatJson = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, float>;

// A number written without a decimal point, such as 1, is parsed as an integer, and get converts
// it to float here. The sign of "-0" would be lost on that way, which NegativeZeroKeepsItsSign
// guards against.
float real(const FloatJson& j) { return j.get<float>(); }

// The title's bytes from its lossless form.
std::string title_bytes(const FloatJson& title) {
  // With encoding "utf-8" the text is the title itself. Otherwise each byte of the title was
  // written as the character with that code, so the characters are folded back into single bytes.
  const std::string text = title.at("text").get<std::string>();
  if (title.at("encoding") == "utf-8") return text;
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else {
      // A byte from 0x80 up takes two bytes in UTF-8, and ++i consumes the second. For 0xE9 the
      // text holds C3 A9: (C3 & 03) << 6 gives C0, A9 & 3F gives 29, and together they are E9
      // again.
      bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
    }
  }
  return bytes;
}

// The report records that the document's numbers give when edited with the
// report's formats, in the order the report prints them.
class Expected {
 public:
  // One call can give several records, because a format with a slash or with more items than it
  // has fields goes on to further lines. They are appended in order, so the order of calls is the
  // order of the expected report.
  void add(const Format& f, const std::vector<Value>& items) {
    for (std::string& r : records::edit(f, items)) lines.push_back(std::move(r));
  }
  // A matrix row printed per dimension t: the column t of `m` behind t.
  void columns(const Format& f, const FloatJson& m) {
    // The number of columns is taken from the first row, so the rows must be equally long. An
    // empty matrix gives no column and adds no record.
    const size_t cols = m.empty() ? 0 : m[0].size();
    for (size_t t = 0; t < cols; ++t) {
      std::vector<Value> items{static_cast<int32_t>(t + 1)};
      for (const FloatJson& row : m) items.emplace_back(real(row[t]));
      add(f, items);
    }
  }
  // Row t is printed up to its diagonal behind its number counted from 1. A matrix of three
  // dimensions gives records with one, two and three values.
  void lower_triangle(const Format& f, const FloatJson& m) {
    for (size_t t = 0; t < m.size(); ++t) {
      std::vector<Value> items{static_cast<int32_t>(t + 1)};
      for (size_t u = 0; u <= t; ++u) items.emplace_back(real(m[t][u]));
      add(f, items);
    }
  }
  std::vector<std::string> lines;
};

// Walks the document in the order the report is printed: title, parameters and sums of squares
// once per problem, then for each pass the start, the iterations, the ending, the solution and the
// subject correlations. Parts that are null or empty in the document add nothing, so a stopped run
// gives the records up to its stop.
Expected expected_report(const FloatJson& doc) {
  static const Format title = Format::fixed("('0',80A1)");
  static const Format values = Format::fixed("(' ',I3,4I7,2X,I7)");
  static const Format sizes = Format::fixed("(' NO. OF MATRICES =',I4,'  NO. OF STIM. =',I4)");
  static const Format ssq = Format::fixed("(' ',I3,10F7.2)");
  // The group after the slash carries on rows of more than ten values. With 12 stimuli the first
  // record holds the dimension and ten coordinates, and the next one holds the last two, indented
  // to the same column.
  static const Format initial = Format::fixed("(' ',I3,10F7.3/(' ',3X,10F7.3))");
  static const Format history = Format::fixed("(I7,3X,3F20.6)");
  static const Format criterion = Format::fixed("('0REACHED CRITERION ON ITERATION',I3)");
  static const Format limit = Format::fixed("('REACHED MAXIMUM ITERATIONS')");
  static const Format final_line = Format::fixed("(4X,'FINAL',1X,3F20.6)");
  static const Format matrix = Format::fixed("(I3,3X,10F7.3/(6X,10F7.3))");
  static const Format proportions = Format::fixed("(6X,10F7.3)");
  static const Format correlation = Format::fixed("(I4,3X,F10.6)");
  static const Format undefined = Format::fixed("(I4,3X,' UNDEFINED')");

  Expected e;
  for (const FloatJson& problem : doc.at("problems")) {
    const FloatJson& passes = problem.at("passes");
    const FloatJson& q = problem.at("parameters");
    // The heading is expected only when a pass was begun. In a problem stopped among its cards the
    // title and some parameters are still null, and get<int32_t> would throw on them.
    if (!passes.empty()) {
      std::vector<Value> chars;
      const std::string bytes = title_bytes(problem.at("title"));
      EXPECT_EQ(bytes.size(), 80u);
      // The title format takes 80 single characters, so each byte becomes an item of its own. The
      // items are made from views into bytes, which stays alive until the records have been
      // edited.
      for (size_t i = 0; i < bytes.size(); ++i) chars.emplace_back(std::string_view(bytes).substr(i, 1));
      e.add(title, chars);
      // The first number printed is the dimension of the first pass, not a field of the
      // parameters.
      e.add(values, {passes[0].at("DIM").get<int32_t>(), q.at("IRDATA").get<int32_t>(), q.at("ITMAX").get<int32_t>(),
                     q.at("IPUNCH").get<int32_t>(), q.at("IPLOT").get<int32_t>(), q.at("IRN").get<int32_t>()});
      e.add(sizes, {q.at("NSUB").get<int32_t>(), q.at("NSTIM").get<int32_t>()});
    }
    if (!problem.at("sums_of_squares").is_null()) {
      const FloatJson& s = problem.at("sums_of_squares");
      // Each group of ten gets its own call because each line begins with the number of its first
      // value. With 23 values the lines begin with 1, 11 and 21.
      for (size_t i = 0; i < s.size(); i += 10) {
        std::vector<Value> items{static_cast<int32_t>(i + 1)};
        for (size_t k = i; k < s.size() && k < i + 10; ++k) items.emplace_back(real(s[k]));
        e.add(ssq, items);
      }
    }
    for (const FloatJson& pass : passes) {
      if (!pass.at("initial_stimuli").is_null()) e.columns(initial, pass.at("initial_stimuli"));
      // Remembers the number of the latest iteration, since the criterion line names it and the
      // termination field does not.
      int32_t last = 0;
      for (const FloatJson& h : pass.at("history")) {
        last = h.at("iteration").get<int32_t>();
        e.add(history, {last, real(h.at("correlation")), real(h.at("vaf")), real(h.at("loss"))});
      }
      if (pass.at("termination") == "criterion") e.add(criterion, {last});
      if (pass.at("termination") == "iteration_limit") e.add(limit, {});
      if (!pass.at("final").is_null()) {
        const FloatJson& f = pass.at("final");
        e.add(final_line, {real(f.at("correlation")), real(f.at("vaf")), real(f.at("loss"))});
      }
      if (!pass.at("solution").is_null()) {
        const FloatJson& s = pass.at("solution");
        e.columns(matrix, s.at("weights"));
        e.columns(matrix, s.at("stimuli"));
        e.lower_triangle(matrix, s.at("subject_products"));
        e.lower_triangle(matrix, s.at("stimulus_products"));
        std::vector<Value> shares;
        for (const FloatJson& v : s.at("variance")) shares.emplace_back(real(v));
        e.add(proportions, shares);
      }
      // Counts the subjects from 1, the null ones included, so that an undefined correlation does
      // not shift the numbers after it.
      int32_t i = 0;
      for (const FloatJson& r : pass.at("subject_correlations")) {
        ++i;
        if (r.is_null())
          e.add(undefined, {i});
        else
          e.add(correlation, {i, real(r)});
      }
    }
  }
  return e;
}

// Whether consecutive records, each without carriage control and surrounding
// blanks, joined by one blank, give `message`.
bool report_holds_message(const std::vector<std::string>& records, const std::string& message) {
  // The first character of a record is its carriage control and is dropped before the blanks are.
  // An empty record, or one with nothing but blanks after that character, gives an empty string.
  auto trimmed = [](const std::string& r) {
    std::string_view t = std::string_view(r).substr(r.empty() ? 0 : 1);
    const size_t b = t.find_first_not_of(' ');
    return b == std::string_view::npos ? std::string() : std::string(t.substr(b, t.find_last_not_of(' ') - b + 1));
  };
  // Tries each record as the beginning of the message and joins at most three records. The
  // comparison comes after each join, so a message that fills one, two or three lines is found,
  // and a longer one is not.
  for (size_t k = 0; k < records.size(); ++k) {
    std::string joined;
    for (size_t n = k; n < records.size() && n < k + 3; ++n) {
      joined += (n == k ? "" : " ") + trimmed(records[n]);
      if (joined == message) return true;
    }
  }
  return false;
}

// Every example and golden deck: the document's numbers, edited with the
// report's formats, give the report's records in order (so they are the
// values the report printed from); every real reads back to the float the
// run recorded; recording leaves the report as the program writes it.
TEST(JsonDocument, NumbersGiveTheReportOfEveryDeck) {
  const std::vector<fs::path> all = source_decks();
  // An empty or shortened list of decks would let the loop below pass without checking anything,
  // so a minimum is required first.
  ASSERT_GE(all.size(), 30u);
  size_t checked = 0;
  for (const fs::path& deck : all) {
    SCOPED_TRACE(deck.string());
    const RecordedRun run = run_recorded(slurp(deck));
    const fs::path golden = deck.parent_path() / "report.txt";
    // Decks with a report.txt beside them are compared with it as a whole. The others are checked
    // through their numbers alone.
    if (fs::exists(golden)) {
      EXPECT_EQ(run.report, slurp(golden));
    }

    const FloatJson doc = FloatJson::parse(writers::json_document(run.result));
    const Expected e = expected_report(doc);
    checked += e.lines.size();
    // The search for each line starts behind the record found last. This enforces the order and
    // makes two equal lines need two records, while report records that the document does not
    // give, such as messages, are passed over.
    size_t at = 0;
    for (const std::string& line : e.lines) {
      const auto it = std::find(run.report_records.begin() + static_cast<ptrdiff_t>(at), run.report_records.end(), line);
      ASSERT_NE(it, run.report_records.end()) << "not in the report (in order): \"" << line << "\"";
      at = static_cast<size_t>(it - run.report_records.begin()) + 1;
    }
    for (const FloatJson& problem : doc.at("problems"))
      for (const FloatJson& m : problem.at("messages"))
        EXPECT_TRUE(report_holds_message(run.report_records, m.get<std::string>())) << m;

    // Every section a pass reached is whole; exact floats: the FINAL line
    // and the whole solution of every pass.
    for (size_t p = 0; p < run.result.problems.size(); ++p) {
      const result::ProblemResult& problem = run.result.problems[p];
      const result::Parameters& q = problem.parameters;
      // A problem followed by another one was finished, and so was the last one if the run ended
      // normally. Its passes then cover MINDIM to MAXDIM: 2 to 3 gives two passes, and a MAXDIM
      // below MINDIM gives none, for which max keeps the count from going negative.
      if (p + 1 < run.result.problems.size() || run.result.outcome == result::Outcome::Normal) {
        EXPECT_EQ(problem.passes.size(), static_cast<size_t>(std::max(0, q.MAXDIM - q.MINDIM + 1)));
      }
      for (const result::PassResult& pass : problem.passes) {
        // The final fit and the termination must agree: a pass that was cut off has neither, and
        // one that reached its end has both.
        EXPECT_EQ(pass.final_fit.has_value(), pass.termination != result::Termination::NotReached);
        // An empty history alone does not mean that no iterations were asked for, since a pass
        // stopped in its first update has none either. The final fit tells the two apart.
        EXPECT_EQ(pass.history.empty() && pass.final_fit, pass.termination == result::Termination::NoIterations);
        if (pass.final_fit) {
          EXPECT_TRUE(pass.initial && pass.initial->rows == q.NSTIM && pass.initial->cols == pass.DIM);
        }
        // The checks below need a solution. A pass stopped before it had one was already checked
        // as far as it got.
        if (!pass.solution) continue;
        EXPECT_EQ(pass.subject_correlations.size(), static_cast<size_t>(q.NSUB));
        const result::Solution& s = *pass.solution;
        EXPECT_TRUE(s.weights.rows == q.NSUB && s.stimuli.rows == q.NSTIM && s.weights.cols == pass.DIM &&
                    s.stimuli.cols == pass.DIM && s.subject_products.rows == pass.DIM &&
                    s.stimulus_products.cols == pass.DIM && s.variance.size() == static_cast<size_t>(pass.DIM));
      }
    }
    // The report rounds, so matching records do not prove equal floats: under F7.3 both 0.1234 and
    // 0.1229 print as 0.123. Here the parsed floats are compared with the model directly.
    for (size_t p = 0; p < run.result.problems.size(); ++p)
      for (size_t k = 0; k < run.result.problems[p].passes.size(); ++k) {
        const result::PassResult& pass = run.result.problems[p].passes[k];
        const FloatJson& j = doc["problems"][p]["passes"][k];
        if (pass.final_fit) {
          EXPECT_EQ(real(j["final"]["loss"]), pass.final_fit->loss);
        }
        if (!pass.solution) continue;
        const result::Matrix& w = pass.solution->weights;
        const result::Matrix& x = pass.solution->stimuli;
        for (int32_t i = 0; i < w.rows; ++i)
          for (int32_t t = 0; t < w.cols; ++t) EXPECT_EQ(real(j["solution"]["weights"][i][t]), w.at(i, t));
        for (int32_t i = 0; i < x.rows; ++i)
          for (int32_t t = 0; t < x.cols; ++t) EXPECT_EQ(real(j["solution"]["stimuli"][i][t]), x.at(i, t));
      }
  }
  // Counts expected records over the whole list of decks, so a document that lost its sections,
  // and so expected next to nothing, fails here instead of passing.
  EXPECT_GT(checked, 1000u) << "report records reproduced";
}

// How a run ends is its outcome, and the document is complete either way.
TEST(JsonDocument, OutcomeOfEveryGoldenRun) {
  int stopped = 0, fatal = 0;
  for (const fs::path& deck : source_decks()) {
    const fs::path dir = deck.parent_path();
    // Only decks with a recorded exit status take part. The others have nothing to compare the
    // outcome with.
    if (!fs::exists(dir / "status")) continue;
    SCOPED_TRACE(dir.filename().string());
    const RecordedRun run = run_recorded(slurp(deck));
    const FloatJson doc = FloatJson::parse(writers::json_document(run.result));
    const FloatJson& outcome = doc.at("outcome");
    // The status file settles whether the run was fatal. Between stopped and normal the exit
    // status does not tell, so the document's own status picks the branch, and the counts at the
    // end make sure that stopped runs did occur.
    if (slurp(dir / "status").starts_with("1")) {
      ++fatal;
      std::string err = slurp(dir / "err.txt");
      ASSERT_TRUE(err.starts_with("talvoren: ") && err.ends_with("\n")) << err;
      EXPECT_EQ(outcome.at("status"), "fatal");
      // Cuts the ten characters of "talvoren: " from the front and the line end from the back.
      // From "talvoren: abc\n", 14 characters long, substr(10, 3) leaves "abc".
      EXPECT_EQ(outcome.at("message"), err.substr(10, err.size() - 11));
    } else if (outcome.at("status") == "stopped") {
      ++stopped;
      const std::string message = outcome.at("message").get<std::string>();
      EXPECT_TRUE(report_holds_message(run.report_records, message)) << message;
      ASSERT_FALSE(doc.at("problems").empty());
      // The stopping message stands in the document twice: as the message of the outcome and as
      // the one message of the last problem, which is the problem that was running.
      EXPECT_EQ(doc.at("problems").back().at("messages"), FloatJson::array({message}));
    } else {
      EXPECT_EQ(outcome.at("status"), "normal");
      EXPECT_TRUE(outcome.at("message").is_null());
    }
  }
  // Lower bounds, so decks can be added without touching the test, while a change that turns stops
  // or failures into normal runs is noticed.
  EXPECT_GE(stopped, 15);
  EXPECT_GE(fatal, 3);
}

// Follows four decks that stop at successively later points. Each case says which parts must be
// filled by then, and the parts after the stop must be null or empty.
TEST(JsonDocument, StopsKeepWhatWasReachedAndNothingMore) {
  struct Case {
    const char* golden;
    const char* message;
    size_t passes;
    // second_card is judged by ITMAX being known. solution stands for the whole end of a pass:
    // with it the final fit, a termination and the subject correlations must be there, and without
    // it none of them may be.
    bool second_card, title, solution;
  };
  const Case cases[] = {
      // Stopped between the parameter cards: the second card is unknown.
      {"msg-dimension-limit", "REQUEST EXCEEDS MAXIMUM NUMBER OF DIMENSIONS ***CHECK DECK SETUP***", 0, false, false,
       false},
      {"msg-mindim-zero", "MINIMUM NUMBER OF DIMENSIONS MUST BE AT LEAST 1 ***CHECK DECK SETUP***", 0, true, false,
       false},
      // Stopped in the first update of a pass: the start is there, no fit.
      {"msg-r-cannot-be-inverted", "R CANNOT BE INVERTED", 1, true, true, false},
      // Stopped in the plots, after the whole pass was recorded.
      {"plot-error-exit", "ERROR EXIT FROM PLOT.", 1, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const RecordedRun run =
        run_recorded(slurp(fs::path(TALVOREN_SOURCE_DIR) / "tests/e2e/golden" / c.golden / "deck.txt"));
    const FloatJson doc = FloatJson::parse(writers::json_document(run.result));
    EXPECT_EQ(doc["outcome"]["status"], "stopped");
    EXPECT_EQ(doc["outcome"]["message"], c.message);
    // A stop ends the run, so the problem it happened in is the last one in the document.
    const FloatJson& problem = doc["problems"].back();
    EXPECT_EQ(problem["passes"].size(), c.passes);
    EXPECT_EQ(!problem["parameters"]["ITMAX"].is_null(), c.second_card);
    EXPECT_EQ(!problem["title"].is_null(), c.title);
    // An empty array has no last element, so the pass is looked at only in the cases that expect
    // one.
    if (c.passes > 0) {
      const FloatJson& pass = problem["passes"].back();
      EXPECT_FALSE(pass["initial_stimuli"].is_null());
      EXPECT_EQ(!pass["solution"].is_null(), c.solution);
      EXPECT_EQ(pass["final"].is_null(), !c.solution);
      EXPECT_EQ(pass["termination"] == "not_reached", !c.solution);
      // The correlations come all together or not at all: one entry for each of the NSUB subjects
      // after a solution, an empty array before it.
      EXPECT_EQ(pass["subject_correlations"].size(), c.solution ? problem["parameters"]["NSUB"].get<size_t>() : 0u);
    }
  }
}

// The title card's bytes come back exactly from the document, whatever they
// are, and the document is always valid UTF-8.
TEST(JsonDocument, TitleBytesAreKeptWithoutLoss) {
  struct Case {
    // A std::string rather than a pointer, so that a title can contain a NUL byte. The last case
    // passes the length 12 for its four characters, the NUL and seven more, since the text would
    // otherwise end at the NUL.
    std::string bytes;
    const char* encoding;
  };
  // A title that is valid UTF-8 throughout is kept as text, control characters included. A single
  // malformed sequence switches the whole title to latin-1, where each byte stands for one
  // character.
  const Case cases[] = {
      {"PLAIN \"QUOTED\" \\ <script>x</script>\t\x01", "utf-8"},
      {"Z\xc3\xbcrich \xe2\x9c\x93", "utf-8"},
      {"Caf\xe9 \xff\xfe", "latin-1"},
      {"cut \xe2\x82", "latin-1"},                  // a sequence cut short
      {"overlong \xc0\xaf", "latin-1"},             // an overlong form of '/'
      {"surrogate \xed\xa0\x80", "latin-1"},        // an encoded surrogate
      {std::string("nul \0 inside", 12), "utf-8"},  // a NUL byte
  };
  for (const Case& c : cases) {
    result::RunResult run;
    run.outcome = result::Outcome::Fatal;
    // Unlike the title, the message has no lossless form. Its lone byte E9 is not UTF-8 and is
    // expected to come back as U+FFFD, the bytes EF BF BD.
    run.message = "reading the title card: \"\xe9\" is odd";
    std::string title = c.bytes;
    // Titles are 80 bytes long, as on the card. The blanks added behind the sequence cut short do
    // not complete it, so that case stays malformed.
    title.resize(80, ' ');
    run.problems.emplace_back().title = title;
    const std::string text = writers::json_document(run);
    const FloatJson doc = FloatJson::parse(text);  // refuses text that is not UTF-8
    EXPECT_EQ(doc["problems"][0]["title"]["encoding"], c.encoding);
    EXPECT_EQ(title_bytes(doc["problems"][0]["title"]), title);
    EXPECT_EQ(doc["outcome"]["message"], "reading the title card: \"\xef\xbf\xbd\" is odd");
  }
}

// A deck with nothing but a card of four zeros ends normally without a problem. The document then
// holds an empty array of problems, not null, beside its format and version.
TEST(JsonDocument, EmptyRun) {
  const RecordedRun run = run_recorded("   0   0   0   0\n");
  const FloatJson doc = FloatJson::parse(writers::json_document(run.result));
  EXPECT_EQ(doc["format"], "talvoren-result");
  EXPECT_EQ(doc["version"], writers::kJsonVersion);
  EXPECT_EQ(doc["outcome"]["status"], "normal");
  EXPECT_EQ(doc["problems"], FloatJson::array());
}

// A pass of two subjects and three stimuli in one dimension, with names
// that need CSV quoting and JSON escaping, a stimulus without a name and a
// subject beyond the end of the names.
result::RunResult labelled_run() {
  result::RunResult run;
  run.outcome = result::Outcome::Normal;
  // The reference points into vectors that get no further element in this function, so it stays
  // valid to the end.
  result::PassResult& pass = run.problems.emplace_back().passes.emplace_back();
  pass.DIM = 1;
  result::Solution& s = pass.solution.emplace();
  s.weights = result::Matrix(2, 1);
  // Halves and quarters are exact in binary, so the CSV tests can expect the short texts 0.5 and
  // 0.25.
  s.weights.values = {0.5f, 0.25f};
  s.stimuli = result::Matrix(3, 1);
  s.stimuli.values = {-1.0f, 0.0f, 1.0f};
  pass.subject_correlations = {0.75f, std::nullopt};
  // The names cover a comma, quotes, a backslash, a control character and letters outside ASCII.
  // The empty second name stands for a stimulus without a name: null in JSON, an empty field in
  // CSV.
  run.labels.stimuli = {"a, \"b\" \\ c\x01", "", "Z\xC3\xBCrich \xE2\x9C\x93"};
  // One name and one group for two subjects: the second subject lies beyond the end of both lists.
  // The line break inside the name also means the CSV tables of this run cannot be split with
  // csv_rows.
  run.labels.subjects = {" two\r\nlines "};
  run.labels.groups = {"young"};
  return run;
}

// Names are compared after parsing and also in the raw text. Then names that are not UTF-8 and a
// run without names are tried, and the names must not affect the rest of the document.
TEST(JsonDocument, LabelsNameStimuliAndSubjects) {
  const std::string text = writers::json_document(labelled_run());
  const FloatJson doc = FloatJson::parse(text);
  EXPECT_EQ(doc["labels"], FloatJson::parse(R"({"stimuli": ["a, \"b\" \\ c\u0001", null, "Z\u00fcrich \u2713"],
                                                "subjects": [" two\r\nlines "], "groups": ["young"]})"));
  // Parsing hides how a character was written, since an escape and the character itself read back
  // alike. The raw text is searched to show that the control character is escaped and that the
  // UTF-8 letters are not.
  EXPECT_NE(text.find(R"("a, \"b\" \\ c\u0001")"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Z\xC3\xBCrich \xE2\x9C\x93\""), std::string::npos) << "UTF-8 as it is: " << text;

  // Names that are not UTF-8 are replaced; the document stays UTF-8.
  result::RunResult odd = labelled_run();
  odd.labels.subjects = {"Caf\xE9"};
  EXPECT_EQ(FloatJson::parse(writers::json_document(odd))["labels"]["subjects"][0], "Caf\xEF\xBF\xBD");

  // A run without labels: empty arrays, and nothing else of the document moves.
  result::RunResult plain = labelled_run();
  plain.labels = {};
  FloatJson without = FloatJson::parse(writers::json_document(plain));
  // Without labels the two name lists are present and empty, while the key for the groups is left
  // out altogether.
  EXPECT_EQ(without["labels"], FloatJson::parse(R"({"stimuli": [], "subjects": []})"));
  // The labels are taken out of both documents, so the comparison covers all the rest.
  without.erase("labels");
  FloatJson with = doc;
  with.erase("labels");
  EXPECT_EQ(with, without);
}

// The trust options of the runs below: many starts, bootstrap, split halves.
TrustOptions all_trust() {
  TrustOptions t;
  // A count above 1 also serves CsvTablesHoldOneRowPerObservation as the sign that a case runs
  // with trust options. Setting it to 1 here would make that test expect empty trust tables.
  t.starts = 3;
  t.bootstrap = 12;
  t.seed = 5;
  t.split_half = true;
  return t;
}

// Reals parsed as doubles, to compare the diagnostics bit for bit.
using DoubleJson = nlohmann::json;

// JSON has no text for infinities or NaN, so null is expected for them. Finite values are compared
// by their bits, which tells -0.0 from 0.0 where == would not.
void expect_double(const DoubleJson& j, double v) {
  if (!std::isfinite(v)) {
    EXPECT_TRUE(j.is_null()) << j;
    return;
  }
  ASSERT_TRUE(j.is_number()) << j;
  EXPECT_EQ(std::bit_cast<uint64_t>(j.get<double>()), std::bit_cast<uint64_t>(v)) << j << " against " << v;
}
// A missing value must be null. A present one goes to the overload above, where a value that is
// not finite is expected as null too.
void expect_double(const DoubleJson& j, const std::optional<double>& v) {
  if (v) {
    expect_double(j, *v);
  } else {
    EXPECT_TRUE(j.is_null()) << j;
  }
}
void expect_doubles(const DoubleJson& j, const std::vector<double>& v) {
  // The sizes are asserted first because the loop indexes j by the size of v.
  ASSERT_EQ(j.size(), v.size());
  for (size_t i = 0; i < v.size(); ++i) expect_double(j[i], v[i]);
}
// A float through the float-reading parser.
void expect_float(const FloatJson& j, const std::optional<float>& v) {
  // Takes the document parsed into floats, since a text read as a double and then narrowed would
  // be rounded twice and could end on a neighbouring float.
  if (v) {
    ASSERT_TRUE(j.is_number()) << j;
    EXPECT_EQ(std::bit_cast<uint32_t>(real(j)), std::bit_cast<uint32_t>(*v));
  } else {
    EXPECT_TRUE(j.is_null()) << j;
  }
}

// Every number of the trust parts of a document against the result model:
// doubles and floats bit for bit, nulls where the model has nothing.
void expect_trust(const std::string& text, const result::RunResult& run) {
  // The same text is parsed twice: doubles are read from doc and floats from fdoc. Both have the
  // same structure, so the same indices reach the same value in either.
  const DoubleJson doc = DoubleJson::parse(text);
  const FloatJson fdoc = FloatJson::parse(text);
  ASSERT_EQ(doc["problems"].size(), run.problems.size());
  for (size_t p = 0; p < run.problems.size(); ++p) {
    const result::ProblemResult& problem = run.problems[p];
    const DoubleJson& jp = doc["problems"][p];
    const FloatJson& fp = fdoc["problems"][p];
    for (size_t k = 0; k < problem.passes.size(); ++k) {
      const result::PassResult& pass = problem.passes[k];
      const DoubleJson& j = jp["passes"][k];
      // Here and below the array sizes are asserted before the elements are indexed. A failed
      // ASSERT leaves this function only, and the calling test runs on.
      ASSERT_EQ(j["triple_products"].size(), pass.triple_products.size());
      for (size_t i = 0; i < pass.triple_products.size(); ++i) {
        const result::DimensionPair& d = pass.triple_products[i];
        const DoubleJson& e = j["triple_products"][i];
        EXPECT_EQ(e["first"], d.first);
        EXPECT_EQ(e["second"], d.second);
        expect_double(e["stimulus_congruence"], d.stimulus_congruence);
        expect_double(e["weight_congruence"], d.weight_congruence);
        expect_double(e["product"], d.product);
        EXPECT_EQ(e["degenerate"], d.degenerate);
      }
      expect_double(j["core_consistency"], pass.core_consistency);
      // The document and the model must agree on whether there is a bootstrap before either side
      // is looked into. The same test guards the starts and the split halves below.
      ASSERT_EQ(j["bootstrap"].is_null(), !pass.bootstrap);
      if (!pass.bootstrap) continue;
      const result::Bootstrap& b = *pass.bootstrap;
      const DoubleJson& jb = j["bootstrap"];
      // Read as a 64-bit integer, because a double cannot hold every seed: above 2^53 neighbouring
      // integers fall together.
      EXPECT_EQ(jb["seed"].get<uint64_t>(), b.seed);
      EXPECT_EQ(jb["resamples"], b.resamples);
      EXPECT_EQ(jb["fitted"], b.fitted);
      expect_doubles(jb["stability"], b.stability);
      ASSERT_EQ(jb["stimuli"].size(), b.stimuli.size());
      for (size_t i = 0; i < b.stimuli.size(); ++i) {
        EXPECT_EQ(jb["stimuli"][i]["stimulus"], b.stimuli[i].stimulus);
        EXPECT_EQ(jb["stimuli"][i]["dimension"], b.stimuli[i].dimension);
        expect_double(jb["stimuli"][i]["lower"], b.stimuli[i].lower);
        expect_double(jb["stimuli"][i]["upper"], b.stimuli[i].upper);
      }
      ASSERT_EQ(jb["ellipses"].size(), b.ellipses.size());
      for (size_t i = 0; i < b.ellipses.size(); ++i) {
        const result::BootstrapEllipse& e = b.ellipses[i];
        const DoubleJson& je = jb["ellipses"][i];
        EXPECT_EQ(je["stimulus"], e.stimulus);
        EXPECT_EQ(je["first"], e.first);
        EXPECT_EQ(je["second"], e.second);
        // Pairs each JSON key with the model's value, so that a field written under the wrong key
        // shows up. A new real of the ellipse needs its line here to be checked.
        const std::pair<const char*, double> fields[] = {
            {"mean_first", e.mean_first}, {"mean_second", e.mean_second}, {"var_first", e.var_first},
            {"var_second", e.var_second}, {"covariance", e.covariance},   {"semi_major", e.semi_major},
            {"semi_minor", e.semi_minor}, {"angle", e.angle}};
        for (const auto& [name, v] : fields) expect_double(je[name], v);
      }
      ASSERT_EQ(jb["weights"].size(), b.weights.size());
      for (size_t i = 0; i < b.weights.size(); ++i) {
        EXPECT_EQ(jb["weights"][i]["subject"], b.weights[i].subject);
        EXPECT_EQ(jb["weights"][i]["dimension"], b.weights[i].dimension);
        EXPECT_EQ(jb["weights"][i]["resamples"], b.weights[i].resamples);
        expect_double(jb["weights"][i]["lower"], b.weights[i].lower);
        expect_double(jb["weights"][i]["upper"], b.weights[i].upper);
      }
    }
    ASSERT_EQ(jp["starts"].is_null(), !problem.starts);
    if (problem.starts) {
      const result::Starts& s = *problem.starts;
      EXPECT_EQ(jp["starts"]["deck_irn"], s.deck_irn);
      EXPECT_EQ(jp["starts"]["kept"], s.kept);
      EXPECT_EQ(jp["starts"]["near_best"], s.near_best);
      ASSERT_EQ(jp["starts"]["runs"].size(), s.runs.size());
      for (size_t i = 0; i < s.runs.size(); ++i) {
        const result::StartRun& r = s.runs[i];
        const DoubleJson& jr = jp["starts"]["runs"][i];
        EXPECT_EQ(jr["start"], r.start);
        EXPECT_EQ(jr["irn"], r.irn);
        EXPECT_EQ(jr["deck_start"], r.deck_start);
        EXPECT_EQ(jr["rational"], r.rational);
        EXPECT_EQ(jr["iterations"], r.iterations);
        // A start that ran without a message has an empty string in the model and null in the
        // document.
        EXPECT_EQ(jr["message"], r.message.empty() ? DoubleJson(nullptr) : DoubleJson(r.message));
        expect_float(fp["starts"]["runs"][i]["vaf"], r.vaf);
      }
    }
    ASSERT_EQ(jp["split_half"].is_null(), !problem.split_half);
    if (problem.split_half) {
      const result::SplitHalf& h = *problem.split_half;
      EXPECT_EQ(jp["split_half"]["seed"].get<uint64_t>(), h.seed);
      EXPECT_EQ(jp["split_half"]["first"], h.first);
      EXPECT_EQ(jp["split_half"]["second"], h.second);
      ASSERT_EQ(jp["split_half"]["passes"].size(), h.passes.size());
      for (size_t i = 0; i < h.passes.size(); ++i) {
        const DoubleJson& jh = jp["split_half"]["passes"][i];
        EXPECT_EQ(jh["DIM"], h.passes[i].DIM);
        ASSERT_TRUE(jh["pass"].is_number());
        // "pass" counts the passes of the problem from 1, so 1 means passes[0], and that pass must
        // have the dimension of the split-half entry. A number outside the range makes at throw,
        // which fails the test.
        EXPECT_EQ(problem.passes.at(jh["pass"].get<size_t>() - 1).DIM, h.passes[i].DIM);
        expect_doubles(jh["congruence"], h.passes[i].congruence);
        expect_float(fp["split_half"]["passes"][i]["vaf_first"], h.passes[i].vaf_first);
        expect_float(fp["split_half"]["passes"][i]["vaf_second"], h.passes[i].vaf_second);
      }
    }
  }
}

// Decks run with every trust option: each part of the result model is in
// the document, every number bit for bit.
TEST(JsonDocument, TrustOfEveryPartReadsBackBitForBit) {
  for (const char* deck : {"examples/study/deck.txt", "examples/start/deck.txt"}) {
    SCOPED_TRACE(deck);
    const RecordedRun run = run_recorded(slurp(fs::path(TALVOREN_SOURCE_DIR) / deck), all_trust());
    ASSERT_EQ(run.result.outcome, result::Outcome::Normal);
    for (const result::ProblemResult& p : run.result.problems) {
      // expect_trust is content when both sides have nothing. These checks make sure that each
      // part is there, so that numbers and not nulls are compared.
      ASSERT_TRUE(p.starts && p.split_half);
      for (const result::PassResult& pass : p.passes) ASSERT_TRUE(pass.bootstrap && pass.core_consistency);
    }
    expect_trust(writers::json_document(run.result), run.result);
  }
}

// Without the options the diagnostics of every pass are there and the parts
// not asked for are null; asking for the bootstrap and split halves leaves
// the rest of the document as it was.
TEST(JsonDocument, TrustPartsNotAskedForAreNull) {
  // The same deck is run twice, once plain and once with the resampling options, and the two
  // documents are compared after the parts asked for have been blanked.
  const std::string deck = slurp(fs::path(TALVOREN_SOURCE_DIR) / "examples/study/deck.txt");
  const RecordedRun plain = run_recorded(deck);
  const std::string text = writers::json_document(plain.result);
  expect_trust(text, plain.result);
  const DoubleJson doc = DoubleJson::parse(text);
  size_t pairs = 0;
  for (const DoubleJson& problem : doc["problems"]) {
    // contains tells a key that holds null from a key that is missing. The document must have the
    // key in either case.
    EXPECT_TRUE(problem.contains("starts") && problem["starts"].is_null());
    EXPECT_TRUE(problem.contains("split_half") && problem["split_half"].is_null());
    for (const DoubleJson& pass : problem["passes"]) {
      EXPECT_TRUE(pass.contains("bootstrap") && pass["bootstrap"].is_null());
      EXPECT_TRUE(pass["core_consistency"].is_number());
      const auto DIM = pass["DIM"].get<size_t>();
      // One entry for each unordered pair of dimensions: three dimensions give 3, two give 1, and
      // one gives none. The deck's passes in 3 and 2 dimensions make the 4 expected below.
      EXPECT_EQ(pass["triple_products"].size(), DIM * (DIM - 1) / 2);
      pairs += pass["triple_products"].size();
    }
  }
  EXPECT_EQ(pairs, 4u);  // 3 and 2 dimensions

  TrustOptions resampled = all_trust();
  // Several starts can keep another start than the deck's own, and the solution would then differ.
  // With a single start the rest of the document has to be equal.
  resampled.starts = 1;
  DoubleJson with = DoubleJson::parse(writers::json_document(run_recorded(deck, resampled).result));
  for (DoubleJson& problem : with["problems"]) {
    // The part must have been filled before it is set to null. Otherwise the equality at the end
    // would also hold for a run that ignored the options.
    EXPECT_FALSE(problem["split_half"].is_null());
    problem["split_half"] = nullptr;
    for (DoubleJson& pass : problem["passes"]) {
      EXPECT_FALSE(pass["bootstrap"].is_null());
      pass["bootstrap"] = nullptr;
    }
  }
  EXPECT_EQ(with, doc);
}

// A result with every kind of gap: a start stopped by a message, a weight no
// resample holds, too few resamples fitted for summaries, a half that could
// not be fitted, an undefined core consistency, a value that is not finite,
// the largest seed, and doubles that happen to be floats (which must still
// read back as the doubles, not as the floats' shortest texts).
result::RunResult trust_fixture() {
  result::RunResult run;
  run.outcome = result::Outcome::Stopped;
  result::ProblemResult& problem = run.problems.emplace_back();
  problem.parameters.MAXDIM = 2;
  problem.parameters.MINDIM = 1;
  // The pass in two dimensions comes first, so the entries for pass 1 in the tables have DIM 2 and
  // those for pass 2 have DIM 1.
  for (const int32_t DIM : {2, 1}) {
    result::PassResult& pass = problem.passes.emplace_back();
    pass.DIM = DIM;
    // The solution is left empty but must exist, since core_consistency.csv has a row for each
    // pass with a solution.
    pass.solution.emplace();
  }
  // Taken after both passes were added. A reference from before the second emplace_back could
  // dangle once the vector has grown.
  result::PassResult& two = problem.passes[0];
  // The float 0.1f widened to a double is 0.10000000149011612, not 0.1. A writer that shortened it
  // as a float would print 0.1 and lose the value. The NaN as product has to become null or an
  // empty field.
  two.triple_products = {{1, 2, static_cast<double>(0.1f), -0.25, std::numeric_limits<double>::quiet_NaN(), false}};
  two.core_consistency = std::nullopt;
  result::Bootstrap& b = two.bootstrap.emplace();
  // 18446744073709551615, the largest 64-bit value, which comes back changed if it passes through
  // a double or a signed integer on the way.
  b.seed = std::numeric_limits<uint64_t>::max();
  b.resamples = 3;
  // One fitted resample, and the stability, the intervals and the ellipses stay empty. The
  // stability table must still have a row for each of the two dimensions.
  b.fitted = 1;
  problem.passes[1].core_consistency = 100.0;
  result::Bootstrap& c = problem.passes[1].bootstrap.emplace();
  c.seed = 9;
  c.resamples = 4;
  c.fitted = 4;
  c.stability = {0.1};
  c.stimuli = {{2, 1, -0.5, 1.0 / 3.0}};
  // The first weight is held by none of the resamples and so has no bounds. The second has 1e-300
  // as its upper bound, which is below the range of a float and survives only if written as a
  // double.
  c.weights = {{1, 1, 0, std::nullopt, std::nullopt}, {2, 1, 4, 0.25, 1e-300}};
  result::Starts& s = problem.starts.emplace();
  s.deck_irn = 0;
  s.kept = 2;
  s.near_best = 1;
  // The first start ended with a message and has no fit, and the second one is the one kept. The
  // field rational is not set here and is expected as false in the CSV test.
  s.runs = {{1, 0, true, std::nullopt, 3, "R CANNOT BE INVERTED"}, {2, 2090, false, 0.75f, 12, ""}};
  result::SplitHalf& h = problem.split_half.emplace();
  h.seed = 9;
  h.first = {2, 3};
  h.second = {1, 4};
  // In two dimensions the second half has no fit, and so there are no congruences either. In one
  // dimension both halves have a fit and there is one congruence.
  h.passes = {{2, 0.5f, std::nullopt, {}}, {1, 0.25f, 0.125f, {0.99}}};
  run.labels.subjects = {"ann, \"a\"", "bo"};
  run.labels.stimuli = {"x", ""};
  return run;
}

// Puts the fixture through the general comparison and then pins the single values where a wrong
// conversion would be easiest to miss.
TEST(JsonDocument, TrustGapsAreNullAndDoublesStayDoubles) {
  const result::RunResult run = trust_fixture();
  const std::string text = writers::json_document(run);
  EXPECT_EQ(text.find("NaN"), std::string::npos);
  EXPECT_EQ(text.find("nan"), std::string::npos);
  expect_trust(text, run);
  const DoubleJson doc = DoubleJson::parse(text);
  const DoubleJson& pair = doc["problems"][0]["passes"][0]["triple_products"][0];
  EXPECT_TRUE(pair["product"].is_null());
  // Fails if the double was written with the shortest text of the float it happens to equal, which
  // is 0.1.
  EXPECT_NE(pair["stimulus_congruence"].get<double>(), 0.1);
  EXPECT_EQ(doc["problems"][0]["passes"][0]["bootstrap"]["seed"].get<uint64_t>(), 18446744073709551615u);
  // The split-half entries name their pass by position: DIM 2 is pass 1 and DIM 1 is pass 2, so a
  // number taken from the dimension would fail.
  EXPECT_EQ(doc["problems"][0]["split_half"]["passes"][0]["pass"], 1);
  EXPECT_EQ(doc["problems"][0]["split_half"]["passes"][1]["pass"], 2);
}

// JSON readers take "-0" for the integer 0; the sign of a zero must survive.
TEST(JsonDocument, NegativeZeroKeepsItsSign) {
  result::RunResult run = labelled_run();
  // A negative and a positive zero side by side, so that dropping the sign and adding one to each
  // zero would both be noticed.
  run.problems[0].passes[0].solution->stimuli.values = {-0.0f, 0.0f, 1.0f};
  const std::string text = writers::json_document(run);
  const DoubleJson doc = DoubleJson::parse(text);
  const DoubleJson& x = doc["problems"][0]["passes"][0]["solution"]["stimuli"];
  ASSERT_TRUE(x.dump().find("-0.0") != std::string::npos) << x.dump();
  EXPECT_NE(text.find("-0.0"), std::string::npos);
  // A bare -0 inside an array is followed by a comma or by the closing bracket, so the two
  // searches cover both places.
  EXPECT_EQ(text.find("-0,"), std::string::npos);
  EXPECT_EQ(text.find("-0]"), std::string::npos);
}

// The text is the shortest one that from_chars turns back into the same float, and it is empty for
// values that are not finite. Here negative zero is "-0"; the document writes it as "-0.0".
TEST(FormatReal, ShortestTextThatReadsBack) {
  struct Case {
    float v;
    const char* text;
  };
  // 0.1f is really about 0.1000000015, yet "0.1" reads back to the same float and is therefore the
  // text. A third needs eight digits, since with fewer a neighbouring float would be read.
  const Case cases[] = {
      {0.1f, "0.1"},
      {-0.0f, "-0"},
      {1.0f, "1"},
      {1.0f / 3.0f, "0.33333334"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {FLT_MAX, "3.4028235e+38"},
      {16777216.0f, "16777216"},
      {std::numeric_limits<float>::infinity(), ""},
      {-std::numeric_limits<float>::infinity(), ""},
      {std::numeric_limits<float>::quiet_NaN(), ""},
  };
  for (const Case& c : cases) {
    const std::string s = writers::format_real(c.v);
    EXPECT_EQ(s, c.text);
    // The empty text of an infinity or NaN has nothing to read back.
    if (s.empty()) continue;
    float back = 0.0f;
    std::from_chars(s.data(), s.data() + s.size(), back);
    // Comparing the bits makes the sign of the zero count, which == on floats would pass over.
    EXPECT_EQ(std::bit_cast<uint32_t>(back), std::bit_cast<uint32_t>(c.v)) << s;
  }
  // Not finite values become null in the document.
  result::RunResult run;
  run.problems.emplace_back().sums_of_squares = std::vector<float>{1.5f, std::numeric_limits<float>::infinity()};
  EXPECT_EQ(FloatJson::parse(writers::json_document(run))["problems"][0]["sums_of_squares"],
            FloatJson::parse("[1.5, null]"));
}

// Gives each test a new directory under the system's temporary folder and removes it afterwards.
// The name is made of the process number and the test's name, so tests running at the same time in
// different processes do not share one.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("talvoren-writers-" + std::to_string(::getpid()) + "-" + info->name());
    // Clears what an earlier process with the same number may have left after a crash. Old files
    // would spoil the checks on the exact list of names.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Lists the direct entries of a folder, sorted because the iterator gives them in no fixed
  // order. Temporary files would be listed too, which is how the tests notice leftovers.
  std::vector<std::string> names(const fs::path& d) const {
    std::vector<std::string> out;
    for (const auto& f : fs::directory_iterator(d)) out.push_back(f.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_;
};

// Splits a CSV table (CR LF records, no quoted fields in ours) into rows.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  // Splits at each CR LF and each comma without regard to quotes, so tables holding quoted names
  // are compared as whole texts instead. "a,b\r\n" gives one row of two fields, and the next row
  // is looked for at position 5.
  std::vector<std::vector<std::string>> rows;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    // The function returns a value, so the fatal ASSERT form cannot be used. The failure is noted
    // and the break ends the loop, which could not move on without a line end.
    EXPECT_NE(end, std::string::npos) << "a record without CR LF";
    if (end == std::string::npos) break;
    std::vector<std::string> row;
    std::stringstream line(text.substr(at, end - at));
    std::string field;
    while (std::getline(line, field, ',')) row.push_back(field);
    // getline gives no field after a trailing comma. "1,1,2," would come out as three fields, so
    // the empty fourth one is added by hand.
    if (text[end - 1] == ',') row.push_back("");
    rows.push_back(row);
    at = end + 2;
  }
  return rows;
}

// The whole field must be a number, so an empty field or trailing characters fail. The value
// starts as NaN, which equals nothing, so a field that could not be read cannot match the expected
// float by chance either.
float csv_real(const std::string& s) {
  float v = std::numeric_limits<float>::quiet_NaN();
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  EXPECT_TRUE(r.ec == std::errc() && r.ptr == s.data() + s.size()) << s;
  return v;
}

// Reads the field as a double directly, for the columns whose values are doubles in the model.
// Going through csv_real would round them to floats.
double csv_double(const std::string& s) {
  double v = std::numeric_limits<double>::quiet_NaN();
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  EXPECT_TRUE(r.ec == std::errc() && r.ptr == s.data() + s.size()) << s;
  return v;
}

// Kept in sorted order because it is compared with the sorted list from names. The same set is
// expected for an empty run, so a new table belongs here even if most runs leave it without rows.
const std::vector<std::string> kCsvFiles = {
    "bootstrap_ellipses.csv", "bootstrap_stability.csv", "bootstrap_stimuli.csv", "bootstrap_weights.csv",
    "core_consistency.csv", "cross_validation.csv", "cross_validation_folds.csv", "distance_fit.csv",
    "distance_fit_subjects.csv", "history.csv", "permutation.csv", "private_spaces.csv", "property_directions.csv",
    "property_fits.csv", "split_half.csv", "starts.csv", "stimuli.csv", "stress.csv", "stress_cells.csv",
    "stress_per_point.csv", "stress_starts.csv", "stress_stimuli.csv", "stress_subjects.csv", "stress_weights.csv",
    "subject_correlations.csv", "target.csv", "triple_products.csv", "variance.csv", "weights.csv",
    "weights_at_bound.csv"};

// The tables of the distance-based fit, with the stress fit asked for and
// without: one row per pass (and subject, and cell), the reals of the
// result; a refused stress fit is one row saying why.
TEST_F(Folder, CsvDistanceAndStressTables) {
  StressOptions ordinal;
  ordinal.fit = true;
  ordinal.transform = result::StressTransform::Ordinal;
  StressOptions ratio;
  ratio.fit = true;
  const std::pair<const char*, StressOptions> cases[] = {
      {"examples/csv/deck.txt", ordinal}, {"examples/csv/deck.txt", {}}, {"examples/start/deck.txt", ratio}};
  for (const auto& [deck, stress] : cases) {
    SCOPED_TRACE(deck + std::string(stress.fit ? " with the stress fit" : ""));
    const RecordedRun run = run_recorded(slurp(fs::path(TALVOREN_SOURCE_DIR) / deck), {}, stress);
    std::map<std::string, std::vector<std::vector<std::string>>> t;
    // Keeps the raw text of stress.csv as well, because a refusal is a quoted field that csv_rows
    // would break at its commas.
    std::string reasons;
    for (const writers::CsvFile& f : writers::csv_tables(run.result)) {
      t[f.name] = csv_rows(f.text);
      if (f.name == "stress.csv") reasons = f.text;
    }
    size_t passes = 0, subjects = 0, fitted = 0, refused = 0, cells = 0, coords = 0;
    for (const result::ProblemResult& p : run.result.problems)
      for (const result::PassResult& q : p.passes) {
        // The distance fit must be there in each pass, whether or not the stress fit was asked
        // for.
        ASSERT_TRUE(q.distance_fit.has_value());
        ++passes;
        subjects += q.distance_fit->subject_stress.size();
        // A refused stress fit is known by its reason: an empty string means that nothing was
        // refused.
        refused += q.stress_refused.empty() ? 0 : 1;
        if (!q.stress) continue;
        ++fitted;
        cells += q.stress->distances.values.size();
        coords += q.stress->stimuli.values.size();
      }
    // The added 1 in these counts is the header row.
    EXPECT_EQ(t["distance_fit.csv"].size(), passes + 1);
    EXPECT_EQ(t["distance_fit_subjects.csv"].size(), subjects + 1);
    EXPECT_EQ(t["stress.csv"].size(), fitted + refused + 1);
    EXPECT_EQ(t["stress_cells.csv"].size(), cells + 1);
    EXPECT_EQ(t["stress_stimuli.csv"].size(), coords + 1);
    // When the fit is asked for, each pass is either fitted or refused. When it is not, both
    // counts are 0 and cannot equal the number of passes.
    EXPECT_EQ(stress.fit, fitted + refused == passes);
    const result::PassResult& first = run.result.problems[0].passes[0];
    // Row 0 is the header, so row 1 belongs to the first pass of the first problem.
    EXPECT_EQ(t["distance_fit.csv"][1][3], writers::format_real(first.distance_fit->stress));
    if (first.stress) {
      const result::StressSolution& s = *first.stress;
      EXPECT_EQ(t["stress.csv"][1], (std::vector<std::string>{"1", "1", std::to_string(first.DIM), "ordinal", "primary",
                                                              std::to_string(s.iterations), s.ending == result::StressEnding::Criterion ? "criterion" : "iteration_limit",
                                                              writers::format_double(s.stress), ""}));
      // One row per start of the stress fit, the kept one marked.
      ASSERT_EQ(t["stress_starts.csv"].size(), s.starts.size() * fitted + 1);
      EXPECT_EQ(t["stress_starts.csv"][0], (std::vector<std::string>{"problem", "pass", "DIM", "start", "kind", "iterations",
                                                                     "ending", "stress", "kept", "near_best"}));
      EXPECT_EQ(t["stress_starts.csv"][1][4], "solution");
      EXPECT_EQ(t["stress_starts.csv"][1][7], writers::format_double(s.starts[0].stress));
      // Cell (3, 1) of subject 1 is the second pair.
      EXPECT_EQ(t["stress_cells.csv"][2][5], "3");
      EXPECT_EQ(t["stress_cells.csv"][2][6], "1");
      // Row 2 of the table is the second pair after the header, and in the matrix that is column 1
      // of row 0, the first subject.
      EXPECT_EQ(t["stress_cells.csv"][2][7], writers::format_real(s.dissimilarities.at(0, 1)));
      EXPECT_EQ(t["stress_cells.csv"][2][9], writers::format_real(s.disparities.at(0, 1)));
    }
    if (refused) {
      // After problem, pass and DIM come five empty fields for what a fit would have given, and
      // the quoted reason is the ninth field. The six commas are those around the empty fields.
      EXPECT_NE(reasons.find("1,1,2,,,,,,\"the dissimilarity of subject 1, stimuli 1 and 2 is below zero"), std::string::npos);
    }
  }
}

// The tables of a deck with three problems (also with every trust option),
// and of a run with a subject whose correlation is undefined: headers, one
// row per observation, the keys and the exact reals of the run.
TEST_F(Folder, CsvTablesHoldOneRowPerObservation) {
  const std::pair<const char*, TrustOptions> cases[] = {{"examples/start/deck.txt", {}},
                                                        {"examples/start/deck.txt", all_trust()},
                                                        {"tests/e2e/golden/subcor-undefined/deck.txt", {}}};
  for (const auto& [deck, trust] : cases) {
    SCOPED_TRACE(deck + std::string(trust.starts > 1 ? " with trust" : ""));
    const RecordedRun run = run_recorded(slurp(fs::path(TALVOREN_SOURCE_DIR) / deck), trust);
    const fs::path out = dir_ / "new" / "tables";  // made with its parent
    writers::write_csv(run.result, out.string());
    EXPECT_EQ(names(out), kCsvFiles);

    // The number of rows each table must have is counted from the model first, and the files are
    // read afterwards.
    size_t history = 0, weights = 0, stimuli = 0, variance = 0, correlations = 0, undefined = 0;
    size_t triples = 0, cores = 0, starts = 0, stability = 0, bstimuli = 0, ellipses = 0, bweights = 0, halves = 0;
    for (const result::ProblemResult& p : run.result.problems) {
      for (const result::PassResult& s : p.passes) {
        // The final fit has a row of its own in the history table, after those of the iterations.
        history += s.history.size() + (s.final_fit ? 1 : 0);
        weights += s.solution ? s.solution->weights.values.size() : 0;
        stimuli += s.solution ? s.solution->stimuli.values.size() : 0;
        variance += s.solution ? s.solution->variance.size() : 0;
        correlations += s.subject_correlations.size();
        for (const auto& r : s.subject_correlations) undefined += r ? 0 : 1;
        triples += s.triple_products.size();
        // One row per solution, even if the core consistency is undefined, so the row count does
        // not tell whether there is a value.
        cores += s.solution ? 1 : 0;
        if (s.bootstrap) {
          // Counted by dimension and not by the size of the stability list, which is empty when
          // too few resamples were fitted. The split-half rows below are counted in the same way.
          stability += static_cast<size_t>(s.DIM);
          bstimuli += s.bootstrap->stimuli.size();
          ellipses += s.bootstrap->ellipses.size();
          bweights += s.bootstrap->weights.size();
        }
      }
      starts += p.starts ? p.starts->runs.size() : 0;
      if (p.split_half)
        for (const result::SplitHalfPass& h : p.split_half->passes) halves += static_cast<size_t>(h.DIM);
    }
    // Keeps the row counts from agreeing on zero: with the trust options each of these tables must
    // have rows, and without them none may.
    if (trust.starts > 1) {
      EXPECT_TRUE(starts > 0 && stability > 0 && bstimuli > 0 && ellipses > 0 && bweights > 0 && halves > 0);
    } else {
      EXPECT_EQ(starts + stability + bstimuli + ellipses + bweights + halves, 0u);
    }
    EXPECT_GT(cores, 0u);
    struct Table {
      const char* file;
      std::vector<std::string> header;
      size_t rows;
    };
    const Table tables[] = {
        {"history.csv", {"problem", "pass", "DIM", "row", "iteration", "correlation", "vaf", "loss"}, history},
        {"weights.csv", {"problem", "pass", "DIM", "subject", "name", "dimension", "weight", "group"}, weights},
        {"stimuli.csv", {"problem", "pass", "DIM", "stimulus", "name", "dimension", "coordinate"}, stimuli},
        {"variance.csv", {"problem", "pass", "DIM", "dimension", "proportion"}, variance},
        {"subject_correlations.csv", {"problem", "pass", "DIM", "subject", "name", "correlation", "group"},
         correlations},
        {"triple_products.csv",
         {"problem", "pass", "DIM", "first", "second", "stimulus_congruence", "weight_congruence", "product",
          "degenerate"},
         triples},
        {"core_consistency.csv", {"problem", "pass", "DIM", "core_consistency"}, cores},
        {"starts.csv",
         {"problem", "pass", "DIM", "start", "irn", "deck_start", "rational", "vaf", "iterations", "message", "kept",
          "near_best"},
         starts},
        {"bootstrap_stability.csv", {"problem", "pass", "DIM", "dimension", "stability", "resamples", "fitted"},
         stability},
        {"bootstrap_stimuli.csv", {"problem", "pass", "DIM", "stimulus", "name", "dimension", "lower", "upper"},
         bstimuli},
        {"bootstrap_ellipses.csv",
         {"problem", "pass", "DIM", "stimulus", "name", "first", "second", "mean_first", "mean_second", "var_first",
          "var_second", "covariance", "semi_major", "semi_minor", "angle"},
         ellipses},
        {"bootstrap_weights.csv",
         {"problem", "pass", "DIM", "subject", "name", "dimension", "resamples", "lower", "upper"},
         bweights},
        {"split_half.csv", {"problem", "pass", "DIM", "dimension", "congruence", "vaf_first", "vaf_second"}, halves},
    };
    for (const Table& t : tables) {
      SCOPED_TRACE(t.file);
      const auto rows = csv_rows(slurp(out / t.file));
      ASSERT_EQ(rows.size(), t.rows + 1);
      EXPECT_EQ(rows[0], t.header);
      for (size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), t.header.size()) << i;
        // Problem, pass and DIM name a pass of the run.
        const result::ProblemResult& p = run.result.problems.at(std::stoul(rows[i][0]) - 1);
        EXPECT_EQ(std::to_string(p.passes.at(std::stoul(rows[i][1]) - 1).DIM), rows[i][2]);
        // In the tables that have names, the name is the fifth column behind the number it belongs
        // to. The other tables are passed over.
        if (t.header.size() > 4 && t.header[4] == "name") {
          EXPECT_EQ(rows[i][4], "") << "a run without labels names nothing";
        }
      }
    }
    // The exact floats: every weight, and every correlation or its gap.
    const auto weight_rows = csv_rows(slurp(out / "weights.csv"));
    for (const auto& row : std::vector(weight_rows.begin() + 1, weight_rows.end())) {
      const result::PassResult& s = run.result.problems[std::stoul(row[0]) - 1].passes[std::stoul(row[1]) - 1];
      // Columns 3 and 5 are subject and dimension, counted from 1, and column 6 is the weight.
      // Subject 2 in dimension 1 is therefore at(1, 0).
      EXPECT_EQ(csv_real(row[6]), s.solution->weights.at(std::stoi(row[3]) - 1, std::stoi(row[5]) - 1));
    }
    size_t gaps = 0;
    for (const auto& row : csv_rows(slurp(out / "subject_correlations.csv"))) {
      // An undefined correlation is an empty field. The gaps are counted and must equal the
      // undefined values in the model, so a number written in place of a gap is noticed.
      if (row[5].empty()) {
        ++gaps;
        continue;
      }
      // This loop starts at the header row, which is recognised by the column title in the place
      // of the number.
      if (row[5] == "correlation") continue;
      const result::PassResult& s = run.result.problems[std::stoul(row[0]) - 1].passes[std::stoul(row[1]) - 1];
      EXPECT_EQ(csv_real(row[5]), *s.subject_correlations.at(std::stoul(row[3]) - 1));
    }
    EXPECT_EQ(gaps, undefined);
    // The exact doubles: every bootstrap interval of a stimulus, and every
    // triple product.
    const auto interval_rows = csv_rows(slurp(out / "bootstrap_stimuli.csv"));
    // Without the bootstrap the table has its header alone and the loop does not run, so
    // s.bootstrap is read only where it exists.
    for (size_t i = 1; i < interval_rows.size(); ++i) {
      const auto& row = interval_rows[i];
      const result::PassResult& s = run.result.problems[std::stoul(row[0]) - 1].passes[std::stoul(row[1]) - 1];
      // The intervals are stored stimulus by stimulus with DIM entries each. For stimulus 3,
      // dimension 2 and DIM 2 the index is (3 - 1) * 2 + (2 - 1) = 5.
      const auto& x = s.bootstrap->stimuli.at(static_cast<size_t>(std::stoi(row[3]) - 1) * s.DIM +
                                              static_cast<size_t>(std::stoi(row[5]) - 1));
      EXPECT_EQ(std::bit_cast<uint64_t>(csv_double(row[6])), std::bit_cast<uint64_t>(x.lower));
      EXPECT_EQ(std::bit_cast<uint64_t>(csv_double(row[7])), std::bit_cast<uint64_t>(x.upper));
    }
    const auto triple_rows = csv_rows(slurp(out / "triple_products.csv"));
    for (size_t i = 1; i < triple_rows.size(); ++i) {
      const auto& row = triple_rows[i];
      const result::PassResult& s = run.result.problems[std::stoul(row[0]) - 1].passes[std::stoul(row[1]) - 1];
      // The pair is looked up by its two dimension numbers, so the check does not depend on the
      // order of the rows.
      const auto it = std::find_if(s.triple_products.begin(), s.triple_products.end(), [&](const auto& d) {
        return d.first == std::stoi(row[3]) && d.second == std::stoi(row[4]);
      });
      ASSERT_NE(it, s.triple_products.end());
      EXPECT_EQ(std::bit_cast<uint64_t>(csv_double(row[7])), std::bit_cast<uint64_t>(it->product));
      EXPECT_EQ(row[8], it->degenerate ? "true" : "false");
    }
    // The next case must again create the folder with its parent, and must not find tables of this
    // one.
    fs::remove_all(dir_ / "new");
  }
}

// An empty run gives the full set of files too, so a reader of the tables need not handle missing
// ones. Each file then has one row, the header.
TEST_F(Folder, CsvOfAnEmptyRunHasTheHeadersOnly) {
  const RecordedRun run = run_recorded("   0   0   0   0\n");
  writers::write_csv(run.result, dir_.string());
  EXPECT_EQ(names(dir_), kCsvFiles);
  for (const std::string& f : kCsvFiles) EXPECT_EQ(csv_rows(slurp(dir_ / f)).size(), 1u) << f;
}

// The trust tables of a result with every kind of gap: empty fields, truth
// values, names from the labels, a row per dimension also where the
// summaries are missing, shortest doubles.
TEST_F(Folder, CsvTrustTablesKeepEveryGap) {
  writers::write_csv(trust_fixture(), dir_.string());
  // The start that ended with a message has an empty vaf and keeps the message. kept is 2 in the
  // model, so the second row is marked true, and the count near_best is repeated on both rows.
  EXPECT_EQ(slurp(dir_ / "starts.csv"),
            "problem,pass,DIM,start,irn,deck_start,rational,vaf,iterations,message,kept,near_best\r\n"
            "1,1,2,1,0,true,false,,3,R CANNOT BE INVERTED,false,1\r\n"
            "1,1,2,2,2090,false,false,0.75,12,,true,1\r\n");
  EXPECT_EQ(slurp(dir_ / "triple_products.csv"),
            "problem,pass,DIM,first,second,stimulus_congruence,weight_congruence,product,degenerate\r\n"
            "1,1,2,1,2,0.10000000149011612,-0.25,,false\r\n");
  // An undefined core consistency keeps its row with an empty field, and 100.0 is written as 100.
  EXPECT_EQ(slurp(dir_ / "core_consistency.csv"),
            "problem,pass,DIM,core_consistency\r\n"
            "1,1,2,\r\n"
            "1,2,1,100\r\n");
  // Pass 1 has no stability values but still two rows, one per dimension, so that the 3 resamples
  // asked for and the 1 fitted can be read from the table.
  EXPECT_EQ(slurp(dir_ / "bootstrap_stability.csv"),
            "problem,pass,DIM,dimension,stability,resamples,fitted\r\n"
            "1,1,2,1,,3,1\r\n"
            "1,1,2,2,,3,1\r\n"
            "1,2,1,1,0.1,4,4\r\n");
  // Stimulus 2 has an empty label and so an empty name. A third is written with the sixteen digits
  // a double needs to read back.
  EXPECT_EQ(slurp(dir_ / "bootstrap_stimuli.csv"),
            "problem,pass,DIM,stimulus,name,dimension,lower,upper\r\n"
            "1,2,1,2,,1,-0.5,0.3333333333333333\r\n");
  // The name ann, "a" contains a comma and quotes, so the field is quoted and each inner quote is
  // doubled. The three quotes at its end are the doubled one and the closing one.
  EXPECT_EQ(slurp(dir_ / "bootstrap_weights.csv"),
            "problem,pass,DIM,subject,name,dimension,resamples,lower,upper\r\n"
            "1,2,1,1,\"ann, \"\"a\"\"\",1,0,,\r\n"
            "1,2,1,2,bo,1,4,0.25,1e-300\r\n");
  // The half without a fit leaves vaf_second and the congruence empty, while vaf_first is kept and
  // repeated for each dimension.
  EXPECT_EQ(slurp(dir_ / "split_half.csv"),
            "problem,pass,DIM,dimension,congruence,vaf_first,vaf_second\r\n"
            "1,1,2,1,,0.5,\r\n"
            "1,1,2,2,,0.5,\r\n"
            "1,2,1,1,0.99,0.25,0.125\r\n");
  EXPECT_EQ(csv_rows(slurp(dir_ / "bootstrap_ellipses.csv")).size(), 1u);
}

// The name columns: quoted where CSV needs it (a blank at either end too),
// UTF-8 as given, empty where there is no name.
TEST_F(Folder, CsvNameColumnsHoldTheLabels) {
  writers::write_csv(labelled_run(), dir_.string());
  // The blanks at the ends and the line break force the quotes, and the name is kept as it is
  // inside them. The second subject has neither name nor group, so both fields are empty.
  EXPECT_EQ(slurp(dir_ / "weights.csv"),
            "problem,pass,DIM,subject,name,dimension,weight,group\r\n"
            "1,1,1,1,\" two\r\nlines \",1,0.5,young\r\n"
            "1,1,1,2,,1,0.25,\r\n");
  // The backslash and the control character stay as they are, because CSV quoting changes quotes
  // alone. The name in UTF-8 has nothing that needs quoting and stands bare.
  EXPECT_EQ(slurp(dir_ / "stimuli.csv"),
            "problem,pass,DIM,stimulus,name,dimension,coordinate\r\n"
            "1,1,1,1,\"a, \"\"b\"\" \\ c\x01\",1,-1\r\n"
            "1,1,1,2,,1,0\r\n"
            "1,1,1,3,Z\xC3\xBCrich \xE2\x9C\x93,1,1\r\n");
  EXPECT_EQ(slurp(dir_ / "subject_correlations.csv"),
            "problem,pass,DIM,subject,name,correlation,group\r\n"
            "1,1,1,1,\" two\r\nlines \",0.75,young\r\n"
            "1,1,1,2,,,\r\n");
}

// Names a spreadsheet would run as a formula get the apostrophe that marks
// a text cell; NUL and bytes that are not UTF-8 become U+FFFD. Numbers,
// negative ones included, stay as they are.
TEST_F(Folder, CsvNamesAreSafeForSpreadsheets) {
  result::RunResult run = labelled_run();
  // The length 4 keeps the NUL and the b behind it in the third name.
  run.labels.stimuli = {"=HYPERLINK(\"x\")", "+1", std::string("-a\0b", 4)};
  run.labels.subjects = {"@SUM(A1)", "Caf\xE9 \xED\xA0\x80"};
  // The tab at the beginning gets an apostrophe like the signs do. The equals sign in the second
  // group is not the first character, so that name is left alone.
  run.labels.groups = {"\tx", "ok=1"};
  writers::write_csv(run, dir_.string());
  // The apostrophe goes inside the quotes, before the name. The coordinate -1 also begins with a
  // minus but gets none, since it is a number. The literal is split before the b because a hex
  // escape would otherwise take it as a further digit.
  EXPECT_EQ(slurp(dir_ / "stimuli.csv"),
            "problem,pass,DIM,stimulus,name,dimension,coordinate\r\n"
            "1,1,1,1,\"'=HYPERLINK(\"\"x\"\")\",1,-1\r\n"
            "1,1,1,2,'+1,1,0\r\n"
            "1,1,1,3,'-a\xEF\xBF\xBD" "b,1,1\r\n");
  // The lone E9 becomes one U+FFFD, and the encoded surrogate ED A0 80 becomes three, one for each
  // of its bytes.
  EXPECT_EQ(slurp(dir_ / "weights.csv"),
            "problem,pass,DIM,subject,name,dimension,weight,group\r\n"
            "1,1,1,1,'@SUM(A1),1,0.5,'\tx\r\n"
            "1,1,1,2,Caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD,1,0.25,ok=1\r\n");
}

// A failed run still gets its whole document; a file is replaced at once
// and no temporary file is left, also when the write fails.
TEST_F(Folder, FilesAreReplacedWholeOrNotAtAll) {
  // The deck breaks off in the data matrix of subject 1, which run_recorded turns into a fatal
  // outcome with the message of the record error.
  const RecordedRun failed = run_recorded("   1   1   2   3\n   5   3  -1  -1 100\nTITLE\n(3F4.1)\n 1.0\n");
  ASSERT_EQ(failed.result.outcome, result::Outcome::Fatal);
  const fs::path json = dir_ / "r.json";
  {
    // The stream is confined to a block so that the older file is written and closed before
    // write_json replaces it.
    std::ofstream old(json, std::ios::binary);
    old << "an older result";
  }
  writers::write_json(failed.result, json.string());
  const FloatJson doc = FloatJson::parse(slurp(json));
  EXPECT_EQ(doc["outcome"]["status"], "fatal");
  EXPECT_TRUE(doc["outcome"]["message"].get<std::string>().starts_with("reading the data matrix of subject 1, row 3"))
      << doc["outcome"]["message"];
  // The pass had been begun when the data ran out, so it stands in the document although it has no
  // results yet.
  EXPECT_EQ(doc["problems"][0]["passes"][0]["DIM"], 1);
  // The result must be the only entry in the folder, so a temporary file left beside it would fail
  // here.
  EXPECT_EQ(names(dir_), std::vector<std::string>{"r.json"});

  // A name that is a folder, and a folder that does not exist: a clear error
  // naming the file, nothing left behind.
  fs::create_directories(dir_ / "taken.json");
  // The first name is taken by a folder, which a file cannot replace, and the second lies in a
  // folder that does not exist. The reasons are the system's own error texts.
  const std::pair<fs::path, const char*> bad[] = {{dir_ / "taken.json", "Is a directory"},
                                                  {dir_ / "missing" / "r.json", "No such file or directory"}};
  for (const auto& [path, reason] : bad) {
    try {
      writers::write_json(failed.result, path.string());
      // Reached only if write_json returned, which means that the error was not reported. An
      // exception of another type is not caught here and fails the test as well.
      ADD_FAILURE() << "no error for " << path;
    } catch (const writers::WriteError& e) {
      EXPECT_EQ(std::string(e.what()), "writing the JSON result \"" + path.string() + "\": " + reason);
    }
  }
  // Neither attempt may have left a file here, and the missing folder must not have been created.
  EXPECT_EQ(names(dir_), (std::vector<std::string>{"r.json", "taken.json"}));
  EXPECT_TRUE(fs::is_empty(dir_ / "taken.json"));

  // CSV into a path that is a file.
  EXPECT_THROW(writers::write_csv(failed.result, json.string()), writers::WriteError);
  // The attempt to use the file as a folder must have left its contents as they were.
  EXPECT_EQ(FloatJson::parse(slurp(json)), doc);
}

}  // namespace
}  // namespace talvoren
