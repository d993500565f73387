#include "pc/machine.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string_view>

#include "host/system_calls.h"
#include "pc/chips/activity.h"
#include "pc/chips/cpu.h"
#include "pc/chips/io_bus.h"
#include "pc/chips/pic.h"
#include "pc/chips/trace.h"
#include "pc/chips/uart.h"
#include "pc/dos/dos.h"
#include "pc/host/descriptors.h"
#include "pc/host/host_calls.h"
#include "pc/host/league_spool.h"
#include "pc/host/signals.h"
#include "pc/host/visit_log.h"
#include "pc/host/visit_record.h"
#include "pc/lines/line_settings.h"
#include "pc/lines/socket_line.h"
#include "pc/lines/tty_line.h"
#include "pc/screen/crt.h"
#include "pc/screen/front_end.h"
#include "pc/screen/front_end_pair.h"
#include "pc/screen/monitor_front_end.h"

namespace pc {

namespace {

// An empty variable counts as unset, so callers need to test only for null.
const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

// Standard error is the caller's line when it is the same file as standard
// output, or the same terminal (a pty that sshd or the host gave the caller).
bool StderrIsStdout() {
  struct stat out {
  }, err{};
  if (host::sys::Stat(1, out) != 0 || host::sys::Stat(2, err) != 0) return false;
  if (out.st_dev == err.st_dev && out.st_ino == err.st_ino) return true;
  return S_ISCHR(out.st_mode) && S_ISCHR(err.st_mode) && out.st_rdev == err.st_rdev;
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return host::sys::CurrentDirectory(buffer, sizeof buffer) != nullptr ? std::string(buffer)
                                                                       : std::string(".");
}

}  // namespace

// The real program's host calls: the visit's record (standard error, the
// visit log, the monitor) and the lines of the settings.
class Machine::RealHostCalls final : public HostCalls {
 public:
  RealHostCalls(Machine& machine, const std::array<LineSetting, 4>& settings)
      : machine_(machine), settings_(settings) {}

  void ReportToSysop(std::string_view line) override { machine_.record_->Note(line); }
  void VisitStarted(const VisitFacts& facts) override {
    if (machine_.leagueSpool_) {
      char now[32];
      UtcTimeNow(*machine_.clock_, now);
      machine_.visitStartedUtc_ = now;
    }
    machine_.record_->VisitStarted(facts);
  }
  void GameFinished(const GameFacts& game) override { machine_.KeepGame(game); }
  void VisitEnding(VisitEnd reason) override { machine_.record_->VisitEnding(reason); }
  void VisitEnded(const VisitScore& score) override { machine_.record_->VisitEnded(score); }
  void Trouble(FileTrouble trouble, std::string_view dosName, uint16_t dosError) override {
    machine_.record_->Trouble(trouble, dosName, dosError);
  }
  bool QuestionFileInUse(std::string_view dosName) override {
    return machine_.record_->QuestionFileInUse(dosName);
  }

  bool HandOverSocket(int port, int32_t handle, std::string& why) override {
    LineSetting& setting = settings_[port - 1];
    const std::string what = "socket handle " + std::to_string(handle);
    if (!setting.lazy) {
      if (setting.kind == LineSetting::Kind::Fd && setting.fd == handle) return true;
      ReportToSysop("COM" + std::to_string(port) + ": THKESTRV_COM" + std::to_string(port) +
                    " is set, so its line is used, not the drop file's " + what);
      return true;
    }
    if (!InheritedDescriptor(handle)) {
      why = what +
            " was not open when the door started (the host must pass the caller's "
            "socket as that descriptor)";
      return false;
    }
    if (!IsSocket(handle)) {
      why = what + " is not a socket";
      return false;
    }
    std::string error;
    std::unique_ptr<StreamLine> line = OpenFdLine(port, handle, wire::Protocol::Telnet,
                                                  *machine_.clock_, *machine_.activity_, error);
    if (!line || !line->AnswerCall(error)) {
      why = what + ": " + error;
      return false;
    }
    line->SetCallerCharset(setting.charset);
    const Charset charset = setting.charset;
    setting = LineSetting{};
    setting.port = port;
    setting.kind = LineSetting::Kind::Fd;
    setting.fd = handle;
    setting.protocol = wire::Protocol::Telnet;
    setting.charset = charset;
    machine_.ReplaceLine(port, std::move(line));
    machine_.record_->SetLine(port, "fd:" + std::to_string(handle) + " (from the drop file)");
    return true;
  }

  bool PreparePortLine(int port, std::string& why) override {
    LineSetting& setting = settings_[port - 1];
    if (!setting.lazy) return true;
    // The cast is unchecked: a lazy setting must belong to a port whose line is a TtyLine.
    auto* tty = static_cast<TtyLine*>(machine_.hostLines_[port - 1]);
    std::string error;
    if (!tty->OpenNow(error)) {
      const std::string name = "THKESTRV_COM" + std::to_string(port);
      why = error + "; " + name + " is not set, so COM" + std::to_string(port) +
            " is that device: set " + name +
            " to the caller's line (fd:N, stdio, connect:HOST:PORT, listen:ADDR:PORT or "
            "tty:PATH)";
      return false;
    }
    // Cleared only after success, so a failed port can be tried again. From here on the port
    // counts as having its own line, and HandOverSocket will no longer replace it.
    setting.lazy = false;
    return true;
  }

  // Every port's line: the caller's is the one the door opens, and a socket
  // handed over later takes it from the setting.
  void SetCallerCharset(Charset charset) override {
    for (int i = 0; i < 4; ++i) {
      settings_[i].charset = charset;
      if (machine_.hostLines_[i] != nullptr) machine_.hostLines_[i]->SetCallerCharset(charset);
    }
  }

 private:
  Machine& machine_;
  // A copy of its own: the changes made above do not reach the array in FromEnvironment.
  std::array<LineSetting, 4> settings_;
};

Machine::Machine() = default;

Machine::~Machine() { Shutdown(); }

void Machine::BuildCore(std::unique_ptr<Clock> clock) {
  clock_ = std::move(clock);
  activity_ = std::make_unique<Activity>(*clock_);
  crt_ = std::make_unique<Crt>(*clock_, *activity_);
  crt_->AttachFrontEnd(frontEnd_.get());
  bus_ = std::make_unique<IoBus>();
  bus_->SetActivity(activity_.get());
  pic_ = std::make_unique<Pic>();
  pic_->MapOn(*bus_);
  cpu_ = std::make_unique<Cpu>(*pic_, *activity_, loop_.get());
}

void Machine::FinishCore(Dos::Settings settings, const std::array<UartKind, 4>& kinds) {
  dos_ = std::make_unique<Dos>(*clock_, cpu_.get(), std::move(settings));
  dos_->SetActivity(activity_.get());
  crt_->SetBreakHandler(&Machine::BreakToDos, this);
  for (int i = 0; i < 4; ++i) {
    uarts_[i] = std::make_unique<Uart>(i + 1, kinds[i], *pic_, *clock_, *activity_);
    uarts_[i]->MapOn(*bus_);
    uarts_[i]->AttachLine(*lines_[i]);
  }
  activity_->SetPollHook(&Machine::OnPoll, this);
  // Without a slot, every poll looks: a termination request is never missed.
  if (!AddTerminationFlag(&activity_->Attention())) activity_->Attention().store(true);
}

void Machine::BreakToDos(void* context) {
  auto* self = static_cast<Machine*>(context);
  // Finish passes this flag to the record, which lets a break be told from a program that itself
  // exits with 255.
  self->breakSeen_ = true;
  self->dos_->Halt(255);
}

void Machine::BuildHost(std::string nodeDirectory, std::array<std::string, 4> lines) {
  VisitRecord::Settings settings;
  settings.nodeDirectory = std::move(nodeDirectory);
  settings.lines = std::move(lines);
  record_ = std::make_unique<VisitRecord>(*dos_, std::move(settings));
  record_->SetLog(log_.get());
  record_->SetBackground(loop_.get());
  record_->SetObserver(monitor_);
}

// A termination request (SIGHUP, SIGTERM) ends the program in order at the
// main flow's next look at the machine, once: the exit procedure then runs.
// Lines report it as a lost carrier too; this covers local visits, which
// watch no carrier.
void Machine::OnPoll(void* context) {
  auto* self = static_cast<Machine*>(context);
  if (const int failure = self->loopFailure_.load(std::memory_order_acquire);
      failure != 0 && !self->ending_ && self->cpu_->InterruptsEnabled()) {
    // As a failure on the door's own flow ends it: one line, exit code 1.
    self->ending_ = true;
    self->host_->ReportToSysop(failure == 1 ? "the visit cannot go on: out of memory"
                                            : "the visit cannot go on: the host's I/O failed");
    self->dos_->Halt(1);
  }
  if (self->ending_ || !TerminationRequested() || !self->cpu_->InterruptsEnabled()) return;
  self->ending_ = true;
  self->dos_->Halt(0);
}

bool Machine::StartTrace(const char* path, std::string& error) {
  trace_ = Trace::Open(path, *clock_, error);
  if (!trace_) return false;
  for (auto& uart : uarts_) uart->SetTrace(trace_.get());
  pic_->SetTrace(trace_.get());
  cpu_->SetTrace(trace_.get());
  FlushTraceLater();
  return true;
}

// A trace read as it grows (tail -f) has what happened a moment ago.
void Machine::FlushTraceLater() {
  constexpr uint64_t EveryMicros = 200'000;
  loop_->At(host::EventLoop::MonotonicMicros() + EveryMicros, [this] {
    trace_->Flush();
    FlushTraceLater();
  });
}

// On the loop's thread: nothing here may allocate.
void Machine::OnLoopFailure(void* context, const std::exception& failure) {
  auto* self = static_cast<Machine*>(context);
  int none = 0;
  const int kind = dynamic_cast<const std::bad_alloc*>(&failure) != nullptr ? 1 : 2;
  if (!self->loopFailure_.compare_exchange_strong(none, kind)) return;
  self->activity_->Attention().store(true);
  self->activity_->Notify();
}

std::unique_ptr<Machine> Machine::FromEnvironment(int argc, char** argv, std::string& error) {
  // Before anything of the machine's own is opened.
  NoteInheritedDescriptors();
  InstallSignalHandlers();
  std::unique_ptr<Machine> m(new Machine());
  m->loop_ = std::make_unique<host::EventLoop>();
  m->loop_->SetFailureHandler(&Machine::OnLoopFailure, m.get());
  if (std::string why; !m->loop_->Start(why)) {
    error = why;
    return nullptr;
  }

  std::array<LineSetting, 4> lineSettings;
  std::array<UartKind, 4> kinds{};
  bool stdioLine = false;
  for (int port = 1; port <= 4; ++port) {
    if (!LineSettingFromEnvironment(port, lineSettings[port - 1], error)) return nullptr;
    if (!UartKindSetting(port, kinds[port - 1], error)) return nullptr;
    if (lineSettings[port - 1].kind == LineSetting::Kind::Stdio) stdioLine = true;
  }

  ConsoleKind kind = ConsoleKind::Auto;
  if (!ParseConsoleKind(Env("THKESTRV_CONSOLE") ? Env("THKESTRV_CONSOLE") : "", kind, error)) {
    return nullptr;
  }
  if (stdioLine) {
    // The caller owns standard input and output; the operator's screen cannot be there.
    if (kind == ConsoleKind::Terminal) {
      error = "thkestrv: THKESTRV_CONSOLE=terminal cannot share standard I/O with a stdio line";
      return nullptr;
    }
    kind = ConsoleKind::Headless;
  }
  FrontEndOptions feOptions;
  feOptions.stderrIsCallerLine = stdioLine && StderrIsStdout();
  feOptions.loop = m->loop_.get();
  std::string logPath;
  const char* logSetting = Env("THKESTRV_LOG");
  const VisitLog::Kind logKind = VisitLog::ParseSetting(logSetting ? logSetting : "", logPath);
  if (logKind == VisitLog::Kind::StandardError && feOptions.stderrIsCallerLine) {
    error = "THKESTRV_LOG=stderr: standard error is the caller's line";
    return nullptr;
  }
  bool monitor = true;
  if (const char* v = Env("THKESTRV_MONITOR")) {
    const std::string_view value = v;
    if (value != "on" && value != "off") {
      error = "THKESTRV_MONITOR=" + std::string(value) + ": on or off";
      return nullptr;
    }
    monitor = value == "on";
  }
  m->host_ = std::make_unique<RealHostCalls>(*m, lineSettings);
  std::string consoleNotice;
  m->frontEnd_ = MakeFrontEnd(kind, feOptions, error, consoleNotice);
  if (!m->frontEnd_) return nullptr;
  if (monitor) {
    auto served = std::make_unique<MonitorFrontEnd>(*m->loop_);
    m->monitor_ = served.get();
    m->frontEnd_ = std::make_unique<FrontEndPair>(std::move(m->frontEnd_), std::move(served));
  }

  if (const char* spool = Env("THKESTRV_LEAGUE_SPOOL")) {
    // Named whole in what the sysop is told.
    const std::string path = spool[0] == '/' ? spool : CurrentDirectory() + "/" + spool;
    m->leagueSpool_ = std::make_unique<LeagueSpool>(path);
  }

  m->BuildCore(std::make_unique<SystemClock>(m->loop_.get()));
  m->log_ = std::make_unique<VisitLog>(logKind, logPath, *m->clock_,
                                       feOptions.stderrIsCallerLine ? -1 : 2, m->loop_.get());
  m->log_->ArmLastLine();
  // The terminal console draws where standard error would write.
  if (m->frontEnd_->DrawsOnTerminal() && host::sys::IsTerminal(2)) {
    m->log_->HoldStandardError();
    m->holdingStandardError_ = true;
  }

  for (int i = 0; i < 4; ++i) {
    std::unique_ptr<HostLine> line = OpenLine(lineSettings[i], *m->clock_, *m->activity_, error);
    if (!line) return nullptr;
    m->hostLines_[i] = line.get();
    m->lines_[i] = std::move(line);
  }

  Dos::Settings settings;
  for (int i = 1; i < argc; ++i) settings.args.emplace_back(argv[i]);
  for (char** e = environ; *e != nullptr; ++e) settings.environment.emplace_back(*e);
  for (int d = 0; d < 26; ++d) {
    std::string name = "THKESTRV_DRIVE_";
    name += static_cast<char>('A' + d);
    if (const char* v = Env(name.c_str())) settings.drives[d] = v;
  }
  m->FinishCore(std::move(settings), kinds);
  if (const char* trace = Env("THKESTRV_TRACE"); trace && !m->StartTrace(trace, error))
    return nullptr;
  std::array<std::string, 4> lineTexts;
  for (int i = 0; i < 4; ++i) lineTexts[i] = lineSettings[i].text;
  m->BuildHost(CurrentDirectory(), std::move(lineTexts));
  if (!consoleNotice.empty()) m->record_->Note(consoleNotice);
  if (m->monitor_)
    m->monitor_->Serve(MonitorFrontEnd::ThisProcess(), m->record_->NoteFromElsewhere());
  return m;
}

// What a line waits for is on the screen while it waits (and on a monitor's,
// and in a headless console's log); the door then starts on a clear screen.
bool Machine::AnswerCalls(std::string& error) {
  // Lines are answered in port order and the first failure ends the loop, leaving the waiting text
  // on the screen. A line that names nothing to wait for is still answered, but does not cause the
  // screen to be cleared.
  bool shown = false;
  for (HostLine* line : hostLines_) {
    if (line == nullptr) continue;
    if (const std::string awaited = line->Awaited(); !awaited.empty()) {
      crt_->WriteLn("Waiting for " + awaited + " ...");
      shown = true;
    }
    if (!line->AnswerCall(error)) return false;
  }
  if (shown) crt_->ClrScr();
  return true;
}

void Machine::KeepGame(const GameFacts& facts) {
  if (!leagueSpool_) return;
  auto game = std::make_unique<SpooledGame>();
  if (!NewGameId(game->id, gameIdTrouble_)) return;
  game->node = facts.node;
  game->player = SafeCallerName(facts.player);
  game->right = facts.right;
  game->wrong = facts.wrong;
  game->percent = facts.percent;
  game->started = visitStartedUtc_;
  char now[32];
  UtcTimeNow(*clock_, now);
  game->ended = now;
  if (game->started.empty()) game->started = game->ended;
  game->version = DoorVersion();
  finishedGame_ = std::move(game);
}

// After the visit, so that neither the top ten nor the caller waits on it;
// what goes wrong costs the league this game and is told to the sysop.
void Machine::RecordGame() {
  if (!leagueSpool_) return;
  std::string why = gameIdTrouble_;
  if (finishedGame_) {
    const LeagueSpool::Result result = leagueSpool_->Record(*finishedGame_);
    if (result.written) return;
    why = result.why;
  }
  if (why.empty()) return;  // no game to record
  std::string text = "league spool " + Shown(leagueSpool_->Path()) + ": this visit's game";
  if (finishedGame_) {
    const SpooledGame& g = *finishedGame_;
    text += " (" + g.player + ", " + std::to_string(g.right) + " right, " +
            std::to_string(g.wrong) + " wrong, id " + g.id + ")";
  }
  record_->Note(text + " was not recorded: " + why);
}

void Machine::Finish(int code) {
  if (monitor_) monitor_->SetExitCode(code);
  if (leagueSpool_) RecordGame();
  if (record_) record_->ProgramEnded(code, TerminationSignal(), breakSeen_);
  Shutdown();
}

// The old line goes first, its thread with it, so nothing it still reports
// can reach the UART after the new line's first word.
void Machine::ReplaceLine(int port, std::unique_ptr<HostLine> line) {
  lines_[port - 1].reset();
  // Read before the move, which leaves line empty. Between the reset above and AttachLine below
  // the UART's former line is gone, so nothing may use the port in between.
  hostLines_[port - 1] = line.get();
  lines_[port - 1] = std::move(line);
  uarts_[port - 1]->AttachLine(*lines_[port - 1]);
}

void Machine::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (activity_) activity_->SetPollHook(nullptr, nullptr);
  if (activity_) RemoveTerminationFlag(&activity_->Attention());
  if (frontEnd_) frontEnd_->Stop();
  if (log_ && holdingStandardError_) log_->ReleaseStandardError();
  if (cpu_) cpu_->Stop();
  // Lines first: their threads feed the UARTs.
  for (auto& line : lines_) line.reset();
  for (auto& uart : uarts_) uart.reset();
  // A log that does not take its last lines in a second is left behind.
  if (log_) log_->Stop(1000);
  if (loop_) loop_->Stop();
  if (trace_) trace_->Flush();
}

}  // namespace pc
