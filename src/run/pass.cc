// The analysis pass driver: one problem, one pass per number of dimensions.
#include "fit/fit.h"
#include "input/input.h"
#include "plot/plot.h"
#include "report/report.h"
#include "run/run.h"
#include "trust/trust.h"

namespace talvoren {
namespace {

using records::Format;
using records::Value;

void page_header(RunContext& ctx, int32_t DIM, int32_t LATER, const std::string& TITLE) {
  static const Format eject = Format::fixed("('1')");
  static const Format name = Format::fixed("('0',23X,'SYMMETRIC MORVATH')");
  static const Format title = Format::fixed("('0',80A1)");
  static const Format stars = Format::fixed("('0',50('*'))");
  static const Format parameters = Format::fixed("(' PARAMETERS')");
  static const Format heads = Format::fixed("('  DIM  IRDATA  ITMAX IPUNCH  IPLOT    IRN')");
  static const Format values = Format::fixed("(' ',I3,4I7,2X,I7)");
  static const Format sizes = Format::fixed("(' NO. OF MATRICES =',I4,'  NO. OF STIM. =',I4)");

  const ParameterBlock& p = ctx.par;
  if (LATER == 1) records::write(ctx.out, eject, {});
  records::write(ctx.out, name, {});
  records::write(ctx.out, title, records::word_values(TITLE));
  records::write(ctx.out, stars, {});
  records::write(ctx.out, parameters, {});
  records::write(ctx.out, heads, {});
  records::write(ctx.out, values, {DIM, p.IRDATA, p.ITMAX, p.IPUNCH, p.IPLOT, p.IRN});
  records::write(ctx.out, sizes, {p.NSIZE[0], p.NSIZE[1]});
  records::write(ctx.out, stars, {});
}

}  // namespace

void DRPDIM(std::span<float> A, int32_t NMAX, int32_t DIM) {
  const int32_t r = DIM;
  for (int32_t j = 1; j <= r; ++j)
    for (int32_t i = 1; i <= NMAX; ++i)
      A[config_index(i, j, 2, r, NMAX)] = A[config_index(i, j, 2, r + 1, NMAX)];
}

void PASDRV(RunContext& ctx, std::span<float> Y, std::span<float> A, std::span<float> AA) {
  ParameterBlock& p = ctx.par;

  trust::check_problem(ctx);
  const std::string TITLE = records::read_card_words(ctx.in, "the title card");
  if (result::ProblemResult* rec = result::current_problem(ctx.result)) rec->title = TITLE;

  p.NSIZE[2] = p.NSIZE[1];
  const int32_t NSUB = p.NSIZE[0], NSTIM = p.NSIZE[1];
  const int32_t NWAYS = 3, NDIST = 2;
  const int32_t NTRI = (NSTIM + 1) * NSTIM / 2;
  int32_t LATER = 0;

  for (int32_t k = p.MINDIM; k <= p.MAXDIM; ++k) {
    const int32_t DIM = p.MAXDIM + p.MINDIM - k;
    const int32_t ITZERO = p.ITMAX == 0 ? 1 : 0;
    if (result::ProblemResult* rec = result::current_problem(ctx.result)) rec->passes.emplace_back().DIM = DIM;
    const int32_t IRDATA = p.IRDATA < 0 ? -p.IRDATA : p.IRDATA;
    // The fit of the pass and its report, on the context and pieces given.
    const auto fit = [&](RunContext& c, std::span<float> y, std::span<float> a, std::span<float> aa) {
      ParameterBlock& q = c.par;
      float VAF = 0.0f;
      ALSFIT(c, y, NSUB, NSTIM, NTRI, a, q.NMAX, DIM, q.NSIZE, q.IRDATA, ITZERO, q.ITMAX, q.CRIT, q.IRN, LATER,
             VAF, aa, q.IPUNCH);
      NRMSOL(c, a, aa, q.NMAX, DIM, NSUB, NSTIM, NDIST, VAF, q.IPUNCH);
      SUBCOR(c, a, q.NMAX, DIM, NWAYS, y, NSUB, NSTIM, NTRI);
      if (q.IPLOT >= 0) PLTALL(c, a, q.NMAX, DIM, TITLE, q.NSIZE);
    };
    if (LATER == 0 && ctx.trust.starts > 1) {
      trust::first_pass(ctx, Y, A, AA,
                        {[&](RunContext& c) { page_header(c, DIM, LATER, TITLE); },
                         [&](RunContext& c) {
                           RDDATA(c, Y, NSUB, NSTIM, NTRI, IRDATA, A, c.par.IPUNCH);
                           ctx.dissimilarities = std::move(c.dissimilarities);
                         },
                         fit});
    } else {
      page_header(ctx, DIM, LATER, TITLE);
      if (LATER == 1)
        DRPDIM(A, p.NMAX, DIM);
      else
        RDDATA(ctx, Y, NSUB, NSTIM, NTRI, IRDATA, A, p.IPUNCH);
      fit(ctx, Y, A, AA);
    }
    trust::after_pass(ctx, Y);
    distance_after_pass(ctx, Y);
    LATER = 1;
  }
}

}  // namespace talvoren
