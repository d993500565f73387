// The telnet server with real callers: names, nodes, the busy line, the
// limits, signals, doors that die or hang, socket activation, and callers
// who misbehave.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "e2e/caller_screen.h"
#include "e2e/remote_rig.h"
#include "e2e/server_rig.h"

namespace e2e {
namespace {

constexpr const char* Busy = "All nodes are busy. Please call again later.";
constexpr const char* Stopping = "The trivia server is shutting down.";
constexpr const char* EnterToContinue = "Press your ENTER key to continue";

bool Serve(ServerProcess& server, std::vector<std::string> args, std::string& failure) {
  ServerProcess::Options options;
  options.args = std::move(args);
  if (!server.Start(options, failure)) return false;
  if (server.Port() == 0) {
    failure = "the server did not come up:\n" + server.Log();
    return false;
  }
  return true;
}

// Dials, enters a name and waits for the door's first question.
bool EnterName(TelnetCaller& caller, int port, const std::string& name) {
  return caller.Dial(port) && caller.WaitFor(NamePrompt) && caller.Send(name + "\r\n") &&
         caller.WaitFor(AnsiQuestion);
}

// Waits for text after what the caller has seen so far, then types keys.
bool Answer(TelnetCaller& caller, std::size_t& mark, const std::string& text,
            const std::string& keys) {
  if (!caller.WaitFor(text, Patience, mark)) return false;
  mark = caller.Data().size();
  return caller.Send(keys);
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

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Two callers at once, one of them the system's telnet client on a
// terminal, each on a node of its own; both play twenty right answers and
// both names end up in the one top ten in the home.
TEST(Server, TwoCallersOnTwoNodesShareOneTopTen) {
  if (!TerminalTelnet::Available()) GTEST_SKIP() << "no /usr/bin/telnet";
  ServerProcess server;
  std::string failure;
  ASSERT_TRUE(Serve(server, {"--nodes", "2"}, failure)) << failure;

  TerminalTelnet alice;
  ASSERT_TRUE(alice.Start(server.Port()));
  ASSERT_TRUE(alice.WaitFor(NamePrompt)) << alice.Output();
  alice.Type("Alice Ansi\r");
  ASSERT_TRUE(alice.WaitFor(AnsiQuestion)) << alice.Output();
  TelnetCaller bob;
  ASSERT_TRUE(EnterName(bob, server.Port(), "Bob Binary")) << bob.Data();
  EXPECT_NE(server.Log().find("\"Alice Ansi\" from 127.0.0.1"), std::string::npos);
  EXPECT_NE(server.Log().find("node 2: \"Bob Binary\" from 127.0.0.1"), std::string::npos);

  std::size_t aliceMark = alice.Output().size(), bobMark = 0;
  alice.Type("y");
  ASSERT_TRUE(Answer(bob, bobMark, AnsiQuestion, "n"));
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(alice.WaitFor(AnswerPrompt, Patience, aliceMark)) << i;
    aliceMark = alice.Output().size();
    alice.Type("1");
    ASSERT_TRUE(Answer(bob, bobMark, AnswerPrompt, "1")) << i;
  }
  ASSERT_TRUE(alice.WaitFor(AnswerPrompt, Patience, aliceMark));
  alice.Type("q");
  ASSERT_TRUE(Answer(bob, bobMark, AnswerPrompt, "q"));
  ASSERT_TRUE(alice.WaitFor("CONGRATULATIONS", Patience, aliceMark));
  ASSERT_TRUE(alice.WaitFor(EnterToContinue, Patience, aliceMark));
  alice.Type("\r");
  ASSERT_TRUE(bob.WaitFor("CONGRATULATIONS", Patience, bobMark));
  ASSERT_TRUE(Answer(bob, bobMark, EnterToContinue, "\r"));
  EXPECT_TRUE(bob.WaitForEnd());
  EXPECT_TRUE(alice.WaitFor("Connection closed by foreign host", Patience, aliceMark));

#if THKESTRV_HAVE_VTERM
  CallerScreen screen;
  screen.Feed(alice.Output());
  EXPECT_GE(screen.FindRow("Thank you for playing Kestrane's Trivia!"), 0);
#endif
  const std::string table = FileText(server.Home() + "/THKESTRV.BBS");
  EXPECT_NE(table.find("100% ....................ALICE ANSI.."), std::string::npos) << table;
  EXPECT_NE(table.find("100% ....................BOB BINARY.."), std::string::npos) << table;
  for (int i = 0; i < 500 && !ChildrenOf(server.Pid()).empty(); ++i) usleep(10'000);
  EXPECT_TRUE(ChildrenOf(server.Pid()).empty());
  EXPECT_EQ(Count(server.Log(), ", exit code 0\n"), 2u) << server.Log();
  // Both visits in the one visit log of the home.
  const std::string visits = FileText(server.Home() + "/visits.log");
  EXPECT_EQ(Count(visits, " end caller="), 2u) << visits;
  EXPECT_NE(visits.find("end caller=\"Alice Ansi\""), std::string::npos) << visits;
  // The caller's name stays in no file of the node once the visit is over.
  EXPECT_FALSE(Exists(server.Home() + "/node1/door32.sys"));
  EXPECT_FALSE(Exists(server.Home() + "/node2/door32.sys"));
}

// A third caller with both nodes taken gets one line, and the connection
// closes at once, before any name is asked.
TEST(Server, BusyLineWhenEveryNodeIsTaken) {
  ServerProcess server;
  std::string failure;
  ASSERT_TRUE(Serve(server, {"--nodes", "2", "--per-address", "3"}, failure)) << failure;
  TelnetCaller first, second, third;
  ASSERT_TRUE(EnterName(first, server.Port(), "First"));
  ASSERT_TRUE(EnterName(second, server.Port(), "Second"));
  ASSERT_TRUE(third.Dial(server.Port()));
  EXPECT_TRUE(third.WaitForEnd(Millis(5000)));
  EXPECT_EQ(third.Data(), std::string(Busy) + "\r\n");
  EXPECT_NE(server.Log().find("every node busy"), std::string::npos);
}

struct NameCase {
  const char* label;
  std::vector<std::string> typed;  // each after the next name prompt
  const char* name;                // what the door gets; nullptr: no visit
  const char* said;                // the caller's last words from the server
  std::vector<std::string> args;
  bool hangUp = false;         // the caller hangs up after typing
  const char* seen = nullptr;  // what the door must show the caller
};

class ServerNamePrompt : public ::testing::TestWithParam<NameCase> {};

TEST_P(ServerNamePrompt, WhatTheDoorGets) {
  const NameCase& c = GetParam();
  ServerProcess server;
  std::string failure;
  std::vector<std::string> args = {"--nodes", "1"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ASSERT_TRUE(Serve(server, args, failure)) << failure;
  TelnetCaller caller;
  ASSERT_TRUE(caller.Dial(server.Port()));
  std::size_t mark = 0;
  for (const std::string& keys : c.typed) ASSERT_TRUE(Answer(caller, mark, NamePrompt, keys));
  if (c.hangUp) {
    caller.Close();
    ASSERT_TRUE(server.WaitForLog("hung up at the name prompt"));
    EXPECT_EQ(server.Log().find("node 1:"), std::string::npos);
    return;
  }
  if (c.name == nullptr) {
    EXPECT_TRUE(caller.WaitForEnd(Patience));
    EXPECT_NE(caller.Data().find(c.said, mark), std::string::npos) << caller.Data().substr(mark);
    EXPECT_EQ(server.Log().find("node 1:"), std::string::npos);
    EXPECT_FALSE(Exists(server.Home() + "/node1"));
    return;
  }
  ASSERT_TRUE(Answer(caller, mark, AnsiQuestion, "n")) << caller.Data();
  if (c.seen != nullptr) {
    EXPECT_NE(caller.Data().find(c.seen), std::string::npos);
  }
  EXPECT_NE(server.Log().find("node 1: " + std::string(c.name) + " from 127.0.0.1"),
            std::string::npos)
      << server.Log();
  ASSERT_TRUE(Answer(caller, mark, AnswerPrompt, "q"));
  EXPECT_TRUE(caller.WaitForEnd());
  EXPECT_TRUE(server.WaitForLog("done after 0:0"));
}

const std::string Iac = "\xff";

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerNamePrompt,
    ::testing::Values(
        NameCase{"Plain", {"Jane Caller\r\n"}, "\"Jane Caller\"", nullptr, {}},
        NameCase{"EmptyAsksAgain",
                 {"\r\n", "  \r\n", std::string("Ann\r\0", 5)},
                 "\"Ann\"",
                 nullptr,
                 {}},
        NameCase{"TooLongIsCut",
                 {std::string(40, 'x') + "\r\n"},
                 "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"",
                 nullptr,
                 {}},
        NameCase{"Backspace", {"Bx\by\x7fob\r\n"}, "\"Bob\"", nullptr, {}},
        NameCase{"ControlBytes", {"B\x01o\x02\x1a\tb\r\n"}, "\"Bob\"", nullptr, {}},
        NameCase{
            "EscapeSequences", {"B\x1b[Ao\x1bOPb\x1b[1;5D\x1b[[A\r\n"}, "\"Bob\"", nullptr, {}},
        NameCase{"TelnetCommandsInside",
                 {"B" + Iac + "\xfb\x1f" + "o" + Iac + std::string("\xfa\x18\x00xterm", 8) + Iac +
                  "\xf0" + "b" + Iac + Iac + Iac + "\xf1\r\n"},
                 "\"Bob\"",
                 nullptr,
                 {}},
        NameCase{"LooksLikeAPath",
                 {"../../etc/passwd; rm -rf ~\r\n"},
                 "\"../../etc/passwd; rm -rf ~\"",
                 nullptr,
                 {}},
        // The door speaks the caller's character set too: its frame in UTF-8.
        NameCase{"Utf8Letter",
                 {"Jos\xc3\xa9\r\n"},
                 "\"Jos\xc3\xa9\"",
                 nullptr,
                 {"--charset", "utf8"},
                 false,
                 "\xe2\x95\x94\xe2\x95\x90"},
        NameCase{"HangUpMidName", {"Bo"}, nullptr, nullptr, {}, true},
        NameCase{
            "TimeLimit", {"Bo"}, nullptr, "No name was entered in time.", {"--name-timeout", "1"}},
        NameCase{
            "Flood", {std::string(1 << 20, 'x')}, nullptr, "That is too much for a name.", {}}),
    [](const auto& info) { return std::string(info.param.label); });

// SIGTERM: the callers at the prompt and in a door are told at once, the
// visit runs on for the grace period and then ends through the door's own
// handling (which hangs up), and the server exits 0 with nothing left
// running.
TEST(Server, SigtermWithCallersConnected) {
  ServerProcess server;
  std::string failure;
  ASSERT_TRUE(Serve(server, {"--grace", "1"}, failure)) << failure;
  TelnetCaller playing, waiting;
  ASSERT_TRUE(EnterName(playing, server.Port(), "Player"));
  ASSERT_TRUE(waiting.Dial(server.Port()));
  ASSERT_TRUE(waiting.WaitFor(NamePrompt));
  server.Signal(SIGTERM);
  EXPECT_TRUE(waiting.WaitForEnd(Millis(5000)));
  EXPECT_NE(waiting.Data().find(Stopping), std::string::npos);
  EXPECT_TRUE(playing.WaitForEnd(Patience));
  EXPECT_EQ(Count(playing.Data(), Stopping), 1u) << playing.Data();
  EXPECT_EQ(server.Wait(Patience), 0);
  EXPECT_TRUE(server.DoorsInHome().empty());
  EXPECT_NE(server.Log().find("exit code 0"), std::string::npos) << server.Log();
  EXPECT_LT(DialLoopback(server.Port()), 0);
}

// A door killed mid-visit: the caller is told and let go, the node is free
// for the next caller.
TEST(Server, DoorThatIsKilled) {
  ServerProcess server;
  std::string failure;
  ASSERT_TRUE(Serve(server, {"--nodes", "1"}, failure)) << failure;
  TelnetCaller caller;
  ASSERT_TRUE(EnterName(caller, server.Port(), "Victim"));
  pid_t door = server.DoorOf(1);
  ASSERT_GT(door, 0);
  kill(door, SIGKILL);
  EXPECT_TRUE(caller.WaitForEnd());
  EXPECT_NE(caller.Data().find("Sorry, the game ended unexpectedly."), std::string::npos);
  EXPECT_TRUE(server.WaitForLog("killed by signal 9"));
  TelnetCaller next;
  ASSERT_TRUE(EnterName(next, server.Port(), "Next"));
  EXPECT_NE(server.Log().find("node 1: \"Next\""), std::string::npos);
  EXPECT_EQ(ChildrenOf(server.Pid()).size(), 1u);
}

// A door still running past its limit is asked to end; one that does not
// end when asked is killed.
TEST(Server, DoorPastItsTimeIsEnded) {
  ServerProcess server;
  std::string failure;
  ASSERT_TRUE(Serve(server, {"--visit-limit", "1"}, failure)) << failure;
  TelnetCaller caller;
  ASSERT_TRUE(EnterName(caller, server.Port(), "Sleepy"));
  EXPECT_TRUE(caller.WaitForEnd());
  EXPECT_TRUE(server.WaitForLog("the door is still running after 0:01; ending it"));
  EXPECT_TRUE(server.WaitForLog("exit code 0"));
}

TEST(Server, HungDoorIsKilled) {
  ServerProcess server;
  const std::string hung = server.Home() + "/../hung-door";
  std::ofstream(hung) << "#!/bin/sh\ntrap '' TERM\nexec sleep 600\n";
  chmod(hung.c_str(), 0755);
  std::string failure;
  ASSERT_TRUE(Serve(server, {"--visit-limit", "1", "--door", hung}, failure)) << failure;
  TelnetCaller caller;
  ASSERT_TRUE(caller.Dial(server.Port()));
  ASSERT_TRUE(caller.WaitFor(NamePrompt));
  ASSERT_TRUE(caller.Send("Hung\r\n"));
  EXPECT_TRUE(server.WaitForLog("the door did not end when asked; killing it", Patience));
  EXPECT_TRUE(server.WaitForLog("killed by signal 9"));
  EXPECT_TRUE(caller.WaitForEnd());
  EXPECT_TRUE(ChildrenOf(server.Pid()).empty());
}

// At most two connections from one address; the third is told why.
TEST(Server, PerAddressLimit) {
  ServerProcess server;
  std::string failure;
  ASSERT_TRUE(Serve(server, {"--nodes", "4"}, failure)) << failure;
  TelnetCaller a, b, c, d;
  ASSERT_TRUE(a.Dial(server.Port()) && a.WaitFor(NamePrompt));
  ASSERT_TRUE(b.Dial(server.Port()) && b.WaitFor(NamePrompt));
  ASSERT_TRUE(c.Dial(server.Port()));
  EXPECT_TRUE(c.WaitForEnd(Millis(5000)));
  EXPECT_EQ(c.Data(), "Too many connections from your address. Please call again later.\r\n");
  a.Close();
  ASSERT_TRUE(server.WaitForLog("hung up at the name prompt"));
  EXPECT_TRUE(d.Dial(server.Port()) && d.WaitFor(NamePrompt));
}

// Callers at the name prompt wait for a node: two for each node and
// sixteen more. When that many wait, a new caller is still let in: the one
// who has been quiet at the prompt the longest gives way, and is told why.
TEST(Server, AFullWaitingRoomGivesWayToTheNextCaller) {
  ServerProcess server;
  std::string failure;
  ASSERT_TRUE(Serve(server, {"--nodes", "1", "--per-address", "0", "--connect-rate", "0"}, failure))
      << failure;
  constexpr int MostWaiting = 2 * 1 + 16;
  std::vector<std::unique_ptr<TelnetCaller>> waiting;
  for (int i = 0; i < MostWaiting; ++i) {
    waiting.push_back(std::make_unique<TelnetCaller>());
    ASSERT_TRUE(waiting.back()->Dial(server.Port()) && waiting.back()->WaitFor(NamePrompt)) << i;
  }
  // The first to come has typed since: one of the others has been quiet
  // longest (those admitted in one turn of the server's loop are equally so).
  ASSERT_TRUE(waiting[0]->Send("J"));
  ASSERT_TRUE(waiting[0]->WaitFor("J", Patience, waiting[0]->Data().size() - 1));
  for (const auto& caller : waiting) EXPECT_FALSE(caller->Ended());
  TelnetCaller late;
  ASSERT_TRUE(late.Dial(server.Port()));
  EXPECT_TRUE(late.WaitFor(NamePrompt));
  std::vector<std::size_t> gone;
  for (auto end = SteadyClock::now() + Patience; gone.empty() && SteadyClock::now() < end;) {
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      waiting[i]->Pump(Millis(1));
      if (waiting[i]->Ended()) gone.push_back(i);
    }
  }
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_NE(gone[0], 0u) << "the caller who typed gave way";
  EXPECT_NE(
      waiting[gone[0]]->Data().find("Too many callers are waiting. Please call again in a minute."),
      std::string::npos)
      << waiting[gone[0]]->Data();
  EXPECT_TRUE(server.WaitForLog("gave way to a new caller")) << server.Log();
}

// Started by systemd's socket activation, the server answers on the socket
// it was passed.
TEST(Server, SocketActivation) {
  const char* activate = "/usr/bin/systemd-socket-activate";
  if (access(activate, X_OK) != 0) GTEST_SKIP() << "no " << activate;
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &n);
  const int port = ntohs(a.sin_port);
  close(probe);

  ServerProcess server;
  ServerProcess::Options options;
  options.launcher = {activate, "-l", "127.0.0.1:" + std::to_string(port)};
  options.listen = false;
  options.args = {"--grace", "0"};
  std::string failure;
  ASSERT_TRUE(server.Start(options, failure)) << failure;
  // The activator starts the server when the first caller comes.
  TelnetCaller caller;
  for (int i = 0; i < 500 && !caller.Dial(port); ++i) usleep(10'000);
  ASSERT_TRUE(caller.WaitFor(NamePrompt)) << server.Log();
  ASSERT_TRUE(caller.Send("Activated\r\n") && caller.WaitFor(AnsiQuestion)) << caller.Data();
  EXPECT_EQ(server.Port(), port) << server.Log();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(Patience), 0) << server.Log();
}

// Connects and hang-ups by the hundred, a flood, a caller who never reads:
// the server stays up, the next caller gets the prompt, and nothing is left
// open or running, nor after a whole visit.
TEST(Server, MisbehavingCallersLeaveNothingBehind) {
  ServerProcess server;
  std::string failure;
  ASSERT_TRUE(Serve(server, {"--connect-rate", "0", "--per-address", "0"}, failure)) << failure;
  const int descriptors = DescriptorsOf(server.Pid());
  for (int i = 0; i < 300; ++i) {
    TelnetCaller caller;
    ASSERT_TRUE(caller.Dial(server.Port())) << i;
    // The prompt, or a refusal while the server is still closing earlier
    // callers (at most so many wait at once): either way, an answer.
    if (i % 3 == 1) {
      ASSERT_TRUE(caller.WaitFor("\r\n")) << i;
    }
    if (i % 3 == 2) caller.Send("half a name\xc3");
  }
  TelnetCaller flood, silent;
  ASSERT_TRUE(silent.Dial(server.Port()));  // never reads, never types
  ASSERT_TRUE(flood.Dial(server.Port()));
  flood.Send(std::string(1 << 20, '\x1b'));
  EXPECT_TRUE(flood.WaitForEnd());
  silent.Close();

  TelnetCaller next;
  ASSERT_TRUE(next.Dial(server.Port()) && next.WaitFor(NamePrompt, Millis(5000)));
  next.Close();
  for (int i = 0; i < 500 && DescriptorsOf(server.Pid()) != descriptors; ++i) usleep(10'000);
  EXPECT_EQ(DescriptorsOf(server.Pid()), descriptors);
  EXPECT_TRUE(ChildrenOf(server.Pid()).empty());
  EXPECT_FALSE(Exists(server.Home() + "/node1"));

  // Nor does a whole visit, its door started and ended.
  TelnetCaller player;
  ASSERT_TRUE(EnterName(player, server.Port(), "Player"));
  std::size_t mark = 0;
  ASSERT_TRUE(Answer(player, mark, AnsiQuestion, "n"));
  ASSERT_TRUE(Answer(player, mark, AnswerPrompt, "q"));
  EXPECT_TRUE(player.WaitForEnd());
  ASSERT_TRUE(server.WaitForLog(", quit, exit code 0")) << server.Log();
  for (int i = 0; i < 500 && DescriptorsOf(server.Pid()) != descriptors; ++i) usleep(10'000);
  EXPECT_EQ(DescriptorsOf(server.Pid()), descriptors);
  EXPECT_TRUE(ChildrenOf(server.Pid()).empty());
}

// SIGHUP opens the log again under its name, as log rotation needs.
TEST(Server, SighupReopensTheLog) {
  ServerProcess server;
  ServerProcess::Options options;
  options.log = server.Home() + "/server.log";
  std::string failure;
  ASSERT_TRUE(server.Start(options, failure)) << failure;
  ASSERT_GT(server.Port(), 0) << server.Log();
  ASSERT_EQ(rename(options.log.c_str(), (options.log + ".1").c_str()), 0);
  server.Signal(SIGHUP);
  ASSERT_TRUE(server.WaitForLog("log reopened"));
  TelnetCaller caller;
  ASSERT_TRUE(caller.Dial(server.Port()) && caller.WaitFor(NamePrompt));
  caller.Close();
  EXPECT_TRUE(server.WaitForLog("hung up at the name prompt"));
  EXPECT_EQ(FileText(options.log + ".1").find("hung up"), std::string::npos);
}

// As root the server runs only when told which user to become, and then it
// and its doors run as that user.
TEST(Server, RootOnlyAsAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "not root";
  {
    ServerProcess server;
    ServerProcess::Options options;
    options.asRootWithUser = false;
    std::string failure;
    ASSERT_TRUE(server.Start(options, failure)) << failure;
    EXPECT_EQ(server.Wait(Patience), 1);
    EXPECT_NE(server.Log().find("refusing to run as root: give --user NAME"), std::string::npos)
        << server.Log();
  }
  ServerProcess server;
  std::string failure;
  ASSERT_TRUE(Serve(server, {}, failure)) << failure;
  TelnetCaller caller;
  ASSERT_TRUE(EnterName(caller, server.Port(), "Someone"));
  const uid_t nobody = getpwnam(ServerUser)->pw_uid;
  for (pid_t pid : {server.Pid(), server.DoorOf(1)}) {
    std::string status = FileText("/proc/" + std::to_string(pid) + "/status");
    std::string uid = "Uid:\t" + std::to_string(nobody) + "\t" + std::to_string(nobody);
    EXPECT_NE(status.find(uid), std::string::npos) << pid;
  }
}

// The doors name the question file from their node directory, in at most
// 79 characters: one farther away is refused as the server starts.
TEST(Server, AQuestionFileTooFarFromTheNodesIsRefused) {
  ScratchDir far;
  const std::string dir = far.File(std::string(80, 'q'));
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod(far.Path().c_str(), 0755), 0);
  ASSERT_TRUE(WriteQuestionsAnsweredByOne(dir + "/questions.dat"));
  ServerProcess server;
  ServerProcess::Options options;
  options.args = {"--questions", dir + "/questions.dat"};
  std::string failure;
  ASSERT_TRUE(server.Start(options, failure)) << failure;
  EXPECT_EQ(server.Wait(Patience), 1);
  EXPECT_NE(server.Log().find("is too far from the node directories for the door"),
            std::string::npos)
      << server.Log();
}

// The server's --bbs-name reaches every door's texts; its log tells how
// the visit ended.
TEST(Server, TheBoardsNameIsPassedOn) {
  ServerProcess server;
  std::string failure;
  ASSERT_TRUE(Serve(server, {"--bbs-name", "Hollow Oak"}, failure)) << failure;
  TelnetCaller caller;
  ASSERT_TRUE(EnterName(caller, server.Port(), "Jane"));
  std::size_t mark = 0;
  ASSERT_TRUE(Answer(caller, mark, AnsiQuestion, "n"));
  ASSERT_TRUE(Answer(caller, mark, "Enter Answer: [1,2,3,4,<Q>uit to Hollow Oak]? ", "q"));
  EXPECT_TRUE(caller.WaitForEnd());
  EXPECT_NE(caller.Data().find("Returning to Hollow Oak.  Please stand by..."), std::string::npos);
  EXPECT_EQ(caller.Data().find("TARNHOLT"), std::string::npos);
  // The log says how the visit ended, as the door's own end line has it.
  EXPECT_TRUE(server.WaitForLog(", quit, exit code 0")) << server.Log();
}

}  // namespace
}  // namespace e2e
