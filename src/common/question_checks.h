#pragma once
// The rules every question record must keep, in one place: the question
// tool reports each fault it finds, the door's host counts the records that
// break them. Pure and allocation-free.

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/printable.h"
#include "common/question_record.h"

namespace common {

enum class RecordFault : uint8_t {
  OverCapacity,      // a length byte above its field's capacity (value: the length)
  MarkBeforeText,    // a question line's mark followed by text (value: the mark)
  NoQuestionText,    // both question lines hidden
  EmptyAnswer,       // an answer of length 0
  ControlCharacter,  // a byte the caller's terminal acts on (ActsOnTerminal; value: it)
  BadCorrectAnswer,  // the right answer's byte is not "1" to "4" (value: the byte)
};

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
