#include "pc/screen/crt.h"

#include <algorithm>
#include <charconv>

#include "pc/chips/activity.h"
#include "pc/chips/clock.h"
#include "pc/screen/front_end.h"

namespace pc {

namespace {

constexpr uint8_t CtrlC = 3;
constexpr uint8_t CtrlAtScan = 3;  // the scan code of the 2 key, which gives Ctrl-@
constexpr uint8_t Bel = 7;
constexpr uint8_t Bs = 8;
constexpr uint8_t Tab = 9;
constexpr uint8_t Lf = 10;
constexpr uint8_t Cr = 13;
constexpr uint8_t Esc = 27;

constexpr uint8_t BackgroundBits = 0x70;
constexpr uint8_t ForegroundAndBlink = 0x8F;

// A sequence longer than this is not one the console knows; it is dropped so
// a stray ESC [ cannot swallow the text after it.
constexpr int MaxEscapeLength = 32;

bool Inside(int v, int lo, int hi) { return v >= lo && v <= hi; }

}  // namespace

Crt::Crt(Clock& clock, Activity& activity) : clock_(clock), activity_(activity) {
  activity_.AddWaitListener(this);
}

Crt::~Crt() {
  activity_.RemoveWaitListener(this);
  AttachFrontEnd(nullptr);
}

// The front end hears that the door waits: the screen is done for now. A
// look at the keyboard after a wait is no such moment (the door is often
// just starting its next screen). Nothing here goes to the caller.
void Crt::TurnsToWait() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (frontEnd_) frontEnd_->DoorWaits();
}

bool Crt::SendGathered() { return false; }

void Crt::AttachFrontEnd(FrontEnd* frontEnd) {
  FrontEnd* old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    LeaveRow();
    old = frontEnd_;
    frontEnd_ = frontEnd;
  }
  if (old && old != frontEnd) old->Detached();
  if (frontEnd) frontEnd->Attached(*this);
}

void Crt::SetBreakHandler(void (*handler)(void*), void* context) {
  breakHandler_ = handler;
  breakContext_ = context;
}

// ---- window, cursor, attribute

void Crt::Window(int x1, int y1, int x2, int y2) {
  if (!Inside(x1, 1, x2) || !Inside(y1, 1, y2) || x2 > Columns || y2 > Rows) return;
  std::lock_guard<std::mutex> lock(mutex_);
  LeaveRow();
  x1_ = x1, y1_ = y1, x2_ = x2, y2_ = y2;
  cursorX_ = x1, cursorY_ = y1;
  Changed();
}

void Crt::ClrScr() {
  std::lock_guard<std::mutex> lock(mutex_);
  LeaveRow();
  // Spaces in the current background; the foreground bits go with them.
  Cell blank{' ', attr_};
  for (int y = y1_; y <= y2_; ++y)
    for (int x = x1_; x <= x2_; ++x) At(x, y) = blank;
  cursorX_ = x1_, cursorY_ = y1_;
  Changed();
}

void Crt::GotoXY(int x, int y) {
  std::lock_guard<std::mutex> lock(mutex_);
  int sx = x1_ + x - 1, sy = y1_ + y - 1;
  if (x < 1 || y < 1 || sx > x2_ || sy > y2_) return;
  if (sy != cursorY_) LeaveRow();
  cursorX_ = sx, cursorY_ = sy;
  Changed();
}

int Crt::WhereX() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cursorX_ - x1_ + 1;
}

int Crt::WhereY() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cursorY_ - y1_ + 1;
}

void Crt::TextColor(uint8_t c) {
  if (c > common::color::White)
    c = static_cast<uint8_t>(common::color::Foreground(c) | common::color::Blink);
  std::lock_guard<std::mutex> lock(mutex_);
  attr_ = static_cast<uint8_t>((attr_ & BackgroundBits) | (c & ForegroundAndBlink));
}

void Crt::TextBackground(uint8_t c) {
  std::lock_guard<std::mutex> lock(mutex_);
  attr_ = static_cast<uint8_t>((attr_ & ForegroundAndBlink) | ((c & 7) << 4));
}

void Crt::HighVideo() {
  std::lock_guard<std::mutex> lock(mutex_);
  attr_ = static_cast<uint8_t>(attr_ | common::color::Bright);
}

void Crt::NormVideo() {
  std::lock_guard<std::mutex> lock(mutex_);
  attr_ = StartAttr;
}

uint8_t Crt::TextAttr() {
  std::lock_guard<std::mutex> lock(mutex_);
  return attr_;
}

void Crt::SetTextAttr(uint8_t attr) {
  std::lock_guard<std::mutex> lock(mutex_);
  attr_ = attr;
}

// ---- windowed output

void Crt::Write(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (char ch : text) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (frontEnd_) frontEnd_->Shown(c);
    Teletype(c);
  }
  Changed();
}

void Crt::Write(int32_t number) {
  char digits[12];
  auto result = std::to_chars(digits, digits + sizeof digits, number);
  Write(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

void Crt::WriteLn(std::string_view text) {
  Write(text);
  std::lock_guard<std::mutex> lock(mutex_);
  if (frontEnd_) {
    frontEnd_->Shown(Cr);
    frontEnd_->Shown(Lf);
  }
  cursorX_ = x1_;
  LineFeed();
  Changed();
}

// ---- DOS display output

void Crt::DisplayOutput(uint8_t c) {
  // DOS looks at the keyboard before it writes: a Ctrl-C waiting there ends
  // the program instead.
  if (TakeBreakKey() && breakHandler_) breakHandler_(breakContext_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (frontEnd_) frontEnd_->Shown(c);
  if (ConsumeEscape(c)) {
    activity_.Worked();
    return;
  }
  if (c == Tab) {
    do PutGlyph(' ');
    while ((cursorX_ - x1_) % 8 != 0);
  } else {
    Teletype(c);
  }
  Changed();
}

bool Crt::ConsumeEscape(uint8_t c) {
  switch (escape_) {
    case Escape::None:
      if (c != Esc) return false;
      escape_ = Escape::Esc;
      return true;
    case Escape::Esc:
      if (c == '[') {
        escape_ = Escape::Csi;
        escapeLength_ = 0;
        return true;
      }
      escape_ = Escape::None;  // a lone ESC is dropped; what follows is shown
      return false;
    case Escape::Csi:
      if (Inside(c, 0x40, 0x7E)) {  // final byte
        escape_ = Escape::None;
        return true;
      }
      if (Inside(c, 0x20, 0x3F) && ++escapeLength_ <= MaxEscapeLength) return true;
      escape_ = Escape::None;  // broken sequence: this byte is acted on
      return false;
  }
  return false;
}

// ---- teletype, mutex_ held

void Crt::Teletype(uint8_t c) {
  switch (c) {
    case Cr:
      cursorX_ = x1_;
      break;
    case Lf:
      LineFeed();
      break;
    case Bs:
      if (cursorX_ > x1_) --cursorX_;
      break;
    case Bel:
      if (frontEnd_) frontEnd_->Beep();
      break;
    default:
      PutGlyph(c);
  }
}

void Crt::PutGlyph(uint8_t c) {
  At(cursorX_, cursorY_) = Cell{c, attr_};
  rowWritten_ = true;
  if (++cursorX_ > x2_) {
    cursorX_ = x1_;
    LineFeed();
  }
}

void Crt::LineFeed() {
  LeaveRow();
  if (cursorY_ == y2_)
    ScrollUp();
  else
    ++cursorY_;
}

void Crt::ScrollUp() {
  // Row by row (the whole block at once for a full-width window): every
  // line the door sends scrolls the window once.
  Cell* cells = screen_.data();
  auto at = [&](int x, int y) { return cells + (y - 1) * Columns + (x - 1); };
  const int width = x2_ - x1_ + 1;
  if (width == Columns) {
    std::copy(at(1, y1_ + 1), at(1, y2_ + 1), at(1, y1_));
  } else {
    for (int y = y1_; y < y2_; ++y) std::copy(at(x1_, y + 1), at(x1_, y + 1) + width, at(x1_, y));
  }
  std::fill(at(x1_, y2_), at(x1_, y2_) + width, Cell{' ', attr_});
}

void Crt::LeaveRow() {
  if (rowWritten_ && frontEnd_) frontEnd_->RowCompleted(cursorY_, &At(1, cursorY_));
  rowWritten_ = false;
}

void Crt::Changed() {
  activity_.Worked();
  if (frontEnd_) frontEnd_->ScreenChanged();
}

void Crt::FlushRow() {
  std::lock_guard<std::mutex> lock(mutex_);
  LeaveRow();
}

// ---- keyboard

bool Crt::TakeBreakKey() {
  if (keysWaiting_.load(std::memory_order_acquire) == 0) return false;  // every byte asks
  std::lock_guard<std::mutex> lock(keysMutex_);
  if (keyCount_ == 0 || keys_[keyHead_].ascii != CtrlC) return false;
  keyHead_ = (keyHead_ + 1) % KeyBufferSize;
  --keyCount_;
  keysWaiting_.store(keyCount_, std::memory_order_release);
  return true;
}

bool Crt::KeyPressed() {
  activity_.KeyPoll();
  std::lock_guard<std::mutex> lock(keysMutex_);
  return pendingScan_ != 0 || keyCount_ > 0;
}

uint8_t Crt::ReadKey() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(keysMutex_);
      if (pendingScan_ != 0) {
        uint8_t scan = pendingScan_;
        pendingScan_ = 0;
        return scan;
      }
      if (keyCount_ > 0) {
        Key key = keys_[keyHead_];
        keyHead_ = (keyHead_ + 1) % KeyBufferSize;
        --keyCount_;
        keysWaiting_.store(keyCount_, std::memory_order_release);
        if (key.ascii == 0) pendingScan_ = key.scan;
        return key.ascii;
      }
    }
    activity_.Poll();
  }
}

void Crt::SetCheckBreak(bool on) { checkBreak_.store(on, std::memory_order_relaxed); }

bool Crt::CheckBreak() { return checkBreak_.load(std::memory_order_relaxed); }

// Ctrl-@ (Ctrl-Space on most terminals) is ASCII 0 with its own scan code on
// a PC. Without one it would read as the first half of an extended key whose
// second half never comes: the next read would block, and the key after it
// would be taken for a scan code.
void Crt::PushKey(uint8_t c) { Push(Key{c, c == 0 ? CtrlAtScan : uint8_t{0}}); }

void Crt::PushExtendedKey(uint8_t scanCode) {
  // A scan code of 0 could not be told from "no scan code waiting".
  if (scanCode != 0) Push(Key{0, scanCode});
}

void Crt::Push(Key key) {
  {
    std::lock_guard<std::mutex> lock(keysMutex_);
    if (keyCount_ == KeyBufferSize) return;  // full: the key is lost, as on a PC
    keys_[(keyHead_ + keyCount_) % KeyBufferSize] = key;
    ++keyCount_;
    keysWaiting_.store(keyCount_, std::memory_order_release);
  }
  activity_.Notify();
}

// ---- time and adapter

void Crt::Delay(uint32_t ms) {
  activity_.MainFlowWaits();
  clock_.Sleep(ms);
  activity_.Resumed();
}

void Crt::DetectGraph(int16_t& driver, int16_t& mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  driver = mode = -2;
  if (frontEnd_) frontEnd_->Adapter(driver, mode);
}

// ---- for front ends and tests

Cell Crt::CellAt(int x, int y) {
  if (!Inside(x, 1, Columns) || !Inside(y, 1, Rows)) return Cell{};
  std::lock_guard<std::mutex> lock(mutex_);
  return At(x, y);
}

std::string Crt::RowText(int y) {
  std::string text;
  if (!Inside(y, 1, Rows)) return text;
  std::lock_guard<std::mutex> lock(mutex_);
  for (int x = 1; x <= Columns; ++x) text.push_back(static_cast<char>(At(x, y).ch));
  return text;
}

int Crt::CursorScreenX() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cursorX_;
}

int Crt::CursorScreenY() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cursorY_;
}

void Crt::Snapshot(ScreenImage& image) {
  std::lock_guard<std::mutex> lock(mutex_);
  image.cells = screen_;
  image.cursorX = cursorX_;
  image.cursorY = cursorY_;
}

}  // namespace pc
