// The visit log of the built door: several nodes writing one log at once,
// the ways a visit ends that only a real process shows, and a log that
// cannot be written.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/remote_rig.h"

namespace e2e {
namespace {

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines one process wrote.
std::vector<std::string> LinesOfPid(const std::vector<std::string>& lines, pid_t pid) {
  std::vector<std::string> out;
  const std::string tag = " thkestrv[" + std::to_string(pid) + "] ";
  for (const std::string& line : lines)
    if (line.find(tag) != std::string::npos) out.push_back(line);
  return out;
}

// Four nodes at once, each ending its own way, all in one log: each door's
// start and end lines arrive whole, in order, with how its visit ended.
TEST(VisitLogProcess, NodesShareOneLog) {
  ScratchDir shared;
  const std::string log = shared.File("visits.log");
  struct Node {
    const char* name;
    const char* ended;
    int code;
  };
  const Node nodes[] = {{"Ann Quits", "ended=quit exit=0", 0},
                        {"Bob Hangs Up", "ended=carrier-lost exit=0", 0},
                        {"Cy Is Stopped", "ended=signal signal=SIGTERM exit=0", 0},
                        {"Di Quits Too", "ended=quit exit=0", 0}};
  std::vector<std::unique_ptr<RemoteVisit>> visits;
  for (const Node& node : nodes) {
    RemoteVisit::Setup setup;
    setup.drop.Set(2, node.name);
    setup.env = {{"THKESTRV_LOG", log}, {"THKESTRV_MONITOR", "off"}};
    visits.push_back(std::make_unique<RemoteVisit>(setup));
    std::string failure;
    ASSERT_TRUE(visits.back()->Start(failure)) << failure;
  }
  for (auto& visit : visits) {
    ASSERT_TRUE(visit->Answer(AnsiQuestion, "n"));
    ASSERT_TRUE(visit->WaitFor(AnswerPrompt));
  }
  ASSERT_TRUE(visits[0]->Caller().Send("q"));
  visits[1]->Caller().Close();
  kill(visits[2]->Door().Pid(), SIGTERM);
  ASSERT_TRUE(visits[3]->Caller().Send("q"));
  for (std::size_t i = 0; i < visits.size(); ++i) {
    EXPECT_EQ(visits[i]->Door().Wait(Patience), nodes[i].code) << nodes[i].name;
  }
  const std::vector<std::string> lines = LinesOf(shared.Read("visits.log"));
  EXPECT_EQ(lines.size(), 2 * visits.size());
  for (std::size_t i = 0; i < visits.size(); ++i) {
    SCOPED_TRACE(nodes[i].name);
    const std::vector<std::string> own = LinesOfPid(lines, visits[i]->Door().Pid());
    ASSERT_EQ(own.size(), 2u);
    const std::string caller = "caller=\"" + std::string(nodes[i].name) + "\"";
    EXPECT_NE(own[0].find(" start " + caller + " line=fd:" + std::to_string(PassedFd) +
                          " rate=2400 drop=" + visits[i]->Dir().File("THDOORS.DAT")),
              std::string::npos)
        << own[0];
    EXPECT_NE(own[1].find(" end " + caller + " right=0 wrong=0 minutes=0 " + nodes[i].ended),
              std::string::npos)
        << own[1];
    // 2026-12-22T02:12:00+01:00: the time with its zone.
    ASSERT_GE(own[0].size(), 25u);
    EXPECT_EQ(own[0][10], 'T');
    EXPECT_TRUE(own[0][19] == 'Z' || own[0][19] == '+' || own[0][19] == '-') << own[0];
  }
}

// A log the door cannot write costs one line on standard error; the visit
// plays on and ends as it would have.
TEST(VisitLogProcess, AnUnwritableLogDoesNotStopTheVisit) {
  RemoteVisit::Setup setup;
  setup.env = {{"THKESTRV_LOG", "/nonexistent/dir/visits.log"}, {"THKESTRV_MONITOR", "off"}};
  RemoteVisit visit(setup);
  std::string failure;
  ASSERT_TRUE(visit.Start(failure)) << failure;
  ASSERT_TRUE(visit.Answer(AnsiQuestion, "n"));
  ASSERT_TRUE(visit.Answer(AnswerPrompt, "q"));
  EXPECT_EQ(visit.Finish(), 0);
  EXPECT_NE(visit.Caller().Data().find(ThankYou), std::string::npos);
  const std::string errors = visit.Dir().Read("door.err");
  EXPECT_EQ(Count(errors,
                  "thkestrv: visit log /nonexistent/dir/visits.log: No such file or "
                  "directory; the visit goes on without it\n"),
            1u)
      << errors;
}

}  // namespace
}  // namespace e2e
