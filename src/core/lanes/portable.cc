// The fitting's vector-lane kernels for every x86-64 or other processor.
#define TALVOREN_LANES_NS portable_isa
#define TALVOREN_LANES_NAME "portable"
#include "core/lanes/kernels.inc"

namespace talvoren::lanes {
const Kernels& portable() { return portable_isa::table(); }
}  // namespace talvoren::lanes
