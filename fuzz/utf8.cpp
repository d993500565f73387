// UTF-8 and code page 437: what decodes encodes back to the same bytes, and
// every byte's characters lead back to it.

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/cp437.h"
#include "fuzz_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // An exact-size copy, so a read past the end is the sanitizer's to see.
  std::vector<char> text(data, data + size);
  std::size_t at = 0;
  while (at < size) {
    char32_t ch = 0;
    const std::size_t n = common::DecodeUtf8(text.data() + at, size - at, ch);
    FUZZ_CHECK(n <= size - at && n <= 4);
    if (n == 0) {
      ++at;  // a reader skips the byte it could not take
      continue;
    }
    char again[4];
    FUZZ_CHECK(common::EncodeUtf8(ch, again) == n);
    FUZZ_CHECK(std::memcmp(again, text.data() + at, n) == 0);
    uint8_t byte = 0;
    if (common::UnicodeToCp437(ch, byte)) {
      const char32_t glyph = common::Cp437ToUnicode(byte);
      const char32_t textForm = common::Cp437ToUnicodeText(byte);
      uint8_t back = 0;
      // Byte 0 shows as a blank, which is the space's own character.
      FUZZ_CHECK(byte == 0 || (common::UnicodeToCp437(glyph, back) && back == byte));
      FUZZ_CHECK(common::UnicodeToCp437(textForm, back) && back == byte);
    }
    at += n;
  }
  // The streaming decoder the caller's line uses reads the same characters,
  // byte by byte, as the whole-text decoder does from each place it starts.
  common::Utf8Decoder stream;
  std::vector<char32_t> streamed, whole;
  for (uint8_t b : text) {
    char32_t ch = 0;
    if (stream.Feed(b, ch)) streamed.push_back(ch);
  }
  for (std::size_t i = 0; i < size;) {
    char32_t ch = 0;
    const std::size_t n = common::DecodeUtf8(text.data() + i, size - i, ch);
    if (n == 0) {
      ++i;
      continue;
    }
    whole.push_back(ch);
    i += n;
  }
  FUZZ_CHECK(streamed == whole);
  return 0;
}
