#include "pc/screen/headless_front_end.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common/cp437.h"
#include "common/printable.h"

namespace pc {

HeadlessFrontEnd::HeadlessFrontEnd(int logFd) : logFd_(logFd) {
  if (logFd_ >= 0) writer_ = std::thread([this] { WriterLoop(); });
}

HeadlessFrontEnd::~HeadlessFrontEnd() { Stop(); }

void HeadlessFrontEnd::Attached(Crt& crt) { crt_ = &crt; }

void HeadlessFrontEnd::Detached() { crt_ = nullptr; }

std::size_t HeadlessFrontEnd::FormatRow(const Cell* cells, char* out) {
  int end = Crt::Columns;
  while (end > 0 && (cells[end - 1].ch == ' ' || cells[end - 1].ch == 0)) --end;
  std::size_t n = 0;
  for (int x = 0; x < end; ++x) {
    // A control byte the screen shows as a glyph is marked, as in every
    // other transcript of outside text.
    const auto c = static_cast<uint8_t>(common::Printable(static_cast<char>(cells[x].ch)));
    n += common::EncodeUtf8(common::Cp437ToUnicode(c), out + n);
  }
  if (n == 0) return 0;
  out[n++] = '\n';
  return n;
}

void HeadlessFrontEnd::RowCompleted(int, const Cell* cells) {
  if (logFd_ < 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return;
  if (count_ == QueueRows) {
    ++dropped_;
    return;
  }
  Line& line = queue_[(head_ + count_) % QueueRows];
  line.length = FormatRow(cells, line.bytes.data());
  if (line.length == 0) return;
  // The rows of a screen wait for the door to finish it, unless they pile up.
  if (++count_ >= QueueRows / 2) wake_.notify_one();
}

void HeadlessFrontEnd::DoorWaits() {
  if (logFd_ < 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_ > 0 || dropped_ > 0) wake_.notify_one();
}

void HeadlessFrontEnd::WriterLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return count_ > 0 || dropped_ > 0 || stopping_; });
    if (dropped_ > 0) {
      char note[64];
      int n = std::snprintf(note, sizeof note, "(%zu screen lines not logged)\n", dropped_);
      dropped_ = 0;
      lock.unlock();
      WriteAll(note, static_cast<std::size_t>(n));
      lock.lock();
    }
    if (count_ > 0) {
      // Everything queued, in one write.
      std::size_t used = 0;
      while (count_ > 0) {
        const Line& line = queue_[head_];
        std::copy(line.bytes.data(), line.bytes.data() + line.length, batch_.data() + used);
        used += line.length;
        head_ = (head_ + 1) % QueueRows;
        --count_;
      }
      lock.unlock();
      WriteAll(batch_.data(), used);
      lock.lock();
      continue;
    }
    if (stopping_) return;
  }
}

void HeadlessFrontEnd::WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(logFd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the log is gone; the door goes on without it
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void HeadlessFrontEnd::Stop() {
  // The row the door was writing when it stopped is often the reason why.
  if (Crt* crt = crt_.exchange(nullptr)) crt->FlushRow();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopping_ = true;
    wake_.notify_one();
  }
  if (writer_.joinable()) writer_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
}

}  // namespace pc
