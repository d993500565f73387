#pragma once
// The built telnet server as a child process with a scratch home, and the
// callers that dial it: a socket that answers option talk as a telnet client
// does, and the system's telnet client on a pseudo-terminal. Header-only, so
// the server's benchmark uses it too.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>

#include <cstdio>

#include "common/question_record.h"
#include "e2e/door_process.h"

namespace e2e {

inline std::string ServerBinary() { return BuildDir() + "/thkestrv-server"; }

// The user a server started as root becomes, as a sysop would give it.
constexpr const char* ServerUser = "nobody";

constexpr const char* NamePrompt = "Please enter your name: ";

// A question file whose right answer is always 1, so a test can score.
inline bool WriteQuestionsAnsweredByOne(const std::string& path) {
  std::string bytes;
  for (int i = 0; i < 5; ++i) {
    common::QuestionRecord r;
    r.Line1.Assign("Test question " + std::to_string(i + 1) + ": which is right?");
    r.Line2.Assign(";");
    for (int a = 0; a < 4; ++a) r.Answers[a].Assign(a == 0 ? "This one" : "Not this one");
    r.Correct = '1';
    uint8_t record[common::QuestionRecord::Size];
    r.ToBytes(record);
    bytes.append(reinterpret_cast<const char*>(record), sizeof record);
  }
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

// The processes whose parent is pid.
inline std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    // Read plainly: a process that ends meanwhile makes the read fail
    // (ESRCH), which a stream would throw.
    std::string stat;
    const int fd =
        open((std::string("/proc/") + e->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buffer[512];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) stat.assign(buffer, static_cast<std::size_t>(n));
      close(fd);
    }
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = -1;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid)
      out.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
  }
  closedir(proc);
  return out;
}

inline int DescriptorsOf(pid_t pid) {
  int n = 0;
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

class ServerProcess {
 public:
  struct Options {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> launcher;  // a program that starts the server, with its arguments
    bool listen = true;                 // --listen 127.0.0.1:0
    bool asRootWithUser = true;         // as root, --user ServerUser
    std::string log;                    // --log PATH; empty: standard error
    std::string program;                // empty: the built server
  };

  ServerProcess() {
    // The server may run as another user: it must reach its home.
    chmod(dir_.Path().c_str(), 0755);
    home_ = dir_.File("home");
    mkdir(home_.c_str(), 0755);
    questions_ = dir_.File("questions.dat");
    WriteQuestionsAnsweredByOne(questions_);
    if (geteuid() == 0) {
      if (passwd* pw = getpwnam(ServerUser)) {
        if (chown(home_.c_str(), pw->pw_uid, pw->pw_gid) != 0) home_.clear();
      }
    }
  }
  ~ServerProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      exited_ = true;
    }
    // Doors of a killed server are told to end; wait for them, so the
    // scratch directory goes with nobody writing into it.
    for (int i = 0; i < 300 && !DoorsInHome().empty(); ++i) usleep(10'000);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The server's home and its question file (every right answer 1).
  const std::string& Home() const { return home_; }
  const std::string& Questions() const { return questions_; }

  bool Start(const Options& options, std::string& failure) {
    std::vector<std::string> args = options.launcher;
    args.push_back(options.program.empty() ? ServerBinary() : options.program);
    if (options.listen) args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    args.insert(args.end(), {"--home", home_, "--questions", questions_});
    if (geteuid() == 0 && options.asRootWithUser) args.insert(args.end(), {"--user", ServerUser});
    if (!options.log.empty()) args.insert(args.end(), {"--log", options.log});
    log_ = options.log.empty() ? dir_.File("server.log") : options.log;
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env = InheritedEnvironment({"THKESTRV_", "LISTEN_"}, options.env);
    std::vector<char*> argv = ExecPointers(args), envp = ExecPointers(env);
    const std::string log = dir_.File("server.log");
    pid_ = fork();
    if (pid_ < 0) {
      failure = "fork failed";
      return false;
    }
    if (pid_ == 0) {
      int in = open("/dev/null", O_RDONLY);
      int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || err < 0) _exit(121);
      dup2(in, 0);
      dup2(err, 1);
      dup2(err, 2);
      execvpe(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    return true;
  }

  // Everything the server logged so far.
  std::string Log() const {
    std::ifstream in(log_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool WaitForLog(const std::string& text, Millis timeout = Millis(30000)) {
    auto deadline = SteadyClock::now() + timeout;
    while (Log().find(text) == std::string::npos) {
      if (SteadyClock::now() >= deadline || Exited()) return Log().find(text) != std::string::npos;
      usleep(5000);
    }
    return true;
  }
  // The port of the first "listening on 127.0.0.1:PORT", or 0.
  int Port() {
    if (port_ != 0) return port_;
    const std::string mark = "listening on 127.0.0.1:";
    if (!WaitForLog(mark)) return 0;
    std::string log = Log();
    port_ = std::atoi(log.c_str() + log.find(mark) + mark.size());
    return port_;
  }
  // The pid of the door the log names for a node, or 0.
  pid_t DoorOf(int node) {
    const std::string mark = "node " + std::to_string(node) + ": ";
    std::string log = Log();
    pid_t pid = 0;
    for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
      std::size_t p = log.find("(door pid ", at);
      std::size_t eol = log.find('\n', at);
      if (p != std::string::npos && p < eol) pid = std::atoi(log.c_str() + p + 10);
    }
    return pid;
  }

  pid_t Pid() const { return pid_; }
  void Signal(int signal) const { kill(pid_, signal); }
  std::optional<int> Wait(Millis timeout) {
    auto deadline = SteadyClock::now() + timeout;
    while (!Exited()) {
      if (SteadyClock::now() >= deadline) return std::nullopt;
      usleep(5000);
    }
    return code_;
  }
  bool Exited() {
    if (exited_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exited_ = true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  // Processes running in the home or below it, whoever their parent: the
  // doors, and anything a door left behind.
  std::vector<pid_t> DoorsInHome() const {
    std::vector<pid_t> out;
    DIR* proc = opendir("/proc");
    if (proc == nullptr || home_.empty()) return out;
    while (dirent* e = readdir(proc)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      std::error_code ignored;
      auto cwd = std::filesystem::read_symlink(std::string("/proc/") + e->d_name + "/cwd", ignored);
      if (cwd.string().starts_with(home_ + "/")) out.push_back(std::atoi(e->d_name));
    }
    closedir(proc);
    return out;
  }

 private:
  ScratchDir dir_;
  std::string home_, questions_, log_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int code_ = -1;
  int port_ = 0;
};

// A connection from 127.0.0.host, so that each counts as a caller of its own.
inline int DialFrom(int host, int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl((127u << 24) + static_cast<uint32_t>(host));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// A caller on a socket that speaks telnet as a client does.
class TelnetCaller : public CallerLine {
 public:
  // Behind it a BBS client's terminal (code page 437): the door's cursor
  // request after its probe is answered at once, the probe's two bytes
  // drawn as two characters.
  TelnetCaller() {
    AnswerAsClient();
    AnswerCursorRequests("\x1b[1;3R");
  }
  bool Dial(int port) {
    int fd = DialLoopback(port);
    if (fd < 0) return false;
    int one = 1;  // keys go out as a client sends them, without delay
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Adopt(fd);
    return true;
  }
  bool WaitFor(const std::string& text, Millis timeout = Millis(30000), std::size_t from = 0) {
    return CallerLine::WaitFor(text, timeout, from);
  }
  bool WaitForEnd(Millis timeout = Millis(30000)) { return CallerLine::WaitForEnd(timeout); }
};

// The system's telnet client on a pseudo-terminal: what it prints is what
// a person at that terminal would see.
class TerminalTelnet {
 public:
  TerminalTelnet() = default;
  TerminalTelnet(const TerminalTelnet&) = delete;
  TerminalTelnet& operator=(const TerminalTelnet&) = delete;
  ~TerminalTelnet() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  static bool Available() { return access("/usr/bin/telnet", X_OK) == 0; }

  bool Start(int port) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = forkpty(&fd_, nullptr, nullptr, &size);
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      setenv("TERM", "ansi", 1);
      const std::string p = std::to_string(port);
      execl("/usr/bin/telnet", "telnet", "-8", "-E", "127.0.0.1", p.c_str(), nullptr);
      _exit(127);
    }
    SetCloseOnExec(fd_);
    return true;
  }
  void Type(const std::string& keys) { (void)!write(fd_, keys.data(), keys.size()); }
  bool WaitFor(const std::string& text, Millis timeout = Millis(30000), std::size_t from = 0) {
    auto deadline = SteadyClock::now() + timeout;
    while (out_.find(text, from) == std::string::npos) {
      if (SteadyClock::now() >= deadline) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return out_.find(text, from) != std::string::npos;
      out_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  const std::string& Output() const { return out_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string out_;
};

}  // namespace e2e
