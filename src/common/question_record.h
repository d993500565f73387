#pragma once
// One 247-byte record of the question file, the layout the door reads and
// the question tool writes: two question lines of 60 characters and four
// answers of 30, each a length byte and its slots, then the right answer's
// digit.

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/counted_string.h"

namespace common {

struct QuestionRecord {
  static constexpr std::size_t Size = 247;
  static constexpr std::size_t LineCapacity = 60;
  static constexpr std::size_t AnswerCapacity = 30;
  static constexpr std::size_t CorrectOffset = 246;
  // The record count minus one is kept in a signed 16-bit value.
  static constexpr int32_t MostRecords = 32767;

  // The marks a question line may carry in its first slot.
  static constexpr char HiddenMark = '\\';  // the line is not shown
  static constexpr char EmptyMark = ';';    // the line is shown empty

  CountedString<LineCapacity> Line1;
  CountedString<LineCapacity> Line2;
  std::array<CountedString<AnswerCapacity>, 4> Answers;
  char Correct = 0;

  static QuestionRecord FromBytes(const uint8_t* bytes);
  void ToBytes(uint8_t* bytes) const;
};

// Where each text field lies: question lines 1 and 2, then answers 1 to 4.
struct QuestionField {
  const char* name;
  std::size_t offset;
  std::size_t capacity;
};
inline constexpr std::array<QuestionField, 6> QuestionFields = {{
    {"question line 1", 0, QuestionRecord::LineCapacity},
    {"question line 2", 61, QuestionRecord::LineCapacity},
    {"answer 1", 122, QuestionRecord::AnswerCapacity},
    {"answer 2", 153, QuestionRecord::AnswerCapacity},
    {"answer 3", 184, QuestionRecord::AnswerCapacity},
    {"answer 4", 215, QuestionRecord::AnswerCapacity},
}};
static_assert(QuestionFields[5].offset + QuestionFields[5].capacity + 1 ==
              QuestionRecord::CorrectOffset);

inline QuestionRecord QuestionRecord::FromBytes(const uint8_t* bytes) {
  QuestionRecord r;
  r.Line1 = CountedString<LineCapacity>::FromStored(bytes + QuestionFields[0].offset);
  r.Line2 = CountedString<LineCapacity>::FromStored(bytes + QuestionFields[1].offset);
  for (std::size_t i = 0; i < 4; ++i) {
    r.Answers[i] = CountedString<AnswerCapacity>::FromStored(bytes + QuestionFields[2 + i].offset);
  }
  r.Correct = static_cast<char>(bytes[CorrectOffset]);
  return r;
}

inline void QuestionRecord::ToBytes(uint8_t* bytes) const {
  Line1.ToStored(bytes + QuestionFields[0].offset);
  Line2.ToStored(bytes + QuestionFields[1].offset);
  for (std::size_t i = 0; i < 4; ++i) Answers[i].ToStored(bytes + QuestionFields[2 + i].offset);
  bytes[CorrectOffset] = static_cast<uint8_t>(Correct);
}

}  // namespace common
