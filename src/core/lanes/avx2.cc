// The fitting's vector-lane kernels for processors with AVX2.
#define TALVOREN_LANES_NS avx2_isa
#define TALVOREN_LANES_NAME "avx2"
#include "core/lanes/kernels.inc"

namespace talvoren::lanes {
const Kernels& avx2() { return avx2_isa::table(); }
}  // namespace talvoren::lanes
