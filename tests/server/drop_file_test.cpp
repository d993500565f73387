// The drop file the server writes for each visit.

#include "server/drop_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/version.h"
#include "files/temp_dir.h"

namespace server {
namespace {

TEST(ServerDropFile, ElevenLinesOfDoor32) {
  DropFileFields f;
  f.node = 3;
  f.socketFd = 3;
  f.minutes = 45;
  f.name = "Jos\x82 Caller";
  EXPECT_EQ(Door32Text(f),
            std::string("2\r\n3\r\n115200\r\nthkestrv-server ") + common::ProjectVersion +
                "\r\n1\r\nJos\x82 Caller\r\nJos\x82 Caller\r\n10\r\n45\r\n1\r\n3\r\n");
}

// Written whole over an old one, with no temporary file left behind.
TEST(ServerDropFile, ReplacesTheOldOneWhole) {
  testing_files::TempDir dir;
  dir.Put(DropFileName, "an old visit's file, longer than the new one will be, with a name\r\n");
  int dirFd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dirFd, 0);
  std::string error;
  ASSERT_TRUE(WriteDropFile(dirFd, "2\r\n3\r\n", error)) << error;
  close(dirFd);
  EXPECT_EQ(dir.Get(DropFileName), "2\r\n3\r\n");
  int entries = 0;
  DIR* d = opendir(dir.path().c_str());
  while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
  closedir(d);
  EXPECT_EQ(entries, 1);
}

TEST(ServerDropFile, SaysWhyItCannotWrite) {
  testing_files::TempDir dir;
  int dirFd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dirFd, 0);
  // A directory where the file should go cannot be replaced by a rename.
  ASSERT_EQ(mkdirat(dirFd, DropFileName, 0700), 0);
  std::string error;
  EXPECT_FALSE(WriteDropFile(dirFd, "2\r\n", error));
  EXPECT_NE(error.find("cannot rename door32.sys.new to door32.sys"), std::string::npos) << error;
  close(dirFd);
  EXPECT_FALSE(dir.Has("door32.sys.new"));
}

}  // namespace
}  // namespace server
