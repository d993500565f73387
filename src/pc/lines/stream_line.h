#pragma once
// A line over a byte stream: a connected socket, or standard input and
// output. The virtual modem sits in front (escape, AT commands, DTR
// hang-up); the carrier is the connection. Speaks the wire protocol of its
// codec (raw, telnet or WebSocket), and gathers outgoing bytes into few
// packets. The caller's terminal is served
// as the caller sees it: in its character set, and with its key sequences
// taken out of what it sends. Told to find the character set out (Auto),
// the line holds the door's output until its CharsetFinder has the answer:
// from the telnet client where it can ask (CHARSET, TERMINAL-TYPE), from
// the terminal's own cursor report otherwise; for
// CharsetFinder::LimitMicros at most from the connection's start.
//
// The host's event loop (the clock's) reads, makes every call into the sink
// and waits for room in a backed-up connection. What the door writes is
// gathered under the line's mutex and sent by the main flow itself when it
// turns to wait (or a batch is full), so a screen costs the loop nothing
// and its echo leaves without waking anyone.
// Bytes are read only while RTS is up and there is room to keep them, so a
// door that drops RTS stops the sender and loses nothing.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "host/event_loop.h"
#include "pc/chips/activity.h"
#include "pc/chips/clock.h"
#include "pc/lines/byte_ring.h"
#include "pc/lines/caller_input.h"
#include "pc/lines/charset_finder.h"
#include "pc/lines/coalescer.h"
#include "pc/lines/host_line.h"
#include "pc/lines/line_io.h"
#include "pc/lines/sink_feed.h"
#include "pc/lines/virtual_modem.h"
#include "wire/codec.h"

namespace pc {

class StreamLine : public HostLine, private WaitListener, private host::EventLoop::Source {
 public:
  // How the descriptors are let go when the line is destroyed.
  enum class Ending : uint8_t {
    Close,     // close our descriptor only (a socket the host shares with us)
    Shutdown,  // end the connection: the line owns it
    Keep,      // leave it open (standard I/O)
  };
  struct Options {
    wire::Protocol protocol = wire::Protocol::Raw;
    bool opening = false;  // open the negotiation a server starts
    bool socket = false;   // send/recv, shutdown; else read/write
    Ending ending = Ending::Close;
  };

  static constexpr std::size_t OutCapacity = 8192;
  static constexpr std::size_t CtsOffAt = 6144;  // backed up: CTS falls
  static constexpr std::size_t CtsOnAt = 2048;   // drained: CTS rises again
  static constexpr std::size_t InCapacity = SinkFeed::RingBytes;
  static constexpr std::size_t HeldCapacity = 2048;
  static constexpr std::size_t ControlCapacity = 4096;

  StreamLine(Clock& clock, Activity& activity, const Options& options);
  ~StreamLine() override;
  StreamLine(const StreamLine&) = delete;
  StreamLine& operator=(const StreamLine&) = delete;

  // Takes the descriptors of a live connection (the same for a socket); the
  // loop serves them from then on. Until then the line has no carrier.
  void Connect(int inFd, int outFd);
  bool Connected();

  // ---- Line
  void Attach(LineSink* sink) override;
  bool Transmit(uint8_t byte) override;
  std::size_t TransmitRun(const uint8_t* bytes, std::size_t count) override;
  void SetModemOutputs(bool dtr, bool rts) override;
  void ReceiveRoomChanged() override;
  void SetFormat(const LineFormat& format) override;
  bool HasBitClock() const override { return false; }
  // ---- HostLine
  void SetCallerCharset(Charset charset) override;

 protected:
  // Takes the line off the loop and lets go of the descriptors, what was
  // written last sent first; for destructors.
  void Stop();
  // Sends the opening a server starts with on fd now, before
  // Connect, which then does not queue it again: a listening line opens the
  // negotiation while it tells a caller from a port probe.
  void SendOpening(int fd);

 private:
  struct Plan;

  bool SendGathered() override;
  // ---- on the loop's thread
  void Ready(int fd, uint32_t events) override;
  void Poked() override { Turn(); }
  void Turn();
  Plan Prepare();
  void WatchLocked(int& watched, uint32_t& watchedEvents, int fd, uint32_t events);
  void UnwatchLocked();
  bool TransmitLocked(uint8_t byte, uint64_t now, bool& wake);
  void ApplyLocked(const VirtualModem::Output& out, uint64_t now);
  void QueueLocked(uint8_t byte, uint64_t now);
  void EncodeLocked(uint8_t byte, uint64_t now);
  void WriteNowLocked();
  void ControlLocked(const uint8_t* bytes, std::size_t count);
  bool StageLocked();
  bool PendingLocked() const;
  std::size_t QueuedLocked() const { return out_.Size() + stagedPayload_; }
  void StartFindingLocked();
  void CharsetLocked(uint64_t now);
  void ToCallerLocked(const uint8_t* bytes, std::size_t count, uint64_t now);
  void SettleLocked(Charset charset);
  void CloseLocked(bool hangUp);
  void ReleaseDescriptors(bool hangUp);
  ModemInputs InputsLocked();
  void ReadSome();
  void CheckHangUpWhileIdle(short revents);
  void WriteSomeLocked();
  void FlushBeforeStop();

  Clock& clock_;
  Activity& activity_;
  const Options options_;
  host::EventLoop& loop_;
  LoopWaker wake_;
  SinkFeed feed_;
  int terminationFd_ = -1;  // our own copy of the signals' descriptor, for the loop

  std::mutex mutex_;
  // ---- guarded by mutex_
  int inFd_ = -1, outFd_ = -1;
  bool connected_ = false;
  bool closeRequested_ = false;
  bool dtr_ = false, rts_ = false, dtrWasOn_ = false;
  bool txBlocked_ = false;
  bool backedUp_ = false;  // a write left bytes: the I/O thread waits for room
  bool ctsUp_ = true;
  bool urgent_ = false;  // the codec's replies: no reason to wait
  bool openingSent_ = false;
  Charset charset_ = Charset::Cp437;  // Cp437 or Utf8: what the caller gets now
  bool findWhenConnected_ = false;    // Auto came before the caller
  bool askUtf8_ = false;              // the I/O thread is to ask the client
  bool negotiating_ = false;          // the door's output is held until the answer
  CharsetFinder finder_;
  ByteRing<HeldCapacity> held_;  // the door's bytes as they are, waiting for the answer
  VirtualModem modem_;
  Coalescer coalescer_;
  ByteRing<OutCapacity> out_;  // the caller's bytes, in its character set
  // What the codec hands back to send (replies, opening, question, goodbye),
  // each whole, ready for the wire.
  ByteRing<ControlCapacity> control_;
  // On its way out in the wire's form: a run of out_ encoded, or what
  // control_ held. Sent whole before anything else is staged, so a frame
  // is never cut by another.
  std::array<uint8_t, wire::Codec::EncodedRoom(OutCapacity)> stage_{};
  std::size_t stageAt_ = 0, stageEnd_ = 0;
  std::size_t stagedPayload_ = 0;  // bytes of out_ the stage holds
  ByteRing<64> dtePending_;
  std::unique_ptr<wire::Codec> codec_;

  // ---- the loop's own (the watches under mutex_ too: closing lets go of them)
  CallerInput callerInput_;
  SinkFeed::Ring received_;  // from the caller, decoded
  SinkFeed::Ring toDte_;     // the modem's answers
  bool peerGone_ = false;    // the caller closed with bytes still unread
  bool terminationSeen_ = false;
  bool reading_ = false;  // the input is watched for data, not only for its end
  int watchedIn_ = -1, watchedOut_ = -1;
  uint32_t watchedInEvents_ = 0, watchedOutEvents_ = 0;
  bool alwaysReadyIn_ = false, alwaysReadyOut_ = false;  // a file the loop cannot watch
  bool watchingTermination_ = false;
  LookTimer lookAgain_;
};

}  // namespace pc
