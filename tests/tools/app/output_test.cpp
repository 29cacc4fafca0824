/*
 * Checks OutputFile, which prepares an output target before any data is written and makes the
 * result visible only on commit, and same_file, which tells whether two spellings name one file.
 * Each OutputFileTest works in its own temporary directory, wiped at both ends, so listing() shows
 * exactly what a test left behind. Ordinary targets get a hidden temporary file that only commit
 * turns into the target. Files with other links or another owner are written in place, and FIFOs,
 * devices and the process's own streams are written directly. Refusals come as a ToolError before
 * anything is written.
 */
#include "app/output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/errors.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace zolcorr {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name joins the run's random seed and the test's name, so that tests and
    // repeated runs do not share a directory.
    dir_ =
        fs::temp_directory_path() /
        ("zolcorr_output_test_" +
         std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything that an interrupted earlier run left under the same name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string contents(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  // The FIFO case's reader thread. That case's check must join it, because a std::thread destroyed
  // while still joinable calls std::terminate.
  std::thread reader_;
};

TEST_F(OutputFileTest, NothingAppearsBeforeCommitAndNothingStaysAfter) {
  {
    OutputFile report(path("out.json"));
    OutputFile plot(path("plot.svg"));
    // Prepared before any data: only the hidden temporary files exist.
    EXPECT_EQ(listing().size(), 2u);
    for (const std::string& name : listing()) EXPECT_EQ(name[0], '.');
    std::fputs("{}\n", report.stream());
    report.commit();
    EXPECT_EQ(contents(path("out.json")), "{}\n");
    // A prepared output that is never committed leaves nothing behind.
  }
  // Leaving the scope destroys the uncommitted plot, and its temporary file goes with it, so only
  // the committed report remains.
  EXPECT_EQ(listing(), std::vector<std::string>{"out.json"});
}

TEST_F(OutputFileTest, AnAbandonedOutputLeavesTheOldFileAsItWas) {
  std::ofstream(path("out.json")) << "old";
  {
    OutputFile out(path("out.json"));
    std::fputs("new", out.stream());
  }
  EXPECT_EQ(listing(), std::vector<std::string>{"out.json"});
  // The output was destroyed without commit, so the old contents are still there.
  EXPECT_EQ(contents(path("out.json")), "old");
}

TEST_F(OutputFileTest, UnwritablePathsFailBeforeAnythingIsWritten) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {path("no/such/dir/out.json"), "cannot write"},
      {dir_.string(), "it is a directory"},
      {"", "the file name is empty"},
  };
  // Each target must throw from the constructor with kExitCantCreate. The final listing check then
  // shows that no refused target left a temporary file.
  for (const auto& [target, why] : cases) {
    SCOPED_TRACE(target);
    try {
      OutputFile out(target);
      ADD_FAILURE() << "no error";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.status(), kExitCantCreate);
      EXPECT_THAT(e.what(), HasSubstr(why));
    }
  }
  EXPECT_TRUE(listing().empty());
}

#if defined(_WIN32)

// NUL counts as the device even with an extension or inside a directory path. It is written
// directly and leaves no file in the directory.
TEST_F(OutputFileTest, DeviceNamesAreWrittenThrough) {
  for (const std::string& name :
       {std::string("NUL"), std::string("nul.txt"), path("NUL")}) {
    SCOPED_TRACE(name);
    OutputFile out(name);
    EXPECT_EQ(out.kind(), OutputFile::Kind::direct);
    std::fputs("gone", out.stream());
    out.commit();
    EXPECT_TRUE(listing().empty());
  }
  // CON is the console: checked by name, never opened here.
  EXPECT_EQ(OutputFile("CON").kind(), OutputFile::Kind::direct);
}

#else

// The kinds of target and what writing must leave of each.
TEST_F(OutputFileTest, WhatThePathNamesIsKept) {
  struct Case {
    const char* what;
    std::function<std::string()> make;  // returns the path to write to
    OutputFile::Kind kind;
    std::function<void()> check;
  };
  // The mode case shows that a replaced file keeps the old permission bits, 0640. In the link
  // cases the link stays a link and its target gets the text. Two hard links force in-place
  // writing so that both names see "result\n", and the longer old content shows the file is
  // truncated.
  const std::vector<Case> cases = {
      {"a new file", [&] { return path("new.txt"); }, OutputFile::Kind::replace,
       [&] { EXPECT_EQ(contents(path("new.txt")), "result\n"); }},
      {"a file whose mode is kept",
       [&] {
         std::ofstream(path("mode.txt")) << "old";
         chmod(path("mode.txt").c_str(), 0640);
         return path("mode.txt");
       },
       OutputFile::Kind::replace,
       [&] {
         struct stat info;
         ASSERT_EQ(stat(path("mode.txt").c_str(), &info), 0);
         EXPECT_EQ(info.st_mode & 0777, 0640u);
         EXPECT_EQ(contents(path("mode.txt")), "result\n");
       }},
      {"a symbolic link, followed to its target",
       [&] {
         std::ofstream(path("target.txt")) << "old";
         fs::create_symlink("target.txt", path("link.txt"));
         return path("link.txt");
       },
       OutputFile::Kind::replace,
       [&] {
         EXPECT_TRUE(fs::is_symlink(path("link.txt")));
         EXPECT_EQ(contents(path("target.txt")), "result\n");
       }},
      {"a dangling link, which makes its target",
       [&] {
         fs::create_symlink("made.txt", path("dangling.txt"));
         return path("dangling.txt");
       },
       OutputFile::Kind::replace,
       [&] {
         EXPECT_TRUE(fs::is_symlink(path("dangling.txt")));
         EXPECT_EQ(contents(path("made.txt")), "result\n");
       }},
      {"a file with two links, written in place",
       [&] {
         std::ofstream(path("one.txt")) << "a much longer old content";
         fs::create_hard_link(path("one.txt"), path("two.txt"));
         return path("one.txt");
       },
       OutputFile::Kind::in_place,
       [&] {
         EXPECT_EQ(fs::hard_link_count(path("one.txt")), 2u);
         EXPECT_EQ(contents(path("two.txt")), "result\n");
       }},
      {"a FIFO, written through",
       [&] {
         EXPECT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
         // A reader that drains the FIFO into a file.
         reader_ = std::thread([this] {
           std::ifstream in(path("fifo"), std::ios::binary);
           std::ofstream(path("drained.txt"), std::ios::binary) << in.rdbuf();
         });
         return path("fifo");
       },
       OutputFile::Kind::direct,
       [&] {
         reader_.join();
         EXPECT_TRUE(fs::is_fifo(path("fifo")));
         EXPECT_EQ(contents(path("drained.txt")), "result\n");
       }},
      {"a character device, written through",
       [&] { return std::string("/dev/null"); }, OutputFile::Kind::direct,
       [&] { EXPECT_TRUE(fs::is_character_file("/dev/null")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = c.make();
    {
      OutputFile out(target);
      EXPECT_EQ(out.kind(), c.kind);
      std::fputs("result\n", out.stream());
      out.commit();
    }
    c.check();
    // A name starting with '.' here would be a temporary file left behind by the case just run.
    for (const std::string& name : listing()) {
      EXPECT_NE(name[0], '.') << "a temporary file stayed: " << name;
    }
  }
}

TEST_F(OutputFileTest, StandardStreamsByNameAreTheProcessesOwn) {
  // /dev/stdout names descriptor 1, which may be a file opened for
  // appending: it is written through, never replaced.
  EXPECT_EQ(OutputFile("/dev/stdout").kind(), OutputFile::Kind::direct);
  // /dev/stdin likewise, or refused at once when descriptor 0 is open for
  // reading only; never replaced by a file made in /dev, even when standard
  // input is a regular file.
  try {
    EXPECT_EQ(OutputFile("/dev/stdin").kind(), OutputFile::Kind::direct);
  } catch (const ToolError& e) {
    EXPECT_THAT(e.what(), HasSubstr("descriptor 0 is open for reading only"));
  }
  // A closed descriptor is found before anything is written.
  const int spare = dup(1);
  ASSERT_GE(spare, 0);
  close(spare);
  const std::string closed = "/dev/fd/" + std::to_string(spare);
  try {
    OutputFile out(closed);
    ADD_FAILURE() << "no error";
  } catch (const ToolError& e) {
    EXPECT_THAT(e.what(), HasSubstr("is not open"));
  }
}

// Writes `text` to `path` through an OutputFile and commits it.
void write_through(const std::string& path, const std::string& text) {
  OutputFile out(path);
  std::fputs(text.c_str(), out.stream());
  out.commit();
}

TEST_F(OutputFileTest, ATemporaryNameIsNeverAPlantedLink) {
  // Whatever links are planted in the directory, the temporary file is a
  // new file of its own and the victim is untouched.
  std::ofstream(path("victim.txt")) << "precious";
  // Plants links named .out.txt.0.tmp to .out.txt.19.tmp, all pointing at victim.txt. If any
  // temporary name were opened through one of them, victim.txt would change.
  for (int i = 0; i < 20; ++i) {
    fs::create_symlink(
        path("victim.txt"),
        path((".out.txt." + std::to_string(i) + ".tmp").c_str()));
  }
  write_through(path("out.txt"), "result\n");
  EXPECT_EQ(contents(path("victim.txt")), "precious");
  EXPECT_EQ(contents(path("out.txt")), "result\n");
}

TEST_F(OutputFileTest, AnotherUsersFileKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  std::ofstream(path("theirs.txt")) << "old";
  // Gives the file to another user and group. In-place writing must keep that owner, which a new
  // file created by root would not have.
  ASSERT_EQ(chown(path("theirs.txt").c_str(), 65534, 65534), 0);
  {
    OutputFile out(path("theirs.txt"));
    EXPECT_EQ(out.kind(), OutputFile::Kind::in_place);
    std::fputs("result\n", out.stream());
    out.commit();
  }
  struct stat info;
  ASSERT_EQ(stat(path("theirs.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  EXPECT_EQ(contents(path("theirs.txt")), "result\n");
  EXPECT_EQ(listing(), std::vector<std::string>{"theirs.txt"});
}

// Refused for root too, who could write it: its mode says it is kept.
TEST_F(OutputFileTest, ARefusedFileIsNotReplaced) {
  std::ofstream(path("read-only.txt")) << "keep";
  chmod(path("read-only.txt").c_str(), 0444);
  // The 0444 mode alone makes the constructor throw, even when the process could write the file.
  EXPECT_THROW(OutputFile(path("read-only.txt")), ToolError);
  EXPECT_EQ(contents(path("read-only.txt")), "keep");
}

TEST_F(OutputFileTest, ATemporaryFileIsRemovedWhenASignalEndsTheRun) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    // The child prepares an output and raises the signal. The parent requires that the child died
    // of that very signal rather than reaching _exit, and that no temporary file is left, so
    // OutputFile's cleanup must run without swallowing the signal.
    pid_t child = fork();
    if (child == 0) {
      OutputFile out(path("out.txt"));
      std::fputs("partial", out.stream());
      raise(signal_number);
      _exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_TRUE(listing().empty()) << listing()[0];
  }
}

#endif

// Paths are compared after resolving ".", ".." and the working directory, even for files that do
// not exist yet. Existing files also match through hard and symbolic links.
TEST(SameFile, SpellingsAndLinksOfOneFile) {
  const fs::path dir = fs::temp_directory_path() / "zolcorr_same_file_test";
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "a.txt") << "a";
  const std::string a = (dir / "a.txt").string();
  EXPECT_TRUE(same_file(a, a));
  EXPECT_TRUE(same_file(a, (dir / "sub" / ".." / "a.txt").string()));
  EXPECT_FALSE(same_file(a, (dir / "b.txt").string()));
  // Neither exists yet: the same path is still the same file.
  EXPECT_TRUE(same_file((dir / "new.svg").string(),
                        (dir / "sub" / ".." / "new.svg").string()));
  EXPECT_FALSE(same_file((dir / "new.svg").string(),
                         (dir / "sub" / "new.svg").string()));
  // Relative and absolute spellings of a new file.
  const fs::path was = fs::current_path();
  // The relative spellings are resolved against the working directory, so it is set to dir here
  // and restored before the link checks.
  fs::current_path(dir);
  EXPECT_TRUE(same_file("new.svg", "./new.svg"));
  EXPECT_TRUE(same_file("new.svg", (dir / "new.svg").string()));
  EXPECT_TRUE(same_file("sub/../new.svg", "new.svg"));
  EXPECT_FALSE(same_file("new.svg", "sub/new.svg"));
  fs::current_path(was);
#if !defined(_WIN32)
  fs::create_hard_link(dir / "a.txt", dir / "hard.txt");
  fs::create_symlink("a.txt", dir / "soft.txt");
  EXPECT_TRUE(same_file(a, (dir / "hard.txt").string()));
  EXPECT_TRUE(same_file(a, (dir / "soft.txt").string()));
#endif
  // Removes the shared directory, whose fixed name would otherwise be reused by the next run.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zolcorr
