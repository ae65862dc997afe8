#include <gtest/gtest.h>

#include <cstring>

#include "classic/plot_fixture.h"

namespace talvoren {
namespace {

using plot_test::PlotRun;

// Hands out a whole series: the start call, then next calls up to and
// including the first -1. Returns the indices handed out.
std::vector<int32_t> hand_out(PlotRun& run, std::span<float> ys, int32_t ifirst, int32_t ilast, int32_t iser) {
  std::vector<int32_t> order;
  int32_t inext = -7, kode = 1;
  SERCH(run.out, run.serch, ys, ilast, inext, kode, iser, ifirst);
  if (ilast < ifirst) return order;
  order.push_back(inext);
  for (int guard = 0; guard < 1000; ++guard) {
    kode = 0;
    SERCH(run.out, run.serch, ys, ilast, inext, kode, iser, ifirst);
    if (inext == -1) break;
    order.push_back(inext);
  }
  return order;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(Serch, HandsOutDescendingWithMarksAndTakesThemOff) {
  PlotRun run;
  std::vector<float> ys{3.0f, 7.0f, 7.0f, 1.0f};
  int32_t inext = 0, kode = 1;
  SERCH(run.out, run.serch, ys, 4, inext, kode, 1, 1);
  EXPECT_EQ(inext, 3);  // equal largest values: the highest index first
  EXPECT_EQ(kode, 4);   // the smallest

  struct Step {
    int32_t inext;
    std::vector<float> ys;  // the caller's values after the call
  };
  const Step steps[] = {
      {2, {3.0f, 7.0f, 8.0f, 1.0f}},  // 3 marked
      {1, {3.0f, 8.0f, 8.0f, 1.0f}},  // 2 marked
      {4, {3.0f, 7.0f, 7.0f, 1.0f}},  // the last point: marks off
      {-1, {3.0f, 7.0f, 7.0f, 1.0f}},
      {-1, {3.0f, 7.0f, 7.0f, 1.0f}},
  };
  for (const Step& s : steps) {
    kode = 0;
    SERCH(run.out, run.serch, ys, 4, inext, kode, 1, 1);
    EXPECT_EQ(inext, s.inext);
    EXPECT_EQ(ys, s.ys) << "after handing out " << s.inext;
    EXPECT_EQ(kode, 0);
  }
  EXPECT_TRUE(run.out.records.empty());
}

TEST(Serch, ValuesComeBackRoundedByTheirMarksExceptTheLast) {
  PlotRun run;
  // Indices 3..7 of a longer array; the values around them are not touched.
  std::vector<float> ys{9.0f, 9.0f, 0.3f, 0.1f, -0.7f, 0.1f, 123.456f, 9.0f};
  const std::vector<float> before = ys;
  EXPECT_EQ(hand_out(run, ys, 3, 7, 2), (std::vector<int32_t>{7, 3, 6, 4, 5}));
  for (size_t i = 0; i < ys.size(); ++i) {
    float want = before[i];
    if (i >= 2 && i <= 6 && i != 4) want = (before[i] + 1.0f) - 1.0f;  // point 5 was handed out last
    EXPECT_TRUE(same_bits(ys[i], want)) << "point " << i + 1 << ": " << ys[i] << " vs " << want;
  }
  EXPECT_NE(ys[3], 0.1f);  // the rounding is real for values below 1
}

TEST(Serch, OnePointAndEmptySeries) {
  PlotRun run;
  std::vector<float> ys{5.0f, 0.25f};
  int32_t inext = 0, kode = 1;
  SERCH(run.out, run.serch, ys, 2, inext, kode, 1, 2);
  EXPECT_EQ(inext, 2);
  EXPECT_EQ(kode, 2);
  kode = 0;
  SERCH(run.out, run.serch, ys, 2, inext, kode, 1, 2);
  EXPECT_EQ(inext, -1);
  EXPECT_EQ(ys, (std::vector<float>{5.0f, 0.25f}));

  // ILAST below IFIRST: the start finds nothing and leaves INEXT and KODE.
  std::span<float> none;
  inext = 42, kode = 3;
  SERCH(run.out, run.serch, none, 0, inext, kode, 2, 1);
  EXPECT_EQ(inext, 42);
  EXPECT_EQ(kode, 3);
  kode = 0;
  SERCH(run.out, run.serch, none, 0, inext, kode, 2, 1);
  EXPECT_EQ(inext, -1);
  EXPECT_TRUE(run.out.records.empty());
}

TEST(Serch, TwoSeriesInAlternationKeepTheirOwnOrders) {
  std::vector<float> a{0.5f, -0.25f, 0.5f, 2.0f, 0.0f}, b{1.0f, 1.0f, -3.0f, 1.0f};
  PlotRun alone;
  std::vector<float> a1 = a, b1 = b;
  const std::vector<int32_t> order_a = hand_out(alone, a1, 1, 5, 1);
  const std::vector<int32_t> order_b = hand_out(alone, b1, 1, 4, 2);
  EXPECT_EQ(order_a, (std::vector<int32_t>{4, 3, 1, 5, 2}));
  EXPECT_EQ(order_b, (std::vector<int32_t>{4, 2, 1, 3}));

  PlotRun mixed;
  std::vector<float> a2 = a, b2 = b;
  std::vector<int32_t> got_a, got_b;
  int32_t ia = 0, ib = 0, kode = 1;
  SERCH(mixed.out, mixed.serch, a2, 5, ia, kode, 1, 1);
  got_a.push_back(ia);
  kode = 1;
  SERCH(mixed.out, mixed.serch, b2, 4, ib, kode, 2, 1);
  got_b.push_back(ib);
  for (int n = 0; n < 6; ++n) {
    kode = 0;
    SERCH(mixed.out, mixed.serch, a2, 5, ia, kode, 1, 1);
    if (ia > 0) got_a.push_back(ia);
    kode = 0;
    SERCH(mixed.out, mixed.serch, b2, 4, ib, kode, 2, 1);
    if (ib > 0) got_b.push_back(ib);
  }
  EXPECT_EQ(got_a, order_a);
  EXPECT_EQ(got_b, order_b);
  EXPECT_EQ(a2, a1);
  EXPECT_EQ(b2, b1);
}

TEST(Serch, NegativeKodeReportsAndChangesNothing) {
  PlotRun run;
  std::vector<float> ys{3.0f, 7.0f, 1.0f};
  int32_t inext = 0, kode = 1;
  SERCH(run.out, run.serch, ys, 3, inext, kode, 1, 1);
  kode = 0;
  SERCH(run.out, run.serch, ys, 3, inext, kode, 1, 1);  // hands out 1, point 2 marked
  const SerchState state = run.serch;
  const std::vector<float> marked = ys;

  kode = -5;
  inext = 99;
  SERCH(run.out, run.serch, ys, 3, inext, kode, 1, 1);
  EXPECT_EQ(run.out.records, (std::vector<std::string>{" ERROR IN SERCH, KODE=    -5"}));
  EXPECT_EQ(inext, 99);
  EXPECT_EQ(kode, -5);
  EXPECT_EQ(ys, marked);
  EXPECT_EQ(run.serch.SLAST, state.SLAST);
  EXPECT_EQ(run.serch.SCOUNT, state.SCOUNT);

  // The series goes on where it was.
  kode = 0;
  SERCH(run.out, run.serch, ys, 3, inext, kode, 1, 1);
  EXPECT_EQ(inext, 3);
  EXPECT_EQ(ys, (std::vector<float>{3.0f, 7.0f, 1.0f}));
}

TEST(Serch, ValuesTooLargeForTheirMarksAreHandedOutOnceInOrder) {
  PlotRun run;
  const float big = 33554432.0f;  // 2**25: big + 1.0 == big
  std::vector<float> ys{big, 1.0f, big, -3.0e9f, big, 4.0e9f, -big};
  EXPECT_EQ(hand_out(run, ys, 1, 7, 1), (std::vector<int32_t>{6, 5, 3, 1, 2, 7, 4}));
  // Values beyond BIG in both directions are found by the start too.
  int32_t inext = 0, kode = 1;
  SERCH(run.out, run.serch, ys, 7, inext, kode, 1, 1);
  EXPECT_EQ(inext, 6);
  EXPECT_EQ(kode, 4);
}

}  // namespace
}  // namespace talvoren
