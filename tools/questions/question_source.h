#pragma once
// The question source: one block of "Field: text" lines per question,
// blocks separated by blank lines, "#" lines are comments.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "questions/problems.h"
#include "questions/record_layout.h"

namespace questions {

struct SourceQuestion {
  RecordBytes bytes{};
  std::size_t line = 0;  // first line of its block
  bool sound = true;     // false: its block had a problem, and bytes are not to be used
};

// Appends each question to out, in order; every problem found goes to
// problems, every one of each line, and a question with any problem is not
// sound. A control byte in a text is a problem unless allowControl.
void ParseSource(const std::string& fileName, std::string_view content, bool allowControl,
                 std::vector<SourceQuestion>& out, Problems& problems);

// The source text of one record, as ParseSource reads it back.
std::string RecordToSource(const RecordBytes& bytes);

}  // namespace questions
