// The host recipes of contrib/, played end to end with the programs Debian
// has: xinetd, systemd's socket activation, sshd's ForceCommand, and a real
// telnet client. Each test reads the recipe file itself, so what a sysop
// copies is what ran here; only the install paths, the port and the user
// are put in.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>

#include <filesystem>
#include <regex>

#include "e2e/remote_rig.h"
#include "e2e/test_host.h"
#include "files/required_tool.h"

namespace e2e {
namespace {

constexpr const char* InstalledDoor = "/opt/thkestrv/bin/thkestrv";
constexpr const char* InstalledGuest = "/var/lib/thkestrv/guest";

std::string Recipe(const std::string& name) {
  std::ifstream in(std::string(THKESTRV_SOURCE_DIR) + "/contrib/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The value of "Key=value" in a unit file.
std::string UnitValue(const std::string& unit, const std::string& key) {
  std::smatch m;
  std::regex line("(^|\n)" + key + "=([^\n]*)");
  return std::regex_search(unit, m, line) ? m[2].str() : std::string();
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string UserName() {
  passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "root";
}

// A node directory as contrib/README.md sets it up for a guest door.
struct GuestNode {
  ScratchDir dir;
  bool Ready() {
    if (!dir.CopyQuestions()) return false;
    dir.Write("door32.sys", Recipe("guest/door32.sys"));
    return !dir.Read("door32.sys").empty();
  }
  std::string Fill(std::string recipe) const {
    recipe = Replaced(recipe, InstalledDoor, DoorBinary());
    return Replaced(recipe, InstalledGuest, dir.Path());
  }
};

// The account a guest recipe says to make (the commands indented in its
// comment: adduser, and chpasswd for a password), made for the test as
// root, the guest directory given to it as contrib/README.md says, and
// removed after unless it was there before. As another user the test plays
// the recipe as itself (Made() is false). The recipe tests take turns with
// it, as they share the one account.
class RecipeAccount {
 public:
  RecipeAccount(const std::string& recipe, const GuestNode& node) {
    std::smatch m;
    for (auto at = recipe.cbegin();
         std::regex_search(at, recipe.cend(), m, std::regex("\n#   ([^\n]+)"));
         at = m.suffix().first)
      commands_.push_back(node.Fill(m[1].str()));
    std::smatch user;
    if (commands_.empty() ||
        !std::regex_search(commands_[0], user, std::regex("^adduser .* (\\w+)$"))) {
      failure = "the recipe says no adduser command";
      return;
    }
    name_ = user[1].str();
    if (geteuid() != 0) return;
    lock_ = open("/tmp/thkestrv-recipe-account.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ < 0 || flock(lock_, LOCK_EX) != 0) {
      failure = "no lock for the recipe's account";
      return;
    }
    existed_ = getpwnam(name_.c_str()) != nullptr;
    for (const std::string& command : commands_) {
      if (existed_ && command.starts_with("adduser")) continue;
      if (std::system(("(" + command + ") >/dev/null 2>&1").c_str()) != 0) {
        failure = "the recipe's command failed: " + command;
        return;
      }
    }
    const passwd* pw = getpwnam(name_.c_str());
    if (pw == nullptr) {
      failure = "the recipe's adduser made no user " + name_;
      return;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(node.dir.Path()))
      (void)!lchown(entry.path().c_str(), pw->pw_uid, pw->pw_gid);
    (void)!chown(node.dir.Path().c_str(), pw->pw_uid, pw->pw_gid);
    made_ = true;
  }
  ~RecipeAccount() {
    if (made_ && !existed_)
      (void)!std::system(("deluser --system " + name_ + " >/dev/null 2>&1").c_str());
    if (lock_ >= 0) close(lock_);
  }
  bool Made() const { return made_; }
  const std::string& Name() const { return name_; }
  // The password of the recipe's "echo NAME:PASSWORD | chpasswd", if any.
  std::string Password() const {
    std::smatch m;
    for (const std::string& command : commands_)
      if (std::regex_search(command, m, std::regex("^echo [^:]+:(\\S+) \\| chpasswd$")))
        return m[1].str();
    return {};
  }
  std::string failure;

 private:
  std::vector<std::string> commands_;
  std::string name_;
  bool existed_ = false, made_ = false;
  int lock_ = -1;
};

// A program of the recipe (xinetd, systemd-socket-activate, sshd, a
// client), its output in files of dir, or on a pty the test reads.
class Program {
 public:
  ~Program() { child_.Stop(SIGTERM, Millis(2000)); }
  bool Start(const std::vector<std::string>& argv, const std::string& dir, bool onPty = false,
             const EnvPairs& set = {}) {
    // The door's own settings come only from the recipe.
    EnvPairs given = set;
    if (std::none_of(set.begin(), set.end(), [](const auto& e) { return e.first == "TERM"; }))
      given.emplace_back("TERM", "xterm");
    std::vector<std::string> env = InheritedEnvironment(
        {"THKESTRV_COM1=", "THKESTRV_COM2=", "THKESTRV_CONSOLE=", "TERM="}, given);
    const std::string out = dir + "/program.out";
    std::optional<ChildProcess::Terminal> terminal;
    if (onPty) terminal = ChildProcess::Terminal{};
    return child_.Start(argv, std::move(env), terminal, [&] {
      if (onPty) return;
      int in = open("/dev/null", O_RDONLY);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(o, 1);
      dup2(o, 2);
    });
  }
  // What the pty showed, waiting at most Patience for text.
  bool WaitFor(const std::string& text) {
    for (auto end = SteadyClock::now() + Patience; SteadyClock::now() < end;) {
      if (Shown().find(text) != std::string::npos) return true;
      if (!child_.ReadTerminal(Millis(50))) break;
    }
    return Shown().find(text) != std::string::npos;
  }
  void Type(const std::string& keys) { child_.Type(keys); }
  std::optional<int> Wait() { return child_.Wait(Patience); }
  const std::string& Shown() const { return child_.TerminalOutput(); }

 private:
  ChildProcess child_;
};

// The frame's top left corner as a UTF-8 terminal gets it: what a recipe's
// --charset auto finds out for one.
constexpr const char* Utf8Corner = "\xE2\x95\x94";

// A caller that plays one short visit over telnet, on a socket, from a
// UTF-8 terminal that answers the door's cursor request.
void PlayOnSocket(int fd) {
  CallerLine caller(fd);
  caller.AnswerCursorRequests("\x1b[1;2R");
  ASSERT_TRUE(caller.WaitFor(AnsiQuestion, Patience));
  // Nobody had negotiated: the door opened it (WILL ECHO, WILL SGA).
  EXPECT_NE(caller.Raw().find("\xff\xfb\x01"), std::string::npos);
  EXPECT_NE(caller.Raw().find("\xff\xfb\x03"), std::string::npos);
  EXPECT_NE(caller.Data().find(Utf8Corner), std::string::npos);
  PlayShortVisit(caller);
  EXPECT_TRUE(caller.WaitForEnd(Patience)) << "the door hangs up at the end";
}

// xinetd on the recipe's service, and a real telnet client: the door's
// negotiation puts the client in character mode, so a key goes without
// Enter, and the client names its terminal (TERM=xterm), which speaks UTF-8.
TEST(Recipes, XinetdWithATelnetClient) {
  THKESTRV_REQUIRE_TOOL(testing_files::InstalledAt("/usr/sbin/xinetd"), "/usr/sbin/xinetd");
  THKESTRV_REQUIRE_TOOL(testing_files::InstalledAt("/usr/bin/telnet"), "/usr/bin/telnet");
  GuestNode node;
  ASSERT_TRUE(node.Ready());
  const uint16_t port = FreeLoopbackPort();
  std::string service = node.Fill(Recipe("xinetd/thkestrv"));
  RecipeAccount account(service, node);
  ASSERT_EQ(account.failure, "");
  service =
      std::regex_replace(service, std::regex("port( *)= 2323"), "port$1= " + std::to_string(port));
  EXPECT_NE(service.find("user        = " + account.Name()), std::string::npos);
  if (!account.Made()) service = std::regex_replace(service, std::regex("\n *user *=[^\n]*"), "");
  service = std::regex_replace(service, std::regex("\\{"), "{\n    bind = 127.0.0.1");
  node.dir.Write("xinetd.conf", service);
  Program xinetd;
  ASSERT_TRUE(xinetd.Start({"/usr/sbin/xinetd", "-dontfork", "-f", node.dir.File("xinetd.conf"),
                            "-pidfile", node.dir.File("xinetd.pid")},
                           node.dir.Path()));
  close(DialLoopback(port, Patience));  // xinetd is listening (that caller left at once)

  Program telnet;
  ASSERT_TRUE(
      telnet.Start({"/usr/bin/telnet", "127.0.0.1", std::to_string(port)}, node.dir.Path(), true));
  ASSERT_TRUE(telnet.WaitFor(AnsiQuestion)) << telnet.Shown();
  EXPECT_NE(telnet.Shown().find(Utf8Corner), std::string::npos) << telnet.Shown();
  telnet.Type("n");  // no Enter: in line mode the client would hold it
  ASSERT_TRUE(telnet.WaitFor(AnswerPrompt)) << telnet.Shown();
  telnet.Type("q");
  EXPECT_TRUE(telnet.WaitFor(StandBy));
  EXPECT_EQ(telnet.Wait(), 0) << "telnet ends when the door hangs up";
}

// systemd's socket activation, both ways, with the units' own command lines.
TEST(Recipes, SystemdSocketUnits) {
  THKESTRV_REQUIRE_TOOL(testing_files::InstalledAt("/usr/bin/systemd-socket-activate"),
                        "/usr/bin/systemd-socket-activate");
  struct Unit {
    const char* service;
    const char* socket;
  };
  for (const Unit& u :
       {Unit{"systemd/thkestrv@.service", "systemd/thkestrv.socket"},
        Unit{"systemd/thkestrv-listen.service", "systemd/thkestrv-listen.socket"}}) {
    SCOPED_TRACE(u.service);
    GuestNode node;
    ASSERT_TRUE(node.Ready());
    const std::string service = node.Fill(Recipe(u.service));
    RecipeAccount account(service, node);
    ASSERT_EQ(account.failure, "");
    EXPECT_EQ(UnitValue(service, "User"), account.Name());
    const bool accept = UnitValue(Recipe(u.socket), "Accept") == "yes";
    const uint16_t port = FreeLoopbackPort();
    std::vector<std::string> argv = {"/usr/bin/systemd-socket-activate", "-l",
                                     "127.0.0.1:" + std::to_string(port)};
    if (accept) argv.push_back("-a");
    // As systemd would, the service runs as its User=.
    if (account.Made()) {
      argv.insert(argv.end(), {"/usr/bin/setpriv", "--reuid=" + account.Name(),
                               "--regid=" + account.Name(), "--init-groups"});
    }
    argv.insert(argv.end(), {"/usr/bin/env", "--chdir=" + UnitValue(service, "WorkingDirectory")});
    for (const std::string& w : Words(UnitValue(service, "ExecStart"))) argv.push_back(w);
    Program activator;
    ASSERT_TRUE(activator.Start(argv, node.dir.Path()));
    PlayOnSocket(DialLoopback(port, Patience));
    if (!accept) {
      EXPECT_EQ(activator.Wait(), 0) << "the door answered one caller and ended";
    }
  }
}

// sshd on a loopback port with a throw-away host key: the caller's pty is
// raw for the visit, so a key goes without Enter; the caller's terminal
// answers the door's cursor request as a UTF-8 one. As root the caller is the
// recipe's account, made as it says and logged in with the password it
// gives; otherwise the test's own user, with a key.
TEST(Recipes, SshdForceCommand) {
  for (const char* program : {"/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/ssh-keygen"}) {
    THKESTRV_REQUIRE_TOOL(testing_files::InstalledAt(program), program);
  }
  if (geteuid() == 0) std::filesystem::create_directories("/run/sshd");
  GuestNode node;
  ASSERT_TRUE(node.Ready());
  const std::string recipe = node.Fill(Recipe("sshd/thkestrv.conf"));
  RecipeAccount account(recipe, node);
  ASSERT_EQ(account.failure, "");
  ScratchDir keyDir;
  const std::string keys = keyDir.Path();
  for (const char* key : {"host", "client"}) {
    std::string cmd = "/usr/bin/ssh-keygen -q -t ed25519 -N '' -f '" + keys + "/" + key + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::filesystem::copy_file(keys + "/client.pub", keys + "/authorized_keys");
  const std::string user = account.Made() ? account.Name() : UserName();
  ASSERT_NE(recipe.find("Match User " + account.Name()), std::string::npos);
  const std::string match = Replaced(recipe, "Match User " + account.Name(), "Match User " + user);
  const uint16_t port = FreeLoopbackPort();
  node.dir.Write("sshd_config",
                 "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + keys +
                     "/host\nPidFile " + keys + "/sshd.pid\nAuthorizedKeysFile " + keys +
                     "/authorized_keys\nPasswordAuthentication no\n"
                     "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
                     "PermitRootLogin prohibit-password\n" +
                     match);
  Program sshd;
  ASSERT_TRUE(sshd.Start({"/usr/sbin/sshd", "-D", "-e", "-f", node.dir.File("sshd_config")}, keys));
  close(DialLoopback(port, Patience));

  std::vector<std::string> argv = {"/usr/bin/ssh", "-tt",
                                   "-F",           "/dev/null",
                                   "-p",           std::to_string(port),
                                   "-o",           "StrictHostKeyChecking=no",
                                   "-o",           "UserKnownHostsFile=/dev/null",
                                   "-o",           "LogLevel=ERROR"};
  EnvPairs env;
  if (account.Made()) {
    // The password the recipe gives, typed by an askpass program.
    ASSERT_NE(account.Password(), "");
    keyDir.Write("askpass", "#!/bin/sh\necho '" + account.Password() + "'\n");
    ASSERT_EQ(chmod(keyDir.File("askpass").c_str(), 0700), 0);
    env = {{"SSH_ASKPASS", keyDir.File("askpass")}, {"SSH_ASKPASS_REQUIRE", "force"}};
    argv.insert(argv.end(),
                {"-o", "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password", "-o",
                 "NumberOfPasswordPrompts=1"});
  } else {
    argv.insert(argv.end(), {"-i", keys + "/client", "-o", "BatchMode=yes"});
  }
  argv.push_back(user + "@127.0.0.1");
  Program ssh;
  ASSERT_TRUE(ssh.Start(argv, keys, true, env));
  ASSERT_TRUE(ssh.WaitFor("\x1b[6n")) << ssh.Shown() << keyDir.Read("program.out");
  ssh.Type("\x1b[1;2R");
  ASSERT_TRUE(ssh.WaitFor(AnsiQuestion)) << ssh.Shown();
  EXPECT_NE(ssh.Shown().find(Utf8Corner), std::string::npos) << ssh.Shown();
  ssh.Type("n");  // no Enter: a cooked pty would hold it
  ASSERT_TRUE(ssh.WaitFor(AnswerPrompt)) << ssh.Shown();
  ssh.Type("q");
  EXPECT_TRUE(ssh.WaitFor(StandBy));
  EXPECT_EQ(ssh.Wait(), 0) << "the session ends with the door";
}

}  // namespace
}  // namespace e2e
