// The local screen's teletype and escape interpreter, with the window, cursor
// and attribute calls the door mixes in: the cursor never leaves the window,
// whatever the bytes and however the window is set.

#include "pc/screen/crt.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz_rig.h"
#include "pc/chips/activity.h"
#include "pc/chips/clock.h"
#include "pc/testing/test_front_end.h"

namespace {

// The window the checks expect, in 1-based screen cells with both corners included; it starts as
// the whole 80 by 25 screen.
struct Window {
  int x1 = 1, y1 = 1, x2 = 80, y2 = 25;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  pc::VirtualClock clock;
  pc::Activity activity(clock);
  pc::TestFrontEnd front(clock);
  pc::Crt crt(clock, activity);
  crt.AttachFrontEnd(&front);
  int breaks = 0;
  crt.SetBreakHandler([](void* n) { ++*static_cast<int*>(n); }, &breaks);
  Window w;
  while (in.remaining_bytes() > 0) {
    // Draws 7 to 15 fall to the default, so nine of the sixteen values send raw bytes through
    // DisplayOutput.
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
      case 0: {
        const int x1 = in.ConsumeIntegralInRange(-1, 82), y1 = in.ConsumeIntegralInRange(-1, 27);
        const int x2 = in.ConsumeIntegralInRange(-1, 82), y2 = in.ConsumeIntegralInRange(-1, 27);
        crt.Window(x1, y1, x2, y2);
        // The ranges above reach past the screen on both sides, so bad rectangles come up too.
        // Those leave w as it was: after x1 = 0 or x1 > x2 the cursor is still held to the
        // previous window.
        if (x1 >= 1 && x1 <= x2 && x2 <= 80 && y1 >= 1 && y1 <= y2 && y2 <= 25)
          w = {x1, y1, x2, y2};
        break;
      }
      case 1:
        crt.GotoXY(in.ConsumeIntegralInRange(-1, 82), in.ConsumeIntegralInRange(-1, 27));
        break;
      case 2:
        crt.ClrScr();
        break;
      case 3:
        crt.TextColor(in.ConsumeIntegral<uint8_t>());
        crt.TextBackground(in.ConsumeIntegral<uint8_t>());
        break;
      case 4:
        crt.Write(in.ConsumeRandomLengthString(100));
        break;
      case 5:
        crt.WriteLn(in.ConsumeRandomLengthString(100));
        break;
      case 6:
        // The loop itself reads no key back, so later output also runs with keys waiting.
        crt.PushKey(in.ConsumeIntegral<uint8_t>());
        crt.SetCheckBreak(in.ConsumeBool());
        break;
      default:
        for (char c : in.ConsumeRandomLengthString(200)) crt.DisplayOutput(static_cast<uint8_t>(c));
    }
    // WhereX and WhereY count from the window's corner: columns 10 to 20 allow 1 to 11.
    FUZZ_CHECK(crt.WhereX() >= 1 && crt.WhereX() <= w.x2 - w.x1 + 1);
    FUZZ_CHECK(crt.WhereY() >= 1 && crt.WhereY() <= w.y2 - w.y1 + 1);
    // CursorScreenX counts from the screen's edge, so it is held against x1 and x2 directly.
    FUZZ_CHECK(crt.CursorScreenX() >= w.x1 && crt.CursorScreenX() <= w.x2);
  }
  while (crt.KeyPressed()) crt.ReadKey();
  crt.AttachFrontEnd(nullptr);
  return 0;
}
