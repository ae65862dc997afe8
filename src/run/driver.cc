// The run driver: console dialogue, the three files, and the problem loop.
#include <algorithm>
#include <iostream>
#include <limits>
#include <stdexcept>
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

// One report message of the deck checks, then the normal stop.
[[noreturn]] void deck_setup_message(RunContext& ctx, std::string_view text) {
  static const Format f = Format::fixed("('0',A/' ***CHECK DECK SETUP***')");
  report_stop(ctx, f, {text});
}

}  // namespace

std::string unread_cards_warning(records::CardReader& deck) {
  const int32_t end_card = deck.card_number();
  const records::CardReader::Rest rest = deck.read_rest();
  if (rest.nonblank == 0) return "";
  return "warning: the run ended at the end card (card " + std::to_string(end_card) + "); " +
         std::to_string(rest.cards) + (rest.cards == 1 ? " more card was" : " more cards were") +
         " not read";
}

void run_problems(RunContext& ctx, const RunOptions& options) {
  static const Format card1 = Format::fixed("(4I4)");
  static const Format card2 = Format::fixed("(5I4)");
  static const Format too_many_dims =
      Format::fixed("('0REQUEST EXCEEDS MAXIMUM NUMBER OF DIMENSIONS'/' ***CHECK DECK SETUP***')");
  static const Format too_much_core =
      Format::fixed("('0CORE REQUESTED EXCEEDS LIMITS OF DIMENSIONED ARRAY ***CHECK VARIABLES LY,LA,LAA***')");
  const auto storage_stop = [&](int64_t reals, StorageStop::Why why) {
    try {
      report_stop(ctx, too_much_core, {});
    } catch (RunStop& stop) {
      throw StorageStop{{std::move(stop.message)}, reals, why};
    }
  };

  // The work array grows to the largest problem so far, by exactly what that
  // problem asks for. What earlier problems left in it stays, and places
  // never used hold zeros, as in a work array allocated once at its full
  // capacity.
  std::vector<float> work;
  ParameterBlock& p = ctx.par;
  for (;;) {
    records::read(ctx.in, card1, {&p.MAXDIM, &p.MINDIM, &p.NSIZE[0], &p.NSIZE[1]}, "parameter card 1");
    if (p.MAXDIM == 0) {
      if (ctx.result) ctx.result->outcome = result::Outcome::Normal;
      return;
    }
    if (ctx.result) {
      result::Parameters& q = ctx.result->problems.emplace_back().parameters;
      q.MAXDIM = p.MAXDIM, q.MINDIM = p.MINDIM, q.NSUB = p.NSIZE[0], q.NSTIM = p.NSIZE[1];
    }
    ++ctx.problem;
    if (p.MAXDIM > 10 || p.MINDIM > 10) {
      report_stop(ctx, too_many_dims, {});
    }
    records::read(ctx.in, card2, {&p.ITMAX, &p.IRDATA, &p.IPUNCH, &p.IPLOT, &p.IRN}, "parameter card 2");
    if (result::ProblemResult* rec = result::current_problem(ctx.result)) {
      result::Parameters& q = rec->parameters;
      q.ITMAX = p.ITMAX, q.IRDATA = p.IRDATA, q.IPUNCH = p.IPUNCH, q.IPLOT = p.IPLOT, q.IRN = p.IRN;
    }

    // Storage of the pieces, in 64 bits so that absurd counts cannot overflow.
    const int64_t NSUB = p.NSIZE[0], NSTIM = p.NSIZE[1];
    const int64_t LY = ((NSTIM + 1) * NSTIM / 2) * NSUB;
    const int64_t NMAX = NSUB >= NSTIM ? NSUB : NSTIM;
    const int64_t LA = 3 * NMAX * p.MAXDIM >= NSTIM * NSTIM ? 3 * NMAX * p.MAXDIM : NSTIM * NSTIM;
    const int64_t LAA = NMAX * p.MAXDIM;
    const int64_t total = LY + LA + LAA;
    if (total > std::numeric_limits<int32_t>::max()) storage_stop(total, StorageStop::Why::Over32Bits);
    if (options.capacity && total > *options.capacity) storage_stop(total, StorageStop::Why::OverCapacity);
    if (total > static_cast<int64_t>(work.size())) {
      try {
        std::vector<float> larger(static_cast<size_t>(total), 0.0f);
        std::copy(work.begin(), work.end(), larger.begin());
        work.swap(larger);
      } catch (const std::bad_alloc&) {
        storage_stop(total, StorageStop::Why::CannotAllocate);
      }
    }
    p.NMAX = static_cast<int32_t>(NMAX);

    // A problem whose passes could not make sense is not started.
    const bool passes = p.MINDIM <= p.MAXDIM;
    if (passes) {
      if (p.MINDIM < 1) deck_setup_message(ctx, "MINIMUM NUMBER OF DIMENSIONS MUST BE AT LEAST 1");
      if (NSUB < 1) deck_setup_message(ctx, "NUMBER OF MATRICES MUST BE AT LEAST 1");
      if (NSTIM < 2) deck_setup_message(ctx, "NUMBER OF STIMULI MUST BE AT LEAST 2");
    }
    p.CRIT = 1.0E-6f;

    // Counts that make sense give pieces inside the work array. Others (a
    // negative count, with MINDIM above MAXDIM so that no pass is made) may
    // pass the storage check with a total that is not the sum of real
    // pieces: no piece is formed from them.
    std::span<float> Y, A, AA;
    if (LY >= 0 && LA >= 0 && LAA >= 0 && total <= static_cast<int64_t>(work.size())) {
      std::span<float> whole(work);
      const auto ly = static_cast<size_t>(LY), la = static_cast<size_t>(LA), laa = static_cast<size_t>(LAA);
      Y = whole.subspan(0, ly);
      A = whole.subspan(ly, la);
      AA = whole.subspan(ly + la, laa);
    } else if (passes) {
      throw std::logic_error("run_problems: the pieces of a problem with passes lie outside the work array");
    }
    PASDRV(ctx, Y, A, AA);
  }
}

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
    const std::vector<files::Output> outputs = files::open_outputs(deck, requests);
    const std::unique_ptr<records::Unit> report = outputs[0].unit();
    const std::unique_ptr<records::Unit> punch = outputs[1].unit();

    records::CardReader cards(deck.stream());
    RunContext ctx(cards, *report, *punch);
    try {
      run_problems(ctx);
      if (deck.has_end()) {
        const std::string warning = unread_cards_warning(cards);
        if (!warning.empty()) err << "talvoren: " << warning << std::endl;
      }
    } catch (const RunStop&) {
    }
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
