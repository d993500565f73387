/*
 * Turns single bytes between code page 437 and UTF-8; only the caller's direction keeps state, in
 * the decoder, so its bytes must be fed in order.
 */
#include "pc/lines/charset_filter.h"

namespace pc {

std::size_t CharsetFilter::ToCaller(uint8_t byte, uint8_t* out) {
  if (byte < 0x80) {
    out[0] = byte;
    return 1;
  }
  char utf8[4];
  std::size_t n = common::EncodeUtf8(common::Cp437ToUnicode(byte), utf8);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(utf8[i]);
  return n;
}

// out is written only when the result is true.
bool CharsetFilter::FromCaller(uint8_t byte, uint8_t& out) {
  char32_t ch = 0;
  if (!decoder_.Feed(byte, ch)) return false;
  if (ch < 0x80) {
    out = static_cast<uint8_t>(ch);
    return true;
  }
  uint8_t mapped = 0;
  if (!common::UnicodeToCp437(ch, mapped) || mapped < 0x80) return false;
  out = mapped;
  return true;
}

}  // namespace pc
