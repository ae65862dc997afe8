// Tidy CSV tables of a run: one row per observation, the problem, pass and
// DIM in every row.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>
#include <system_error>

#include "files/files.h"
#include "options/options.h"
#include "writers/writers.h"

namespace talvoren::writers {
namespace {

// The length of the UTF-8 sequence that `s` begins with, or 0 when it
// begins with a byte that starts none (overlong forms, surrogates and
// values past U+10FFFF included).
size_t utf8_length(std::string_view s) {
  // The cast matters because plain char may be signed: a byte such as 0xE2 would come out negative
  // and miss the range tests below. Reading b(0) needs a non-empty `s`, which the loop in csv_text
  // guarantees.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned c = b(0);
  if (c < 0x80) return 1;
  // The lead byte alone gives the length. 0xC0 and 0xC1 are left out because they could only start
  // overlong two-byte forms, and continuation bytes (0x80 to 0xBF) fall through to 0.
  size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  // A sequence cut short by the end of the text counts as invalid. This test must come before the
  // loop, which reads up to b(n - 1).
  if (n == 0 || s.size() < n) return 0;
  // Continuation bytes have the top bits 10. For 0xC3 0xA9, 0xA9 & 0xC0 is 0x80, so the length is
  // 2.
  for (size_t k = 1; k < n; ++k)
    if ((b(k) & 0xC0) != 0x80) return 0;
  // The loop has already confined b(1) to 0x80..0xBF, so these four checks need to test only one
  // end of the range. For example, 0xE0 0x9F 0xBF would decode to U+07FF, which fits in two bytes.
  if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
  if (c == 0xED && b(1) >= 0xA0) return 0;  // a surrogate
  if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
  if (c == 0xF4 && b(1) >= 0x90) return 0;  // past U+10FFFF
  return n;
}

}  // namespace

// Makes free text fit for a spreadsheet cell: a leading apostrophe keeps it from being read as a
// formula, and the result is valid UTF-8 without NUL. "-5" becomes "'-5", while "a-5" stays as it
// is because only the first character is looked at. Commas and quotes are left to Table::field.
std::string csv_text(std::string_view s) {
  std::string t;
  // The empty test comes first because front() on an empty view is undefined.
  if (!s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos) t += '\'';
  for (size_t k = 0; k < s.size();) {
    const size_t n = utf8_length(s.substr(k));
    // NUL is a valid one-byte sequence to utf8_length, so it has to be caught separately.
    if (n == 0 || s[k] == '\0') {
      // These bytes are U+FFFD, the replacement character. Only one input byte is skipped, so
      // decoding resumes at the very next one: a text ending in the cut-off pair 0xE2 0x82 gets
      // two replacement characters.
      t += "\xEF\xBF\xBD";
      ++k;
    } else {
      t.append(s.substr(k, n));
      k += n;
    }
  }
  return t;
}

namespace {

// One table being built: fields are added to the row in hand.
class Table {
 public:
  // The header is written as an ordinary row, so it follows the same quoting, and end_row() leaves
  // the table ready for its first data row.
  explicit Table(std::initializer_list<std::string_view> header) {
    for (const std::string_view h : header) field(h);
    end_row();
  }
  // Appends one field and returns the table so that calls can be chained; the other overloads all
  // end up here. The comma goes in front of a field, not after it, so an empty field still holds
  // its column: 1, empty, 2 gives `1,,2`.
  Table& field(std::string_view s) {
    if (!row_start_) text_ += ',';
    row_start_ = false;
    // Blanks at either end are quoted too: a name keeps them in any reader.
    const bool padded = !s.empty() && (s.front() == ' ' || s.back() == ' ');
    // Quotes are added only where the text needs them. A quote inside the text is doubled, so
    // `a"b` is written as `"a""b"`.
    if (!padded && s.find_first_of(",\"\r\n") == std::string_view::npos) {
      text_ += s;
    } else {
      text_ += '"';
      for (const char c : s) {
        if (c == '"') text_ += '"';
        text_ += c;
      }
      text_ += '"';
    }
    return *this;
  }
  // Free text (a name, a group, a message): safe for a spreadsheet.
  Table& text(std::string_view s) { return field(std::string_view(csv_text(s))); }
  // Callers convert with int64_t{...} or static_cast because a bare int32_t would be ambiguous
  // between the int64_t, float and double overloads.
  Table& field(int64_t v) { return field(std::to_string(v)); }
  // Without this overload a float would be promoted to double and printed by format_double instead
  // of format_real.
  Table& field(float v) { return field(format_real(v)); }
  Table& field(double v) { return field(format_double(v)); }
  // Not an overload of field: a string literal would convert to bool.
  Table& truth(bool v) { return field(v ? std::string_view("true") : std::string_view("false")); }
  template <class T>
  Table& field(const std::optional<T>& v) {
    // A missing value becomes an empty field, so the columns after it keep their places. A present
    // one goes to the overload for its own type.
    return v ? field(*v) : field("");
  }
  // Element t (from 1) of `v`, empty beyond its end.
  Table& element(const std::vector<double>& v, int32_t t) {
    // `t` must be at least 1, since 0 would pass the test and then index before the start. With
    // two elements, t = 2 reads v[1] and t = 3 gives an empty field.
    return static_cast<size_t>(t) <= v.size() ? field(v[static_cast<size_t>(t) - 1]) : field("");
  }
  // Must close each row before key() starts another on the same table; otherwise the next fields
  // would carry on in the old row.
  void end_row() {
    text_ += "\r\n";
    row_start_ = true;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  // True until the row in hand has a field. The text itself cannot tell, because an empty first
  // field adds nothing to it.
  bool row_start_ = true;
};

// The columns every table begins with.
Table& key(Table& t, size_t problem, size_t pass, int32_t DIM) {
  // Returns the same table, so a caller goes straight on with its own columns. Both numbers are
  // expected to count from 1 already.
  return t.field(static_cast<int64_t>(problem)).field(static_cast<int64_t>(pass)).field(int64_t{DIM});
}

// The tables of the trust in the solution.
struct TrustTables {
  // A row is not compared with its header, so the names here and the order of the field calls in
  // pass() and problem() have to change together. The same holds for the other tables below.
  Table triples{{"problem", "pass", "DIM", "first", "second", "stimulus_congruence", "weight_congruence", "product",
                 "degenerate"}};
  Table core{{"problem", "pass", "DIM", "core_consistency"}};
  Table starts{{"problem", "pass", "DIM", "start", "irn", "deck_start", "rational", "vaf", "iterations", "message", "kept",
                "near_best"}};
  Table stability{{"problem", "pass", "DIM", "dimension", "stability", "resamples", "fitted"}};
  Table stimuli{{"problem", "pass", "DIM", "stimulus", "name", "dimension", "lower", "upper"}};
  Table ellipses{{"problem", "pass", "DIM", "stimulus", "name", "first", "second", "mean_first", "mean_second",
                  "var_first", "var_second", "covariance", "semi_major", "semi_minor", "angle"}};
  Table weights{{"problem", "pass", "DIM", "subject", "name", "dimension", "resamples", "lower", "upper"}};
  Table split{{"problem", "pass", "DIM", "dimension", "congruence", "vaf_first", "vaf_second"}};

  // Adds the rows of one pass; `P` and `Q` are the problem and pass numbers, counted from 1.
  void pass(const result::PassResult& p, size_t P, size_t Q, const result::Labels& labels) {
    for (const result::DimensionPair& d : p.triple_products) {
      key(triples, P, Q, p.DIM).field(int64_t{d.first}).field(int64_t{d.second});
      triples.field(d.stimulus_congruence).field(d.weight_congruence).field(d.product).truth(d.degenerate).end_row();
    }
    if (p.solution) {
      key(core, P, Q, p.DIM).field(p.core_consistency).end_row();
    }
    // Everything after this line depends on the bootstrap. Rows that do not must be added above
    // it, or they would be lost for passes without one.
    if (!p.bootstrap) return;
    const result::Bootstrap& b = *p.bootstrap;
    // Every dimension has its row; the stability is empty when fewer than
    // two resamples were fitted.
    for (int32_t t = 1; t <= p.DIM; ++t) {
      key(stability, P, Q, p.DIM).field(int64_t{t}).element(b.stability, t);
      stability.field(int64_t{b.resamples}).field(int64_t{b.fitted}).end_row();
    }
    for (const result::BootstrapStimulus& x : b.stimuli) {
      key(stimuli, P, Q, p.DIM).field(int64_t{x.stimulus}).text(labels.stimulus(x.stimulus));
      stimuli.field(int64_t{x.dimension}).field(x.lower).field(x.upper).end_row();
    }
    for (const result::BootstrapEllipse& e : b.ellipses) {
      key(ellipses, P, Q, p.DIM).field(int64_t{e.stimulus}).text(labels.stimulus(e.stimulus));
      ellipses.field(int64_t{e.first}).field(int64_t{e.second}).field(e.mean_first).field(e.mean_second);
      ellipses.field(e.var_first).field(e.var_second).field(e.covariance);
      ellipses.field(e.semi_major).field(e.semi_minor).field(e.angle).end_row();
    }
    for (const result::BootstrapWeight& w : b.weights) {
      key(weights, P, Q, p.DIM).field(int64_t{w.subject}).text(labels.subject(w.subject));
      weights.field(int64_t{w.dimension}).field(int64_t{w.resamples}).field(w.lower).field(w.upper).end_row();
    }
  }

  // Adds what belongs to the problem as a whole, so it is to be called once per problem and not
  // once per pass; a second call would repeat the rows.
  void problem(const result::ProblemResult& problem, size_t P) {
    if (problem.starts) {
      const result::Starts& s = *problem.starts;
      // The starts are not tied to a pass of their own: their rows carry pass 1 and the DIM of the
      // first pass, or MAXDIM when the problem has no passes.
      const int32_t DIM = problem.passes.empty() ? problem.parameters.MAXDIM : problem.passes.front().DIM;
      for (const result::StartRun& r : s.runs) {
        key(starts, P, 1, DIM).field(int64_t{r.start}).field(int64_t{r.irn}).truth(r.deck_start).truth(r.rational);
        starts.field(r.vaf).field(int64_t{r.iterations}).text(r.message);
        // `near_best` belongs to the whole set of starts, so its value repeats in each row, while
        // `kept` is true only where the start number matches.
        starts.truth(r.start == s.kept).field(int64_t{s.near_best}).end_row();
      }
    }
    if (problem.split_half) {
      for (const result::SplitHalfPass& h : problem.split_half->passes) {
        // Every dimension has its row; the congruence is empty unless both
        // halves were fitted.
        for (int32_t t = 1; t <= h.DIM; ++t) {
          // The split-half passes form a list of their own, so the pass number is looked up from
          // DIM and not taken from the position in that list.
          key(split, P, result::pass_number(problem, h.DIM), h.DIM).field(int64_t{t}).element(h.congruence, t);
          split.field(h.vaf_first).field(h.vaf_second).end_row();
        }
      }
    }
  }
};

// The tables of the distance-based fit and of the stress fit.
struct DistanceTables {
  Table fit{{"problem", "pass", "DIM", "stress", "correlation"}};
  Table fit_subjects{{"problem", "pass", "DIM", "subject", "name", "stress", "correlation"}};
  Table stress{{"problem", "pass", "DIM", "transform", "ties", "iterations", "ending", "stress", "refused"}};
  Table subjects{{"problem", "pass", "DIM", "subject", "name", "stress"}};
  Table starts{{"problem", "pass", "DIM", "start", "kind", "iterations", "ending", "stress", "kept", "near_best"}};
  Table weights{{"problem", "pass", "DIM", "subject", "name", "dimension", "weight"}};
  Table stimuli{{"problem", "pass", "DIM", "stimulus", "name", "dimension", "coordinate"}};
  Table cells{{"problem", "pass", "DIM", "subject", "name", "stimulus_i", "stimulus_j", "dissimilarity", "distance",
               "disparity"}};

  // Three parts that do not depend on one another: the distance fit, the reason for a refused
  // stress fit, and the stress solution. Any of them may be absent.
  void pass(const result::PassResult& p, size_t P, size_t Q, const result::Labels& labels) {
    if (p.distance_fit) {
      const result::DistanceFit& f = *p.distance_fit;
      key(fit, P, Q, p.DIM).field(f.stress).field(f.correlation).end_row();
      for (size_t i = 0; i < f.subject_stress.size(); ++i) {
        const auto k = static_cast<int32_t>(i + 1);
        key(fit_subjects, P, Q, p.DIM).field(int64_t{k}).text(labels.subject(k)).field(f.subject_stress[i]);
        // The correlations may be fewer than the stresses; a subject beyond their end gets an
        // empty field instead of a read past the vector.
        fit_subjects.field(i < f.subject_correlations.size() ? f.subject_correlations[i] : std::nullopt).end_row();
      }
    }
    if (!p.stress_refused.empty()) {
      // The five empty fields stand for transform, ties, iterations, ending and stress, which puts
      // the message under "refused". A fitted solution does the reverse below and leaves that last
      // column empty.
      key(stress, P, Q, p.DIM).field("").field("").field("").field("").field("").field(p.stress_refused).end_row();
    }
    if (!p.stress) return;
    const result::StressSolution& s = *p.stress;
    // This row is built over three statements; it stays one row because only the last of them
    // calls end_row().
    key(stress, P, Q, p.DIM).field(name_of(s.transform));
    stress.field(name_of(s.ties)).field(int64_t{s.iterations});
    stress.field(name_of(s.ending)).field(s.stress).field("").end_row();
    for (size_t i = 0; i < s.subject_stress.size(); ++i) {
      const auto k = static_cast<int32_t>(i + 1);
      key(subjects, P, Q, p.DIM).field(int64_t{k}).text(labels.subject(k)).field(s.subject_stress[i]).end_row();
    }
    for (const result::StressStart& t : s.starts) {
      key(starts, P, Q, p.DIM).field(int64_t{t.start}).field(name_of(t.kind)).field(int64_t{t.iterations});
      starts.field(name_of(t.ending)).field(t.stress).truth(t.start == s.kept).field(int64_t{s.near_best}).end_row();
    }
    // The matrix is unrolled into one row per cell: 2 subjects by 3 dimensions give 6 rows.
    // Indices count from 0, while the numbers written and passed to the labels count from 1.
    for (int32_t i = 0; i < s.weights.rows; ++i)
      for (int32_t t = 0; t < s.weights.cols; ++t) {
        key(weights, P, Q, p.DIM).field(int64_t{i + 1}).text(labels.subject(i + 1));
        weights.field(int64_t{t + 1}).field(s.weights.at(i, t)).end_row();
      }
    for (int32_t j = 0; j < s.stimuli.rows; ++j)
      for (int32_t t = 0; t < s.stimuli.cols; ++t) {
        key(stimuli, P, Q, p.DIM).field(int64_t{j + 1}).text(labels.stimulus(j + 1));
        stimuli.field(int64_t{t + 1}).field(s.stimuli.at(j, t)).end_row();
      }
    // Each matrix row holds one subject's pairs of stimuli, and `c` runs along its columns while
    // (i, j) walks the lower triangle: c = 0, 1, 2, 3 are the pairs (2,1), (3,1), (3,2), (4,1).
    for (int32_t k = 0; k < s.distances.rows; ++k) {
      int32_t c = 0;
      // The number of stimuli is not needed, as the column count ends the walk: with 6 columns the
      // last pair is (4,3). Both loops test `c`, so the inner one also stops in time if the
      // columns run out partway through an `i`.
      for (int32_t i = 2; c < s.distances.cols; ++i)
        for (int32_t j = 1; j < i && c < s.distances.cols; ++j, ++c) {
          key(cells, P, Q, p.DIM).field(int64_t{k + 1}).text(labels.subject(k + 1));
          cells.field(int64_t{i}).field(int64_t{j});
          // A missing cell has no dissimilarity and no disparity: empty fields.
          cells.field(s.dissimilarities.at(k, c)).field(s.distances.at(k, c)).field(s.disparities.at(k, c)).end_row();
        }
    }
  }
};

// The tables of the interpretation of the solution.
struct InterpretTables {
  Table properties{{"problem", "pass", "DIM", "property", "name", "stimuli", "correlation", "intercept",
                    "permutations", "p_value"}};
  Table directions{{"problem", "pass", "DIM", "property", "name", "dimension", "weight", "direction"}};
  Table points{{"problem", "pass", "DIM", "fit", "stimulus", "name", "percent"}};
  Table spaces{{"problem", "pass", "DIM", "subject", "name", "stimulus", "stimulus_name", "dimension", "coordinate"}};
  Table permutation{{"problem", "pass", "DIM", "statistic", "seed", "permutations", "fitted", "observed", "p_value",
                     "q01", "q05", "q50", "q95", "q99"}};
  Table target{{"problem", "pass", "DIM", "dimension", "target_dimension", "sign", "congruence", "overall",
                "stimuli"}};

  void shares(const result::PassResult& p, size_t P, size_t Q, const result::Labels& labels, std::string_view fit,
              const std::vector<double>& v) {
    // Both kinds of fit share the `points` table, and the "fit" column tells their rows apart. An
    // empty vector adds no rows.
    for (size_t i = 0; i < v.size(); ++i) {
      const auto j = static_cast<int32_t>(i + 1);
      key(points, P, Q, p.DIM).field(fit).field(int64_t{j}).field(labels.stimulus(j)).field(v[i]).end_row();
    }
  }

  void pass(const result::PassResult& p, size_t P, size_t Q, const result::Labels& labels) {
    for (size_t c = 0; c < p.property_fits.size(); ++c) {
      const result::PropertyFit& f = p.property_fits[c];
      const auto n = static_cast<int64_t>(c + 1);
      key(properties, P, Q, p.DIM).field(n).field(f.name).field(int64_t{f.stimuli}).field(f.correlation);
      properties.field(f.intercept).field(int64_t{f.permutations}).field(f.p_value).end_row();
      // The number `n` is repeated here so that these rows can be joined to their row in
      // `properties`. The loop is bounded by the weights, so `direction` must be at least as long.
      for (size_t t = 0; t < f.weights.size(); ++t) {
        key(directions, P, Q, p.DIM).field(n).field(f.name).field(static_cast<int64_t>(t + 1));
        directions.field(f.weights[t]).field(f.direction[t]).end_row();
      }
    }
    shares(p, P, Q, labels, "als", p.stress_per_point);
    if (p.stress) shares(p, P, Q, labels, "stress", p.stress->stress_per_point);
    if (p.private_spaces) {
      const result::PrivateSpaces& s = *p.private_spaces;
      // One row per subject, stimulus and dimension: 2 subjects, 3 stimuli and 2 dimensions give
      // 12 rows.
      for (int32_t k = 0; k < s.subjects; ++k)
        for (int32_t i = 0; i < s.stimuli; ++i)
          for (int32_t t = 0; t < s.dims; ++t) {
            key(spaces, P, Q, p.DIM).field(int64_t{k + 1}).field(labels.subject(k + 1)).field(int64_t{i + 1});
            spaces.field(labels.stimulus(i + 1)).field(int64_t{t + 1}).field(s.at(k, i, t)).end_row();
          }
    }
    if (p.permutation) {
      const result::PermutationTest& t = *p.permutation;
      key(permutation, P, Q, p.DIM).field(t.statistic).field(std::to_string(t.seed)).field(int64_t{t.permutations});
      permutation.field(int64_t{t.fitted}).field(t.observed).field(t.p_value);
      // The header has five quantile columns, so five fields are written whatever the vector
      // holds: missing ones are empty and extra ones are dropped. Only the values are written, so
      // the quantiles must come in the order of the headings, q01 to q99.
      for (size_t q = 0; q < 5; ++q)
        if (q < t.quantiles.size())
          permutation.field(t.quantiles[q].value);
        else
          permutation.field("");
      permutation.end_row();
    }
    if (p.target) {
      const result::TargetFit& t = *p.target;
      // `sign` and `congruence` are read at the same index as `dimension`, so they must be at
      // least as long.
      for (size_t d = 0; d < t.dimension.size(); ++d) {
        key(target, P, Q, p.DIM).field(static_cast<int64_t>(d + 1));
        // Without a matching target dimension there is no sign to report either, so both columns
        // are left empty.
        if (t.dimension[d])
          target.field(int64_t{*t.dimension[d]}).field(int64_t{t.sign[d]});
        else
          target.field("").field("");
        target.field(t.congruence[d]).field(t.overall).field(int64_t{t.stimuli}).end_row();
      }
    }
  }
};

}  // namespace

// Fills all the tables in one walk over the problems and their passes, then pairs them with their
// file names. The headers are written on construction, so a table without data still comes out
// with its header row.
std::vector<CsvFile> csv_tables(const result::RunResult& run) {
  Table history({"problem", "pass", "DIM", "row", "iteration", "correlation", "vaf", "loss"});
  Table weights({"problem", "pass", "DIM", "subject", "name", "dimension", "weight", "group"});
  Table stimuli({"problem", "pass", "DIM", "stimulus", "name", "dimension", "coordinate"});
  Table variance({"problem", "pass", "DIM", "dimension", "proportion"});
  Table correlations({"problem", "pass", "DIM", "subject", "name", "correlation", "group"});
  TrustTables trust;
  DistanceTables distance;
  InterpretTables interpret;
  Table cv({"problem", "pass", "DIM", "folds", "seed", "transform", "mean", "standard_error", "baseline", "chosen",
            "structure"});
  Table cv_folds({"problem", "pass", "DIM", "fold", "error"});
  Table at_bound({"problem", "pass", "DIM", "subject", "name", "dimension"});
  const result::Labels& labels = run.labels;

  for (size_t pr = 0; pr < run.problems.size(); ++pr) {
    const result::ProblemResult& problem = run.problems[pr];
    for (size_t pa = 0; pa < problem.passes.size(); ++pa) {
      const result::PassResult& p = problem.passes[pa];
      const size_t P = pr + 1, Q = pa + 1;
      for (const result::HistoryRow& h : p.history) {
        // The fourth column tells the two kinds of history row apart: "iteration" rows carry their
        // number, and the "final" row leaves it empty.
        key(history, P, Q, p.DIM).field("iteration").field(int64_t{h.iteration});
        history.field(h.fit.correlation).field(h.fit.vaf).field(h.fit.loss).end_row();
      }
      if (p.final_fit) {
        key(history, P, Q, p.DIM).field("final").field("");
        history.field(p.final_fit->correlation).field(p.final_fit->vaf).field(p.final_fit->loss).end_row();
      }
      if (p.solution) {
        const result::Solution& s = *p.solution;
        for (int32_t i = 0; i < s.weights.rows; ++i)
          for (int32_t t = 0; t < s.weights.cols; ++t) {
            key(weights, P, Q, p.DIM).field(int64_t{i + 1}).text(labels.subject(i + 1));
            weights.field(int64_t{t + 1}).field(s.weights.at(i, t)).text(labels.group(i + 1)).end_row();
          }
        for (int32_t j = 0; j < s.stimuli.rows; ++j)
          for (int32_t t = 0; t < s.stimuli.cols; ++t) {
            key(stimuli, P, Q, p.DIM).field(int64_t{j + 1}).text(labels.stimulus(j + 1));
            stimuli.field(int64_t{t + 1}).field(s.stimuli.at(j, t)).end_row();
          }
        for (size_t t = 0; t < s.variance.size(); ++t) {
          key(variance, P, Q, p.DIM).field(static_cast<int64_t>(t + 1)).field(s.variance[t]);
          variance.end_row();
        }
      }
      for (size_t i = 0; i < p.subject_correlations.size(); ++i) {
        const std::optional<float>& r = p.subject_correlations[i];
        const auto k = static_cast<int32_t>(i + 1);
        key(correlations, P, Q, p.DIM).field(int64_t{k}).text(labels.subject(k));
        // A subject without a correlation still gets a row, with the field empty so that the group
        // stays in its own column.
        if (r)
          correlations.field(*r);
        else
          correlations.field("");
        correlations.text(labels.group(k));
        correlations.end_row();
      }
      trust.pass(p, P, Q, labels);
      distance.pass(p, P, Q, labels);
      interpret.pass(p, P, Q, labels);
      if (p.weights_at_bound)
        for (const auto& [k, t] : *p.weights_at_bound) {
          key(at_bound, P, Q, p.DIM).field(int64_t{k}).text(labels.subject(k));
          at_bound.field(int64_t{t}).end_row();
        }
    }
    // Stands outside the loop over the passes, so it runs once per problem, even for one that has
    // no passes.
    trust.problem(problem, pr + 1);
    if (const std::optional<result::CrossValidation>& c = problem.cross_validation) {
      for (const result::CrossValidationDimension& d : c->dimensions) {
        // Cross-validation keeps its own list of dimensions, so the pass is found by DIM. The fold
        // rows below use the same key, which lets them be joined to their row in `cv`.
        const size_t Q = result::pass_number(problem, d.DIM);
        key(cv, pr + 1, Q, d.DIM).field(int64_t{c->folds}).field(std::to_string(c->seed));
        cv.field(name_of(c->transform)).field(d.mean).field(d.standard_error).field(d.baseline);
        cv.truth(c->chosen_dim == d.DIM).truth(c->structure).end_row();
        for (size_t f = 0; f < d.fold_errors.size(); ++f) {
          key(cv_folds, pr + 1, Q, d.DIM).field(static_cast<int64_t>(f + 1)).field(d.fold_errors[f]);
          cv_folds.end_row();
        }
      }
    }
  }

  // The order must follow kCsvTables, as the name and the table are matched by position alone; a
  // swap would put a table under another's name. It does not follow the grouping in the structs:
  // distance.starts comes last. The size is taken from kCsvTables too, so a name added there
  // without a pointer here would leave a null that the loop below dereferences.
  const Table* tables[kCsvTables.size()] = {&history,         &weights,        &stimuli,       &variance,
                                            &correlations,    &trust.triples,  &trust.core,    &trust.starts,
                                            &trust.stability, &trust.stimuli,  &trust.ellipses, &trust.weights,
                                            &trust.split,    &distance.fit,   &distance.fit_subjects,
                                            &distance.stress, &distance.subjects, &distance.weights,
                                            &distance.stimuli, &distance.cells, &cv, &cv_folds, &at_bound,
                                            &interpret.properties, &interpret.directions, &interpret.points,
                                            &interpret.spaces, &interpret.permutation, &interpret.target, &distance.starts};
  std::vector<CsvFile> files;
  for (size_t k = 0; k < kCsvTables.size(); ++k) files.push_back({std::string(kCsvTables[k]), tables[k]->text()});
  return files;
}

namespace {
// The match is exact and case-sensitive, against the same list that names the files in csv_tables.
bool is_csv_table(std::string_view name) {
  for (const std::string_view t : kCsvTables)
    if (t == name) return true;
  return false;
}
}  // namespace

// Hands the name test to the folder code, together with the words for the folder and for one of
// its files.
const files::FolderKind kCsvFolder{"the CSV folder", "a CSV table", is_csv_table};

// All the tables are built in memory before write_folder is called, so a failure while building
// them happens before `dir` is used.
void write_csv(const result::RunResult& run, const std::string& dir) {
  std::vector<files::NamedText> texts;
  // The vector returned by csv_tables lives until the loop ends, and `f` is a non-const reference,
  // so its strings can be moved out instead of copied.
  for (CsvFile& f : csv_tables(run)) texts.push_back({std::move(f.name), std::move(f.text)});
  write_folder(dir, texts, kCsvFolder);
}

}  // namespace talvoren::writers
