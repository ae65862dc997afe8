// Reading data cards: the rows of the lower triangles of NSUB subjects of
// NSTIM stimuli, ten F8.3 fields a card, read row by row as the data input
// reads them, by the reader (its fast path for fixed-width numeric fields)
// and by the general walk alone; the counter "MB/s" is the deck's bytes per
// second of processor time (the figures of one thread on a machine that
// others share), cards split from the stream included.
//
// When a python3 with numpy is present (the one on the path or the
// system's), numpy.fromstring(text, sep=' ') of the same text is timed in
// the same run (best of five, the parse alone), and a table of the speeds
// follows the benchmarks. --no_peer leaves it out.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "records/records.h"

namespace {

using talvoren::records::CardReader;
using talvoren::records::Format;
using talvoren::records::Target;

struct Deck {
  int32_t NSUB, NSTIM;
  std::string text;
};

// The data cards of one problem: every row i of every subject's lower
// triangle (i values) in (10F8.3), values of both signs below 100.
Deck make_deck(int32_t nsub, int32_t nstim) {
  Deck d{nsub, nstim, {}};
  uint32_t state = 99;
  char field[16];
  for (int32_t k = 0; k < nsub; ++k)
    for (int32_t i = 1; i <= nstim; ++i)
      for (int32_t j = 1; j <= i; ++j) {
        state = state * 1103515245u + 12345u;
        const double v = static_cast<double>((state >> 8) & 0xFFFFF) / 5000.0 - 100.0;
        std::snprintf(field, sizeof field, "%8.3f", v);
        d.text += field;
        if (j % 10 == 0 || j == i) d.text += '\n';
      }
  return d;
}

const Deck& deck() {
  static const Deck d = make_deck(20, 500);
  return d;
}

void BM_ReadDataCards(benchmark::State& state) {
  const Deck& d = deck();
  const bool walked = state.range(0) != 0;
  const Format f = Format::fixed("(10F8.3)");
  std::vector<float> row(static_cast<size_t>(d.NSTIM));
  std::vector<Target> items;
  for (auto _ : state) {
    std::istringstream in(d.text);
    CardReader cards(in);
    for (int32_t k = 0; k < d.NSUB; ++k)
      for (int32_t i = 1; i <= d.NSTIM; ++i) {
        items.clear();
        for (int32_t j = 0; j < i; ++j) items.emplace_back(&row[static_cast<size_t>(j)]);
        if (walked)
          talvoren::records::read_walked(cards, f, items, "the data");
        else
          talvoren::records::read(cards, f, items, "the data");
      }
    benchmark::DoNotOptimize(row.data());
  }
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(d.text.size()) * 1e-6 *
                                                  static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
}

class Collector : public benchmark::ConsoleReporter {
 public:
  double fast = -1.0, walked = -1.0;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const auto it = run.counters.find("MB/s");
      if (it == run.counters.end()) continue;
      double& v = run.run_name.args.find("walk:1") != std::string::npos ? walked : fast;
      if (it->second.value > v) v = it->second.value;
    }
  }
};

// numpy's parser on the same text, MB/s, best of five; negative without
// numpy.
double numpy_mb_per_s(const std::string& text) {
  const std::string path = "/tmp/talvoren_reader_bench_" + std::to_string(getpid()) + ".txt";
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  const char* script =
      "import sys,time,numpy as np\n"
      "t=open(sys.argv[1]).read()\n"
      "b=1e9\n"
      "for _ in range(5):\n"
      "  s=time.process_time(); a=np.fromstring(t, sep=' '); b=min(b,time.process_time()-s)\n"
      "print('MB/s: %.3f values: %d' % (len(t)/b/1e6, a.size))\n";
  double best = -1.0;
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    const std::string cmd = std::string(python) + " -c \"" + script + "\" " + path + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) continue;
    char line[256];
    while (std::fgets(line, sizeof line, p) != nullptr)
      if (std::strncmp(line, "MB/s: ", 6) == 0) best = std::atof(line + 6);
    pclose(p);
    if (best > 0.0) break;
  }
  std::remove(path.c_str());
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  bool peer = true;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no_peer") == 0)
      peer = false;
    else
      rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RegisterBenchmark("BM_ReadDataCards", BM_ReadDataCards)
      ->ArgNames({"walk"})
      ->Arg(0)
      ->Arg(1)
      ->Unit(benchmark::kMillisecond);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  const Deck& d = deck();
  const double np = peer ? numpy_mb_per_s(d.text) : -1.0;
  std::printf("\nreading %d x %d data cards (%.1f MB, one thread), MB/s\n", d.NSUB, d.NSTIM,
              static_cast<double>(d.text.size()) * 1e-6);
  std::printf("%-12s %12s %12s %12s %14s\n", "fast path", "walk", "numpy", "fast / numpy", "fast / walk");
  auto cell = [](double v) {
    char b[32];
    if (v <= 0.0) return std::string("-");
    std::snprintf(b, sizeof b, "%.1f", v);
    return std::string(b);
  };
  std::printf("%-12s %12s %12s %12s %14s\n", cell(collector.fast).c_str(), cell(collector.walked).c_str(),
              cell(np).c_str(), np > 0.0 && collector.fast > 0.0 ? (cell(collector.fast / np) + "x").c_str() : "-",
              collector.walked > 0.0 && collector.fast > 0.0 ? (cell(collector.fast / collector.walked) + "x").c_str()
                                                              : "-");
  return 0;
}
