#include "pc/screen/terminal_front_end.h"

#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/cp437.h"
#include "common/screen_view.h"
#include "common/text_colors.h"
#include "host/system_calls.h"
#include "pc/host/signals.h"
#include "pc/screen/crt.h"

namespace pc {

namespace sys = host::sys;

namespace {

// PC colour numbers in the terminal's order (the library's numbers are ANSI's).
short PcToCurses(int pc) { return static_cast<short>(common::color::AnsiOf[pc & 7]); }

// The loop's clock: the key decoder's deadlines are the loop's timers.
uint64_t NowMicros() { return host::EventLoop::MonotonicMicros(); }

// tigetstr gives null for an absent capability and -1 for a name that is no string capability;
// callers see null for both.
const char* Capability(const char* name) {
  const char* s = tigetstr(const_cast<char*>(name));
  return (s == nullptr || s == reinterpret_cast<const char*>(-1)) ? nullptr : s;
}

}  // namespace

TerminalFrontEnd::TerminalFrontEnd(int inFd, int outFd, host::EventLoop* loop)
    : inFd_(inFd), outFd_(outFd), loop_(loop) {}

TerminalFrontEnd::~TerminalFrontEnd() { Stop(); }

bool TerminalFrontEnd::Usable(int inFd, int outFd, std::string& why) {
  if (!sys::IsTerminal(inFd) || !sys::IsTerminal(outFd)) {
    why = "standard input and output are not a terminal";
    return false;
  }
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) {
    why = "TERM does not name a terminal that can show the screen";
    return false;
  }
  int err = 0;
  if (setupterm(term, outFd, &err) != OK) {
    why = std::string("the terminal type \"") + term + "\" is not known to the terminal library";
    return false;
  }
  del_curterm(cur_term);
  return true;
}

bool TerminalFrontEnd::Start(std::string& why) {
  // The handlers go in before the terminal library's, so it leaves the
  // termination signals to us.
  InstallSignalHandlers();
  resizeFd_ = ResizeFd();
  // Wide output needs the host's character set.
  if (std::strcmp(std::setlocale(LC_CTYPE, nullptr), "C") == 0) std::setlocale(LC_CTYPE, "");
  savedInOk_ = sys::GetTerminal(inFd_, savedIn_) == 0;
  savedOutOk_ = sys::GetTerminal(outFd_, savedOut_) == 0;
  if (loop_ == nullptr) {
    ownLoop_ = std::make_unique<host::EventLoop>();
    if (!ownLoop_->Start(why)) return false;
    loop_ = ownLoop_.get();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    phase_ = Phase::Starting;
  }
  render_ = std::thread([this] { RenderLoop(); });
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [&] { return phase_ != Phase::Starting; });
  if (phase_ == Phase::Failed) {
    why = failure_;
    lock.unlock();
    render_.join();
    return false;
  }
  lock.unlock();
  AddRestoreHook(&TerminalFrontEnd::RestoreFromSignal, this);
  bool watched = false;
  loop_->Call([&] {
    watched = loop_->Watch(inFd_, EPOLLIN, this);
    if (resizeFd_ >= 0) loop_->Watch(resizeFd_, EPOLLIN, this);
  });
  if (!watched) {
    why = std::string("cannot watch the terminal for keys: ") + std::strerror(errno);
    Stop();
    return false;
  }
  return true;
}

void TerminalFrontEnd::Attached(Crt& crt) {
  {
    std::lock_guard<std::mutex> lock(crtMutex_);
    crt_ = &crt;
  }
  ScreenChanged();
  WakeRenderer();
}

// Waits for a snapshot or key delivery in progress. LeaveLastScreen prints nothing once crt_ is
// null, so Stop has to come before this if the last screen is to stay visible.
void TerminalFrontEnd::Detached() {
  std::lock_guard<std::mutex> lock(crtMutex_);
  crt_ = nullptr;
}

// Many changes, one frame: the first change since the last frame wakes the
// renderer, which then draws when the door turns to wait, with the whole
// screen written by then, or a frame later if the door goes on writing.
void TerminalFrontEnd::ScreenChanged() {
  if (dirty_.exchange(true, std::memory_order_acq_rel)) return;
  doorWaits_.store(false, std::memory_order_release);
  WakeRenderer();
}

void TerminalFrontEnd::DoorWaits() {
  doorWaits_.store(true, std::memory_order_release);
  if (dirty_.load(std::memory_order_acquire)) WakeRenderer();
}

void TerminalFrontEnd::Beep() {
  // Counted rather than flagged, so three beeps before a frame still sound three times.
  beeps_.fetch_add(1, std::memory_order_relaxed);
  WakeRenderer();
}

void TerminalFrontEnd::WakeRenderer() {
  // Passing through the lock means the renderer is either before its check
  // or already waiting: the wake-up cannot fall in between and be lost.
  { std::lock_guard<std::mutex> lock(mutex_); }
  wake_.notify_one();
}

// Meaningful once Start has succeeded, because SetUpColours decides colours_ while the screen
// opens; until then it reports no colours.
void TerminalFrontEnd::Adapter(int16_t& driver, int16_t& mode) {
  bool colours = colours_.load(std::memory_order_acquire);
  driver = colours ? ColourDriver : -2;
  mode = colours ? ColourMode : -2;
}

void TerminalFrontEnd::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (phase_ != Phase::Running) return;
    stopping_ = true;
  }
  wake_.notify_all();
  loop_->Call([this] {
    if (settleAt_ != 0) loop_->Cancel(settleTimer_);
    settleAt_ = 0;
    loop_->Forget(this);
  });
  if (render_.joinable()) render_.join();  // closes the screen
  if (savedInOk_) sys::SetTerminal(inFd_, TCSANOW, savedIn_);
  RemoveRestoreHook(&TerminalFrontEnd::RestoreFromSignal, this);
  if (ownLoop_) ownLoop_->Stop();
  std::lock_guard<std::mutex> lock(mutex_);
  phase_ = Phase::Stopped;
}

void TerminalFrontEnd::RestoreFromSignal(void* self) {
  // Async-signal-safe calls only.
  auto* t = static_cast<TerminalFrontEnd*>(self);
  if (t->restoreLength_ > 0) {
    [[maybe_unused]] ssize_t n = sys::Write(t->outFd_, t->restore_, t->restoreLength_);
  }
  if (t->savedOutOk_) sys::SetTerminal(t->outFd_, TCSANOW, t->savedOut_);
  if (t->savedInOk_) sys::SetTerminal(t->inFd_, TCSANOW, t->savedIn_);
}

// ---- render thread

void TerminalFrontEnd::RenderLoop() {
  bool open = OpenScreen();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    phase_ = open ? Phase::Running : Phase::Failed;
  }
  wake_.notify_all();
  if (!open) return;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock,
               [&] { return stopping_ || dirty_.load() || beeps_.load() > 0 || resized_.load(); });
    wake_.wait_for(lock, std::chrono::microseconds(FrameMicros),
                   [&] { return stopping_ || doorWaits_.load(); });
    if (stopping_) break;
    lock.unlock();
    if (resized_.exchange(false)) FollowResize();
    for (int n = beeps_.exchange(0); n > 0; --n) beep();
    dirty_.store(false, std::memory_order_release);
    uint64_t began = NowMicros();
    DrawFrame();
    drawMicros_.fetch_add(NowMicros() - began, std::memory_order_relaxed);
    frames_.fetch_add(1, std::memory_order_relaxed);
    lock.lock();
    // Changes that come during this pause go out together in the next frame.
    wake_.wait_for(lock, std::chrono::microseconds(FrameMicros), [&] { return stopping_; });
  }
  lock.unlock();
  endwin();
  LeaveLastScreen();
  delscreen(static_cast<SCREEN*>(screen_));
  screen_ = nullptr;
  if (outFile_ != stdout) std::fclose(outFile_);
  if (inFile_ != stdin) std::fclose(inFile_);
}

// The terminal's own screen comes back when the door ends; the door's last
// screen (a farewell, why it stopped) is printed onto it, as it would stay
// on a PC's screen.
void TerminalFrontEnd::LeaveLastScreen() {
  std::lock_guard<std::mutex> lock(crtMutex_);
  if (crt_ == nullptr || outFile_ == nullptr) return;
  auto image = std::make_unique<ScreenImage>();
  crt_->Snapshot(*image);
  // The last row with a visible character, whatever its colours. Blank rows above it are printed
  // to keep the layout, and a blank screen prints nothing.
  int last = 0;
  for (int y = 1; y <= Crt::Rows; ++y) {
    for (int x = 1; x <= Crt::Columns; ++x) {
      if (image->At(x, y).ch != ' ' && image->At(x, y).ch != 0) last = y;
    }
  }
  for (int y = 1; y <= last; ++y) {
    std::string row;
    for (int x = 1; x <= Crt::Columns; ++x) {
      char utf8[4];
      std::size_t n = common::EncodeUtf8(common::Cp437ToUnicode(image->At(x, y).ch), utf8);
      row.append(utf8, n);
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    std::fprintf(outFile_, "%s\n", row.c_str());
  }
  std::fflush(outFile_);
}

bool TerminalFrontEnd::OpenScreen() {
  outFile_ = outFd_ == 1 ? stdout : fdopen(sys::Duplicate(outFd_), "w");
  inFile_ = inFd_ == 0 ? stdin : fdopen(sys::Duplicate(inFd_), "r");
  SCREEN* screen = (outFile_ && inFile_) ? newterm(nullptr, outFile_, inFile_) : nullptr;
  if (screen == nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = "the terminal library cannot open the terminal";
    return false;
  }
  screen_ = screen;
  // What was typed for the shell before the door took the terminal is not
  // for the door.
  sys::FlushTerminal(inFd_, TCIFLUSH);
  raw();  // Ctrl-C arrives as a key, not as a signal
  noecho();
  nonl();
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  curs_set(1);
  // Keys are the input thread's: a refresh must never stop half-way because
  // a key waits to be read.
  typeahead(-1);
  if (has_colors()) start_color();
  SetUpColours();
  if (savedInOk_) {
    termios t = savedIn_;
    cfmakeraw(&t);
    t.c_oflag = savedIn_.c_oflag;  // output processing stays with the library's choice
    sys::SetTerminal(inFd_, TCSANOW, t);
  }
  LoadKeySequences();
  SaveRestoreSequence();
  lines_ = LINES, columns_ = COLS;
  return true;
}

// Pairs are numbered background * 16 + foreground, or * 8 with eight colours, and DrawFrame must
// compute the same numbers. Yellow (14) on blue (1) is pair 30, or pair 14 with bold. Pair 0 is
// skipped because init_pair cannot set it.
void TerminalFrontEnd::SetUpColours() {
  colourKind_ = 0;
  if (has_colors() && COLORS >= 16 && COLOR_PAIRS >= 128) {
    colourKind_ = 16;
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 16; ++fg)
        if (bg * 16 + fg != 0)
          init_pair(static_cast<short>(bg * 16 + fg),
                    static_cast<short>(PcToCurses(fg) + (fg & common::color::Bright)),
                    PcToCurses(bg));
  } else if (has_colors() && COLORS >= 8 && COLOR_PAIRS >= 64) {
    colourKind_ = 8;  // bright foregrounds through bold
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 8; ++fg)
        if (bg * 8 + fg != 0)
          init_pair(static_cast<short>(bg * 8 + fg), PcToCurses(fg), PcToCurses(bg));
  }
  colours_.store(colourKind_ != 0, std::memory_order_release);
}

void TerminalFrontEnd::LoadKeySequences() {
  for (const KeyCapability& key : TerminfoKeys)
    if (const char* s = Capability(key.name)) decoder_.AddSequence(s, key.scanCode);
}

void TerminalFrontEnd::SaveRestoreSequence() {
  restoreLength_ = 0;
  for (const char* name : {"sgr0", "cnorm", "rmcup"}) {
    const char* s = Capability(name);
    std::size_t n = s ? std::strlen(s) : 0;
    // A sequence that does not fit is left out whole, since half an escape sequence would garble
    // the terminal.
    if (n == 0 || restoreLength_ + n > sizeof restore_) continue;
    std::memcpy(restore_ + restoreLength_, s, n);
    restoreLength_ += n;
  }
}

void TerminalFrontEnd::FollowResize() {
  winsize size{};
  if (sys::DeviceControl(outFd_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) return;
  if (size.ws_row == lines_ && size.ws_col == columns_) return;
  lines_ = size.ws_row, columns_ = size.ws_col;
  resizeterm(lines_, columns_);
  clear();
  shownValid_ = false;
  dirty_.store(true);
}

// The screen as the terminal's size lets it be seen: on fewer than 25 rows
// the status line keeps the last row and the rows above follow the cursor;
// a terminal below the least that is useful is told so.
void TerminalFrontEnd::DrawFrame() {
  ScreenImage image;
  {
    // Held only for the copy, so Detached and key delivery do not wait for terminal output.
    std::lock_guard<std::mutex> lock(crtMutex_);
    if (crt_ == nullptr) return;
    crt_->Snapshot(image);
  }
  const common::ScreenView view = common::ViewOnTerminal(lines_, columns_, image.cursorY);
  // When the view moves, a terminal row shows another PC row, so what is already drawn no longer
  // counts and every cell is sent again.
  if (!shownValid_ || view.fits != view_.fits || view.firstRow != view_.firstRow ||
      view.statusRow != view_.statusRow) {
    clear();
    shownValid_ = false;
    view_ = view;
  }
  if (!view.fits) {
    mvaddnstr(0, 0, common::TooSmallText(lines_, columns_).c_str(), columns_);
    shown_ = image;
    shownValid_ = true;
    refresh();
    return;
  }
  // The extra last pass draws the status line. With firstRow 6 and 19 body rows, passes 1 to 19
  // show rows 6 to 24 and pass 20 shows row 25 on statusRow.
  for (int row = 1; row <= view.bodyRows + 1; ++row) {
    const int y = row <= view.bodyRows ? view.firstRow + row - 1 : Crt::Rows;
    const int on = row <= view.bodyRows ? row : view.statusRow;
    for (int x = 1; x <= Crt::Columns; ++x) {
      Cell cell = image.At(x, y);
      if (shownValid_ && cell == shown_.At(x, y)) continue;
      int fg = common::color::Foreground(cell.attr), bg = common::color::Background(cell.attr);
      attr_t attrs = common::color::Blinks(cell.attr) ? A_BLINK : A_NORMAL;
      short pair = 0;
      if (colourKind_ == 16) {
        pair = static_cast<short>(bg * 16 + fg);
      } else if (colourKind_ == 8) {
        pair = static_cast<short>(bg * 8 + (fg & 7));
        if (fg & common::color::Bright) attrs |= A_BOLD;
      } else {
        // Without colours, a bright foreground becomes bold and any background but black becomes
        // reverse video.
        if (fg & common::color::Bright) attrs |= A_BOLD;
        if (bg != common::color::Black) attrs |= A_REVERSE;
      }
      wchar_t text[2] = {static_cast<wchar_t>(common::Cp437ToUnicode(cell.ch)), 0};
      cchar_t glyph;
      setcchar(&glyph, text, attrs, pair, nullptr);
      mvadd_wch(on - 1, x - 1, &glyph);
    }
  }
  shown_ = image;
  shownValid_ = true;
  // Stays 0 when the cursor's row is not in view, and then the cursor is not placed. With firstRow
  // 6, a cursor on row 10 goes to terminal row 5.
  int cursorRow = 0;
  if (image.cursorY == Crt::Rows) {
    cursorRow = view.statusRow;
  } else if (image.cursorY >= view.firstRow && image.cursorY < view.firstRow + view.bodyRows) {
    cursorRow = image.cursorY - view.firstRow + 1;
  }
  if (cursorRow > 0) move(cursorRow - 1, image.cursorX - 1);
  refresh();
}

// ---- the loop's thread

void TerminalFrontEnd::Ready(int fd, uint32_t events) {
  if (fd == resizeFd_) {
    char drain[64];
    while (sys::Read(resizeFd_, drain, sizeof drain) > 0) {
    }
    resized_.store(true, std::memory_order_release);
    WakeRenderer();
    return;
  }
  if (events & EPOLLIN) {
    uint8_t buf[64];
    ssize_t n = sys::Read(inFd_, buf, sizeof buf);
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      // The terminal went away: no more keys from it.
      loop_->Unwatch(inFd_);
      return;
    }
    uint64_t now = NowMicros();
    for (ssize_t i = 0; i < n; ++i) decoder_.Feed(buf[i], now);
  } else if (events & (EPOLLHUP | EPOLLERR)) {
    loop_->Unwatch(inFd_);
    return;
  }
  SettleKeys();
}

// Keys decoded go to the console; a lone ESC waits for its time-out on a timer.
void TerminalFrontEnd::SettleKeys() {
  decoder_.Tick(NowMicros());
  DeliverKeys();
  const uint64_t at = decoder_.Deadline();
  if (at == settleAt_) return;
  if (settleAt_ != 0) loop_->Cancel(settleTimer_);
  settleAt_ = at;
  if (at != 0) {
    settleTimer_ = loop_->At(at, [this] {
      settleAt_ = 0;
      SettleKeys();
    });
  }
}

void TerminalFrontEnd::DeliverKeys() {
  std::lock_guard<std::mutex> lock(crtMutex_);
  DecodedKey key;
  while (decoder_.Take(key)) {
    // Keys typed while no screen is attached are taken and dropped, not saved for the next one.
    if (crt_ == nullptr) continue;
    if (key.extended)
      crt_->PushExtendedKey(key.code);
    else
      crt_->PushKey(key.code);
  }
}

}  // namespace pc
