/*
 * Exercises whole-file replacement on a real directory: new contents go in through a WholeFile
 * that is committed or dropped, or through write_whole_file in one call, and the results are read
 * back from disk. Each test starts with an empty scratch folder and removes it afterwards.
 * Counting the folder's entries shows leftovers that comparing contents would miss.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <gtest/gtest.h>

#include "files/files.h"
#include "file_text.h"

namespace talvoren::files {
namespace {

namespace fs = std::filesystem;

class WholeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. Ids are reused, so a
    // folder left by an earlier run is cleared first; otherwise its files would upset the entry
    // counts.
    dir_ = fs::temp_directory_path() / ("whole-file-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The names in the folder, so that a temporary file left behind shows.
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  fs::path dir_;
};

TEST_F(WholeFileTest, ReplacesOnlyOnCommitAndLeavesNoTemporaryFile) {
  const fs::path p = dir_ / "r.json";
  std::ofstream(p) << "old";
  {
    // The inner scope ends the object's life before the entries are counted, so its destructor's
    // cleanup is covered too.
    WholeFile f(p.string(), "new contents");
    EXPECT_EQ(slurp(p), "old") << "the final name keeps its bytes until commit";
    f.commit();
  }
  EXPECT_EQ(slurp(p), "new contents");
  EXPECT_EQ(entries(), 1u);

  { WholeFile abandoned(p.string(), "never"); }
  EXPECT_EQ(slurp(p), "new contents") << "an uncommitted file changes nothing";
  EXPECT_EQ(entries(), 1u);
}

TEST_F(WholeFileTest, ASymbolicLinkStaysAndItsFileIsReplaced) {
  const fs::path target = dir_ / "target.csv", link = dir_ / "link.csv";
  std::ofstream(target) << "old";
  fs::create_symlink(target, link);
  write_whole_file(link.string(), "new");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(target), "new");
}

// A replaced file keeps the permissions it had (a private file stays
// private); a new one gets those of any new file of the user.
TEST_F(WholeFileTest, AReplacedFileKeepsItsPermissions) {
  const fs::path p = dir_ / "private.json";
  std::ofstream(p) << "old";
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  write_whole_file(p.string(), "new");
  EXPECT_EQ(slurp(p), "new");
  EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // The mode of a new file depends on the process umask, so it is pinned here: 0666 with 022
  // masked out gives 0644. The old mask is put back before the check, so that a failure cannot
  // leak it into later tests.
  const mode_t mask = ::umask(022);
  const fs::path fresh = dir_ / "fresh.json";
  write_whole_file(fresh.string(), "new");
  ::umask(mask);
  EXPECT_EQ(fs::status(fresh).permissions(), static_cast<fs::perms>(0644));
}

// A device is written in place: renaming over it would put a regular file
// where the device node was.
TEST_F(WholeFileTest, DevicesAreWrittenInPlaceNeverReplaced) {
  write_whole_file("/dev/null", "anything");
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // Not every system has /dev/full. Where it exists, opening it works and writing fails with
  // ENOSPC, which tests a failure after the open.
  if (::access("/dev/full", W_OK) == 0) {
    try {
      write_whole_file("/dev/full", "anything");
      ADD_FAILURE() << "writing /dev/full succeeded";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::no_space_on_device);
    }
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

TEST_F(WholeFileTest, FailuresNameTheStepAndLeaveNothing) {
  struct Case {
    fs::path path;
    std::errc code;
  } cases[] = {
      {dir_ / "missing" / "r.json", std::errc::no_such_file_or_directory},
      {dir_, std::errc::is_a_directory},
  };
  for (const Case& c : cases) {
    try {
      write_whole_file(c.path.string(), "x");
      ADD_FAILURE() << c.path;
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), c.code) << c.path;
    }
  }
  // Zero entries also shows that the absent parent folder was not created.
  EXPECT_EQ(entries(), 0u);
}

}  // namespace
}  // namespace talvoren::files
