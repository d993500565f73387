/*
 * Checks what the signal handlers do to a whole process, so each test body runs in a forked child
 * that raises signals on itself. The parent learns the outcome from two things: the wait status,
 * and the marks that restore hooks wrote into a pipe. Bodies that should survive leave with code
 * 7, and other codes tell which check failed.
 */
#include "pc/host/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace pc {
namespace {

// Global because the bodies are plain function pointers and cannot capture it.
int hookPipe[2];

// Hooks may run inside a signal handler, so this uses write, which is async-signal-safe, and no
// buffered output.
void WriteMark(void* mark) {
  char c = *static_cast<char*>(mark);
  [[maybe_unused]] ssize_t n = write(hookPipe[1], &c, 1);
}

// Runs body in a child process; returns its wait status and what the
// restore hooks wrote.
std::pair<int, std::string> InChild(void (*body)()) {
  EXPECT_EQ(pipe(hookPipe), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(hookPipe[0]);
    body();
    // _exit skips exit-time handlers, so the child neither runs hooks here nor goes on into the
    // parent's tests.
    _exit(0);
  }
  // The parent's copy of the write end must be closed, or the read loop below would never see end
  // of file. Waiting before reading works because the few marks fit in the pipe's buffer.
  close(hookPipe[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::string marks;
  char buf[16];
  for (ssize_t n; (n = read(hookPipe[0], buf, sizeof buf)) > 0;)
    marks.append(buf, static_cast<std::size_t>(n));
  close(hookPipe[0]);
  return {status, marks};
}

char markA = 'a', markB = 'b';

TEST(Signals, TerminationRequestSetsTheFlagAndWakes) {
  auto [status, marks] = InChild([] {
    InstallSignalHandlers();
    AddRestoreHook(WriteMark, &markA);
    raise(SIGTERM);  // the first one asks; the program goes on
    pollfd p{WakeFd(), POLLIN, 0};
    if (!TerminationRequested() || poll(&p, 1, 0) != 1) _exit(2);
    if (poll(&p, 1, 0) != 1) _exit(3);  // stays readable for every poller
    // Leaving by _exit keeps the exit-time hooks out, so an empty mark string shows that the first
    // request ran none.
    _exit(7);
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(marks, "");
}

TEST(Signals, SecondRequestAndFatalSignalsRestoreThenDie) {
  struct Case {
    void (*body)();
    int signal;
  } cases[] = {
      {[] {
         InstallSignalHandlers();
         AddRestoreHook(WriteMark, &markA);
         raise(SIGTERM);
         raise(SIGTERM);
       },
       SIGTERM},
      {[] {
         InstallSignalHandlers();
         AddRestoreHook(WriteMark, &markA);
         raise(SIGHUP);
         // A different second signal also ends the program, and the status names the second one,
         // SIGINT.
         raise(SIGINT);
       },
       SIGINT},
      {[] {
         InstallSignalHandlers();
         AddRestoreHook(WriteMark, &markA);
         AddRestoreHook(WriteMark, &markB);
         // Both hooks share one function, so removal has to go by the mark as well; "a" alone must
         // remain.
         RemoveRestoreHook(WriteMark, &markB);
         raise(SIGSEGV);
       },
       SIGSEGV},
      {[] {
         InstallSignalHandlers();
         AddRestoreHook(WriteMark, &markA);
         abort();
       },
       SIGABRT},
  };
  for (const Case& c : cases) {
    auto [status, marks] = InChild(c.body);
    ASSERT_TRUE(WIFSIGNALED(status)) << c.signal << " status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    // Exactly one "a" also means that the hook did not run twice on the way out.
    EXPECT_EQ(marks, "a") << c.signal;
  }
}

// A terminal that closes sends SIGHUP from the shell and from the kernel,
// then SIGCONT: one hang-up, which the orderly end answers.
TEST(Signals, RepeatedHangUpsAreOneRequest) {
  auto [status, marks] = InChild([] {
    InstallSignalHandlers();
    AddRestoreHook(WriteMark, &markA);
    raise(SIGHUP);
    raise(SIGHUP);
    raise(SIGCONT);
    _exit(TerminationRequested() && TerminationSignal() == SIGHUP ? 7 : 3);
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(marks, "");
}

TEST(Signals, HooksStillRegisteredRunAtExit) {
  auto [status, marks] = InChild([] {
    InstallSignalHandlers();
    AddRestoreHook(WriteMark, &markA);
    AddRestoreHook(WriteMark, &markB);
    RemoveRestoreHook(WriteMark, &markA);  // put back in order already
    // std::exit, unlike _exit, runs exit-time handlers, which is where the remaining hook must
    // write its "b".
    std::exit(0);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(marks, "b");
}

TEST(Signals, BrokenPipeIsIgnored) {
  auto [status, marks] = InChild([] {
    InstallSignalHandlers();
    int fds[2];
    if (pipe(fds) != 0) _exit(2);
    close(fds[0]);
    char c = 0;
    // With the read end closed, an unhandled SIGPIPE would kill the child here; ignored, it leaves
    // write to fail with EPIPE.
    _exit(write(fds[1], &c, 1) < 0 && errno == EPIPE ? 7 : 3);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
}  // namespace pc
