// The classic printer: the line-printer report and the punch file of a
// problem, printed from its outcome (src/analysis) and the input phase's
// record (src/input), byte for byte as the classic program writes them. It
// computes no number: every value it prints is in the outcome. A deck runs
// reader -> analysis -> print_problem, problem by problem.
//
// The printer's parts, in the order a pass prints them: the page header, the
// input phase's print (first pass), the initial stimulus matrix, the
// history of the fitting with the unnormalised matrices punched during it
// and the FINAL line, the normalised solution and its punched cards, the
// subject correlations, and the plot pages. A stop of the classic run is
// printed where it fell; every part that meets one writes its report
// message and ends the printing with RunStop (context.h), which
// print_problem catches.
//
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis.h"
#include "context/context.h"
#include "input/input.h"

namespace talvoren {

// The report and punch of one problem from its outcome: what the problem
// reached, in the classic order, and the stop where it fell. `input` is the
// input phase's record and Y the data it left in the work array (the
// scalar-product punch prints from it). `report` null: only the punch file
// is written (no report record, and no plot page, is formatted). Throws
// InternalError where the outcome and what its parts print disagree.
void print_problem(const ProblemOutcome& outcome, const ProblemInput& input, std::span<const float> Y,
                   records::Unit* report, records::Unit& punch);

// The page header of a pass of DIM dimensions: a new page first on a later
// pass (LATER = 1), the program's name, the title, the parameters `p` (IRN
// as the pass shows it) with DIM, and the sizes.
void page_header(ReportUnits& u, const ParameterBlock& p, int32_t DIM, int32_t LATER, const std::string& TITLE);

// What the input phase writes before the first pass's start: the
// scalar-product punch (its header, then the rows of every subject
// converted, IPUNCH odd), then the data's report message (`stop`'s records,
// RunStop), the sums of squares (their table, or their stop).
void print_input(ReportUnits& u, const ProblemInput& input, std::span<const float> Y, const ParameterBlock& p,
                 const ProblemStop* stop);
// The punch of the input phase alone.
void punch_input(records::Unit& pch, const ProblemInput& input, std::span<const float> Y, const ParameterBlock& p);

// The table of the sums of squares of kinds 4 and 5 ("0SUM OF SQUARES OF
// UNNORMALIZED CORR. OR COVAR. MATRICES", ten values a line behind the
// first index) when IRDATA > 0; or the stop of `scale` (nothing printed
// before it; RunStop).
void print_sums_of_squares(ReportUnits& u, const core::DataScale& scale, int32_t NSUB, int32_t IRDATA);

// "0INITIAL STIMULUS MATRIX" and the start's stimuli, one row per dimension.
void print_start(ReportUnits& u, const result::Matrix& initial);

// The history of a pass (ALSFIT's report) from core::fit_pass's outcome:
// the heading, one line per iteration, how the iterations ended, the
// unnormalized matrices punched after iterations 10, 20, ... and the last
// (the snapshots, asked for by IPUNCH >= 2), then the FINAL line, or the
// fit's stop (one record, "0" and its line; RunStop).
void print_fit(ReportUnits& u, const core::FitOutcome& fit, int32_t NMAX, int32_t DIM,
               const std::array<int32_t, 3>& NSIZE);
// The snapshots' punch alone.
void punch_snapshots(records::Unit& pch, const core::FitOutcome& fit, int32_t NMAX, int32_t DIM,
                     const std::array<int32_t, 3>& NSIZE);

// The report of a pass's normalised solution (NRMSOL's print). Report: the
// "NORMALIZED SOLUTION" title, the weight and stimulus tables (one row per
// dimension), the normalized subjects' and the stimuli's sums of products,
// and the approximate proportion of VAF per dimension. Punch, when IPUNCH
// >= 0: the card "(2X,5E13.5)     NORMALIZED SOLUTION", r weight rows
// (block number 1) and r stimulus rows (block number 2).
void print_solution(ReportUnits& u, const result::Solution& s, int32_t IPUNCH);
// The solution's punched cards alone.
void punch_solution(records::Unit& pch, const result::Solution& s, int32_t IPUNCH);

// "CORRELATION BETWEEN COMPUTED SCORES AND SCALAR PROD. FOR SUBJECTS" and
// one line per subject: its correlation, or "UNDEFINED" for a subject
// without one (core::subject_correlations).
void print_subject_correlations(ReportUnits& u, const std::vector<std::optional<float>>& correlations);

// The plot pages of a pass drawn from its solution (PLTALL of blocks 1 and
// 2 laid out for NMAX rows).
void print_plots(ReportUnits& u, const result::Solution& s, int32_t NMAX, std::string_view TITLE,
                 const std::array<int32_t, 3>& NSIZE);

// ---------------------------------------------------------------------------
// Printer plots: the plot pages of a pass, the general character plot and
// the point order search that feeds it.
//
// PLTALL prints one page per pair of dimensions, for the weights space and
// then for the stimulus space. Every page is drawn by PLOT: 53 plot lines of
// 101 columns inside a frame, x labels and rulers above and below, y labels
// at both ends of every labelled line, a column of "I" at x = 0 and a line of
// "-" at y = 0. PLOT takes the points from the top down in the order that
// SERCH hands them out (descending y values), and PLACE puts one point into
// the line being built.
//
// All output goes to the report (ctx.out). Arrays are indexed as the
// routines' own indices say: point i of a column is element i - 1 of its
// span. The routines require spans that cover every element they read; a
// span too short, a series number other than 1 or 2, or IFIRST below 1 with
// points to draw is a programming error (std::logic_error, nothing written).
//
// The state of a plot (the line in hand, the search state of its series)
// lives in PLOT for one call. The numbers the search's marks leave for the
// next pass are the core's step (core::point_order_rounding); the pages
// print from a copy and leave the solution as it is.


// The search state of one series of a plot.
struct SerchState {
  std::array<int32_t, 2> SLAST{};   // the point handed out last
  std::array<int32_t, 2> SCOUNT{};  // IFIRST plus the points handed out after the first
};

// Stands for plus or minus infinity when a largest or smallest value is
// searched: 2**31.
inline constexpr float BIG = 2147483648.0f;

// The 100 point symbols: entry i (from 1) is character ((i - 1) mod 35) + 1
// of A..Z followed by 1..9.
inline constexpr std::array<char, 100> SYMB = [] {
  constexpr std::string_view cycle = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456789";
  std::array<char, 100> s{};
  for (size_t i = 0; i < s.size(); ++i) s[i] = cycle[i % cycle.size()];
  return s;
}();

// The symbol of point (or series) i >= 1: SYMB(i) for i up to 100; higher
// indices go on round the same cycle of 35.
char point_symbol(int32_t i);

// Prints the plot pages of a pass: for space k = 1 (weights, NSIZE[0] points,
// block 1 of A) and k = 2 (stimuli, NSIZE[1] points, block 2 of A), for the
// y dimension i = 2..DIM and within it the x dimension j = 1..i-1, a page
// header and PLOT of column j against column i over -AMAX..AMAX on both axes.
// Requires A to hold blocks 1 and 2 of DIM columns of NMAX rows and
// NSIZE[0], NSIZE[1] <= NMAX. A is not changed: the pages are drawn by
// plot_pages on a copy of the two blocks. DIM <= 1 prints nothing. Ends the
// run as PLOT does.
void PLTALL(ReportUnits& ctx, std::span<const float> A, int32_t NMAX, int32_t DIM, std::string_view TITLE,
            const std::array<int32_t, 3>& NSIZE);

// The pages of PLTALL drawn from W, blocks 1 and 2 as PLTALL requires them,
// which the pages use as their work: each y column passes through the marks
// of SERCH, so every page is drawn from the values the pages before it left,
// and W ends as core::point_order_rounding leaves a configuration.
void plot_pages(ReportUnits& ctx, std::span<float> W, int32_t NMAX, int32_t DIM, std::string_view TITLE,
                const std::array<int32_t, 3>& NSIZE);

// Sets AMAX to the largest absolute value of X(1..N) and Y(1..N), starting
// from |X(1)| so that X(1) counts even when N is 0. Requires X non-empty and
// both spans at least N long.
void ABSMAX(std::span<const float> X, std::span<const float> Y, float& AMAX, int32_t N);

// Draws one plot on the report below a header the caller has printed.
// YV holds NSER columns of LDY rows; point i of series k is YV[(k-1)*LDY + i-1].
// The points are IFIRST..ILAST, ILAST = IFIRST + NPT - 1; NSER is 1 or 2.
// XMAX..XMIN (YMAX..YMIN) is the range asked for; equal ends take the range
// from the data. MODE >= 0 draws the zero column and zero line; |MODE| 2 or 3
// draws point i with point_symbol(i), any other MODE series k with SYMB(k)
// (the symbol of series 2 is never overwritten); |MODE| 3 lays every point on
// line 27, MODE = 3 without scaling y.
// The caller's range values are not changed. The y values pass through
// SERCH and come back as (v + 1.0) - 1.0, except the point handed out last.
// Writes "ERROR EXIT FROM PLOT." and ends the run (stop_run with the core's
// PlotUnscalable stop) when an axis
// keeps more than 10 intervals after its one retry, when the x axis has 1 to
// 3 intervals, or when a range is not finite. When a range is empty (equal
// or reversed ends after the data were taken, or no interval after the ends
// were rounded) writes one message record instead of the plot and returns.
void PLOT(ReportUnits& ctx, std::span<const float> XV, std::span<float> YV, float XMAX, float YMAX, float XMIN,
          float YMIN, int32_t NPT, int32_t NSER, int32_t MODE, int32_t LDY, int32_t IFIRST);

// Puts point I of series K into LINE: nothing when XV(I) lies
// outside XMIN..XMAX; else the cell trunc((XV(I) - XMIN) / XSCALE + XOFF + 1.5)
// receives point_symbol(I) when |MODE| is 2 or 3, else SYMB(K) unless it
// already holds SYMB(2). Requires XSCALE > 0 and XV to cover I.
void PLACE(std::array<char, 101>& LINE, int32_t I, float XMAX, float XMIN, int32_t MODE, float XSCALE,
           std::span<const float> XV, int32_t K, int32_t XOFF);

// Hands out the points IFIRST..ILAST of series ISER (1 or 2) one at a time in
// descending order of YS, equal values from the highest index down.
// KODE >= 1 starts the series: INEXT receives the index of the largest value
// and KODE the index of the smallest (both left as they were when ILAST <
// IFIRST). KODE = 0 hands out the next point in INEXT, or -1 when the series
// is exhausted. KODE < 0 writes "ERROR IN SERCH, KODE=" with KODE to `out`
// and changes nothing else; the run goes on.
// Points handed out are marked in YS by adding 1.0; the call that hands out
// the last point takes the marks off again (YS(i) - 1.0 for every point but
// that one). Every call of a series must pass the same YS, IFIRST and ILAST.
// The order does not depend on the marks: a value too large for its mark
// (v + 1.0 == v, magnitude 2**24 and more) is still handed out once, in
// order. The state between calls lives in `state`, which the start of a
// series sets: a series is started before its first next point is asked for.
void SERCH(records::Unit& out, SerchState& state, std::span<float> YS, int32_t ILAST, int32_t& INEXT,
           int32_t& KODE, int32_t ISER, int32_t IFIRST);

}  // namespace talvoren
