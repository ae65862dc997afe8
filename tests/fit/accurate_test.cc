// The accurate sums of the fit measures, past the classic work array: the
// kernels against a plain loop to the bit on every instruction set and
// thread count, the measures against an independent float64 computation,
// the invariance under repeated subjects, and where the classic arithmetic
// ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "core/core.h"
#include "fit/fit_fixture.h"

namespace talvoren::fittest {
namespace {

// A weighted Euclidean model of `dim` dimensions plus a little noise, every
// subject scaled to unit sum of squares as the conversion leaves them.
void planted(Problem& p, int32_t dim, uint32_t seed) {
  Noise n{seed};
  std::vector<double> X(static_cast<size_t>(p.NSTIM) * dim), W(static_cast<size_t>(p.NSUB) * dim);
  for (double& v : X) v = n.next();
  for (double& v : W) v = 0.5 + 0.5 * n.next();
  for (int32_t k = 1; k <= p.NSUB; ++k) {
    double ss = 0.0;
    for (int32_t i = 1; i <= p.NSTIM; ++i)
      for (int32_t j = 1; j <= i; ++j) {
        double v = 0.1 * n.next();
        for (int32_t t = 0; t < dim; ++t) v += W[(k - 1) * dim + t] * X[(i - 1) * dim + t] * X[(j - 1) * dim + t];
        p.y(k, i, j) = static_cast<float>(v);
        ss += (i == j ? 1.0 : 2.0) * v * v;
      }
    const double f = 1.0 / std::sqrt(ss);
    for (int32_t i = 1; i <= p.NSTIM; ++i)
      for (int32_t j = 1; j <= i; ++j) p.y(k, i, j) = static_cast<float>(p.y(k, i, j) * f);
  }
}

// The sums as the accurate kernels define them, one loop: every subject's
// sums in the cells' order, fitted values in single precision as the
// classic sums form them, then the subjects in order.
core::AccurateSums plain_sums(Problem& p) {
  core::AccurateSums total;
  for (int32_t k = 1; k <= p.NSUB; ++k) {
    double ssr = 0.0, syh = 0.0, sxy = 0.0, syy = 0.0;
    for (int32_t i = 1; i <= p.NSTIM; ++i)
      for (int32_t j = 1; j <= i; ++j) {
        const double y = p.y(k, i, j);
        for (int32_t side = 0; side < (i == j ? 1 : 2); ++side) {
          const int32_t a = side == 0 ? j : i, b = side == 0 ? i : j;
          float h = 0.0f;
          for (int32_t t = 1; t <= p.DIM; ++t) h += p.a(a, t, 3) * p.a(b, t, 2) * p.a(k, t, 1);
          const double d = y - static_cast<double>(h);
          ssr += d * d;
          syh += static_cast<double>(h) * h;
          sxy += y * h;
        }
      }
    for (int32_t i = 1; i <= p.NSTIM; ++i)
      for (int32_t j = 1; j <= i; ++j) {
        const double v = static_cast<double>(p.y(k, i, j)) * p.y(k, i, j);
        syy += v;
        if (j < i) syy += v;
      }
    total.SSR += ssr, total.SYH += syh, total.SXY += sxy, total.SYY += syy;
  }
  return total;
}

// The fit measures of the configuration in p.A recomputed in float64 from
// scratch, the fitted values included.
core::Measures float64_measures(Problem& p) {
  double ssr = 0.0, syh = 0.0, sxy = 0.0, syy = 0.0;
  for (int32_t k = 1; k <= p.NSUB; ++k)
    for (int32_t i = 1; i <= p.NSTIM; ++i)
      for (int32_t j = 1; j <= p.NSTIM; ++j) {
        double h = 0.0;
        for (int32_t t = 1; t <= p.DIM; ++t)
          h += static_cast<double>(p.a(j, t, 3)) * p.a(i, t, 2) * p.a(k, t, 1);
        const double y = p.y(k, i, j);
        ssr += (y - h) * (y - h), syh += h * h, sxy += y * h, syy += y * y;
      }
  const double c = sxy / std::sqrt(syy * syh);
  return {static_cast<float>(c), static_cast<float>(c * c), static_cast<float>(ssr / p.NSUB)};
}

// The accurate right-hand sides of block w as one loop: reference_rhs's
// terms in its order, added in single precision in blocks (block 1: 32
// cells; blocks 2 and 3: 64 subjects of one j), each block's sum then to a
// double, rounded once at the end.
std::vector<float> plain_rhs(Problem& p, int32_t w) {
  std::vector<float> AA(p.AA.size(), 0.0f);
  const auto at = [&](int32_t q, int32_t t) -> float& { return AA[static_cast<size_t>(t - 1) * p.NMAX + (q - 1)]; };
  for (int32_t t = 1; t <= p.DIM; ++t) {
    if (w == 1) {
      for (int32_t k = 1; k <= p.NSUB; ++k) {
        double tot = 0.0;
        float block = 0.0f;
        int32_t cells = 0;
        for (int32_t i = 1; i <= p.NSTIM; ++i)
          for (int32_t j = 1; j <= i; ++j) {
            const float y = p.y(k, i, j);
            if (i != j) block += p.a(j, t, 3) * p.a(i, t, 2) * y;
            block += p.a(i, t, 3) * p.a(j, t, 2) * y;
            if (++cells == 32) tot += block, block = 0.0f, cells = 0;
          }
        at(k, t) = static_cast<float>(tot + block);
      }
      continue;
    }
    const int32_t o = 5 - w;
    for (int32_t i = 1; i <= p.NSTIM; ++i) {
      double tot = 0.0;
      for (int32_t j = 1; j <= p.NSTIM; ++j)
        for (int32_t k0 = 1; k0 <= p.NSUB; k0 += 64) {
          float block = 0.0f;
          for (int32_t k = k0; k < k0 + 64 && k <= p.NSUB; ++k) block += p.a(j, t, o) * p.y(k, i, j) * p.a(k, t, 1);
          tot += block;
        }
      at(i, t) = static_cast<float>(tot);
    }
  }
  return AA;
}

void random_configuration(Problem& p, uint32_t seed) {
  Noise n{seed};
  for (float& v : p.A) v = n.next() > 0.95f ? -0.0f : 2.0f * n.next();
}

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

// Sizes no multiple of the 16 lanes and some that are, fewer subjects than
// a lane block, one stimulus, DIM 1 and 10.
TEST(AccurateSums, KernelsGiveThePlainLoopsBitsOnEveryInstructionSetAndThreadCount) {
  struct Shape {
    int32_t NSUB, NSTIM, DIM;
  };
  // 130 subjects: blocks of 64 and a part block; 41 stimuli: 861 cells, 26
  // blocks of 32 and a part block. 70 x 35: blocks 2 and 3 read tiles of
  // the lane blocks below, on and above the diagonal, a part tile of
  // stimuli and a part lane block of subjects past a block of 64.
  const Shape shapes[] = {{1, 1, 1},   {3, 17, 10}, {16, 16, 4}, {33, 41, 3},
                          {47, 30, 1}, {20, 64, 7}, {130, 9, 2}, {70, 35, 5}};
  for (const Shape& sh : shapes) {
    Problem p(sh.NSUB, sh.NSTIM, sh.DIM);
    Noise n{static_cast<uint32_t>(sh.NSUB * 131 + sh.NSTIM)};
    for (float& v : p.Y) v = n.next() > 0.9f ? 0.0f : n.next();
    random_configuration(p, 7u + static_cast<uint32_t>(sh.DIM));
    const core::AccurateSums want = plain_sums(p);
    for (const char* kernels : FitLanes::offered_kernels())
      for (int32_t threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(testing::Message() << kernels << " threads " << threads << " " << sh.NSUB << "x" << sh.NSTIM
                                        << "x" << sh.DIM);
        FitLanes lanes(p.Y, p.NSUB, p.NSTIM, p.NMAX, p.DIM, threads, kernels, true);
        for (int32_t w = 1; w <= 3; ++w) {
          const std::vector<float> ref = plain_rhs(p, w);
          std::fill(p.AA.begin(), p.AA.end(), 0.0f);
          lanes.rhs(w, p.A, p.AA);
          const int32_t rows = w == 1 ? p.NSUB : p.NSTIM;
          for (int32_t t = 0; t < p.DIM; ++t)
            for (int32_t q = 0; q < rows; ++q) {
              const size_t x = static_cast<size_t>(t) * p.NMAX + q;
              ASSERT_EQ(std::bit_cast<uint32_t>(p.AA[x]), std::bit_cast<uint32_t>(ref[x]))
                  << "block " << w << " row " << q + 1 << " dimension " << t + 1;
            }
        }
        // Twice, an update of the weights between: nothing of one call
        // stays in the next.
        for (int32_t round = 0; round < 2; ++round) {
          lanes.start_sums(p.A);
          core::AccurateSums got;
          lanes.finish_sums(got);
          const core::AccurateSums ref = round == 0 ? want : plain_sums(p);
          EXPECT_EQ(bits(got.SSR), bits(ref.SSR));
          EXPECT_EQ(bits(got.SYH), bits(ref.SYH));
          EXPECT_EQ(bits(got.SXY), bits(ref.SXY));
          EXPECT_EQ(bits(got.SYY), bits(ref.SYY));
          float SSR = 0.0f, SYH = 0.0f;
          lanes.sums(p.A, SSR, SYH);
          EXPECT_EQ(SSR, static_cast<float>(ref.SSR));
          EXPECT_EQ(SYH, static_cast<float>(ref.SYH));
          lanes.rhs(1, p.A, p.AA);
          for (int32_t k = 1; k <= p.NSUB; ++k) p.a(k, 1, 1) = p.AA[static_cast<size_t>(k - 1)] * 0.5f;
        }
        random_configuration(p, 7u + static_cast<uint32_t>(sh.DIM));
      }
  }
}

// The fit measures of a problem past the classic array, every iteration's
// and the FINAL ones, against a float64 computation from the configuration;
// the classic single-precision chains on the same problem miss by far more,
// which is what this size is chosen to show.
TEST(AccurateSums, MeasuresAgreeWithFloat64PastTheClassicArray) {
  Problem p(200, 400, 3);
  planted(p, 3, 99u);
  int32_t RSTATE = 1;
  core::random_start(p.A, p.NMAX, p.DIM, p.NSTIM, 7, RSTATE);
  const std::vector<float> start = p.A;

  core::FitSettings s;
  s.DIM = p.DIM;
  s.ITMAX = 6;
  s.CRIT = -1.0f;
  s.FSS = static_cast<float>(p.NSUB);
  s.accurate = true;
  std::vector<core::Measures> seen;
  s.progress = [&](const core::TraceEntry& e) { seen.push_back(e.fit); };
  const core::FitOutcome fit = core::fit_pass(p.Y, p.NSUB, p.NSTIM, p.A, p.NMAX, p.AA, s);
  ASSERT_FALSE(fit.stop);
  ASSERT_TRUE(fit.final);
  ASSERT_EQ(seen.size(), 7u);
  for (const core::Measures& m : seen) {
    EXPECT_GE(m.corr, -1.0f);
    EXPECT_LE(m.corr, 1.0f);
    EXPECT_GE(m.vaf, 0.0f);
    EXPECT_LE(m.vaf, 1.0f);
  }
  const core::Measures want = float64_measures(p);
  EXPECT_NEAR(fit.final->corr, want.corr, 1e-5);
  EXPECT_NEAR(fit.final->vaf, want.vaf, 1e-5);
  EXPECT_NEAR(fit.final->loss, want.loss, 1e-5 * want.loss);
  EXPECT_GT(want.vaf, 0.9f);  // the planted model is found

  // The classic chains from the same start, the same number of iterations.
  Problem q(p.NSUB, p.NSTIM, p.DIM);
  q.Y = p.Y;
  q.A = start;
  s.accurate = false;
  s.progress = nullptr;
  const core::FitOutcome classic = core::fit_pass(q.Y, q.NSUB, q.NSTIM, q.A, q.NMAX, q.AA, s);
  ASSERT_TRUE(classic.final);
  EXPECT_GT(std::fabs(classic.final->vaf - float64_measures(q).vaf), 1e-3);
}

// Every subject repeated four times changes nothing in exact arithmetic:
// the same weights for each copy, the same stimuli, the same VAF.
TEST(AccurateSums, RepeatedSubjectsLeaveTheFinalVafAlone) {
  const int32_t NSUB = 40, NSTIM = 150, DIM = 3, copies = 4;
  Problem one(NSUB, NSTIM, DIM), four(NSUB * copies, NSTIM, DIM);
  planted(one, DIM, 5u);
  for (int32_t k = 1; k <= four.NSUB; ++k)
    for (int32_t i = 1; i <= NSTIM; ++i)
      for (int32_t j = 1; j <= i; ++j) four.y(k, i, j) = one.y((k - 1) % NSUB + 1, i, j);
  const auto final_vaf = [](Problem& p, bool accurate) {
    int32_t RSTATE = 1;
    core::random_start(p.A, p.NMAX, p.DIM, p.NSTIM, 3, RSTATE);
    core::FitSettings s;
    s.DIM = p.DIM;
    s.ITMAX = 30;
    s.FSS = static_cast<float>(p.NSUB);
    s.accurate = accurate;
    const core::FitOutcome fit = core::fit_pass(p.Y, p.NSUB, p.NSTIM, p.A, p.NMAX, p.AA, s);
    EXPECT_TRUE(fit.final);
    return fit.final ? fit.final->vaf : -1.0f;
  };
  Problem one_classic = one, four_classic = four;
  EXPECT_NEAR(final_vaf(one, true), final_vaf(four, true), 1e-5);
  // The classic chains on the same two decks: today's fault, large enough
  // to see.
  EXPECT_GT(std::fabs(final_vaf(one_classic, false) - final_vaf(four_classic, false)), 1e-4);
}

// The normalised solution and the subject correlations of a problem past
// the classic array against float64: the model values stay as fitted, the
// stimulus columns have unit length, and every subject's correlation is
// the float64 product-moment correlation over its full matrix.
TEST(AccurateSums, NormalisationAndSubjectCorrelationsAgreeWithFloat64) {
  Problem p(60, 300, 2);
  planted(p, 2, 23u);
  int32_t RSTATE = 1;
  core::random_start(p.A, p.NMAX, p.DIM, p.NSTIM, 9, RSTATE);
  core::FitSettings s;
  s.DIM = p.DIM;
  s.ITMAX = 8;
  s.accurate = true;
  const core::FitOutcome fit = core::fit_pass(p.Y, p.NSUB, p.NSTIM, p.A, p.NMAX, p.AA, s);
  ASSERT_TRUE(fit.final);
  const core::Measures before = float64_measures(p);
  const core::Normalised n = core::normalise(p.A, p.AA, p.NMAX, p.DIM, p.NSUB, p.NSTIM, fit.final->vaf, true);
  ASSERT_FALSE(n.stop);
  // The normalised stimuli are block 2's; the model's other matrix with them.
  for (int32_t t = 1; t <= p.DIM; ++t)
    for (int32_t j = 1; j <= p.NSTIM; ++j) p.a(j, t, 3) = p.a(j, t, 2);
  EXPECT_NEAR(float64_measures(p).vaf, before.vaf, 1e-6);
  for (int32_t t = 1; t <= p.DIM; ++t) {
    double ss = 0.0;
    for (int32_t j = 1; j <= p.NSTIM; ++j) ss += static_cast<double>(p.a(j, t, 2)) * p.a(j, t, 2);
    EXPECT_NEAR(ss, 1.0, 1e-6);
  }
  const std::vector<std::optional<float>> R =
      core::subject_correlations(p.A, p.NMAX, p.DIM, p.Y, p.NSUB, p.NSTIM, 3, 1, true);
  ASSERT_EQ(R.size(), static_cast<size_t>(p.NSUB));
  for (int32_t k = 1; k <= p.NSUB; ++k) {
    double sf = 0, sd = 0, sff = 0, sdd = 0, sfd = 0;
    for (int32_t i = 1; i <= p.NSTIM; ++i)
      for (int32_t j = 1; j <= p.NSTIM; ++j) {
        double f = 0.0;
        for (int32_t t = 1; t <= p.DIM; ++t) f += static_cast<double>(p.a(i, t, 2)) * p.a(j, t, 2) * p.a(k, t, 1);
        const double d = p.y(k, i, j);
        sf += f, sd += d, sff += f * f, sdd += d * d, sfd += f * d;
      }
    const double m = static_cast<double>(p.NSTIM) * p.NSTIM;
    const double want = (sfd - sf * sd / m) / std::sqrt((sff - sf * sf / m) * (sdd - sd * sd / m));
    ASSERT_TRUE(R[static_cast<size_t>(k - 1)]) << "subject " << k;
    EXPECT_NEAR(*R[static_cast<size_t>(k - 1)], want, 1e-5) << "subject " << k;
    EXPECT_LE(std::fabs(*R[static_cast<size_t>(k - 1)]), 1.0f);
  }
  // The same on one thread, the same bits.
  const std::vector<std::optional<float>> one =
      core::subject_correlations(p.A, p.NMAX, p.DIM, p.Y, p.NSUB, p.NSTIM, 1, core::kCorrelationTermsPerThread, true);
  for (size_t k = 0; k < R.size(); ++k) EXPECT_EQ(std::bit_cast<uint32_t>(*one[k]), std::bit_cast<uint32_t>(*R[k]));
}

// The line between the two arithmetics is the classic array's storage
// check, whatever work array the run has: 5,000 reals fit, 5,001 do not.
TEST(AccurateSums, ClassicArithmeticEndsWithTheClassicArray) {
  struct Case {
    int64_t NSUB, NSTIM;
    int32_t MAXDIM;
    bool classic;
  };
  // LY + LA + LAA: 4 x 40 x 3: 3280 + 1600 + 120; 5 x 40 x 3: 4100 +
  // 1600 + 120; 2 x 58 x 1: 3422 + 3364 + 58; 1 x 70 x 1: 2485 + 4900 +
  // 70; 20 x 20 x 10: 4200 + 600 + 200 exactly.
  const Case cases[] = {{4, 40, 3, true},   {5, 40, 3, false},  {2, 58, 1, false}, {1, 50, 1, true},
                        {1, 70, 1, false},  {20, 20, 10, true}, {20, 20, 11, false}, {21, 20, 10, false},
                        {100, 200, 10, false}, {5000, 5000, 10, false}, {1000000, 2, 1, false}};
  for (const Case& c : cases)
    EXPECT_EQ(core::classic_arithmetic(c.NSUB, c.NSTIM, c.MAXDIM), c.classic)
        << c.NSUB << " x " << c.NSTIM << " x " << c.MAXDIM;
}

// A pass's fit takes the accurate sums from the problem's sizes
// (fit_settings): the same report on every thread count, and measures that
// can be right.
TEST(AccurateSums, PassPastTheClassicArraySameReportForEveryThreadCount) {
  const int32_t all = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::string> first;
  for (int32_t threads : {1, 2, 3, 8, all}) {
    Problem p(37, 239, 2);
    planted(p, 2, 17u);
    Bench b;
    b.scope.par.IRN = 5;
    b.scope.par.NSIZE = p.nsize();
    b.scope.par.MAXDIM = p.DIM;
    b.scope.threads = threads;
    const float VAF = p.fit(b, 5, 2, 0, 0, -1.0f);
    EXPECT_LE(VAF, 1.0f);
    if (threads == 1) {
      first = b.out.records;
      ASSERT_GT(first.size(), 5u);
      continue;
    }
    EXPECT_EQ(b.out.records, first) << "threads " << threads;
  }
}

}  // namespace
}  // namespace talvoren::fittest
