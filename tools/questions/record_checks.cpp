/*
 * Checks records that are already in byte form and reports what it finds as Problems. CheckRecord
 * judges one record and keeps nothing: it words each finding of common::CheckQuestionRecord as a
 * message. QuestionSet::Add judges a record against those added before it, by a running count and
 * a map from a normalized key to the first place that key was seen. Neither calls the other, so a
 * caller that wants both kinds of check must make both calls.
 */
#include "questions/record_checks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "common/question_checks.h"
#include "questions/field_text.h"

namespace questions {
namespace {

std::string_view TextOf(const RecordBytes& bytes, const common::QuestionField& place) {
  std::size_t length = std::min<std::size_t>(bytes[place.offset], place.capacity);
  return {reinterpret_cast<const char*>(bytes.data() + place.offset + 1), length};
}

// Reads the first text byte even when the length byte is 0.
char MarkOf(const RecordBytes& bytes, const common::QuestionField& place) {
  return static_cast<char>(bytes[place.offset + 1]);
}

// What the door shows of a question line: nothing, an empty line, or the text.
std::string_view ShownLine(const RecordBytes& bytes, const common::QuestionField& place) {
  char mark = MarkOf(bytes, place);
  if (mark == common::QuestionRecord::HiddenMark || mark == common::QuestionRecord::EmptyMark)
    return {};
  return TextOf(bytes, place);
}

// Case and runs of spaces do not make a question different.
std::string Folded(std::string_view text) {
  // Leading spaces are dropped because out is still empty, and runs shrink to one, so a single pop
  // at the end is enough: "  What  IS " becomes "what is". Only the space character is folded, not
  // tabs.
  std::string out;
  for (char c : text) {
    if (c == ' ') {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The same question with the same answers, in whatever order.
std::string DuplicateKey(const RecordBytes& bytes) {
  // The newline keeps the parts apart, so lines "ab" and "c" do not give the same key as "a" and
  // "bc".
  std::string key = Folded(ShownLine(bytes, common::QuestionFields[0]));
  key += '\n';
  key += Folded(ShownLine(bytes, common::QuestionFields[1]));
  std::array<std::string, 4> answers;
  for (std::size_t i = 0; i < 4; ++i)
    answers[i] = Folded(TextOf(bytes, common::QuestionFields[2 + i]));
  // Sorting makes the order of the answers irrelevant. The correct-answer byte is not in the key,
  // so records that differ only there still count as duplicates.
  std::sort(answers.begin(), answers.end());
  for (const std::string& a : answers) key += '\n' + a;
  return key;
}

}  // namespace

void CheckRecord(const RecordBytes& bytes, const std::string& file, std::size_t where,
                 bool allowControl, Problems& problems) {
  for (const common::RecordFinding& f : common::CheckQuestionRecord(bytes.data())) {
    const std::string field = common::QuestionFields[f.field].name;
    std::string message;
    switch (f.fault) {
      case common::RecordFault::OverCapacity:
        message = field + " length byte " + std::to_string(f.value) + " is over its capacity of " +
                  std::to_string(common::QuestionFields[f.field].capacity);
        break;
      case common::RecordFault::MarkBeforeText:
        message = field + " starts with \"" + static_cast<char>(f.value) + "\", " +
                  (f.value == static_cast<uint8_t>(common::QuestionRecord::HiddenMark)
                       ? "so the door hides it"
                       : "so the door shows an empty line instead");
        break;
      case common::RecordFault::NoQuestionText:
        message = "question has no text: both question lines are hidden";
        break;
      case common::RecordFault::EmptyAnswer:
        message = field + " is empty";
        break;
      case common::RecordFault::ControlCharacter:
        // Must be continue: a break would leave only the switch and add a problem with an empty
        // message.
        if (allowControl) continue;
        message = field + ", character " + std::to_string(f.position) + ": " +
                  ControlByteProblem(f.value);
        break;
      case common::RecordFault::BadCorrectAnswer: {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "correct answer byte 0x%02X is not \"1\" to \"4\"",
                      f.value);
        message = buffer;
        break;
      }
    }
    problems.Add(file, where, 0, message);
  }
}

void QuestionSet::Add(const RecordBytes& bytes, const std::string& file, std::size_t where,
                      Problems& problems) {
  ++count_;
  // Tests for equality so that the limit is reported once, at the first record past it, not again
  // for each later one.
  if (count_ == common::QuestionRecord::MostRecords + 1) {
    problems.Add(file, where, 0, "more than 32,767 questions; the door can use at most 32,767");
  }
  // try_emplace leaves an existing entry alone, so a third copy also points to the first place,
  // not to the second.
  auto [it, added] = seen_.try_emplace(DuplicateKey(bytes), Place{file, where});
  if (!added) {
    problems.Add(
        file, where, 0,
        "duplicate question; first at " + it->second.file + ":" + std::to_string(it->second.where));
  }
}

}  // namespace questions
