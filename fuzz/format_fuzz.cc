// Fuzz target for the user-format compiler and the card reader: the first
// line of the input is compiled as a format card; if it compiles, the rest is
// read with it as a deck of cards, and a list of items is edited with it.
// The reals are read twice, by the reader and by the general walk alone:
// values, message and cards consumed must agree (the reader's fast path of
// plain numeric fields against the walk), else the target aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "records/records.h"

using namespace talvoren::records;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string card = in.substr(0, nl);
  std::string rest = nl == std::string::npos ? "" : in.substr(nl + 1);
  Format f;
  std::string err;
  if (!Format::compile(card, &f, &err)) return 0;

  // The reals by the reader and by the walk alone, on the same deck.
  {
    float a[12], b[12];
    std::string ea, eb;
    int32_t ca = 0, cb = 0;
    for (int pass = 0; pass < 2; ++pass) {
      float* r = pass == 0 ? a : b;
      for (int i = 0; i < 12; ++i) r[i] = -7.0f;
      std::istringstream deck(rest);
      CardReader cards(deck);
      std::vector<Target> items;
      for (int i = 0; i < 12; ++i) items.emplace_back(&r[i]);
      try {
        if (pass == 0)
          read(cards, f, items, "reals");
        else
          read_walked(cards, f, items, "reals");
      } catch (const RecordError& e) {
        (pass == 0 ? ea : eb) = e.what();
      }
      (pass == 0 ? ca : cb) = cards.card_number();
    }
    if (std::memcmp(a, b, sizeof a) != 0 || ea != eb || ca != cb) std::abort();
  }

  // Read: reals, then an integer and a character word, in one operation each.
  std::istringstream deck(rest);
  CardReader cards(deck);
  float reals[12] = {};
  int32_t whole = 0;
  char word = ' ';
  try {
    read(cards, f, {&reals[0], &reals[1], &reals[2], &reals[3], &reals[4], &reals[5], &reals[6],
                    &reals[7], &reals[8], &reals[9], &reals[10], &reals[11]}, "reals");
  } catch (const RecordError&) {
  }
  try {
    read(cards, f, {&whole}, "an integer");
    read(cards, f, {&word}, "a character");
  } catch (const RecordError&) {
  }

  // Write the values just read, as reals, an integer and a text.
  MemoryUnit out;
  try {
    write(out, f, {reals[0], reals[1], reals[2], reals[3], reals[4], reals[5]});
  } catch (const RecordError&) {
  }
  try {
    write(out, f, {whole, whole});
    write(out, f, {"TEXT"});
  } catch (const RecordError&) {
  }
  return 0;
}
