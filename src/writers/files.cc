// Shortest reals and atomic files, shared by the writers.
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "files/files.h"
#include "writers/writers.h"

namespace talvoren::writers {
namespace {

// Does not return: each call ends in a WriteError, with `err` taken as an errno value for strerror
// to turn into the system's reason.
[[noreturn]] void fail(std::string_view what, const std::string& path, int err) {
  throw WriteError("writing " + std::string(what) + " \"" + path + "\": " + std::strerror(err));
}

}  // namespace

std::string format_real(float v) {
  if (!std::isfinite(v)) return {};
  // The longest shortest-form text of a float, such as "-1.17549435e-38", has 15 characters, so 32
  // bytes are enough and the error code of to_chars needs no check.
  char buf[32];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string format_double(double v) {
  if (!std::isfinite(v)) return {};
  // A double needs at most 24 characters, as in "-1.7976931348623157e+308", so this buffer has
  // room to spare too.
  char buf[32];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

void write_folder(const std::string& dir, std::span<const files::NamedText> files, const files::FolderKind& kind) {
  try {
    files::write_whole_folder(dir, files, kind);
  } catch (const files::Refusal& e) {
    // A refusal already carries its full message, so it passes through unchanged as a WriteError.
    throw WriteError(e.what());
  } catch (const std::system_error& e) {
    const std::string step = e.what();
    const std::string name = kind.what + " \"" + dir + "\"";
    const std::string why = std::strerror(e.code().value());
    // The first word of the exception's text tells which step failed and so which message is
    // thrown; rewording those texts in the files module would send the error to the general
    // message below.
    if (step.starts_with("creating")) throw WriteError("cannot make " + name + ": " + why);
    if (step.starts_with("putting")) throw WriteError("putting " + name + " in place: " + why);
    throw WriteError("writing " + name + ": " + why);
  }
}

void write_file_atomically(const std::string& path, std::string_view contents, std::string_view what) {
  try {
    files::write_whole_file(path, contents);
  } catch (const std::system_error& e) {
    fail(what, path, e.code().value());
  }
}

}  // namespace talvoren::writers
