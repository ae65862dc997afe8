// The Python module "talvoren": fit() and run_deck() of the library, with
// the matrices and the results as numpy float32 arrays. Bad input raises
// ValueError before anything is fitted; the fitting runs with the GIL
// released.
#include <pybind11/eval.h>
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <memory>
#include <thread>

#include "csvdeck/csvdeck.h"
#include "pool/pool.h"
#include "talvoren/talvoren.h"
#include "talvoren/writers.h"

namespace py = pybind11;

namespace talvoren::python {
namespace {

// Asked by the library on the thread that called it (the GIL released):
// at most every 50 ms it takes the GIL back and lets Python run its signal
// handlers (PyErr_CheckSignals); an exception they raise (KeyboardInterrupt
// for Ctrl-C) ends the run, and is raised to the caller once the library
// has returned, its result thrown away.
class PythonInterrupt {
 public:
  // The returned function holds a pointer to this object, so the object must outlive the run that
  // asks it; fit() and run_deck() keep it as a local until after the library has returned. Once an
  // exception is stored, later questions answer true at once, without reading the clock or taking
  // the GIL.
  talvoren::InterruptCheck check() {
    return [this] {
      if (raised_) return true;
      const auto now = std::chrono::steady_clock::now();
      // last_ begins at the object's construction, so a run of less than 50 ms does not wait for
      // the GIL at all on this account. Taking the GIL may mean waiting for another Python thread,
      // so the clock is tested first.
      if (now - last_ < std::chrono::milliseconds(50)) return false;
      last_ = now;
      py::gil_scoped_acquire locked;
      // The constructor of error_already_set fetches the pending Python error, which also clears
      // the interpreter's error indicator. That has to happen while `locked` lives: the library
      // goes on for a while without the GIL, and no error may be left pending behind it.
      if (PyErr_CheckSignals() != 0) raised_.emplace();  // takes the exception set
      return raised_.has_value();
    };
  }
  // Call it with the GIL held, after the block that released it has ended. It moves the exception
  // out of the object, so it is meant for one call per run, which is how fit() and run_deck() use
  // it.
  void raise_if_interrupted() {
    if (raised_) throw std::move(*raised_);
  }

 private:
  // The two fields have no lock. They rely on the question being asked on the thread that started
  // the run, and raise_if_interrupted() reads them on that same thread once the run has returned.
  std::optional<py::error_already_set> raised_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// ----------------------------------------------------------------- results

py::str latin1(const std::string& bytes) {
  // Latin-1 gives each byte from 0 to 255 the character of the same number, so bytes that are not
  // UTF-8 still decode, and encoding the str as Latin-1 gives the same bytes back. A null result
  // therefore points to a Python error such as a lack of memory, which is passed on.
  PyObject* s = PyUnicode_DecodeLatin1(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr);
  if (!s) throw py::error_already_set();
  // The decoder returns a new reference, which steal takes over. Borrowing it would add one more
  // count and leak the string.
  return py::reinterpret_steal<py::str>(s);
}

// Copies the matrix into memory owned by numpy, so the Python array stays valid after the
// library's result has gone. The copy goes row after row and relies on values holding rows * cols
// numbers: the array is sized by the two counts, the copy by values.size().
py::array_t<float> array(const result::Matrix& m) {
  py::array_t<float> a({static_cast<py::ssize_t>(m.rows), static_cast<py::ssize_t>(m.cols)});
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!m.values.empty()) std::memcpy(a.mutable_data(), m.values.data(), m.values.size() * sizeof(float));
  return a;
}

// The same copy for a one-dimensional result. maybe() picks this form or the matrix form by the
// type inside its optional, so both must keep the one name.
py::array_t<float> array(const std::vector<float>& v) {
  py::array_t<float> a(static_cast<py::ssize_t>(v.size()));
  if (!v.empty()) std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(float));
  return a;
}

// Makes a numpy scalar instead of a Python float: 0.1f as a Python float would show as
// 0.10000000149011612, while as a numpy float32 it shows as 0.1. The import is a lookup in
// Python's table of loaded modules after the first time.
py::object float32(float v) { return py::module_::import("numpy").attr("float32")(v); }

template <class T>
py::object maybe(const std::optional<T>& v) {
  // Both arms are spelled as py::object because the conditional operator needs one common type,
  // and array() and none() give different ones.
  return v ? py::object(array(*v)) : py::object(py::none());
}

// A numpy array of the given shape filled from `v` (v.size() is the
// product of the shape).
template <class T, class V>
py::array_t<T> shaped(std::vector<py::ssize_t> shape, const std::vector<V>& v) {
  // Filled number by number instead of with memcpy, because T and V may differ and because
  // std::vector<bool> packs its bits and has no array of bools to copy from. The order is C order:
  // for the shape (2, 3), v[4] lands in row 1, column 1, counted from 0. The loop runs over v, so
  // a v longer than the shape would write past the array.
  py::array_t<T> a(shape);
  T* out = a.mutable_data();
  for (size_t i = 0; i < v.size(); ++i) out[i] = static_cast<T>(v[i]);
  return a;
}

// An optional real as a float (NaN where empty), for an array of them.
template <class T>
double or_nan(const std::optional<T>& v) {
  // NaN holds the place of an absent value, so that position i of the array still belongs to item
  // i. Leaving the value out would shift those after it.
  return v ? static_cast<double>(*v) : NAN;
}

// The pairs t < u of `r` dimensions (from 1), in the result's order.
py::array_t<int32_t> pairs_of(const std::vector<std::pair<int32_t, int32_t>>& pairs) {
  std::vector<int32_t> flat;
  // Two numbers per pair: (1, 2), (1, 3) become 1, 2, 1, 3 and then the rows of an array of shape
  // (2, 2). An empty list gives the shape (0, 2), not None, so Python code can loop over it
  // without a test.
  for (const auto& [t, u] : pairs) flat.push_back(t), flat.push_back(u);
  return shaped<int32_t>({static_cast<py::ssize_t>(pairs.size()), 2}, flat);
}

// Turns the library's list of records into parallel arrays: position k of each array belongs to
// the same pair of dimensions. Pass makes one where a solution was reached; an empty list gives
// arrays of length 0.
struct TripleProducts {
  py::object pairs, stimulus_congruence, weight_congruence, product, degenerate;

  explicit TripleProducts(const std::vector<result::DimensionPair>& d) {
    const auto n = static_cast<py::ssize_t>(d.size());
    std::vector<std::pair<int32_t, int32_t>> p;
    std::vector<double> s, w, x;
    std::vector<bool> g;
    for (const result::DimensionPair& e : d) {
      p.emplace_back(e.first, e.second);
      s.push_back(e.stimulus_congruence), w.push_back(e.weight_congruence), x.push_back(e.product);
      g.push_back(e.degenerate);
    }
    pairs = pairs_of(p);
    stimulus_congruence = shaped<double>({n}, s);
    weight_congruence = shaped<double>({n}, w);
    product = shaped<double>({n}, x);
    degenerate = shaped<bool>({n}, g);
  }
};

// The bootstrap records laid out as arrays over stimuli, dimensions, planes and subjects. Apart
// from weight_resamples, the numbers are placed by their order in the library's lists and not by
// an index in the record, so a changed order there would put them under the wrong stimulus or
// dimension without an error.
struct Bootstrap {
  py::int_ seed;
  int32_t resamples = 0, fitted = 0;
  py::object stability, stimulus_lower, stimulus_upper, pairs, ellipse_mean, ellipse_covariance, ellipse_axes,
      ellipse_angle, weight_lower, weight_upper, weight_resamples;

  Bootstrap(const result::Bootstrap& b, int32_t nsub, int32_t nstim, int32_t dim)
      : seed(b.seed), resamples(b.resamples), fitted(b.fitted) {
    // These are None before the sizes are looked at, because the constructor returns early when
    // the sizes do not fit. A py::object that is never assigned holds a null pointer, which is not
    // Python's None.
    stability = stimulus_lower = stimulus_upper = pairs = ellipse_mean = ellipse_covariance = ellipse_axes =
        ellipse_angle = weight_lower = weight_upper = weight_resamples = py::none();
    const auto I = static_cast<py::ssize_t>(nstim), K = static_cast<py::ssize_t>(nsub),
               R = static_cast<py::ssize_t>(dim);
    std::vector<std::pair<int32_t, int32_t>> p;
    // Lists the planes: three dimensions give (1, 2), (1, 3), (2, 3), so P = 3, and one dimension
    // gives P = 0. The ellipse arrays have these planes as their second axis, so this order must
    // agree with the order in which b.ellipses runs within a stimulus.
    for (int32_t t = 1; t <= dim; ++t)
      for (int32_t u = t + 1; u <= dim; ++u) p.emplace_back(t, u);
    const auto P = static_cast<py::ssize_t>(p.size());
    pairs = pairs_of(p);
    // The summaries need two fitted resamples; their counts are checked so
    // that a change of the layout cannot be read wrongly.
    if (b.stability.size() != static_cast<size_t>(R) || b.stimuli.size() != static_cast<size_t>(I * R) ||
        b.ellipses.size() != static_cast<size_t>(I * P) || b.weights.size() != static_cast<size_t>(K * R))
      return;
    stability = shaped<double>({R}, b.stability);
    std::vector<double> lo, hi, mean, cov, axes, angle, wlo, whi;
    // Within a stimulus the records run dimension by dimension. With R = 3 the record at index 4
    // becomes row 1, column 1 of the array, counted from 0, since 4 = 1 * 3 + 1.
    for (const result::BootstrapStimulus& e : b.stimuli) lo.push_back(e.lower), hi.push_back(e.upper);
    for (const result::BootstrapEllipse& e : b.ellipses) {
      mean.insert(mean.end(), {e.mean_first, e.mean_second});
      // Writes the symmetric 2 x 2 matrix in full, with the covariance twice, since the array has
      // the shape (I, P, 2, 2) and needs four numbers per ellipse.
      cov.insert(cov.end(), {e.var_first, e.covariance, e.covariance, e.var_second});
      axes.insert(axes.end(), {e.semi_major, e.semi_minor});
      angle.push_back(e.angle);
    }
    std::vector<int32_t> held;
    for (const result::BootstrapWeight& e : b.weights) {
      wlo.push_back(or_nan(e.lower)), whi.push_back(or_nan(e.upper));
      // There are K * R records, but the number of resamples is wanted once per subject, so it is
      // taken at dimension 1: 8 records for 4 subjects in 2 dimensions leave 4 numbers. Without
      // the test shaped() would write more numbers than the array of length K has room for.
      if (e.dimension == 1) held.push_back(e.resamples);
    }
    stimulus_lower = shaped<double>({I, R}, lo);
    stimulus_upper = shaped<double>({I, R}, hi);
    ellipse_mean = shaped<double>({I, P, 2}, mean);
    ellipse_covariance = shaped<double>({I, P, 2, 2}, cov);
    ellipse_axes = shaped<double>({I, P, 2}, axes);
    ellipse_angle = shaped<double>({I, P}, angle);
    weight_lower = shaped<double>({K, R}, wlo);
    weight_upper = shaped<double>({K, R}, whi);
    weight_resamples = shaped<int32_t>({K}, held);
  }
};

// The starts as parallel arrays, with start s at position s - 1. The messages stay a list of
// strings of the same length, so an index found in one of the arrays also finds its message.
struct Starts {
  int32_t deck_irn = 0, kept = 0, near_best = 0;
  py::object irn, vaf, iterations, deck_start;
  std::vector<std::string> messages;

  explicit Starts(const result::Starts& s) : deck_irn(s.deck_irn), kept(s.kept), near_best(s.near_best) {
    const auto n = static_cast<py::ssize_t>(s.runs.size());
    std::vector<int32_t> i, it;
    std::vector<float> v;
    std::vector<bool> d;
    for (const result::StartRun& r : s.runs) {
      i.push_back(r.irn), it.push_back(r.iterations), d.push_back(r.deck_start);
      // A float widened to double by or_nan() and narrowed again is the same float, so the detour
      // changes no digit; it serves to put NaN where a start has no VAF.
      v.push_back(static_cast<float>(or_nan(r.vaf)));
      messages.push_back(r.message);
    }
    irn = shaped<int32_t>({n}, i);
    vaf = shaped<float>({n}, v);
    iterations = shaped<int32_t>({n}, it);
    deck_start = shaped<bool>({n}, d);
  }
};

// The three objects start as null pointers, not as None, so whoever fills this struct must assign
// them before it goes to Python. SplitHalf sets them for each pass it appends.
struct SplitHalfPass {
  int32_t dim = 0;
  py::object vaf_first, vaf_second, congruence;
};

struct SplitHalf {
  py::int_ seed;
  py::object first, second;
  py::list passes;

  explicit SplitHalf(const result::SplitHalf& h) : seed(h.seed) {
    first = shaped<int32_t>({static_cast<py::ssize_t>(h.first.size())}, h.first);
    second = shaped<int32_t>({static_cast<py::ssize_t>(h.second.size())}, h.second);
    for (const result::SplitHalfPass& p : h.passes) {
      SplitHalfPass q;
      q.dim = p.DIM;
      q.vaf_first = p.vaf_first ? float32(*p.vaf_first) : py::none();
      q.vaf_second = p.vaf_second ? float32(*p.vaf_second) : py::none();
      // An empty vector stands for "no congruence" in the library's result and becomes None rather
      // than an array of length 0, so Python code can tell it by a test for None.
      q.congruence = p.congruence.empty()
                         ? py::object(py::none())
                         : py::object(shaped<double>({static_cast<py::ssize_t>(p.congruence.size())}, p.congruence));
      // Appending casts q into a Python object of the class registered for SplitHalfPass, so that
      // registration must exist when a result is built. The move spares copies of the references q
      // holds.
      passes.append(std::move(q));
    }
  }
};

// One row per cross-validated number of dimensions. The vectors below are filled in the same turn
// of the loop, so index i means the same pass in dims, mean, standard_error, baseline and in the
// rows of fold_errors.
struct CrossValidation {
  int32_t folds = 0;
  py::int_ seed;
  std::string transform;
  py::object dims, mean, standard_error, baseline, fold_errors, chosen_dim;
  bool structure = true;
  std::string refused;

  explicit CrossValidation(const result::CrossValidation& c)
      : folds(c.folds), seed(c.seed), structure(c.structure), refused(c.refused) {
    transform = name_of(c.transform);
    const auto n = static_cast<py::ssize_t>(c.dimensions.size());
    std::vector<int32_t> d;
    std::vector<float> m, s, b, f;
    for (const result::CrossValidationDimension& e : c.dimensions) {
      d.push_back(e.DIM), m.push_back(e.mean), s.push_back(e.standard_error), b.push_back(e.baseline);
      // Pads the row with NaN up to the number of folds. The array has the shape (n, folds), so
      // each row must bring that many entries: with 5 folds and 3 errors given, two NaN follow.
      // Errors beyond the number of folds are left out.
      for (int32_t k = 0; k < c.folds; ++k)
        f.push_back(static_cast<size_t>(k) < e.fold_errors.size() ? e.fold_errors[static_cast<size_t>(k)] : NAN);
    }
    dims = shaped<int32_t>({n}, d);
    mean = shaped<float>({n}, m);
    standard_error = shaped<float>({n}, s);
    baseline = shaped<float>({n}, b);
    fold_errors = shaped<float>({n, static_cast<py::ssize_t>(c.folds)}, f);
    chosen_dim = c.chosen_dim ? py::object(py::int_(*c.chosen_dim)) : py::object(py::none());
  }
};

// The verdict on the number of dimensions.
struct Verdict {
  int32_t dims = 0;
  bool structure = true;
  std::string basis;
  bool agree = true;
  py::object cross_validation, split_half, core_consistency;
  std::string text;

  explicit Verdict(const result::DimensionVerdict& v)
      : dims(v.DIM), structure(v.structure), basis(v.basis), agree(v.agree), text(v.text) {
    // Keeps 0 apart from None: 0 is an answer that the evidence gave, None says that this evidence
    // was not computed. Python code should therefore test with `is None`, since both count as
    // false.
    const auto opt = [](const std::optional<int32_t>& n) { return n ? py::object(py::int_(*n)) : py::object(py::none()); };
    cross_validation = opt(v.cross_validation);
    split_half = opt(v.split_half);
    core_consistency = opt(v.core_consistency);
  }
};

// A doubt about a solution.
struct Warning {
  int32_t problem = 0;
  std::string kind, message;
  std::vector<std::string> rerun;

  explicit Warning(const result::Warning& w) : problem(w.problem), kind(w.kind), message(w.text), rerun(w.rerun) {}
};

// Copies the warnings in the library's order. A fit and a deck run both come through here, so
// their warnings look the same to Python; without a warning the list is empty, not None.
py::list warnings_of(const result::RunResult& r) {
  py::list out;
  for (const result::Warning& w : r.warnings) out.append(py::cast(Warning(w)));
  return out;
}

template <class T, class R>
py::object maybe_of(const std::optional<R>& v) {
  // Builds the Python-side struct T from the library's record R and casts the temporary into a
  // Python object. T has to be one of the types registered with py::class_, or the cast throws.
  return v ? py::cast(T(*v)) : py::object(py::none());
}

// One pass, every number as the report printed it from.
struct Pass {
  int32_t dim = 0;
  std::string termination;
  // A default-constructed py::object holds a null pointer, not None, so the constructor has to
  // give each of these members a value on every path. It does so by setting those that depend on
  // an optional part of the result to None first and replacing them when the part is there. A new
  // member needs the same care.
  py::object initial, history, iterations, vaf, correlation, loss;
  py::object weights, stimuli, subject_products, stimulus_products, variance, subject_correlations;
  // Starts as None here because the constructor assigns it only when there is a solution and the
  // library also gives the list of weights held at their bound.
  py::object weights_at_bound = py::none();
  py::object triple_products, core_consistency, bootstrap;
  py::object distance_fit, stress, stress_refused;
  py::object stress_per_point, private_spaces, property_fits, permutation, target;

  // Works through the pass in steps that do not depend on each other: the interpretation, the
  // distance fit, the stress fit, the history, the final fit, the solution, the subject
  // correlations. The values are copied, so p may go away afterwards. It creates Python objects
  // throughout, so the GIL must be held.
  explicit Pass(const result::PassResult& p) : dim(p.DIM), termination(name_of(p.termination)) {
    distance_fit = stress = stress_refused = py::none();
    interpretation(p);
    if (p.distance_fit) {
      const result::DistanceFit& f = *p.distance_fit;
      py::dict d;
      d["stress"] = float32(f.stress);
      d["correlation"] = f.correlation ? float32(*f.correlation) : py::object(py::none());
      d["subject_stress"] = array(f.subject_stress);
      // A subject without a correlation gets NaN at its own position, so entry k of the array
      // still belongs to subject k. A list with None in it could not become a float32 array.
      std::vector<float> r;
      for (const std::optional<float>& c : f.subject_correlations) r.push_back(c ? *c : NAN);
      d["subject_correlations"] = array(r);
      distance_fit = std::move(d);
    }
    // The stress fit stands beside the pass's own solution and does not replace it: the stimuli
    // and weights in this dict are the stress fit's, while those of the Pass come from p.solution.
    // The estimator of the Python part chooses between the two by its metric.
    if (p.stress) {
      const result::StressSolution& t = *p.stress;
      py::dict d;
      d["transform"] = name_of(t.transform);
      d["ties"] = name_of(t.ties);
      d["iterations"] = t.iterations;
      d["ending"] = name_of(t.ending);
      d["iteration_limit"] = t.iteration_limit;
      d["stress"] = py::float_(t.stress);
      // Given a pointer and no owner, pybind11 copies the doubles into a new numpy array, so the
      // array does not refer to the library's vector.
      d["subject_stress"] = py::array_t<double>(static_cast<py::ssize_t>(t.subject_stress.size()),
                                                t.subject_stress.data());
      d["kept"] = t.kept;
      d["near_best"] = t.near_best;
      py::list starts;
      for (const result::StressStart& r : t.starts) {
        py::dict e;
        e["start"] = r.start;
        e["kind"] = name_of(r.kind);
        e["iterations"] = r.iterations;
        e["ending"] = name_of(r.ending);
        e["stress"] = py::float_(r.stress);
        starts.append(std::move(e));
      }
      d["starts"] = std::move(starts);
      d["stimuli"] = array(t.stimuli);
      d["weights"] = array(t.weights);
      d["dissimilarities"] = array(t.dissimilarities);
      d["distances"] = array(t.distances);
      d["disparities"] = array(t.disparities);
      d["stress_per_point"] = shares(t.stress_per_point);
      stress = std::move(d);
    }
    // An empty text means that there was no refusal and leaves None. Python code can so tell a
    // stress fit that was not asked for, where both attributes are None, from one that was asked
    // for and not made.
    if (!p.stress_refused.empty()) stress_refused = py::str(p.stress_refused);
    initial = maybe(p.initial);
    // One row per history entry, with correlation, VAF and loss as its columns. The iteration
    // numbers are integers and go into an int32 array of the same length, so row r here belongs to
    // entry r there. An empty history gives the shape (0, 3).
    py::array_t<float> h({static_cast<py::ssize_t>(p.history.size()), py::ssize_t{3}});
    py::array_t<int32_t> it(static_cast<py::ssize_t>(p.history.size()));
    // These views write without a bounds test on each access, so the loop must keep to the sizes
    // just allocated. They point into h and `it`, which are moved into the members only after the
    // last write.
    auto hv = h.mutable_unchecked<2>();
    auto iv = it.mutable_unchecked<1>();
    for (size_t r = 0; r < p.history.size(); ++r) {
      const auto i = static_cast<py::ssize_t>(r);
      hv(i, 0) = p.history[r].fit.correlation;
      hv(i, 1) = p.history[r].fit.vaf;
      hv(i, 2) = p.history[r].fit.loss;
      iv(i) = p.history[r].iteration;
    }
    history = std::move(h);
    iterations = std::move(it);
    // The three numbers come from one optional record, so they are given together or are None
    // together.
    vaf = p.final_fit ? float32(p.final_fit->vaf) : py::none();
    correlation = p.final_fit ? float32(p.final_fit->correlation) : py::none();
    loss = p.final_fit ? float32(p.final_fit->loss) : py::none();
    // The default for a pass without a solution. The block below replaces them when there is one,
    // and bootstrap only if the solution also comes with a bootstrap.
    weights = stimuli = subject_products = stimulus_products = variance = py::none();
    triple_products = bootstrap = py::none();
    core_consistency = p.core_consistency ? py::object(py::float_(*p.core_consistency)) : py::object(py::none());
    // The parts of the solution come together: Python code that finds stimuli not None may rely on
    // the weights, the products, the variance and the triple products as well.
    if (p.solution) {
      weights = array(p.solution->weights);
      if (p.weights_at_bound) {
        std::vector<int32_t> at;
        // Each weight held at the bound gives a row (subject, dimension). A list that is present
        // but empty gives an array of shape (0, 2), while an absent list leaves None; the two
        // answers differ.
        for (const auto& [k, t] : *p.weights_at_bound) at.push_back(k), at.push_back(t);
        weights_at_bound = shaped<int32_t>({static_cast<py::ssize_t>(p.weights_at_bound->size()), 2}, at);
      }
      stimuli = array(p.solution->stimuli);
      subject_products = array(p.solution->subject_products);
      stimulus_products = array(p.solution->stimulus_products);
      variance = array(p.solution->variance);
      triple_products = py::cast(TripleProducts(p.triple_products));
      // Stands inside the solution's block because the sizes of the arrays are read from the
      // solution: the subjects from the rows of the weights, the stimuli from the rows of the
      // stimulus matrix. Bootstrap compares its lists with these sizes.
      if (p.bootstrap)
        bootstrap = py::cast(Bootstrap(*p.bootstrap, p.solution->weights.rows, p.solution->stimuli.rows, p.DIM));
    }
    subject_correlations = py::none();
    if (!p.subject_correlations.empty()) {
      std::vector<float> r;
      for (const std::optional<float>& c : p.subject_correlations) r.push_back(c ? *c : NAN);
      subject_correlations = array(r);
    }
  }

  // An empty vector means that there are no shares to give and becomes None. The same helper
  // serves the pass's distances and the stress fit's own list, so both follow one rule.
  static py::object shares(const std::vector<double>& v) {
    return v.empty() ? py::object(py::none()) : py::object(shaped<double>({static_cast<py::ssize_t>(v.size())}, v));
  }
  // Gives a Python float with the full double, where float32() would round it to single precision.
  // An absent value becomes None, not NaN, because it stands alone and has no place in an array to
  // hold.
  static py::object real64(const std::optional<double>& v) {
    return v ? py::object(py::float_(*v)) : py::object(py::none());
  }

  // The interpretation of the solution, as dicts and float64 arrays.
  void interpretation(const result::PassResult& p) {
    stress_per_point = shares(p.stress_per_point);
    private_spaces = permutation = target = py::none();
    if (p.private_spaces) {
      const result::PrivateSpaces& q = *p.private_spaces;
      // The values are read with the last index running fastest. With 4 stimuli in 2 dimensions,
      // subject 1, stimulus 2, dimension 1 (from 0) is values[1 * 8 + 2 * 2 + 1] = values[13].
      private_spaces = shaped<double>({q.subjects, q.stimuli, q.dims}, q.values);
    }
    py::list fits;
    // One dict per property, in the library's order. The list exists even when no property was
    // given; it is then empty, whereas the permutation test and the target are None when absent.
    for (const result::PropertyFit& f : p.property_fits) {
      py::dict d;
      d["name"] = f.name;
      d["stimuli"] = f.stimuli;
      d["correlation"] = real64(f.correlation);
      // The correlation decides for the vectors too: without one the property counts as not
      // fitted, and direction and weights become None whatever the vectors hold.
      d["direction"] = f.correlation ? py::object(shaped<double>({static_cast<py::ssize_t>(f.direction.size())}, f.direction))
                                     : py::object(py::none());
      d["weights"] = f.correlation ? py::object(shaped<double>({static_cast<py::ssize_t>(f.weights.size())}, f.weights))
                                   : py::object(py::none());
      d["intercept"] = real64(f.intercept);
      d["permutations"] = f.permutations;
      d["p_value"] = real64(f.p_value);
      fits.append(std::move(d));
    }
    property_fits = std::move(fits);
    if (p.permutation) {
      const result::PermutationTest& t = *p.permutation;
      py::dict d, q;
      d["statistic"] = t.statistic;
      d["seed"] = t.seed;
      d["permutations"] = t.permutations;
      d["fitted"] = t.fitted;
      d["observed"] = real64(t.observed);
      d["p_value"] = real64(t.p_value);
      // The keys are the probabilities as Python floats, so a lookup needs exactly the same
      // double. Two quantiles of equal probability would share a key, and the later one would
      // stay.
      for (const result::Quantile& x : t.quantiles) q[py::float_(x.probability)] = x.value;
      d["quantiles"] = std::move(q);
      permutation = std::move(d);
    }
    if (p.target) {
      const result::TargetFit& t = *p.target;
      py::dict d;
      std::vector<int32_t> dims, signs;
      std::vector<double> congruence;
      // The arrays need a number at each fitted dimension, so one without a match gets dimension 0
      // and sign 0, whatever t.sign holds there, and NaN where there is no congruence. Matched
      // dimensions count from 1, so a 0 cannot be taken for one. The two optionals are tested
      // apart from each other.
      for (size_t k = 0; k < t.dimension.size(); ++k) {
        dims.push_back(t.dimension[k] ? *t.dimension[k] : 0);
        signs.push_back(t.dimension[k] ? t.sign[k] : 0);
        congruence.push_back(t.congruence[k] ? *t.congruence[k] : NAN);
      }
      const auto n = static_cast<py::ssize_t>(dims.size());
      d["stimuli"] = t.stimuli;
      d["dimension"] = shaped<int32_t>({n}, dims);
      d["sign"] = shaped<int32_t>({n}, signs);
      d["congruence"] = shaped<double>({n}, congruence);
      d["overall"] = real64(t.overall);
      target = std::move(d);
    }
  }
};

py::list passes(const result::ProblemResult& problem) {
  py::list out;
  // The list keeps the library's order of the passes, and the Python part relies on it: to_frame()
  // without a dimension and the estimator both take passes[0].
  for (const result::PassResult& p : problem.passes) out.append(Pass(p));
  return out;
}

// Names as str: a labels file the command line reads may hold bytes that
// are not UTF-8 (Latin-1, say); each such byte becomes U+FFFD, as in the
// JSON document, instead of a UnicodeDecodeError.
py::list names_as_str(const std::vector<std::string>& names) {
  py::list out;
  for (const std::string& n : names) {
    // Unlike latin1(), this cannot be turned back: two different bad bytes both become the same
    // character. The names are meant for reading; the result files are written from the record and
    // not from these strings.
    PyObject* s = PyUnicode_DecodeUTF8(n.data(), static_cast<Py_ssize_t>(n.size()), "replace");
    if (!s) throw py::error_already_set();
    out.append(py::reinterpret_steal<py::object>(s));
  }
  return out;
}

py::dict labels(const result::Labels& l) {
  py::dict d;
  d["stimuli"] = names_as_str(l.stimuli);
  d["subjects"] = names_as_str(l.subjects);
  // Without groups the key is left out instead of being set to an empty list. The two other keys
  // are always there, though their lists may be empty, so Python code may index them but should
  // ask for "groups" with get(), as to_frame() does.
  if (!l.groups.empty()) d["groups"] = names_as_str(l.groups);
  return d;
}

struct Problem {
  py::dict parameters;
  py::object title, sums_of_squares;
  std::vector<std::string> messages;
  py::list passes;
  py::object starts, split_half, filled_cells, cross_validation, verdict;

  // python::passes is written with its namespace because the member named passes hides the
  // function inside the class. The members are initialised in the order of their declaration in
  // the struct, whatever order is written here.
  explicit Problem(const result::ProblemResult& p)
      : messages(p.messages), passes(python::passes(p)), starts(maybe_of<Starts>(p.starts)),
        split_half(maybe_of<SplitHalf>(p.split_half)),
        filled_cells(p.filled_cells ? py::object(py::int_(*p.filled_cells)) : py::object(py::none())),
        cross_validation(maybe_of<CrossValidation>(p.cross_validation)), verdict(maybe_of<Verdict>(p.verdict)) {
    // The parameters go into the dict one by one under their card names. A parameter added to the
    // library's struct appears in Python only once a line for it is added here.
    const result::Parameters& q = p.parameters;
    parameters["MAXDIM"] = q.MAXDIM;
    parameters["MINDIM"] = q.MINDIM;
    parameters["NSUB"] = q.NSUB;
    parameters["NSTIM"] = q.NSTIM;
    parameters["ITMAX"] = q.ITMAX;
    parameters["IRDATA"] = q.IRDATA;
    parameters["IPUNCH"] = q.IPUNCH;
    parameters["IPLOT"] = q.IPLOT;
    parameters["IRN"] = q.IRN;
    // The title goes through Latin-1 like the report, so that one byte stays one character and the
    // columns of the card can be counted in the str. Absent, it is None; a title of blanks stays a
    // str of blanks.
    title = p.title ? py::object(latin1(*p.title)) : py::object(py::none());
    sums_of_squares = maybe(p.sums_of_squares);
  }
};

// result_of() fills this struct by position, so a member added or moved here has to be added or
// moved there too. The lists are for reading: the write_ methods use the record, so a change that
// Python code makes to a list does not reach the files.
struct Result {
  std::string outcome, message;
  py::list problems;
  py::dict labels;
  py::list warnings;
  // The run's record, for its result files.
  std::shared_ptr<const result::RunResult> record;
};

// A result file written from the record; a failure raises OSError.
template <typename Write>
void write_record(const result::RunResult& record, const py::object& path, Write write) {
  try {
    // os.fspath turns a pathlib.Path or another os.PathLike into a plain path and raises TypeError
    // for an object that is no path. The GIL stays held during the write, so other Python threads
    // wait until the file is written.
    write(record, py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>());
  } catch (const talvoren::WriteError& e) {
    // Sets the Python error first and then throws error_already_set, which picks up the pending
    // error. This is the way to raise a Python exception type for which pybind11 has no ready C++
    // class. Other exceptions of the writer pass through unchanged.
    PyErr_SetString(PyExc_OSError, e.what());
    throw py::error_already_set();
  }
}

// Filled by position at the end of run_deck(), so the order of the members counts. Python sees it
// as a record that unpacks into report, punch and result.
struct DeckRun {
  py::str report, punch;
  std::string warning;
  Result result;
};

// What fit() returns for its single problem, without the level of problems that Result has. The
// optional parts start as None, so a run whose result holds no problem still gives Python a
// complete object; report and punch have no such default and are assigned in fit() in either case.
struct Fit {
  py::list passes;
  py::object starts = py::none(), split_half = py::none(), filled_cells = py::none(), cross_validation = py::none();
  py::object verdict = py::none();
  py::list warnings;
  py::object report, punch;
  std::string outcome, message;
  py::dict labels;
  // The run's record, for its result files.
  std::shared_ptr<const result::RunResult> record;
};

Result result_of(const result::RunResult& r) {
  // r is a const reference, so the whole record is copied into the shared pointer, which makes the
  // Result independent of the library's output. fit() owns its output and moves the record
  // instead.
  Result out{name_of(r.outcome), r.message, py::list(), labels(r.labels), warnings_of(r),
             std::make_shared<const result::RunResult>(r)};
  for (const result::ProblemResult& p : r.problems) out.problems.append(Problem(p));
  return out;
}

// ----------------------------------------------------------------- input

[[noreturn]] void bad(const std::string& message) { throw py::value_error(message); }

// Counts from 0, as the caller indexes the numpy array, so the place named in a message can be
// typed into Python as it stands.
std::string index(size_t k, size_t i, size_t j) {
  return "matrices[" + std::to_string(k) + ", " + std::to_string(i) + ", " + std::to_string(j) + "]";
}

// A float32 as numpy prints it: the shortest text that reads back as it.
std::string text(float v) { return py::str(float32(v)).cast<std::string>(); }

// The matrices as float32 in C order, checked: shape, finite, symmetric.
// As make-deck reads a matrix: the diagonal is no data but for covariances
// (`diagonal` false: whatever it holds, NaN too, counts as 0), and a pair
// given on one side of the diagonal only (NaN on the other) is that value,
// so that a triangle is a whole matrix; NaN on both sides is a missing cell.
std::vector<float> matrices_of(const py::object& matrices, bool diagonal, int32_t* nsub, int32_t* nstim) {
  // forcecast converts other number types to float32, and c_style makes the rows lie one after the
  // other, so a.data() can be read as one flat block. An array that already is float32 in C order
  // is not copied.
  py::array_t<float, py::array::c_style | py::array::forcecast> a;
  try {
    // ensure() gives an empty handle when the conversion fails and clears the Python error, so the
    // failure shows at the test of `a` below. The catch without a body leaves `a` empty as well,
    // which leads an exception to that same test: the caller gets one message in both cases.
    a = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(matrices);
  } catch (const py::error_already_set&) {
  }
  if (!a) bad("matrices must be an array of numbers of shape (subjects, stimuli, stimuli)");
  // The number of axes is tested first: shape(1) or shape(2) of an array with fewer axes would
  // throw pybind11's own index error instead of giving the message built here.
  if (a.ndim() != 3 || a.shape(1) != a.shape(2)) {
    std::string shape = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
      if (d > 0) shape += ", ";
      shape += std::to_string(a.shape(d));
    }
    // A shape with one axis is written as Python writes a tuple of one: "(5,)" and not "(5)".
    bad("matrices must have the shape (subjects, stimuli, stimuli), not " + shape + (a.ndim() == 1 ? ",)" : ")"));
  }
  constexpr int32_t most = result::DeckLimits::field_max;
  // Tested before the numbers are copied and before the counts are narrowed to int32_t at the end.
  // An array without any subject is refused here, so the code below may count on K >= 1.
  if (a.shape(0) < 1 || a.shape(0) > most)
    bad("there must be 1 to " + std::to_string(most) + " matrices, not " + std::to_string(a.shape(0)));
  if (a.shape(1) < 2 || a.shape(1) > most)
    bad("the matrices must have 2 to " + std::to_string(most) + " stimuli, not " + std::to_string(a.shape(1)));
  const auto K = static_cast<size_t>(a.shape(0)), n = static_cast<size_t>(a.shape(1));
  // Works on a copy: the conversion may have handed back the caller's own array, and filling in
  // the triangles there would change the caller's data.
  std::vector<float> m(a.data(), a.data() + K * n * n);
  for (size_t k = 0; k < K; ++k) {
    float* s = m.data() + k * n * n;
    for (size_t i = 0; i < n; ++i) {
      // Has to come before the test for finite numbers, which would otherwise refuse a NaN or an
      // infinity on a diagonal that is no data.
      if (!diagonal) s[i * n + i] = 0.0f;
      for (size_t j = 0; j < i; ++j) {
        // Completes a triangle from its other half. If (i, j) is NaN and (j, i) is 2.5, both end
        // as 2.5. At most one of the two lines copies for a pair: after the first one (i, j) is no
        // longer NaN, and with NaN on both sides neither condition holds. An infinity is copied
        // too and is then refused by the test for finite numbers.
        if (std::isnan(s[i * n + j]) && !std::isnan(s[j * n + i])) s[i * n + j] = s[j * n + i];
        if (std::isnan(s[j * n + i]) && !std::isnan(s[i * n + j])) s[j * n + i] = s[i * n + j];
      }
    }
    // NaN off the diagonal, on both sides of it, is a missing cell.
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j)
        if (!std::isfinite(s[i * n + j]) && !(i != j && std::isnan(s[i * n + j]) && std::isnan(s[j * n + i])))
          bad(index(k, i, j) + " is " + text(s[i * n + j]) + ", not a finite number" +
              (i == j ? " (the diagonal of covariances is data)" : ""));
    // Compares exactly, but after the conversion to float32: the doubles 1.0 and 1.00000001 have
    // become the same number and pass. A NaN at (i, j) can be skipped without a look at (j, i),
    // because the loop above lets NaN through only where both sides have it.
    for (size_t i = 0; i < n; ++i)
      for (size_t j = i + 1; j < n; ++j)
        if (!std::isnan(s[i * n + j]) && s[i * n + j] != s[j * n + i])
          bad("matrices[" + std::to_string(k) + "] is not symmetric: " + index(k, i, j) + " is " +
              text(s[i * n + j]) + " but " + index(k, j, i) + " is " + text(s[j * n + i]));
  }
  *nsub = static_cast<int32_t>(K);
  *nstim = static_cast<int32_t>(n);
  return m;
}

DataKind kind_of(const std::string& kind) {
  if (const std::optional<DataKind> k = parse_name<DataKind>(kind)) return *k;
  // The refusal lists the names that names_of() knows, so a kind added to the library appears in
  // the message without a change here.
  std::string names;
  for (const std::string& name : names_of<DataKind>()) names += (names.empty() ? "\"" : ", \"") + name + "\"";
  bad("kind must be one of " + names + ", not \"" + kind + "\"");
}

// An int (or numpy integer), not a bool, within +-1000000 (the callers
// check their own ranges).
int32_t integer(const py::handle& v, const char* what) {
  // Python's bool is a subclass of int and would pass as 0 or 1, so it is refused first.
  // PyIndex_Check accepts objects with __index__, numpy's integers among them, but no floats: 3.0
  // is refused, not rounded.
  if (py::isinstance<py::bool_>(v) || !PyIndex_Check(v.ptr())) bad(std::string(what) + " must be an integer");
  // PyNumber_Index may run Python code and gives a new reference, which steal takes over. Null
  // means that an exception is pending, and that one is passed on instead of a ValueError.
  const py::int_ i = py::reinterpret_steal<py::int_>(PyNumber_Index(v.ptr()));
  if (!i) throw py::error_already_set();
  int overflow = 0;
  // On overflow this call sets the flag and returns -1 without raising, so the flag has to be
  // tested besides the value: 10**30 would otherwise be taken for -1, which lies within the range.
  const long long x = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
  if (overflow != 0 || x < -1000000 || x > 1000000)
    bad(std::string(what) + " is out of range: " + py::cast<std::string>(py::str(static_cast<const py::object&>(i))));
  return static_cast<int32_t>(x);
}

// threads=None: the machine's cores that the process may run on, as on
// the command line.
int32_t threads_of(const py::object& threads) {
  // The clamp keeps the default within the 1 to 1024 that fit() and run_deck() accept, so a
  // machine with more processors does not fail on a number the caller never gave. A given number
  // is returned as it is, and the callers check its range. The load of the machine plays no part
  // here: this counts the affinity mask and does not ask free_processors().
  if (threads.is_none()) return static_cast<int32_t>(std::clamp<size_t>(system_processors().allowed.size(), 1, 1024));
  return integer(threads, "threads");
}

// An int (or numpy integer), not a bool, as a Python int.
py::int_ whole(const py::handle& v, const char* what) {
  // Returns the Python integer itself, of any size, because the callers differ in what they do
  // with it: count() narrows it to 32 bits, seed64() to 64 unsigned bits, and start_seed() reduces
  // it with Python's arithmetic.
  if (py::isinstance<py::bool_>(v) || !PyIndex_Check(v.ptr())) bad(std::string(what) + " must be an integer");
  const py::int_ i = py::reinterpret_steal<py::int_>(PyNumber_Index(v.ptr()));
  if (!i) throw py::error_already_set();
  return i;
}

// A count of the trust options, within int32 (the library says what is
// wrong with its value).
int32_t count(const py::handle& v, const char* what) {
  const py::int_ i = whole(v, what);
  int overflow = 0;
  const long long x = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
  // The comparison is made in long long, before the cast to 32 bits, which would cut a larger
  // number without a sign: 2^32 + 5 would become 5.
  if (overflow != 0 || x < INT32_MIN || x > INT32_MAX)
    bad(std::string(what) + " is out of range: " + py::cast<std::string>(py::str(static_cast<const py::object&>(i))));
  return static_cast<int32_t>(x);
}

// A resampling seed: 0 to 2^64 - 1.
uint64_t seed64(const py::handle& v, const std::string& name = "seed") {
  const py::int_ i = whole(v, name.c_str());
  // On failure this returns 2^64 - 1, which is also a valid seed, so the value cannot tell success
  // from failure and PyErr_Occurred() has to. Both -1 and 2**64 fail here.
  const unsigned long long x = PyLong_AsUnsignedLongLong(i.ptr());
  if (PyErr_Occurred()) {
    // The pending OverflowError is cleared before the message is built, because building it calls
    // str() on the number, and Python code must not be entered with an error set. The caller then
    // sees ValueError alone.
    PyErr_Clear();
    bad(name + " must be from 0 to 18446744073709551615, not " +
        py::cast<std::string>(py::str(static_cast<const py::object&>(i))));
  }
  return x;
}

// The seed of the random start, make-deck's and R's 123 by default. The
// generator takes 1 to 9999; any other integer n is mapped into that range
// as 1 + (n - 1) mod 9999 (0 is 9999, 10000 is 1, -1 is 9998), so that every
// integer gives a start, the same one every time.
constexpr int32_t kDefaultSeed = 123;

int32_t start_seed(const py::object& seed) {
  if (seed.is_none()) return kDefaultSeed;
  const py::int_ n = whole(seed, "seed");
  const py::int_ range(result::DeckLimits::field_max);
  // Python's % takes the sign of the divisor, so the remainder is never negative: for the seed -1,
  // (-1 - 1) mod 9999 = 9997, and 9997 + 1 = 9998. C++'s % would give -2 at that step. Working on
  // Python integers also allows a seed of any length; the result is small enough for the cast.
  const py::object mapped = (n - py::int_(1)).attr("__mod__")(range) + py::int_(1);
  return mapped.cast<int32_t>();
}

bool flag(const py::handle& v, const char* what) {
  // Takes Python's bool and numpy's and nothing else, so that split_half="no" or report=1 is
  // refused instead of counting as true.
  if (py::isinstance<py::bool_>(v) || py::isinstance(v, py::module_::import("numpy").attr("bool_")))
    return PyObject_IsTrue(v.ptr()) == 1;
  bad(std::string(what) + " must be True or False");
}

// The trust options, cross-validation and the weights' bound into `a`.
void trust_of(AnalysisOptions& a, const py::object& starts, const py::object& rational_start,
              const py::object& bootstrap, const py::object& split_half, const py::object& seed,
              const std::string& seed_name, const py::object& cv, const py::object& nonnegative_weights) {
  // Only the conversion is done here. The ranges of starts and bootstrap are not tested, so the
  // callers must hand the finished options to check_request() or check_options() before the run.
  a.trust.starts = count(starts, "starts");
  a.trust.rational_start = flag(rational_start, "rational_start");
  a.trust.bootstrap = count(bootstrap, "bootstrap");
  a.trust.split_half = flag(split_half, "split_half");
  // fit() calls this argument resample_seed and run_deck() calls it seed, so the caller passes in
  // the name that a message has to show.
  a.trust.seed = seed64(seed, seed_name);
  // None leaves a.cv.folds as the options type sets it. A number below 2 is refused at once, 0
  // included: None is the way to ask for no cross-validation.
  if (!cv.is_none()) {
    a.cv.folds = count(cv, "cv");
    if (a.cv.folds < 2) bad("cv must be 2 or more folds, or None, not " + std::to_string(a.cv.folds));
  }
  a.nonnegative_weights = flag(nonnegative_weights, "nonnegative_weights");
}

// properties: a dict {name: values per stimulus}; target: an array
// (stimuli, target dims). NaN (or None in a property) marks a missing value.
InterpretOptions interpret_of(const py::object& properties, const py::object& target, const py::object& permutations,
                              int32_t stimuli) {
  // stimuli is 0 when the number is not known, as in run_deck(), which reads its deck later. The
  // tests against it are then left out, and the properties need only agree with one another in
  // length.
  InterpretOptions o;
  o.permutations = count(permutations, "permutations");
  if (!properties.is_none()) {
    if (!py::isinstance<py::dict>(properties)) bad("properties must be a dict {name: values, one per stimulus}");
    const py::dict d = properties.cast<py::dict>();
    std::vector<std::vector<double>> columns;
    size_t rows = 0;
    for (const auto& [k, v] : d) {
      if (!py::isinstance<py::str>(k)) bad("properties: every name must be a str");
      o.properties.names.push_back(k.cast<std::string>());
      std::vector<double> c;
      try {
        // None becomes NaN, the mark of a missing value. A value that cannot be cast to double
        // ends in the message below, which finds the property's name at the back of the list
        // because it was pushed just before.
        for (const py::handle x : v) c.push_back(x.is_none() ? NAN : x.cast<double>());
      } catch (const py::cast_error&) {
        bad("properties[" + o.properties.names.back() + "] must be a sequence of numbers (None or NaN: missing)");
      }
      // The first property sets the length and the later ones have to match it, even where the
      // number of stimuli is unknown. When it is known, the first one is held to it as well.
      if (columns.empty()) rows = c.size();
      if (c.size() != rows || (stimuli > 0 && static_cast<int32_t>(c.size()) != stimuli))
        bad("properties[" + o.properties.names.back() + "] must have one value per stimulus (" +
            std::to_string(stimuli > 0 ? static_cast<size_t>(stimuli) : rows) + "), not " + std::to_string(c.size()));
      columns.push_back(std::move(c));
    }
    if (!columns.empty()) o.properties.rows = static_cast<int32_t>(rows);
    // Turns the columns into rows, because the values are stored stimulus by stimulus: {"a": [1,
    // 2], "b": [3, 4]} gives 1, 3, 2, 4 with rows = 2. The equal lengths tested above are what
    // makes c[i] valid in each column.
    for (size_t i = 0; i < rows; ++i)
      for (const std::vector<double>& c : columns) o.properties.values.push_back(c[i]);
  }
  if (!target.is_none()) {
    py::array_t<double, py::array::c_style | py::array::forcecast> a;
    try {
      a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(target);
    } catch (const py::error_already_set&) {
    }
    // The order of the tests matters: the shape is read only once the array is known to exist and
    // to have two axes. An array without columns is refused, since it holds no target dimension.
    if (!a || a.ndim() != 2 || (stimuli > 0 && a.shape(0) != stimuli) || a.shape(1) < 1)
      bad("target must be an array of numbers of shape (stimuli, target dimensions)");
    // The columns of an array have no names of their own, so they get numbers from 1: two columns
    // become "dimension 1" and "dimension 2".
    for (py::ssize_t t = 1; t <= a.shape(1); ++t) o.target.names.push_back("dimension " + std::to_string(t));
    o.target.rows = static_cast<int32_t>(a.shape(0));
    // c_style has made the array contiguous, so the size() numbers from data() on are its rows one
    // after the other. They are copied, and NaN is let through here as a missing value.
    o.target.values.assign(a.data(), a.data() + a.size());
  }
  return o;
}

void dims_of(const py::object& dims, FitRequest& q) {
  // One number asks for just that pass: dims=2 sets both the maximum and the minimum to 2. bool is
  // excluded, or True would ask for one dimension.
  if (PyIndex_Check(dims.ptr()) && !py::isinstance<py::bool_>(dims)) {
    q.max_dim = q.min_dim = integer(dims, "dims");
  } else if (py::isinstance<py::sequence>(dims) && !py::isinstance<py::str>(dims) && py::len(dims) == 2) {
    // The larger number comes first: (3, 1) asks for the passes of 3, 2 and 1 dimensions. The pair
    // (1, 3) is not turned round; it fails below because its minimum 3 is above its maximum 1.
    const py::sequence s = dims.cast<py::sequence>();
    q.max_dim = integer(s[0], "dims[0]");
    q.min_dim = integer(s[1], "dims[1]");
  } else {
    bad("dims must be (max, min) or one number of dimensions");
  }
  if (q.max_dim < 1 || q.max_dim > result::DeckLimits::max_dimensions)
    bad("dims: the maximum must be from 1 to " + std::to_string(result::DeckLimits::max_dimensions) + ", not " +
        std::to_string(q.max_dim));
  // Relies on the maximum having been tested just before, so that the message names a maximum that
  // is itself valid.
  if (q.min_dim < 1 || q.min_dim > q.max_dim)
    bad("dims: the minimum must be from 1 to the maximum " + std::to_string(q.max_dim) + ", not " +
        std::to_string(q.min_dim));
  // The stimuli span at most one dimension fewer than their number (a
  // request without matrices yet, make_deck's, is checked by make-deck).
  if (q.stimuli > 0 && q.max_dim >= q.stimuli)
    bad("dims: the maximum must be below the number of stimuli: " + std::to_string(q.stimuli) +
        " stimuli span at most " + std::to_string(q.stimuli - 1) + (q.stimuli == 2 ? " dimension" : " dimensions") +
        ", not " + std::to_string(q.max_dim));
}

// Reads q.stimuli and q.max_dim, so matrices_of() and dims_of() must have filled them before. The
// result has one column per dimension of the first pass, the one with the most dimensions.
result::Matrix start_of(const py::object& start, const FitRequest& q) {
  py::array_t<float, py::array::c_style | py::array::forcecast> a;
  try {
    a = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(start);
  } catch (const py::error_already_set&) {
  }
  if (!a) bad("start must be an array of numbers of shape (stimuli, dims[0])");
  if (a.ndim() != 2 || a.shape(0) != q.stimuli || a.shape(1) != q.max_dim)
    bad("start must have the shape (" + std::to_string(q.stimuli) + ", " + std::to_string(q.max_dim) +
        "): one row per stimulus, one column per dimension of the first pass");
  result::Matrix m(q.stimuli, q.max_dim);
  // The test of the shape above is what makes this copy fit: the array holds stimuli * max_dim
  // floats in C order, and the matrix is made with the same two counts.
  std::memcpy(m.values.data(), a.data(), m.values.size() * sizeof(float));
  // In contrast to the matrices, NaN is refused here too: a starting configuration has no missing
  // cells. The test runs on the float32 values, so a double too large for float32 is caught as an
  // infinity.
  for (int32_t i = 0; i < m.rows; ++i)
    for (int32_t t = 0; t < m.cols; ++t)
      if (!std::isfinite(m.at(i, t)))
        bad("start[" + std::to_string(i) + ", " + std::to_string(t) + "] is " + text(m.at(i, t)) +
            ", not a finite number");
  return m;
}

std::vector<std::string> names(const py::handle& v, const char* what, int32_t count) {
  // A str is itself a sequence, so "abc" would count as the three names a, b and c. It is
  // therefore refused before the test for a sequence.
  if (py::isinstance<py::str>(v) || !py::isinstance<py::sequence>(v))
    bad(std::string(what) + " must be a sequence of names");
  std::vector<std::string> out;
  for (const py::handle& x : v.cast<py::sequence>()) {
    if (!py::isinstance<py::str>(x)) bad(std::string(what) + " must hold strings");
    // A str that UTF-8 cannot encode (a lone surrogate, as os.fsdecode makes
    // of bytes that are not UTF-8) is named, not a failed cast.
    Py_ssize_t size = 0;
    // The pointer belongs to the str object, so the bytes are copied into `out` in the same turn
    // of the loop. They are copied by length, so a zero byte inside a name does not cut it short.
    const char* utf8 = PyUnicode_AsUTF8AndSize(x.ptr(), &size);
    if (!utf8) {
      // The error left by the failed encoding has to be cleared before the ValueError is thrown in
      // its place. out.size() is the index, from 0, of the name being read, since the names before
      // it have been added.
      PyErr_Clear();
      bad(std::string(what) + "[" + std::to_string(out.size()) +
          "] is not text UTF-8 can hold (a lone surrogate, such as os.fsdecode makes of bytes that are not UTF-8)");
    }
    out.emplace_back(utf8, static_cast<size_t>(size));
  }
  // Names belong to subjects or stimuli by position, so a list that is too short or too long is
  // refused; it would be unclear which ones were meant.
  if (out.size() != static_cast<size_t>(count))
    bad(std::string(what) + " must name all " + std::to_string(count) + ", not " + std::to_string(out.size()));
  return out;
}

result::Labels labels_of(const py::object& labels, const FitRequest& q) {
  result::Labels l;
  if (labels.is_none()) return l;
  if (py::isinstance<py::dict>(labels)) {
    const py::dict d = labels.cast<py::dict>();
    // Each key may be left out, and its list then stays empty. "groups" is measured against the
    // subjects, not the stimuli. An unknown key is refused, so a misspelt "stimulus" does not lose
    // the names without a word.
    for (const auto& [key, value] : d) {
      const std::string k = py::str(key);
      if (k == "stimuli")
        l.stimuli = names(value, "labels[\"stimuli\"]", q.stimuli);
      else if (k == "subjects")
        l.subjects = names(value, "labels[\"subjects\"]", q.subjects);
      else if (k == "groups")
        l.groups = names(value, "labels[\"groups\"]", q.subjects);  // "" for a subject in no group
      else
        bad("labels may name \"stimuli\", \"subjects\" and \"groups\", not \"" + k + "\"");
    }
  } else {
    // A plain sequence stands for the names of the stimuli; subjects and groups then stay empty
    // and can be given only in the form of a dict.
    l.stimuli = names(labels, "labels", q.stimuli);
  }
  return l;
}

// The weights= mask: 0 (missing) or 1 (present) per cell, shape (subjects,
// stimuli, stimuli).
std::vector<uint8_t> weights_of(const py::object& weights, int32_t nsub, int32_t nstim) {
  py::array_t<double, py::array::c_style | py::array::forcecast> a;
  try {
    a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(weights);
  } catch (const py::error_already_set&) {
  }
  // The shape must be that of the matrices because cell c of the mask belongs to number c of the
  // matrices. nsub and nstim therefore have to come from matrices_of(), which runs first. A mask
  // for one subject is not spread over the others.
  if (!a || a.ndim() != 3 || a.shape(0) != nsub || a.shape(1) != nstim || a.shape(2) != nstim)
    bad("weights must be an array of 0 and 1 of the matrices' shape (" + std::to_string(nsub) + ", " +
        std::to_string(nstim) + ", " + std::to_string(nstim) + ")");
  std::vector<uint8_t> out(static_cast<size_t>(a.size()));
  for (size_t c = 0; c < out.size(); ++c) {
    const double v = a.data()[c];
    // 0.5 is refused and not rounded: despite its name the argument marks cells as missing or
    // present and does not weigh them. NaN is unequal to both numbers and so is refused as well.
    if (v != 0.0 && v != 1.0) bad("weights must hold 0 (missing) or 1 (present), not " + std::to_string(v));
    out[c] = v != 0.0 ? 1 : 0;
  }
  return out;
}

// "a", "b" or "c": the names of an enum as a message lists them.
template <typename E>
std::string choices() {
  const std::vector<std::string> all = names_of<E>();
  // The text before name i is nothing for the first, " or " for the last and ", " for those
  // between, so a list of two has no comma: "a" or "b".
  std::string text;
  for (size_t i = 0; i < all.size(); ++i)
    text += (i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + ("\"" + all[i] + "\"");
  return text;
}

template <typename E>
E named(const std::string& name, const char* what) {
  // The common reader for enum arguments. An unknown name is answered with the enum's own names
  // from choices(), so the message cannot fall behind the library; bad() does not return, so no
  // value is needed after it.
  if (const std::optional<E> e = parse_name<E>(name)) return *e;
  bad(std::string(what) + " must be " + choices<E>() + ", not \"" + name + "\"");
}

StressOptions stress_of(const std::string& fit_kind, const std::string& transform, const std::string& ties,
                        const py::object& criterion, const py::object& iterations) {
  // The settings are read and checked whatever fit_kind is, because cross-validation uses the
  // stress fit too. A wrong name for transform is therefore refused even under fit="als". Whether
  // the settings have any use is decided afterwards, in unused_stress_settings().
  StressOptions s;
  if (fit_kind != "als" && fit_kind != "stress") bad("fit must be \"als\" or \"stress\", not \"" + fit_kind + "\"");
  s.fit = fit_kind == "stress";
  s.transform = named<result::StressTransform>(transform, "transform");
  s.ties = named<result::StressTies>(ties, "ties");
  // Only converted here, without a test of its range. max_iterations next to it goes through
  // integer() and so is held to whole numbers up to 1000000.
  s.criterion = criterion.cast<double>();
  s.max_iterations = integer(iterations, "stress_iterations");
  return s;
}

// ----------------------------------------------------------------- calls

// Settings of the stress fit that nothing runs would change nothing.
void unused_stress_settings(const AnalysisOptions& a) {
  if (stress_settings_unused(a))
    bad("transform, ties, stress_criterion and stress_iterations set the stress fit, which runs with "
        "fit=\"stress\" or cv only");
}

// The most threads a fit may use, as on the command line.
constexpr int32_t kMaxThreads = 1024;

// The most a deck read from a file may hold, and the longest line in it:
// the command line's bounds, so that a device such as /dev/zero ends in a
// clear error instead of filling the memory.
constexpr size_t kMaxDeckBytes = size_t{1} << 30;
constexpr size_t kMaxDeckLine = size_t{1} << 20;

// A run that ran out of memory raises MemoryError, as an allocation of the
// bindings does.
void raise_if_out_of_memory(const Output& out) {
  // The library reports a lack of memory as a Fatal outcome with this text, so the text is
  // compared and has to stay equal to the library's. pybind11 turns std::bad_alloc into
  // MemoryError. fit() must call this before it turns the other fatal outcomes into RuntimeError.
  if (out.result.outcome == result::Outcome::Fatal && out.result.message == "out of memory") throw std::bad_alloc();
}

// A stress fit stopped by its iteration limit: a RuntimeWarning saying what
// to call instead.
void warn_stress_limit(const result::ProblemResult& p, int32_t limit) {
  for (const result::PassResult& pass : p.passes) {
    if (!pass.stress || pass.stress->ending != result::StressEnding::IterationLimit) continue;
    // Suggests ten times the limit that was used, or the default limit where that is larger: a
    // limit of 50 gives 500 or the default. The product is formed in 64 bits, so it cannot
    // overflow on the way.
    const int64_t more = std::min<int64_t>(std::max<int64_t>(int64_t{10} * limit, StressOptions{}.max_iterations), 2000000000);
    const std::string text = "the stress fit of the " + std::to_string(pass.DIM) +
                             "-dimensional solution stopped at its limit of " + std::to_string(limit) +
                             " iterations before its criterion was met; it has not converged; call fit(..., "
                             "stress_iterations=" + std::to_string(more) + ") with the same arguments";
    // A warnings filter in the caller's program may turn the warning into an exception.
    // PyErr_WarnEx then returns nonzero with the error pending, and it has to be thrown on;
    // continuing would run Python code with an error set.
    if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) != 0) throw py::error_already_set();
    // One warning is enough for a call, since the limit to raise is shared by the passes; it names
    // the first pass that reached the limit.
    return;
  }
}

// Turns the arguments into a FitRequest, runs the library without the GIL and builds Python
// objects from its result. The order of the steps counts: matrices_of() sets the numbers of
// subjects and stimuli that weights_of(), dims_of(), interpret_of(), start_of() and labels_of()
// compare with, and start_of() also needs the dimensions.
Fit fit(const py::object& matrices, const std::string& kind, const py::object& dims, const py::object& max_iter,
        const py::object& seed, const py::object& start, const py::object& labels, const py::object& report_flag,
        const py::object& punch, const py::object& plot_flag, const std::string& title, const py::object& threads,
        const py::object& starts, const py::object& bootstrap, const py::object& split_half,
        const py::object& resample_seed, const py::object& weights, const std::string& fit_kind,
        const std::string& transform, const std::string& ties, const py::object& stress_criterion,
        const py::object& stress_iterations, const py::object& cv, const py::object& nonnegative_weights,
        const py::object& properties, const py::object& target, const py::object& permutations,
        const py::object& rational_start) {
  // Flags as objects, checked here: a parameter that pybind11 converts would
  // send a call with numpy's bool to the catch-all overload.
  const bool report = flag(report_flag, "report"), plot = flag(plot_flag, "plot");
  FitRequest q;
  q.kind = kind_of(kind);
  // For these two kinds matrices_of() keeps the diagonal and demands finite numbers there; for the
  // others it sets the diagonal to 0.
  const bool diagonal = q.kind == DataKind::covariances || q.kind == DataKind::normalized_covariances;
  const std::vector<float> m = matrices_of(matrices, diagonal, &q.subjects, &q.stimuli);
  q.matrices = m;
  // Declared outside the `if`, beside m, so that the numbers stay alive until the run has
  // returned, whether the request copies them or refers to them.
  std::vector<uint8_t> present;
  if (!weights.is_none()) {
    present = weights_of(weights, q.subjects, q.stimuli);
    q.present = present;
  }
  q.analysis.stress = stress_of(fit_kind, transform, ties, stress_criterion, stress_iterations);
  // Stands after matrices_of(), so that the number of stimuli is known and dims=3 with 3 stimuli
  // is refused here, and before start_of(), which compares its columns with q.max_dim.
  dims_of(dims, q);
  q.max_iter = integer(max_iter, "max_iter");  // its range is the library's to check
  // The resampling's own seed, as in C++: the start's seed has nothing to do with it.
  trust_of(q.analysis, starts, rational_start, bootstrap, split_half, resample_seed, "resample_seed", cv,
           nonnegative_weights);
  // Has its own path, apart from the resampling's: any integer is mapped into the generator's
  // range here, while seed64() refuses a number outside its range. Changing `seed` leaves the
  // resamples' seed alone.
  q.seed = start_seed(seed);
  q.analysis.interpret = interpret_of(properties, target, permutations, q.stimuli);
  // Needs stress_of() and trust_of() to have run, since whether the settings have a use depends on
  // the fit asked for and on the folds.
  unused_stress_settings(q.analysis);
  // Without a start q.start is not touched, and the seed decides. With one, its shape is measured
  // against the sizes already in q.
  if (!start.is_none()) q.start = start_of(start, q);
  q.labels = labels_of(labels, q);
  q.want_report = report;
  // None leaves q.punch as the request type sets it. 0 is a real choice and differs from None:
  // further down the argument itself, not the number, decides whether the caller gets the punch
  // text.
  if (!punch.is_none()) {
    q.punch = integer(punch, "punch");
    if (q.punch < 0 || q.punch > result::DeckLimits::field_max)
      bad("punch must be from 0 to " + std::to_string(result::DeckLimits::field_max) + " (IPUNCH), or None, not " +
          std::to_string(q.punch));
  }
  // plot=True is the number 0 and plot=False is -1, so the value must not be read as a truth
  // value.
  q.plot = plot ? 0 : -1;
  q.title = title;
  q.threads = threads_of(threads);
  if (q.threads < 1 || q.threads > kMaxThreads)
    bad("threads must be from 1 to " + std::to_string(kMaxThreads) + ", not " + std::to_string(q.threads));
  // Comes last because it judges the finished request. It answers with a text instead of throwing,
  // and an empty text means that it found no reason to refuse.
  if (const std::string why = check_request(q); !why.empty()) bad(why);

  Output out;
  PythonInterrupt interrupt;
  q.interrupted = interrupt.check();
  {
    // No Python object may be touched in this block, since other Python threads may run meanwhile;
    // the question of PythonInterrupt takes the GIL back by itself. The GIL returns at the closing
    // brace, also when the library throws, so the code after it may use Python again.
    py::gil_scoped_release unlocked;
    out = talvoren::fit(q);
  }
  // The order of the tests decides what the caller sees: a KeyboardInterrupt first, then
  // MemoryError, then RuntimeError for another fatal end. An outcome that is not fatal raises
  // nothing here; its name and message are kept in the Fit.
  interrupt.raise_if_interrupted();
  raise_if_out_of_memory(out);
  if (out.result.outcome == result::Outcome::Fatal) throw std::runtime_error(out.result.message);
  Fit f;
  f.filled_cells = py::none();
  // Only the first problem is read, as a request describes one. If the result holds none, f keeps
  // its empty list of passes and the None of its other members.
  if (!out.result.problems.empty()) {
    const result::ProblemResult& p = out.result.problems.front();
    warn_stress_limit(p, q.analysis.stress.max_iterations);
    f.passes = passes(p);
    if (p.filled_cells) f.filled_cells = py::int_(*p.filled_cells);
    f.starts = maybe_of<Starts>(p.starts);
    f.split_half = maybe_of<SplitHalf>(p.split_half);
    f.cross_validation = maybe_of<CrossValidation>(p.cross_validation);
    f.verdict = maybe_of<Verdict>(p.verdict);
  }
  f.warnings = warnings_of(out.result);
  // The argument decides, not the text: a report that was asked for and is empty comes back as "",
  // and None means that it was not asked for. The punch follows the same rule.
  f.report = report ? py::object(latin1(out.report)) : py::object(py::none());
  f.punch = punch.is_none() ? py::object(py::none()) : py::object(latin1(out.punch));
  f.outcome = name_of(out.result.outcome);
  f.message = out.result.message;
  // Written with its namespace because the parameter `labels` hides the function of that name.
  f.labels = python::labels(out.result.labels);
  // Moves the record away, so it has to stay the last use of out.result; the lines above still
  // read from it. Copies of the Fit then share this one record through the pointer.
  f.record = std::make_shared<const result::RunResult>(std::move(out.result));
  return f;
}

std::string deck_bytes(const py::object& deck) {
  // Bytes are the deck itself and are passed on unchanged. A path given as bytes is therefore not
  // recognised: it would be run as a deck.
  if (py::isinstance<py::bytes>(deck)) return deck.cast<std::string>();
  const py::object os = py::module_::import("os");
  bool path = py::isinstance(deck, os.attr("PathLike"));
  if (py::isinstance<py::str>(deck)) {
    const std::string s = deck.cast<std::string>();
    // A line end tells text from a path: "a\nb" is a deck, "deck.txt" a file. A deck of one line
    // without a line end is so looked up as a file. Text is passed on as UTF-8, which makes one
    // character outside ASCII several columns.
    if (s.find_first_of("\r\n") != std::string::npos) return s;
    path = true;
  }
  if (!path) throw py::type_error("run_deck() takes a path, the deck's text or its bytes");
  // Serves the messages alone; open() below gets the caller's object unchanged.
  const std::string name = py::module_::import("os").attr("fsdecode")(deck).cast<std::string>();
  const py::object file = py::module_::import("builtins").attr("open")(deck, "rb");
  std::string bytes;
  size_t line = 0;
  try {
    for (;;) {
      // Reads pieces of 65536 bytes so that the limits act while reading: a file without an end
      // stops at the piece that goes over a limit.
      const py::bytes chunk = file.attr("read")(1 << 16);
      // A view into the chunk without a copy. It is valid as long as `chunk` lives, that is, to
      // the end of this turn of the loop, and the bytes are appended before that.
      const std::string_view v(PyBytes_AS_STRING(chunk.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(chunk.ptr())));
      if (v.empty()) break;
      // Tested before the append, so `bytes` never grows beyond kMaxDeckBytes. A deck of exactly
      // that size passes. The message gives 2^30 >> 20 = 1024 MiB.
      if (bytes.size() + v.size() > kMaxDeckBytes)
        bad("the deck \"" + name + "\" holds more than " + std::to_string(kMaxDeckBytes >> 20) + " MiB");
      for (const char c : v) {
        // Counts the characters since the last line end. The count is kept from one piece to the
        // next, so a line split over two reads is still measured as one. CR and LF both set it
        // back to 0, so the three usual kinds of line end all work.
        line = c == '\n' || c == '\r' ? 0 : line + 1;
        if (line > kMaxDeckLine)
          bad("the deck \"" + name + "\" has a line longer than " + std::to_string(kMaxDeckLine) +
              " columns; it is no card deck");
      }
      bytes.append(v);
    }
  } catch (...) {
    // Closes the file when a limit or a read fails and then passes the same exception on. The
    // normal path closes it below the loop, so the file is closed on either way out.
    file.attr("close")();
    throw;
  }
  file.attr("close")();
  return bytes;
}

// The labels file beside a deck given by its path (DECK.labels.csv), as the
// command line reads it; none for a deck given as text or bytes.
std::optional<result::Labels> labels_beside(const py::object& deck) {
  // These tests must stay in step with those of deck_bytes(): text that one function takes for a
  // deck must not be taken for a path by the other, or the deck's text would be looked up as a
  // file name.
  if (py::isinstance<py::bytes>(deck)) return std::nullopt;
  if (py::isinstance<py::str>(deck) && deck.cast<std::string>().find_first_of("\r\n") != std::string::npos)
    return std::nullopt;
  const std::string path = py::str(py::module_::import("os").attr("fspath")(deck)).cast<std::string>();
  const std::string beside = csvdeck::labels_path(path);
  // No such file is the normal case and simply means no labels. A file that is there but cannot be
  // read as labels raises ValueError instead, so its names are not dropped without a word.
  if (!py::module_::import("os").attr("path").attr("isfile")(beside).cast<bool>()) return std::nullopt;
  try {
    return csvdeck::read_labels(beside);
  } catch (const csvdeck::Error& e) {
    bad(e.what());
  }
}


// Checks the options, reads the deck, runs it and builds the result, so a wrong option is reported
// before the file is opened. Unlike in fit(), a fatal outcome by itself raises nothing here, a
// lack of memory apart: the DeckRun comes back with the output so far, and result.outcome tells
// how the run ended.
DeckRun run_deck(const py::object& deck, const py::object& matrices, const py::object& capacity,
                 const py::object& threads, const py::object& starts, const py::object& bootstrap,
                 const py::object& seed, const py::object& split_half, const std::string& fit_kind,
                 const std::string& transform, const std::string& ties, const py::object& stress_criterion,
                 const py::object& stress_iterations, const py::object& cv, const py::object& nonnegative_weights,
                 const py::object& properties, const py::object& target, const py::object& permutations,
                 const py::object& rational_start) {
  DeckOptions options;
  // The 0 stands for a number of stimuli that is not known yet, as the deck has not been read. The
  // lengths of the properties and the rows of the target are therefore not compared with NSTIM
  // here.
  options.analysis.interpret = interpret_of(properties, target, permutations, 0);
  trust_of(options.analysis, starts, rational_start, bootstrap, split_half, seed, "seed", cv, nonnegative_weights);
  options.analysis.stress = stress_of(fit_kind, transform, ties, stress_criterion, stress_iterations);
  unused_stress_settings(options.analysis);
  if (const std::string why = check_options(options); !why.empty()) bad(why);
  if (!capacity.is_none()) {
    // Any size of the work array a 32-bit count holds, as in the library.
    const int32_t c = count(capacity, "capacity");
    // Tested apart from count(), which lets any 32-bit number through, negative ones too. None is
    // a separate answer, handled in the other branch, and does not mean 0.
    if (c < 0) bad("capacity must be 0 or more, or None, not " + std::to_string(c));
    options.capacity = c;
  } else {
    options.capacity = std::nullopt;
  }
  options.threads = threads_of(threads);
  if (options.threads < 1 || options.threads > kMaxThreads)
    bad("threads must be from 1 to " + std::to_string(kMaxThreads) + ", not " + std::to_string(options.threads));
  const std::string bytes = deck_bytes(deck);
  // Read before the run, so that a faulty labels file is reported early. Whether the names fit the
  // problems can be tested only after the run, when the sizes from the deck are known.
  const std::optional<result::Labels> names = labels_beside(deck);
  // The exception the matrices function raised, if it did.
  const auto raised = std::make_shared<std::optional<py::error_already_set>>();
  if (!matrices.is_none()) {
    // Tested here so that a wrong argument is refused before the run and not at the first matrix
    // the deck asks for.
    if (!PyCallable_Check(matrices.ptr())) bad("matrices must be a function of (k, nstim), or None");
    // Called with the GIL released by the run: it takes the GIL back, and a
    // Python error becomes the failure of the provider.
    options.matrices = [matrices, raised](std::span<float> S, int32_t nstim, int32_t k) {
      py::gil_scoped_acquire locked;
      try {
        const py::object got = matrices(k, nstim);
        const auto a = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(got);
        // This is a C++ exception, so it passes the catch below, which takes Python errors alone,
        // and reaches the library with nothing kept in `raised`. The run's outcome then has to
        // tell of it, while an exception of the function itself is raised again to the caller.
        if (!a || a.ndim() != 2 || a.shape(0) != nstim || a.shape(1) != nstim)
          throw std::runtime_error("it must give an array of shape (" + std::to_string(nstim) + ", " +
                                   std::to_string(nstim) + ")");
        const auto n = static_cast<size_t>(nstim);
        const float* v = a.data();
        // Row i and column j of the array is S(i + 1, j + 1), stored by columns.
        for (size_t i = 0; i < n; ++i)
          for (size_t j = 0; j < n; ++j) S[j * n + i] = v[i * n + j];
      } catch (py::error_already_set& e) {
        // Kept to be raised to the caller unchanged once the run is over
        // (a KeyboardInterrupt stays one); the run ends here.
        *raised = std::move(e);
        // Takes the place of the Python exception, which was moved into `raised` while the GIL was
        // held. The library so meets an ordinary C++ exception and need not know about Python.
        throw std::runtime_error("the matrices function raised an exception");
      }
    };
  }
  Output out;
  PythonInterrupt interrupt;
  options.interrupted = interrupt.check();
  {
    py::gil_scoped_release unlocked;
    // The library may call back into Python in this block, through the matrices function and the
    // interrupt question; both take the GIL for themselves. `bytes` and `options` are locals and
    // outlive the run.
    out = talvoren::run_deck(bytes, options);
  }
  // Comes first, so that the caller gets the function's own exception with its type and traceback,
  // and not a fatal outcome that says no more than that the function raised one.
  if (*raised) throw std::move(**raised);
  interrupt.raise_if_interrupted();
  raise_if_out_of_memory(out);
  if (names) {
    try {
      // A deck may hold several problems but has one labels file, so the names have to fit the
      // sizes of each problem in the result.
      for (const result::ProblemResult& p : out.result.problems)
        csvdeck::check_labels_fit(*names, "the labels file", p.parameters.NSTIM, p.parameters.NSUB);
      // Set before result_of() copies the result, so the names reach both the dict of labels and
      // the files written later from the record.
      out.result.labels = *names;
    } catch (const csvdeck::Error& e) {
      bad(e.what());
    }
  }
  return DeckRun{latin1(out.report), latin1(out.punch), out.warning, result_of(out.result)};
}

// make-deck: CSV files in, a deck and its labels file out.
py::dict make_deck(const py::object& inputs, const py::object& output, const std::string& kind,
                   const py::object& normalize,
                   const py::object& dims, const py::object& max_iter, const py::object& seed,
                   const py::object& punch, const py::object& plot, const std::string& title,
                   const py::object& start, const py::object& delimiter, const py::object& skip_columns,
                   const std::string& id_column, const py::object& groups, const std::string& symmetrize) {
  const py::object os = py::module_::import("os");
  // Turns a str or an os.PathLike into UTF-8 text for the library. It holds `os` by reference and
  // so may be used only within this function.
  const auto path = [&](const py::handle& p) { return py::str(os.attr("fspath")(p)).cast<std::string>(); };
  csvdeck::MakeDeckRequest r;
  // A str is tested before the sequence, since it is one too: "data.csv" would otherwise be read
  // as eight paths of one character each.
  if (py::isinstance<py::str>(inputs) || py::isinstance(inputs, os.attr("PathLike")))
    r.inputs.push_back(path(inputs));
  else if (py::isinstance<py::sequence>(inputs))
    for (const py::handle& p : inputs.cast<py::sequence>()) r.inputs.push_back(path(p));
  else
    bad("inputs must be a CSV file's path or a sequence of them");
  // An empty list passes the tests of type above, so it is caught here.
  if (r.inputs.empty()) bad("inputs must name at least one CSV file");
  r.output = path(output);
  const std::optional<csvdeck::Kind> k = csvdeck::kind_from_name(kind);
  // Five names, without the two normalized kinds that fit() knows: here the scaling is asked for
  // with normalize=True.
  if (!k) bad("kind must be \"dissimilarities\", \"similarities\", \"distances\", \"correlations\" or \"covariances\", not \"" + kind + "\"");
  r.options.kind = *k;
  r.options.normalize = flag(normalize, "normalize");
  // None: make-deck's own choice, 3 to 1 or fewer where the stimuli span fewer.
  if (!dims.is_none()) {
    // A throwaway request that lets dims_of() be shared with fit(), so both take the same forms of
    // dims and give the same messages. Just its two numbers are copied.
    FitRequest q;
    dims_of(dims, q);
    r.options.max_dims = q.max_dim, r.options.min_dims = q.min_dim;
  }
  // Like punch, plot and skip_columns below, this is only made an integer here; no narrower range
  // is tested in this function.
  r.options.iterations = integer(max_iter, "max_iter");
  r.options.seed = start_seed(seed);
  r.options.punch = integer(punch, "punch");
  r.options.plot = integer(plot, "plot");
  r.options.title = title;
  if (!start.is_none()) r.start = path(start);
  if (!delimiter.is_none()) {
    const std::string d = delimiter.cast<std::string>();
    // The length counts UTF-8 bytes, so ";" or a tab passes, while a character outside ASCII has
    // two bytes or more and is refused.
    if (d.size() != 1) bad("delimiter must be one character, or None to detect it");
    r.delimiter = d[0];
  }
  r.layout.skip_columns = integer(skip_columns, "skip_columns");
  r.layout.id_column = id_column;
  if (symmetrize != "none" && symmetrize != "mean") bad("symmetrize must be \"none\" or \"mean\", not \"" + symmetrize + "\"");
  r.layout.symmetrize_mean = symmetrize == "mean";
  if (!groups.is_none()) r.groups = path(groups);
  csvdeck::MakeDeckResult made;
  try {
    // The files are read and written without the GIL. That is possible because r holds strings and
    // numbers copied from the arguments and no Python object; `made` is declared outside the block
    // so that it can be read after it.
    py::gil_scoped_release unlocked;
    made = csvdeck::make_deck(r);
  } catch (const csvdeck::Error& e) {
    // When this runs, `unlocked` has already been destroyed by the unwinding, so the GIL is held
    // again. The text of the error is passed on unchanged as a ValueError.
    bad(e.what());
  }
  py::dict d;
  d["deck"] = made.deck;
  // An empty path stands for a file that was not written and becomes None, so the caller need not
  // test for "". The same holds for "missing" below.
  d["labels"] = made.labels.empty() ? py::object(py::none()) : py::object(py::str(made.labels));
  d["missing"] = made.missing.empty() ? py::object(py::none()) : py::object(py::str(made.missing));
  d["filled"] = made.filled;
  d["subjects"] = made.nsub;
  d["stimuli"] = made.nstim;
  d["irdata"] = made.irdata;
  return d;
}

// ----------------------------------------------------------------- calls refused

const std::vector<std::string> kFitKeywords = {
    "matrices", "kind", "dims", "max_iter", "seed", "start", "labels", "report", "punch", "plot", "title",
    "threads", "starts", "bootstrap", "split_half", "resample_seed", "weights", "fit", "transform", "ties",
    "stress_criterion", "stress_iterations", "cv", "nonnegative_weights", "properties", "target", "permutations",
    "rational_start"};
// Must equal the number of arguments before py::kw_only() in the definition of fit() below.
// refuse_call() uses it to tell too many positional arguments from arguments of a wrong type.
constexpr size_t kFitPositional = 7;  // matrices ... labels
// Kept in the order of the signature, because refuse_call() names a positional argument by its
// index here. A new keyword has to be added to the list too, or a call that fails for another
// reason would be told that this keyword is unknown.
const std::vector<std::string> kMakeDeckKeywords = {
    "inputs", "output", "kind", "normalize", "dims", "max_iter", "seed", "punch", "plot", "title", "start",
    "delimiter", "skip_columns", "id_column", "groups", "symmetrize"};
// path_or_text must stay first: it is the one positional argument of run_deck(), and refuse_call()
// names it by index 0.
const std::vector<std::string> kDeckKeywords = {
    "path_or_text", "matrices", "capacity", "threads", "starts", "bootstrap", "seed", "split_half", "fit",
    "transform", "ties", "stress_criterion", "stress_iterations", "cv", "nonnegative_weights", "properties", "target", "permutations",
    "rational_start"};

// A call that matched no signature: a TypeError that names the keyword it
// does not know (with the one meant, scikit-learn's names included) or the
// arguments' types, never their values (an array would fill the screen).
[[noreturn]] void refuse_call(const std::string& function, const std::vector<std::string>& known,
                              const py::args& args, const py::kwargs& kwargs) {
  // Pairs for names whose spelling gives no clue, such as random_state for seed. The hint is the
  // same for the three functions, so it may name a keyword that the function called does not have,
  // as the text then says with a question mark.
  static const std::pair<const char*, const char*> theirs[] = {
      {"n_components", "dims"}, {"random_state", "seed"}, {"n_init", "starts"}, {"metric", "fit"},
      {"max_iterations", "max_iter"}, {"n_jobs", "threads"}, {"init", "start"}};
  // Goes through the keywords as the call gave them, and the first unknown one ends in the
  // exception. A call with two unknown names so hears of one at a time.
  for (const auto& [key, value] : kwargs) {
    const std::string k = py::str(key);
    if (std::find(known.begin(), known.end(), k) != known.end()) continue;
    std::string hint;
    for (const auto& [their, ours] : theirs)
      if (k == their) hint = ours;
    // Tried only when the table has no entry, against the names this function knows. An empty
    // answer leaves the hint out of the message.
    if (hint.empty()) hint = nearest_name(k, known);
    throw py::type_error(function + "() got an unknown keyword argument '" + k + "'" +
                         (hint.empty() ? "" : " (did you mean '" + hint + "'?)") + "; see help(talvoren." + function +
                         ")");
  }
  // The numbers have to agree with the place of py::kw_only() in the three definitions: 7 for
  // fit(), 2 for make_deck() and 1 for run_deck().
  const size_t most = function == "fit" ? kFitPositional : function == "make_deck" ? 2 : 1;
  if (args.size() > most)
    throw py::type_error(function + "() takes at most " + std::to_string(most) + " positional argument" +
                         (most == 1 ? "" : "s") + ", not " + std::to_string(args.size()) +
                         "; the others are keywords: see help(talvoren." + function + ")");
  std::string types;
  // known[i] stays in range because the test above has limited args.size() to `most`, which is no
  // more than the length of the list. A numpy array as first argument of fit() gives "matrices:
  // ndarray".
  for (size_t i = 0; i < args.size(); ++i)
    types += (types.empty() ? "" : ", ") + known[i] + ": " +
             py::str(py::type::of(args[i]).attr("__name__")).cast<std::string>();
  for (const auto& [key, value] : kwargs)
    types += (types.empty() ? "" : ", ") + py::str(key).cast<std::string>() + ": " +
             py::str(py::type::of(value).attr("__name__")).cast<std::string>();
  // Reached when the keywords are known and the positional arguments are not too many. The list of
  // types lets the caller find the argument that does not fit the signature.
  throw py::type_error(function + "() cannot take an argument of that type (" + types + "); see help(talvoren." +
                       function + ")");
}

}  // namespace
}  // namespace talvoren::python

using namespace talvoren::python;

namespace {

// Run in the module's namespace when it is imported.
const char* kPythonSide = R"py(
def _index(names, count, what):
    """Names where given, numbers from 1 elsewhere."""
    return [names[i] if i < len(names) and names[i] else str(i + 1) for i in range(count)]


def _pass_of(fit, dim):
    if dim is None:
        return fit.passes[0]
    for p in fit.passes:
        if p.dim == dim:
            return p
    raise ValueError(f"there is no pass of {dim} dimensions; the passes have {[p.dim for p in fit.passes]}")


def _to_frame(self, what="stimuli", dim=None):
    """A pandas DataFrame (pandas must be installed) of the fit.

    what  "stimuli": the stimulus coordinates, a row per stimulus (its
          name, or its number from 1), a column per dimension (dim_1 ...);
          "weights": the subject weights, a row per subject, with its
          group when the labels give groups;
          "passes": a row per pass: dim, vaf, correlation, loss,
          iterations, termination, stress (stress-1 of the distances).
    dim   the pass (its number of dimensions); None: the first.
    """
    import pandas
    if what == "passes":
        rows = []
        for p in self.passes:
            rows.append({"dim": p.dim, "vaf": p.vaf, "correlation": p.correlation, "loss": p.loss,
                         "iterations": int(p.iterations[-1]) if len(p.iterations) else 0,
                         "termination": p.termination,
                         "stress": p.distance_fit["stress"] if p.distance_fit is not None else None})
        return pandas.DataFrame(rows).set_index("dim")
    if what not in ("stimuli", "weights"):
        raise ValueError(f'what must be "stimuli", "weights" or "passes", not {what!r}')
    p = _pass_of(self, dim)
    values = p.stimuli if what == "stimuli" else p.weights
    if values is None:
        raise ValueError(f"the pass of {p.dim} dimensions holds no solution ({p.termination})")
    key = "stimuli" if what == "stimuli" else "subjects"
    index = pandas.Index(_index(self.labels.get(key, []), values.shape[0], key),
                         name="stimulus" if what == "stimuli" else "subject")
    frame = pandas.DataFrame(values, index=index, columns=[f"dim_{t + 1}" for t in range(values.shape[1])])
    if what == "weights" and self.labels.get("groups"):
        groups = list(self.labels["groups"])
        frame.insert(0, "group", groups + [""] * (values.shape[0] - len(groups)))
    return frame


Fit.to_frame = _to_frame


class IndividualDifferencesScaling:
    """Individual-differences scaling in scikit-learn's shape: fit() for one
    number of dimensions.

    IndividualDifferencesScaling(n_components=2, *, kind="dissimilarities",
        max_iter=50, random_state=None, n_init=1, rational_start=False,
        metric="als", transform="ratio", threads=None)

    n_components    the number of dimensions (fit()'s dims).
    random_state    the random start's seed (fit()'s seed; None: 123): an
                    integer, or a numpy Generator or RandomState, which
                    gives one.
    n_init          starts of the fit (fit()'s starts); the best is kept.
    metric          "als" (the scalar products) or "stress" (refitted to
                    the dissimilarities by majorization of stress; then
                    stimuli_ and weights_ are the stress fit's).
    kind, max_iter, rational_start, transform, threads  as in fit().

    After fit(X): stimuli_ (= embedding_, stimuli x n_components),
    weights_ (subjects x n_components), stress_ (stress-1 of the distances
    against the dissimilarities; the stress fit's under metric="stress"),
    vaf_, n_iter_, fit_ (the whole Fit) and n_features_in_. The numbers
    are bit for bit those of talvoren.fit() with the same settings.
    """

    _params = ("n_components", "kind", "max_iter", "random_state", "n_init", "rational_start", "metric",
               "transform", "threads")

    def __init__(self, n_components=2, *, kind="dissimilarities", max_iter=50, random_state=None, n_init=1,
                 rational_start=False, metric="als", transform="ratio", threads=None):
        self.n_components = n_components
        self.kind = kind
        self.max_iter = max_iter
        self.random_state = random_state
        self.n_init = n_init
        self.rational_start = rational_start
        self.metric = metric
        self.transform = transform
        self.threads = threads

    def get_params(self, deep=True):
        return {k: getattr(self, k) for k in self._params}

    def set_params(self, **params):
        for k, v in params.items():
            if k not in self._params:
                raise ValueError(f"IndividualDifferencesScaling has no parameter {k!r}; "
                                 f"it has {', '.join(self._params)}")
            setattr(self, k, v)
        return self

    def __repr__(self):
        changed = [f"{k}={getattr(self, k)!r}" for k in self._params
                   if getattr(self, k) != IndividualDifferencesScaling().get_params()[k]]
        return f"IndividualDifferencesScaling({', '.join(changed)})"

    def _seed(self):
        r = self.random_state
        if r is None or isinstance(r, int) or hasattr(r, "__index__"):
            return r
        if hasattr(r, "integers"):
            return int(r.integers(1, 10000))
        if hasattr(r, "randint"):
            return int(r.randint(1, 10000))
        raise TypeError(f"random_state must be an integer, a numpy Generator or RandomState, or None, "
                        f"not {type(r).__name__}")

    def fit(self, X, y=None, *, labels=None):
        """Fits the matrices X (subjects, stimuli, stimuli); y is ignored."""
        f = fit(X, kind=self.kind, dims=self.n_components, max_iter=self.max_iter, seed=self._seed(),
                starts=self.n_init, rational_start=self.rational_start, fit=self.metric, transform=self.transform,
                threads=self.threads, labels=labels)
        p = f.passes[0]
        if p.stimuli is None:
            raise RuntimeError(f"the fit ended without a solution: {f.message or p.termination}")
        if self.metric == "stress" and p.stress is None:
            raise ValueError(f"no stress fit: {p.stress_refused}")
        self.fit_ = f
        if self.metric == "stress":
            self.stimuli_, self.weights_, self.stress_ = p.stress["stimuli"], p.stress["weights"], p.stress["stress"]
        else:
            self.stimuli_, self.weights_, self.stress_ = p.stimuli, p.weights, p.distance_fit["stress"]
        self.embedding_ = self.stimuli_
        self.vaf_ = p.vaf
        self.n_iter_ = int(p.iterations[-1]) if len(p.iterations) else 0
        self.n_features_in_ = self.stimuli_.shape[0]
        return self

    def fit_transform(self, X, y=None, *, labels=None):
        """fit(X), then the stimulus coordinates stimuli_."""
        return self.fit(X, y, labels=labels).stimuli_
)py";

}  // namespace

// Registers the translator and the classes, then the functions, and runs the Python part last,
// since that text uses Fit and fit(), which must be in the module's namespace by then. The classes
// have no py::init, so Python code cannot create them directly. def_readonly forbids assigning to
// an attribute; it does not protect the list or array behind it from changes.
PYBIND11_MODULE(talvoren, m) {
  // The defaults of the keywords of the analysis options: the options type's own.
  const talvoren::AnalysisOptions kDefaults;
  m.doc() = R"(Individual-differences scaling of symmetric data matrices.

Fits the weighted Euclidean model by alternating least squares, once for
every number of dimensions from a maximum down to a minimum:

    fit(matrices, ...)       matrices held in numpy arrays
    run_deck(path_or_text)   a card deck, as the program runs it

Every real of the fit is a numpy float32, exactly the single-precision
value the report prints from; the trust diagnostics and summaries
(triple_products, core_consistency, bootstrap, split_half) are float64. Reports and punch files are str whose characters are
the file's bytes (r.report.encode("latin-1") gives the bytes).)";
  m.attr("__version__") = std::string(talvoren::version());
  // A request the library refuses is a ValueError, as the module's own
  // checks raise it (the library's base, talvoren::Error, is no
  // std::invalid_argument that pybind11 would map by itself).
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      // An exception of another type leaves the lambda again, and pybind11 offers it to the
      // translators registered before. This one so adds a case and takes none away.
      if (p) std::rethrow_exception(p);
    } catch (const talvoren::InvalidRequest& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });

  // Reading an attribute hands out the Python object that the constructor of Pass made: p.stimuli
  // read twice is the same array, not two copies, so writing into it is seen by whoever holds it.
  py::class_<Pass>(m, "Pass", "The fit for one number of dimensions (a pass).")
      .def_readonly("dim", &Pass::dim, "Number of dimensions of the pass.")
      .def_readonly("weights", &Pass::weights, "Subject weights, float32 (subjects, dim); None if not reached.")
      .def_readonly("stimuli", &Pass::stimuli, "Stimulus coordinates, float32 (stimuli, dim); None if not reached.")
      .def_readonly("initial", &Pass::initial, "The starting stimulus matrix, float32 (stimuli, dim), or None.")
      .def_readonly("history", &Pass::history,
                    "The history of computation, float32 (rows, 3): correlation, VAF and loss per row.")
      .def_readonly("iterations", &Pass::iterations, "The iteration number of every history row, int32.")
      .def_readonly("vaf", &Pass::vaf, "Variance accounted for by the final fit (float32), or None.")
      .def_readonly("correlation", &Pass::correlation, "Correlation of the final fit (float32), or None.")
      .def_readonly("loss", &Pass::loss, "Residual sum of squares per subject of the final fit (float32), or None.")
      .def_readonly("termination", &Pass::termination,
                    "How the iterations ended: \"criterion\", \"iteration_limit\", \"no_iterations\" or "
                    "\"not_reached\".")
      .def_readonly("subject_correlations", &Pass::subject_correlations,
                    "One correlation per subject, float32 (NaN where undefined), or None.")
      .def_readonly("variance", &Pass::variance,
                    "Approximate proportion of the VAF per dimension, float32 (dim,), or None.")
      .def_readonly("subject_products", &Pass::subject_products,
                    "Normalized sums of products of the subject weights, float32 (dim, dim), or None.")
      .def_readonly("stimulus_products", &Pass::stimulus_products,
                    "Sums of products of the stimulus coordinates, float32 (dim, dim), or None.")
      .def_readonly("triple_products", &Pass::triple_products,
                    "Congruences of every pair of dimensions and their triple products (TripleProducts); "
                    "None if the solution was not reached.")
      .def_readonly("weights_at_bound", &Pass::weights_at_bound,
                    "With nonnegative_weights: (subject, dimension) from 1 of every weight held at zero, int32 "
                    "(n, 2); else None.")
      .def_readonly("core_consistency", &Pass::core_consistency,
                    "Core consistency in percent (float): 100 when the data fit the model's superdiagonal core; "
                    "None if not reached or the columns are linearly dependent. At 1 and 2 dimensions it is "
                    "100 up to the convergence.")
      .def_readonly("bootstrap", &Pass::bootstrap,
                    "The bootstrap over subjects (Bootstrap) when bootstrap= asked for it, else None.")
      .def_readonly("distance_fit", &Pass::distance_fit,
                    "How the solution's distances agree with the dissimilarities (missing cells left out): a dict "
                    "of stress (stress-1 after each subject's best ratio scaling), correlation, subject_stress and "
                    "subject_correlations (float32, NaN where undefined); None if the solution was not reached.")
      .def_readonly("stress", &Pass::stress,
                    "The stress fit from this pass's solution (fit=\"stress\"): a dict of transform, ties, "
                    "iterations, ending, stress (stress-1), subject_stress, stimuli, weights (of squared "
                    "distances), dissimilarities, distances and disparities (float32 (subjects, pairs), pairs (2,1), (3,1), (3,2) "
                    "...; NaN where missing); None when not asked for or refused (see stress_refused).")
      .def_readonly("stress_refused", &Pass::stress_refused,
                    "Why the stress fit asked for was not made (str), else None.")
      .def_readonly("stress_per_point", &Pass::stress_per_point,
                    "Every stimulus's share in percent of the misfit of the distances (distance_fit), float64 "
                    "(stimuli,), summing to 100; None without a misfit. The stress fit's own is "
                    "stress[\"stress_per_point\"].")
      .def_readonly("private_spaces", &Pass::private_spaces,
                    "Every subject's configuration, the stimuli times the square roots of its weights, float64 "
                    "(subjects, stimuli, dim); None if not reached.")
      .def_readonly("property_fits", &Pass::property_fits,
                    "The properties fitted into the stimulus space (properties=), a list of dicts: name, stimuli "
                    "(with a value), correlation (R), direction (unit, float64 (dim,)), weights, intercept, "
                    "permutations and p_value; None where not fitted.")
      .def_readonly("permutation", &Pass::permutation,
                    "The permutation test of the fit (permutations=): a dict of statistic (\"vaf\" or "
                    "\"stress\"), seed, permutations, fitted, observed, p_value and quantiles ({probability: "
                    "value}); None when not asked for.")
      .def_readonly("target", &Pass::target,
                    "The solution against target=: a dict of stimuli, dimension (the target dimension matched "
                    "to every fitted one, from 1; 0: none), sign, congruence (float64; NaN: none) and overall; "
                    "None when not asked for.")
      .def("__repr__", [](const Pass& p) {
        // The VAF is put into text by Python's repr because it may be None as well as a numpy
        // float32; a C++ conversion to a number would fail for None.
        return "<talvoren.Pass dim=" + std::to_string(p.dim) + " vaf=" + py::repr(p.vaf).cast<std::string>() + ">";
      });

  // An example of the rule in the texts below: a stimulus congruence of 0.9 and a weight
  // congruence of -0.8 give 0.81 * -0.8 = -0.648, which is below -0.5, so the pair counts as
  // degenerate.
  py::class_<TripleProducts>(m, "TripleProducts",
                             "Every pair of dimensions t < u of a pass, in the order (1, 2), (1, 3) .. (2, 3) ..: "
                             "the congruences (cosines) of their columns and the product over the model's three "
                             "ways. A product near -1 marks two dimensions that cancel each other.")
      .def_readonly("pairs", &TripleProducts::pairs, "The dimensions of every pair, int32 (pairs, 2), from 1.")
      .def_readonly("stimulus_congruence", &TripleProducts::stimulus_congruence,
                    "Congruence of the pair's stimulus columns, float64 (pairs,).")
      .def_readonly("weight_congruence", &TripleProducts::weight_congruence,
                    "Congruence of the pair's weight columns, float64 (pairs,).")
      .def_readonly("product", &TripleProducts::product,
                    "stimulus_congruence ** 2 * weight_congruence, float64 (pairs,).")
      .def_readonly("degenerate", &TripleProducts::degenerate,
                    "Whether the product is at or below -0.5 (cancelling dimensions), bool (pairs,).");

  // When the constructor finds lists of other sizes than it expects, it returns early: seed,
  // resamples, fitted and pairs are set even then, and the other attributes are None. Python code
  // should test one of those before using the summaries.
  py::class_<Bootstrap>(m, "Bootstrap",
                        "Resamples of the subjects with replacement, each fitted from the pass's solution and "
                        "its dimensions matched to it (permutation and reflection). The summaries are None "
                        "when fewer than 2 resamples were fitted. Percentile intervals are 2.5 to 97.5.")
      .def_readonly("seed", &Bootstrap::seed, "The resampling seed (int).")
      .def_readonly("resamples", &Bootstrap::resamples, "Resamples asked for (int).")
      .def_readonly("fitted", &Bootstrap::fitted, "Resamples fitted to the end; the summaries are over them (int).")
      .def_readonly("stability", &Bootstrap::stability,
                    "Per dimension, the mean congruence of the matched resampled stimulus column with the "
                    "solution's, float64 (dim,).")
      .def_readonly("stimulus_lower", &Bootstrap::stimulus_lower,
                    "2.5th percentile of every stimulus coordinate, float64 (stimuli, dim).")
      .def_readonly("stimulus_upper", &Bootstrap::stimulus_upper,
                    "97.5th percentile of every stimulus coordinate, float64 (stimuli, dim).")
      .def_readonly("pairs", &Bootstrap::pairs,
                    "The planes of the ellipses: dimensions t < u, int32 (pairs, 2), from 1.")
      .def_readonly("ellipse_mean", &Bootstrap::ellipse_mean,
                    "Centre of every stimulus's 95% ellipse in every plane, float64 (stimuli, pairs, 2).")
      .def_readonly("ellipse_covariance", &Bootstrap::ellipse_covariance,
                    "Bootstrap covariance of the stimulus in the plane, float64 (stimuli, pairs, 2, 2).")
      .def_readonly("ellipse_axes", &Bootstrap::ellipse_axes,
                    "Semi-major and semi-minor axis of the 95% ellipse, float64 (stimuli, pairs, 2).")
      .def_readonly("ellipse_angle", &Bootstrap::ellipse_angle,
                    "Angle of the major axis in radians from dimension t towards u, float64 (stimuli, pairs).")
      .def_readonly("weight_lower", &Bootstrap::weight_lower,
                    "2.5th percentile of every subject weight over the resamples holding the subject, float64 "
                    "(subjects, dim); NaN for a subject no resample held.")
      .def_readonly("weight_upper", &Bootstrap::weight_upper,
                    "97.5th percentile of every subject weight, as weight_lower, float64 (subjects, dim).")
      .def_readonly("weight_resamples", &Bootstrap::weight_resamples,
                    "Fitted resamples holding each subject, int32 (subjects,).");

  // messages is a C++ vector of strings, from which pybind11 makes a new Python list at each
  // reading. Changing that list does not change the object, in contrast to the arrays beside it.
  py::class_<Starts>(m, "Starts",
                     "The starts of the first pass when starts= asked for more than one. Start s (from 1) is "
                     "at index s - 1; start 1 is the problem's own start.")
      .def_readonly("deck_irn", &Starts::deck_irn, "IRN as the problem gave it (int).")
      .def_readonly("kept", &Starts::kept,
                    "The start kept, from 1: the highest final VAF, ties to the lowest number (int).")
      .def_readonly("near_best", &Starts::near_best,
                    "Starts whose final VAF is within 1e-4 of the kept one's (int): few suggest local optima.")
      .def_readonly("irn", &Starts::irn,
                    "The IRN that makes each start the classic random start, int32 (starts,).")
      .def_readonly("vaf", &Starts::vaf, "Final VAF of each start, float32 (starts,); NaN where a report "
                                         "message stopped it.")
      .def_readonly("iterations", &Starts::iterations, "Last iteration number of each start, int32 (starts,).")
      .def_readonly("deck_start", &Starts::deck_start,
                    "Whether the start is the one given (on cards, or start=), bool (starts,).")
      .def_readonly("messages", &Starts::messages, "The report message that stopped each start, or \"\".");

  // Needed although no function of the module returns this type directly: SplitHalf appends such
  // records to a list, and the cast made there looks up this registration.
  py::class_<SplitHalfPass>(m, "SplitHalfPass", "Both halves fitted at one pass's number of dimensions.")
      .def_readonly("dim", &SplitHalfPass::dim, "Number of dimensions.")
      .def_readonly("vaf_first", &SplitHalfPass::vaf_first,
                    "VAF of the first half's fit (float32), or None when a report message stopped it.")
      .def_readonly("vaf_second", &SplitHalfPass::vaf_second, "VAF of the second half's fit, as vaf_first.")
      .def_readonly("congruence", &SplitHalfPass::congruence,
                    "Per dimension, the congruence of the halves' matched stimulus columns, float64 (dim,); "
                    "None unless both halves were fitted.");

  py::class_<SplitHalf>(m, "SplitHalf",
                        "The subjects split at random into two halves (split_half=True), each fitted at every pass.")
      .def_readonly("seed", &SplitHalf::seed, "The resampling seed (int).")
      .def_readonly("first", &SplitHalf::first, "Subjects of the first half, from 1, increasing, int32.")
      .def_readonly("second", &SplitHalf::second, "Subjects of the second half, from 1, increasing, int32.")
      .def_readonly("passes", &SplitHalf::passes, "One SplitHalfPass per pass, from the most dimensions down.");

  // Length, index and iteration are handed to the list of passes, so fit[0], fit[-1], slices and a
  // for loop behave as on a list, with its IndexError past the end. The write_ methods read the
  // shared record instead, so they do not see changes made to that list.
  py::class_<Fit>(m, "Fit", "What fit() gives: a sequence of passes, from the most dimensions down.")
      .def_readonly("passes", &Fit::passes, "The passes, a list of Pass.")
      .def_readonly("report", &Fit::report, "The classic report (str) when report=True, else None.")
      .def_readonly("punch", &Fit::punch, "The punch file (str) when punch was given, else None.")
      .def_readonly("outcome", &Fit::outcome,
                    "\"normal\", or \"stopped\" when a report message stopped the fit (see message).")
      .def_readonly("message", &Fit::message, "The report message that stopped the fit, or \"\".")
      .def_readonly("starts", &Fit::starts, "The starts of the first pass (Starts) when starts > 1, else None.")
      .def_readonly("split_half", &Fit::split_half, "The split halves (SplitHalf) when split_half=True, else None.")
      .def_readonly("cross_validation", &Fit::cross_validation,
                    "The cross-validation over cells (CrossValidation) when cv was given, else None.")
      .def_readonly("verdict", &Fit::verdict,
                    "The verdict on the number of dimensions (Verdict) when cv or split_half was given, else None.")
      .def_readonly("warnings", &Fit::warnings,
                    "The doubts about the solutions, a list of SolutionWarning (the console's warnings), empty when none.")
      .def_readonly("labels", &Fit::labels, "The labels given: {\"stimuli\": [...], \"subjects\": [...]}.")
      .def_readonly("filled_cells", &Fit::filled_cells,
                    "The missing cells (NaN cells or weights=0) filled with the pair's mean over the subjects who "
                    "have it for the scalar-product fit (int), or None when none is missing.")
      .def(
          "write_json",
          [](const Fit& f, const py::object& path) { write_record(*f.record, path, talvoren::write_json); },
          py::arg("path"),
          "Writes the fit as the command line's JSON document (--json) of the equivalent deck's run.")
      .def(
          "write_csv",
          [](const Fit& f, const py::object& dir) { write_record(*f.record, dir, talvoren::write_csv); },
          py::arg("dir"), "Writes the fit as the command line's CSV tables into the folder (--csv).")
      .def(
          "write_html",
          [](const Fit& f, const py::object& path) { write_record(*f.record, path, talvoren::write_html); },
          py::arg("path"), "Writes the fit as the command line's web report (--html).")
      .def(
          "write_figures",
          [](const Fit& f, const py::object& dir) { write_record(*f.record, dir, talvoren::write_figures); },
          py::arg("dir"), "Writes every figure of the web report as its own SVG file into the folder (--figures).")
      .def("__len__", [](const Fit& f) { return py::len(f.passes); })
      .def("__getitem__", [](const Fit& f, py::object i) { return f.passes.attr("__getitem__")(i); })
      .def("__iter__", [](const Fit& f) { return py::iter(f.passes); });

  // A Problem has no write_ methods: the record belongs to the whole run and is held by Result.
  py::class_<Problem>(m, "Problem", "One problem of a deck.")
      .def_readonly("parameters", &Problem::parameters,
                    "The parameter cards: MAXDIM, MINDIM, NSUB, NSTIM, ITMAX, IRDATA, IPUNCH, IPLOT, IRN "
                    "(None where the run ended before the card).")
      .def_readonly("title", &Problem::title, "The title card's 80 columns, or None.")
      .def_readonly("sums_of_squares", &Problem::sums_of_squares,
                    "Sums of squares of correlation or covariance matrices, float32 (subjects,), or None.")
      .def_readonly("messages", &Problem::messages, "Report messages of the problem.")
      .def_readonly("passes", &Problem::passes, "The passes, a list of Pass.")
      .def_readonly("starts", &Problem::starts, "The starts of the first pass (Starts) when starts > 1, else None.")
      .def_readonly("split_half", &Problem::split_half,
                    "The split halves (SplitHalf) when split_half=True, else None.")
      .def_readonly("filled_cells", &Problem::filled_cells,
                    "Missing cells of the deck's missing-cells file, filled in the deck (int), or None.")
      .def_readonly("cross_validation", &Problem::cross_validation,
                    "The cross-validation over cells (CrossValidation) when cv was given, else None.")
      .def_readonly("verdict", &Problem::verdict,
                    "The verdict on the number of dimensions (Verdict) when cv or split_half was given, else None.");

  // An example of the rule: when cross-validation supports 2 dimensions and the split halves 3,
  // dims is 2, basis is "cross_validation" and agree is False.
  py::class_<Verdict>(m, "Verdict",
                      "The number of dimensions the evidence supports: each evidence computed gives the most it "
                      "supports, and the verdict is the fewest of them, carried by the evidence that gives it.")
      .def_readonly("dims", &Verdict::dims, "The dimensions the verdict takes (int).")
      .def_readonly("structure", &Verdict::structure,
                    "False when cross-validation found no DIM better than equal distances (dims then stands for none).")
      .def_readonly("basis", &Verdict::basis,
                    "The evidence that carries it: \"cross_validation\", \"split_half\" or \"core_consistency\".")
      .def_readonly("agree", &Verdict::agree, "True when every evidence computed gives the same number.")
      .def_readonly("cross_validation", &Verdict::cross_validation,
                    "The DIM cross-validation chose (0: no structure), or None when not run.")
      .def_readonly("split_half", &Verdict::split_half,
                    "The most dimensions the split halves agree on (0: none), or None when not run.")
      .def_readonly("core_consistency", &Verdict::core_consistency,
                    "The most dimensions of a core consistency of 50% or more (0: none), or None below 3 dimensions.")
      .def_readonly("text", &Verdict::text, "The verdict in one sentence, as the console shows it.")
      .def("__repr__", [](const Verdict& v) { return "<Verdict " + std::to_string(v.dims) + ": " + v.text + ">"; });

  // The C++ type Warning is called SolutionWarning in Python, which keeps it apart from the
  // built-in Warning. It is a plain record and no exception class, so it cannot be raised, and
  // Python's warnings filters do not act on it.
  py::class_<Warning>(m, "SolutionWarning", "A doubt about a solution, with what to do, as the console warns of it.")
      .def_readonly("problem", &Warning::problem, "The problem, from 1.")
      .def_readonly("kind", &Warning::kind,
                    "\"vaf_order\", \"degenerate\", \"starts_disagree\", \"overfit\" or \"dims_exceed_stimuli\".")
      .def_readonly("message", &Warning::message, "The warning in one line.")
      .def_readonly("rerun", &Warning::rerun,
                    "The command-line options the message suggests adding (list of str), empty when none.")
      .def("__str__", [](const Warning& w) { return w.message; })
      .def("__repr__", [](const Warning& w) { return "<SolutionWarning " + w.kind + ": " + w.message + ">"; });

  // The arrays share their first axis: row i of fold_errors belongs to dims[i]. A fold for which
  // the library gave no error shows as NaN in its row, so a mean taken over the row in Python has
  // to allow for that.
  py::class_<CrossValidation>(m, "CrossValidation",
                              "Every pass cross-validated over folds of the cells (subject, pair) by the stress fit.")
      .def_readonly("folds", &CrossValidation::folds, "K, the number of folds.")
      .def_readonly("seed", &CrossValidation::seed, "The seed of the folds (int).")
      .def_readonly("transform", &CrossValidation::transform, "The stress fit's transformation.")
      .def_readonly("dims", &CrossValidation::dims, "DIM of every cross-validated pass, int32, in pass order.")
      .def_readonly("mean", &CrossValidation::mean,
                    "Mean prediction error (stress-1 of the left-out cells) over the folds, float32 (dims,).")
      .def_readonly("standard_error", &CrossValidation::standard_error, "Its standard error, float32 (dims,).")
      .def_readonly("baseline", &CrossValidation::baseline,
                    "The same error for equal distances, the yardstick of no structure, float32 (dims,).")
      .def_readonly("fold_errors", &CrossValidation::fold_errors, "The error of every fold, float32 (dims, folds).")
      .def_readonly("chosen_dim", &CrossValidation::chosen_dim,
                    "The DIM of the one-standard-error rule (int), or None.")
      .def_readonly("structure", &CrossValidation::structure,
                    "False when no DIM predicts better than equal distances: chosen_dim is then the fewest.")
      .def_readonly("refused", &CrossValidation::refused, "Why a DIM could not be cross-validated, or \"\".");

  // The write_ methods work from the record that result_of() copied, so they can be called at any
  // time after the run and more than once. They raise OSError through write_record() when a file
  // cannot be written.
  py::class_<Result>(m, "Result", "The structured result of a deck run.")
      .def_readonly("outcome", &Result::outcome, "\"normal\", \"stopped\" (a report message) or \"fatal\" (an error).")
      .def_readonly("message", &Result::message,
                    "The report message that stopped the run, or the error's console line without the "
                    "program's name; \"\" for a normal run.")
      .def_readonly("problems", &Result::problems, "The problems begun, a list of Problem.")
      .def_readonly("labels", &Result::labels, "Labels: {\"stimuli\": [...], \"subjects\": [...]}.")
      .def_readonly("warnings", &Result::warnings, "The doubts about the solutions, a list of SolutionWarning.")
      .def(
          "write_json",
          [](const Result& r, const py::object& path) { write_record(*r.record, path, talvoren::write_json); },
          py::arg("path"), "Writes the result as the command line's JSON document (--json).")
      .def(
          "write_csv",
          [](const Result& r, const py::object& dir) { write_record(*r.record, dir, talvoren::write_csv); },
          py::arg("dir"), "Writes the result as the command line's CSV tables into the folder (--csv).")
      .def(
          "write_html",
          [](const Result& r, const py::object& path) { write_record(*r.record, path, talvoren::write_html); },
          py::arg("path"), "Writes the result as the command line's web report (--html).")
      .def(
          "write_figures",
          [](const Result& r, const py::object& dir) { write_record(*r.record, dir, talvoren::write_figures); },
          py::arg("dir"), "Writes every figure of the web report as its own SVG file into the folder (--figures).");

  py::class_<DeckRun>(m, "DeckRun", "What run_deck() gives; unpacks as (report, punch, result).")
      .def_readonly("report", &DeckRun::report, "The report, as the program writes it (str).")
      .def_readonly("punch", &DeckRun::punch, "The punch file, as the program writes it (str).")
      .def_readonly("warning", &DeckRun::warning,
                    "The program's warning that cards after the end card were not read, or \"\".")
      .def_readonly("result", &DeckRun::result, "The structured result (Result).")
      .def("__iter__", [](const DeckRun& r) {
        // Makes `report, punch, result = run_deck(...)` work. The warning is not part of the three
        // and has to be read as an attribute. The cast copies the Result struct, but its lists and
        // its record are shared with the original.
        return py::iter(py::make_tuple(r.report, r.punch, py::cast(r.result)));
      });

  // Has to be defined before the catch-all of the same name, as pybind11 tries overloads in the
  // order of their definition. The defaults of the analysis options come from kDefaults and so
  // follow the library. The seven arguments before py::kw_only() are the ones counted by
  // kFitPositional.
  m.def("fit", &talvoren::python::fit, py::arg("matrices"), py::arg("kind") = "dissimilarities",
        py::arg("dims") = py::make_tuple(3, 1), py::arg("max_iter") = 50, py::arg("seed") = py::none(),
        py::arg("start") = py::none(), py::arg("labels") = py::none(), py::kw_only(), py::arg("report") = false,
        py::arg("punch") = py::none(), py::arg("plot") = true, py::arg("title") = "", py::arg("threads") = py::none(),
        py::arg("starts") = kDefaults.trust.starts, py::arg("bootstrap") = kDefaults.trust.bootstrap,
        py::arg("split_half") = kDefaults.trust.split_half, py::arg("resample_seed") = kDefaults.trust.seed,
        py::arg("weights") = py::none(), py::arg("fit") = "als",
        py::arg("transform") = talvoren::name_of(kDefaults.stress.transform), py::arg("ties") = talvoren::name_of(kDefaults.stress.ties),
        py::arg("stress_criterion") = kDefaults.stress.criterion,
        py::arg("stress_iterations") = kDefaults.stress.max_iterations, py::arg("cv") = py::none(),
        py::arg("nonnegative_weights") = kDefaults.nonnegative_weights, py::arg("properties") = py::none(),
        py::arg("target") = py::none(), py::arg("permutations") = kDefaults.interpret.permutations,
        py::arg("rational_start") = kDefaults.trust.rational_start,
        R"(Fit the weighted Euclidean model to symmetric matrices.

matrices  array of shape (subjects, stimuli, stimuli): one symmetric
          matrix per subject, converted to float32. As make-deck reads
          a matrix, the diagonal is no data (whatever it holds, NaN too)
          but for covariances, and a pair that is NaN on one side of
          the diagonal only takes the other side's value, so a lower or
          upper triangle (the other half NaN) is a whole matrix; NaN on
          both sides is a missing cell.
kind      "dissimilarities", "similarities", "distances", "correlations",
          "covariances", "normalized_correlations" or
          "normalized_covariances" (each matrix scaled to unit sum of
          squares). The diagonal is data only for covariances.
dims      (max, min): one pass for every number of dimensions from max
          down to min (1 <= min <= max <= 10); one number fits only that.
max_iter  iteration limit of every pass, 0 to 9999.
seed      the random start's seed (None: 123, make-deck's and R's).
          The generator takes 1 to 9999 (below 100 acts as 11 times
          the seed); any other integer n is mapped to 1 + (n - 1) mod 9999
          (0 is 9999, 10000 is 1), so every integer gives a start.
start     a given start instead, shape (stimuli, max).
labels    names of the stimuli (a sequence), or a dict with "stimuli",
          "subjects" and/or "groups" (a group per subject, "" for none:
          the web report colours the subjects by group); kept in the
          result's labels.
report    keep the classic report in .report; plot (on by default, as in
          make-deck's deck) adds its plots, whose point-order search marks
          the coordinates the later passes start from: plot=False changes
          the numbers of every pass after the first.
punch     IPUNCH for the punch file in .punch (0: the solution, 1 also
          the scalar products, 2 or more also the matrices during the
          fitting); None punches nothing.
threads   threads the fitting may use (None: the machine's cores the process may run on); the numbers are the same.
starts    starts of the first pass, 1 to 2048: start 1 is the seed's (or
          the given start), the others random; the best is kept and
          reported. Fit.starts lists them all.
bootstrap resamples of the subjects at every pass, 0 or more (2 subjects
          or more): Pass.bootstrap.
split_half  fit two random halves of the subjects at every pass (4
          subjects or more): Fit.split_half.
resample_seed  the resampling's seed (bootstrap, split halves, the folds
          of cv), 0 to 2**64 - 1, apart from the start's seed as in C++.
cv        cross-validate every pass over this many folds of the cells
          (2 or more): Fit.cross_validation.
nonnegative_weights  keep every subject weight at or above zero:
          Pass.weights_at_bound lists those held at zero.
properties  a dict {name: one value per stimulus} (None or NaN: missing):
          every property fitted into every stimulus space,
          Pass.property_fits.
target    an array (stimuli, target dimensions) of hypothesised
          coordinates: Pass.target, the congruence after matching
          dimensions and signs.
permutations  0 or more: the permutation test of every pass's fit
          (Pass.permutation) and the properties' p-values, seeded by
          resample_seed.
rational_start  also fit the first pass from the principal axes of
          the subjects' mean scalar products, as start 2 (starts 1
          becomes 2): the command line's --rational-start.

weights   0/1 array of the matrices' shape: 0 marks a missing cell (as
          does NaN in matrices, on both sides of the diagonal). The
          scalar-product fit runs on them filled with the pair's mean over
          the subjects who have it (Fit.filled_cells); the distance fit and
          the stress fit leave them out.
fit       "als", or "stress": after every pass also refit the model to
          the dissimilarities by majorization of stress, from that pass's
          solution (Pass.stress).
transform "ratio", "interval" or "ordinal": the stress fit's (and the
          cross-validation's) transformation of each subject's
          dissimilarities; with neither fit="stress" nor cv, it and the
          three below are refused (they would change nothing).
ties      "primary" or "secondary" (ordinal): may tied dissimilarities
          take different disparities?
stress_criterion, stress_iterations  when a start of the stress fit ends
          (relative decrease of raw stress in double precision; the
          limit); a fit stopped by the limit gives a RuntimeWarning with
          the call to make. With starts > 1 every stress fit also runs
          from that many starts (Pass.stress["starts"]).

Every pass carries its triple_products, core_consistency,
distance_fit, stress_per_point and private_spaces.

Returns a Fit: its passes from max down to min dimensions; it writes the
same JSON, CSV, web report and figures as the command line
(Fit.write_json, write_csv, write_html, write_figures). The numbers are
exactly those of the program's run of the equivalent deck. Raises
ValueError for bad input, before anything is fitted, and TypeError naming
an unknown keyword. The fit runs without the GIL.)");
  // Takes the calls that the signature above did not. pybind11 tries the overloads without
  // implicit conversions first, and this one matches whatever it is given, so a typed parameter in
  // need of a conversion would end here; that is why the signature above takes so many arguments
  // as py::object. refuse_call() does not return, hence no return statement.
  m.def(
      "fit", [](const py::args& args, const py::kwargs& kwargs) -> py::object { refuse_call("fit", kFitKeywords, args, kwargs); },
      "Any other call raises TypeError naming the argument fit() cannot take.");

  // `seed` is the resampling's seed here, with the trust options' default, whereas in fit() it is
  // the random start's and resample_seed has this part. Only the deck can be given by position.
  // None for capacity is a choice of its own and not the default.
  m.def("run_deck", &talvoren::python::run_deck, py::arg("path_or_text"), py::kw_only(),
        py::arg("matrices") = py::none(), py::arg("capacity") = 5000, py::arg("threads") = py::none(),
        py::arg("starts") = kDefaults.trust.starts, py::arg("bootstrap") = kDefaults.trust.bootstrap,
        py::arg("seed") = kDefaults.trust.seed, py::arg("split_half") = kDefaults.trust.split_half,
        py::arg("fit") = "als", py::arg("transform") = talvoren::name_of(kDefaults.stress.transform),
        py::arg("ties") = talvoren::name_of(kDefaults.stress.ties), py::arg("stress_criterion") = kDefaults.stress.criterion,
        py::arg("stress_iterations") = kDefaults.stress.max_iterations, py::arg("cv") = py::none(),
        py::arg("nonnegative_weights") = kDefaults.nonnegative_weights, py::arg("properties") = py::none(),
        py::arg("target") = py::none(), py::arg("permutations") = kDefaults.interpret.permutations,
        py::arg("rational_start") = kDefaults.trust.rational_start,
        R"(Run a card deck as the program runs its input deck.

path_or_text  a path (str or os.PathLike), the deck's text (a str with a
              line end) or its bytes.
matrices      for data format cards "MY": a function f(k, nstim) giving
              subject k's (from 1) matrix as an array (nstim, nstim);
              [i, j] is row i + 1 and column j + 1. An exception ends the
              run ("fatal", its text in the message).
capacity      the work array in reals (the program's 5000), or None for
              exactly what every problem needs.
threads       threads the fitting may use (None: the machine's cores the process may run on); the bytes are the same.
starts, bootstrap, split_half, cv, nonnegative_weights, rational_start
              as in fit(), for every problem of the deck; a problem they
              cannot serve ends the run ("fatal").
seed          the resampling's seed (and the folds'), 0 to 2**64 - 1
              (IRN is the deck's).
fit, transform, ties, stress_criterion, stress_iterations
              the stress fit, as in fit().
properties, target, permutations
              as in fit(), by stimulus number, for every problem.

Returns a DeckRun with the report, the punch and the structured result
(it unpacks as report, punch, result). A deck that stops with a report
message or fails keeps what was written; result.outcome says how the run
ended. Raises ValueError for bad options, before anything is run, and
TypeError naming an unknown keyword. Runs without the GIL.)");
  // Has to stay after the definition of run_deck() above, or it would take the calls meant for it.
  m.def(
      "run_deck",
      [](const py::args& args, const py::kwargs& kwargs) -> py::object { refuse_call("run_deck", kDeckKeywords, args, kwargs); },
      "Any other call raises TypeError naming the argument run_deck() cannot take.");

  // dims is None by default and not (3, 1) as in fit(), because the number of stimuli is known
  // only once the CSV files are read. punch and plot are integers here, the numbers for the cards,
  // while fit() takes plot as True or False.
  m.def("make_deck", &talvoren::python::make_deck, py::arg("inputs"), py::arg("output"), py::kw_only(),
        py::arg("kind") = "dissimilarities", py::arg("normalize") = false, py::arg("dims") = py::none(),
        py::arg("max_iter") = 50, py::arg("seed") = py::none(), py::arg("punch") = 0, py::arg("plot") = 0,
        py::arg("title") = "", py::arg("start") = py::none(), py::arg("delimiter") = py::none(),
        py::arg("skip_columns") = 0, py::arg("id_column") = "", py::arg("groups") = py::none(),
        py::arg("symmetrize") = "none",
        R"(Write a card deck from CSV data, as talvoren make-deck does.

inputs    a CSV file's path, or a sequence of them: one square matrix
          per subject (a header row and a first column of stimulus
          names), or one long table subject,stimulus_1,stimulus_2,value.
output    the deck's path; its names go to OUTPUT.labels.csv.
kind      "dissimilarities", "similarities", "distances",
          "correlations" or "covariances"; normalize scales every
          matrix to unit sum of squares (correlations, covariances).
dims, max_iter  the deck's MAXDIM, MINDIM and ITMAX, as in fit(); dims None
          is (3, 1), or (NSTIM - 1, 1) for fewer than 4 stimuli, as in
          the command.
seed      IRN of the random start (None: 123), mapped as in fit().
punch, plot  IPUNCH and IPLOT; title the title card (empty: one
          naming the kind and the sizes); start a CSV of a starting
          configuration; delimiter one character (None: detected);
          skip_columns and id_column the matrix files' layout.
groups    a CSV of the subjects' groups (header subject,group) for the
          labels file, as --groups.
symmetrize  "mean" takes the mean of a full matrix's two halves where
          they differ; "none" refuses such a matrix.

Returns {"deck", "labels", "missing", "filled", "subjects", "stimuli",
"irdata"}: the paths written (None where none was) and what the deck
holds. Raises ValueError naming the file and place of a fault; a failure
leaves an earlier deck as it was.)");
  m.def(
      "make_deck",
      [](const py::args& args, const py::kwargs& kwargs) -> py::object {
        // The name is more than text for the message: refuse_call() compares it to find how many
        // positional arguments are allowed, so it has to be spelled as it is there.
        refuse_call("make_deck", kMakeDeckKeywords, args, kwargs);
      },
      "Any other call raises TypeError naming the argument make_deck() cannot take.");

  // The parts written in Python: the data frames and the estimator.
  py::exec(kPythonSide, m.attr("__dict__"));
}
