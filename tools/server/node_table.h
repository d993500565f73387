#pragma once
// The nodes and their doors: which node is free, starting a door on one
// for a caller, taking the ended ones back (the caller's connection returns
// to the server for the last words), the limit on a visit's length, and
// ending the visits when the server stops (SIGTERM, then SIGKILL for a
// door that does not end). It holds each caller's connection while the
// door runs, and neither reads nor writes it.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/server_log.h"
#include "server/settings.h"
#include "wire/codec.h"

namespace server {

// Who is to play, and on what connection.
struct Caller {
  int fd = -1;
  std::string address, peer, name;
  wire::Protocol protocol = wire::Protocol::Telnet;
};

class NodeTable {
 public:
  NodeTable(const Settings& settings, ServerLog& log);
  ~NodeTable();
  NodeTable(const NodeTable&) = delete;
  NodeTable& operator=(const NodeTable&) = delete;

  // The descriptors the doors are given: the home directory and /dev/null.
  void SetDescriptors(int homeFd, int nullFd);

  enum class Start : uint8_t { Started, Busy, Failed };
  // Starts a door for the caller on a free node; once Started the node
  // holds the connection. Failed is logged.
  Start Launch(const Caller& caller, int64_t now);

  // A door that has ended: its caller's connection, back to the server,
  // with what the caller is to read last.
  struct Ended {
    Caller caller;
    const char* lastWords = "";
  };
  // Takes back every door that has ended (after a SIGCHLD).
  std::vector<Ended> Reap(int64_t now, bool stopping);

  // Tells every caller in a door, now, that the server is stopping: when
  // the door ends, its hang-up has shut the connection and nothing more
  // reaches them. Those told get no last words.
  void TellCallers(std::string_view notice);
  // Ends the visit of every running door now (SIGTERM, SIGKILL later).
  void EndVisitsNow(int64_t now);
  // Doors past their limit are ended; doors that would not end are killed.
  void RunDeadlines(int64_t now);
  // The next moment RunDeadlines has something to do; INT64_MAX for none.
  int64_t NextDeadline() const;

  int Free() const;
  int Running() const { return running_; }
  int Count() const { return static_cast<int>(nodes_.size()); }

 private:
  struct Node {
    int number = 0;
    pid_t pid = 0;  // 0: free
    Caller caller;
    int64_t started = 0;
    int64_t deadline = 0;  // 0: none
    int stage = 0;         // 0 running, 1 asked to end, 2 killed
    bool told = false;     // the caller has had the shutdown notice
  };

  bool PrepareNode(Node& node, int& dirFd, std::string& error);
  Ended EndVisit(Node& node, int status, int64_t now, bool stopping);
  void Signal(Node& node, int signal, int64_t next);
  void Log(const std::string& text) { log_.Line(text); }

  const Settings& settings_;
  ServerLog& log_;
  std::vector<Node> nodes_;
  int homeFd_ = -1;
  int nullFd_ = -1;
  int running_ = 0;
};

}  // namespace server
