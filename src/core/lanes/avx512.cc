// The fitting's vector-lane kernels for processors with AVX-512F.
#define TALVOREN_LANES_NS avx512_isa
#define TALVOREN_LANES_NAME "avx512"
#include "core/lanes/kernels.inc"

namespace talvoren::lanes {
const Kernels& avx512() { return avx512_isa::table(); }
}  // namespace talvoren::lanes
