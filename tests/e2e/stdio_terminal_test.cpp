// The caller on standard I/O that is a terminal (sshd's ForceCommand, a
// host bridging through a pty): raw for the visit, put back on every way
// out, and the operator's transcript never on it.

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>

#include "e2e/remote_rig.h"

namespace e2e {
namespace {

// The local-mode bits that must all be clear during the visit; before it, at least one has to be
// set or the check proves nothing.
constexpr tcflag_t Cooked = ECHO | ICANON | ISIG;

// Runs the door on a pty's slave side while the test plays the caller through the master. The
// parent keeps its own slave descriptor open, so the terminal's settings can still be read after
// the door has exited.
class PtyDoor {
 public:
  PtyDoor() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) master_ = slave_ = -1;
    SetCloseOnExec(master_);
    SetCloseOnExec(slave_);
  }
  // Wait() sets pid_ to -1 once it has reaped the door, so only a door not yet reaped is killed
  // here.
  ~PtyDoor() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (slave_ >= 0) close(slave_);
    caller_.Close();  // the master
  }

  bool Start(const ScratchDir& dir) {
    if (master_ < 0) return false;
    caller_.Adopt(master_);
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (chdir(dir.Path().c_str()) != 0) _exit(120);
      setsid();
      // dup2 leaves close-on-exec off on the copies, so the door keeps 0 to 2 while the original
      // pty descriptors close at exec.
      for (int fd = 0; fd <= 2; ++fd) dup2(slave_, fd);
      setenv("THKESTRV_COM1", "stdio", 1);
      unsetenv("THKESTRV_CONSOLE");
      setenv("TERM", "xterm", 1);
      execl(DoorBinary().c_str(), DoorBinary().c_str(), "/D0", nullptr);
      _exit(127);
    }
    return true;
  }
  tcflag_t LocalFlags() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t.c_lflag;
  }
  std::optional<int> Wait() {
    auto deadline = SteadyClock::now() + Patience;
    while (SteadyClock::now() < deadline) {
      // Draining the master keeps the door from blocking on a full pty buffer and never exiting.
      caller_.Pump(Millis(20));
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // A death by signal maps shell-style: SIGKILL (9) gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    // On timeout pid_ stays set, leaving the kill to the destructor.
    return std::nullopt;
  }
  pid_t Pid() const { return pid_; }
  CallerLine& Caller() { return caller_; }

 private:
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  CallerLine caller_{-1, false};
};

TEST(StdioTerminal, RawForTheVisitAndPutBackOnEveryWayOut) {
  for (bool bySignal : {false, true}) {
    ScratchDir dir;
    ASSERT_TRUE(dir.CopyQuestions());
    dir.Write("THDOORS.DAT", DropFile{}.Bytes());
    PtyDoor door;
    ASSERT_NE(door.LocalFlags() & Cooked, 0u);
    const tcflag_t before = door.LocalFlags();
    ASSERT_TRUE(door.Start(dir));
    ASSERT_TRUE(door.Caller().WaitFor(AnsiQuestion, Patience));
    EXPECT_EQ(door.LocalFlags() & Cooked, 0u) << "echo, line editing and signal keys are off";
    if (bySignal) {
      kill(door.Pid(), SIGTERM);
    } else {
      ASSERT_TRUE(door.Caller().Send("n"));
      ASSERT_TRUE(door.Caller().WaitFor(AnswerPrompt, Patience));
      ASSERT_TRUE(door.Caller().Send("q"));
    }
    EXPECT_EQ(door.Wait(), 0);
    // Compares every local flag, not just Cooked, and only after Wait() has seen the door exit.
    EXPECT_EQ(door.LocalFlags(), before) << (bySignal ? "after SIGTERM" : "after the visit");
    // The local screen's transcript stayed off the caller's terminal.
    EXPECT_EQ(door.Caller().Data().find("UART detected"), std::string::npos);
    EXPECT_EQ(door.Caller().Data().find("Security:"), std::string::npos);
  }
}

}  // namespace
}  // namespace e2e
