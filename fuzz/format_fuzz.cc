// Fuzz target for the user-format compiler and the card reader: the first
// line of the input is compiled as a format card; if it compiles, the rest is
// read with it as a deck of cards, and a list of items is edited with it.
// The reals are read twice, by the reader and by the general walk alone:
// values, message and cards consumed must agree (the reader's fast path of
// plain numeric fields against the walk), else the target aborts; and so
// are the rows of a matrix read in one call, in blocks and parts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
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

  // The same deck as three reads of 5 reals (a matrix's rows) in one
  // read_reals() call, on one thread and in parts taken in reverse order
  // from blocks of one card: values, first error and cards as the walk
  // gives them row by row (after an error only the message counts).
  {
    constexpr int kRows = 3, kCount = 5;
    float want[kRows * kCount], got[kRows * kCount];
    std::string ew;
    int32_t cw = 0;
    {
      std::istringstream deck(rest);
      CardReader cards(deck);
      for (float& v : want) v = -7.0f;
      try {
        for (int r = 0; r < kRows; ++r) {
          std::vector<Target> items;
          for (int j = 0; j < kCount; ++j) items.emplace_back(&want[r * kCount + j]);
          read_walked(cards, f, items, "row " + std::to_string(r + 1));
        }
      } catch (const RecordError& e) {
        ew = e.what();
      }
      cw = cards.card_number();
    }
    for (int way = 0; way < 2; ++way) {
      std::istringstream deck(rest);
      CardReader cards(deck);
      for (float& v : got) v = -7.0f;
      std::vector<RealRead> reads;
      for (int r = 0; r < kRows; ++r) reads.push_back({&got[r * kCount], kCount});
      ReadThreads threads;
      if (way == 1) {
        threads.threads = 2;
        threads.block_cards = 1;
        threads.run = [](int32_t parts, const std::function<void(int32_t)>& job) {
          for (int32_t p = parts - 1; p >= 0; --p) job(p);
        };
      }
      std::string eg;
      try {
        read_reals(cards, f, reads, 1, [](size_t r) { return "row " + std::to_string(r + 1); }, threads);
      } catch (const RecordError& e) {
        eg = e.what();
      }
      if (eg != ew) std::abort();
      if (ew.empty() && (std::memcmp(want, got, sizeof want) != 0 || cards.card_number() != cw)) std::abort();
    }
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
