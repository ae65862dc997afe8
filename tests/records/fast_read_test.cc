// The reader's fast path for fixed-width numeric fields against the general
// walk: the same values to the bit, the same cards consumed and the same
// message, card number included, on every card of the decks of the source
// tree and of the deck fuzzer's corpus, read by fixed formats and by every
// plain numeric format found on a card of the same deck; by read() and by
// read_reals() (the data input's way), every item a real.
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "records/records.h"
#include "source_decks.h"

namespace talvoren::records {
namespace {

struct Outcome {
  std::vector<uint32_t> reals;
  std::vector<int32_t> ints;
  std::string error;
  int32_t cards = 0;
  bool operator==(const Outcome&) const = default;
};

// Reads `deck` from its card `skip` on by `f` into `n` items, the
// letters of the format deciding their kinds, by the fast path or the walk.
Outcome read_with(const std::string& deck, int32_t skip, const Format& f, size_t n, bool walked) {
  std::istringstream text(deck);
  CardReader in(text);
  std::string card;
  for (int32_t i = 0; i < skip; ++i) in.next(&card);
  Outcome o;
  std::vector<float> r(n, -7.0f);
  std::vector<int32_t> k(n, -7);
  std::vector<Target> items;
  const std::vector<int32_t>& fields = f.first_card_fields();
  for (size_t i = 0; i < n; ++i) {
    const bool integer = !fields.empty() && f.ops()[static_cast<size_t>(fields[i % fields.size()])].letter == 'I';
    if (integer)
      items.emplace_back(&k[i]);
    else
      items.emplace_back(&r[i]);
  }
  try {
    if (walked)
      read_walked(in, f, items, "the test items");
    else
      read(in, f, items, "the test items");
  } catch (const RecordError& e) {
    o.error = e.what();
  }
  for (float v : r) o.reals.push_back(std::bit_cast<uint32_t>(v));
  o.ints = k;
  o.cards = in.card_number();
  return o;
}

// The same read with every item a real: by one read_reals() call (the
// data input's way, with its fields of 8 columns two at a time) or by the
// walk.
Outcome reals_with(const std::string& deck, const Format& f, size_t n, bool walked) {
  std::istringstream text(deck);
  CardReader in(text);
  Outcome o;
  std::vector<float> r(n, -7.0f);
  try {
    if (walked) {
      std::vector<Target> items;
      for (float& v : r) items.emplace_back(&v);
      read_walked(in, f, items, "the test items");
    } else {
      const RealRead read{r.data(), static_cast<int32_t>(n)};
      read_reals(in, f, std::span<const RealRead>(&read, 1), 1, [](size_t) { return std::string("the test items"); });
    }
  } catch (const RecordError& e) {
    o.error = e.what();
  }
  if (o.error.empty())
    for (float v : r) o.reals.push_back(std::bit_cast<uint32_t>(v));
  o.cards = o.error.empty() ? in.card_number() : 0;
  return o;
}

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::filesystem::path> decks() {
  std::vector<std::filesystem::path> all = source_decks();
  for (const auto& f : std::filesystem::directory_iterator(std::filesystem::path(TALVOREN_SOURCE_DIR) / "fuzz/corpus/deck"))
    if (f.is_regular_file()) all.push_back(f.path());
  return all;
}

TEST(FastRead, SameAsTheWalkOnEveryCardOfTheDecks) {
  std::vector<Format> fixed;
  for (const char* t : {"(20F4.0)", "(10F8.3)", "(16I5)", "(8E10.3)", "(I3,(10F7.3))", "(2(I2,F6.2),3D9.4)",
                        "(3F8.0,E8.1,(2F8.4,D8.2))"})
    fixed.push_back(Format::fixed(t));
  int64_t compared = 0, planned_from_cards = 0;
  for (const auto& path : decks()) {
    SCOPED_TRACE(path.string());
    const std::string deck = file_text(path);
    std::istringstream text(deck);
    CardReader in(text);
    std::vector<std::string> cards;
    std::string card;
    while (in.next(&card)) cards.push_back(card);
    std::vector<Format> formats = fixed;
    for (const std::string& c : cards) {
      Format f;
      std::string err;
      if (formats.size() < fixed.size() + 4 && Format::compile(c, &f, &err) && !f.first_card_fields().empty()) {
        formats.push_back(f);
        ++planned_from_cards;
      }
    }
    // From every card on: the card and the next (a read of the items of
    // one card and three more takes two at most, or meets the end).
    for (size_t at = 0; at < cards.size(); ++at) {
      std::string from = cards[at] + "\n";
      if (at + 1 < cards.size()) from += cards[at + 1] + "\n";
      for (const Format& f : formats)
        for (size_t n : {size_t{1}, f.first_card_fields().size() + 3}) {
          const Outcome fast = read_with(from, 0, f, n, false);
          const Outcome walk = read_with(from, 0, f, n, true);
          ASSERT_EQ(fast, walk) << "card " << at + 1 << " of the deck, " << n << " items: " << walk.error;
          ASSERT_EQ(reals_with(from, f, n, false), reals_with(from, f, n, true))
              << "card " << at + 1 << " of the deck, " << n << " reals";
          ++compared;
        }
    }
  }
  EXPECT_GT(compared, 10000);
  EXPECT_GT(planned_from_cards, 5) << "no data format card of a deck took the fast path";
}

// Fields made to sit at the fast path's edges: each gives what the walk
// gives, value or message.
TEST(FastRead, EdgesOfThePlainFields) {
  const char* fields[] = {"  -0.0", "     +", "     -", "     .", "    -.", "  1.5E3", "  1.5+3", "12345678",
                          "16777215", "16777216", "123456789", "1234567890", "  1 2 3", "\t1.0", ".12345678901",
                          "0.0000000001", " -.5", "5.", "  .", "1..2", "--1", "+-1", "1-", " 0012.50", "99999999",
                          "-2147483648", "2147483648", "1e", "  x", "        "};
  const char* formats[] = {"(F8.0)", "(F8.3)", "(E8.2)", "(I8)", "(F12.10)", "(D8.11)"};
  for (const char* fmt : formats)
    for (const char* field : fields) {
      SCOPED_TRACE(testing::Message() << fmt << " \"" << field << "\"");
      const Format f = Format::fixed(fmt);
      ASSERT_FALSE(f.first_card_fields().empty());
      const std::string deck = std::string(field) + "\n";
      EXPECT_EQ(read_with(deck, 0, f, 1, false), read_with(deck, 0, f, 1, true));
    }
}

// The data input's cards of ten 8-column fields, read by read_reals()
// (eight fields at once where the processor allows, the rest two at a
// time) and by the walk: every field of the table, at every place of the
// second card of two among plain fields, gives what the walk gives,
// values to the bit, or message and card number.
TEST(FastRead, EveryPlaceOfACardOfTenFields) {
  const char* fields[] = {"   -0.0", "  -0.000", "       +", "       -", "       .", "      -.", "  1.5E3", " 1.5+3",
                          "12345678", "16777215", "16777216", "99999999", "-1677721", "  1 2 3", "\t1.0", "1.0\t",
                          ".1234567", "   .0001", "0.000001", "    -.5", "5.", "  .", "1..2", "--1", "+-1", "1-",
                          " 0012.50", "1e", "  x", "        ", "-  1.25", "1.25  ", " +1.250 ", "+.", "7", ".",
                          "\x80\x81", "0", "-0", "00000000", " 9.99999"};
  const char* plain[] = {"   1.250", "  -0.375", "  12.000", "   0.001", "-123.456", "   7.5  ", "        ", "  99.999",
                         "   0.5  ", "  -2.000"};
  for (const char* fmt : {"(10F8.3)", "(10F8.0)", "(10E8.2)", "(10F8.11)"}) {
    const Format f = Format::fixed(fmt);
    ASSERT_EQ(f.first_card_fields().size(), 10u) << fmt;
    for (const char* field : fields)
      for (int32_t at = 0; at < 10; ++at) {
        std::string wide(field);
        wide = std::string(wide.size() < 8 ? 8 - wide.size() : 0, ' ') + wide;
        std::string first, second;
        for (int32_t i = 0; i < 10; ++i) {
          first += plain[(i + 3) % 10];
          second += i == at ? wide : std::string(plain[i]);
        }
        for (const std::string& card2 : {second, second.substr(0, 66), second + "   "}) {
          const std::string deck = first + "\n" + card2 + "\n";
          SCOPED_TRACE(testing::Message() << fmt << " \"" << field << "\" at field " << at + 1 << ", card of "
                                          << card2.size() << " columns");
          const Outcome fast = reals_with(deck, f, 20, false), walk = reals_with(deck, f, 20, true);
          ASSERT_EQ(fast, walk) << walk.error;
        }
      }
  }
}

TEST(FastRead, OnlyPlainNumericFormatsArePlanned) {
  struct Case {
    const char* text;
    size_t first, later;
  };
  const Case cases[] = {{"(10F7.3)", 10, 10},       {"(I3,2(F4.1,E8.2))", 5, 4}, {"(I3,(10F7.3))", 11, 10},
                        {"(2I2,2(I1,(F3.0)))", 6, 4}, {"(I3,3X,10F7.3)", 0, 0},   {"(10F7.3/10F7.3)", 0, 0},
                        {"(1P10F7.3)", 0, 0},        {"(BZ,10F7.3)", 0, 0},      {"(T5,F7.3)", 0, 0},
                        {"('A',F7.3)", 0, 0},        {"(10G7.3)", 0, 0},         {"(5A1,F7.3)", 0, 0},
                        {"(F7.3,:)", 0, 0},          {"(1000(1000F1.0))", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Format f = Format::fixed(c.text);
    EXPECT_EQ(f.first_card_fields().size(), c.first);
    EXPECT_EQ(f.later_card_fields().size(), c.later);
  }
}

}  // namespace
}  // namespace talvoren::records
