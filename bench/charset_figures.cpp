// The time from connect to the banner's first byte with --charset auto, for
// each kind of client, on the built door listening on loopback TCP: one
// that takes UTF-8 with CHARSET, one that names a UTF-8 terminal or a BBS
// client, terminals that answer the cursor request as UTF-8 and as code
// page 437 ones, one that answers nothing, and Debian's telnet on a pty in
// a UTF-8 terminal (TERM=tmux-256color; timed from the client's start). A
// door without auto is the baseline. Each row also says what the caller got.
// Run by hand: build/release/bench_charset_figures [rounds]

#include <pty.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "door_rig.h"

namespace {

using namespace bench;
using namespace std::string_literals;

const std::string Cp437Corner = "\xC9", Utf8Corner = "\xE2\x95\x94";
const std::string AskCharset = "\xFF\xFB\x2A", AskName = "\xFF\xFD\x18";
const std::string RequestUtf8 = "\xFF\xFA\x2A\x01;UTF-8\xFF\xF0";
const std::string SendName = "\xFF\xFA\x18\x01\xFF\xF0";
// The door's opening (WILL ECHO first) and a client's agreement to all of it.
const std::string Opening = "\xFF\xFB\x01";
const std::string Agreed = "\xFF\xFD\x01\xFF\xFD\x03\xFF\xFB\x03\xFF\xFD\x00\xFF\xFB\x00"s;

// One reply for the first time a text comes from the door.
struct Trigger {
  std::string comes, reply;
};

struct Kind {
  const char* name;
  const char* lineOptions;
  bool answerAsClient;       // agree to the opening, refuse CHARSET and the name
  std::string cursorReport;  // the terminal's answer to the cursor request, if any
  std::vector<Trigger> triggers;
};

// What the caller got: the frame in UTF-8 or in code page 437.
const char* Got(const std::string& data) {
  const std::size_t utf8 = data.find(Utf8Corner), cp437 = data.find(Cp437Corner);
  if (utf8 != std::string::npos && (cp437 == std::string::npos || utf8 < cp437)) return "UTF-8";
  return cp437 != std::string::npos ? "cp437" : "nothing";
}

bool Arrived(const std::string& data) {
  return data.find(Utf8Corner) != std::string::npos || data.find(Cp437Corner) != std::string::npos;
}

// One call: the time from the connection to the frame's first byte.
bool Once(const Kind& kind, double& ms, std::string& got, std::string& failure) {
  RemoteDoor door;
  RemoteDoor::Setup setup;
  setup.listen = true;
  setup.lineOptions = kind.lineOptions;
  if (!door.Start(setup)) {
    failure = door.failure();
    return false;
  }
  e2e::CallerLine& caller = door.caller();
  if (kind.answerAsClient) caller.AnswerAsClient();
  if (!kind.cursorReport.empty()) caller.AnswerCursorRequests(kind.cursorReport);
  std::vector<bool> sent(kind.triggers.size(), false);
  while (!Arrived(caller.Data())) {
    for (std::size_t i = 0; i < kind.triggers.size(); ++i) {
      if (!sent[i] && caller.Raw().find(kind.triggers[i].comes) != std::string::npos) {
        caller.Send(kind.triggers[i].reply);
        sent[i] = true;
      }
    }
    if (!caller.Pump(Millis(5)) || SteadyClock::now() - door.connectedAt() > Patience) {
      failure = "no banner";
      return false;
    }
  }
  ms = Ms(SteadyClock::now() - door.connectedAt());
  got = Got(caller.Data());
  return true;
}

// Debian's telnet in a UTF-8 terminal: the client on a pty, the door
// listening; from the client's start to the frame on the pty.
bool OnceWithTelnet(double& ms, std::string& got, std::string& failure) {
  e2e::ScratchDir dir;
  if (!dir.CopyQuestions()) {
    failure = "no questions";
    return false;
  }
  dir.Write("THDOORS.DAT", e2e::DropFile{}.Bytes());
  const int port = ListeningPort();
  e2e::DoorProcess door;
  e2e::DoorProcess::Options options;
  options.dir = dir.Path();
  options.args = {"--charset", "auto"};
  options.env = {{"THKESTRV_COM1", "listen:127.0.0.1:" + std::to_string(port)}};
  if (!door.Start(options)) {
    failure = "fork failed";
    return false;
  }
  // A connection that closes unheard is a port probe to the door: it waits on.
  int probe = Dial(port, Patience);
  if (probe < 0) {
    failure = "the door did not listen";
    return false;
  }
  close(probe);
  int pty = -1;
  const auto started = SteadyClock::now();
  pid_t pid = forkpty(&pty, nullptr, nullptr, nullptr);
  if (pid == 0) {
    setenv("TERM", "tmux-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    execl("/usr/bin/telnet", "telnet", "127.0.0.1", std::to_string(port).c_str(), nullptr);
    _exit(127);
  }
  std::string shown;
  char buffer[4096];
  while (!Arrived(shown) && SteadyClock::now() - started < Patience) {
    pollfd p{pty, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = read(pty, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  ms = Ms(SteadyClock::now() - started);
  got = Got(shown);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(pty);
  if (!Arrived(shown)) failure = "no banner on the telnet client's screen";
  return Arrived(shown);
}

void Report(const char* what, const std::vector<double>& ms, const std::string& got,
            const std::string& failure) {
  if (ms.empty()) {
    std::printf("%-44s no samples: %s\n", what, failure.c_str());
    return;
  }
  Spread s = SpreadOf(ms);
  std::printf("%-44s n=%-3zu median %7.2f ms  max %7.2f ms  got %s\n", what, s.n, s.median, s.max,
              got.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  const Kind kinds[] = {
      {"no auto (code page 437, today's default)", "", true, "", {}},
      {"takes UTF-8 with CHARSET",
       ",auto",
       false,
       "",
       {{Opening, Agreed},
        {AskCharset, "\xFF\xFD\x2A"},
        {RequestUtf8, "\xFF\xFA\x2A\x02UTF-8\xFF\xF0"}}},
      {"names its terminal XTERM-256COLOR",
       ",auto",
       false,
       "",
       {{Opening, Agreed},
        {AskName, "\xFF\xFE\x2A\xFF\xFB\x18"},
        {SendName, "\xFF\xFA\x18\x00XTERM-256COLOR\xFF\xF0"s}}},
      {"names its terminal ANSI (a BBS client)",
       ",auto",
       false,
       "",
       {{Opening, Agreed},
        {AskName, "\xFF\xFE\x2A\xFF\xFB\x18"},
        {SendName,
         "\xFF\xFA\x18\x00"
         "ANSI\xFF\xF0"s}}},
      {"refuses both, UTF-8 terminal counts", ",auto", true, "\x1b[1;2R", {}},
      {"refuses both, code page 437 terminal counts", ",auto", true, "\x1b[1;3R", {}},
      {"telnet client, its terminal answers nothing", ",auto", true, "", {}},
      {"answers nothing at all (not even telnet)", ",auto", false, "", {}},
  };
  std::printf("connect to the banner's first byte, %d rounds each\n", rounds);
  for (const Kind& kind : kinds) {
    std::vector<double> ms;
    std::string got, failure;
    // A second each: fewer rounds.
    const bool slow = *kind.lineOptions && kind.triggers.empty() && kind.cursorReport.empty();
    const int n = slow ? std::max(1, rounds / 4) : rounds;
    for (int i = 0; i < n; ++i) {
      double one = 0;
      if (Once(kind, one, got, failure)) ms.push_back(one);
    }
    Report(kind.name, ms, got, failure);
  }
  std::vector<double> ms;
  std::string got, failure;
  for (int i = 0; i < rounds; ++i) {
    double one = 0;
    if (OnceWithTelnet(one, got, failure)) ms.push_back(one);
  }
  Report("Debian telnet, TERM=tmux-256color (start)", ms, got, failure);
  return 0;
}
