// The door under the host's limits: few processes (no thread to be had), few
// descriptors, a small address space, a file-size limit while the top ten is
// written, and no temporary directory. Whatever the limit, the door ends
// with 0 or with 1 and a line that says why, never by a signal or a hang,
// and the top ten is as it was or whole and new.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "e2e/scripted_game.h"

// The sanitizers' own machinery needs descriptors and address space: under
// their limits it reports faults of its own making (an "invalid vptr" it
// could not check for want of a descriptor).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define THKESTRV_SANITIZED 1
#endif

namespace e2e {
namespace {

// What every limited game must come to.
void ExpectSoundEnd(const GameResult& r) {
  ASSERT_TRUE(r.failure.empty()) << r.failure;
  ASSERT_TRUE(r.code.has_value()) << "the door did not end";
  EXPECT_TRUE(*r.code == 0 || *r.code == 1) << "exit " << *r.code << "\n" << r.stderrText;
  if (*r.code == 1) {
    EXPECT_NE(r.stderrText.find("thkestrv: "), std::string::npos) << "no line said why";
  }
  EXPECT_TRUE(r.TableWhole()) << r.table;
}

// A low limit on processes: the door's threads count against it from the
// first (the door's own process is one). Each step lets one more thread
// start, so the refusal comes at each place in turn, before and after the
// caller is on the line. The limit counts every process and thread of the
// user, so the door runs as a user no account has and no other test runs
// as: as nobody, doors of tests running beside it used the limit up.
TEST(HostLimits, FewProcessesGiveOneLineAndExitOne) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the door as a user of its own";
  constexpr uid_t UserOfItsOwn = 65533;
  bool refused = false, played = false;
  for (rlim_t processes = 1; processes <= 12; ++processes) {
    SCOPED_TRACE(::testing::Message() << "RLIMIT_NPROC " << processes);
    GameHost host;
    host.ordinaryUser = true;
    host.ordinaryUid = UserOfItsOwn;
    host.limits = {{RLIMIT_NPROC, processes}};
    const GameResult r = PlayScriptedGame({}, host);
    ExpectSoundEnd(r);
    if (r.code == 1) {
      refused = true;
      EXPECT_NE(r.stderrText.find("thread"), std::string::npos) << r.stderrText;
      EXPECT_EQ(r.table, SweepOldTable());
    }
    played = played || (r.code == 0 && r.table != SweepOldTable());
  }
  EXPECT_TRUE(refused) << "no limit refused a thread";
  EXPECT_TRUE(played) << "no limit let the game be played";
}

// The sanitizers need descriptors and address space of their own: those two
// limits are tried only in a build without them.
#if !THKESTRV_SANITIZED
// Few descriptors, one more each time: the machine's own pipes and sockets
// run out first, then the files. With no pipe to wake a line's thread the
// line once waited on its caller for ever.
TEST(HostLimits, FewDescriptorsGiveASoundEnd) {
  for (rlim_t descriptors = 6; descriptors <= 32; ++descriptors) {
    SCOPED_TRACE(::testing::Message() << "RLIMIT_NOFILE " << descriptors);
    GameHost host;
    host.limits = {{RLIMIT_NOFILE, descriptors}};
    ExpectSoundEnd(PlayScriptedGame({}, host));
  }
}
#endif  // !THKESTRV_SANITIZED

// A file-size limit below the table's size: the new table cannot be written
// (and neither can most of the console's record), the old one stays, and no
// temporary file is left. Without the handled SIGXFSZ the door died of it.
TEST(HostLimits, FileSizeLimitKeepsTheOldTable) {
  GameHost host;
  host.limits = {{RLIMIT_FSIZE, 300}};
  const GameResult r = PlayScriptedGame({}, host);
  ExpectSoundEnd(r);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.table, SweepOldTable());
  EXPECT_FALSE(r.leftovers);
}

#if !THKESTRV_SANITIZED
// A small address space: the door starts or says it cannot, whatever the size.
TEST(HostLimits, SmallAddressSpaceGivesASoundEnd) {
  for (rlim_t megabytes : {24, 32, 48, 64, 96, 128, 256}) {
    SCOPED_TRACE(::testing::Message() << "RLIMIT_AS " << megabytes << " MiB");
    GameHost host;
    host.limits = {{RLIMIT_AS, megabytes << 20}};
    const GameResult r = PlayScriptedGame({}, host);
    // 127: the host could not even load the program; that is not the door's.
    if (r.code == 127) continue;
    ExpectSoundEnd(r);
  }
}
#endif  // !THKESTRV_SANITIZED

// The door needs no temporary directory: one it cannot write changes nothing.
TEST(HostLimits, NoTemporaryDirectoryChangesNothing) {
  GameHost host;
  host.ordinaryUser = true;
  host.env = {{"TMPDIR", "/proc/no-such-dir"}, {"XDG_RUNTIME_DIR", "/proc/no-such-dir"}};
  const GameResult r = PlayScriptedGame({}, host);
  ExpectSoundEnd(r);
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.table, SweepOldTable());
}

}  // namespace
}  // namespace e2e
