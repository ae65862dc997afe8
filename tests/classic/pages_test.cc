/*
 * Checks the plotted pages of a solution: which pages come, in what order, and where each point
 * lands. The tests fill a Config, run PLTALL over a PlotRun, and read the records back either
 * whole or as marks of line, cell and letter. A plotted page takes 59 records, two of heading and
 * title and then kPlotRecords of plot, so page p starts at record 59 * p and its plot two records
 * later. PLTALL leaves the solution alone, while plot_pages and core::point_order_rounding change
 * the y columns in place, and the first test holds these three to one another.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "classic/plot_fixture.h"

namespace talvoren {
namespace {

using plot_test::kPlotRecords;
using plot_test::Mark;
using plot_test::PlotRun;
using plot_test::symbols;

// The title is 28 characters filled up with blanks to 80; records are compared whole, so the
// trailing blanks count.
const std::string kTitle = std::string("THREE SUBJECTS, FOUR STIMULI") + std::string(52, ' ');

// Configuration of DIM dimensions, NMAX rows: A(i, j, block k).
struct Config {
  // nmax is the number of rows set aside for each column, which may be more than the points
  // plotted.
  int32_t nmax, dim;
  std::vector<float> a;
  // Zeros throughout, so a test sets just the coordinates it needs, and a space left alone has its
  // points at the origin.
  Config(int32_t n, int32_t d) : nmax(n), dim(d), a(static_cast<size_t>(3 * n * d), 0.0f) {}
  // Indices count from 1 and come in the order block, column, row, with rows running fastest. With
  // nmax 4 and dim 2, at(2, 1, 3) is a[(2 + 0) * 4 + 2] = a[10], the first coordinate of stimulus
  // 3.
  float& at(int32_t k, int32_t j, int32_t i) {
    return a[static_cast<size_t>(((k - 1) * dim + (j - 1)) * nmax + (i - 1))];
  }
};

// The newline that ends the text adds no empty last record, so the result has one entry for each
// line.
std::vector<std::string> lines(const char* text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The weights page of the configuration below, worked out from the record
// layouts: AMAX = 0.9 gives -1 to 1 in 10 intervals of 0.2 on both axes, 0.02
// per column and 0.04 per line; A (0.9, 0.35) is in cell 96 of line 17,
// B (0, 0.8) in cell 51 of the labelled line 6, C (-0.5, 0) in cell 26 of the
// zero line 26. The labelled lines run from 1 to 51, every 5th.
const char* const kWeightsPage = R"(1WEIGHTS SPACE   DIMENSION 2 (Y-AXIS) VS. DIMENSION  1 (X-AXIS)
0             -1.000     -.800     -.600     -.400     -.200     -.000      .200      .400      .600      .800     1.000
               *.*********.*********.*********.*********.*********.*********.*********.*********.*********.*********.*
       1.0000  .                                                  I                                                  .       1.0000
               *                                                  I                                                  *
               *                                                  I                                                  *
               *                                                  I                                                  *
               *                                                  I                                                  *
        .8000  .                                                  B                                                  .        .8000
               *                                                  I                                                  *
               *                                                  I                                                  *
               *                                                  I                                                  *
               *                                                  I                                                  *
        .6000  .                                                  I                                                  .        .6000
               *                                                  I                                                  *
               *                                                  I                                                  *
               *                                                  I                                                  *
               *                                                  I                                                  *
        .4000  .                                                  I                                                  .        .4000
               *                                                  I                                            A     *
               *                                                  I                                                  *
               *                                                  I                                                  *
               *                                                  I                                                  *
        .2000  .                                                  I                                                  .        .2000
               *                                                  I                                                  *
               *                                                  I                                                  *
               *                                                  I                                                  *
               *                                                  I                                                  *
        .0000  .-------------------------C------------------------I--------------------------------------------------.        .0000
               *                                                  I                                                  *
               *                                                  I                                                  *
               *                                                  I                                                  *
               *                                                  I                                                  *
       -.2000  .                                                  I                                                  .       -.2000
               *                                                  I                                                  *
               *                                                  I                                                  *
               *                                                  I                                                  *
               *                                                  I                                                  *
       -.4000  .                                                  I                                                  .       -.4000
               *                                                  I                                                  *
               *                                                  I                                                  *
               *                                                  I                                                  *
               *                                                  I                                                  *
       -.6000  .                                                  I                                                  .       -.6000
               *                                                  I                                                  *
               *                                                  I                                                  *
               *                                                  I                                                  *
               *                                                  I                                                  *
       -.8000  .                                                  I                                                  .       -.8000
               *                                                  I                                                  *
               *                                                  I                                                  *
               *                                                  I                                                  *
               *                                                  I                                                  *
      -1.0000  .                                                  I                                                  .      -1.0000
               *                                                  I                                                  *
               *                                                  I                                                  *
               *.*********.*********.*********.*********.*********.*********.*********.*********.*********.*********.*
0             -1.000     -.800     -.600     -.400     -.200     -.000      .200      .400      .600      .800     1.000
)";

// The weights page is compared record by record and the stimulus page by its marks. After that
// come the effects on the numbers themselves: none on the solution given to PLTALL, and the
// rounded y columns in the copy given to plot_pages and in the solution given to the core step.
TEST(PlotPages, OneWholePageFromACopyAndTheYColumnsRoundedByTheCoreStep) {
  PlotRun run;
  Config c(4, 2);
  // The 7.0 in row 4 lies far outside the other values, so reading it as a subject would widen the
  // range and change the whole page.
  const float x[] = {0.9f, 0.0f, -0.5f, 7.0f}, y[] = {0.35f, 0.8f, 0.0f, 7.0f};  // row 4 is no subject
  for (int32_t i = 1; i <= 4; ++i) c.at(1, 1, i) = x[i - 1], c.at(1, 2, i) = y[i - 1];
  const float s1[] = {0.5f, -0.5f, 0.25f, -0.75f}, s2[] = {1.0f, 0.0f, -1.0f, 0.5f};
  for (int32_t i = 1; i <= 4; ++i) c.at(2, 1, i) = s1[i - 1], c.at(2, 2, i) = s2[i - 1];
  // Block 3 is not plotted; its values are there so that the comparisons of the whole of A below
  // can show it unchanged.
  for (int32_t i = 1; i <= 4; ++i) c.at(3, 1, i) = 0.1f, c.at(3, 2, i) = 0.1f;
  const std::vector<float> before = c.a;

  // The first of the three counts is the number of subjects, 3, which is less than the 4 rows of a
  // column.
  PLTALL(run.ctx, c.a, 4, 2, kTitle, {3, 4, 4});
  const std::vector<std::string>& r = run.out.records;
  ASSERT_EQ(r.size(), 2 * (2 + kPlotRecords));
  std::vector<std::string> page = lines(kWeightsPage);
  // The text above leaves the title out; on the page it is the second record, after 30 blanks.
  page.insert(page.begin() + 1, std::string(30, ' ') + kTitle);
  for (size_t i = 0; i < page.size(); ++i) EXPECT_EQ(r[i], page[i]) << "record " << i + 1;

  EXPECT_EQ(r[59], "1STIMULUS SPACE   DIMENSION 2 (Y-AXIS) VS. DIMENSION  1 (X-AXIS)");
  // The stimulus page repeats the title record of the weights page.
  EXPECT_EQ(r[60], page[1]);
  // AMAX = 1: -1 to 1 in 4 intervals.
  EXPECT_EQ(symbols(r, 61),
            (std::vector<Mark>{{1, 76, 'A'}, {14, 14, 'D'}, {27, 26, 'B'}, {53, 64, 'C'}}));

  // PLTALL prints from a copy: the solution is as it was.
  EXPECT_EQ(std::memcmp(c.a.data(), before.data(), before.size() * sizeof(float)), 0);

  // The pages' work copy, and the core's step on the solution, end with the
  // y columns as (v + 1.0) - 1.0 but for the point handed out last
  // (weights: subject 3; stimuli: stimulus 3), the rest untouched, and the
  // same pages printed.
  Config want(4, 2);
  want.a = before;
  // In both spaces the point left out of the rounding is the one with the lowest y: 0 for subject
  // 3, -1 for stimulus 3.
  for (int32_t i : {1, 2}) want.at(1, 2, i) = (y[i - 1] + 1.0f) - 1.0f;
  for (int32_t i : {1, 2, 4}) want.at(2, 2, i) = (s2[i - 1] + 1.0f) - 1.0f;
  // Floats near 1.35 are four times as far apart as those near 0.35, so adding 1 drops the last
  // two bits of 0.35f. This makes sure that the expected copy really differs from the solution.
  EXPECT_NE(want.at(1, 2, 1), 0.35f);
  PlotRun work_run;
  // Two blocks of two columns of four rows are 16 places. plot_pages is given no block 3 here, and
  // it works directly on what it gets.
  std::vector<float> work(before.begin(), before.begin() + 16);  // blocks 1 and 2
  plot_pages(work_run.ctx, work, 4, 2, kTitle, {3, 4, 4});
  EXPECT_EQ(work_run.out.records, r);
  EXPECT_EQ(std::memcmp(work.data(), want.a.data(), work.size() * sizeof(float)), 0);
  // This runs on c.a itself, which has to happen after the check that PLTALL left it unchanged.
  // The comparison below covers all three blocks.
  EXPECT_FALSE(core::point_order_rounding(c.a, 4, 2, 3, 4));
  EXPECT_EQ(std::memcmp(c.a.data(), want.a.data(), want.a.size() * sizeof(float)), 0);
}

// A space of d dimensions gives d * (d - 1) / 2 pages, one for each pair: none for 1, one for 2,
// three for 3. The y dimension is the higher of the pair and leads the order, so 3 against 1 and 3
// against 2 come after 2 against 1.
TEST(PlotPages, PagesComeYDimensionFirstWeightsBeforeStimuli) {
  struct DimCase {
    int32_t dim;
    std::vector<std::string> headers;
  };
  // The heading has one blank before the y dimension and two before the x dimension.
  const auto w = [](int i, int j) {
    return "1WEIGHTS SPACE   DIMENSION " + std::to_string(i) + " (Y-AXIS) VS. DIMENSION  " + std::to_string(j) +
           " (X-AXIS)";
  };
  const auto s = [](int i, int j) {
    return "1STIMULUS SPACE   DIMENSION " + std::to_string(i) + " (Y-AXIS) VS. DIMENSION  " + std::to_string(j) +
           " (X-AXIS)";
  };
  const DimCase cases[] = {
      {1, {}},
      {2, {w(2, 1), s(2, 1)}},
      {3, {w(2, 1), w(3, 1), w(3, 2), s(2, 1), s(3, 1), s(3, 2)}},
  };
  for (const DimCase& dc : cases) {
    SCOPED_TRACE(dc.dim);
    PlotRun run;
    Config c(2, dc.dim);
    // Subject 1 at 1.0, 0.5, -0.5 on dimensions 1 to 3; the stimuli at 0.5.
    const float coord[] = {1.0f, 0.5f, -0.5f};
    for (int32_t j = 1; j <= dc.dim; ++j) {
      c.at(1, j, 1) = coord[j - 1];
      // Both stimuli share one place away from the origin, which still gives a range and so a full
      // page.
      c.at(2, j, 1) = c.at(2, j, 2) = 0.5f;
    }
    PLTALL(run.ctx, c.a, 2, dc.dim, kTitle, {1, 2, 2});
    const std::vector<std::string>& r = run.out.records;
    ASSERT_EQ(r.size(), dc.headers.size() * (2 + kPlotRecords));
    for (size_t p = 0; p < dc.headers.size(); ++p) EXPECT_EQ(r[p * 59], dc.headers[p]);
    if (dc.dim == 3) {
      // Column j is x and column i is y: (1, 0.5), (1, -0.5) on -1..1, then
      // (0.5, -0.5) on -0.6..0.6 in 6 intervals.
      EXPECT_EQ(symbols(r, 2), (std::vector<Mark>{{14, 101, 'A'}}));
      EXPECT_EQ(symbols(r, 61), (std::vector<Mark>{{40, 101, 'A'}}));
      EXPECT_EQ(symbols(r, 120), (std::vector<Mark>{{45, 91, 'A'}}));
    }
  }
}

TEST(PlotPages, LargestCoordinateOnAStepOrJustBeyondIt) {
  for (float amax : {1.0f, 1.00001f}) {
    SCOPED_TRACE(amax);
    PlotRun run;
    Config c(2, 2);
    c.at(1, 1, 1) = c.at(1, 2, 1) = amax;
    c.at(1, 1, 2) = c.at(1, 2, 2) = 0.5f;
    // The counts after the subjects are 0, so just the weights page is looked at; hence the size
    // below is a lower bound.
    PLTALL(run.ctx, c.a, 2, 2, kTitle, {2, 0, 0});
    const std::vector<std::string>& r = run.out.records;
    ASSERT_GE(r.size(), 2 + kPlotRecords);
    // 1.00001 pulls the range in to -1..1 and leaves its point out.
    std::vector<Mark> want{{14, 76, 'B'}};
    if (amax == 1.0f) want.insert(want.begin(), Mark{1, 101, 'A'});
    EXPECT_EQ(symbols(r, 2), want);
  }
}

// An empty range costs only its own page: the weights keep their heading and title and get one
// message in place of the plot, and the stimuli follow as usual.
TEST(PlotPages, ASpaceAtOnePlaceGetsItsHeaderAndAMessage) {
  PlotRun run;
  Config c(2, 2);  // every weight 0
  // Each stimulus has one coordinate set and the other 0, which gives the points (0.5, 0) and (0,
  // -0.5).
  c.at(2, 1, 1) = 0.5f, c.at(2, 2, 2) = -0.5f;
  PLTALL(run.ctx, c.a, 2, 2, kTitle, {2, 2, 2});
  const std::vector<std::string>& r = run.out.records;
  // Three records for the weights, then a full page for the stimuli; the stimulus heading is
  // therefore record 3 and its plot starts at record 5.
  ASSERT_EQ(r.size(), 3 + 2 + kPlotRecords);
  // The stimuli have AMAX = 0.5: -0.6 to 0.6 in 6 intervals.
  EXPECT_EQ(r[0], "1WEIGHTS SPACE   DIMENSION 2 (Y-AXIS) VS. DIMENSION  1 (X-AXIS)");
  EXPECT_EQ(r[2], "0PLOT LEFT OUT - THE X RANGE IS EMPTY.");
  EXPECT_EQ(r[3], "1STIMULUS SPACE   DIMENSION 2 (Y-AXIS) VS. DIMENSION  1 (X-AXIS)");
  EXPECT_EQ(symbols(r, 5), (std::vector<Mark>{{25, 91, 'A'}, {45, 51, 'B'}}));
}

// The last argument is the number of points looked at, in x and y alike. With 0 points the result
// is still |x[0]| = 0.75, so x must have a first element even then. With 2 points |-0.8| from y
// wins, and the 3.0 in the third place counts only when 3 points are asked for.
TEST(PlotPages, AbsmaxStartsFromTheFirstX) {
  const std::vector<float> x{-0.75f, 0.5f, 0.25f}, y{0.25f, -0.8f, 3.0f};
  // A value no absolute maximum can have, so the 0.75 below must have been written by the call.
  float amax = -1.0f;
  ABSMAX(x, y, amax, 0);
  EXPECT_EQ(amax, 0.75f);
  ABSMAX(x, y, amax, 2);
  EXPECT_EQ(amax, 0.8f);
  ABSMAX(x, y, amax, 3);
  EXPECT_EQ(amax, 3.0f);
}

}  // namespace
}  // namespace talvoren
