#pragma once
// The rules every question record must keep, in one place: the question
// tool reports each fault it finds, the door's host counts the records that
// break them. Pure and allocation-free.

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/question_record.h"

namespace common {

enum class RecordFault : uint8_t {
  OverCapacity,      // a length byte above its field's capacity (value: the length)
  MarkBeforeText,    // a question line's mark followed by text (value: the mark)
  NoQuestionText,    // both question lines hidden
  EmptyAnswer,       // an answer of length 0
  ControlCharacter,  // a byte the caller's terminal takes as a control (value: it)
  BadCorrectAnswer,  // the right answer's byte is not "1" to "4" (value: the byte)
};

// A byte of a text that reaches the caller as a control (ESC, CR, LF, BEL,
// Ctrl-Z ...) and garbles the screen; NUL shows as a blank.
constexpr bool ActsAsControl(uint8_t b) { return (b >= 0x01 && b < 0x20) || b == 0x7F; }

struct RecordFinding {
  RecordFault fault;
  uint8_t field;  // index into QuestionFields, where the fault is in one field
  uint8_t value;
  uint8_t position;  // a control character's place in its field, from 1
};

struct RecordFindings {
  std::array<RecordFinding, 256> list{};
  std::size_t count = 0;
  bool Empty() const { return count == 0; }
  const RecordFinding* begin() const { return list.data(); }
  const RecordFinding* end() const { return list.data() + count; }
};

// Checks one record of QuestionRecord::Size bytes; the findings come in the
// order of the record's fields.
RecordFindings CheckQuestionRecord(const uint8_t* bytes);

}  // namespace common
