// A run context over memory units for the plot tests, and readers of a
// printed plot.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "classic/classic.h"

namespace talvoren::plot_test {

struct PlotRun {
  std::istringstream deck{""};
  records::CardReader reader{deck};
  records::MemoryUnit out, pch;
  RunContext ctx{reader, out, pch};
  SerchState serch;  // the search state of the SERCH calls of a test
};

// The records of one PLOT call: x labels, ruler, 53 plot lines, ruler, x
// labels.
constexpr size_t kPlotRecords = 57;

// Plot line L (1..53) of a plot starting at record `first`.
inline const std::string& plot_line(const std::vector<std::string>& r, int L, size_t first = 0) {
  return r.at(first + 1 + static_cast<size_t>(L));
}

// Cell j (1..101) of plot line L: LINE(j) is printed in column 16 + j.
inline char cell(const std::vector<std::string>& r, int L, int j, size_t first = 0) {
  const std::string& s = plot_line(r, L, first);
  size_t at = static_cast<size_t>(15 + j);
  return at < s.size() ? s[at] : '?';
}

struct Mark {
  int line, cell;
  char c;
  bool operator==(const Mark&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Mark& m) {
  return os << "{" << m.line << "," << m.cell << ",'" << m.c << "'}";
}

// Every cell of the plot lines holding something other than blank or the
// zero lines, line by line, left to right.
inline std::vector<Mark> symbols(const std::vector<std::string>& r, size_t first = 0) {
  std::vector<Mark> m;
  for (int L = 1; L <= 53; ++L)
    for (int j = 1; j <= 101; ++j) {
      char c = cell(r, L, j, first);
      if (c != ' ' && c != 'I' && c != '-') m.push_back({L, j, c});
    }
  return m;
}

// Lines 1..53 that are labelled (a "." frame in column 16).
inline std::vector<int> labelled_lines(const std::vector<std::string>& r, size_t first = 0) {
  std::vector<int> l;
  for (int L = 1; L <= 53; ++L)
    if (plot_line(r, L, first).at(15) == '.') l.push_back(L);
  return l;
}

// Columns (from 1) of every "." in a record.
inline std::vector<int> dots(const std::string& s) {
  std::vector<int> c;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '.') c.push_back(static_cast<int>(i) + 1);
  return c;
}

}  // namespace talvoren::plot_test
