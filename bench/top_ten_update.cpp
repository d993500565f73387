// Driver for the top-ten figures (bench/top_ten_nodes.sh runs it): the
// door's table update as a whole process, with checks of what a reader of
// the files sees.
//
//   race DIR PCT STARTMS   one update by caller NODE<PCT> at wall time STARTMS
//   watch DIR STOPFILE     reads the files until STOPFILE exists; counts torn ones
//   loop DIR SEED          rewrites the files with random scores until killed
//   check DIR [PCT ...]    the files are whole; the best ten of PCT are all there
//   time DIR N             N updates one after another: median and 99th percentile

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/share_device.h"
#include "files/text_file.h"
#include "game/top_ten_store.h"
#include "pc/chips/clock.h"
#include "pc/dos/dos.h"
#include "state/visit_state.h"

namespace {

const std::string Title = ">>>>>>> KESTRANE'S TRIVIA FOR TARNHOLT BBS <<<<<<";

struct Node {
  explicit Node(const std::string& dir)
      : dos(clock, nullptr, Settings(dir)), share(dos), store(visit, share, file, dos) {
    visit.TopTenBase.Assign("THKESTRV");
    visit.TopTenPathGiven = false;
    visit.TopTenTitle.Assign(Title);
    share.ShareAssign(file, "THKESTRV.TOP");
    dos.Randomize();
  }
  static pc::Dos::Settings Settings(const std::string& dir) {
    pc::Dos::Settings s;
    s.currentDirectory = dir;
    return s;
  }
  door::TopTenStore::EntryResult Update(int percentage) {
    std::string digits = std::to_string(percentage);
    std::string name = "NODE" + digits;
    std::string line = std::string(3 - digits.size(), ' ') + digits + "% " +
                       std::string(30 - name.size(), '.') + name + "..12-22-26";
    door::TopTenTable table;
    door::TopTenStore::SetDefaults(table);
    return store.Enter(table, line, static_cast<uint8_t>(percentage));
  }
  pc::SystemClock clock;
  door::VisitState visit;
  pc::Dos dos;
  door::ShareDevice share;
  door::TextFile file;
  door::TopTenStore store;
};

std::string Slurp(const std::string& path, bool& exists) {
  std::ifstream in(path, std::ios::binary);
  exists = static_cast<bool>(in);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool SplitLines(const std::string& bytes, std::vector<std::string>& lines) {
  lines.clear();
  std::size_t from = 0;
  for (std::size_t at = bytes.find("\r\n"); at != std::string::npos;
       at = bytes.find("\r\n", from)) {
    lines.push_back(bytes.substr(from, at - from));
    from = at + 2;
  }
  return from == bytes.size();
}

bool ValidEntry(const std::string& e) {
  if (e == door::TopTenStore::DefaultLine) return true;
  if (e.size() != 45 || e.substr(3, 2) != "% " || e.substr(35, 2) != ".." ||
      e.substr(37) != "12-22-26")
    return false;
  return door::PercentageOfLine(e) > 0;
}

// The twelve lines of a whole table, entries best first.
bool ValidTable(const std::vector<std::string>& lines) {
  if (lines.size() != 12 || lines[0] != Title || lines[1] != door::TopTenStore::Heading)
    return false;
  int last = 101;
  for (std::size_t i = 2; i < 12; ++i) {
    if (!ValidEntry(lines[i])) return false;
    const int p = door::PercentageOfLine(lines[i]);
    if (p > last) return false;
    last = p;
  }
  return true;
}

// "" when whole (or not yet there), else what is wrong.
std::string CheckFiles(const std::string& dir) {
  bool exists = false;
  std::vector<std::string> lines;
  const std::string table = Slurp(dir + "/THKESTRV.TOP", exists);
  if (exists && (!SplitLines(table, lines) || !ValidTable(lines))) return "table torn";
  const std::string colour = Slurp(dir + "/THKESTRV.CLR", exists);
  if (!exists) return "";
  if (!SplitLines(colour, lines) || lines.size() != 12) return "colour copy torn";
  for (std::string& l : lines) {
    if (l.size() < 16 || l.compare(0, 3, "\x1b[3") != 0 || l[3] < '1' || l[3] > '7' ||
        l.compare(4, 6, ";40;1m") != 0 || l.compare(l.size() - 7, 7, "\x1b[0;40m") != 0) {
      return "colour line torn";
    }
    l = l.substr(10, l.size() - 17);
  }
  return ValidTable(lines) ? "" : "colour copy torn";
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const char* ResultName(door::TopTenStore::EntryResult r) {
  switch (r) {
    case door::TopTenStore::EntryResult::Entered:
      return "entered";
    case door::TopTenStore::EntryResult::NotQualified:
      return "not-qualified";
    case door::TopTenStore::EntryResult::Busy:
      return "busy";
    case door::TopTenStore::EntryResult::Unwritable:
      return "unwritable";
  }
  return "?";
}

int Race(const std::string& dir, int percentage, int64_t startMs) {
  Node node(dir);
  while (NowMs() < startMs) {
  }
  std::printf("%s\n", ResultName(node.Update(percentage)));
  return 0;
}

int Watch(const std::string& dir, const std::string& stopFile) {
  long reads = 0, torn = 0;
  while (!std::filesystem::exists(stopFile)) {
    ++reads;
    const std::string problem = CheckFiles(dir);
    if (!problem.empty()) {
      ++torn;
      std::fprintf(stderr, "%s\n", problem.c_str());
    }
  }
  std::printf("reads %ld torn %ld\n", reads, torn);
  return 0;
}

// Every round writes (the new line takes position 10 whatever it beats), so
// the kills land in the writes rather than in decisions that write nothing.
int Loop(const std::string& dir, unsigned seed) {
  Node node(dir);
  std::mt19937 random(seed);
  for (;;) {
    if (node.store.Lock() != door::TopTenStore::LockResult::Held) continue;
    door::TopTenTable table;
    door::TopTenStore::SetDefaults(table);
    node.store.ReadTable(table);
    const int p = 1 + static_cast<int>(random() % 100);
    const std::string digits = std::to_string(p);
    table[9].Line.Assign(std::string(3 - digits.size(), ' ') + digits + "% " +
                         std::string(26, '.') + "LOOP..12-22-26");
    table[9].Percentage = static_cast<uint8_t>(p);
    node.store.WriteFiles(table);
    node.store.Unlock();
  }
}

int Check(const std::string& dir, std::vector<int> percentages) {
  const std::string problem = CheckFiles(dir);
  bool exists = false;
  const std::string table = Slurp(dir + "/THKESTRV.TOP", exists);
  std::sort(percentages.rbegin(), percentages.rend());
  if (percentages.size() > 10) percentages.resize(10);
  int lost = 0;
  for (int p : percentages) {
    if (table.find("NODE" + std::to_string(p) + "..") == std::string::npos) ++lost;
  }
  std::printf("torn %d lost %d\n", problem.empty() ? 0 : 1, lost);
  return problem.empty() && lost == 0 ? 0 : 1;
}

int Time(const std::string& dir, int n) {
  Node node(dir);
  std::mt19937 random(7);
  std::vector<double> us;
  // Each timed update meets a full table that it beats, so it reads, decides
  // and writes both files every time.
  std::string full = Title + "\r\n" + std::string(door::TopTenStore::Heading) + "\r\n";
  for (int i = 0; i < 10; ++i) full += "  1% .........................NODE1..12-22-26\r\n";
  for (int i = 0; i < n; ++i) {
    std::ofstream(dir + "/THKESTRV.TOP", std::ios::binary) << full;
    const auto start = std::chrono::steady_clock::now();
    if (node.Update(2 + static_cast<int>(random() % 99)) != door::TopTenStore::EntryResult::Entered)
      return 1;
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(us.begin(), us.end());
  std::printf("updates %d median %.0f us p99 %.0f us max %.0f us\n", n, us[us.size() / 2],
              us[std::min(us.size() - 1, us.size() * 99 / 100)], us.back());
  return CheckFiles(dir).empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "race")
    return Race(args[1], std::stoi(args[2]), std::stoll(args[3]));
  if (args.size() == 3 && args[0] == "watch") return Watch(args[1], args[2]);
  if (args.size() == 3 && args[0] == "loop")
    return Loop(args[1], static_cast<unsigned>(std::stoul(args[2])));
  if (args.size() >= 2 && args[0] == "check") {
    std::vector<int> percentages;
    for (std::size_t i = 2; i < args.size(); ++i) percentages.push_back(std::stoi(args[i]));
    return Check(args[1], percentages);
  }
  if (args.size() == 3 && args[0] == "time") return Time(args[1], std::stoi(args[2]));
  std::fprintf(stderr, "usage: %s race|watch|loop|check|time ...\n", argv[0]);
  return 2;
}
