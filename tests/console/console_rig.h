#pragma once
// A door console on a test machine: virtual clock, scripted local keys, a
// test line behind COM1, and a stand-in modem for the hang-up.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "console/door_console.h"
#include "pc/chips/clock.h"
#include "pc/dos/dos.h"
#include "pc/screen/crt.h"
#include "pc/screen/scan_codes.h"
#include "pc/testing/test_line.h"
#include "pc/testing/test_machine.h"
#include "serial/com_driver.h"
#include "state/visit_state.h"

namespace door::testing {

constexpr uint64_t Second = 1000000;
constexpr uint8_t ShiftF1 = pc::scan::ShiftF1, ShiftF9 = pc::scan::ShiftFn(9);

constexpr pc::DateTime At(uint8_t hour, uint8_t minute, uint8_t second, uint16_t year = 2026,
                          uint8_t month = 12, uint8_t day = 22) {
  return {
      .year = year, .month = month, .day = day, .hour = hour, .minute = minute, .second = second};
}

struct RigOptions {
  bool remote = true;
  pc::DateTime start = At(2, 12, 0);  // on a whole second: Micros 0 is hh:mm:ss.00
};

class ConsoleRig {
 public:
  explicit ConsoleRig(RigOptions options = {}) {
    directory_ = std::filesystem::temp_directory_path() /
                 ("door_console_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(directory_);
    pc::TestMachine::Options machineOptions;
    machineOptions.start = options.start;
    machineOptions.directory = directory_.string();
    machine = pc::TestMachine::Make(machineOptions);
    com =
        std::make_unique<ComDriver>(machine->bus(), machine->cpu(), machine->dos(), machine->crt());
    console = std::make_unique<DoorConsole>(visit, machine->crt(), machine->dos(), machine->bus(),
                                            *com, machine->host());
    com->ComInitialize();
    if (options.remote) {
      EXPECT_TRUE(com->DoorSerialStartup(1, 2400));
      visit.ModemActive = true;
    } else {
      visit.LocalMode = true;
    }
    // The status line's window: the door's output scrolls rows 1 to 24.
    crt().Window(1, 1, 80, 24);
    crt().ClrScr();
    line().ClearSent();
  }
  ~ConsoleRig() {
    machine->Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  pc::Crt& crt() { return machine->crt(); }
  pc::TestLine& line() { return *machine->testLine(1); }
  pc::VirtualClock& clock() { return *machine->virtualClock(); }
  uint64_t Now() { return clock().Micros(); }

  // Runs fn; the exit code when the program ended inside it.
  template <class F>
  std::optional<int> EndCode(F&& fn) {
    try {
      fn();
    } catch (const pc::ProgramEnd& end) {
      return end.code;
    }
    return std::nullopt;
  }

  // Bytes from the caller, waited for until the interrupt handler has put
  // them all in the receive ring. A FIFO below its trigger level hands them
  // over on its character time-out, so the clock moves on a little meanwhile.
  void Receive(std::string_view bytes) {
    const int16_t want =
        static_cast<int16_t>(com->ReceiveCount.load() + static_cast<int16_t>(bytes.size()));
    line().Inject(bytes);
    // The handler counts a byte before it publishes it: wait for both.
    auto landed = [&] {
      const int held = (com->ReceiveIn.load() - com->ReceiveOut.load()) & ComDriver::RingMask;
      return com->ReceiveCount.load() >= want && held >= want;
    };
    for (int step = 0; step < 1000 && !landed(); ++step) {
      clock().Advance(1000);
      for (int spins = 0; spins < 10000 && !landed(); ++spins) std::this_thread::yield();
    }
    ASSERT_TRUE(landed());
  }

  void KeyAt(uint64_t at, uint8_t c) {
    pc::Crt* target = &crt();
    clock().Schedule(at, [target, c] { target->PushKey(c); });
  }
  void ExtendedKeyAt(uint64_t at, uint8_t scanCode) {
    pc::Crt* target = &crt();
    clock().Schedule(at, [target, scanCode] { target->PushExtendedKey(scanCode); });
  }

  // Every row of the door's window, for looking for a text on the screen.
  std::string Screen() {
    std::string all;
    for (int y = 1; y <= pc::Crt::Rows; ++y) all += crt().RowText(y) + "\n";
    return all;
  }

  std::unique_ptr<pc::TestMachine> machine;
  VisitState visit;
  std::unique_ptr<ComDriver> com;
  std::unique_ptr<DoorConsole> console;

 private:
  std::filesystem::path directory_;
};

// What the hang-up talks to: answers the escape with "0" (or not), drops the
// carrier on "ATH" CR and on DTR off (or not). Looks at the line every 5 ms.
class StandInModem {
 public:
  struct Behaviour {
    bool answersOk = true;
    bool hangsUpOnAth = true;
    bool hangsUpOnDtr = true;
  };
  StandInModem(ConsoleRig& rig, Behaviour behaviour) : rig_(rig), behaviour_(behaviour) { Arm(); }
  ~StandInModem() { rig_.clock().Cancel(timer_); }

 private:
  void Arm() {
    timer_ = rig_.clock().Schedule(rig_.Now() + 5000, [this] { Look(); });
  }
  static std::size_t Count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size()))
      ++n;
    return n;
  }
  void Look() {
    std::string sent = rig_.line().SentText();
    std::size_t escapes = Count(sent, "\x01\x01\x01");
    if (escapes > answered_ && behaviour_.answersOk) rig_.line().Inject("0");
    answered_ = escapes;
    if (Count(sent, "ATH\r") > 0 && behaviour_.hangsUpOnAth) rig_.line().SetDcd(false);
    if (!rig_.line().Dtr() && behaviour_.hangsUpOnDtr) rig_.line().SetDcd(false);
    Arm();
  }
  ConsoleRig& rig_;
  Behaviour behaviour_;
  std::size_t answered_ = 0;
  pc::Clock::TimerId timer_ = 0;
};

}  // namespace door::testing
