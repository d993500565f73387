// The question tool's replace of a whole file, its host calls watched and
// made to fail one at a time.

#include "questions/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "files/system_call_faults.h"
#include "files/temp_dir.h"

namespace questions {
namespace {

using testing_files::TempDir;

// What the calls did, in order; and the one call to fail (by name) with errno.
std::vector<std::string> seen;
std::string failing;
int failWith = 0;

std::string NameOf(int fd) {
  char path[4096];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
  return n > 0 ? std::filesystem::path(std::string(path, static_cast<std::size_t>(n)))
                     .filename()
                     .string()
               : "?";
}

bool Fails(const std::string& call) {
  if (call != failing) return false;
  errno = failWith;
  return true;
}

// The host's calls, watched, and the one named made to fail.
void Watch(host::SystemCalls& t) {
  t.openat = [](int dir, const char* name, int flags, mode_t mode) {
    return Fails("open") ? -1 : ::openat(dir, name, flags, mode);
  };
  t.write = [](int fd, const void* buffer, size_t count) -> ssize_t {
    if (Fails("write")) return -1;
    // Half at a time, as a disk near full may take it.
    return ::write(fd, buffer, count > 1 ? count / 2 : count);
  };
  t.fsync = [](int fd) {
    seen.push_back("fsync " + NameOf(fd));
    return Fails("fsync") ? -1 : ::fsync(fd);
  };
  t.renameat = [](int fromDir, const char* from, int toDir, const char* to) {
    seen.push_back("rename");
    return Fails("rename") ? -1 : ::renameat(fromDir, from, toDir, to);
  };
}

class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    seen.clear();
    failing.clear();
    Watch(faults.table());
    dir.Put("out.dat", "old records");
    ASSERT_EQ(chmod((dir / "out.dat").c_str(), 0640), 0);
  }
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    return names;
  }
  TempDir dir;
  testing_files::SystemCallFaults faults;
};

// A power cut at any moment leaves the old file or the whole new one: the
// data reach the disk before the rename, the new entry after it.
TEST_F(ReplaceFile, DataThenRenameThenDirectoryReachTheDisk) {
  std::string error;
  ASSERT_TRUE(WriteWholeFile(dir / "out.dat", "new records", error)) << error;
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].rfind("fsync out.dat.tmp", 0), 0u) << seen[0];
  EXPECT_EQ(seen[1], "rename");
  EXPECT_EQ(seen[2], "fsync " + std::filesystem::path(dir.path()).filename().string());
  EXPECT_EQ(dir.Get("out.dat"), "new records");
  EXPECT_EQ(Listing(), std::vector<std::string>{"out.dat"});
  struct stat st {};
  ASSERT_EQ(stat((dir / "out.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // the sysop's protection stays
}

// Any failure before the rename keeps the old file and leaves nothing beside it.
TEST_F(ReplaceFile, FailureBeforeTheRenameKeepsTheOldFile) {
  struct Case {
    const char* call;
    int error;
    const char* said;
  } cases[] = {
      {"open", EACCES, "Permission denied"},
      {"write", ENOSPC, "No space left on device"},
      {"fsync", EIO, "Input/output error"},
      {"rename", EXDEV, "Invalid cross-device link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    failing = c.call;
    failWith = c.error;
    std::string error;
    EXPECT_FALSE(WriteWholeFile(dir / "out.dat", "new records", error));
    EXPECT_EQ(error, c.said);
    EXPECT_EQ(dir.Get("out.dat"), "old records");
    EXPECT_EQ(Listing(), std::vector<std::string>{"out.dat"});
  }
}

// Once renamed the new file is there, but a directory that did not reach the
// disk may lose it in a power cut: that is said, not passed over.
TEST_F(ReplaceFile, DirectoryThatDidNotReachTheDiskIsReported) {
  faults.table().fsync = [](int fd) {
    if (std::filesystem::is_directory("/proc/self/fd/" + std::to_string(fd))) {
      errno = EIO;
      return -1;
    }
    return ::fsync(fd);
  };
  std::string error;
  EXPECT_FALSE(WriteWholeFile(dir / "out.dat", "new records", error));
  EXPECT_EQ(error,
            "the new file is in place, but its directory did not reach the disk: "
            "Input/output error");
  EXPECT_EQ(dir.Get("out.dat"), "new records");
}

}  // namespace
}  // namespace questions
