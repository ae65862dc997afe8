// The R binding of the library: fit() of matrices held by R, run_deck() of
// a deck file, the run's result as plain R lists, vectors and matrices
// that the package's R code turns into a "talvoren" object, and the
// library's writers of the run's result files. The JSON reader
// of the package (R/result.R) builds the same lists from a result file, so
// the layout here is the one documented there.
//
// Every real of the result is a float of the library, handed to R as the
// double of the same value. Errors reach R as Rcpp exceptions (R errors with
// the library's message); an interrupt of the user is asked for between
// iterations through R_ToplevelExec, so that R never jumps across a C++
// frame, and raised once the library has returned.
#include <Rcpp.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>
#include <string>
#include <vector>

#include "talvoren/talvoren.h"
#include "talvoren/writers.h"

using namespace Rcpp;
namespace tr = talvoren::result;

namespace {

// ------------------------------------------------------------ interrupts

void check_interrupt(void*) { R_CheckUserInterrupt(); }

// Asks R at most every 50 ms whether the user pressed the interrupt key;
// R_ToplevelExec catches R's jump, so no C++ frame is jumped over.
class InterruptWatch {
 public:
  talvoren::InterruptCheck check() {
    return [this] {
      if (interrupted_) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now - last_ < std::chrono::milliseconds(50)) return false;
      last_ = now;
      interrupted_ = R_ToplevelExec(check_interrupt, nullptr) == FALSE;
      return interrupted_;
    };
  }
  bool interrupted() const { return interrupted_; }

 private:
  bool interrupted_ = false;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// ------------------------------------------------------------ results

// An R string of the bytes: the title card and so the report may hold any
// byte, but an R string cannot hold a NUL, which becomes a blank (making
// the string of one would be an R error, a jump across this frame).
SEXP chars(std::string s, cetype_t encoding) {
  for (char& c : s)
    if (c == '\0') c = ' ';
  return Rf_mkCharLenCE(s.data(), static_cast<int>(s.size()), encoding);
}

SEXP text(const std::string& s) { return Rf_ScalarString(chars(s, CE_NATIVE)); }

bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07u;
    } else {
      return false;
    }
    if (s.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// A title as the JSON document gives it: its bytes when they are UTF-8,
// otherwise every byte read as the Latin-1 character of the same number.
SEXP title_text(const std::string& bytes) {
  std::string out;
  if (valid_utf8(bytes)) {
    out = bytes;
  } else {
    for (const char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x80) {
        out += c;
      } else {
        out += static_cast<char>(0xC0 | (b >> 6));
        out += static_cast<char>(0x80 | (b & 0x3F));
      }
    }
  }
  return Rf_ScalarString(chars(out, CE_UTF8));
}

NumericMatrix matrix(const tr::Matrix& m) {
  NumericMatrix out(m.rows, m.cols);
  for (int32_t i = 0; i < m.rows; ++i)
    for (int32_t j = 0; j < m.cols; ++j) out(i, j) = static_cast<double>(m.at(i, j));
  return out;
}

template <class T>
NumericVector reals(const std::vector<T>& v) {
  NumericVector out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[i] = static_cast<double>(v[i]);
  return out;
}

template <class T>
double real_or_na(const std::optional<T>& v) {
  return v ? static_cast<double>(*v) : NA_REAL;
}

int int_or_na(const std::optional<int32_t>& v) { return v ? *v : NA_INTEGER; }

List measures(const tr::FitMeasures& f) {
  return List::create(_["correlation"] = static_cast<double>(f.correlation), _["vaf"] = static_cast<double>(f.vaf),
                      _["loss"] = static_cast<double>(f.loss));
}

List bootstrap(const tr::Bootstrap& b) {
  const size_t ns = b.stimuli.size(), ne = b.ellipses.size(), nw = b.weights.size();
  IntegerVector s_stim(ns), s_dim(ns);
  NumericVector s_lo(ns), s_hi(ns);
  for (size_t i = 0; i < ns; ++i) {
    const tr::BootstrapStimulus& x = b.stimuli[i];
    s_stim[i] = x.stimulus, s_dim[i] = x.dimension, s_lo[i] = x.lower, s_hi[i] = x.upper;
  }
  IntegerVector e_stim(ne), e_first(ne), e_second(ne);
  NumericVector e_mf(ne), e_ms(ne), e_vf(ne), e_vs(ne), e_cov(ne), e_maj(ne), e_min(ne), e_ang(ne);
  for (size_t i = 0; i < ne; ++i) {
    const tr::BootstrapEllipse& e = b.ellipses[i];
    e_stim[i] = e.stimulus, e_first[i] = e.first, e_second[i] = e.second;
    e_mf[i] = e.mean_first, e_ms[i] = e.mean_second, e_vf[i] = e.var_first, e_vs[i] = e.var_second;
    e_cov[i] = e.covariance, e_maj[i] = e.semi_major, e_min[i] = e.semi_minor, e_ang[i] = e.angle;
  }
  IntegerVector w_sub(nw), w_dim(nw), w_res(nw);
  NumericVector w_lo(nw), w_hi(nw);
  for (size_t i = 0; i < nw; ++i) {
    const tr::BootstrapWeight& w = b.weights[i];
    w_sub[i] = w.subject, w_dim[i] = w.dimension, w_res[i] = w.resamples;
    w_lo[i] = real_or_na(w.lower), w_hi[i] = real_or_na(w.upper);
  }
  return List::create(
      _["seed"] = static_cast<double>(b.seed), _["resamples"] = b.resamples, _["fitted"] = b.fitted,
      _["stability"] = reals(b.stability),
      _["stimuli"] = List::create(_["stimulus"] = s_stim, _["dimension"] = s_dim, _["lower"] = s_lo,
                                  _["upper"] = s_hi),
      _["ellipses"] = List::create(_["stimulus"] = e_stim, _["first"] = e_first, _["second"] = e_second,
                                   _["mean_first"] = e_mf, _["mean_second"] = e_ms, _["var_first"] = e_vf,
                                   _["var_second"] = e_vs, _["covariance"] = e_cov, _["semi_major"] = e_maj,
                                   _["semi_minor"] = e_min, _["angle"] = e_ang),
      _["weights"] = List::create(_["subject"] = w_sub, _["dimension"] = w_dim, _["resamples"] = w_res,
                                  _["lower"] = w_lo, _["upper"] = w_hi));
}

NumericVector optional_reals(const std::vector<std::optional<float>>& v) {
  NumericVector out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[i] = real_or_na(v[i]);
  return out;
}

// A matrix whose non-finite cells (missing ones) are NA, as the JSON
// document's nulls read.
NumericMatrix cells(const tr::Matrix& m) {
  NumericMatrix out = matrix(m);
  for (R_xlen_t i = 0; i < out.size(); ++i)
    if (!std::isfinite(out[i])) out[i] = NA_REAL;
  return out;
}

List distance_fit(const tr::DistanceFit& f) {
  return List::create(_["stress"] = static_cast<double>(f.stress), _["correlation"] = real_or_na(f.correlation),
                      _["subject_stress"] = reals(f.subject_stress),
                      _["subject_correlations"] = optional_reals(f.subject_correlations));
}

// Every start of a stress fit, one row each.
DataFrame stress_starts(const std::vector<tr::StressStart>& v) {
  IntegerVector start, iterations;
  CharacterVector kind, ending;
  NumericVector stress;
  for (const tr::StressStart& t : v) {
    start.push_back(t.start);
    kind.push_back(talvoren::name_of(t.kind));
    iterations.push_back(t.iterations);
    ending.push_back(talvoren::name_of(t.ending));
    stress.push_back(t.stress);
  }
  return DataFrame::create(_["start"] = start, _["kind"] = kind, _["iterations"] = iterations, _["ending"] = ending,
                           _["stress"] = stress, _["stringsAsFactors"] = false);
}

List stress_fit(const tr::StressSolution& s) {
  return List::create(_["transform"] = talvoren::name_of(s.transform), _["ties"] = talvoren::name_of(s.ties),
                      _["iterations"] = s.iterations, _["iteration_limit"] = s.iteration_limit,
                      _["ending"] = talvoren::name_of(s.ending),
                      _["stress"] = s.stress, _["subject_stress"] = reals(s.subject_stress), _["kept"] = s.kept,
                      _["near_best"] = s.near_best, _["starts"] = stress_starts(s.starts), _["stimuli"] = matrix(s.stimuli),
                      _["weights"] = matrix(s.weights), _["dissimilarities"] = cells(s.dissimilarities),
                      _["distances"] = cells(s.distances), _["disparities"] = cells(s.disparities),
                      _["stress_per_point"] = s.stress_per_point.empty() ? R_NilValue : SEXP(reals(s.stress_per_point)));
}

// The weights held at zero, (subject, dimension) from 1, one row each.
IntegerMatrix at_bound(const std::vector<std::array<int32_t, 2>>& v) {
  IntegerMatrix m(static_cast<int>(v.size()), 2);
  for (size_t i = 0; i < v.size(); ++i) m(static_cast<int>(i), 0) = v[i][0], m(static_cast<int>(i), 1) = v[i][1];
  colnames(m) = CharacterVector::create("subject", "dimension");
  return m;
}

// The interpretation of a pass, in the shapes read_result() reads from the
// JSON document: NULL where the result has none.
SEXP shares(const std::vector<double>& v) { return v.empty() ? R_NilValue : SEXP(reals(v)); }

SEXP private_spaces(const std::optional<tr::PrivateSpaces>& p) {
  if (!p) return R_NilValue;
  // An array stimuli x dims x subjects.
  NumericVector a(p->values.size());
  for (int32_t k = 0; k < p->subjects; ++k)
    for (int32_t i = 0; i < p->stimuli; ++i)
      for (int32_t t = 0; t < p->dims; ++t)
        a[i + static_cast<R_xlen_t>(p->stimuli) * (t + static_cast<R_xlen_t>(p->dims) * k)] = p->at(k, i, t);
  a.attr("dim") = IntegerVector::create(p->stimuli, p->dims, p->subjects);
  return a;
}

SEXP property_fits(const std::vector<tr::PropertyFit>& fits, int32_t dims) {
  const int n = static_cast<int>(fits.size());
  CharacterVector name(n);
  IntegerVector stimuli(n), permutations(n);
  NumericVector correlation(n), intercept(n), p_value(n);
  NumericMatrix direction(n, dims), weights(n, dims);
  std::fill(direction.begin(), direction.end(), NA_REAL);
  std::fill(weights.begin(), weights.end(), NA_REAL);
  for (int c = 0; c < n; ++c) {
    const tr::PropertyFit& f = fits[static_cast<size_t>(c)];
    name[c] = chars(f.name, CE_UTF8);
    stimuli[c] = f.stimuli, permutations[c] = f.permutations;
    correlation[c] = real_or_na(f.correlation), intercept[c] = real_or_na(f.intercept), p_value[c] = real_or_na(f.p_value);
    for (int t = 0; t < dims && static_cast<size_t>(t) < f.direction.size(); ++t)
      direction(c, t) = f.direction[static_cast<size_t>(t)], weights(c, t) = f.weights[static_cast<size_t>(t)];
  }
  return List::create(_["name"] = name, _["stimuli"] = stimuli, _["correlation"] = correlation,
                      _["intercept"] = intercept, _["permutations"] = permutations, _["p_value"] = p_value,
                      _["direction"] = direction, _["weights"] = weights);
}

SEXP permutation(const std::optional<tr::PermutationTest>& t) {
  if (!t) return R_NilValue;
  NumericVector q(t->quantiles.size());
  CharacterVector names(t->quantiles.size());
  for (size_t i = 0; i < t->quantiles.size(); ++i) {
    q[static_cast<R_xlen_t>(i)] = t->quantiles[i].value;
    std::ostringstream p;
    p << t->quantiles[i].probability;
    names[static_cast<R_xlen_t>(i)] = p.str();
  }
  q.attr("names") = names;
  return List::create(_["statistic"] = t->statistic, _["seed"] = static_cast<double>(t->seed),
                      _["permutations"] = t->permutations, _["fitted"] = t->fitted,
                      _["observed"] = real_or_na(t->observed), _["p_value"] = real_or_na(t->p_value),
                      _["quantiles"] = q);
}

SEXP target(const std::optional<tr::TargetFit>& t) {
  if (!t) return R_NilValue;
  const R_xlen_t n = static_cast<R_xlen_t>(t->dimension.size());
  IntegerVector dimension(n), sign(n);
  NumericVector congruence(n);
  for (R_xlen_t d = 0; d < n; ++d) {
    const size_t k = static_cast<size_t>(d);
    dimension[d] = int_or_na(t->dimension[k]);
    sign[d] = t->dimension[k] ? t->sign[k] : NA_INTEGER;
    congruence[d] = real_or_na(t->congruence[k]);
  }
  return List::create(_["stimuli"] = t->stimuli, _["dimension"] = dimension, _["sign"] = sign,
                      _["congruence"] = congruence, _["overall"] = real_or_na(t->overall));
}

List pass(const tr::PassResult& p) {
  const size_t nh = p.history.size();
  IntegerVector it(nh);
  NumericVector hr(nh), hv(nh), hl(nh);
  for (size_t i = 0; i < nh; ++i) {
    it[i] = p.history[i].iteration;
    hr[i] = p.history[i].fit.correlation, hv[i] = p.history[i].fit.vaf, hl[i] = p.history[i].fit.loss;
  }
  NumericVector subcor(p.subject_correlations.size());
  for (size_t i = 0; i < p.subject_correlations.size(); ++i) subcor[i] = real_or_na(p.subject_correlations[i]);
  const size_t nt = p.triple_products.size();
  IntegerVector t_first(nt), t_second(nt);
  NumericVector t_s(nt), t_w(nt), t_p(nt);
  LogicalVector t_deg(nt);
  for (size_t i = 0; i < nt; ++i) {
    const tr::DimensionPair& d = p.triple_products[i];
    t_first[i] = d.first, t_second[i] = d.second;
    t_s[i] = d.stimulus_congruence, t_w[i] = d.weight_congruence, t_p[i] = d.product, t_deg[i] = d.degenerate;
  }
  SEXP solution = R_NilValue;
  if (p.solution)
    solution = List::create(_["weights"] = matrix(p.solution->weights), _["stimuli"] = matrix(p.solution->stimuli),
                            _["subject_products"] = matrix(p.solution->subject_products),
                            _["stimulus_products"] = matrix(p.solution->stimulus_products),
                            _["variance"] = reals(p.solution->variance));
  return List::create(
      _["DIM"] = p.DIM, _["initial"] = p.initial ? SEXP(matrix(*p.initial)) : R_NilValue,
      _["history"] = List::create(_["iteration"] = it, _["correlation"] = hr, _["vaf"] = hv, _["loss"] = hl),
      _["termination"] = talvoren::name_of(p.termination),
      _["final"] = p.final_fit ? SEXP(measures(*p.final_fit)) : R_NilValue, _["solution"] = solution,
      _["subject_correlations"] = subcor,
      _["triple_products"] = List::create(_["first"] = t_first, _["second"] = t_second,
                                          _["stimulus_congruence"] = t_s, _["weight_congruence"] = t_w,
                                          _["product"] = t_p, _["degenerate"] = t_deg),
      _["core_consistency"] = real_or_na(p.core_consistency),
      _["bootstrap"] = p.bootstrap ? SEXP(bootstrap(*p.bootstrap)) : R_NilValue,
      _["distance_fit"] = p.distance_fit ? SEXP(distance_fit(*p.distance_fit)) : R_NilValue,
      _["stress"] = p.stress ? SEXP(stress_fit(*p.stress)) : R_NilValue,
      _["stress_refused"] = p.stress_refused.empty() ? Rf_ScalarString(NA_STRING) : text(p.stress_refused),
      _["weights_at_bound"] = p.weights_at_bound ? SEXP(at_bound(*p.weights_at_bound)) : R_NilValue,
      _["stress_per_point"] = shares(p.stress_per_point), _["private_spaces"] = private_spaces(p.private_spaces),
      _["property_fits"] = property_fits(p.property_fits, p.DIM), _["permutation"] = permutation(p.permutation),
      _["target"] = target(p.target));
}

List starts(const tr::Starts& s) {
  const size_t n = s.runs.size();
  IntegerVector start(n), irn(n), iterations(n);
  LogicalVector deck(n);
  NumericVector vaf(n);
  CharacterVector message(n);
  for (size_t i = 0; i < n; ++i) {
    const tr::StartRun& r = s.runs[i];
    start[i] = r.start, irn[i] = r.irn, iterations[i] = r.iterations, deck[i] = r.deck_start;
    vaf[i] = real_or_na(r.vaf);
    message[i] = r.message.empty() ? NA_STRING : chars(r.message, CE_NATIVE);
  }
  return List::create(_["deck_irn"] = s.deck_irn, _["kept"] = s.kept, _["near_best"] = s.near_best,
                      _["runs"] = List::create(_["start"] = start, _["irn"] = irn, _["deck_start"] = deck,
                                               _["vaf"] = vaf, _["iterations"] = iterations,
                                               _["message"] = message));
}

List split_half(const tr::SplitHalf& h) {
  List passes(h.passes.size());
  for (size_t i = 0; i < h.passes.size(); ++i) {
    const tr::SplitHalfPass& p = h.passes[i];
    passes[i] = List::create(_["DIM"] = p.DIM, _["vaf_first"] = real_or_na(p.vaf_first),
                             _["vaf_second"] = real_or_na(p.vaf_second), _["congruence"] = reals(p.congruence));
  }
  return List::create(_["seed"] = static_cast<double>(h.seed), _["first"] = IntegerVector(h.first.begin(), h.first.end()),
                      _["second"] = IntegerVector(h.second.begin(), h.second.end()), _["passes"] = passes);
}

List cross_validation(const tr::CrossValidation& c) {
  const size_t n = c.dimensions.size();
  IntegerVector dims(n);
  NumericVector mean(n), se(n), baseline(n);
  NumericMatrix folds(static_cast<int>(n), c.folds);
  for (size_t i = 0; i < n; ++i) {
    const tr::CrossValidationDimension& d = c.dimensions[i];
    dims[i] = d.DIM, mean[i] = d.mean, se[i] = d.standard_error, baseline[i] = d.baseline;
    for (size_t f = 0; f < d.fold_errors.size() && f < static_cast<size_t>(c.folds); ++f)
      folds(static_cast<int>(i), static_cast<int>(f)) = d.fold_errors[f];
  }
  return List::create(_["folds"] = c.folds, _["seed"] = static_cast<double>(c.seed),
                      _["transform"] = talvoren::name_of(c.transform),
                      _["DIM"] = dims, _["mean"] = mean, _["standard_error"] = se, _["baseline"] = baseline,
                      _["fold_errors"] = folds, _["chosen_dim"] = int_or_na(c.chosen_dim),
                      _["structure"] = c.structure,
                      _["refused"] = c.refused.empty() ? Rf_ScalarString(NA_STRING) : text(c.refused));
}

List verdict(const tr::DimensionVerdict& v) {
  return List::create(_["DIM"] = v.DIM, _["structure"] = v.structure, _["basis"] = text(v.basis),
                      _["agree"] = v.agree, _["cross_validation"] = int_or_na(v.cross_validation),
                      _["split_half"] = int_or_na(v.split_half), _["core_consistency"] = int_or_na(v.core_consistency),
                      _["text"] = text(v.text));
}

List warnings(const std::vector<tr::Warning>& ws) {
  IntegerVector problem(ws.size());
  CharacterVector kind(ws.size()), message(ws.size());
  for (size_t i = 0; i < ws.size(); ++i) {
    problem[i] = ws[i].problem;
    kind[i] = ws[i].kind;
    message[i] = chars(ws[i].text, CE_UTF8);
  }
  return List::create(_["problem"] = problem, _["kind"] = kind, _["message"] = message);
}

List problem(const tr::ProblemResult& p) {
  const tr::Parameters& q = p.parameters;
  List passes(p.passes.size());
  for (size_t i = 0; i < p.passes.size(); ++i) passes[i] = pass(p.passes[i]);
  return List::create(
      _["parameters"] = List::create(_["MAXDIM"] = q.MAXDIM, _["MINDIM"] = q.MINDIM, _["NSUB"] = q.NSUB,
                                     _["NSTIM"] = q.NSTIM, _["ITMAX"] = int_or_na(q.ITMAX),
                                     _["IRDATA"] = int_or_na(q.IRDATA), _["IPUNCH"] = int_or_na(q.IPUNCH),
                                     _["IPLOT"] = int_or_na(q.IPLOT), _["IRN"] = int_or_na(q.IRN)),
      _["title"] = p.title ? title_text(*p.title) : Rf_ScalarString(NA_STRING),
      _["sums_of_squares"] = p.sums_of_squares ? SEXP(reals(*p.sums_of_squares)) : R_NilValue,
      _["messages"] = CharacterVector(p.messages.begin(), p.messages.end()), _["passes"] = passes,
      _["starts"] = p.starts ? SEXP(starts(*p.starts)) : R_NilValue,
      _["split_half"] = p.split_half ? SEXP(split_half(*p.split_half)) : R_NilValue,
      _["cross_validation"] = p.cross_validation ? SEXP(cross_validation(*p.cross_validation)) : R_NilValue,
      _["verdict"] = p.verdict ? SEXP(verdict(*p.verdict)) : R_NilValue);
}

SEXP names(const std::vector<std::string>& v) {
  CharacterVector out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[i] = v[i].empty() ? NA_STRING : chars(v[i], CE_UTF8);
  return out;
}

// The run's result, kept for its result files (write_result()): an
// external pointer that R frees with the object. Saved and read back, the
// object keeps the pointer but not the run (its address is null).
using Record = std::shared_ptr<const tr::RunResult>;

SEXP record(const tr::RunResult& r) { return XPtr<Record>(new Record(std::make_shared<const tr::RunResult>(r)), true); }

List run(const talvoren::Output& o) {
  List problems(o.result.problems.size());
  for (size_t i = 0; i < o.result.problems.size(); ++i) problems[i] = problem(o.result.problems[i]);
  return List::create(
      _["outcome"] = talvoren::name_of(o.result.outcome),
      _["message"] = o.result.message.empty() ? Rf_ScalarString(NA_STRING) : text(o.result.message),
      _["labels"] = List::create(_["stimuli"] = names(o.result.labels.stimuli),
                                 _["subjects"] = names(o.result.labels.subjects)),
      _["problems"] = problems, _["report"] = text(o.report), _["punch"] = text(o.punch),
      _["warning"] = o.warning.empty() ? Rf_ScalarString(NA_STRING) : text(o.warning),
      _["warnings"] = warnings(o.result.warnings), _["record"] = record(o.result));
}

// Names, which the R code has made UTF-8 (enc2utf8), as their bytes.
std::vector<std::string> strings(const CharacterVector& v) {
  std::vector<std::string> out;
  for (R_xlen_t i = 0; i < v.size(); ++i)
    out.push_back(CharacterVector::is_na(v[i]) ? std::string() : std::string(CHAR(STRING_ELT(v, i))));
  return out;
}

// The trust options, cross-validation and the weights' bound into `a`.
void trust(talvoren::AnalysisOptions& a, int starts, bool rational_start, int bootstrap, double seed,
           bool split_half, int cv, bool nonnegative) {
  a.cv.folds = cv;
  a.nonnegative_weights = nonnegative;
  a.trust.starts = starts;
  a.trust.rational_start = rational_start;
  a.trust.bootstrap = bootstrap;
  a.trust.seed = static_cast<uint64_t>(seed);
  a.trust.split_half = split_half;
}

// The stress fit's options, its names as the library spells them (the R
// code has matched them).
talvoren::StressOptions stress_options(bool fit, const std::string& transform, const std::string& ties,
                                       double criterion, int iterations) {
  talvoren::StressOptions s;
  s.fit = fit;
  const auto t = talvoren::parse_name<tr::StressTransform>(transform);
  const auto e = talvoren::parse_name<tr::StressTies>(ties);
  if (!t) throw Rcpp::exception(("transform \"" + transform + "\" is not one the library knows").c_str(), false);
  if (!e) throw Rcpp::exception(("ties \"" + ties + "\" is not one the library knows").c_str(), false);
  s.transform = *t;
  s.ties = *e;
  s.criterion = criterion;
  s.max_iterations = iterations;
  return s;
}

// Settings of the stress fit that nothing runs would change nothing.
void unused_stress_settings(const talvoren::AnalysisOptions& a) {
  if (talvoren::stress_settings_unused(a))
    throw Rcpp::exception("transform, ties, stress_criterion and stress_iterations set the stress fit, which runs "
                          "with fit = \"stress\" or cv only", false);
}

// The properties (stimuli x properties, NA missing) and the target
// (stimuli x target dimensions) as the library takes them, row by row.
talvoren::InterpretOptions interpret(const Nullable<NumericMatrix>& properties, const CharacterVector& names,
                                     const Nullable<NumericMatrix>& target, int permutations) {
  talvoren::InterpretOptions o;
  o.permutations = permutations;
  const auto rows = [](const NumericMatrix& m) {
    std::vector<double> v;
    for (int i = 0; i < m.nrow(); ++i)
      for (int j = 0; j < m.ncol(); ++j) v.push_back(NumericMatrix::is_na(m(i, j)) ? NAN : m(i, j));
    return v;
  };
  if (properties.isNotNull()) {
    const NumericMatrix p(properties.get());
    o.properties.names = strings(names);
    o.properties.rows = p.nrow();
    o.properties.values = rows(p);
  }
  if (target.isNotNull()) {
    const NumericMatrix t(target.get());
    for (int d = 1; d <= t.ncol(); ++d) o.target.names.push_back("dimension " + std::to_string(d));
    o.target.rows = t.nrow();
    o.target.values = rows(t);
  }
  return o;
}

// An interrupt seen during the run is raised now that the library has
// returned; Rcpp turns it into R's own interrupt.
List finish(const talvoren::Output& o, const InterruptWatch& watch) {
  if (watch.interrupted()) throw Rcpp::internal::InterruptedException();
  return run(o);
}

}  // namespace

// The fit of K matrices of n x n in `delta` (an R array n x n x K, by
// columns). The R code has checked the types and that every count is a
// whole number in the range of an int; the library checks the rest.
// [[Rcpp::export(.fit_cpp)]]
List fit_cpp(NumericVector delta, int nstim, int nsub, std::string kind, int max_dim, int min_dim, int max_iter,
             int seed,
             Nullable<NumericMatrix> start, int starts, bool rational_start, int bootstrap, double boot_seed,
             bool split_half, int cv, bool nonnegative, bool stress, std::string transform, std::string ties,
             double stress_criterion, int stress_iterations, int threads, CharacterVector stimuli,
             CharacterVector subjects, Nullable<NumericMatrix> properties, CharacterVector property_names,
             Nullable<NumericMatrix> target_values, int permutations, bool plot) {
  const size_t n = static_cast<size_t>(nstim), want = n * n * static_cast<size_t>(nsub);
  if (static_cast<size_t>(delta.size()) != want) stop("the data hold %d values, not %d", delta.size(), want);
  std::vector<float> m(want);
  for (size_t k = 0; k < static_cast<size_t>(nsub); ++k)
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) m[(k * n + i) * n + j] = static_cast<float>(delta[i + j * n + k * n * n]);
  talvoren::FitRequest q;
  q.subjects = nsub;
  q.stimuli = nstim;
  q.matrices = m;
  const std::optional<talvoren::DataKind> data_kind = talvoren::parse_name<talvoren::DataKind>(kind);
  if (!data_kind) throw Rcpp::exception(("kind \"" + kind + "\" is not one the library knows").c_str(), false);
  q.kind = *data_kind;
  q.max_dim = max_dim;
  q.min_dim = min_dim;
  q.max_iter = max_iter;
  q.seed = seed;
  // IPLOT: the plots' point-order search marks the coordinates the later
  // passes start from, so the plots change their numbers.
  q.plot = plot ? 0 : -1;
  if (start.isNotNull()) {
    const NumericMatrix s(start.get());
    tr::Matrix x(s.nrow(), s.ncol());
    for (int i = 0; i < s.nrow(); ++i)
      for (int t = 0; t < s.ncol(); ++t) x.at(i, t) = static_cast<float>(s(i, t));
    q.start = std::move(x);
  }
  q.threads = threads;
  q.labels.stimuli = strings(stimuli);
  q.labels.subjects = strings(subjects);
  trust(q.analysis, starts, rational_start, bootstrap, boot_seed, split_half, cv, nonnegative);
  q.analysis.stress = stress_options(stress, transform, ties, stress_criterion, stress_iterations);
  q.analysis.interpret = interpret(properties, property_names, target_values, permutations);
  unused_stress_settings(q.analysis);
  if (std::string why = talvoren::check_request(q); !why.empty()) throw Rcpp::exception(why.c_str(), false);
  InterruptWatch watch;
  q.interrupted = watch.check();
  return finish(talvoren::fit(q), watch);
}

// The run of the deck in the file `path`, with the report and punch.
// [[Rcpp::export(.run_deck_cpp)]]
List run_deck_cpp(std::string path, int starts, bool rational_start, int bootstrap, double boot_seed,
                  bool split_half, int cv, bool nonnegative, bool stress, std::string transform, std::string ties,
                  double stress_criterion, int stress_iterations, Nullable<NumericMatrix> properties,
                  CharacterVector property_names, Nullable<NumericMatrix> target_values, int permutations,
                  int threads, SEXP capacity, CharacterVector stimuli, CharacterVector subjects,
                  CharacterVector groups) {
  // Read in pieces, as the command line and Python read it: a deck of more
  // than 1 GiB, or with a line longer than 1 MiB (a device such as
  // /dev/zero, a file that is no deck), is refused, not read whole.
  constexpr size_t kMaxDeckBytes = size_t{1} << 30, kMaxDeckLine = size_t{1} << 20;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Rcpp::exception(("cannot open the deck \"" + path + "\"").c_str(), false);
  std::string bytes;
  size_t line = 0;
  std::vector<char> chunk(size_t{1} << 16);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const size_t n = static_cast<size_t>(in.gcount());
    if (bytes.size() + n > kMaxDeckBytes)
      throw Rcpp::exception(("the deck \"" + path + "\" holds more than " + std::to_string(kMaxDeckBytes >> 20) +
                             " MiB").c_str(), false);
    for (size_t k = 0; k < n; ++k) {
      line = chunk[k] == '\n' || chunk[k] == '\r' ? 0 : line + 1;
      if (line > kMaxDeckLine)
        throw Rcpp::exception(("the deck \"" + path + "\" has a line longer than " + std::to_string(kMaxDeckLine) +
                               " columns; it is no card deck").c_str(), false);
    }
    bytes.append(chunk.data(), n);
  }
  if (in.bad()) throw Rcpp::exception(("cannot read the deck \"" + path + "\"").c_str(), false);
  talvoren::DeckOptions options;
  options.threads = threads;
  if (Rf_isNull(capacity))
    options.capacity.reset();
  else
    options.capacity = Rf_asInteger(capacity);
  options.labels.stimuli = strings(stimuli);
  options.labels.subjects = strings(subjects);
  options.labels.groups = strings(groups);
  trust(options.analysis, starts, rational_start, bootstrap, boot_seed, split_half, cv, nonnegative);
  options.analysis.stress = stress_options(stress, transform, ties, stress_criterion, stress_iterations);
  options.analysis.interpret = interpret(properties, property_names, target_values, permutations);
  unused_stress_settings(options.analysis);
  if (std::string why = talvoren::check_options(options); !why.empty()) throw Rcpp::exception(why.c_str(), false);
  InterruptWatch watch;
  options.interrupted = watch.check();
  return finish(talvoren::run_deck(bytes, options), watch);
}

// Writes the result file `what` ("json", "csv", "html" or "figures") of the
// run kept in `record` at `path` with the library's writer; a file that
// cannot be written is an R error with the writer's message.
// [[Rcpp::export(.write_cpp)]]
void write_cpp(SEXP record, std::string what, std::string path) {
  if (TYPEOF(record) != EXTPTRSXP || R_ExternalPtrAddr(record) == nullptr)
    throw Rcpp::exception("the object holds no run to write: it was saved and read back (saveRDS, a saved "
                          "workspace), which keeps the numbers but not the run; fit it again to write its files",
                          false);
  const tr::RunResult& r = **XPtr<Record>(record);
  try {
    if (what == "json") talvoren::write_json(r, path);
    else if (what == "csv") talvoren::write_csv(r, path);
    else if (what == "html") talvoren::write_html(r, path);
    else if (what == "figures") talvoren::write_figures(r, path);
    else throw Rcpp::exception(("no result file \"" + what + "\"").c_str(), false);
  } catch (const talvoren::WriteError& e) {
    throw Rcpp::exception(e.what(), false);
  }
}

// The names the library gives the values of the option `of` ("kind",
// "transform" or "ties"), in the order of its table: the choices of the R
// functions.
// [[Rcpp::export(.names_cpp)]]
CharacterVector names_cpp(std::string of) {
  std::vector<std::string> names;
  if (of == "kind") names = talvoren::names_of<talvoren::DataKind>();
  else if (of == "transform") names = talvoren::names_of<tr::StressTransform>();
  else if (of == "ties") names = talvoren::names_of<tr::StressTies>();
  else throw Rcpp::exception(("no option \"" + of + "\" has names").c_str(), false);
  return CharacterVector(names.begin(), names.end());
}

// Reals rounded to the nearest float: the numbers of a result file, read
// as doubles, back to the library's values. NA stays NA.
// [[Rcpp::export(.as_float)]]
NumericVector as_float(NumericVector x) {
  NumericVector out = clone(x);
  for (R_xlen_t i = 0; i < out.size(); ++i)
    if (!ISNA(out[i])) out[i] = static_cast<double>(static_cast<float>(out[i]));
  return out;
}
