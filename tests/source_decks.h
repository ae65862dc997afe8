// The decks of the source tree that tests run through every writer: every
// examples/*/deck*.txt and every golden end-to-end deck, sorted. Needs
// TALVOREN_SOURCE_DIR.
#pragma once

#include <algorithm>
#include <filesystem>
#include <vector>

inline std::vector<std::filesystem::path> source_decks() {
  namespace fs = std::filesystem;
  std::vector<fs::path> out;
  for (const auto& dir : fs::directory_iterator(fs::path(TALVOREN_SOURCE_DIR) / "examples"))
    if (dir.is_directory())
      for (const auto& f : fs::directory_iterator(dir.path()))
        if (f.path().filename().string().starts_with("deck") && f.path().extension() == ".txt") out.push_back(f.path());
  for (const auto& dir : fs::directory_iterator(fs::path(TALVOREN_SOURCE_DIR) / "tests/e2e/golden"))
    if (fs::exists(dir.path() / "deck.txt")) out.push_back(dir.path() / "deck.txt");
  std::sort(out.begin(), out.end());
  return out;
}
