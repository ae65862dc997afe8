// The web report: one self-contained page that shows the result of a run.
//
// The page needs nothing but itself: the style sheet is inline, every plot is
// inline SVG drawn here, and there is no font, no image and no script to
// fetch. Its one inline script (interactive.h) links the views: it reads a
// JSON data block written here, highlights by setting classes on elements
// that carry data-stimulus, data-subject or data-cell, and draws a panel of
// its own; without it the page is whole. It holds
//   - the run's outcome, prominently when a report message stopped the run
//     or a fatal error ended it;
//   - a summary table: problem, title, DIM of each pass, iterations, final
//     correlation, VAF and loss;
//   - per problem: its parameters and report messages, the VAF against the
//     number of dimensions (one point per pass) and the fit history of each
//     pass (VAF by iteration);
//   - per pass: the stimulus space and the subject space for every pair of
//     dimensions (equal scales on both axes, every point labelled; the
//     subjects' marks and rays in their groups' colours), or on a line for
//     one dimension, bar charts of the proportion of variance per dimension
//     and of the subject correlations, and the solution tables; with the
//     stress fit, Shepard diagrams per subject and pooled, with the fitted
//     transformation.
//
// The page is a view of the result: it reads the result model only and
// never recomputes a number. Every number in a table is the result's float,
// printed as the shortest text that reads back to the same float; plot
// coordinates and tick labels are presentation only. Stimuli and subjects
// are named by RunResult::labels where a name is given, by their number
// otherwise.
//
// Text from the deck (the title card, report messages) and the labels is
// escaped, so that markup in it shows as text, and it is shown without
// loss: see escape_text.
//
// The same result gives the same bytes on every machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"
#include "result/result.h"

namespace talvoren::html {

// The whole page for the result of one run: UTF-8 text ending in a line feed.
std::string html_page(const result::RunResult& run);

// Writes html_page(run) to `path` atomically, as the other writers do
// (writers::write_file_atomically): a failure never leaves a partial page
// under that name. Throws writers::WriteError naming "the web report".
void write_html(const result::RunResult& run, const std::string& path);

// Every figure of the page as a file of its own: the same SVG as in the
// page, after an XML declaration. A figure draws from its presentation
// attributes alone (fill, stroke, font-size ... on its elements; no style
// sheet, class or CSS variable is needed) with its fonts named generically,
// so that every SVG renderer draws it as a browser does. `name` comes from
// the figure's place and kind: problem-P[-dim-D]-KIND[-TAIL].svg, KIND one
// of scree, core-consistency, history, cross-validation, stimulus-space,
// subject-space, variance, subject-correlations, stress-subjects,
// stress-space, shepard, shepard-pooled; TAIL dims-A-B for a pair of
// dimensions (dims-1 for the line plot of a one-dimensional pass) and
// subject-K for a subject's Shepard diagram. In the page every figure has a
// link that downloads the same file under that name. A new kind of figure
// keeps the rule: every chart of a run has a name of its own
// (write_figures refuses two figures of one name).
struct FigureFile {
  std::string name;
  std::string svg;
};
std::vector<FigureFile> figure_files(const result::RunResult& run);

// The figures folder as a folder written whole: it owns the names
// problem-*.svg.
extern const files::FolderKind kFiguresFolder;

// Replaces the folder `dir` (made when missing) by one holding exactly
// figure_files(run), as writers::write_folder does: a reader sees all of
// this run's figures or all of the earlier run's. Throws
// writers::WriteError.
void write_figures(const result::RunResult& run, const std::string& dir);

// ---- Building blocks of the page, part of the contract so that they can be
// tested on their own.

// What the report message that stopped `run` means and what to do, as HTML
// text (a sentence or two; <code> marks options): for the storage message
// the reals the problem needs, the work array it did not fit and the option
// that runs it. Empty for a message it does not know.
std::string stop_explanation(const result::RunResult& run);

// Text for HTML character data and attribute values. The bytes are read as
// UTF-8 when the whole text is valid UTF-8, and byte by byte as Latin-1
// (byte b is U+00b) otherwise, the rule of the JSON document's title; so
// every text shows, and no two texts of the same encoding show alike. `&`,
// `<`, `>`, `"` and `'` become references. Characters that would not show
// or would reorder what follows (C0 and C1 controls, tab and DEL included;
// the bidirectional formatting characters) show as their code point in a
// marked box: <span class="ctl">U+001B</span> in HTML, and the same with
// tspan in SVG text (where a span would end the SVG). In an attribute value
// use Context::Attribute: the code point without its box. The result is
// always valid UTF-8.
enum class Context { Html, Svg, Attribute };
std::string escape_text(std::string_view bytes, Context where = Context::Html);

// Text as a JSON string literal (quotes included) for the page's data
// block: the bytes read as escape_text reads them, and every character but
// printable ASCII, as well as `"`, `\`, `<`, `>`, `&` and `'`, written as a
// \u escape (a pair of them beyond U+FFFF). The literal is plain ASCII and
// holds no character that could end a <script> element or start markup.
std::string json_text(std::string_view bytes);

// Axis ticks at round numbers: multiples of the smallest step of 1, 2 or 5
// times a power of ten that covers [lo, hi] in at most `target` + 2 steps,
// the first tick at or below `lo` and the last at or above `hi`. A range of
// one value or none is widened around it; non-finite bounds give the ticks
// of [0, 1].
struct Ticks {
  double step = 1.0;
  int64_t first = 0;  // the ticks are first * step ... last * step
  int64_t last = 1;
  int32_t decimals = 0;  // digits after the point that show the step exactly

  double lo() const { return static_cast<double>(first) * step; }
  double hi() const { return static_cast<double>(last) * step; }
  std::vector<double> values() const;
  // A tick value printed with `decimals` digits, a negative one with the
  // minus sign U+2212; "-0" shows as "0".
  std::string label(double v) const;
};
Ticks nice_ticks(double lo, double hi, int32_t target = 5);

// Label placement in a plot: every point gets its label in one of eight
// places around it, chosen greedily in the order of the points. A place is
// taken when its box stays inside the plot and overlaps no label placed
// before and no point's mark; among the free places the one pointing away
// from `away` (e.g. the origin) comes first. When none beside the mark is
// free, the same eight directions are tried one, two and three label
// heights farther out, where the label is drawn on a leader line (`leader`).
// When no place is free the one beside the mark with the least overlap is
// taken. Labels whose boxes add up to more than one and a half times the
// plot leave no room to find: each then takes its first place, and none is
// free. Every box is then moved inside the plot where it reaches past an
// edge (a box wider than the plot keeps its left edge on the plot's), so
// that no label is cut at the edge or drawn over an axis title.
struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x0 <= x1, y0 <= y1 (SVG: y down)
};
struct LabelSpot {
  Box box;          // where the label's text lies
  bool free = true; // false: no place was free, the box overlaps another
  bool leader = false;  // away from its mark: drawn with a line to the mark
};
// `points` are the marks' centres in pixels, `sizes` the label boxes'
// width and height, `mark` the marks' radius, `area` the plot's box.
struct Point {
  double x = 0, y = 0;
};
std::vector<LabelSpot> place_labels(const std::vector<Point>& points, const std::vector<Point>& sizes,
                                    double mark, const Box& area, Point away);

}  // namespace talvoren::html
