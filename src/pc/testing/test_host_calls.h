#pragma once
// The host calls of a test machine: reports are kept for the test to read,
// hand-overs are recorded (the test line stays the port's line), and either
// call can be made to fail. The visit's calls go to the machine's record, as
// on the real machine.

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "pc/host/host_calls.h"
#include "pc/host/visit_record.h"

namespace pc {

class TestHostCalls final : public HostCalls {
 public:
  struct HandOver {
    int port;
    int32_t handle;
  };
  struct Game {
    uint16_t node;
    std::string player;
    int16_t right, wrong;
    uint8_t percent;
  };

  void ReportToSysop(std::string_view line) override { reports.emplace_back(line); }
  void VisitStarted(const VisitFacts& facts) override { record->VisitStarted(facts); }
  void VisitEnding(VisitEnd reason) override { record->VisitEnding(reason); }
  void VisitEnded(const VisitScore& score) override { record->VisitEnded(score); }
  void GameFinished(const GameFacts& game) override {
    games.push_back({game.node, std::string(game.player), game.right, game.wrong, game.percent});
  }
  void Trouble(FileTrouble trouble, std::string_view dosName, uint16_t dosError) override {
    troubles.push_back(record->Describe(trouble, dosName, dosError));
    record->Trouble(trouble, dosName, dosError);
  }
  bool QuestionFileInUse(std::string_view dosName) override {
    return record->QuestionFileInUse(dosName);
  }
  bool HandOverSocket(int port, int32_t handle, std::string& why) override {
    handOvers.push_back({port, handle});
    // As a host that cannot start the line's thread does.
    if (handOverThrows) throw std::system_error(EAGAIN, std::generic_category());
    why = refuseHandOver;
    return refuseHandOver.empty();
  }
  bool PreparePortLine(int port, std::string& why) override {
    (void)port;
    why = refusePort;
    return refusePort.empty();
  }

  void SetCallerCharset(common::Charset charset) override { charsets.push_back(charset); }

  VisitRecord* record = nullptr;  // the machine's
  std::vector<std::string> reports;
  std::vector<std::string> troubles;  // what the sysop was told of the door's files
  std::vector<common::Charset> charsets;
  std::vector<HandOver> handOvers;
  std::vector<Game> games;     // the games told of
  std::string refuseHandOver;  // non-empty: HandOverSocket fails with it
  bool handOverThrows = false;
  std::string refusePort;  // non-empty: PreparePortLine fails with it
};

}  // namespace pc
