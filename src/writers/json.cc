// The JSON document of a run. The document is built as a tree of the JSON
// library and emitted by a small printer of our own, so that every real is
// written as the shortest text of its float (the library would print the
// float's double value) and short arrays stay on one line.
//
// The tree holds reals of two precisions: a float is put in as a number
// (its exact double value) and printed as the shortest text of the float; a
// double (the trust diagnostics) is put in as an 8-byte binary value of
// subtype kDoubleTag and printed as the shortest text of the double. The
// binary form never reaches the document.
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <variant>
#include <nlohmann/json.hpp>

#include "options/options.h"
#include "writers/writers.h"

namespace talvoren::writers {
namespace {

using Json = nlohmann::ordered_json;
using result::Matrix;

// Widening a float to double is exact, so emit can narrow the number again and get the same float
// back. NaN and the infinities become null here, before the tree holds them.
Json real(float v) { return std::isfinite(v) ? Json(static_cast<double>(v)) : Json(nullptr); }

// The subtype only labels the value: emit recognises a double by is_binary() and does not read the
// tag, so any other binary value put into the tree would be printed as a double as well.
constexpr std::uint64_t kDoubleTag = 0x64;

Json real64(double v) {
  if (!std::isfinite(v)) return Json(nullptr);
  // The bytes are in the machine's own order. That is harmless, because emit copies them back into
  // a double within the same process.
  std::vector<std::uint8_t> bytes(sizeof v);
  std::memcpy(bytes.data(), &v, sizeof v);
  return Json::binary(std::move(bytes), kDoubleTag);
}

Json real64(const std::optional<double>& v) { return v ? real64(*v) : Json(nullptr); }

// A non-finite element becomes null rather than being dropped, so each index keeps its meaning.
Json reals64(const std::vector<double>& v) {
  Json a = Json::array();
  for (const double x : v) a.push_back(real64(x));
  return a;
}

// For optional values the library can store directly, here integers. A real must go through real
// or real64 instead, or its precision and its non-finite case would not be handled.
template <class T>
Json optional_int(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Building a Json string does not check its bytes, but dump() with the default strict handler
// throws type_error on a malformed sequence. The printed text itself is thrown away.
bool valid_utf8(const std::string& s) {
  try {
    (void)Json(s).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

// Every byte as the character of the same number.
std::string latin1_to_utf8(const std::string& bytes) {
  std::string out;
  // A byte turns into at most two, so the text never has to grow beyond this reservation.
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      // The top two bits go into the lead byte and the low six into the continuation byte: 0xE9
      // gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9, the UTF-8 form of U+00E9.
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// Use this for bytes whose encoding is unknown. Put in as a plain string, a malformed sequence
// would be replaced by emit and its bytes lost, while the latin-1 form can be turned back into
// them. Pure ASCII counts as utf-8.
Json text(const std::string& bytes) {
  Json t = Json::object();
  if (valid_utf8(bytes)) {
    t["text"] = bytes;
    t["encoding"] = "utf-8";
  } else {
    t["text"] = latin1_to_utf8(bytes);
    t["encoding"] = "latin-1";
  }
  return t;
}

// For floats only; a vector of doubles goes through reals64, as a number in the tree is printed at
// float precision.
Json reals(const std::vector<float>& v) {
  Json a = Json::array();
  for (const float x : v) a.push_back(real(x));
  return a;
}

// A row-major matrix as an array of rows.
Json rows(const Matrix& m) {
  // A matrix without rows gives an empty array, and one with rows but no columns gives an array of
  // empty rows.
  Json a = Json::array();
  for (int32_t i = 0; i < m.rows; ++i) {
    Json row = Json::array();
    for (int32_t j = 0; j < m.cols; ++j) row.push_back(real(m.at(i, j)));
    a.push_back(std::move(row));
  }
  return a;
}

// Returns an object of its own, which pass_json uses as "final" and also merges into each history
// row, so a key added here shows up in both places.
Json fit(const result::FitMeasures& f) {
  return Json{{"correlation", real(f.correlation)}, {"vaf", real(f.vaf)}, {"loss", real(f.loss)}};
}

// The summaries are doubles and go through real64; the numbers and counts beside them go in as
// they are. The three lists are built first and moved into the result, which saves copying them.
Json bootstrap_json(const result::Bootstrap& b) {
  Json stimuli = Json::array();
  for (const result::BootstrapStimulus& x : b.stimuli)
    stimuli.push_back(Json{{"stimulus", x.stimulus},
                           {"dimension", x.dimension},
                           {"lower", real64(x.lower)},
                           {"upper", real64(x.upper)}});
  Json ellipses = Json::array();
  for (const result::BootstrapEllipse& e : b.ellipses)
    ellipses.push_back(Json{{"stimulus", e.stimulus},
                            {"first", e.first},
                            {"second", e.second},
                            {"mean_first", real64(e.mean_first)},
                            {"mean_second", real64(e.mean_second)},
                            {"var_first", real64(e.var_first)},
                            {"var_second", real64(e.var_second)},
                            {"covariance", real64(e.covariance)},
                            {"semi_major", real64(e.semi_major)},
                            {"semi_minor", real64(e.semi_minor)},
                            {"angle", real64(e.angle)}});
  Json weights = Json::array();
  for (const result::BootstrapWeight& w : b.weights)
    weights.push_back(Json{{"subject", w.subject},
                           {"dimension", w.dimension},
                           {"resamples", w.resamples},
                           {"lower", real64(w.lower)},
                           {"upper", real64(w.upper)}});
  return Json{{"seed", b.seed},
              {"resamples", b.resamples},
              {"fitted", b.fitted},
              {"stability", reals64(b.stability)},
              {"stimuli", std::move(stimuli)},
              {"ellipses", std::move(ellipses)},
              {"weights", std::move(weights)}};
}

// A start without a VAF and one whose VAF is not finite both give null, and an empty message is
// written as null, not as "".
Json starts_json(const result::Starts& s) {
  Json runs = Json::array();
  for (const result::StartRun& r : s.runs)
    runs.push_back(Json{{"start", r.start},
                        {"irn", r.irn},
                        {"deck_start", r.deck_start},
                        {"rational", r.rational},
                        {"vaf", r.vaf ? real(*r.vaf) : Json(nullptr)},
                        {"iterations", r.iterations},
                        {"message", r.message.empty() ? Json(nullptr) : Json(r.message)}});
  return Json{{"deck_irn", s.deck_irn}, {"kept", s.kept}, {"near_best", s.near_best}, {"runs", std::move(runs)}};
}

// The number of the pass of `problem` at DIM dimensions; null when there is
// none.
Json pass_json_number(const result::ProblemResult& problem, int32_t DIM) {
  // Pass numbers start at 1, so 0 is free to mean that no pass has this DIM.
  const size_t n = result::pass_number(problem, DIM);
  return n > 0 ? Json(n) : Json(nullptr);
}

Json split_half_json(const result::ProblemResult& problem) {
  // The caller must have checked that split_half is set, as problem_json does. The whole problem
  // is passed in because the number of each pass has to be looked up by its DIM.
  const result::SplitHalf& h = *problem.split_half;
  Json passes = Json::array();
  for (const result::SplitHalfPass& p : h.passes)
    passes.push_back(Json{{"pass", pass_json_number(problem, p.DIM)},
                          {"DIM", p.DIM},
                          {"vaf_first", p.vaf_first ? real(*p.vaf_first) : Json(nullptr)},
                          {"vaf_second", p.vaf_second ? real(*p.vaf_second) : Json(nullptr)},
                          {"congruence", reals64(p.congruence)}});
  return Json{{"seed", h.seed}, {"first", h.first}, {"second", h.second}, {"passes", std::move(passes)}};
}

// An empty entry stays in place as null, so the array has as many elements as the vector and
// positions still match.
Json optional_reals(const std::vector<std::optional<float>>& v) {
  Json a = Json::array();
  for (const std::optional<float>& x : v) a.push_back(x ? real(*x) : Json(nullptr));
  return a;
}

// The overall stress is always a value of the model and only becomes null when it is not finite;
// the correlations may also be absent, in total or for single subjects.
Json distance_fit_json(const result::DistanceFit& f) {
  return Json{{"stress", real(f.stress)},
              {"correlation", f.correlation ? real(*f.correlation) : Json(nullptr)},
              {"subject_stress", reals(f.subject_stress)},
              {"subject_correlations", optional_reals(f.subject_correlations)}};
}

// null for an empty list: the interpretation did not give one.
Json shares_json(const std::vector<double>& v) { return v.empty() ? Json(nullptr) : reals64(v); }

// The correlation decides whether a fit exists: without it, direction and weights are written as
// null whatever their vectors hold, while the name and the counts are still given.
Json property_fits_json(const std::vector<result::PropertyFit>& fits) {
  Json a = Json::array();
  for (const result::PropertyFit& f : fits)
    a.push_back(Json{{"name", f.name},
                     {"stimuli", f.stimuli},
                     {"correlation", real64(f.correlation)},
                     {"direction", f.correlation ? reals64(f.direction) : Json(nullptr)},
                     {"weights", f.correlation ? reals64(f.weights) : Json(nullptr)},
                     {"intercept", real64(f.intercept)},
                     {"permutations", f.permutations},
                     {"p_value", real64(f.p_value)}});
  return a;
}

// The probabilities of the quantiles are doubles too, so 0.05 is printed as 0.05 and not as the
// digits of a nearby float.
Json permutation_json(const result::PermutationTest& t) {
  Json q = Json::array();
  for (const result::Quantile& x : t.quantiles)
    q.push_back(Json{{"probability", real64(x.probability)}, {"value", real64(x.value)}});
  return Json{{"statistic", t.statistic},
              {"seed", t.seed},
              {"permutations", t.permutations},
              {"fitted", t.fitted},
              {"observed", real64(t.observed)},
              {"p_value", real64(t.p_value)},
              {"quantiles", std::move(q)}};
}

Json target_json(const result::TargetFit& t) {
  Json dims = Json::array();
  // dimension, sign and congruence are parallel vectors indexed by the fitted dimension, so
  // congruence must be as long as dimension. Index 0 is written as dimension 1. A dimension
  // without a match gets null for both its target and its sign.
  for (size_t d = 0; d < t.dimension.size(); ++d)
    dims.push_back(Json{{"dimension", d + 1},
                        {"target_dimension", optional_int(t.dimension[d])},
                        {"sign", t.dimension[d] ? Json(t.sign[d]) : Json(nullptr)},
                        {"congruence", real64(t.congruence[d])}});
  return Json{{"stimuli", t.stimuli}, {"dimensions", std::move(dims)}, {"overall", real64(t.overall)}};
}

// Kinds and endings are written by name_of as names, so changing a name there changes the
// document.
Json stress_starts_json(const std::vector<result::StressStart>& starts) {
  Json a = Json::array();
  for (const result::StressStart& t : starts)
    a.push_back(Json{{"start", t.start},
                     {"kind", name_of(t.kind)},
                     {"iterations", t.iterations},
                     {"ending", name_of(t.ending)},
                     {"stress", real64(t.stress)}});
  return a;
}

// The matrices hold floats and go through rows, where a non-finite cell becomes null; the stress
// values are doubles and go through real64. The per-point shares are null when their list is
// empty.
Json stress_json(const result::StressSolution& s) {
  return Json{{"transform", name_of(s.transform)},
              {"ties", name_of(s.ties)},
              {"iterations", s.iterations},
              {"iteration_limit", s.iteration_limit},
              {"ending", name_of(s.ending)},
              {"stress", real64(s.stress)},
              {"subject_stress", reals64(s.subject_stress)},
              {"kept", s.kept},
              {"near_best", s.near_best},
              {"starts", stress_starts_json(s.starts)},
              {"stimuli", rows(s.stimuli)},
              {"weights", rows(s.weights)},
              {"dissimilarities", rows(s.dissimilarities)},
              {"distances", rows(s.distances)},
              {"disparities", rows(s.disparities)},
              {"stress_per_point", shares_json(s.stress_per_point)}};
}

Json cross_validation_json(const result::ProblemResult& problem) {
  // As in split_half_json, the caller must have checked that the optional is set.
  const result::CrossValidation& c = *problem.cross_validation;
  Json dims = Json::array();
  // These errors are floats, unlike the doubles of the other diagnostics, hence real and reals
  // here.
  for (const result::CrossValidationDimension& d : c.dimensions)
    dims.push_back(Json{{"pass", pass_json_number(problem, d.DIM)},
                        {"DIM", d.DIM},
                        {"mean", real(d.mean)},
                        {"standard_error", real(d.standard_error)},
                        {"baseline", real(d.baseline)},
                        {"fold_errors", reals(d.fold_errors)}});
  return Json{{"folds", c.folds},
              {"seed", c.seed},
              {"transform", name_of(c.transform)},
              {"dimensions", std::move(dims)},
              {"chosen_dim", optional_int(c.chosen_dim)},
              {"structure", c.structure},
              {"refused", c.refused.empty() ? Json(nullptr) : Json(c.refused)}};
}

// Each of the three suggested dimensions may be missing on its own and is then null; the other
// fields are always written.
Json verdict_json(const result::DimensionVerdict& v) {
  return Json{{"DIM", v.DIM},
              {"structure", v.structure},
              {"basis", v.basis},
              {"agree", v.agree},
              {"cross_validation", optional_int(v.cross_validation)},
              {"split_half", optional_int(v.split_half)},
              {"core_consistency", optional_int(v.core_consistency)},
              {"text", v.text}};
}

// `number` counts from 1. The ordered Json keeps keys in the order of insertion, so the order of
// the assignments below is the order in the document. Each optional part has a branch that writes
// null, which keeps the set of keys the same for every pass.
Json pass_json(const result::PassResult& p, size_t number) {
  Json j = Json::object();
  j["pass"] = number;
  j["DIM"] = p.DIM;
  j["initial_stimuli"] = p.initial ? rows(*p.initial) : Json(nullptr);
  Json history = Json::array();
  for (const result::HistoryRow& h : p.history) {
    Json row = Json{{"iteration", h.iteration}};
    // update adds the keys of the fit to the row itself, so correlation, vaf and loss stand beside
    // "iteration" instead of in a nested object, and emit can print the row on one line.
    row.update(fit(h.fit));
    history.push_back(std::move(row));
  }
  j["history"] = std::move(history);
  j["termination"] = name_of(p.termination);
  // The final fit is independent of the solution below: either can be null while the other is
  // present.
  j["final"] = p.final_fit ? fit(*p.final_fit) : Json(nullptr);
  if (p.solution) {
    const result::Solution& s = *p.solution;
    j["solution"] = Json{{"weights", rows(s.weights)},
                         {"stimuli", rows(s.stimuli)},
                         {"subject_products", rows(s.subject_products)},
                         {"stimulus_products", rows(s.stimulus_products)},
                         {"variance", reals(s.variance)}};
  } else {
    j["solution"] = nullptr;
  }
  Json correlations = Json::array();
  // An empty correlation is kept as null so that the later subjects do not move up.
  for (const std::optional<float>& r : p.subject_correlations) correlations.push_back(r ? real(*r) : Json(nullptr));
  j["subject_correlations"] = std::move(correlations);
  Json pairs = Json::array();
  for (const result::DimensionPair& d : p.triple_products)
    pairs.push_back(Json{{"first", d.first},
                         {"second", d.second},
                         {"stimulus_congruence", real64(d.stimulus_congruence)},
                         {"weight_congruence", real64(d.weight_congruence)},
                         {"product", real64(d.product)},
                         {"degenerate", d.degenerate}});
  j["triple_products"] = std::move(pairs);
  j["core_consistency"] = real64(p.core_consistency);
  j["bootstrap"] = p.bootstrap ? bootstrap_json(*p.bootstrap) : Json(nullptr);
  j["distance_fit"] = p.distance_fit ? distance_fit_json(*p.distance_fit) : Json(nullptr);
  j["stress"] = p.stress ? stress_json(*p.stress) : Json(nullptr);
  // An empty reason is written as null, like an absent stress fit, so a reader can test both keys
  // in the same way.
  j["stress_refused"] = p.stress_refused.empty() ? Json(nullptr) : Json(p.stress_refused);
  j["stress_per_point"] = shares_json(p.stress_per_point);
  if (p.private_spaces) {
    const result::PrivateSpaces& q = *p.private_spaces;
    Json subjects = Json::array();
    // The nesting is subject, stimulus, dimension: element [k][i][t] of the array is q.at(k, i,
    // t), all three counted from 0.
    for (int32_t k = 0; k < q.subjects; ++k) {
      // The coordinates go through real64, so the rows() helper for float matrices is not used.
      // This local variable hides that function inside the loop.
      Json rows = Json::array();
      for (int32_t i = 0; i < q.stimuli; ++i) {
        Json row = Json::array();
        for (int32_t t = 0; t < q.dims; ++t) row.push_back(real64(q.at(k, i, t)));
        rows.push_back(std::move(row));
      }
      subjects.push_back(std::move(rows));
    }
    j["private_spaces"] = std::move(subjects);
  } else {
    j["private_spaces"] = nullptr;
  }
  j["property_fits"] = property_fits_json(p.property_fits);
  j["permutation"] = p.permutation ? permutation_json(*p.permutation) : Json(nullptr);
  j["target"] = p.target ? target_json(*p.target) : Json(nullptr);
  // Null and an empty array differ here: null means the model holds no list at all, an empty array
  // that the list is there but names no weight.
  if (p.weights_at_bound) {
    Json at = Json::array();
    for (const auto& [k, t] : *p.weights_at_bound) at.push_back(Json{{"subject", k}, {"dimension", t}});
    j["weights_at_bound"] = std::move(at);
  } else {
    j["weights_at_bound"] = nullptr;
  }
  return j;
}

// Turns one problem into an object, with each pass delegated to pass_json. The helpers that
// dereference an optional of the problem are called only behind the checks made here.
Json problem_json(const result::ProblemResult& p, size_t number) {
  const result::Parameters& q = p.parameters;
  Json j = Json::object();
  j["problem"] = number;
  // The first four parameters are always present; the others are optional in the model and become
  // null when not set.
  j["parameters"] = Json{{"MAXDIM", q.MAXDIM},
                         {"MINDIM", q.MINDIM},
                         {"NSUB", q.NSUB},
                         {"NSTIM", q.NSTIM},
                         {"ITMAX", optional_int(q.ITMAX)},
                         {"IRDATA", optional_int(q.IRDATA)},
                         {"IPUNCH", optional_int(q.IPUNCH)},
                         {"IPLOT", optional_int(q.IPLOT)},
                         {"IRN", optional_int(q.IRN)}};
  // Only the title goes through text(), which records its encoding; the messages below go in
  // directly, and emit replaces their malformed bytes.
  j["title"] = p.title ? text(*p.title) : Json(nullptr);
  j["sums_of_squares"] = p.sums_of_squares ? reals(*p.sums_of_squares) : Json(nullptr);
  j["messages"] = p.messages;
  j["warnings"] = p.warnings;
  Json passes = Json::array();
  // Vector index 0 is written as pass 1.
  for (size_t i = 0; i < p.passes.size(); ++i) passes.push_back(pass_json(p.passes[i], i + 1));
  j["passes"] = std::move(passes);
  j["starts"] = p.starts ? starts_json(*p.starts) : Json(nullptr);
  j["split_half"] = p.split_half ? split_half_json(p) : Json(nullptr);
  j["filled_cells"] = optional_int(p.filled_cells);
  j["cross_validation"] = p.cross_validation ? cross_validation_json(p) : Json(nullptr);
  j["verdict"] = p.verdict ? verdict_json(*p.verdict) : Json(nullptr);
  return j;
}

// Everything but arrays and objects counts as a scalar, including null and the binary values that
// carry doubles, so neither forces a container onto several lines.
bool scalar(const Json& j) { return !j.is_structured(); }

// Prints `j` at nesting depth `depth`: a container of scalars on one line,
// any other container one element a line.
void emit(const Json& j, int depth, std::string& out) {
  // A negative zero goes out as "-0.0": most JSON readers take "-0" for the
  // integer 0 and lose the sign.
  const auto number_text = [](const std::string& s) {
    // The formatters return an empty text for a value that is not finite, and an empty text would
    // break the JSON, so null takes its place. Only an exact "-0" is changed; "-0.5" passes as it
    // is.
    return s.empty() ? std::string("null") : s == "-0" ? std::string("-0.0") : s;
  };
  const auto scalar_text = [&number_text](const Json& v) {
    // Narrowing restores the float that real() widened: 0.1f is held as 0.10000000149011612 and
    // comes out as 0.1. Integers are not caught by this test and reach dump() below with all their
    // digits.
    if (v.is_number_float()) return number_text(format_real(static_cast<float>(v.get<double>())));
    if (v.is_binary()) {
      double d = 0.0;
      // Reads sizeof(double) bytes without looking at the length, so a binary value in the tree
      // must hold at least that many; real64 puts in exactly that number.
      std::memcpy(&d, v.get_binary().data(), sizeof d);
      return number_text(format_double(d));
    }
    // Strings, integers, booleans and null are left to the library. The replace handler writes
    // U+FFFD for malformed UTF-8, where the default would throw and lose the whole document;
    // `false` leaves non-ASCII characters unescaped.
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  if (scalar(j)) {
    out += scalar_text(j);
    return;
  }
  const bool object = j.is_object();
  if (j.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  // Looks at the direct children only, and for an object at its values. So [1, null, 3] stays on
  // one line, while [[1, 2], [3, 4]] puts each inner array on a line of its own.
  const bool flat = std::all_of(j.begin(), j.end(), scalar);
  // Elements stand two blanks deeper than their container: at depth 0 they are indented by 2 and
  // the closing bracket by 0, at depth 1 by 4 and 2.
  const std::string inner(static_cast<size_t>(depth + 1) * 2, ' ');
  out += object ? '{' : '[';
  bool first = true;
  for (auto it = j.begin(); it != j.end(); ++it) {
    // The comma is written before each element but the first, so none trails after the last. On
    // one line a blank follows it, otherwise a line break and the indent.
    if (!first) out += ',';
    first = false;
    if (flat) {
      if (it != j.begin()) out += ' ';
    } else {
      out += '\n';
      out += inner;
    }
    if (object) {
      // Going through the library quotes the key and escapes what JSON requires.
      out += Json(it.key()).dump();
      out += ": ";
    }
    // A nested container decides anew whether it fits on one line. The depth is passed on even
    // from a flat container, whose scalar children ignore it.
    emit(*it, depth + 1, out);
  }
  if (!flat) {
    out += '\n';
    out.append(static_cast<size_t>(depth) * 2, ' ');
  }
  out += object ? '}' : ']';
}

// Names by number: null where a number has no name.
Json names(const std::vector<std::string>& v) {
  // The name of number k must stay at index k - 1, so a gap is filled with null and not skipped.
  Json a = Json::array();
  for (const std::string& n : v) a.push_back(n.empty() ? Json(nullptr) : Json(n));
  return a;
}

}  // namespace

// Builds the whole tree in the order the keys are to appear, then prints it once with emit from
// depth 0. Nothing is written to disk here, so the text can also be used in memory.
std::string json_document(const result::RunResult& run) {
  Json doc = Json::object();
  doc["format"] = "talvoren-result";
  doc["version"] = kJsonVersion;
  doc["outcome"] = Json{{"status", name_of(run.outcome)},
                        {"message", run.message.empty() ? Json(nullptr) : Json(run.message)}};
  // Unlike the optional parts of a pass, "storage" is left out when the run has none. A storage
  // record without a capacity keeps the key, with null as its value.
  if (run.storage)
    doc["outcome"]["storage"] =
        Json{{"reals", run.storage->reals},
             {"capacity", run.storage->capacity ? Json(*run.storage->capacity) : Json(nullptr)}};
  Json warnings = Json::array();
  for (const result::Warning& w : run.warnings)
    warnings.push_back(Json{{"problem", w.problem}, {"kind", w.kind}, {"message", w.text}});
  doc["warnings"] = std::move(warnings);
  if (run.provenance) {
    const result::Provenance& p = *run.provenance;
    Json options = Json::object();
    // Each option keeps the JSON type of the alternative its variant holds, and the options come
    // out in the order of the list.
    for (const auto& [name, value] : p.options)
      options[name] = std::visit(
          [](const auto& v) -> Json {
            // std::monostate marks an option without a value. The test has to be made at compile
            // time, because Json cannot be built from a monostate and the other branch would not
            // compile for it.
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) return Json(nullptr);
            else return Json(v);
          },
          value);
    Json files = Json::array();
    for (const result::FileRead& f : p.files)
      files.push_back(Json{{"role", f.role}, {"file", f.file}, {"sha256", f.sha256 ? Json(*f.sha256) : Json(nullptr)}});
    // The whole provenance object is absent when the run carries none; within it, a file without a
    // checksum has null under "sha256".
    doc["provenance"] = Json{{"version", p.version},
                             {"deck", Json{{"file", p.deck}, {"sha256", p.sha256 ? Json(*p.sha256) : Json(nullptr)}}},
                             {"files", std::move(files)},
                             {"options", std::move(options)}};
  }
  // Both arrays are always written, empty if there are no names, whereas groups and title are
  // added below only when they hold something.
  doc["labels"] = Json{{"stimuli", names(run.labels.stimuli)}, {"subjects", names(run.labels.subjects)}};
  if (!run.labels.groups.empty()) doc["labels"]["groups"] = names(run.labels.groups);
  if (!run.labels.title.empty()) doc["labels"]["title"] = run.labels.title;
  Json problems = Json::array();
  // Problems are numbered from 1 in the order of the vector, like the passes within them.
  for (size_t i = 0; i < run.problems.size(); ++i) problems.push_back(problem_json(run.problems[i], i + 1));
  doc["problems"] = std::move(problems);
  std::string out;
  emit(doc, 0, out);
  // emit ends at the closing brace without a line break, so the final line feed is added here.
  out += '\n';
  return out;
}

void write_json(const result::RunResult& run, const std::string& path) {
  // The complete text is built before the file is touched, so an exception while building it
  // leaves an existing file at `path` unchanged. The last argument names the file in the message
  // of a WriteError.
  write_file_atomically(path, json_document(run), "the JSON result");
}

}  // namespace talvoren::writers
