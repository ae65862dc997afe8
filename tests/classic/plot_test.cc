#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "classic/plot_fixture.h"

namespace talvoren {
namespace {

using plot_test::cell;
using plot_test::dots;
using plot_test::kPlotRecords;
using plot_test::labelled_lines;
using plot_test::Mark;
using plot_test::plot_line;
using plot_test::PlotRun;
using plot_test::symbols;

std::string sp(size_t n) { return std::string(n, ' '); }

// Right-justifies a hand-written number text in w columns.
std::string fld(size_t w, std::string_view text) { return sp(w - text.size()) + std::string(text); }

struct Call {
  std::vector<float> xv, yv;
  float xmax, ymax, xmin, ymin;
  int32_t npt, nser = 1, mode = 2, ldy = 66, ifirst = 1;
};

// Runs PLOT and checks the contract that holds for every call: a finished
// plot has its 57 records with the lower axis repeating the upper one.
std::vector<std::string> plot(PlotRun& run, Call& c) {
  PLOT(run.ctx, c.xv, c.yv, c.xmax, c.ymax, c.xmin, c.ymin, c.npt, c.nser, c.mode, c.ldy, c.ifirst);
  const std::vector<std::string>& r = run.out.records;
  EXPECT_EQ(r.size(), kPlotRecords);
  if (r.size() == kPlotRecords) {
    EXPECT_EQ(r[55], r[1]);
    EXPECT_EQ(r[56], r[0]);
  }
  return r;
}

// Symmetric ranges asked for on both axes, no points: the frame, labels,
// rulers and zero lines alone.
struct AxisCase {
  float hi;          // the range -hi..hi, or lo..hi below
  float lo;
  std::string xlabels;            // the x label record
  std::vector<int> labelled;      // labelled lines
  std::vector<std::string> ylabs; // their labels, F12.4
  int yzero;
};

TEST(PlotAxes, SymmetricRangesGiveStepsLabelsAndZeroLines) {
  const AxisCase cases[] = {
      {1.0f, -1.0f,
       "0" + fld(20, "-1.0000") + fld(25, "-.5000") + fld(25, ".0000") + fld(25, ".5000") + fld(25, "1.0000"),
       {1, 14, 27, 40, 53},
       {"1.0000", ".5000", ".0000", "-.5000", "-1.0000"},
       27},
      // 0.2 steps: the middle x label is -1 + 5 x 0.2 by repeated addition,
      // a small negative number; the middle y label 1 - 5 x 0.2, a small
      // positive one.
      {0.9f, -0.9f,
       "0" + sp(9) + fld(10, "-1.000") + fld(10, "-.800") + fld(10, "-.600") + fld(10, "-.400") +
           fld(10, "-.200") + fld(10, "-.000") + fld(10, ".200") + fld(10, ".400") + fld(10, ".600") +
           fld(10, ".800") + fld(10, "1.000"),
       {1, 6, 11, 16, 21, 26, 31, 36, 41, 46, 51},
       {"1.0000", ".8000", ".6000", ".4000", ".2000", ".0000", "-.2000", "-.4000", "-.6000", "-.8000",
        "-1.0000"},
       26},
      {0.7f, -0.7f,
       "0" + sp(10) + fld(12, "-.8000") + fld(12, "-.6000") + fld(12, "-.4000") + fld(12, "-.2000") +
           fld(12, "-.0000") + fld(12, ".2000") + fld(12, ".4000") + fld(12, ".6000") + fld(12, ".8000"),
       {1, 7, 13, 19, 25, 31, 37, 43, 49},
       {".8000", ".6000", ".4000", ".2000", ".0000", "-.2000", "-.4000", "-.6000", "-.8000"},
       25},
      {2.5f, -2.5f,
       "0" + sp(6) + fld(16, "-3.0000") + fld(16, "-2.0000") + fld(16, "-1.0000") + fld(16, ".0000") +
           fld(16, "1.0000") + fld(16, "2.0000") + fld(16, "3.0000"),
       {1, 9, 17, 25, 33, 41, 49},
       {"3.0000", "2.0000", "1.0000", ".0000", "-1.0000", "-2.0000", "-3.0000"},
       25},
      // Step 1 gives -5..6 in 11 intervals; the retry on those ends gives
      // step 2 and -6..6.
      {5.25f, -4.25f,
       "0" + sp(6) + fld(16, "-6.0000") + fld(16, "-4.0000") + fld(16, "-2.0000") + fld(16, ".0000") +
           fld(16, "2.0000") + fld(16, "4.0000") + fld(16, "6.0000"),
       {1, 9, 17, 25, 33, 41, 49},
       {"6.0000", "4.0000", "2.0000", ".0000", "-2.0000", "-4.0000", "-6.0000"},
       25},
  };
  for (const AxisCase& c : cases) {
    SCOPED_TRACE(c.lo);
    PlotRun run;
    Call call{{}, {}, c.hi, c.hi, c.lo, c.lo, 0};  // NPT = 0: no y value may be read
    const std::vector<std::string> r = plot(run, call);
    if (r.size() != kPlotRecords) continue;
    EXPECT_EQ(r[0], c.xlabels);
    ASSERT_EQ(labelled_lines(r), c.labelled);
    size_t next_label = 0;
    for (int L = 1; L <= 53; ++L) {
      // Zero column at cell 51 on every line, crossing the zero line.
      std::string line(101, L == c.yzero ? '-' : ' ');
      line[50] = 'I';
      if (next_label < c.labelled.size() && c.labelled[next_label] == L) {
        const std::string& lab = c.ylabs[next_label++];
        EXPECT_EQ(plot_line(r, L), " " + fld(12, lab) + "  ." + line + "." + fld(13, lab)) << "line " << L;
      } else {
        EXPECT_EQ(plot_line(r, L), sp(15) + "*" + line + "*") << "line " << L;
      }
    }
  }
}

// Every x layout: the decimal point of each label and each "." of the ruler
// stand in the columns of the ticks, and points at the ends of the range
// land on the first and the last tick.
TEST(PlotAxes, EveryXLayoutPutsLabelsAndRulerDotsOnTheTicks) {
  struct Layout {
    float lo, hi;
    int n, first_col, spacing;
    std::string ruler;
  };
  const Layout layouts[] = {
      {-1.0f, 1.0f, 4, 17, 25,
       "*.************************.************************.************************.************************.*"},
      {0.0f, 5.0f, 5, 17, 20,
       "*.*******************.*******************.*******************.*******************.*******************.*"},
      {0.0f, 6.0f, 6, 19, 16,
       "***.***************.***************.***************.***************.***************.***************.***"},
      {0.0f, 7.0f, 7, 18, 14,
       "**.*************.*************.*************.*************.*************.*************.*************.**"},
      {0.0f, 8.0f, 8, 19, 12,
       "***.***********.***********.***********.***********.***********.***********.***********.***********.***"},
      {0.0f, 9.0f, 9, 17, 11,
       "*.**********.**********.**********.**********.**********.**********.**********.**********.**********.**"},
      {-0.9f, 0.9f, 10, 17, 10,
       "*.*********.*********.*********.*********.*********.*********.*********.*********.*********.*********.*"},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.n);
    std::vector<int> ticks;
    for (int k = 0; k <= l.n; ++k) ticks.push_back(l.first_col + k * l.spacing);
    PlotRun run;
    const float lo = l.n == 10 ? -1.0f : l.lo, hi = l.n == 10 ? 1.0f : l.hi;
    Call call{{lo, hi}, {1.0f, -1.0f}, l.hi, 1.0f, l.lo, -1.0f, 2, 1, -2};
    const std::vector<std::string> r = plot(run, call);
    if (r.size() != kPlotRecords) continue;
    EXPECT_EQ(dots(r[0]), ticks);
    EXPECT_EQ(r[0][0], '0');
    EXPECT_EQ(r[1], sp(15) + l.ruler);
    EXPECT_EQ(dots(r[1]), ticks);
    EXPECT_EQ(symbols(r), (std::vector<Mark>{{1, ticks.front() - 16, 'A'}, {53, ticks.back() - 16, 'B'}}));
  }
}

TEST(PlotAxes, LabelledLinesOfEveryYIntervalCount) {
  struct YCase {
    float lo, hi;          // the range asked for
    float top, bottom;     // the y values of points 1 and 2
    int top_line;
    std::vector<int> labelled;
    int bottom_line;
    std::string first_label;
  };
  const YCase cases[] = {
      {-1.0f, 1.0f, 1.0f, -1.0f, 1, {1, 14, 27, 40, 53}, 53, "1.0000"},
      {0.0f, 5.0f, 5.0f, 0.0f, 1, {1, 11, 21, 31, 41, 51}, 51, "5.0000"},
      {0.0f, 6.0f, 6.0f, 0.0f, 1, {1, 9, 17, 25, 33, 41, 49}, 49, "6.0000"},
      {0.0f, 7.0f, 7.0f, 0.0f, 1, {1, 8, 15, 22, 29, 36, 43, 50}, 50, "7.0000"},
      {0.0f, 8.0f, 8.0f, 0.0f, 1, {1, 7, 13, 19, 25, 31, 37, 43, 49}, 49, "8.0000"},
      // 9 intervals: the minimum lies on line 46 and line 51 is labelled one
      // step below it.
      {0.0f, 9.0f, 9.0f, 0.0f, 1, {1, 6, 11, 16, 21, 26, 31, 36, 41, 46, 51}, 46, "9.0000"},
      {-0.9f, 0.9f, 1.0f, -1.0f, 1, {1, 6, 11, 16, 21, 26, 31, 36, 41, 46, 51}, 51, "1.0000"},
      // A range below 0.00008: step 0.00002, 0 to 0.00006 in 3 intervals of
      // 52 line steps, labelled every 17th line, the minimum on line 53.
      {0.0f, 0.00005f, 0.00005f, 0.0f, 10, {1, 18, 35, 52}, 53, ".0001"},
  };
  for (const YCase& c : cases) {
    SCOPED_TRACE(c.hi);
    PlotRun run;
    Call call{{0.0f, 0.5f}, {c.top, c.bottom}, 1.0f, c.hi, -1.0f, c.lo, 2};
    const std::vector<std::string> r = plot(run, call);
    if (r.size() != kPlotRecords) continue;
    EXPECT_EQ(labelled_lines(r), c.labelled);
    EXPECT_EQ(symbols(r), (std::vector<Mark>{{c.top_line, 51, 'A'}, {c.bottom_line, 76, 'B'}}));
    EXPECT_EQ(plot_line(r, 1).substr(1, 12), fld(12, c.first_label));
  }
  // The label one step below the minimum of 9 intervals.
  PlotRun run;
  Call call{{}, {}, 1.0f, 9.0f, -1.0f, 0.0f, 0};
  const std::vector<std::string> r = plot(run, call);
  ASSERT_EQ(r.size(), kPlotRecords);
  EXPECT_EQ(plot_line(r, 46).substr(0, 16), " " + fld(12, ".0000") + "  .");
  EXPECT_EQ(plot_line(r, 51).substr(0, 16), " " + fld(12, "-1.0000") + "  .");
}

TEST(PlotAxes, EqualEndsTakeTheRangeFromTheData) {
  PlotRun run;
  // x from -0.9 to 0.7: step 0.2, -1 to 0.8 in 9 intervals; y from the
  // data of the one series, 0 to 5: step 1, 5 intervals.
  Call call{{-0.9f, 0.7f, 0.1f}, {0.0f, 5.0f, 2.0f}, 0.3f, 2.0f, 0.3f, 2.0f, 3};
  const std::vector<std::string> r = plot(run, call);
  ASSERT_EQ(r.size(), kPlotRecords);
  EXPECT_EQ(r[0].substr(0, 20), "0" + sp(8) + fld(11, "-1.000"));
  EXPECT_EQ(r[0].substr(r[0].size() - 11), fld(11, ".800"));
  EXPECT_EQ(dots(r[0]).size(), 10u);
  EXPECT_EQ(labelled_lines(r), (std::vector<int>{1, 11, 21, 31, 41, 51}));
  EXPECT_EQ(plot_line(r, 1).substr(1, 12), fld(12, "5.0000"));
  EXPECT_EQ(plot_line(r, 51).substr(1, 12), fld(12, ".0000"));
}

TEST(PlotPoints, EndsOfTheRangesAndJustBeyond) {
  PlotRun run;
  Call call{{-1.0f, 1.0f, 1.00001f, 0.5f, 0.5f, -0.5f},
            {1.0f, -1.0f, 0.5f, 1.00001f, -1.00001f, 0.5f},
            1.0f, 1.0f, -1.0f, -1.0f, 6};
  const std::vector<std::string> r = plot(run, call);
  // Point 4 is above the range and comes first, point 5 below it comes
  // last: neither is drawn nor holds up the others; point 3 is right of it.
  EXPECT_EQ(symbols(r), (std::vector<Mark>{{1, 1, 'A'}, {14, 26, 'F'}, {53, 101, 'B'}}));
}

TEST(PlotPoints, TwoPointsInOneCell) {
  struct CellCase {
    const char* what;
    std::vector<float> yv;  // LDY = 2 rows per series
    int32_t nser, mode;
    char stays;
  };
  const CellCase cases[] = {
      {"symbol per point, the smaller y drawn later stays", {0.50f, 0.51f}, 1, 2, 'A'},
      {"symbol per point, the smaller y drawn later stays", {0.51f, 0.50f}, 1, 2, 'B'},
      {"symbol per point, equal y: the smaller index stays", {0.5f, 0.5f}, 1, 2, 'A'},
      {"series symbols, one series", {0.51f, 0.50f}, 1, 1, 'A'},
      {"series 2 drawn after series 1", {0.51f, 1.0f, 0.50f, -1.0f}, 2, 1, 'B'},
      {"series 2 drawn before series 1 is not overwritten", {0.50f, 1.0f, 0.51f, -1.0f}, 2, 1, 'B'},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.what);
    PlotRun run;
    // With two series only point 1 of each lies in the cell; the points 2,
    // at x = -1, give the y range of the data its ends 1 and -1.
    Call call{{0.5f, c.nser == 2 ? -1.0f : 0.5f}, c.yv, 1.0f, 1.0f, -1.0f, -1.0f, 2, c.nser, c.mode, 2};
    const std::vector<std::string> r = plot(run, call);
    if (r.size() != kPlotRecords) continue;
    EXPECT_EQ(cell(r, 14, 76), c.stays);
  }
}

TEST(PlotPoints, SymbolsStayOverTheZeroLines) {
  const std::vector<float> xv{0.0f, 0.5f, 0.0f}, yv{0.5f, 0.0f, 0.0f};
  PlotRun on;
  Call call{xv, yv, 1.0f, 1.0f, -1.0f, -1.0f, 3, 1, 2};
  std::vector<std::string> r = plot(on, call);
  ASSERT_EQ(r.size(), kPlotRecords);
  EXPECT_EQ(cell(r, 14, 51), 'A');
  EXPECT_EQ(cell(r, 27, 76), 'B');
  EXPECT_EQ(cell(r, 27, 51), 'C');
  std::string zero(101, '-');
  zero[50] = 'C';
  zero[75] = 'B';
  EXPECT_EQ(plot_line(r, 27).substr(16, 101), zero);
  EXPECT_EQ(cell(r, 13, 51), 'I');
  EXPECT_EQ(cell(r, 15, 51), 'I');

  // A negative mode draws no zero lines.
  PlotRun off;
  call.mode = -2;
  call.yv = yv;
  r = plot(off, call);
  ASSERT_EQ(r.size(), kPlotRecords);
  EXPECT_EQ(symbols(r), (std::vector<Mark>{{14, 51, 'A'}, {27, 51, 'C'}, {27, 76, 'B'}}));
  for (int L = 1; L <= 53; ++L)
    for (int j = 1; j <= 101; ++j) EXPECT_NE(cell(r, L, j), 'I') << L;
  EXPECT_EQ(plot_line(r, 26), sp(15) + "*" + sp(101) + "*");
}

TEST(PlotPoints, TwoSeriesMergeLineByLineOverTheRangeOfTheirData) {
  PlotRun run;
  // LDY = 4 > NPT = 3: the fourth row of series 1 is not a point.
  const std::vector<float> yv{0.5f, -1.0f, 0.0f, 99.0f, 1.0f, 0.3f, -0.5f, 0.0f};
  Call call{{-0.5f, 0.0f, 0.5f}, yv, 1.0f, 5.0f, -1.0f, -5.0f, 3, 2, 1, 4};
  const std::vector<std::string> r = plot(run, call);
  ASSERT_EQ(r.size(), kPlotRecords);
  // The y range asked for is replaced by the data's, -1 to 1.
  EXPECT_EQ(plot_line(r, 1).substr(1, 12), fld(12, "1.0000"));
  EXPECT_EQ(symbols(r), (std::vector<Mark>{{1, 26, 'B'},
                                           {14, 26, 'A'},
                                           {19, 51, 'B'},
                                           {27, 76, 'A'},
                                           {40, 76, 'B'},
                                           {53, 51, 'A'}}));
  // The marks are off again; the last point of each series kept its value.
  std::vector<float> want = yv;
  for (size_t i : {0u, 2u, 4u, 5u}) want[i] = (yv[i] + 1.0f) - 1.0f;
  EXPECT_EQ(std::memcmp(call.yv.data(), want.data(), want.size() * sizeof(float)), 0);
}

TEST(PlotPoints, OneLineModesLayEveryPointOnLine27) {
  const std::vector<float> xv{-0.5f, 0.0f, 0.5f}, yv{0.7f, -3.0f, 0.1f};
  const std::vector<Mark> on27{{27, 26, 'A'}, {27, 51, 'B'}, {27, 76, 'C'}};

  // MODE 3: y is not scaled, line 27 alone is labelled, with 0; no zero lines.
  PlotRun three;
  Call call{xv, yv, 1.0f, 0.0f, -1.0f, 0.0f, 3, 1, 3};
  std::vector<std::string> r = plot(three, call);
  ASSERT_EQ(r.size(), kPlotRecords);
  EXPECT_EQ(symbols(r), on27);
  EXPECT_EQ(labelled_lines(r), (std::vector<int>{27}));
  EXPECT_EQ(plot_line(r, 27).substr(0, 13), " " + fld(12, ".0000"));
  EXPECT_EQ(plot_line(r, 26), sp(15) + "*" + sp(101) + "*");
  EXPECT_EQ(call.yv, yv);  // no point was handed out, so nothing was marked

  // MODE -3: y scaled and labelled as asked; still all on line 27.
  PlotRun minus;
  call = Call{xv, yv, 1.0f, 1.0f, -1.0f, -1.0f, 3, 1, -3};
  r = plot(minus, call);
  ASSERT_EQ(r.size(), kPlotRecords);
  EXPECT_EQ(symbols(r), on27);  // -3.0 lies below the range and is drawn all the same
  EXPECT_EQ(labelled_lines(r), (std::vector<int>{1, 14, 27, 40, 53}));
  EXPECT_EQ(call.yv, yv);
}

TEST(PlotPoints, SymbolsContinueTheirCycleBeyondPoint100) {
  EXPECT_EQ(point_symbol(1), 'A');
  EXPECT_EQ(point_symbol(26), 'Z');
  EXPECT_EQ(point_symbol(27), '1');
  EXPECT_EQ(point_symbol(35), '9');
  EXPECT_EQ(point_symbol(36), 'A');
  EXPECT_EQ(point_symbol(71), 'A');
  EXPECT_EQ(point_symbol(100), '4');
  EXPECT_EQ(point_symbol(101), '5');
  EXPECT_EQ(point_symbol(106), 'A');

  PlotRun run;
  Call call{std::vector<float>(106, 5.0f), std::vector<float>(106, 0.0f), 1.0f, 1.0f, -1.0f, -1.0f, 106};
  call.ldy = 106;
  const std::pair<int, float> shown[] = {{100, -0.5f}, {101, 0.0f}, {105, 0.5f}, {106, 1.0f}};
  for (auto [i, x] : shown) {
    call.xv[static_cast<size_t>(i - 1)] = x;
    call.yv[static_cast<size_t>(i - 1)] = 0.5f;
  }
  const std::vector<std::string> r = plot(run, call);
  EXPECT_EQ(symbols(r), (std::vector<Mark>{{14, 26, '4'}, {14, 51, '5'}, {14, 76, '9'}, {14, 101, 'A'}}));
}

TEST(PlotFailures, ErrorExitStopsTheRun) {
  struct ErrorCase {
    const char* what;
    float xlo, xhi;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const ErrorCase cases[] = {
      {"x range too narrow: step 0.00002, 2 intervals", -0.00001f, 0.00001f},
      {"still 11 intervals after the retry", 29149.3145f, 29149.3164f},
      {"a range that is not finite", -inf, 1.0f},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    PlotRun run;
    std::vector<float> yv{0.5f};
    const std::vector<float> xv{0.0f};
    EXPECT_THROW(PLOT(run.ctx, xv, yv, c.xhi, 1.0f, c.xlo, -1.0f, 1, 1, 2, 66, 1), RunStop);
    EXPECT_EQ(run.out.records, (std::vector<std::string>{"0ERROR EXIT FROM PLOT."}));
  }
}

TEST(PlotFailures, EmptyRangeLeavesThePlotOutAndGoesOn) {
  struct EmptyCase {
    const char* what;
    Call call;
    const char* message;
  };
  EmptyCase cases[] = {
      {"x from data, every x the same", {{0.3f, 0.3f}, {0.1f, 0.2f}, 0.0f, 1.0f, 0.0f, -1.0f, 2},
       "0PLOT LEFT OUT - THE X RANGE IS EMPTY."},
      {"y from data, every y the same", {{0.1f, 0.2f}, {0.4f, 0.4f}, 1.0f, 0.0f, -1.0f, 0.0f, 2},
       "0PLOT LEFT OUT - THE Y RANGE IS EMPTY."},
      {"no points and equal ends on x", {{}, {}, 0.0f, 1.0f, 0.0f, -1.0f, 0},
       "0PLOT LEFT OUT - THE X RANGE IS EMPTY."},
      {"a range asked for upside down", {{0.1f}, {0.2f}, 1.0f, -1.0f, -1.0f, 1.0f, 1},
       "0PLOT LEFT OUT - THE Y RANGE IS EMPTY."},
  };
  for (EmptyCase& c : cases) {
    SCOPED_TRACE(c.what);
    PlotRun run;
    const std::vector<float> before = c.call.yv;
    PLOT(run.ctx, c.call.xv, c.call.yv, c.call.xmax, c.call.ymax, c.call.xmin, c.call.ymin, c.call.npt, 1, 2, 66,
         1);
    EXPECT_EQ(run.out.records, (std::vector<std::string>{c.message}));
    EXPECT_EQ(c.call.yv, before);
  }
}

}  // namespace
}  // namespace talvoren
