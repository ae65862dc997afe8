// The fit measures of a configuration, the sums of squares of the data, and
// the text of the stops.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/core.h"

namespace talvoren {
namespace core {
namespace {

// An integer right-aligned in `width` columns, asterisks when it does not fit.
std::string field(int32_t v, int32_t width) {
  std::string s = std::to_string(v);
  if (static_cast<int32_t>(s.size()) > width) return std::string(static_cast<size_t>(width), '*');
  return std::string(static_cast<size_t>(width) - s.size(), ' ') + s;
}

}  // namespace

// Kinds that carry a number pad it to a fixed width through field, so the text keeps its length:
// subject 3 gives "SUBJECT", four spaces, then 3. The other kinds ignore number.
std::string Stop::line() const {
  switch (kind) {
    case Kind::SingularR: return "R CANNOT BE INVERTED";
    case Kind::ZeroSumOfSquares: return "ZERO SUM OF SQUARES - CORRELATION CANNOT BE COMPUTED";
    case Kind::MeasuresNotFinite: return "FIT MEASURES ARE NOT FINITE - ITERATIONS ABANDONED";
    case Kind::SubjectAllZero: return "MATRIX OF SUBJECT" + field(number, 5) + " IS ALL ZERO - CANNOT BE NORMALIZED";
    case Kind::SubjectOutOfRange:
      return "SUM OF SQUARES OF SUBJECT" + field(number, 5) + " EXCEEDS THE RANGE OF REAL NUMBERS";
    case Kind::StimulusDimensionZero: return "SUM OF SQUARES OF STIMULUS DIMENSION" + field(number, 3) + " IS ZERO";
    case Kind::WeightsZero: return "SUM OF SQUARES OF ALL SUBJECT WEIGHTS IS ZERO";
    case Kind::WeightDimensionZero:
      return "SUM OF SQUARES OF SUBJECT WEIGHTS OF DIMENSION" + field(number, 3) + " IS ZERO";
    case Kind::SolutionOutOfRange: return "NORMALIZED SOLUTION EXCEEDS THE RANGE OF REAL NUMBERS";
    case Kind::PlotUnscalable: return "ERROR EXIT FROM PLOT.";
  }
  return "";
}

// Trims only the outer blanks of line(), so the padding in front of a number inside the text
// stays. An empty or all-blank line gives an empty message.
std::string Stop::message() const {
  const std::string l = line();
  const size_t b = l.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return l.substr(b, l.find_last_not_of(' ') - b + 1);
}

// FITMES from its two sums.
MeasuresOrStop measures_from_sums(float SSR, float SYH, float FSS, int32_t NSUB) {
  MeasuresOrStop out;
  // The cross product comes from expanding SSR = FSS - 2 SXY + SYH, so no third sum is needed.
  // With FSS 10, SYH 8 and SSR 2, SXY is 8, c is 8 / sqrt(80), about 0.894, and v is 0.8.
  const float SXY = -0.5f * (SSR - FSS - SYH);
  const float den = FSS * SYH;
  // Tested before the division below. A product that underflows to 0 stops here too, while a NaN
  // passes this test and is caught by the finiteness checks.
  if (den == 0.0f) {
    out.stop = Stop{Stop::Kind::ZeroSumOfSquares, 0};
    return out;
  }
  const float c = SXY / std::sqrt(den);
  const float v = c * c;
  const float l = SSR / static_cast<float>(NSUB);
  // A product of sums that overflowed would give a finite but meaningless
  // correlation of 0; the sums must be finite themselves.
  if (!std::isfinite(den) || !std::isfinite(SXY) || !std::isfinite(c) || !std::isfinite(v) ||
      !std::isfinite(l)) {
    out.stop = Stop{Stop::Kind::MeasuresNotFinite, 0};
    return out;
  }
  out.fit = {c, v, l};
  return out;
}

// True when the packed data, a work area and one more array together fit in kClassicReals. For 10
// subjects, 10 stimuli and 2 dimensions that is 550 + 100 + 20 = 670, so true; 50 subjects with 20
// stimuli need 10500 for the data alone, so false.
bool classic_arithmetic(int64_t NSUB, int64_t NSTIM, int32_t MAXDIM) {
  constexpr int64_t kClassicReals = 5000;
  // Counts past any real problem are past the classic array as well; the
  // bounds keep the products below from overflowing.
  if (NSUB > kClassicReals || NSTIM > kClassicReals || MAXDIM > kMaxDimensions) return false;
  const int64_t NMAX = std::max(NSUB, NSTIM);
  const int64_t LY = ((NSTIM + 1) * NSTIM / 2) * NSUB;
  const int64_t LA = std::max(3 * NMAX * MAXDIM, NSTIM * NSTIM);
  const int64_t LAA = NMAX * MAXDIM;
  return LY + LA + LAA <= kClassicReals;
}

// Unlike measures_from_sums, this takes SXY as a sum of its own, so no cancellation between large
// sums enters the correlation.
MeasuresOrStop measures_from_accurate(const AccurateSums& sums, int32_t NSUB) {
  MeasuresOrStop out;
  const double den = sums.SYY * sums.SYH;
  if (den == 0.0) {
    out.stop = Stop{Stop::Kind::ZeroSumOfSquares, 0};
    return out;
  }
  // Rounding may leave the quotient a few ulps of a double beyond 1.
  const double c = std::clamp(sums.SXY / std::sqrt(den), -1.0, 1.0);
  const auto corr = static_cast<float>(c);
  // Squared from the double c, not from the rounded corr, so it is rounded only once. As c is
  // clamped, a finite c cannot make it overflow, and it needs no check of its own.
  const auto vaf = static_cast<float>(c * c);
  const auto loss = static_cast<float>(sums.SSR / static_cast<double>(NSUB));
  if (!std::isfinite(den) || !std::isfinite(sums.SXY) || !std::isfinite(c) || !std::isfinite(corr) ||
      !std::isfinite(loss)) {
    out.stop = Stop{Stop::Kind::MeasuresNotFinite, 0};
    return out;
  }
  out.fit = {corr, vaf, loss};
  return out;
}

namespace {

// scale_data past the classic work array: the same sums in the same order,
// in double from the exact squares.
DataScale scale_data_accurate(std::span<float> Y, int32_t NSUB, int32_t NSTIM, int32_t IRDATA) {
  DataScale out;
  const int32_t NTRI = NSTIM * (NSTIM + 1) / 2;
  double FSS = 0.0;
  out.subject_ss.reserve(NSUB > 0 ? static_cast<size_t>(NSUB) : 0);
  for (int32_t k = 1; k <= NSUB; ++k) {
    double D = 0.0;
    double O = 0.0;
    for (int32_t i = 1; i <= NSTIM; ++i) {
      for (int32_t j = 1; j <= i; ++j) {
        const double y = Y[data_index(i, j, k, NSUB)];
        if (i == j)
          D += y * y;
        else
          O += y * y;
      }
    }
    // Only the lower triangle is stored, so each cell off the diagonal counts twice. Diagonal
    // cells 1 and 3 with 2 between them give D = 10, O = 4 and a sum of 18.
    const double ss = 2.0 * O + D;
    const auto SUBSS = static_cast<float>(ss);
    out.subject_ss.push_back(SUBSS);
    // A total that is finite as a double can still exceed single precision, and that stops the run
    // as well. The subject's sum is already in subject_ss by then.
    if (!std::isfinite(SUBSS)) {
      out.FSS = static_cast<float>(FSS);
      out.stop = Stop{Stop::Kind::SubjectOutOfRange, k};
      return out;
    }
    if (IRDATA <= 0) {
      // Tests the double, not SUBSS: a subject whose tiny sum rounds to 0 in single precision is
      // still normalized.
      if (ss == 0.0) {
        out.FSS = static_cast<float>(FSS);
        out.stop = Stop{Stop::Kind::SubjectAllZero, k};
        return out;
      }
      // Set, not added to: each normalized subject has a sum of squares of 1, so the total is the
      // number of subjects. If a later subject stops the loop, the earlier ones stay scaled in Y.
      FSS = static_cast<double>(NSUB);
      const double f = 1.0 / std::sqrt(ss);
      for (int32_t p = 0; p < NTRI; ++p) {
        // Subjects vary fastest, so one subject's cells lie NSUB apart: with 3 subjects, subject 2
        // has places 1, 4, 7 and so on.
        float& y = Y[static_cast<size_t>(p) * NSUB + (k - 1)];
        y = static_cast<float>(static_cast<double>(y) * f);
      }
    } else {
      FSS += ss;
    }
  }
  out.FSS = static_cast<float>(FSS);
  return out;
}

}  // namespace

// SSQDAT's numbers.
DataScale scale_data(std::span<float> Y, int32_t NSUB, int32_t NSTIM, int32_t IRDATA, bool accurate) {
  if (accurate) return scale_data_accurate(Y, NSUB, NSTIM, IRDATA);
  DataScale out;
  const int32_t NTRI = NSTIM * (NSTIM + 1) / 2;
  float FSS = 0.0f;
  out.subject_ss.reserve(NSUB > 0 ? static_cast<size_t>(NSUB) : 0);
  for (int32_t k = 1; k <= NSUB; ++k) {
    // Single-precision sums round at every addition, so changing the loop order or how D and O are
    // split can change the result's last bits.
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
    out.subject_ss.push_back(SUBSS);
    if (!std::isfinite(SUBSS)) {
      out.FSS = FSS;
      out.stop = Stop{Stop::Kind::SubjectOutOfRange, k};
      return out;
    }
    if (IRDATA <= 0) {
      // Here squares that underflow in single precision count as zero, so very small data can stop
      // in this path yet pass the accurate one.
      if (SUBSS == 0.0f) {
        out.FSS = FSS;
        out.stop = Stop{Stop::Kind::SubjectAllZero, k};
        return out;
      }
      FSS = static_cast<float>(NSUB);
      const float f = 1.0f / std::sqrt(SUBSS);
      for (int32_t p = 0; p < NTRI; ++p) Y[static_cast<size_t>(p) * NSUB + (k - 1)] *= f;
    } else {
      FSS = FSS + SUBSS;
    }
  }
  out.FSS = FSS;
  return out;
}

}  // namespace core

// Plain loops over every subject and cell, with each model value summed over the dimensions in
// single precision. The outputs are written only at the end, and are 0 when there are no subjects.
void reference_sums(std::span<const float> Y, std::span<const float> A, int32_t NMAX, int32_t NSUB, int32_t NSTIM,
                    int32_t DIM, float& SSR_out, float& SYH_out) {
  constexpr auto at = config_index;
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
        // Blocks 2 and 3 may differ, so the fitted value for (i, j) need not equal that for (j,
        // i). The one stored datum is compared with both; a diagonal cell counts once.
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

}  // namespace talvoren

namespace talvoren::core {

// Advances the caller's state 15 steps and returns it as a fraction, in [0, 1) for a state that is
// not negative. From state 1 it reaches 2445 and returns about 0.298. A state of 0 stays 0 and
// would yield only zeros.
float draw(int32_t& RSTATE) {
  for (int32_t n = 0; n < 15; ++n) RSTATE = (5 * RSTATE) % 8192;
  return static_cast<float>(RSTATE) / 8192.0f;
}

int32_t random_start(std::span<float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM, int32_t IRN, int32_t& RSTATE) {
  // Small counts are stretched, so 7 discards 77 draws, while 100 or more is used as given. The
  // count actually used is returned.
  if (IRN < 100) IRN = 11 * IRN;
  for (int32_t n = 1; n <= IRN; ++n) draw(RSTATE);
  // Fills only blocks 2 and 3, with values from -0.5 up to but not including 0.5; block 1 is left
  // alone. The nesting fixes which draw lands in which element, so reordering it changes the start
  // obtained from a given state.
  for (int32_t k = 2; k <= 3; ++k)
    for (int32_t t = 1; t <= DIM; ++t)
      for (int32_t i = 1; i <= NSTIM; ++i) A[config_index(i, t, k, DIM, NMAX)] = draw(RSTATE) - 0.5f;
  return IRN;
}

}  // namespace talvoren::core
