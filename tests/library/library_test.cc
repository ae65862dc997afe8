// The library against the program: deck runs give the program's bytes, the
// fit of matrices gives the numbers of the equivalent deck, the matrix
// provider of "MY" cards, and errors as values.
#include <chrono>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "csvdeck/csvdeck.h"
#include "records/records.h"
#include "run/run.h"
#include "talvoren/talvoren.h"
#include "trust/trust.h"
#include "file_text.h"
#include "address_limit.h"

namespace talvoren {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Field-by-field equality of two results.

void same_matrix(const result::Matrix& a, const result::Matrix& b, const std::string& where) {
  EXPECT_EQ(a.rows, b.rows) << where;
  EXPECT_EQ(a.cols, b.cols) << where;
  EXPECT_EQ(a.values, b.values) << where;
}

void same_measures(const result::FitMeasures& a, const result::FitMeasures& b, const std::string& where) {
  EXPECT_EQ(a.correlation, b.correlation) << where;
  EXPECT_EQ(a.vaf, b.vaf) << where;
  EXPECT_EQ(a.loss, b.loss) << where;
}

void same_problems(const result::RunResult& a, const result::RunResult& b) {
  ASSERT_EQ(a.problems.size(), b.problems.size());
  for (size_t p = 0; p < a.problems.size(); ++p) {
    const auto& x = a.problems[p];
    const auto& y = b.problems[p];
    const std::string at = "problem " + std::to_string(p + 1);
    EXPECT_EQ(x.parameters.MAXDIM, y.parameters.MAXDIM) << at;
    EXPECT_EQ(x.parameters.MINDIM, y.parameters.MINDIM) << at;
    EXPECT_EQ(x.parameters.NSUB, y.parameters.NSUB) << at;
    EXPECT_EQ(x.parameters.NSTIM, y.parameters.NSTIM) << at;
    EXPECT_EQ(x.parameters.ITMAX, y.parameters.ITMAX) << at;
    EXPECT_EQ(x.parameters.IRDATA, y.parameters.IRDATA) << at;
    EXPECT_EQ(x.parameters.IPUNCH, y.parameters.IPUNCH) << at;
    EXPECT_EQ(x.parameters.IPLOT, y.parameters.IPLOT) << at;
    EXPECT_EQ(x.parameters.IRN, y.parameters.IRN) << at;
    EXPECT_EQ(x.title, y.title) << at;
    EXPECT_EQ(x.sums_of_squares, y.sums_of_squares) << at;
    EXPECT_EQ(x.messages, y.messages) << at;
    ASSERT_EQ(x.passes.size(), y.passes.size()) << at;
    for (size_t s = 0; s < x.passes.size(); ++s) {
      const auto& u = x.passes[s];
      const auto& v = y.passes[s];
      const std::string where = at + ", pass " + std::to_string(s + 1);
      EXPECT_EQ(u.DIM, v.DIM) << where;
      ASSERT_EQ(u.initial.has_value(), v.initial.has_value()) << where;
      if (u.initial) same_matrix(*u.initial, *v.initial, where + ", initial");
      ASSERT_EQ(u.history.size(), v.history.size()) << where;
      for (size_t h = 0; h < u.history.size(); ++h) {
        EXPECT_EQ(u.history[h].iteration, v.history[h].iteration) << where;
        same_measures(u.history[h].fit, v.history[h].fit, where + ", history");
      }
      EXPECT_EQ(static_cast<int>(u.termination), static_cast<int>(v.termination)) << where;
      ASSERT_EQ(u.final_fit.has_value(), v.final_fit.has_value()) << where;
      if (u.final_fit) same_measures(*u.final_fit, *v.final_fit, where + ", final");
      ASSERT_EQ(u.solution.has_value(), v.solution.has_value()) << where;
      if (u.solution) {
        same_matrix(u.solution->weights, v.solution->weights, where + ", weights");
        same_matrix(u.solution->stimuli, v.solution->stimuli, where + ", stimuli");
        same_matrix(u.solution->subject_products, v.solution->subject_products, where + ", subject products");
        same_matrix(u.solution->stimulus_products, v.solution->stimulus_products, where + ", stimulus products");
        EXPECT_EQ(u.solution->variance, v.solution->variance) << where;
      }
      EXPECT_EQ(u.subject_correlations, v.subject_correlations) << where;
      EXPECT_TRUE(u.triple_products == v.triple_products) << where;
      EXPECT_EQ(u.core_consistency, v.core_consistency) << where;
      EXPECT_TRUE(u.bootstrap == v.bootstrap) << where;
      EXPECT_TRUE(u.weights_at_bound == v.weights_at_bound) << where;
      EXPECT_EQ(u.stress_per_point, v.stress_per_point) << where;
      EXPECT_TRUE(u.private_spaces == v.private_spaces) << where;
      EXPECT_TRUE(u.property_fits == v.property_fits) << where;
      EXPECT_TRUE(u.permutation == v.permutation) << where;
      EXPECT_TRUE(u.target == v.target) << where;
    }
    EXPECT_TRUE(x.starts == y.starts) << at;
    EXPECT_TRUE(x.split_half == y.split_half) << at;
    ASSERT_EQ(x.cross_validation.has_value(), y.cross_validation.has_value()) << at;
    if (x.cross_validation) {
      const result::CrossValidation &c = *x.cross_validation, &d = *y.cross_validation;
      EXPECT_EQ(c.folds, d.folds) << at;
      EXPECT_EQ(c.seed, d.seed) << at;
      EXPECT_EQ(c.chosen_dim, d.chosen_dim) << at;
      EXPECT_EQ(c.structure, d.structure) << at;
      EXPECT_EQ(c.refused, d.refused) << at;
      ASSERT_EQ(c.dimensions.size(), d.dimensions.size()) << at;
      for (size_t i = 0; i < c.dimensions.size(); ++i) {
        EXPECT_EQ(c.dimensions[i].DIM, d.dimensions[i].DIM) << at;
        EXPECT_EQ(c.dimensions[i].fold_errors, d.dimensions[i].fold_errors) << at;
        EXPECT_EQ(c.dimensions[i].baseline, d.dimensions[i].baseline) << at;
      }
    }
  }
}

void same_run(const Output& a, const Output& b) {
  EXPECT_EQ(a.result.outcome, b.result.outcome);
  EXPECT_EQ(a.result.message, b.result.message);
  EXPECT_EQ(a.report, b.report);
  EXPECT_EQ(a.punch, b.punch);
  EXPECT_EQ(a.warning, b.warning);
  same_problems(a.result, b.result);
}

// ---------------------------------------------------------------------------
// Deck runs.

// Every golden case: the report and punch bytes the program wrote, and its
// error stream as the fatal message or the warning; nothing goes to the
// console.
TEST(RunDeck, GivesTheProgramsBytesOnEveryGoldenCase) {
  const fs::path root = fs::path(TALVOREN_SOURCE_DIR) / "tests" / "e2e" / "golden";
  int cases = 0;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  for (const fs::directory_entry& e : fs::directory_iterator(root)) {
    if (!e.is_directory()) continue;
    SCOPED_TRACE(e.path().filename().string());
    ++cases;
    const Output run = run_deck(slurp(e.path() / "deck.txt"));
    EXPECT_EQ(run.report, slurp(e.path() / "report.txt"));
    EXPECT_EQ(run.punch, slurp(e.path() / "punch.txt"));
    const std::string err = slurp(e.path() / "err.txt");
    const bool failed = slurp(e.path() / "status") != "0\n";
    EXPECT_EQ(run.result.outcome == result::Outcome::Fatal, failed) << run.result.message;
    std::string lines;
    if (!run.warning.empty()) lines += "talvoren: " + run.warning + "\n";
    if (failed) lines += "talvoren: " + run.result.message + "\n";
    EXPECT_EQ(lines, err);
    if (run.result.outcome == result::Outcome::Stopped) {
      EXPECT_FALSE(run.result.message.empty());
    }
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_GE(cases, 30);
}

// Every example deck: the bytes of the built program.
TEST(RunDeck, GivesTheProgramsBytesAndRecordOnEveryExample) {
  const fs::path scratch = fs::temp_directory_path() / ("talvoren-library-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  int decks = 0;
  for (const fs::directory_entry& dir : fs::directory_iterator(fs::path(TALVOREN_SOURCE_DIR) / "examples")) {
    if (!dir.is_directory()) continue;
    for (const fs::directory_entry& e : fs::directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("deck", 0) != 0 || e.path().extension() != ".txt") continue;
      SCOPED_TRACE(e.path().string());
      ++decks;
      const std::string deck = slurp(e.path());
      {
        std::ofstream(scratch / "answers") << e.path().string() << "\n"
                                           << (scratch / "r").string() << "\n"
                                           << (scratch / "p").string() << "\n";
      }
      const std::string cmd = "'" TALVOREN_EXE "' < '" + (scratch / "answers").string() + "' > /dev/null";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      const Output run = run_deck(deck);
      EXPECT_TRUE(run.ok()) << run.result.message;
      EXPECT_EQ(run.report, slurp(scratch / "r"));
      EXPECT_EQ(run.punch, slurp(scratch / "p"));
      EXPECT_FALSE(run.result.problems.empty());
    }
  }
  fs::remove_all(scratch);
  EXPECT_GE(decks, 5);
}

TEST(RunDeck, CapacityBoundsTheWorkArray) {
  // 10 subjects, 20 stimuli, 4 dimensions need 2580 reals.
  std::string deck = "   4   1  10  20\n  10   2   0  -1 123\nTITLE\n(20F4.1)\n";
  for (int k = 1; k <= 10; ++k)
    for (int i = 2; i <= 20; ++i) {
      for (int j = 1; j < i; ++j) deck += " " + std::to_string(1 + (i * j + k) % 9) + ".0";
      deck += "\n";
    }
  deck += "   0\n";
  DeckOptions small;
  small.capacity = 2579;
  const Output refused = run_deck(deck, small);
  EXPECT_EQ(refused.result.outcome, result::Outcome::Stopped);
  EXPECT_NE(refused.report.find("CORE REQUESTED EXCEEDS LIMITS"), std::string::npos);
  DeckOptions exact;
  exact.capacity = 2580;
  const Output run = run_deck(deck, exact);
  EXPECT_TRUE(run.ok()) << run.result.message;
  EXPECT_EQ(run.result.problems.at(0).passes.size(), 4u);
  same_run(run, run_deck(deck));  // the program's 5000
}

// ---------------------------------------------------------------------------
// The matrix provider of "MY" cards.

// Three subjects' dissimilarities of five stimuli on cards (IRDATA 2) and
// the same numbers from a provider.
struct ProviderCase {
  static constexpr int NSUB = 3, NSTIM = 5;
  static float value(int k, int i, int j) {
    if (i < j) std::swap(i, j);
    return static_cast<float>(((i * 7 + j * 3 + k * 5) % 11) + 1) / 4.0f;
  }
  static std::string head() { return "   2   1   3   5\n  20   2   0  -1   7\nPROVIDED\n"; }
  static std::string cards() {
    std::string deck = head() + "(10F6.2)\n";
    for (int k = 1; k <= NSUB; ++k)
      for (int i = 2; i <= NSTIM; ++i) {
        for (int j = 1; j < i; ++j) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "%6.2f", static_cast<double>(value(k, i, j)));
          deck += buf;
        }
        deck += "\n";
      }
    return deck + "   0\n";
  }
  static std::string my() { return head() + "MY\n   0\n"; }
};

TEST(MatrixProvider, FillsTheMatricesOfMyCardsAsCardsWould) {
  std::vector<int> calls;
  DeckOptions options;
  options.matrices = [&calls](std::span<float> S, int32_t nstim, int32_t k) {
    ASSERT_EQ(nstim, ProviderCase::NSTIM);
    ASSERT_EQ(S.size(), static_cast<size_t>(nstim * nstim));
    for (float x : S) ASSERT_EQ(x, 0.0f) << "S is cleared for the provider";
    calls.push_back(k);
    // The lower triangle only, as the cards of kind 2 hold it.
    for (int j = 1; j <= nstim; ++j)
      for (int i = j + 1; i <= nstim; ++i) S[(j - 1) * nstim + (i - 1)] = ProviderCase::value(k, i, j);
  };
  const Output provided = run_deck(ProviderCase::my(), options);
  EXPECT_TRUE(provided.ok()) << provided.result.message;
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
  same_run(provided, run_deck(ProviderCase::cards()));
}

TEST(MatrixProvider, FailuresEndTheRunWithTheSubjectNamed) {
  struct Case {
    const char* name;
    MatrixProvider provider;
    const char* message;
  };
  // Subject `bad` spoils its matrix with `how`; the others are good.
  auto failing = [](int32_t bad, std::function<void(std::span<float>, int32_t)> how) -> MatrixProvider {
    return [bad, how](std::span<float> S, int32_t n, int32_t k) {
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) S[(j - 1) * n + (i - 1)] = ProviderCase::value(k, i, j);
      if (k == bad) how(S, n);
    };
  };
  const Case cases[] = {
      {"throws", failing(2, [](std::span<float>, int32_t) { throw std::runtime_error("no such file"); }),
       "the matrix provider, subject 2: no such file"},
      {"throws a non-exception", failing(1, [](std::span<float>, int32_t) { throw 42; }),
       "the matrix provider, subject 1: failed"},
      {"gives NaN", failing(3, [](std::span<float> S, int32_t n) { S[1 * n + 3] = std::nanf(""); }),  // S(4, 2)
       "the matrix provider, subject 3: the value at row 4, column 2 is not finite"},
      {"gives infinity", failing(1, [](std::span<float> S, int32_t) { S[1] = -INFINITY; }),  // S(2, 1)
       "the matrix provider, subject 1: the value at row 2, column 1 is not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeckOptions options;
    options.matrices = c.provider;
    const Output run = run_deck(ProviderCase::my(), options);
    EXPECT_EQ(run.result.outcome, result::Outcome::Fatal);
    EXPECT_EQ(run.result.message, c.message);
    // What the run wrote before the failure is kept: the first page header.
    EXPECT_NE(run.report.find("PROVIDED"), std::string::npos);
  }
  // A value outside the places the kind uses (the upper triangle) is not read.
  DeckOptions upper;
  upper.matrices = [](std::span<float> S, int32_t n, int32_t k) {
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) S[(j - 1) * n + (i - 1)] = i > j ? ProviderCase::value(k, i, j) : std::nanf("");
  };
  EXPECT_TRUE(run_deck(ProviderCase::my(), upper).ok());
}

// ---------------------------------------------------------------------------
// Fitting matrices.

// Matrices from a planted model: stimuli in two dimensions, subjects
// weighting them, an irregular perturbation so that the values are not
// short decimals. Dissimilarities for kinds 3, 6 and 7 (negated for 6),
// scalar products for 4 and 5 (with unit diagonal for 4).
std::vector<float> planted(int nsub, int nstim, int kind) {
  std::mt19937 gen(20261231);
  auto uniform = [&gen] { return static_cast<float>(gen() % 1000000) / 1000000.0f; };
  std::vector<float> x(static_cast<size_t>(nstim) * 2);
  for (float& v : x) v = uniform() - 0.5f;
  std::vector<float> m(static_cast<size_t>(nsub) * nstim * nstim);
  const int a = kind < 0 ? -kind : kind;
  for (int k = 0; k < nsub; ++k) {
    const float w1 = 0.2f + 0.8f * uniform(), w2 = 0.2f + 0.8f * uniform();
    for (int i = 0; i < nstim; ++i)
      for (int j = 0; j <= i; ++j) {
        const float d1 = x[i * 2] - x[j * 2], d2 = x[i * 2 + 1] - x[j * 2 + 1];
        float v;
        if (a >= 6 || a == 3) {
          v = std::sqrt(w1 * d1 * d1 + w2 * d2 * d2) + 0.05f * uniform();
          if (a == 6) v = -v;
        } else {
          v = w1 * x[i * 2] * x[j * 2] + w2 * x[i * 2 + 1] * x[j * 2 + 1] + 0.01f * uniform();
          if (a == 4 && i == j) v = 1.0f;
        }
        m[(static_cast<size_t>(k) * nstim + i) * nstim + j] = v;
        m[(static_cast<size_t>(k) * nstim + j) * nstim + i] = v;
      }
  }
  return m;
}

void add_cards(std::string& deck, const records::Format& f, const std::vector<records::Value>& items) {
  for (const std::string& r : records::edit(f, items)) deck += r + "\n";
}

// The deck a user would write for the request: the matrices on data cards
// in the layout of their kind, in E16.9, which reads every real back exactly.
std::string equivalent_deck(const FitRequest& q) {
  const records::Format card1 = records::Format::fixed("(4I4)");
  const records::Format card2 = records::Format::fixed("(5I4)");
  const records::Format reals = records::Format::fixed("(5E16.9)");
  std::string deck;
  add_cards(deck, card1, {q.max_dim, q.min_dim, q.subjects, q.stimuli});
  add_cards(deck, card2, {q.max_iter, static_cast<int32_t>(q.kind), q.punch, q.plot, q.start ? 0 : q.seed});
  deck += q.title + "\n(5E16.9)\n";
  const int kind = std::abs(static_cast<int32_t>(q.kind));
  const int n = q.stimuli;
  for (int k = 0; k < q.subjects; ++k)
    for (int i = kind == 4 || kind == 3 ? 2 : 1; i <= n; ++i) {
      std::vector<records::Value> row;
      const int count = kind == 4 || kind == 3 ? i - 1 : kind == 5 ? i : n;
      for (int j = 1; j <= count; ++j) row.emplace_back(q.matrices[(static_cast<size_t>(k) * n + i - 1) * n + j - 1]);
      add_cards(deck, reals, row);
    }
  if (q.start) {
    deck += "(5E16.9)\n";
    for (int t = 0; t < q.max_dim; ++t) {
      std::vector<records::Value> column;
      for (int i = 0; i < n; ++i) column.emplace_back(q.start->at(i, t));
      add_cards(deck, reals, column);
    }
  }
  return deck + "   0\n";
}

TEST(Fit, GivesTheNumbersAndBytesOfTheEquivalentDeck) {
  struct Case {
    DataKind kind;
    int32_t max_dim, min_dim, max_iter, punch, plot;
    bool given_start;
  };
  const Case cases[] = {
      {DataKind::dissimilarities, 3, 1, 40, 1, 0, false},
      {DataKind::similarities, 2, 2, 25, 2, -1, true},
      {DataKind::correlations, 2, 1, 30, 0, -1, false},
      {DataKind::normalized_correlations, 2, 1, 30, -1, 0, true},
      {DataKind::covariances, 3, 2, 15, 3, -1, false},
      {DataKind::normalized_covariances, 2, 2, 0, -1, -1, false},
      {DataKind::distances, 2, 1, 30, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const int nsub = 5, nstim = 9;
    const std::vector<float> m = planted(nsub, nstim, static_cast<int>(c.kind));
    FitRequest q;
    q.subjects = nsub;
    q.stimuli = nstim;
    q.matrices = m;
    q.kind = c.kind;
    q.max_dim = c.max_dim;
    q.min_dim = c.min_dim;
    q.max_iter = c.max_iter;
    q.punch = c.punch;
    q.plot = c.plot;
    q.seed = 321;
    q.want_report = true;
    q.title = "PLANTED MATRICES";
    if (c.given_start) {
      result::Matrix s(nstim, c.max_dim);
      for (int i = 0; i < nstim; ++i)
        for (int t = 0; t < c.max_dim; ++t) s.at(i, t) = std::sin(1.7f * static_cast<float>(i * (t + 2) + 1));
      q.start = s;
    }
    const Output fitted = fit(q);
    ASSERT_TRUE(fitted.ok()) << fitted.result.message;
    ASSERT_EQ(fitted.result.problems.size(), 1u);
    EXPECT_EQ(fitted.result.problems[0].passes.size(), static_cast<size_t>(c.max_dim - c.min_dim + 1));
    EXPECT_TRUE(fitted.result.problems[0].passes.back().solution.has_value());
    same_run(fitted, run_deck(equivalent_deck(q)));
  }
}

// The decks that the spreadsheet deck writer makes of the same matrices
// (lower triangles, in the narrowest format that reads them back) give the
// numbers of the fit too.
TEST(Fit, GivesTheNumbersOfTheSpreadsheetDeckWritersDeck) {
  struct Case {
    DataKind kind;
    csvdeck::Kind csv;
    bool normalize;
  };
  const Case cases[] = {
      {DataKind::correlations, csvdeck::Kind::Correlations, false},
      {DataKind::normalized_correlations, csvdeck::Kind::Correlations, true},
      {DataKind::covariances, csvdeck::Kind::Covariances, false},
      {DataKind::normalized_covariances, csvdeck::Kind::Covariances, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const int nsub = 4, nstim = 8;
    csvdeck::Study study;
    for (int i = 0; i < nstim; ++i) study.stimuli.push_back("s" + std::to_string(i + 1));
    for (int k = 0; k < nsub; ++k) study.subjects.push_back("k" + std::to_string(k + 1));
    study.values = planted(nsub, nstim, static_cast<int>(c.kind));
    csvdeck::DeckOptions o;
    o.kind = c.csv;
    o.normalize = c.normalize;
    o.max_dims = 2;
    o.min_dims = 1;
    o.iterations = 30;
    o.seed = 77;
    o.punch = 1;
    o.title = "FROM A SPREADSHEET";
    FitRequest q;
    q.subjects = nsub;
    q.stimuli = nstim;
    q.matrices = study.values;
    q.kind = c.kind;
    q.max_dim = 2;
    q.min_dim = 1;
    q.max_iter = 30;
    q.seed = 77;
    q.punch = 1;  // the plots as make-deck's deck has them, by default
    q.want_report = true;
    q.title = o.title;
    const Output fitted = fit(q);
    ASSERT_TRUE(fitted.ok()) << fitted.result.message;
    same_run(fitted, run_deck(csvdeck::write_deck(study, o, nullptr)));
  }
}

// With many starts, the bootstrap and split halves the typed problem and the
// deck still agree: the kept start's report, the starts, every resample.
TEST(Fit, GivesTheEquivalentDecksRunWithTheTrustOptions) {
  for (const int32_t plot : {0, -1})
    for (const bool given_start : {false, true}) {
      SCOPED_TRACE(std::to_string(plot) + (given_start ? " given start" : " random start"));
      const int nsub = 6, nstim = 8;
      const std::vector<float> m = planted(nsub, nstim, 7);
      FitRequest q;
      q.subjects = nsub;
      q.stimuli = nstim;
      q.matrices = m;
      q.max_dim = 3;
      q.min_dim = 2;
      q.max_iter = 30;
      q.punch = 2;
      q.plot = plot;
      q.seed = 12;
      q.want_report = true;
      q.title = "TRUSTED";
      q.analysis.trust.starts = 5;
      q.analysis.trust.bootstrap = 7;
      q.analysis.trust.split_half = true;
      q.analysis.trust.seed = 99;
      q.threads = 3;
      if (given_start) {
        result::Matrix s(nstim, 3);
        for (int i = 0; i < nstim; ++i)
          for (int t = 0; t < 3; ++t) s.at(i, t) = std::cos(0.9f * static_cast<float>(i * (t + 1) + 2));
        q.start = s;
      }
      const Output fitted = fit(q);
      ASSERT_TRUE(fitted.ok()) << fitted.result.message;
      ASSERT_TRUE(fitted.result.problems[0].starts.has_value());
      DeckOptions o;
      o.analysis = q.analysis;
      same_run(fitted, run_deck(equivalent_deck(q), o));
    }
}

TEST(Fit, UsesAGivenStartExactlyAndKeepsTheReportOnlyWhenAsked) {
  const std::vector<float> m = planted(3, 6, 7);
  FitRequest q;
  q.subjects = 3;
  q.stimuli = 6;
  q.matrices = m;
  q.max_dim = 2;
  q.min_dim = 2;
  result::Matrix s(6, 2);
  // Values whose short decimal forms would not read back as the same float.
  const float awkward[] = {0.1f, -1.0f / 3.0f, 1.0e-30f, 16777215.0f, 2.5e-42f, -7.0f / 9.0f,
                           3.0e38f, 0.7f, -0.001953125f, 1.0f, 12345.678f, 1.1754942e-38f};
  for (int p = 0; p < 12; ++p) s.values[p] = awkward[p];
  q.start = s;
  const Output run = fit(q);
  ASSERT_FALSE(run.result.problems.empty()) << run.result.message;
  ASSERT_FALSE(run.result.problems[0].passes.empty());
  const auto& initial = run.result.problems[0].passes[0].initial;
  ASSERT_TRUE(initial.has_value());
  EXPECT_EQ(initial->values, s.values);
  EXPECT_TRUE(run.report.empty());
  EXPECT_TRUE(run.punch.empty()) << "IPUNCH -1 punches nothing";
}

// The fit is the analysis alone: asking for the classic report prints the
// same outcome and changes no number, with the plots on (their point-order
// step moves the later passes' starts), the punch of the scalar products and
// the snapshots, many starts with the stress fit, and a bootstrap.
TEST(Fit, TheSameNumbersWithAndWithoutTheReport) {
  const std::vector<float> m = planted(8, 9, 3);
  FitRequest q;
  q.subjects = 8;
  q.stimuli = 9;
  q.matrices = m;
  q.max_dim = 3;
  q.min_dim = 1;
  struct Case {
    int32_t punch, starts, bootstrap;
    bool stress;
  } cases[] = {{-1, 1, 0, false}, {3, 1, 0, false}, {0, 4, 0, true}, {-1, 1, 12, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.punch << " " << c.starts << " " << c.bootstrap << " " << c.stress);
    q.plot = 0;
    q.punch = c.punch;
    q.analysis.trust.starts = c.starts;
    q.analysis.trust.bootstrap = c.bootstrap;
    q.analysis.stress.fit = c.stress;
    q.want_report = false;
    const Output bare = fit(q);
    q.want_report = true;
    const Output reported = fit(q);
    ASSERT_TRUE(bare.ok()) << bare.result.message;
    EXPECT_TRUE(bare.report.empty());
    EXPECT_NE(reported.report.find("NORMALIZED SOLUTION"), std::string::npos);
    EXPECT_NE(reported.report.find("STIMULUS SPACE"), std::string::npos) << "the plot pages";
    EXPECT_EQ(bare.punch, reported.punch);
    EXPECT_EQ(bare.punch.empty(), c.punch < 0);
    EXPECT_EQ(bare.result.warnings, reported.result.warnings);
    same_problems(bare.result, reported.result);
  }
}

TEST(Fit, RefusesABadRequestBeforeRunning) {
  const std::vector<float> good = planted(2, 4, 7);
  auto base = [&good] {
    FitRequest q;
    q.subjects = 2;
    q.stimuli = 4;
    q.matrices = good;
    return q;
  };
  std::vector<float> asym = good, nan = good, inf = good;
  asym[(16 + 1 * 4) + 3] = 9.0f;  // subject 2, (2, 4)
  nan[2 * 4 + 2] = std::nanf("");  // subject 1, diagonal (3, 3)
  inf[16 + 0 * 4 + 1] = INFINITY;
  result::Matrix start_wrong(4, 2), start_nan(4, 3);
  start_nan.at(3, 1) = NAN;
  struct Case {
    const char* name;
    std::function<void(FitRequest&)> spoil;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"kind", [](FitRequest& q) { q.kind = static_cast<DataKind>(2); },
       "the data kind must be 3, 4, -4, 5, -5, 6 or 7, not 2"},
      {"subjects", [](FitRequest& q) { q.subjects = 0; }, "the number of subjects must be from 1 to 9999, not 0"},
      {"stimuli", [](FitRequest& q) { q.stimuli = 1; }, "the number of stimuli must be from 2 to 9999, not 1"},
      {"max_dim", [](FitRequest& q) { q.max_dim = 11; }, "max_dim must be from 1 to 10, not 11"},
      {"max_dim of the stimuli", [](FitRequest& q) { q.max_dim = 4; },
       "max_dim must be below the number of stimuli: 4 stimuli span at most 3 dimensions, not 4"},
      {"min_dim above max_dim", [](FitRequest& q) { q.min_dim = 4; }, "min_dim must be from 1 to 3, not 4"},
      {"min_dim zero", [](FitRequest& q) { q.min_dim = 0; }, "min_dim must be from 1 to 3, not 0"},
      {"max_iter", [](FitRequest& q) { q.max_iter = -1; }, "max_iter must be from 0 to 9999, not -1"},
      {"seed", [](FitRequest& q) { q.seed = 0; }, "seed must be from 1 to 9999, not 0"},
      {"punch", [](FitRequest& q) { q.punch = 10000; }, "punch must be from -999 to 9999, not 10000"},
      {"title", [](FitRequest& q) { q.title = "TWO\nLINES"; }, "the title must not hold a line end"},
      {"size", [&good](FitRequest& q) { q.matrices = std::span<const float>(good).first(31); },
       "the matrices hold 31 values; 2 matrices of 4 x 4 need 32"},
      {"asymmetric", [&asym](FitRequest& q) { q.matrices = asym; },
       "the matrix of subject 2 is not symmetric: row 2, column 4 holds 9 but row 4, column 2 holds"},
      {"nan", [&nan](FitRequest& q) { q.matrices = nan; },
       "the matrix of subject 1 holds a value that is not finite at row 3, column 3"},
      {"inf", [&inf](FitRequest& q) { q.matrices = inf; },
       "the matrix of subject 2 holds a value that is not finite at row 1, column 2"},
      {"start shape", [&start_wrong](FitRequest& q) { q.start = start_wrong; },
       "the start must be 4 x 3 (stimuli x max_dim), not 4 x 2"},
      {"start nan", [&start_nan](FitRequest& q) { q.start = start_nan; },
       "the start holds a value that is not finite at stimulus 4, dimension 2"},
  };
  ASSERT_EQ(check_request(base()), "");
  ASSERT_TRUE(fit(base()).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FitRequest q = base();
    q.want_report = true;
    c.spoil(q);
    const std::string why = check_request(q);
    EXPECT_EQ(why.rfind(c.message, 0), 0u) << why;
    try {
      (void)fit(q);
      ADD_FAILURE() << "fit() accepted the request";
    } catch (const Error& e) {
      // The project's error of kind Request, as an InvalidRequest.
      EXPECT_EQ(e.kind(), Error::Kind::Request);
      EXPECT_NE(dynamic_cast<const InvalidRequest*>(&e), nullptr);
      EXPECT_EQ(e.what(), why);
    }
  }
}

TEST(Fit, AReportMessageStopsTheFitAsAValue) {
  // A start with one dimension all zero: R cannot be inverted at once.
  const std::vector<float> m = planted(3, 5, 7);
  FitRequest q;
  q.subjects = 3;
  q.stimuli = 5;
  q.matrices = m;
  q.max_dim = 2;
  q.min_dim = 1;
  result::Matrix s(5, 2);
  for (int i = 0; i < 5; ++i) s.at(i, 0) = static_cast<float>(i);
  q.start = s;
  q.want_report = true;
  const Output run = fit(q);
  EXPECT_EQ(run.result.outcome, result::Outcome::Stopped);
  EXPECT_EQ(run.result.message, "R CANNOT BE INVERTED");
  EXPECT_NE(run.report.find("R CANNOT BE INVERTED"), std::string::npos);
  ASSERT_EQ(run.result.problems.size(), 1u);
  EXPECT_EQ(run.result.problems[0].messages, std::vector<std::string>{"R CANNOT BE INVERTED"});
}

// The interrupt check is asked at every iteration on the calling thread;
// answering no changes nothing, answering yes ends the run where it is,
// keeping what was recorded, for a fit and for a deck alike.
TEST(Fit, TheInterruptCheckEndsTheRunWhereItIs) {
  const std::vector<float> m = planted(4, 8, 7);
  FitRequest q;
  q.subjects = 4;
  q.stimuli = 8;
  q.matrices = m;
  q.max_dim = 3;
  q.min_dim = 2;
  q.max_iter = 40;
  q.want_report = true;
  const Output plain = fit(q);
  ASSERT_TRUE(plain.ok()) << plain.result.message;

  const std::thread::id caller = std::this_thread::get_id();
  int asked = 0;
  bool elsewhere = false;
  q.interrupted = [&] {
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
    ++asked;
    return false;
  };
  same_run(fit(q), plain);
  size_t iterations = 0;
  for (const auto& pass : plain.result.problems[0].passes) iterations += pass.history.size();
  EXPECT_EQ(static_cast<size_t>(asked), iterations);
  EXPECT_FALSE(elsewhere);

  // Also when the fitting starts threads of its own.
  const std::vector<float> large = planted(20, 40, 5);
  FitRequest big;
  big.subjects = 20;
  big.stimuli = 40;
  big.matrices = large;
  big.kind = DataKind::covariances;
  big.max_dim = 3;
  big.min_dim = 2;
  const Output alone = fit(big);
  big.threads = 4;
  std::atomic<bool> away{false};
  big.interrupted = [&] {
    if (std::this_thread::get_id() != caller) away = true;
    return false;
  };
  same_run(fit(big), alone);
  EXPECT_FALSE(away);

  // Asked to stop two iterations into the second pass: the first pass is
  // kept whole, the second has no solution.
  const size_t first = plain.result.problems[0].passes[0].history.size();
  asked = 0;
  q.interrupted = [&] { return static_cast<size_t>(++asked) == first + 2; };
  const Output cut = fit(q);
  EXPECT_EQ(cut.result.outcome, result::Outcome::Fatal);
  EXPECT_EQ(cut.result.message, "interrupted");
  ASSERT_EQ(cut.result.problems.size(), 1u);
  ASSERT_EQ(cut.result.problems[0].passes.size(), 2u);
  ASSERT_TRUE(cut.result.problems[0].passes[0].solution.has_value());
  same_matrix(cut.result.problems[0].passes[0].solution->stimuli, plain.result.problems[0].passes[0].solution->stimuli,
              "first pass");
  EXPECT_FALSE(cut.result.problems[0].passes[1].solution.has_value());
  EXPECT_LT(cut.report.size(), plain.report.size());
  EXPECT_EQ(plain.report.compare(0, cut.report.size(), cut.report), 0);

  // The stress fit is asked too, on every thread count: a yes in the first
  // pass's stress fit ends the run there, its solution kept, no stress fit.
  for (int32_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    FitRequest s = q;
    s.threads = threads;
    s.analysis.stress.fit = true;
    s.analysis.trust.starts = 3;
    asked = 0;
    s.interrupted = [&] { return static_cast<size_t>(++asked) == first + 5; };
    const Output stopped = fit(s);
    EXPECT_EQ(stopped.result.outcome, result::Outcome::Fatal);
    EXPECT_EQ(stopped.result.message, "interrupted");
    ASSERT_FALSE(stopped.result.problems.empty());
    ASSERT_FALSE(stopped.result.problems[0].passes.empty());
    const result::PassResult& p = stopped.result.problems[0].passes[0];
    EXPECT_TRUE(p.solution.has_value());
    EXPECT_FALSE(p.stress.has_value());
    EXPECT_EQ(p.stress_refused, "");
  }

  DeckOptions options;
  asked = 0;
  options.interrupted = [&] { return ++asked == 3; };
  const Output deck = run_deck(equivalent_deck(q), options);
  EXPECT_EQ(deck.result.outcome, result::Outcome::Fatal);
  EXPECT_EQ(deck.result.message, "interrupted");
  ASSERT_EQ(deck.result.problems.size(), 1u);
  EXPECT_FALSE(deck.result.problems[0].passes[0].solution.has_value());
}

// The interrupt is asked between the resamples, the folds and the starts
// too, only on the calling thread while four threads work, and ends the run
// there: what was asked for is not finished.
TEST(Fit, AnInterruptEndsTheResamplesFoldsAndStarts) {
  const std::vector<float> m = planted(20, 40, 7);
  const std::thread::id caller = std::this_thread::get_id();
  for (int which = 0; which < 3; ++which) {
    FitRequest q;
    q.subjects = 20;
    q.stimuli = 40;
    q.matrices = m;
    q.max_dim = 2;
    q.min_dim = 2;
    q.threads = 4;
    if (which == 0) q.analysis.trust.bootstrap = 5000;
    if (which == 1) q.analysis.cv.folds = 40;
    if (which == 2) q.analysis.trust.starts = 2000;
    SCOPED_TRACE(which);
    std::atomic<bool> elsewhere{false};
    // Yes at once after the first pass's iterations (none with many starts,
    // whose first start asks too).
    int asked = 0;
    const int iterations = which == 2 ? 3 : static_cast<int>(fit([&] {
                                                   FitRequest plain = q;
                                                   plain.analysis.trust = {};
                                                   return plain;
                                                 }())
                                                   .result.problems[0]
                                                   .passes[0]
                                                   .history.size());
    q.interrupted = [&] {
      if (std::this_thread::get_id() != caller) elsewhere = true;
      return ++asked > iterations;
    };
    const auto t0 = std::chrono::steady_clock::now();
    const Output cut = fit(q);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(cut.result.outcome, result::Outcome::Fatal);
    EXPECT_EQ(cut.result.message, "interrupted");
    EXPECT_FALSE(elsewhere);
    ASSERT_EQ(cut.result.problems.size(), 1u);
    const result::ProblemResult& p = cut.result.problems[0];
    if (which == 0) {
      EXPECT_FALSE(p.passes[0].bootstrap.has_value());
    } else if (which == 1) {
      EXPECT_TRUE(!p.cross_validation || p.cross_validation->dimensions.empty());
    } else {
      EXPECT_FALSE(p.starts.has_value());
    }
    EXPECT_LT(seconds, 5.0) << "the whole of the work was done";
  }
}

// Two fits at once in two threads give what each gives alone; the second
// is large enough for its fitting to start threads of its own, whose count
// changes no byte.
TEST(Fit, TwoFitsRunAtOnceInTwoThreads) {
  const std::vector<float> a = planted(6, 10, 7), b = planted(20, 40, 5);
  FitRequest qa;
  qa.subjects = 6;
  qa.stimuli = 10;
  qa.matrices = a;
  qa.max_dim = 3;
  qa.min_dim = 2;
  qa.punch = 1;
  qa.plot = 0;
  qa.want_report = true;
  FitRequest qb;
  qb.subjects = 20;
  qb.stimuli = 40;
  qb.matrices = b;
  qb.kind = DataKind::covariances;
  qb.max_dim = 9;  // 20 x 40 x 40 x 9 terms: the fitting uses its threads
  qb.min_dim = 8;
  qb.max_iter = 10;
  qb.punch = 3;
  qb.want_report = true;
  qb.threads = 3;
  Output ra, rb;
  std::thread ta([&] { ra = fit(qa); });
  std::thread tb([&] { rb = fit(qb); });
  ta.join();
  tb.join();
  ASSERT_TRUE(ra.ok()) << ra.result.message;
  ASSERT_TRUE(rb.ok()) << rb.result.message;
  same_run(ra, fit(qa));
  qb.threads = 1;
  same_run(rb, fit(qb));
}

// ---------------------------------------------------------------------------
// Trust: many starts, the bootstrap and split halves.

FitRequest trust_request(const std::vector<float>& m, int32_t nsub, int32_t nstim) {
  FitRequest q;
  q.subjects = nsub;
  q.stimuli = nstim;
  q.matrices = m;
  q.max_dim = 3;
  q.min_dim = 2;
  q.max_iter = 30;
  q.seed = 321;
  q.punch = 0;
  q.want_report = true;
  q.analysis.trust.starts = 4;
  q.analysis.trust.bootstrap = 25;
  q.analysis.trust.seed = 987654321987ull;
  q.analysis.trust.split_half = true;
  return q;
}

// The options of a fit and of a deck reach the run: the fit is the run of
// its equivalent deck with the same options, and each option gives its
// part of the result, seeded by the resampling seed, not by the IRN.
TEST(Trust, OptionsReachTheRunOfAFitAndOfADeck) {
  const std::vector<float> m = planted(8, 9, 7);
  const FitRequest q = trust_request(m, 8, 9);
  const Output fitted = fit(q);
  ASSERT_TRUE(fitted.ok()) << fitted.result.message;
  DeckOptions o;
  o.capacity = std::nullopt;
  o.analysis = q.analysis;
  same_run(fitted, run_deck(equivalent_deck(q), o));

  const result::ProblemResult& p = fitted.result.problems.at(0);
  ASSERT_TRUE(p.starts.has_value());
  EXPECT_EQ(p.starts->runs.size(), 4u);
  EXPECT_EQ(p.starts->deck_irn, 321);
  EXPECT_EQ(p.parameters.IRN, p.starts->runs.at(static_cast<size_t>(p.starts->kept - 1)).irn);
  ASSERT_TRUE(p.split_half.has_value());
  EXPECT_EQ(p.split_half->seed, q.analysis.trust.seed);
  EXPECT_EQ(p.split_half->first.size() + p.split_half->second.size(), 8u);
  ASSERT_EQ(p.passes.size(), 2u);
  EXPECT_EQ(p.split_half->passes.size(), 2u);
  for (const result::PassResult& pass : p.passes) {
    SCOPED_TRACE(pass.DIM);
    ASSERT_TRUE(pass.bootstrap.has_value());
    EXPECT_EQ(pass.bootstrap->seed, q.analysis.trust.seed);
    EXPECT_EQ(pass.bootstrap->resamples, 25);
    EXPECT_EQ(pass.bootstrap->stimuli.size(), static_cast<size_t>(9 * pass.DIM));
    EXPECT_EQ(pass.triple_products.size(), static_cast<size_t>(pass.DIM * (pass.DIM - 1) / 2));
    EXPECT_TRUE(pass.core_consistency.has_value());
  }

  // Without options: the diagnostics only, and the classic report.
  FitRequest plain = q;
  plain.analysis.trust = Trust{};
  const Output classic = fit(plain);
  ASSERT_TRUE(classic.ok());
  const result::ProblemResult& c = classic.result.problems.at(0);
  EXPECT_FALSE(c.starts || c.split_half || c.passes.at(0).bootstrap);
  EXPECT_FALSE(c.passes.at(0).triple_products.empty());
  DeckOptions none;
  none.capacity = std::nullopt;
  EXPECT_EQ(classic.report, run_deck(equivalent_deck(plain), none).report);
}

// Cross-validation and non-negative weights reach a typed fit as they reach
// its equivalent deck: every pass cross-validated with the resampling seed,
// every pass listing its weights held at zero, none of them negative.
TEST(Trust, CrossValidationAndNonnegativeWeightsReachTheFit) {
  const std::vector<float> m = planted(8, 9, 7);
  FitRequest q = trust_request(m, 8, 9);
  q.analysis.trust = Trust{};
  q.analysis.trust.seed = 5;
  q.analysis.cv.folds = 4;
  q.analysis.nonnegative_weights = true;
  const Output fitted = fit(q);
  ASSERT_TRUE(fitted.ok()) << fitted.result.message;
  DeckOptions o;
  o.capacity = std::nullopt;
  o.analysis = q.analysis;
  same_run(fitted, run_deck(equivalent_deck(q), o));

  const result::ProblemResult& p = fitted.result.problems.at(0);
  ASSERT_TRUE(p.cross_validation.has_value());
  EXPECT_EQ(p.cross_validation->folds, 4);
  EXPECT_EQ(p.cross_validation->seed, 5u);
  ASSERT_EQ(p.cross_validation->dimensions.size(), p.passes.size());
  EXPECT_TRUE(p.cross_validation->chosen_dim.has_value());
  for (const result::PassResult& pass : p.passes) {
    SCOPED_TRACE(pass.DIM);
    EXPECT_TRUE(pass.weights_at_bound.has_value());
    ASSERT_TRUE(pass.solution.has_value());
    for (const float w : pass.solution->weights.values) EXPECT_GE(w, 0.0f);
  }
}

// Non-negative weights from random starts, which fill the two stimulus
// matrices apart: on planted 2-D data every start fits, none ending with a
// dimension that no subject weights or with every weight at zero (the
// weights of the first update, fitted to two unrelated matrices, did).
TEST(Trust, NonnegativeWeightsFitFromEveryRandomStart) {
  const std::vector<float> m = planted(6, 10, 7);
  for (int32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    FitRequest q = trust_request(m, 6, 10);
    q.analysis.trust = Trust{};
    q.analysis.nonnegative_weights = true;
    q.max_dim = q.min_dim = 2;
    q.seed = seed;
    const Output fitted = fit(q);
    ASSERT_TRUE(fitted.ok()) << fitted.result.message;
    const result::PassResult& pass = fitted.result.problems.at(0).passes.at(0);
    ASSERT_TRUE(pass.final_fit.has_value());
    EXPECT_GT(pass.final_fit->vaf, 0.8f);  // a solution, if at times a local one
    for (const float w : pass.solution->weights.values) EXPECT_GE(w, 0.0f);
  }
}

// Threads the system cannot start end the fit as a value naming them, not
// the process. Shown in a child whose address space has no room for the
// threads' stacks (the sanitizers' runtimes cannot run in such a child).
TEST(Trust, ThreadsThatCannotStartEndTheFitAsAValue) {
#if UNDER_SANITIZER
  GTEST_SKIP() << "needs an address space limit, which the sanitizers cannot run under";
#else
  const std::vector<float> m = planted(8, 9, 7);
  FitRequest q = trust_request(m, 8, 9);
  q.analysis.trust.bootstrap = 256;
  q.threads = 256;
  const int status = in_small_address_space(64L << 20, [&q] {
    const Output out = fit(q);
    if (out.result.outcome != result::Outcome::Fatal) return 2;
    return out.result.message.rfind("cannot start 256 threads: ", 0) == 0 ? 0 : 4;
  });
  EXPECT_NE(status, 2) << "the fit ran to its end: the limit did not bite";
  EXPECT_EQ(status, 0);
#endif
}

// Options out of range are refused before running with the core's own
// messages; a problem that cannot be resampled is refused by fit() before
// running, and ends a deck's run with the same message.
TEST(Trust, BadOptionsAreRefusedAsTheRunRefusesThem) {
  auto trust = [](int32_t starts, int32_t bootstrap, bool split_half) {
    Trust t;
    t.starts = starts;
    t.bootstrap = bootstrap;
    t.split_half = split_half;
    return t;
  };
  struct Case {
    const char* name;
    Trust trust;
    int32_t subjects;
    bool deck_fails;  // the options are good, the deck's problem cannot take them
    const char* message;
  };
  const Case cases[] = {
      {"no starts", trust(0, 0, false), 5, false, "the number of starts must be at least 1 (it is 0)"},
      {"too many starts", trust(2049, 0, false), 5, false, "the number of starts must be at most 2048"},
      {"negative bootstrap", trust(1, -1, false), 5, false, "the number of bootstrap resamples must be 0 or more"},
      {"huge bootstrap", trust(1, 16777216, false), 5, false, "the number of bootstrap resamples must be at most"},
      {"bootstrap of one subject", trust(1, 10, false), 1, true,
       "problem 1 has 1 subject: the bootstrap over subjects needs at least 2"},
      {"split halves of three", trust(1, 0, true), 3, true, "problem 1 has 3 subjects: split halves need at least 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> m = planted(c.subjects, 5, 7);
    FitRequest q;
    q.subjects = c.subjects;
    q.stimuli = 5;
    q.matrices = m;
    q.analysis.trust = c.trust;
    const std::string why = check_request(q);
    EXPECT_EQ(why.rfind(c.message, 0), 0u) << why;
    EXPECT_THROW((void)fit(q), InvalidRequest);
    DeckOptions o;
    o.analysis.trust = c.trust;
    if (c.deck_fails) {
      EXPECT_EQ(check_options(o), "");
      const Output run = run_deck(equivalent_deck(q), o);
      // A deck's problem runs its classic fit and leaves that part out.
      EXPECT_EQ(run.result.outcome, result::Outcome::Normal);
      EXPECT_EQ(run.result.problems.at(0).warnings, std::vector<std::string>{why + "; left out for this problem"});
      EXPECT_EQ(run.report, run_deck(equivalent_deck(q), DeckOptions{}).report);
    } else {
      EXPECT_EQ(check_options(o), why);
      EXPECT_EQ(why, trust::option_error(c.trust));
      try {
        (void)run_deck("   0\n", o);
        ADD_FAILURE() << "run_deck() accepted the options";
      } catch (const InvalidRequest& e) {
        EXPECT_EQ(e.what(), why);
      }
    }
  }
}

// Starts, resamples and halves run side by side on the threads: the same
// bytes and results on 1 and on 4.
TEST(Trust, SameResultsOnOneAndFourThreads) {
  const std::vector<float> m = planted(12, 10, 5);
  FitRequest q = trust_request(m, 12, 10);
  q.kind = DataKind::covariances;
  q.analysis.trust.bootstrap = 40;
  const Output one = fit(q);
  ASSERT_TRUE(one.ok()) << one.result.message;
  ASSERT_TRUE(one.result.problems.at(0).passes.at(0).bootstrap.has_value());
  EXPECT_GE(one.result.problems[0].passes[0].bootstrap->fitted, 2);
  q.threads = 4;
  same_run(one, fit(q));
}

// The library's version is the one the program prints.
// The interpretation reaches a fit and its equivalent deck alike: a
// property that is a coordinate of the solution fits with R 1, the
// solution as its own target has congruence 1, and the permutation test
// finds the planted structure; the same on every thread count.
TEST(Interpret, PropertiesTargetAndPermutationsReachTheFitAndTheDeck) {
  const std::vector<float> m = planted(8, 9, 7);
  FitRequest q = trust_request(m, 8, 9);
  q.analysis.trust = Trust{};
  const Output plain = fit(q);
  ASSERT_TRUE(plain.ok()) << plain.result.message;
  const result::Matrix& x = plain.result.problems.at(0).passes.at(1).solution->stimuli;  // DIM 2
  StimulusTable& properties = q.analysis.interpret.properties;
  StimulusTable& target = q.analysis.interpret.target;
  properties.names = {"first", "sum"};
  target.names = {"dimension 1", "dimension 2"};
  properties.rows = target.rows = 9;
  for (int32_t i = 0; i < 9; ++i) {
    properties.values.push_back(x.at(i, 0));
    properties.values.push_back(x.at(i, 0) + x.at(i, 1));
    target.values.push_back(x.at(i, 1));
    target.values.push_back(-x.at(i, 0));
  }
  q.analysis.interpret.permutations = 19;
  const Output out = fit(q);
  ASSERT_TRUE(out.ok()) << out.result.message;
  EXPECT_EQ(out.report, plain.report);
  const result::PassResult& two = out.result.problems.at(0).passes.at(1);
  ASSERT_EQ(two.property_fits.size(), 2u);
  EXPECT_NEAR(*two.property_fits[0].correlation, 1.0, 1e-9);
  EXPECT_NEAR(two.property_fits[0].direction[0], 1.0, 1e-6);
  EXPECT_NEAR(two.property_fits[1].direction[1], std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(*two.target->overall, 1.0, 1e-9);
  EXPECT_EQ(two.target->sign[0], -1);
  ASSERT_TRUE(two.permutation && two.permutation->p_value);
  EXPECT_DOUBLE_EQ(*two.permutation->p_value, 1.0 / 20.0);
  EXPECT_EQ(two.private_spaces->subjects, 8);
  EXPECT_EQ(two.stress_per_point.size(), 9u);

  DeckOptions o;
  o.capacity = std::nullopt;
  o.analysis.interpret = q.analysis.interpret;
  same_run(out, run_deck(equivalent_deck(q), o));
  q.threads = 4;
  same_run(out, fit(q));

  // Tables that do not fill their rows are refused before anything runs.
  FitRequest bad = q;
  bad.analysis.interpret.properties.values.pop_back();
  EXPECT_THROW(fit(bad), InvalidRequest);
  bad = q;
  bad.analysis.interpret.permutations = -1;
  EXPECT_NE(check_request(bad).find("permutations"), std::string::npos);
  o.analysis.interpret.target.names.resize(17);
  EXPECT_NE(check_options(o).find("target dimensions"), std::string::npos);
}

// The names of the data kinds are exactly the kinds fit() takes, each
// parsing back to its value.
TEST(DataKindNames, AreTheKindsTheFitTakes) {
  const std::vector<float> m = planted(3, 5, 7);
  for (int32_t code = -9; code <= 9; ++code) {
    SCOPED_TRACE(code);
    FitRequest q;
    q.subjects = 3;
    q.stimuli = 5;
    q.matrices = m;
    q.kind = static_cast<DataKind>(code);
    q.max_dim = 2;
    const bool taken = check_request(q).rfind("the data kind must be", 0) != 0;
    bool named = false;
    for (const NamePair<DataKind>& p : Names<DataKind>::table)
      if (p.value == q.kind) {
        named = true;
        EXPECT_EQ(parse_name<DataKind>(p.name), q.kind);
        EXPECT_EQ(name_of(q.kind), p.name);
      }
    EXPECT_EQ(taken, named);
  }
}

TEST(Version, IsTheProgramsVersion) {
  FILE* p = popen("'" TALVOREN_EXE "' --version", "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ASSERT_EQ(pclose(p), 0);
  EXPECT_EQ(out, "talvoren " + std::string(version()) + "\n");
  EXPECT_TRUE(std::regex_match(std::string(version()), std::regex(R"([0-9]+\.[0-9]+\.[0-9]+)"))) << version();
}

}  // namespace
}  // namespace talvoren

namespace talvoren {
namespace {

// Missing cells of a fit (NaN cells and a mask of present cells) and the
// stress fit: the scalar-product fit is exactly the fit of the matrices
// filled with each pair's mean over the subjects who have it, the result
// counts the filled cells, and the stress fit has no disparity there.
TEST(Stress, MissingCellsAndTheStressFitOfAFit) {
  const int32_t nsub = 4, nstim = 7;
  std::vector<float> m = planted(nsub, nstim, 7);
  auto at = [&](int k, int i, int j) -> float& { return m[(static_cast<size_t>(k) * nstim + i) * nstim + j]; };
  std::vector<uint8_t> present(m.size(), 1);
  // Subject 1 lacks (3,1) by a NaN, subject 3 lacks (5,2) by the mask.
  at(0, 2, 0) = at(0, 0, 2) = std::nanf("");
  present[(2 * nstim + 4) * nstim + 1] = present[(2 * nstim + 1) * nstim + 4] = 0;
  std::vector<float> by_hand = m;
  auto hand = [&](int k, int i, int j) -> float& { return by_hand[(static_cast<size_t>(k) * nstim + i) * nstim + j]; };
  hand(0, 2, 0) = hand(0, 0, 2) = (at(1, 2, 0) + at(2, 2, 0) + at(3, 2, 0)) / 3.0f;
  hand(2, 4, 1) = hand(2, 1, 4) = (at(0, 4, 1) + at(1, 4, 1) + at(3, 4, 1)) / 3.0f;

  FitRequest q;
  q.subjects = nsub;
  q.stimuli = nstim;
  q.matrices = m;
  q.present = present;
  q.max_dim = 2;
  q.min_dim = 2;
  q.punch = 0;
  q.analysis.stress.fit = true;
  q.analysis.stress.transform = result::StressTransform::Ordinal;
  const Output out = fit(q);
  ASSERT_EQ(out.result.outcome, result::Outcome::Normal) << out.result.message;
  FitRequest filled = q;
  filled.matrices = by_hand;
  filled.present = {};
  filled.analysis.stress = {};
  EXPECT_EQ(out.punch, fit(filled).punch);
  const result::ProblemResult& p = out.result.problems.at(0);
  EXPECT_EQ(p.filled_cells, 2);
  const result::PassResult& pass = p.passes.at(0);
  ASSERT_TRUE(pass.stress.has_value()) << pass.stress_refused;
  ASSERT_TRUE(pass.distance_fit.has_value());
  int nans = 0;
  for (float v : pass.stress->disparities.values) nans += std::isnan(v);
  EXPECT_EQ(nans, 2);
  EXPECT_TRUE(std::isnan(pass.stress->disparities.at(0, 1)));  // pair (3,1)
  EXPECT_TRUE(std::isnan(pass.stress->disparities.at(2, 7)));  // pair (5,2)
  EXPECT_TRUE(std::isnan(pass.stress->dissimilarities.at(2, 7)));
  EXPECT_EQ(pass.stress->dissimilarities.at(1, 7), at(1, 4, 1));
  EXPECT_EQ(pass.stress->transform, result::StressTransform::Ordinal);
}

TEST(Stress, RefusesMissingCellsItCannotFit) {
  const int32_t nsub = 2, nstim = 4;
  const std::vector<float> base = planted(nsub, nstim, 7);
  struct Case {
    std::function<void(std::vector<float>&, std::vector<uint8_t>&)> spoil;
    int32_t kind;
    const char* says;
  } cases[] = {
      {[](auto& m, auto&) { m[1] = std::nanf(""); }, 7, "the matrix of subject 1 has a missing cell at row 1, column 2 but not at row 2, column 1"},
      {[](auto&, auto& p) { p[0] = 0; }, 7, "marks the diagonal of subject 1 at row 1, column 1 missing"},
      {[](auto&, auto& p) { p[1] = 2; }, 7, "holds 2 for subject 1 at row 1, column 2"},
      {[](auto&, auto& p) { p[1] = p[4] = 0; }, 4, "correlations and covariances cannot have missing cells"},
      {[](auto&, auto& p) {
         for (int k = 0; k < 2; ++k)
           for (int i = 0; i < 4; ++i)
             for (int j = 0; j < 4; ++j)
               if ((i < 2) != (j < 2)) p[(k * 4 + i) * 4 + j] = 0;
       },
       7, "missing cells: the present pairs do not connect stimuli 3, 4 with stimulus 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<float> m = base;
    std::vector<uint8_t> p(m.size(), 1);
    c.spoil(m, p);
    FitRequest q;
    q.subjects = nsub;
    q.stimuli = nstim;
    q.matrices = m;
    q.present = p;
    q.kind = static_cast<DataKind>(c.kind);
    q.max_dim = q.min_dim = 2;
    if (c.kind == 4)
      for (int k = 0; k < nsub; ++k)
        for (int i = 0; i < nstim; ++i) m[(k * nstim + i) * nstim + i] = 1.0f;
    try {
      (void)fit(q);
      ADD_FAILURE() << "no refusal";
    } catch (const InvalidRequest& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  FitRequest q;
  q.subjects = nsub;
  q.stimuli = nstim;
  q.matrices = base;
  q.analysis.stress.ties = result::StressTies::Secondary;
  EXPECT_EQ(check_request(q), "secondary ties apply to the ordinal transformation only");
}

}  // namespace
}  // namespace talvoren
