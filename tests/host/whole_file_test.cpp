// A file replaced whole through a temporary of its own: what stands under
// the temporary's name is never written through, only our own file is
// renamed, and a link in the target's place is replaced, not followed.

#include "host/whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "files/temp_dir.h"

namespace host {
namespace {

using testing_files::TempDir;

class WholeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    outside.Put("target", "kept\n");
    dirFd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
  }
  void TearDown() override { close(dirFd); }
  bool IsLink(const std::string& path) const {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }

  TempDir dir, outside;
  int dirFd = -1;
};

// Whatever was planted under the temporary's name goes, and its target stays.
TEST_F(WholeFile, WhatStandsUnderTheTemporaryIsRemovedNotWritten) {
  const struct {
    const char* what;
    void (*plant)(const TempDir& dir, const TempDir& outside);
  } cases[] = {
      {"a link to a file elsewhere",
       [](const TempDir& d, const TempDir& o) {
         ASSERT_EQ(symlink((o / "target").c_str(), (d / "table.tmp").c_str()), 0);
       }},
      {"a link to where nothing is yet",
       [](const TempDir& d, const TempDir& o) {
         ASSERT_EQ(symlink((o / "new").c_str(), (d / "table.tmp").c_str()), 0);
       }},
      {"a hard link to a file elsewhere",
       [](const TempDir& d, const TempDir& o) {
         ASSERT_EQ(link((o / "target").c_str(), (d / "table.tmp").c_str()), 0);
       }},
      {"a temporary left by a process that died",
       [](const TempDir& d, const TempDir&) { d.Put("table.tmp", "half a ta"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant(dir, outside);
    FileFailure failure;
    ASSERT_TRUE(WriteWholeFile(dirFd, "table", "table.tmp", "the new table\n", true, 0644, failure))
        << StepName(failure.step) << ": " << std::strerror(failure.error);
    EXPECT_EQ(dir.Get("table"), "the new table\n");
    EXPECT_FALSE(dir.Has("table.tmp"));
    EXPECT_EQ(outside.Get("target"), "kept\n");
    EXPECT_FALSE(outside.Has("new"));
  }
}

// A link standing where the file goes is replaced by the file; what it
// pointed at is not touched.
TEST_F(WholeFile, LinkInTheTargetsPlaceIsReplaced) {
  ASSERT_EQ(symlink((outside / "target").c_str(), (dir / "table").c_str()), 0);
  FileFailure failure;
  ASSERT_TRUE(WriteWholeFile(dirFd, "table", "table.tmp", "the new table\n", true, 0644, failure));
  EXPECT_FALSE(IsLink(dir / "table"));
  EXPECT_EQ(dir.Get("table"), "the new table\n");
  EXPECT_EQ(outside.Get("target"), "kept\n");
}

// Another file put under the temporary's name after it was made is not
// ours to move: nothing is renamed, and the target stays.
TEST_F(WholeFile, OnlyOurOwnFileIsRenamed) {
  dir.Put("table", "old\n");
  const int fd = CreateTemporary(dirFd, "table.tmp", 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "ours\n", 5), 5);
  dir.Put("swapped", "theirs\n");
  ASSERT_EQ(rename((dir / "swapped").c_str(), (dir / "table.tmp").c_str()), 0);
  FileFailure failure;
  EXPECT_FALSE(PutInPlace(dirFd, fd, "table.tmp", "table", true, failure));
  close(fd);
  EXPECT_EQ(failure.step, FileFailure::Step::Check);
  ASSERT_NE(failure.reason, nullptr);
  EXPECT_EQ(dir.Get("table"), "old\n");
  EXPECT_EQ(dir.Get("table.tmp"), "theirs\n");
}

// A name ending in XXXXXX is made unique and never removes what is there.
TEST_F(WholeFile, UniqueTemporaryLeavesOtherFilesAlone) {
  dir.Put("table.tmpXXXXXX", "someone's own file\n");
  FileFailure failure;
  ASSERT_TRUE(
      WriteWholeFile((dir / "table").c_str(), "table.tmpXXXXXX", "new\n", true, 0644, failure));
  EXPECT_EQ(dir.Get("table"), "new\n");
  EXPECT_EQ(dir.Get("table.tmpXXXXXX"), "someone's own file\n");
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    entries += !e.is_directory();
  EXPECT_EQ(entries, 2);
}

}  // namespace
}  // namespace host
