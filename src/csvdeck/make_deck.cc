// make-deck: read and check everything, then put the deck and its labels
// in place without touching any input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "csvdeck/csvdeck.h"
#include "files/files.h"

namespace talvoren::csvdeck {
namespace {

// A file written beside its final name and renamed into place on commit().
class PendingFile {
 public:
  PendingFile(const std::string& path, std::string_view what, const std::string& text) try
      : path_(path), what_(what), file_(path, text) {
  } catch (const std::system_error& e) {
    const char* verb = std::string_view(e.what()).starts_with("creating") ? "cannot create" : "writing";
    throw Error(verb + (" " + std::string(what)) + " " + quoted(path) + ": " + e.code().message());
  }

  void commit() {
    try {
      file_.commit();
    } catch (const std::system_error& e) {
      throw Error("cannot write " + what_ + " " + quoted(path_) + ": " + e.code().message());
    }
  }

 private:
  std::string path_, what_;
  files::WholeFile file_;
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
  result.reals = storage_reals(study.nsub(), study.nstim(), r.options.max_dims);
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
