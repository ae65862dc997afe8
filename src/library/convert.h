// The library subsystem: the public entry points of include/talvoren and the
// copy of the run's recorded result into the public result types.
//
// The public header keeps a copy of the result model of its own, so that a
// program using the library sees no internal header and the core's record
// may grow without changing the public interface. to_public() is the one
// place where the two meet.
#pragma once

#include "result/result.h"
#include "talvoren/talvoren.h"

namespace talvoren::library {

// The public form of a recorded run. An Unfinished outcome becomes Fatal.
RunResult to_public(result::RunResult&& r);

}  // namespace talvoren::library
