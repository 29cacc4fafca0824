/*
 * Tests PendingFiles, which writes each added file under a temporary name and moves it to its
 * final path only on commit. If the object goes out of scope without a commit, no added file is
 * left behind, and an existing file at the target keeps its old bytes. A failed add throws
 * ToolError with kExitCantCreate, and the files added before it are abandoned too. The fixture
 * gives each test its own empty directory. listing and contents let a test check which names exist
 * and what bytes a file holds.
 */
#include "output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "errors.h"

namespace zolcorr {
namespace {

namespace fs = std::filesystem;

class PendingFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name joins the run's random seed and the test's name, so each test in a run gets its own
    // directory.
    dir_ =
        fs::temp_directory_path() /
        ("zolcorr_output_test_" +
         std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run with the same seed and test name, so listing starts
    // empty.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  // Sorted, so comparing with an expected vector does not depend on the order the directory
  // iterator yields names.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string contents(const std::string& p) {
    // Binary mode reads the bytes as stored, so the "\r\n" written in CommitReplacesAnExistingFile
    // is compared unchanged.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

TEST_F(PendingFilesTest, NothingAppearsBeforeCommit) {
  {
    PendingFiles files;
    files.add(path("out.json"), "{}\n");
    files.add(path("plot.svg"), "<svg/>\n");
    // Only the temporary files exist, under other names.
    for (const std::string& name : listing()) {
      EXPECT_NE(name, "out.json");
      EXPECT_NE(name, "plot.svg");
    }
    // Two adds give two temporaries, so the bytes are already on disk, just not under the final
    // names.
    EXPECT_EQ(listing().size(), 2u);
    files.commit();
    EXPECT_EQ(listing(), (std::vector<std::string>{"out.json", "plot.svg"}));
  }
  EXPECT_EQ(contents(path("out.json")), "{}\n");
  EXPECT_EQ(contents(path("plot.svg")), "<svg/>\n");
}

TEST_F(PendingFilesTest, AbandonedFilesLeaveNothingBehind) {
  {
    std::ofstream(path("out.json")) << "old";
    PendingFiles files;
    files.add(path("out.json"), "new");
  }
  // Leaving the scope without commit removed the temporary, and the older "old" file stayed as it
  // was.
  EXPECT_EQ(listing(), std::vector<std::string>{"out.json"});
  EXPECT_EQ(contents(path("out.json")), "old");
}

TEST_F(PendingFilesTest, CommitReplacesAnExistingFile) {
  // The old content is longer than the new one, so leftover trailing bytes would show if the file
  // were overwritten in place rather than replaced.
  std::ofstream(path("out.json")) << "a much longer old content";
  PendingFiles files;
  files.add(path("out.json"), "new\r\n");
  files.commit();
  EXPECT_EQ(contents(path("out.json")), "new\r\n");
}

TEST_F(PendingFilesTest, UnwritablePathIsAnOutputError) {
  {
    PendingFiles files;
    files.add(path("good.txt"), "fine");
    try {
      // The intermediate directories do not exist, so this add fails while good.txt is still
      // pending.
      files.add(path("no/such/dir/out.json"), "{}");
      ADD_FAILURE() << "no error";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.status(), kExitCantCreate);
      EXPECT_NE(
          std::string(e.what()).find("no/such/dir/out.json: cannot write"),
          std::string::npos)
          << e.what();
    }
  }
  // The run stops there: the file written before is abandoned too.
  EXPECT_TRUE(listing().empty());
}

}  // namespace
}  // namespace zolcorr
