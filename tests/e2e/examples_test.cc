// The example decks of examples/: each one runs to the normal stop and its
// report shows the structure its generator planted in the data.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <numeric>
#include <set>
#include <vector>

#include "harness.h"

namespace talvoren::e2e {
namespace {

using Column = std::vector<double>;
using Table = std::vector<Column>;  // one row of the report per dimension

const char* kPassHead = "0                       SYMMETRIC MORVATH";


bool starts(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A field of the report as a number; a field of asterisks is NaN, so that a
// value too wide for its field fails every comparison.
double number(const std::string& field) {
  if (field.find('*') != std::string::npos) return NAN;
  char* end = nullptr;
  double v = std::strtod(field.c_str(), &end);
  return end == field.c_str() ? NAN : v;
}

// Fields of `width` columns from column `from` (counting from 0) to the end.
Column fields(const std::string& line, size_t from, size_t width) {
  Column v;
  for (size_t p = from; p < line.size(); p += width) v.push_back(number(line.substr(p, width)));
  return v;
}

// The rows of a table that starts after line `at`: a row begins on a record
// whose first `offset` columns hold its number and goes on over records
// whose first `offset` columns are blank. Empty records (a row of exactly
// ten values ends with one) are skipped; the table ends at the next heading.
Table rows(const std::vector<std::string>& l, size_t at, size_t offset) {
  Table t;
  for (size_t i = at + 1; i < l.size(); ++i) {
    const std::string& s = l[i];
    if (s.empty()) continue;
    if (s[0] == '0' || s[0] == '1' || s.size() <= offset) break;
    Column v = fields(s, offset, 7);
    if (s.find_first_not_of(' ') < offset)
      t.push_back(v);
    else if (!t.empty())
      t.back().insert(t.back().end(), v.begin(), v.end());
    else
      break;
  }
  return t;
}

// What the report shows of one pass.
struct Pass {
  std::string title;
  int dim = 0, irdata = 0, itmax = 0, ipunch = 0, iplot = 0, irn = 0;
  Column ssq;                      // sums of squares of kinds 4 and 5
  Table start;                     // the initial stimulus matrix
  double corr = NAN, vaf = NAN, loss = NAN;  // the FINAL line
  int criterion = -1;              // iteration of the criterion, or -1
  bool limit = false;              // "REACHED MAXIMUM ITERATIONS"
  Table weights, stimuli;
  Column subject_r;
  int plot_pages = 0;
};

std::vector<Pass> passes(const std::string& report) {
  std::vector<std::string> l = report_lines(report);
  std::vector<Pass> out;
  for (size_t i = 0; i < l.size(); ++i) {
    const std::string& s = l[i];
    if (s == kPassHead && i + 5 < l.size()) {
      Pass p;
      p.title = l[i + 1].substr(1);
      p.title.erase(p.title.find_last_not_of(' ') + 1);
      std::istringstream v(l[i + 5]);
      v >> p.dim >> p.irdata >> p.itmax >> p.ipunch >> p.iplot >> p.irn;
      out.push_back(p);
      continue;
    }
    if (out.empty()) continue;
    Pass& p = out.back();
    if (s == "0SUM OF SQUARES OF UNNORMALIZED CORR. OR COVAR. MATRICES") {
      for (const Column& row : rows(l, i, 4)) p.ssq.insert(p.ssq.end(), row.begin(), row.end());
    } else if (s == "0INITIAL STIMULUS MATRIX") {
      p.start = rows(l, i, 4);
    } else if (starts(s, "    FINAL ")) {
      Column f = fields(s, 10, 20);
      if (f.size() == 3) p.corr = f[0], p.vaf = f[1], p.loss = f[2];
    } else if (starts(s, "0REACHED CRITERION ON ITERATION")) {
      p.criterion = std::atoi(s.c_str() + 31);
    } else if (s == "REACHED MAXIMUM ITERATIONS") {
      p.limit = true;
    } else if (s == "0SUBJECTS WEIGHT MATRIX") {
      p.weights = rows(l, i, 6);
    } else if (s == "0STIMULUS MATRIX") {
      p.stimuli = rows(l, i, 6);
    } else if (s == "0CORRELATION BETWEEN COMPUTED SCORES AND SCALAR PROD. FOR SUBJECTS") {
      for (size_t j = i + 2; j < l.size() && !l[j].empty() && l[j][0] == ' '; ++j)
        p.subject_r.push_back(number(l[j].substr(4)));
    } else if (starts(s, "1WEIGHTS SPACE") || starts(s, "1STIMULUS SPACE")) {
      ++p.plot_pages;
    }
  }
  return out;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs an example deck, copied into the scratch directory so that its name
// stays within the 72 columns of the console answer.
Outcome run_example(const Scratch& s, const std::string& deck) {
  const std::string text = slurp(std::filesystem::path(TALVOREN_SOURCE_DIR) / "examples" / deck);
  EXPECT_FALSE(text.empty()) << deck << " is missing";
  spit(s.dir() / "deck.txt", text);
  return s.run_answers("deck.txt\nreport.txt\npunch.txt\n");
}

void expect_normal_stop(const Outcome& o) {
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.console, dialogue() + kStop);
  EXPECT_EQ(o.err, "");
}

double pearson(const Column& a, const Column& b) {
  const size_t n = a.size();
  if (n == 0 || b.size() != n) return NAN;
  const double ma = std::accumulate(a.begin(), a.end(), 0.0) / n;
  const double mb = std::accumulate(b.begin(), b.end(), 0.0) / n;
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < n; ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

// The fitted dimension that recovers each planted stimulus dimension: the
// assignment (a permutation of the fitted dimensions) whose worst absolute
// correlation with the planted coordinates is best. The signs of fitted
// dimensions are arbitrary, hence the absolute value.
struct Match {
  std::vector<size_t> dim;  // dim[t]: fitted dimension of planted dimension t
  double worst = -1;        // the smallest |r| of the assignment
};

Match match(const Table& fitted, const Table& planted) {
  Match best;
  std::vector<size_t> perm(fitted.size());
  std::iota(perm.begin(), perm.end(), 0);
  if (fitted.size() < planted.size()) return best;
  do {
    double worst = 2;
    for (size_t t = 0; t < planted.size(); ++t) {
      const double r = std::fabs(pearson(fitted[perm[t]], planted[t]));
      worst = r >= worst ? worst : std::isnan(r) ? 0.0 : r;  // a field of asterisks matches nothing
    }
    if (worst > best.worst) best = {std::vector<size_t>(perm.begin(), perm.begin() + planted.size()), worst};
  } while (std::next_permutation(perm.begin(), perm.end()));
  return best;
}

// The fitted weights keep the order of the planted ones wherever those
// differ by more than `gap`: a weight planted larger is fitted larger.
void expect_order(const Column& fitted, const Column& planted, double gap, const std::string& what) {
  ASSERT_EQ(fitted.size(), planted.size()) << what;
  for (size_t a = 0; a < planted.size(); ++a)
    for (size_t b = 0; b < planted.size(); ++b)
      if (planted[a] > planted[b] + gap) {
        EXPECT_GT(fitted[a], fitted[b]) << what << ": subject " << a + 1 << " against subject " << b + 1;
      }
}

// Checks a pass against the planted stimulus coordinates and weights (both
// one column per dimension): every planted dimension has a fitted
// dimension correlating at least `min_r` with it, and that dimension's
// weights follow the planted weights' order.
void expect_recovered(const Pass& p, const Table& planted_x, const Table& planted_w, double min_r,
                      const std::string& what) {
  ASSERT_EQ(p.stimuli.size(), static_cast<size_t>(p.dim)) << what;
  ASSERT_EQ(p.weights.size(), static_cast<size_t>(p.dim)) << what;
  Match m = match(p.stimuli, planted_x);
  ASSERT_EQ(m.dim.size(), planted_x.size()) << what;
  EXPECT_GT(m.worst, min_r) << what << ": stimulus coordinates";
  for (size_t t = 0; t < planted_w.size(); ++t)
    expect_order(p.weights[m.dim[t]], planted_w[t], 0.05, what + ", weights of planted dimension " + std::to_string(t + 1));
}

// On the FINAL line the weights are the least-squares weights of the final
// stimulus matrix, so the fitted values are the data's projection: LOSS is
// FSS x (1 - VAF) / NSUB, FSS being NSUB for data scaled to unit sums of
// squares and the sum of the printed sums of squares otherwise.
void expect_loss_agrees(const Pass& p, double fss, size_t nsub, double tolerance) {
  EXPECT_NEAR(p.loss, fss * (1.0 - p.vaf) / static_cast<double>(nsub), tolerance) << p.title << ", DIM " << p.dim;
}

// The planted grid of examples/study: stimulus i at column (i - 1) mod 4
// and row (i - 1) div 4, before the jitter; subject weights per dimension.
const Table kGrid = {{-1.5, -0.5, 0.5, 1.5, -1.5, -0.5, 0.5, 1.5, -1.5, -0.5, 0.5, 1.5},
                     {-1, -1, -1, -1, 0, 0, 0, 0, 1, 1, 1, 1}};
const Table kGridWeights = {{1.0, 0.9, 0.8, 0.6, 0.6, 0.4, 0.2, 0.05}, {0.05, 0.2, 0.4, 0.6, 0.6, 0.8, 0.9, 1.0}};

TEST(Examples, StudyRecoversThePlantedGrid) {
  Scratch s;
  Outcome o = run_example(s, "study/deck.txt");
  expect_normal_stop(o);
  std::vector<Pass> p = passes(o.report);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].dim, 3);
  EXPECT_EQ(p[1].dim, 2);
  EXPECT_EQ(p[0].plot_pages, 6);
  EXPECT_EQ(p[1].plot_pages, 2);

  // The 2-D pass: VAF measured .987523; planted noise is 5 per cent.
  const Pass& two = p[1];
  EXPECT_GT(two.vaf, 0.97);
  expect_loss_agrees(two, 8.0, 8, 2e-5);
  // Dimension 1, the one with the larger spread, takes the larger share
  // and comes first: weights falling from subject 1 to 8, then rising.
  Match m = match(two.stimuli, kGrid);
  EXPECT_GT(m.worst, 0.98);
  EXPECT_EQ(m.dim, (std::vector<size_t>{0, 1}));
  expect_recovered(two, kGrid, kGridWeights, 0.98, "study, 2-D");
  ASSERT_EQ(two.subject_r.size(), 8u);
  for (double r : two.subject_r) EXPECT_GT(r, 0.98);
  // The third dimension of the 3-D pass adds almost nothing.
  EXPECT_LT(p[0].vaf - two.vaf, 0.005);

  // IPUNCH 1: the scalar products first, then one solution per pass.
  EXPECT_TRUE(starts(o.punch, "(6X,8F8.4)     SCALAR PRODUCT MATRICES\r\n  1  1"));
  EXPECT_EQ(count(o.punch, "(2X,5E13.5)     NORMALIZED SOLUTION\r\n"), 2u);
}

// The planted two-factor model of examples/correlations: loadings of the
// nine tests on the angles below, six groups' factor variances and scales.
Table loadings() {
  const double angles[] = {0, 10, 20, 35, 45, 55, 70, 80, 90};
  Table l(2);
  for (double a : angles) {
    l[0].push_back(std::cos(a * std::numbers::pi / 180));
    l[1].push_back(std::sin(a * std::numbers::pi / 180));
  }
  return l;
}
const Table kFactorWeights = {{1.0, 0.85, 0.7, 0.55, 0.35, 0.15}, {0.15, 0.35, 0.55, 0.7, 0.85, 1.0}};
const Column kGroupScales = {4.0, 2.0, 1.0, 1.0, 0.5, 0.25};

TEST(Examples, CorrelationsRecoverTheTwoFactors) {
  Scratch s;
  Outcome o = run_example(s, "correlations/deck-correlations.txt");
  expect_normal_stop(o);
  std::vector<Pass> p = passes(o.report);
  ASSERT_EQ(p.size(), 2u);
  // IRDATA 4: the sums of squares are printed on the first pass only; a
  // correlation matrix of nine tests has at least its diagonal of nine ones.
  ASSERT_EQ(p[0].ssq.size(), 6u);
  EXPECT_TRUE(p[1].ssq.empty());
  for (double v : p[0].ssq) {
    EXPECT_GT(v, 9.0);
    EXPECT_LT(v, 81.0);
  }
  const double fss = std::accumulate(p[0].ssq.begin(), p[0].ssq.end(), 0.0);
  // Measured VAF: .883949 in three dimensions, .860260 in two; the unit
  // diagonal is more than the two factors explain.
  EXPECT_GT(p[1].vaf, 0.84);
  EXPECT_GT(p[0].vaf, p[1].vaf);
  for (const Pass& q : p) expect_loss_agrees(q, fss, 6, 0.01);
  expect_recovered(p[1], loadings(), kFactorWeights, 0.98, "correlations, 2-D");
  EXPECT_EQ(count(o.punch, "(2X,5E13.5)     NORMALIZED SOLUTION\r\n"), 2u);
  EXPECT_EQ(count(o.punch, "SCALAR PRODUCT"), 0u) << "IPUNCH 0";
}

TEST(Examples, CovariancesKeepTheGroupScales) {
  Scratch s;
  Outcome o = run_example(s, "correlations/deck-covariances.txt");
  expect_normal_stop(o);
  std::vector<Pass> p = passes(o.report);
  ASSERT_EQ(p.size(), 1u);
  const Pass& two = p[0];
  // The sums of squares follow the squared scales of the groups.
  ASSERT_EQ(two.ssq.size(), 6u);
  Column squared;
  for (double c : kGroupScales) squared.push_back(c * c);
  expect_order(two.ssq, squared, 0.1, "sums of squares");
  EXPECT_GT(two.ssq[0] / two.ssq[2], 10.0);
  const double fss = std::accumulate(two.ssq.begin(), two.ssq.end(), 0.0);
  EXPECT_GT(two.vaf, 0.82);  // measured .845588
  expect_loss_agrees(two, fss, 6, 0.05);

  // Unnormalized, the weights carry each group's scale; their ratio on the
  // two factors does not, and rises from group 1 to group 6.
  // Group 1 dominates the fit: the loadings come out less clean than from
  // the normalized matrices (measured |r| .989 and .943 against .997, .998).
  Match m = match(two.stimuli, loadings());
  EXPECT_GT(m.worst, 0.9);
  ASSERT_EQ(m.dim.size(), 2u);
  Column ratio, planted;
  for (size_t k = 0; k < 6; ++k) {
    ratio.push_back(two.weights[m.dim[1]][k] / two.weights[m.dim[0]][k]);
    planted.push_back(kFactorWeights[1][k] / kFactorWeights[0][k]);
  }
  expect_order(ratio, planted, 0.05, "ratio of the factor weights");
  Column scaled;
  for (size_t k = 0; k < 6; ++k) scaled.push_back(kGroupScales[k] * kFactorWeights[0][k]);
  expect_order(two.weights[m.dim[0]], scaled, 0.05, "weights of factor 1 against the scales");

  // IPUNCH 2: the unnormalized matrices after iterations 10, 20, ... and
  // the last, 3 x DIM rows each; no scalar products (IPUNCH is even).
  ASSERT_GT(two.criterion, 0);
  const int last = two.criterion;
  const size_t dumps = static_cast<size_t>(last / 10 + (last % 10 != 0));
  EXPECT_EQ(count(o.punch, " UNNORMALIZED MATRICES AFTER ITERATION"), dumps);
  char tail[64];
  std::snprintf(tail, sizeof tail, " UNNORMALIZED MATRICES AFTER ITERATION%4d\r\n", last);
  const size_t at = o.punch.find(tail);
  ASSERT_NE(at, std::string::npos);
  std::vector<std::string> after = report_lines(o.punch.substr(at));
  ASSERT_GT(after.size(), 7u);
  for (size_t r = 1; r <= 6; ++r) EXPECT_EQ(after[r].substr(0, 7), "  " + std::to_string((r + 1) / 2) + "   " + std::to_string(2 - r % 2));
  EXPECT_EQ(after[7], "(2X,5E13.5)     NORMALIZED SOLUTION");
  EXPECT_EQ(count(o.punch, "SCALAR PRODUCT"), 0u);
}

TEST(Examples, NormalizedCovariancesWeighEveryGroupAlike) {
  Scratch s;
  Outcome o = run_example(s, "correlations/deck-normalized.txt");
  expect_normal_stop(o);
  std::vector<Pass> p = passes(o.report);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].irdata, -5);
  for (const Pass& q : p) {
    EXPECT_TRUE(q.ssq.empty()) << "IRDATA -5 prints no sums of squares";
    expect_loss_agrees(q, 6.0, 6, 2e-5);
  }
  EXPECT_GT(p[0].vaf, 0.84);  // measured .862312
  expect_recovered(p[0], loadings(), kFactorWeights, 0.98, "normalized covariances, 2-D");
  // Every group's matrix has unit sum of squares: the groups' weight
  // vectors are alike in length whatever their scale.
  Column length;
  for (size_t k = 0; k < 6; ++k) length.push_back(std::hypot(p[0].weights[0][k], p[0].weights[1][k]));
  EXPECT_LT(*std::max_element(length.begin(), length.end()) / *std::min_element(length.begin(), length.end()), 1.2);
  // One dimension cannot hold both factors (measured VAF .679545): the
  // tests all correlate positively, so it takes more than one factor's share.
  EXPECT_EQ(p[1].dim, 1);
  EXPECT_LT(p[1].vaf, p[0].vaf - 0.1);
}

// The planted circle of examples/start: stimulus i at 30 x (i - 1) degrees.
Table circle(double turn_degrees, double radius) {
  Table c(2);
  for (int i = 0; i < 12; ++i) {
    const double a = (30.0 * i + turn_degrees) * std::numbers::pi / 180;
    c[0].push_back(radius * std::cos(a));
    c[1].push_back(radius * std::sin(a));
  }
  return c;
}
const Table kCircleWeights = {{1.0, 0.9, 0.7, 0.5, 0.3, 0.1}, {0.1, 0.3, 0.5, 0.7, 0.9, 1.0}};

TEST(Examples, StartFromTheDeckAndSeveralProblems) {
  Scratch s;
  Outcome o = run_example(s, "start/deck.txt");
  expect_normal_stop(o);
  std::vector<Pass> p = passes(o.report);
  ASSERT_EQ(p.size(), 4u);
  const std::string titles[] = {"CLOCK CIRCLE, SIMILARITIES (IRDATA 1), START READ FROM THE DECK (IRN 0)",
                                "CLOCK CIRCLE, THE SAME SIMILARITIES FROM A RANDOM START (IRN 7)",
                                "CLOCK CIRCLE, SECOND SESSION: FULL DISSIMILARITY MATRICES (IRDATA 7)",
                                "CLOCK CIRCLE, SECOND SESSION: FULL DISSIMILARITY MATRICES (IRDATA 7)"};
  const int dims[] = {2, 2, 2, 1}, irdata[] = {1, 1, 7, 7}, irn[] = {0, 7, 100, 100};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(p[i].title, titles[i]);
    EXPECT_EQ(p[i].dim, dims[i]) << titles[i];
    EXPECT_EQ(p[i].irdata, irdata[i]) << titles[i];
    EXPECT_EQ(p[i].irn, irn[i]) << titles[i];
  }

  // Problem 1 starts from the cards after its data: the circle turned by 30
  // degrees, radius 0.5, as printed to three decimals.
  Table deck_start = circle(30, 0.5);
  ASSERT_EQ(p[0].start.size(), 2u);
  for (size_t t = 0; t < 2; ++t) {
    ASSERT_EQ(p[0].start[t].size(), 12u);
    for (size_t i = 0; i < 12; ++i)
      EXPECT_NEAR(p[0].start[t][i], std::round(deck_start[t][i] * 100) / 100, 5e-4) << "dimension " << t + 1;
  }
  EXPECT_EQ(p[0].plot_pages, 2);

  // The fit turns the circle back onto the axes the subjects' weights
  // single out; the random start of problem 2 reaches the same solution.
  Table planted = circle(0, 1);
  expect_recovered(p[0], planted, kCircleWeights, 0.99, "problem 1");
  expect_recovered(p[1], planted, kCircleWeights, 0.99, "problem 2");
  EXPECT_GT(p[0].vaf, 0.96);  // measured .971280 from both starts
  EXPECT_NEAR(p[1].vaf, p[0].vaf, 1e-4);
  Match m0 = match(p[0].stimuli, planted), m1 = match(p[1].stimuli, planted);
  for (size_t t = 0; t < 2; ++t)
    for (size_t k = 0; k < 6; ++k)
      EXPECT_NEAR(p[1].weights[m1.dim[t]][k], p[0].weights[m0.dim[t]][k], 0.005);
  for (const Pass& q : p) expect_loss_agrees(q, 6.0, 6, 2e-5);

  // Problem 3: full matrices, only their lower triangles count; the circle
  // needs both dimensions.
  expect_recovered(p[2], planted, kCircleWeights, 0.99, "problem 3");
  EXPECT_GT(p[2].vaf, 0.96);  // measured .975001
  EXPECT_LT(p[3].vaf, p[2].vaf - 0.3);
  EXPECT_EQ(p[2].plot_pages + p[3].plot_pages, 0);

  // Punch: problem 1's solution, none of problem 2 (IPUNCH -1), then
  // problem 3's scalar products and its two solutions.
  std::vector<size_t> heads;
  std::vector<std::string> cards = report_lines(o.punch);
  for (size_t i = 0; i < cards.size(); ++i)
    if (!cards[i].empty() && cards[i][0] == '(') heads.push_back(i);
  ASSERT_EQ(heads.size(), 4u);
  EXPECT_EQ(heads[0], 0u);
  EXPECT_EQ(cards[heads[0]], "(2X,5E13.5)     NORMALIZED SOLUTION");
  EXPECT_EQ(cards[heads[1]], "(6X,8F8.4)     SCALAR PRODUCT MATRICES");
  EXPECT_EQ(cards[heads[2]], "(2X,5E13.5)     NORMALIZED SOLUTION");
  EXPECT_EQ(cards[heads[3]], "(2X,5E13.5)     NORMALIZED SOLUTION");
  // Six subjects of 12 rows; rows 9 to 12 take two cards and row 8, exactly
  // eight values, is followed by an empty card.
  EXPECT_EQ(heads[2] - heads[1] - 1, 6u * (12 + 4 + 1));
}

// The planted fruits of examples/csv (sweetness, size) and the tasters'
// weights; the deck was made from the CSV matrices by make-deck.
const Table kFruits = {{-1.4, -1.5, -0.9, 0.6, 0.8, 0.5, 0.0, 0.1, -0.2, 1.3, -0.5, 0.9},
                       {-0.3, -0.6, 0.5, -1.3, -1.4, -1.0, -0.8, -0.1, 0.2, 0.4, -0.5, 1.8}};
const Table kTasterWeights = {{1.0, 0.9, 0.7, 0.6, 0.3, 0.1}, {0.1, 0.3, 0.6, 0.7, 0.9, 1.0}};

TEST(Examples, CsvRecoversThePlantedFruits) {
  Scratch s;
  Outcome o = run_example(s, "csv/deck.txt");
  expect_normal_stop(o);
  std::vector<Pass> p = passes(o.report);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1].dim, 2);
  EXPECT_GT(p[1].vaf, 0.97);
  expect_recovered(p[1], kFruits, kTasterWeights, 0.98, "csv, 2-D");
  EXPECT_LT(p[0].vaf - p[1].vaf, 0.005) << "the third dimension adds almost nothing";
}

// The planted drinks of examples/drinks (sweetness, strength) and the
// subjects' weights; the 2-D pass recovers them (the 3-D pass of the
// default run is degenerate: tests/e2e/first_run_test.cc).
const Table kDrinks = {{-1.2, -0.9, -1.1, -0.6, 1.3, 0.9, 1.1, 0.4}, {-1.1, -0.2, 1.0, 1.6, -0.3, -0.9, 0.7, -0.5}};
const Table kDrinkWeights = {{1.0, 0.8, 0.6, 0.5, 0.3, 0.2}, {0.2, 0.4, 0.6, 0.8, 0.9, 1.0}};

TEST(Examples, DrinksRecoverThePlantedSpaceInTwoDimensions) {
  Scratch s;
  Outcome o = run_example(s, "drinks/deck.txt");
  expect_normal_stop(o);
  std::vector<Pass> p = passes(o.report);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_GT(p[1].vaf, 0.99);
  expect_recovered(p[1], kDrinks, kDrinkWeights, 0.98, "drinks, 2-D");
}

// Every deck that CI runs has its test above.
TEST(Examples, EveryDeckIsCovered) {
  const std::set<std::string> covered = {"study/deck.txt", "correlations/deck-correlations.txt",
                                         "correlations/deck-covariances.txt", "correlations/deck-normalized.txt",
                                         "start/deck.txt", "csv/deck.txt",
                                         "drinks/deck.txt"};
  std::set<std::string> found;
  const std::filesystem::path root = std::filesystem::path(TALVOREN_SOURCE_DIR) / "examples";
  for (const auto& dir : std::filesystem::directory_iterator(root)) {
    if (!dir.is_directory()) continue;
    for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = f.path().filename().string();
      if (starts(name, "deck") && f.path().extension() == ".txt")
        found.insert(dir.path().filename().string() + "/" + name);
    }
  }
  EXPECT_EQ(found, covered);
}

}  // namespace
}  // namespace talvoren::e2e
