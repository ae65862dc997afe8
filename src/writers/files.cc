// Shortest reals and atomic files, shared by the writers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include "writers/writers.h"

namespace talvoren::writers {
namespace {

[[noreturn]] void fail(std::string_view what, const std::string& path, int err) {
  throw WriteError("writing " + std::string(what) + " \"" + path + "\": " + std::strerror(err));
}

// Writes all of `data` to `fd`; false with errno set on failure.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string format_real(float v) {
  if (!std::isfinite(v)) return {};
  char buf[32];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

void write_file_atomically(const std::string& path, std::string_view contents, std::string_view what) {
  namespace fs = std::filesystem;
  const fs::path final_path(path);
  if (final_path.filename().empty()) fail(what, path, EISDIR);
  const fs::path folder = final_path.has_parent_path() ? final_path.parent_path() : fs::path(".");

  // A temporary name of our own next to the final one; created exclusively,
  // with the permissions a new file of the user would get.
  std::random_device entropy;
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = folder / ("." + final_path.filename().string() + ".tmp" + std::to_string(::getpid()) + "-" +
                     std::to_string(entropy()));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) fail(what, path, errno);
  }
  if (fd < 0) fail(what, path, EEXIST);

  const bool written = write_all(fd, contents) && ::fsync(fd) == 0;
  const int write_errno = errno;
  if (::close(fd) != 0 && written) {
    const int e = errno;
    ::unlink(temp.c_str());
    fail(what, path, e);
  }
  if (!written) {
    ::unlink(temp.c_str());
    fail(what, path, write_errno);
  }
  if (std::rename(temp.c_str(), final_path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    fail(what, path, e);
  }
  // Make the rename itself durable; a folder that cannot be synced is no
  // reason to call the file unwritten.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace talvoren::writers
