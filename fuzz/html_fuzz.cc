// Fuzz target for the web report. The input is decoded into a result of the
// shape the core records, with reals of any bit pattern and texts of any
// bytes (result_source.h). The page must then be
//   - valid UTF-8 ending in a line feed, with no control character but the
//     line feed and no bidirectional formatting character anywhere;
//   - markup of the writer's own only: outside the style sheet every `<`
//     opens a tag of the few elements the page is made of, every tag is
//     well formed (quoted attribute values holding no `<` or `"`), the
//     elements nest (every end tag closes the element open last), and every
//     `&` starts one of the references the page uses; a `>` stands only at
//     the end of a tag; the linked views' data block holds no `<`, `>` or
//     `&` (JSON escapes) and the one other script is the writer's own;
//   - free of non-finite numbers in the SVG: every coordinate and size
//     attribute is a list of finite decimal numbers;
//   - showing every title, message and name it holds as text: its bytes read
//     as UTF-8 (or as Latin-1 when they are not), escaped, controls in their
//     box, found in the page.
// A failed check aborts, so the fuzzer reports it as a crash.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "html/html.h"
#include "html/interactive.h"
#include "result/result.h"
#include "result_source.h"

using namespace talvoren;

// The checks walk the whole page byte by byte: left out of the coverage
// instrumentation, so that the fuzzer neither spends its time on their
// comparisons nor takes their branches for new behaviour of the writer.
#define CHECKER __attribute__((no_sanitize("coverage")))

namespace {

[[noreturn]] void fail(const char* what, std::string_view where = {}) {
  std::fprintf(stderr, "html_fuzz: %s\n", what);
  if (!where.empty()) {
    const std::string_view shown = where.substr(0, 200);
    std::fprintf(stderr, "at: ");
    for (const char c : shown) std::fprintf(stderr, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", static_cast<unsigned char>(c));
    std::fprintf(stderr, "\n");
  }
  std::abort();
}
CHECKER void check(bool ok, const char* what, std::string_view where = {}) {
  if (!ok) fail(what, where);
}

// ---------------------------------------------------------------- text

// Length of the valid UTF-8 sequence at the start of s and its code point;
// 0 when there is none (overlong forms, surrogates, above U+10FFFF).
CHECKER size_t utf8_at(std::string_view s, uint32_t* cp) {
  const auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return *cp = c, 1;
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || c > 0xF4 || s.size() < n) return 0;
  uint32_t v = c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    const auto d = static_cast<unsigned char>(s[i]);
    if ((d & 0xC0) != 0x80) return 0;
    v = (v << 6) | (d & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  return *cp = v, n;
}

CHECKER std::vector<uint32_t> code_points(std::string_view s) {
  std::vector<uint32_t> cps;
  std::string_view rest = s;
  uint32_t cp = 0;
  while (!rest.empty()) {
    const size_t n = utf8_at(rest, &cp);
    if (n == 0) {  // not UTF-8: every byte is a Latin-1 character
      cps.assign(s.begin(), s.end());
      for (uint32_t& c : cps) c &= 0xFF;
      return cps;
    }
    cps.push_back(cp);
    rest.remove_prefix(n);
  }
  return cps;
}

CHECKER bool hidden(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

CHECKER void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
  } else if (cp < 0x10000) {
    out += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
            static_cast<char>(0x80 | (cp & 0x3F))};
  } else {
    out += {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
  }
}

// How a text of the deck shows in the HTML of the page.
CHECKER std::string shown_in_html(std::string_view bytes) {
  std::string out;
  for (uint32_t cp : code_points(bytes)) {
    if (hidden(cp)) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
      out += std::string("<span class=\"ctl\">") + code + "</span>";
    } else if (cp == '&') {
      out += "&amp;";
    } else if (cp == '<') {
      out += "&lt;";
    } else if (cp == '>') {
      out += "&gt;";
    } else if (cp == '"') {
      out += "&quot;";
    } else if (cp == '\'') {
      out += "&#39;";
    } else {
      put_utf8(out, cp);
    }
  }
  return out;
}

CHECKER void check_characters(std::string_view page) {
  check(!page.empty() && page.back() == '\n', "the page does not end in a line feed");
  for (std::string_view rest = page; !rest.empty();) {
    uint32_t cp = 0;
    const size_t n = utf8_at(rest, &cp);
    check(n > 0, "the page is not UTF-8", rest);
    check(cp == '\n' || !hidden(cp), "the page holds a control or formatting character", rest);
    rest.remove_prefix(n);
  }
}

// ---------------------------------------------------------------- markup

constexpr std::string_view kElements[] = {
    "a",       "b",      "body",   "caption", "circle",  "details",  "div",    "figcaption", "figure", "footer",
    "g",       "h1",     "h2",     "h3",      "h4",      "head",     "header", "html",       "line",   "main",
    "meta",    "p",      "polyline", "rect",  "section", "span",     "strong", "style",      "summary", "svg",
    "table",   "tbody",  "td",     "text",    "th",      "thead",    "title",  "tr",         "tspan",
    // the explanation of a stop and the list of warnings
    "code",    "li",     "ul",
    // the shapes of the charts' confidence regions
    "ellipse", "path", "polygon",
    // the linked views' data block and script
    "script"};
constexpr std::string_view kVoid[] = {"meta"};
constexpr std::string_view kNumeric[] = {"x",  "y",     "x1",     "y1",      "x2",       "y2",
                                         "cx", "cy",    "r",      "rx",      "ry",       "width",
                                         "height", "viewBox", "points", "transform", "d"};

template <size_t N>
CHECKER bool one_of(std::string_view s, const std::string_view (&set)[N]) {
  return std::find(std::begin(set), std::end(set), s) != std::end(set);
}

CHECKER bool name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; }

// A `&` at s[0] starts one of the page's references.
CHECKER bool reference(std::string_view s) {
  for (std::string_view r : {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"})
    if (s.substr(0, r.size()) == r) return true;
  return false;
}

// A coordinate or size: finite decimal numbers apart by spaces and commas
// (in a transform, inside its function; in a path, between its commands).
CHECKER void check_numbers(std::string_view name, std::string_view value, std::string_view where) {
  std::string v(value);
  if (name == "transform") {
    check(v.rfind("rotate(", 0) == 0 && v.back() == ')', "an unknown transform", where);
    v = v.substr(7, v.size() - 8);
  }
  if (name == "d") std::replace_if(v.begin(), v.end(), [](char c) { return std::string_view("MLHVAZmlhvaz").find(c) != std::string_view::npos; }, ' ');
  bool any = false;
  for (size_t i = 0; i < v.size();) {
    if (v[i] == ' ' || v[i] == ',') {
      ++i;
      continue;
    }
    const size_t e = v.find_first_of(" ,", i);
    const std::string token = v.substr(i, e == std::string::npos ? std::string::npos : e - i);
    check(token.find_first_not_of("-.0123456789") == std::string::npos && token.find_first_of("0123456789") != std::string::npos,
          "an SVG number is not a finite decimal", where);
    any = true;
    i += token.size();
  }
  check(any || name == "d", "an SVG number is empty", where);
}

CHECKER void check_markup(std::string_view page) {
  std::vector<std::string_view> open;
  size_t i = 0;
  constexpr std::string_view kDoctype = "<!DOCTYPE html>";
  check(page.substr(0, kDoctype.size()) == kDoctype, "the page does not start with its doctype");
  i = kDoctype.size();
  while (i < page.size()) {
    const std::string_view at = page.substr(i);
    const char c = page[i];
    if (c == '&') {
      check(reference(at), "a bare & or an unknown reference", at);
      ++i;
      continue;
    }
    check(c != '>', "a > outside a tag", at);
    if (c != '<') {
      ++i;
      continue;
    }
    // A tag.
    ++i;
    const bool end = i < page.size() && page[i] == '/';
    if (end) ++i;
    const size_t n0 = i;
    while (i < page.size() && name_char(page[i])) ++i;
    const std::string_view name = page.substr(n0, i - n0);
    check(one_of(name, kElements), "a tag the page does not write", at);
    if (end) {
      check(i < page.size() && page[i] == '>', "an end tag with more than its name", at);
      ++i;
      check(!open.empty() && open.back() == name, "an end tag closes another element", at);
      open.pop_back();
      continue;
    }
    bool closed = false;
    while (true) {
      check(i < page.size(), "a tag is not closed", at);
      if (page[i] == '>') {
        ++i;
        break;
      }
      if (page.compare(i, 2, "/>") == 0) {
        i += 2;
        closed = true;
        break;
      }
      check(page[i] == ' ', "a tag's attributes are not apart", at);
      ++i;
      const size_t a0 = i;
      while (i < page.size() && (name_char(page[i]) || page[i] == ':')) ++i;
      const std::string_view attr = page.substr(a0, i - a0);
      check(!attr.empty() && page.compare(i, 2, "=\"") == 0, "an attribute without a quoted value", at);
      i += 2;
      const size_t v0 = i;
      while (i < page.size() && page[i] != '"') {
        check(page[i] != '<' && page[i] != '>', "an attribute value holds markup", at);
        if (page[i] == '&') check(reference(page.substr(i)), "a bare & or an unknown reference", at);
        ++i;
      }
      check(i < page.size(), "an attribute value is not closed", at);
      const std::string_view value = page.substr(v0, i - v0);
      ++i;
      if (one_of(attr, kNumeric) && !(name == "meta")) check_numbers(attr, value, at);
    }
    if (closed || one_of(name, kVoid)) continue;
    if (name == "style") {  // the style sheet is the writer's own; it ends at its end tag
      const size_t e = page.find("</style>", i);
      check(e != std::string_view::npos, "the style sheet does not end");
      check(page.substr(i, e - i).find('<') == std::string_view::npos, "the style sheet holds markup");
      i = e + 8;
      continue;
    }
    if (name == "script") {  // the data block, then the writer's own script; each ends at its end tag
      const size_t e = page.find("</script>", i);
      check(e != std::string_view::npos, "a script does not end");
      const std::string_view body = page.substr(i, e - i);
      if (at.starts_with("<script type=\"application/json\""))
        check(body.find_first_of("<>&") == std::string_view::npos, "the data block holds markup", body);
      else
        check(body == html::detail::kExplorerScript, "a script that is not the page's own", at);
      i = e + 9;
      continue;
    }
    open.push_back(name);
  }
  check(open.empty(), "an element is not closed");
}

// ---------------------------------------------------------------- texts

CHECKER void check_shown(std::string_view page, std::string_view text, const char* what) {
  const std::string shown = shown_in_html(text);
  if (!shown.empty()) check(page.find(shown) != std::string_view::npos, what, shown);
}

CHECKER std::string trim_right(std::string_view s) {
  const size_t e = s.find_last_not_of(' ');
  return e == std::string_view::npos ? std::string() : std::string(s.substr(0, e + 1));
}

CHECKER void check_texts(std::string_view page, const result::RunResult& run) {
  if (run.outcome == result::Outcome::Stopped || run.outcome == result::Outcome::Fatal)
    check_shown(page, run.message, "the run's message is not shown as text");
  int32_t stimuli = 0, subjects = 0;
  for (const result::ProblemResult& p : run.problems) {
    if (p.title) check_shown(page, trim_right(*p.title), "a title is not shown as text");
    for (const std::string& m : p.messages) check_shown(page, m, "a report message is not shown as text");
    for (const result::PassResult& q : p.passes) {
      if (q.initial) stimuli = std::max(stimuli, q.initial->rows);
      if (q.solution) {
        stimuli = std::max(stimuli, q.solution->stimuli.rows);
        subjects = std::max(subjects, q.solution->weights.rows);
      }
    }
  }
  // The tables of a solution name their rows.
  const result::Labels& labels = run.labels;
  for (int32_t i = 0; i < stimuli && static_cast<size_t>(i) < labels.stimuli.size(); ++i)
    check_shown(page, labels.stimuli[static_cast<size_t>(i)], "a stimulus name is not shown as text");
  for (int32_t i = 0; i < subjects && static_cast<size_t>(i) < labels.subjects.size(); ++i)
    check_shown(page, labels.subjects[static_cast<size_t>(i)], "a subject name is not shown as text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Source in(data, size);
  const result::RunResult run = fuzz::make_run(in);
  const std::string page = html::html_page(run);
  check_characters(page);
  check_markup(page);
  check_texts(page, run);
  return 0;
}
