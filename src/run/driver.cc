// The program: the console dialogue and its three files around a run of the
// deck.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "files/files.h"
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
    files::Deck deck(deck_name, false);
    const std::string report_name = ask(console, console_in, ask_report, "the report file");
    const std::string punch_name = ask(console, console_in, ask_punch, "the punch file");
    // Opened only once all three names are known, so that neither output can
    // be the deck or the other output.
    const files::OutputRequest requests[] = {
        {files::OutputRequest::To::File, report_name, "the report file"},
        {files::OutputRequest::To::File, punch_name, "the punch file"},
    };
    std::vector<files::Output> outputs = files::open_outputs(deck, requests);
    files::WatchedUnit report(outputs[0].unit(), false);
    files::WatchedUnit punch(outputs[1].unit(), false);

    records::CardReader cards(deck.stream());
    RunContext ctx(cards, report, punch);
    const RunEnd end = run_to_end(ctx, {}, deck.has_end());
    // The files go in place of the earlier ones unless a write failed.
    if (!report.failure() && !punch.failure())
      for (files::Output& o : outputs) o.commit();
    if (!end.warning.empty()) err << "talvoren: " << end.warning << std::endl;
    if (end.how == RunEnd::How::Fatal) {
      console.finish();
      err << "talvoren: " << end.message << std::endl;
      return 1;
    }
  } catch (const std::exception& e) {
    // Asking for the files or opening them failed.
    console.finish();
    err << "talvoren: " << fatal_message(e) << std::endl;
    return 1;
  }
  console.finish();
  console_out << "Stop - Program terminated.\r\n";
  console_out.flush();
  return 0;
}

}  // namespace talvoren
