/*
 * Turns question source text into fixed-size records, and a record back into source text.
 * ParseSource cuts the content into numbered lines for Parser, which builds one block at a time in
 * question_ and appends it to out when a blank line or the end of the input closes it. A fault
 * does not stop the parse: Fail reports it and marks the block, and its question still goes out,
 * marked not sound. One field index, 0 to 6, is shared by FieldForKey, kKeyNames and seenOn_; its
 * first six values also pick a text's place in common::QuestionFields.
 */
#include "questions/question_source.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/cp437.h"
#include "common/printable.h"
#include "common/safe_text.h"
#include "questions/field_text.h"

namespace questions {
namespace {

constexpr std::size_t kAnswerField = 6;  // index past the six texts
constexpr std::size_t kSlots = 7;
constexpr std::array<const char*, kSlots> kKeyNames = {"Q", "Q2", "1", "2", "3", "4", "Answer"};

std::optional<std::size_t> FieldForKey(std::string_view key) {
  std::string lower;
  for (char c : key)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "q" || lower == "q1") return 0;
  if (lower == "q2") return 1;
  // The answers follow Q and Q2, so key "3" gives 2 + 2 = 4, the index of "3" in kKeyNames.
  if (lower.size() == 1 && lower[0] >= '1' && lower[0] <= '4')
    return 2 + static_cast<std::size_t>(lower[0] - '1');
  if (lower == "answer") return kAnswerField;
  return std::nullopt;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Columns count characters, so a column points where an editor shows it.
std::size_t CharactersIn(std::string_view s) {
  // In UTF-8 the bytes after the first of a character have 10 as their top bits; they are skipped,
  // so a two-byte letter counts once.
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u; }));
}

// A field is a length byte followed by its text; bytes behind a shorter text keep what they held.
// Text over the capacity is cut without a report, so Value has to refuse it first.
void PutText(RecordBytes& bytes, std::size_t field, std::string_view text) {
  const common::QuestionField& place = common::QuestionFields[field];
  std::size_t n = std::min(text.size(), place.capacity);
  bytes[place.offset] = static_cast<uint8_t>(n);
  std::memcpy(bytes.data() + place.offset + 1, text.data(), n);
}

class Parser {
 public:
  Parser(const std::string& fileName, bool allowControl, std::vector<SourceQuestion>& out,
         Problems& problems)
      : file_(fileName), allowControl_(allowControl), out_(out), problems_(problems) {}

  void Line(std::size_t number, std::string_view text) {
    std::string_view trimmed = TrimBlanks(text);
    if (trimmed.empty()) return EndBlock();
    if (trimmed.front() == '#') return;
    // Even a line that turns out wrong opens a block. StartBlock clears failed_, so it has to run
    // before a Fail for this line.
    if (!inBlock_) StartBlock(number);
    // The first colon ends the key, so "Q: Ratio 3:1" keeps its second colon in the text.
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
      return Fail(number, 0,
                  "not a field line: expected \"Q: text\", \"1: text\" or \"Answer: 2\"");
    }
    std::string_view key = TrimBlanks(text.substr(0, colon));
    std::optional<std::size_t> field = FieldForKey(key);
    if (!field) {
      return Fail(
          number, 0,
          "unknown field \"" + common::SafeText(key) + "\"; expected Q, Q2, 1, 2, 3, 4 or Answer");
    }
    // Lines count from 1, so 0 can mean not yet seen. Q and Q1 share slot 0 and count as one field
    // given twice.
    if (seenOn_[*field] != 0) {
      std::string message(1, '"');
      message += kKeyNames[*field];
      message += ":\" given twice (first on line " + std::to_string(seenOn_[*field]) + ")";
      return Fail(number, 0, std::move(message));
    }
    // Marked before the value is checked, so EndBlock does not report an answer with a bad value
    // as missing too.
    seenOn_[*field] = number;
    std::size_t valueAt = colon + 1;
    if (valueAt < text.size() && text[valueAt] == ' ')
      ++valueAt;  // one space after the colon is layout
    Value(number, *field, text.substr(valueAt), CharactersIn(text.substr(0, valueAt)));
  }

  void EndBlock() {
    if (!inBlock_) return;
    inBlock_ = false;
    // Starts at 2 because Q and Q2 may be left out. Field 2 is answer 1, hence field - 1 in the
    // message. These problems carry the block's first line, so they can land in the list behind
    // those of later lines.
    for (std::size_t field = 2; field < kSlots; ++field) {
      if (seenOn_[field] != 0) continue;
      if (field == kAnswerField) {
        Fail(blockLine_, 0, "question has no \"Answer:\" line");
      } else {
        Fail(blockLine_, 0, "question has no answer " + std::to_string(field - 1));
      }
    }
    question_.sound = !failed_;
    out_.push_back(question_);
  }

 private:
  void StartBlock(std::size_t number) {
    inBlock_ = true;
    failed_ = false;
    blockLine_ = number;
    seenOn_.fill(0);
    // A fresh record is all zero, so no text of the block before shows through behind a shorter
    // one.
    question_ = SourceQuestion{};
    question_.line = number;
    // A question line left out is hidden.
    PutText(question_.bytes, 0, std::string_view(&common::QuestionRecord::HiddenMark, 1));
    PutText(question_.bytes, 1, std::string_view(&common::QuestionRecord::HiddenMark, 1));
  }

  // Every problem of the line is told, in the order of its columns.
  void Value(std::size_t number, std::size_t field, std::string_view value,
             std::size_t columnsBefore) {
    const FieldText text = FromSource(value);
    std::vector<FieldText::Error> found = text.errors;
    if (field == kAnswerField) {
      Report(number, columnsBefore, found);
      if (found.empty()) CorrectAnswer(number, value);
      return;
    }
    const common::QuestionField& place = common::QuestionFields[field];
    if (text.characters > place.capacity) {
      found.push_back(
          {place.capacity, std::string(place.name) + " is " + std::to_string(text.characters) +
                               " characters; at most " + std::to_string(place.capacity) + " fit"});
    }
    if (!allowControl_) ControlBytesIn(text, found);
    Report(number, columnsBefore, found);
    if (!found.empty()) return;
    std::string bytes = text.bytes;
    // A question line given empty is shown as an empty line.
    if (field < 2 && bytes.empty()) bytes.assign(1, common::QuestionRecord::EmptyMark);
    // The empty mark also matters for the bytes: copying zero characters would leave StartBlock's
    // hidden mark in place, and RecordToSource would then leave the line out.
    PutText(question_.bytes, field, bytes);
  }

  // Each one is a problem at its column.
  static void ControlBytesIn(const FieldText& text, std::vector<FieldText::Error>& found) {
    for (std::size_t i = 0; i < text.bytes.size(); ++i) {
      auto byte = static_cast<uint8_t>(text.bytes[i]);
      if (common::ActsOnTerminal(byte))
        found.push_back({text.characterOf[i], ControlByteProblem(byte)});
    }
  }

  void Report(std::size_t number, std::size_t columnsBefore, std::vector<FieldText::Error>& found) {
    std::stable_sort(
        found.begin(), found.end(),
        [](const FieldText::Error& a, const FieldText::Error& b) { return a.at < b.at; });
    // e.at counts from 0 within the value, columns from 1. In "Q: Hi" three characters come before
    // the value, so its first has column 3 + 0 + 1 = 4. The messages are moved out but the entries
    // stay, so Value can still test whether found is empty.
    for (FieldText::Error& e : found) Fail(number, columnsBefore + e.at + 1, std::move(e.message));
  }

  void CorrectAnswer(std::size_t number, std::string_view value) {
    std::string_view digit = TrimBlanks(value);
    if (digit.size() != 1 || digit[0] < '1' || digit[0] > '4') {
      return Fail(number, 0,
                  "the right answer must be 1, 2, 3 or 4, not \"" + common::SafeText(digit) + "\"");
    }
    question_.bytes[common::QuestionRecord::CorrectOffset] = static_cast<uint8_t>(digit[0]);
  }

  void Fail(std::size_t line, std::size_t column, std::string message) {
    failed_ = true;
    problems_.Add(file_, line, column, std::move(message));
  }

  const std::string& file_;
  const bool allowControl_;
  std::vector<SourceQuestion>& out_;
  Problems& problems_;
  bool inBlock_ = false;
  bool failed_ = false;
  std::size_t blockLine_ = 0;
  std::array<std::size_t, kSlots> seenOn_{};
  SourceQuestion question_;
};

}  // namespace

void ParseSource(const std::string& fileName, std::string_view content, bool allowControl,
                 std::vector<SourceQuestion>& out, Problems& problems) {
  if (content.substr(0, 3) == "\xEF\xBB\xBF")
    content.remove_prefix(3);  // a byte-order mark some editors add
  Parser parser(fileName, allowControl, out, problems);
  std::size_t number = 0;
  while (!content.empty()) {
    ++number;
    std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    parser.Line(number, line);
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  // Closes a last block that has no blank line after it; does nothing when the block is already
  // closed.
  parser.EndBlock();
}

std::string RecordToSource(const RecordBytes& bytes) {
  std::string out;
  for (std::size_t field = 0; field < common::QuestionFields.size(); ++field) {
    const common::QuestionField& place = common::QuestionFields[field];
    std::size_t length = std::min<std::size_t>(bytes[place.offset], place.capacity);
    std::string_view text(reinterpret_cast<const char*>(bytes.data() + place.offset + 1), length);
    char mark = static_cast<char>(bytes[place.offset + 1]);
    if (field < 2) {
      // The door reads the mark whatever the length says.
      if (mark == common::QuestionRecord::HiddenMark && length <= 1) continue;
      // A length of 0 without the mark is also written as a bare key. Reading that back gives
      // length 1 and the mark, so the bytes can differ from the record's.
      if ((mark == common::QuestionRecord::EmptyMark && length <= 1) || length == 0) {
        out += kKeyNames[field];
        out += ":\n";
        continue;
      }
    }
    out += kKeyNames[field];
    out += text.empty() ? ":" : ": ";
    out += ToSource(text);
    out += '\n';
  }
  out += "Answer: ";
  out += ToSource(std::string_view(
      reinterpret_cast<const char*>(bytes.data() + common::QuestionRecord::CorrectOffset), 1));
  out += '\n';
  return out;
}

}  // namespace questions
