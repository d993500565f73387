// The operator's own game at a human pace, as figures: a door started with
// /L on a pseudo-terminal (80 x 25, TERM=xterm), its screen rendered by the
// terminal emulator library, a key typed at a random moment 0.3 to 2 seconds
// after the one before. Every question's answer is 1, so a key judged is a
// right answer and a key lost is one the score never shows.
//
//   bench_local_keys [KEYS [DOOR...]]     (default 100 keys, the door beside it)
//
// For each door: keys judged, the time from a key to its echo on the screen
// and to the next question fully drawn (median, p99, max), and then the
// door's CPU and wake-ups a second while it waits at a prompt for ten
// seconds. Give two doors (an older build and this one) to compare them in
// one run.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#if THKESTRV_HAVE_VTERM

#include "e2e/caller_screen.h"
#include "e2e/door_process.h"
#include "e2e/scripted_game.h"

namespace {

using Steady = std::chrono::steady_clock;
constexpr const char* Prompt = "Enter Answer: [1,2,3,4,<Q>uit to TARNHOLT]?";

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Report(const char* what, std::vector<double> samples, int missing) {
  if (samples.empty()) {
    std::printf("  %-28s none seen (%d not before the next key)\n", what, missing);
    return;
  }
  std::sort(samples.begin(), samples.end());
  std::printf("  %-28s median %7.1f ms  p99 %7.1f ms  max %7.1f ms  (n=%zu", what,
              samples[samples.size() / 2], samples[samples.size() * 99 / 100], samples.back(),
              samples.size());
  if (missing > 0) std::printf(", %d not before the next key", missing);
  std::printf(")\n");
}

struct Door {
  pid_t pid = -1;
  int pty = -1;
  e2e::CallerScreen screen{e2e::CallerScreen::Charset::Utf8};

  // What arrived, waiting at most waitMs for it.
  std::string Pump(int waitMs) {
    pollfd p{pty, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return {};
    char buffer[65536];
    ssize_t n = read(pty, buffer, sizeof buffer);
    if (n <= 0) return {};
    std::string bytes(buffer, static_cast<std::size_t>(n));
    screen.Feed(bytes);
    return bytes;
  }
  // The row of the answer prompt the cursor is on, and what follows it there.
  int PromptRow() const { return screen.FindRow(Prompt); }
  std::string AfterPrompt(int row) const {
    const std::string text = screen.Row(row);
    const std::size_t at = text.find(Prompt);
    return at == std::string::npos ? std::string("?")
                                   : text.substr(at + std::string(Prompt).size());
  }
  int Right() const {
    const int row = screen.FindRow("RIGHT: ");
    return row < 0 ? -1 : std::atoi(screen.Row(row).c_str() + 7);
  }
};

struct Usage {
  double cpuMs = 0;
  long wakeups = 0;
};

Usage UsageOf(pid_t pid) {
  Usage u;
  {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = close + 2; i <= line.size(); ++i) {
      if (i == line.size() || line[i] == ' ') {
        fields.push_back(field);
        field.clear();
      } else {
        field += line[i];
      }
    }
    const double tick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    if (fields.size() > 12)
      u.cpuMs = (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) * tick;
  }
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = opendir(tasks.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream status(tasks + "/" + e->d_name + "/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
          u.wakeups += std::atol(line.c_str() + line.find(':') + 1);
      }
    }
    closedir(dir);
  }
  return u;
}

void Measure(const std::string& doorPath, int keys) {
  e2e::ScratchDir dir;
  dir.Write("THKESTRV.DAT", e2e::SweepQuestions());  // 1 is right every time
  Door door;
  winsize size{25, 80, 0, 0};
  door.pid = forkpty(&door.pty, nullptr, nullptr, &size);
  if (door.pid == 0) {
    if (chdir(dir.Path().c_str()) != 0) _exit(120);
    int err = open("/dev/null", O_WRONLY);
    dup2(err, 2);
    setenv("TERM", "xterm", 1);
    setenv("THKESTRV_MONITOR", "off", 1);
    setenv("THKESTRV_CONSOLE", "terminal", 1);
    execl(doorPath.c_str(), doorPath.c_str(), "/L", static_cast<char*>(nullptr));
    _exit(127);
  }
  auto waitFor = [&](auto shown) {
    auto giveUp = Steady::now() + std::chrono::seconds(30);
    while (!shown() && Steady::now() < giveUp) door.Pump(5);
    return shown();
  };
  if (!waitFor([&] { return door.screen.FindRow("Do you want ANSI/GRAPHICS? [y/n]") >= 0; })) {
    std::printf("%s: no ANSI question\n", doorPath.c_str());
    kill(door.pid, SIGKILL);
    return;
  }
  (void)!write(door.pty, "n", 1);
  waitFor([&] { return door.Right() == 0 && door.PromptRow() >= 0; });

  std::mt19937 random(20270101);
  std::uniform_real_distribution<double> pace(0.3, 2.0);
  std::vector<double> echo, drawn;
  int echoMissing = 0, drawnMissing = 0;
  for (int k = 0; k < keys; ++k) {
    const int rightBefore = door.Right();
    const auto typed = Steady::now();
    (void)!write(door.pty, "1", 1);
    const auto next = typed + std::chrono::microseconds(static_cast<int64_t>(pace(random) * 1e6));
    bool echoed = false, done = false;
    while (Steady::now() < next) {
      // The echo is the first 1 drawn after the key.
      if (door.Pump(1).find('1') != std::string::npos && !echoed) {
        echoed = true;
        echo.push_back(Ms(Steady::now() - typed));
      }
      // The next question, whole: its score counts the key and its prompt
      // waits with nothing after it.
      if (!done && door.Right() > rightBefore) {
        const int row = door.PromptRow();
        if (row >= 0 && door.AfterPrompt(row).empty() && row > door.screen.FindRow("RIGHT: ")) {
          done = true;
          drawn.push_back(Ms(Steady::now() - typed));
        }
      }
    }
    echoMissing += echoed ? 0 : 1;
    drawnMissing += done ? 0 : 1;
  }
  for (int i = 0; i < 300; ++i) door.Pump(10);  // a last screen still coming
  const int judged = door.Right();
  std::printf("%s\n  keys judged %d of %d\n", doorPath.c_str(), judged, keys);
  Report("key to its echo", echo, echoMissing);
  Report("key to next question drawn", drawn, drawnMissing);

  const Usage before = UsageOf(door.pid);
  for (int i = 0; i < 1000; ++i) door.Pump(10);  // ten seconds at the prompt, the screen read
  const Usage after = UsageOf(door.pid);
  std::printf("  waiting at a prompt: CPU %.1f ms a second, %.1f wake-ups a second (all threads)\n",
              (after.cpuMs - before.cpuMs) / 10.0,
              static_cast<double>(after.wakeups - before.wakeups) / 10.0);
  kill(door.pid, SIGKILL);
  waitpid(door.pid, nullptr, 0);
  close(door.pty);
}

}  // namespace

#endif

int main(int argc, char** argv) {
#if THKESTRV_HAVE_VTERM
  const int keys = argc > 1 ? std::atoi(argv[1]) : 100;
  std::vector<std::string> doors;
  for (int i = 2; i < argc; ++i) doors.emplace_back(argv[i]);
  if (doors.empty()) doors.push_back(e2e::DoorBinary());
  for (const std::string& door : doors) Measure(door, keys);
#else
  (void)argc, (void)argv;
  std::puts("bench_local_keys needs libvterm (libvterm-dev)");
#endif
}
