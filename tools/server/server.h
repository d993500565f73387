#pragma once
// The server: one event loop on one thread. It answers callers on its
// listening sockets (telnet, or a browser's page and its WebSocket),
// speaks each caller's protocol through its codec, asks each for a name,
// and hands the connection to the node table, which starts a door on a
// free node. While a door runs, the server holds the connection but never
// reads or writes it, and it does no work at all until something happens:
// a caller, a signal, a door ending, a deadline.
//
// Waiting callers are small state machines on non-blocking sockets, so no
// caller can hold up another: a caller that never reads, floods bytes or
// vanishes costs a bounded amount of memory and is closed at its deadline.

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/admission.h"
#include "server/listeners.h"
#include "server/node_table.h"
#include "server/server_log.h"
#include "server/settings.h"

namespace server {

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
  // Request: a browser's HTTP request, for the page or for the line;
  // Name: at the prompt; AfterEnter: the rest of the Enter's unit (a CR's
  // LF, the frame's end) may still come; Handover: the last words to the
  // caller leave, then the door starts; Closing: last words, then the end.
  enum class Phase : uint8_t { Request, Name, AfterEnter, Handover, Closing };
  struct Connection;

  void Dispatch(uint64_t tag, uint32_t events);
  void AcceptCallers(const Listener& listener);
  void Admit(int fd, const void* address, bool web);
  void Refuse(int fd, const std::string& peer, const char* why, const std::string& text);
  bool MakeRoom();
  bool MakeRoomAt(const std::string& address);
  void LogLimited(const std::string& text);

  void OnConnection(int fd, uint32_t events);
  void ReadRequest(Connection& c);
  void AnswerRequest(Connection& c);
  void Upgrade(Connection& c);
  void Greet(Connection& c);
  void ReadName(Connection& c);
  void ReadAfterEnter(Connection& c);
  void Discard(Connection& c);
  void Flush(Connection& c);
  void Send(Connection& c, std::string_view bytes);
  void SendRaw(Connection& c, std::string_view bytes);
  void StartClosing(Connection& c, const std::string& text, uint16_t code = 1000);
  void Watch(Connection& c);
  void Drop(Connection& c);

  void Launch(Connection& c);
  void TakeBack(const NodeTable::Ended& ended);

  void ReadSignals();
  void BeginStop();
  void RunDeadlines();
  int NextTimeout() const;
  int Waiting() const;
  void Log(const std::string& text) { log_.Line(text); }

  Settings settings_;
  std::vector<Listener> listeners_;
  ServerLog& log_;
  Admission admission_;
  NodeTable nodes_;
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;
  int epollFd_ = -1;
  int signalFd_ = -1;
  int nullFd_ = -1;
  int homeFd_ = -1;
  int spareFd_ = -1;  // given up to take and close a caller when out of descriptors
  int64_t now_ = 0;
  bool stopping_ = false;
  int64_t graceDeadline_ = 0;
  int refusalsLogged_ = 0;  // in the second since refusalWindow_
  int refusalsUnlogged_ = 0;
  int64_t refusalWindow_ = 0;
};

}  // namespace server
