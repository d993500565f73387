#pragma once
// What sits on the far side of a UART: a serial device, a socket, standard
// I/O, or a test peer. The UART is the line's sink.
//
// Bytes cross in runs: the sink takes what the line delivers up to its
// room, and the UART hands over what it sends in TransmitRun.
//
// Locking contract (keeps the two sides free of deadlock):
// - the UART never holds its own lock while it calls a Line method;
// - a Line may call its sink from any thread, at any time, even from inside
//   one of its own methods, and may hold its own locks while doing so.

#include <cstddef>
#include <cstdint>

namespace pc {

struct LineFormat {
  uint32_t bitsPerSecond = 0;  // 115200 / divisor; 0 while the divisor is 0
  uint8_t dataBits = 8;        // 5..8
  char parity = 'N';           // N, O, E, M, S
  uint8_t stopBits = 1;        // 1 or 2 (1.5 reported as 2)
};

// Implemented by the UART.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // How many received bytes the UART can take now: the room in its receive
  // FIFO or holding register, 0 while RTS is down.
  virtual std::size_t ReceiveRoom() = 0;
  // Bytes from the far side; returns how many were taken (never more than the room).
  virtual std::size_t Receive(const uint8_t* bytes, std::size_t count) = 0;
  // Modem-status inputs as the far side drives them.
  virtual void SetModemInputs(bool cts, bool dsr, bool ri, bool dcd) = 0;
  // The line can take another byte (after Transmit returned false).
  virtual void TransmitReady() = 0;
  // From lines without a bit clock, after each delivery: nothing more follows
  // for now. The character time-out counts in the line's own time, so it is
  // due at once instead of after four characters of a rate nobody keeps.
  virtual void BurstEnded() = 0;
};

class Line {
 public:
  virtual ~Line() = default;
  // Called once by the UART; the line reports its modem inputs at once.
  virtual void Attach(LineSink* sink) = 0;
  // A byte leaves the transmitter. false: the line cannot take it now; the
  // UART keeps it and waits for TransmitReady.
  virtual bool Transmit(uint8_t byte) = 0;
  // A run of bytes leaves it: how many the line took, in order, up to the
  // first it could not (then TransmitReady follows). A line that takes a run
  // under one lock and one look at the clock does better than this.
  virtual std::size_t TransmitRun(const uint8_t* bytes, std::size_t count) {
    std::size_t taken = 0;
    while (taken < count && Transmit(bytes[taken])) ++taken;
    return taken;
  }
  // DTR and RTS as the UART drives them (MCR bits 0 and 1, outside loop-back).
  virtual void SetModemOutputs(bool dtr, bool rts) = 0;
  // The UART has room again after it had none to offer (the door read RBR
  // from a full FIFO, RTS rose, a FIFO reset): a line that was refused
  // delivers again. A line fills the room it is offered while it has bytes.
  virtual void ReceiveRoomChanged() = 0;
  virtual void SetFormat(const LineFormat& format) = 0;
  // Whether bytes cross the line at the programmed rate (a serial device):
  // the UART hands each byte over as it leaves THR. A line without one (a
  // socket, standard I/O) paces nothing, delivers bytes as they come and
  // calls LineSink::BurstEnded after each delivery; what the door sends it
  // gets in runs, when the main flow turns to wait (the UART is heard before
  // the lines), when a run fills, and before any other call of the UART.
  virtual bool HasBitClock() const { return true; }
};

}  // namespace pc
