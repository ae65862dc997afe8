// The page on disk, written atomically.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "html/html.h"
#include "records/records.h"

namespace talvoren::html {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
  throw records::RecordError("writing the web report " + path + ": " + reason);
}

}  // namespace

void write_html(const std::string& path, const result::RunResult& run, const Names* labels) {
  const std::string page = render_html(run, labels);

  // A temporary name of our own beside the target, so that the rename stays
  // on one file system.
  const std::filesystem::path target(path);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::random_device seed;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(seed()));
    temp = (folder / ("." + target.filename().string() + suffix)).string();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) fail(path, std::strerror(errno));
  }
  if (fd < 0) fail(path, "no temporary file could be created");

  const char* at = page.data();
  size_t left = page.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string reason = n < 0 ? std::strerror(errno) : "nothing was written";
      ::close(fd);
      ::unlink(temp.c_str());
      fail(path, reason);
    }
    at += n, left -= static_cast<size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  const int sync_errno = errno;
  const bool closed = ::close(fd) == 0;
  if (!synced || !closed) {
    const std::string reason = std::strerror(synced ? errno : sync_errno);
    ::unlink(temp.c_str());
    fail(path, reason);
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(temp.c_str());
    fail(path, reason);
  }
}

}  // namespace talvoren::html
