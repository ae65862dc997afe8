// Fuzz target for the JSON and CSV writers. The input is decoded into a
// result of the shape the core records, with reals of any bit pattern and
// texts of any bytes (result_source.h). Then:
//   - the JSON document must be valid UTF-8 JSON ending in a line feed that
//     the JSON library parses back to the same result: every finite real the
//     same number (compared as values: "-0" reads back as 0, the same number),
//     every other real null, the title's bytes exactly, every name that is
//     UTF-8 exactly, every count the same;
//   - every CSV table must be RFC 4180 (CR LF after every record, quotes
//     only around a whole field, doubled inside, the same number of fields
//     in every record), and its reals and names, read back, the numbers and
//     names of the result in the order the tables list them.
// A failed check aborts, so the fuzzer reports it as a crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "result/result.h"
#include "result_source.h"
#include "writers/writers.h"

using namespace talvoren;
using fuzz::make_run;
using fuzz::Source;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "writers_fuzz: %s\n", what);
  std::abort();
}
void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// ---------------------------------------------------------------- JSON

using Json = nlohmann::json;

void same_real(const Json& j, float v) {
  if (!std::isfinite(v)) return check(j.is_null(), "a real that is not finite is not null");
  check(j.is_number(), "a real is not a number");
  check(static_cast<float>(j.get<double>()) == v, "a real reads back as another number");
}

void same_reals(const Json& j, const std::vector<float>& v) {
  check(j.is_array() && j.size() == v.size(), "a list of reals has another length");
  for (size_t i = 0; i < v.size(); ++i) same_real(j[i], v[i]);
}

void same_matrix(const Json& j, const result::Matrix& m) {
  check(j.is_array() && j.size() == static_cast<size_t>(m.rows), "a matrix has another number of rows");
  for (int32_t i = 0; i < m.rows; ++i) {
    check(j[i].is_array() && j[i].size() == static_cast<size_t>(m.cols), "a matrix row has another length");
    for (int32_t c = 0; c < m.cols; ++c) same_real(j[i][c], m.at(i, c));
  }
}

void same_fit(const Json& j, const result::FitMeasures& f) {
  same_real(j.at("correlation"), f.correlation);
  same_real(j.at("vaf"), f.vaf);
  same_real(j.at("loss"), f.loss);
}

void same_optional(const Json& j, const std::optional<int32_t>& v) {
  if (!v) return check(j.is_null(), "an absent parameter is not null");
  check(j.is_number_integer() && j.get<int64_t>() == *v, "a parameter reads back as another number");
}

// The title's bytes from its text and encoding.
std::string title_bytes(const Json& title) {
  const std::string text = title.at("text").get<std::string>();
  const std::string encoding = title.at("encoding").get<std::string>();
  if (encoding == "utf-8") return text;
  check(encoding == "latin-1", "a title has an unknown encoding");
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
      continue;
    }
    check((c == 0xC2 || c == 0xC3) && i + 1 < text.size(), "a latin-1 title holds a character above U+00FF");
    bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
  }
  return bytes;
}

bool valid_utf8(const std::string& s) {
  try {
    (void)Json(s).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

void same_names(const Json& j, const std::vector<std::string>& names) {
  check(j.is_array() && j.size() == names.size(), "names are lost");
  for (size_t k = 0; k < names.size(); ++k) {
    if (names[k].empty()) {
      check(j[k].is_null(), "an empty name is not null");
    } else {
      check(j[k].is_string(), "a name is not a text");
      if (valid_utf8(names[k])) check(j[k].get<std::string>() == names[k], "a name changes");
    }
  }
}

void check_json(const result::RunResult& run) {
  const std::string text = writers::json_document(run);
  check(!text.empty() && text.back() == '\n', "the JSON document does not end in a line feed");
  Json doc;
  try {
    doc = Json::parse(text);  // refuses text that is not UTF-8
  } catch (const Json::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    fail("the JSON document does not parse");
  }
  same_names(doc.at("labels").at("stimuli"), run.labels.stimuli);
  same_names(doc.at("labels").at("subjects"), run.labels.subjects);
  const Json& outcome = doc.at("outcome");
  check(outcome.at("message").is_null() == run.message.empty(), "the run's message is lost");
  const Json& problems = doc.at("problems");
  check(problems.size() == run.problems.size(), "problems are lost");
  for (size_t n = 0; n < run.problems.size(); ++n) {
    const result::ProblemResult& p = run.problems[n];
    const Json& jp = problems[n];
    const Json& par = jp.at("parameters");
    check(par.at("MAXDIM").get<int64_t>() == p.parameters.MAXDIM && par.at("NSTIM").get<int64_t>() == p.parameters.NSTIM,
          "a parameter reads back as another number");
    same_optional(par.at("ITMAX"), p.parameters.ITMAX);
    same_optional(par.at("IRN"), p.parameters.IRN);
    if (p.title)
      check(title_bytes(jp.at("title")) == *p.title, "the title's bytes are not kept");
    else
      check(jp.at("title").is_null(), "an absent title is not null");
    if (p.sums_of_squares) same_reals(jp.at("sums_of_squares"), *p.sums_of_squares);
    check(jp.at("messages").size() == p.messages.size(), "messages are lost");
    const Json& passes = jp.at("passes");
    check(passes.size() == p.passes.size(), "passes are lost");
    for (size_t q = 0; q < p.passes.size(); ++q) {
      const result::PassResult& r = p.passes[q];
      const Json& jq = passes[q];
      check(jq.at("DIM").get<int64_t>() == r.DIM, "DIM reads back as another number");
      if (r.initial) same_matrix(jq.at("initial_stimuli"), *r.initial);
      const Json& history = jq.at("history");
      check(history.size() == r.history.size(), "history rows are lost");
      for (size_t h = 0; h < r.history.size(); ++h) {
        check(history[h].at("iteration").get<int64_t>() == r.history[h].iteration, "an iteration number changes");
        same_fit(history[h], r.history[h].fit);
      }
      if (r.final_fit) same_fit(jq.at("final"), *r.final_fit);
      if (r.solution) {
        const Json& s = jq.at("solution");
        same_matrix(s.at("weights"), r.solution->weights);
        same_matrix(s.at("stimuli"), r.solution->stimuli);
        same_matrix(s.at("subject_products"), r.solution->subject_products);
        same_matrix(s.at("stimulus_products"), r.solution->stimulus_products);
        same_reals(s.at("variance"), r.solution->variance);
      }
      const Json& correlations = jq.at("subject_correlations");
      check(correlations.size() == r.subject_correlations.size(), "subject correlations are lost");
      for (size_t k = 0; k < r.subject_correlations.size(); ++k) {
        if (r.subject_correlations[k])
          same_real(correlations[k], *r.subject_correlations[k]);
        else
          check(correlations[k].is_null(), "an undefined correlation is not null");
      }
    }
  }
}

// ---------------------------------------------------------------- CSV

using Records = std::vector<std::vector<std::string>>;

// Reads a CSV text strictly by RFC 4180, with CR LF after every record.
Records parse_rfc4180(const std::string& s) {
  Records records;
  std::vector<std::string> record;
  size_t i = 0;
  while (i < s.size()) {
    std::string field;
    if (s[i] == '"') {
      for (++i;; ++i) {
        check(i < s.size(), "a quoted CSV field is not closed");
        if (s[i] == '"') {
          if (i + 1 < s.size() && s[i + 1] == '"') {
            field += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        field += s[i];
      }
    } else {
      while (i < s.size() && s[i] != ',' && s[i] != '\r') {
        check(s[i] != '"' && s[i] != '\n', "an unquoted CSV field holds a quote or a line feed");
        field += s[i++];
      }
    }
    record.push_back(std::move(field));
    check(i < s.size(), "a CSV record does not end in CR LF");
    if (s[i] == ',') {
      ++i;
      continue;
    }
    check(s.compare(i, 2, "\r\n") == 0, "a CSV field is followed by neither a comma nor CR LF");
    i += 2;
    records.push_back(std::move(record));
    record.clear();
  }
  return records;
}

// A real of a CSV table: empty for a value that is not finite, else a
// number that reads back to it.
void same_csv_real(const std::string& field, float v) {
  if (!std::isfinite(v)) return check(field.empty(), "a real that is not finite is not an empty field");
  char* end = nullptr;
  const float back = std::strtof(field.c_str(), &end);
  check(!field.empty() && *end == '\0', "a CSV real is not a number");
  check(std::bit_cast<uint32_t>(back) == std::bit_cast<uint32_t>(v), "a CSV real reads back as another float");
}

void check_csv(const result::RunResult& run) {
  // What every table must hold: its number of columns, and for every row
  // after the header the reals from column `real` on and, where the table
  // names its subject or stimulus in column `name`, that name.
  struct Expected {
    size_t columns;
    size_t real;
    size_t per_row;
    std::vector<std::optional<float>> reals;  // nullopt: an empty field
    size_t name = 0;                          // 0: no name column
    std::vector<std::string> names;           // one a row
  };
  // weights.csv and subject_correlations.csv end with the subject's group.
  Expected history{8, 5, 3, {}, 0, {}}, weights{8, 6, 1, {}, 4, {}}, stimuli{7, 6, 1, {}, 4, {}},
      variance{5, 4, 1, {}, 0, {}}, correlations{7, 5, 1, {}, 4, {}};
  const result::Labels& labels = run.labels;
  for (const result::ProblemResult& p : run.problems)
    for (const result::PassResult& r : p.passes) {
      for (const result::HistoryRow& h : r.history)
        history.reals.insert(history.reals.end(), {h.fit.correlation, h.fit.vaf, h.fit.loss});
      if (r.final_fit)
        history.reals.insert(history.reals.end(), {r.final_fit->correlation, r.final_fit->vaf, r.final_fit->loss});
      if (r.solution) {
        const result::Matrix& w = r.solution->weights;
        for (int32_t i = 0; i < w.rows; ++i)
          for (int32_t t = 0; t < w.cols; ++t) {
            weights.reals.push_back(w.at(i, t));
            weights.names.emplace_back(labels.subject(i + 1));
          }
        const result::Matrix& x = r.solution->stimuli;
        for (int32_t j = 0; j < x.rows; ++j)
          for (int32_t t = 0; t < x.cols; ++t) {
            stimuli.reals.push_back(x.at(j, t));
            stimuli.names.emplace_back(labels.stimulus(j + 1));
          }
        for (float v : r.solution->variance) variance.reals.push_back(v);
      }
      for (size_t k = 0; k < r.subject_correlations.size(); ++k) {
        correlations.reals.push_back(r.subject_correlations[k]);
        correlations.names.emplace_back(labels.subject(static_cast<int32_t>(k + 1)));
      }
    }
  const std::vector<writers::CsvFile> files = writers::csv_tables(run);
  const Expected* expected[] = {&history, &weights, &stimuli, &variance, &correlations};
  check(files.size() >= std::size(expected), "a CSV table is missing");
  for (size_t t = 0; t < files.size(); ++t) {
    const Records records = parse_rfc4180(files[t].text);
    if (t >= std::size(expected)) {
      // The tables of the trust in the solution: only their form.
      check(!records.empty(), "a CSV table has no header");
      for (const std::vector<std::string>& r : records)
        check(r.size() == records[0].size(), "CSV records of different lengths");
      continue;
    }
    const Expected& e = *expected[t];
    check(!records.empty() && records.size() - 1 == e.reals.size() / e.per_row, "CSV rows are lost");
    for (size_t r = 0; r < records.size(); ++r) {
      check(records[r].size() == e.columns, "a CSV record has another number of fields");
      if (r == 0) continue;
      if (e.name) check(records[r][e.name] == writers::csv_text(e.names[r - 1]), "a name in a CSV table changes");
      for (size_t c = 0; c < e.per_row; ++c) {
        const std::optional<float>& v = e.reals[(r - 1) * e.per_row + c];
        if (v)
          same_csv_real(records[r][e.real + c], *v);
        else
          check(records[r][e.real + c].empty(), "an undefined correlation is not an empty field");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Source in(data, size);
  const result::RunResult run = make_run(in);
  check_json(run);
  check_csv(run);
  return 0;
}
