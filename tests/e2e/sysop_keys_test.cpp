// The operator's keys on the local terminal during a remote visit: the door
// runs its terminal console on a pseudo-terminal the test types into, with
// the caller on a socket.

#include <gtest/gtest.h>

#include "e2e/remote_rig.h"

namespace e2e {
namespace {

struct SysopKeyCase {
  const char* name;
  const char* keys;  // as xterm sends them
  int code;
  const char* said;  // after the key, or nullptr
};

class SysopKeys : public ::testing::TestWithParam<SysopKeyCase> {};

TEST_P(SysopKeys, EndTheRemoteVisit) {
  const SysopKeyCase& c = GetParam();
  RemoteVisit::Setup setup;
  setup.terminal = true;
  RemoteVisit visit(setup);
  std::string failure;
  ASSERT_TRUE(visit.Start(failure)) << failure;
  ASSERT_TRUE(visit.Answer(AnsiQuestion, "n"));
  ASSERT_TRUE(visit.Answer(AnswerPrompt, ""));
  visit.Door().Type(c.keys);
  EXPECT_EQ(visit.Finish(), c.code);
  std::string after = visit.SinceMark();
  if (c.said) {
    EXPECT_NE(after.find(c.said), std::string::npos) << after;
  }
  EXPECT_EQ(after.find(ThankYou), std::string::npos);
  EXPECT_TRUE(visit.Caller().Ended());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SysopKeys,
    ::testing::Values(SysopKeyCase{"ShiftF1ReturnsTheCaller", "\x1b[1;2P", 1,
                                   "\r\n\r\nYour Sysop is returning you to TARNHOLT!\r\n"},
                      // The hang-up drops the line; the carrier check then ends the visit.
                      SysopKeyCase{"ShiftF9HangsUp", "\x1b[20;2~", 0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
