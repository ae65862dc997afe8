// The plot pages of a pass: every pair of dimensions of the weights space
// and of the stimulus space.
#include <cmath>
#include <stdexcept>
#include <vector>

#include "classic/classic.h"

namespace talvoren {

// ABSMAX
//
// Purpose: the largest absolute coordinate of a pair of columns.
// Arrays: X(1..N), Y(1..N); X(1) is read even when N is 0.
// On exit: AMAX = max(|X(1)|, |X(i)|, |Y(i)|, i = 1..N).
void ABSMAX(std::span<const float> X, std::span<const float> Y, float& AMAX, int32_t N) {
  AMAX = std::fabs(X[0]);
  for (size_t i = 0; i < static_cast<size_t>(N > 0 ? N : 0); ++i) {
    if (std::fabs(X[i]) > AMAX) AMAX = std::fabs(X[i]);
    if (std::fabs(Y[i]) > AMAX) AMAX = std::fabs(Y[i]);
  }
}

void PLTALL(ReportUnits& ctx, std::span<const float> A, int32_t NMAX, int32_t DIM, std::string_view TITLE,
            const std::array<int32_t, 3>& NSIZE) {
  if (DIM < 2) return;
  const size_t blocks = 2 * static_cast<size_t>(DIM) * static_cast<size_t>(NMAX > 0 ? NMAX : 0);
  if (A.size() < blocks) throw std::logic_error("PLTALL: A does not hold blocks 1 and 2 of DIM columns of NMAX rows");
  std::vector<float> W(A.begin(), A.begin() + static_cast<std::ptrdiff_t>(blocks));
  plot_pages(ctx, W, NMAX, DIM, TITLE, NSIZE);
}

void print_plots(ReportUnits& u, const result::Solution& s, int32_t NMAX, std::string_view TITLE,
                 const std::array<int32_t, 3>& NSIZE) {
  const int32_t DIM = s.weights.cols;
  if (DIM < 2) return;
  // Blocks 1 and 2 as the fitting lays them out; rows beyond a block's
  // points are never read.
  std::vector<float> W(2 * static_cast<size_t>(DIM) * static_cast<size_t>(NMAX > 0 ? NMAX : 0), 0.0f);
  for (int32_t t = 1; t <= DIM; ++t) {
    for (int32_t i = 1; i <= s.weights.rows; ++i) W[config_index(i, t, 1, DIM, NMAX)] = s.weights.at(i - 1, t - 1);
    for (int32_t j = 1; j <= s.stimuli.rows; ++j) W[config_index(j, t, 2, DIM, NMAX)] = s.stimuli.at(j - 1, t - 1);
  }
  plot_pages(u, W, NMAX, DIM, TITLE, NSIZE);
}

void plot_pages(ReportUnits& ctx, std::span<float> W, int32_t NMAX, int32_t DIM, std::string_view TITLE,
                const std::array<int32_t, 3>& NSIZE) {
  static const std::array<records::Format, 2> header{
      records::Format::fixed("('1WEIGHTS SPACE   DIMENSION',I2,' (Y-AXIS) VS. DIMENSION',I3,' (X-AXIS)')"),
      records::Format::fixed("('1STIMULUS SPACE   DIMENSION',I2,' (Y-AXIS) VS. DIMENSION',I3,' (X-AXIS)')"),
  };
  static const records::Format title = records::Format::fixed("(' ',29X,80A1)");

  if (DIM < 2) return;
  const size_t rows = static_cast<size_t>(NMAX);
  if (NMAX < 1 || W.size() < 2 * static_cast<size_t>(DIM) * rows || NSIZE[0] > NMAX || NSIZE[1] > NMAX)
    throw std::logic_error("plot_pages: W does not hold blocks 1 and 2 of DIM columns of NMAX rows");

  const std::vector<records::Value> title_chars = records::word_values(TITLE);

  for (int32_t k = 1; k <= 2; ++k) {
    const int32_t NPT = NSIZE[static_cast<size_t>(k - 1)];
    auto column = [&](int32_t j) { return W.subspan(config_index(1, j, k, DIM, NMAX), rows); };
    for (int32_t i = 2; i <= DIM; ++i) {
      for (int32_t j = 1; j <= i - 1; ++j) {
        const std::span<float> X = column(j), Y = column(i);
        float AMAX = 0.0f;
        ABSMAX(X, Y, AMAX, NPT);
        records::write(ctx.out, header[static_cast<size_t>(k - 1)], {i, j});
        records::write(ctx.out, title, title_chars);
        PLOT(ctx, X, Y, AMAX, AMAX, -AMAX, -AMAX, NPT, 1, 2, 66, 1);
      }
    }
  }
}

}  // namespace talvoren
