// Figures of whole visits, run by hand:
//   1. CPU used while the door waits 30 s at an answer prompt (real clock),
//      beside a busy loop's for comparison;
//   2. time from the start of the visit to the first banner line on screen;
//   3. heap allocations from the first banner byte to the end of the program
//      in a 50-question visit (operator new counted);
//   4. peak resident memory of the process after those visits.
// Each visit runs on the real machine (system clock, headless console) in a
// scratch directory that becomes the current directory.

#include <execinfo.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "pc/machine.h"
#include "pc/screen/crt.h"
#include "pc/screen/front_end.h"
#include "state/visit_state.h"
#include "visit/door.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
thread_local bool harnessThread = false;
// VISIT_FIGURES_TRACE=n prints where the first n counted allocations come from.
long traceLeft = 0;

void Trace() {
  void* frames[12];
  int n = backtrace(frames, 12);
  backtrace_symbols_fd(frames, n, 2);
  if (write(2, "--\n", 3) < 0) return;  // a trace that cannot be written is no loss
}

}  // namespace

void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed) && !harnessThread) {
    allocations.fetch_add(1);
    if (traceLeft > 0) {
      --traceLeft;
      harnessThread = true;  // backtrace may allocate
      Trace();
      harnessThread = false;
    }
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts the answer prompts shown and notes when the banner first appears.
class Watcher final : public pc::FrontEnd {
 public:
  void Shown(uint8_t c) override {
    if (c == 201 && !bannerSeen.load()) {
      bannerAt = Clock::now();
      bannerSeen = true;
      if (countAllocations) counting = true;
    }
    static constexpr char Tail[] = "TARNHOLT]? ";
    match_ = (c == static_cast<uint8_t>(Tail[match_])) ? match_ + 1 : (c == 'T' ? 1 : 0);
    if (match_ == sizeof(Tail) - 1) {
      const int n = prompts.fetch_add(1) + 1;
      if (n < static_cast<int>(cpuAtPrompt.size())) {
        cpuAtPrompt[n] = CpuSeconds();
        wallAtPrompt[n] = Clock::now();
        allocationsAtPrompt[n] = allocations.load();
      }
      match_ = 0;
    }
  }
  std::atomic<bool> bannerSeen{false};
  Clock::time_point bannerAt;
  std::atomic<int> prompts{0};
  bool countAllocations = false;
  std::array<double, 64> cpuAtPrompt{};
  std::array<Clock::time_point, 64> wallAtPrompt{};
  std::array<long, 64> allocationsAtPrompt{};

 private:
  std::size_t match_ = 0;
};

void WriteQuestions(const std::filesystem::path& dir, int n) {
  std::ofstream out(dir / "THKESTRV.DAT", std::ios::binary);
  for (int i = 0; i < n; ++i) {
    door::QuestionRecord r;
    r.Line1.Assign("Question number " + std::to_string(i));
    r.Line2.Assign("\\");
    for (auto& a : r.Answers) a.Assign("An answer");
    r.Correct = '1';
    uint8_t bytes[door::QuestionRecord::Size];
    r.ToBytes(bytes);
    out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
}

struct VisitResult {
  int code = -1;
  double wallSeconds = 0, cpuSeconds = 0, bannerMs = 0, bannerWithMachineMs = 0;
};

// One local visit; keysFor(prompts shown) gives the key to type now (0: none).
template <class KeysFor>
VisitResult RunVisit(std::vector<std::string> args, Watcher& watcher, KeysFor keysFor) {
  std::vector<char*> argv{const_cast<char*>("thkestrv")};
  for (std::string& a : args) argv.push_back(a.data());
  std::string error;
  setenv("THKESTRV_CONSOLE", "headless", 1);
  const auto built = Clock::now();
  std::unique_ptr<pc::Machine> machine =
      pc::Machine::FromEnvironment(static_cast<int>(argv.size()), argv.data(), error);
  if (!machine) {
    std::fprintf(stderr, "machine: %s\n", error.c_str());
    std::exit(1);
  }
  machine->crt().AttachFrontEnd(&watcher);
  std::atomic<bool> done{false};
  pc::Crt& crt = machine->crt();
  std::thread typist([&] {
    harnessThread = true;
    while (!done) {
      // Quiet while there is nothing to type, so the harness costs next to nothing.
      const char k = keysFor(watcher.prompts.load());
      if (k != 0) crt.PushKey(static_cast<uint8_t>(k));
      std::this_thread::sleep_for(std::chrono::milliseconds(k != 0 ? 2 : 50));
    }
  });
  VisitResult result;
  const auto start = Clock::now();
  const double cpuStart = CpuSeconds();
  result.code = door::RunDoor(*machine);
  counting = false;
  result.cpuSeconds = CpuSeconds() - cpuStart;
  result.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.bannerMs = std::chrono::duration<double, std::milli>(watcher.bannerAt - start).count();
  result.bannerWithMachineMs =
      std::chrono::duration<double, std::milli>(watcher.bannerAt - built).count();
  done = true;
  typist.join();
  machine->crt().AttachFrontEnd(nullptr);
  machine->Shutdown();
  return result;
}

}  // namespace

int main() {
  harnessThread = false;
  if (const char* trace = std::getenv("VISIT_FIGURES_TRACE")) traceLeft = std::atol(trace);
  const auto dir =
      std::filesystem::temp_directory_path() / ("visit_figures_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  WriteQuestions(dir, 60);

  // 2 and 3: a 50-question visit, answered as fast as the prompts come.
  {
    Watcher watcher;
    watcher.countAllocations = true;
    // Q at the 51st prompt, then Enter for the top-ten review of the new entry.
    bool enter = false;
    VisitResult r = RunVisit({"/L"}, watcher, [&enter](int prompts) {
      if (prompts == 0) return 'N';
      if (prompts <= 50) return '1';
      enter = !enter;
      return enter ? '\r' : 'Q';
    });
    std::printf("50-question visit: exit %d, %.3f s wall, %d prompts\n", r.code, r.wallSeconds,
                watcher.prompts.load());
    std::printf(
        "start to first banner line: %.2f ms from the visit's start, %.2f ms with building the "
        "machine\n",
        r.bannerMs, r.bannerWithMachineMs);
    std::printf(
        "heap allocations from the first banner byte: to the first prompt %ld, "
        "first to 51st prompt (50 questions) %ld, to the end of the program %ld\n",
        watcher.allocationsAtPrompt[1],
        watcher.allocationsAtPrompt[51] - watcher.allocationsAtPrompt[1], allocations.load());
  }
  // 1: a prompt left to time out after 30 s, then Q.
  {
    Watcher watcher;
    VisitResult r = RunVisit({"/L", "/D30"}, watcher, [](int prompts) {
      return prompts == 0 ? 'N' : prompts == 1 ? '\0' : 'Q';
    });
    const double waitCpu = watcher.cpuAtPrompt[2] - watcher.cpuAtPrompt[1];
    const double waitWall =
        std::chrono::duration<double>(watcher.wallAtPrompt[2] - watcher.wallAtPrompt[1]).count();
    std::printf(
        "30 s prompt wait: exit %d; %.3f s CPU in %.1f s = %.2f%% of a core (whole visit %.2f%%)\n",
        r.code, waitCpu, waitWall, 100.0 * waitCpu / waitWall,
        100.0 * r.cpuSeconds / r.wallSeconds);
  }
  {
    const double cpuStart = CpuSeconds();
    const auto start = Clock::now();
    volatile unsigned long spins = 0;
    while (Clock::now() - start < std::chrono::seconds(2)) spins = spins + 1;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("busy loop for comparison: %.1f%% of a core\n",
                100.0 * (CpuSeconds() - cpuStart) / wall);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return 0;
}
