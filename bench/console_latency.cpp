// How quickly the terminal console answers: a function key from its last
// byte to the key waiting in the keyboard buffer, a lone ESC, and what one
// drawn frame costs. Runs on a pseudo-terminal; prints its figures.

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pc/chips/activity.h"
#include "pc/chips/clock.h"
#include "pc/screen/crt.h"
#include "pc/screen/terminal_front_end.h"

namespace {

using Steady = std::chrono::steady_clock;

double Micros(Steady::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Takes its own copy, so sorting leaves the caller's order alone. It needs at least one sample.
// The p99 index is n * 99 / 100: 198 for 200 samples, but 19 for 20, so the lone ESC line shows
// its maximum twice.
void Report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  std::printf("%-34s median %8.1f us   p99 %8.1f us   max %8.1f us   (n=%zu)\n", what,
              samples[samples.size() / 2], samples[samples.size() * 99 / 100], samples.back(),
              samples.size());
}

// Time from the key's last byte written to it being readable.
std::vector<double> KeyLatency(int master, pc::Crt& crt, const std::string& bytes, int rounds) {
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    if (write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      std::exit(1);
    auto sent = Steady::now();
    // Spins without sleeping, so no timer delay is added to the sample.
    while (!crt.KeyPressed()) {
    }
    // The time is taken before the buffer is emptied. Emptying it keeps a leftover key from ending
    // the next round's wait at once.
    samples.push_back(Micros(Steady::now() - sent));
    while (crt.KeyPressed()) crt.ReadKey();
  }
  return samples;
}

}  // namespace

int main() {
  // The last argument, 0, keeps a TERM that is already set.
  setenv("TERM", "xterm-256color", 0);
  int master = -1, slave = -1;
  winsize size{25, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return 1;
  // Play a terminal that reads everything it is sent.
  std::thread drain([master] {
    // Unread output would fill the pseudo-terminal's buffer and block whoever writes to the slave.
    // The loop ends when read fails or returns nothing.
    char buf[65536];
    while (read(master, buf, sizeof buf) > 0) {
    }
  });

  pc::SystemClock clock;
  pc::Activity activity(clock);
  pc::Crt crt(clock, activity);
  pc::TerminalFrontEnd terminal(slave, slave);
  std::string why;
  if (!terminal.Start(why)) {
    std::fprintf(stderr, "terminal: %s\n", why.c_str());
    return 1;
  }
  crt.AttachFrontEnd(&terminal);

  auto shiftF1 = KeyLatency(master, crt, "\x1b[1;2P", 200);
  auto plain = KeyLatency(master, crt, "a", 200);
  auto esc = KeyLatency(master, crt, "\x1b", 20);

  // Frames: a whole screen rewritten, then one character at a time.
  uint64_t frames0 = terminal.FramesDrawn(), draw0 = terminal.DrawMicros();
  auto written = Steady::now();
  std::size_t chars = 0;
  for (int screen = 0; screen < 200; ++screen) {
    // Adding the screen number shifts the letters: screen 0 starts with A, screen 1 with B, so a
    // text comes back only after 26 screens.
    for (int i = 0; i < 80 * 24; ++i, ++chars)
      crt.DisplayOutput(static_cast<uint8_t>('A' + (i + screen) % 26));
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
  }
  // Takes the pauses back off, 200 * 12 ms = 2.4 s; both numbers must follow the loop above.
  double writeSeconds =
      std::chrono::duration<double>(Steady::now() - written).count() - 200 * 0.012;
  uint64_t fullFrames = terminal.FramesDrawn() - frames0, fullDraw = terminal.DrawMicros() - draw0;
  frames0 = terminal.FramesDrawn(), draw0 = terminal.DrawMicros();
  // The pause after each character lets it be drawn apart from the next.
  for (int i = 0; i < 300; ++i) {
    crt.DisplayOutput('x');
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
  }
  uint64_t smallFrames = terminal.FramesDrawn() - frames0,
           smallDraw = terminal.DrawMicros() - draw0;

  // Detached first because terminal, declared after crt, is destroyed before it.
  crt.AttachFrontEnd(nullptr);
  terminal.Stop();
  // On Linux the master's read fails once the last slave descriptor is closed, which lets the
  // drain thread finish and be joined.
  close(slave);
  close(master);
  drain.join();

  Report("Shift-F1 (ESC [ 1 ; 2 P) to key", shiftF1);
  Report("plain key to key", plain);
  Report("lone ESC to key", esc);
  std::printf("%-34s %8.1f us per frame (%llu frames)\n", "full-screen change drawn",
              fullFrames ? double(fullDraw) / double(fullFrames) : 0.0,
              (unsigned long long)fullFrames);
  std::printf("%-34s %8.1f us per frame (%llu frames)\n", "one-cell change drawn",
              smallFrames ? double(smallDraw) / double(smallFrames) : 0.0,
              (unsigned long long)smallFrames);
  // Spread over 200 * 1920 = 384,000 characters, so 0.384 s of writing would print as 1.000 us.
  std::printf("%-34s %8.3f us per character\n", "display output, door side",
              writeSeconds * 1e6 / double(chars));
  return 0;
}
