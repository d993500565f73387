// The built door on a browser's line: a WebSocket the host has upgraded
// (fd:N,ws), as the server hands a page's connection over. The page speaks
// UTF-8, so the door's box characters arrive as such; the caller going, by
// a close frame or by the connection breaking, is the carrier lost.

#include <gtest/gtest.h>

#include "e2e/remote_rig.h"

namespace e2e {
namespace {

RemoteVisit::Setup WebSetup(const ScratchDir& logDir) {
  RemoteVisit::Setup setup;
  setup.lineSuffix = ",ws";
  setup.env = {{"THKESTRV_LOG", logDir.File("visits.log")}, {"THKESTRV_MONITOR", "off"}};
  return setup;
}

// Twenty answers and the top ten, in colour. The door then returns to the
// host, which may go on with the caller: the close frame is the host's to
// send, as it is the host's to hang up a telnet caller.
TEST(WebLine, WholeGameInUtf8LeavesTheGoodbyeToTheHost) {
  ScratchDir logDir;
  RemoteVisit visit(WebSetup(logDir));
  std::string failure;
  ASSERT_TRUE(visit.Start(failure)) << failure;
  ASSERT_TRUE(visit.WaitFor(AnsiQuestion));
  EXPECT_NE(visit.Caller().Data().find("╔═"), std::string::npos);
  EXPECT_EQ(visit.Caller().Data().find('\xC9'), std::string::npos) << "code page 437 on the page";
  ASSERT_TRUE(visit.Answer(AnsiQuestion, "y"));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(visit.Answer(AnswerPrompt, "1")) << i;
  ASSERT_TRUE(visit.Answer(AnswerPrompt, "Q"));
  ASSERT_TRUE(visit.Answer("continue ", "\r"));
  EXPECT_EQ(visit.Finish(), 0);
  EXPECT_NE(visit.Caller().Data().find(StandBy), std::string::npos);
  EXPECT_EQ(visit.Caller().CloseCode(), 0);
  EXPECT_NE(logDir.Read("visits.log").find("ended=quit"), std::string::npos)
      << logDir.Read("visits.log");
}

// However the page goes, the door takes it as the carrier lost and ends.
TEST(WebLine, PageGoingIsTheCarrierLost) {
  const struct {
    const char* what;
    int code;  // the close frame's; -1: the connection just breaks
  } cases[] = {{"a closed tab", 1001}, {"a close without a code", 0}, {"a lost network", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir logDir;
    RemoteVisit visit(WebSetup(logDir));
    std::string failure;
    ASSERT_TRUE(visit.Start(failure)) << failure;
    ASSERT_TRUE(visit.Answer(AnsiQuestion, "n"));
    ASSERT_TRUE(visit.WaitFor(AnswerPrompt));
    if (c.code >= 0) {
      ASSERT_TRUE(visit.Caller().SendClose(static_cast<uint16_t>(c.code)));
    } else {
      visit.Caller().Close();
    }
    EXPECT_EQ(visit.Finish(), 0);
    if (c.code >= 0) {
      EXPECT_EQ(visit.Caller().CloseCode(), c.code == 0 ? 1005 : c.code);
    }
    EXPECT_NE(logDir.Read("visits.log").find("ended=carrier-lost"), std::string::npos)
        << logDir.Read("visits.log");
  }
}

}  // namespace
}  // namespace e2e
