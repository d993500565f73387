// Question records as the door and the tool read them: a record the tool's
// checks pass is dumped to a source that builds back to what the door shows.

#include "common/question_record.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_rig.h"
#include "questions/question_source.h"
#include "questions/record_checks.h"

namespace {

using common::QuestionFields;
using common::QuestionRecord;

// A question line of length 0 or 1 is read by its mark alone.
bool SameField(const questions::RecordBytes& a, const questions::RecordBytes& b, std::size_t f) {
  const common::QuestionField& place = QuestionFields[f];
  if (f < 2 && a[place.offset] <= 1) return true;
  return a[place.offset] == b[place.offset] &&
         std::memcmp(&a[place.offset + 1], &b[place.offset + 1], a[place.offset]) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The last byte decides whether control glyphs are allowed, as --allow-control does.
  const bool allowControl = size % QuestionRecord::Size != 0 && (data[size - 1] & 1) != 0;
  questions::QuestionSet set;
  for (std::size_t at = 0; at + QuestionRecord::Size <= size; at += QuestionRecord::Size) {
    questions::RecordBytes bytes;
    std::memcpy(bytes.data(), data + at, bytes.size());
    // The door's reading of the record keeps every text within its capacity.
    const QuestionRecord record = QuestionRecord::FromBytes(bytes.data());
    FUZZ_CHECK(record.Line1.Length() <= QuestionRecord::LineCapacity);
    for (const auto& answer : record.Answers)
      FUZZ_CHECK(answer.Length() <= QuestionRecord::AnswerCapacity);

    questions::Problems problems;
    questions::CheckRecord(bytes, "fuzz.dat", at / QuestionRecord::Size + 1, allowControl,
                           problems);
    set.Add(bytes, "fuzz.dat", at / QuestionRecord::Size + 1, problems);
    if (!problems.Empty()) continue;
    std::vector<questions::SourceQuestion> again;
    questions::Problems againProblems;
    questions::ParseSource("dump.txt", questions::RecordToSource(bytes), allowControl, again,
                           againProblems);
    FUZZ_CHECK(againProblems.Empty() && again.size() == 1 && again[0].sound);
    for (std::size_t f = 0; f < QuestionFields.size(); ++f)
      FUZZ_CHECK(SameField(bytes, again[0].bytes, f));
    FUZZ_CHECK(again[0].bytes[QuestionRecord::CorrectOffset] ==
               bytes[QuestionRecord::CorrectOffset]);
  }
  return 0;
}
