// The recorded result in its public form.
#include "library/convert.h"

#include <utility>

namespace talvoren::library {
namespace {

// Copies the dimensions and moves the value buffer, so the source matrix must not be read for its
// values afterwards.
Matrix matrix(result::Matrix&& m) {
  Matrix out;
  out.rows = m.rows;
  out.cols = m.cols;
  out.values = std::move(m.values);
  return out;
}

// The braces fill the public type by position, so this order must match its field order; the same
// holds for the parameters in problem().
FitMeasures measures(const result::FitMeasures& f) { return {f.correlation, f.vaf, f.loss}; }

// The switch has no default label. NotReached breaks to the return after it, which also catches a
// number outside the enumerators.
Termination termination(result::Termination t) {
  switch (t) {
    case result::Termination::Criterion: return Termination::Criterion;
    case result::Termination::IterationLimit: return Termination::IterationLimit;
    case result::Termination::NoIterations: return Termination::NoIterations;
    case result::Termination::NotReached: break;
  }
  return Termination::NotReached;
}

Outcome outcome(result::Outcome o) {
  switch (o) {
    case result::Outcome::Normal: return Outcome::Normal;
    case result::Outcome::Stopped: return Outcome::Stopped;
    // Fatal doubles as the fallback, so neither an unfinished run nor an unknown value can come
    // out as Normal.
    case result::Outcome::Fatal:
    case result::Outcome::Unfinished: break;
  }
  return Outcome::Fatal;
}

PassResult pass(result::PassResult&& p) {
  PassResult out;
  out.DIM = p.DIM;
  // An absent initial matrix, final fit or solution stays absent in the copy; the tests also keep
  // the optionals from being dereferenced while empty.
  if (p.initial) out.initial = matrix(std::move(*p.initial));
  out.history.reserve(p.history.size());
  for (const result::HistoryRow& h : p.history) out.history.push_back({h.iteration, measures(h.fit)});
  out.termination = termination(p.termination);
  if (p.final_fit) out.final_fit = measures(*p.final_fit);
  if (p.solution) {
    // The solution is created in place and filled through this reference, so no finished Solution
    // has to be copied or moved in.
    Solution& s = out.solution.emplace();
    s.weights = matrix(std::move(p.solution->weights));
    s.stimuli = matrix(std::move(p.solution->stimuli));
    s.subject_products = matrix(std::move(p.solution->subject_products));
    s.stimulus_products = matrix(std::move(p.solution->stimulus_products));
    s.variance = std::move(p.solution->variance);
  }
  out.subject_correlations = std::move(p.subject_correlations);
  return out;
}

ProblemResult problem(result::ProblemResult&& p) {
  ProblemResult out;
  const result::Parameters& q = p.parameters;
  out.parameters = {q.MAXDIM, q.MINDIM, q.NSUB, q.NSTIM, q.ITMAX, q.IRDATA, q.IPUNCH, q.IPLOT, q.IRN};
  out.title = std::move(p.title);
  out.sums_of_squares = std::move(p.sums_of_squares);
  out.messages = std::move(p.messages);
  out.passes.reserve(p.passes.size());
  // The loop variable is a non-const reference because pass() takes an rvalue and empties the pass
  // it is given.
  for (result::PassResult& s : p.passes) out.passes.push_back(pass(std::move(s)));
  return out;
}

}  // namespace

// Consumes the record: titles, messages and matrices are moved out level by level, through
// problem() and pass(), and the order of problems and passes is kept.
RunResult to_public(result::RunResult&& r) {
  RunResult out;
  out.outcome = outcome(r.outcome);
  out.message = std::move(r.message);
  out.problems.reserve(r.problems.size());
  for (result::ProblemResult& p : r.problems) out.problems.push_back(problem(std::move(p)));
  return out;
}

}  // namespace talvoren::library
