// Whole files: written beside their final name and renamed into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

#include "files/files.h"

namespace talvoren::files {
namespace {

[[noreturn]] void fail(int err, const char* step) { throw std::system_error(err, std::generic_category(), step); }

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

WholeFile::WholeFile(const std::string& path, std::string_view contents) {
  namespace fs = std::filesystem;
  fs::path final_path(path);
  if (final_path.filename().empty()) fail(EISDIR, "opening");

  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) fail(EISDIR, "opening");
    if (!S_ISREG(st.st_mode)) {
      target_ = path;
      contents_ = std::string(contents);
      in_place_ = true;
      return;
    }
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
      std::error_code ec;
      fs::path real = fs::canonical(final_path, ec);
      if (ec) fail(ec.value(), "opening");
      final_path = real;
    }
  }
  target_ = final_path.string();
  const fs::path folder = final_path.has_parent_path() ? final_path.parent_path() : fs::path(".");

  // A temporary name of our own next to the final one; created exclusively,
  // with the permissions a new file of the user would get, or those of the
  // file it replaces.
  std::random_device entropy;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp_ = (folder / ("." + final_path.filename().string() + ".tmp" + std::to_string(::getpid()) + "-" +
                       std::to_string(entropy())))
                .string();
    fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      const int e = errno;
      temp_.clear();
      fail(e, "creating a temporary file");
    }
  }
  if (fd < 0) {
    temp_.clear();
    fail(EEXIST, "creating a temporary file");
  }
  // A file replaced keeps its permissions.
  const bool written = (!exists || ::fchmod(fd, st.st_mode & 07777) == 0) && write_all(fd, contents) &&
                       ::fsync(fd) == 0;
  const int write_errno = errno;
  const bool closed = ::close(fd) == 0;
  const int close_errno = errno;
  if (!written || !closed) {
    ::unlink(temp_.c_str());
    temp_.clear();
    fail(!written ? write_errno : close_errno, "writing");
  }
}

WholeFile::~WholeFile() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void WholeFile::commit() {
  namespace fs = std::filesystem;
  if (in_place_) {
    const int fd = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) fail(errno, "opening");
    const bool written = write_all(fd, contents_);
    const int write_errno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written) fail(write_errno, "writing");
    if (!closed) fail(errno, "writing");
    return;
  }
  if (temp_.empty()) return;  // committed already
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno, "renaming into place");
  temp_.clear();
  // Make the rename itself durable; a folder that cannot be synced is no
  // reason to call the file unwritten.
  const fs::path folder = fs::path(target_).has_parent_path() ? fs::path(target_).parent_path() : fs::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void write_whole_file(const std::string& path, std::string_view contents) {
  WholeFile file(path, contents);
  file.commit();
}

}  // namespace talvoren::files
