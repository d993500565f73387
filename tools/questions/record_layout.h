#pragma once
// A question record as the tool handles it: its 247 bytes.

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/question_record.h"

namespace questions {

using RecordBytes = std::array<uint8_t, common::QuestionRecord::Size>;

}  // namespace questions
