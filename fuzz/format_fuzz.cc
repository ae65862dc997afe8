// Fuzz target for the user-format compiler and the card reader: the first
// line of the input is compiled as a format card; if it compiles, the rest is
// read with it as a deck of cards, and a list of items is edited with it.
#include <cstdint>
#include <sstream>
#include <string>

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
