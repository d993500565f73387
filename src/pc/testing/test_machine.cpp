/*
 * Assembles a machine for tests: each test double is created here, handed to the base class by
 * unique_ptr, and also kept as a raw pointer for the accessors. Those pointers own nothing and are
 * valid only while the machine holds the objects.
 */
#include "pc/testing/test_machine.h"

#include "pc/chips/uart.h"
#include "pc/host/visit_log.h"
#include "pc/testing/test_front_end.h"
#include "pc/testing/test_host_calls.h"
#include "pc/testing/test_line.h"

namespace pc {

std::unique_ptr<TestMachine> TestMachine::Make(const Options& options) {
  std::unique_ptr<TestMachine> m(new TestMachine());
  auto clock = std::make_unique<VirtualClock>(options.start);
  m->virtualClock_ = clock.get();
  // Takes the clock by reference before ownership moves on; moving the unique_ptr leaves the clock
  // itself at the same address.
  auto console = std::make_unique<TestFrontEnd>(*clock, options.terminalColours);
  m->testConsole_ = console.get();
  m->frontEnd_ = std::move(console);
  m->BuildCore(std::move(clock));
  m->virtualClock_->SetActivity(m->activity_.get());
  auto host = std::make_unique<TestHostCalls>();
  m->testHost_ = host.get();
  m->host_ = std::move(host);

  std::array<UartKind, 4> kinds{};
  for (int i = 0; i < 4; ++i) {
    // An unrecognised kind name falls back to 16550A without an error, so a misspelt option goes
    // unnoticed.
    if (!ParseUartKind(options.uartKinds[i], kinds[i])) kinds[i] = UartKind::U16550A;
    auto line = std::make_unique<TestLine>(*m->clock_);
    m->testLines_[i] = line.get();
    m->lines_[i] = std::move(line);
  }
  Dos::Settings settings;
  settings.args = options.args;
  settings.environment = options.environment;
  settings.currentDirectory = options.directory;
  m->FinishCore(std::move(settings), kinds);
  if (!options.logPath.empty()) {
    m->log_ = std::make_unique<VisitLog>(VisitLog::Kind::File, options.logPath, *m->clock_, -1);
  }
  m->BuildHost(options.directory, {"test:1", "test:2", "test:3", "test:4"});
  m->testHost_->record = m->record_.get();
  return m;
}

}  // namespace pc
