#include "pc/lines/coalescer.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

// When a batch of waiting bytes goes out, on a scripted clock (microseconds).
TEST(Coalescer, SendsOnIdleFullBatchOrDeadline) {
  struct Case {
    const char* what;
    uint32_t rate;
    uint64_t gap;       // between added bytes
    std::size_t bytes;  // how many were added
    uint64_t after;     // time since the last one
    bool due;
  };
  const Case cases[] = {
      {"just written", 115200, 50, 10, 0, false},
      {"idle a millisecond", 115200, 50, 10, 1000, true},
      {"idle under a millisecond", 115200, 50, 10, 900, false},
      {"slow line waits two characters", 2400, 50, 10, 5000, false},
      {"slow line after two characters", 2400, 50, 10, 8400, true},
      {"steady trickle hits the deadline", 115200, 87, 231, 0, true},
      {"steady trickle before the deadline", 115200, 87, 200, 0, false},
      {"a full batch goes at once", 115200, 1, Coalescer::BatchBytes, 0, true},
  };
  for (const auto& c : cases) {
    Coalescer k;
    k.SetRate(c.rate);
    uint64_t now = 1'000'000;
    for (std::size_t i = 0; i < c.bytes; ++i, now += c.gap) k.Added(now);
    now -= c.gap;
    EXPECT_EQ(k.Due(now + c.after, c.bytes), c.due) << c.what;
    // The deadline says when it turns due if nothing more comes.
    uint64_t at = k.Deadline();
    EXPECT_TRUE(k.Due(at, c.bytes)) << c.what;
    if (!c.due) {
      EXPECT_FALSE(k.Due(at - 1, c.bytes)) << c.what;
    }
  }
}

TEST(Coalescer, NothingWaitingIsNeverDueAndSentStartsAfresh) {
  Coalescer k;
  EXPECT_FALSE(k.Due(0, 0));
  EXPECT_EQ(k.Deadline(), 0u);
  k.Added(100);
  k.Sent();
  EXPECT_EQ(k.Deadline(), 0u);
  k.Added(50'000);
  EXPECT_EQ(k.Deadline(), 51'000u);
}

}  // namespace
}  // namespace pc
