// Callers who send rubbish, talk telnet, never read, or come back after
// hanging up: the door neither crashes nor waits past its limits.

#include <gtest/gtest.h>

#include <random>

#include "e2e/remote_rig.h"

namespace e2e {
namespace {

// A MiB of random bytes from the ANSI question on (no Q among them): the
// door answers, judges and skips what it cannot use, and still quits on
// the Q that follows. The caller keeps pressing Q and Enter until the door
// has worked through what the socket still holds and ends.
TEST(HostileCaller, MebibyteOfGarbage) {
  RemoteVisit visit({});
  std::string failure;
  ASSERT_TRUE(visit.Start(failure)) << failure;
  ASSERT_TRUE(visit.WaitFor(AnsiQuestion));
  std::mt19937 random(7);
  std::string garbage(1 << 20, '\0');
  for (char& c : garbage) {
    do {
      c = static_cast<char>(random());
    } while (c == 'q' || c == 'Q');
  }
  garbage += "\xff\xf0";  // ends a subnegotiation the garbage may have opened
  std::size_t sent = 0;
  auto deadline = SteadyClock::now() + Patience;
  while (sent < garbage.size() && SteadyClock::now() < deadline) {
    ssize_t n = send(visit.Caller().Fd(), garbage.data() + sent, garbage.size() - sent,
                     MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) sent += static_cast<std::size_t>(n);
    ASSERT_TRUE(visit.Caller().Pump(Millis(n > 0 ? 0 : 5)))
        << "the door left after " << sent << " bytes";
  }
  EXPECT_EQ(sent, garbage.size());
  std::optional<int> code;
  for (auto end = SteadyClock::now() + Patience; !code && SteadyClock::now() < end;) {
    visit.Caller().Send("q\r");  // Enter for the top-ten entry the answers may have earned
    visit.Caller().Pump(Millis(0));
    code = visit.Door().Wait(Millis(100));
  }
  if (!code) visit.Door().Kill();
  EXPECT_EQ(code, 0);
}

// Telnet commands, an escaped 0xFF and NUL bytes are no answers; the visit
// goes on and ends as the caller asks.
TEST(HostileCaller, TelnetCommandsAndOddBytesAreNoAnswers) {
  RemoteVisit visit({});
  std::string failure;
  ASSERT_TRUE(visit.Start(failure)) << failure;
  ASSERT_TRUE(visit.WaitFor(AnsiQuestion));
  const std::string odd(
      "\xff\xfd\x01\xff\xfb\x18\xff\xfa\x18\x00xterm\xff\xf0\xff\xff\x00\x00\r\x00\xff\xf4", 25);
  ASSERT_TRUE(visit.Caller().Send(odd));
  ASSERT_TRUE(visit.Answer(AnsiQuestion, "n"));
  ASSERT_TRUE(visit.WaitFor(AnswerPrompt));
  ASSERT_TRUE(visit.Caller().Send(odd));
  ASSERT_TRUE(visit.Answer(AnswerPrompt, "q"));
  EXPECT_EQ(visit.Finish(), 0);
  EXPECT_NE(visit.SinceMark().find(ThankYou), std::string::npos);
}

// A caller who types answers but never reads: the door's screens back up
// in a small socket until the door cannot send; when the caller then hangs
// up, the door notices and ends instead of waiting to send for ever.
// The caller reads up to the first question: an "n" sent before the ANSI
// question is flushed.
TEST(HostileCaller, NeverReadsThenHangsUp) {
  RemoteVisit::Setup setup;
  setup.doorSendBuffer = 4096;
  RemoteVisit visit(setup);
  std::string failure;
  ASSERT_TRUE(visit.Start(failure)) << failure;
  ASSERT_TRUE(visit.Answer(AnsiQuestion, "n"));
  ASSERT_TRUE(visit.WaitFor(AnswerPrompt));
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(visit.Caller().Send("1"));
    usleep(10000);
  }
  visit.Caller().Close();
  EXPECT_EQ(ExitOf(visit.Door()), 0);
}

struct ListenSetup {
  ScratchDir dir;
  DoorProcess door;
  uint16_t port = FreeLoopbackPort();
  bool Start(DropFile drop = {}) {
    if (!dir.CopyQuestions()) return false;
    dir.Write("THDOORS.DAT", drop.Bytes());
    DoorProcess::Options options;
    options.dir = dir.Path();
    options.env = {{"THKESTRV_COM1", "listen:127.0.0.1:" + std::to_string(port)}};
    return door.Start(options);
  }
};

// The door waits for its one caller on a port of its own and plays with it.
TEST(ListeningLine, PlaysWithTheCallerWhoDialsIn) {
  ListenSetup listen;
  ASSERT_TRUE(listen.Start());
  CallerLine caller(DialLoopback(listen.port, Patience));
  ASSERT_GE(caller.Fd(), 0);
  PlayShortVisit(caller);
  EXPECT_EQ(ExitOf(listen.door), 0);
}

// A port scanner that connects and goes without a word does not use up
// the node's one call: the caller who dials next plays.
TEST(ListeningLine, PortProbeDoesNotTakeTheCall) {
  ListenSetup listen;
  ASSERT_TRUE(listen.Start());
  const int probe = DialLoopback(listen.port, Patience);
  ASSERT_GE(probe, 0);
  close(probe);
  CallerLine caller(DialLoopback(listen.port, Patience));
  ASSERT_GE(caller.Fd(), 0);
  PlayShortVisit(caller);
  EXPECT_EQ(ExitOf(listen.door), 0);
}

// Hanging up is a lost carrier; the one-caller port is shut once the call
// is taken, so calling back finds nobody rather than a door that hangs.
TEST(ListeningLine, CallerWhoHangsUpAndCallsBack) {
  ListenSetup listen;
  ASSERT_TRUE(listen.Start());
  CallerLine caller(DialLoopback(listen.port, Patience));
  ASSERT_GE(caller.Fd(), 0);
  ASSERT_TRUE(caller.WaitFor(AnsiQuestion, Patience));
  EXPECT_EQ(DialLoopback(listen.port, Millis(0)), -1);
  ASSERT_TRUE(caller.Send("n"));
  ASSERT_TRUE(caller.WaitFor(AnswerPrompt, Patience));
  caller.Close();
  EXPECT_EQ(ExitOf(listen.door), 0);
  EXPECT_EQ(DialLoopback(listen.port, Millis(0)), -1);
}

// Told to stop while it waits for a caller, the door says so and ends
// with the code of a line it could not use.
TEST(ListeningLine, StoppedWhileWaitingForACaller) {
  ListenSetup listen;
  ASSERT_TRUE(listen.Start());
  // A probe the door greets is one it has taken: it is waiting for calls.
  CallerLine probe(DialLoopback(listen.port, Patience));
  ASSERT_GE(probe.Fd(), 0);
  for (auto end = SteadyClock::now() + Patience; probe.Raw().empty();) {
    ASSERT_LT(SteadyClock::now(), end);
    ASSERT_TRUE(probe.Pump(Millis(50)));
  }
  probe.Close();
  ASSERT_EQ(kill(listen.door.Pid(), SIGTERM), 0);
  EXPECT_EQ(ExitOf(listen.door), 1);
  EXPECT_NE(
      listen.dir.Read("door.err").find("thkestrv: COM1: stopped while waiting for a caller\n"),
      std::string::npos)
      << listen.dir.Read("door.err");
}

}  // namespace
}  // namespace e2e
