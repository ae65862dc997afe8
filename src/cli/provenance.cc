// The provenance of a batch run's result files.
#include <nettle/sha2.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli.h"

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

result::Provenance provenance(const BatchOptions& options, bool hash) {
  result::Provenance p;
  p.version = TALVOREN_VERSION;
  p.deck = options.deck;
  if (hash && options.deck != "-") p.sha256 = file_sha256(options.deck);
  const auto yes = [](bool b) { return std::string(b ? "true" : "false"); };
  p.options = {
      {"capacity", options.capacity ? std::to_string(*options.capacity) : "auto"},
      {"starts", std::to_string(options.trust.starts)},
      {"rational_start", yes(options.trust.rational_start)},
      {"bootstrap", std::to_string(options.trust.bootstrap)},
      {"split_half", yes(options.trust.split_half)},
      {"seed", std::to_string(options.trust.seed)},
      {"labels", options.labels.value_or("")},
      {"labels_off", yes(options.labels_off)},
      {"properties", options.properties.value_or("")},
      {"target", options.target.value_or("")},
      {"permutations", std::to_string(options.permutations)},
  };
  return p;
}

}  // namespace talvoren::cli
