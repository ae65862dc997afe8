// The page's linked views: the data block and the script that read it.
//
// Private to src/html. The page stays complete without them: every figure
// and table is drawn statically by page.cc; the script only adds a panel of
// controls (find by name, pass, subject, planes, a rotatable 3-D view) and
// highlights by setting classes on elements the page already carries
// data-stimulus / data-subject / data-cell attributes on.
#pragma once

#include <cstdint>
#include <string>

#include "result/result.h"

namespace talvoren::html::detail {

// The colour of a pass (by DIM) and of the k-th group (from 0), as the
// static figures use them.
using PassColour = const char* (*)(int32_t);
using GroupColour = const char* (*)(size_t);

// The data block's JSON (plain ASCII, no '<', '>' or '&'): the names of
// the stimuli and subjects, the subjects' groups and colours, and for every
// pass with two or more dimensions its coordinates, weights, private
// spaces and property directions, every number as the result holds it
// (the shortest text that reads back to the same float or double; null
// where not finite).
std::string explorer_data(const result::RunResult& run, PassColour pass_colour, GroupColour group_colour);

// The script (plain ES5-level JavaScript, no module, no network) and the
// style sheet of its panel and highlights.
extern const char* const kExplorerScript;
extern const char* const kExplorerStyle;

}  // namespace talvoren::html::detail
