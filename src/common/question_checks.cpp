/*
 * Tests the stored bytes of a question record against one rule after another and collects the
 * breaches, so one bad field does not hide another. The passes find their bytes through the
 * QuestionFields offsets and share one findings list, which Add fills.
 */
#include "common/question_checks.h"

#include <algorithm>

namespace common {

namespace {

void Add(RecordFindings& findings, RecordFault fault, std::size_t field, uint8_t value,
         std::size_t position = 0) {
  // One record cannot fill the list: the six fields have 240 slots for control characters, and the
  // other checks add at most 14 findings.
  if (findings.count < findings.list.size())
    findings.list[findings.count++] = {fault, static_cast<uint8_t>(field), value,
                                       static_cast<uint8_t>(position)};
}

char MarkOf(const uint8_t* bytes, std::size_t field) {
  return static_cast<char>(bytes[QuestionFields[field].offset + 1]);
}

bool IsMark(char c) { return c == QuestionRecord::HiddenMark || c == QuestionRecord::EmptyMark; }

}  // namespace

RecordFindings CheckQuestionRecord(const uint8_t* bytes) {
  RecordFindings findings;
  for (std::size_t i = 0; i < QuestionFields.size(); ++i) {
    const uint8_t length = bytes[QuestionFields[i].offset];
    if (length > QuestionFields[i].capacity) Add(findings, RecordFault::OverCapacity, i, length);
  }
  // A mark stands alone; with text after it the door still only hides the
  // line or shows it empty.
  for (std::size_t i = 0; i < 2; ++i) {
    const char mark = MarkOf(bytes, i);
    if (bytes[QuestionFields[i].offset] > 1 && IsMark(mark))
      Add(findings, RecordFault::MarkBeforeText, i, static_cast<uint8_t>(mark));
  }
  if (MarkOf(bytes, 0) == QuestionRecord::HiddenMark &&
      MarkOf(bytes, 1) == QuestionRecord::HiddenMark)
    Add(findings, RecordFault::NoQuestionText, 0, 0);
  for (std::size_t i = 2; i < QuestionFields.size(); ++i) {
    if (bytes[QuestionFields[i].offset] == 0) Add(findings, RecordFault::EmptyAnswer, i, 0);
  }
  for (std::size_t i = 0; i < QuestionFields.size(); ++i) {
    // A length byte above the capacity is cut to it, so an answer claiming 200 is scanned for its
    // 30 slots and not on into the next field.
    const std::size_t length =
        std::min<std::size_t>(bytes[QuestionFields[i].offset], QuestionFields[i].capacity);
    for (std::size_t at = 0; at < length; ++at) {
      const uint8_t b = bytes[QuestionFields[i].offset + 1 + at];
      if (ActsOnTerminal(b)) Add(findings, RecordFault::ControlCharacter, i, b, at + 1);
    }
  }
  const uint8_t correct = bytes[QuestionRecord::CorrectOffset];
  // Compares with digit characters, so a binary 1 is a fault; field 0 is only a filler here.
  if (correct < '1' || correct > '4') Add(findings, RecordFault::BadCorrectAnswer, 0, correct);
  return findings;
}

}  // namespace common
