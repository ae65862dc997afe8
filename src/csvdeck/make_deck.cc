// make-deck: read and check everything, then put the deck and its labels
// in place without touching any input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "csvdeck/csvdeck.h"

namespace talvoren::csvdeck {
namespace {

// A file written beside its final name and renamed into place.
class PendingFile {
 public:
  PendingFile(const std::string& path, std::string_view what, const std::string& text) : path_(path), what_(what) {
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
      tmp_ = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
      fd = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) fail("cannot create");
    }
    if (fd < 0) fail("cannot create");
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int e = errno;
        ::close(fd);
        discard();
        errno = e;
        fail("writing");
      }
      done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
      const int e = errno;
      discard();
      errno = e;
      fail("writing");
    }
  }
  ~PendingFile() { discard(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  void commit() {
    if (::rename(tmp_.c_str(), path_.c_str()) != 0) fail("cannot write");
    tmp_.clear();
  }

 private:
  [[noreturn]] void fail(const char* verb) {
    throw Error(std::string(verb) + " " + what_ + " " + quoted(path_) + ": " + std::strerror(errno));
  }
  void discard() {
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
    tmp_.clear();
  }

  std::string path_, tmp_, what_;
};

// Refuses an output that is an input (followed through links) or a folder.
void check_output(const std::string& out, const std::vector<std::string>& inputs) {
  struct stat o {};
  if (::stat(out.c_str(), &o) != 0) return;
  if (S_ISDIR(o.st_mode)) throw Error(quoted(out) + " is a folder; -o names the deck file to write");
  for (const std::string& in : inputs) {
    struct stat i {};
    if (::stat(in.c_str(), &i) == 0 && i.st_dev == o.st_dev && i.st_ino == o.st_ino)
      throw Error("the output " + quoted(out) + " is the input " + quoted(in) + "; choose another name for the deck");
  }
}

}  // namespace

MakeDeckResult make_deck(const MakeDeckRequest& r) {
  if (r.output.empty()) throw Error("no deck to write: give -o DECK");
  MakeDeckResult result;
  result.deck = r.output;
  result.labels = labels_path(r.output);
  std::vector<std::string> inputs = r.inputs;
  if (!r.start.empty()) inputs.push_back(r.start);
  check_output(result.deck, inputs);
  check_output(result.labels, inputs);

  const Study study = read_study(r.inputs, r.options.kind, r.delimiter);
  check_problem(study, r.options);
  std::vector<float> start;
  if (!r.start.empty()) start = start_from_table(read_csv_file(r.start, r.delimiter), study, r.options.max_dims);
  const std::string deck = write_deck(study, r.options, r.start.empty() ? nullptr : &start);
  const std::string labels = write_labels(Labels{study.stimuli, study.subjects});

  PendingFile deck_file(result.deck, "the deck", deck);
  PendingFile labels_file(result.labels, "the labels file", labels);
  labels_file.commit();
  deck_file.commit();
  result.nsub = study.nsub();
  result.nstim = study.nstim();
  result.irdata = irdata_for(r.options.kind, r.options.normalize);
  return result;
}

}  // namespace talvoren::csvdeck
