// Whole files: written beside their final name and renamed into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "files/files.h"

namespace talvoren::files {
namespace {

// Writes one file so that its new contents appear under the final name only on commit. The
// WholeFile constructor picks the route: a regular or new file goes through a PendingFile, while a
// device or pipe has its text kept and written directly by commit. Destroying the object before
// commit discards the temporary.
[[noreturn]] void fail(int err, const char* step) { throw std::system_error(err, std::generic_category(), step); }

}  // namespace

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the data; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

WholeFile::WholeFile(const std::string& path, std::string_view contents) {
  namespace fs = std::filesystem;
  fs::path final_path(path);
  if (final_path.filename().empty()) fail(EISDIR, "opening");

  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) fail(EISDIR, "opening");
    // A rename would put a regular file where the device or pipe was, so such a target is opened
    // and written in place.
    if (!S_ISREG(st.st_mode)) {
      target_ = path;
      contents_ = std::string(contents);
      in_place_ = true;
      return;
    }
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
      std::error_code ec;
      // The rename must land on the file the link leads to; otherwise it would replace the link
      // itself.
      fs::path real = fs::canonical(final_path, ec);
      if (ec) fail(ec.value(), "opening");
      final_path = real;
    }
  }
  target_ = final_path.string();
  pending_ = std::make_unique<PendingFile>(target_);
  if (!write_all(pending_->fd(), contents)) {
    // Saved first, since the reset closes and unlinks the temporary and may change errno.
    const int e = errno;
    pending_.reset();
    fail(e, "writing");
  }
}

WholeFile::~WholeFile() = default;

void WholeFile::commit() {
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
  if (pending_) pending_->commit();
}

void write_whole_file(const std::string& path, std::string_view contents) {
  WholeFile file(path, contents);
  file.commit();
}

}  // namespace talvoren::files
