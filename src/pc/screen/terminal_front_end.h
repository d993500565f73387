#pragma once
// The console on the operator's terminal. The 80 x 25 screen is drawn with
// the terminal library (code page 437 as Unicode, 16 colours and blink) on a
// render thread, the only thread that calls the library; it redraws at most
// once per frame time however often the door writes, so the door never
// waits for the terminal, and sleeps while nothing changes; a terminal
// that is slow to take its output holds up only that thread. Keys are read
// raw from the terminal by the host's event loop and decoded to PC keys
// (Shift-F1 reads as 0, 84).
//
// The terminal is put back on Stop(), on destruction, and from a signal
// handler if the process dies of a signal.

#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/screen_view.h"
#include "host/event_loop.h"
#include "pc/screen/front_end.h"
#include "pc/screen/key_decoder.h"

namespace pc {

class TerminalFrontEnd final : public FrontEnd, private host::EventLoop::Source {
 public:
  static constexpr uint32_t FrameMicros = 10'000;

  // Keys are read on loop, which must outlive Stop; without one the console
  // keeps a loop of its own.
  TerminalFrontEnd(int inFd = 0, int outFd = 1, host::EventLoop* loop = nullptr);
  ~TerminalFrontEnd() override;

  // Whether the descriptors are a terminal the terminal library knows;
  // why not, when not. Call it before any terminal front end runs.
  static bool Usable(int inFd, int outFd, std::string& why);

  // Takes the terminal over; false with why set when it cannot. Nothing is
  // shown or read before this.
  bool Start(std::string& why);

  void Attached(Crt& crt) override;
  void Detached() override;
  void ScreenChanged() override;
  void DoorWaits() override;
  void Beep() override;
  void Adapter(int16_t& driver, int16_t& mode) override;
  void Stop() override;
  bool DrawsOnTerminal() const override { return true; }

  // Frames drawn so far and the time spent drawing them, for measurement.
  uint64_t FramesDrawn() const { return frames_.load(std::memory_order_relaxed); }
  uint64_t DrawMicros() const { return drawMicros_.load(std::memory_order_relaxed); }

 private:
  void WakeRenderer();
  void RenderLoop();
  // ---- on the loop's thread
  void Ready(int fd, uint32_t events) override;
  void SettleKeys();
  bool OpenScreen();
  void LeaveLastScreen();
  void LoadKeySequences();
  void SaveRestoreSequence();
  void SetUpColours();
  void DrawFrame();
  void FollowResize();
  void DeliverKeys();
  static void RestoreFromSignal(void* self);

  int inFd_, outFd_;
  std::mutex crtMutex_;  // held while a thread uses crt_, so detaching waits for it
  Crt* crt_ = nullptr;
  KeyDecoder decoder_;  // render thread until the screen is open, then input thread

  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> dirty_{false};
  std::atomic<bool> doorWaits_{false};  // the door turned to wait since the first change
  std::atomic<bool> resized_{false};
  int resizeFd_ = -1;
  std::atomic<int> beeps_{0};
  bool stopping_ = false;  // guarded by mutex_
  enum class Phase { Off, Starting, Running, Failed, Stopped } phase_ = Phase::Off;  // mutex_
  std::string failure_;                                                              // mutex_

  std::atomic<bool> colours_{false};
  std::atomic<uint64_t> frames_{0}, drawMicros_{0};
  // Render thread only.
  int colourKind_ = 0;  // 0 none, 8 or 16
  void* screen_ = nullptr;
  FILE* outFile_ = nullptr;
  FILE* inFile_ = nullptr;
  ScreenImage shown_{};
  bool shownValid_ = false;
  common::ScreenView view_{};
  int lines_ = 0, columns_ = 0;
  termios savedIn_{}, savedOut_{};
  bool savedInOk_ = false, savedOutOk_ = false;
  char restore_[256] = {};
  std::size_t restoreLength_ = 0;
  std::thread render_;
  std::unique_ptr<host::EventLoop> ownLoop_;
  host::EventLoop* loop_ = nullptr;
  uint64_t settleAt_ = 0;  // the loop's: when a lone ESC is settled, 0 for none
  host::EventLoop::TimerId settleTimer_ = 0;
};

}  // namespace pc
