/*
 * Forks, and in the child sets up signals, session, directory and descriptors before replacing it
 * with the door program. StartDoor returns in the server only; Child ends in execve or _exit.
 */
#include "server/door_start.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <climits>

namespace server {

namespace {

constexpr int ExecFailed = 127;
// Above the four a door gets, so moving them into place overwrites none.
constexpr int Parking = 10;

// The pointers refer into texts, which must outlive them unchanged. The closing null ends the list
// for execve.
std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

[[noreturn]] void Child(const DoorStart& s, pid_t parent, char* const* argv, char* const* envp) {
  // A signal mask and ignored signals survive execve, so the door would otherwise inherit the
  // server's.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  setsid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the server died before prctl took effect, no death signal would come; a changed parent id
  // shows that case.
  if (getppid() != parent) _exit(ExecFailed);  // the server is already gone
  if (fchdir(s.nodeDirFd) != 0) _exit(ExecFailed);
  int caller = fcntl(s.callerFd, F_DUPFD, Parking);
  int null = fcntl(s.nullFd, F_DUPFD, Parking);
  int console = s.consoleFd >= 0 ? fcntl(s.consoleFd, F_DUPFD, Parking) : null;
  if (caller < 0 || null < 0 || console < 0) _exit(ExecFailed);
  if (dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(console, 2) < 0 ||
      dup2(caller, CallerFdInDoor) < 0)
    _exit(ExecFailed);
  // Closes the parked copies too, since they are 10 or higher.
  close_range(CallerFdInDoor + 1, UINT_MAX, 0);
  execve(s.program.c_str(), argv, envp);
  const char* why = strerror(errno);
  const char* parts[] = {"thkestrv-server: cannot run ", s.program.c_str(), ": ", why, "\n"};
  for (const char* p : parts) (void)!write(2, p, strlen(p));
  _exit(ExecFailed);
}

}  // namespace

pid_t StartDoor(const DoorStart& start, std::string& error) {
  std::vector<std::string> argvText{start.program};
  argvText.insert(argvText.end(), start.args.begin(), start.args.end());
  // Both lists are built before fork, so the child need not allocate memory.
  std::vector<char*> argv = Pointers(argvText);
  std::vector<char*> envp = Pointers(start.environment);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    error = std::string("cannot start a door: ") + strerror(errno);
    return -1;
  }
  if (pid == 0) Child(start, parent, argv.data(), envp.data());
  return pid;
}

}  // namespace server
