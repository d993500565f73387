// The visit log's end line for every end a signal makes: a terminal that
// closes, a termination request and a second one, and the fatal signals.
// A start line without an end line is then left only by SIGKILL.

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/remote_rig.h"

namespace e2e {
namespace {

// The end lines one process wrote in the log.
std::vector<std::string> EndLinesOf(const std::string& log, pid_t pid) {
  std::vector<std::string> ends;
  const std::string tag = " thkestrv[" + std::to_string(pid) + "] ";
  std::size_t from = 0;
  for (std::size_t at; (at = log.find('\n', from)) != std::string::npos; from = at + 1) {
    const std::string line = log.substr(from, at - from);
    if (line.find(tag) != std::string::npos && line.find(" end ") != std::string::npos)
      ends.push_back(line);
  }
  return ends;
}

TEST(VisitEndSignals, EachEndWritesOneEndLine) {
  struct Case {
    const char* what;
    std::vector<int> signals;  // sent one after the other
    int code;                  // the exit code, or 128 + the signal that killed it
    const char* ended;         // what the end line says
  } cases[] = {
      {"terminal closed", {SIGHUP, SIGHUP, SIGCONT}, 0, " ended=signal signal=SIGHUP exit=0"},
      {"interrupt", {SIGINT}, 0, " ended=signal signal=SIGINT exit=0"},
      {"termination request", {SIGTERM}, 0, " ended=signal signal=SIGTERM exit=0"},
      {"crash", {SIGSEGV}, 128 + SIGSEGV, " ended=signal signal=SIGSEGV"},
      {"bus error", {SIGBUS}, 128 + SIGBUS, " ended=signal signal=SIGBUS"},
      {"arithmetic fault", {SIGFPE}, 128 + SIGFPE, " ended=signal signal=SIGFPE"},
      {"illegal instruction", {SIGILL}, 128 + SIGILL, " ended=signal signal=SIGILL"},
      {"abort", {SIGABRT}, 128 + SIGABRT, " ended=signal signal=SIGABRT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoteVisit::Setup setup;
    setup.env = {{"THKESTRV_LOG", "visits.log"}, {"THKESTRV_MONITOR", "off"}};
    RemoteVisit visit(setup);
    std::string failure;
    ASSERT_TRUE(visit.Start(failure)) << failure;
    ASSERT_TRUE(visit.WaitFor(AnsiQuestion));
    // Apart, so that each is its own delivery and not one pending signal.
    for (int s : c.signals) {
      kill(visit.Door().Pid(), s);
      usleep(2000);
    }
    EXPECT_EQ(visit.Door().Wait(Patience), c.code);
    const std::vector<std::string> ends =
        EndLinesOf(visit.Dir().Read("visits.log"), visit.Door().Pid());
    ASSERT_EQ(ends.size(), 1u) << visit.Dir().Read("visits.log");
    EXPECT_NE(ends[0].find(" end caller=\"Jane Caller\" "), std::string::npos) << ends[0];
    EXPECT_TRUE(ends[0].ends_with(c.ended)) << ends[0];
  }
}

// A second request while the first is being answered: one end line, by the
// orderly end or by the handler, whichever came first.
TEST(VisitEndSignals, ASecondRequestLeavesOneEndLine) {
  RemoteVisit::Setup setup;
  setup.env = {{"THKESTRV_LOG", "visits.log"}, {"THKESTRV_MONITOR", "off"}};
  RemoteVisit visit(setup);
  std::string failure;
  ASSERT_TRUE(visit.Start(failure)) << failure;
  ASSERT_TRUE(visit.WaitFor(AnsiQuestion));
  kill(visit.Door().Pid(), SIGTERM);
  usleep(1000);
  kill(visit.Door().Pid(), SIGTERM);
  const std::optional<int> code = visit.Door().Wait(Patience);
  EXPECT_TRUE(code == 0 || code == 128 + SIGTERM) << (code ? *code : -1);
  const std::vector<std::string> ends =
      EndLinesOf(visit.Dir().Read("visits.log"), visit.Door().Pid());
  ASSERT_EQ(ends.size(), 1u) << visit.Dir().Read("visits.log");
  EXPECT_NE(ends[0].find(" ended=signal signal=SIGTERM"), std::string::npos) << ends[0];
}

// The door on its own terminal as an interactive shell's job, and the
// terminal window closed: the shell and the kernel each send SIGHUP.
TEST(VisitEndSignals, ATerminalClosedUnderTheShell) {
  ScratchDir dir;
  ASSERT_TRUE(dir.CopyQuestions());
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::string log = "visits" + std::to_string(attempt) + ".log";
    int master = -1;
    winsize size{25, 80, 0, 0};
    const pid_t shell = forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(shell, 0);
    if (shell == 0) {
      if (chdir(dir.Path().c_str()) != 0) _exit(120);
      std::vector<std::string> env =
          InheritedEnvironment({"THKESTRV_", "TERM="}, {{"TERM", "xterm"}});
      std::vector<char*> envp = ExecPointers(env);
      char bash[] = "/bin/bash", noRc[] = "--norc", interactive[] = "-i";
      char* argv[] = {bash, noRc, interactive, nullptr};
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    const std::string command =
        "THKESTRV_LOG=" + log + " THKESTRV_MONITOR=off " + DoorBinary() + " /L\n";
    ASSERT_EQ(write(master, command.data(), command.size()), static_cast<ssize_t>(command.size()));
    std::string screen;
    const auto deadline = SteadyClock::now() + Patience;
    while (screen.find("ANSI/GRAPHICS") == std::string::npos && SteadyClock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      screen.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_NE(screen.find("ANSI/GRAPHICS"), std::string::npos) << screen;
    close(master);
    int status = 0;
    waitpid(shell, &status, 0);
    // The door is the shell's child, not the test's: its end line is the sign it ended.
    std::string lines;
    for (const auto until = SteadyClock::now() + Patience;
         lines.find(" end ") == std::string::npos && SteadyClock::now() < until; usleep(10000))
      lines = dir.Read(log);
    EXPECT_NE(lines.find(" end caller=\"Local Usage\" "), std::string::npos) << lines;
    EXPECT_NE(lines.find(" ended=signal signal=SIGHUP exit=0\n"), std::string::npos) << lines;
  }
}

}  // namespace
}  // namespace e2e
