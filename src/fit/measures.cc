// The sums of squares of correlation or covariance data as the classic
// program reports them.
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "fit/fit.h"
#include "input/input.h"

namespace talvoren {
namespace {

using records::Format;
using records::Value;

}  // namespace

// SSQDAT
//   Purpose: FSS for correlation or covariance data (core::scale_data); its
//   table printed when IRDATA > 0.
//   Arrays:  Y(NSUB * NTRI), packed triangles, subject fastest; AA(NSUB)
//            receives SUBSS.
//   Failure: a non-finite SUBSS, or a zero one when normalizing: a report
//   message and the stop.
void SSQDAT(RunContext& ctx, std::span<float> Y, int32_t NSUB, int32_t NTRI, std::span<float> AA, int32_t NSTIM,
            float& FSS, int32_t IRDATA) {
  (void)NTRI;  // the triangle of NSTIM
  if (NSUB > 0 && AA.size() < static_cast<size_t>(NSUB)) throw std::logic_error("SSQDAT: AA too small");
  const core::DataScale scale = core::scale_data(Y, NSUB, NSTIM, IRDATA);
  std::copy(scale.subject_ss.begin(), scale.subject_ss.end(), AA.begin());
  FSS = scale.FSS;
  print_sums_of_squares(ctx, scale, NSUB, IRDATA);
}

}  // namespace talvoren
