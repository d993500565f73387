#include "pc/screen/headless_front_end.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "common/cp437.h"
#include "common/printable.h"

namespace pc {

HeadlessFrontEnd::HeadlessFrontEnd(int logFd, host::EventLoop* loop) : logFd_(logFd) {
  if (logFd_ < 0) return;
  if (loop == nullptr) {
    ownLoop_ = std::make_unique<host::EventLoop>();
    std::string why;
    if (!ownLoop_->Start(why)) throw std::runtime_error(why);
    loop = ownLoop_.get();
  }
  loop_ = loop;
  outlet_ = std::make_unique<host::Outlet>(logFd_, *loop_, QueueRows * LineBytes);
  direct_ = outlet_->NeverWaits();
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
  if (++count_ >= QueueRows / 2) Hand();
}

void HeadlessFrontEnd::DoorWaits() {
  if (logFd_ < 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stopped_ && (count_ > 0 || dropped_ > 0)) Hand();
}

// With mutex_ held: a regular file is written here and now; anything else
// by the loop.
void HeadlessFrontEnd::Hand() {
  if (direct_) {
    WriteQueuedLocked();
  } else {
    loop_->Poke(this);
  }
}

void HeadlessFrontEnd::WriteQueued() {
  std::lock_guard<std::mutex> lock(mutex_);
  WriteQueuedLocked();
}

void HeadlessFrontEnd::WriteQueuedLocked() {
  if (dropped_ > 0) {
    char note[64];
    int n = std::snprintf(note, sizeof note, "(%zu screen lines not logged)\n", dropped_);
    dropped_ = 0;
    outlet_->Write(note, static_cast<std::size_t>(n));
  }
  std::size_t used = 0, rows = count_;
  while (count_ > 0) {
    const Line& line = queue_[head_];
    std::copy(line.bytes.data(), line.bytes.data() + line.length, batch_.data() + used);
    used += line.length;
    head_ = (head_ + 1) % QueueRows;
    --count_;
  }
  // A log that has not taken what it owes loses these rows, and says so.
  if (used > 0 && !outlet_->Write(batch_.data(), used)) dropped_ += rows;
}

void HeadlessFrontEnd::Stop() {
  // The row the door was writing when it stopped is often the reason why.
  if (Crt* crt = crt_.exchange(nullptr)) crt->FlushRow();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  if (logFd_ < 0) return;
  // What is queued goes; the outlet goes with the loop's last look at it.
  loop_->Call([this] {
    loop_->Forget(this);
    WriteQueued();
    outlet_.reset();
  });
  if (ownLoop_) ownLoop_->Stop();
}

}  // namespace pc
