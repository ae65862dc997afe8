// SUBCOR's print: the correlation of every subject's fitted and data scalar
// products (core::subject_correlations), one line a subject.
#include <optional>
#include <vector>

#include "classic/classic.h"

namespace talvoren {

void print_subject_correlations(ReportUnits& u, const std::vector<std::optional<float>>& correlations) {
  static const records::Format heading =
      records::Format::fixed("('0','CORRELATION BETWEEN COMPUTED SCORES AND SCALAR PROD. FOR SUBJECTS')");
  static const records::Format gap = records::Format::fixed("('0')");
  static const records::Format value = records::Format::fixed("(I4,3X,F10.6)");
  static const records::Format undefined = records::Format::fixed("(I4,3X,' UNDEFINED')");
  records::write(u.out, heading, {});
  records::write(u.out, gap, {});
  int32_t i = 0;
  for (const std::optional<float>& c : correlations) {
    ++i;
    if (c)
      records::write(u.out, value, {i, *c});
    else
      records::write(u.out, undefined, {i});
  }
}

}  // namespace talvoren
