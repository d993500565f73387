#pragma once
// A private PostgreSQL server for one test, nothing mocked: Debian's
// postgresql binaries, initdb in a scratch directory, a free loopback port,
// the server's socket in that directory, fsync off (nothing here outlives
// the test). initdb and postgres refuse to run as root, and CI runs as
// root: then they run as nobody, who is given the directory. Header-only,
// so the benchmarks start one the same way.

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace league_testing {

using std::chrono::milliseconds;

// The newest /usr/lib/postgresql/N/bin that has initdb, or empty.
inline std::string PostgresBinDir() {
  std::string best;
  int bestVersion = -1;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
    const std::string bin = entry.path().string() + "/bin";
    const int version = std::atoi(entry.path().filename().c_str());
    if (access((bin + "/initdb").c_str(), X_OK) == 0 && version > bestVersion) {
      best = bin;
      bestVersion = version;
    }
  }
  return best;
}

class PgServer {
 public:
  static constexpr const char* Admin = "league_admin";
  static constexpr const char* Password = "coordinator-secret";
  static constexpr const char* Database = "league";

  // durable: fsync on, as a real server has it (the benchmarks).
  explicit PgServer(bool durable = false) : durable_(durable) {
    bin_ = PostgresBinDir();
    if (bin_.empty()) {
      failure_ =
          "no PostgreSQL server binaries under /usr/lib/postgresql (apt-get install postgresql)";
      return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "thk-pg-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      failure_ = "no scratch directory";
      return;
    }
    dir_ = pattern;
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      uid_ = nobody != nullptr ? nobody->pw_uid : 65534;
      gid_ = nobody != nullptr ? nobody->pw_gid : 65534;
      if (chown(dir_.c_str(), uid_, gid_) != 0) failure_ = "cannot give the directory to nobody";
    }
    std::ofstream(dir_ + "/password") << Password << "\n";
    if (uid_ != 0 && chown((dir_ + "/password").c_str(), uid_, gid_) != 0)
      failure_ = "cannot give the password file to nobody";
    if (!failure_.empty()) return;
    const int code = RunAsServer(
        {bin_ + "/initdb", "-D", dir_ + "/data", "-U", Admin, "--pwfile=" + dir_ + "/password",
         "--auth-local=trust", "--auth-host=scram-sha-256", "-E", "UTF8", "--locale=C.UTF-8",
         "--no-sync", "--no-instructions"},
        dir_ + "/initdb.log", false);
    if (code != 0) {
      failure_ = "initdb failed (" + std::to_string(code) + "): " + Tail(dir_ + "/initdb.log");
      return;
    }
    for (int attempt = 0; attempt < 5 && !Start(); ++attempt) port_ = 0;
    if (pid_ <= 0) return;
    if (!Exec(AdminUrl("postgres"), std::string("CREATE DATABASE ") + Database))
      failure_ = "CREATE DATABASE failed";
  }
  ~PgServer() {
    Stop();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  bool Ok() const { return failure_.empty() && pid_ > 0; }
  const std::string& Failure() const { return failure_; }
  int Port() const { return port_; }
  const std::string& Dir() const { return dir_; }
  std::string AdminUrl(const std::string& db = Database) const {
    return "postgresql://" + std::string(Admin) + ":" + Password +
           "@127.0.0.1:" + std::to_string(port_) + "/" + db;
  }

  // Starts the server (again: on the port it had) and waits until it
  // answers. false with the reason in Failure().
  bool Start() {
    if (pid_ > 0) return true;
    if (port_ == 0) port_ = FreePort();
    pid_ = Spawn({bin_ + "/postgres", "-D", dir_ + "/data", "-p", std::to_string(port_), "-k", dir_,
                  "-c", "listen_addresses=127.0.0.1", "-c", durable_ ? "fsync=on" : "fsync=off",
                  "-c", "shared_buffers=16MB", "-c", "max_connections=60"},
                 dir_ + "/server.log", true);
    const std::string probe = "host=127.0.0.1 port=" + std::to_string(port_) +
                              " dbname=postgres user=" + Admin + " connect_timeout=2";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        failure_ = "postgres ended at start: " + Tail(dir_ + "/server.log");
        return false;
      }
      if (PQping(probe.c_str()) == PQPING_OK) {
        failure_.clear();
        return true;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    failure_ = "postgres did not answer within a minute: " + Tail(dir_ + "/server.log");
    return false;
  }

  // A fast shutdown (the sessions are ended), waited for.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }

  // One statement or more, as the admin; false when the server refused.
  static bool Exec(const std::string& url, const std::string& sql) {
    PGconn* conn = PQconnectdb(url.c_str());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
      PGresult* r = PQexec(conn, sql.c_str());
      ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
      PQclear(r);
    }
    PQfinish(conn);
    return ok;
  }

 private:
  static int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
      port = ntohs(a.sin_port);
    close(fd);
    return port;
  }

  static std::string Tail(const std::string& path) {
    std::ifstream in(path);
    std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::replace(all.begin(), all.end(), '\n', ' ');
    return all.size() > 600 ? all.substr(all.size() - 600) : all;
  }

  // The child as the server's user, output to log; a server child ends
  // with the test process, whatever way that goes.
  pid_t Spawn(const std::vector<std::string>& args, const std::string& log, bool server) const {
    std::vector<char*> argv, envp;
    std::vector<std::string> store = args, environment;
    for (std::string& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    // The test's own PG settings must not steer the server.
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string_view(*e).substr(0, 2) != "PG") environment.emplace_back(*e);
    for (std::string& s : environment) envp.push_back(s.data());
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (server) {
      prctl(PR_SET_PDEATHSIG, SIGQUIT);
      if (getppid() != parent) _exit(126);
    }
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(125);
    if (uid_ != 0 && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0))
      _exit(124);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }

  int RunAsServer(const std::vector<std::string>& args, const std::string& log, bool server) const {
    if (uid_ != 0 && chown(dir_.c_str(), uid_, gid_) != 0) return -1;
    const pid_t pid = Spawn(args, log, server);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  bool durable_ = false;
  std::string bin_, dir_, failure_;
  uid_t uid_ = 0;  // 0: the test's own user, who is not root
  gid_t gid_ = 0;
  int port_ = 0;
  pid_t pid_ = 0;
};

}  // namespace league_testing
