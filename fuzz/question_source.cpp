// The question tool's source format: every problem points at a line of the
// file, and every question that parsed comes back unchanged from its own
// dump (what 'dump' writes, 'build' turns into the same bytes).

#include "questions/question_source.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_rig.h"
#include "questions/record_checks.h"

namespace {

void Check(std::string_view content, bool allowControl) {
  std::vector<questions::SourceQuestion> parsed;
  questions::Problems problems;
  questions::ParseSource("fuzz.txt", content, allowControl, parsed, problems);
  const std::size_t lines =
      static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')) + 1;
  for (const questions::Problem& p : problems.List()) {
    FUZZ_CHECK(p.line >= 1 && p.line <= lines);
    FUZZ_CHECK(!p.message.empty());
    // A message quotes the source made safe: no control character reaches a terminal.
    FUZZ_CHECK(std::none_of(p.message.begin(), p.message.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    }));
  }
  for (const questions::SourceQuestion& q : parsed) {
    FUZZ_CHECK(q.line >= 1 && q.line <= lines);
    // A question with a problem is told, and its bytes are not used.
    FUZZ_CHECK(q.sound || !problems.Empty());
    if (!q.sound) continue;
    std::vector<questions::SourceQuestion> again;
    questions::Problems againProblems;
    questions::ParseSource("dump.txt", questions::RecordToSource(q.bytes), allowControl, again,
                           againProblems);
    FUZZ_CHECK(againProblems.Empty());
    FUZZ_CHECK(again.size() == 1 && again[0].sound && again[0].bytes == q.bytes);
  }
}

}  // namespace

// Both with control glyphs refused (the default) and allowed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  Check(content, false);
  Check(content, true);
  return 0;
}
