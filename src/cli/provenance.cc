// The provenance of a batch run's result files.
#include <nettle/sha2.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "writers/writers.h"

namespace talvoren::cli {

std::optional<std::string> file_sha256(const std::string& path) {
  // Only a regular file is read again: a device or a pipe (/dev/zero, a
  // FIFO) may never end, or give other bytes than the run read.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  sha256_ctx ctx;
  sha256_init(&ctx);
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const std::streamsize n = in.gcount();
    if (n > 0) sha256_update(&ctx, static_cast<size_t>(n), reinterpret_cast<const uint8_t*>(buf.data()));
  }
  if (in.bad()) return std::nullopt;
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
  std::string hex;
  for (const uint8_t b : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

result::Provenance provenance(const BatchOptions& options, bool hash, const std::string& labels,
                              const std::string& missing) {
  using V = result::OptionValue;
  result::Provenance p;
  p.version = TALVOREN_VERSION;
  p.deck = options.deck;
  // The files' hashes cost a second reading of each: only for the result
  // files that record them.
  const auto sha = [hash](const std::string& f) { return hash ? file_sha256(f) : std::optional<std::string>(); };
  if (options.deck != "-") p.sha256 = sha(options.deck);
  if (!labels.empty()) p.files.push_back({"labels", labels, sha(labels)});
  if (!missing.empty()) p.files.push_back({"missing_cells", missing, sha(missing)});
  if (options.properties) p.files.push_back({"properties", *options.properties, sha(*options.properties)});
  if (options.target) p.files.push_back({"target", *options.target, sha(*options.target)});
  const auto whole = [](int64_t v) { return V(v); };
  const StressOptions& s = options.analysis.stress;
  const TrustOptions& t = options.analysis.trust;
  p.options = {
      {"capacity", options.capacity ? whole(*options.capacity) : V(std::string("auto"))},
      {"starts", whole(t.starts)},
      {"rational_start", V(t.rational_start)},
      {"bootstrap", whole(t.bootstrap)},
      {"split_half", V(t.split_half)},
      // A seed above 2^63 - 1 keeps its digits as text.
      {"seed", t.seed <= static_cast<uint64_t>(INT64_MAX) ? whole(static_cast<int64_t>(t.seed))
                                                          : V(std::to_string(t.seed))},
      {"cv", options.analysis.cv.folds > 0 ? whole(options.analysis.cv.folds) : V()},
      {"nonnegative_weights", V(options.analysis.nonnegative_weights)},
      {"fit", V(std::string(s.fit ? "stress" : "als"))},
      {"transform", V(std::string(name_of(s.transform)))},
      {"ties", V(std::string(name_of(s.ties)))},
      // The criterion is a float: the real its shortest text names.
      {"stress_criterion", V(std::stod(writers::format_real(s.criterion)))},
      {"stress_iterations", whole(s.max_iterations)},
      {"labels", labels.empty() ? V() : V(labels)},
      {"labels_off", V(options.labels_off)},
      {"properties", options.properties ? V(*options.properties) : V()},
      {"target", options.target ? V(*options.target) : V()},
      {"permutations", whole(options.analysis.interpret.permutations)},
  };
  return p;
}

}  // namespace talvoren::cli
