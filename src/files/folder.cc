// Folders written whole: staged beside the target and swapped in at once.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "files/files.h"

namespace talvoren::files {
namespace {

namespace fs = std::filesystem;

// Replaces a folder's contents as a unit: the new files are built in a sibling folder, which then
// takes the target's name. write_whole_folder resolves the target, checks that what it holds may
// go, clears what ended runs left beside it, fills and syncs the staging folder, and renames or
// exchanges it into place. Staging names carry the process number, which temporary_of reads back
// so that remove_stale_temporaries can leave the names of running processes alone. PendingFile
// relies on the same removal for single files.
[[noreturn]] void fail(int err, const char* step) { throw std::system_error(err, std::generic_category(), step); }

constexpr std::string_view kMark = ".unfinished-talvoren-";

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The names in folder `dir` (not "." and ".."); errno set when it cannot
// be read.
std::optional<std::vector<std::string>> entries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> out;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") out.emplace_back(n);
  }
  ::closedir(d);
  return out;
}

// Whether process `pid` still runs (or may: one we may not signal runs).
bool running(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

// Removes a folder of plain files (a staging folder) and the folder itself.
void remove_flat_folder(const std::string& dir) {
  // Failures are ignored here. unlink does not take a subfolder away, so a folder that holds one
  // makes the rmdir below fail and stays.
  if (const auto names = entries(dir))
    for (const std::string& n : *names) ::unlink((dir + "/" + n).c_str());
  ::rmdir(dir.c_str());
}

// Holds back the signals whose handlers remove temporaries, for as long as
// it lives.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  // Puts back the mask found at construction rather than unblocking the four signals, so one that
  // was already blocked stays blocked. A signal that arrived meanwhile is delivered here.
  ~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// Syncs the folder's entries, the names and not the file contents. It is best effort: a folder
// that cannot be opened or synced is passed over.
void sync_folder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The target as the folder's own path: links followed, made absolute, so
// that "." or a link to a folder are replaced where they lead.
std::string target_of(const std::string& dir) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (ec) p = fs::absolute(dir).lexically_normal();
  // A trailing slash would leave the path without a last component, and temporary names appended
  // to it would land inside the folder instead of beside it. "/" alone is kept.
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// Gives the process number in a temporary name made for `base`, or nothing if the name has another
// form. With base "out", "out.unfinished-talvoren-812-3" and the same name ending in "-old" both
// give 812.
std::optional<pid_t> temporary_of(std::string_view name, std::string_view base) {
  if (!name.starts_with(base)) return std::nullopt;
  name.remove_prefix(base.size());
  if (!name.starts_with(kMark)) return std::nullopt;
  name.remove_prefix(kMark.size());
  if (name.ends_with("-old")) name.remove_suffix(4);
  // PID-SERIAL, both decimal.
  const size_t dash = name.find('-');
  // Both numbers must be present: "-3", "812" and "812-" are turned down. A second dash fails the
  // digit test in the loop.
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return std::nullopt;
  pid_t pid = 0;
  for (size_t k = 0; k < name.size(); ++k) {
    if (k == dash) continue;
    if (name[k] < '0' || name[k] > '9') return std::nullopt;
    if (k < dash) {
      if (pid > 1'000'000'000) return std::nullopt;
      pid = pid * 10 + (name[k] - '0');
    }
  }
  return pid;
}

void remove_stale_temporaries(const std::string& target) {
  const fs::path t(target);
  const std::string base = t.filename().string();
  const std::string folder = t.has_parent_path() ? t.parent_path().string() : ".";
  if (base.empty()) return;
  const auto names = entries(folder);
  if (!names) return;
  struct stat st;
  // Only a name that is truly absent counts as missing. lstat also sees a dangling link, so an
  // earlier folder is not moved back over one.
  bool missing = ::lstat(target.c_str(), &st) != 0 && errno == ENOENT;
  for (const std::string& n : *names) {
    const std::optional<pid_t> pid = temporary_of(n, base);
    // This process counts as running, so temporaries it has in use for the same target are kept.
    if (!pid || running(*pid)) continue;
    const std::string path = folder + "/" + n;
    struct stat e;
    if (::lstat(path.c_str(), &e) != 0) continue;
    if (S_ISDIR(e.st_mode)) {
      // An earlier folder moved aside by a run that ended between its two
      // renames goes back in place; any other staging folder goes.
      if (missing && n.ends_with("-old") && std::rename(path.c_str(), target.c_str()) == 0) {
        missing = false;
        continue;
      }
      remove_flat_folder(path);
    } else if (S_ISREG(e.st_mode) || S_ISLNK(e.st_mode)) {
      ::unlink(path.c_str());
    }
  }
}

// Returns the reason the folder must not be replaced, or an empty string if it may be. A target
// that does not exist is fine, and so is an empty folder.
std::string cannot_replace_folder(const std::string& dir, const FolderKind& kind) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return errno == ENOENT ? "" : std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
  const auto names = entries(dir);
  if (!names) return std::strerror(errno);
  for (const std::string& n : *names) {
    std::string_view owner = n;
    if (const size_t at = owner.find(kMark); at != std::string_view::npos) owner = owner.substr(0, at);
    // A leftover temporary of an owned file is accepted too. For "a.txt.unfinished-talvoren-812-0"
    // the owner is "a.txt", which kind.owns must accept, and the rest must parse as a temporary
    // name.
    const bool owned = kind.owns(owner) && (owner.size() == n.size() || temporary_of(n, owner));
    struct stat e;
    const bool regular = ::lstat((dir + "/" + n).c_str(), &e) == 0 && S_ISREG(e.st_mode);
    if (!owned)
      return "it holds " + in_quotes(n) + ", which is not " + kind.item + " of this program; name a new folder or one "
             "that holds only its files";
    if (!regular)
      return "it holds " + in_quotes(n) + ", which is not a regular file (a link, a folder, a device); name a new "
             "folder or one that holds only its files";
  }
  return "";
}

void write_whole_folder(const std::string& dir, std::span<const NamedText> files, const FolderKind& kind) {
  const std::string target = target_of(dir);
  if (const std::string why = cannot_replace_folder(target, kind); !why.empty()) {
    // The reason comes back as text, so this one is recognised by its message and thrown as a
    // system error; the other reasons become a Refusal.
    if (why == std::strerror(ENOTDIR)) fail(ENOTDIR, "creating the folder");
    throw Refusal("refusing to replace " + kind.what + " " + in_quotes(dir) + ": " + why);
  }
  const fs::path parent = fs::path(target).parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) fail(ec.value(), "creating the folder");
  remove_stale_temporaries(target);

  struct stat old {};
  // Looked up after the stale temporaries are handled, because that step may have moved an earlier
  // folder back to the target.
  const bool exists = ::stat(target.c_str(), &old) == 0;
  // Registered for the signal handler before the folder is made, so there is no moment when the
  // folder exists and the handler does not know its name.
  TemporaryName staging(temporary_name_for(target));
  if (::mkdir(staging.path().c_str(), 0777) != 0) fail(errno, "creating the folder");
  // Whatever ends this call early removes the staging folder.
  struct Cleanup {
    // Declared after `staging` and so destroyed before it: the folder is removed while its name is
    // still registered.
    TemporaryName& name;
    bool armed = true;
    ~Cleanup() {
      if (armed) remove_flat_folder(name.path());
    }
  } cleanup{staging};
  // Keeps the permission bits of the folder being replaced; the mask drops the file type, so
  // 040755 becomes 0755.
  if (exists) ::chmod(staging.path().c_str(), old.st_mode & 07777);

  for (const NamedText& f : files) {
    const std::string path = staging.path() + "/" + f.name;
    int fd;
    do {
      // O_EXCL makes a name that occurs twice in `files` fail with EEXIST instead of overwriting
      // the first text.
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail(errno, "writing");
    // EINVAL from fsync means the file does not support syncing, which is not counted as a failed
    // write.
    const bool written = write_all(fd, f.text) && (::fsync(fd) == 0 || errno == EINVAL);
    // Saved before close, which may change errno.
    const int e = errno;
    const bool closed = ::close(fd) == 0;
    if (!written) fail(e, "writing");
    if (!closed) fail(errno, "writing");
  }
  sync_folder(staging.path());

  {
    // Without this, a signal between the two renames of the fallback below would end the program
    // with nothing at the target.
    const HeldSignals held;
    if (!exists) {
      if (std::rename(staging.path().c_str(), target.c_str()) != 0) fail(errno, "putting the folder in place");
      staging.release();
      cleanup.armed = false;
    } else if (::renameat2(AT_FDCWD, staging.path().c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      // The staging name holds the earlier folder now; the cleanup removes it.
    } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      // The "-old" ending lets remove_stale_temporaries recognise this folder and move it back if
      // the run ends before the second rename.
      const std::string aside = temporary_name_for(target) + "-old";
      if (std::rename(target.c_str(), aside.c_str()) != 0) fail(errno, "putting the folder in place");
      if (std::rename(staging.path().c_str(), target.c_str()) != 0) {
        const int e = errno;
        // Puts the earlier folder back; the error reported is the one saved from the failed
        // rename.
        std::rename(aside.c_str(), target.c_str());
        fail(e, "putting the folder in place");
      }
      staging.release();
      cleanup.armed = false;
      remove_flat_folder(aside);
    } else {
      fail(errno, "putting the folder in place");
    }
  }
  sync_folder(parent.empty() ? "." : parent.string());
}

}  // namespace talvoren::files
