// The deck writer: every card through the record engine, and the whole deck
// read back through it before it is handed out.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "csvdeck/csvdeck.h"
#include "records/records.h"

namespace talvoren::csvdeck {
namespace {

using records::Format;
using records::Target;
using records::Value;

// Changes the ASCII letters a to z and leaves other bytes as they are, whatever the locale.
std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

// The parameter cards give a number four columns (I4), so an option outside the field's limits is
// refused here by name, before a card is written.
void check_field(const char* option, int32_t v) {
  using L = result::DeckLimits;
  if (v < L::field_min || v > L::field_max)
    throw UsageError(std::string(option) + " " + std::to_string(v) + ": the deck's field holds " +
                std::to_string(L::field_min) + " to " + std::to_string(L::field_max));
}

// Whether `v` edited with the one-field format `one` reads back as the same
// float, bit for bit.
bool round_trips(const Format& one, float v) {
  // A single value under a one-field format must come back as one record. Asterisks are the
  // Fortran mark for a number too wide for its field, so that text is rejected before it is read.
  const std::vector<std::string> rec = records::edit(one, std::initializer_list<Value>{Value(v)});
  if (rec.size() != 1 || rec[0].find('*') != std::string::npos) return false;
  std::istringstream in(rec[0]);
  records::CardReader cards(in);
  float back = 0.0f;
  try {
    records::read(cards, one, {Target(&back)}, "a value");
  } catch (const records::RecordError&) {
    // A field the reader refuses just means this format will not do; choose_layout then tries the
    // next one.
    return false;
  }
  // Comparing bits rather than values tells 0 from -0, which == would call equal.
  return std::bit_cast<uint32_t>(back) == std::bit_cast<uint32_t>(v);
}

// The data format: the narrowest Fw.d (at most 16 columns) in which every
// value reads back exactly, else E16.9, whose nine significant digits read
// every float back exactly.
struct Layout {
  std::string text;  // "(10F8.3)"
  Format format;
};

// Tries F formats with 0, 1, 2... decimals. The width grows with the decimals, so the first format
// that passes is also the narrowest. For 0.25 and 0.5 there are no integer digits; d = 0 and d = 1
// lose the 0.25, and d = 2 gives width 0 + 2 + 3 = 5, hence "(10F5.2)".
Layout choose_layout(const std::vector<float>& values) {
  float largest = 0.0f;
  for (float v : values) largest = std::max(largest, std::fabs(v));
  char buf[64];
  // The floor comes first because %.0f rounds: 9.7 would print as "10" and count two digits
  // instead of one. The largest float has 39 integer digits, so the buffer is big enough.
  std::snprintf(buf, sizeof buf, "%.0f", std::floor(static_cast<double>(largest)));
  const int32_t int_digits = largest < 1.0f ? 0 : static_cast<int32_t>(std::string_view(buf).size());
  for (int32_t d = 0; d <= 9; ++d) {
    const int32_t w = int_digits + d + 3;  // a blank, the sign, the point
    // Later passes would be wider still, so the search ends. With 8 integer digits the last width
    // tried is 8 + 5 + 3 = 16.
    if (w > 16) break;
    const std::string field = "F" + std::to_string(w) + "." + std::to_string(d);
    const Format one = Format::fixed("(" + field + ")");
    if (std::all_of(values.begin(), values.end(), [&](float v) { return round_trips(one, v); })) {
      // The repeat count keeps a card within 80 columns and at most 10 values: width 8 gives 10
      // fields, width 11 gives 7, width 16 gives 5.
      const std::string text = "(" + std::to_string(std::min(10, 80 / w)) + field + ")";
      return {text, Format::fixed(text)};
    }
  }
  return {"(5E16.9)", Format::fixed("(5E16.9)")};
}

// The format card: the format, then a comment after two blanks, cut at 80.
std::string format_card(const std::string& format, const std::string& comment) {
  std::string card = format + "  " + comment;
  // The format stands first and is short, so the cut can lose only the end of the comment. The
  // data cards are read with this format, so it must survive whole.
  if (card.size() > 80) card.resize(80);
  return card;
}

void put(std::string* deck, const std::vector<std::string>& recs) {
  for (const std::string& r : recs) *deck += r + "\n";
}

// Row i (from 0) of subject k's matrix as the kind lays it out.
std::vector<float> row(const Study& st, int32_t k, int32_t i, bool diagonal) {
  std::vector<float> r;
  // Without the diagonal, row i holds i values, so row 0 is empty and callers start at row 1. With
  // it, row i holds i + 1 values and they start at row 0.
  for (int32_t j = 0; j < i + (diagonal ? 1 : 0); ++j) r.push_back(st.at(k, i, j));
  return r;
}

std::vector<Value> items(const std::vector<float>& v) { return std::vector<Value>(v.begin(), v.end()); }

std::string deck_title(const Study& st, const DeckOptions& o) {
  if (!o.title.empty()) return o.title;
  return upper(kind_name(o.kind)) + " OF " + std::to_string(st.nstim()) + " STIMULI FOR " +
         std::to_string(st.nsub()) + (st.nsub() == 1 ? " SUBJECT" : " SUBJECTS") + ", MADE FROM CSV";
}

// Throws Error rather than UsageError, because by the time verify runs the options have passed
// check_problem.
[[noreturn]] void mismatch(const std::string& what) {
  throw Error("internal error: the deck does not read back as written: " + what);
}

void expect_same(float want, float got, const std::string& what) {
  if (std::bit_cast<uint32_t>(want) != std::bit_cast<uint32_t>(got)) mismatch(what);
}

// Reads the deck back through the record engine as the program reads it and
// compares every number with what was meant.
void verify(const std::string& deck, const Study& st, const DeckOptions& o, int32_t irdata,
            const std::vector<float>* start, const std::string& title) {
  std::istringstream in(deck);
  records::CardReader cards(in);
  try {
    int32_t p[5] = {};
    records::read(cards, Format::fixed("(4I4)"), {Target(&p[0]), Target(&p[1]), Target(&p[2]), Target(&p[3])},
                  "parameter card 1");
    if (p[0] != o.max_dims || p[1] != o.min_dims || p[2] != st.nsub() || p[3] != st.nstim()) mismatch("parameter card 1");
    records::read(cards, Format::fixed("(5I4)"),
                  {Target(&p[0]), Target(&p[1]), Target(&p[2]), Target(&p[3]), Target(&p[4])}, "parameter card 2");
    // With a starting configuration the seed field must read 0, whatever seed the options hold.
    if (p[0] != o.iterations || p[1] != irdata || p[2] != o.punch || p[3] != o.plot ||
        p[4] != (start != nullptr ? 0 : o.seed))
      mismatch("parameter card 2");
    std::string card;
    if (!cards.next(&card) || card != title) mismatch("the title card");
    if (!cards.next(&card)) mismatch("the data format card");
    // The format is taken from the card itself, not from the layout the writer chose, so this also
    // proves that the comment behind it does no harm.
    const Format data = Format::from_card(card, cards.card_number(), "the data format card");
    const bool diagonal = std::abs(irdata) == 5;
    const int32_t n = st.nstim();
    for (int32_t k = 0; k < st.nsub(); ++k)
      for (int32_t i = diagonal ? 0 : 1; i < n; ++i) {
        const std::vector<float> want = row(st, k, i, diagonal);
        std::vector<float> got(want.size(), 0.0f);
        std::vector<Target> t;
        for (float& g : got) t.emplace_back(&g);
        const std::string what = "subject " + std::to_string(k + 1) + ", row " + std::to_string(i + 1);
        records::read(cards, data, t, what);
        for (size_t j = 0; j < got.size(); ++j) expect_same(want[j], got[j], what);
      }
    if (start != nullptr) {
      if (!cards.next(&card)) mismatch("the starting configuration format card");
      const Format sf = Format::from_card(card, cards.card_number(), "the starting configuration format card");
      for (int32_t d = 0; d < o.max_dims; ++d) {
        std::vector<float> got(static_cast<size_t>(n), 0.0f);
        std::vector<Target> t;
        for (float& g : got) t.emplace_back(&g);
        const std::string what = "the starting configuration, dimension " + std::to_string(d + 1);
        records::read(cards, sf, t, what);
        for (int32_t i = 0; i < n; ++i)
          expect_same((*start)[static_cast<size_t>(d * n + i)], got[static_cast<size_t>(i)], what);
      }
    }
    // The end card carries four zeros but one is enough to check. After it the deck must be at its
    // end; a further card is a mismatch.
    records::read(cards, Format::fixed("(I4)"), {Target(&p[0])}, "the end card");
    if (p[0] != 0 || cards.next(&card)) mismatch("the end card");
  } catch (const records::RecordError& e) {
    mismatch(e.what());
  }
}

}  // namespace

DeckOptions with_dims(const Study& st, DeckOptions o) {
  // Zero means no choice was made: 3 dimensions, or fewer when there are few stimuli, so 3 stimuli
  // give 2. The floor of 1 lets a study with fewer than 2 stimuli pass the range check on
  // dimensions and reach the message about stimuli in check_problem. A second call changes
  // nothing, which write_deck relies on.
  if (o.max_dims == 0) o.max_dims = std::max(1, std::min(3, st.nstim() - 1));
  return o;
}

void check_problem(const Study& st, const DeckOptions& given) {
  const DeckOptions o = with_dims(st, given);
  if (o.max_dims < 1 || o.max_dims > result::DeckLimits::max_dimensions)
    throw UsageError("--dims " + std::to_string(o.max_dims) + ": the most dimensions must be 1 to " +
                std::to_string(result::DeckLimits::max_dimensions));
  if (o.min_dims < 1 || o.min_dims > o.max_dims)
    throw UsageError("--dims " + std::to_string(o.max_dims) + ":" + std::to_string(o.min_dims) +
                ": the fewest dimensions must be 1 to " + std::to_string(o.max_dims));
  check_field("--iterations", o.iterations);
  check_field("--seed", o.seed);
  check_field("--punch", o.punch);
  check_field("--plot", o.plot);
  if (o.title.size() > 80) throw UsageError("--title: " + std::to_string(o.title.size()) + " characters; a title card holds 80");
  for (size_t c = 0; c < o.title.size(); ++c) {
    const unsigned char ch = static_cast<unsigned char>(o.title[c]);
    // The byte is unsigned here, so bytes above 0x7F compare as large numbers and are refused
    // instead of turning negative. The position in the message counts bytes from 1.
    if (ch < 0x20 || ch > 0x7E)
      throw UsageError("--title: character " + std::to_string(c + 1) +
                  " is not a printable ASCII character; a title card holds letters, digits, blanks and punctuation");
  }
  irdata_for(o.kind, o.normalize);
  if (st.nsub() < 1) throw Error("no subject: at least 1 is needed");
  if (st.nstim() < 2) throw Error("at least 2 stimuli are needed");
  // Points span at most one dimension fewer than their number: 4 stimuli allow 3 dimensions. The
  // test stands after the check for 2 stimuli, so the limit it reports is at least 1.
  if (o.max_dims >= st.nstim())
    throw UsageError("--dims " + std::to_string(o.max_dims) + ": " + std::to_string(st.nstim()) +
                     " stimuli span at most " + std::to_string(st.nstim() - 1) +
                     (st.nstim() == 2 ? " dimension" : " dimensions") + "; the most dimensions must be below the number of stimuli");
  check_size(st.nsub(), st.nstim(), o.max_dims);
}

// If given, start must hold max_dims times nstim values, dimension by dimension: all stimuli on
// the first dimension, then all on the second. Its size is not tested here.
std::string write_deck(const Study& st, const DeckOptions& given, const std::vector<float>* start) {
  const DeckOptions o = with_dims(st, given);
  check_problem(st, o);
  // A zero in the seed field tells the program that a starting configuration follows the data, so
  // without one a zero seed is refused, and with one the field is set to 0 below.
  if (start == nullptr && o.seed == 0)
    throw UsageError("--seed 0 would read a start from the deck; give a nonzero seed or --start");
  const int32_t irdata = irdata_for(o.kind, o.normalize);
  const bool diagonal = std::abs(irdata) == 5;
  const int32_t n = st.nstim();
  const std::string title = deck_title(st, o);

  std::string deck;
  put(&deck, records::edit(Format::fixed("(4I4)"), std::initializer_list<Value>{o.max_dims, o.min_dims, st.nsub(), n}));
  put(&deck, records::edit(Format::fixed("(5I4)"),
                           std::initializer_list<Value>{o.iterations, irdata, o.punch, o.plot, start ? 0 : o.seed}));
  deck += title + "\n";

  // One format card serves the data of all subjects, so their values are gathered first and the
  // layout is chosen for the lot.
  std::vector<float> data;
  for (int32_t k = 0; k < st.nsub(); ++k)
    for (int32_t i = diagonal ? 0 : 1; i < n; ++i)
      for (float v : row(st, k, i, diagonal)) data.push_back(v);
  const Layout layout = choose_layout(data);
  const std::string rows = diagonal ? "LOWER TRIANGLE WITH DIAGONAL, ROWS 1-" + std::to_string(n)
                                    : "LOWER TRIANGLE, ROWS 2-" + std::to_string(n);
  deck += format_card(layout.text, upper(kind_name(o.kind)) + ", " + rows + " PER SUBJECT") + "\n";
  // Rows are edited one at a time, so a row begins on a new card. Under (10F8.3) a row of 12
  // values takes two cards, with 10 and 2 values.
  for (int32_t k = 0; k < st.nsub(); ++k)
    for (int32_t i = diagonal ? 0 : 1; i < n; ++i) put(&deck, records::edit(layout.format, items(row(st, k, i, diagonal))));

  if (start != nullptr) {
    // The start has its own format card, as its values may need other widths and decimals than the
    // data.
    const Layout sl = choose_layout(*start);
    deck += format_card(sl.text, "STARTING CONFIGURATION: " + std::to_string(o.max_dims) + " DIMENSIONS OF " +
                                     std::to_string(n) + " STIMULI") +
            "\n";
    for (int32_t d = 0; d < o.max_dims; ++d) {
      // Takes the n values of dimension d: with n = 4 and d = 1, elements 4 to 7.
      const std::vector<float> x(start->begin() + d * n, start->begin() + (d + 1) * n);
      put(&deck, records::edit(sl.format, items(x)));
    }
  }
  deck += "   0   0   0   0\n";
  // The deck is returned only after it has read back; a mismatch throws and the caller gets no
  // text.
  verify(deck, st, o, irdata, start, title);
  return deck;
}

}  // namespace talvoren::csvdeck
