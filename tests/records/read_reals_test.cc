// read_reals(): the rows of a data matrix in one call, split from the deck
// in blocks and parsed in parts, on one thread or on several, against each
// row read by the general walk alone: the same values to the bit, the same
// cards consumed (the card after the data is still there), and the same
// first error in deck order, message and card number, when bad cards sit
// in several parts and blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "records/records.h"

namespace talvoren::records {
namespace {

constexpr const char* kAfter = "THE CARD AFTER THE DATA";

std::string row_name(size_t r) { return "the matrix, row " + std::to_string(r + 1); }

// Row r (from 0) holds r + 1 values; `odd` rows get fields that the plain
// parse leaves to the general one (exponents, inner blanks, no point,
// blanks), `bad` rows one field that is no number.
struct Fixture {
  std::string deck;
  std::vector<int32_t> counts;
};

std::string field_text(std::mt19937& rng, int32_t w, int32_t d, bool odd, bool bad) {
  char buf[64];
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int32_t digits = std::max(1, w - d - 2);
  const double v = u(rng) * std::pow(10.0, std::min(digits, 6)) * 0.999;
  std::string s;
  std::snprintf(buf, sizeof buf, "%.*f", d, v);
  const std::string plain = buf;
  if (bad) {
    s = "1x5";
  } else if (odd) {
    switch (rng() % 6) {
      case 5:
        // Left-justified: blanks after the number.
        return plain.size() <= static_cast<size_t>(w) ? plain + std::string(static_cast<size_t>(w) - plain.size(), ' ')
                                                      : std::string(static_cast<size_t>(w), ' ');
      case 0:
        std::snprintf(buf, sizeof buf, "%.*E", std::max(0, w - 8), v);
        s = buf;
        break;
      case 1:
        s = plain;
        if (s.size() > 1) s.insert(1, " ");
        break;
      case 2:
        std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
        s = buf;
        break;
      case 3:
        s = "";
        break;
      default:
        s = "123456789012";
        break;
    }
  } else {
    s = plain;
  }
  if (s.size() > static_cast<size_t>(w)) s = plain;
  if (s.size() > static_cast<size_t>(w)) s = "1";
  return std::string(static_cast<size_t>(w) - s.size(), ' ') + s;
}

Fixture make_fixture(const Format& f, int32_t rows, uint32_t seed, const std::set<int32_t>& bad = {}) {
  std::mt19937 rng(seed);
  Fixture x;
  for (int32_t r = 0; r < rows; ++r) {
    x.counts.push_back(r + 1);
    const bool odd = rng() % 4 == 0;
    int32_t left = r + 1;
    const int32_t bad_at = bad.count(r) ? static_cast<int32_t>(rng() % static_cast<uint32_t>(left)) : -1;
    for (int32_t card = 0; left > 0 || card == 0; ++card) {
      const auto& plan = card == 0 ? f.first_card_plan() : f.later_card_plan();
      std::string line;
      for (const Format::PlannedField& pf : plan) {
        if (left == 0) break;
        const int32_t item = r + 1 - left;
        line += field_text(rng, pf.width, pf.decimals, odd && rng() % 3 == 0, item == bad_at);
        --left;
      }
      x.deck += line + "\n";
    }
  }
  x.deck += std::string(kAfter) + "\n";
  return x;
}

struct Outcome {
  std::vector<uint32_t> values;
  std::string error;
  int32_t cards = 0;
  std::string after;
};

// Each row by the general walk, one read after the other.
Outcome walked(const std::string& deck, const Format& f, const std::vector<int32_t>& counts) {
  std::istringstream text(deck);
  CardReader in(text);
  Outcome o;
  std::vector<float> v;
  try {
    for (size_t r = 0; r < counts.size(); ++r) {
      std::vector<float> row(static_cast<size_t>(counts[r]));
      std::vector<Target> items;
      for (float& x : row) items.emplace_back(&x);
      read_walked(in, f, items, row_name(r));
      v.insert(v.end(), row.begin(), row.end());
    }
  } catch (const RecordError& e) {
    o.error = e.what();
    return o;
  }
  for (float x : v) o.values.push_back(std::bit_cast<uint32_t>(x));
  o.cards = in.card_number();
  in.next(&o.after);
  return o;
}

enum class Ways { None, Reversed, Threads };

// All rows by one read_reals() call into a matrix of `stride` columns, row
// r in column r.
Outcome bulk(const std::string& deck, const Format& f, const std::vector<int32_t>& counts, Ways how,
             int64_t block_cards) {
  std::istringstream text(deck);
  CardReader in(text);
  const size_t n = counts.size();
  std::vector<float> S(n * n, -7.0f);
  std::vector<RealRead> reads;
  for (size_t r = 0; r < n; ++r) reads.push_back({&S[r], counts[r]});
  ReadThreads threads;
  threads.threads = 4;
  threads.block_cards = block_cards;
  if (how == Ways::Reversed) {
    threads.run = [](int32_t parts, const std::function<void(int32_t)>& job) {
      for (int32_t p = parts - 1; p >= 0; --p) job(p);
    };
  } else if (how == Ways::Threads) {
    threads.run = [](int32_t parts, const std::function<void(int32_t)>& job) {
      std::vector<std::thread> t;
      for (int32_t p = 1; p < parts; ++p) t.emplace_back(job, p);
      job(0);
      for (std::thread& x : t) x.join();
    };
  }
  Outcome o;
  try {
    read_reals(in, f, reads, static_cast<std::ptrdiff_t>(n), row_name, threads);
  } catch (const RecordError& e) {
    o.error = e.what();
    return o;
  }
  for (size_t r = 0; r < n; ++r)
    for (int32_t j = 0; j < counts[r]; ++j) o.values.push_back(std::bit_cast<uint32_t>(S[static_cast<size_t>(j) * n + r]));
  o.cards = in.card_number();
  in.next(&o.after);
  return o;
}

void expect_same(const Outcome& want, const Outcome& got) {
  EXPECT_EQ(got.error, want.error);
  EXPECT_EQ(got.cards, want.cards);
  EXPECT_EQ(got.after, want.after);
  ASSERT_EQ(got.values.size(), want.values.size());
  for (size_t i = 0; i < want.values.size(); ++i) ASSERT_EQ(got.values[i], want.values[i]) << "value " << i;
}

const char* const kFormats[] = {"(10F8.3)", "(2F4.1,(7F9.4))", "(F8.3)", "(3E11.4,2F6.0)", "(5F6.2)",
                                "(3F8.2,F8.0,(4F8.4))"};

// Every way of running the call: one thread, parts in reverse order, parts
// on threads; blocks of one card, of a few, and of many.
template <class Check>
void every_way(Check check) {
  for (Ways how : {Ways::None, Ways::Reversed, Ways::Threads})
    for (int64_t block : {int64_t{1}, int64_t{7}, int64_t{4096}}) {
      SCOPED_TRACE(testing::Message() << "run " << static_cast<int>(how) << ", blocks of " << block);
      check(how, block);
    }
}

TEST(ReadReals, SameValuesAndCardsAsTheWalk) {
  for (const char* text : kFormats) {
    SCOPED_TRACE(text);
    const Format f = Format::fixed(text);
    const Fixture x = make_fixture(f, 90, 17);
    const Outcome want = walked(x.deck, f, x.counts);
    ASSERT_EQ(want.error, "");
    ASSERT_EQ(want.after, kAfter);
    every_way([&](Ways how, int64_t block) { expect_same(want, bulk(x.deck, f, x.counts, how, block)); });
  }
}

// Bad fields in three rows far apart, so in several parts and blocks: the
// first one's message, as the walk gives it, whichever part ends first.
TEST(ReadReals, TheFirstBadCardInDeckOrder) {
  for (const char* text : kFormats) {
    SCOPED_TRACE(text);
    const Format f = Format::fixed(text);
    for (const std::set<int32_t>& bad : {std::set<int32_t>{30, 60, 85}, std::set<int32_t>{0, 89}, std::set<int32_t>{89}}) {
      const Fixture x = make_fixture(f, 90, 5, bad);
      const Outcome want = walked(x.deck, f, x.counts);
      ASSERT_NE(want.error.find("row " + std::to_string(*bad.begin() + 1) + ": card "), std::string::npos) << want.error;
      every_way([&](Ways how, int64_t block) { EXPECT_EQ(bulk(x.deck, f, x.counts, how, block).error, want.error); });
    }
  }
}

// The deck's end, a line too long for a card and a descriptor that cannot
// read a real each stop the call where the walk stops; a bad field before
// a later failure of the card reader comes first.
TEST(ReadReals, FailuresOfTheCardReaderComeInTheirPlace) {
  const Format f = Format::fixed("(10F8.3)");
  const Fixture x = make_fixture(f, 90, 9);
  std::vector<std::string> lines;
  std::istringstream split(x.deck);
  for (std::string l; std::getline(split, l);) lines.push_back(l);
  const auto joined = [&](size_t upto, const std::string& extra) {
    std::string d;
    for (size_t i = 0; i < upto; ++i) d += lines[i] + "\n";
    return d + extra;
  };
  const std::string bad_card = "  1x.000   2.000   3.000\n";
  const std::string too_long = std::string(kCardColumns + 5, '1') + "\n";
  struct Case {
    const char* what;
    std::string deck;
    const char* contains;
  } cases[] = {
      {"the deck ends", joined(200, ""), "the deck ends after card 200"},
      {"the deck ends on the first card", "", "the deck ends after card 0"},
      {"a line too long", joined(150, too_long), "card 151: the line is longer"},
      {"a bad card before a line too long", joined(100, bad_card) + joined(150, too_long).substr(joined(101, "").size()),
       "card 101: columns 1-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome want = walked(c.deck, f, x.counts);
    ASSERT_NE(want.error.find(c.contains), std::string::npos) << want.error;
    every_way([&](Ways how, int64_t block) { EXPECT_EQ(bulk(c.deck, f, x.counts, how, block).error, want.error); });
  }
  // An I field in the later cards: "cannot read a real value (item N)".
  const Format mixed = Format::fixed("(3F8.3,(F8.3,I4))");
  const Fixture y = make_fixture(Format::fixed("(3F8.3,(2F8.3))"), 40, 3);
  const Outcome want = walked(y.deck, mixed, y.counts);
  ASSERT_NE(want.error.find("(item 5)"), std::string::npos) << want.error;
  every_way([&](Ways how, int64_t block) { EXPECT_EQ(bulk(y.deck, mixed, y.counts, how, block).error, want.error); });
}

// A format that is not planned is read by read() row by row: the same.
TEST(ReadReals, OtherFormatsReadRowByRow) {
  const Format plain = Format::fixed("(10F8.3)");
  const Fixture x = make_fixture(plain, 30, 23);
  for (const char* text : {"(10F8.3/)", "(BZ,10F8.3)", "(T1,10F8.3)"}) {
    SCOPED_TRACE(text);
    const Format f = Format::fixed(text);
    ASSERT_TRUE(f.first_card_plan().empty());
    const Outcome want = walked(x.deck, f, x.counts);
    every_way([&](Ways how, int64_t block) { expect_same(want, bulk(x.deck, f, x.counts, how, block)); });
  }
}

TEST(ReadReals, PlannedCards) {
  const Format f = Format::fixed("(I3,(10F7.3))");
  EXPECT_EQ(f.planned_cards(0), 1);
  EXPECT_EQ(f.planned_cards(11), 1);
  EXPECT_EQ(f.planned_cards(12), 2);
  EXPECT_EQ(f.planned_cards(21), 2);
  EXPECT_EQ(f.planned_cards(22), 3);
  EXPECT_EQ(Format::fixed("(10F7.3/)").planned_cards(5), -1);
}

}  // namespace
}  // namespace talvoren::records
