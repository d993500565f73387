#pragma once
// What the targets that run door code share: a scratch directory (on a RAM
// disk where there is one) holding the door's files, a test machine in it
// with its virtual clock, and a door built afresh on that machine for each
// input, so no input sees what an earlier one left.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/testing/test_front_end.h"
#include "pc/testing/test_host_calls.h"
#include "pc/testing/test_machine.h"
#include "visit/door.h"

namespace fuzz {

// Made once per process and removed when it ends.
class Scratch {
 public:
  static Scratch& Get() {
    static Scratch scratch;
    return scratch;
  }
  const std::string& path() const { return path_; }
  void Put(std::string_view name, std::string_view bytes) const {
    std::FILE* f = std::fopen((path_ + "/" + std::string(name)).c_str(), "wb");
    if (f == nullptr) std::abort();
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string Read(std::string_view name) const {
    std::string bytes;
    std::FILE* f = std::fopen((path_ + "/" + std::string(name)).c_str(), "rb");
    if (f == nullptr) return bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
  }
  bool Has(std::string_view name) const {
    return std::filesystem::exists(path_ + "/" + std::string(name));
  }
  // Empties the directory for the next input.
  void Clear() const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored))
      std::filesystem::remove_all(entry.path(), ignored);
  }

 private:
  Scratch() {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : nullptr;
    std::string pattern =
        (base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
        "thkestrv-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string path_;
};

// A door on the test machine of the scratch directory. The machine is made
// once per command line and kept: what a door changes in it (the port, the
// vectors, open files) its exit procedure puts back, and each input gets a
// door of its own.
struct DoorRig {
  explicit DoorRig(const std::vector<std::string>& args = {}) : machine(MachineFor(args)) {
    // What the host calls kept of the last input goes, so an input frees
    // what it takes and libFuzzer's leak check stays quiet.
    pc::TestHostCalls& host = *machine.testHost();
    host.reports.clear();
    host.troubles.clear();
    host.handOvers.clear();
    host.charsets.clear();
    // The console keeps all it was shown: over millions of inputs that grew
    // past libFuzzer's memory limit.
    machine.testConsole()->ClearRecord();
    door = std::make_unique<door::Door>(machine);
  }
  // Runs a piece of the door as the visit would; false when it ended the program.
  template <typename Fn>
  bool Run(Fn fn) {
    try {
      fn();
    } catch (const pc::ProgramEnd&) {
      return false;
    }
    return true;
  }

  pc::TestMachine& machine;
  std::unique_ptr<door::Door> door;

 private:
  static pc::TestMachine& MachineFor(const std::vector<std::string>& args) {
    static std::unique_ptr<pc::TestMachine> kept;
    static std::vector<std::string> keptArgs;
    if (!kept || args != keptArgs) {
      if (kept) kept->Shutdown();
      pc::TestMachine::Options options;
      options.directory = Scratch::Get().path();
      options.args = args;
      kept = pc::TestMachine::Make(options);
      keptArgs = args;
    }
    return *kept;
  }
};

// The lines a text file holds as the door's text-file layer reads them,
// written from its rules: byte 26 ends the file, CR ends a line and an LF
// right after it is skipped, a line is cut at capacity.
inline std::vector<std::string> TextLines(std::string_view bytes, std::size_t capacity = 255) {
  bytes = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const std::size_t cr = bytes.find('\r');
    lines.emplace_back(bytes.substr(0, std::min(cr, capacity)));
    if (cr == std::string_view::npos) break;
    bytes.remove_prefix(cr + 1);
    if (!bytes.empty() && bytes.front() == '\n') bytes.remove_prefix(1);
  }
  return lines;
}

// A fault the sanitizers cannot see: report it as libFuzzer reports a crash.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz: %s\n", what);
  std::abort();
}
#define FUZZ_CHECK(condition)                                    \
  do {                                                           \
    if (!(condition)) ::fuzz::Fail("check failed: " #condition); \
  } while (0)

}  // namespace fuzz
