// SUBCOR: the report of the correlation of every subject's fitted and data
// scalar products (core::subject_correlations).
#include <optional>
#include <vector>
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
void SUBCOR(RunContext& ctx, std::span<const float> A, int32_t NMAX, int32_t DIM, std::span<const float> Y,
            int32_t NSUB, int32_t NSTIM) {
  constexpr int32_t NWAYS = 2;  // the blocks read: weights and stimuli
  const int32_t NTRI = NSTIM > 0 ? NSTIM * (NSTIM + 1) / 2 : 0;
  static const records::Format heading =
      records::Format::fixed("('0','CORRELATION BETWEEN COMPUTED SCORES AND SCALAR PROD. FOR SUBJECTS')");
  static const records::Format gap = records::Format::fixed("('0')");
  static const records::Format value = records::Format::fixed("(I4,3X,F10.6)");
  static const records::Format undefined = records::Format::fixed("(I4,3X,' UNDEFINED')");

  const int32_t r = DIM < 0 ? 0 : DIM;
  if (r > 10) throw std::logic_error("SUBCOR: DIM " + std::to_string(DIM) + " exceeds 10");
  if (NSUB > NMAX || NSTIM > NMAX)
    throw std::logic_error("SUBCOR: sizes do not agree");
  const size_t column = NMAX < 0 ? 0 : static_cast<size_t>(NMAX);
  if (A.size() < column * static_cast<size_t>(r) * static_cast<size_t>(NWAYS) ||
      Y.size() < static_cast<size_t>(NSUB < 0 ? 0 : NSUB) * static_cast<size_t>(NTRI < 0 ? 0 : NTRI))
    throw std::logic_error("SUBCOR: A or Y is too small for its sizes");

  records::write(ctx.out, heading, {});
  records::write(ctx.out, gap, {});
  result::PassResult* const rec = result::current_pass(ctx.result);
  // Past the classic work array, the problem's sums are accurate.
  const bool accurate = !core::classic_arithmetic(ctx.par.NSIZE[0], ctx.par.NSIZE[1], ctx.par.MAXDIM);
  const std::vector<std::optional<float>> R =
      core::subject_correlations(A, NMAX, r, Y, NSUB, NSTIM, ctx.threads, core::kCorrelationTermsPerThread, accurate);
  for (int32_t i = 1; i <= NSUB; ++i) {
    const std::optional<float>& c = R[static_cast<size_t>(i - 1)];
    if (c)
      records::write(ctx.out, value, {i, *c});
    else
      records::write(ctx.out, undefined, {i});
    if (rec) rec->subject_correlations.push_back(c);
  }
}

}  // namespace talvoren
