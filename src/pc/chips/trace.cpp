/*
 * Turns events from the UARTs and interrupt controllers into timed text lines and writes them to a
 * file descriptor it owns. The recording methods only format their arguments and pass them to Add,
 * which stamps the line and appends it to a shared buffer under the mutex. The buffer goes out
 * once it reaches FlushAt, on Flush, and on destruction. Callers may hold their own locks while
 * recording, so nothing here calls back into them.
 */
#include "pc/chips/trace.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/safe_text.h"
#include "host/link_rule.h"
#include "host/system_calls.h"
#include "pc/chips/clock.h"
#include "pc/chips/cpu.h"

namespace pc {

namespace {

constexpr std::size_t FlushAt = 64 * 1024;
constexpr std::size_t ShownBytes = 32;  // of a run of bytes, the first this many

}  // namespace

std::unique_ptr<Trace> Trace::Open(const std::string& path, Clock& clock, std::string& error) {
  // Through a link only where the link is the sysop's, as the visit log.
  const char* refused = nullptr;
  char link[PATH_MAX];
  const int fd = host::OpenForWriting(
      path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600, refused, link);
  if (fd < 0) {
    error = "THKESTRV_TRACE=" + common::SafeText(path) + ": " +
            (refused != nullptr ? std::string(link) + ": " + refused : std::strerror(errno));
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<Trace>(new Trace(fd, clock));
}

// Open must run on the main flow, since the constructing thread's id is what Add later labels
// "door".
Trace::Trace(int fd, Clock& clock) : fd_(fd), clock_(clock), door_(std::this_thread::get_id()) {}

Trace::~Trace() {
  Flush();
  host::sys::Close(fd_);
}

void Trace::Register(int com, const char* name, bool write, uint8_t value) {
  Add("COM%d %s %-3s %02X", com, write ? "out" : "in ", name, value);
}

void Trace::Bytes(int com, const char* way, const uint8_t* bytes, std::size_t count) {
  char hex[ShownBytes * 3 + 4] = {};
  char text[ShownBytes + 1] = {};
  const std::size_t shown = count < ShownBytes ? count : ShownBytes;
  for (std::size_t i = 0; i < shown; ++i) {
    // Each step writes three characters and a terminator that the next step overwrites; byte 31
    // ends at index 96 of 100.
    std::snprintf(hex + i * 3, 4, " %02X", bytes[i]);
    text[i] = bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
  }
  Add("COM%d line %s %zu byte%s:%s%s \"%s\"", com, way, count, count == 1 ? "" : "s", hex,
      shown < count ? " ..." : "", text);
}

void Trace::Modem(int com, const char* signal, bool level) {
  Add("COM%d line %s %s", com, signal, level ? "on" : "off");
}

void Trace::Interrupt(const char* what, uint8_t irq, uint8_t vector) {
  if (vector != 0) {
    Add("IRQ%u %s (vector %02Xh)", irq, what, vector);
  } else {
    Add("IRQ%u %s", irq, what);
  }
}

void Trace::Add(const char* format, ...) {
  // Taken before the lock, so lines from two threads can land slightly out of time order. 1500000
  // microseconds prints as 1.500000.
  const uint64_t us = clock_.Micros();
  const char* flow = Cpu::InInterruptHandler()             ? "irq "
                     : std::this_thread::get_id() == door_ ? "door"
                                                           : "host";
  char line[256];
  int n = std::snprintf(line, sizeof line, "%6llu.%06llu %s ",
                        static_cast<unsigned long long>(us / 1000000),
                        static_cast<unsigned long long>(us % 1000000), flow);
  va_list args;
  va_start(args, format);
  n += std::vsnprintf(line + n, sizeof line - static_cast<std::size_t>(n) - 1, format, args);
  va_end(args);
  // vsnprintf returns the length it wanted, not what fitted. Capping n at 254 puts the newline
  // over the terminator and keeps a cut line within its 256 bytes.
  if (n > static_cast<int>(sizeof line) - 2) n = static_cast<int>(sizeof line) - 2;
  line[n++] = '\n';
  std::lock_guard<std::mutex> lock(mutex_);
  gathered_.append(line, static_cast<std::size_t>(n));
  if (gathered_.size() >= FlushAt) WriteLocked();
}

void Trace::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  WriteLocked();
}

// A trace that cannot be written loses its lines; the visit goes on.
void Trace::WriteLocked() {
  std::size_t done = 0;
  while (done < gathered_.size()) {
    const ssize_t n = host::sys::Write(fd_, gathered_.data() + done, gathered_.size() - done);
    // A short write continues from done; an error or zero ends the loop, and the rest is dropped
    // so the buffer cannot grow without bound.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  gathered_.clear();
}

}  // namespace pc
