// The core's point-order step against the printer's own search: the pages
// drawn on a work copy (SERCH's marks, set and taken off call by call as the
// plot asks for its points) and core::point_order_rounding on the solution
// must leave the same bits, and stop at the same page.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "classic/plot_fixture.h"
#include "classic/random_configs.h"

namespace talvoren {
namespace {

using plot_test::PlotRun;

bool same_bits(std::span<const float> a, std::span<const float> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// What SERCH leaves in a series handed out whole, as PLOT asks for it: the
// start with INEXT = IFIRST, then next points up to the first -1.
std::vector<float> searched_by_serch(std::vector<float> ys) {
  PlotRun run;
  const int32_t n = static_cast<int32_t>(ys.size());
  int32_t inext = 1, kode = 1;
  SERCH(run.out, run.serch, ys, n, inext, kode, 1, 1);
  for (int32_t calls = 0; calls <= n; ++calls) {
    kode = 0;
    SERCH(run.out, run.serch, ys, n, inext, kode, 1, 1);
    if (inext == -1) break;
  }
  EXPECT_EQ(inext, -1);
  EXPECT_TRUE(run.out.records.empty());
  return ys;
}

TEST(PointOrderStep, OneSeriesLeavesWhatSerchLeaves) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::vector<float>> fixed = {
      {},
      {0.3f},
      {0.3f, 0.1f},
      {-0.0f, 0.0f, -0.0f},                                    // +0 comes back as +0, -0 as +0
      {16777218.0f, 16777216.0f, 16777218.0f, 0.1f},           // ties at 2**24 + 2 round to even
      {nan, 0.5f, nan},                                        // NaN: the last point is handed out again
      {nan, nan},
      {inf, -inf, 1.0f, -inf},
  };
  for (const std::vector<float>& ys : fixed) {
    std::vector<float> core_ys = ys;
    core::series_rounding(core_ys);
    EXPECT_TRUE(same_bits(core_ys, searched_by_serch(ys))) << "series of " << ys.size();
  }
  // The stated effect where no NaN is in the way: every point but the last
  // in the order (lowest value, lowest index among equals) rounded by its mark.
  std::vector<float> ys{0.1f, -0.3f, 0.7f, -0.3f, 16777218.0f};
  core::series_rounding(ys);
  const std::vector<float> want{(0.1f + 1.0f) - 1.0f, -0.3f, (0.7f + 1.0f) - 1.0f, (-0.3f + 1.0f) - 1.0f,
                                16777220.0f};
  EXPECT_TRUE(same_bits(ys, want));
  EXPECT_NE(ys[0], 0.1f);

  for (uint64_t c = 0; c < 600; ++c) {
    TestRng rng{c};
    const auto kind = static_cast<plot_test::Values>(c % plot_test::kValueKinds);
    std::vector<float> series(static_cast<size_t>(rng.uniform() * (c % 3 == 0 ? 6 : 200)));
    for (float& v : series) v = plot_test::random_value(rng, kind);
    std::vector<float> core_ys = series;
    core::series_rounding(core_ys);
    ASSERT_TRUE(same_bits(core_ys, searched_by_serch(series))) << "case " << c;
  }
}

// Every case of the corpus: DIM 1 to 10, 1 to 120 points, the kinds of
// values of random_configs.h. The pages run on a work copy as PLTALL runs
// them; the core step on another copy.
TEST(PointOrderStep, RandomConfigurationsLeaveTheBitsThePagesLeave) {
  int32_t stops = 0, left_out = 0, rounded = 0, moved_huge = 0, cases_with_nan = 0;
  for (uint64_t c = 0; c < 600; ++c) {
    SCOPED_TRACE(c);
    const plot_test::RandomConfig r = plot_test::random_config(c);
    const std::array<int32_t, 3> NSIZE{r.NSUB, r.NSTIM, r.NSTIM};

    std::vector<float> pages = r.A;
    PlotRun run;
    bool pages_stopped = false;
    try {
      plot_pages(run.ctx, pages, r.NMAX, r.DIM, "T", NSIZE);
    } catch (const RunStop& stop) {
      pages_stopped = true;
      EXPECT_EQ(stop.message, "ERROR EXIT FROM PLOT.");
    }

    std::vector<float> core_a = r.A;
    const std::optional<core::Stop> stop = core::point_order_rounding(core_a, r.NMAX, r.DIM, r.NSUB, r.NSTIM);
    ASSERT_EQ(stop.has_value(), pages_stopped);
    if (stop) {
      EXPECT_EQ(stop->kind, core::Stop::Kind::PlotUnscalable);
    }
    ASSERT_TRUE(same_bits(core_a, pages));

    // PLTALL prints the same pages from the solution and leaves it alone.
    if (c % 8 == 0) {
      PlotRun printed;
      std::vector<float> solution = r.A;
      try {
        PLTALL(printed.ctx, solution, r.NMAX, r.DIM, "T", NSIZE);
      } catch (const RunStop&) {
      }
      EXPECT_EQ(printed.out.records, run.out.records);
      EXPECT_TRUE(same_bits(solution, r.A));
    }

    // What the corpus reaches.
    stops += stop.has_value();
    for (const std::string& line : run.out.records) left_out += line.find("PLOT LEFT OUT") != std::string::npos;
    bool nan = false;
    for (size_t i = 0; i < r.A.size(); ++i) {
      nan = nan || std::isnan(r.A[i]);
      if (!same_bits(std::span(&r.A[i], 1), std::span(&core_a[i], 1))) {
        ++rounded;
        moved_huge += std::fabs(r.A[i]) >= 16777216.0f && r.A[i] != core_a[i];
      }
    }
    cases_with_nan += nan;
  }
  EXPECT_GT(stops, 20);
  EXPECT_GT(left_out, 100);
  EXPECT_GT(rounded, 10000);
  EXPECT_GT(moved_huge, 100);
  EXPECT_GT(cases_with_nan, 50);
}

TEST(PointOrderStep, StopsWhereThePagesStopAndNeedsItsBlocks) {
  // Dimension 2 of the weights is searched; dimension 3 reaches an infinite
  // axis: the weights' later pages and the stimulus pages take no step.
  const int32_t NMAX = 2, DIM = 3;
  std::vector<float> A(2 * DIM * NMAX, 0.3f);
  A[config_index(1, 2, 1, DIM, NMAX)] = 0.1f;
  A[config_index(2, 3, 1, DIM, NMAX)] = std::numeric_limits<float>::infinity();
  A[config_index(1, 2, 2, DIM, NMAX)] = 0.1f;
  std::vector<float> want = A;
  want[config_index(2, 2, 1, DIM, NMAX)] = (0.3f + 1.0f) - 1.0f;  // 0.1 (point 1) is handed out last
  ASSERT_NE(want[config_index(2, 2, 1, DIM, NMAX)], 0.3f);
  const std::optional<core::Stop> stop = core::point_order_rounding(A, NMAX, DIM, 2, 2);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->line(), "ERROR EXIT FROM PLOT.");
  EXPECT_TRUE(same_bits(A, want));

  EXPECT_FALSE(core::point_order_rounding(A, NMAX, 1, 2, 2));  // one dimension: no page
  EXPECT_THROW(core::point_order_rounding(std::span(A).first(2 * DIM * NMAX - 1), NMAX, DIM, 2, 2),
               std::logic_error);
  EXPECT_THROW(core::point_order_rounding(A, NMAX, DIM, 3, 2), std::logic_error);
}

}  // namespace
}  // namespace talvoren
