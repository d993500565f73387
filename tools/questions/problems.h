#pragma once
// Problems found in a question source or a question file, each with where it
// is: a line (and column) of a source, or a record number of a .DAT.

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace questions {

struct Problem {
  std::string file;
  std::size_t line = 0;    // source line, or record number counted from 1; 0 for the whole file
  std::size_t column = 0;  // 0 when the problem is the whole line or record
  std::string message;
};

class Problems {
 public:
  void Add(std::string file, std::size_t line, std::size_t column, std::string message) {
    list_.push_back({std::move(file), line, column, std::move(message)});
  }
  // Keeps the order of problems on the same line.
  void SortByLine() {
    std::stable_sort(list_.begin(), list_.end(),
                     [](const Problem& a, const Problem& b) { return a.line < b.line; });
  }
  void Append(const Problems& other) {
    list_.insert(list_.end(), other.list_.begin(), other.list_.end());
  }
  bool Empty() const { return list_.empty(); }
  const std::vector<Problem>& List() const { return list_; }

  // FILE:LINE: message, or FILE:LINE:COLUMN: message, one per line.
  void Print(std::ostream& out) const {
    for (const Problem& p : list_) {
      out << p.file << ':';
      if (p.line != 0) out << p.line << ':';
      if (p.column != 0) out << p.column << ':';
      out << ' ' << p.message << '\n';
    }
  }

 private:
  std::vector<Problem> list_;
};

}  // namespace questions
