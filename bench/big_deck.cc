// Writes a large deck of dissimilarities for the memory measurements:
//   big_deck NSUB NSTIM DIM ITMAX DECK [IRDATA]
// NSUB subjects' lower triangles (IRDATA 2, so the additive constant is
// estimated, or the IRDATA given: 3, distances, skips it) of weighted Euclidean distances of NSTIM stimuli in DIM
// dimensions, plus noise and 0.5, ten F8.3 fields a card; one pass of DIM
// dimensions with ITMAX iterations from a random start. Seeded: the same
// bytes on every run. About 8 x NSUB x NSTIM^2 / 2 bytes (1,000 x 1,000:
// 4.0 GB), written in seconds, where a script would take minutes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: big_deck NSUB NSTIM DIM ITMAX DECK [IRDATA]\n");
    return 2;
  }
  const int nsub = std::atoi(argv[1]), nstim = std::atoi(argv[2]), dim = std::atoi(argv[3]),
            itmax = std::atoi(argv[4]), irdata = argc == 7 ? std::atoi(argv[6]) : 2;
  if (irdata < 1 || irdata > 3 || nsub < 1 || nstim < 2 || dim < 1 || dim > nstim || itmax < 0 || nsub > 9999 || nstim > 9999) {
    std::fprintf(stderr, "big_deck: sizes out of range\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[5], "w");
  if (!f) {
    std::perror(argv[5]);
    return 1;
  }
  std::mt19937_64 rng(2027);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.2, 1.0);
  std::vector<double> x(static_cast<size_t>(nstim) * dim);
  for (double& v : x) v = normal(rng);
  std::fprintf(f, "%4d%4d%4d%4d\n%4d%4d%4d%4d%4d\nDISSIMILARITIES %d X %d, %d DIMENSIONS\n(10F8.3)\n", dim, dim,
               nsub, nstim, itmax, irdata, 0, 0, 1, nsub, nstim, dim);
  std::vector<double> w(static_cast<size_t>(dim));
  std::string line;
  for (int k = 0; k < nsub; ++k) {
    for (double& v : w) v = uniform(rng);
    for (int i = 1; i < nstim; ++i) {
      line.clear();
      for (int j = 0; j < i; ++j) {
        double d = 0.0;
        for (int t = 0; t < dim; ++t) {
          const double e = x[static_cast<size_t>(i) * dim + t] - x[static_cast<size_t>(j) * dim + t];
          d += w[static_cast<size_t>(t)] * e * e;
        }
        const double v = std::sqrt(d) * (1.0 + 0.03 * normal(rng)) + 0.5;
        char field[16];
        std::snprintf(field, sizeof field, "%8.3f", v < 0.0 ? 0.0 : v > 999.0 ? 999.0 : v);
        line += field;
        if ((j + 1) % 10 == 0 || j == i - 1) line += '\n';
      }
      std::fputs(line.c_str(), f);
    }
  }
  std::fputs("   0\n", f);
  return std::fclose(f) == 0 ? 0 : 1;
}
