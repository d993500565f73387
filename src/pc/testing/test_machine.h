#pragma once
// The machine of the tests: a virtual clock, the test console, a test line
// behind every port and the test host calls, over a scratch directory. It
// is built of the same steps as the real program's machine.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "pc/chips/clock.h"
#include "pc/machine.h"

namespace pc {

class TestFrontEnd;
class TestHostCalls;
class TestLine;

class TestMachine final : public Machine {
 public:
  struct Options {
    DateTime start{2026, 12, 22, 2, 12, 0, 0, 0};
    std::string directory;                 // the door's current directory (must exist)
    std::vector<std::string> args;         // the door's command line
    std::vector<std::string> environment;  // its environment block, NAME=value each
    std::array<std::string, 4> uartKinds{"16550A", "16550A", "16550A", "16550A"};
    bool terminalColours = true;  // what the test console reports as its adapter
    std::string logPath;          // a visit log, or none
  };

  static std::unique_ptr<TestMachine> Make(const Options& options);

  VirtualClock* virtualClock() { return virtualClock_; }
  TestFrontEnd* testConsole() { return testConsole_; }
  TestLine* testLine(int port) { return testLines_[port - 1]; }
  TestHostCalls* testHost() { return testHost_; }

 private:
  TestMachine() = default;
  VirtualClock* virtualClock_ = nullptr;
  TestFrontEnd* testConsole_ = nullptr;
  TestHostCalls* testHost_ = nullptr;
  std::array<TestLine*, 4> testLines_{};
};

}  // namespace pc
