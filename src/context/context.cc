// The report message of a stop of the core, which ends the printing.
#include <string>

#include "context/context.h"

namespace talvoren {

void stop_run(ReportUnits& units, const core::Stop& stop) {
  units.out.put("0" + stop.line());
  throw RunStop{stop.message()};
}

}  // namespace talvoren
