// NRMSOL: normalization of the solution, its tables and its punched cards.
#include <array>
#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "report/report.h"

namespace talvoren {
namespace {

using records::Format;
using records::Value;

constexpr int32_t kMaxDim = 10;

// Rows of block k: subjects for block 1, stimuli otherwise.
int32_t rows_of(int32_t k, int32_t NSUB, int32_t NSTIM) { return k == 1 ? NSUB : NSTIM; }

[[noreturn]] void stop_with(RunContext& ctx, const Format& f, std::initializer_list<Value> items) {
  report_stop(ctx, f, items);
}

[[noreturn]] void stop_out_of_range(RunContext& ctx) {
  static const Format msg = Format::fixed("('0','NORMALIZED SOLUTION EXCEEDS THE RANGE OF REAL NUMBERS')");
  stop_with(ctx, msg, {});
}

// One matrix row of the report: row number n, then the values ten to a line.
void matrix_row(RunContext& ctx, int32_t n, const float* v, int32_t count) {
  static const Format row = Format::fixed("(I3,3X,10F7.3/(6X,10F7.3))");
  std::vector<Value> items;
  items.reserve(static_cast<size_t>(count) + 1);
  items.emplace_back(n);
  for (int32_t i = 0; i < count; ++i) items.emplace_back(v[i]);
  records::write(ctx.out, row, items);
}

// One punched row: dimension t and block b in one column each, then the
// values five to a card.
void punched_row(RunContext& ctx, int32_t t, int32_t b, const float* v, int32_t count) {
  static const Format row = Format::fixed("(2I1,5E13.5/(2X,5E13.5))");
  std::vector<Value> items;
  items.reserve(static_cast<size_t>(count) + 2);
  items.emplace_back(t);
  items.emplace_back(b);
  for (int32_t i = 0; i < count; ++i) items.emplace_back(v[i]);
  records::write(ctx.pch, row, items);
}

}  // namespace

// Purpose: normalize the solution of a pass and write its report section and
//   punched cards.
// Arrays: A, blocks 1 (NSUB x DIM) and 2 (NSTIM x DIM), columns of NMAX
//   rows; AA, scratch of NMAX x DIM; SP and SPX, DIM x DIM by columns (local);
//   SSQ, WSQ, IORD, 10 entries (local).
// On entry: A holds the fitted weights and stimulus coordinates.
// On exit: stimulus columns have unit sum of squares, weight columns carry
//   the former sums of squares, the dimensions of both blocks are in
//   decreasing order of the sum of squared weights.
// Failures: a zero sum of squares that would be divided by, or a value out
//   of the range of reals: one report record, then the normal stop.
void NRMSOL(RunContext& ctx, std::span<float> A, std::span<float> AA, int32_t NMAX, int32_t DIM, int32_t NSUB,
            int32_t NSTIM, int32_t NDIST, float VAF, int32_t IPUNCH) {
  static const Format zero_stimulus =
      Format::fixed("('0','SUM OF SQUARES OF STIMULUS DIMENSION',I3,' IS ZERO')");
  static const Format zero_weights = Format::fixed("('0','SUM OF SQUARES OF ALL SUBJECT WEIGHTS IS ZERO')");
  static const Format zero_weight =
      Format::fixed("('0','SUM OF SQUARES OF SUBJECT WEIGHTS OF DIMENSION',I3,' IS ZERO')");
  static const Format title = Format::fixed("('0',23X,'NORMALIZED SOLUTION')");
  static const Format punch_card = Format::fixed("('(2X,5E13.5)     NORMALIZED SOLUTION')");
  static const Format weight_head = Format::fixed("('0','SUBJECTS WEIGHT MATRIX')");
  static const Format stimulus_head = Format::fixed("('0','STIMULUS MATRIX')");
  static const Format subject_sp_head = Format::fixed("('0','NORMALIZED SUM OF PRODUCTS (SUBJECTS)')");
  static const Format stimulus_sp_head = Format::fixed("('0','SUM OF PRODUCTS (STIMULI)')");
  static const Format variance_head =
      Format::fixed("('0','APPROXIMATE PROPORTION OF TOTAL VARIANCE ACCOUNTED FOR BY EACH DIMENSION')");
  static const Format dimension_numbers = Format::fixed("(6X,10(I4,'   '))");
  static const Format proportions = Format::fixed("(6X,10F7.3)");

  const int32_t r = DIM < 0 ? 0 : DIM;
  if (r > kMaxDim) throw std::logic_error("NRMSOL: DIM " + std::to_string(DIM) + " exceeds 10");
  if (NSUB > NMAX || NSTIM > NMAX) throw std::logic_error("NRMSOL: NSUB or NSTIM exceeds NMAX");
  if (NDIST != 2) throw std::logic_error("NRMSOL: NDIST must be 2");
  const size_t column = NMAX < 0 ? 0 : static_cast<size_t>(NMAX);
  if (A.size() < column * static_cast<size_t>(r) * 2 || AA.size() < column * static_cast<size_t>(r))
    throw std::logic_error("NRMSOL: A or AA is too small for NMAX and DIM");

  std::array<float, kMaxDim> SSQ{};
  std::array<float, kMaxDim> WSQ{};
  std::array<int32_t, kMaxDim> IORD{};
  std::array<float, kMaxDim * kMaxDim> SP{};
  std::array<float, kMaxDim * kMaxDim> SPX{};
  auto x = [&](int32_t j, int32_t t) -> float& { return A[config_index(j, t, 2, r, NMAX)]; };
  auto w = [&](int32_t i, int32_t t) -> float& { return A[config_index(i, t, 1, r, NMAX)]; };
  auto sp = [&](std::array<float, kMaxDim * kMaxDim>& m, int32_t t, int32_t u) -> float& {
    return m[static_cast<size_t>(u - 1) * r + static_cast<size_t>(t - 1)];
  };

  // Scale every stimulus column to unit sum of squares.
  for (int32_t t = 1; t <= r; ++t) {
    float s = 0.0f;
    for (int32_t j = 1; j <= NSTIM; ++j) s = s + x(j, t) * x(j, t);
    if (s == 0.0f) stop_with(ctx, zero_stimulus, {t});
    if (!std::isfinite(s)) stop_out_of_range(ctx);
    SSQ[t - 1] = s;
    const float d = std::sqrt(s);
    for (int32_t j = 1; j <= NSTIM; ++j) x(j, t) = x(j, t) / d;
  }

  // Compensate the weights so that every model value stays as fitted.
  for (int32_t t = 1; t <= r; ++t)
    for (int32_t i = 1; i <= NSUB; ++i) w(i, t) = SSQ[t - 1] * w(i, t);

  // Order the dimensions by decreasing sum of squared weights.
  for (int32_t t = 1; t <= r; ++t) {
    IORD[t - 1] = t;
    float s = 0.0f;
    for (int32_t i = 1; i <= NSUB; ++i) s = s + w(i, t) * w(i, t);
    WSQ[t - 1] = s;
  }
  SHSORT(WSQ, r, IORD, -1);
  for (int32_t k = 1; k <= NDIST; ++k) {
    const int32_t n = rows_of(k, NSUB, NSTIM);
    for (int32_t t = 1; t <= r; ++t)
      for (int32_t i = 1; i <= n; ++i) AA[config_index(i, t, 1, r, NMAX)] = A[config_index(i, t, k, r, NMAX)];
    for (int32_t t = 1; t <= r; ++t)
      for (int32_t i = 1; i <= n; ++i)
        A[config_index(i, t, k, r, NMAX)] = AA[config_index(i, IORD[t - 1], 1, r, NMAX)];
  }

  // Subjects' sums of products, normalized to cosines.
  for (int32_t t = 1; t <= r; ++t)
    for (int32_t u = 1; u <= r; ++u) {
      float s = 0.0f;
      for (int32_t i = 1; i <= NSUB; ++i) s = s + w(i, t) * w(i, u);
      sp(SP, t, u) = s;
    }
  float TOTW = 0.0f;
  for (int32_t t = 1; t <= r; ++t) {
    SSQ[t - 1] = sp(SP, t, t);
    TOTW = TOTW + SSQ[t - 1];
  }
  if (r > 0 && TOTW == 0.0f) stop_with(ctx, zero_weights, {});
  if (!std::isfinite(TOTW)) stop_out_of_range(ctx);
  for (int32_t t = 1; t <= r; ++t)
    if (SSQ[t - 1] == 0.0f) stop_with(ctx, zero_weight, {IORD[t - 1]});
  for (int32_t t = 1; t <= r; ++t)
    for (int32_t u = 1; u <= t; ++u) {
      const float d = std::sqrt(SSQ[u - 1] * SSQ[t - 1]);
      if (!(d > 0.0f) || !std::isfinite(d)) stop_out_of_range(ctx);
      sp(SP, t, u) = sp(SP, t, u) / d;
    }
  for (int32_t t = 1; t <= r; ++t) SSQ[t - 1] = (SSQ[t - 1] * VAF) / TOTW;

  // Stimuli's sums of products: cosines already, the columns having unit length.
  for (int32_t t = 1; t <= r; ++t)
    for (int32_t u = 1; u <= r; ++u) {
      float s = 0.0f;
      for (int32_t j = 1; j <= NSTIM; ++j) s = s + x(j, t) * x(j, u);
      sp(SPX, t, u) = s;
    }

  // Nothing that is not a finite real goes to the report or the punch file.
  for (int32_t t = 1; t <= r; ++t) {
    bool finite = std::isfinite(SSQ[t - 1]);
    for (int32_t i = 1; i <= NSUB; ++i) finite = finite && std::isfinite(w(i, t));
    for (int32_t j = 1; j <= NSTIM; ++j) finite = finite && std::isfinite(x(j, t));
    for (int32_t u = 1; u <= t; ++u) finite = finite && std::isfinite(sp(SP, t, u)) && std::isfinite(sp(SPX, t, u));
    if (!finite) stop_out_of_range(ctx);
  }

  // The solution, printed by rows of dimensions and punched.
  records::write(ctx.out, title, {});
  if (IPUNCH >= 0) records::write(ctx.pch, punch_card, {});
  for (int32_t b = 1; b <= NDIST; ++b) {
    const int32_t n = rows_of(b, NSUB, NSTIM);
    if (IPUNCH >= 0)
      for (int32_t t = 1; t <= r; ++t) punched_row(ctx, t, b, A.data() + config_index(1, t, b, r, NMAX), n);
    records::write(ctx.out, b == 1 ? weight_head : stimulus_head, {});
    for (int32_t t = 1; t <= r; ++t) matrix_row(ctx, t, A.data() + config_index(1, t, b, r, NMAX), n);
  }

  // Lower triangles of both sums-of-products tables, row t holding (t,1) to (t,t).
  std::array<float, kMaxDim> line{};
  records::write(ctx.out, subject_sp_head, {});
  for (int32_t t = 1; t <= r; ++t) {
    for (int32_t u = 1; u <= t; ++u) line[u - 1] = sp(SP, t, u);
    matrix_row(ctx, t, line.data(), t);
  }
  records::write(ctx.out, stimulus_sp_head, {});
  for (int32_t t = 1; t <= r; ++t) {
    for (int32_t u = 1; u <= t; ++u) line[u - 1] = sp(SPX, t, u);
    matrix_row(ctx, t, line.data(), t);
  }

  // Proportions of VAF, under the dimension numbers of the ordered solution.
  std::vector<Value> numbers;
  std::vector<Value> shares;
  for (int32_t t = 1; t <= r; ++t) {
    numbers.emplace_back(t);
    shares.emplace_back(SSQ[t - 1]);
  }
  records::write(ctx.out, variance_head, {});
  records::write(ctx.out, dimension_numbers, numbers);
  records::write(ctx.out, proportions, shares);

  // The same values, as printed, into the result of the pass.
  if (result::PassResult* rec = result::current_pass(ctx.result)) {
    result::Solution& s = rec->solution.emplace();
    s.weights = result::Matrix(NSUB, r);
    s.stimuli = result::Matrix(NSTIM, r);
    s.subject_products = result::Matrix(r, r);
    s.stimulus_products = result::Matrix(r, r);
    for (int32_t t = 1; t <= r; ++t) {
      for (int32_t i = 1; i <= NSUB; ++i) s.weights.at(i - 1, t - 1) = w(i, t);
      for (int32_t j = 1; j <= NSTIM; ++j) s.stimuli.at(j - 1, t - 1) = x(j, t);
      for (int32_t u = 1; u <= t; ++u) {
        s.subject_products.at(t - 1, u - 1) = s.subject_products.at(u - 1, t - 1) = sp(SP, t, u);
        s.stimulus_products.at(t - 1, u - 1) = s.stimulus_products.at(u - 1, t - 1) = sp(SPX, t, u);
      }
      s.variance.push_back(SSQ[t - 1]);
    }
  }
}

}  // namespace talvoren
