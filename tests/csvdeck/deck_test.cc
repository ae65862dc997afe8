/*
 * Checks that the decks write_deck makes from CSV studies hold the expected cards and fit like
 * decks typed out by hand. The run tests build one data set twice, once through the CSV reader and
 * once as card text assembled here, pass both to run_recorded, and compare the recorded numbers
 * bit for bit along with the report and punch text. The card tests compare deck text directly, and
 * the format test reads data cards back through the record engine. Several tests share kData and
 * kNames, so a changed value there also changes literal cards expected further down.
 */
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "csvdeck/csvdeck.h"
#include "records/records.h"
#include "run/run.h"
#include "writers/recorded_run.h"

namespace talvoren::csvdeck {
namespace {

// Three subjects' dissimilarities of five stimuli, as a hand-made deck
// would hold them and as CSV matrices.
const float kData[3][5][5] = {
    {{0, 1.2f, 2.5f, 3.1f, 2.2f}, {1.2f, 0, 1.4f, 2.6f, 2.9f}, {2.5f, 1.4f, 0, 1.3f, 2.4f},
     {3.1f, 2.6f, 1.3f, 0, 1.1f}, {2.2f, 2.9f, 2.4f, 1.1f, 0}},
    {{0, 0.4f, 1.1f, 2.8f, 1.9f}, {0.4f, 0, 0.8f, 2.2f, 2.5f}, {1.1f, 0.8f, 0, 0.9f, 1.7f},
     {2.8f, 2.2f, 0.9f, 0, 1.5f}, {1.9f, 2.5f, 1.7f, 1.5f, 0}},
    {{0, 2.1f, 2.7f, 1.6f, 1.3f}, {2.1f, 0, 0.6f, 2.9f, 3.3f}, {2.7f, 0.6f, 0, 2.4f, 2.8f},
     {1.6f, 2.9f, 2.4f, 0, 0.7f}, {1.3f, 3.3f, 2.8f, 0.7f, 0}},
};
// The order is that of the rows and columns of kData. The long table test relies on it too: its
// rows first mention the names in this order, so its stimuli get the same numbers as those of the
// matrices.
const char* const kNames[5] = {"red", "orange", "yellow", "green", "blue"};

// The stream's default of six significant digits prints 1.2f as 1.2 rather than as the float's
// longer expansion, and that text rounds to the same float when parsed. The whole square is
// written, zeros of the diagonal included.
std::string csv_matrix(int k) {
  std::ostringstream s;
  s << "stimulus";
  for (const char* n : kNames) s << "," << n;
  s << "\r\n";
  for (int i = 0; i < 5; ++i) {
    s << kNames[i];
    for (int j = 0; j < 5; ++j) s << "," << kData[k][i][j];
    s << "\r\n";
  }
  return s.str();
}

// The subjects' names are a, b and c in the order of kData; the long table test writes the same
// letters so that its deck can be compared with this one.
Study study(Kind kind = Kind::Dissimilarities) {
  std::vector<CsvTable> tables;
  for (int k = 0; k < 3; ++k) tables.push_back(parse_csv(csv_matrix(k), "s.csv"));
  return study_from_matrices(tables, {"a", "b", "c"}, kind);
}

// The first card gives the most and fewest dimensions, then 3 subjects and 5 stimuli. card2 is
// passed without a line end, but start, which goes between the data and the closing card of zeros,
// must bring its own; an empty start adds no card.
std::string hand_deck(const char* card2, const std::string& start) {
  std::string d = "   2   1   3   5\n" + std::string(card2) + "\nFIVE COLOURS\n(8F8.3)\n";
  char buf[16];
  for (int k = 0; k < 3; ++k)
    for (int i = 1; i < 5; ++i) {
      // Stopping before j == i leaves out the diagonal, so each subject takes four cards of one to
      // four values.
      for (int j = 0; j < i; ++j) {
        // The width and decimals must agree with the (8F8.3) card above: 1.2f becomes three blanks
        // and 1.200, eight characters in all.
        std::snprintf(buf, sizeof buf, "%8.3f", static_cast<double>(kData[k][i][j]));
        d += buf;
      }
      d += "\n";
    }
  return d + start + "   0   0   0   0\n";
}

// Every number a run recorded, as its bits, with the sizes and states of
// the sections around them: two runs with equal lists fitted the same
// numbers bit for bit.
std::vector<int64_t> numbers(const result::RunResult& r) {
  std::vector<int64_t> out;
  // Comparing bits makes a NaN equal to itself and tells 0 from -0, which comparing floats would
  // not. The bits widen from an unsigned 32-bit value, so they are never negative and cannot be
  // mistaken for the markers -1 to -4.
  const auto real = [&](float v) { out.push_back(std::bit_cast<uint32_t>(v)); };
  const auto matrix = [&](const result::Matrix& m) {
    out.insert(out.end(), {m.rows, m.cols});
    for (const float v : m.values) real(v);
  };
  const auto fit = [&](const result::FitMeasures& f) {
    real(f.correlation);
    real(f.vaf);
    real(f.loss);
  };
  out.push_back(static_cast<int64_t>(r.outcome));
  for (const result::ProblemResult& p : r.problems) {
    // The markers keep lists of different shape from lining up by chance: a value that moves from
    // one section to the next changes its place relative to a marker, even if the numbers
    // themselves are the same.
    out.push_back(-1);
    if (p.sums_of_squares)
      for (const float v : *p.sums_of_squares) real(v);
    for (const result::PassResult& pass : p.passes) {
      out.insert(out.end(), {-2, pass.DIM, static_cast<int64_t>(pass.termination)});
      if (pass.initial) matrix(*pass.initial);
      for (const result::HistoryRow& h : pass.history) {
        out.push_back(h.iteration);
        fit(h.fit);
      }
      out.push_back(-3);
      if (pass.final_fit) fit(*pass.final_fit);
      out.push_back(-4);
      if (pass.solution) {
        const result::Solution& s = *pass.solution;
        for (const result::Matrix* m : {&s.weights, &s.stimuli, &s.subject_products, &s.stimulus_products}) matrix(*m);
        for (const float v : s.variance) real(v);
      }
      for (const std::optional<float>& c : pass.subject_correlations) {
        // The 0 or 1 records which subject lacks a correlation; without it, a gap at subject 1 and
        // one at subject 2 could give the same list.
        out.push_back(c.has_value());
        if (c) real(*c);
      }
    }
  }
  return out;
}

// The solution of every pass was reached (a comparison of two runs that both
// stopped early would prove little).
void expect_solutions(const result::RunResult& r, size_t passes) {
  // A failed ASSERT leaves this helper before problems[0] is indexed, but it returns only to the
  // calling test, which carries on with its own comparisons.
  ASSERT_EQ(r.outcome, result::Outcome::Normal);
  ASSERT_EQ(r.problems.size(), 1u);
  ASSERT_EQ(r.problems[0].passes.size(), passes);
  for (const result::PassResult& p : r.problems[0].passes) EXPECT_TRUE(p.solution.has_value()) << p.DIM;
}

// The example's spreadsheet files, read by make-deck's reader and written
// as its deck, fit the same numbers bit for bit as a deck written by hand
// from the files' own text: each value's characters as the file has them,
// under a format of other widths.
TEST(Deck, ExampleMatricesFitAsTheirHandDeck) {
  namespace fs = std::filesystem;
  const fs::path data = fs::path(TALVOREN_SOURCE_DIR) / "examples" / "csv" / "data";
  std::vector<std::string> paths;
  for (const char* who : {"ana", "ben", "chloe", "dev", "eli", "fay"}) paths.push_back((data / who).string() + ".csv");

  // The first card asks for 3 down to 2 dimensions, 6 subjects (one for each file) and 12 stimuli.
  // The title must equal o.title below, since the reports are compared as well.
  std::string hand = "   3   2   6  12\n  50   2   1   0 123\nTASTERS\n(8F9.4)\n";
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);  // the header
    for (int i = 0; std::getline(in, line); ++i) {
      std::vector<std::string> cells;
      // A line without a carriage return is kept whole, because find then gives npos and substr
      // takes everything.
      std::stringstream row(line.substr(0, line.find('\r')));
      for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
      ASSERT_EQ(cells.size(), 13u) << path << " " << line;
      std::string cards;
      for (int j = 0; j < i; ++j) {
        // The format has eight fields to a card, so longer rows go on to another: the last row has
        // 11 values and takes two cards, of 8 and 3.
        if (j > 0 && j % 8 == 0) cards += "\n";
        // Cell 0 is the row's name, hence j + 1. The blanks set the text at the right of a
        // nine-column field; a cell may have at most nine characters, as the count of blanks is
        // unsigned.
        cards += std::string(9 - cells[static_cast<size_t>(j) + 1].size(), ' ') + cells[static_cast<size_t>(j) + 1];
      }
      // Row 0 has nothing below the diagonal, and an empty card for it would shift all the data
      // after it.
      if (i > 0) hand += cards + "\n";
    }
  }
  hand += "   0   0   0   0\n";

  DeckOptions o;
  o.max_dims = 3;
  o.min_dims = 2;
  o.punch = 1;
  o.title = "TASTERS";
  const std::string made = write_deck(read_study(paths, Kind::Dissimilarities, 0), o, nullptr);
  ASSERT_NE(made, hand) << "two different decks of the same data";
  const testing::RecordedRun want = testing::run_recorded(hand);
  const testing::RecordedRun got = testing::run_recorded(made);
  // Two passes, for 3 and 2 dimensions. Checking one run is enough, since numbers() also records
  // the outcome and the passes of the other.
  expect_solutions(want.result, 2);
  EXPECT_EQ(numbers(got.result), numbers(want.result));
  EXPECT_EQ(got.report, want.report);
  EXPECT_EQ(got.punch, want.punch);
}

// Compares the two kinds of deck twice, first with a start drawn from the seed and then with one
// given as values, so both forms of the options card are covered.
TEST(Deck, RunsLikeTheHandMadeDeck) {
  DeckOptions o;
  o.max_dims = 2;
  o.min_dims = 1;
  o.punch = 1;
  o.title = "FIVE COLOURS";
  const testing::RecordedRun want = testing::run_recorded(hand_deck("  50   2   1   0 123", ""));
  expect_solutions(want.result, 2);
  const testing::RecordedRun got = testing::run_recorded(write_deck(study(), o, nullptr));
  EXPECT_EQ(numbers(got.result), numbers(want.result));
  EXPECT_EQ(got.report, want.report);
  EXPECT_EQ(got.punch, want.punch) << "scalar products and solution";

  // A start read from the deck.
  const std::vector<float> start = {0.5f, 0.25f, 0, -0.25f, -0.5f, -0.2f, 0.3f, 0.4f, 0.1f, -0.6f};
  // The start is two rows of five, one row for each dimension. The 0 that ends the options card
  // asks for it to be read from the deck; o still has the seed of the first run, so passing &start
  // must be enough to bring about that 0.
  const testing::RecordedRun want_start = testing::run_recorded(
      hand_deck("  50   2   1   0   0", "(5F6.2)\n   .50   .25   .00  -.25  -.50\n  -.20   .30   .40   .10  -.60\n"));
  expect_solutions(want_start.result, 2);
  const testing::RecordedRun got_start = testing::run_recorded(write_deck(study(), o, &start));
  EXPECT_EQ(numbers(got_start.result), numbers(want_start.result));
  EXPECT_EQ(got_start.report, want_start.report);
  EXPECT_EQ(got_start.punch, want_start.punch);
}

TEST(Deck, LongTableGivesTheSameDeckAsTheMatrices) {
  // Pairs listed both ways for subject a, once (upper triangle) for b and c.
  std::ostringstream t;
  t << "subject;stimulus_1;stimulus_2;value\r\n";
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j)
        if (i != j && (k == 0 || i < j)) t << "abc"[k] << ";" << kNames[i] << ";" << kNames[j] << ";" << kData[k][i][j] << "\r\n";
  // Subject a has 20 rows and the others 10 each. The repeats agree because kData is symmetric; a
  // pair given with two different values would be refused.
  const Study from_long = study_from_long_table(parse_csv(t.str(), "long.csv"), Kind::Dissimilarities);
  EXPECT_EQ(from_long.stimuli, study().stimuli);
  EXPECT_EQ(from_long.subjects, (std::vector<std::string>{"a", "b", "c"}));
  const DeckOptions o;
  EXPECT_EQ(write_deck(from_long, o, nullptr), write_deck(study(), o, nullptr));
}

TEST(Deck, CardsOfEachKind) {
  DeckOptions o;
  o.kind = Kind::Covariances;
  o.normalize = true;
  o.title = "T";
  const std::string cov = write_deck(study(Kind::Covariances), o, nullptr);
  // Cuts the deck where the second row of subject b begins. The expected text therefore ends with
  // that subject's first row, a lone .0 from the diagonal.
  EXPECT_EQ(cov.substr(0, cov.find("   .4   .0\n")),
            "   3   1   3   5\n"
            "  50  -5   0   0 123\n"
            "T\n"
            "(10F5.1)  COVARIANCES, LOWER TRIANGLE WITH DIAGONAL, ROWS 1-5 PER SUBJECT\n"
            "   .0\n"
            "  1.2   .0\n"
            "  2.5  1.4   .0\n"
            "  3.1  2.6  1.3   .0\n"
            "  2.2  2.9  2.4  1.1   .0\n"
            "   .0\n");
  // The second field of the options card carries the kind: 1 here, 4 for correlations, 3 for
  // distances, and -5 above for covariances with normalize set. It follows o.kind, not the kind
  // the study was read with.
  o.kind = Kind::Similarities;
  o.normalize = false;
  const std::string sim = write_deck(study(), o, nullptr);
  EXPECT_EQ(sim.substr(0, sim.find("  2.2  2.9")),
            "   3   1   3   5\n"
            "  50   1   0   0 123\n"
            "T\n"
            "(10F5.1)  SIMILARITIES, LOWER TRIANGLE, ROWS 2-5 PER SUBJECT\n"
            "  1.2\n"
            "  2.5  1.4\n"
            "  3.1  2.6  1.3\n");
  // The last 39 characters are a line end, 20 columns of data with their line end, and the closing
  // card of 16 columns with its own.
  EXPECT_EQ(sim.substr(sim.size() - 39), "\n  1.3  3.3  2.8   .7\n   0   0   0   0\n");
  o.kind = Kind::Correlations;
  EXPECT_NE(write_deck(study(), o, nullptr).find("\n  50   4   0   0 123\n"), std::string::npos);
  o.kind = Kind::Distances;
  EXPECT_NE(write_deck(study(), o, nullptr).find("\n  50   3   0   0 123\n"), std::string::npos);
}

// Reads the data cards of a one-subject deck of `n` stimuli back through
// the record engine with its own format card.
std::vector<float> read_back(const std::string& deck, int32_t n) {
  std::istringstream in(deck);
  records::CardReader cards(in);
  std::string card;
  // Passes over the sizes, the options and the title; the format is the fourth card.
  for (int c = 0; c < 3; ++c) cards.next(&card);
  cards.next(&card);
  const records::Format f = records::Format::from_card(card, cards.card_number(), "the data format card");
  std::vector<float> out;
  for (int32_t i = 1; i < n; ++i) {
    std::vector<float> row(static_cast<size_t>(i));
    std::vector<records::Target> t;
    // The targets point into row, so it has its full size before they are taken and must not grow
    // until the read is done.
    for (float& v : row) t.emplace_back(&v);
    // One read for each row, because the writer begins every row on a new card. Under (5E16.9) a
    // row of 11 values covers three cards, of 5, 5 and 1.
    records::read(cards, f, t, "row");
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

TEST(Deck, DataFormatReadsEveryFloatBackExactly) {
  // A fixed seed gives the same sequence everywhere, so a failing value can be found again.
  std::mt19937 rng(7);
  std::vector<float> values = {0.1f, 1.0f / 3.0f, 3.4028235e38f, 1.17549435e-38f, 1.4e-45f, 7e-42f, 16777217.0f,
                               -2.5e-7f, 123456.789f, 0.0f};
  while (values.size() < 66) {
    const uint32_t bits = static_cast<uint32_t>(rng());
    const float v = std::bit_cast<float>(bits);
    // Infinities and NaN are left out, and -0 becomes 0, so the comparison of bits below does not
    // depend on the sign of a zero.
    if (std::isfinite(v)) values.push_back(v == 0.0f ? 0.0f : v);
  }
  const int32_t n = 12;  // 66 values below the diagonal
  Study st;
  for (int32_t i = 0; i < n; ++i) st.stimuli.push_back("s" + std::to_string(i));
  st.subjects = {"one"};
  st.values.assign(static_cast<size_t>(n * n), 0.0f);
  size_t p = 0;
  for (int32_t i = 1; i < n; ++i)
    for (int32_t j = 0; j < i; ++j) st.values[static_cast<size_t>(i * n + j)] = st.values[static_cast<size_t>(j * n + i)] = values[p++];
  DeckOptions o;
  const std::string deck = write_deck(st, o, nullptr);
  // Nine significant digits are enough to recover any float, and five fields of 16 columns fill a
  // card of 80.
  EXPECT_NE(deck.find("\n(5E16.9)  "), std::string::npos);
  const std::vector<float> back = read_back(deck, n);
  ASSERT_EQ(back.size(), values.size());
  for (size_t q = 0; q < values.size(); ++q)
    EXPECT_EQ(std::bit_cast<uint32_t>(back[q]), std::bit_cast<uint32_t>(values[q])) << values[q];

  // Values of few decimals get the narrowest F format that keeps them.
  struct Case {
    std::vector<float> v;
    const char* format;
  };
  // In these cases the width is that of the longest value plus two: 22.25 has five characters,
  // hence F7.2. The count is what fits in 80 columns but at most 10, so a width of 11 gives 7
  // fields.
  const Case cases[] = {
      {{1, 2, 3}, "(10F4.0)"},
      {{1.5f, 22.25f, -3}, "(10F7.2)"},
      {{0.001f, 0.5f, 0.125f}, "(10F6.3)"},
      {{1234.5f, 0.5f, 7}, "(10F8.1)"},
      {{0.1234567f, 1, 2}, "(7F11.7)"},
  };
  for (const Case& c : cases) {
    Study s3;
    s3.stimuli = {"a", "b", "c"};
    s3.subjects = {"one"};
    // A symmetric square whose lower triangle, read by rows, is v[0], v[1], v[2], the order in
    // which read_back returns it.
    s3.values = {0, c.v[0], c.v[1], c.v[0], 0, c.v[2], c.v[1], c.v[2], 0};
    const std::string d = write_deck(s3, o, nullptr);
    EXPECT_NE(d.find("\n" + std::string(c.format) + "  "), std::string::npos) << c.format << "\n" << d;
    EXPECT_EQ(read_back(d, 3), (std::vector<float>{c.v[0], c.v[1], c.v[2]})) << c.format;
  }
}

TEST(Deck, OptionErrors) {
  struct Case {
    void (*change)(DeckOptions&);
    std::string message;
  };
  // Each case breaks one rule and expects the whole message. The limits -999 and 9999 are the
  // longest numbers that four columns hold; the fewest dimensions are checked against the default
  // of 3 for the most.
  const Case cases[] = {
      {[](DeckOptions& o) { o.max_dims = 11; }, "--dims 11: the most dimensions must be 1 to 10"},
      {[](DeckOptions& o) { o.min_dims = 4; }, "--dims 3:4: the fewest dimensions must be 1 to 3"},
      {[](DeckOptions& o) { o.min_dims = 0; }, "--dims 3:0: the fewest dimensions must be 1 to 3"},
      {[](DeckOptions& o) { o.iterations = 10000; }, "--iterations 10000: the deck's field holds -999 to 9999"},
      {[](DeckOptions& o) { o.seed = -1000; }, "--seed -1000: the deck's field holds -999 to 9999"},
      {[](DeckOptions& o) { o.seed = 0; }, "--seed 0 would read a start from the deck; give a nonzero seed or --start"},
      {[](DeckOptions& o) { o.plot = 12345; }, "--plot 12345: the deck's field holds -999 to 9999"},
      {[](DeckOptions& o) { o.title = std::string(81, 'x'); }, "--title: 81 characters; a title card holds 80"},
      {[](DeckOptions& o) { o.title = "caf\xC3\xA9"; },
       "--title: character 4 is not a printable ASCII character; a title card holds letters, digits, blanks and "
       "punctuation"},
      {[](DeckOptions& o) { o.normalize = true; },
       "--normalize applies to correlations and covariances only; dissimilarities are always scaled to unit sum of "
       "squares"},
  };
  for (const Case& c : cases) {
    // Fresh options for each case, so that one change cannot set off the error of another.
    DeckOptions o;
    c.change(o);
    try {
      write_deck(study(), o, nullptr);
      ADD_FAILURE() << c.message;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace talvoren::csvdeck
