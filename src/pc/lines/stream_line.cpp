#include "pc/lines/stream_line.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>

#include "host/system_calls.h"
#include "pc/chips/activity.h"

namespace pc {

namespace sys = host::sys;

namespace {

// Worst case one transmitted byte can add to the outgoing buffer: three
// held escape characters let go with it, each turned into UTF-8.
constexpr std::size_t TransmitRoom = 16;
// A pipe takes PIPE_BUF bytes without blocking once poll says it is writable.
constexpr std::size_t PipeChunk = PIPE_BUF;
// How long the last output may take to leave when the line is let go.
constexpr int FlushMillis = 2000;

bool Transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

struct StreamLine::Plan {
  bool flowing = false;  // the caller's bytes may come in
  bool read = false;
  bool write = false;
  bool watchIdle = false;  // not reading: still notice the caller leaving
  bool transmitReady = false;
  ModemInputs inputs;
  int64_t timeoutMicros = -1;   // -1: until something happens
  std::size_t readReserve = 0;  // room kept for bytes the charset finder holds
};

StreamLine::StreamLine(Clock& clock, Activity& activity, const Options& options)
    : clock_(clock),
      activity_(activity),
      options_(options),
      loop_(clock.HostLoop()),
      wake_(loop_, *this),
      feed_(activity, wake_, true),
      codec_(wire::MakeCodec(options.protocol)),
      lookAgain_(clock, loop_, *this) {
  IgnoreBrokenPipe();
  if (TerminationFd() >= 0) terminationFd_ = sys::Control(TerminationFd(), F_DUPFD_CLOEXEC, 0);
  activity_.AddWaitListener(this);
}

StreamLine::~StreamLine() { Stop(); }

void StreamLine::Stop() {
  activity_.RemoveWaitListener(this);
  loop_.Call([this] {
    lookAgain_.Cancel();
    std::lock_guard<std::mutex> lock(mutex_);
    UnwatchLocked();
    if (watchingTermination_) loop_.Unwatch(terminationFd_);
    watchingTermination_ = false;
    loop_.Forget(this);
  });
  if (terminationFd_ >= 0) sys::Close(terminationFd_);
  terminationFd_ = -1;
  FlushBeforeStop();
  std::lock_guard<std::mutex> lock(mutex_);
  ReleaseDescriptors(false);
}

void StreamLine::Connect(int inFd, int outFd) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inFd_ = inFd;
    outFd_ = outFd;
    connected_ = true;
    if (options_.opening && !openingSent_) {
      uint8_t opening[wire::Codec::ControlRoom];
      ControlLocked(opening, codec_->Opening(opening));
    }
    if (findWhenConnected_) StartFindingLocked();
  }
  // A line that answers a call after the UART is attached raises DCD now,
  // before the door can look, not when the loop first looks at the line.
  feed_.Report([this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return InputsLocked();
  });
  wake_.Wake();
}

void StreamLine::SendOpening(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!options_.opening) return;
  uint8_t opening[wire::Codec::ControlRoom];
  std::size_t n = codec_->Opening(opening);
  // A fresh socket's buffer takes these few bytes whole.
  if (sys::Send(fd, opening, n, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(n))
    openingSent_ = true;
}

bool StreamLine::Connected() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

// ---- the UART's side

void StreamLine::Attach(LineSink* sink) {
  feed_.Attach(sink, [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return InputsLocked();
  });
}

bool StreamLine::Transmit(uint8_t byte) { return TransmitRun(&byte, 1) == 1; }

// A run under one lock, at one time: the bytes the UART gathered while the
// door wrote a screen.
std::size_t StreamLine::TransmitRun(const uint8_t* bytes, std::size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t now = clock_.Micros();
  bool wake = false;
  std::size_t taken = 0;
  while (taken < count && TransmitLocked(bytes[taken], now, wake)) ++taken;
  if (wake) wake_.Wake();
  return taken;
}

bool StreamLine::TransmitLocked(uint8_t byte, uint64_t now, bool& wake) {
  bool live = connected_ && !closeRequested_;
  bool holding = negotiating_ || !held_.Empty();
  if (live &&
      (OutCapacity - QueuedLocked() < TransmitRoom || (holding && held_.Free() < TransmitRoom))) {
    txBlocked_ = true;
    return false;
  }
  // A screen's bytes: data, nothing held back, the caller's character set settled.
  if (live && !holding && modem_.PassesAsData(byte, now)) {
    EncodeLocked(byte, now);
    if (!backedUp_ && coalescer_.Overdue(now, QueuedLocked())) WriteNowLocked();
    wake = wake || (ctsUp_ && QueuedLocked() >= CtsOffAt);
    return true;
  }
  uint64_t deadlineBefore = modem_.NextDeadline();
  VirtualModem::Output out = modem_.FromDte(byte, now);
  // With no call the modem still answers commands; data goes nowhere, so a
  // door writing to a dead line never waits.
  if (!live) out.lineCount = 0;
  ApplyLocked(out, now);
  if (live && !backedUp_ && coalescer_.Overdue(now, QueuedLocked())) WriteNowLocked();
  wake = wake || (ctsUp_ && QueuedLocked() >= CtsOffAt) || out.dteCount > 0 || out.hangUp ||
         modem_.NextDeadline() != deadlineBefore;
  return true;
}

// The door turns to wait for the caller, or looks for a key after its
// first words since a wait: what it wrote leaves now.
bool StreamLine::SendGathered() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!connected_ || closeRequested_ || backedUp_ || !PendingLocked()) return false;
  WriteNowLocked();
  return true;
}

void StreamLine::SetModemOutputs(bool dtr, bool rts) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool dropped = dtrWasOn_ && dtr_ && !dtr;
  bool wake = rts != rts_ || dropped;
  dtr_ = dtr;
  rts_ = rts;
  if (dtr) dtrWasOn_ = true;
  if (dropped) {
    ApplyLocked(modem_.DtrDropped(), clock_.Micros());
    if (connected_) closeRequested_ = true;
  }
  if (wake) wake_.Wake();
}

void StreamLine::ReceiveRoomChanged() { feed_.RoomChanged(); }

void StreamLine::SetFormat(const LineFormat& format) {
  std::lock_guard<std::mutex> lock(mutex_);
  coalescer_.SetRate(format.bitsPerSecond);
}

void StreamLine::SetCallerCharset(Charset charset) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The page speaks UTF-8: there is nothing to find out.
  if (charset == Charset::Auto && codec_->Utf8() == wire::Utf8Answer::Yes) charset = Charset::Utf8;
  if (charset != Charset::Auto) {
    findWhenConnected_ = false;
    uint8_t erase[CharsetFinder::MaxOut];
    ToCallerLocked(erase, finder_.Abandon(erase), clock_.Micros());
    SettleLocked(charset == Charset::Utf8 ? Charset::Utf8 : Charset::Cp437);
    return;
  }
  // Under way, or found out already on this connection: once is enough.
  if (negotiating_ || findWhenConnected_ || finder_.Begun()) return;
  if (connected_) {
    StartFindingLocked();
  } else {
    findWhenConnected_ = true;  // the time to answer starts with the call
  }
}

void StreamLine::StartFindingLocked() {
  findWhenConnected_ = false;
  askUtf8_ = true;
  negotiating_ = true;
  finder_.Begin(clock_.Micros());
  wake_.Wake();
}

// The I/O thread's part of finding the character set out: the questions,
// the probe, and what came of them.
void StreamLine::CharsetLocked(uint64_t now) {
  if (askUtf8_ && connected_) {
    askUtf8_ = false;
    uint8_t ask[wire::Codec::ControlRoom];
    std::size_t n = codec_->AskForUtf8(ask);
    n += codec_->AskTerminalType(ask + n);
    ControlLocked(ask, n);
  }
  if (negotiating_) {
    CharsetFinder::ClientSays says;
    says.charset = codec_->Utf8();
    says.type = codec_->TerminalType(says.name);
    uint8_t bytes[CharsetFinder::MaxOut];
    // Nobody left to ask: code page 437, as for a caller who says nothing.
    ToCallerLocked(bytes, connected_ ? finder_.Look(now, says, bytes) : finder_.Abandon(bytes),
                   now);
    if (finder_.Result() != CharsetFinder::Verdict::Pending)
      SettleLocked(finder_.Result() == CharsetFinder::Verdict::Utf8 ? Charset::Utf8
                                                                    : Charset::Cp437);
  }
  // What waited goes out in the character set settled on, as room allows,
  // and at once: it has waited long enough.
  while (!negotiating_ && !held_.Empty() && OutCapacity - QueuedLocked() >= TransmitRoom) {
    std::size_t n;
    const uint8_t* run = held_.FrontRun(n);
    EncodeLocked(*run, now);
    held_.Drop(1);
    urgent_ = true;
  }
}

// The probe and the spaces over it: the caller's bytes already, for no
// character set to change.
void StreamLine::ToCallerLocked(const uint8_t* bytes, std::size_t count, uint64_t now) {
  if (count == 0 || !connected_) return;
  out_.Push(bytes, count);
  coalescer_.Added(now);
  urgent_ = true;
}

void StreamLine::SettleLocked(Charset charset) {
  charset_ = charset;
  negotiating_ = false;
  askUtf8_ = false;
  wake_.Wake();
}

// ---- shared helpers (mutex_ held)

void StreamLine::QueueLocked(uint8_t byte, uint64_t now) {
  if (negotiating_ || !held_.Empty()) {
    held_.Push(byte);
    return;
  }
  EncodeLocked(byte, now);
}

void StreamLine::EncodeLocked(uint8_t byte, uint64_t now) {
  uint8_t chars[CharsetFilter::MaxOut];
  std::size_t count =
      charset_ == Charset::Utf8 ? CharsetFilter::ToCaller(byte, chars) : (chars[0] = byte, 1);
  out_.Push(chars, count);
  coalescer_.Added(now);
}

// Whole or not at all, so a frame is never cut: what does not fit now is
// owed to a caller who sends and does not read (a telnet refusal, a pong),
// and it loses nothing it would have read.
void StreamLine::ControlLocked(const uint8_t* bytes, std::size_t count) {
  if (count == 0 || control_.Free() < count) return;
  control_.Push(bytes, count);
  urgent_ = true;
}

bool StreamLine::PendingLocked() const {
  return stageAt_ < stageEnd_ || !control_.Empty() || !out_.Empty();
}

// Fills the stage once the last of it has gone: what the codec owes the
// other end first, then the next run of the caller's bytes, encoded.
bool StreamLine::StageLocked() {
  if (stageAt_ < stageEnd_) return true;
  stageAt_ = stageEnd_ = 0;
  stagedPayload_ = 0;
  if (!control_.Empty()) {
    while (!control_.Empty()) {
      std::size_t n;
      const uint8_t* run = control_.FrontRun(n);
      std::copy_n(run, n, stage_.data() + stageEnd_);
      stageEnd_ += n;
      control_.Drop(n);
    }
    return true;
  }
  if (out_.Empty()) return false;
  std::size_t n;
  const uint8_t* run = out_.FrontRun(n);
  stageEnd_ = codec_->Encode(run, n, stage_.data());
  stagedPayload_ = n;
  out_.Drop(n);
  return true;
}

void StreamLine::ApplyLocked(const VirtualModem::Output& out, uint64_t now) {
  for (std::size_t i = 0; i < out.lineCount; ++i) QueueLocked(out.toLine[i], now);
  dtePending_.Push(out.toDte.data(), out.dteCount);
  if (out.hangUp && connected_) closeRequested_ = true;
}

ModemInputs StreamLine::InputsLocked() {
  // With the connection gone CTS stays up: a door writing to a dead line
  // must not wait for it.
  return ModemInputs{.cts = !connected_ || ctsUp_, .dcd = connected_};
}

// ---- the loop's thread

void StreamLine::Ready(int fd, uint32_t events) {
  if (fd == terminationFd_) {
    terminationSeen_ = true;
    loop_.Unwatch(terminationFd_);
    watchingTermination_ = false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (connected_) closeRequested_ = true;
  } else {
    bool in, out;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      in = fd == watchedIn_;
      out = fd == watchedOut_ || (in && outFd_ == inFd_);
    }
    if (in && reading_ && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
      ReadSome();
    } else if (in && !reading_) {
      CheckHangUpWhileIdle(static_cast<short>(events));
    }
    if (out) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (connected_ && (events & (EPOLLOUT | EPOLLERR))) WriteSomeLocked();
      if (fd != watchedIn_ && (events & (EPOLLHUP | EPOLLERR)) && connected_)
        closeRequested_ = true;
    }
  }
  Turn();
}

// One look at everything: the modem's time, what is owed the UART and the
// caller, and then what to wait for next.
void StreamLine::Turn() {
  lookAgain_.Fired(clock_.Micros());
  if (!terminationSeen_ && TerminationSeen()) {
    terminationSeen_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (connected_) closeRequested_ = true;
  }
  Plan plan = Prepare();
  feed_.Pass(plan.inputs, plan.transmitReady, toDte_, received_);
  // Only after delivery is it known whether there is room to read into.
  plan.read = plan.flowing && received_.Free() > plan.readReserve;
  plan.watchIdle = !plan.read && !peerGone_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reading_ = plan.read;
    if (connected_) {
      const uint32_t in =
          plan.read ? EPOLLIN : (plan.watchIdle && options_.socket ? EPOLLRDHUP : 0u);
      const uint32_t out = plan.write ? EPOLLOUT : 0u;
      if (outFd_ == inFd_) {
        WatchLocked(watchedIn_, watchedInEvents_, inFd_, in | out);
      } else {
        WatchLocked(watchedIn_, watchedInEvents_, inFd_, in);
        WatchLocked(watchedOut_, watchedOutEvents_, outFd_, out);
      }
    } else {
      UnwatchLocked();
    }
  }
  // What the loop cannot watch is used as poll would have found it: ready.
  if (alwaysReadyIn_ && plan.read) {
    ReadSome();
    wake_.Wake();
  }
  if (alwaysReadyOut_ && plan.write) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connected_) WriteSomeLocked();
    if (PendingLocked()) wake_.Wake();
  }
  if (!watchingTermination_ && !terminationSeen_ && terminationFd_ >= 0)
    watchingTermination_ = loop_.Watch(terminationFd_, EPOLLIN, this);
  lookAgain_.At(
      plan.timeoutMicros < 0 ? 0 : clock_.Micros() + static_cast<uint64_t>(plan.timeoutMicros));
}

// A descriptor watched for nothing still reports its end (EPOLLHUP, EPOLLERR).
// One the loop cannot watch (a regular file as standard input) is always
// ready: it is read on every look, as poll found it.
void StreamLine::WatchLocked(int& watched, uint32_t& watchedEvents, int fd, uint32_t events) {
  if (fd != watched) {
    if (watched >= 0) loop_.Unwatch(watched);
    watched = -1;
    if (fd >= 0 && loop_.Watch(fd, events, this)) {
      watched = fd;
      watchedEvents = events;
    } else if (fd >= 0 && errno == EPERM) {
      watched = fd;  // never ready by the loop's word: always ready
      (&watched == &watchedIn_ ? alwaysReadyIn_ : alwaysReadyOut_) = true;
    }
    return;
  }
  if (events != watchedEvents && loop_.Change(fd, events)) watchedEvents = events;
}

void StreamLine::UnwatchLocked() {
  if (watchedIn_ >= 0) loop_.Unwatch(watchedIn_);
  if (watchedOut_ >= 0) loop_.Unwatch(watchedOut_);
  watchedIn_ = watchedOut_ = -1;
  alwaysReadyIn_ = alwaysReadyOut_ = false;
}

StreamLine::Plan StreamLine::Prepare() {
  Plan plan;
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t now = clock_.Micros();
  uint64_t modemDue = modem_.NextDeadline();
  if (modemDue != 0 && modemDue <= now) {
    ApplyLocked(modem_.Tick(now), now);
    modemDue = modem_.NextDeadline();
  }
  if (closeRequested_) CloseLocked(true);
  CharsetLocked(now);
  if (!negotiating_ && finder_.Taking()) {
    // The verdict is in: what might have begun a cursor report is the caller's.
    uint8_t kept[CharsetFinder::MaxHeld];
    std::size_t n = finder_.Take(nullptr, 0, kept);
    received_.Push(kept, callerInput_.Filter(kept, n, charset_ == Charset::Utf8, now));
  }
  plan.readReserve = finder_.Taking() ? CharsetFinder::MaxHeld : 0;
  while (!dtePending_.Empty() && toDte_.Free() > 0) {
    std::size_t n;
    const uint8_t* run = dtePending_.FrontRun(n);
    dtePending_.Drop(toDte_.Push(run, n));
  }
  if (connected_ && QueuedLocked() >= CtsOffAt) ctsUp_ = false;
  if (QueuedLocked() <= CtsOnAt) ctsUp_ = true;
  if (txBlocked_ && OutCapacity - QueuedLocked() >= TransmitRoom && held_.Free() >= TransmitRoom) {
    txBlocked_ = false;
    plan.transmitReady = true;
  }
  plan.inputs = InputsLocked();
  if (!connected_) return plan;

  plan.flowing = modem_.RemoteDataFlows() && rts_;
  bool due = urgent_ || backedUp_ || coalescer_.Due(now, QueuedLocked());
  plan.write = PendingLocked() && due;
  uint64_t wakeAt = modemDue;
  const uint64_t lookAt = negotiating_ ? finder_.NextLook() : 0;
  if (lookAt != 0 && (wakeAt == 0 || lookAt < wakeAt)) wakeAt = lookAt;
  if (PendingLocked() && !due) {
    uint64_t at = coalescer_.Deadline();
    if (wakeAt == 0 || at < wakeAt) wakeAt = at;
  }
  if (wakeAt != 0) {
    uint64_t us = wakeAt > now ? wakeAt - now : 0;
    plan.timeoutMicros = static_cast<int64_t>(us);
  }
  return plan;
}

void StreamLine::ReadSome() {
  uint8_t raw[InCapacity];
  int fd;
  bool utf8, asking;
  std::size_t reserve;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fd = inFd_;
    utf8 = charset_ == Charset::Utf8;
    asking = negotiating_;
    reserve = finder_.Taking() ? CharsetFinder::MaxHeld : 0;
  }
  if (received_.Free() <= reserve) return;
  std::size_t want = received_.Free() - reserve;
  ssize_t n =
      options_.socket ? sys::Receive(fd, raw, want, MSG_DONTWAIT) : sys::Read(fd, raw, want);
  if (n < 0 && Transient(errno)) return;
  if (n <= 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    closeRequested_ = true;  // end of the stream or a broken one: the carrier is gone
    return;
  }
  std::size_t count = static_cast<std::size_t>(n);
  uint8_t data[InCapacity];
  uint8_t kept[InCapacity + CharsetFinder::MaxHeld];
  uint8_t* forDoor = data;
  uint8_t replies[wire::Codec::ReplyRoom(InCapacity)];
  {
    // Under the lock: the main flow encodes with the same codec.
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t replyCount = 0;
    count = codec_->Decode(raw, count, data, replies, replyCount);
    // A terminal that has just said it takes UTF-8 types UTF-8 too.
    if (asking && codec_->Utf8() == wire::Utf8Answer::Yes) utf8 = true;
    ControlLocked(replies, replyCount);
    if (codec_->Ended()) closeRequested_ = true;  // the caller closed the protocol: a hang-up
    // The terminal's cursor report is the line's: taken out before the key filter.
    if (finder_.Taking()) {
      count = finder_.Take(data, count, kept);
      forDoor = kept;
    }
  }
  received_.Push(forDoor, callerInput_.Filter(forDoor, count, utf8, clock_.Micros()));
}

// Not reading (RTS down, command mode, no room): the caller may still hang
// up. A stream that ended with nothing left unread ends the carrier now; one
// with bytes still waiting ends it once they have been read.
void StreamLine::CheckHangUpWhileIdle(short revents) {
  if (!(revents & (POLLRDHUP | POLLHUP | POLLERR))) return;
  std::lock_guard<std::mutex> lock(mutex_);
  int unread = 0;
  if ((revents & POLLERR) || sys::DeviceControl(inFd_, FIONREAD, &unread) != 0 || unread == 0) {
    closeRequested_ = true;
  } else {
    peerGone_ = true;
  }
}

void StreamLine::WriteSomeLocked() {
  while (StageLocked()) {
    const std::size_t n = stageEnd_ - stageAt_;
    const uint8_t* run = stage_.data() + stageAt_;
    ssize_t sent = options_.socket ? sys::Send(outFd_, run, n, MSG_DONTWAIT | MSG_NOSIGNAL)
                                   : sys::Write(outFd_, run, std::min(n, PipeChunk));
    if (sent < 0) {
      if (!Transient(errno)) closeRequested_ = true;  // the caller is gone
      return;
    }
    stageAt_ += static_cast<std::size_t>(sent);
    // A pipe gets one chunk per poll (the next might block); a socket as
    // much as it takes.
    if (!options_.socket || static_cast<std::size_t>(sent) < n) break;
  }
  if (!PendingLocked()) {
    coalescer_.Sent();
    urgent_ = false;
    backedUp_ = false;
  }
}

// On the main flow. A socket takes what it has room for without blocking; a
// pipe or terminal is written only when it has room, as the I/O thread does.
// What cannot go now is left to the I/O thread, which waits for room.
void StreamLine::WriteNowLocked() {
  bool room = true;
  if (!options_.socket) {
    pollfd p{outFd_, POLLOUT, 0};
    room = sys::Poll(&p, 1, 0) == 1 && p.revents == POLLOUT;
  }
  if (room) WriteSomeLocked();
  if (closeRequested_) {
    wake_.Wake();  // the caller is gone: the loop ends the call
  } else if (PendingLocked()) {
    backedUp_ = true;
    wake_.Wake();
  }
}

// The connection ends: DTR dropped, ATH, the caller left, or the process
// was told to stop. DCD falls with it.
void StreamLine::CloseLocked(bool hangUp) {
  closeRequested_ = false;
  if (!connected_) return;
  if (hangUp) {
    uint8_t bye[wire::Codec::ControlRoom];
    ControlLocked(bye, codec_->Goodbye(wire::close_code::Normal, bye));
  }
  WriteSomeLocked();  // what is already queued still goes, as far as it can now
  UnwatchLocked();    // before the numbers are free for others
  ReleaseDescriptors(hangUp);
  connected_ = false;
  modem_.CarrierLost();
  out_.Clear();
  control_.Clear();
  stageAt_ = stageEnd_ = stagedPayload_ = 0;
  held_.Clear();
  uint8_t unused[CharsetFinder::MaxOut];
  finder_.Abandon(unused);
  negotiating_ = askUtf8_ = false;
  coalescer_.Sent();
  urgent_ = false;
  backedUp_ = false;
  // A UART still waiting to hand over a byte hears TransmitReady from
  // Prepare now that the buffer is empty.
}

void StreamLine::ReleaseDescriptors(bool hangUp) {
  if (inFd_ < 0) return;
  bool end = hangUp || options_.ending == Ending::Shutdown;
  if (options_.socket) {
    if (end) {
      sys::Shutdown(inFd_, SHUT_WR);
      // Unread bytes would turn our close into a reset that can destroy
      // what we sent last; take them first.
      uint8_t discard[4096];
      for (int i = 0; i < 16 && sys::Receive(inFd_, discard, sizeof discard, MSG_DONTWAIT) > 0;
           ++i) {
      }
    }
    if (end || options_.ending == Ending::Close) sys::Close(inFd_);
  } else if (end) {
    // Standard I/O keeps its numbers: point them at nothing rather than
    // leave them free for the next file the door opens.
    int null = sys::Open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      sys::DuplicateTo(null, inFd_);
      if (outFd_ != inFd_) sys::DuplicateTo(null, outFd_);
      sys::Close(null);
    }
  }
  inFd_ = outFd_ = -1;
}

// The door has finished: what it wrote last still reaches the caller.
void StreamLine::FlushBeforeStop() {
  uint64_t until = clock_.Micros() + static_cast<uint64_t>(FlushMillis) * 1000;
  for (;;) {
    int fd;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (negotiating_) {  // no time left to wait for the answer
        uint8_t erase[CharsetFinder::MaxOut];
        ToCallerLocked(erase, finder_.Abandon(erase), clock_.Micros());
        SettleLocked(charset_);
      }
      CharsetLocked(clock_.Micros());  // what was held goes too
      if (!connected_ || !PendingLocked() || closeRequested_) return;
      WriteSomeLocked();
      if (!PendingLocked() && held_.Empty()) return;
      fd = outFd_;
    }
    uint64_t now = clock_.Micros();
    if (now >= until || clock_.IsVirtual()) return;
    pollfd pfd{fd, POLLOUT, 0};
    sys::Poll(&pfd, 1, static_cast<int>(std::min<uint64_t>((until - now) / 1000 + 1, 100)));
  }
}

}  // namespace pc
