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

void print_solution(RunContext& ctx, std::span<const float> A, int32_t NMAX, int32_t NSUB, int32_t NSTIM,
                    const core::Normalised& norm, int32_t IPUNCH) {
  constexpr int32_t NDIST = 2;
  if (norm.stop) stop_run(ctx, *norm.stop);
  const int32_t r = norm.DIM;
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

  auto x = [&](int32_t j, int32_t t) { return A[config_index(j, t, 2, r, NMAX)]; };
  auto w = [&](int32_t i, int32_t t) { return A[config_index(i, t, 1, r, NMAX)]; };
  const float* SSQ = norm.variance.data();
  const auto sp = [](const std::array<float, kMaxDim * kMaxDim>& m, int32_t rr, int32_t t, int32_t u) {
    return m[static_cast<size_t>(u - 1) * rr + static_cast<size_t>(t - 1)];
  };
  const auto& SP = norm.subject_products;
  const auto& SPX = norm.stimulus_products;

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
    for (int32_t u = 1; u <= t; ++u) line[u - 1] = sp(SP, r, t, u);
    matrix_row(ctx, t, line.data(), t);
  }
  records::write(ctx.out, stimulus_sp_head, {});
  for (int32_t t = 1; t <= r; ++t) {
    for (int32_t u = 1; u <= t; ++u) line[u - 1] = sp(SPX, r, t, u);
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
        s.subject_products.at(t - 1, u - 1) = s.subject_products.at(u - 1, t - 1) = sp(SP, r, t, u);
        s.stimulus_products.at(t - 1, u - 1) = s.stimulus_products.at(u - 1, t - 1) = sp(SPX, r, t, u);
      }
      s.variance.push_back(SSQ[t - 1]);
    }
  }
}

}  // namespace talvoren
