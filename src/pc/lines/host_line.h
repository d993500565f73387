#pragma once
// A line to something outside the machine (a device, a socket, standard I/O).

#include <string>

#include "pc/chips/line.h"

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
};

}  // namespace pc
