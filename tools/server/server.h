#pragma once
// The server: one event loop on one thread. It answers callers on its
// listening sockets, negotiates telnet, asks each for a name, and hands the
// connection to a door on a free node. While a door runs, the server holds
// the connection but never reads or writes it, and it does no work at all
// until something happens: a caller, a signal, a door ending, a deadline.
//
// Waiting callers are small state machines on non-blocking sockets, so no
// caller can hold up another: a caller that never reads, floods bytes or
// vanishes costs a bounded amount of memory and is closed at its deadline.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/admission.h"
#include "server/door_start.h"
#include "server/listeners.h"
#include "server/options.h"
#include "server/server_log.h"

namespace server {

// What the server needs beyond its options, resolved before it starts.
struct Settings {
  Options options;
  std::string home;                      // absolute
  std::vector<std::string> doorArgs;     // every door's arguments
  std::vector<std::string> environment;  // every door's environment
  std::string door;                      // the door program
};

// A home of the server's own user that nobody else may write; false with
// the reason in error.
bool HomeIsOurs(const std::string& home, const struct stat& st, std::string& error);

class Server {
 public:
  Server(Settings settings, std::vector<Listener> listeners, ServerLog& log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens what the loop needs; false with the reason in error.
  bool Prepare(std::string& error);
  // Runs until a SIGTERM or SIGINT has ended every visit; the exit code.
  int Run();

 private:
  enum class Phase : uint8_t { Name, AfterEnter, Handover, Closing };
  struct Connection;
  struct Node {
    int number = 0;
    pid_t pid = 0;  // 0: free
    int callerFd = -1;
    std::string address, peer, name;
    int64_t started = 0;
    int64_t deadline = 0;  // 0: none
    int stage = 0;         // 0 running, 1 asked to end, 2 killed
    bool told = false;     // the caller has had the shutdown notice
  };

  void Dispatch(uint64_t tag, uint32_t events);
  void AcceptCallers(int listenerFd);
  void Admit(int fd, const void* address);
  void Refuse(int fd, const std::string& peer, const char* why, const std::string& text);
  bool MakeRoom();
  void LogLimited(const std::string& text);

  void OnConnection(int fd, uint32_t events);
  void ReadName(Connection& c);
  void ReadAfterEnter(Connection& c);
  void Discard(Connection& c);
  void Flush(Connection& c);
  void Send(Connection& c, std::string_view bytes);
  void StartClosing(Connection& c, const std::string& text);
  void Watch(Connection& c);
  void Drop(Connection& c);

  void Launch(Connection& c);
  bool PrepareNode(Node& node, int& dirFd, std::string& error);
  void Reap();
  void EndVisit(Node& node, int status);

  void ReadSignals();
  void BeginStop();
  void EndVisitsNow();
  void Signal(Node& node, int signal, int64_t next);
  void RunDeadlines();
  int NextTimeout() const;
  int Waiting() const;
  int FreeNodes() const;
  void Log(const std::string& text) { log_.Line(text); }

  Settings settings_;
  std::vector<Listener> listeners_;
  ServerLog& log_;
  Admission admission_;
  std::vector<Node> nodes_;
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;
  int epollFd_ = -1;
  int signalFd_ = -1;
  int nullFd_ = -1;
  int homeFd_ = -1;
  int spareFd_ = -1;  // given up to take and close a caller when out of descriptors
  int64_t now_ = 0;
  int running_ = 0;
  bool stopping_ = false;
  int64_t graceDeadline_ = 0;
  int refusalsLogged_ = 0;  // in the second since refusalWindow_
  int refusalsUnlogged_ = 0;
  int64_t refusalWindow_ = 0;
};

}  // namespace server
