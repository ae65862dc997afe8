// The classic report and punch of one problem, printed from its outcome.
#include <string>

#include "classic/classic.h"
#include "errors/errors.h"

namespace talvoren {
namespace {

using Where = ProblemStop::Where;

// The stop of the outcome when it fell at `where` in pass `pass`, or null.
const ProblemStop* stop_at(const ProblemOutcome& out, Where where, size_t pass) {
  // With a stop in pass 1, the call for pass 0 gives null, so pass 0 prints without it. The
  // pointer leads into `out` and lasts only as long as `out` does.
  return out.stop && out.stop->where == where && out.stop->pass == pass ? &*out.stop : nullptr;
}

// Every part of a pass that the outcome reached, in the classic order. A
// part that meets the stop prints it and ends with RunStop.
void print_pass(ReportUnits& u, const ProblemOutcome& out, const ProblemInput& input, std::span<const float> Y,
                size_t i) {
  const PassOutcome& po = out.passes[i];
  const result::PassResult& rec = out.record.passes[i];
  // A copy, because the header takes this pass's IRN while `out` stays const; the parts below
  // still read `out.par`.
  ParameterBlock p = out.par;
  p.IRN = po.IRN;
  page_header(u, p, po.DIM, po.LATER, input.title);
  if (po.input) print_input(u, input, Y, out.par, stop_at(out, Where::Input, i));
  // Each flag guards the optional dereferenced after it, so these returns must stay ahead of the
  // prints they protect.
  if (!po.started) return;
  print_start(u, *rec.initial);
  if (!po.fit) return;
  print_fit(u, *po.fit, out.par.NMAX, po.DIM, out.par.NSIZE);
  // Tested after the fit is printed and before `solved`, so the fit still appears ahead of the
  // stop's records. The throw also ends the pass loop in print_problem.
  if (const ProblemStop* stop = stop_at(out, Where::Solution, i)) {
    for (const std::string& record : stop->records) u.out.put(record);
    throw RunStop{stop->message};
  }
  if (!po.solved) return;
  print_solution(u, *rec.solution, out.par.IPUNCH);
  if (!po.correlated) return;
  print_subject_correlations(u, rec.subject_correlations);
  if (po.plotted) print_plots(u, *rec.solution, out.par.NMAX, input.title, out.par.NSIZE);
}

// The punch file alone.
void punch_pass(records::Unit& pch, const ProblemOutcome& out, const ProblemInput& input, std::span<const float> Y,
                size_t i) {
  // The flags alone decide what is punched; the stop is not consulted.
  const PassOutcome& po = out.passes[i];
  if (po.input) punch_input(pch, input, Y, out.par);
  if (po.fit) punch_snapshots(pch, *po.fit, out.par.NMAX, po.DIM, out.par.NSIZE);
  if (po.solved) punch_solution(pch, *out.record.passes[i].solution, out.par.IPUNCH);
}

}  // namespace

// RunStop does not leave this function: a stop that matches the outcome is caught and the call
// returns normally.
void print_problem(const ProblemOutcome& out, const ProblemInput& input, std::span<const float> Y,
                   records::Unit* report, records::Unit& punch) {
  // One index serves both vectors from here on.
  if (out.passes.size() != out.record.passes.size())
    throw InternalError("the outcome's passes and their records do not agree");
  if (!report) {
    for (size_t i = 0; i < out.passes.size(); ++i) punch_pass(punch, out, input, Y, i);
    return;
  }
  ReportUnits u{*report, punch};
  bool stopped = false;
  try {
    // These stops belong to no pass, so they are printed before the loop; the others are left to
    // print_pass.
    if (out.stop && (out.stop->where == Where::Dimensions || out.stop->where == Where::Storage ||
                     out.stop->where == Where::DeckSetup)) {
      for (const std::string& record : out.stop->records) u.out.put(record);
      throw RunStop{out.stop->message};
    }
    for (size_t i = 0; i < out.passes.size(); ++i) print_pass(u, out, input, Y, i);
  } catch (const RunStop& stop) {
    if (!out.stop || stop.message != out.stop->message)
      throw InternalError("the report stopped at \"" + stop.message + "\" where the outcome holds " +
                          (out.stop ? "\"" + out.stop->message + "\"" : std::string("no stop")));
    stopped = true;
  }
  // Reached, for example, when a Solution stop names pass 2 but only passes 0 and 1 exist: stop_at
  // never matches and nothing throws.
  if (out.stop && !stopped)
    throw InternalError("the outcome stopped at \"" + out.stop->message + "\" and the report went past it");
}

}  // namespace talvoren
