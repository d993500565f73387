#pragma once
// A scripted remote game with a top-ten entry, played by the built door over
// a socket, and the same game with one fault put in at byte k of the door's
// output: the caller hangs up there, or sends a burst of garbage and plays
// on, or the door gets SIGTERM or SIGKILL there (or just after the caller's
// last answer, while the entry is decided and written). Whatever the fault,
// the door must end (with 0 unless killed), leave no temporary file unless
// killed, and leave the top ten as it was or wholly new.
// Header-only: the test sweeps a stride of k, bench/fault_sweep every k.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/question_record.h"
#include "e2e/door_process.h"

namespace e2e {

// Each question's right answer is 1, so 20 answers of 1 score 100.
inline std::string SweepQuestions() {
  std::string bytes;
  for (int i = 0; i < 21; ++i) {
    common::QuestionRecord r;
    r.Line1.Assign("Sweep question " + std::to_string(i));
    r.Line2.Assign("\\");
    for (int a = 0; a < 4; ++a) r.Answers[a].Assign("Choice " + std::to_string(a + 1));
    r.Correct = '1';
    std::string record(common::QuestionRecord::Size, '\0');
    r.ToBytes(reinterpret_cast<uint8_t*>(record.data()));
    bytes += record;
  }
  return bytes;
}

inline const std::string SweepTitle = ">>>>>>> KESTRANE'S TRIVIA FOR TARNHOLT BBS <<<<<<";

inline std::string SweepOldTable() {
  std::string table = SweepTitle + "\r\n             - Top Ten Review -\r\n";
  for (int i = 0; i < 10; ++i)
    table += " " + std::to_string(90 - i * 5) + "% .......................PLAYER" +
             std::to_string(i) + "..01-02-26\r\n";
  return table;
}

struct Fault {
  enum class Kind { None, HangUp, Garbage, Kill, Terminate };
  Kind kind = Kind::None;
  std::size_t at = 0;  // bytes of the door's output before it
  // For the signals: this long after the caller's Q instead, when the door
  // is deciding and writing the entry.
  std::optional<std::chrono::microseconds> afterQuit;
};

struct GameResult {
  std::optional<int> code;  // none: the door did not end in time
  std::size_t received = 0;
  std::string table, colour;
  bool leftovers = false;  // a temporary file of the table left behind (a SIGKILL may)
  std::string failure;     // why the game could not be played at all
  std::string stderrText;  // what the door wrote on standard error
  // The table as it was, or whole and new: twelve lines, entries of 45
  // characters best first, the old ones all there but the last, and the
  // caller's.
  bool TableWhole() const {
    if (table == SweepOldTable()) return true;
    std::vector<std::string> lines;
    for (std::size_t from = 0, at; (at = table.find("\r\n", from)) != std::string::npos;
         from = at + 2)
      lines.push_back(table.substr(from, at - from));
    if (lines.size() != 12 || lines[0] != SweepTitle || !table.ends_with("\r\n")) return false;
    int last = 101;
    for (std::size_t i = 2; i < 12; ++i) {
      const int percentage = std::atoi(lines[i].substr(0, 3).c_str());
      if (lines[i].size() != 45 || percentage > last) return false;
      last = percentage;
    }
    for (int i = 0; i < 9; ++i)
      if (table.find("PLAYER" + std::to_string(i) + "..") == std::string::npos) return false;
    return table.find(".SWEEPER..") != std::string::npos;
  }
};

// How the door is started for the game.
struct GameHost {
  std::vector<std::pair<int, rlim_t>> limits;  // setrlimit for the door
  bool ordinaryUser = false;                   // as root, the door runs as ordinaryUid
  uid_t ordinaryUid = 65534;                   // nobody
  std::vector<std::pair<std::string, std::string>> env;
  Millis patience{60000};
  // Called with the node directory once its files are in place (and given
  // to the ordinary user), and again once the door has ended.
  std::function<void(const std::string&dir)> prepare, inspect;
};

// Plays the game; the caller answers each prompt as it comes: n to the ANSI
// question, 1 to twenty questions and then Q, Enter after the entry.
inline GameResult PlayScriptedGame(const Fault& fault, const GameHost& host = {}) {
  const Millis patience = host.patience;
  GameResult result;
  ScratchDir dir;
  if (dir.Path().empty() || !dir.CopyQuestions()) {
    result.failure = "no scratch directory or no " + BundledQuestions();
    return result;
  }
  dir.Write("THKESTRV.DAT", SweepQuestions());
  dir.Write("THKESTRV.TOP", SweepOldTable());
  DropFile drop;
  drop.Set(2, "Sweeper");
  dir.Write("THDOORS.DAT", drop.Bytes());
  if (host.ordinaryUser && geteuid() == 0) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
      (void)!chown(entry.path().c_str(), host.ordinaryUid, host.ordinaryUid);
    (void)!chown(dir.Path().c_str(), host.ordinaryUid, host.ordinaryUid);
  }
  if (host.prepare) host.prepare(dir.Path());
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    result.failure = "no socket pair";
    return result;
  }
  DoorProcess door;
  DoorProcess::Options options;
  options.dir = dir.Path();
  options.env = host.env;
  options.env.emplace_back("THKESTRV_COM1", "fd:" + std::to_string(PassedFd));
  options.passFd = sockets[0];
  options.limits = host.limits;
  options.ordinaryUser = host.ordinaryUser;
  options.ordinaryUid = host.ordinaryUid;
  const bool started = door.Start(options);
  close(sockets[0]);
  int caller = sockets[1];
  if (!started) {
    close(caller);
    result.failure = "fork failed";
    return result;
  }

  TelnetStrip strip;
  std::string data;
  std::size_t ansiSeen = 0, promptsSeen = 0, enterSeen = 0, answered = 0;
  bool faulted = fault.kind == Fault::Kind::None;
  std::mt19937 random(static_cast<uint32_t>(fault.at));
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = data.find(what); at != std::string::npos; at = data.find(what, at + 1))
      ++n;
    return n;
  };
  auto send = [&](const std::string& keys) {
    // A door that has hung up is no signal for the test.
    if (caller >= 0) (void)!::send(caller, keys.data(), keys.size(), MSG_NOSIGNAL);
  };
  const bool signal = fault.kind == Fault::Kind::Kill || fault.kind == Fault::Kind::Terminate;
  auto hit = [&] { kill(door.Pid(), fault.kind == Fault::Kind::Kill ? SIGKILL : SIGTERM); };
  std::optional<SteadyClock::time_point> quitAt;
  SteadyClock::time_point lastByte = SteadyClock::now();
  int nudges = 0;
  const auto deadline = SteadyClock::now() + patience;
  while (caller >= 0 && SteadyClock::now() < deadline) {
    if (!faulted && fault.afterQuit) {
      if (quitAt && SteadyClock::now() >= *quitAt + *fault.afterQuit) {
        faulted = true;
        hit();
      }
    } else if (!faulted && result.received >= fault.at) {
      faulted = true;
      if (signal) {
        hit();
      } else if (fault.kind == Fault::Kind::HangUp) {
        close(caller);
        caller = -1;
        break;
      }
      std::string burst(4096, '\0');
      for (char& c : burst) c = static_cast<char>(random());
      send(burst);
    }
    pollfd p{caller, POLLIN, 0};
    if (poll(&p, 1, quitAt && !faulted ? 0 : 5) <= 0) {
      // Garbage may have stopped the screen (Ctrl-K, Space) before its prompt:
      // a caller who sees nothing for a while presses a key, Enter or 1.
      if (fault.kind == Fault::Kind::Garbage && faulted &&
          SteadyClock::now() - lastByte > Millis(300)) {
        send(nudges++ % 2 == 0 ? "\r" : "1");
        lastByte = SteadyClock::now();
      }
      continue;
    }
    char buffer[4096];
    // Never past byte k before the fault: the hang-up comes right after it.
    std::size_t want = sizeof buffer;
    if (!faulted && !fault.afterQuit) want = std::min(want, fault.at - result.received);
    const ssize_t n = read(caller, buffer, want);
    if (n <= 0) break;  // the door closed its end
    lastByte = SteadyClock::now();
    result.received += static_cast<std::size_t>(n);
    strip.Feed(buffer, static_cast<std::size_t>(n), data);
    if (count("[y/n] ") > ansiSeen) {
      ansiSeen = count("[y/n] ");
      send("n");
    }
    if (count("]? ") > promptsSeen) {
      promptsSeen = count("]? ");
      send(++answered <= 20 ? "1" : "Q");
      if (answered == 21) quitAt = SteadyClock::now();
    }
    if (count("continue ") > enterSeen) {
      enterSeen = count("continue ");
      send("\r");
    }
  }
  if (caller >= 0) close(caller);
  result.code = door.Wait(patience);
  if (!result.code) door.Kill();
  result.stderrText = dir.Read("door.err");
  result.table = dir.Read("THKESTRV.TOP");
  result.colour = dir.Read("THKESTRV.CLR");
  std::error_code ignored;
  result.leftovers = std::filesystem::symlink_status(dir.File("THKESTRV.$$T"), ignored).type() !=
                         std::filesystem::file_type::not_found ||
                     std::filesystem::symlink_status(dir.File("THKESTRV.$$C"), ignored).type() !=
                         std::filesystem::file_type::not_found;
  if (host.inspect) host.inspect(dir.Path());
  return result;
}

}  // namespace e2e
