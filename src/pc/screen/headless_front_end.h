#pragma once
// The console with no screen, for hosts that run the door without a
// terminal. Each completed screen row is written as one plain UTF-8 line to
// a log descriptor (standard error), so the host's log shows what the
// operator would have seen and why the door stopped. A writer thread does
// the writing: a log that is slow to drain never holds up the door; if it
// falls a whole queue behind, rows are dropped and the count is logged. It
// is woken when the door turns to wait (or the queue is half full) and
// writes every row queued by then at once.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "pc/screen/front_end.h"

namespace pc {

class HeadlessFrontEnd final : public FrontEnd {
 public:
  // logFd -1 logs nothing (standard error is the caller's line).
  explicit HeadlessFrontEnd(int logFd);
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
  void WriterLoop();
  void WriteAll(const char* data, std::size_t size);

  int logFd_;
  std::atomic<Crt*> crt_{nullptr};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::array<Line, QueueRows> queue_{};
  std::array<char, QueueRows * LineBytes> batch_{};  // the writer's own
  std::size_t head_ = 0, count_ = 0, dropped_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;
  std::thread writer_;
};

}  // namespace pc
