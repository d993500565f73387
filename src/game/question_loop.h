#pragma once
// The game itself: one multiple-choice question after another from the
// question file, each answer awaited under the answer time limit, and the score.

#include <cstdint>

#include "state/visit_state.h"

namespace pc {
class Dos;
class HostCalls;
}  // namespace pc

namespace door {

class ColorOutput;
class DoorConsole;
class Prompts;
class RecordFile;
class TimeLimits;

class QuestionGame {
 public:
  // questions is the open question file; visit.QuestionCount its highest record number.
  QuestionGame(VisitState& visit, ColorOutput& color, DoorConsole& console, Prompts& prompts,
               TimeLimits& limits, RecordFile& questions, pc::Dos& dos, pc::HostCalls& host);

  void QuestionLoop();
  void ShowPlayTime();

  // What a visit does when the file holds no question that can be read.
  static constexpr int NoQuestionCode = 1;

 private:
  bool GoOn();
  void ReadNextRecord();
  void ShowQuestion();
  void ShowQuestionLine(const CountedString<60>& line);
  void ShowRule();
  void ShowAnswers();
  void Judge();

  VisitState& visit_;
  ColorOutput& color_;
  DoorConsole& console_;
  Prompts& prompts_;
  TimeLimits& limits_;
  RecordFile& questions_;
  pc::Dos& dos_;
  pc::HostCalls& host_;
  int16_t recordNumber_ = 0;
  QuestionRecord record_{};
};

// The lines that end a visit whose question file is missing or holds no
// question; then exit code 1.
void ReportMissingQuestionFile(VisitState& visit, ColorOutput& color, pc::Dos& dos,
                               pc::HostCalls& host);
// A question file that failed during the visit ends it with its error number.
[[noreturn]] void EndOnQuestionFileError(RecordFile& questions, uint16_t error, pc::Dos& dos,
                                         pc::HostCalls& host);

}  // namespace door
