// The page: document, tables and the SVG charts.

#include <algorithm>
#include <functional>
#include <charconv>
#include <cmath>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "html/html.h"
#include "html/interactive.h"
#include "options/options.h"
#include "writers/writers.h"

namespace talvoren::html {

namespace {

using result::FitMeasures;
using result::Matrix;
using result::PassResult;
using result::ProblemResult;
using result::RunResult;
using result::Termination;

// ---- Small text helpers.

// An SVG coordinate: one decimal is far finer than a pixel.
std::string px(double v) {
  // NaN and the infinities have no place in an SVG coordinate attribute, so they collapse to 0
  // before formatting. The element is still written, at the left or top edge, and the markup stays
  // well formed. Callers that want a point left out must filter it before they get here.
  if (!std::isfinite(v)) v = 0;
  // The largest double takes 309 digits before the point.
  char buf[400];
  // Scaling by ten, rounding and dividing back settles the value on a tenth, with halves going
  // away from zero: 12.34 becomes 12.3 and 0.25 becomes 0.3. The fixed format then prints exactly
  // one decimal and never an exponent.
  const auto r = std::to_chars(buf, buf + sizeof buf, std::round(v * 10) / 10, std::chars_format::fixed, 1);
  if (r.ec != std::errc()) return "0";
  std::string s(buf, r.ptr);
  // A value such as -0.04 rounds to negative zero and prints as "-0.0". The sign must go before
  // the next line cuts the ".0", or "-0" would be left over.
  if (s == "-0.0") s = "0.0";
  // Whole numbers lose their decimal, which shortens the page's many coordinates: "48.0" becomes
  // "48" and "0.0" becomes "0", while "12.3" is left alone.
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

// Takes 64 bits so that one helper serves the 32-bit counts of the results, which widen by
// themselves, and container sizes, which the callers cast.
std::string num(int64_t v) { return std::to_string(v); }

// A real at full precision: the shortest text that reads back to the same
// float, as in the other writers; the non-finite values by name.
std::string real_text(float v) {
  // The names are settled here, so format_real is reached with finite values only. The infinities
  // need their own test because a comparison with zero is what gives the sign.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return writers::format_real(v);
}

// A double of the trust results at full precision: the shortest text that
// reads back to the same double.
std::string double_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  // The shortest form of a double needs at most 24 characters, as in -1.7976931348623157e+308, so
  // the buffer cannot run out and the error code needs no test.
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string double_cell(double v) {
  // The extra class "bad" turns a non-finite value red through the style sheet. The value is
  // written in either case, so a failed computation shows in its cell and does not leave a gap.
  return std::string(std::isfinite(v) ? "<td class=\"num\">" : "<td class=\"num bad\">") + double_text(v) + "</td>";
}

// A value shown on a chart (not in a table): three decimals. The largest
// float takes 39 digits before the point.
std::string short_value(float v) {
  // A non-finite value goes through real_text, so charts and tables name it alike. Finite values
  // take the fixed format: 0.98765 shows as 0.988.
  if (!std::isfinite(v)) return real_text(v);
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::fixed, 3);
  return std::string(buf, r.ptr);
}

// Number of characters that escaped text shows, for the width of a label: a
// reference shows one, a tag none.
size_t shown_length(std::string_view s) {
  // Works on text that is already escaped. For example "A&amp;B" holds seven bytes but counts 3:
  // the letter, the reference and the letter. The chart code multiplies this count by an average
  // glyph width to reserve room for labels and legends.
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '<') {
      // A tag adds nothing, since the index jumps to its closing bracket and the loop steps past
      // it. If the bracket never comes, the count ends with what was seen so far.
      const size_t e = s.find('>', i);
      if (e == std::string_view::npos) break;
      i = e;
    } else if (c == '&') {
      // The whole reference up to the semicolon counts as one character. Jumping to the semicolon
      // keeps the letters of its name from being counted as well.
      const size_t e = s.find(';', i);
      if (e == std::string_view::npos) break;
      i = e;
      ++n;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      // In UTF-8 the bytes after the first of a character have the form 10xxxxxx. Skipping them
      // counts characters and not bytes, so a two-byte accented letter adds 1.
      ++n;
    }
  }
  return n;
}

std::string trim_right(std::string_view s) {
  // Strips spaces only, not tabs or line ends, and only on the right. Text made of nothing but
  // spaces gives an empty string, which the callers test to tell a blank title from a real one.
  const size_t e = s.find_last_not_of(' ');
  return e == std::string_view::npos ? std::string() : std::string(s.substr(0, e + 1));
}

// A cell holding a real at full precision.
std::string real_cell(float v) {
  return std::string(std::isfinite(v) ? "<td class=\"num\">" : "<td class=\"num bad\">") + real_text(v) + "</td>";
}

// Colours of the passes, by DIM, the same in every chart of the page.
const char* pass_colour(int32_t DIM) {
  // The strings are static, so the returned pointer may be stored in a Series, Mark or Group
  // without anyone owning it.
  static constexpr const char* palette[] = {"#2f6db5", "#e0832f", "#3c9a4f", "#c8423b", "#8a63b8",
                                            "#8c5a3c", "#d16aa8", "#6f6f6f", "#a6a431", "#2ba6b8"};
  // DIM counts from 1, so DIM 1 takes the first colour and DIM 11 comes round to it again. A DIM
  // below 1 also gets the first colour, which keeps the index inside the palette.
  const int32_t k = DIM >= 1 ? (DIM - 1) % 10 : 0;
  return palette[k];
}

std::string name_of(const std::vector<std::string>* names, int32_t i) {
  // Takes an index from 0 and gives the name, or the number counted from 1 when there is no list,
  // the list is too short or the name is empty: index 2 without a name gives "3". The text comes
  // back unescaped, and the callers escape it for the place where it goes.
  if (names && i >= 0 && static_cast<size_t>(i) < names->size() && !(*names)[static_cast<size_t>(i)].empty())
    return (*names)[static_cast<size_t>(i)];
  return std::to_string(i + 1);
}

bool have_names(const std::vector<std::string>* names) {
  // One non-empty name is enough. The captions use the answer to say "labelled by name" or
  // "labelled by number", so a list of empty strings must count as having none.
  if (!names) return false;
  return std::any_of(names->begin(), names->end(), [](const std::string& s) { return !s.empty(); });
}

std::string termination_text(const PassResult& p) {
  // The switch has no default, so a compiler can warn when a value is added to the enum.
  // NotReached leaves the switch and shares the "stopped" answer below it.
  switch (p.termination) {
    case Termination::Criterion: return "criterion";
    case Termination::IterationLimit: return "iteration limit";
    case Termination::NoIterations: return "no iterations";
    case Termination::NotReached: break;
  }
  return "stopped";
}

std::string dims_text(int32_t DIM) { return DIM == 1 ? "1 dimension" : std::to_string(DIM) + " dimensions"; }

// ---- Charts.

constexpr double kTick = 11;   // font size of tick labels, px
// Also sets the height of the label boxes handed to place_labels (this size plus 1) and the drop
// of the baseline inside them, so a change here moves the label layout too.
constexpr double kLabel = 11;  // font size of point labels, px

// The range and its marks, apart from any pixels; Frame turns values into positions. The range
// must have a width, because Frame divides by hi - lo. Tick labels and title are written into the
// SVG as they stand.
struct Axis {
  double lo = 0, hi = 1;
  std::vector<std::pair<double, std::string>> ticks;
  std::string title;  // escaped
};

Axis ticked(const Ticks& t, std::string title) {
  // The ends of the axis come from the ticks and not from the data, so the plot reaches the tick
  // range even where the data stop short of it.
  Axis a{t.lo(), t.hi(), {}, std::move(title)};
  for (double v : t.values()) a.ticks.emplace_back(v, t.label(v));
  return a;
}

// Ticks of an axis of whole numbers (iterations, dimensions).
Ticks whole_ticks(double lo, double hi) {
  // The general tick search may choose a fractional step on a short range, which would label
  // iterations such as 0.5. A step of 1 or more is left as it was found.
  Ticks t = nice_ticks(lo, hi, 6);
  if (t.step < 1) {
    t.step = 1, t.decimals = 0;
    // With a step of 1 the first and last ticks are the whole numbers around the range: 0 to 3
    // gives the ticks 0, 1, 2 and 3.
    t.first = static_cast<int64_t>(std::floor(lo)), t.last = static_cast<int64_t>(std::ceil(hi));
    // When both ends fall on the same whole number the axis is stretched by one, since a range
    // without width would make Frame divide by zero.
    if (t.last <= t.first) t.last = t.first + 1;
  }
  return t;
}

// Holds the size of the figure, the plot rectangle inside it and the two axes, and maps data to
// pixels for the drawing code. All four must be set before X or Y is called. Values outside the
// axis are not clamped and land outside the plot rectangle.
struct Frame {
  double W = 0, H = 0;
  Box area;
  Axis x, y;
  // Linear from the axis range to the plot's width. With an axis from 0 to 10 and a plot from 48
  // to 444, the value 5 lands at 48 + 0.5 * 396 = 246.
  double X(double v) const { return area.x0 + (v - x.lo) / (x.hi - x.lo) * (area.x1 - area.x0); }
  // Measured upwards from the bottom edge, because SVG's y grows downwards: the low end of the
  // axis lands on y1 and the high end on y0.
  double Y(double v) const { return area.y1 - (v - y.lo) / (y.hi - y.lo) * (area.y1 - area.y0); }
};

// Room left of the plot for the y tick labels and the axis title.
double left_margin(const Axis& y) {
  // The widest tick label decides. Two characters need 34 + 12.6 = 46.6 and get the minimum of 48;
  // three need 52.9 and push the plot to the right. The y axis must therefore have its ticks
  // before the plot area is computed.
  size_t widest = 0;
  for (const auto& tick : y.ticks) widest = std::max(widest, shown_length(tick.second));
  return std::max(48.0, 34.0 + 6.3 * static_cast<double>(widest));
}

// Opens the element, and the caller closes it. The namespace is spelled out because the same text
// is also saved as a file of its own, where an SVG without it would not be recognised. The label
// goes into an attribute as it stands, so it must arrive escaped.
std::string svg_begin(const Frame& f, const std::string& label) {
  return "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + px(f.W) + " " + px(f.H) +
         "\" width=\"" + px(f.W) + "\" height=\"" + px(f.H) + "\" role=\"img\" aria-label=\"" + label +
         "\" font-family=\"sans-serif\" font-size=\"11\">";
}

// Plot background, grid, zero lines, frame, ticks and axis titles.
void draw_axes(std::string& o, const Frame& f, bool grid_x, bool grid_y, bool zero_lines) {
  // SVG paints in document order, so the order here matters: background, grid, zero lines, frame,
  // ticks, text. A later background would hide the grid, and the frame covers the ends of the grid
  // lines. Charts call this before they draw any data, so the data lie on top.
  const Box& a = f.area;
  o += "<rect class=\"bg\" fill=\"#fff\" x=\"" + px(a.x0) + "\" y=\"" + px(a.y0) + "\" width=\"" + px(a.x1 - a.x0) +
       "\" height=\"" + px(a.y1 - a.y0) + "\"/>";
  o += "<g class=\"grid\" stroke=\"#ececec\" stroke-width=\"1\">";
  if (grid_x)
    for (const auto& [v, _] : f.x.ticks)
      o += "<line x1=\"" + px(f.X(v)) + "\" y1=\"" + px(a.y0) + "\" x2=\"" + px(f.X(v)) + "\" y2=\"" + px(a.y1) + "\"/>";
  if (grid_y)
    for (const auto& [v, _] : f.y.ticks)
      o += "<line x1=\"" + px(a.x0) + "\" y1=\"" + px(f.Y(v)) + "\" x2=\"" + px(a.x1) + "\" y2=\"" + px(f.Y(v)) + "\"/>";
  o += "</g>";
  // A zero line is drawn only where zero lies strictly inside the axis. At an end of the axis it
  // would coincide with the frame.
  if (zero_lines) {
    o += "<g class=\"zero\" stroke=\"#b5b5b5\" stroke-width=\"1\">";
    if (f.x.lo < 0 && f.x.hi > 0)
      o += "<line x1=\"" + px(f.X(0)) + "\" y1=\"" + px(a.y0) + "\" x2=\"" + px(f.X(0)) + "\" y2=\"" + px(a.y1) + "\"/>";
    if (f.y.lo < 0 && f.y.hi > 0)
      o += "<line x1=\"" + px(a.x0) + "\" y1=\"" + px(f.Y(0)) + "\" x2=\"" + px(a.x1) + "\" y2=\"" + px(f.Y(0)) + "\"/>";
    o += "</g>";
  }
  o += "<rect class=\"frame\" fill=\"none\" stroke=\"#8a8a8a\" stroke-width=\"1\" x=\"" + px(a.x0) + "\" y=\"" + px(a.y0) + "\" width=\"" + px(a.x1 - a.x0) +
       "\" height=\"" + px(a.y1 - a.y0) + "\"/>";
  o += "<g class=\"ticks\" stroke=\"#8a8a8a\" stroke-width=\"1\">";
  for (const auto& [v, _] : f.x.ticks)
    o += "<line x1=\"" + px(f.X(v)) + "\" y1=\"" + px(a.y1) + "\" x2=\"" + px(f.X(v)) + "\" y2=\"" + px(a.y1 + 4) + "\"/>";
  for (const auto& [v, _] : f.y.ticks)
    o += "<line x1=\"" + px(a.x0 - 4) + "\" y1=\"" + px(f.Y(v)) + "\" x2=\"" + px(a.x0) + "\" y2=\"" + px(f.Y(v)) + "\"/>";
  // The y given for SVG text is its baseline, not its middle. The y labels are therefore lowered
  // by 0.35 of the font size, about 3.9 pixels, so that the digits sit centred on their tick.
  o += "</g><g class=\"tick-labels\" fill=\"#333\">";
  for (const auto& [v, t] : f.x.ticks)
    o += "<text x=\"" + px(f.X(v)) + "\" y=\"" + px(a.y1 + 6 + kTick) + "\" text-anchor=\"middle\">" + t + "</text>";
  for (const auto& [v, t] : f.y.ticks)
    o += "<text x=\"" + px(a.x0 - 7) + "\" y=\"" + px(f.Y(v) + kTick * 0.35) + "\" text-anchor=\"end\">" + t + "</text>";
  o += "</g>";
  if (!f.x.title.empty())
    o += "<text class=\"axis-title\" font-size=\"12.5\" fill=\"#222\" x=\"" + px((a.x0 + a.x1) / 2) + "\" y=\"" + px(a.y1 + 36) +
         "\" text-anchor=\"middle\">" + f.x.title + "</text>";
  if (!f.y.title.empty()) {
    // The title is turned about its own anchor point. With any other centre the rotation would
    // also swing it away from the left margin.
    const double cx = 16, cy = (a.y0 + a.y1) / 2;
    o += "<text class=\"axis-title\" font-size=\"12.5\" fill=\"#222\" x=\"" + px(cx) + "\" y=\"" + px(cy) + "\" text-anchor=\"middle\" transform=\"rotate(-90 " +
         px(cx) + " " + px(cy) + ")\">" + f.y.title + "</text>";
  }
}

// The paint of a point's mark, as presentation attributes: every figure
// draws from its attributes alone, without a style sheet.
std::string mark_paint(const char* colour) {
  // Starts with a space and ends with a closing quote, so it can be appended straight after
  // another attribute. The white outline keeps overlapping marks apart.
  return std::string(" fill=\"") + colour + "\" stroke=\"#fff\" stroke-width=\"1\"";
}

// Pads a data range for a plot: a share of its width on both sides.
std::pair<double, double> padded(double lo, double hi, double share) {
  // A range from 0 to 10 with a share of 0.08 becomes -0.8 to 10.8. Without a width the pad comes
  // from the value itself: 5 to 5 becomes 4.6 to 5.4, and 0 to 0 becomes -0.05 to 0.05, so the
  // result always has some width for finite input.
  const double w = hi - lo;
  const double pad = w > 0 ? w * share : std::max(std::fabs(lo) * share, 0.05);
  return {lo - pad, hi + pad};
}

// The range of an axis of VAF values from lo to hi: padded, but never past
// 1, nor below 0 unless a value is.
std::pair<double, double> vaf_range(double lo, double hi, double share) {
  // With a share of 0.15 the range 0.95 to 1 pads to 0.9425 to 1.0075, and the upper end is cut
  // back to 1. The cuts apply only where the data respect the limit themselves, so a value above 1
  // or below 0 is still inside the axis.
  auto [a, b] = padded(lo, hi, share);
  if (hi <= 1) b = std::min(b, 1.0);
  if (lo >= 0) a = std::max(a, 0.0);
  // Written as a negation so that it also holds when a bound is NaN, where a plain comparison
  // would let the bad range through.
  if (!(a < b)) a = b - 0.05;
  return {a, b};
}

// One line of a line chart with its marks, in drawing order: the points are joined as they stand,
// so whoever fills them must sort them by x first.
struct Series {
  std::string name;  // escaped
  const char* colour;
  std::vector<Point> points;  // data coordinates, finite
  // Either empty or as long as `points`: line_chart looks a colour up for every mark as soon as
  // there is one.
  std::vector<const char*> point_colours;  // when the marks differ from the line
  // May be empty or shorter than `points`; a point without an entry counts as in range. The caller
  // has already moved a clipped point to the limit, so only this sign tells that the true value
  // lies beyond it.
  std::vector<int> clipped;  // per point: 0 in range, +1 / -1 drawn at the top / bottom of its range
};

// A legend in the corner of the plot that covers the fewest points.
void draw_legend(std::string& o, const Frame& f, const std::vector<Series>& series) {
  // The width is an estimate, 6.5 pixels for each character shown, since no font is measured. The
  // further 34 pixels hold the line sample, which puts the text 31 pixels in, and a small right
  // margin. A name of 10 characters gives 99 pixels.
  double w = 0;
  for (const Series& s : series) w = std::max(w, 6.5 * static_cast<double>(shown_length(s.name)));
  w += 34;
  const double h = 8 + 16 * static_cast<double>(series.size());
  const Box& a = f.area;
  // The corners stand in order of preference: bottom right, top right, bottom left, top left. Only
  // a strictly smaller count replaces the best so far, so an earlier corner wins a tie.
  const Box corners[4] = {{a.x1 - w - 8, a.y1 - h - 8, a.x1 - 8, a.y1 - 8},
                          {a.x1 - w - 8, a.y0 + 8, a.x1 - 8, a.y0 + 8 + h},
                          {a.x0 + 8, a.y1 - h - 8, a.x0 + 8 + w, a.y1 - 8},
                          {a.x0 + 8, a.y0 + 8, a.x0 + 8 + w, a.y0 + 8 + h}};
  int best = 0;
  size_t best_n = SIZE_MAX;
  for (int c = 0; c < 4; ++c) {
    size_t n = 0;
    for (const Series& s : series)
      for (const Point& p : s.points) {
        // Points are compared in pixels because the legend's size is fixed in pixels, whatever the
        // range of the axes. The box is widened by 4 pixels on each side so that a mark touching
        // its edge counts too. Only points are counted, not the lines between them.
        const double x = f.X(p.x), y = f.Y(p.y);
        if (x >= corners[c].x0 - 4 && x <= corners[c].x1 + 4 && y >= corners[c].y0 - 4 && y <= corners[c].y1 + 4) ++n;
      }
    if (n < best_n) best = c, best_n = n;
  }
  const Box& b = corners[best];
  // The rectangle is almost opaque and is drawn after the series, so names stay readable even when
  // the best corner still covers part of a line.
  o += "<g class=\"legend\"><rect fill=\"#fff\" fill-opacity=\"0.9\" stroke=\"#cfcfcf\" x=\"" + px(b.x0) + "\" y=\"" + px(b.y0) + "\" width=\"" + px(w) + "\" height=\"" +
       px(h) + "\" rx=\"3\"/>";
  for (size_t i = 0; i < series.size(); ++i) {
    const double y = b.y0 + 12 + 16 * static_cast<double>(i);
    o += "<line x1=\"" + px(b.x0 + 8) + "\" y1=\"" + px(y) + "\" x2=\"" + px(b.x0 + 26) + "\" y2=\"" + px(y) +
         "\" stroke=\"" + series[i].colour + "\" stroke-width=\"2.2\"/>";
    o += "<text fill=\"#333\" x=\"" + px(b.x0 + 31) + "\" y=\"" + px(y + 4) + "\">" + series[i].name + "</text>";
  }
  o += "</g>";
}

// Lines through points (with markers when there are few), one per series.
std::string line_chart(const std::vector<Series>& series, Axis x, Axis y, const std::string& label, bool legend,
                       const std::string& mark_class) {
  Frame f;
  f.W = 460, f.H = 300;
  // The axes must be in place before the next line, which measures the y tick labels to find the
  // left edge of the plot.
  f.x = std::move(x), f.y = std::move(y);
  f.area = {left_margin(f.y), 14, f.W - 16, f.H - 50};
  std::string o = svg_begin(f, label);
  draw_axes(o, f, true, true, false);
  for (const Series& s : series) {
    o += "<g class=\"series\">";
    // A single point has no line to draw, only its mark.
    if (s.points.size() > 1) {
      o += "<polyline fill=\"none\" stroke=\"" + std::string(s.colour) +
           "\" stroke-width=\"1.8\" stroke-linejoin=\"round\" points=\"";
      for (const Point& p : s.points) o += px(f.X(p.x)) + "," + px(f.Y(p.y)) + " ";
      // Each point is written with a space after it. The last space is overwritten by the quote
      // that closes the attribute.
      o.back() = '"';
      o += "/>";
    }
    // Beyond 40 points the marks would run together into a band, so a long history is drawn as a
    // bare line.
    if (s.points.size() <= 40)
      for (size_t i = 0; i < s.points.size(); ++i) {
        const Point& p = s.points[i];
        if (i < s.clipped.size() && s.clipped[i] != 0) {
          // An arrowhead at the edge of the range, pointing to where the value lies.
          const double x = f.X(p.x), y = f.Y(p.y), d = s.clipped[i] > 0 ? -1 : 1;
          // The direction d is -1 for a value above the range. A point drawn at y = 100 then has
          // its tip at 93 and its base at 102, pointing up; for a value below the range the shape
          // is mirrored.
          o += "<path class=\"" + mark_class + " clipped\" data-x=\"" + px(p.x) +
               "\" fill=\"#c8423b\" stroke=\"#fff\" stroke-width=\"1\" d=\"M" + px(x) + " " +
               px(y + 7 * d) + "L" + px(x - 5.5) + " " + px(y - 2 * d) + "L" + px(x + 5.5) + " " + px(y - 2 * d) +
               "Z\"/>";
          continue;
        }
        // Marks with colours of their own are drawn larger, since there the colour of the mark
        // carries meaning, such as which pass it stands for.
        o += "<circle class=\"" + mark_class + "\" cx=\"" + px(f.X(p.x)) + "\" cy=\"" + px(f.Y(p.y)) + "\" r=\"" +
             (s.point_colours.empty() ? "3.5" : "4.5") + "\"" + mark_paint(s.point_colours.empty() ? s.colour : s.point_colours[i]) +
             "/>";
      }
    o += "</g>";
  }
  // Drawn last so that it lies over the lines. A single series needs no legend, even when the
  // caller asks for one.
  if (legend && series.size() > 1) draw_legend(o, f, series);
  o += "</svg>";
  return o;
}

// A point of a scatter plot, in data coordinates, with its label (escaped,
// `label_chars` long) and the data attributes of its mark.
struct Mark {
  double x = 0, y = 0;
  std::string label;
  // The number of characters shown, from shown_length, and not the byte length of `label`. An
  // escaped or accented name would otherwise reserve too wide a box.
  size_t label_chars = 0;
  // Written into the tag as it stands, so it must be complete markup. The script finds the same
  // stimulus or subject in every figure through these attributes.
  std::string attrs;    // e.g. data-stimulus="3"
  std::string tooltip;  // escaped
  const char* colour = nullptr;  // the mark's own colour (its group's); null: the series'
  double radius = 3.5;           // in pixels (a bubble plot's marks are larger)
};

// A property's vector in a stimulus space: from the origin to (x, y) in
// data coordinates, with its escaped label.
struct Arrow {
  // The tip in data coordinates, already scaled by the caller. Only the direction and length on
  // the page are worked out while drawing.
  double x = 0, y = 0;
  std::string label;
  std::string attrs;
};

// A group of subjects in a plot's legend: its colour and escaped name.
struct Group {
  const char* colour;
  std::string name;
};

// Colours of the subjects' groups, in the order the groups first appear.
const char* group_colour(size_t k) {
  // Static strings, as in pass_colour. The eleventh group takes the first colour again, so with
  // more than ten groups a colour alone no longer identifies one.
  static const char* colours[] = {"#1b6ca8", "#d1495b", "#2e8540", "#8f5aa8", "#c77c02",
                                  "#00798c", "#7a5c3e", "#e35fa1", "#5a6570", "#9aa600"};
  return colours[k % (sizeof colours / sizeof colours[0])];
}

// Above this many points a plot names only the points whose label has a
// free place; every point keeps its hover title.
constexpr size_t kAllLabels = 40;

// A confidence ellipse in data coordinates: centre, semi-axes and the major
// axis's angle (radians, from the x axis towards the y axis).
struct Ellipse {
  // The angle is in the data's sense, with y pointing up. The drawing code turns its sign for SVG.
  double cx = 0, cy = 0, major = 0, minor = 0, angle = 0;
  std::string attrs;
};

// An interval cross: [x0, x1] at height y and [y0, y1] at x.
struct Cross {
  // The point and its interval are kept apart because a percentile interval need not be centred on
  // the point, nor even contain it.
  double x = 0, y = 0, x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  std::string attrs;
};

// Half the width and half the height of an ellipse's bounding box.
std::pair<double, double> ellipse_extent(const Ellipse& e) {
  // The extent of a turned ellipse along an axis joins both semi-axes. With 2 and 1 as semi-axes,
  // an angle of 0 gives 2 by 1, a quarter turn gives 1 by 2, and 45 degrees give the root of 2.5,
  // about 1.58, both ways.
  const double c = std::cos(e.angle), s = std::sin(e.angle);
  return {std::sqrt(e.major * e.major * c * c + e.minor * e.minor * s * s),
          std::sqrt(e.major * e.major * s * s + e.minor * e.minor * c * c)};
}

bool finite_ellipse(const Ellipse& e) {
  // Semi-axes of zero pass, since an ellipse may shrink to a line or a point, which scatter then
  // draws half a pixel thick. The range search and the drawing use the same test, so what is not
  // drawn does not stretch the axes.
  return std::isfinite(e.cx) && std::isfinite(e.cy) && std::isfinite(e.major) && std::isfinite(e.minor) &&
         std::isfinite(e.angle) && e.major >= 0 && e.minor >= 0;
}

bool finite_cross(const Cross& c) {
  // All six numbers are tested, because one bad end would spoil both the range of the plot and the
  // path.
  return std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.x0) && std::isfinite(c.x1) &&
         std::isfinite(c.y0) && std::isfinite(c.y1);
}

// The legend of the groups in rows below a plot's axis title: the x and the
// row of every group's entry, and how many rows.
struct Legend {
  // For every group the x in pixels and its row from 0, in the order of the groups. The rows are a
  // count kept as a double because they only enter sums of pixels.
  std::vector<std::pair<double, double>> at;
  double rows = 0;
};

Legend lay_out_legend(const std::vector<Group>& groups, const Box& area) {
  Legend l;
  double lx = area.x0;
  l.rows = groups.empty() ? 0 : 1;
  for (const Group& g : groups) {
    // Room for the dot, the estimated text and a gap to the next entry. A name of 10 characters
    // takes 22 + 65 + 14 = 101 pixels, so four of them fit in a plot 430 wide and the fifth opens
    // a second row.
    const double w = 22 + 6.5 * static_cast<double>(shown_length(g.name)) + 14;
    // The second condition keeps a name wider than the whole plot on the row it is on when it
    // stands first there; breaking again would only leave an empty row.
    if (lx + w > area.x1 && lx > area.x0) lx = area.x0, ++l.rows;
    l.at.emplace_back(lx, l.rows - 1);
    lx += w;
  }
  return l;
}

void draw_legend(std::string& o, const std::vector<Group>& groups, const Legend& legend, const Box& area) {
  if (groups.empty()) return;
  o += "<g class=\"groups\" fill=\"#333\">";
  for (size_t k = 0; k < groups.size(); ++k) {
    // The first row's baseline lies 58 pixels below the plot, clear of the axis title at 36, and
    // further rows follow every 18 pixels. The figures add 48 + 18 for each row to their height,
    // so a change here needs the same change there.
    const double x = legend.at[k].first, y = area.y1 + 58 + 18 * legend.at[k].second;
    o += "<circle cx=\"" + px(x + 6) + "\" cy=\"" + px(y - 4) + "\" r=\"4.5\" fill=\"" + groups[k].colour +
         "\"/><text x=\"" + px(x + 16) + "\" y=\"" + px(y) + "\">" + groups[k].name + "</text>";
  }
  o += "</g>";
}

// The marks' labels at the places place_labels finds, leaning away from
// `away`; labels that find no free place beside their mark hang on a
// leader line, and with more than kAllLabels marks only those with a free
// place are written.
void draw_point_labels(std::string& o, const std::vector<Mark>& marks, const std::vector<Point>& at,
                       const std::vector<Point>& sizes, const Box& area, Point away) {
  o += "<g class=\"pt-labels\" fill=\"#1a1a1a\">";
  // One spot comes back for each mark, in the same order, so the index links the two lists. The
  // positions and sizes are pixels, and the mark's radius is taken as 3.5 even for larger bubbles.
  const std::vector<LabelSpot> spots = place_labels(at, sizes, 3.5, area, away);
  const bool many = marks.size() > kAllLabels;
  std::string leaders;
  for (size_t i = 0; i < marks.size(); ++i) {
    const Box& b = spots[i].box;
    // With many marks a label without a free place is dropped and its name stays in the hover
    // title. With few marks it is written all the same, over whatever it covers, so that every
    // point is named.
    if (many && !spots[i].free) continue;
    if (spots[i].leader) {
      // From the mark to the nearest point of the label's box.
      const double x = std::clamp(at[i].x, b.x0, b.x1), y = std::clamp(at[i].y, b.y0, b.y1);
      // Leaders are gathered in a string of their own and written after the texts, which lets them
      // share one group and its stroke.
      leaders += "<line x1=\"" + px(at[i].x) + "\" y1=\"" + px(at[i].y) + "\" x2=\"" + px(x) + "\" y2=\"" + px(y) +
                 "\"/>";
    }
    o += "<text x=\"" + px((b.x0 + b.x1) / 2) + "\" y=\"" + px((b.y0 + b.y1) / 2 + kLabel * 0.36) +
         "\" text-anchor=\"middle\">" + marks[i].label + "</text>";
  }
  o += "</g>";
  if (!leaders.empty()) o += "<g class=\"leaders\" stroke=\"#777\" stroke-width=\"0.8\">" + leaders + "</g>";
}

// Points in a square plot with the same scale on both axes; `rays` draws a
// line from the origin to every point (and keeps the origin in view).
// Ellipses and crosses are drawn under the points and kept in view.
// Labels that find no free place beside their mark hang on a leader line
// farther out; with more than kAllLabels points, only those with a free
// place are written; with `names` false none is.
std::string scatter(const std::vector<Mark>& marks, const std::string& xtitle, const std::string& ytitle,
                    const char* colour, bool rays, const std::string& mark_class, const std::string& label,
                    const std::vector<Ellipse>& ellipses = {}, const std::vector<Cross>& crosses = {},
                    bool names = true, const std::vector<Group>& groups = {},
                    const std::vector<Arrow>& arrows = {}) {
  // Both axes share one range, so a single pair of limits collects x and y together. Rays and
  // arrows start at the origin, so with them the range begins at 0 and must contain it. Otherwise
  // it begins inverted and the first value sets both ends.
  double lo = rays || !arrows.empty() ? 0.0 : INFINITY, hi = rays || !arrows.empty() ? 0.0 : -INFINITY;
  for (const Mark& m : marks) lo = std::min({lo, m.x, m.y}), hi = std::max({hi, m.x, m.y});
  for (const Ellipse& e : ellipses)
    if (finite_ellipse(e)) {
      // The whole bounding box counts, not only the centre, so that no confidence ellipse is cut
      // off by the frame.
      const auto [w, h] = ellipse_extent(e);
      lo = std::min({lo, e.cx - w, e.cy - h}), hi = std::max({hi, e.cx + w, e.cy + h});
    }
  for (const Cross& c : crosses)
    if (finite_cross(c)) lo = std::min({lo, c.x0, c.y0}), hi = std::max({hi, c.x1, c.y1});
  // True when nothing has been collected, as the range is then still inverted. An empty plot from
  // -1 to 1 is drawn in that case.
  if (!(lo <= hi)) lo = -1, hi = 1;
  const auto [plo, phi] = padded(lo, hi, 0.08);
  // The same ticks serve both axes, and the plot is a square, so a unit is equally long both ways.
  // Distances and angles in the figure can then be compared by eye; separate ranges would distort
  // them.
  const Ticks t = nice_ticks(plo, phi, 5);
  Frame f;
  const double side = 430;
  f.x = ticked(t, xtitle), f.y = ticked(t, ytitle);
  const double left = left_margin(f.y);
  f.area = {left, 12, left + side, 12 + side};
  // The groups' legend in rows below the axis title.
  const Legend legend = lay_out_legend(groups, f.area);
  // The height is known only after the legend has been laid out, because each of its rows adds 18
  // pixels below the axis title.
  f.W = f.area.x1 + 14, f.H = f.area.y1 + 48 + 18 * legend.rows;
  std::string o = svg_begin(f, label);
  draw_axes(o, f, true, true, true);

  // Positions in pixels are worked out once and shared by the rays, the marks and the labels, so
  // the three always meet. A label's box is estimated from its characters: 5 of them give 34 by 12
  // pixels.
  std::vector<Point> at, sizes;
  for (const Mark& m : marks) {
    at.push_back({f.X(m.x), f.Y(m.y)});
    sizes.push_back({6.4 * static_cast<double>(m.label_chars) + 2, kLabel + 1});
  }
  // The pixel position of the data's origin. Rays and arrows start from it, and the labels lean
  // away from it, which also works when it lies outside the plot.
  const Point origin{f.X(0), f.Y(0)};
  o += "<g class=\"series\">";
  if (rays) {
    // Each ray in its subject's colour (its group's, or the series').
    o += "<g class=\"rays\" stroke-width=\"1.2\" stroke-opacity=\"0.55\">";
    for (size_t i = 0; i < at.size(); ++i)
      o += "<line stroke=\"" + std::string(marks[i].colour ? marks[i].colour : colour) + "\" x1=\"" + px(origin.x) +
           "\" y1=\"" + px(origin.y) + "\" x2=\"" + px(at[i].x) + "\" y2=\"" + px(at[i].y) + "\"/>";
    o += "</g>";
  }
  if (!ellipses.empty()) {
    // One factor turns data units into pixels for both semi-axes. That holds only because the two
    // axes have the same range and the same length.
    const double scale = (f.area.x1 - f.area.x0) / (f.x.hi - f.x.lo);
    o += "<g class=\"ellipses\" fill=\"" + std::string(colour) + "\" fill-opacity=\"0.1\" stroke=\"" + colour +
         "\" stroke-opacity=\"0.75\" stroke-width=\"1\">";
    for (const Ellipse& e : ellipses) {
      if (!finite_ellipse(e)) continue;
      const double cx = f.X(e.cx), cy = f.Y(e.cy);
      // SVG's y axis points down: the angle turns the other way.
      o += "<ellipse class=\"ellipse\" " + e.attrs + " cx=\"" + px(cx) + "\" cy=\"" + px(cy) + "\" rx=\"" +
           px(std::max(e.major * scale, 0.5)) + "\" ry=\"" + px(std::max(e.minor * scale, 0.5)) +
           "\" transform=\"rotate(" + px(-e.angle * 180.0 / 3.14159265358979323846) + " " + px(cx) + " " + px(cy) +
           ")\"/>";
    }
    o += "</g>";
  }
  if (!crosses.empty()) {
    o += "<g class=\"intervals\" fill=\"none\" stroke=\"" + std::string(colour) +
         "\" stroke-width=\"1.4\" stroke-opacity=\"0.6\">";
    for (const Cross& c : crosses) {
      if (!finite_cross(c)) continue;
      // A horizontal stroke at the point's height followed by a vertical one at its x. Each uses
      // the ends of its own interval, so the arms of the cross may be unequal.
      o += "<path class=\"interval\" " + c.attrs + " d=\"M" + px(f.X(c.x0)) + " " + px(f.Y(c.y)) + "H" + px(f.X(c.x1)) +
           "M" + px(f.X(c.x)) + " " + px(f.Y(c.y0)) + "V" + px(f.Y(c.y1)) + "\"/>";
    }
    o += "</g>";
  }
  // The marks come after the rays, ellipses and crosses so that they lie on top and receive the
  // pointer. The title inside each circle is what a browser shows on hovering.
  for (size_t i = 0; i < marks.size(); ++i)
    o += "<circle class=\"" + mark_class + "\" " + marks[i].attrs + " cx=\"" + px(at[i].x) + "\" cy=\"" + px(at[i].y) +
         "\" r=\"" + px(marks[i].radius) + "\"" + mark_paint(marks[i].colour ? marks[i].colour : colour) + "><title>" +
         marks[i].tooltip + "</title></circle>";
  o += "</g>";
  if (!arrows.empty()) {
    // Explicit presentation attributes: the arrows draw the same alone.
    o += "<g class=\"property-arrows\">";
    for (const Arrow& v : arrows) {
      // Measured in pixels after the mapping, so dy is positive downwards. The head and the label
      // below rely on this direction as it appears on the page.
      const double x1 = f.X(v.x), y1 = f.Y(v.y), dx = x1 - origin.x, dy = y1 - origin.y;
      const double len = std::hypot(dx, dy);
      o += "<g class=\"property-arrow\" " + v.attrs + ">";
      o += "<line x1=\"" + px(origin.x) + "\" y1=\"" + px(origin.y) + "\" x2=\"" + px(x1) + "\" y2=\"" + px(y1) +
           "\" stroke=\"#333333\" stroke-width=\"1.5\" fill=\"none\"/>";
      // An arrow of a pixel or less gets no head: its direction could hardly be seen, and the
      // division would fail outright at length zero.
      if (len > 1) {
        // The head is 8 pixels long, but never more than half the arrow: a 10 pixel arrow has a
        // head of 5. Its two rear corners lie 0.45 of that length to either side of the shaft, so
        // a full head is 7.2 pixels wide.
        const double ux = dx / len, uy = dy / len, h = std::min(8.0, len / 2);
        o += "<polygon points=\"" + px(x1) + "," + px(y1) + " " + px(x1 - h * ux + h * 0.45 * uy) + "," +
             px(y1 - h * uy - h * 0.45 * ux) + " " + px(x1 - h * ux - h * 0.45 * uy) + "," +
             px(y1 - h * uy + h * 0.45 * ux) + "\" fill=\"#333333\" stroke=\"none\"/>";
      }
      // The label starts 6 pixels beyond the tip, in the arrow's direction. An arrow pointing left
      // anchors the text at its end, so that it runs outwards and not back over the shaft. Without
      // any length the label goes to the right of the origin.
      const double tx = len > 0 ? x1 + 6 * dx / len : x1 + 6, ty = len > 0 ? y1 + 6 * dy / len : y1;
      o += "<text x=\"" + px(tx) + "\" y=\"" + px(ty + 4) + "\" text-anchor=\"" + (dx < 0 ? "end" : "start") +
           "\" fill=\"#333333\" stroke=\"none\" font-size=\"11\" font-style=\"italic\">" + v.label + "</text></g>";
    }
    o += "</g>";
  }
  if (names) draw_point_labels(o, marks, at, sizes, f.area, origin);
  draw_legend(o, groups, legend, f.area);
  o += "</svg>";
  return o;
}

// The points of a one-dimensional solution on a line: the dimension as the
// horizontal axis, every point a mark on the line through zero, its label
// placed above or below it (on a leader line where the labels crowd).
// Labels follow the rules of scatter.
std::string line_plot(const std::vector<Mark>& marks, const std::string& xtitle, const char* colour,
                      const std::string& mark_class, const std::string& label, bool names,
                      const std::vector<Group>& groups) {
  // Zero is always part of the range, because the solution is read as distances from it and the
  // zero line should show.
  double lo = 0.0, hi = 0.0;
  for (const Mark& m : marks) lo = std::min(lo, m.x), hi = std::max(hi, m.x);
  const auto [plo, phi] = padded(lo, hi, 0.06);
  Frame f;
  f.x = ticked(nice_ticks(plo, phi, 6), xtitle);
  // The vertical axis carries no data. From -1 to 1 without ticks it only places Y(0) in the
  // middle of the area, at 92 for a plot from 12 to 172.
  f.y = Axis{-1, 1, {}, ""};
  f.area = {20, 12, 560, 172};
  const Legend legend = lay_out_legend(groups, f.area);
  f.W = f.area.x1 + 20, f.H = f.area.y1 + 48 + 18 * legend.rows;
  std::string o = svg_begin(f, label);
  draw_axes(o, f, true, false, true);
  const double y0 = f.Y(0);
  o += "<line class=\"axis-line\" stroke=\"#8a8a8a\" stroke-width=\"1\" x1=\"" + px(f.area.x0) + "\" y1=\"" +
       px(y0) + "\" x2=\"" + px(f.area.x1) + "\" y2=\"" + px(y0) + "\"/>";
  std::vector<Point> at, sizes;
  for (const Mark& m : marks) {
    // The points differ in x alone, so close values overlap and their labels compete for room
    // above and below the one line.
    at.push_back({f.X(m.x), y0});
    sizes.push_back({6.4 * static_cast<double>(m.label_chars) + 2, kLabel + 1});
  }
  o += "<g class=\"series\">";
  // The radius is fixed here and Mark::radius is not read, unlike in scatter.
  for (size_t i = 0; i < marks.size(); ++i)
    o += "<circle class=\"" + mark_class + "\" " + marks[i].attrs + " cx=\"" + px(at[i].x) + "\" cy=\"" + px(at[i].y) +
         "\" r=\"3.5\"" + mark_paint(marks[i].colour ? marks[i].colour : colour) + "><title>" + marks[i].tooltip +
         "</title></circle>";
  o += "</g>";
  // Labels lean away from a point above the area: above and below the line alike.
  if (names) draw_point_labels(o, marks, at, sizes, f.area, {f.X(0), f.area.y1 + 1e6});
  draw_legend(o, groups, legend, f.area);
  o += "</svg>";
  return o;
}

// Bars from zero, one per category; an absent value shows "n/a".
// With `fitted` the value axis spans the values (padded, within -1 .. 1 for
// correlations), so that their differences show; the bars then rise from
// the axis's lower end.
std::string bar_chart(const std::vector<std::optional<float>>& values, const std::vector<std::string>& names,
                      const std::string& xtitle, const std::string& ytitle, double ymax_hint, const char* colour,
                      const std::string& label, bool fitted = false) {
  // `names` must hold at least as many entries as `values`, since it is read by the same index. A
  // missing value keeps its place on the axis, so the categories never shift.
  const size_t n = values.size();
  double lo = 0, hi = ymax_hint;
  double vlo = INFINITY, vhi = -INFINITY;
  for (const auto& v : values)
    if (v && std::isfinite(*v)) {
      lo = std::min(lo, static_cast<double>(*v)), hi = std::max(hi, static_cast<double>(*v));
      vlo = std::min(vlo, static_cast<double>(*v)), vhi = std::max(vhi, static_cast<double>(*v));
    }
  // Needs at least one finite value; without one the limits are still inverted, and the axis from
  // 0 to the hint stays.
  if (fitted && vlo <= vhi) {
    // Values from 0.90 to 0.98 give an axis from 0.86 to 1. The least width of 0.002 keeps equal
    // values from making an axis without width, and the larger pad below leaves even the smallest
    // bar some height.
    const double w = std::max(vhi - vlo, 0.002);
    lo = std::max(vlo - 0.5 * w, -1.0);
    hi = std::min(vhi + 0.25 * w, 1.0);
    // Values beyond the limits of a correlation can turn the two ends round. The axis then gets a
    // small width below its upper end, as Frame must not divide by zero.
    if (!(lo < hi)) lo = hi - 0.01;
  }
  const Ticks t = nice_ticks(lo, hi, 5);
  Frame f;
  // The width of a bar's slot: 5 categories are held at 48 pixels, 20 get 28 each, and 100 are
  // held at 14, where the figure grows wider instead.
  const double band = std::clamp(560.0 / std::max<double>(static_cast<double>(n), 1), 14.0, 48.0);
  f.x = Axis{0, 1, {}, xtitle};
  f.y = ticked(t, ytitle);
  const double left = left_margin(f.y);
  f.area = {left, 18, left + std::max(band * static_cast<double>(n), 160.0), 232};
  f.W = f.area.x1 + 16, f.H = f.area.y1 + 50;
  // Taken from the final width and not from `band`, because a plot is at least 160 pixels wide:
  // two categories get 80 pixels each.
  const double bw = (f.area.x1 - f.area.x0) / std::max<double>(static_cast<double>(n), 1);
  std::string o = svg_begin(f, label);
  draw_axes(o, f, false, true, false);
  // Category labels, thinned out when they would run into each other.
  size_t widest = 1;
  for (const std::string& s : names) widest = std::max(widest, shown_length(s));
  // Only every so many labels are written, so that the widest one fits between them. With slots of
  // 14 pixels and names of 3 characters, 25.2 / 14 rounds up to every second label. The names left
  // out are still in the bars' hover titles.
  const size_t every = std::max<size_t>(1, static_cast<size_t>(std::ceil((6.4 * static_cast<double>(widest) + 6) / bw)));
  // A slot is this wide with up to 15 categories; at 16 it falls to 35 pixels and the values are
  // left to the hover titles.
  const bool show_values = bw >= 36;
  o += "<g class=\"series\">";
  // With a fitted axis zero may lie far outside the plot, so the bars stand on the axis's lower
  // end. Their heights then show differences and not proportions.
  const double base = fitted ? f.y.lo : 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double cx = f.area.x0 + bw * (static_cast<double>(i) + 0.5);
    const auto& v = values[i];
    if (v && std::isfinite(*v)) {
      // A bar is the span between the base and the value, whichever is higher, so a negative value
      // hangs below the base. SVG rejects negative heights, hence the minimum and the absolute
      // difference.
      const double y0 = f.Y(base), y1 = f.Y(*v);
      o += "<rect class=\"bar\" fill=\"" + std::string(colour) + "\" fill-opacity=\"0.85\" data-index=\"" + num(static_cast<int64_t>(i) + 1) + "\" x=\"" + px(cx - bw * 0.35) +
           "\" y=\"" + px(std::min(y0, y1)) + "\" width=\"" + px(bw * 0.7) + "\" height=\"" + px(std::fabs(y1 - y0)) +
           "\"><title>" + names[i] + ": " + real_text(*v) + "</title></rect>";
      if (show_values)
        o += "<text class=\"bar-value\" font-size=\"10\" fill=\"#444\" x=\"" + px(cx) + "\" y=\"" + px(*v >= 0 ? y1 - 4 : y1 + 12) +
             "\" text-anchor=\"middle\">" + short_value(*v) + "</text>";
    } else {
      // An absent value and a computed one that is not finite are told apart: the first shows
      // "n/a", the second its own name, such as NaN.
      o += "<text class=\"na\" font-size=\"10\" fill=\"#c8423b\" x=\"" + px(cx) + "\" y=\"" + px(f.Y(base) - 5) + "\" text-anchor=\"middle\">" +
           (v ? real_text(*v) : std::string("n/a")) + "</text>";
    }
  }
  o += "</g><g class=\"tick-labels\" fill=\"#333\">";
  for (size_t i = 0; i < n; i += every)
    o += "<text x=\"" + px(f.area.x0 + bw * (static_cast<double>(i) + 0.5)) + "\" y=\"" + px(f.area.y1 + 6 + kTick) +
         "\" text-anchor=\"middle\">" + names[i] + "</text>";
  o += "</g></svg>";
  return o;
}

// A Shepard diagram: the distances of the subjects in `subjects` against
// their dissimilarities as points (in each subject's colour), and each
// subject's fitted transformation, its disparities in order of the
// dissimilarities: a step line for an ordinal fit (`steps`), a line through
// them otherwise. Missing cells (NaN) are left out. One subject gives the
// subject's diagram, all of them the pooled one. Beyond kShepardPoints
// cells every k-th in that order is drawn as a point (the lines keep every
// cell); `drawn` receives the number of points drawn.
constexpr size_t kShepardPoints = 1500;

std::string shepard(const Matrix& delta, const Matrix& dist, const Matrix& dhat, const std::vector<int32_t>& subjects,
                    const std::vector<const char*>& colours, bool steps, const std::string& label, size_t* drawn) {
  // For every subject the usable columns, sorted later by dissimilarity. The points and the
  // transformation both follow this order. The three matrices must have the same shape, one row
  // per subject and one column per cell.
  std::vector<std::vector<int32_t>> cells(subjects.size());
  double xlo = INFINITY, xhi = -INFINITY, ylo = 0, yhi = -INFINITY;
  size_t total = 0;
  for (size_t j = 0; j < subjects.size(); ++j) {
    const int32_t k = subjects[j];
    for (int32_t c = 0; c < delta.cols; ++c)
      if (std::isfinite(delta.at(k, c)) && std::isfinite(dist.at(k, c)) && std::isfinite(dhat.at(k, c)))
        cells[j].push_back(c);
    // The line runs through the cells from left to right, so they need this order. Being stable,
    // the sort keeps cells of equal dissimilarity in their order in the data, and the output does
    // not change between runs.
    std::stable_sort(cells[j].begin(), cells[j].end(),
                     [&](int32_t a, int32_t b) { return delta.at(k, a) < delta.at(k, b); });
    for (int32_t c : cells[j]) {
      xlo = std::min(xlo, static_cast<double>(delta.at(k, c))), xhi = std::max(xhi, static_cast<double>(delta.at(k, c)));
      ylo = std::min({ylo, static_cast<double>(dist.at(k, c)), static_cast<double>(dhat.at(k, c))});
      yhi = std::max({yhi, static_cast<double>(dist.at(k, c)), static_cast<double>(dhat.at(k, c))});
    }
    total += cells[j].size();
  }
  // Holds when no cell was usable; the diagram is then drawn empty on axes from 0 to 1.
  if (!(xlo <= xhi)) xlo = 0, xhi = 1;
  if (!(ylo <= yhi)) ylo = 0, yhi = 1;
  const auto [px0, px1] = padded(xlo, xhi, 0.05);
  auto [py0, py1] = padded(ylo, yhi, 0.05);
  // The padding would otherwise start the axis at a negative distance.
  if (ylo >= 0) py0 = 0;  // distances: the axis starts at zero
  const bool pooled = subjects.size() > 1;
  Frame f;
  f.W = pooled ? 460 : 250, f.H = pooled ? 340 : 200;
  f.x = ticked(nice_ticks(px0, px1, pooled ? 6 : 4), "Dissimilarity");
  f.y = ticked(nice_ticks(py0, py1, pooled ? 5 : 4), "Distance");
  f.area = {left_margin(f.y), 10, f.W - 10, f.H - 46};
  std::string o = svg_begin(f, label);
  draw_axes(o, f, true, true, false);
  o += "<g class=\"series\">";
  // Rounds up, so 4000 cells give a step of 3 and up to 1500 give a step of 1. The step is common
  // to the subjects but counting starts afresh in each, so a subject with any cell shows at least
  // its first.
  const size_t every = std::max<size_t>(1, (total + kShepardPoints - 1) / kShepardPoints);
  const double r = pooled && total > 300 ? 2.2 : 2.8;
  *drawn = 0;
  for (size_t j = 0; j < subjects.size(); ++j) {
    const int32_t k = subjects[j];
    // The count goes up with the loop, so `drawn` tells how many circles were written, not how
    // many cells there are. The caller puts it on the figure as data-points.
    for (size_t q = 0; q < cells[j].size(); q += every, ++*drawn)
      o += "<circle class=\"shepard-point\" data-cell=\"" + num(cells[j][q]) + "\"" +
           (pooled ? " data-subject=\"" + num(k + 1) + "\"" : std::string()) + " fill=\"" + std::string(colours[j]) +
           "\" fill-opacity=\"0.8\" cx=\"" +
           px(f.X(delta.at(k, cells[j][q]))) + "\" cy=\"" + px(f.Y(dist.at(k, cells[j][q]))) + "\" r=\"" + px(r) + "\"/>";
  }
  // The transformations over the points; in the pooled diagram one thin
  // line per subject, lighter the more there are.
  const std::string line_paint = pooled ? " fill=\"none\" stroke=\"#222\" stroke-width=\"1\" stroke-opacity=\"" +
                                              std::string(subjects.size() > 8 ? "0.45" : "0.7") + "\""
                                        : std::string(" fill=\"none\" stroke=\"#222\" stroke-width=\"1.5\"");
  for (size_t j = 0; j < subjects.size(); ++j) {
    const int32_t k = subjects[j];
    const std::vector<int32_t>& cs = cells[j];
    if (cs.empty()) continue;
    // The path starts at the cell of least dissimilarity. It goes through the disparities, while
    // the circles above use the distances, so the gap between the two is the misfit of a pair.
    o += "<path class=\"" + std::string(steps ? "step" : "transformation") + "\"" + line_paint +
         " data-subject=\"" + num(k + 1) + "\" d=\"M" + px(f.X(delta.at(k, cs[0]))) + " " + px(f.Y(dhat.at(k, cs[0])));
    for (size_t q = 1; q < cs.size(); ++q) {
      const int32_t c = cs[q];
      if (steps) {
        // A step is written only where the disparity changes, as a run to the new x at the old
        // height and then a jump. Disparities 1, 1, 2 at 10, 20, 30 give one run from 10 to 30 and
        // one jump, which keeps long level stretches short.
        if (dhat.at(k, c) != dhat.at(k, cs[q - 1])) o += "H" + px(f.X(delta.at(k, c))) + "V" + px(f.Y(dhat.at(k, c)));
      } else {
        o += "L" + px(f.X(delta.at(k, c))) + " " + px(f.Y(dhat.at(k, c)));
      }
    }
    // Cells after the last jump wrote nothing, so the final level is carried to the last cell
    // here. Without it the line would stop at the jump.
    if (steps) o += "H" + px(f.X(delta.at(k, cs.back())));
    o += "\"/>";
  }
  o += "</g></svg>";
  return o;
}

const result::BootstrapWeight* boot_weight(const result::Bootstrap& b, int32_t subject, int32_t dimension) {
  // A plain search, with subject and dimension counted from 1. The pointer leads into the
  // bootstrap's own list and is valid only as long as that is. Null means that the pair has no
  // entry, and the caller must test for it.
  for (const result::BootstrapWeight& w : b.weights)
    if (w.subject == subject && w.dimension == dimension) return &w;
  return nullptr;
}

// A value on a chart with `digits` decimals.
std::string fixed(double v, int digits) {
  if (!std::isfinite(v)) return "n/a";
  // Large enough for the 309 digits of the largest double with a few decimals; should the text
  // still not fit, the answer is "n/a".
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("n/a");
}

// The subjects whose private spaces one figure draws; the rest are in the
// CSV table.
constexpr int32_t kPrivatePanels = 48;

// Small multiples of the private spaces (dimension 2 against dimension 1),
// one panel per subject on one common scale, six to a row. Every element
// carries its presentation attributes.
std::string private_panels(const result::PrivateSpaces& p, const char* colour, const std::string& label,
                           const std::function<std::string(int32_t)>& subject_name) {
  // At least one column is kept even without subjects, because the number of columns is a divisor
  // below. Up to six subjects share one row; 48 make eight rows.
  const int32_t n = std::min(p.subjects, kPrivatePanels), cols = std::max(1, std::min(n, 6));
  const int32_t rows = (n + cols - 1) / cols;
  const double side = 130, gap = 12, title = 16;
  // The largest coordinate of the panels drawn sets the scale for all of them, so a subject's
  // panel can be compared with its neighbour's. Subjects beyond the limit do not count towards it.
  double reach = 0;
  for (int32_t k = 0; k < n; ++k)
    for (int32_t i = 0; i < p.stimuli; ++i)
      for (int32_t t = 0; t < 2; ++t)
        if (std::isfinite(p.at(k, i, t))) reach = std::max(reach, std::fabs(p.at(k, i, t)));
  // Without a finite coordinate other than zero there is no scale, and the division in X and Y
  // would fail; 1 puts everything at the centre.
  if (!(reach > 0)) reach = 1;
  const double W = gap + cols * (side + gap), H = gap + rows * (side + title + gap);
  std::string o = "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + px(W) + " " + px(H) +
                  "\" width=\"" + px(W) + "\" height=\"" + px(H) + "\" role=\"img\" aria-label=\"" + label + "\">";
  for (int32_t k = 0; k < n; ++k) {
    // Subject 7 (from 0) in six columns stands in column 1 of row 1: x0 is 12 + 142 = 154 and y0
    // is 12 + 158 + 16 = 186. The title's height is added last, so y0 is the top of the frame and
    // the name goes above it.
    const double x0 = gap + (k % cols) * (side + gap), y0 = gap + (k / cols) * (side + title + gap) + title;
    // The origin is the centre of the panel and the largest coordinate ends 6 pixels from the
    // frame, so that its dot of radius 2.5 is not cut.
    const auto X = [&](double v) { return x0 + side / 2 + v / reach * (side / 2 - 6); };
    const auto Y = [&](double v) { return y0 + side / 2 - v / reach * (side / 2 - 6); };
    const std::string name = subject_name(k);
    o += "<g class=\"private-space\" data-subject=\"" + num(k + 1) + "\"><text x=\"" + px(x0) + "\" y=\"" +
         px(y0 - 4) + "\" fill=\"#222222\" font-size=\"11\">" + name + "</text>";
    o += "<rect x=\"" + px(x0) + "\" y=\"" + px(y0) + "\" width=\"" + px(side) + "\" height=\"" + px(side) +
         "\" fill=\"#ffffff\" stroke=\"#8a8a8a\" stroke-width=\"1\"/>";
    o += "<line x1=\"" + px(X(0)) + "\" y1=\"" + px(y0) + "\" x2=\"" + px(X(0)) + "\" y2=\"" + px(y0 + side) +
         "\" stroke=\"#dddddd\" stroke-width=\"1\"/><line x1=\"" + px(x0) + "\" y1=\"" + px(Y(0)) + "\" x2=\"" +
         px(x0 + side) + "\" y2=\"" + px(Y(0)) + "\" stroke=\"#dddddd\" stroke-width=\"1\"/>";
    for (int32_t i = 0; i < p.stimuli; ++i) {
      const double a = p.at(k, i, 0), b = p.at(k, i, 1);
      // A point needs both coordinates; one that is not finite is left out, where px would have
      // moved it to the edge of the figure.
      if (!std::isfinite(a) || !std::isfinite(b)) continue;
      o += "<circle cx=\"" + px(X(a)) + "\" cy=\"" + px(Y(b)) + "\" r=\"2.5\" fill=\"" + colour +
           "\" stroke=\"none\" data-stimulus=\"" + num(i + 1) + "\"/>";
    }
    o += "</g>";
  }
  o += "</svg>";
  return o;
}

// ---- The page.

// A figure's SVG standing alone: the same element. Every figure draws from
// its presentation attributes (fill, stroke, font-size ...) alone, without a
// style sheet, classes or CSS variables, so that any SVG renderer draws it as
// the browser does; the classes only name the parts.
std::string standalone(const std::string& svg) { return svg; }

// Encodes a figure for the data link under it. Each three bytes become four digits of six bits,
// and a rest of one or two bytes is filled up with "=", as the standard form requires.
std::string base64(std::string_view bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Tested as i + 2 and not as size - 2, which would wrap round to a huge number for inputs
  // shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Each byte goes through uint8_t first. Where char is signed, a byte of a UTF-8 name would
    // otherwise be negative and flood the higher bits with ones.
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += digits[v >> 18 & 63], out += digits[v >> 12 & 63], out += digits[v >> 6 & 63], out += digits[v & 63];
  }
  if (i + 1 == bytes.size()) {
    // Eight bits fill one digit and part of a second: "M" becomes "TQ==". With two bytes left, the
    // branch below writes three digits, so "Ma" becomes "TWE=".
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    out += digits[v >> 18 & 63], out += digits[v >> 12 & 63], out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += digits[v >> 18 & 63], out += digits[v >> 12 & 63], out += digits[v >> 6 & 63], out += '=';
  }
  return out;
}

// Builds one page. The member functions append HTML to `o_` in reading order, counting tables and
// figures as they go, and figure() also keeps each SVG as a file. Nothing is reset between runs,
// so an object renders once. The section functions rely on tags opened by their callers, and their
// order is the order of the page.
class Page {
 public:
  // Keeps the pointer and does not copy, so the labels must outlive the page. Null is allowed and
  // makes every name a number.
  explicit Page(const result::Labels* labels) : labels_(labels) {}

  std::string render(const RunResult& run);
  // Filled while render runs, so it must be called afterwards. The files are moved out, and a
  // second call cannot count on finding them.
  std::vector<FigureFile> take_figures() { return std::move(files_); }

 private:
  void outcome(const RunResult& run);
  void summary(const RunResult& run);
  void problem(const ProblemResult& p, size_t number);
  void pass(const PassResult& q, size_t number);
  void figure(const std::string& cls, const std::string& attrs, const std::string& svg, const std::string& caption,
              const std::string& name_tail = "");
  void matrix_table(const Matrix& m, const std::string& row_head, const std::vector<std::string>* row_names,
                    const std::string& caption, const std::vector<std::optional<float>>* extra = nullptr,
                    const std::string& extra_head = "", const char* row_key = nullptr);
  void triangle_table(const Matrix& m, const std::string& caption);
  void degeneracy(const PassResult& q);
  void trust_tables(const PassResult& q);
  void problem_trust(const ProblemResult& p);
  void core_figure(const ProblemResult& p);
  void distance_section(const PassResult& q);
  void interpretation_section(const PassResult& q);
  void cv_figure(const ProblemResult& p);

  // Takes an index from 0 and returns escaped text. The context must fit the destination: the
  // default is for HTML, while anything placed inside a chart asks for Svg, as that text also has
  // to stand in a file of its own.
  std::string stimulus(int32_t i, Context where = Context::Html) const {
    return escape_text(name_of(labels_ ? &labels_->stimuli : nullptr, i), where);
  }
  std::string subject(int32_t i, Context where = Context::Html) const {
    return escape_text(name_of(labels_ ? &labels_->subjects : nullptr, i), where);
  }

  const result::Labels* labels_;
  std::string o_;
  // Figures and tables are each numbered through the whole page, not per problem. Each count goes
  // up just before its caption is written.
  int figures_ = 0;
  int tables_ = 0;
  // Together with `dim_` this names the files of the figures. Both must be set before figure() is
  // called.
  size_t problem_ = 0;  // the problem in hand, from 1
  int32_t dim_ = 0;     // the pass in hand; 0 outside a pass
  // Filled by pass() while it draws the subject space and read later by distance_section for the
  // Shepard diagrams, so the two must run in that order.
  std::vector<const char*> subject_colours_;  // per subject of the pass in hand: its group's colour; empty: no groups
  std::vector<FigureFile> files_;
};

// The variable --c is not defined here: each pass section sets it to the colour of its DIM, and
// the swatch in the heading reads it. The figures carry their own paint, so this sheet only
// arranges them. For print, the summaries are hidden and the closed details opened, so that the
// tables inside them reach the paper.
const char* kStyle = R"css(
:root{--ink:#222;--muted:#666;--rule:#d9d9d9;--grid:#ececec;--accent:#2f6db5}
*{box-sizing:border-box}
html{background:#fff}
body{margin:0;color:var(--ink);font:15px/1.45 "Helvetica Neue",Helvetica,Arial,"Liberation Sans","DejaVu Sans",sans-serif}
main{max-width:1180px;margin:0 auto;padding:28px 32px 48px}
h1{font-size:26px;font-weight:600;margin:0 0 4px}
h2{font-size:20px;font-weight:600;margin:36px 0 10px;padding-bottom:4px;border-bottom:2px solid var(--ink)}
h3{font-size:17px;font-weight:600;margin:28px 0 8px;display:flex;align-items:center;gap:8px}
h3 .swatch{display:inline-block;width:12px;height:12px;border-radius:2px;background:var(--c)}
h4{font-size:14px;font-weight:600;margin:18px 0 6px;color:var(--muted);text-transform:uppercase;letter-spacing:.04em}
.subtitle{color:var(--muted);margin:0 0 18px}
.deck-title{font-family:"DejaVu Sans Mono","Liberation Mono",Menlo,Consolas,monospace;font-size:14px;white-space:pre-wrap;overflow-wrap:anywhere}
.none{color:var(--muted);font-style:italic}
.ctl{font:11px "DejaVu Sans Mono","Liberation Mono",Menlo,Consolas,monospace;color:#c8423b;border:1px solid #e3a29d;border-radius:2px;padding:0 2px;margin:0 1px}
.alert{border-left:6px solid #c8423b;background:#fdf0ef;padding:12px 16px;margin:16px 0;border-radius:3px}
.alert.stop{border-color:#d08a1f;background:#fdf6e8}
.alert.degenerate{border-color:#c8423b;background:#fdf0ef}
.alert.doubt{border-color:#d08a1f;background:#fdf6e8}
.alert ul{margin:4px 0;padding-left:20px}
.alert code{font-family:"DejaVu Sans Mono","Liberation Mono",Menlo,Consolas,monospace;font-size:13px}
.alert strong{display:block;font-size:16px;margin-bottom:4px}
.alert .message{font-family:"DejaVu Sans Mono","Liberation Mono",Menlo,Consolas,monospace;font-size:14px;margin:4px 0;white-space:pre-wrap}
.outcome-ok{color:#2d6e3a;margin:0 0 8px}
table{border-collapse:collapse;margin:6px 0 14px;font-size:13.5px}
caption{caption-side:top;text-align:left;font-size:13px;color:var(--muted);padding:0 0 4px}
th,td{padding:3px 10px;border-bottom:1px solid var(--rule);text-align:left;vertical-align:top}
thead th{border-bottom:1.5px solid var(--ink);font-weight:600}
tbody td.num,tbody th.num{text-align:right;font-variant-numeric:tabular-nums;font-family:"DejaVu Sans Mono","Liberation Mono",Menlo,Consolas,monospace;font-size:12.5px}
thead th.num{text-align:right}
td.bad{color:#c8423b}
tbody tr:last-child td{border-bottom:1.5px solid var(--ink)}
.tables{display:flex;flex-wrap:wrap;gap:8px 36px;align-items:flex-start}
.figures{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(100%,520px),1fr));gap:12px 28px;align-items:start}
figure{margin:6px 0;break-inside:avoid}
figure svg{display:block;max-width:100%;height:auto}
figcaption{font-size:13px;color:#444;max-width:460px;margin-top:2px}
figcaption b{color:var(--ink)}
figcaption .download{font-size:12px;white-space:nowrap}
details{margin:6px 0 12px}
summary{cursor:pointer;color:var(--accent);font-size:14px}
tr.kept th,tr.kept td{font-weight:600}
.figures.shepard{gap:4px 10px}
.figures.shepard figcaption{max-width:250px}
footer{margin-top:40px;color:var(--muted);font-size:12px;border-top:1px solid var(--rule);padding-top:8px}
@media print{
  @page{size:A4;margin:14mm}
  .figures{display:block}
  figure{break-inside:avoid;page-break-inside:avoid;margin:0 0 8mm}
  figure svg{max-width:100%;max-height:230mm}
  figcaption{max-width:none}
  figcaption .download{display:none}
  body{font-size:10pt}
  main{max-width:none;padding:0}
  h2{break-after:avoid}
  h3,h4{break-after:avoid}
  table,figure,.alert{break-inside:avoid}
  details>summary{display:none}
  details::details-content{content-visibility:visible;display:block}
  a{color:inherit;text-decoration:none}
}
)css";

std::string Page::render(const RunResult& run) {
  std::string head_title = "Web report";
  for (const ProblemResult& p : run.problems)
    if (p.title && !trim_right(*p.title).empty()) {
      // Only the first title that is not blank enters the page's title. It is escaped as for an
      // attribute, and later titles are ignored.
      head_title += " \u2014 " + escape_text(trim_right(*p.title), Context::Attribute);
      break;
    }
  o_ += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta name=\"generator\" content=\"TALVOREN\">\n<title>" +
        head_title + "</title>\n<style>" + kStyle + detail::kExplorerStyle + "</style>\n</head>\n<body>\n<main>\n";
  o_ += "<header><h1>Individual-differences scaling: web report</h1>\n<p class=\"subtitle\">" +
        num(static_cast<int64_t>(run.problems.size())) + (run.problems.size() == 1 ? " problem" : " problems") +
        ". Every number in the tables is the value the printed report rounds, at full precision.</p></header>\n";
  outcome(run);
  summary(run);
  for (size_t i = 0; i < run.problems.size(); ++i) problem(run.problems[i], i + 1);
  // Provenance is optional, and without it the section is left out altogether. A deck named "-" is
  // shown as standard input, and a missing checksum as "not a file".
  if (run.provenance) {
    const result::Provenance& pv = *run.provenance;
    o_ += "<section class=\"provenance\"><h2>Provenance</h2>\n<table class=\"provenance\"><tbody>"
          "<tr><th>Program</th><td>TALVOREN " + escape_text(pv.version) + "</td></tr><tr><th>Deck</th><td>" +
          escape_text(pv.deck == "-" ? std::string("standard input") : pv.deck) +
          "</td></tr><tr><th>SHA-256 of the deck</th><td class=\"num\">" +
          (pv.sha256 ? escape_text(*pv.sha256) : std::string("<span class=\"none\">not a file</span>")) + "</td></tr>";
    for (const result::FileRead& f : pv.files)
      o_ += "<tr><th>" + std::string(f.role == "labels" ? "Labels file" : "Missing-cells file") + "</th><td>" +
            escape_text(f.file) + "</td></tr><tr><th>SHA-256 of the " +
            (f.role == "labels" ? "labels file" : "missing-cells file") + "</th><td class=\"num\">" +
            (f.sha256 ? escape_text(*f.sha256) : std::string("<span class=\"none\">not a file</span>")) + "</td></tr>";
    for (const auto& [name, value] : pv.options) {
      // The value of an option is one of several types, so a visitor picks the text for each at
      // compile time. An unset option gives an empty string, which the row below shows as "none";
      // an option set to an empty text looks the same.
      const std::string shown = std::visit(
          [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) return "";
            else if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
            else if constexpr (std::is_same_v<T, int64_t>) return std::to_string(v);
            else if constexpr (std::is_same_v<T, double>) return writers::format_double(v);
            else return v;
          },
          value);
      o_ += "<tr><th>" + escape_text(name) + "</th><td>" +
            (shown.empty() ? std::string("<span class=\"none\">none</span>") : escape_text(shown)) + "</td></tr>";
    }
    o_ += "</tbody></table></section>\n";
  }
  o_ += "<footer>Written by TALVOREN. The page is self-contained: inline styles, SVG and one inline script for "
        "the linked views; everything but those views shows without it.</footer>\n";
  // The data block stands before the script, so it is already in the document when the script
  // runs. Its type keeps the browser from executing it. It goes in unescaped, which works because
  // the JSON holds no '<', '>' or '&' that could end the element early.
  o_ += "</main>\n<script type=\"application/json\" id=\"talvoren-data\">" +
        detail::explorer_data(run, pass_colour, group_colour) + "</script>\n<script>" + detail::kExplorerScript +
        "</script>\n</body>\n</html>\n";
  // A member is not moved by a plain return, so the move is asked for to spare a copy of the whole
  // page. It leaves the object without its text.
  return std::move(o_);
}

void Page::outcome(const RunResult& run) {
  // Each outcome writes one block with a data-outcome attribute. Only a normal end goes without an
  // alert; the others say that the page holds what was computed up to that point.
  switch (run.outcome) {
    case result::Outcome::Normal:
      o_ += "<p class=\"outcome-ok\" data-outcome=\"normal\">The run ended normally.</p>\n";
      break;
    case result::Outcome::Stopped:
      o_ += "<div class=\"alert stop\" role=\"alert\" data-outcome=\"stopped\"><strong>The run stopped at a report "
            "message</strong><p class=\"message\">" +
            escape_text(run.message) + "</p>";
      if (const std::string why = stop_explanation(run); !why.empty()) o_ += "<p class=\"why\">" + why + "</p>";
      o_ += "<p>Everything the run computed before the stop is shown below.</p></div>\n";
      break;
    case result::Outcome::Fatal:
      o_ += "<div class=\"alert fatal\" role=\"alert\" data-outcome=\"fatal\"><strong>The run ended with an "
            "error</strong><p class=\"message\">" +
            escape_text(run.message) + "</p><p>Everything the run computed before the error is shown below.</p></div>\n";
      break;
    case result::Outcome::Unfinished:
      o_ += "<div class=\"alert\" role=\"alert\" data-outcome=\"unfinished\"><strong>The run did not "
            "finish</strong><p>The result ends where the run ended; what it computed is shown below.</p></div>\n";
      break;
  }
  // Independent of the outcome: a run that ended normally can still carry doubtful solutions, so
  // the warnings stand after the switch.
  if (!run.warnings.empty()) {
    o_ += "<div class=\"alert doubt\" role=\"alert\" data-warnings=\"" + num(static_cast<int64_t>(run.warnings.size())) +
          "\"><strong>" + (run.warnings.size() == 1 ? "A solution is doubtful" : "Solutions are doubtful") +
          "</strong><ul>";
    for (const result::Warning& w : run.warnings)
      o_ += "<li data-kind=\"" + escape_text(w.kind, Context::Attribute) + "\">" + escape_text(w.text) + "</li>";
    o_ += "</ul></div>\n";
  }
}

void Page::summary(const RunResult& run) {
  o_ += "<section class=\"summary\"><h2>Summary</h2>\n";
  if (run.problems.empty()) {
    o_ += "<p class=\"none\">The run holds no problem.</p></section>\n";
    return;
  }
  o_ += "<table class=\"summary-table\"><thead><tr><th>Problem</th><th>Title</th><th class=\"num\">DIM</th>"
        "<th class=\"num\">Iterations</th><th>Ended by</th><th class=\"num\">Correlation</th><th class=\"num\">VAF</th>"
        "<th class=\"num\">Loss</th></tr></thead><tbody>";
  for (size_t i = 0; i < run.problems.size(); ++i) {
    const ProblemResult& p = run.problems[i];
    // At least one row, as a problem without a pass still takes a line in the table. The span of
    // the first two cells is this number.
    const size_t rows = std::max<size_t>(1, p.passes.size());
    const std::string span = rows > 1 ? " rowspan=\"" + num(static_cast<int64_t>(rows)) + "\"" : "";
    const std::string title = p.title ? escape_text(trim_right(*p.title)) : "";
    o_ += "<tr><td" + span + "><a href=\"#problem-" + num(static_cast<int64_t>(i) + 1) + "\">" +
          num(static_cast<int64_t>(i) + 1) + "</a></td><td" + span + " class=\"deck-title\">" +
          (title.empty() ? std::string("<span class=\"none\">no title</span>") : title) + "</td>";
    // Fills the six remaining columns and closes the row itself, since the loop below does not run
    // for such a problem.
    if (p.passes.empty()) o_ += "<td colspan=\"6\" class=\"none\">no pass</td></tr>";
    for (size_t k = 0; k < p.passes.size(); ++k) {
      const PassResult& q = p.passes[k];
      // The first pass continues the row that the number and title opened; later ones open their
      // own, without those two cells, because the row span covers them.
      if (k > 0) o_ += "<tr>";
      // Shows the iteration of the last history line, not the number of lines. A history from 0 to
      // 12 has 13 lines and shows 12.
      o_ += "<td class=\"num\">" + num(q.DIM) + "</td><td class=\"num\">" +
            (q.history.empty() ? std::string("0") : num(q.history.back().iteration)) + "</td><td>" +
            termination_text(q) + "</td>";
      if (q.final_fit)
        o_ += real_cell(q.final_fit->correlation) + real_cell(q.final_fit->vaf) + real_cell(q.final_fit->loss);
      else
        o_ += "<td colspan=\"3\" class=\"none\">no FINAL line</td>";
      o_ += "</tr>";
    }
  }
  o_ += "</tbody></table>\n</section>\n";
}

// Places one figure with its caption and number. `attrs` must start with a space or be empty, as
// it follows a closing quote directly, and `caption` is taken as ready HTML. The same SVG is used
// three times: in the page, in the download link and in the list of files.
void Page::figure(const std::string& cls, const std::string& attrs, const std::string& svg,
                  const std::string& caption, const std::string& name_tail) {
  ++figures_;
  std::string name = "problem-" + num(static_cast<int64_t>(problem_));
  // Figures of a whole problem have no DIM in their name. The subject-free tail tells apart
  // figures of one class in one pass, giving for example
  // problem-1-dim-2-stimulus-space-dims-1-2.svg; without it two files would share a name.
  if (dim_ > 0) name += "-dim-" + num(dim_);
  name += "-" + cls + (name_tail.empty() ? "" : "-" + name_tail) + ".svg";
  const std::string alone = standalone(svg);
  o_ += "<figure class=\"plot " + cls + "\"" + attrs + ">" + alone + "<figcaption><b>Figure " + num(figures_) +
        ".</b> " + caption + " <a class=\"download\" download=\"" + name +
        "\" href=\"data:image/svg+xml;base64," + base64(alone) + "\">Download SVG</a></figcaption></figure>\n";
  // Only the separate file gets the XML declaration, which is not allowed in the middle of an HTML
  // page.
  files_.push_back({name, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + alone + "\n"});
}

void Page::matrix_table(const Matrix& m, const std::string& row_head, const std::vector<std::string>* row_names,
                        const std::string& caption, const std::vector<std::optional<float>>* extra,
                        const std::string& extra_head, const char* row_key) {
  // Writes one row per stimulus or subject and one column per dimension. `extra` adds a last
  // column, and `row_key` names the attribute that lets the script find a row by its number from
  // 1; without it the row carries none.
  ++tables_;
  o_ += "<table class=\"solution\"><caption><b>Table " + num(tables_) + ".</b> " + caption + "</caption><thead><tr><th>" +
        row_head + "</th>";
  for (int32_t j = 0; j < m.cols; ++j) o_ += "<th class=\"num\">Dim " + num(j + 1) + "</th>";
  if (extra) o_ += "<th class=\"num\">" + extra_head + "</th>";
  o_ += "</tr></thead><tbody>";
  for (int32_t i = 0; i < m.rows; ++i) {
    o_ += (row_key ? "<tr " + std::string(row_key) + "=\"" + num(i + 1) + "\">" : std::string("<tr>")) + "<th>" +
          escape_text(name_of(row_names, i)) + "</th>";
    for (int32_t j = 0; j < m.cols; ++j) o_ += real_cell(m.at(i, j));
    if (extra) {
      const size_t k = static_cast<size_t>(i);
      // The extra column may be shorter than the matrix or hold absent values. Both show as
      // "undefined", so the row always has its full number of cells.
      if (k < extra->size() && (*extra)[k])
        o_ += real_cell(*(*extra)[k]);
      else
        o_ += "<td class=\"num none\">undefined</td>";
    }
    o_ += "</tr>";
  }
  o_ += "</tbody></table>\n";
}

void Page::triangle_table(const Matrix& m, const std::string& caption) {
  ++tables_;
  o_ += "<table class=\"solution\"><caption><b>Table " + num(tables_) + ".</b> " + caption +
        "</caption><thead><tr><th></th>";
  for (int32_t j = 0; j < m.cols; ++j) o_ += "<th class=\"num\">Dim " + num(j + 1) + "</th>";
  o_ += "</tr></thead><tbody>";
  for (int32_t i = 0; i < m.rows; ++i) {
    o_ += "<tr><th>Dim " + num(i + 1) + "</th>";
    // The sums of products are symmetric, so only the lower half with the diagonal is written.
    // Empty cells above it keep the columns in line.
    for (int32_t j = 0; j < m.cols; ++j) o_ += j <= i ? real_cell(m.at(i, j)) : "<td></td>";
    o_ += "</tr>";
  }
  o_ += "</tbody></table>\n";
}

void Page::degeneracy(const PassResult& q) {
  // Pointers into the pass's own list, collected first so that the box is opened only when there
  // is a pair to put into it. A healthy solution writes nothing here.
  std::vector<const result::DimensionPair*> flagged;
  for (const result::DimensionPair& d : q.triple_products)
    if (d.degenerate) flagged.push_back(&d);
  if (flagged.empty()) return;
  o_ += "<div class=\"alert degenerate\" role=\"alert\" data-degenerate=\"" + num(q.DIM) +
        "\"><strong>Degenerate solution: dimensions that cancel each other</strong>";
  for (const result::DimensionPair* d : flagged)
    o_ += "<p data-pair=\"" + num(d->first) + " " + num(d->second) + "\">Dimensions " + num(d->first) + " and " +
          num(d->second) + ": triple product " + double_text(d->product) + " (stimulus congruence " +
          double_text(d->stimulus_congruence) + ", weight congruence " + double_text(d->weight_congruence) + ").</p>";
  o_ += "<p>The two dimensions point nearly the same way with weights of opposite sign, so each undoes the other. "
        "Such a solution is often a local optimum: run again with <code>--starts 20 --rational-start</code> (the "
        "warnings at the top give the whole command); if it stays, take the solution of fewer dimensions.</p></div>\n";
}

void Page::trust_tables(const PassResult& q) {
  const bool boot = q.bootstrap && !q.bootstrap->stability.empty();
  // The section appears when any of the three results is there, so the parts below each test for
  // their own.
  if (q.triple_products.empty() && !q.core_consistency && !boot) return;
  o_ += "<h4>Trust in the solution</h4><div class=\"tables\">\n";
  if (boot) {
    const result::Bootstrap& b = *q.bootstrap;
    ++tables_;
    o_ += "<table class=\"solution stability\" data-dim=\"" + num(q.DIM) + "\"><caption><b>Table " + num(tables_) +
          ".</b> Stability of each dimension: its mean congruence with the solution over " + num(b.fitted) + " of " +
          num(b.resamples) + " bootstrap resamples (seed " + std::to_string(b.seed) +
          ").</caption><thead><tr><th>Dimension</th><th class=\"num\">Stability</th></tr></thead><tbody>";
    for (size_t t = 0; t < b.stability.size(); ++t)
      o_ += "<tr><th>Dim " + num(static_cast<int64_t>(t) + 1) + "</th>" + double_cell(b.stability[t]) + "</tr>";
    o_ += "</tbody></table>\n";
  }
  if (!q.triple_products.empty()) {
    ++tables_;
    o_ += "<table class=\"solution triple-products\" data-dim=\"" + num(q.DIM) + "\"><caption><b>Table " +
          num(tables_) +
          ".</b> Pairs of dimensions: congruences of their stimulus and weight columns and the triple product "
          "(at or below \u22120.5: degenerate).</caption><thead><tr><th>Pair</th><th class=\"num\">Stimuli</th><th "
          "class=\"num\">Weights</th><th class=\"num\">Product</th><th>Degenerate</th></tr></thead><tbody>";
    for (const result::DimensionPair& d : q.triple_products)
      o_ += "<tr><th>" + num(d.first) + ", " + num(d.second) + "</th>" + double_cell(d.stimulus_congruence) +
            double_cell(d.weight_congruence) + double_cell(d.product) + "<td" +
            (d.degenerate ? " class=\"bad\">yes" : ">no") + "</td></tr>";
    o_ += "</tbody></table>\n";
  }
  // Written whenever the section is, even without a value. "Undefined" then tells the reader that
  // it was looked for and is no omission.
  o_ += "<p class=\"core\">Core consistency: " +
        (q.core_consistency ? double_text(*q.core_consistency) + "%" : std::string("undefined")) + ".</p>\n";
  o_ += "</div>\n";
}

// The range in which the core consistency is drawn; values beyond it are
// marked at its edge (the table gives them).
constexpr double kCoreLow = -100, kCoreHigh = 100;

void Page::core_figure(const ProblemResult& p) {
  std::vector<const PassResult*> cores;
  for (const PassResult& q : p.passes)
    if (q.core_consistency && std::isfinite(*q.core_consistency)) cores.push_back(&q);
  // The passes may come in any order of DIM, but the line joins neighbours and the axis takes its
  // ends from the first and the last entry.
  std::sort(cores.begin(), cores.end(), [](const PassResult* u, const PassResult* v) { return u->DIM < v->DIM; });
  if (cores.empty()) return;
  Series c{"Core consistency", "#444", {}, {}, {}};
  double lo = INFINITY, hi = -INFINITY;
  int32_t clipped = 0;
  for (const PassResult* q : cores) {
    const double v = *q->core_consistency;
    // A value of -850 is drawn at -100 with the sign -1, which line_chart turns into an arrowhead.
    // Without the limit one extreme pass would press the others into a flat line.
    const double shown = std::clamp(v, kCoreLow, kCoreHigh);
    c.points.push_back({static_cast<double>(q->DIM), shown});
    c.point_colours.push_back(pass_colour(q->DIM));
    c.clipped.push_back(v > kCoreHigh ? 1 : v < kCoreLow ? -1 : 0);
    clipped += v != shown;
    lo = std::min(lo, shown), hi = std::max(hi, shown);
  }
  // The axis always reaches 100, the value of a perfect fit, so that the distance from it can be
  // seen.
  hi = std::max(hi, 100.0);
  // Half a dimension is added at either end. A single pass then still has an axis one unit wide,
  // with its point in the middle.
  Axis x{cores.front()->DIM - 0.5, cores.back()->DIM + 0.5, {}, "Number of dimensions"};
  for (int32_t d = cores.front()->DIM; d <= cores.back()->DIM; ++d) x.ticks.emplace_back(d, num(d));
  const auto [ylo, yhi] = padded(lo, hi, 0.1);
  std::string svg = line_chart({c}, std::move(x), ticked(nice_ticks(ylo, yhi, 5), "Core consistency (%)"),
                               "Core consistency against the number of dimensions", false, "mark core-mark");
  std::string caption =
      "Core consistency against the number of dimensions, one point per pass: near 100, the dimensions describe "
      "the data independently; far below, there are more dimensions than the data support. It tells nothing at 1 "
      "and 2 dimensions.";
  if (clipped > 0)
    caption += " " + num(clipped) + (clipped == 1 ? " value lies" : " values lie") +
               " beyond \u2212100..100, drawn as an arrowhead at the edge.";
  figure("core-consistency", "", svg, caption);
}

// The prediction error of the cross-validation against the number of
// dimensions: the mean over the folds with a bar of one standard error
// either way, the error of equal distances dashed, the chosen DIM ringed.
void Page::cv_figure(const ProblemResult& p) {
  if (!p.cross_validation) return;
  const result::CrossValidation& c = *p.cross_validation;
  std::vector<const result::CrossValidationDimension*> dims;
  // A dimension needs a finite mean and a finite error to be drawn, as both enter the range of the
  // axis. If none is left there is no figure.
  for (const result::CrossValidationDimension& d : c.dimensions)
    if (std::isfinite(d.mean) && std::isfinite(d.standard_error)) dims.push_back(&d);
  if (dims.empty()) return;
  std::sort(dims.begin(), dims.end(), [](const auto* u, const auto* v) { return u->DIM < v->DIM; });
  double lo = INFINITY, hi = -INFINITY;
  for (const auto* d : dims) {
    lo = std::min(lo, static_cast<double>(d->mean) - d->standard_error);
    hi = std::max(hi, static_cast<double>(d->mean) + d->standard_error);
    if (std::isfinite(d->baseline)) hi = std::max(hi, static_cast<double>(d->baseline));
  }
  // Brings zero into the range, and the limit at the ticks below keeps the padding from going
  // under it. The error axis therefore starts at zero, and heights can be compared as proportions.
  lo = std::min(lo, 0.0);
  Frame f;
  f.W = 460, f.H = 300;
  f.x = Axis{dims.front()->DIM - 0.5, dims.back()->DIM + 0.5, {}, "Number of dimensions"};
  for (int32_t d = dims.front()->DIM; d <= dims.back()->DIM; ++d) f.x.ticks.emplace_back(d, num(d));
  const auto [ylo, yhi] = padded(lo, hi, 0.1);
  f.y = ticked(nice_ticks(std::max(ylo, 0.0), yhi, 5), "Prediction error");
  f.area = {left_margin(f.y), 14, f.W - 16, f.H - 50};
  std::string svg = svg_begin(f, "Cross-validated prediction error against the number of dimensions");
  draw_axes(svg, f, true, true, false);
  svg += "<g class=\"series\">";
  if (dims.size() > 1) {
    svg += "<polyline fill=\"none\" stroke=\"#444\" stroke-width=\"1.8\" stroke-linejoin=\"round\" points=\"";
    for (const auto* d : dims) svg += px(f.X(d->DIM)) + "," + px(f.Y(d->mean)) + " ";
    svg.back() = '"';
    svg += "/>";
  }
  if (dims.size() > 1 && std::isfinite(dims.front()->baseline)) {
    svg += "<polyline class=\"cv-baseline\" fill=\"none\" stroke=\"#444\" stroke-width=\"1.8\" stroke-dasharray=\"5 4\" points=\"";
    for (const auto* d : dims) svg += px(f.X(d->DIM)) + "," + px(f.Y(d->baseline)) + " ";
    svg.back() = '"';
    svg += "/>";
  }
  for (const auto* d : dims) {
    const double x = f.X(d->DIM), y0 = f.Y(d->mean - d->standard_error), y1 = f.Y(d->mean + d->standard_error);
    // A vertical bar from one standard error below the mean to one above, with a cap of 5 pixels
    // to either side at both ends. The mark is drawn after it and covers its middle.
    svg += "<path class=\"cv-bar\" data-dim=\"" + num(d->DIM) + "\" d=\"M" + px(x) + " " + px(y0) + "V" + px(y1) +
           "M" + px(x - 5) + " " + px(y0) + "H" + px(x + 5) + "M" + px(x - 5) + " " + px(y1) + "H" + px(x + 5) +
           "\" fill=\"none\" stroke=\"#444\" stroke-width=\"1.5\"/>";
    svg += "<circle class=\"mark cv-mark\" data-dim=\"" + num(d->DIM) + "\" cx=\"" + px(x) + "\" cy=\"" +
           px(f.Y(d->mean)) + "\" r=\"4.5\"" + mark_paint(pass_colour(d->DIM)) + "/>";
    // The ring needs a choice and a structure that supports it. The optional compares unequal to
    // any DIM when it is empty, so no separate test is needed.
    if (c.structure && c.chosen_dim == d->DIM)
      svg += "<circle class=\"cv-chosen\" data-chosen=\"" + num(d->DIM) + "\" cx=\"" + px(x) + "\" cy=\"" +
             px(f.Y(d->mean)) + "\" r=\"9\" fill=\"none\" stroke=\"#c8423b\" stroke-width=\"2\"/><text fill=\"#333\" x=\"" + px(x) + "\" y=\"" +
             px(f.Y(d->mean) - 13) + "\" text-anchor=\"middle\">chosen</text>";
  }
  svg += "</g></svg>";
  std::string caption = "Cross-validation over " + num(c.folds) +
                        " folds of the cells: the mean prediction error of the left-out dissimilarities (in standard "
                        "deviations of each subject's data, the same scale for every DIM) with one standard error "
                        "either way; dashed, the error of equal distances. ";
  // Three cases: a choice backed by structure is explained, a missing choice is stated, and a
  // choice without structure adds nothing here, because the next line says why it does not count.
  caption += c.chosen_dim && c.structure
                 ? "The one-standard-error rule chooses " + num(*c.chosen_dim) +
                       (*c.chosen_dim == 1 ? " dimension" : " dimensions") +
                       " (ringed): the fewest that beat equal distances with an error at most the smallest plus "
                       "its standard error."
                 : std::string(c.chosen_dim ? "" : "No DIM is chosen.");
  if (!c.structure) caption += " No DIM predicts better than equal distances: the data show no structure to choose by.";
  if (!c.refused.empty()) caption += " Not cross-validated: " + escape_text(c.refused) + ".";
  // Only a verdict that differs from the ringed dimension is mentioned, so that the reader is not
  // puzzled by two different numbers on one page.
  if (p.verdict && c.chosen_dim && c.structure && p.verdict->DIM != *c.chosen_dim)
    caption += " The verdict from all the evidence is " + num(p.verdict->DIM) + " (see the verdict above).";
  figure("cross-validation", "", svg, caption);
}

void Page::problem_trust(const ProblemResult& p) {
  // The table is worth showing only if some pass has a solution and some pass has a value. Once
  // shown, it lists each pass with a solution, those without a value as undefined.
  const bool cores = std::any_of(p.passes.begin(), p.passes.end(), [](const PassResult& q) { return q.solution.has_value(); }) &&
                     std::any_of(p.passes.begin(), p.passes.end(), [](const PassResult& q) { return q.core_consistency.has_value(); });
  const bool halves = p.split_half && !p.split_half->passes.empty();
  const bool starts = p.starts && p.starts->runs.size() > 1;
  if (!cores && !halves && !starts) return;
  o_ += "<div class=\"tables trust\">\n";
  if (cores) {
    ++tables_;
    o_ += "<table class=\"solution core-table\"><caption><b>Table " + num(tables_) +
          ".</b> Core consistency (%) of each pass.</caption><thead><tr><th class=\"num\">DIM</th><th "
          "class=\"num\">Core consistency</th></tr></thead><tbody>";
    for (const PassResult& q : p.passes)
      if (q.solution)
        o_ += "<tr><th class=\"num\">" + num(q.DIM) + "</th>" +
              (q.core_consistency ? double_cell(*q.core_consistency) : std::string("<td class=\"num none\">undefined</td>")) +
              "</tr>";
    o_ += "</tbody></table>\n";
  }
  if (halves) {
    const result::SplitHalf& h = *p.split_half;
    // The columns follow the largest DIM. A pass with fewer dimensions gets empty cells, so that
    // the two VAF columns at the end stay in line.
    int32_t widest = 0;
    for (const result::SplitHalfPass& q : h.passes) widest = std::max(widest, q.DIM);
    ++tables_;
    o_ += "<table class=\"solution split-half\"><caption><b>Table " + num(tables_) + ".</b> Split halves (seed " +
          std::to_string(h.seed) + "): " + num(static_cast<int64_t>(h.first.size())) + " and " +
          num(static_cast<int64_t>(h.second.size())) +
          " subjects, each half fitted at every DIM; the congruence of the halves' matched dimensions (near 1: the "
          "dimension is found in both).</caption><thead><tr><th class=\"num\">DIM</th>";
    for (int32_t t = 1; t <= widest; ++t) o_ += "<th class=\"num\">Dim " + num(t) + "</th>";
    o_ += "<th class=\"num\">VAF first</th><th class=\"num\">VAF second</th></tr></thead><tbody>";
    for (const result::SplitHalfPass& q : h.passes) {
      o_ += "<tr data-dim=\"" + num(q.DIM) + "\"><th class=\"num\">" + num(q.DIM) + "</th>";
      for (int32_t t = 0; t < widest; ++t)
        o_ += static_cast<size_t>(t) < q.congruence.size() ? double_cell(q.congruence[static_cast<size_t>(t)])
                                                            : std::string("<td></td>");
      for (const auto& v : {q.vaf_first, q.vaf_second})
        o_ += v ? real_cell(*v) : std::string("<td class=\"num none\">not fitted</td>");
      o_ += "</tr>";
    }
    o_ += "</tbody></table>\n";
  }
  if (starts) {
    const result::Starts& st = *p.starts;
    ++tables_;
    o_ += "<table class=\"solution starts\"><caption><b>Table " + num(tables_) + ".</b> " +
          num(static_cast<int64_t>(st.runs.size())) + " starts of the first pass; start " + num(st.kept) +
          " is reported. " + num(st.near_best) + " of them ended within 1e-4 of its VAF" +
          (st.near_best <= 1 ? ": the best solution may be one local optimum among several." : ".") +
          "</caption><thead><tr><th class=\"num\">Start</th><th class=\"num\">IRN</th><th class=\"num\">FINAL "
          "VAF</th><th class=\"num\">Iterations</th><th>Kept</th></tr></thead><tbody>";
    for (const result::StartRun& r : st.runs) {
      // The reported start is marked twice, by a bold row and by "yes" in the last column. A start
      // without a VAF shows its message, or "stopped" when it left none.
      o_ += std::string(r.start == st.kept ? "<tr class=\"kept\">" : "<tr>") + "<th class=\"num\">" + num(r.start) +
            "</th><td class=\"num\">" + num(r.irn) + (r.deck_start ? " (deck)" : "") + (r.rational ? " (rational)" : "") + "</td>" +
            (r.vaf ? real_cell(*r.vaf) : "<td class=\"num none\">" + escape_text(r.message.empty() ? "stopped" : r.message) + "</td>") +
            "<td class=\"num\">" + num(r.iterations) + "</td><td>" + (r.start == st.kept ? "yes" : "") + "</td></tr>";
    }
    o_ += "</tbody></table>\n";
  }
  o_ += "</div>\n";
}

void Page::problem(const ProblemResult& p, size_t number) {
  const std::string n = num(static_cast<int64_t>(number));
  o_ += "<section class=\"problem\" id=\"problem-" + n + "\"><h2>Problem " + n + "</h2>\n";
  // Both lines must stand before the first figure. `dim_` still holds the last pass of the
  // previous problem, and without the reset this problem's scree would be named after that DIM.
  problem_ = number;
  dim_ = 0;
  const std::string title = p.title ? escape_text(trim_right(*p.title)) : "";
  if (labels_ && !labels_->title.empty())
    o_ += "<p class=\"full-title\">" + escape_text(labels_->title) + "</p>\n";
  // Tells three cases apart: a title, a title card that was blank, and a run that stopped before
  // reading one. The trimmed text decides between the first two.
  o_ += "<p class=\"deck-title problem-title\">" +
        (p.title ? (title.empty() ? std::string("<span class=\"none\">blank title card</span>") : title)
                 : std::string("<span class=\"none\">the run stopped before the title card</span>")) +
        "</p>\n";
  if (!p.messages.empty()) {
    o_ += "<div class=\"alert stop\" role=\"alert\"><strong>Report " +
          std::string(p.messages.size() == 1 ? "message" : "messages") + "</strong>";
    for (const std::string& m : p.messages) o_ += "<p class=\"message\">" + escape_text(m) + "</p>";
    o_ += "</div>\n";
  }

  // Parameters.
  const result::Parameters& a = p.parameters;
  // A parameter that was not read shows as a dash, which keeps it distinct from one that was read
  // as 0.
  const auto opt = [](const std::optional<int32_t>& v) { return v ? num(*v) : std::string("\u2014"); };
  o_ += "<table class=\"parameters\"><thead><tr><th class=\"num\">MAXDIM</th><th class=\"num\">MINDIM</th><th "
        "class=\"num\">NSUB</th><th class=\"num\">NSTIM</th><th class=\"num\">ITMAX</th><th class=\"num\">IRDATA</th><th "
        "class=\"num\">IPUNCH</th><th class=\"num\">IPLOT</th><th class=\"num\">IRN</th></tr></thead><tbody><tr>";
  for (const std::string& v : {num(a.MAXDIM), num(a.MINDIM), num(a.NSUB), num(a.NSTIM), opt(a.ITMAX), opt(a.IRDATA),
                               opt(a.IPUNCH), opt(a.IPLOT), opt(a.IRN)})
    o_ += "<td class=\"num\">" + v + "</td>";
  o_ += "</tr></tbody></table>\n";
  if (p.verdict)
    o_ += "<p class=\"verdict\" data-dim=\"" + num(p.verdict->DIM) + "\" data-basis=\"" + p.verdict->basis +
          "\" data-agree=\"" + (p.verdict->agree ? "true" : "false") + "\"><strong>Dimensions:</strong> " +
          escape_text(p.verdict->text) + ".</p>\n";

  if (p.sums_of_squares) {
    o_ += "<details><summary>Sums of squares of the unnormalized matrices</summary>";
    ++tables_;
    o_ += "<table class=\"solution\"><caption><b>Table " + num(tables_) +
          ".</b> Sum of squares of each subject's unnormalized matrix.</caption><thead><tr><th>Subject</th><th "
          "class=\"num\">Sum of squares</th></tr></thead><tbody>";
    for (size_t k = 0; k < p.sums_of_squares->size(); ++k)
      o_ += "<tr><th>" + subject(static_cast<int32_t>(k)) + "</th>" + real_cell((*p.sums_of_squares)[k]) + "</tr>";
    o_ += "</tbody></table></details>\n";
  }

  // The scree and the histories of all passes.
  std::vector<Series> scree(1);
  // The line is grey because it joins different passes; each mark on it has the colour of its own
  // pass.
  scree[0].colour = "#444";
  scree[0].name = "VAF";
  Series stress_scree{"Stress-1 of the stress fit", "#c8423b", {}, {}, {}};
  std::vector<Series> histories;
  int32_t dmin = INT32_MAX, dmax = INT32_MIN;
  // Separate limits for the scree and the histories, since early iterations can lie far below the
  // final fits and would flatten the scree. `imax` starts at 1, so a history of iteration 0 alone
  // still has an axis with some width.
  double vlo = INFINITY, vhi = -INFINITY, hlo = INFINITY, hhi = -INFINITY, imax = 1;
  for (const PassResult& q : p.passes) {
    if (q.final_fit && std::isfinite(q.final_fit->vaf)) {
      scree[0].points.push_back({static_cast<double>(q.DIM), q.final_fit->vaf});
      scree[0].point_colours.push_back(pass_colour(q.DIM));
      dmin = std::min(dmin, q.DIM), dmax = std::max(dmax, q.DIM);
      vlo = std::min(vlo, static_cast<double>(q.final_fit->vaf)), vhi = std::max(vhi, static_cast<double>(q.final_fit->vaf));
    }
    // The stress shares the scree's axis, so its values widen the same limits. It is kept in a
    // series of its own until it is known that there is a scree to draw it in.
    if (q.stress && std::isfinite(q.stress->stress)) {
      stress_scree.points.push_back({static_cast<double>(q.DIM), q.stress->stress});
      vlo = std::min(vlo, static_cast<double>(q.stress->stress)), vhi = std::max(vhi, static_cast<double>(q.stress->stress));
    }
    Series s{escape_text(dims_text(q.DIM)), pass_colour(q.DIM), {}, {}, {}};
    for (const result::HistoryRow& r : q.history)
      if (std::isfinite(r.fit.vaf)) {
        s.points.push_back({static_cast<double>(r.iteration), r.fit.vaf});
        hlo = std::min(hlo, static_cast<double>(r.fit.vaf)), hhi = std::max(hhi, static_cast<double>(r.fit.vaf));
        imax = std::max(imax, static_cast<double>(r.iteration));
      }
    // A pass without a finite VAF adds no line, so the legend has no name without one.
    if (!s.points.empty()) histories.push_back(std::move(s));
  }
  std::sort(scree[0].points.begin(), scree[0].points.end(), [](const Point& u, const Point& v) { return u.x < v.x; });
  // Sorting moved the points but not their colours, so the colours are worked out again from each
  // point's DIM. Otherwise passes run from high to low DIM would swap colours.
  for (size_t i = 0; i < scree[0].points.size(); ++i)
    scree[0].point_colours[i] = pass_colour(static_cast<int32_t>(scree[0].points[i].x));
  // The same condition closes the block further down; the two must stay alike or the tags no
  // longer match.
  if (!scree[0].points.empty() || !histories.empty()) o_ += "<div class=\"figures\">\n";
  if (!scree[0].points.empty()) {
    Axis x{dmin - 0.5, dmax + 0.5, {}, "Number of dimensions"};
    for (int32_t d = dmin; d <= dmax; ++d) x.ticks.emplace_back(d, num(d));
    const auto [lo, hi] = vaf_range(vlo, vhi, 0.15);
    const bool with_stress = !stress_scree.points.empty();
    if (with_stress) {
      std::sort(stress_scree.points.begin(), stress_scree.points.end(),
                [](const Point& u, const Point& v) { return u.x < v.x; });
      scree.push_back(std::move(stress_scree));
    }
    std::string svg = line_chart(scree, std::move(x), ticked(nice_ticks(lo, hi, 5), with_stress ? "VAF; stress-1" : "VAF"),
                                 "VAF against the number of dimensions", with_stress, "mark scree-mark");
    figure("scree", "", svg,
           "Variance accounted for (VAF of the FINAL line) against the number of dimensions, one point per pass." +
               std::string(with_stress ? " In red the stress-1 of the stress fit at each number of dimensions "
                                         "(lower is better)." : ""));
    // These two add their figures to the block that is open here, which is why they are called
    // inside this branch. A problem without a scree therefore shows neither.
    core_figure(p);
    cv_figure(p);
  }
  if (!histories.empty()) {
    const auto [lo, hi] = vaf_range(hlo, hhi, 0.05);
    std::string svg = line_chart(histories, ticked(whole_ticks(0, imax), "Iteration"),
                                 ticked(nice_ticks(lo, hi, 5), "VAF"), "Fit history: VAF by iteration", true,
                                 "mark history-mark");
    figure("history", "", svg,
           std::string("Fit history: VAF by iteration") + (histories.size() > 1 ? ", one line per pass." : ".") +
               " Iteration 0 fits the weights to the start; the FINAL line is in the summary.");
  }
  if (!scree[0].points.empty() || !histories.empty()) o_ += "</div>\n";

  problem_trust(p);
  // Each pass sets `dim_` for its own figures. After the loop it keeps the last value, which the
  // next problem resets.
  for (size_t k = 0; k < p.passes.size(); ++k) pass(p.passes[k], number);
  o_ += "</section>\n";
}

// How the distances fit the dissimilarities, and the stress fit: its
// stress per subject, its spaces and a Shepard diagram per subject.
void Page::distance_section(const PassResult& q) {
  const std::string dim = num(q.DIM);
  // This measures the distances of the original solution and does not need the stress fit, so it
  // is written even where that fit was refused or not asked for.
  if (q.distance_fit) {
    const result::DistanceFit& f = *q.distance_fit;
    o_ += "<p class=\"distance-fit\">Distances of this solution against the dissimilarities: stress-1 " +
          real_text(f.stress) + " (each subject's dissimilarities scaled by their best ratio), correlation " +
          (f.correlation ? real_text(*f.correlation) : std::string("undefined")) + ".</p>\n";
  }
  if (!q.stress_refused.empty())
    o_ += "<div class=\"alert stop\" role=\"alert\"><strong>No stress fit</strong><p class=\"message\">" +
          escape_text(q.stress_refused) + "</p></div>\n";
  // Everything below belongs to the refitted solution. The refusal above has already told the
  // reader why there is none.
  if (!q.stress) return;
  const result::StressSolution& s = *q.stress;
  // The qualification is needed: a plain name_of would find the helper of this file, which looks
  // up labels.
  const char* transform = talvoren::name_of(s.transform);
  const std::string ties =
      s.transform != result::StressTransform::Ordinal ? "" : ", " + std::string(talvoren::name_of(s.ties)) + " ties";
  const std::string ending = s.ending == result::StressEnding::Criterion        ? "the criterion"
                             : s.ending == result::StressEnding::IterationLimit ? "the iteration limit (not converged)"
                                                                                : "no iterations";
  o_ += "<h4>Stress fit</h4><p class=\"stress-fit\">The same model refitted to the dissimilarities by majorization "
        "of stress (" + std::string(transform) + ties + "), from this solution: stress-1 " + real_text(s.stress) +
        " after " + num(s.iterations) + " iterations, ended by " + ending + ".</p>\n";
  if (s.starts.size() > 1) {
    // Shown only for more than one start. The remark about local optima appears when fewer than
    // half of the starts came near the best: 4 of 10 gives it, 5 of 10 does not.
    ++tables_;
    o_ += "<table class=\"solution stress-starts\" data-dim=\"" + dim + "\"><caption><b>Table " + num(tables_) +
          ".</b> " + num(static_cast<int64_t>(s.starts.size())) + " starts of the stress fit; start " + num(s.kept) +
          " is reported. " + num(s.near_best) + " of them ended within 1e-4 of its stress-1" +
          (2 * s.near_best < static_cast<int32_t>(s.starts.size())
               ? ": the best may be one local optimum among several."
               : ".") +
          "</caption><thead><tr><th class=\"num\">Start</th><th>From</th><th class=\"num\">Stress-1</th>"
          "<th class=\"num\">Iterations</th><th>Ended by</th><th>Kept</th></tr></thead><tbody>";
    for (const result::StressStart& t : s.starts) {
      const char* from = t.kind == result::StressStartKind::Given       ? "this solution"
                         : t.kind == result::StressStartKind::Classical ? "classical scaling"
                                                                        : "random";
      const char* end = t.ending == result::StressEnding::Criterion        ? "the criterion"
                        : t.ending == result::StressEnding::IterationLimit ? "the iteration limit"
                                                                           : "no iterations";
      // Narrowed to float so that it prints with the same number of digits as the other stress
      // values; at full double precision equal stresses would look different.
      o_ += std::string(t.start == s.kept ? "<tr class=\"kept\">" : "<tr>") + "<th class=\"num\">" + num(t.start) +
            "</th><td>" + from + "</td>" + real_cell(static_cast<float>(t.stress)) + "<td class=\"num\">" +
            num(t.iterations) + "</td><td>" + end + "</td><td>" + (t.start == s.kept ? "yes" : "") + "</td></tr>";
    }
    o_ += "</tbody></table>\n";
  }
  o_ += "<div class=\"figures\">\n";
  {
    // The bar chart takes optional values, as correlations can be missing. Here each subject has a
    // value, so the vector is only converted.
    std::vector<std::optional<float>> v(s.subject_stress.begin(), s.subject_stress.end());
    std::vector<std::string> names;
    for (size_t k = 0; k < v.size(); ++k) names.push_back(subject(static_cast<int32_t>(k), Context::Svg));
    figure("stress-subjects", " data-dim=\"" + dim + "\"",
           bar_chart(v, names, "Subject", "Stress-1", 0, pass_colour(q.DIM), "Stress-1 per subject"),
           "Stress-1 of each subject in the stress fit: how far its distances are from its disparities.");
  }
  const Matrix& m = s.stimuli;
  // One figure for each pair of dimensions: three dimensions give 1-2, 1-3 and 2-3, and a single
  // dimension gives none.
  for (int32_t a = 0; a < m.cols; ++a)
    for (int32_t b = a + 1; b < m.cols; ++b) {
      std::vector<Mark> marks;
      for (int32_t i = 0; i < m.rows; ++i) {
        if (!std::isfinite(m.at(i, a)) || !std::isfinite(m.at(i, b))) continue;
        Mark mk;
        mk.x = m.at(i, a), mk.y = m.at(i, b);
        mk.label = stimulus(i, Context::Svg);
        mk.label_chars = shown_length(mk.label);
        mk.attrs = "data-stimulus=\"" + num(i + 1) + "\"";
        mk.tooltip = "Stimulus " + mk.label + ": " + real_text(m.at(i, a)) + ", " + real_text(m.at(i, b));
        marks.push_back(std::move(mk));
      }
      figure("stress-space", " data-dim=\"" + dim + "\" data-axes=\"" + num(a + 1) + " " + num(b + 1) + "\"",
             scatter(marks, "Dimension " + num(a + 1), "Dimension " + num(b + 1), pass_colour(q.DIM), false,
                     "mark stimulus-mark", "Stimulus space of the stress fit"),
             "Stimulus space of the stress fit: dimension " + num(b + 1) + " against dimension " + num(a + 1) +
                 ", to compare with the stimulus space above.",
             "dims-" + num(a + 1) + "-" + num(b + 1));
    }
  o_ += "</div>\n<h4>Shepard diagrams</h4>\n";
  // An ordinal fit gives equal disparities to runs of cells, which steps show truthfully. Sloping
  // lines would suggest values between them that the fit never assigned.
  const bool steps = s.transform == result::StressTransform::Ordinal;
  // The vector is empty when there are no groups, and the subjects then take the colour of the
  // pass. The bounds are tested before the entry is read.
  const auto colour_of = [&](int32_t k) {
    return static_cast<size_t>(k) < subject_colours_.size() && subject_colours_[static_cast<size_t>(k)]
               ? subject_colours_[static_cast<size_t>(k)]
               : pass_colour(q.DIM);
  };
  // With a single subject the pooled diagram would repeat the one below, so it is left out.
  if (s.distances.rows > 1) {
    std::vector<int32_t> all;
    std::vector<const char*> colours;
    for (int32_t k = 0; k < s.distances.rows; ++k) all.push_back(k), colours.push_back(colour_of(k));
    size_t drawn = 0;
    const std::string svg = shepard(s.dissimilarities, s.distances, s.disparities, all, colours, steps,
                                    "Shepard diagram of all subjects", &drawn);
    o_ += "<div class=\"figures\">\n";
    figure("shepard-pooled", " data-dim=\"" + dim + "\" data-points=\"" + num(static_cast<int64_t>(drawn)) + "\"", svg,
           "All " + num(s.distances.rows) + " subjects pooled: every subject's distances against its "
           "dissimilarities" + (subject_colours_.empty() ? "" : std::string(" (coloured by group)")) +
           ", and each subject's fitted transformation (a line per subject).");
    o_ += "</div>\n";
  }
  o_ += "<div class=\"figures shepard\">\n";
  for (int32_t k = 0; k < s.distances.rows; ++k) {
    size_t drawn = 0;
    // The same drawing code with a list of one subject, which makes it choose the small size and
    // leave out the subject on each point; the figure itself carries it.
    const std::string svg = shepard(s.dissimilarities, s.distances, s.disparities, {k}, {colour_of(k)}, steps,
                                    "Shepard diagram of subject " + subject(k, Context::Svg), &drawn);
    figure("shepard", " data-dim=\"" + dim + "\" data-subject=\"" + num(k + 1) + "\" data-points=\"" +
                          num(static_cast<int64_t>(drawn)) + "\"",
           svg, "Subject " + subject(k) + ": stress-1 " + real_text(s.subject_stress[static_cast<size_t>(k)]) + ".",
           "subject-" + num(k + 1));
  }
  // The word for the transformation follows its kind. The name is a C string, so it is compared
  // with a std::string; comparing two pointers would not compare their text.
  o_ += "</div>\n<p class=\"figure-note\">Each Shepard diagram shows a subject's model distances (points) "
        "against its dissimilarities, and its disparities (the " + std::string(steps ? "step line" : "line") +
        "): the " + (steps ? "monotone" : transform == std::string("ratio") ? "proportional" : "linear") +
        " transformation of the dissimilarities that the distances fit best. Points far from the line are the "
        "pairs the fit reproduces worst; missing cells are left out.</p>\n";
}

// The interpretation of the solution: the properties' table, the stress
// per point as a bubble plot, the permutation test, the target and the
// private spaces.
void Page::interpretation_section(const PassResult& q) {
  if (!q.solution) return;
  const result::Solution& s = *q.solution;
  const std::string dim = num(q.DIM);
  const int32_t r = s.stimuli.cols;
  o_ += "<h4>Interpretation</h4>\n";
  // A property that could not be fitted keeps its row, with "not fitted" for R and empty cells for
  // the directions it lacks. The reader sees that it was given.
  if (!q.property_fits.empty()) {
    ++tables_;
    o_ += "<table class=\"solution property-fits\"><caption><b>Table " + num(tables_) +
          ".</b> The properties fitted into the stimulus space: the multiple correlation R of each with the "
          "coordinates, its p-value from permutations of its values over the stimuli, and its direction "
          "cosines.</caption><thead><tr><th>Property</th><th class=\"num\">Stimuli</th><th class=\"num\">R</th>"
          "<th class=\"num\">p</th>";
    for (int32_t t = 0; t < r; ++t) o_ += "<th class=\"num\">Dim " + num(t + 1) + "</th>";
    o_ += "</tr></thead><tbody>";
    for (const result::PropertyFit& f : q.property_fits) {
      o_ += "<tr><th>" + escape_text(f.name) + "</th><td class=\"num\">" + num(f.stimuli) + "</td>";
      o_ += f.correlation ? double_cell(*f.correlation) : std::string("<td class=\"num none\">not fitted</td>");
      o_ += f.p_value ? double_cell(*f.p_value) : std::string("<td class=\"num none\">n/a</td>");
      for (int32_t t = 0; t < r; ++t)
        o_ += static_cast<size_t>(t) < f.direction.size() ? double_cell(f.direction[static_cast<size_t>(t)])
                                                          : std::string("<td></td>");
      o_ += "</tr>";
    }
    o_ += "</tbody></table>\n";
  }
  if (q.permutation) {
    const result::PermutationTest& t = *q.permutation;
    const bool vaf = t.statistic == "vaf";
    std::string text = "<p class=\"permutation\">Permutation test of the fit: ";
    if (t.observed && t.p_value) {
      text += std::string(vaf ? "VAF " : "stress-1 ") + double_text(*t.observed) + " of the data against " +
              num(t.fitted) + " fits of data whose cells were permuted within every subject's matrix: p = " +
              double_text(*t.p_value) + ".";
      // The median is found by its probability, and 0.5 is exact in binary, so the comparison is
      // sound. Without such a quantile the sentence is simply missing.
      for (const result::Quantile& x : t.quantiles)
        if (x.probability == 0.5) text += " The permuted fits' median " + double_text(x.value) + ".";
    } else {
      text += "no fit of the data or of the permuted data could be made.";
    }
    o_ += text + "</p>\n";
  }
  if (q.target) {
    const result::TargetFit& t = *q.target;
    o_ += "<p class=\"target\">Against the target (" + num(t.stimuli) + " stimuli): overall congruence " +
          (t.overall ? double_text(*t.overall) : std::string("undefined")) + ".</p>\n";
    ++tables_;
    o_ += "<table class=\"solution target\"><caption><b>Table " + num(tables_) +
          ".</b> Every fitted dimension with the target dimension it matches (dimensions and signs matched for "
          "the highest total congruence).</caption><thead><tr><th>Dimension</th><th class=\"num\">Target "
          "dimension</th><th class=\"num\">Sign</th><th class=\"num\">Congruence</th></tr></thead><tbody>";
    // Dimension, sign and congruence are parallel lists. Where a dimension is matched, the other
    // two are read without a test, so they must be filled for it. An unmatched dimension gets one
    // word and two empty cells.
    for (size_t d = 0; d < t.dimension.size(); ++d) {
      o_ += "<tr><th>Dim " + num(static_cast<int64_t>(d + 1)) + "</th>";
      if (t.dimension[d])
        o_ += "<td class=\"num\">" + num(*t.dimension[d]) + "</td><td class=\"num\">" +
              (t.sign[d] < 0 ? "&minus;1" : "+1") + "</td>" + double_cell(*t.congruence[d]);
      else
        o_ += "<td class=\"num none\">none</td><td></td><td></td>";
      o_ += "</tr>";
    }
    o_ += "</tbody></table>\n";
  }
  o_ += "<div class=\"figures\">\n";
  // The bubbles need a plane, so this figure requires two dimensions and always shows the first
  // two, whatever the number of dimensions.
  if (!q.stress_per_point.empty() && r >= 2) {
    double top = 0;
    for (double v : q.stress_per_point) top = std::max(top, v);
    std::vector<Mark> marks;
    for (int32_t i = 0; i < s.stimuli.rows && static_cast<size_t>(i) < q.stress_per_point.size(); ++i) {
      const double x = s.stimuli.at(i, 0), y = s.stimuli.at(i, 1), v = q.stress_per_point[static_cast<size_t>(i)];
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      Mark mk;
      mk.x = x, mk.y = y;
      mk.label = stimulus(i, Context::Svg);
      mk.label_chars = shown_length(mk.label);
      mk.attrs = "data-stimulus=\"" + num(i + 1) + "\" data-share=\"" + double_text(v) + "\" fill-opacity=\"0.45\"";
      mk.tooltip = "Stimulus " + mk.label + ": " + fixed(v, 1) + "% of the misfit";
      // The root makes the area, and not the radius, grow with the share. The largest share gets
      // radius 18, a quarter of it 3 + 7.5 = 10.5, and a share of zero still shows as a dot of 3.
      // If no share is positive, the usual radius is used.
      mk.radius = top > 0 ? 3 + 15 * std::sqrt(v / top) : 3.5;
      mk.colour = pass_colour(q.DIM);
      marks.push_back(std::move(mk));
    }
    figure("stress-per-point", " data-dim=\"" + dim + "\"",
           scatter(marks, "Dimension 1", "Dimension 2", pass_colour(q.DIM), false, "mark stimulus-mark bubble",
                   "Stress per point of the " + dim + "-dimensional solution", {}, {},
                   !labels_ || labels_->plot_names),
           "Stress per point: the stimulus space (dimension 2 against dimension 1), every stimulus's area in "
           "proportion to its share of the misfit of the distances (the largest " + fixed(top, 1) +
               "%); the shares add up to 100%.");
  } else if (!q.stress_per_point.empty()) {
    // One dimension: no plane to draw the bubbles in; the shares as a table.
    o_ += "</div>\n";
    // The figure block was closed just above because a table does not belong in its grid. It is
    // opened again after the table, so the closing tag at the end of this function matches on both
    // paths.
    ++tables_;
    o_ += "<table class=\"solution stress-per-point\"><caption><b>Table " + num(tables_) +
          ".</b> Stress per point: every stimulus's share in percent of the misfit of the distances; they add up "
          "to 100%.</caption><thead><tr><th>Stimulus</th><th class=\"num\">Share (%)</th></tr></thead><tbody>";
    for (size_t i = 0; i < q.stress_per_point.size(); ++i)
      o_ += "<tr data-stimulus=\"" + num(static_cast<int64_t>(i) + 1) + "\"><th>" + stimulus(static_cast<int32_t>(i)) +
            "</th>" + double_cell(q.stress_per_point[i]) + "</tr>";
    o_ += "</tbody></table>\n<div class=\"figures\">\n";
  }
  if (q.private_spaces && r >= 2) {
    const std::string svg =
        private_panels(*q.private_spaces, pass_colour(q.DIM), "Private spaces of the " + dim + "-dimensional solution",
                       [this](int32_t k) { return subject(k, Context::Svg); });
    // The same limit as in private_panels, so that the caption and the data attribute give the
    // number of panels really drawn.
    const int32_t shown = std::min(q.private_spaces->subjects, kPrivatePanels);
    figure("private-spaces", " data-dim=\"" + dim + "\" data-subjects=\"" + num(shown) + "\"", svg,
           "Private spaces: every subject's stimulus space, dimension 2 against dimension 1, the coordinates "
           "times the square roots of the subject's weights, all on one scale" +
               (shown < q.private_spaces->subjects
                    ? "; the first " + num(shown) + " of " + num(q.private_spaces->subjects) +
                          " subjects (every one is in private_spaces.csv)"
                    : std::string()) +
               ".");
  }
  o_ += "</div>\n";
}

void Page::pass(const PassResult& q, size_t number) {
  const std::string n = num(static_cast<int64_t>(number));
  // Set before anything else, as each figure of the pass takes its file name from it.
  dim_ = q.DIM;
  o_ += "<section class=\"pass\" id=\"problem-" + n + "-dim-" + num(q.DIM) + "\" style=\"--c:" + pass_colour(q.DIM) +
        "\"><h3><span class=\"swatch\"></span>Problem " + n + ", " + dims_text(q.DIM) + "</h3>\n";
  if (q.final_fit)
    o_ += "<p>FINAL: correlation " + real_text(q.final_fit->correlation) + ", VAF " + real_text(q.final_fit->vaf) +
          ", loss " + real_text(q.final_fit->loss) + "; ended by " + termination_text(q) +
          (q.history.empty() ? "" : " after iteration " + num(q.history.back().iteration)) + ".</p>\n";
  else
    o_ += "<p class=\"none\">The pass stopped before its FINAL line.</p>\n";
  // The warning comes before the figures, so that a reader meets it before trusting the spaces
  // below.
  degeneracy(q);

  const std::vector<std::string>* stim_names = labels_ ? &labels_->stimuli : nullptr;
  const std::vector<std::string>* subj_names = labels_ ? &labels_->subjects : nullptr;
  const std::string dim_word = " of the " + std::to_string(q.DIM) + "-dimensional solution";

  if (q.solution) {
    const result::Solution& s = *q.solution;
    const int32_t r = s.stimuli.cols;
    // Intervals need at least two fitted resamples. A null pointer here switches off both the
    // ellipses and the crosses further down.
    const result::Bootstrap* boot = q.bootstrap && q.bootstrap->fitted >= 2 ? &*q.bootstrap : nullptr;
    // The spaces, one plot per pair of dimensions.
    // The subjects' groups in the order they first appear; subjects
    // without one keep the pass's colour ("no group" in the legend).
    std::vector<std::string> group_names;
    // Runs parallel to `group_names`: the same index gives the raw name for comparing and the
    // escaped one with its colour for drawing. An entry must always be added to both.
    std::vector<Group> groups;
    if (labels_ && !labels_->groups.empty()) {
      bool ungrouped = false;
      for (int32_t i = 1; i <= s.weights.rows; ++i) {
        const std::string g(labels_->group(i));
        if (g.empty()) {
          ungrouped = true;
        } else if (std::find(group_names.begin(), group_names.end(), g) == group_names.end()) {
          group_names.push_back(g);
          // The colour index is the size before the new entry goes in, so the first group found
          // gets colour 0 and the second colour 1.
          groups.push_back({group_colour(groups.size()), escape_text(g, Context::Svg)});
        }
      }
      // The extra entry has an empty raw name, so subjects without a group find it by the same
      // comparison as the others. If nobody has a group there is no legend at all.
      if (ungrouped && !groups.empty()) {
        group_names.push_back("");
        groups.push_back({pass_colour(q.DIM), "no group"});
      }
    }
    // Cleared for each solution, since the entries of the previous pass would otherwise colour
    // this one's diagrams. It stays empty when there are no groups, which the other sections read
    // as "use the colour of the pass".
    subject_colours_.clear();
    if (!groups.empty())
      for (int32_t i = 0; i < s.weights.rows; ++i) {
        const std::string_view g = labels_->group(i + 1);
        const char* c = pass_colour(q.DIM);
        for (size_t k = 0; k < group_names.size(); ++k)
          if (group_names[k] == g) c = groups[k].colour;
        subject_colours_.push_back(c);
      }
    const bool plot_names = !labels_ || labels_->plot_names;
    // The stimulus space and the subject space take the same path. The flag `stim` chooses the
    // matrix, the names, the attributes and whether rays or arrows are drawn.
    for (int space = 0; space < 2; ++space) {
      const bool stim = space == 0;
      const Matrix& m = stim ? s.stimuli : s.weights;
      if (m.cols < 1) continue;
      o_ += std::string("<h4>") + (stim ? "Stimulus space" : "Subject space") + "</h4><div class=\"figures\">\n";
      if (m.cols == 1) {
        // One dimension: the points on a line.
        std::vector<Mark> marks;
        int32_t hidden = 0;
        for (int32_t i = 0; i < m.rows; ++i) {
          // Points that cannot be placed are counted and reported in the caption, so that fewer
          // marks than data-count says do not look like an error.
          if (!std::isfinite(m.at(i, 0))) {
            ++hidden;
            continue;
          }
          Mark mk;
          mk.x = m.at(i, 0);
          mk.label = stim ? stimulus(i, Context::Svg) : subject(i, Context::Svg);
          mk.label_chars = shown_length(mk.label);
          mk.attrs = std::string(stim ? "data-stimulus=\"" : "data-subject=\"") + num(i + 1) + "\"";
          mk.tooltip = std::string(stim ? "Stimulus " : "Subject ") + mk.label + ": " + real_text(m.at(i, 0));
          if (!stim && !subject_colours_.empty()) mk.colour = subject_colours_[static_cast<size_t>(i)];
          marks.push_back(std::move(mk));
        }
        const std::string what = stim ? "Stimulus space" : "Subject space";
        std::string caption = what + dim_word + ": " + (stim ? "each stimulus's coordinate" : "each subject's weight") +
                              " on the one dimension; " + num(m.rows) + (stim ? " stimuli" : " subjects") +
                              (plot_names ? ", labelled where a label fits" : ", named in their hover titles") +
                              (!stim && !groups.empty() ? ", coloured by group." : ".");
        if (hidden > 0) caption += " " + num(hidden) + " not shown: not a finite value.";
        figure(stim ? "stimulus-space" : "subject-space",
               " data-problem=\"" + n + "\" data-dim=\"" + num(q.DIM) + "\" data-axes=\"1\" data-count=\"" +
                   num(m.rows) + "\"",
               line_plot(marks, "Dimension 1", pass_colour(q.DIM), stim ? "mark stimulus-mark" : "mark subject-mark",
                         what + dim_word, plot_names, stim ? std::vector<Group>{} : groups),
               caption, "dims-1");
        o_ += "</div>\n";
        // One dimension has no pairs, and the block is already closed, so the code below must be
        // skipped.
        continue;
      }
      for (int32_t a = 0; a < m.cols; ++a)
        for (int32_t b = a + 1; b < m.cols; ++b) {
          std::vector<Mark> marks;
          int32_t hidden = 0;
          for (int32_t i = 0; i < m.rows; ++i) {
            const double x = m.at(i, a), y = m.at(i, b);
            if (!std::isfinite(x) || !std::isfinite(y)) {
              ++hidden;
              continue;
            }
            Mark mk;
            mk.x = x, mk.y = y;
            mk.label = stim ? stimulus(i, Context::Svg) : subject(i, Context::Svg);
            mk.label_chars = shown_length(mk.label);
            mk.attrs = std::string(stim ? "data-stimulus=\"" : "data-subject=\"") + num(i + 1) + "\"";
            // The label is already escaped, so it can enter the title as it is. The coordinates
            // are given at full precision, which the axis cannot show.
            mk.tooltip = std::string(stim ? "Stimulus " : "Subject ") + mk.label + ": " + real_text(m.at(i, a)) +
                         ", " + real_text(m.at(i, b));
            if (!stim && !groups.empty()) {
              const std::string_view g = labels_->group(i + 1);
              for (size_t k = 0; k < group_names.size(); ++k)
                if (group_names[k] == g) mk.colour = groups[k].colour;
              if (!g.empty()) mk.tooltip += " (" + escape_text(g, Context::Svg) + ")";
            }
            marks.push_back(std::move(mk));
          }
          std::vector<Ellipse> ellipses;
          std::vector<Cross> crosses;
          if (boot && stim) {
            // An ellipse belongs to one pair of dimensions, counted from 1 with the smaller first,
            // and is taken only for the plane in hand. The stimulus number is checked against the
            // matrix so that the attribute never names a row that does not exist.
            for (const result::BootstrapEllipse& e : boot->ellipses)
              if (e.first == a + 1 && e.second == b + 1 && e.stimulus >= 1 && e.stimulus <= m.rows)
                ellipses.push_back({e.mean_first, e.mean_second, e.semi_major, e.semi_minor, e.angle,
                                    "data-stimulus=\"" + num(e.stimulus) + "\""});
          } else if (boot) {
            for (int32_t i = 0; i < m.rows; ++i) {
              const result::BootstrapWeight* wa = boot_weight(*boot, i + 1, a + 1);
              const result::BootstrapWeight* wb = boot_weight(*boot, i + 1, b + 1);
              // A cross needs both ends on both dimensions. A subject that lacks one is drawn as a
              // plain point.
              if (!wa || !wb || !wa->lower || !wa->upper || !wb->lower || !wb->upper) continue;
              crosses.push_back({m.at(i, a), m.at(i, b), *wa->lower, *wa->upper, *wb->lower, *wb->upper,
                                 "data-subject=\"" + num(i + 1) + "\""});
            }
          }
          // The fitted properties' vectors, scaled to R times 0.9 of the
          // points' reach, so that a property's length in the plane shows
          // how much of it the plane holds.
          std::vector<Arrow> arrows;
          if (stim) {
            // The largest coordinate in either direction among the points shown. Hidden points are
            // not in `marks`, so a value that is not finite cannot reach the arrows through this
            // scale.
            double reach = 0;
            for (const Mark& mk : marks) reach = std::max({reach, std::fabs(mk.x), std::fabs(mk.y)});
            for (size_t c = 0; c < q.property_fits.size(); ++c) {
              const result::PropertyFit& pf = q.property_fits[c];
              if (!pf.correlation || pf.direction.size() != static_cast<size_t>(m.cols)) continue;
              // With a reach of 2 and an R of 0.8 the full length is 1.44. Direction cosines 0.6,
              // 0.8 and 0 then give (0.864, 1.152) in the plane of dimensions 1 and 2, but only
              // (0.864, 0) in the plane of 1 and 3.
              const double len = 0.9 * reach * *pf.correlation;
              arrows.push_back({pf.direction[static_cast<size_t>(a)] * len, pf.direction[static_cast<size_t>(b)] * len,
                                escape_text(pf.name, Context::Svg) + " (R " + fixed(*pf.correlation, 2) + ")",
                                "data-property=\"" + num(static_cast<int64_t>(c + 1)) + "\""});
            }
          }
          const std::string xa = "Dimension " + num(a + 1), ya = "Dimension " + num(b + 1);
          const std::string what = stim ? "Stimulus space" : "Subject space";
          std::string svg = scatter(marks, xa, ya, pass_colour(q.DIM), !stim,
                                    stim ? "mark stimulus-mark" : "mark subject-mark",
                                    what + dim_word + ", dimension " + num(b + 1) + " against dimension " + num(a + 1),
                                    ellipses, crosses, plot_names, stim ? std::vector<Group>{} : groups, arrows);
          std::string caption = what + dim_word + ": dimension " + num(b + 1) + " against dimension " + num(a + 1) +
                                ", equal scales on both axes. ";
          // The last of the three texts is unfinished on purpose; the function below completes it
          // with "name" or "number" and returns the other two as they are. Both test the same
          // limit and must stay alike.
          const std::string named = !plot_names ? "named in their hover titles"
                                    : m.rows > static_cast<int32_t>(kAllLabels)
                                        ? "labelled where a label fits, every one named in its hover title"
                                        : "labelled by ";
          const auto by = [&](const std::vector<std::string>* names) {
            return plot_names && m.rows <= static_cast<int32_t>(kAllLabels)
                       ? named + (have_names(names) ? "name" : "number")
                       : named;
          };
          caption += stim ? num(m.rows) + " stimuli, " + by(stim_names) + "."
                          : "Each subject's weights, with a line from the origin; " + num(m.rows) + " subjects, " +
                                by(subj_names) + (groups.empty() ? "" : ", coloured by group") + ".";
          // Ellipses are collected only when `boot` is set, so the pointer may be used here
          // without another test.
          if (!ellipses.empty())
            caption += " Around each stimulus its 95% confidence ellipse from " + num(boot->fitted) +
                       " bootstrap resamples of the subjects (centred on the resamples' mean).";
          if (!crosses.empty())
            caption += " The bars through each subject span the 95% percentile interval of its weight on each "
                       "dimension over the bootstrap resamples that hold it.";
          if (!arrows.empty())
            caption += " Arrows: the fitted properties, each in its direction, its length R times 0.9 of the "
                       "points' reach (shorter where the property lies outside this plane).";
          if (hidden > 0) caption += " " + num(hidden) + " not shown: not a finite value.";
          // data-count gives the rows of the matrix, including points that are hidden, so it can
          // differ from the number of circles.
          figure(stim ? "stimulus-space" : "subject-space",
                 " data-problem=\"" + n + "\" data-dim=\"" + num(q.DIM) + "\" data-axes=\"" + num(a + 1) + " " +
                     num(b + 1) + "\" data-count=\"" + num(m.rows) + "\"",
                 svg, caption, "dims-" + num(a + 1) + "-" + num(b + 1));
        }
      o_ += "</div>\n";
    }

    // Bar charts.
    o_ += "<h4>Variance and subject correlations</h4><div class=\"figures\">\n";
    {
      std::vector<std::optional<float>> v(s.variance.begin(), s.variance.end());
      std::vector<std::string> names;
      for (int32_t t = 0; t < r; ++t) names.push_back(num(t + 1));
      figure("variance", " data-dim=\"" + num(q.DIM) + "\"",
             bar_chart(v, names, "Dimension", "Proportion of variance", 0, pass_colour(q.DIM),
                       "Proportion of variance per dimension"),
             "Approximate proportion of the total variance accounted for by each dimension" + dim_word +
                 " (they add up to VAF).");
    }
    // A subject whose correlation is undefined keeps its place and shows "n/a", and the caption
    // explains this only if it happens. The axis is fitted to the values, because correlations
    // close together would look alike on bars from 0.
    if (!q.subject_correlations.empty()) {
      std::vector<std::string> names;
      for (size_t k = 0; k < q.subject_correlations.size(); ++k) names.push_back(subject(static_cast<int32_t>(k), Context::Svg));
      const bool undefined = std::any_of(q.subject_correlations.begin(), q.subject_correlations.end(),
                                         [](const std::optional<float>& v) { return !v; });
      figure("subject-correlations", " data-dim=\"" + num(q.DIM) + "\"",
             bar_chart(q.subject_correlations, names, "Subject", "Correlation", 1, pass_colour(q.DIM),
                       "Subject correlations", true),
             "Correlation between each subject's computed scores and scalar products" + dim_word +
                 "; the axis spans the values, not from 0." +
                 (undefined ? " n/a: undefined." : ""));
    }
    o_ += "</div>\n";

    // Tables at full precision.
    o_ += "<h4>Solution</h4><div class=\"tables\">\n";
    // The row key gives the table rows the same attribute as the marks in the figures, so
    // highlighting a stimulus reaches both.
    matrix_table(s.stimuli, "Stimulus", stim_names, "Stimulus coordinates" + dim_word + ".", nullptr, "",
                 "data-stimulus");
    matrix_table(s.weights, "Subject", subj_names,
                 "Subject weights" + dim_word + (q.subject_correlations.empty() ? "." : ", with the subject correlations."),
                 q.subject_correlations.empty() ? nullptr : &q.subject_correlations, "Correlation", "data-subject");
    ++tables_;
    o_ += "<table class=\"solution\"><caption><b>Table " + num(tables_) +
          ".</b> Proportion of variance.</caption><thead><tr><th>Dimension</th><th class=\"num\">Proportion</th></tr></thead><tbody>";
    for (size_t t = 0; t < s.variance.size(); ++t)
      o_ += "<tr><th>Dim " + num(static_cast<int64_t>(t) + 1) + "</th>" + real_cell(s.variance[t]) + "</tr>";
    o_ += "</tbody></table>\n";
    triangle_table(s.subject_products, "Normalized sums of products of the subjects' weights.");
    triangle_table(s.stimulus_products, "Sums of products of the stimulus coordinates.");
    o_ += "</div>\n";
    // The order matters for the second of these three calls, which reads the group colours filled
    // above. All three append to the section of the pass that is still open.
    trust_tables(q);
    distance_section(q);
    interpretation_section(q);
  } else if (!q.subject_correlations.empty()) {
    // Correlations without a solution cannot happen in a complete pass; show them anyway.
    o_ += "<p class=\"none\">The pass holds subject correlations but no solution.</p>\n";
  }

  // The history at full precision, and the start.
  if (!q.history.empty() || q.final_fit) {
    // The count leaves out the FINAL line, which the table adds as a last row when there is one.
    o_ += "<details><summary>History of computation (" + num(static_cast<int64_t>(q.history.size())) +
          (q.history.size() == 1 ? " line" : " lines") + ")</summary>";
    ++tables_;
    o_ += "<table class=\"solution history\"><caption><b>Table " + num(tables_) + ".</b> History of computation" +
          dim_word + ".</caption><thead><tr><th>Iteration</th><th class=\"num\">Correlation</th><th "
          "class=\"num\">VAF</th><th class=\"num\">Loss</th></tr></thead><tbody>";
    for (const result::HistoryRow& h : q.history)
      o_ += "<tr><th class=\"num\">" + num(h.iteration) + "</th>" + real_cell(h.fit.correlation) +
            real_cell(h.fit.vaf) + real_cell(h.fit.loss) + "</tr>";
    if (q.final_fit)
      o_ += "<tr><th>FINAL</th>" + real_cell(q.final_fit->correlation) + real_cell(q.final_fit->vaf) +
            real_cell(q.final_fit->loss) + "</tr>";
    o_ += "</tbody></table></details>\n";
  }
  if (q.initial) {
    o_ += "<details><summary>Initial stimulus matrix</summary>";
    matrix_table(*q.initial, "Stimulus", stim_names, "Initial stimulus matrix" + dim_word + ".");
    o_ += "</details>\n";
  }
  o_ += "</section>\n";
}

}  // namespace

// The page lives only for this call, and the labels it points to belong to `run`, which outlives
// it.
std::string html_page(const RunResult& run) { return Page(&run.labels).render(run); }

std::vector<FigureFile> figure_files(const RunResult& run) {
  Page page(&run.labels);
  // The text of the page is thrown away; the figures are gathered as a side effect of rendering.
  // The files are therefore the same as the figures in the page, but calling this and html_page
  // renders everything twice.
  page.render(run);
  return page.take_figures();
}

}  // namespace talvoren::html
