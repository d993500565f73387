// The caller's side of a line: code page 437 to UTF-8 and back, and the
// filter that drops the terminal's key sequences. Every door byte from 128 up
// comes back from the caller as itself; whatever the caller sends, what
// reaches the door is bytes of single keys, never part of a sequence, and
// text without ESC passes whole.

#include "pc/lines/caller_input.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "fuzz_rig.h"
#include "pc/lines/charset_filter.h"
#include "pc/lines/key_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool utf8 = in.ConsumeBool();

  // A door byte there and back.
  const uint8_t doorByte = in.ConsumeIntegral<uint8_t>();
  uint8_t out[pc::CharsetFilter::MaxOut];
  const std::size_t n = pc::CharsetFilter::ToCaller(doorByte, out);
  FUZZ_CHECK(n >= 1 && n <= pc::CharsetFilter::MaxOut);
  if (doorByte >= 128) {
    pc::CharsetFilter back;
    uint8_t got = 0;
    bool done = false;
    for (std::size_t i = 0; i < n; ++i) done = back.FromCaller(out[i], got);
    FUZZ_CHECK(done && got == doorByte);
  }

  // The caller's bytes, each after a gap, in reads of a few bytes.
  pc::CallerInput input;
  pc::KeyFilter alone;
  uint64_t now = 1'000'000;
  bool escapeFree = true;
  std::vector<uint8_t> sent, kept;
  while (in.remaining_bytes() > 0) {
    now += in.ConsumeBool() ? in.ConsumeIntegralInRange<uint64_t>(0, 2 * pc::KeyFilter::PauseMicros)
                            : 0;
    std::vector<uint8_t> chunk = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(1, 16));
    for (uint8_t b : chunk) escapeFree = escapeFree && b != 27 && (!utf8 || b < 128);
    sent.insert(sent.end(), chunk.begin(), chunk.end());
    const std::size_t got = input.Filter(chunk.data(), chunk.size(), utf8, now);
    FUZZ_CHECK(got <= chunk.size());
    kept.insert(kept.end(), chunk.begin(), chunk.begin() + static_cast<long>(got));
    for (std::size_t i = 0; i < got; ++i) FUZZ_CHECK(chunk[i] != 27);
  }
  if (escapeFree) FUZZ_CHECK(kept == sent);
  (void)alone;
  return 0;
}
