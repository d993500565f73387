// Faults put into a whole remote game with a top-ten entry: the caller hangs
// up after byte k of the door's output, or sends a burst of garbage there, or
// the door is sent SIGTERM or SIGKILL, for k spread over the whole visit.
// bench/fault_sweep tries every k.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/scripted_game.h"

namespace e2e {
namespace {

// Where in the visit: the first bytes one by one, then an even spread
// (finer in the release build; a sanitizer build takes each game slower).
std::vector<std::size_t> Points(std::size_t total) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  std::size_t spread = 30;
#else
  std::size_t spread = 100;
#endif
  if (const char* v = std::getenv("THKESTRV_SWEEP_POINTS")) spread = std::strtoul(v, nullptr, 10);
  std::vector<std::size_t> points = {0, 1, 2, 3};
  for (std::size_t i = 1; i <= spread; ++i) points.push_back(total * i / (spread + 1));
  points.push_back(total - 1);
  return points;
}

void Sweep(Fault::Kind kind) {
  const GameResult clean = PlayScriptedGame({});
  ASSERT_TRUE(clean.failure.empty()) << clean.failure;
  ASSERT_EQ(clean.code, 0);
  ASSERT_NE(clean.table, SweepOldTable());
  ASSERT_TRUE(clean.TableWhole()) << clean.table;
  for (std::size_t at : Points(clean.received)) {
    SCOPED_TRACE(::testing::Message() << "fault at byte " << at << " of " << clean.received);
    const GameResult r = PlayScriptedGame({kind, at, std::nullopt});
    ASSERT_TRUE(r.failure.empty()) << r.failure;
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.TableWhole()) << r.table;
    EXPECT_FALSE(r.leftovers);
  }
}

TEST(FaultSweep, CallerHangsUpAnywhere) { Sweep(Fault::Kind::HangUp); }

// SIGTERM ends the visit in order wherever it comes; SIGKILL ends it
// anywhere, and still never leaves a torn or empty table. Both come at
// bytes spread over the visit and at moments just after the last answer,
// while the entry is decided and written.
TEST(FaultSweep, SignalsAnywhereLeaveTheTableWhole) {
  const GameResult clean = PlayScriptedGame({});
  ASSERT_TRUE(clean.failure.empty()) << clean.failure;
  for (Fault::Kind kind : {Fault::Kind::Terminate, Fault::Kind::Kill}) {
    std::vector<Fault> faults;
    // From the first byte on: a signal before the door has set its handlers
    // takes the host's default action.
    for (std::size_t at : Points(clean.received))
      if (at > 0) faults.push_back({kind, at, std::nullopt});
    for (int us = 0; us <= 4000; us += 200)
      faults.push_back({kind, 0, std::chrono::microseconds(us)});
    for (const Fault& f : faults) {
      SCOPED_TRACE(::testing::Message()
                   << (kind == Fault::Kind::Kill ? "SIGKILL" : "SIGTERM") << " at byte " << f.at
                   << ", " << (f.afterQuit ? f.afterQuit->count() : -1) << " us after Q");
      const GameResult r = PlayScriptedGame(f);
      ASSERT_TRUE(r.code.has_value());
      EXPECT_TRUE(r.TableWhole()) << r.table;
      if (kind == Fault::Kind::Terminate) {
        EXPECT_EQ(r.code, 0);
        EXPECT_FALSE(r.leftovers);
      }
    }
  }
}

TEST(FaultSweep, GarbageAnywhere) { Sweep(Fault::Kind::Garbage); }

}  // namespace
}  // namespace e2e
