// The options a host puts on the door's command line, on the built door.

#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/remote_rig.h"
#include "e2e/test_host.h"

namespace e2e {
namespace {

// --help and --version answer at once: no setting is read, no caller
// awaited (a listen: line would otherwise wait for one).
TEST(HostOptions, HelpVersionAndFaultsAnswerBeforeAnything) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, errStart;
  };
  const Case cases[] = {
      {{"--version"}, 0, "thkestrv ", ""},
      {{"/L", "--help"}, 0, "Usage: thkestrv ", ""},
      {{"--frob"}, 1, "", "thkestrv: unknown option --frob (see --help)\n"},
      {{"--node"}, 1, "", "thkestrv: --node needs N\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    DoorProcess door;
    DoorProcess::Options options;
    options.dir = dir.Path();
    options.args = c.args;
    options.env = {{"THKESTRV_COM1", "listen:127.0.0.1:0"}};
    ASSERT_TRUE(door.Start(options));
    EXPECT_EQ(door.Wait(Patience), c.code) << c.args[0];
    EXPECT_EQ(dir.Read("door.out").substr(0, c.out.size()), c.out) << c.args[0];
    EXPECT_EQ(dir.Read("door.err"), c.errStart) << c.args[0];
  }
}

// Two nodes, each in its own directory with its own drop file elsewhere,
// share one question file; both play it at the same time.
TEST(HostOptions, DropFileElsewhereAndQuestionsSharedByTwoNodes) {
  ScratchDir bbs;
  std::filesystem::create_directories(bbs.File("shared"));
  std::filesystem::copy_file(BundledQuestions(), bbs.File("shared/THKESTRV.DAT"));
  struct Node {
    TestHost host;
    CallerLine caller;
    DoorProcess door;
  };
  Node nodes[2];
  for (int n = 0; n < 2; ++n) {
    Node& node = nodes[n];
    const std::string name = "node" + std::to_string(n + 1);
    std::filesystem::create_directories(bbs.File(name + "/work"));
    std::filesystem::create_directories(bbs.File(name + "/drop"));
    node.caller.Adopt(node.host.Dial());
    ASSERT_TRUE(node.host.Answer());
    std::ofstream(bbs.File(name + "/drop/door32.sys"), std::ios::binary)
        << TestHost::Door32Sys(PassedFd, "Caller" + std::to_string(n + 1), "30", n + 1);
    DoorProcess::Options options;
    options.dir = bbs.File(name + "/work");
    // One names the directory, the other the file itself.
    const std::string drop = bbs.File(name + "/drop") + (n == 0 ? "" : "/door32.sys");
    options.args = {"--dropfile", drop, "--questions", bbs.File("shared/THKESTRV.DAT"), "/D0"};
    options.passFd = node.host.CallerSocket();
    ASSERT_TRUE(node.door.Start(options));
  }
  for (Node& node : nodes) ASSERT_TRUE(node.caller.WaitFor(AnsiQuestion, Patience));
  for (Node& node : nodes) {
    ASSERT_TRUE(node.caller.Send("n"));
    ASSERT_TRUE(node.caller.WaitFor(AnswerPrompt, Patience));
  }
  for (Node& node : nodes) {
    ASSERT_TRUE(node.caller.Send("q"));
    EXPECT_EQ(node.door.Wait(Patience), 0);
  }
  // The questions were read where they were shared, not looked for at home.
  EXPECT_FALSE(std::filesystem::exists(bbs.File("node1/work/THKESTRV.DAT")));
}

}  // namespace
}  // namespace e2e
