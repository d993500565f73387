// The question loop: a walk through the question file in file order from a
// random start, one screen per question, the answer under a time limit.

#include "game/question_loop.h"

#include <string_view>

#include "caller/time_limits.h"
#include "common/number.h"
#include "console/door_console.h"
#include "files/record_file.h"
#include "game/color_output.h"
#include "game/prompts.h"
#include "pc/dos/dos.h"
#include "pc/host/host_calls.h"

namespace door {

namespace {

using color_code::Plain, color_code::Blue, color_code::Cyan, color_code::Red, color_code::Magenta,
    color_code::Yellow, color_code::White;
constexpr uint8_t TimeoutsToEnd = 13;
constexpr uint8_t TimeoutsToHangUp = 12;
constexpr int16_t MinutesToGoOn = 2;
constexpr uint8_t ColumnWidth = 35;
constexpr int RuleLength = 50;

}  // namespace

QuestionGame::QuestionGame(VisitState& visit, ColorOutput& color, DoorConsole& console,
                           Prompts& prompts, TimeLimits& limits, RecordFile& questions,
                           pc::Dos& dos, pc::HostCalls& host)
    : visit_(visit),
      color_(color),
      console_(console),
      prompts_(prompts),
      limits_(limits),
      questions_(questions),
      dos_(dos),
      host_(host) {}

void QuestionGame::QuestionLoop() {
  recordNumber_ = common::Low16(
      static_cast<int32_t>(dos_.Random(static_cast<uint32_t>(visit_.QuestionCount + 1))));
  while (GoOn()) {
    ReadNextRecord();
    console_.StillOnline();
    ShowQuestion();
    prompts_.TimedKey(visit_.LastKey, "1234Q");
    if (visit_.LastKey == 'Q') visit_.QuitRequested = true;
    color_.ColorWriteLn(std::string_view(&visit_.LastKey, 1), Blue, false);
    console_.DoorNewLine();
    if (visit_.LastKey != 0) visit_.TimeoutCount = 0;
    Judge();
  }
  // Twelve, not thirteen: a loop ended by the time limit right after the
  // twelfth time-out in a row hangs up too.
  if (visit_.TimeoutCount >= TimeoutsToHangUp && !visit_.LocalMode) console_.HangUp();
}

// Tested in this order; StillOnline ends the program when the carrier is gone.
bool QuestionGame::GoOn() {
  if (visit_.QuitRequested) return false;
  console_.StillOnline();
  if (limits_.MinutesRemaining() <= MinutesToGoOn) return false;
  return visit_.TimeoutCount < TimeoutsToEnd;
}

// A record that cannot be read is passed over; once every record has been
// tried without one read, the file holds no question and the visit ends
// rather than walking it for ever.
void QuestionGame::ReadNextRecord() {
  const int32_t records = int32_t{visit_.QuestionCount} + 1;
  uint16_t readError = 0;
  for (int32_t tried = 0; tried < records; ++tried) {
    recordNumber_ =
        recordNumber_ >= visit_.QuestionCount ? int16_t{0} : common::Low16(recordNumber_ + 1);
    uint16_t error = questions_.Seek(recordNumber_);
    if (error != 0) EndOnQuestionFileError(questions_, error, dos_, host_);
    readError = questions_.Read(record_);
    if (readError == 0) return;
  }
  host_.Trouble(pc::FileTrouble::QuestionFileUnreadable, questions_.Name(), readError);
  ReportMissingQuestionFile(visit_, color_, dos_, host_);
}

void QuestionGame::ShowQuestion() {
  console_.ResetOutputAborted();  // a caller who stopped the last screen sees this one
  color_.ColorWriteLn(visit_.TopTenTitle, White, false);
  ShowPlayTime();
  ShowRule();
  Text right("RIGHT: ");
  right.Append(IntToText(visit_.RightCount));
  color_.ColorWrite(PadRight(right, ColumnWidth), White, false);
  Text wrong("WRONG: ");
  wrong.Append(IntToText(visit_.WrongCount));
  color_.ColorWriteLn(wrong, Red, false);
  ShowRule();
  console_.DoorNewLine();
  color_.ColorWriteLn("QUESTION:", Cyan, false);
  ShowQuestionLine(record_.Line1);
  ShowQuestionLine(record_.Line2);
  console_.DoorNewLine();
  ShowAnswers();
  console_.DoorNewLine();
  Text prompt("Enter Answer: [1,2,3,4,<Q>uit to ");
  prompt.Append(visit_.BbsName);
  prompt.Append("]? ");
  color_.ColorWrite(prompt, Yellow, false);
}

// The mark sits in the first slot, whatever the length byte says.
void QuestionGame::ShowQuestionLine(const CountedString<60>& line) {
  if (line.Slot(0) == QuestionRecord::HiddenMark) return;
  if (line.Slot(0) == QuestionRecord::EmptyMark) {
    console_.DoorNewLine();
    return;
  }
  color_.ColorWriteLn(line, Magenta, false);
}

void QuestionGame::ShowRule() {
  for (int i = 0; i < RuleLength; ++i) color_.ColorWrite("-", Plain, false);
  console_.DoorNewLine();
}

// Answers 1 and 3 padded to one column, 2 and 4 ending the line.
void QuestionGame::ShowAnswers() {
  for (std::size_t n = 1; n <= 4; ++n) {
    Text answer("<");
    answer.Append(static_cast<char>('0' + n));
    answer.Append("> ");
    answer.Append(record_.Answers[n - 1]);
    if (n % 2 == 1) {
      color_.ColorWrite(PadRight(answer, ColumnWidth), Magenta, false);
    } else {
      color_.ColorWriteLn(answer, Magenta, false);
    }
  }
}

// Only 1..4 can be right: a damaged record holding NUL (or Q) there must not
// score a time-out (or the quitting key) as a right answer.
void QuestionGame::Judge() {
  const bool answerable = record_.Correct >= '1' && record_.Correct <= '4';
  if (answerable && visit_.LastKey == record_.Correct) {
    visit_.RightCount = common::Low16(visit_.RightCount + 1);
    color_.ColorWriteLn("You are right!", White, true);
    console_.DoorNewLine();
  } else if (visit_.QuitRequested) {
    // the loop test ends the loop
  } else if (visit_.LastKey == 0) {
    color_.ColorWriteLn("Timed Out!", Red, true);
    visit_.TimeoutCount = common::Low8(visit_.TimeoutCount + 1);
    visit_.WrongCount = common::Low16(visit_.WrongCount + 1);
    console_.DoorNewLine();
  } else {
    color_.ColorWriteLn("Sorry, you are wrong!", Red, false);
    visit_.WrongCount = common::Low16(visit_.WrongCount + 1);
    console_.DoorNewLine();
  }
}

// Played minutes are counted across midnight.
void QuestionGame::ShowPlayTime() {
  const int16_t played = limits_.MinutesPlayed();
  Text line("You have been playing ");
  line.Append(IntToText(played));
  line.Append(played == 1 ? " minute with " : " minutes with ");
  line.Append(IntToText(limits_.MinutesRemaining()));
  line.Append(" remaining.");
  color_.ColorWriteLn(line, Yellow, false);
}

void ReportMissingQuestionFile(VisitState& visit, ColorOutput& color, pc::Dos& dos,
                               pc::HostCalls& host) {
  host.VisitEnding(pc::VisitEnd::NoQuestions);
  color.ColorWriteLn("Kestrane's Trivia data file not found!", Blue, true);
  if (!visit.LocalMode) {
    Text line("Returning to ");
    line.Append(visit.BbsName);
    line.Append('!');
    color.ColorWriteLn(line, Cyan, true);
  }
  dos.Halt(QuestionGame::NoQuestionCode);
}

void EndOnQuestionFileError(RecordFile& questions, uint16_t error, pc::Dos& dos,
                            pc::HostCalls& host) {
  host.Trouble(pc::FileTrouble::QuestionFileUnreadable, questions.Name(), error);
  host.VisitEnding(pc::VisitEnd::Error);
  dos.Halt(error);
}

}  // namespace door
