// Fit measures of a configuration and the sums of squares of correlation or
// covariance data.
#include <cmath>
#include <vector>

#include "fit/fit.h"

namespace talvoren {
namespace {

using records::Format;
using records::Value;

constexpr auto at = config_index;

}  // namespace

// FITMES
//   Purpose: CORR, VAF and LOSS of the model in A against the data in Y.
//   Arrays:  Y(NSUB * NTRI), packed triangles, subject fastest;
//            A(3 * DIM * NMAX), the three blocks.
//   On entry FSS is the total sum of squares of the data. On exit CORR,
//   VAF, LOSS are set; Y and A are unchanged.
//   Failure: FSS x SYH zero, or a non-finite measure: a report message and
//   the stop, CORR, VAF, LOSS untouched.
void FITMES(RunContext& ctx, std::span<const float> Y, std::span<const float> A, int32_t NMAX, int32_t NSUB,
            int32_t NSTIM, int32_t DIM, float FSS, float& CORR, float& VAF, float& LOSS) {
  float SSR = 0.0f;
  float SYH = 0.0f;
  reference_sums(Y, A, NMAX, NSUB, NSTIM, DIM, SSR, SYH);
  fit_measures(ctx, SSR, SYH, FSS, NSUB, CORR, VAF, LOSS);
}

void reference_sums(std::span<const float> Y, std::span<const float> A, int32_t NMAX, int32_t NSUB, int32_t NSTIM,
                    int32_t DIM, float& SSR_out, float& SYH_out) {
  const int32_t r = DIM;
  float SYH = 0.0f;
  float SSR = 0.0f;
  for (int32_t k = 1; k <= NSUB; ++k) {
    for (int32_t i = 1; i <= NSTIM; ++i) {
      for (int32_t j = 1; j <= i; ++j) {
        const float y = Y[data_index(i, j, k, NSUB)];
        float h1 = 0.0f;
        for (int32_t t = 1; t <= r; ++t)
          h1 += A[at(j, t, 3, r, NMAX)] * A[at(i, t, 2, r, NMAX)] * A[at(k, t, 1, r, NMAX)];
        float d = y - h1;
        SSR += d * d;
        SYH += h1 * h1;
        if (i != j) {
          float h2 = 0.0f;
          for (int32_t t = 1; t <= r; ++t)
            h2 += A[at(i, t, 3, r, NMAX)] * A[at(j, t, 2, r, NMAX)] * A[at(k, t, 1, r, NMAX)];
          d = y - h2;
          SSR += d * d;
          SYH += h2 * h2;
        }
      }
    }
  }
  SSR_out = SSR;
  SYH_out = SYH;
}

void fit_measures(RunContext& ctx, float SSR, float SYH, float FSS, int32_t NSUB, float& CORR, float& VAF,
                  float& LOSS) {
  static const Format zero = Format::fixed("('0ZERO SUM OF SQUARES - CORRELATION CANNOT BE COMPUTED')");
  static const Format infinite = Format::fixed("('0FIT MEASURES ARE NOT FINITE - ITERATIONS ABANDONED')");
  const float SXY = -0.5f * (SSR - FSS - SYH);
  const float den = FSS * SYH;
  if (den == 0.0f) {
    report_stop(ctx, zero, {});
  }
  const float c = SXY / std::sqrt(den);
  const float v = c * c;
  const float l = SSR / static_cast<float>(NSUB);
  // A product of sums that overflowed would give a finite but meaningless
  // correlation of 0; the sums must be finite themselves.
  if (!std::isfinite(den) || !std::isfinite(SXY) || !std::isfinite(c) || !std::isfinite(v) ||
      !std::isfinite(l)) {
    report_stop(ctx, infinite, {});
  }
  CORR = c;
  VAF = v;
  LOSS = l;
}

// SSQDAT
//   Purpose: FSS for correlation or covariance data; normalizes them
//   (IRDATA <= 0) or prints their sums of squares (IRDATA > 0).
//   Arrays:  Y(NSUB * NTRI), packed triangles, subject fastest; AA(NSUB)
//            receives SUBSS.
//   On entry Y holds the data as read. On exit FSS is set, AA(1..NSUB) holds
//   SUBSS, Y is scaled to unit sums of squares when IRDATA <= 0.
//   Failure: a non-finite SUBSS, or a zero one when normalizing: a report
//   message and the stop.
void SSQDAT(RunContext& ctx, std::span<float> Y, int32_t NSUB, int32_t NTRI, std::span<float> AA, int32_t NSTIM,
            float& FSS, int32_t IRDATA) {
  static const Format heading = Format::fixed("('0SUM OF SQUARES OF UNNORMALIZED CORR. OR COVAR. MATRICES')");
  static const Format line = Format::fixed("(' ',I3,10F7.2)");
  static const Format zero = Format::fixed("('0MATRIX OF SUBJECT',I5,' IS ALL ZERO - CANNOT BE NORMALIZED')");
  static const Format huge =
      Format::fixed("('0SUM OF SQUARES OF SUBJECT',I5,' EXCEEDS THE RANGE OF REAL NUMBERS')");

  FSS = 0.0f;
  for (int32_t k = 1; k <= NSUB; ++k) {
    float D = 0.0f;
    float O = 0.0f;
    for (int32_t i = 1; i <= NSTIM; ++i) {
      for (int32_t j = 1; j <= i; ++j) {
        const float y = Y[data_index(i, j, k, NSUB)];
        if (i == j)
          D += y * y;
        else
          O += y * y;
      }
    }
    const float SUBSS = 2.0f * O + D;
    AA[k - 1] = SUBSS;
    if (!std::isfinite(SUBSS)) {
      report_stop(ctx, huge, {k});
    }
    if (IRDATA <= 0) {
      if (SUBSS == 0.0f) {
        report_stop(ctx, zero, {k});
      }
      FSS = static_cast<float>(NSUB);
      const float f = 1.0f / std::sqrt(SUBSS);
      for (int32_t p = 0; p < NTRI; ++p) Y[static_cast<size_t>(p) * NSUB + (k - 1)] *= f;
    } else {
      FSS = FSS + SUBSS;
    }
  }

  if (IRDATA >= 0) {
    if (result::ProblemResult* rec = result::current_problem(ctx.result))
      rec->sums_of_squares.emplace(AA.begin(), AA.begin() + (NSUB > 0 ? NSUB : 0));
    records::write(ctx.out, heading, {});
    std::vector<Value> items;
    items.reserve(11);
    for (int32_t i = 1; i <= NSUB; i += 10) {
      items.clear();
      items.emplace_back(i);
      for (int32_t k = i; k <= NSUB && k <= i + 9; ++k) items.emplace_back(AA[k - 1]);
      records::write(ctx.out, line, items);
    }
  }
}

}  // namespace talvoren
