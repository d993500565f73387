#pragma once
// The console with no screen, for hosts that run the door without a
// terminal. Each completed screen row is written as one plain UTF-8 line to
// a log descriptor (standard error), so the host's log shows what the
// operator would have seen and why the door stopped. The rows of a screen
// are written together when the door turns to wait (or the queue is half
// full): into a regular file by the door's flow itself, at once, since such
// a write never waits; anywhere else by the host's event loop, which never
// waits for a log that is slow to drain. A log a whole queue behind loses
// rows, and the count is logged.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "host/event_loop.h"
#include "host/outlet.h"
#include "pc/screen/front_end.h"

namespace pc {

class HeadlessFrontEnd final : public FrontEnd, private host::EventLoop::Source {
 public:
  // logFd -1 logs nothing (standard error is the caller's line). The rows
  // are written on loop, which must outlive Stop; without one the console
  // keeps a loop of its own.
  explicit HeadlessFrontEnd(int logFd, host::EventLoop* loop = nullptr);
  ~HeadlessFrontEnd() override;

  void Attached(Crt& crt) override;
  void Detached() override;
  void RowCompleted(int y, const Cell* cells) override;
  void DoorWaits() override;
  void Stop() override;

  static constexpr std::size_t QueueRows = 64;
  static constexpr std::size_t LineBytes =
      Crt::Columns * 3 + 1;  // every glyph in 3 UTF-8 bytes, LF
  // One row as a log line: printable glyphs as UTF-8, control glyphs left
  // out, trailing spaces removed, LF at the end. 0 for a blank row.
  static std::size_t FormatRow(const Cell* cells, char* out);

 private:
  struct Line {
    std::array<char, LineBytes> bytes;
    std::size_t length = 0;
  };
  void Poked() override { WriteQueued(); }
  // Every row queued, in one write; with mutex_ held.
  void WriteQueuedLocked();
  void WriteQueued();
  void Hand();

  int logFd_;
  std::unique_ptr<host::EventLoop> ownLoop_;
  host::EventLoop* loop_ = nullptr;
  std::unique_ptr<host::Outlet> outlet_;  // created and used on the loop, or by the door's flow
  bool direct_ = false;                   // a regular file: the door's flow writes
  std::atomic<Crt*> crt_{nullptr};
  std::mutex mutex_;
  std::array<Line, QueueRows> queue_{};
  std::array<char, QueueRows * LineBytes> batch_{};
  std::size_t head_ = 0, count_ = 0, dropped_ = 0;
  bool stopped_ = false;
};

}  // namespace pc
