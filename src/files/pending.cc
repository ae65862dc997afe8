// Files written under a temporary name in their folder and renamed into
// place, and the removal of such names when a signal ends the program.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <system_error>

#include "files/files.h"

namespace talvoren::files {
namespace {

[[noreturn]] void fail(int err, const char* step) { throw std::system_error(err, std::generic_category(), step); }

// The temporary names that exist now, for the signal handler. A signal
// handler can reach nothing but process-wide state, so this one table is
// shared by every run of the process; its slots are claimed and freed with
// atomic operations, and the handler only reads them.
constexpr size_t kSlots = 512;
std::atomic<const char*> g_temporaries[kSlots];
std::atomic<unsigned> g_serial{0};

// Removes the files of the folder `path` and the folder, with calls a
// signal handler may make (a staging folder holds plain files only).
void remove_folder_in_handler(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  alignas(8) char buf[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      // struct linux_dirent64: inode (8), offset (8), length (2), type (1), name.
      unsigned short length;
      __builtin_memcpy(&length, buf + at + 16, sizeof length);
      const char* name = buf + at + 19;
      if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))) ::unlinkat(fd, name, 0);
      at += length;
    }
  }
  ::close(fd);
  ::rmdir(path);
}

extern "C" void remove_temporaries_and_die(int sig) {
  const int saved = errno;
  // Newest first: the files of a folder before the folder.
  for (size_t k = kSlots; k-- > 0;) {
    const char* path = g_temporaries[k].load();
    if (path && ::unlink(path) != 0 && (errno == EISDIR || errno == EPERM)) remove_folder_in_handler(path);
  }
  errno = saved;
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

TemporaryName::TemporaryName(std::string path) : path_(std::move(path)) {
  for (size_t k = 0; k < kSlots; ++k) {
    const char* empty = nullptr;
    if (g_temporaries[k].compare_exchange_strong(empty, path_.c_str())) {
      slot_ = static_cast<int>(k);
      return;
    }
  }
  // More temporary names than slots: such a name is still removed by the
  // destructor, only not by a signal.
}

TemporaryName::~TemporaryName() { release(); }

void TemporaryName::release() {
  if (slot_ >= 0) g_temporaries[static_cast<size_t>(slot_)].store(nullptr);
  slot_ = -1;
}

std::string temporary_name_for(const std::string& target) {
  return target + ".unfinished-talvoren-" + std::to_string(::getpid()) + "-" +
         std::to_string(g_serial.fetch_add(1));
}

void remove_temporaries_on_signals() {
  // A file grown past the limit of `ulimit -f` is a failed write (EFBIG),
  // told and cleaned up like a full disk, not a death without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // ignored by the caller
    struct sigaction a {};
    a.sa_handler = remove_temporaries_and_die;
    sigemptyset(&a.sa_mask);
    ::sigaction(sig, &a, nullptr);
  }
}

PendingFile::PendingFile(const std::string& target) : target_(target) {
  remove_stale_temporaries(target);
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "creating a temporary file");
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    name_.emplace(temporary_name_for(target));
    do {
      fd_ = ::open(name_->path().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
      const int e = errno;
      name_.reset();
      if (e != EEXIST) fail(e, "creating a temporary file");
    }
  }
  if (fd_ < 0) fail(EEXIST, "creating a temporary file");
  // A file replaced keeps its permissions.
  if (exists && ::fchmod(fd_, st.st_mode & 07777) != 0) {
    const int e = errno;
    drop();
    fail(e, "creating a temporary file");
  }
}

PendingFile::~PendingFile() { drop(); }

void PendingFile::drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (name_) ::unlink(name_->path().c_str());
  name_.reset();
}

void PendingFile::commit() {
  namespace fs = std::filesystem;
  if (!name_) return;  // committed already
  if (::fsync(fd_) != 0 && errno != EINVAL) fail(errno, "writing");
  if (::close(fd_) != 0) {
    fd_ = -1;
    fail(errno, "writing");
  }
  fd_ = -1;
  if (std::rename(name_->path().c_str(), target_.c_str()) != 0) fail(errno, "renaming into place");
  name_->release();
  name_.reset();
  // Make the rename itself durable; a folder that cannot be synced is no
  // reason to call the file unwritten.
  const fs::path folder = fs::path(target_).has_parent_path() ? fs::path(target_).parent_path() : fs::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace talvoren::files
