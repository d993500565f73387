#pragma once
// A line over a byte stream: a connected socket, or standard input and
// output. The virtual modem sits in front (escape, AT commands, DTR
// hang-up); the carrier is the connection. Optionally speaks telnet, and
// gathers outgoing bytes into few packets. The caller's terminal is served
// as the caller sees it: in its character set, and with its key sequences
// taken out of what it sends. Told to find the character set out (Auto), a
// telnet line asks the client and holds the door's output until it has the
// answer, for NegotiationMicros at most.
//
// One I/O thread per line reads, makes every call into the sink and waits
// for room in a backed-up connection. What the door writes is gathered
// under the line's mutex and sent by the main flow itself when it turns to
// wait (or a batch is full), so a screen costs the I/O thread nothing.
// Bytes are read only while RTS is up and there is room to keep them, so a
// door that drops RTS stops the sender and loses nothing.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/telnet.h"
#include "pc/chips/activity.h"
#include "pc/chips/clock.h"
#include "pc/lines/byte_ring.h"
#include "pc/lines/caller_input.h"
#include "pc/lines/coalescer.h"
#include "pc/lines/host_line.h"
#include "pc/lines/line_io.h"
#include "pc/lines/sink_feed.h"
#include "pc/lines/virtual_modem.h"

namespace pc {

class StreamLine : public HostLine, private WaitListener {
 public:
  // How the descriptors are let go when the line is destroyed.
  enum class Ending : uint8_t {
    Close,     // close our descriptor only (a socket the host shares with us)
    Shutdown,  // end the connection: the line owns it
    Keep,      // leave it open (standard I/O)
  };
  struct Options {
    bool telnet = false;         // decode and escape telnet
    bool telnetOpening = false;  // open the negotiation a server starts
    bool socket = false;         // send/recv, shutdown; else read/write
    Ending ending = Ending::Close;
  };

  static constexpr std::size_t OutCapacity = 8192;
  static constexpr std::size_t CtsOffAt = 6144;  // backed up: CTS falls
  static constexpr std::size_t CtsOnAt = 2048;   // drained: CTS rises again
  static constexpr std::size_t InCapacity = SinkFeed::RingBytes;
  static constexpr std::size_t HeldCapacity = 2048;
  // Clients that know no CHARSET refuse it at once; one that does not speak
  // telnet at all must not keep the door waiting longer than this.
  static constexpr uint64_t NegotiationMicros = 2'000'000;

  StreamLine(Clock& clock, Activity& activity, const Options& options);
  ~StreamLine() override;
  StreamLine(const StreamLine&) = delete;
  StreamLine& operator=(const StreamLine&) = delete;

  // Takes the descriptors of a live connection (the same for a socket) and
  // starts the I/O thread. Until then the line has no carrier.
  void Connect(int inFd, int outFd);
  bool Connected();

  // ---- Line
  void Attach(LineSink* sink) override;
  bool Transmit(uint8_t byte) override;
  void SetModemOutputs(bool dtr, bool rts) override;
  void ReceiveRoomChanged() override;
  void SetFormat(const LineFormat& format) override;
  bool HasBitClock() const override { return false; }
  // ---- HostLine
  void SetCallerCharset(Charset charset) override;

 protected:
  // Lets the I/O thread go and lets go of the descriptors; for destructors.
  void Stop();
  // Sends the telnet opening a server starts with on fd now, before
  // Connect, which then does not queue it again: a listening line opens the
  // negotiation while it tells a caller from a port probe.
  void SendOpening(int fd);

 private:
  struct Plan;

  bool SendGathered() override;
  void Run();
  Plan Prepare();
  void ApplyLocked(const VirtualModem::Output& out, uint64_t now);
  void QueueLocked(uint8_t byte, uint64_t now);
  void EncodeLocked(uint8_t byte, uint64_t now);
  void WriteNowLocked();
  void CharsetLocked(uint64_t now);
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
  WakePipe wake_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  SinkFeed feed_;

  std::mutex mutex_;
  // ---- guarded by mutex_
  int inFd_ = -1, outFd_ = -1;
  bool connected_ = false;
  bool closeRequested_ = false;
  bool dtr_ = false, rts_ = false, dtrWasOn_ = false;
  bool txBlocked_ = false;
  bool backedUp_ = false;  // a write left bytes: the I/O thread waits for room
  bool ctsUp_ = true;
  bool urgent_ = false;  // telnet replies: no reason to wait
  bool openingSent_ = false;
  Charset charset_ = Charset::Cp437;  // Cp437 or Utf8: what the caller gets now
  bool askUtf8_ = false;              // the I/O thread is to ask the client
  bool negotiating_ = false;          // the door's output is held until the answer
  uint64_t negotiationDeadline_ = 0;
  ByteRing<HeldCapacity> held_;  // the door's bytes as they are, waiting for the answer
  VirtualModem modem_;
  Coalescer coalescer_;
  ByteRing<OutCapacity> out_;
  ByteRing<64> dtePending_;

  // ---- the I/O thread's own (telnet_ read under mutex_ too, by that thread)
  common::Telnet telnet_;
  CallerInput callerInput_;
  SinkFeed::Ring received_;  // from the caller, decoded
  SinkFeed::Ring toDte_;     // the modem's answers
  bool peerGone_ = false;    // the caller closed with bytes still unread
  bool terminationSeen_ = false;
};

}  // namespace pc
