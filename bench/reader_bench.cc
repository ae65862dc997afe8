// Reading data cards: the rows of the lower triangles of NSUB subjects of
// NSTIM stimuli, ten F8.3 fields a card, read row by row as the data input
// reads them:
//   rows      one read() a row (its fast path for fixed-width numeric
//             fields), the targets made for every row;
//   walk      the same by the general walk alone;
//   input     read_reals() of a subject's rows, as the data input reads
//             them, on one thread and on threads of a pool (threads:N;
//             the data input uses up to 4 for a matrix of
//             records::kThreadedCards cards or more).
// The counter "MB/s" is the deck's bytes per second, cards split from the
// stream included: of processor time on one thread (the figures of one
// thread on a machine that others share), of wall time on threads.
//
// When a python3 with numpy is present (the one on the path or the
// system's), numpy.fromstring(text, sep=' ') of the same text is timed in
// the same run (best of five, the parse alone, processor time), and a
// table of the speeds follows the benchmarks. --no_peer leaves it out.
//
// BM_Convert times the conversion of one matrix of dissimilarities to
// scalar products (SCLPRD) of NSTIM stimuli, with the additive constant
// (konst:1) or without, by the classic single-precision sums (accurate:0)
// or by the accurate ones of a problem past the classic work array.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "input/input.h"
#include "pool/pool.h"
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

// The deck's text read as a stream in place, not copied for every pass
// (as numpy is given the text it parses).
class TextStream : public std::istream {
 public:
  explicit TextStream(const std::string& text) : std::istream(&buf_), buf_(text) {}

 private:
  struct Buf : std::streambuf {
    explicit Buf(const std::string& t) {
      char* p = const_cast<char*>(t.data());
      setg(p, p, p + t.size());
    }
  } buf_;
};

const Deck& deck() {
  static const Deck d = make_deck(20, 500);
  return d;
}

// Decks of 4 subjects of NSTIM stimuli, for where threads begin to gain.
const Deck& small_deck(int32_t nstim) {
  static std::map<int32_t, Deck> decks;
  auto it = decks.find(nstim);
  if (it == decks.end()) it = decks.emplace(nstim, make_deck(4, nstim)).first;
  return it->second;
}

enum class Way { Rows = 0, Walk = 1, Input = 2 };

void count_bytes(benchmark::State& state, const Deck& d) {
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(d.text.size()) * 1e-6 *
                                                  static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
}

void BM_ReadDataCards(benchmark::State& state) {
  const Deck& d = deck();
  const bool walked = static_cast<Way>(state.range(0)) == Way::Walk;
  const Format f = Format::fixed("(10F8.3)");
  std::vector<float> row(static_cast<size_t>(d.NSTIM));
  std::vector<Target> items;
  for (auto _ : state) {
    TextStream in(d.text);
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
  count_bytes(state, d);
}

// The cards alone, split from the stream one by one: the floor of every
// way above.
void BM_SplitCards(benchmark::State& state) {
  const Deck& d = deck();
  std::string card;
  for (auto _ : state) {
    TextStream in(d.text);
    CardReader cards(in);
    while (cards.next(&card)) benchmark::DoNotOptimize(card.data());
  }
  count_bytes(state, d);
}

// The data input's read: every subject's rows into its NSTIM x NSTIM
// matrix by columns, row i into column i (the upper triangle, contiguous,
// as the input reads them), on `threads` threads (1: no pool); with a third
// argument NSTIM, of the 4-subject deck of that size (the cards per
// subject are counted as "cards"); a fourth argument moves the matrix by
// that many bytes from where its allocation begins (to tell the place of
// the matrix, against the cards and the stack, from the other causes of
// the spread of the one-thread figure).
void BM_ReadSubjects(benchmark::State& state) {
  const Deck& d = state.range(2) > 0 ? small_deck(static_cast<int32_t>(state.range(2))) : deck();
  const int32_t T = static_cast<int32_t>(state.range(1));
  const Format f = Format::fixed("(10F8.3)");
  const size_t n = static_cast<size_t>(d.NSTIM);
  const size_t shift = static_cast<size_t>(state.range(3)) / sizeof(float);
  std::vector<float> storage(n * n + shift);
  float* const S = storage.data() + shift;
  std::vector<talvoren::records::RealRead> rows;
  for (size_t i = 1; i <= n; ++i) rows.push_back({&S[(i - 1) * n], static_cast<int32_t>(i)});
  talvoren::WorkerPool pool(T);
  talvoren::records::ReadThreads threads;
  if (T > 1) {
    threads.threads = T;
    threads.run = [&pool](int32_t parts, const std::function<void(int32_t)>& job) {
      auto part = [&job](int32_t p) { job(p); };
      pool.run(part, parts);
    };
  }
  int64_t cards = 0;
  for (const talvoren::records::RealRead& r : rows) cards += f.planned_cards(r.count);
  state.counters["cards"] = static_cast<double>(cards);
  const talvoren::records::ReadName name = [](size_t r) { return "row " + std::to_string(r + 1); };
  for (auto _ : state) {
    TextStream in(d.text);
    CardReader cards(in);
    for (int32_t k = 0; k < d.NSUB; ++k)
      talvoren::records::read_reals(cards, f, rows, 1, name, threads);
    benchmark::DoNotOptimize(S);
  }
  count_bytes(state, d);
}

// The best MB/s of every benchmark run, by its name.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> best;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const auto it = run.counters.find("MB/s");
      if (it == run.counters.end()) continue;
      double& v = best.try_emplace(run.run_name.str(), -1.0).first->second;
      v = std::max(v, it->second.value);
    }
  }
  double get(const std::string& name) const {
    for (const auto& [k, v] : best)
      if (k == name || k.rfind(name + "/", 0) == 0) return v;
    return -1.0;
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

void BM_Convert(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  const auto konst = static_cast<int32_t>(state.range(1));
  const bool accurate = state.range(2) != 0;
  std::vector<float> base(static_cast<size_t>(n) * n);
  uint32_t s = 1;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      s = s * 1103515245u + 12345u;
      const float v = 1.0f + static_cast<float>((s >> 8) & 0xFFFF) / 65536.0f;
      base[static_cast<size_t>(j) * n + i] = base[static_cast<size_t>(i) * n + j] = v;
    }
  std::vector<float> S(base.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(base.begin(), base.end(), S.begin());
    state.ResumeTiming();
    benchmark::DoNotOptimize(talvoren::SCLPRD(S, n, konst, accurate));
  }
}

// Where the one-thread read puts the matrix, bytes past its allocation.
constexpr int32_t kOffsets[] = {0, 512, 2048};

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
      ->ArgNames({"way"})
      ->Arg(static_cast<int>(Way::Rows))
      ->Arg(static_cast<int>(Way::Walk))
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_SplitCards", BM_SplitCards)->Unit(benchmark::kMillisecond);
  for (int32_t offset : kOffsets)
    benchmark::RegisterBenchmark("BM_ReadSubjects", BM_ReadSubjects)
        ->ArgNames({"way", "threads", "NSTIM", "offset"})
        ->Args({static_cast<int>(Way::Input), 1, 0, offset})
        ->Unit(benchmark::kMillisecond);
  const int32_t cores = std::max(1, static_cast<int32_t>(std::thread::hardware_concurrency()));
  std::vector<int32_t> counts;
  for (int32_t t : {2, 4, 8, cores})
    if (t <= cores && std::find(counts.begin(), counts.end(), t) == counts.end()) counts.push_back(t);
  for (int32_t t : counts)
    benchmark::RegisterBenchmark("BM_ReadSubjects", BM_ReadSubjects)
        ->ArgNames({"way", "threads", "NSTIM", "offset"})
        ->Args({static_cast<int>(Way::Input), t, 0, 0})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  for (int32_t nstim : {250, 450, 1200})
    for (int32_t t : {1, 4})
      benchmark::RegisterBenchmark("BM_ReadSubjects", BM_ReadSubjects)
          ->ArgNames({"way", "threads", "NSTIM", "offset"})
          ->Args({static_cast<int>(Way::Input), t, nstim, 0})
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
  benchmark::RegisterBenchmark("BM_Convert", BM_Convert)
      ->ArgNames({"NSTIM", "konst", "accurate"})
      ->ArgsProduct({{200, 500, 1000, 2000}, {0, 1}, {0, 1}})
      ->Unit(benchmark::kMicrosecond);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  const Deck& d = deck();
  const double np = peer ? numpy_mb_per_s(d.text) : -1.0;
  auto cell = [](double v) {
    char b[32];
    if (v <= 0.0) return std::string("-");
    std::snprintf(b, sizeof b, "%.1f", v);
    return std::string(b);
  };
  auto ratio = [&](double a, double b) { return a > 0.0 && b > 0.0 ? cell(a / b) + "x" : std::string("-"); };
  const double rows = collector.get("BM_ReadDataCards/way:0"), walk = collector.get("BM_ReadDataCards/way:1");
  std::printf("\nreading %d x %d data cards (%.1f MB), MB/s (one thread: processor time; threads: wall time)\n",
              d.NSUB, d.NSTIM, static_cast<double>(d.text.size()) * 1e-6);
  std::printf("%-30s %10s %10s %10s\n", "", "MB/s", "/ numpy", "/ walk");
  auto line = [&](const std::string& what, double v) {
    std::printf("%-30s %10s %10s %10s\n", what.c_str(), cell(v).c_str(), ratio(v, np).c_str(), ratio(v, walk).c_str());
  };
  line("numpy.fromstring", np);
  line("general walk", walk);
  line("cards split only", collector.get("BM_SplitCards"));
  line("read() a row", rows);
  for (int32_t offset : kOffsets)
    line("data input, 1 thread" + (offset > 0 ? ", +" + std::to_string(offset) + " B" : std::string()),
         collector.get("BM_ReadSubjects/way:2/threads:1/NSTIM:0/offset:" + std::to_string(offset)));
  for (int32_t t : counts)
    line("data input, " + std::to_string(t) + " threads",
         collector.get("BM_ReadSubjects/way:2/threads:" + std::to_string(t) + "/NSTIM:0"));
  return 0;
}
