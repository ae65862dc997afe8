// Shortest reals and atomic files, shared by the writers.
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "files/files.h"
#include "writers/writers.h"

namespace talvoren::writers {
namespace {

[[noreturn]] void fail(std::string_view what, const std::string& path, int err) {
  throw WriteError("writing " + std::string(what) + " \"" + path + "\": " + std::strerror(err));
}

}  // namespace

std::string format_real(float v) {
  if (!std::isfinite(v)) return {};
  char buf[32];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string format_double(double v) {
  if (!std::isfinite(v)) return {};
  char buf[32];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

void write_file_atomically(const std::string& path, std::string_view contents, std::string_view what) {
  try {
    files::write_whole_file(path, contents);
  } catch (const std::system_error& e) {
    fail(what, path, e.code().value());
  }
}

}  // namespace talvoren::writers
