// The operator's terminal keys: sequences of the terminal's own (as terminfo
// would add them) and bytes at chosen gaps. Whatever waits is settled by its
// deadline, keys never queue beyond the buffer, and text without escapes,
// DEL or 8-bit bytes comes out as it went in.

#include "pc/screen/key_decoder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  pc::KeyDecoder decoder;
  const int added = in.ConsumeIntegralInRange<int>(0, 3);
  for (int i = 0; i < added; ++i) {
    const std::string sequence = "\x1b" + in.ConsumeRandomLengthString(16);
    decoder.AddSequence(sequence, in.ConsumeIntegral<uint8_t>());
  }
  uint64_t now = 1'000'000;
  std::vector<uint8_t> typed;
  std::vector<pc::DecodedKey> keys;
  bool plain = true;
  auto take = [&] {
    pc::DecodedKey key;
    std::size_t n = 0;
    while (decoder.Take(key)) {
      keys.push_back(key);
      FUZZ_CHECK(++n <= pc::KeyDecoder::QueueSize);
    }
  };
  while (in.remaining_bytes() > 0) {
    const uint8_t byte = in.ConsumeIntegral<uint8_t>();
    now += in.ConsumeIntegralInRange<uint64_t>(0, 2 * pc::KeyDecoder::EscapeTimeoutMicros);
    decoder.Tick(now);
    decoder.Feed(byte, now);
    typed.push_back(byte);
    plain = plain && byte != 27 && byte != 127 && byte < 0x80;
    if (in.ConsumeBool()) take();
  }
  if (const uint64_t deadline = decoder.Deadline()) {
    // A lone ESC is settled by the escape time-out, a control string by its own.
    FUZZ_CHECK(deadline <= now + std::max(pc::KeyDecoder::EscapeTimeoutMicros,
                                          pc::KeyDecoder::StringTimeoutMicros));
    decoder.Tick(deadline);
  }
  FUZZ_CHECK(decoder.Deadline() == 0);
  take();
  if (plain && typed.size() <= pc::KeyDecoder::QueueSize) {
    FUZZ_CHECK(keys.size() == typed.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
      FUZZ_CHECK(!keys[i].extended && keys[i].code == typed[i]);
  }
  return 0;
}
