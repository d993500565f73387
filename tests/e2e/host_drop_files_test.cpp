// Every host's drop file on the built door, started by the test host as a
// real host starts it: what the door makes of the caller (name, rate, ANSI,
// security, minutes) and of the visit (remote, local or refused).

#include <gtest/gtest.h>

#include "e2e/caller_screen.h"
#include "e2e/remote_rig.h"
#include "e2e/test_host.h"

namespace e2e {
namespace {

// Runs one test body over a table of drop files, each paired with the outcome it must give. The
// body writes the file into a scratch directory, has a caller dial the host, and starts the door
// there with that caller's socket passed on. A refused visit is judged by exit code and standard
// error and returns early. A remote one is played over the caller's line, a local one on a
// terminal; both leave their console text in one string, which the shared check at the end
// searches for the status line's values.
enum class Mode { Remote, Local, Refused };

struct Case {
  const char* name;
  const char* file;
  std::string bytes;
  bool socketByEnvironment;  // the host passes the socket as fd: (the file has no handle)
  Mode mode;
  // Remote and local: the status line's values and the caller's allowance.
  std::string user = {}, rate = {};
  int security = 0, minutes = 0;
  // Checked for remote visits only; a local case leaves it false whatever its file says.
  bool ansi = false;
  std::string refusal = {};  // Refused: the line on standard error
};

// The last line gets its end too: {"2", "10"} with "\n" becomes "2\n10\n".
std::string Lines(std::vector<std::string> lines, const char* end = "\r\n") {
  std::string out;
  for (const std::string& line : lines) out += line + end;
  return out;
}

// Indexes are one less than the file's line numbers, and entries not set stay blank lines. The
// count must be at least 20, as l[19] is written unconditionally. With 52 lines the caller is
// expected as Jojo, with 31 as Joe Full.
std::vector<std::string> DoorSys(const std::string& port, std::size_t count) {
  std::vector<std::string> l(count);
  l[0] = port, l[1] = "19200", l[3] = "1", l[4] = "19200", l[9] = "Joe Full", l[13] = "PW";
  l[14] = "30", l[18] = "25", l[19] = "GR";
  if (count > 35) l[35] = "Jojo";
  return l;
}

std::vector<std::string> Chain(const std::string& rate) {
  std::vector<std::string> l(31);
  l[0] = "27", l[1] = "EDITOR", l[2] = "Bob Real", l[10] = "90", l[13] = "0", l[15] = "1200";
  l[18] = "A.LOG", l[19] = "B.LOG", l[20] = rate, l[21] = "1";
  return l;
}

const std::string Door32Remote = TestHost::Door32Sys(PassedFd, "Janey", "42", 3);

class HostDropFiles : public ::testing::TestWithParam<Case> {};

TEST_P(HostDropFiles, GiveTheVisitItsCaller) {
  const Case& c = GetParam();
  ScratchDir node;
  ASSERT_TRUE(node.CopyQuestions());
  node.Write(c.file, c.bytes);
  TestHost host;
  CallerLine caller(host.Dial());
  ASSERT_TRUE(host.Answer());
  DoorProcess door;
  DoorProcess::Options options;
  options.dir = node.Path();
  options.args = {"/D0"};
  // Passed in every mode, so that a local or refused visit has a line it could wrongly speak on.
  options.passFd = host.CallerSocket();
  options.terminal = c.mode == Mode::Local;  // a local visit is played on the console
  if (c.socketByEnvironment) options.env = {{"THKESTRV_COM1", "fd:" + std::to_string(PassedFd)}};
  ASSERT_TRUE(door.Start(options));

  if (c.mode == Mode::Refused) {
    EXPECT_EQ(door.Wait(Patience), 1);
    // /D0 is told first: no whole second to answer.
    EXPECT_EQ(node.Read("door.err"),
              "thkestrv: /D0: no whole second to answer: each question times out as the clock's "
              "second turns\n" +
                  c.refusal);
    // Pumped after the door has ended, so whatever it sent is in. Raw() holds telnet commands too:
    // even a bare negotiation would fail the check.
    caller.Pump(Millis(0));
    EXPECT_EQ(caller.Raw(), "") << "the caller hears nothing of a refused visit";
    return;
  }
  const std::string remaining = "with " + std::to_string(c.minutes) + " remaining.";
  std::string screen;
  if (c.mode == Mode::Remote) {
    ASSERT_TRUE(caller.WaitFor(AnsiQuestion, Patience));
    // Looked at before the "n" is sent, so colour here can only come from the drop file, not from
    // the caller's answer.
    EXPECT_EQ(caller.Data().find("\x1b[") != std::string::npos, c.ansi);
    ASSERT_TRUE(caller.Send("n"));
    ASSERT_TRUE(caller.WaitFor(AnswerPrompt, Patience));
    EXPECT_NE(caller.Data().find(remaining), std::string::npos) << caller.Data();
    ASSERT_TRUE(caller.Send("q"));
    ASSERT_TRUE(caller.WaitFor(StandBy, Patience));
    EXPECT_EQ(door.Wait(Patience), 0);
    screen = node.Read("door.err");  // the headless console's transcript
  } else {
#if THKESTRV_HAVE_VTERM
    // The console is a terminal the test holds: its screen is read as shown.
    CallerScreen console(CallerScreen::Charset::Utf8);
    // Length of the output already fed. If 500 bytes were fed and 620 are there, only the last 120
    // go in; feeding all again would replay old screens.
    std::size_t fed = 0;
    bool answered = false, quit = false;
    std::optional<int> code;
    for (auto end = SteadyClock::now() + Patience; !code && SteadyClock::now() < end;) {
      door.DrainTerminal();
      console.Feed(door.TerminalOutput().substr(fed));
      fed = door.TerminalOutput().size();
      if (!answered && console.FindRow("Do you want ANSI") >= 0) {
        door.Type("n");
        answered = true;
      } else if (answered && !quit && console.FindRow("Enter Answer") >= 0) {
        // Copied before "q" is typed, while the status line still stands beside the prompt.
        for (int row = 0; row < CallerScreen::Rows; ++row) screen += console.Row(row) + "\n";
        door.Type("q");
        quit = true;
      }
      // Paces the loop as well: up to 20 ms for an exit, then the terminal is drained again.
      code = door.Wait(Millis(20));
    }
    // After a timeout the code stays empty, which is not equal to 0, so the test fails instead of
    // hanging.
    if (!code) door.Kill();
    EXPECT_EQ(code, 0);
    caller.Pump(Millis(0));
    EXPECT_EQ(caller.Raw(), "") << "a local visit sends nothing to the line";
#else
    GTEST_SKIP() << "reading the console's screen needs libvterm";
#endif
  }
  for (const std::string& shown :
       {"User: " + c.user, "Security: " + std::to_string(c.security), "Baud: " + c.rate, remaining})
    EXPECT_NE(screen.find(shown), std::string::npos) << shown << "\n" << screen;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostDropFiles,
    ::testing::Values(
        Case{"Door32Socket", "door32.sys", Door32Remote, false, Mode::Remote, "Janey", "38400", 50,
             42, true},
        Case{"Door32SocketLf", "DOOR32.SYS",
             Lines({"2", "10", "19200", "x", "1", "Real Name"}, "\n"), false, Mode::Remote,
             "Real Name", "19200", 0, 10},
        Case{"Door32Local", "door32.sys",
             Lines({"0", "0", "0", "x", "1", "Loco", "", "20", "15", "0"}), false, Mode::Local,
             "Loco", "N/A", 20, 15},
        Case{"Door32BadCommType", "door32.sys", Lines({"telnet", "10"}), false, Mode::Refused, "",
             "", 0, 0, false,
             "thkestrv: DOOR32.SYS line 1: comm type \"telnet\" is not 0 (local), 1 (serial) or 2 "
             "(telnet)\nthkestrv: DOOR32.SYS line 7: no caller's name here or on line 6\n"},
        Case{"DoorSys52", "DOOR.SYS", Lines(DoorSys("COM1:", 52)), true, Mode::Remote, "Jojo",
             "19200", 30, 25, true},
        Case{"DoorSys31LocalLf", "door.sys", Lines(DoorSys("COM0:", 31), "\n"), false, Mode::Local,
             "Joe Full", "N/A", 30, 25},
        Case{"DoorSysEmpty", "DOOR.SYS", "", false, Mode::Refused, "", "", 0, 0, false,
             "thkestrv: DOOR.SYS is empty\n"},
        Case{"DorInfo", "DORINFO1.DEF",
             Lines({"BBS", "Sy", "Sop", "COM1", "38400 BAUD,N,8,1", "0", "ANN", "LEE", "Town", "1",
                    "60", "12"},
                   "\n"),
             true, Mode::Remote, "ANN LEE", "38400", 60, 12, true},
        Case{"DorInfoBadRate", "dorinfo1.def",
             Lines({"BBS", "Sy", "Sop", "COM1", "fast", "0", "ANN", "LEE"}), false, Mode::Refused,
             "", "", 0, 0, false,
             "thkestrv: DORINFO1.DEF line 5: line rate \"fast\" is not a number\n"},
        Case{"Chain", "CHAIN.TXT", Lines(Chain("2400")), true, Mode::Remote, "EDITOR", "2400", 90,
             20},
        Case{"ChainLocal", "chain.txt", Lines(Chain("KB"), "\n"), false, Mode::Local, "EDITOR",
             "N/A", 90, 20},
        Case{"ChainBinary", "CHAIN.TXT", std::string("\x01\x02\xff\r\n\x1b[31m\r\n\x00\x7f", 14),
             false, Mode::Refused, "", "", 0, 0, false,
             "thkestrv: CHAIN.TXT line 21: line rate \"\" is not a number or KB (local)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
