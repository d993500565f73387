#pragma once
// A stand-in for the UART in front of a host line: a receive room the test
// sets, everything received kept, modem inputs and TransmitReady recorded,
// and bounded waits for what the line's thread does.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "pc/chips/line.h"

namespace pc::testing {

class FakeSink final : public LineSink {
 public:
  static constexpr auto Patience = std::chrono::seconds(10);

  std::size_t ReceiveRoom() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return room_;
  }
  std::size_t Receive(const uint8_t* bytes, std::size_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = std::min(count, room_);
    received_.append(reinterpret_cast<const char*>(bytes), n);
    changed_.notify_all();
    return n;
  }
  void SetModemInputs(bool cts, bool dsr, bool ri, bool dcd) override {
    std::lock_guard<std::mutex> lock(mutex_);
    cts_ = cts, dsr_ = dsr, ri_ = ri, dcd_ = dcd;
    ++inputReports_;
    if (!cts) ctsWentDown_ = true;
    changed_.notify_all();
  }
  void TransmitReady() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++transmitReady_;
    changed_.notify_all();
  }
  void BurstEnded() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++burstsEnded_;
    changed_.notify_all();
  }

  // The room the UART reports (0 while RTS is down). The line must be told
  // when it grows, as the UART tells it.
  void SetRoom(std::size_t room) {
    std::lock_guard<std::mutex> lock(mutex_);
    room_ = room;
  }

  // Waits (bounded) until pred holds, looked at under the sink's lock.
  bool WaitUntil(const std::function<bool(FakeSink&)>& pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, Patience, [&] { return pred(*this); });
  }
  // Until n bytes have come. A long transfer on a loaded machine (or under
  // the thread sanitizer) is slow, not stuck: the wait gives up only when
  // nothing more comes for Patience.
  bool WaitForBytes(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const std::size_t seen = received_.size();
      auto more = [&] { return received_.size() >= n || received_.size() > seen; };
      if (!changed_.wait_for(lock, Patience, more)) return false;
      if (received_.size() >= n) return true;
    }
  }
  bool WaitForDcd(bool on) {
    return WaitUntil([on](FakeSink& s) { return s.inputReports_ > 0 && s.dcd_ == on; });
  }

  std::string Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  bool Cts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cts_;
  }
  bool Dcd() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dcd_;
  }
  bool CtsWentDown() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ctsWentDown_;
  }
  int TransmitReadyCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return transmitReady_;
  }

  // Public for WaitUntil predicates (called with the lock held).
  std::string received_;
  bool cts_ = false, dsr_ = false, ri_ = false, dcd_ = false;
  bool ctsWentDown_ = false;
  int inputReports_ = 0;
  int transmitReady_ = 0;
  int burstsEnded_ = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t room_ = 16;
};

}  // namespace pc::testing
