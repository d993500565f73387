#pragma once
// The rules every question record must keep, whether it came from a source
// or from a .DAT: the door reads each of them as a problem for the caller.

#include <cstddef>
#include <string>
#include <unordered_map>

#include "questions/problems.h"
#include "questions/record_layout.h"

namespace questions {

// Checks one record on its own; where is its line or record number. A
// control byte in a text is a problem unless allowControl.
void CheckRecord(const RecordBytes& bytes, const std::string& file, std::size_t where,
                 bool allowControl, Problems& problems);

// Checks records as one question file: no question twice, and no more than
// the door can count.
class QuestionSet {
 public:
  void Add(const RecordBytes& bytes, const std::string& file, std::size_t where,
           Problems& problems);
  std::size_t Count() const { return count_; }

 private:
  struct Place {
    std::string file;
    std::size_t where;
  };
  std::unordered_map<std::string, Place> seen_;
  std::size_t count_ = 0;
};

}  // namespace questions
