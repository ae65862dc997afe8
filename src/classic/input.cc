// What the input phase writes before the first pass's start: the
// scalar-product punch, the data's report message, the sums of squares.
#include <vector>

#include "classic/classic.h"

namespace talvoren {
namespace {

using records::Format;
using records::Value;

// Subject k's row i of scalar products, on the punch file.
void punch_row(records::Unit& pch, std::span<const float> Y, int32_t NSUB, int32_t k, int32_t i) {
  // F14.4 on the later cards spans the six columns of 2I3 plus one F8.4, so value 9 stands under
  // value 1.
  static const Format row = Format::fixed("(2I3,8F8.4/(F14.4,7F8.4))");
  std::vector<Value> items;
  items.reserve(static_cast<size_t>(i) + 2);
  items.emplace_back(k);
  items.emplace_back(i);
  // Stops at the diagonal: row 3 punches (3,1), (3,2) and (3,3).
  for (int32_t j = 1; j <= i; ++j) items.emplace_back(Y[data_index(i, j, k, NSUB)]);
  records::write(pch, row, items);
}

}  // namespace

void print_sums_of_squares(ReportUnits& u, const core::DataScale& scale, int32_t NSUB, int32_t IRDATA) {
  static const Format heading = Format::fixed("('0SUM OF SQUARES OF UNNORMALIZED CORR. OR COVAR. MATRICES')");
  static const Format line = Format::fixed("(' ',I3,10F7.2)");
  // Tested before IRDATA, so a stop ends the run even when a negative IRDATA would leave the table
  // out.
  if (scale.stop) stop_run(u, *scale.stop);
  if (IRDATA < 0) return;
  records::write(u.out, heading, {});
  std::vector<Value> items;
  items.reserve(11);
  for (int32_t i = 1; i <= NSUB; i += 10) {
    items.clear();
    items.emplace_back(i);
    for (int32_t k = i; k <= NSUB && k <= i + 9; ++k) items.emplace_back(scale.subject_ss[static_cast<size_t>(k - 1)]);
    records::write(u.out, line, items);
  }
}

void punch_input(records::Unit& pch, const ProblemInput& in, std::span<const float> Y, const ParameterBlock& p) {
  static const Format header = Format::fixed("('(6X,8F8.4)     SCALAR PRODUCT MATRICES')");
  if (!in.read || !in.punch) return;
  records::write(pch, header, {});
  // Without converted data the header card goes out alone.
  if (in.converted)
    for (int32_t k = 1; k <= in.subjects; ++k)
      for (int32_t i = 1; i <= p.NSIZE[1]; ++i) punch_row(pch, Y, p.NSIZE[0], k, i);
}

void print_input(ReportUnits& u, const ProblemInput& in, std::span<const float> Y, const ParameterBlock& p,
                 const ProblemStop* stop) {
  if (!in.read) return;
  // Comes before the stop below, so the cards are punched even when the data stopped the problem.
  punch_input(u.pch, in, Y, p);
  if (in.stop) {
    // A stop in the input must come with the outcome's stop, which supplies both the report
    // records and the message thrown.
    if (!stop) throw InternalError("the data stopped the problem, and its outcome holds no stop");
    for (const std::string& record : stop->records) u.out.put(record);
    throw RunStop{stop->message};
  }
  if (in.scale) print_sums_of_squares(u, *in.scale, p.NSIZE[0], p.IRDATA);
}

}  // namespace talvoren
