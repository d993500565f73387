// The bytes a telnet caller gets, captured whole so that two builds can be
// compared (bench/telnet_bytes.sh): a scripted game on the door's own line
// (fd:, as a host hands it over, and fd:,negotiate, where the door opens
// the option talk itself; in code page 437 and in UTF-8) with a caller that
// answers the door's options as a client does and with one that answers
// none, in colour and without, and the same game through the server. Every question is the same
// record, so the door's random first question changes nothing.
//
// For each game NAME it writes NAME.data (what the caller's terminal shows:
// the telnet commands taken out) and NAME.commands (those commands in the
// order they came, one a line). The two are compared apart, as when the
// door's answer to a caller's option lands among its text depends on timing.
//
//   bench_telnet_bytes BUILD_DIR OUT_DIR

#include <cstdio>
#include <fstream>

#include "common/question_record.h"
#include "e2e/door_process.h"
#include "e2e/server_rig.h"

namespace {

using e2e::Millis;
using e2e::SteadyClock;

constexpr Millis Patience{60000};

std::string SameQuestions() {
  common::QuestionRecord r;
  r.Line1.Assign("Which is the right answer?");
  r.Line2.Assign(";");
  for (int a = 0; a < 4; ++a) r.Answers[a].Assign(a == 0 ? "This one" : "Not this one");
  r.Correct = '1';
  std::string record(common::QuestionRecord::Size, '\0');
  r.ToBytes(reinterpret_cast<uint8_t*>(record.data()));
  std::string bytes;
  for (int i = 0; i < 21; ++i) bytes += record;
  return bytes;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Answers each prompt as it comes: the colour question, twenty 1s and Q,
// Enter after the top ten, until the far end hangs up.
bool Play(e2e::CallerLine& caller, bool colour, std::string& failure) {
  std::size_t asked = 0, prompts = 0, continues = 0;
  const auto deadline = SteadyClock::now() + Patience;
  while (caller.Pump(Millis(20))) {
    const std::string& data = caller.Data();
    if (Count(data, "[y/n] ") > asked) {
      ++asked;
      caller.Send(colour ? "y" : "n");
    }
    if (Count(data, "]? ") > prompts) {
      caller.Send(++prompts <= 20 ? "1" : "Q");
    }
    if (Count(data, "continue ") > continues) {
      ++continues;
      caller.Send("\r");
    }
    if (SteadyClock::now() > deadline) {
      failure = "the game did not end";
      return false;
    }
  }
  if (prompts != 21 || continues == 0) {
    failure = "the game ended after " + std::to_string(prompts) + " prompts";
    return false;
  }
  return true;
}

// The telnet commands in the raw bytes, in order, as hex, one a line.
std::string Commands(const std::string& raw) {
  std::string out;
  char hex[4];
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (static_cast<uint8_t>(raw[i]) != 255) continue;
    if (i + 1 < raw.size() && static_cast<uint8_t>(raw[i + 1]) == 255) {
      ++i;  // a doubled 0xFF is data
      continue;
    }
    std::size_t end = i + 3;
    if (i + 1 < raw.size() && static_cast<uint8_t>(raw[i + 1]) == 250) {
      end = raw.find("\xff\xf0", i);
      end = end == std::string::npos ? raw.size() : end + 2;
    } else if (i + 1 < raw.size() && static_cast<uint8_t>(raw[i + 1]) < 251) {
      end = i + 2;
    }
    for (std::size_t k = i; k < std::min(end, raw.size()); ++k) {
      std::snprintf(hex, sizeof hex, "%02x ", static_cast<uint8_t>(raw[k]));
      out += hex;
    }
    out += "\n";
    i = end - 1;
  }
  return out;
}

bool Save(const std::string& dir, const std::string& name, const e2e::CallerLine& caller) {
  std::ofstream(dir + "/" + name + ".data", std::ios::binary) << caller.Data();
  std::ofstream(dir + "/" + name + ".commands", std::ios::binary) << Commands(caller.Raw());
  std::printf("%-30s %6zu bytes on the wire, %6zu shown\n", name.c_str(), caller.Raw().size(),
              caller.Data().size());
  return true;
}

struct DoorCase {
  const char* name;
  const char* line;  // after fd:N
  bool answers, colour;
};

bool DoorGame(const std::string& build, const std::string& out, const DoorCase& c) {
  e2e::ScratchDir dir;
  dir.Write("THKESTRV.DAT", SameQuestions());
  dir.Write("THDOORS.DAT", e2e::DropFile{}.Set(2, "Byte Counter").Bytes());
  int doorEnd = -1, callerEnd = -1;
  if (!e2e::SocketPair(doorEnd, callerEnd)) return false;
  e2e::DoorProcess door;
  e2e::DoorProcess::Options options;
  options.program = build + "/thkestrv";
  options.dir = dir.Path();
  options.env.emplace_back("THKESTRV_COM1", "fd:" + std::to_string(e2e::PassedFd) + c.line);
  options.passFd = doorEnd;
  const bool started = door.Start(options);
  close(doorEnd);
  e2e::CallerLine caller(callerEnd);
  if (c.answers) caller.AnswerAsClient();
  std::string failure;
  if (!started || !Play(caller, c.colour, failure)) {
    std::fprintf(stderr, "%s: %s\n", c.name, started ? failure.c_str() : "no door");
    return false;
  }
  door.Wait(Patience);
  return Save(out, c.name, caller);
}

bool ServerGame(const std::string& build, const std::string& out) {
  e2e::ServerProcess server;
  std::ofstream(server.Questions(), std::ios::binary) << SameQuestions();
  e2e::ServerProcess::Options options;
  options.program = build + "/thkestrv-server";
  std::string failure;
  if (!server.Start(options, failure) || server.Port() == 0) {
    std::fprintf(stderr, "server: %s %s\n", failure.c_str(), server.Log().c_str());
    return false;
  }
  e2e::TelnetCaller caller;
  if (!caller.Dial(server.Port()) || !caller.WaitFor(e2e::NamePrompt, Patience) ||
      !caller.Send("Byte Counter\r\n") || !Play(caller, true, failure)) {
    std::fprintf(stderr, "server game: %s\n%s", failure.c_str(), server.Log().c_str());
    return false;
  }
  return Save(out, "server-client-colour", caller);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BUILD_DIR OUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string build = argv[1], out = argv[2];
  bool ok = true;
  const DoorCase cases[] = {
      {"door-client-colour", "", true, true},
      {"door-silent-plain", "", false, false},
      {"door-negotiate-client-colour", ",negotiate", true, true},
      {"door-negotiate-silent-plain", ",negotiate", false, false},
      {"door-utf8-client-colour", ",utf8", true, true},
  };
  for (const DoorCase& c : cases) ok = DoorGame(build, out, c) && ok;
  ok = ServerGame(build, out) && ok;
  return ok ? 0 : 1;
}
