// NRMSOL's print: the tables of the normalised solution and its punched cards.
#include <array>
#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "classic/classic.h"

namespace talvoren {
namespace {

using records::Format;
using records::Value;

constexpr int32_t kMaxDim = 10;

// One matrix row of the report: row number n, then the values ten to a line.
void matrix_row(records::Unit& out, int32_t n, const float* v, int32_t count) {
  static const Format row = Format::fixed("(I3,3X,10F7.3/(6X,10F7.3))");
  std::vector<Value> items;
  items.reserve(static_cast<size_t>(count) + 1);
  items.emplace_back(n);
  for (int32_t i = 0; i < count; ++i) items.emplace_back(v[i]);
  records::write(out, row, items);
}

// One punched row: dimension t and block b in one column each, then the
// values five to a card.
void punched_row(records::Unit& pch, int32_t t, int32_t b, const float* v, int32_t count) {
  static const Format row = Format::fixed("(2I1,5E13.5/(2X,5E13.5))");
  std::vector<Value> items;
  items.reserve(static_cast<size_t>(count) + 2);
  items.emplace_back(t);
  items.emplace_back(b);
  for (int32_t i = 0; i < count; ++i) items.emplace_back(v[i]);
  records::write(pch, row, items);
}

// Dimension t of a table (its column t - 1).
std::vector<float> column(const result::Matrix& m, int32_t t) {
  std::vector<float> v(static_cast<size_t>(m.rows));
  for (int32_t i = 0; i < m.rows; ++i) v[static_cast<size_t>(i)] = m.at(i, t - 1);
  return v;
}

}  // namespace

void punch_solution(records::Unit& pch, const result::Solution& s, int32_t IPUNCH) {
  static const Format punch_card = Format::fixed("('(2X,5E13.5)     NORMALIZED SOLUTION')");
  if (IPUNCH < 0) return;
  const int32_t r = s.weights.cols;
  records::write(pch, punch_card, {});
  for (int32_t b = 1; b <= 2; ++b) {
    const result::Matrix& m = b == 1 ? s.weights : s.stimuli;
    for (int32_t t = 1; t <= r; ++t) {
      const std::vector<float> v = column(m, t);
      punched_row(pch, t, b, v.data(), m.rows);
    }
  }
}

void print_solution(ReportUnits& u, const result::Solution& s, int32_t IPUNCH) {
  static const Format title = Format::fixed("('0',23X,'NORMALIZED SOLUTION')");
  static const Format weight_head = Format::fixed("('0','SUBJECTS WEIGHT MATRIX')");
  static const Format stimulus_head = Format::fixed("('0','STIMULUS MATRIX')");
  static const Format subject_sp_head = Format::fixed("('0','NORMALIZED SUM OF PRODUCTS (SUBJECTS)')");
  static const Format stimulus_sp_head = Format::fixed("('0','SUM OF PRODUCTS (STIMULI)')");
  static const Format variance_head =
      Format::fixed("('0','APPROXIMATE PROPORTION OF TOTAL VARIANCE ACCOUNTED FOR BY EACH DIMENSION')");
  static const Format dimension_numbers = Format::fixed("(6X,10(I4,'   '))");
  static const Format proportions = Format::fixed("(6X,10F7.3)");
  const int32_t r = s.weights.cols;

  // The solution, printed by rows of dimensions and punched.
  records::write(u.out, title, {});
  punch_solution(u.pch, s, IPUNCH);
  for (int32_t b = 1; b <= 2; ++b) {
    const result::Matrix& m = b == 1 ? s.weights : s.stimuli;
    records::write(u.out, b == 1 ? weight_head : stimulus_head, {});
    for (int32_t t = 1; t <= r; ++t) {
      const std::vector<float> v = column(m, t);
      matrix_row(u.out, t, v.data(), m.rows);
    }
  }

  // Lower triangles of both sums-of-products tables, row t holding (t,1) to (t,t).
  std::array<float, kMaxDim> line{};
  for (const result::Matrix* m : {&s.subject_products, &s.stimulus_products}) {
    records::write(u.out, m == &s.subject_products ? subject_sp_head : stimulus_sp_head, {});
    for (int32_t t = 1; t <= r; ++t) {
      for (int32_t v = 1; v <= t; ++v) line[static_cast<size_t>(v - 1)] = m->at(t - 1, v - 1);
      matrix_row(u.out, t, line.data(), t);
    }
  }

  // Proportions of VAF, under the dimension numbers of the ordered solution.
  std::vector<Value> numbers;
  std::vector<Value> shares;
  for (int32_t t = 1; t <= r; ++t) {
    numbers.emplace_back(t);
    shares.emplace_back(s.variance[static_cast<size_t>(t - 1)]);
  }
  records::write(u.out, variance_head, {});
  records::write(u.out, dimension_numbers, numbers);
  records::write(u.out, proportions, shares);
}

}  // namespace talvoren
