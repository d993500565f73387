#pragma once
// The machine's events in a file, for whoever has to find out why a caller
// sees nothing: every read and write of a UART register (with its name as
// the datasheet has it), the interrupt lines raised and lowered and each
// interrupt served, and what crosses between a UART and the line behind it
// (the bytes each way, the modem lines). THKESTRV_TRACE=FILE turns it on;
// off, each place that could record costs the test of a pointer.
//
// Any thread records. Each line carries the machine's time (seconds since
// it started) and the flow it came from: door (the main flow), irq (the
// interrupt handler) or host (the host's I/O). Lines gather under a lock
// that is the last of every lock order, and reach the file in blocks, when
// the door turns to wait, and at the end.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pc {

class Clock;

class Trace {
 public:
  // Opens (truncates) path for writing; null with error set when it cannot.
  static std::unique_ptr<Trace> Open(const std::string& path, Clock& clock, std::string& error);
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // A register of COM port com read (write false) or written.
  void Register(int com, const char* name, bool write, uint8_t value);
  // Bytes between COM port com and its line: "in" from the caller, "out" to them.
  void Bytes(int com, const char* way, const uint8_t* bytes, std::size_t count);
  // A line of the modem ("DCD", "CTS", "DSR", "RI" from the line; "DTR",
  // "RTS" to it) at its new level.
  void Modem(int com, const char* signal, bool level);
  // An interrupt request line raised or lowered, or an interrupt served.
  void Interrupt(const char* what, uint8_t irq, uint8_t vector = 0);
  // Writes what has gathered.
  void Flush();

 private:
  Trace(int fd, Clock& clock);
  void Add(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void WriteLocked();

  int fd_;
  Clock& clock_;
  std::thread::id door_;  // the flow that opened it: the door's
  std::mutex mutex_;
  std::string gathered_;  // guarded by mutex_
};

}  // namespace pc
