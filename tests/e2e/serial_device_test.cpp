// A whole game over a serial device: a linked pair of pseudo-terminals
// stands in for the cable, the door on one end as tty:, the caller on the
// other.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <cstdio>
#include <cstdlib>

#include "e2e/remote_rig.h"
#include "files/required_tool.h"

namespace e2e {
namespace {

// socat linking two raw pseudo-terminals, with the two device names it made.
class LinkedTerminals {
 public:
  bool Start() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 2);
      execlp("socat", "socat", "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string said;
    auto deadline = SteadyClock::now() + Patience;
    while (Count(said, "PTY is ") < 2 || said.back() != '\n') {
      pollfd p{out[0], POLLIN, 0};
      if (SteadyClock::now() >= deadline || poll(&p, 1, 100) < 0) break;
      char buffer[512];
      if (p.revents) {
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        said.append(buffer, static_cast<std::size_t>(n));
      }
    }
    errors_ = out[0];
    for (std::size_t at = said.find("PTY is "); at != std::string::npos;
         at = said.find("PTY is ", at + 1)) {
      std::size_t start = at + 7, end = said.find('\n', start);
      names_.push_back(said.substr(start, end - start));
    }
    return names_.size() == 2;
  }
  // A SIGTERM that arrives at an unlucky moment can leave socat waiting in
  // select for ever: it gets a bounded while and then SIGKILL.
  ~LinkedTerminals() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      bool ended = false;
      for (int i = 0; i < 200 && !ended; ++i) {
        ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!ended) usleep(10000);
      }
      if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (errors_ >= 0) close(errors_);
  }
  const std::string& Name(int i) const { return names_[static_cast<std::size_t>(i)]; }

 private:
  pid_t pid_ = -1;
  int errors_ = -1;
  std::vector<std::string> names_;
};

TEST(SerialDevice, WholeGameOverALinkedTerminalPair) {
  THKESTRV_REQUIRE_TOOL(testing_files::OnPath("socat"), "socat");
  LinkedTerminals link;
  ASSERT_TRUE(link.Start());
  int callerFd = open(link.Name(1).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(callerFd, 0) << link.Name(1);
  termios raw{};
  tcgetattr(callerFd, &raw);
  cfmakeraw(&raw);
  tcsetattr(callerFd, TCSANOW, &raw);

  ScratchDir dir;
  ASSERT_TRUE(dir.CopyQuestions());
  dir.Write("THDOORS.DAT", DropFile{}.Set(5, "19200").Bytes());
  DoorProcess door;
  DoorProcess::Options options;
  options.dir = dir.Path();
  options.env = {{"THKESTRV_COM1", "tty:" + link.Name(0)}};
  ASSERT_TRUE(door.Start(options));

  // A serial line carries no telnet; read it as the plain bytes it is.
  CallerLine caller(callerFd, false);
  ASSERT_TRUE(caller.WaitFor(AnsiQuestion, Patience))
      << dir.Read("door.out") << dir.Read("door.err");
  ASSERT_TRUE(caller.Send("n"));
  ASSERT_TRUE(caller.WaitFor(AnswerPrompt, Patience));
  std::size_t mark = caller.Data().size();
  ASSERT_TRUE(caller.Send("q"));
  EXPECT_TRUE(caller.WaitFor(std::string(ThankYou) + "\r\n" + StandBy, Patience, mark));
  std::optional<int> code = door.Wait(Patience);
  if (!code) door.Kill();
  EXPECT_EQ(code, 0);
  EXPECT_NE((dir.Read("door.out") + dir.Read("door.err")).find("UART detected"), std::string::npos)
      << dir.Read("door.out") << dir.Read("door.err");
}

// A pseudo-terminal has no modem lines. A caller whose far side closes has
// left; and the operator's hang-up (Shift-F9) ends the line instead of
// typing the modem's escape and ATH onto the caller's screen.
TEST(SerialDevice, LineWithoutModemLinesEndsOnEitherSide) {
  for (bool operatorHangsUp : {false, true}) {
    SCOPED_TRACE(operatorHangsUp ? "the operator hangs up" : "the caller's side closes");
    std::string path;
    int master = OpenPtyMaster(path);
    if (master < 0) GTEST_SKIP() << "no pseudo-terminal";
    termios raw{};
    tcgetattr(master, &raw);
    cfmakeraw(&raw);
    tcsetattr(master, TCSANOW, &raw);
    ScratchDir dir;
    ASSERT_TRUE(dir.CopyQuestions());
    dir.Write("THDOORS.DAT", DropFile{}.Set(5, "19200").Bytes());
    DoorProcess door;
    DoorProcess::Options options;
    options.dir = dir.Path();
    options.args = {"/D2"};  // a key the door threw away costs one short prompt
    options.env = {{"THKESTRV_COM1", "tty:" + path}};
    options.terminal = operatorHangsUp;
    ASSERT_TRUE(door.Start(options));
    CallerLine caller(master, false);
    auto drain = [&] { door.DrainTerminal(); };
    ASSERT_TRUE(caller.WaitFor(AnsiQuestion, Patience, 0, drain)) << dir.Read("door.err");
    ASSERT_TRUE(caller.Send("n"));
    ASSERT_TRUE(caller.WaitFor(AnswerPrompt, Patience, 0, drain));
    if (operatorHangsUp) {
      // A key that comes while the door is still writing is thrown away, as
      // the door's rules say; seen on the line as the prompt timing out,
      // the operator presses it again at the next prompt.
      bool ended = false;
      std::size_t mark = 0;
      for (int tries = 0; tries < 3 && !ended; ++tries) {
        mark = caller.Data().size();
        door.Type("\x1b[20;2~");  // Shift-F9 as xterm sends it
        ended = !caller.WaitFor("Timed Out!", Patience, mark, drain) && caller.Ended();
        if (!ended) {
          ASSERT_TRUE(caller.WaitFor(AnswerPrompt, Patience, mark, drain));
        }
      }
      EXPECT_TRUE(ended);
      // After the key (a question may well name the modem's commands).
      EXPECT_EQ(caller.Data().find('\x01', mark), std::string::npos);
      EXPECT_EQ(caller.Data().find("ATH", mark), std::string::npos);
    } else {
      caller.Close();
    }
    std::optional<int> code = door.Wait(Patience);
    if (!code) door.Kill();
    EXPECT_EQ(code, 0);
  }
}

}  // namespace
}  // namespace e2e
