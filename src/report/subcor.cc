// SUBCOR: the correlation of every subject's fitted and data scalar products.
#include <cmath>
#include <stdexcept>
#include <string>

#include "report/report.h"

namespace talvoren {

// Purpose: print, for every subject, the product-moment correlation between
//   the model's scalar products and the data over the full symmetric matrix.
// Arrays: A, NMAX x DIM x NWAYS (blocks 1 and 2 read); Y, NSUB x NTRI, the
//   packed lower triangles with the subject index fastest.
// On entry: A holds the normalized solution, Y the data scalar products.
// On exit: one report record per subject; A and Y unchanged.
// Failures: a subject with constant fitted or constant data values (zero
//   variance) gets "UNDEFINED" in place of its correlation.
void SUBCOR(RunContext& ctx, std::span<const float> A, int32_t NMAX, int32_t DIM, int32_t NWAYS,
            std::span<const float> Y, int32_t NSUB, int32_t NSTIM, int32_t NTRI) {
  static const records::Format heading =
      records::Format::fixed("('0','CORRELATION BETWEEN COMPUTED SCORES AND SCALAR PROD. FOR SUBJECTS')");
  static const records::Format gap = records::Format::fixed("('0')");
  static const records::Format value = records::Format::fixed("(I4,3X,F10.6)");
  static const records::Format undefined = records::Format::fixed("(I4,3X,' UNDEFINED')");

  const int32_t r = DIM < 0 ? 0 : DIM;
  if (r > 10) throw std::logic_error("SUBCOR: DIM " + std::to_string(DIM) + " exceeds 10");
  if (NSUB > NMAX || NSTIM > NMAX || NWAYS < 2 || NTRI != NSTIM * (NSTIM + 1) / 2)
    throw std::logic_error("SUBCOR: sizes do not agree");
  const size_t column = NMAX < 0 ? 0 : static_cast<size_t>(NMAX);
  if (A.size() < column * static_cast<size_t>(r) * static_cast<size_t>(NWAYS) ||
      Y.size() < static_cast<size_t>(NSUB < 0 ? 0 : NSUB) * static_cast<size_t>(NTRI < 0 ? 0 : NTRI))
    throw std::logic_error("SUBCOR: A or Y is too small for its sizes");

  auto w = [&](int32_t i, int32_t t) { return A[config_index(i, t, 1, r, NMAX)]; };
  auto x = [&](int32_t j, int32_t t) { return A[config_index(j, t, 2, r, NMAX)]; };

  records::write(ctx.out, heading, {});
  records::write(ctx.out, gap, {});
  result::PassResult* const rec = result::current_pass(ctx.result);
  const float N = static_cast<float>(NSTIM * NSTIM);
  for (int32_t i = 1; i <= NSUB; ++i) {
    float SF = 0.0f, SD = 0.0f, SFF = 0.0f, SDD = 0.0f, SFD = 0.0f;
    float first_f = 0.0f, first_e = 0.0f;
    bool constant_f = true, constant_e = true;
    for (int32_t j = 1; j <= NSTIM; ++j)
      for (int32_t k = 1; k <= j; ++k) {
        const float q = k != j ? 2.0f : 1.0f;
        float f = 0.0f;
        for (int32_t t = 1; t <= r; ++t) f = f + x(j, t) * x(k, t) * w(i, t);
        const float e = Y[data_index(j, k, i, NSUB)];
        if (j == 1) {  // the first product, (1, 1)
          first_f = f;
          first_e = e;
        }
        constant_f = constant_f && f == first_f;
        constant_e = constant_e && e == first_e;
        const float fe = f * e;
        const float ee = e * e;
        const float ff = f * f;
        SFD = SFD + q * fe;
        SDD = SDD + q * ee;
        SFF = SFF + q * ff;
        SD = SD + q * e;
        SF = SF + q * f;
      }
    // The correlation in double from the single-precision sums.
    const double n = N;
    const double num = n * SFD - static_cast<double>(SF) * SD;
    const double den = (n * SFF - static_cast<double>(SF) * SF) * (n * SDD - static_cast<double>(SD) * SD);
    bool defined = !constant_f && !constant_e && den > 0.0;
    float R = 0.0f;
    if (defined) R = static_cast<float>(num / std::sqrt(den));
    defined = defined && std::isfinite(R);
    if (defined)
      records::write(ctx.out, value, {i, R});
    else
      records::write(ctx.out, undefined, {i});
    if (rec) rec->subject_correlations.push_back(defined ? std::optional<float>(R) : std::nullopt);
  }
}

}  // namespace talvoren
