// The printer plot: axes, labels, rulers and the 53 plot lines.
#include <cmath>
#include <stdexcept>
#include <vector>

#include "classic/classic.h"

namespace talvoren {
namespace {

using records::Format;
using records::Value;

constexpr int32_t NLINES = 53;

// The state of one PLOT call.
struct PlotState {
  std::array<char, 101> LINE = blank_line();  // plot columns of the line in hand
  SerchState serch;

  static constexpr std::array<char, 101> blank_line() {
    std::array<char, 101> l{};
    for (char& c : l) c = ' ';
    return l;
  }
};
// Plot columns (lines) left free with n x (y) intervals, n = 1..10.
constexpr std::array<int32_t, 10> XTRIM{0, 0, 0, 0, 0, 4, 2, 4, 1, 0};
constexpr std::array<int32_t, 10> YTRIM{0, 0, 0, 0, 2, 4, 3, 4, 7, 2};

// The x label line and the ruler of one x layout. Every label has its
// decimal point in the column of its tick; the rulers have "." at the ticks.
struct Layout {
  Format labels;
  Format ruler;
};

const Layout& layout(int32_t NXINT) {
  static const std::array<Layout, 7> layouts{{
      {Format::fixed("('0',F20.4,4F25.4)"),
       Format::fixed("(' ',14X,'*.************************.************************."
                     "************************.************************.*')")},
      {Format::fixed("('0',6F20.4)"),
       Format::fixed("(' ',14X,'*.*******************.*******************.*******************."
                     "*******************.*******************.*')")},
      {Format::fixed("('0',6X,7F16.4)"),
       Format::fixed("(' ',14X,'***.***************.***************.***************."
                     "***************.***************.***************.***')")},
      {Format::fixed("('0',7X,8F14.4)"),
       Format::fixed("(' ',14X,'**.*************.*************.*************.*************."
                     "*************.*************.*************.**')")},
      {Format::fixed("('0',10X,9F12.4)"),
       Format::fixed("(' ',14X,'***.***********.***********.***********.***********."
                     "***********.***********.***********.***********.***')")},
      {Format::fixed("('0',8X,10F11.3)"),
       Format::fixed("(' ',14X,'*.**********.**********.**********.**********.**********."
                     "**********.**********.**********.**********.**')")},
      {Format::fixed("('0',9X,11F10.3)"),
       Format::fixed("(' ',14X,'*.*********.*********.*********.*********.*********."
                     "*********.*********.*********.*********.*********.*')")},
  }};
  return layouts[static_cast<size_t>(NXINT < 4 ? 0 : NXINT - 4)];
}

[[noreturn]] void error_exit(ReportUnits& ctx) { stop_run(ctx, core::Stop{core::Stop::Kind::PlotUnscalable, 0}); }

// Scale of one axis (core::plot_axis: the same scale decides which pages
// the core's point-order step searches).
//
// On entry: lo, hi the ends of the range (hi - lo > 0 for a range).
// On exit: true with lo, hi rounded, D the step and n the number of
//   intervals (1 to 10); false when the range is empty (hi - lo not above 0,
//   or no interval left after rounding), lo and hi then as they were.
// Failures: a range that is not finite, or more than 10 intervals after the
//   retry, takes the error exit.
bool scale_axis(ReportUnits& ctx, float& lo, float& hi, float& D, int32_t& n) {
  const core::PlotAxis axis = core::plot_axis(lo, hi);
  if (axis.scale == core::PlotAxis::Scale::Unscalable) error_exit(ctx);
  if (axis.scale == core::PlotAxis::Scale::Empty) return false;
  lo = axis.lo, hi = axis.hi, D = axis.step, n = axis.intervals;
  return true;
}

void range_empty(ReportUnits& ctx, std::string_view axis) {
  static const Format empty = Format::fixed("('0PLOT LEFT OUT - THE ',A1,' RANGE IS EMPTY.')");
  records::write(ctx.out, empty, {axis});
}

// The plot columns go out as one text of 101 characters: the same columns
// as 101 A1 items, at a hundredth of the editing.
void write_line(ReportUnits& ctx, const Format& f, const std::array<char, 101>& LINE, const float* label) {
  const std::string_view line(LINE.data(), LINE.size());
  if (label)
    records::write(ctx.out, f, {*label, line, *label});
  else
    records::write(ctx.out, f, {line});
}

}  // namespace

char point_symbol(int32_t i) {
  if (i >= 1 && i <= static_cast<int32_t>(SYMB.size())) return SYMB[static_cast<size_t>(i - 1)];
  const int32_t r = (i - 1) % 35;
  return SYMB[static_cast<size_t>(r < 0 ? r + 35 : r)];
}

void PLACE(std::array<char, 101>& LINE, int32_t I, float XMAX, float XMIN, int32_t MODE, float XSCALE,
           std::span<const float> XV, int32_t K, int32_t XOFF) {
  const float v = XV[static_cast<size_t>(I - 1)];
  if (!(v <= XMAX && v >= XMIN)) return;
  const float cell = std::trunc((v - XMIN) / XSCALE + static_cast<float>(XOFF) + 1.5f);
  if (!(cell >= 1.0f && cell <= 101.0f)) return;
  char& c = LINE[static_cast<size_t>(cell) - 1];
  if (MODE == 2 || MODE == -2 || MODE == 3 || MODE == -3)
    c = point_symbol(I);
  else if (c != SYMB[1])
    c = point_symbol(K);
}

// PLOT
//
// Purpose: draws the points IFIRST..ILAST of NSER series against XV as a
//   character plot of 53 lines by 101 columns, axes chosen from the ranges.
// Arrays: XV(IFIRST..ILAST); YV(LDY, NSER), point i of series k at
//   YV[(k-1)*LDY + i-1], marked and unmarked through SERCH.
// On entry: XMAX..XMIN, YMAX..YMIN the ranges asked for (equal ends: from
//   the data). MODE as in the header.
// On exit: the plot is on the report, the y values are back up to the
//   rounding of their marks.
// Failures: the error exit (axis beyond 10 intervals after its retry, 1 to 3
//   x intervals, a range not finite); an empty range gives one message
//   record in place of the plot.
void PLOT(ReportUnits& ctx, std::span<const float> XV, std::span<float> YV, float XMAX, float YMAX, float XMIN,
          float YMIN, int32_t NPT, int32_t NSER, int32_t MODE, int32_t LDY, int32_t IFIRST) {
  static const Format labelled = Format::fixed("(1X,F12.4,2X,'.',A101,'.',F13.4)");
  static const Format plain = Format::fixed("(' ',14X,'*',A101,'*')");

  if (NSER < 1 || NSER > 2) throw std::logic_error("PLOT: NSER must be 1 or 2");
  const int32_t ILAST = IFIRST + NPT - 1;
  if (NPT > 0 &&
      (IFIRST < 1 || static_cast<size_t>(ILAST) > XV.size() || LDY < 0 ||
       static_cast<size_t>(NSER - 1) * static_cast<size_t>(LDY) + static_cast<size_t>(ILAST) > YV.size()))
    throw std::logic_error("PLOT: the points IFIRST..ILAST lie outside XV or YV");

  const bool one_line = MODE == 3 || MODE == -3;
  PlotState state;
  std::array<char, 101>& LINE = state.LINE;
  const int32_t NTOT = NPT > 0 ? NSER * NPT : 0;
  auto column = [&](int32_t k) {
    return NPT > 0 ? YV.subspan(static_cast<size_t>(k - 1) * static_cast<size_t>(LDY)) : YV;
  };
  auto y = [&](int32_t k, int32_t i) { return column(k)[static_cast<size_t>(i - 1)]; };

  // Start.
  float xmax = XMAX, ymax = YMAX, xmin = XMIN, ymin = YMIN;
  int32_t k = 1;
  int32_t ndone = 0;

  // Ranges. The point in hand is (hand_i, hand_v) of series k; the other
  // series' next point is pending.
  bool search = true;
  if (xmax - xmin == 0.0f) {
    xmax = -BIG;
    xmin = BIG;
    for (int32_t i = IFIRST; i <= ILAST; ++i) {
      const float v = XV[static_cast<size_t>(i - 1)];
      if (v >= xmax) xmax = v;
      if (v <= xmin) xmin = v;
    }
    if (one_line) search = false;
  }
  int32_t hand_i = IFIRST, pend_i = IFIRST;
  float hand_v = -BIG, pend_v = -BIG;
  if (search) {
    std::array<int32_t, 2> top{IFIRST, IFIRST}, bottom{IFIRST, IFIRST};
    for (int32_t s = 1; s <= NSER; ++s) {
      int32_t INEXT = IFIRST, KODE = 1;
      SERCH(ctx.out, state.serch, column(s), ILAST, INEXT, KODE, s, IFIRST);
      top[s - 1] = INEXT;
      if (KODE >= IFIRST && KODE <= ILAST) bottom[s - 1] = KODE;
    }
    // Without points there is no value to read: the ranges stay as asked.
    if (NPT > 0) {
      const float t1 = y(1, top[0]), b1 = y(1, bottom[0]);
      if (NSER == 1) {
        hand_i = top[0];
        hand_v = t1;
        if (ymax - ymin == 0.0f) {
          ymax = t1;
          ymin = b1;
        }
      } else {
        const float t2 = y(2, top[1]), b2 = y(2, bottom[1]);
        ymax = t1 >= t2 ? t1 : t2;
        ymin = b1 <= b2 ? b1 : b2;
        if (t1 == ymax) {
          hand_i = top[0], hand_v = t1, pend_i = top[1], pend_v = t2;
        } else {
          k = 2;
          hand_i = top[1], hand_v = t2, pend_i = top[0], pend_v = t1;
        }
      }
    }
  }

  // X axis.
  float XSTEP = 0.0f;
  int32_t NXINT = 0;
  if (!scale_axis(ctx, xmin, xmax, XSTEP, NXINT)) {
    range_empty(ctx, "X");
    return;
  }
  const int32_t xtrim = XTRIM[static_cast<size_t>(NXINT - 1)];
  const float XSCALE = (xmax - xmin) / static_cast<float>(100 - xtrim);
  const int32_t XOFF = static_cast<int32_t>(std::trunc(static_cast<float>(xtrim) / 2.0f + 0.1f));
  std::vector<Value> XLAB;
  XLAB.reserve(static_cast<size_t>(NXINT) + 1);
  float lab = xmin;
  XLAB.emplace_back(lab);
  for (int32_t j = 1; j <= NXINT; ++j) {
    lab = lab + XSTEP;
    XLAB.emplace_back(lab);
  }
  int32_t XZERO = 0;
  if (MODE >= 0 && xmin < 0.0f && xmax > 0.0f)
    XZERO = static_cast<int32_t>(std::trunc(-xmin / XSCALE + 1.5f)) + XOFF;

  // Y axis.
  float YSTEP = 0.0f, YSCALE = 0.0f, YLAB = 0.0f;
  int32_t NYINT = 0, LPI = 27, counter = 1, YZERO = 0;
  if (MODE != 3) {
    if (!scale_axis(ctx, ymin, ymax, YSTEP, NYINT)) {
      range_empty(ctx, "Y");
      return;
    }
    YSCALE = (ymax - ymin) / static_cast<float>(52 - YTRIM[static_cast<size_t>(NYINT - 1)]);
    LPI = 52 / NYINT;
    YLAB = ymax;
    counter = LPI;
    if (MODE >= 0 && ymax > 0.0f && ymin < 0.0f) YZERO = static_cast<int32_t>(std::trunc(ymax / YSCALE + 1.5f));
  }

  if (NXINT >= 1 && NXINT <= 3) error_exit(ctx);
  const Layout& lay = layout(NXINT);

  // Upper axis.
  records::write(ctx.out, lay.labels, XLAB);
  records::write(ctx.out, lay.ruler, {});

  auto next_point = [&]() {
    int32_t INEXT = -1, KODE = 0;
    SERCH(ctx.out, state.serch, column(k), ILAST, INEXT, KODE, k, IFIRST);
    if (NSER == 1) {
      if (INEXT > 0) hand_i = INEXT, hand_v = y(k, INEXT);
      return;
    }
    if (INEXT < 0) {
      k = 3 - k;
      hand_i = pend_i, hand_v = pend_v;
      pend_v = -BIG;
      return;
    }
    const float v = y(k, INEXT);
    if (v < pend_v) {
      k = 3 - k;
      hand_i = pend_i, hand_v = pend_v;
      pend_i = INEXT, pend_v = v;
    } else {
      hand_i = INEXT, hand_v = v;
    }
  };

  // Plot lines.
  for (int32_t L = 1; L <= NLINES; ++L) {
    if (one_line) {
      if (L == 27) {
        for (int32_t i = IFIRST; i <= ILAST; ++i) PLACE(LINE, i, xmax, xmin, MODE, XSCALE, XV, k, XOFF);
        ndone = NTOT;
      }
    } else {
      while (ndone < NTOT) {
        const float v = hand_v;
        if (v <= ymax && v >= ymin) {
          const float line = std::trunc((ymax - v) / YSCALE + 1.50001f);
          if (line > static_cast<float>(L)) break;
          PLACE(LINE, hand_i, xmax, xmin, MODE, XSCALE, XV, k, XOFF);
        }
        ++ndone;
        next_point();
      }
    }

    // Zero column and zero line fill only blank cells.
    if (MODE >= 0 && !one_line) {
      if (XZERO > 0 && XZERO <= 101 && LINE[static_cast<size_t>(XZERO - 1)] == ' ')
        LINE[static_cast<size_t>(XZERO - 1)] = 'I';
      if (L == YZERO)
        for (char& c : LINE)
          if (c == ' ') c = '-';
    }

    if (counter == LPI) {
      write_line(ctx, labelled, LINE, &YLAB);
      YLAB = YLAB - YSTEP;
      counter = 0;
    } else {
      write_line(ctx, plain, LINE, nullptr);
    }
    counter += 1;
    LINE = PlotState::blank_line();
  }

  // Lower axis.
  records::write(ctx.out, lay.ruler, {});
  records::write(ctx.out, lay.labels, XLAB);
}

}  // namespace talvoren
