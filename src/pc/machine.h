#pragma once
// The whole emulated PC: clock, idle detection, local console, DOS, I/O bus,
// processor, interrupt controllers and the four serial ports with the lines
// behind them. Built from the environment for the real program; the tests'
// machine (pc/testing/test_machine.h) is built of the same steps from test
// doubles, in a library the installed programs do not link.

#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <string>

#include "host/event_loop.h"
#include "pc/chips/clock.h"
#include "pc/dos/dos.h"

namespace pc {

class Activity;
class Crt;
class Dos;
class IoBus;
class Cpu;
class Pic;
class Uart;
class Line;
class HostLine;
enum class UartKind;
class FrontEnd;
class HostCalls;
class VisitLog;
class VisitRecord;
class MonitorFrontEnd;
class Trace;
class LeagueSpool;
struct SpooledGame;
struct GameFacts;

class Machine {
 public:
  // The real program's machine; on a bad setting returns null and sets error
  // to one line for standard error.
  static std::unique_ptr<Machine> FromEnvironment(int argc, char** argv, std::string& error);

  virtual ~Machine();

  Clock& clock() { return *clock_; }
  Activity& activity() { return *activity_; }
  Crt& crt() { return *crt_; }
  Dos& dos() { return *dos_; }
  IoBus& bus() { return *bus_; }
  Cpu& cpu() { return *cpu_; }
  Pic& pic() { return *pic_; }
  Uart& uart(int port) { return *uarts_[port - 1]; }  // 1..4
  // The host calls the door makes beside DOS: the visit log, diagnostics.
  HostCalls& host() { return *host_; }
  // What the host keeps of the visit (the log's lines, the diagnostics).
  VisitRecord& record() { return *record_; }

  // Lines that answer calls (listen:) wait here for their caller before the
  // door starts. false and error set when that fails.
  bool AnswerCalls(std::string& error);

  // The program ends with code: the game goes into the league spool, the
  // visit log gets its end line, then the machine shuts down.
  void Finish(int code);
  // Puts the terminal back and stops the machine's threads; also run by the destructor.
  void Shutdown();

 protected:
  // The steps of building a machine, each after its parts are in place:
  // frontEnd_ before BuildCore, a line behind each port (lines_) before
  // FinishCore, the log (log_, if any) before BuildHost; host_ at any time.
  Machine();
  void BuildCore(std::unique_ptr<Clock> clock);
  void FinishCore(Dos::Settings settings, const std::array<UartKind, 4>& kinds);
  void BuildHost(std::string nodeDirectory, std::array<std::string, 4> lines);

  // The host's I/O of the whole machine; first in, last out. The tests'
  // machine has none: its processor keeps a loop of its own.
  std::unique_ptr<host::EventLoop> loop_;
  std::unique_ptr<Clock> clock_;
  // THKESTRV_TRACE's record of the machine's events; the chips hold it.
  std::unique_ptr<Trace> trace_;
  std::unique_ptr<Activity> activity_;
  std::unique_ptr<FrontEnd> frontEnd_;
  std::unique_ptr<Crt> crt_;
  std::unique_ptr<IoBus> bus_;
  std::unique_ptr<Cpu> cpu_;
  std::unique_ptr<Pic> pic_;
  std::unique_ptr<Dos> dos_;
  std::unique_ptr<VisitLog> log_;
  std::unique_ptr<VisitRecord> record_;
  std::array<std::unique_ptr<Line>, 4> lines_;
  std::array<std::unique_ptr<Uart>, 4> uarts_;
  std::unique_ptr<HostCalls> host_;

 private:
  static void OnPoll(void* context);
  static void OnLoopFailure(void* context, const std::exception& failure);
  bool StartTrace(const char* path, std::string& error);
  void FlushTraceLater();
  static void BreakToDos(void* context);
  class RealHostCalls;
  // Puts line behind COM port in place of the one there (before the port is opened).
  void ReplaceLine(int port, std::unique_ptr<HostLine> line);
  // The league's record of the visit's game: kept when the door tells of
  // it, written when the program ends.
  void KeepGame(const GameFacts& facts);
  void RecordGame();
  std::unique_ptr<LeagueSpool> leagueSpool_;  // THKESTRV_LEAGUE_SPOOL, when set
  std::unique_ptr<SpooledGame> finishedGame_;
  std::string visitStartedUtc_;
  std::string gameIdTrouble_;           // why the game has no id
  MonitorFrontEnd* monitor_ = nullptr;  // inside frontEnd_, when served
  std::array<HostLine*, 4> hostLines_{};
  bool ending_ = false;
  // What the host refused the loop's thread, for the door's flow to end the
  // visit on: 0 nothing, 1 memory, 2 anything else.
  std::atomic<int> loopFailure_{0};
  bool breakSeen_ = false;
  bool holdingStandardError_ = false;
  bool shutDown_ = false;
};

}  // namespace pc
