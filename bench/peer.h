// Finding the numpy peers that the benchmarks measure against.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace talvoren::bench {

// The first python3 that has numpy: the one on the path, else the
// system's; "" when neither has it.
inline std::string find_python() {
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    const std::string cmd = std::string(python) + " -c 'import numpy' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) return python;
  }
  return "";
}

// The peer script: `named` when given, else shared/peers/SCRIPT in the
// checkout's folder or up to three folders above it; "" when there is none.
inline std::string find_peer(const std::string& named, const std::string& script) {
  if (!named.empty()) return named;
  std::string dir = TALVOREN_SOURCE_DIR;
  for (int up = 0; up < 4; ++up, dir += "/..") {
    const std::string candidate = dir + "/shared/peers/" + script;
    if (FILE* f = std::fopen(candidate.c_str(), "r")) {
      std::fclose(f);
      return candidate;
    }
  }
  return "";
}

}  // namespace talvoren::bench
