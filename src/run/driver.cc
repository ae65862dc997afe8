// The run driver of the program: console dialogue and the three files; the
// problems themselves run in problems.cc.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

#include "run/run.h"

namespace talvoren {
namespace {

using records::Format;
using records::RecordError;

// The console answer as a 72-character field without its trailing blanks.
std::string file_name(const std::string& answer) {
  std::string field = answer.substr(0, 72);
  size_t end = field.find_last_not_of(' ');
  return end == std::string::npos ? "" : field.substr(0, end + 1);
}

std::string ask(records::ConsoleUnit& console, std::istream& in, const Format& prompt, std::string_view what) {
  records::write(console, prompt, {});
  std::string answer;
  if (!console.read_line(in, &answer))
    throw RecordError("reading the name of " + std::string(what) + ": the console gave no answer");
  std::string name = file_name(answer);
  if (name.empty()) throw RecordError("reading the name of " + std::string(what) + ": the name is blank");
  return name;
}

}  // namespace

int run_program(std::istream& console_in, std::ostream& console_out, std::ostream& err) {
  static const Format banner = Format::fixed("(' TALVOREN at TBR, ASSUMING A CO-PROCESSOR')");
  static const Format ask_deck = Format::fixed(
      "(//' Specify path, filename, and extension of ASCII'"
      "/' INPUT data file, with no embedded blanks in name and no more'"
      "/' than a TOTAL of 72 characters, followed by a carriage return.')");
  static const Format ask_report = Format::fixed(
      "(//' Specify path, filename, and extension of ASCII'"
      "/' OUTPUT (PRINTABLE) file, with no embedded blanks in name and'"
      "/' no more than a TOTAL of 72 characters, followed by a carriage'"
      "/' return.')");
  static const Format ask_punch = Format::fixed(
      "(//' Specify path, filename, and extension of ASCII'"
      "/' OUTPUT (\"punch\") file, with no embedded blanks in name and'"
      "/' no more than a TOTAL of 72 characters, followed by a carriage'"
      "/' return.  Give a legitimate filename even if you are not'"
      "/' using a value of IPUNCH that yields output.')");

  records::ConsoleUnit console(console_out);
  try {
    records::write(console, banner, {});
    const std::string deck_name = ask(console, console_in, ask_deck, "the input deck");
    std::ifstream deck(deck_name, std::ios::binary);
    if (!deck)
      throw RecordError("cannot open the input deck \"" + deck_name + "\": " + std::strerror(errno));
    const std::string report_name = ask(console, console_in, ask_report, "the report file");
    records::FileUnit report(report_name, "the report file");
    const std::string punch_name = ask(console, console_in, ask_punch, "the punch file");
    records::FileUnit punch(punch_name, "the punch file");

    records::CardReader cards(deck);
    RunContext ctx(cards, report, punch);
    try {
      run_problems(ctx);
    } catch (const RunStop&) {
    }
    if (deck.bad()) throw RecordError("reading the input deck \"" + deck_name + "\": the read failed");
  } catch (const RecordError& e) {
    console.finish();
    err << "talvoren: " << e.what() << std::endl;
    return 1;
  } catch (const std::bad_alloc&) {
    console.finish();
    err << "talvoren: out of memory" << std::endl;
    return 1;
  } catch (const std::exception& e) {
    // A routine's own consistency check failed: a fault of the program.
    console.finish();
    err << "talvoren: internal error: " << e.what() << std::endl;
    return 1;
  }
  console.finish();
  console_out << "Stop - Program terminated.\r\n";
  console_out.flush();
  return 0;
}

}  // namespace talvoren
