// The telnet server on a shared host and against callers who try to hold
// it shut: the home it refuses, the waiting room that slow connections
// cannot fill for good, a flood while out of descriptors, and the
// environment its doors get when it starts as root.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "e2e/remote_rig.h"
#include "e2e/server_rig.h"

namespace e2e {
namespace {

constexpr const char* TooManyWaiting = "Too many callers are waiting.";
constexpr const char* TimedOut = "No name was entered in time.";

bool Serve(ServerProcess& server, std::vector<std::string> args, std::string& failure,
           std::vector<std::string> launcher = {}) {
  ServerProcess::Options options;
  options.args = std::move(args);
  options.launcher = std::move(launcher);
  if (!server.Start(options, failure)) return false;
  if (server.Port() == 0) {
    failure = "the server did not come up:\n" + server.Log();
    return false;
  }
  return true;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Its shared files live in the home, so the server runs only in one that is
// its own and closed to others' writing, and says why it will not.
TEST(ServerGuard, RefusesAHomeOthersCouldPlantFilesIn) {
  const struct {
    const char* what;
    mode_t mode;
    bool foreign;
    const char* said;
  } cases[] = {
      {"group-writable", 0775, false, "may be written by its group (mode 0775)"},
      {"writable by all", 0777, false, "may be written by others (mode 0777)"},
      {"sticky and writable by all", 01777, false, "may be written by others (mode 1777)"},
      {"another user's", 0755, true, "belongs to another user (uid 65531)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.foreign && geteuid() != 0) continue;  // only root can give it away
    ServerProcess server;
    ASSERT_EQ(chmod(server.Home().c_str(), c.mode), 0);
    if (c.foreign) {
      ASSERT_EQ(chown(server.Home().c_str(), 65531, 65531), 0);
    }
    ServerProcess::Options options;
    std::string failure;
    ASSERT_TRUE(server.Start(options, failure)) << failure;
    EXPECT_EQ(server.Wait(Patience), 1);
    EXPECT_NE(server.Log().find("the home directory " + server.Home() + " " + c.said),
              std::string::npos)
        << server.Log();
  }
}

// A home the server cannot make is told as that, with the system's reason.
TEST(ServerGuard, AHomeThatCannotBeMadeIsTold) {
  ScratchDir dir;
  dir.Write("plain", "a file, no directory");
  const std::string home = dir.File("plain") + "/home";
  ServerProcess server;
  ServerProcess::Options options;
  options.args = {"--home", home};
  std::string failure;
  ASSERT_TRUE(server.Start(options, failure)) << failure;
  EXPECT_EQ(server.Wait(Patience), 1);
  EXPECT_NE(server.Log().find("cannot make the home directory " + home + ": Not a directory"),
            std::string::npos)
      << server.Log();
}

// Connections that send a byte now and then fill the waiting room: a new
// caller still gets the prompt at once, and the one quiet longest gives way.
// A connection that sends nothing at all is closed soon.
TEST(ServerGuard, SlowConnectionsCannotHoldThePromptShut) {
  ServerProcess server;
  std::string failure;
  // Two nodes: two callers each and 16 more wait at the prompt at most.
  ASSERT_TRUE(Serve(server, {"--nodes", "2", "--connect-rate", "0"}, failure)) << failure;
  constexpr int Room = 2 * 2 + 16;
  std::vector<std::unique_ptr<TelnetCaller>> slow;
  for (int i = 0; i < Room; ++i) {
    auto c = std::make_unique<TelnetCaller>();
    const int fd = DialFrom(10 + i, server.Port());
    ASSERT_GE(fd, 0);
    c->Adopt(fd);
    ASSERT_TRUE(c->WaitFor(NamePrompt)) << i;
    ASSERT_TRUE(c->Send("x"));
    slow.push_back(std::move(c));
  }
  CallerLine silent(DialFrom(100, server.Port()));  // never answers, never types
  TelnetCaller caller;
  caller.Adopt(DialFrom(101, server.Port()));
  ASSERT_TRUE(caller.WaitFor(NamePrompt, Millis(5000))) << server.Log();
  ASSERT_TRUE(caller.Send("Still Answered\r\n"));
  EXPECT_TRUE(caller.WaitFor(AnsiQuestion)) << caller.Data();
  // The two newest pushed out two that had been quiet longest (keys the
  // server took in the same millisecond are equally old, so which two is
  // not the test's to say); the last to type stays.
  std::vector<std::size_t> gone;
  for (auto end = SteadyClock::now() + Patience; gone.size() < 2 && SteadyClock::now() < end;) {
    gone.clear();
    for (std::size_t i = 0; i < slow.size(); ++i) {
      slow[i]->Pump(Millis(1));
      if (slow[i]->Ended()) gone.push_back(i);
    }
  }
  ASSERT_EQ(gone.size(), 2u);
  for (std::size_t i : gone) {
    EXPECT_NE(slow[i]->Data().find(TooManyWaiting), std::string::npos) << slow[i]->Data();
    EXPECT_NE(i, slow.size() - 1);
  }
  EXPECT_TRUE(server.WaitForLog("gave way to a new caller"));
  // The silent one is closed well before the minute a name may take.
  EXPECT_TRUE(silent.WaitForEnd(Millis(30000), {}));
  EXPECT_NE(silent.Data().find(TimedOut), std::string::npos) << silent.Data();
  EXPECT_TRUE(server.WaitForLog("127.0.0.100:")) << server.Log();
  EXPECT_NE(server.Log().find("sent nothing in 10 s"), std::string::npos) << server.Log();
}

// Out of descriptors, each new caller is closed at once: a flood of them
// costs the log a count, not a line each.
TEST(ServerGuard, OutOfDescriptorsIsLoggedAsTheOtherRefusals) {
  ServerProcess server;
  std::string failure;
  ASSERT_TRUE(Serve(server, {"--connect-rate", "0", "--per-address", "0"}, failure,
                    {"prlimit", "--nofile=24:24"}))
      << failure;
  std::vector<int> held;
  for (int i = 0; i < 60; ++i) {
    const int fd = DialLoopback(server.Port());
    if (fd >= 0) held.push_back(fd);
  }
  EXPECT_TRUE(server.WaitForLog("more callers refused or closed")) << server.Log();
  const std::size_t lines = Count(server.Log(), "out of descriptors");
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 10u) << server.Log();
  for (int fd : held) close(fd);
  TelnetCaller next;
  EXPECT_TRUE(next.Dial(server.Port()) && next.WaitFor(NamePrompt, Millis(10000)));
}

// Started as root for another user, the server gives its doors that user's
// home and names, and none of root's runtime or config places; the rest of
// its environment they get as it is.
TEST(ServerGuard, DoorsOfARootServerGetTheirUsersEnvironment) {
  if (geteuid() != 0) GTEST_SKIP() << "not root";
  ServerProcess server;
  const std::string door = server.Home() + "/../env-door";
  std::ofstream(door) << "#!/bin/sh\nenv > environment.txt\n";
  chmod(door.c_str(), 0755);
  ServerProcess::Options options;
  options.args = {"--door", door};
  options.env = {{"HOME", "/root"},
                 {"USER", "root"},
                 {"XDG_RUNTIME_DIR", "/run/user/0"},
                 {"XDG_CONFIG_HOME", "/root/.config"},
                 {"TZ", "Europe/Oslo"}};
  std::string failure;
  ASSERT_TRUE(server.Start(options, failure)) << failure;
  ASSERT_GT(server.Port(), 0) << server.Log();
  TelnetCaller caller;
  ASSERT_TRUE(caller.Dial(server.Port()) && caller.WaitFor(NamePrompt));
  ASSERT_TRUE(caller.Send("Someone\r\n"));
  ASSERT_TRUE(server.WaitForLog("exit code 0")) << server.Log();
  const std::string env = "\n" + FileText(server.Home() + "/node1/environment.txt");
  const passwd* user = getpwnam(ServerUser);
  ASSERT_NE(user, nullptr);
  EXPECT_NE(env.find("\nHOME=" + std::string(user->pw_dir) + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nUSER=" + std::string(ServerUser) + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nLOGNAME=" + std::string(ServerUser) + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nTZ=Europe/Oslo\n"), std::string::npos) << env;
  for (const char* rootsOwn :
       {"\nHOME=/root", "\nUSER=root", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME="})
    EXPECT_EQ(env.find(rootsOwn), std::string::npos) << rootsOwn;
}

}  // namespace
}  // namespace e2e
