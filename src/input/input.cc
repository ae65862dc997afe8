// Data input: the format card, the data matrices, the conversion to scalar
// products, the scalar-product punch and the packed store in Y; the start
// read from the deck.
#include "input/input.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <string_view>
#include <vector>

#include "pool/pool.h"

namespace talvoren {
namespace {

using records::Format;
using records::Target;
using records::Value;

// S(i, j) of an n x n matrix stored by columns, counting from 1.
float& at(std::span<float> S, int32_t n, int32_t i, int32_t j) {
  return S[static_cast<size_t>(j - 1) * static_cast<size_t>(n) + static_cast<size_t>(i - 1)];
}

// Double centering of the squared dissimilarities in S, with the additive
// constant first when KONST > 0.
//
// S        n x n, by columns. On entry symmetric off the diagonal (the
//          dissimilarities d(i, j)); the diagonal is ignored. On exit the
//          lower triangle and diagonal hold the unscaled scalar products,
//          the upper triangle the dissimilarities with the constant added.
// Returns  the sum of squares of the whole symmetric matrix of scalar
//          products (twice the off-diagonal sum plus the diagonal sum);
//          zero when they are all zero, not finite when they overflow.
float center(std::span<float> S, int32_t n, int32_t KONST) {
  std::vector<float> v(static_cast<size_t>(n), 0.0f);
  for (int32_t i = 1; i <= n; ++i) at(S, n, i, i) = 0.0f;

  // The constant: the largest excess of one side of a triangle over the
  // sum of the other two, but not less than -100.
  float t = -100.0f;
  if (KONST > 0) {
    for (int32_t i = 1; i <= n - 2; ++i)
      for (int32_t j = i + 1; j <= n - 1; ++j)
        for (int32_t k = j + 1; k <= n; ++k) {
          const float a = at(S, n, i, j);
          const float b = at(S, n, i, k);
          const float e = at(S, n, j, k);
          float x = b - e;
          x = x - a;
          if (x > t) t = x;
          x = e - b;
          x = x - a;
          if (x > t) t = x;
          x = a - e;
          x = x - b;
          if (x > t) t = x;
        }
  }

  // Constant added, mirrored above the diagonal; q sums the squares.
  float q = 0.0f;
  for (int32_t i = 2; i <= n; ++i)
    for (int32_t j = 1; j <= i - 1; ++j) {
      if (KONST > 0) {
        const float x = t + at(S, n, i, j);
        at(S, n, i, j) = x;
        at(S, n, j, i) = x;
      }
      const float x = at(S, n, i, j);
      const float sq = x * x;
      q = q + sq;
    }

  const float fn = static_cast<float>(n);
  const float cells = static_cast<float>(static_cast<int64_t>(n) * n);
  float g = q * 2.0f;
  g = g / cells;

  for (int32_t i = 1; i <= n; ++i) {
    float r = 0.0f;
    for (int32_t j = 1; j <= n; ++j) {
      const float x = at(S, n, i, j);
      const float sq = x * x;
      r = r + sq;
    }
    v[static_cast<size_t>(i - 1)] = r;
  }

  float diag = 0.0f, off = 0.0f;
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= i; ++j) {
      const float x = at(S, n, i, j);
      float y = v[static_cast<size_t>(j - 1)] + v[static_cast<size_t>(i - 1)];
      y = y / fn;
      const float sq = x * x;
      y = y - sq;
      y = y - g;
      y = 0.5f * y;
      at(S, n, i, j) = y;
      const float yy = y * y;
      if (i == j)
        diag = diag + yy;
      else
        off = off + yy;
    }

  float total = off * 2.0f;
  total = total + diag;
  return total;
}

bool scalable(float sum_of_squares) { return sum_of_squares > 0.0f && std::isfinite(sum_of_squares); }

// Scales the lower triangle and diagonal of S to unit sum of squares.
void scale(std::span<float> S, int32_t n, float sum_of_squares) {
  const float root = std::sqrt(sum_of_squares);
  const float f = 1.0f / root;
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= i; ++j) at(S, n, i, j) = at(S, n, i, j) * f;
}

// Rows of the matrix that the cards of kind IRDATA hold, and the number of
// values in row i.
int32_t first_row(int32_t IRDATA) { return IRDATA <= 4 ? 2 : 1; }

int32_t row_length(int32_t IRDATA, int32_t NSTIM, int32_t i) {
  if (IRDATA <= 4) return i - 1;
  if (IRDATA == 5) return i;
  return NSTIM;
}

// An "I" before the first ")" means an integer field: the data must be read
// as reals.
bool format_card_proper(std::string_view card) {
  for (char c : card) {
    if (c == ')') return true;
    if (c == 'I') return false;
  }
  return true;
}

std::string row_name(int32_t k, int32_t i) {
  return "the data matrix of subject " + std::to_string(k) + ", row " + std::to_string(i);
}

void punch_row(RunContext& ctx, std::span<float> S, int32_t NSTIM, int32_t k, int32_t i) {
  static const Format row = Format::fixed("(2I3,8F8.4/(F14.4,7F8.4))");
  std::vector<Value> items;
  items.reserve(static_cast<size_t>(i) + 2);
  items.emplace_back(k);
  items.emplace_back(i);
  for (int32_t j = 1; j <= i; ++j) items.emplace_back(at(S, NSTIM, i, j));
  records::write(ctx.pch, row, items);
}

}  // namespace

// SCLPRD: scalar products about the centroid of the stimuli, scaled to
// unit sum of squares.
//
// S        NSTIM x NSTIM, by columns. On entry a dissimilarity matrix,
//          symmetric off the diagonal. On exit (true) the lower triangle and
//          diagonal hold the scalar products, the upper triangle the
//          dissimilarities with the constant added.
// KONST    > 0: add the additive constant estimated from the triangle
//          inequalities before centering.
// Failure  false when the scalar products have no positive finite sum of
//          squares; S then holds the unscaled values.
bool SCLPRD(std::span<float> S, int32_t NSTIM, int32_t KONST) {
  if (NSTIM < 1) return false;
  assert(S.size() >= static_cast<size_t>(NSTIM) * static_cast<size_t>(NSTIM));
  const float ss = center(S, NSTIM, KONST);
  if (!scalable(ss)) return false;
  scale(S, NSTIM, ss);
  return true;
}

namespace {

// Threads that parse the cards of a large data matrix, at most.
constexpr int32_t kReadThreads = 4;

// The matrices of a problem stored into Y, from the rows of the deck read
// with `data_format` or from `source`.
void store_data(RunContext& ctx, std::span<float> Y, int32_t NSUB, int32_t NSTIM, int32_t IRDATA, std::span<float> S,
                bool punch, const Format* data_format, const MatrixSource* source) {
  static const Format all_zero =
      Format::fixed("('0***  SCALAR PRODUCTS OF SUBJECT',I4,' ARE ALL ZERO - MATRIX CANNOT BE SCALED')");
  static const Format too_large = Format::fixed(
      "('0***  SCALAR PRODUCTS OF SUBJECT',I4,' EXCEED SINGLE PRECISION - MATRIX CANNOT BE SCALED')");
  const size_t n = NSTIM > 0 ? static_cast<size_t>(NSTIM) : 0;
  const bool external = source != nullptr;
  const std::span<float> M = S.first(n * n);
  const bool reversed = IRDATA == 1 || IRDATA == 6;
  // The rows of a matrix: row i, read from a new card, fills S(i, 1) ..
  // S(i, count), one column of S apart.
  std::vector<records::RealRead> rows;
  const int32_t first = first_row(IRDATA);
  for (int32_t i = first; i <= NSTIM; ++i) rows.push_back({&at(M, NSTIM, i, 1), row_length(IRDATA, NSTIM, i)});
  // The cards of a large matrix are parsed on threads, a few at most: one
  // thread splits the cards from the deck for the others, and more than
  // kReadThreads gain nothing on it while they cost on a busy machine.
  std::optional<WorkerPool> pool;
  records::ReadThreads threads;
  if (!external && ctx.threads > 1) {
    int64_t cards = 0;
    for (const records::RealRead& r : rows) cards += std::max<int64_t>(data_format->planned_cards(r.count), 0);
    if (cards >= records::kThreadedCards) {
      try {
        pool.emplace(std::min(ctx.threads, kReadThreads));
        threads.threads = pool->threads();
        threads.min_cards = records::kThreadedCards;
        threads.run = [&pool](int32_t parts, const std::function<void(int32_t)>& job) {
          auto part = [&job](int32_t p) { job(p); };
          pool->run(part, parts);
        };
      } catch (const std::system_error&) {
        // No threads to be had: the cards are read on this one.
      }
    }
  }
  for (int32_t k = 1; k <= NSUB; ++k) {
    // Fill S where the rows of the kind lie.
    if (external) {
      (*source)(M, NSTIM, k);
    } else {
      records::read_reals(ctx.in, *data_format, rows, static_cast<std::ptrdiff_t>(n),
                          [k, first](size_t r) { return row_name(k, first + static_cast<int32_t>(r)); }, threads);
    }

    // Complete to a symmetric matrix from the lower triangle.
    for (int32_t i = 2; i <= NSTIM; ++i)
      for (int32_t j = 1; j <= i - 1; ++j) {
        if (reversed) at(M, NSTIM, i, j) = -at(M, NSTIM, i, j);
        at(M, NSTIM, j, i) = at(M, NSTIM, i, j);
      }

    // The dissimilarities as read, for the distance-based fit.
    if (ctx.result && IRDATA != 4 && IRDATA != 5) {
      if (k == 1) ctx.dissimilarities.assign(static_cast<size_t>(NSUB) * (n * (n - (n > 0)) / 2), 0.0f);
      size_t q = static_cast<size_t>(k - 1) * (n * (n - (n > 0)) / 2);
      for (int32_t i = 2; i <= NSTIM; ++i)
        for (int32_t j = 1; j <= i - 1; ++j) ctx.dissimilarities[q++] = at(M, NSTIM, i, j);
    } else if (k == 1) {
      ctx.dissimilarities.clear();
    }

    if (IRDATA == 4) {
      for (int32_t i = 1; i <= NSTIM; ++i) at(M, NSTIM, i, i) = 1.0f;
    } else if (IRDATA != 5) {
      const float ss = NSTIM >= 1 ? center(M, NSTIM, IRDATA == 3 ? 0 : 1) : 0.0f;
      if (!scalable(ss)) {
        report_stop(ctx, ss == 0.0f ? all_zero : too_large, {k});
      }
      scale(M, NSTIM, ss);
      if (punch)
        for (int32_t i = 1; i <= NSTIM; ++i) punch_row(ctx, M, NSTIM, k, i);
    }

    // Packed lower triangle with diagonal, subject index fastest.
    for (int32_t i = 1; i <= NSTIM; ++i)
      for (int32_t j = 1; j <= i; ++j)
        Y[data_index(i, j, k, NSUB)] = at(M, NSTIM, i, j);
  }
}

}  // namespace

void RDDATA(RunContext& ctx, std::span<float> Y, int32_t NSUB, int32_t NSTIM, int32_t NTRI,
            int32_t IRDATA, std::span<float> S, int32_t IPUNCH) {
  static const Format header = Format::fixed("('(6X,8F8.4)     SCALAR PRODUCT MATRICES')");
  static const Format improper =
      Format::fixed("('***  FORMAT FOR INPUT DATA IS IMPROPER - MUST BE E OR F FORMAT')");
  static const Format no_umatrx =
      Format::fixed("('0***  DATA FORMAT MY CALLS FOR A MATRIX ROUTINE UMATRX - NONE IN THIS PROGRAM')");

  assert(IRDATA >= 0);
  const size_t n = NSTIM > 0 ? static_cast<size_t>(NSTIM) : 0;
  assert(S.size() >= n * n);
  assert(Y.size() >= static_cast<size_t>(NSUB > 0 ? NSUB : 0) * static_cast<size_t>(NTRI > 0 ? NTRI : 0));
  (void)NTRI;
  (void)n;
  const bool punch = IPUNCH % 2 > 0;

  if (punch) records::write(ctx.pch, header, {});

  // The format card, one character per column.
  const std::string card = records::read_card_words(ctx.in, "the data format card");
  const bool external = card[0] == 'M' && card[1] == 'Y';
  Format data_format;
  if (external) {
    if (!ctx.UMATRX) {
      report_stop(ctx, no_umatrx, {});
    }
  } else {
    if (!format_card_proper(card)) {
      report_stop(ctx, improper, {});
    }
    data_format = Format::from_card(card, ctx.in.card_number(), "the data format card");
  }
  store_data(ctx, Y, NSUB, NSTIM, IRDATA, S, punch, external ? nullptr : &data_format,
             external ? &ctx.UMATRX : nullptr);
}

void store_given_data(RunContext& ctx, std::span<float> Y, int32_t NSUB, int32_t NSTIM, int32_t IRDATA,
                      std::span<float> S, int32_t IPUNCH, const MatrixSource& source) {
  static const Format header = Format::fixed("('(6X,8F8.4)     SCALAR PRODUCT MATRICES')");
  assert(IRDATA >= 0);
  assert(S.size() >= static_cast<size_t>(NSTIM > 0 ? NSTIM : 0) * static_cast<size_t>(NSTIM > 0 ? NSTIM : 0));
  const bool punch = IPUNCH % 2 > 0;
  if (punch) records::write(ctx.pch, header, {});
  store_data(ctx, Y, NSUB, NSTIM, IRDATA, S, punch, nullptr, &source);
}

// The start from the deck: its own format card, then one read per
// dimension, each beginning on a new card.
void read_start(RunContext& ctx, std::span<float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM) {
  static const Format card_format = Format::fixed("(80A1)");
  std::array<char, 80> FMTCRD;
  FMTCRD.fill(' ');
  std::vector<records::Target> cells;
  cells.reserve(FMTCRD.size());
  for (char& c : FMTCRD) cells.emplace_back(&c);
  records::read(ctx.in, card_format, cells, "the starting configuration format card");
  const Format user = Format::from_card(std::string_view(FMTCRD.data(), FMTCRD.size()), ctx.in.card_number(),
                                        "the starting configuration format card");
  std::vector<records::Target> coords;
  coords.reserve(NSTIM > 0 ? NSTIM : 0);
  for (int32_t t = 1; t <= DIM; ++t) {
    coords.clear();
    for (int32_t i = 1; i <= NSTIM; ++i) coords.emplace_back(&A[config_index(i, t, 2, DIM, NMAX)]);
    records::read(ctx.in, user, coords, "the starting configuration, dimension " + std::to_string(t));
  }
}

}  // namespace talvoren
