#include "html/html.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "interpret/interpret.h"
#include "run/run.h"
#include "writers/recorded_run.h"
#include "writers/writers.h"
#include "source_decks.h"

namespace talvoren {
namespace {

namespace fs = std::filesystem;
using testing::RecordedRun;
using testing::run_recorded;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string golden_deck(const char* name) {
  return slurp(fs::path(TALVOREN_SOURCE_DIR) / "tests/e2e/golden" / name / "deck.txt");
}

std::string study_deck() { return slurp(fs::path(TALVOREN_SOURCE_DIR) / "examples/study/deck.txt"); }

// The deck with its title card (the third card of the first problem)
// replaced by `title`.
std::string with_title(std::string deck, const std::string& title) {
  size_t at = 0;
  for (int i = 0; i < 2; ++i) at = deck.find('\n', at) + 1;
  const size_t end = deck.find('\n', at);
  return deck.replace(at, end - at, title);
}

size_t count(std::string_view s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

// The pieces of `page` from each `open` to the next `close`.
std::vector<std::string_view> pieces(std::string_view page, std::string_view open, std::string_view close) {
  std::vector<std::string_view> out;
  for (size_t at = page.find(open); at != std::string_view::npos; at = page.find(open, at + 1)) {
    const size_t end = page.find(close, at);
    out.push_back(page.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
  }
  return out;
}

// The numbers of the attribute `name` ("data-stimulus") in `s`, in order.
std::vector<int> numbers_of(std::string_view s, const std::string& name) {
  std::vector<int> out;
  const std::string key = name + "=\"";
  for (size_t at = s.find(key); at != std::string_view::npos; at = s.find(key, at + 1))
    out.push_back(std::stoi(std::string(s.substr(at + key.size(), 8))));
  return out;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// ---- The page of every deck.

// Every pass with a solution plots each pair of dimensions once in each
// space, with one mark for every stimulus (subject) in order; every
// coordinate and weight is in the pass's tables at full precision; the page
// is valid UTF-8 and needs nothing from outside.
TEST(HtmlPage, EveryDeckPlotsEveryPointAndTabulatesEveryNumber) {
  size_t plots = 0;
  for (const fs::path& deck : source_decks()) {
    SCOPED_TRACE(deck.string());
    const RecordedRun run = run_recorded(slurp(deck));
    const std::string page = html::html_page(run.result);
    ASSERT_TRUE(valid_utf8(page));
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n") && page.ends_with("</html>\n"));
    EXPECT_EQ(count(page, "<svg"), count(page, "</svg>"));
    EXPECT_EQ(count(page, "<figure"), count(page, "</figure>"));
    // Every figure draws from its presentation attributes alone: no style
    // sheet, no style attribute, no CSS variable.
    for (std::string_view svg : pieces(page, "<svg", "</svg>"))
      for (const char* css : {"<style", " style=", "var(--"}) EXPECT_EQ(svg.find(css), std::string_view::npos) << css;
    for (const char* outside : {"<link", "<img", "<iframe", "src=", "url(", "@import", "href=\"http", "https://",
                                "fetch(", "XMLHttpRequest", "import("})
      EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    // Two scripts, both inline: the linked views' data and their code.
    EXPECT_EQ(count(page, "<script"), 2u);
    EXPECT_EQ(count(page, "<script type=\"application/json\" id=\"talvoren-data\">"), 1u);
    EXPECT_EQ(count(page, "<script>"), 1u);

    const std::vector<std::string_view> sections = pieces(page, "<section class=\"pass\"", "</section>");
    size_t k = 0;
    for (const result::ProblemResult& p : run.result.problems)
      for (const result::PassResult& q : p.passes) {
        ASSERT_LT(k, sections.size());
        const std::string_view section = sections[k++];
        if (!q.solution) {
          EXPECT_EQ(section.find("<figure class=\"plot stimulus-space\""), std::string_view::npos);
          continue;
        }
        const result::Solution& s = *q.solution;
        // One plot per pair of dimensions; one dimension: its line plot.
        const size_t pairs = q.DIM == 1 ? 1 : static_cast<size_t>(q.DIM) * static_cast<size_t>(q.DIM - 1) / 2;
        for (const auto& [space, attr, m] : {std::tuple{"stimulus-space", "data-stimulus", &s.stimuli},
                                             std::tuple{"subject-space", "data-subject", &s.weights}}) {
          const auto figs = pieces(section, std::string("<figure class=\"plot ") + space + "\"", "</figure>");
          ASSERT_EQ(figs.size(), pairs) << space;
          std::vector<int> all(static_cast<size_t>(m->rows));
          for (int i = 0; i < m->rows; ++i) all[static_cast<size_t>(i)] = i + 1;
          for (std::string_view fig : figs) EXPECT_EQ(numbers_of(fig, attr), all) << space;
          plots += figs.size();
          for (float v : m->values)
            EXPECT_NE(section.find("<td class=\"num\">" + writers::format_real(v) + "</td>"), std::string_view::npos)
                << v;
        }
        for (float v : s.variance)
          EXPECT_NE(section.find("<td class=\"num\">" + writers::format_real(v) + "</td>"), std::string_view::npos);
        EXPECT_EQ(count(section, "class=\"bar\""), s.variance.size() + static_cast<size_t>(std::count_if(
                                                                            q.subject_correlations.begin(),
                                                                            q.subject_correlations.end(),
                                                                            [](const auto& c) { return c.has_value(); })));
      }
    EXPECT_EQ(k, sections.size());
  }
  EXPECT_GT(plots, 40u);
}

// A summary row per pass holds its DIM, last iteration and FINAL line.
TEST(HtmlPage, SummaryRowPerPass) {
  const RecordedRun run = run_recorded(study_deck());
  const std::string page = html::html_page(run.result);
  const auto summary = pieces(page, "<table class=\"summary-table\"", "</table>");
  ASSERT_EQ(summary.size(), 1u);
  const auto& passes = run.result.problems.at(0).passes;
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(count(summary[0], "<tr>"), 1 + passes.size());  // the header row and one per pass
  for (const result::PassResult& q : passes) {
    ASSERT_TRUE(q.final_fit);
    const std::string row = "<td class=\"num\">" + std::to_string(q.DIM) + "</td><td class=\"num\">" +
                            std::to_string(q.history.back().iteration) + "</td>";
    EXPECT_NE(summary[0].find(row), std::string_view::npos) << row;
    EXPECT_NE(summary[0].find(writers::format_real(q.final_fit->vaf)), std::string_view::npos);
  }
}

// Markup in the title and in the labels shows as text; names replace the
// numbers where given and only there.
TEST(HtmlPage, DeckTextAndLabelsAreEscaped) {
  RecordedRun run = run_recorded(with_title(study_deck(), "<script>alert('x')</script> & <b>bold</b>"));
  run.result.labels.stimuli = {"<i>first</i>", "", "Zo\xC3\xAB", "a\tb"};
  run.result.labels.subjects = {"A&B"};
  const std::string page = html::html_page(run.result);
  EXPECT_EQ(count(page, "<script"), 2u);  // the page's own two
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_EQ(page.find("<b>bold"), std::string::npos);
  // The names in the data block: JSON escapes, no character of markup.
  const std::string_view open = "<script type=\"application/json\" id=\"talvoren-data\">";
  const auto data = pieces(page, open, "</script>").at(0).substr(open.size());
  EXPECT_EQ(data.find_first_of("<>&"), std::string_view::npos);
  EXPECT_NE(data.find("\"stimuli\":[\"\\u003ci\\u003efirst\\u003c/i\\u003e\",\"2\",\"Zo\\u00eb\",\"a\\u0009b\""),
            std::string_view::npos);
  EXPECT_NE(data.find("\"subjects\":[\"A\\u0026B\""), std::string_view::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &lt;b&gt;bold&lt;/b&gt;"),
            std::string::npos);
  EXPECT_EQ(page.find("<i>first"), std::string::npos);

  const auto fig = pieces(page, "<figure class=\"plot stimulus-space\"", "</figure>").at(0);
  const auto labels = pieces(fig, "<g class=\"pt-labels\"", "</g>").at(0);
  EXPECT_NE(labels.find(">&lt;i&gt;first&lt;/i&gt;</text>"), std::string_view::npos);
  EXPECT_NE(labels.find(">2</text>"), std::string_view::npos);  // no name: the number
  EXPECT_NE(labels.find(">Zo\xC3\xAB</text>"), std::string_view::npos);
  // A control inside SVG text: a span would end the SVG, a tspan does not.
  EXPECT_NE(labels.find(">a<tspan class=\"ctl\" fill=\"#c8423b\" font-family=\"monospace\">U+0009</tspan>b</text>"), std::string_view::npos);
  for (std::string_view svg : pieces(page, "<svg", "</svg>")) EXPECT_EQ(svg.find("<span"), std::string_view::npos);
  EXPECT_NE(page.find("<th>a<span class=\"ctl\">U+0009</span>b</th>"), std::string::npos);  // in a table
  EXPECT_NE(labels.find(">5</text>"), std::string_view::npos);  // beyond the names: the number
  EXPECT_NE(page.find("<th>A&amp;B</th>"), std::string::npos);  // the weights table
  EXPECT_NE(fig.find("labelled by name"), std::string_view::npos);
}

// A run stopped by a report message, or ended by an error, says so at the
// top, with the message, and shows what it reached.
TEST(HtmlPage, StoppedAndFailedRunsSaySoFirst) {
  struct Case {
    const char* golden;
    const char* outcome;
    const char* message;  // in the page as it shows
    bool problem_message;  // also in the problem's section
  };
  const Case cases[] = {
      {"msg-r-cannot-be-inverted", "stopped", "R CANNOT BE INVERTED", true},
      {"plot-error-exit", "stopped", "ERROR EXIT FROM PLOT.", true},
      {"fatal-letter-in-data", "fatal", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const RecordedRun run = run_recorded(golden_deck(c.golden));
    const std::string page = html::html_page(run.result);
    const std::string message = *c.message ? c.message : html::escape_text(run.result.message);
    ASSERT_FALSE(message.empty());
    const size_t alert = page.find(std::string("role=\"alert\" data-outcome=\"") + c.outcome + "\"");
    ASSERT_NE(alert, std::string::npos);
    EXPECT_LT(alert, page.find("<h2>Summary</h2>"));
    EXPECT_NE(page.find("<p class=\"message\">" + message + "</p>", alert), std::string::npos);
    const size_t problem = page.find("<section class=\"problem\"");
    ASSERT_NE(problem, std::string::npos);
    EXPECT_EQ(page.find("<p class=\"message\">" + message + "</p>", problem) != std::string::npos, c.problem_message);
  }
  // The stop in the fit: the start and history are shown, no solution.
  const std::string page = html::html_page(run_recorded(golden_deck("msg-r-cannot-be-inverted")).result);
  EXPECT_NE(page.find("Initial stimulus matrix"), std::string::npos);
  EXPECT_EQ(page.find("<figure class=\"plot stimulus-space\""), std::string::npos);
}

TEST(HtmlPage, UndefinedCorrelationsAndEmptyRun) {
  const RecordedRun run = run_recorded(golden_deck("subcor-undefined"));
  const std::string page = html::html_page(run.result);
  size_t undefined = 0;
  for (const auto& p : run.result.problems)
    for (const auto& q : p.passes) undefined += std::count(q.subject_correlations.begin(), q.subject_correlations.end(), std::nullopt);
  ASSERT_GT(undefined, 0u);
  EXPECT_EQ(count(page, "<text class=\"na\""), undefined);
  EXPECT_EQ(count(page, "<td class=\"num none\">undefined</td>"), undefined);

  const std::string empty = html::html_page(result::RunResult{});
  EXPECT_NE(empty.find("data-outcome=\"unfinished\""), std::string::npos);
  EXPECT_NE(empty.find("The run holds no problem."), std::string::npos);
}

// A bar's value is printed to three decimals whatever its size: the largest
// floats once overran the buffer and put stack bytes on the page.
TEST(HtmlPage, BarValuesOfTheLargestFloats) {
  result::RunResult run;
  run.problems.emplace_back();
  result::PassResult& q = run.problems[0].passes.emplace_back();
  q.DIM = 2;
  const float big = std::numeric_limits<float>::max();
  q.solution.emplace();
  q.solution->variance = {big, -big};
  q.solution->weights = result::Matrix(1, 2);
  q.solution->stimuli = result::Matrix(1, 2);
  q.solution->subject_products = result::Matrix(2, 2);
  q.solution->stimulus_products = result::Matrix(2, 2);
  const std::string page = html::html_page(run);
  EXPECT_TRUE(valid_utf8(page));
  const std::vector<std::string_view> values = pieces(page, "<text class=\"bar-value\"", "</text>");
  ASSERT_EQ(values.size(), 2u);
  const std::string digits = "340282346638528859811704183484516925440.000";
  EXPECT_TRUE(values[0].ends_with(">" + digits)) << values[0];
  EXPECT_TRUE(values[1].ends_with(">-" + digits)) << values[1];
}

TEST(HtmlPage, WrittenAtomically) {
  const fs::path dir = fs::temp_directory_path() / ("html-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const RecordedRun run = run_recorded(study_deck());
  html::write_html(run.result, (dir / "r.html").string());
  EXPECT_EQ(slurp(dir / "r.html"), html::html_page(run.result));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no temporary left
  try {
    html::write_html(run.result, (dir / "missing" / "r.html").string());
    ADD_FAILURE() << "no error";
  } catch (const writers::WriteError& e) {
    EXPECT_NE(std::string(e.what()).find("the web report"), std::string::npos) << e.what();
  }
  fs::remove_all(dir);
}

// ---- Building blocks.

TEST(JsonText, NothingThatEndsTheScriptOrStartsMarkup) {
  struct Case {
    std::string bytes, literal;
  };
  const Case cases[] = {
      {"</script><b>&amp;", "\"\\u003c/script\\u003e\\u003cb\\u003e\\u0026amp;\""},
      {"a \"q\" \\ 'b'", "\"a \\u0022q\\u0022 \\u005c \\u0027b\\u0027\""},
      {"Zo\xC3\xAB \xF0\x9F\x98\x80", "\"Zo\\u00eb \\ud83d\\ude00\""},  // beyond U+FFFF: a pair
      {"Zo\xEB", "\"Zo\\u00eb\""},  // not UTF-8: read as Latin-1, as on the page
      {"a\tb\x1B\xE2\x80\xAE", "\"a\\u0009b\\u001b\\u202e\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(html::json_text(c.bytes), c.literal) << c.bytes;
}

TEST(EscapeText, MarkupControlsAndBytesThatAreNotUtf8) {
  struct Case {
    std::string bytes, shown;
  };
  const Case cases[] = {
      {"<script>a & 'b' \"c\"</script>", "&lt;script&gt;a &amp; &#39;b&#39; &quot;c&quot;&lt;/script&gt;"},
      {"Zo\xC3\xAB \xE2\x86\x92 \xF0\x9F\x98\x80", "Zo\xC3\xAB \xE2\x86\x92 \xF0\x9F\x98\x80"},  // valid UTF-8 stays
      // Not UTF-8: every byte is the Latin-1 character of its number, the
      // valid-looking pair included, so that no byte is lost.
      {"Zo\xEB", "Zo\xC3\xAB"},
      {"\xC3\xAB\xEB", "\xC3\x83\xC2\xAB\xC3\xAB"},
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},  // an overlong form is not UTF-8
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0<span class=\"ctl\">U+0080</span>"},  // nor a surrogate
      // Controls and direction marks show as their code point.
      {"a\x1B[31mb", "a<span class=\"ctl\">U+001B</span>[31mb"},
      {"a\tb\x7F", "a<span class=\"ctl\">U+0009</span>b<span class=\"ctl\">U+007F</span>"},
      {"x\x85", "x<span class=\"ctl\">U+0085</span>"},  // a C1 control read as Latin-1
      {"\xE2\x80\xAE" "abc", "<span class=\"ctl\">U+202E</span>abc"},
      {std::string("a\0b", 3), "a<span class=\"ctl\">U+0000</span>b"},
      // The text of a code point is not the code point.
      {"U+001B", "U+001B"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(html::escape_text(c.bytes), c.shown) << c.bytes;
    EXPECT_TRUE(valid_utf8(html::escape_text(c.bytes)));
  }
  EXPECT_EQ(html::escape_text("<a\x1B>", html::Context::Svg), "&lt;a<tspan class=\"ctl\" fill=\"#c8423b\" font-family=\"monospace\">U+001B</tspan>&gt;");
  EXPECT_EQ(html::escape_text("<a\x1B>", html::Context::Attribute), "&lt;aU+001B&gt;");
}

TEST(NiceTicks, RoundStepsThatCoverTheRange) {
  struct Case {
    double lo, hi;
    double step, first, last;  // the ticks' step and bounds
  };
  const Case cases[] = {
      {0, 1, 0.2, 0, 1},
      {-0.05, 1.04, 0.2, -0.2, 1.2},
      {-0.43, 0.39, 0.2, -0.6, 0.4},
      {0.98752, 0.98768, 0.00005, 0.9875, 0.9877},
      {3, 3, 0.1, 2.7, 3.3},  // one value: widened around it
      {0, 0, 0.5, -1, 1},
      {NAN, 1, 0.2, 0, 1},    // not finite: [0, 1]
      {5, -5, 2, -6, 6},      // reversed bounds
      {0, 1234, 200, 0, 1400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lo) + " " + std::to_string(c.hi));
    const html::Ticks t = html::nice_ticks(c.lo, c.hi, 5);
    EXPECT_NEAR(t.step, c.step, c.step * 1e-9);
    EXPECT_NEAR(t.lo(), c.first, c.step * 1e-6);
    EXPECT_NEAR(t.hi(), c.last, c.step * 1e-6);
    EXPECT_LE(t.last - t.first, 7);
  }
  const html::Ticks t = html::nice_ticks(-0.43, 0.39, 5);
  std::vector<std::string> labels;
  for (double v : t.values()) labels.push_back(t.label(v));
  EXPECT_EQ(labels, (std::vector<std::string>{"\u22120.6", "\u22120.4", "\u22120.2", "0", "0.2", "0.4"}));
  const html::Ticks small = html::nice_ticks(0.98752, 0.98768, 5);
  EXPECT_EQ(small.label(small.lo()), "0.98750");

  // The ticks of the largest floats print whole, never a cut buffer.
  const html::Ticks huge = html::nice_ticks(-3.4e38, 3.4e38, 5);
  for (double v : huge.values()) {
    const std::string label = huge.label(v);
    if (v != 0) {
      EXPECT_GE(label.size(), 39u) << label;
    }
    EXPECT_EQ(label.find_first_not_of("0123456789\u2212"), std::string::npos) << label;
  }
  const html::Ticks largest{1e300, -1, 1, 0};
  EXPECT_EQ(largest.label(1e300).size(), 301u);
}

bool overlaps(const html::Box& a, const html::Box& b) {
  return std::min(a.x1, b.x1) > std::max(a.x0, b.x0) && std::min(a.y1, b.y1) > std::max(a.y0, b.y0);
}

// Labels of points with room around them neither overlap each other nor
// cover a mark, and stay in the plot; a label goes away from the origin.
TEST(PlaceLabels, NoCollisionWhereThereIsRoom) {
  const html::Box area{0, 0, 300, 300};
  // A tight row of points near the right edge, and a cluster.
  std::vector<html::Point> points;
  for (int i = 0; i < 6; ++i) points.push_back({280, 40 + 14.0 * i});
  for (int i = 0; i < 4; ++i) points.push_back({150 + 9.0 * (i % 2), 150 + 9.0 * (i / 2)});
  const std::vector<html::Point> sizes(points.size(), html::Point{20, 12});
  const auto spots = html::place_labels(points, sizes, 3.5, area, {150, 300});
  ASSERT_EQ(spots.size(), points.size());
  for (size_t i = 0; i < spots.size(); ++i) {
    SCOPED_TRACE(i);
    const html::Box& b = spots[i].box;
    EXPECT_TRUE(spots[i].free);
    EXPECT_NEAR(b.x1 - b.x0, 20, 1e-9);
    EXPECT_TRUE(b.x0 >= area.x0 && b.x1 <= area.x1 && b.y0 >= area.y0 && b.y1 <= area.y1);
    for (size_t j = 0; j < spots.size(); ++j) {
      if (j != i) {
        EXPECT_FALSE(overlaps(b, spots[j].box)) << j;
      }
      const html::Box mark{points[j].x - 3.5, points[j].y - 3.5, points[j].x + 3.5, points[j].y + 3.5};
      EXPECT_FALSE(overlaps(b, mark)) << j;
    }
    // Near its point.
    EXPECT_LT(std::hypot((b.x0 + b.x1) / 2 - points[i].x, (b.y0 + b.y1) / 2 - points[i].y), 30);
  }
  const auto single = html::place_labels({{200, 100}}, {{20, 12}}, 3.5, area, {100, 200});
  EXPECT_GT(single[0].box.x0, 200);  // right of the point
  EXPECT_LT(single[0].box.y1, 100);  // and above it: away from the origin

  // Far more label than plot: each label beside its point, none free.
  std::vector<html::Point> crowd;
  for (int i = 0; i < 2000; ++i) crowd.push_back({150 + 100 * std::sin(i * 0.7), 150 + 100 * std::cos(i * 1.3)});
  const auto crowded = html::place_labels(crowd, std::vector<html::Point>(crowd.size(), {30, 12}), 3.5, area, {150, 150});
  for (size_t i = 0; i < crowd.size(); ++i) {
    const html::Box& b = crowded[i].box;
    EXPECT_FALSE(crowded[i].free);
    EXPECT_LT(std::hypot((b.x0 + b.x1) / 2 - crowd[i].x, (b.y0 + b.y1) / 2 - crowd[i].y), 30);
  }
}

}  // namespace
}  // namespace talvoren

namespace talvoren {
namespace {

// The numbers of `attr` on the elements of the group `group` in `fig`.
std::vector<int> group_numbers(std::string_view fig, const std::string& group, const std::string& attr) {
  std::vector<int> out;
  for (std::string_view g : pieces(fig, "<g class=\"" + group + "\"", "</g>")) {
    const std::vector<int> n = numbers_of(g, attr);
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

TrustOptions all_trust() {
  TrustOptions t;
  t.starts = 4;
  t.bootstrap = 40;
  t.seed = 7;
  t.split_half = true;
  return t;
}

// With every trust option on: an ellipse per stimulus in every stimulus-space
// plot, an interval cross per subject that has intervals in every
// subject-space plot, the stabilities, the split halves and the starts.
TEST(HtmlTrust, EllipsesIntervalsStabilitiesHalvesAndStarts) {
  for (const char* deck : {"examples/study/deck.txt", "examples/csv/deck.txt"}) {
    SCOPED_TRACE(deck);
    const RecordedRun run = run_recorded(slurp(fs::path(TALVOREN_SOURCE_DIR) / deck), all_trust());
    const std::string page = html::html_page(run.result);
    ASSERT_EQ(run.result.outcome, result::Outcome::Normal);
    const std::vector<std::string_view> sections = pieces(page, "<section class=\"pass\"", "</section>");
    size_t k = 0, ellipse_plots = 0;
    for (const result::ProblemResult& p : run.result.problems) {
      ASSERT_TRUE(p.starts && p.split_half);
      EXPECT_EQ(count(page, "<table class=\"solution starts\""), run.result.problems.size());
      for (const result::PassResult& q : p.passes) {
        ASSERT_LT(k, sections.size());
        const std::string_view section = sections[k++];
        ASSERT_TRUE(q.solution && q.bootstrap);
        ASSERT_GE(q.bootstrap->fitted, 2);
        const int32_t nstim = q.solution->stimuli.rows, nsub = q.solution->weights.rows;
        std::vector<int> stimuli(static_cast<size_t>(nstim)), subjects;
        for (int i = 0; i < nstim; ++i) stimuli[static_cast<size_t>(i)] = i + 1;
        for (int i = 1; i <= nsub; ++i)
          if (std::all_of(q.bootstrap->weights.begin(), q.bootstrap->weights.end(),
                          [&](const result::BootstrapWeight& w) { return w.subject != i || (w.lower && w.upper); }))
            subjects.push_back(i);
        EXPECT_FALSE(subjects.empty());
        for (std::string_view fig : pieces(section, "<figure class=\"plot stimulus-space\"", "</figure>")) {
          EXPECT_EQ(group_numbers(fig, "ellipses", "data-stimulus"), stimuli);
          EXPECT_EQ(count(fig, "<ellipse "), static_cast<size_t>(nstim));
          ++ellipse_plots;
        }
        for (std::string_view fig : pieces(section, "<figure class=\"plot subject-space\"", "</figure>")) {
          EXPECT_EQ(group_numbers(fig, "intervals", "data-subject"), subjects);
          EXPECT_EQ(fig.find("<ellipse "), std::string_view::npos);
        }
        const auto tables = pieces(section, "<table class=\"solution stability\"", "</table>");
        ASSERT_EQ(tables.size(), 1u);
        EXPECT_EQ(count(tables[0], "<tr><th>Dim "), static_cast<size_t>(q.DIM));
        EXPECT_EQ(count(pieces(section, "<table class=\"solution triple-products\"", "</table>").at(0), "</tr>"),
                  q.triple_products.size() + 1);
      }
      const auto halves = pieces(page, "<table class=\"solution split-half\"", "</table>");
      ASSERT_EQ(halves.size(), 1u);
      EXPECT_EQ(count(halves[0], "<tr data-dim="), p.split_half->passes.size());
      const auto starts = pieces(page, "<table class=\"solution starts\"", "</table>");
      EXPECT_EQ(count(starts.at(0), "</tr>"), p.starts->runs.size() + 1);
      EXPECT_EQ(count(starts.at(0), "<tr class=\"kept\">"), 1u);
    }
    EXPECT_EQ(k, sections.size());
    EXPECT_GT(ellipse_plots, 0u);
  }
  // Without the options: none of it.
  const std::string plain = html::html_page(run_recorded(study_deck()).result);
  for (const char* absent : {"<ellipse", "class=\"interval\"", "solution stability", "split-half", "solution starts"})
    EXPECT_EQ(plain.find(absent), std::string::npos) << absent;
}

// A pass whose triple products flag a pair says so, naming the pair and the
// product; a healthy pass does not.
TEST(HtmlTrust, DegeneratePairIsFlagged) {
  result::RunResult run = run_recorded(study_deck()).result;
  ASSERT_FALSE(run.problems.at(0).passes.empty());
  for (const result::PassResult& q : run.problems[0].passes)
    for (const result::DimensionPair& d : q.triple_products) ASSERT_FALSE(d.degenerate);
  EXPECT_EQ(html::html_page(run).find("alert degenerate"), std::string::npos);

  result::PassResult& q = run.problems[0].passes[0];
  ASSERT_GE(q.DIM, 3);
  q.triple_products = {{1, 2, 0.5, 0.4, 0.1, false}, {1, 3, 0.97, -0.96, -0.875, true}, {2, 3, 0.1, 0.2, 0.02, false}};
  const std::string page = html::html_page(run);
  const auto notes = pieces(page, "<div class=\"alert degenerate\"", "</div>");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("data-degenerate=\"" + std::to_string(q.DIM) + "\""), std::string_view::npos);
  EXPECT_NE(notes[0].find("Dimensions 1 and 3: triple product -0.875"), std::string_view::npos);
  EXPECT_EQ(notes[0].find("data-pair=\"1 2\""), std::string_view::npos);
  // The note belongs to its pass.
  const auto sections = pieces(page, "<section class=\"pass\"", "</section>");
  EXPECT_NE(sections.at(0).find("alert degenerate"), std::string_view::npos);
  for (size_t k = 1; k < sections.size(); ++k) EXPECT_EQ(sections[k].find("alert degenerate"), std::string_view::npos);
}

// Core consistency far below -100 is drawn clipped at the edge and marked,
// and the table gives its true value.
TEST(HtmlTrust, CoreConsistencyClippedInTheChartExactInTheTable) {
  result::RunResult run = run_recorded(study_deck()).result;
  std::vector<result::PassResult>& passes = run.problems.at(0).passes;
  ASSERT_EQ(passes.size(), 2u);
  passes[0].core_consistency = -12345678.5;
  passes[1].core_consistency = 97.25;
  std::string page = html::html_page(run);
  const auto figs = pieces(page, "<figure class=\"plot core-consistency\"", "</figure>");
  ASSERT_EQ(figs.size(), 1u);
  EXPECT_EQ(count(figs[0], " clipped\""), 1u);
  EXPECT_NE(figs[0].find("clipped\" data-x=\"" + std::to_string(passes[0].DIM) + "\""), std::string_view::npos);
  EXPECT_EQ(count(figs[0], "<circle class=\"mark core-mark\""), 1u);
  EXPECT_NE(figs[0].find("1 value lies beyond"), std::string_view::npos);
  auto table = pieces(page, "<table class=\"solution core-table\"", "</table>").at(0);
  for (const char* v : {"-12345678.5", "97.25"})
    EXPECT_NE(table.find(std::string("<td class=\"num\">") + v + "</td>"), std::string_view::npos) << v;

  passes[1].core_consistency.reset();
  page = html::html_page(run);
  table = pieces(page, "<table class=\"solution core-table\"", "</table>").at(0);
  EXPECT_NE(table.find("undefined"), std::string_view::npos);

  for (result::PassResult& q : passes) q.core_consistency = 99.5;
  EXPECT_EQ(count(html::html_page(run), " clipped\""), 0u);
}

}  // namespace
}  // namespace talvoren

namespace talvoren {
namespace {

// The stress fit in the page: per pass the stress per subject as bars, a
// Shepard diagram per subject with a point for every present cell and the
// disparities as its step line, the stress fit's spaces, and its stress-1
// on the scree; with a missing cell, one point fewer. A refused fit says
// why; without the stress fit there is none of it but the distance fit.
TEST(HtmlStress, ShepardDiagramsStressBarsSpacesAndScree) {
  StressOptions ordinal;
  ordinal.fit = true;
  ordinal.transform = result::StressTransform::Ordinal;
  const std::string deck = slurp(fs::path(TALVOREN_SOURCE_DIR) / "examples/csv/deck.txt");
  for (bool hole : {false, true}) {
    SCOPED_TRACE(hole ? "with a missing cell" : "all cells");
    RecordedRun run = [&] {
      if (!hole) return run_recorded(deck, {}, ordinal);
      // Subject 2's pair (3,1) missing.
      std::istringstream in(deck);
      records::CardReader cards(in);
      records::MemoryUnit report, punch;
      RecordedRun r;
      RunContext ctx(cards, report, punch);
      ctx.result = &r.result;
      ctx.missing = {{1, 2, 3, 1}};
      RunOptions options;
      options.analysis.stress = ordinal;
      run_problems(ctx, options);
      return r;
    }();
    ASSERT_EQ(run.result.outcome, result::Outcome::Normal) << run.result.message;
    const std::string page = html::html_page(run.result);
    size_t page_points_pooled = 0;
    const result::ProblemResult& p = run.result.problems.at(0);
    const int32_t nsub = p.parameters.NSUB, nstim = p.parameters.NSTIM;
    const size_t passes = p.passes.size();
    EXPECT_EQ(count(page, "<figure class=\"plot shepard\""), passes * static_cast<size_t>(nsub));
    EXPECT_EQ(count(page, "<figure class=\"plot stress-subjects\""), passes);
    // A step line per subject in its own diagram and again in the pooled one.
    const auto pooled = pieces(page, "<figure class=\"plot shepard-pooled\"", "</figure>");
    ASSERT_EQ(pooled.size(), passes);
    EXPECT_EQ(count(page, "class=\"step\""), 2 * passes * static_cast<size_t>(nsub));
    EXPECT_EQ(count(page, "class=\"transformation\""), 0u) << "an ordinal fit draws steps";
    for (std::string_view fig : pooled) {
      EXPECT_EQ(count(fig, "class=\"step\""), static_cast<size_t>(nsub));
      const size_t points = count(fig, "class=\"shepard-point\"");
      EXPECT_GT(points, 0u);
      EXPECT_NE(fig.find("data-points=\"" + std::to_string(points) + "\""), std::string_view::npos);
      page_points_pooled += points;
    }
    size_t spaces = 0;
    for (const result::PassResult& q : p.passes) spaces += static_cast<size_t>(q.DIM * (q.DIM - 1) / 2);
    EXPECT_EQ(count(page, "<figure class=\"plot stress-space\""), spaces);
    const size_t cells = static_cast<size_t>(nsub) * static_cast<size_t>(nstim * (nstim - 1) / 2) - (hole ? 1 : 0);
    EXPECT_EQ(count(page, "class=\"shepard-point\"") - page_points_pooled, passes * cells);
    EXPECT_EQ(count(page, "data-subject=\"2\" data-points=\"" + std::to_string(nstim * (nstim - 1) / 2 - (hole ? 1 : 0)) + "\""),
              passes);
    EXPECT_NE(page.find("Stress-1 of the stress fit"), std::string::npos);
    EXPECT_EQ(count(page, "<p class=\"distance-fit\">"), passes);
    // Every figure file has a name of its own: a subject's Shepard diagram,
    // a pair's stress space.
    std::set<std::string> names;
    for (const html::FigureFile& f : html::figure_files(run.result))
      EXPECT_TRUE(names.insert(f.name).second) << f.name << " twice";
    EXPECT_EQ(names.count("problem-1-dim-3-shepard-subject-" + std::to_string(nsub) + ".svg"), 1u);
    EXPECT_EQ(names.count("problem-1-dim-3-stress-space-dims-2-3.svg"), 1u);
  }
  const std::string plain = html::html_page(run_recorded(deck).result);
  EXPECT_EQ(count(plain, "<figure class=\"plot shepard\""), 0u);
  EXPECT_EQ(count(plain, "Stress-1 of the stress fit"), 0u);
  EXPECT_GT(count(plain, "<p class=\"distance-fit\">"), 0u);
  StressOptions ratio;
  ratio.fit = true;
  // A ratio fit: its transformation is a line through the disparities, not steps.
  const std::string lines = html::html_page(run_recorded(deck, {}, ratio).result);
  EXPECT_GT(count(lines, "class=\"transformation\""), 0u);
  EXPECT_EQ(count(lines, "class=\"step\""), 0u);
  const std::string refused =
      html::html_page(run_recorded(slurp(fs::path(TALVOREN_SOURCE_DIR) / "examples/start/deck.txt"), {}, ratio).result);
  EXPECT_NE(refused.find("<strong>No stress fit</strong><p class=\"message\">the dissimilarity of subject 1"),
            std::string::npos);
}

// Where no place beside a mark is free a label hangs farther out on a
// leader line, and no label ever reaches past the plot's edge.
TEST(PlaceLabels, LeaderLinesAndNothingPastTheEdge) {
  const html::Box area{0, 0, 300, 300};
  // A mark in a ring of marks: every place beside it is taken.
  std::vector<html::Point> points = {{150, 150}};
  for (int k = 0; k < 16; ++k) points.push_back({150 + 13 * std::cos(k * 0.3927), 150 + 13 * std::sin(k * 0.3927)});
  std::vector<html::Point> sizes(points.size(), html::Point{4, 4});
  sizes[0] = {40, 12};
  // Placed first, the long label finds the ring's marks in its way.
  const auto spots = html::place_labels(points, sizes, 3.5, area, {0, 300});
  EXPECT_TRUE(spots[0].free);
  EXPECT_TRUE(spots[0].leader);
  // A long label at the right edge, and one wider than the plot.
  const auto edge = html::place_labels({{295, 10}, {5, 290}}, {{120, 12}, {400, 12}}, 3.5, area, {150, 150});
  for (const html::LabelSpot& s : edge) {
    EXPECT_GE(s.box.x0, area.x0);
    EXPECT_GE(s.box.y0, area.y0);
    EXPECT_LE(s.box.y1, area.y1);
  }
  EXPECT_LE(edge[0].box.x1, area.x1);
  EXPECT_EQ(edge[1].box.x0, area.x0) << "wider than the plot: kept at its left edge";
}

result::RunResult drinks_run() {
  const fs::path dir = fs::path(TALVOREN_SOURCE_DIR) / "examples" / "drinks";
  RecordedRun run = run_recorded(slurp(dir / "deck.txt"));
  run.result.labels.stimuli = {"water", "tea", "coffee", "espresso", "cola", "lemonade", "hot chocolate", "iced tea"};
  run.result.labels.subjects = {"s1", "s2", "s3", "s4", "s5", "s6"};
  return std::move(run.result);
}

// Subjects coloured by group with a legend; --labels-off leaves the names
// to the hover titles; VAF axes never pass 1; correlation bars use an axis
// that shows their differences.
TEST(HtmlFigures, GroupsNamesAndAxes) {
  result::RunResult run = drinks_run();
  run.labels.groups = {"a", "a", "b", "", "b", "a"};
  std::string page = html::html_page(run);
  const auto subjects = pieces(page, "<figure class=\"plot subject-space\"", "</figure>");
  ASSERT_FALSE(subjects.empty());
  for (std::string_view fig : subjects) {
    const auto legend = pieces(fig, "<g class=\"groups\"", "</g>");
    ASSERT_EQ(legend.size(), 1u);
    EXPECT_EQ(count(legend[0], "<circle"), 3u) << "a, b and no group";
    EXPECT_NE(legend[0].find(">no group<"), std::string_view::npos);
    EXPECT_EQ(count(fig, "(a)</title>"), 3u);
    // Each subject's ray and mark in its group's colour: s1 and s2 in a's, s3 in b's.
    const auto rays = pieces(fig, "<g class=\"rays\"", "</g>");
    ASSERT_EQ(rays.size(), 1u);
    std::vector<std::string> ray_colours;
    for (size_t at = rays[0].find("<line stroke=\""); at != std::string_view::npos;
         at = rays[0].find("<line stroke=\"", at + 1))
      ray_colours.emplace_back(rays[0].substr(at + 14, 7));
    ASSERT_EQ(ray_colours.size(), 6u);
    EXPECT_EQ(ray_colours[0], ray_colours[1]);
    EXPECT_EQ(ray_colours[0], ray_colours[5]);
    EXPECT_EQ(ray_colours[2], ray_colours[4]);
    EXPECT_NE(ray_colours[0], ray_colours[2]);
    EXPECT_NE(ray_colours[0], ray_colours[3]);
    for (int i = 0; i < 6; ++i) {
      const size_t mark = fig.find("data-subject=\"" + std::to_string(i + 1) + "\"");
      ASSERT_NE(mark, std::string_view::npos);
      EXPECT_EQ(fig.substr(fig.find("fill=\"", mark) + 6, 7), ray_colours[static_cast<size_t>(i)]) << "subject " << i + 1;
    }
  }
  for (std::string_view fig : pieces(page, "<figure class=\"plot stimulus-space\"", "</figure>"))
    EXPECT_EQ(fig.find("class=\"groups\""), std::string_view::npos);

  run.labels.plot_names = false;
  page = html::html_page(run);
  EXPECT_EQ(page.find("class=\"pt-labels\""), std::string::npos);
  EXPECT_NE(page.find("<title>Stimulus hot chocolate: "), std::string::npos) << "the hover titles stay";

  // VAF ticks stop at 1.
  for (const char* kind : {"scree", "history"})
    for (std::string_view fig : pieces(page, std::string("<figure class=\"plot ") + kind + "\"", "</figure>")) {
      EXPECT_EQ(fig.find(">1.2<"), std::string_view::npos) << kind;
      EXPECT_EQ(fig.find(">1.1<"), std::string_view::npos) << kind;
      EXPECT_EQ(fig.find(">1.02<"), std::string_view::npos) << kind;
    }
  // The correlations (.997 to .999) on an axis that does not start at 0.
  for (std::string_view fig : pieces(page, "<figure class=\"plot subject-correlations\"", "</figure>")) {
    EXPECT_EQ(fig.find(">0<"), std::string_view::npos);
    EXPECT_NE(fig.find(">0.99"), std::string_view::npos);
  }
}

// The interpretation: every stimulus space draws every fitted property as
// an arrow with its name and R, the stress per point is a bubble per
// stimulus whose shares add up to 100, and the private spaces have a panel
// per subject with a point per stimulus; the new elements carry their own
// presentation attributes.
TEST(HtmlFigures, PropertyArrowsBubblesAndPrivateSpaces) {
  result::RunResult run = drinks_run();
  StimulusTable properties;
  properties.names = {"sugar", "caffeine", "constant"};
  properties.rows = 8;
  properties.values = {0, 0, 1, 0.5, 30, 1, 0, 90, 1, 0, 130, 1, 35, 10, 1, 28, 0, 1, 30, 5, 1, 15, 25, 1};
  for (result::PassResult& q : run.problems.at(0).passes)
    q.property_fits = interpret::fit_properties(q.solution->stimuli, properties, 20, 1, 1);
  const std::string page = html::html_page(run);
  const auto stimulus_figures = pieces(page, "<figure class=\"plot stimulus-space\"", "</figure>");
  ASSERT_EQ(stimulus_figures.size(), 3u + 1u);  // DIM 3: three planes, DIM 2: one
  for (std::string_view fig : stimulus_figures) {
    EXPECT_EQ(count(fig, "<g class=\"property-arrow\""), 2u) << "the constant property is not fitted";
    EXPECT_NE(fig.find(">sugar (R 0."), std::string_view::npos);
    for (std::string_view arrow : pieces(fig, "<g class=\"property-arrows\">", "<g class=\"pt-labels\"")) {
      EXPECT_EQ(arrow.find("var("), std::string_view::npos);
      EXPECT_EQ(count(arrow, "<line"), count(arrow, "stroke=\"#333333\" stroke-width=\"1.5\""));
      EXPECT_EQ(count(arrow, "<text"), count(arrow, "fill=\"#333333\" stroke=\"none\" font-size"));
    }
  }
  for (const result::PassResult& q : run.problems.at(0).passes) {
    const std::string dim = "data-dim=\"" + std::to_string(q.DIM) + "\"";
    const auto bubbles = pieces(page, "<figure class=\"plot stress-per-point\" " + dim, "</figure>");
    ASSERT_EQ(bubbles.size(), 1u);
    EXPECT_EQ(numbers_of(bubbles[0], "data-stimulus"), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    double total = 0;
    for (size_t at = bubbles[0].find("data-share=\""); at != std::string_view::npos;
         at = bubbles[0].find("data-share=\"", at + 1))
      total += std::stod(std::string(bubbles[0].substr(at + 12, 24)));
    EXPECT_NEAR(total, 100.0, 1e-9);
    const auto spaces = pieces(page, "<figure class=\"plot private-spaces\" " + dim, "</figure>");
    ASSERT_EQ(spaces.size(), 1u);
    const auto panels = pieces(spaces[0], "<g class=\"private-space\"", "</g>");
    ASSERT_EQ(panels.size(), 6u);
    for (std::string_view panel : panels) {
      EXPECT_EQ(count(panel, "<circle"), 8u);
      EXPECT_EQ(panel.find("var("), std::string_view::npos);
    }
    EXPECT_NE(spaces[0].find(">s6</text>"), std::string_view::npos);
  }
  // The table of the fits names every property, the unfitted one too.
  const auto tables = pieces(page, "<table class=\"solution property-fits\">", "</table>");
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_NE(tables[1].find("<th>constant</th><td class=\"num\">8</td><td class=\"num none\">not fitted</td>"),
            std::string_view::npos);
}

// Above 40 points only the labels with a free place are written; every
// point keeps its hover title.
TEST(HtmlFigures, ManyPointsNameOnlyWhatFits) {
  result::RunResult run;
  run.outcome = result::Outcome::Normal;
  result::PassResult& q = run.problems.emplace_back().passes.emplace_back();
  q.DIM = 2;
  result::Solution& s = q.solution.emplace();
  const int32_t n = 200;
  s.stimuli = result::Matrix(n, 2);
  for (int32_t i = 0; i < n; ++i)
    s.stimuli.at(i, 0) = static_cast<float>(std::sin(i * 0.37)), s.stimuli.at(i, 1) = static_cast<float>(std::cos(i * 0.91));
  s.weights = result::Matrix(3, 2);
  s.weights.values = {1, 0.5f, 0.5f, 1, 0.7f, 0.7f};
  s.variance = {0.5f, 0.4f};
  const std::string page = html::html_page(run);
  const auto figs = pieces(page, "<figure class=\"plot stimulus-space\"", "</figure>");
  ASSERT_EQ(figs.size(), 1u);
  EXPECT_EQ(count(figs[0], "<title>Stimulus "), static_cast<size_t>(n));
  const auto labels = pieces(figs[0], "<g class=\"pt-labels\"", "</g>");
  ASSERT_EQ(labels.size(), 1u);
  const size_t shown = count(labels[0], "<text");
  EXPECT_GT(shown, 10u);
  EXPECT_LT(shown, static_cast<size_t>(n));
  EXPECT_NE(figs[0].find("labelled where a label fits"), std::string_view::npos);
}

// The cross-validation beside the scree: a bar of one standard error and a
// mark per DIM, the chosen one ringed, the missing structure said.
TEST(HtmlPage, CrossValidationFigure) {
  RecordedRun run = run_recorded(study_deck());
  result::CrossValidation& c = run.result.problems.at(0).cross_validation.emplace();
  c.folds = 5;
  c.dimensions = {{3, {0.1f, 0.12f}, 0.11f, 0.01f, 0.4f}, {2, {0.1f, 0.14f}, 0.12f, 0.02f, 0.4f}};
  c.chosen_dim = 2;
  std::string page = html::html_page(run.result);
  const auto figures = pieces(page, "<figure class=\"plot cross-validation\"", "</figure>");
  ASSERT_EQ(figures.size(), 1u) << "no cross-validation figure";
  EXPECT_EQ(count(figures[0], "class=\"cv-bar\""), 2u);
  EXPECT_EQ(count(figures[0], "class=\"mark cv-mark\""), 2u);
  EXPECT_EQ(count(figures[0], "data-chosen=\"2\""), 1u);
  EXPECT_NE(figures[0].find("chooses 2 dimensions"), std::string_view::npos);
  EXPECT_EQ(figures[0].find("no structure"), std::string_view::npos);
  // The verdict under the parameters: the study's 3-D core consistency is
  // far below zero, and so the verdict is 2 whatever cross-validation says.
  c.chosen_dim = 3;
  result::ProblemResult& p = run.result.problems.at(0);
  p.verdict = dimension_verdict(p);
  ASSERT_TRUE(p.verdict.has_value());
  page = html::html_page(run.result);
  const auto verdict = pieces(page, "<p class=\"verdict\"", "</p>");
  ASSERT_EQ(verdict.size(), 1u) << "no verdict";
  EXPECT_NE(verdict[0].find("data-dim=\"2\" data-basis=\"core_consistency\" data-agree=\"false\""),
            std::string_view::npos)
      << verdict[0];
  EXPECT_NE(verdict[0].find("the data support 2 dimensions: cross-validation chooses 3"), std::string_view::npos)
      << verdict[0];
  EXPECT_NE(page.find("The verdict from all the evidence is 2"), std::string::npos);

  c.structure = false;
  c.chosen_dim = 2;  // the fewest, which stands for none: not ringed as chosen
  page = html::html_page(run.result);
  const auto none = pieces(page, "<figure class=\"plot cross-validation\"", "</figure>");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(count(none[0], "data-chosen="), 0u);
  EXPECT_NE(none[0].find("no structure to choose by"), std::string_view::npos);
}

}  // namespace
}  // namespace talvoren
