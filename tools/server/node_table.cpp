/*
 * Runs at most one door process on each node and carries the caller's connection through the
 * visit. Launch prepares the node's directory, writes the drop file and starts the door; a pid
 * other than 0 then marks the node as taken. Reap collects ended children and passes each to
 * EndVisit, which logs the end, frees the node and hands the connection back. NextDeadline gives
 * the time to wake and RunDeadlines moves an overdue node on, first to SIGTERM, then to SIGKILL.
 * SetDescriptors has to come before the first Launch, since node directories are opened relative
 * to homeFd_.
 */
#include "server/node_table.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "server/door_start.h"
#include "server/drop_file.h"
#include "server/texts.h"
#include "server/visit_end.h"

namespace server {

namespace {

constexpr const char* ConsoleLog = "console.log";
// A door asked to end that is still there this much later is killed.
constexpr int64_t KillAfterMillis = 10'000;
// A browser caller's door: the connection the server upgraded, as a
// WebSocket, whose page speaks UTF-8.
constexpr const char* WebLine = "THKESTRV_COM1=fd:3,ws";

// Minutes are not folded into hours and part seconds are dropped: 3,725,900 ms is 3725 s and gives
// 62:05.
std::string Duration(int64_t millis) {
  int64_t s = millis / 1000;
  char text[32];
  snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60),
           static_cast<long long>(s % 60));
  return text;
}

std::string HowItEnded(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  }
  return "status " + std::to_string(status);
}

// O_NONBLOCK belongs to the open socket, not to one descriptor number, so the door's inherited
// copy and the server's own always share the setting.
void SetBlocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

}  // namespace

// The vector gets its full size once, and node n stays at index n - 1.
NodeTable::NodeTable(const Settings& settings, ServerLog& log) : settings_(settings), log_(log) {
  nodes_.resize(static_cast<std::size_t>(settings_.options.nodes));
  for (std::size_t i = 0; i < nodes_.size(); ++i) nodes_[i].number = static_cast<int>(i) + 1;
}

// Closes only connections still held by a node; free nodes carry fd -1. The doors themselves are
// not signalled here.
NodeTable::~NodeTable() {
  for (Node& node : nodes_) {
    if (node.caller.fd >= 0) close(node.caller.fd);
  }
}

void NodeTable::SetDescriptors(int homeFd, int nullFd) {
  homeFd_ = homeFd;
  nullFd_ = nullFd;
}

int NodeTable::Free() const {
  return static_cast<int>(
      std::count_if(nodes_.begin(), nodes_.end(), [](const Node& n) { return n.pid == 0; }));
}

// After Busy or Failed the node is still free and the connection remains with whoever called; only
// Started passes caller.fd to the table.
NodeTable::Start NodeTable::Launch(const Caller& caller, int64_t now) {
  auto free = std::find_if(nodes_.begin(), nodes_.end(), [](const Node& n) { return n.pid == 0; });
  if (free == nodes_.end()) return Start::Busy;
  Node& node = *free;
  const std::string nodeName = "node " + std::to_string(node.number);
  int dirFd = -1;
  std::string error;
  if (!PrepareNode(node, dirFd, error)) {
    Log(nodeName + ": " + error);
    return Start::Failed;
  }
  DropFileFields fields;
  fields.node = node.number;
  // The number the door will know the socket by, which need not be the server's own number in
  // caller.fd.
  fields.socketFd = CallerFdInDoor;
  fields.minutes = settings_.options.minutes;
  fields.name = caller.name;
  if (!WriteDropFile(dirFd, Door32Text(fields), error)) {
    close(dirFd);
    Log(nodeName + ": " + error);
    return Start::Failed;
  }
  const bool web = caller.protocol == wire::Protocol::WebSocket;
  DoorStart start;
  start.program = settings_.door;
  start.args = settings_.doorArgs;
  if (!web)
    start.args.insert(start.args.end(), settings_.telnetDoorArgs.begin(),
                      settings_.telnetDoorArgs.end());
  start.environment = settings_.environment;
  if (web) start.environment.emplace_back(WebLine);
  start.nodeDirFd = dirFd;
  start.callerFd = caller.fd;
  start.nullFd = nullFd_;
  // O_TRUNC keeps only the latest visit's output on this node. If the open fails, consoleFd is -1
  // and the start goes on without refusing the caller.
  start.consoleFd =
      openat(dirFd, ConsoleLog, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  // The door gets the connection as hosts hand one over: blocking.
  SetBlocking(caller.fd, true);
  pid_t pid = StartDoor(start, error);
  if (start.consoleFd >= 0) close(start.consoleFd);
  close(dirFd);
  if (pid < 0) {
    // The connection stays with the server after a failed start, so the switch to blocking is
    // undone.
    SetBlocking(caller.fd, false);
    Log(nodeName + ": " + error);
    return Start::Failed;
  }
  node.pid = pid;
  node.caller = caller;
  node.started = now;
  node.stage = 0;
  // A visitLimit above 0 replaces the allowance altogether: 600 gives a deadline 600,000 ms from
  // now, whatever the minutes are. Otherwise the door gets its minutes plus OvertimeSeconds to
  // finish by itself.
  const int64_t limit = settings_.options.visitLimit > 0
                            ? settings_.options.visitLimit
                            : settings_.options.minutes * 60LL + OvertimeSeconds;
  node.deadline = now + limit * 1000;
  ++running_;
  Log(nodeName + ": " + Quoted(caller.name) + " from " + caller.peer + (web ? " (browser)" : "") +
      " (door pid " + std::to_string(pid) + ")");
  return Start::Started;
}

// The node's directory: made when first needed, the server's own (a real
// directory, not a link, owned by the server's user, closed to others).
bool NodeTable::PrepareNode(Node& node, int& dirFd, std::string& error) {
  const std::string name = "node" + std::to_string(node.number);
  if (mkdirat(homeFd_, name.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make " + settings_.home + "/" + name + ": " + strerror(errno);
    return false;
  }
  dirFd = openat(homeFd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) {
    error = settings_.home + "/" + name + " is not a directory of its own: " + strerror(errno);
    return false;
  }
  struct stat st {};
  // Owner and mode are read from the open descriptor, not from the name again, so they describe
  // the very directory the drop file and console log go into.
  if (fstat(dirFd, &st) != 0 || st.st_uid != geteuid()) {
    error = settings_.home + "/" + name + " belongs to another user";
    close(dirFd);
    dirFd = -1;
    return false;
  }
  if ((st.st_mode & 077) != 0) fchmod(dirFd, 0700);
  return true;
}

std::vector<NodeTable::Ended> NodeTable::Reap(int64_t now, bool stopping) {
  std::vector<Ended> ended;
  for (;;) {
    int status = 0;
    // One SIGCHLD can stand for several ended children, so the loop runs until waitpid has no
    // more: 0 while others still run, -1 when there are none. A pid that matches no node is
    // collected and dropped.
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return ended;
    for (Node& node : nodes_) {
      if (node.pid == pid) {
        ended.push_back(EndVisit(node, status, now, stopping));
        break;
      }
    }
  }
}

NodeTable::Ended NodeTable::EndVisit(Node& node, int status, int64_t now, bool stopping) {
  const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // The door's own word on how the visit ended, from its end line.
  std::string how;
  // The pid is the key for finding the door's line, so this has to run before node.pid is cleared
  // below.
  if (!settings_.visitLog.empty()) how = VisitEndInLogFile(settings_.visitLog, node.pid);
  if (!how.empty()) how += ", ";
  Log("node " + std::to_string(node.number) + ": " + Quoted(node.caller.name) + " from " +
      node.caller.peer + " done after " + Duration(now - node.started) + ", " + how +
      HowItEnded(status) +
      (clean ? ""
             : " (the door's own account is in " + settings_.home + "/node" +
                   std::to_string(node.number) + "/" + ConsoleLog + ")"));
  const std::string dropFile = "node" + std::to_string(node.number) + "/" + DropFileName;
  unlinkat(homeFd_, dropFile.c_str(), 0);  // the caller's name stays in no file
  // Narrower than "not clean": an exit code of 3 is logged with a pointer to the console log, but
  // only a signal or code 127 counts as failed and earns the caller a message.
  const bool failed = !WIFEXITED(status) || WEXITSTATUS(status) == 127;
  Ended ended;
  ended.caller = node.caller;
  // The order decides: a caller already told gets nothing more, and a stopping server explains the
  // end better than the door's status does.
  ended.lastWords = node.told           ? ""
                    : stopping          ? text::Stopping
                    : !failed           ? ""
                    : WIFEXITED(status) ? text::NotStarted
                                        : text::EndedBadly;
  SetBlocking(node.caller.fd, false);
  node.pid = 0;
  // Resets fd to -1, so the destructor cannot close a connection that now belongs to the returned
  // Ended.
  node.caller = Caller{};
  node.deadline = 0;
  node.told = false;
  --running_;
  return ended;
}

// The one send of a few bytes, in the caller's protocol (a frame of its
// own for a browser), lands between two of the door's writes.
void NodeTable::TellCallers(std::string_view notice) {
  for (Node& node : nodes_) {
    if (node.pid == 0 || node.caller.fd < 0) continue;
    // Sized for the longest possible encoding first, then cut to the length Encode reports.
    std::string out(wire::Codec::EncodedRoom(notice.size()), '\0');
    out.resize(wire::MakeCodec(node.caller.protocol)
                   ->Encode(reinterpret_cast<const uint8_t*>(notice.data()), notice.size(),
                            reinterpret_cast<uint8_t*>(out.data())));
    // The socket is blocking while a door has it, so MSG_DONTWAIT keeps one stalled caller from
    // holding up the server. If nothing could be sent, told stays false and EndVisit still
    // supplies last words.
    node.told = send(node.caller.fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0;
  }
}

void NodeTable::EndVisitsNow(int64_t now) {
  for (Node& node : nodes_) {
    // Nodes already asked to end are skipped, so a repeated call does not push their SIGKILL
    // further away.
    if (node.pid != 0 && node.stage == 0) Signal(node, SIGTERM, now + KillAfterMillis);
  }
}

// SIGTERM lets the door end the visit as if the caller had hung up, and
// SIGKILL follows for one that does not.
void NodeTable::Signal(Node& node, int signal, int64_t next) {
  // The pid cannot have passed to another process: an ended child keeps it until Reap collects it,
  // and EndVisit then clears it.
  kill(node.pid, signal);
  node.stage = signal == SIGKILL ? 2 : 1;
  node.deadline = next;
}

void NodeTable::RunDeadlines(int64_t now) {
  for (Node& node : nodes_) {
    // Each call moves a node by one step at most. With a deadline of 1,000,000 a call at that time
    // sends SIGTERM and sets 1,010,000, and a call from then on sends SIGKILL.
    if (node.pid == 0 || node.deadline == 0 || now < node.deadline) continue;
    const std::string nodeName = "node " + std::to_string(node.number);
    if (node.stage == 0) {
      Log(nodeName + ": the door is still running after " + Duration(now - node.started) +
          "; ending it");
      Signal(node, SIGTERM, now + KillAfterMillis);
    } else if (node.stage == 1) {
      Log(nodeName + ": the door did not end when asked; killing it");
      // Deadline 0 means nothing is left to do but wait for Reap.
      Signal(node, SIGKILL, 0);
    }
  }
}

int64_t NodeTable::NextDeadline() const {
  int64_t next = INT64_MAX;
  for (const Node& node : nodes_) {
    // A deadline of 0 has to be left out, or it would win the minimum and look permanently
    // overdue.
    if (node.pid != 0 && node.deadline != 0) next = std::min(next, node.deadline);
  }
  return next;
}

}  // namespace server
