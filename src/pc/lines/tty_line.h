#pragma once
// A host serial device, normally with a real modem on it. The line format
// the driver programs is applied with termios; DTR and RTS go to the device,
// CTS, DSR, RI and DCD come from it (looked at every few milliseconds: a
// device tells nobody when they change). A
// device without modem lines (a pseudo-terminal, where the modem-line calls
// fail, or one named direct: a three-wire cable) has the virtual modem in
// front instead, as a socket has: the carrier lasts while the device does,
// and the door's hang-up (the escape and ATH, or DTR off) ends the line
// rather than reaching the caller as text. The device is held exclusively,
// so two doors never share it.
// The caller's terminal at the far end of the modem is served in its
// character set, with its key sequences taken out of what it sends. The
// device is read and written by the host's event loop (the clock's).

#include <atomic>
#include <mutex>
#include <string>

#include "host/event_loop.h"
#include "pc/chips/clock.h"
#include "pc/lines/byte_ring.h"
#include "pc/lines/caller_input.h"
#include "pc/lines/host_line.h"
#include "pc/lines/line_io.h"
#include "pc/lines/sink_feed.h"
#include "pc/lines/virtual_modem.h"

struct termios;

namespace pc {

// Puts rate, data bits, parity and stop bits into a termios (the nearest
// standard rate; a rate of 0 changes nothing).
void SetTermiosFormat(termios& t, const LineFormat& format);

class Clock;
class Activity;

class TtyLine final : public HostLine, private host::EventLoop::Source {
 public:
  static constexpr std::size_t OutCapacity = 4096;
  static constexpr std::size_t InCapacity = SinkFeed::RingBytes;
  static constexpr int ModemPollMillis = 20;

  // direct: do without the modem lines even where the device has them.
  TtyLine(int port, std::string path, Clock& clock, Activity& activity, bool direct = false);
  ~TtyLine() override;
  TtyLine(const TtyLine&) = delete;
  TtyLine& operator=(const TtyLine&) = delete;

  // Opens, locks and sets up the device. false with one line in error.
  bool Open(std::string& error);
  // A line opened at first use reports a failure there, once, on standard error.
  void OpenLazily() { lazy_ = true; }
  // Opens a line left for first use now, reporting a failure in error
  // instead; true when it is open already.
  bool OpenNow(std::string& error);

  // ---- Line
  void Attach(LineSink* sink) override;
  bool Transmit(uint8_t byte) override;
  void SetModemOutputs(bool dtr, bool rts) override;
  void ReceiveRoomChanged() override;
  void SetFormat(const LineFormat& format) override;
  // ---- HostLine
  void SetCallerCharset(Charset charset) override;

 private:
  // ---- on the loop's thread
  void Ready(int fd, uint32_t events) override;
  void Poked() override { Turn(); }
  void Turn();
  void Watch(int fd, uint32_t events);

  bool EnsureOpenLocked();
  void ApplyFormatLocked();
  void ApplyOutputsLocked();
  ModemInputs ReadInputsLocked();
  void QueueLocked(uint8_t byte);
  void ApplyLocked(const VirtualModem::Output& out);
  void WriteSomeLocked();

  const int port_;
  const std::string path_;
  const bool direct_;
  Clock& clock_;
  host::EventLoop& loop_;
  bool lazy_ = false;
  LoopWaker wake_;
  SinkFeed feed_;
  int terminationFd_ = -1;  // our own copy of the signals' descriptor, for the loop

  std::mutex mutex_;
  // ---- guarded by mutex_
  int fd_ = -1;
  bool openFailed_ = false;
  bool modemLines_ = true;  // false: none (a pty, or direct); the virtual modem stands in
  bool ended_ = false;      // the virtual modem hung up: the line is over
  bool dtr_ = false, rts_ = false, dtrWasOn_ = false;
  bool haveFormat_ = false;
  LineFormat format_{};
  bool txBlocked_ = false;
  bool terminated_ = false;
  bool deviceGone_ = false;
  ByteRing<OutCapacity> out_;
  Charset charset_ = Charset::Cp437;
  VirtualModem modem_;
  ByteRing<64> dtePending_;  // the modem's answers, for the I/O thread to deliver

  // ---- the loop's own
  SinkFeed::Ring answers_;  // the virtual modem's answers
  SinkFeed::Ring received_;
  CallerInput callerInput_;
  int watchedFd_ = -1;
  uint32_t watchedEvents_ = 0;
  LookTimer lookAgain_;
  bool watchingTermination_ = false;
};

}  // namespace pc
