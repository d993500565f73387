#pragma once
// The character set of the caller's terminal. The door speaks code page 437;
// most terminals of today speak UTF-8, where the door's bytes from 128 up are
// broken sequences: box lines vanish, accented letters go missing and the
// columns shift. On a UTF-8 line each of those bytes leaves as the UTF-8 of
// its code page 437 character, and what the caller types comes back as code
// page 437. Every character stays one column wide, so the screen lines up.
// Bytes below 128 pass both ways as they are: ASCII, and the controls the
// door and the terminal mean as controls.
//
// Pure: the line runs its bytes through it, as it runs telnet.

#include <cstddef>
#include <cstdint>

#include "common/cp437.h"

namespace pc {

using common::Charset;

class CharsetFilter {
 public:
  static constexpr std::size_t MaxOut = 3;

  // The caller's form of one byte from the door: writes 1 to MaxOut bytes.
  static std::size_t ToCaller(uint8_t byte, uint8_t* out);

  // One byte from the caller; true with the door's byte when it completes a
  // character that code page 437 has. Nothing comes of broken UTF-8, of a
  // character the code page lacks, or of one whose byte there is a control
  // (☺, ←): a typed glyph must not reach the door as ESC or Ctrl-Z.
  bool FromCaller(uint8_t byte, uint8_t& out);

  void Reset() { decoder_.Reset(); }

 private:
  common::Utf8Decoder decoder_;
};

}  // namespace pc
