// Figures of the caller's terminal. On the built door over loopback TCP:
// the processor time a question screen costs the door on a UTF-8 line
// (",utf8") against a code page 437 one, with the bundled questions and
// with only those of them that hold accented letters and signs (every byte
// of which from 128 up leaves as two or three), and the caller's
// key-to-echo time with the key filter on the line. Doors of each kind run
// by turns, so a busy machine weighs on all alike. In this process: what
// the filters themselves cost, per key typed and per screen sent.
// Run by hand: build/release/bench_caller_terminal_figures [rounds [doors]]

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "door_rig.h"
#include "pc/lines/caller_input.h"
#include "pc/lines/charset_filter.h"

namespace {

using namespace bench;

struct Kind {
  const char* name;
  const char* lineOptions;
  const std::string* questions;
  std::vector<double> cpuUsPerScreen = {};  // one figure per door
  std::vector<double> echoMs = {};
  double wireBytes = 0;
  int screens = 0;
  std::string failure = {};
};

bool Measure(Kind& kind, RemoteDoor& door, int rounds);

// One door: the first question, then rounds answers, each a screen.
bool Play(Kind& kind, int rounds) {
  RemoteDoor door;
  RemoteDoor::Setup setup;
  setup.lineOptions = kind.lineOptions;
  setup.questions = *kind.questions;
  if (!door.Start(setup) || !door.ToFirstQuestion()) {
    kind.failure = door.failure();
    return false;
  }
  return Measure(kind, door, rounds);
}

bool Measure(Kind& kind, RemoteDoor& door, int rounds) {
  ProcessCost before = CostOf(door.Pid());
  std::size_t rawMark = door.caller().Raw().size();
  int screens = 0;
  for (int i = 0; i < rounds; ++i) {
    std::size_t mark = door.caller().Data().size();
    auto latency = door.KeyToEcho(static_cast<char>('1' + i % 4));
    if (!latency || !door.NextPrompt(mark + 1)) break;
    kind.echoMs.push_back(Ms(*latency));
    ++screens;
  }
  ProcessCost spent = CostOf(door.Pid());
  spent -= before;
  if (screens == 0) return false;
  kind.cpuUsPerScreen.push_back(spent.cpuNs / 1000 / screens);
  kind.wireBytes += static_cast<double>(door.caller().Raw().size() - rawMark);
  kind.screens += screens;
  return true;
}

// The bundled questions that hold a byte from 128 up.
std::string AccentedQuestions() {
  e2e::ScratchDir dir;
  if (!dir.CopyQuestions()) return {};
  std::string all = dir.Read("THKESTRV.DAT"), picked;
  constexpr std::size_t Size = 247;
  for (std::size_t at = 0; at + Size <= all.size(); at += Size) {
    std::string_view record(all.data() + at, Size - 1);
    if (std::any_of(record.begin(), record.end(),
                    [](char c) { return static_cast<uint8_t>(c) >= 0x80; }))
      picked.append(all.data() + at, Size);
  }
  return picked;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A question screen as the door writes it: colour sequences, text, and the
// code page 437 letters and signs of the bundled circle question.
std::string Screen() {
  std::string s;
  for (int i = 0; i < 6; ++i) {
    s += "\x1b[35;40;1m<1> 2\xE3r                             \x1b[00;40m";
    s += "\x1b[35;40;1m<2> \xE3r\r\n\x1b[00;40m\x1b[37;40;1mRIGHT: 1\r\n";
  }
  return s;
}

template <typename F>
double NsPer(std::size_t items, int repeats, F&& run) {
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < repeats; ++r) run();
  auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start);
  return ns.count() / static_cast<double>(items) / repeats;
}

void FilterCosts() {
  // Keys as callers type them: answers, and now and then a cursor key.
  std::string typed;
  for (int i = 0; i < 1000; ++i) typed += i % 10 == 0 ? "\x1b[A" : std::string(1, '1' + i % 4);
  for (bool utf8 : {false, true}) {
    pc::CallerInput input;
    std::vector<uint8_t> bytes(typed.begin(), typed.end());
    uint64_t now = 0;
    volatile std::size_t kept = 0;
    double ns = NsPer(typed.size(), 2000, [&] {
      std::vector<uint8_t> copy = bytes;
      kept = kept + input.Filter(copy.data(), copy.size(), utf8, now += 100'000);
    });
    std::printf("%-52s %.1f ns per byte\n",
                utf8 ? "key filter and UTF-8 reading, in process" : "key filter, in process", ns);
  }
  const std::string screen = Screen();
  uint8_t out[pc::CharsetFilter::MaxOut];
  volatile std::size_t sent = 0;
  double ns = NsPer(1, 20000, [&] {
    for (char c : screen) sent = sent + pc::CharsetFilter::ToCaller(static_cast<uint8_t>(c), out);
  });
  std::printf("%-52s %.0f ns per %zu-byte screen\n", "code page 437 to UTF-8, in process", ns,
              screen.size());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
  int doors = argc > 2 ? std::atoi(argv[2]) : 6;
  const std::string bundled, accented = AccentedQuestions();
  Kind kinds[] = {{"bundled, code page 437", "", &bundled},
                  {"bundled, UTF-8", ",utf8", &bundled},
                  {"accented, code page 437", "", &accented},
                  {"accented, UTF-8", ",utf8", &accented}};
  std::printf("%d doors of each kind, %d question screens each; %zu accented questions\n", doors,
              rounds, accented.size() / 247);
  for (int d = 0; d < doors; ++d) {
    for (Kind& kind : kinds) {
      // The start's check reads the console's log, which its writer thread
      // may not have written yet on a busy machine: try again.
      bool played = false;
      for (int attempt = 0; attempt < 3 && !played; ++attempt) played = Play(kind, rounds);
      if (!played) {
        std::fprintf(stderr, "%s: the door did not reach its first question: %s\n", kind.name,
                     kind.failure.c_str());
        return 1;
      }
    }
  }
  for (const Kind& kind : kinds) {
    Spread echo = SpreadOf(kind.echoMs);
    std::printf("%-24s CPU per screen: median %.1f us over %zu doors; %.0f bytes on the wire\n",
                kind.name, Median(kind.cpuUsPerScreen), kind.cpuUsPerScreen.size(),
                kind.wireBytes / kind.screens);
    std::printf("%-24s key to echo: n=%zu median %.3f ms  p99 %.3f ms  max %.3f ms\n", kind.name,
                echo.n, echo.median, echo.p99, echo.max);
  }
  for (int pair : {0, 2}) {
    double cp437 = Median(kinds[pair].cpuUsPerScreen),
           utf8 = Median(kinds[pair + 1].cpuUsPerScreen);
    std::printf("%s: UTF-8 against code page 437 %+.1f %% CPU per question screen\n",
                pair == 0 ? "bundled" : "accented", (utf8 / cp437 - 1) * 100);
  }
  FilterCosts();
  return 0;
}
