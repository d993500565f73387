// The virtual modem driven by the door's bytes, the passing of time and DTR:
// no step overruns what it hands back, and while the modem stays in data
// mode every byte of the door reaches the caller in order.

#include "pc/lines/virtual_modem.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "fuzz_rig.h"

namespace {

using pc::VirtualModem;

void Check(const VirtualModem::Output& out, std::vector<uint8_t>& toLine) {
  FUZZ_CHECK(out.lineCount <= out.toLine.size() && out.dteCount <= out.toDte.size());
  toLine.insert(toLine.end(), out.toLine.begin(),
                out.toLine.begin() + static_cast<long>(out.lineCount));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  VirtualModem modem;
  uint64_t now = 1'000'000;
  std::vector<uint8_t> fromDoor, toLine;
  bool commandSeen = false;
  while (in.remaining_bytes() > 0) {
    // Gaps around the guard time and the escape gap matter most.
    now += in.ConsumeBool() ? in.ConsumeIntegralInRange<uint64_t>(0, 1'200'000)
                            : in.ConsumeIntegralInRange<uint64_t>(0, 2'000);
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
      case 0:
        Check(modem.Tick(now), toLine);
        break;
      case 1:
        if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
          Check(modem.DtrDropped(), toLine);
          commandSeen = true;
        }
        break;
      case 2:
        if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
          modem.CarrierLost();
          commandSeen = true;
        }
        break;
      default: {
        const uint8_t byte =
            in.ConsumeBool() ? VirtualModem::EscapeChar : in.ConsumeIntegral<uint8_t>();
        if (modem.Online()) fromDoor.push_back(byte);
        Check(modem.FromDte(byte, now), toLine);
      }
    }
    if (!modem.Online()) commandSeen = true;
  }
  if (commandSeen) return 0;
  // Held escape characters are settled one way or the other in a while.
  Check(modem.Tick(now + 10'000'000), toLine);
  if (!modem.Online()) {
    FUZZ_CHECK(fromDoor.size() >= 3);
    fromDoor.resize(fromDoor.size() - 3);
  }
  FUZZ_CHECK(toLine == fromDoor);
  return 0;
}
