// The public writers: the program's result files from a result of the
// library, the provenance a program gives, and refusals as WriteError.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "csvdeck/csvdeck.h"
#include "file_text.h"
#include "talvoren/talvoren.h"
#include "talvoren/writers.h"

namespace talvoren {
namespace {

namespace fs = std::filesystem;

class PublicWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = fs::temp_directory_path() / ("talvoren-library-writers-" + std::to_string(::getpid()));
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
  }
  void TearDown() override { fs::remove_all(scratch_); }

  // Every file of a folder by name, with its bytes.
  static std::map<std::string, std::string> folder(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = slurp(e.path());
    return out;
  }

  fs::path scratch_;
};

// The deck with its labels beside it: the program's CSV tables and figures
// are the library's of the same run with the same labels, byte for byte.
TEST_F(PublicWriters, WriteTheProgramsTablesAndFigures) {
  const fs::path deck = fs::path(TALVOREN_SOURCE_DIR) / "examples" / "drinks" / "deck.txt";
  const std::string cmd = "'" TALVOREN_EXE "' '" + deck.string() + "' -o '" + (scratch_ / "report").string() +
                          "' --csv '" + (scratch_ / "program-csv").string() + "' --figures '" +
                          (scratch_ / "program-figures").string() + "' 2> /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  Output run = run_deck(slurp(deck));
  ASSERT_TRUE(run.ok()) << run.result.message;
  run.result.labels = csvdeck::read_labels(csvdeck::labels_path(deck.string()));
  write_csv(run.result, (scratch_ / "csv").string());
  write_figures(run.result, (scratch_ / "figures").string());

  const auto tables = folder(scratch_ / "csv");
  EXPECT_EQ(tables, folder(scratch_ / "program-csv"));
  EXPECT_EQ(folder(scratch_ / "figures"), folder(scratch_ / "program-figures"));
  // The texts in memory are the files, in the order written.
  const std::vector<CsvTable> texts = csv_tables(run.result);
  ASSERT_EQ(texts.size(), tables.size());
  EXPECT_EQ(texts.front().name, "history.csv");
  for (const CsvTable& t : texts) EXPECT_EQ(t.text, tables.at(t.name)) << t.name;
  for (const Figure& f : figure_files(run.result)) EXPECT_EQ(f.svg, slurp(scratch_ / "figures" / f.name)) << f.name;
  // The names reach the tables.
  EXPECT_NE(tables.at("stimuli.csv").find(run.result.labels.stimuli.at(0)), std::string::npos);
}

// A fit has no provenance until the program gives one; what it gives is
// written, in the JSON document and in the web report.
TEST_F(PublicWriters, WriteTheProvenanceAProgramGives) {
  std::vector<float> m(3 * 4 * 4);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) m[static_cast<size_t>((k * 4 + i) * 4 + j)] = static_cast<float>((i - j) * (i - j) + k * (i != j));
  FitRequest q;
  q.subjects = 3;
  q.stimuli = 4;
  q.matrices = m;
  q.max_dim = 2;
  Output fitted = fit(q);
  ASSERT_TRUE(fitted.ok()) << fitted.result.message;

  const std::string bare = json_document(fitted.result);
  EXPECT_EQ(bare.find("\"provenance\""), std::string::npos);
  EXPECT_EQ(html_page(fitted.result).find("class=\"provenance\""), std::string::npos);

  result::Provenance p;
  p.version = std::string(version());
  p.deck = "in memory";
  p.options = {{"dims", result::OptionValue(int64_t{2})}, {"source", result::OptionValue(std::string("my-tool"))}};
  fitted.result.provenance = p;
  const std::string json = json_document(fitted.result);
  EXPECT_NE(json.find("\"provenance\": {"), std::string::npos);
  EXPECT_NE(json.find("\"source\": \"my-tool\""), std::string::npos);
  EXPECT_NE(html_page(fitted.result).find("my-tool"), std::string::npos);

  // The files hold exactly the texts.
  write_json(fitted.result, (scratch_ / "r.json").string());
  write_html(fitted.result, (scratch_ / "r.html").string());
  EXPECT_EQ(slurp(scratch_ / "r.json"), json);
  EXPECT_EQ(slurp(scratch_ / "r.html"), html_page(fitted.result));
}

// A file that cannot be written and a folder that holds what a writer does
// not own: WriteError of kind Refusal naming it, and nothing touched.
TEST_F(PublicWriters, RefusalsAreWriteErrorsThatTouchNothing) {
  const Output run = run_deck(slurp(fs::path(TALVOREN_SOURCE_DIR) / "examples" / "drinks" / "deck.txt"));
  spit(scratch_ / "plain", "a file");
  fs::create_directories(scratch_ / "mine");
  spit(scratch_ / "mine" / "notes.txt", "keep me");
  spit(scratch_ / "mine" / "history.csv", "old");

  const auto refused = [](auto write, const std::string& names) {
    try {
      write();
      ADD_FAILURE() << "written: " << names;
    } catch (const WriteError& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Refusal);
      EXPECT_NE(std::string(e.what()).find(names), std::string::npos) << e.what();
    }
  };
  const std::string under_file = (scratch_ / "plain" / "r.json").string();
  refused([&] { write_json(run.result, under_file); }, "the JSON result \"" + under_file + "\"");
  refused([&] { write_html(run.result, (scratch_ / "plain" / "r.html").string()); }, "the web report");
  refused([&] { write_csv(run.result, (scratch_ / "mine").string()); }, "notes.txt");
  refused([&] { write_figures(run.result, (scratch_ / "mine").string()); }, "the figures folder");
  refused([&] { write_csv(run.result, (scratch_ / "plain").string()); }, "the CSV folder");
  EXPECT_EQ(slurp(scratch_ / "plain"), "a file");
  EXPECT_EQ(folder(scratch_ / "mine"), (std::map<std::string, std::string>{{"history.csv", "old"}, {"notes.txt", "keep me"}}));
}

}  // namespace
}  // namespace talvoren
