#pragma once
// Where each text of a 247-byte question record lies, by the door's layout.

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/visit_state.h"

namespace questions {

using RecordBytes = std::array<uint8_t, door::QuestionRecord::Size>;

struct FieldPlace {
  const char* name;
  std::size_t offset;
  std::size_t capacity;
};

// Question lines 1 and 2, then answers 1 to 4.
inline constexpr std::array<FieldPlace, 6> kFields = {{
    {"question line 1", 0, 60},
    {"question line 2", 61, 60},
    {"answer 1", 122, 30},
    {"answer 2", 153, 30},
    {"answer 3", 184, 30},
    {"answer 4", 215, 30},
}};
inline constexpr std::size_t kCorrectOffset = 246;
inline constexpr std::size_t kMostQuestions = 32767;

// The marks a question line may carry in its first slot.
inline constexpr char kHiddenMark = '\\';
inline constexpr char kEmptyMark = ';';

}  // namespace questions
