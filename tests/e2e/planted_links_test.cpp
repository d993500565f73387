// Symbolic links planted among a node's files, played through by the built
// door with a top-ten entry: the temporaries, the two bulletins, the visit
// log and the lock file, each a link to a file outside the node that the
// door's user could write. A link is followed only where it is the sysop's:
// the door's own in a directory nobody else may write. Anywhere else the
// link's target stays as it was, the file is refused with one line that
// names it and says why, and the visit goes on.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2e/scripted_game.h"

namespace e2e {
namespace {

// The door's user, and another one, as root makes them (links are given
// their owner with lchown).
constexpr uid_t DoorUser = 65532, OtherUser = 65531;
const std::string Precious = "precious, and not the door's to write\r\n";

struct Planted {
  const char* kind;
  const char* name;             // in the node directory
  bool followedWritesTarget;    // a followed link changes its target
  bool refusalCostsTheScore;    // a refused link keeps the score out of the table
  bool refusedEvenWhenTrusted;  // a temporary is never written through
};

struct Placement {
  const char* what;
  uid_t linkOwner;
  mode_t directoryMode;
  bool trusted;
};

TEST(PlantedLinks, AreFollowedOnlyWhereTheyAreTheSysops) {
  if (geteuid() != 0) GTEST_SKIP() << "links of another user need root to make";
  const Planted kinds[] = {
      {"temporary", "THKESTRV.$$T", false, false, true},
      {"colour temporary", "THKESTRV.$$C", false, false, true},
      {"bulletin", "THKESTRV.TOP", true, true, false},
      {"colour bulletin", "THKESTRV.CLR", true, false, false},
      {"visit log", "visits.log", true, false, false},
      {"lock", "THKESTRV.LCK", false, true, false},
  };
  const Placement placements[] = {
      {"the door's own link, a directory only it may write", DoorUser, 0755, true},
      {"the door's own link, a group-writable directory", DoorUser, 0775, false},
      {"the door's own link, a directory anyone may write", DoorUser, 01777, false},
      {"another user's link, a directory only the door may write", OtherUser, 0755, false},
      {"another user's link, a group-writable directory", OtherUser, 0775, false},
  };
  ScratchDir outside;
  ASSERT_EQ(chmod(outside.Path().c_str(), 0755), 0);  // the door's user may reach the target
  const std::string target = outside.File("target");
  for (const Planted& kind : kinds) {
    for (const Placement& place : placements) {
      SCOPED_TRACE(std::string(kind.kind) + ": " + place.what);
      outside.Write("target",
                    kind.name == std::string("THKESTRV.TOP") ? SweepOldTable() : Precious);
      const std::string before = outside.Read("target");
      ASSERT_EQ(chmod(target.c_str(), 0666), 0);
      GameHost host;
      host.ordinaryUser = true;
      host.ordinaryUid = DoorUser;
      host.patience = Millis(30000);
      std::string dir;
      host.prepare = [&](const std::string& node) {
        dir = node;
        const std::string link = node + "/" + kind.name;
        unlink(link.c_str());
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), place.linkOwner, place.linkOwner), 0);
        ASSERT_EQ(chmod(node.c_str(), place.directoryMode), 0);
      };
      host.env = {{"THKESTRV_LOG", "visits.log"}};
      std::string after;
      bool linkLeft = false;
      host.inspect = [&](const std::string&) {
        after = outside.Read("target");
        struct stat st {};
        linkLeft = lstat((dir + "/" + kind.name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
      };
      const GameResult game = PlayScriptedGame(Fault{}, host);
      ASSERT_TRUE(game.failure.empty()) << game.failure;
      EXPECT_EQ(game.code, 0) << game.stderrText;
      const bool followed = place.trusted && !kind.refusedEvenWhenTrusted;
      if (followed && kind.followedWritesTarget) {
        EXPECT_NE(after, before);
      } else {
        EXPECT_EQ(after, before);
      }
      const bool scoreSaved = followed || !kind.refusalCostsTheScore;
      const std::string table = kind.name == std::string("THKESTRV.TOP") ? after : game.table;
      EXPECT_EQ(table.find(".SWEEPER..") != std::string::npos, scoreSaved) << table;
      EXPECT_FALSE(game.leftovers);
      if (kind.refusedEvenWhenTrusted) {
        EXPECT_FALSE(linkLeft) << "a link under a temporary's name is removed";
      } else if (!followed) {
        EXPECT_NE(game.stderrText.find(kind.name), std::string::npos) << game.stderrText;
        EXPECT_NE(game.stderrText.find("not followed"), std::string::npos) << game.stderrText;
        EXPECT_TRUE(linkLeft);
      } else {
        EXPECT_EQ(game.stderrText.find("not followed"), std::string::npos) << game.stderrText;
      }
    }
  }
}

}  // namespace
}  // namespace e2e
