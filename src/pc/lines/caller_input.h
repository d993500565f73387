#pragma once
// What the caller's terminal sends, as the door gets it: on a UTF-8 line the
// characters read back into code page 437, then the terminal's key sequences
// taken out. Every line with a caller on it runs its bytes through this,
// after telnet.

#include <cstddef>
#include <cstdint>

#include "pc/lines/charset_filter.h"
#include "pc/lines/key_filter.h"

namespace pc {

class CallerInput {
 public:
  // The door's bytes of count bytes that came from the caller together at
  // nowMicros, kept in place; returns how many.
  std::size_t Filter(uint8_t* bytes, std::size_t count, bool utf8, uint64_t nowMicros) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
      uint8_t byte = bytes[i];
      if (utf8 && !charset_.FromCaller(byte, byte)) continue;
      if (keys_.Pass(byte, nowMicros)) bytes[kept++] = byte;
    }
    return kept;
  }

 private:
  CharsetFilter charset_;
  KeyFilter keys_;
};

}  // namespace pc
