// The page header of every pass.
#include <string>

#include "classic/classic.h"

namespace talvoren {

using records::Format;

void page_header(ReportUnits& ctx, const ParameterBlock& p, int32_t DIM, int32_t LATER, const std::string& TITLE) {
  static const Format eject = Format::fixed("('1')");
  static const Format name = Format::fixed("('0',23X,'SYMMETRIC MORVATH')");
  static const Format title = Format::fixed("('0',80A1)");
  static const Format stars = Format::fixed("('0',50('*'))");
  static const Format parameters = Format::fixed("(' PARAMETERS')");
  static const Format heads = Format::fixed("('  DIM  IRDATA  ITMAX IPUNCH  IPLOT    IRN')");
  static const Format values = Format::fixed("(' ',I3,4I7,2X,I7)");
  static const Format sizes = Format::fixed("(' NO. OF MATRICES =',I4,'  NO. OF STIM. =',I4)");

  // The '1' in the first column starts a new page. With any other LATER the header follows what is
  // already printed, after the blank line that '0' gives.
  if (LATER == 1) records::write(ctx.out, eject, {});
  records::write(ctx.out, name, {});
  records::write(ctx.out, title, records::word_values(TITLE));
  records::write(ctx.out, stars, {});
  records::write(ctx.out, parameters, {});
  records::write(ctx.out, heads, {});
  // The order must match the names in heads. DIM is the argument of this pass, the other five
  // values come from the parameter block.
  records::write(ctx.out, values, {DIM, p.IRDATA, p.ITMAX, p.IPUNCH, p.IPLOT, p.IRN});
  // NSIZE[0] is the number of subjects, one matrix each, and NSIZE[1] the order of those matrices.
  records::write(ctx.out, sizes, {p.NSIZE[0], p.NSIZE[1]});
  records::write(ctx.out, stars, {});
}

}  // namespace talvoren
