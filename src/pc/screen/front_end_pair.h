#pragma once
// Two front ends on one console: the local one (terminal, headless or a
// test's) and another beside it (the monitor). The console sees one front
// end; the local one decides the adapter the door finds and owns the host's
// terminal.

#include <memory>

#include "pc/screen/front_end.h"

namespace pc {

class FrontEndPair final : public FrontEnd {
 public:
  FrontEndPair(std::unique_ptr<FrontEnd> local, std::unique_ptr<FrontEnd> beside)
      : local_(std::move(local)), beside_(std::move(beside)) {}

  void Attached(Crt& crt) override {
    local_->Attached(crt);
    beside_->Attached(crt);
  }
  void Detached() override {
    local_->Detached();
    beside_->Detached();
  }
  void ScreenChanged() override {
    local_->ScreenChanged();
    beside_->ScreenChanged();
  }
  void RowCompleted(int y, const Cell* cells) override {
    local_->RowCompleted(y, cells);
    beside_->RowCompleted(y, cells);
  }
  void Shown(uint8_t c) override {
    local_->Shown(c);
    beside_->Shown(c);
  }
  void Beep() override {
    local_->Beep();
    beside_->Beep();
  }
  void DoorWaits() override {
    local_->DoorWaits();
    beside_->DoorWaits();
  }
  void Adapter(int16_t& driver, int16_t& mode) override { local_->Adapter(driver, mode); }
  // The local console's last screen stays; the monitors are told the end after it.
  void Stop() override {
    local_->Stop();
    beside_->Stop();
  }
  bool DrawsOnTerminal() const override { return local_->DrawsOnTerminal(); }

 private:
  std::unique_ptr<FrontEnd> local_, beside_;
};

}  // namespace pc
