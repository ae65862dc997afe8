// The files of a run: the input deck opened for reading, and the outputs
// (report, punch file, and whatever else a front end writes) opened so that
// no name can make the run destroy a file.
//
// Files are compared by identity (device and inode), never by name, so
// "./deck.txt", a symbolic link and a hard link all count as the deck.
// Only regular files are compared: devices such as /dev/null, terminals and
// pipes may be named by several outputs at once.
//
// Opening the outputs is done in three steps:
//   1. every existing output is checked against the deck, the other inputs
//      and every other output; a clash is refused before anything is
//      opened for writing (Refusal);
//   2. every file output gets a temporary file in its folder (a device or a
//      pipe is opened as it is, never truncated); when one cannot be made,
//      the temporary files made in this step are removed again and every
//      existing file stays as it was (records::RecordError);
//   3. the identities are checked once more (this catches two new names for
//      one file, such as "r.txt" and "./r.txt").
// An existing file of an output's name keeps its bytes until the output is
// committed at the end of the run, when the temporary file is renamed over
// it: a run that is interrupted or fails to write leaves it as it was.
// A replaced file (below) is checked in steps 1 and 3 by its path, and in
// step 2 it must be writable: its folder, or the file itself when it is a
// device or a pipe.
//
// Messages (what() of the exceptions, without the program's name):
//   cannot open the input deck "NAME": REASON
//   reading the input deck "NAME": the read failed: REASON
//   cannot create the report file "NAME": REASON
//   refusing to write the report file "NAME": it is the input deck "NAME"
//   refusing to write the punch file "NAME": it is the report file "NAME"
//   cannot create the JSON result "NAME": Is a directory (or Permission
//     denied, No such file or directory, ... for its folder)
// with "the report file" standing for the `what` of each output.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace talvoren::files {

struct FolderKind;

// A clash of names that would make the run write over its own input or
// over another of its outputs.
class Refusal : public Error {
 public:
  explicit Refusal(const std::string& what) : Error(Kind::Refusal, what) {}
};

// Identity of an open or existing file.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool regular = false;  // only regular files are compared
  bool same_file(const Identity& o) const { return regular && o.regular && device == o.device && inode == o.inode; }
};

// A file the run reads besides the deck (a labels file, ...): no output may
// be it. `label` names it in messages: `the labels file "NAME"`.
struct OtherInput {
  std::string label;
  Identity identity;
  std::string path;  // for the check that it lies in no output folder
};

// The input deck, open for reading.
class Deck {
 public:
  // Opens the deck `name`; "-" is standard input when `dash_is_standard_input`.
  // Throws records::RecordError "cannot open the input deck ...". A read
  // failure later (a folder given as the deck, an I/O error) is thrown from
  // the stream as records::RecordError "reading the input deck ...".
  Deck(const std::string& name, bool dash_is_standard_input);
  ~Deck();
  Deck(const Deck&) = delete;
  Deck& operator=(const Deck&) = delete;

  std::istream& stream() { return stream_; }
  const std::string& name() const { return name_; }
  // How the deck is named in messages: `the input deck "NAME"`.
  const std::string& label() const { return label_; }
  const Identity& identity() const { return identity_; }
  // Whether the deck can be read to its end without waiting on a person or
  // reading forever: a regular file or a pipe, not a terminal or a device.
  bool has_end() const { return has_end_; }

 private:
  class Buffer : public std::streambuf {
   public:
    Buffer(int fd, const std::string& label) : fd_(fd), label_(label) {}

   protected:
    int_type underflow() override;

   private:
    int fd_;
    const std::string& label_;
    char data_[1 << 16];
  };

  std::string name_, label_;
  int fd_ = -1;
  bool owned_ = false;
  Identity identity_;
  bool has_end_ = false;
  std::unique_ptr<Buffer> buffer_;
  std::istream stream_{nullptr};
};

// One output a run asks for.
//
// To::Replaced is a file that a writer writes whole once the run is over (a
// WholeFile, below). It is checked against the deck and the other outputs
// like a file, and the folder its temporary file goes to (or, for a device
// or a pipe, the file itself) is checked for writing, but it is not opened:
// an existing file of that name stays as it is until it is replaced. Two
// replaced files that do not exist yet clash when their paths name the same
// place.
struct OutputRequest {
  enum class To { File, StandardOutput, Nowhere, Replaced, Folder };
  To to = To::File;
  std::string name;  // the path (File, Replaced) or how the output was given ("-")
  std::string what;  // "the report file", "the punch file", ...
  // Replaced: the writer creates missing folders, so the nearest existing
  // folder of the path is the one that must be writable.
  bool makes_folders = false;
  // Folder: the folder a writer replaces whole (write_whole_folder). It
  // must be a folder or missing, may hold only what `folder` owns, none of
  // its entries may be an input or another output, and no input or other
  // output may lie inside it (nor may the working folder).
  const FolderKind* folder = nullptr;
};

class PendingFile;

// One output opened for writing: a file under a temporary name until
// commit(), a device or a pipe in place.
class Output {
 public:
  Output() = default;
  ~Output();
  Output(Output&& o) noexcept;
  Output& operator=(Output&& o) noexcept;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // The open file; nullptr for To::Nowhere and To::Replaced.
  std::FILE* file() const { return file_; }
  const std::string& name() const { return name_; }
  const std::string& what() const { return what_; }
  // A unit writing records to this output (a DiscardUnit for To::Nowhere
  // and To::Replaced).
  std::unique_ptr<records::Unit> unit() const;
  bool is_standard_output() const { return standard_output_; }

  // Ends the output: a file is flushed and put in place of the earlier one;
  // a device, a pipe or standard output is flushed. Throws
  // records::RecordError "writing the report file "NAME": REASON" or
  // "putting the report file "NAME" in place: REASON"; the earlier file
  // then stays as it was.
  void commit();
  // Ends the output without putting it in place: the earlier file stays as
  // it was and the temporary file goes. The destructor does this too.
  void drop();

 private:
  friend std::vector<Output> open_outputs(const Deck&, std::span<const OutputRequest>, std::span<const OtherInput>);
  std::FILE* file_ = nullptr;
  bool owned_ = false;
  bool standard_output_ = false;
  std::unique_ptr<PendingFile> pending_;
  std::string name_, what_;
};

// The identity of the existing file `path` (symbolic links followed); a
// file that does not exist has one that matches nothing.
Identity identity_of(const std::string& path);

// The unit of an output that remembers a failed write: a file that could
// not be written whole is not put in place. With `keep_going` (standard
// output) a failed write, such as a closed pipe, ends that output only and
// the run goes on for the others; else the failure is thrown on.
class WatchedUnit : public records::Unit {
 public:
  WatchedUnit(std::unique_ptr<records::Unit> inner, bool keep_going)
      : inner_(std::move(inner)), keep_going_(keep_going) {}
  void put(std::string_view record) override {
    if (failure_ && keep_going_) return;
    try {
      inner_->put(record);
    } catch (const records::RecordError& e) {
      failure_ = e.what();
      if (!keep_going_) throw;
    }
  }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  std::unique_ptr<records::Unit> inner_;
  bool keep_going_;
  std::optional<std::string> failure_;
};

// `path` with its symbolic links followed, also to a file yet to be made
// (a rename over a link would replace the link itself).
std::string resolve_links(const std::string& path);

// Opens every requested output in the three steps above, in the order
// given; every output is also checked against every one of `inputs` as
// against the deck. Throws Refusal on a clash (nothing opened for writing,
// or what was created removed again) and records::RecordError when an
// output cannot be opened (every existing file as it was).
std::vector<Output> open_outputs(const Deck& deck, std::span<const OutputRequest> requests,
                                 std::span<const OtherInput> inputs = {});

// ------------------------------------------------ temporary names

// A temporary name that exists for a while (a file or a folder being
// written): while it is held, a signal that ends the program removes it
// (once remove_temporaries_on_signals() is in force). The name says what it
// is: the final name, ".unfinished-talvoren-", the process and a serial.
class TemporaryName {
 public:
  explicit TemporaryName(std::string path);
  ~TemporaryName();  // stops watching the name; does not remove it
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  const std::string& path() const { return path_; }
  // The name is gone or is the final one now: no signal removes it.
  void release();

 private:
  std::string path_;
  int slot_ = -1;
};

// A fresh temporary name beside `target` (not yet made).
std::string temporary_name_for(const std::string& target);

// Installs the handlers of SIGINT, SIGTERM, SIGHUP and SIGQUIT that remove
// every temporary name held, then end the program by the same signal (a
// signal the caller ignores stays ignored). For the program's front end;
// the library never installs handlers itself.
void remove_temporaries_on_signals();

// A regular file written under a temporary name in the folder of `target`
// and renamed over it by commit(). The target is a regular file or does
// not exist (not a device, a pipe or a folder: std::system_error); a file
// replaced keeps its permissions, a new one gets those of any new file.
// Without commit() the temporary file is removed and the target stays as
// it was.
class PendingFile {
 public:
  explicit PendingFile(const std::string& target);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int fd() const { return fd_; }
  // Flushes the file to disk and renames it over the target. Throws
  // std::system_error ("writing", "renaming into place").
  void commit();
  // Removes the temporary file now.
  void drop();

 private:
  std::string target_;
  std::optional<TemporaryName> name_;
  int fd_ = -1;
};

// ------------------------------------------------------- whole files

// A file written whole, for outputs that are complete documents (the JSON
// result, CSV tables, a web page, a deck made from spreadsheets). The
// contents go to a temporary file beside the final name, are flushed to
// disk, and commit() renames them over the final name: a failure or a crash
// never leaves a half-written file under that name, and an older file of
// that name stays as it was until commit(). A file replaced keeps its
// permissions; a new one gets those of any new file (0666 less the umask).
//
// Names that are not regular files are never replaced: when the final name
// exists and is a device, a pipe or anything else that is not a regular
// file (say /dev/null or /dev/stdout), commit() opens it and writes the
// contents to it in place, so the device node stays. A symbolic link to a
// regular file is kept too: the file it points to is replaced.
//
// Errors are std::system_error with the system's error code; what() is the
// step ("creating a temporary file", "writing", "renaming into place",
// "opening") and the caller names the file in its own message.
class WholeFile {
 public:
  // Prepares `contents` for `path`. Throws std::system_error; nothing is
  // left behind on failure.
  WholeFile(const std::string& path, std::string_view contents);
  ~WholeFile();  // removes the temporary file unless committed
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // Puts the contents under the final name. Throws std::system_error; on
  // failure the final name keeps what it had.
  void commit();
  // Whether the final name is a device or a pipe, written in place.
  bool in_place() const { return in_place_; }

 private:
  std::string target_;
  std::unique_ptr<PendingFile> pending_;
  std::string contents_;  // kept only when the target is written in place
  bool in_place_ = false;
};

// Writes `contents` to `path` as a WholeFile, committed at once.
void write_whole_file(const std::string& path, std::string_view contents);

// ---------------------------------------------------- whole folders

// A folder that a writer owns whole (the CSV tables, the figures): every
// run replaces it with a folder holding exactly the files of that run, so
// that a reader sees all of one run's files or all of the earlier run's,
// never a mix, and no file of an earlier run stays beside the new ones.
//
// The files are written into a staging folder beside the target (its name
// with ".unfinished-talvoren-PID-SERIAL"), flushed to disk, and the staging
// folder is put in place in one step: renamed to the target when there is
// none, else exchanged with it (renameat2 with RENAME_EXCHANGE) and the
// earlier folder, now under the staging name, removed. Where the file
// system cannot exchange, two renames do it: the target to
// "TARGET.unfinished-talvoren-PID-SERIAL-old", then the staging folder to
// the target; the handled signals are held back between the two, and a
// later run that finds no target but such an "-old" folder of an ended
// process puts it back first (the earlier run's folder, whole).
// A failure or a handled signal removes the staging folder; the target
// stays as it was. Before it writes, a run removes the temporaries of the
// same target that processes no longer running left (SIGKILL, a crash),
// found by their name pattern only.
//
// Because the earlier folder goes, an existing folder is replaced only
// when it holds nothing but what such a run writes: every entry a regular
// file (not a link) whose name `owns` accepts, or a temporary of such a
// name. Anything else is refused, naming the entry.
struct FolderKind {
  std::string what;  // "the figures folder"
  std::string item;  // "a figure": what its files are, for messages
  bool (*owns)(std::string_view name);
};

// Why the existing folder `dir` may not be replaced as a whole, in the
// words of a message ("it holds \"notes.txt\", which is not a figure"), or
// "" when it may (or does not exist). A path that exists and is not a
// folder gives reason(ENOTDIR).
std::string cannot_replace_folder(const std::string& dir, const FolderKind& kind);

// Whether `name` is a temporary of `base` ("BASE.unfinished-talvoren-PID-
// SERIAL", or its "-old"), and the process that made it.
std::optional<pid_t> temporary_of(std::string_view name, std::string_view base);

// Removes the temporaries of `target` in its folder that ended processes
// left (see above); puts an "-old" folder back when the target is missing.
void remove_stale_temporaries(const std::string& target);

struct NamedText {
  std::string name;  // a file name, no folder
  std::string text;
};

// Replaces the folder `dir` (made with its parents when missing) by one
// holding exactly `files`, as above. Throws std::system_error (the step:
// "creating the folder", "writing", "putting the folder in place") and
// Refusal when the existing folder may not be replaced.
void write_whole_folder(const std::string& dir, std::span<const NamedText> files, const FolderKind& kind);

// Writes all of `data` to `fd`, again after an interrupted write; false with
// errno set on failure.
bool write_all(int fd, std::string_view data);

}  // namespace talvoren::files
