#pragma once
// One remote visit of the built door: a scratch directory with the bundled
// questions and a drop file, the door on one end of a socket pair passed in
// as fd:, the test as the caller on the other end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/question_record.h"
#include "e2e/door_process.h"

namespace e2e {

// Long enough for a sanitizer build on a busy machine; a passing test waits
// only as long as the door takes.
constexpr Millis Patience{30000};

constexpr const char* AnsiQuestion = "Do you want ANSI/GRAPHICS? [y/n] ";
constexpr const char* AnswerPrompt = "Enter Answer: [1,2,3,4,<Q>uit to TARNHOLT]? ";
constexpr const char* ThankYou = "Thank you for playing Kestrane's Trivia!";
constexpr const char* StandBy = "Returning to TARNHOLT.  Please stand by...";

class RemoteVisit {
 public:
  struct Setup {
    DropFile drop;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string lineSuffix;  // ",raw" for a line without telnet, ",ws" for a browser's
    std::string questions;   // THKESTRV.DAT's bytes; empty for the bundled set
    bool terminal = false;
    bool dropFile = true;
    int doorSendBuffer = 0;  // SO_SNDBUF of the door's end, 0 to leave it
  };

  explicit RemoteVisit(Setup setup)
      : setup_(std::move(setup)), caller_(-1, setup_.lineSuffix != ",raw") {
    if (setup_.lineSuffix.starts_with(",ws")) caller_.SpeakWebSocket();
  }

  // Writes the files and starts the door; false with the reason in failure.
  bool Start(std::string& failure) {
    if (dir_.Path().empty() || !dir_.CopyQuestions()) {
      failure = "no scratch directory or no " + BundledQuestions() + " (build question_data)";
      return false;
    }
    if (!setup_.questions.empty()) dir_.Write("THKESTRV.DAT", setup_.questions);
    if (setup_.dropFile) dir_.Write("THDOORS.DAT", setup_.drop.Bytes());
    int doorEnd = -1, callerEnd = -1;
    if (!SocketPair(doorEnd, callerEnd)) {
      failure = "no socket pair";
      return false;
    }
    caller_.Adopt(callerEnd);
    if (setup_.doorSendBuffer > 0) {
      setsockopt(doorEnd, SOL_SOCKET, SO_SNDBUF, &setup_.doorSendBuffer,
                 sizeof setup_.doorSendBuffer);
    }
    DoorProcess::Options options;
    options.dir = dir_.Path();
    options.args = setup_.args;
    options.env = setup_.env;
    options.env.emplace_back("THKESTRV_COM1", "fd:" + std::to_string(PassedFd) + setup_.lineSuffix);
    options.passFd = doorEnd;
    options.terminal = setup_.terminal;
    bool started = door_.Start(options);
    close(doorEnd);
    if (!started) failure = "fork failed";
    return started;
  }

  // Waits for text after the data seen so far, then sends keys.
  bool Answer(const std::string& prompt, const std::string& keys) {
    if (!WaitFor(prompt)) return false;
    mark_ = caller_.Data().size();
    return caller_.Send(keys);
  }
  bool WaitFor(const std::string& text, const std::function<void()>& meanwhile = {}) {
    return caller_.WaitFor(text, Patience, mark_, [&] {
      door_.DrainTerminal();
      if (meanwhile) meanwhile();
    });
  }
  std::optional<int> Finish(Millis timeout = Patience) {
    caller_.WaitForEnd(timeout, [this] { door_.DrainTerminal(); });
    std::optional<int> code = door_.Wait(timeout);
    if (!code) door_.Kill();
    caller_.Pump(Millis(0));
    return code;
  }
  // From now on WaitFor and SinceMark look only at what comes after.
  void MarkNow() { mark_ = caller_.Data().size(); }
  // Everything the caller got after the last keys were sent.
  std::string SinceMark() const { return caller_.Data().substr(mark_); }

  CallerLine& Caller() { return caller_; }
  DoorProcess& Door() { return door_; }
  const ScratchDir& Dir() const { return dir_; }
  std::string LocalScreen() const { return dir_.Read("door.out"); }

 private:
  Setup setup_;
  ScratchDir dir_;
  DoorProcess door_;
  CallerLine caller_;
  std::size_t mark_ = 0;
};

// The shortest whole visit as a caller plays it: no ANSI, the first
// question, then Q and the farewell.
inline void PlayShortVisit(CallerLine& caller) {
  ASSERT_TRUE(caller.WaitFor(AnsiQuestion, Patience));
  ASSERT_TRUE(caller.Send("n"));
  ASSERT_TRUE(caller.WaitFor(AnswerPrompt, Patience));
  ASSERT_TRUE(caller.Send("q"));
  EXPECT_TRUE(caller.WaitFor(StandBy, Patience));
}

// The door's exit code; a door still running after timeout is killed.
inline std::optional<int> ExitOf(DoorProcess& door, Millis timeout = Patience) {
  std::optional<int> code = door.Wait(timeout);
  if (!code) door.Kill();
  return code;
}

// The bundled question records that hold one of the texts (code page 437).
inline std::string BundledRecordsWith(std::initializer_list<std::string_view> texts) {
  ScratchDir dir;
  if (!dir.CopyQuestions()) return {};
  std::string all = dir.Read("THKESTRV.DAT"), picked;
  constexpr std::size_t Size = common::QuestionRecord::Size;
  for (std::size_t at = 0; at + Size <= all.size(); at += Size) {
    std::string_view record(all.data() + at, Size);
    for (std::string_view text : texts) {
      if (record.find(text) != std::string_view::npos) {
        picked.append(record);
        break;
      }
    }
  }
  return picked;
}

inline std::size_t Count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

}  // namespace e2e
