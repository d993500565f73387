// The door started by a host the way today's hosts start it: the drop file
// names the caller's socket, and the host has the caller back afterwards.

#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/remote_rig.h"
#include "e2e/test_host.h"

namespace e2e {
namespace {

constexpr const char* BackAtTheBbs = "Back at the BBS.\r\n";

TEST(HostHandOver, Door32SocketPlaysAndTheHostTakesTheCallerBack) {
  ScratchDir node;
  ASSERT_TRUE(node.CopyQuestions());
  TestHost host;
  ASSERT_NE(host.Port(), 0);
  CallerLine caller(host.Dial());
  ASSERT_GE(caller.Fd(), 0);
  ASSERT_TRUE(host.Answer());
  node.Write("door32.sys", TestHost::Door32Sys(PassedFd));
  DoorProcess door;
  ASSERT_TRUE(host.StartDoor(door, node, {}));

  // The drop file asked for ANSI: the banner comes in colour.
  ASSERT_TRUE(caller.WaitFor(AnsiQuestion, Patience));
  EXPECT_NE(caller.Data().find("\x1b["), std::string::npos);
  EXPECT_NE(caller.Data().find("KESTRANE'S HOLLOW TRIVIA"), std::string::npos);
  ASSERT_TRUE(caller.Send("n"));
  ASSERT_TRUE(caller.WaitFor(AnswerPrompt, Patience));
  ASSERT_TRUE(caller.Send("q"));
  ASSERT_TRUE(caller.WaitFor(StandBy, Patience));
  EXPECT_EQ(door.Wait(Patience), 0);

  // The door left the connection to the host, which speaks on it again.
  ASSERT_TRUE(host.TakeBack(BackAtTheBbs));
  EXPECT_TRUE(caller.WaitFor(BackAtTheBbs, Patience));
  EXPECT_FALSE(caller.Ended());
  EXPECT_EQ(node.Read("door.err").find("thkestrv:"), std::string::npos);
}

// A listening socket passed as fd: (a socket unit without Accept=yes): the
// door answers one caller on it and opens the telnet negotiation itself.
TEST(HostHandOver, ListeningDescriptorAnswersOneCaller) {
  ScratchDir node;
  ASSERT_TRUE(node.CopyQuestions());
  node.Write("THDOORS.DAT", DropFile{}.Bytes());
  TestHost host;  // its listening socket is what the door gets
  DoorProcess door;
  DoorProcess::Options options;
  options.dir = node.Path();
  options.args = {"/D0"};
  options.env = {{"THKESTRV_COM1", "fd:" + std::to_string(PassedFd)}};
  options.passFd = host.ListeningSocket();
  ASSERT_TRUE(door.Start(options));
  CallerLine caller(host.Dial());
  ASSERT_TRUE(caller.WaitFor(AnsiQuestion, Patience));
  EXPECT_NE(caller.Raw().find("\xff\xfb\x01"), std::string::npos) << "IAC WILL ECHO";
  ASSERT_TRUE(caller.Send("n"));
  ASSERT_TRUE(caller.WaitFor(AnswerPrompt, Patience));
  ASSERT_TRUE(caller.Send("q"));
  EXPECT_TRUE(caller.WaitForEnd(Patience));
  EXPECT_EQ(door.Wait(Patience), 0);
}

// What the host passes must really be there: a number it did not pass is
// refused at once, never taken for one of the door's own descriptors.
TEST(HostHandOver, DescriptorsNotPassedAreRefused) {
  struct Case {
    const char* name;
    const char* dropName;
    std::string drop;
    std::vector<std::pair<std::string, std::string>> env;
    std::string error;
  };
  const Case cases[] = {
      {"drop file handle",
       "DOOR32.SYS",
       TestHost::Door32Sys(4),
       {},
       "thkestrv: DOOR32.SYS line 2: socket handle 4 was not open when the door started (the "
       "host must pass the caller's socket as that descriptor)\n"},
      {"fd setting",
       "THDOORS.DAT",
       DropFile{}.Bytes(),
       {{"THKESTRV_COM1", "fd:4"}},
       "thkestrv: COM1: fd:4 was not open when the door started (the host must pass the "
       "caller's connection as descriptor 4)\n"},
      {"handle not a socket",
       "DOOR32.SYS",
       TestHost::Door32Sys(PassedFd),
       {},
       "thkestrv: DOOR32.SYS line 2: socket handle 10 is not a socket\n"},
  };
  for (const Case& c : cases) {
    ScratchDir node;
    ASSERT_TRUE(node.CopyQuestions());
    node.Write(c.dropName, c.drop);
    DoorProcess door;
    DoorProcess::Options options;
    options.dir = node.Path();
    options.env = c.env;
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    options.passFd = pipeFds[0];  // at descriptor 10: open, but no socket
    ASSERT_TRUE(door.Start(options));
    close(pipeFds[0]);
    EXPECT_EQ(door.Wait(Patience), 1) << c.name;
    close(pipeFds[1]);
    EXPECT_EQ(node.Read("door.err").substr(0, c.error.size()), c.error) << c.name;
  }
}

// A remote visit on a port whose default device is missing stops with the
// setting to use, instead of playing to nobody.
TEST(HostHandOver, MissingDefaultDeviceNamesTheSetting) {
  if (std::filesystem::exists("/dev/ttyS3")) GTEST_SKIP() << "this machine has /dev/ttyS3";
  ScratchDir node;
  ASSERT_TRUE(node.CopyQuestions());
  node.Write("THDOORS.DAT", DropFile{}.Set(6, "4").Bytes());
  DoorProcess door;
  DoorProcess::Options options;
  options.dir = node.Path();
  ASSERT_TRUE(door.Start(options));
  EXPECT_EQ(door.Wait(Patience), 1);
  std::string err = node.Read("door.err");
  EXPECT_NE(err.find("thkestrv: COM4: cannot open /dev/ttyS3: No such file or directory; "
                     "THKESTRV_COM4 is not set"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace e2e
