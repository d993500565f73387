// The rule for following links when writing, as a spool, a log or a
// bulletin uses it: which links lead on and which are refused, with why.

#include "host/link_rule.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "files/ordinary_user.h"
#include "files/temp_dir.h"

namespace host {
namespace {

using testing_files::OrdinaryUser;
using testing_files::TempDir;

// As root the process writes as nobody (the door's user here) and gives
// links and directories their owners; another user is one of its own.
constexpr uid_t Door = OrdinaryUser::Nobody, Other = 65531, Root = 0;

struct Case {
  const char* what;
  uid_t linkOwner, dirOwner;
  mode_t dirMode;
  const char* refused;  // null: followed
};

TEST(LinkRule, OnlyTheSysopsLinksAreFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "links of other users need root to make";
  const Case cases[] = {
      {"the door's link in its own directory", Door, Door, 0755, nullptr},
      {"root's link in root's directory", Root, Root, 0755, nullptr},
      {"root's link in the door's directory", Root, Door, 0700, nullptr},
      {"another user's link", Other, Door, 0755, "a symbolic link of another user"},
      {"a group-writable directory", Door, Door, 0775, "a directory others may write"},
      {"a directory anyone may write", Door, Door, 0777, "a directory others may write"},
      {"a sticky directory anyone may write", Door, Door, 01777, "a directory others may write"},
      {"another user's directory", Door, Other, 0755, "a directory of another user"},
  };
  TempDir outside;
  ASSERT_EQ(chmod(outside.path().c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    outside.Put("target", "kept\n");
    ASSERT_EQ(chmod((outside / "target").c_str(), 0666), 0);
    const std::string link = dir / "spool";
    ASSERT_EQ(symlink((outside / "target").c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    ASSERT_EQ(chown(dir.path().c_str(), c.dirOwner, c.dirOwner), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), c.dirMode), 0);
    const char* reason = nullptr;
    char met[PATH_MAX] = "";
    int fd;
    {
      OrdinaryUser user;
      ASSERT_TRUE(user.Ok());
      fd = OpenForWriting(link.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600, reason, met);
    }
    if (c.refused == nullptr) {
      ASSERT_GE(fd, 0) << (reason ? reason : std::strerror(errno));
      ASSERT_EQ(write(fd, "new\n", 4), 4);
      close(fd);
      EXPECT_EQ(outside.Get("target"), "kept\nnew\n");
    } else {
      EXPECT_EQ(fd, -1);
      ASSERT_NE(reason, nullptr);
      EXPECT_NE(std::string(reason).find(c.refused), std::string::npos) << reason;
      EXPECT_NE(std::string(reason).find("not followed"), std::string::npos) << reason;
      EXPECT_EQ(std::string(met), link);
      EXPECT_EQ(outside.Get("target"), "kept\n");
    }
  }
}

// Each link on the way is held to the rule: the sysop's link to a link
// someone else planted leads nowhere, and the refusal names the planted one.
TEST(LinkRule, EveryLinkOnTheWayCounts) {
  if (geteuid() != 0) GTEST_SKIP() << "links of other users need root to make";
  TempDir outside, shared, node;
  outside.Put("target", "kept\n");
  for (const std::string& d : {outside.path(), node.path()}) {
    ASSERT_EQ(chown(d.c_str(), Door, Door), 0);
    ASSERT_EQ(chmod(d.c_str(), 0755), 0);
  }
  ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
  ASSERT_EQ(symlink((outside / "target").c_str(), (shared / "planted").c_str()), 0);
  ASSERT_EQ(lchown((shared / "planted").c_str(), Other, Other), 0);
  ASSERT_EQ(symlink((shared / "planted").c_str(), (node / "log").c_str()), 0);
  ASSERT_EQ(lchown((node / "log").c_str(), Door, Door), 0);
  OrdinaryUser user;
  ASSERT_TRUE(user.Ok());
  char met[PATH_MAX] = "";
  const char* reason = UntrustedLink((node / "log").c_str(), met);
  ASSERT_NE(reason, nullptr);
  EXPECT_EQ(std::string(met), shared / "planted");
  // What is no link, or not there yet, is the open's to judge.
  EXPECT_EQ(UntrustedLink((outside / "target").c_str(), met), nullptr);
  EXPECT_EQ(UntrustedLink((node / "missing").c_str(), met), nullptr);
}

}  // namespace
}  // namespace host
