// make-deck: read and check everything, then put the deck and its labels
// in place without touching any input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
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

std::vector<std::string> groups_from_table(const CsvTable& t, const std::vector<std::string>& subjects) {
  if (t.records.empty() || t.records.front().fields.size() != 2 || lower(t.records.front().fields[0].text) != "subject" ||
      lower(t.records.front().fields[1].text) != "group")
    throw Error(place(t.file, t.records.empty() ? 1 : t.records.front().line, 0) +
                ": a groups file begins with the header subject,group");
  std::vector<std::string> groups(subjects.size());
  std::vector<int32_t> given_on(subjects.size(), 0);
  for (size_t r = 1; r < t.records.size(); ++r) {
    const CsvRecord& rec = t.records[r];
    if (rec.fields.size() != 2)
      throw Error(place(t.file, rec.line, 0) + ": a row of a groups file has 2 fields, subject and group, not " +
                  std::to_string(rec.fields.size()));
    const std::string& who = rec.fields[0].text;
    size_t k = std::find(subjects.begin(), subjects.end(), who) - subjects.begin();
    if (k == subjects.size()) {
      // A number from 1, where no subject has that name.
      size_t number = 0;
      const auto [end, ec] = std::from_chars(who.data(), who.data() + who.size(), number);
      if (ec == std::errc() && end == who.data() + who.size() && number >= 1 && number <= subjects.size())
        k = number - 1;
    }
    if (k == subjects.size())
      throw Error(place(t.file, rec.line, 1) + ": " + quoted(who) + " is no subject of the data (" +
                  std::to_string(subjects.size()) + " subjects, named by their files or numbered from 1)");
    if (given_on[k] != 0)
      throw Error(place(t.file, rec.line, 1) + ": subject " + quoted(subjects[k]) + " was given a group on line " +
                  std::to_string(given_on[k]));
    given_on[k] = rec.line;
    groups[k] = rec.fields[1].text;
  }
  return groups;
}

MakeDeckResult make_deck(const MakeDeckRequest& r) {
  if (r.output.empty()) throw Error("no deck to write: give -o DECK");
  MakeDeckResult result;
  result.deck = r.output;
  result.labels = labels_path(r.output);
  std::vector<std::string> inputs = r.inputs;
  if (!r.start.empty()) inputs.push_back(r.start);
  if (!r.groups.empty()) inputs.push_back(r.groups);
  check_output(result.deck, inputs);
  check_output(result.labels, inputs);
  const std::string missing_file = missing_path(r.output);
  check_output(missing_file, inputs);

  const Study study = read_study(r.inputs, r.options.kind, r.delimiter, r.layout);
  const DeckOptions options = with_dims(study, r.options);
  check_problem(study, options);
  result.reals = storage_reals(study.nsub(), study.nstim(), options.max_dims);
  std::vector<float> start;
  if (!r.start.empty()) start = start_from_table(read_csv_file(r.start, r.delimiter), study, options.max_dims);
  const std::string deck = write_deck(study, options, r.start.empty() ? nullptr : &start);
  Labels names;
  names.stimuli = study.stimuli;
  names.subjects = study.subjects;
  names.title = r.full_title;
  if (!r.groups.empty()) names.groups = groups_from_table(read_csv_file(r.groups, r.delimiter), study.subjects);
  const std::string labels = write_labels(names);
  result.filled = study.filled;

  // A deck that is not a regular file (/dev/null, a pipe) has no folder of
  // its own for names beside it: it gets none.
  struct stat st {};
  if (::stat(result.deck.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    result.labels.clear();
    if (study.filled > 0)
      throw Error("the data have " + std::to_string(study.filled) + " missing cells, which a deck that is no regular "
                  "file cannot record beside it; write the deck to a file");
    PendingFile deck_file(result.deck, "the deck", deck);
    deck_file.commit();
  } else {
    // Both written whole before either is put in place; the earlier labels
    // file is kept under a second name until the deck is in place, so that
    // deck and labels are both the new ones or both the old ones.
    // The missing cells are put in place with the labels, before the deck,
    // and both are put back as they were when the deck cannot be.
    PendingFile deck_file(result.deck, "the deck", deck);
    PendingFile labels_file(result.labels, "the labels file", labels);
    std::optional<PendingFile> missing;
    if (study.filled > 0) missing.emplace(missing_file, "the missing-cells file", write_missing(study));
    struct Earlier {
      const std::string& path;
      std::optional<files::TemporaryName> kept;
    };
    Earlier earlier[2] = {{result.labels, {}}, {missing_file, {}}};
    for (Earlier& e : earlier) {
      e.kept.emplace(files::temporary_name_for(e.path));
      if (::link(e.path.c_str(), e.kept->path().c_str()) != 0) e.kept.reset();
    }
    const auto forget_earlier = [&] {
      for (Earlier& e : earlier) {
        if (e.kept) ::unlink(e.kept->path().c_str());
        e.kept.reset();
      }
    };
    try {
      labels_file.commit();
      if (missing) missing->commit();
      deck_file.commit();
    } catch (const Error&) {
      for (Earlier& e : earlier) {
        if (&e.path == &missing_file && !missing) continue;  // never touched
        if (e.kept) {
          if (std::rename(e.kept->path().c_str(), e.path.c_str()) == 0) e.kept->release();
        } else {
          ::unlink(e.path.c_str());
        }
      }
      forget_earlier();
      throw;
    }
    forget_earlier();
    if (missing) result.missing = missing_file;
    if (study.filled == 0) ::unlink(missing_file.c_str());  // an earlier deck's, no longer true
  }
  result.nsub = study.nsub();
  result.nstim = study.nstim();
  result.irdata = irdata_for(r.options.kind, r.options.normalize);
  return result;
}

}  // namespace talvoren::csvdeck
