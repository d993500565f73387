#pragma once
// A line to something outside the machine (a device, a socket, standard I/O).

#include <string>

#include "pc/chips/line.h"
#include "pc/lines/charset_filter.h"

namespace pc {

class HostLine : public Line {
 public:
  // Lines that answer calls (listen:) wait here for their caller before the
  // door starts; false with one line in error when that fails. Others have
  // their caller already and return true at once.
  virtual bool AnswerCall(std::string& error) {
    (void)error;
    return true;
  }
  // What AnswerCall will wait for, for the screen ("a telnet caller on
  // 127.0.0.1:2323"); empty when it will not wait.
  virtual std::string Awaited() const { return {}; }
  // The character set of the caller's terminal; code page 437 until told.
  virtual void SetCallerCharset(Charset charset) { (void)charset; }
};

}  // namespace pc
