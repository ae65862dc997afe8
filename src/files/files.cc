// Opening the deck and the outputs of a run.
#include "files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace talvoren::files {
namespace {

using records::RecordError;

Identity identity_of(const struct stat& st) {
  return Identity{st.st_dev, st.st_ino, S_ISREG(st.st_mode)};
}

std::optional<Identity> identity_of_fd(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return identity_of(st);
}

// The identity of an existing path (symbolic links followed), or none.
std::optional<Identity> identity_of_path(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::string reason(int e) { return std::strerror(e); }

// Why `path` could not be written as a WholeFile: empty when it can. A
// regular file (or a new name) is replaced from a temporary file in its
// folder, or, when `makes_folders`, in the nearest folder of it that exists;
// through a symbolic link, in the folder of the file it points to. Anything
// else that exists (a device, a pipe) is written in place.
// A folder written whole (`whole_folder`) must be a folder or missing, and
// its staging folder goes beside it.
std::string cannot_replace(const std::string& path, bool makes_folders, bool whole_folder = false) {
  namespace fs = std::filesystem;
  struct stat st;
  fs::path where(path);
  if (::stat(path.c_str(), &st) == 0) {
    if (whole_folder != S_ISDIR(st.st_mode)) return reason(whole_folder ? ENOTDIR : EISDIR);
    if (!whole_folder && !S_ISREG(st.st_mode)) return ::access(path.c_str(), W_OK) == 0 ? "" : reason(errno);
    std::error_code ec;
    const fs::path real = fs::canonical(where, ec);
    if (!ec) where = real;
  }
  fs::path folder = where.parent_path();
  for (;;) {
    const std::string f = folder.empty() ? "." : folder.string();
    if (::stat(f.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return reason(ENOTDIR);
      return ::access(f.c_str(), W_OK | X_OK) == 0 ? "" : reason(errno);
    }
    if (errno != ENOENT || !makes_folders || folder.empty()) return reason(errno);
    folder = folder.parent_path();
  }
}

// Where a path that does not exist yet would be made.
std::filesystem::path place_of(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  return ec ? std::filesystem::path(path).lexically_normal() : p;
}

// Whether `path` (links followed, made absolute) lies inside the folder
// `folder` (an existing folder's identity, or where a new one would be
// made), or is that folder when `itself` counts.
bool lies_in(const std::string& path, const std::optional<Identity>& folder_id, const std::filesystem::path& folder,
             bool itself) {
  std::filesystem::path p = place_of(resolve_links(path));
  if (!itself) p = p.parent_path();
  for (;;) {
    if (p == folder) return true;
    struct stat st;
    if (folder_id && ::stat(p.c_str(), &st) == 0 && st.st_dev == folder_id->device && st.st_ino == folder_id->inode)
      return true;
    if (!p.has_relative_path()) return false;
    p = p.parent_path();
  }
}

// The folders written whole: what they hold must be theirs, none of their
// files may be an input or another output, and nothing else the run reads
// or writes (nor the working folder) may lie inside them.
void check_folders(const Deck& deck, std::span<const OutputRequest> requests, std::span<const OtherInput> inputs,
                   const std::vector<std::optional<Identity>>& ids) {
  for (size_t k = 0; k < requests.size(); ++k) {
    const OutputRequest& r = requests[k];
    if (r.to != OutputRequest::To::Folder || !r.folder) continue;
    const std::string head = "refusing to replace " + r.what + " " + quoted(r.name) + ": ";
    struct stat st;
    std::optional<Identity> folder_id;
    if (::stat(r.name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      folder_id = Identity{st.st_dev, st.st_ino, false};
      // Its files, by identity, against the inputs and the other outputs.
      std::error_code ec;
      for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(r.name, ec)) {
        const std::optional<Identity> id = identity_of_path(e.path().string());
        if (!id) continue;
        const std::string file = quoted(e.path().string());
        if (id->same_file(deck.identity())) throw Refusal(head + "its file " + file + " is " + deck.label());
        for (const OtherInput& in : inputs)
          if (id->same_file(in.identity)) throw Refusal(head + "its file " + file + " is " + in.label);
        for (size_t j = 0; j < requests.size(); ++j)
          if (j != k && ids[j] && id->same_file(*ids[j]))
            throw Refusal(head + "its file " + file + " is " + requests[j].what + " " + quoted(requests[j].name));
      }
      if (const std::string why = cannot_replace_folder(r.name, *r.folder); !why.empty() && why != reason(ENOTDIR))
        throw Refusal(head + why);
    }
    const std::filesystem::path place = place_of(resolve_links(r.name));
    if (deck.name() != "-" && lies_in(deck.name(), folder_id, place, false))
      throw Refusal(head + "it holds " + deck.label());
    for (const OtherInput& in : inputs)
      if (!in.path.empty() && lies_in(in.path, folder_id, place, false)) throw Refusal(head + "it holds " + in.label);
    for (size_t j = 0; j < requests.size(); ++j) {
      const OutputRequest& o = requests[j];
      if (j == k || (o.to != OutputRequest::To::File && o.to != OutputRequest::To::Replaced &&
                     o.to != OutputRequest::To::Folder))
        continue;
      const std::string other = o.what + " " + quoted(o.name);
      if (o.to == OutputRequest::To::Folder && lies_in(o.name, folder_id, place, true))
        throw Refusal(head + (place_of(resolve_links(o.name)) == place ? "it is " : "it holds ") + other);
      if (lies_in(o.name, folder_id, place, false)) throw Refusal(head + "it holds " + other);
    }
    if (lies_in(".", folder_id, place, true)) throw Refusal(head + "it holds the working folder");
  }
}

}  // namespace

Deck::Deck(const std::string& name, bool dash_is_standard_input) : name_(name) {
  if (dash_is_standard_input && name == "-") {
    label_ = "the input deck (standard input)";
    fd_ = STDIN_FILENO;
  } else {
    label_ = "the input deck " + quoted(name);
    do {
      fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw RecordError("cannot open " + label_ + ": " + reason(errno));
    owned_ = true;
  }
  struct stat st;
  if (::fstat(fd_, &st) == 0) {
    identity_ = identity_of(st);
    has_end_ = S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  }
  buffer_ = std::make_unique<Buffer>(fd_, label_);
  stream_.rdbuf(buffer_.get());
  // A read failure leaves the stream by its exception, with its reason,
  // instead of looking like the end of the deck.
  stream_.exceptions(std::ios::badbit);
}

Deck::~Deck() {
  if (owned_) ::close(fd_);
}

Deck::Buffer::int_type Deck::Buffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  ssize_t n;
  do {
    n = ::read(fd_, data_, sizeof data_);
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw RecordError("reading " + label_ + ": the read failed: " + reason(errno));
  if (n == 0) return traits_type::eof();
  setg(data_, data_, data_ + n);
  return traits_type::to_int_type(*gptr());
}

Output::~Output() { drop(); }

Output::Output(Output&& o) noexcept
    : file_(std::exchange(o.file_, nullptr)),
      owned_(o.owned_),
      standard_output_(o.standard_output_),
      pending_(std::move(o.pending_)),
      name_(std::move(o.name_)),
      what_(std::move(o.what_)) {}

Output& Output::operator=(Output&& o) noexcept {
  if (this != &o) {
    drop();
    file_ = std::exchange(o.file_, nullptr);
    owned_ = o.owned_;
    standard_output_ = o.standard_output_;
    pending_ = std::move(o.pending_);
    name_ = std::move(o.name_);
    what_ = std::move(o.what_);
  }
  return *this;
}

std::unique_ptr<records::Unit> Output::unit() const {
  if (!file_) return std::make_unique<records::DiscardUnit>();
  return std::make_unique<records::FileUnit>(file_, name_, what_);
}

Identity identity_of(const std::string& path) { return identity_of_path(path).value_or(Identity{}); }

std::vector<Output> open_outputs(const Deck& deck, std::span<const OutputRequest> requests,
                                 std::span<const OtherInput> inputs) {
  const auto name_of = [&](size_t k) { return requests[k].what + " " + quoted(requests[k].name); };
  const auto clash = [&](size_t k, const std::optional<Identity>& id, const std::vector<std::optional<Identity>>& ids) {
    if (!id) return;
    if (id->same_file(deck.identity()))
      throw Refusal("refusing to write " + name_of(k) + ": it is " + deck.label());
    for (const OtherInput& in : inputs)
      if (id->same_file(in.identity)) throw Refusal("refusing to write " + name_of(k) + ": it is " + in.label);
    for (size_t j = 0; j < k; ++j)
      if (ids[j] && id->same_file(*ids[j]))
        throw Refusal("refusing to write " + name_of(k) + ": it is " + name_of(j));
  };

  // 1. Existing files, before anything is opened for writing.
  std::vector<std::optional<Identity>> ids(requests.size());
  for (size_t k = 0; k < requests.size(); ++k) {
    const OutputRequest& r = requests[k];
    if (r.to == OutputRequest::To::File || r.to == OutputRequest::To::Replaced)
      ids[k] = identity_of_path(r.name);
    else if (r.to == OutputRequest::To::StandardOutput)
      ids[k] = identity_of_fd(STDOUT_FILENO);
    clash(k, ids[k], ids);
  }
  check_folders(deck, requests, inputs, ids);

  // 2. A temporary file beside every file output (or, for a device or a
  // pipe, the output itself, never truncated); dropped again when one fails.
  struct Opened {
    int fd = -1;  // a device or a pipe written in place
    std::unique_ptr<PendingFile> pending;
  };
  std::vector<Opened> opened(requests.size());
  const auto undo = [&]() {
    for (Opened& o : opened) {
      if (o.fd >= 0) ::close(o.fd);
      o.fd = -1;
      o.pending.reset();
    }
  };
  for (size_t k = 0; k < requests.size(); ++k) {
    const OutputRequest& r = requests[k];
    if (r.to == OutputRequest::To::Replaced || r.to == OutputRequest::To::Folder) {
      if (const std::string why = cannot_replace(r.name, r.makes_folders, r.to == OutputRequest::To::Folder);
          !why.empty()) {
        undo();
        throw RecordError("cannot create " + name_of(k) + ": " + why);
      }
      continue;
    }
    if (r.to != OutputRequest::To::File) continue;
    struct stat st;
    if (::stat(r.name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      int fd = -1;
      if (S_ISDIR(st.st_mode))
        errno = EISDIR;
      else
        do {
          fd = ::open(r.name.c_str(), O_WRONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
      if (fd < 0) {
        const int e = errno;
        undo();
        throw RecordError("cannot create " + name_of(k) + ": " + reason(e));
      }
      opened[k].fd = fd;
      continue;
    }
    try {
      opened[k].pending = std::make_unique<PendingFile>(resolve_links(r.name));
    } catch (const std::system_error& e) {
      undo();
      throw RecordError("cannot create " + name_of(k) + ": " + reason(e.code().value()));
    }
  }

  // 3. The names once more: every other output exists now (or its
  // temporary file does), so a name of one of them shows as that file; two
  // names of one file yet to be made are caught by where they lead.
  std::vector<std::optional<Identity>> open_ids(requests.size());
  try {
    for (size_t k = 0; k < requests.size(); ++k) {
      const OutputRequest& r = requests[k];
      if (r.to == OutputRequest::To::StandardOutput) open_ids[k] = identity_of_fd(STDOUT_FILENO);
      else if (opened[k].fd >= 0) open_ids[k] = identity_of_fd(opened[k].fd);
      else if (r.to == OutputRequest::To::File || r.to == OutputRequest::To::Replaced)
        open_ids[k] = identity_of_path(r.name);
      clash(k, open_ids[k], open_ids);
      if (open_ids[k] || (r.to != OutputRequest::To::File && r.to != OutputRequest::To::Replaced)) continue;
      for (size_t j = 0; j < k; ++j)
        if ((requests[j].to == OutputRequest::To::File || requests[j].to == OutputRequest::To::Replaced) &&
            !open_ids[j] && place_of(resolve_links(requests[j].name)) == place_of(resolve_links(r.name)))
          throw Refusal("refusing to write " + name_of(k) + ": it is " + name_of(j));
    }
    check_folders(deck, requests, inputs, open_ids);
  } catch (const Refusal&) {
    undo();
    throw;
  }

  std::vector<Output> out(requests.size());
  for (size_t k = 0; k < requests.size(); ++k) {
    Output& o = out[k];
    o.name_ = requests[k].name;
    o.what_ = requests[k].what;
    if (requests[k].to == OutputRequest::To::StandardOutput) {
      o.file_ = stdout;
      o.standard_output_ = true;
    } else if (requests[k].to == OutputRequest::To::File) {
      const int fd = opened[k].pending ? ::dup(opened[k].pending->fd()) : opened[k].fd;
      o.file_ = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
      if (!o.file_) {
        const int e = errno;
        if (fd >= 0 && opened[k].pending) ::close(fd);
        undo();
        throw RecordError("cannot create " + name_of(k) + ": " + reason(e));
      }
      opened[k].fd = -1;  // the stream owns it now
      o.owned_ = true;
      o.pending_ = std::move(opened[k].pending);
    }
  }
  return out;
}

std::string resolve_links(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p(path);
  for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p == fs::path(path) ? path : p.lexically_normal().string();
}

void Output::commit() {
  if (!file_ || !owned_) {
    if (file_ && std::fflush(file_) != 0)
      throw RecordError("writing " + what_ + " \"" + name_ + "\"" + ": " + reason(errno));
    return;
  }
  const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
  const int e = errno;
  const bool closed = std::fclose(file_) == 0;
  const int close_errno = errno;
  file_ = nullptr;
  if (!flushed || !closed) {
    if (pending_) pending_->drop();
    throw RecordError("writing " + what_ + " \"" + name_ + "\"" + ": " + reason(!flushed ? e : close_errno));
  }
  if (!pending_) return;
  try {
    pending_->commit();
  } catch (const std::system_error& err) {
    pending_->drop();
    throw RecordError("putting " + what_ + " \"" + name_ + "\"" + " in place: " + reason(err.code().value()));
  }
  pending_.reset();
}

void Output::drop() {
  if (owned_ && file_) std::fclose(file_);
  file_ = nullptr;
  pending_.reset();
}

}  // namespace talvoren::files
