// The question tool, run as sysops run it, and its records read back by the
// door's own record layout and question file.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "common/version.h"
#include "files/record_file.h"
#include "files/share_device.h"
#include "files/temp_dir.h"
#include "pc/chips/clock.h"
#include "pc/dos/dos.h"
#include "state/visit_state.h"

namespace {

using door::QuestionRecord;
using testing_files::TempDir;

// What one run of the tool gave. The code stays -1 unless the command exited normally, so it
// cannot be mistaken for the 0, 1 or 2 that the tests expect.
struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the tool inside dir, so that messages name files as given.
ToolRun Tool(const TempDir& dir, const std::string& args) {
  // The arguments go to the shell as they stand, so it splits them and a path with spaces needs
  // its own quotes. Both output files land in dir itself, where tests that count directory entries
  // must include them.
  std::string command = "cd '" + dir.path() + "' && '" THKESTRV_BINARY_DIR "/thkestrv-questions' " +
                        args + " >.out 2>.err";
  int status = std::system(command.c_str());
  ToolRun run;
  // system returns a wait status, not an exit code, and WEXITSTATUS means something only after a
  // normal exit.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = dir.Get(".out");
  run.err = dir.Get(".err");
  return run;
}

// Binary mode keeps every byte as it is. A file that cannot be opened gives an empty string, so a
// caller has to check for that.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Block(const std::string& q, const std::string& a1 = "Red") {
  return "Q: " + q + "\n1: " + a1 + "\n2: Green\n3: Blue\n4: Black\nAnswer: 3\n";
}

TEST(QuestionTool, BundledSetBuildsCleanAndRoundTripsByteForByte) {
  std::string bundled = Slurp(THKESTRV_BINARY_DIR "/THKESTRV.DAT");
  ASSERT_FALSE(bundled.empty());
  // A size that is no multiple of the record size would mean a partial record at the end.
  ASSERT_EQ(bundled.size() % QuestionRecord::Size, 0u);

  TempDir dir;
  dir.Put("THKESTRV.DAT", bundled);
  // Dumps the records to text and builds them again. Equal bytes at the end show that neither step
  // loses or changes anything, the unused bytes behind each text included.
  ToolRun dump = Tool(dir, "dump -o dumped.txt THKESTRV.DAT");
  ASSERT_EQ(dump.code, 0) << dump.err;
  ToolRun build = Tool(dir, "build -o again.dat dumped.txt");
  ASSERT_EQ(build.code, 0) << build.err;
  // Compared inside EXPECT_TRUE so that a failure does not print both binary files.
  EXPECT_TRUE(dir.Get("again.dat") == bundled);

  // Checks the record file and the text source in one run; a clean result is exit code 0 with
  // nothing on the error output.
  ToolRun check = Tool(dir, "check THKESTRV.DAT '" THKESTRV_SOURCE_DIR "/data/questions.txt'");
  EXPECT_EQ(check.code, 0) << check.err;
  EXPECT_EQ(check.err, "");
}

TEST(QuestionTool, BundledRightAnswersAreSpreadEvenly) {
  std::string bundled = Slurp(THKESTRV_BINARY_DIR "/THKESTRV.DAT");
  std::size_t records = bundled.size() / QuestionRecord::Size;
  ASSERT_GE(records, 300u);
  int at[4] = {};
  for (std::size_t i = 0; i < records; ++i) {
    // The right answer's byte follows two question lines of 61 bytes and four answers of 31, each
    // a length byte and its text: 2 * 61 + 4 * 31 = 246.
    char correct = bundled[i * QuestionRecord::Size + 246];
    ASSERT_TRUE(correct >= '1' && correct <= '4') << "record " << i + 1;
    ++at[correct - '1'];
  }
  // Holds only if all four counts are equal and the total divides by four: 300 records need 75 of
  // each.
  for (int n : at) EXPECT_EQ(n * 4, static_cast<int>(records));
}

// Code page 437 text, both marks, kept spaces and the byte glyphs, as one
// fixture the door must read back field for field.
constexpr const char* kTricky =
    "# comment\n"
    "Q: Café ½ π² ░▒▓\n"
    "Q2:\n"
    "1:  leading\n"
    "2: trailing  \n"
    "3: ☺♥ ␀ ⌂\n"
    "4: ÿ\n"
    "Answer: 4\n"
    "\n"
    "q2: Only the second line\n"
    "ANSWER: 1\n"
    "1: a\n"
    "2: b\n"
    "3: c\n"
    "4: d\n";

TEST(QuestionTool, DoorReadsWhatTheToolWrites) {
  TempDir dir;
  dir.Put("t.txt", kTricky);
  // The switch is needed because answer 3 holds glyphs of control bytes, which build otherwise
  // refuses.
  ToolRun build = Tool(dir, "build --allow-control -o THKESTRV.DAT t.txt");
  ASSERT_EQ(build.code, 0) << build.err;
  std::string bytes = dir.Get("THKESTRV.DAT");
  ASSERT_EQ(bytes.size(), 2 * QuestionRecord::Size);
  const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());

  QuestionRecord first = QuestionRecord::FromBytes(raw);
  // Each character becomes one byte: é is 82, ½ is AB, π is E3 and ² is FD.
  EXPECT_EQ(first.Line1, "Caf\x82 \xAB \xE3\xFD \xB0\xB1\xB2");
  // "Q2:" with nothing after it is stored as the mark for an empty line, unlike a field left out,
  // which is stored as the mark for a hidden one.
  EXPECT_EQ(first.Line2, ";");
  // Only one space after the colon belongs to the field's form; the second is text and stays.
  EXPECT_EQ(first.Answers[0], " leading");
  EXPECT_EQ(first.Answers[1], "trailing  ");
  // The length is given because the text holds a NUL: 01 03 20 00 20 7F.
  EXPECT_EQ(first.Answers[2], std::string("\x01\x03 \x00 \x7F", 6));
  EXPECT_EQ(first.Answers[3], "\x98");
  EXPECT_EQ(first.Correct, '4');
  // Slots past each text are zeros, so equal sources give equal files.
  for (std::size_t i = 1 + first.Line1.Length(); i < 61; ++i) EXPECT_EQ(raw[i], 0) << i;
  // Answer 2 starts at 122 + 31 = 153 and answer 3 at 184. "trailing  " is 10 characters, so bytes
  // 164 to 183 must be zero.
  for (std::size_t i = 153 + 1 + first.Answers[1].Length(); i < 184; ++i) EXPECT_EQ(raw[i], 0) << i;

  QuestionRecord second = QuestionRecord::FromBytes(raw + QuestionRecord::Size);
  EXPECT_EQ(second.Line1, "\\");  // left out: hidden
  // Slot 0 is the first byte of the text, not the length byte, which is 1 here.
  EXPECT_EQ(second.Line1.Slot(0), '\\');
  EXPECT_EQ(second.Line2, "Only the second line");
  EXPECT_EQ(second.Answers[3], "d");
  EXPECT_EQ(second.Correct, '1');

  // And through the door's question file, as a visit opens it.
  pc::VirtualClock clock;
  pc::Dos::Settings settings;
  // Set before the Dos object is made from these settings, so that the bare file name below is
  // found in the test's directory.
  settings.currentDirectory = dir.path();
  pc::Dos dos(clock, nullptr, settings);
  door::ShareDevice share(dos);
  door::RecordFile file(dos);
  file.Assign("THKESTRV.DAT");
  // Comes before Reset, which is handed the open mode that results from it.
  share.ShareSetMode(door::ShareReadDenyWrite);
  ASSERT_EQ(file.Reset(share.FileOpenMode()), 0);
  int32_t records = 0;
  ASSERT_EQ(file.FileSize(records), 0);
  EXPECT_EQ(records, 2);
  QuestionRecord read;
  // Records count from 0 here, so this is the second one, whereas the tool's messages count from
  // 1.
  ASSERT_EQ(file.Seek(1), 0);
  ASSERT_EQ(file.Read(read), 0);
  EXPECT_EQ(read.Line2, "Only the second line");
  EXPECT_EQ(read.Correct, '1');
  EXPECT_EQ(file.Close(), 0);
}

TEST(QuestionTool, DumpWritesTheSourceFormBack) {
  TempDir dir;
  dir.Put("t.txt", kTricky);
  ASSERT_EQ(Tool(dir, "build --allow-control -o a.dat t.txt").code, 0);
  ToolRun dump = Tool(dir, "dump --allow-control a.dat");
  ASSERT_EQ(dump.code, 0) << dump.err;
  // The dump has one fixed form whatever the source looked like. The comment is gone, "q2" and
  // "ANSWER" get their standard spelling, and the right answer moves behind the answers. A hidden
  // line is left out, while an empty one is written as a bare "Q2:", so a new build can tell them
  // apart.
  EXPECT_EQ(dump.out,
            "# Questions of a.dat: 2\n"
            "\n"
            "Q: Café ½ π² ░▒▓\n"
            "Q2:\n"
            "1:  leading\n"
            "2: trailing  \n"
            "3: ☺♥ ␀ ⌂\n"
            "4: ÿ\n"
            "Answer: 4\n"
            "\n"
            "Q2: Only the second line\n"
            "1: a\n"
            "2: b\n"
            "3: c\n"
            "4: d\n"
            "Answer: 1\n");
  // The dump's heading starts with #, so it is a comment to the build that reads it back.
  dir.Put("dumped.txt", dump.out);
  ASSERT_EQ(Tool(dir, "build --allow-control -o b.dat dumped.txt").code, 0);
  EXPECT_TRUE(dir.Get("a.dat") == dir.Get("b.dat"));
}

TEST(QuestionTool, BadSourcesAreReportedWhereTheyAre) {
  const std::string q61(61, 'x');
  const std::string a31(31, 'y');
  struct Case {
    const char* name;
    std::string source;
    // The whole error output, compared exactly, so both the order and the number of messages
    // count. A missing field is placed at the question's first line.
    std::string messages;
  };
  // Columns count characters from 1, with the field name included. In "Q: " plus 61 characters the
  // text starts at column 4, so the first that does not fit is at 3 + 61 = 64. In "Q: é€" the é
  // takes one column despite its two bytes, which puts the € at 5. A duplicate is found by its
  // content: letter case, extra spaces and the order of the answers make no difference.
  const Case cases[] = {
      {"unknown field", "Q: Hi\nQ3: oops\n1: a\n2: b\n3: c\n4: d\nAnswer: 1\n",
       "a.txt:2: unknown field \"Q3\"; expected Q, Q2, 1, 2, 3, 4 or Answer\n"},
      {"unknown field quoted safely", "Q\x1B[2J\xFF: x\nQ: Hi\n1: a\n2: b\n3: c\n4: d\nAnswer: 1\n",
       "a.txt:1: unknown field \"Q\\x1B[2J\\xFF\"; expected Q, Q2, 1, 2, 3, 4 or Answer\n"},
      {"line without a field", "Q: Hi\njust words\n1: a\n2: b\n3: c\n4: d\nAnswer: 1\n",
       "a.txt:2: not a field line: expected \"Q: text\", \"1: text\" or \"Answer: 2\"\n"},
      {"field twice", "Q: Hi\n1: a\n1: b\n2: b\n3: c\n4: d\nAnswer: 1\n",
       "a.txt:3: \"1:\" given twice (first on line 2)\n"},
      {"missing fields, all listed", "Q: Hi\n1: a\n2: b\n4: d\n",
       "a.txt:1: question has no answer 3\na.txt:1: question has no \"Answer:\" line\n"},
      {"right answer out of range", "Q: Hi\n1: a\n2: b\n3: c\n4: d\nAnswer: 5\n",
       "a.txt:6: the right answer must be 1, 2, 3 or 4, not \"5\"\n"},
      {"right answer shown as typed", "Q: Hi\n1: a\n2: b\n3: c\n4: d\nAnswer:  é \n",
       "a.txt:6: the right answer must be 1, 2, 3 or 4, not \"é\"\n"},
      {"question line too long", "Q: " + q61 + "\n1: a\n2: b\n3: c\n4: d\nAnswer: 1\n",
       "a.txt:1:64: question line 1 is 61 characters; at most 60 fit\n"},
      {"answer too long", "Q: Hi\n1: " + a31 + "\n2: b\n3: c\n4: d\nAnswer: 1\n",
       "a.txt:2:34: answer 1 is 31 characters; at most 30 fit\n"},
      {"no code page 437 form", "Q: Price in €\n1: a\n2: b\n3: c\n4: d\nAnswer: 1\n",
       "a.txt:1:13: character \"€\" (U+20AC) has no code page 437 form\n"},
      {"column counts characters", "Q: é€\n1: a\n2: b\n3: c\n4: d\nAnswer: 1\n",
       "a.txt:1:5: character \"€\" (U+20AC) has no code page 437 form\n"},
      {"not UTF-8", "Q: ab\xFF\n1: a\n2: b\n3: c\n4: d\nAnswer: 1\n",
       "a.txt:1:6: not valid UTF-8\n"},
      {"raw control character", "Q: a\tb\n1: a\n2: b\n3: c\n4: d\nAnswer: 1\n",
       "a.txt:1:5: control character U+0009 is not allowed; write \"○\" for that byte\n"},
      {"empty answer", "Q: Hi\n1: a\n2:\n3: c\n4: d\nAnswer: 1\n", "a.txt:1: answer 2 is empty\n"},
      {"text after the empty-line mark", "Q: ;hello\n1: a\n2: b\n3: c\n4: d\nAnswer: 1\n",
       "a.txt:1: question line 1 starts with \";\", so the door shows an empty line instead\n"},
      {"text after the hidden mark", "Q: Hi\nQ2: \\there\n1: a\n2: b\n3: c\n4: d\nAnswer: 1\n",
       "a.txt:1: question line 2 starts with \"\\\", so the door hides it\n"},
      {"no question text", "1: a\n2: b\n3: c\n4: d\nAnswer: 1\n",
       "a.txt:1: question has no text: both question lines are hidden\n"},
      {"duplicate, answers shuffled",
       Block("Which colour?") + "\n" +
           "Q:  which   COLOUR? \n1: blue\n2: red\n3: Black\n4: Green\nAnswer: 1\n",
       "a.txt:8: duplicate question; first at a.txt:1\n"},
      {"lines counted across comments and CR LF", "# one\r\n\r\nQ: Hi\r\nQ3: x\r\n",
       "a.txt:3: question has no answer 1\na.txt:3: question has no answer 2\n"
       "a.txt:3: question has no answer 3\na.txt:3: question has no answer 4\n"
       "a.txt:3: question has no \"Answer:\" line\n"
       "a.txt:4: unknown field \"Q3\"; expected Q, Q2, 1, 2, 3, 4 or Answer\n"},
      {"nothing in it", "# only a comment\n\n", "a.txt: no questions\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so an out.dat found below can only come from this build.
    TempDir dir;
    dir.Put("a.txt", c.source);
    ToolRun build = Tool(dir, "build -o out.dat a.txt");
    EXPECT_EQ(build.code, 1);
    EXPECT_EQ(build.err, c.messages);
    EXPECT_FALSE(dir.Has("out.dat"));
    // check must report exactly what build does for the same source.
    ToolRun check = Tool(dir, "check a.txt");
    EXPECT_EQ(check.code, 1);
    EXPECT_EQ(check.err, c.messages);
  }
}

// Every problem of a line is told, in column order, and the summary counts
// a question with problems as a question, beside the count of problems.
TEST(QuestionTool, CheckTellsEveryProblemOfALineAndCountsBadQuestions) {
  struct Case {
    const char* name;
    std::string source;
    std::string messages, summary;
  };
  // A question with answer 5 counts as a question but under none of the four answers. The other
  // bad question has a usable right answer, so it is counted under 2. On its first line the
  // invalid byte counts as one character: with the two glyphs, two spaces and 60 x's that makes
  // 65, and the 61st stands at column 64.
  const Case cases[] = {
      {"one bad question", "Q: Hi\n1: Red\n2: Green\n3: Blue\n4: Black\nAnswer: 5\n",
       "a.txt:6: the right answer must be 1, 2, 3 or 4, not \"5\"\n",
       "a.txt: 1 question, 1 problem; right answer 1: 0, 2: 0, 3: 0, 4: 0\n"},
      {"four on one line",
       "Q: \xFF\xE2\x98\xBA \xE2\x82\xAC " + std::string(60, 'x') +
           "\n1: a\n2: b\n3: c\n4: d\nAnswer: 2\n\n" + Block("Good"),
       "a.txt:1:4: not valid UTF-8\n"
       "a.txt:1:5: \"\xE2\x98\xBA\" is byte 1, which reaches the caller as the control Ctrl-A "
       "and garbles the screen (--allow-control keeps it)\n"
       "a.txt:1:7: character \"\xE2\x82\xAC\" (U+20AC) has no code page 437 form\n"
       "a.txt:1:64: question line 1 is 65 characters; at most 60 fit\n",
       "a.txt: 2 questions, 4 problems; right answer 1: 0, 2: 1, 3: 1, 4: 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Put("a.txt", c.source);
    ToolRun check = Tool(dir, "check a.txt");
    EXPECT_EQ(check.code, 1);
    EXPECT_EQ(check.err, c.messages);
    EXPECT_EQ(check.out, c.summary);
  }
}

// The glyph of each control byte, anywhere in a text, is a problem at its
// line and column (in a question file: its record, field and character),
// and goes into the record as the byte with --allow-control.
TEST(QuestionTool, GlyphsOfControlBytesAreProblemsUnlessAllowed) {
  std::vector<int> controls;
  // Bytes 1 to 31, with 127 added below; 0 is not among them.
  for (int b = 1; b < 32; ++b) controls.push_back(b);
  controls.push_back(127);
  for (int b : controls) {
    SCOPED_TRACE(b);
    // Four bytes hold the longest UTF-8 form. The encoder returns the length, which the string
    // needs because nothing here ends the buffer with a NUL.
    char glyph[4];
    std::string g(glyph,
                  common::EncodeUtf8(common::Cp437ToUnicode(static_cast<uint8_t>(b)), glyph));
    TempDir dir;
    dir.Put("a.txt", "Q: Hi\n1: a\n2: b\n3: x" + g + "\n4: d\nAnswer: 1\n");
    // "3: x" fills columns 1 to 4, so the glyph is at 5. Only this beginning is compared, because
    // the name of the control that follows differs from byte to byte.
    std::string head = "a.txt:4:5: \"" + g + "\" is byte " + std::to_string(b) +
                       ", which reaches the caller as the control ";
    for (const char* command : {"build -o out.dat a.txt", "check a.txt"}) {
      ToolRun run = Tool(dir, command);
      EXPECT_EQ(run.code, 1) << command;
      EXPECT_EQ(run.err.substr(0, head.size()), head) << command;
      // One newline means exactly one problem. Even byte 10 adds none, since the message shows its
      // glyph.
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_FALSE(dir.Has("out.dat"));
    ASSERT_EQ(Tool(dir, "build --allow-control -o out.dat a.txt").code, 0);
    QuestionRecord r =
        QuestionRecord::FromBytes(reinterpret_cast<const uint8_t*>(dir.Get("out.dat").data()));
    EXPECT_EQ(r.Answers[2], "x" + std::string(1, static_cast<char>(b)));
    ToolRun check = Tool(dir, "check out.dat");
    EXPECT_EQ(check.code, 1);
    // A record file has no lines, so the place is given as record, field and character; the x
    // before the glyph makes it character 2.
    EXPECT_NE(check.err.find("out.dat:1: answer 3, character 2: \"" + g + "\" is byte"),
              std::string::npos)
        << check.err;
    // The switch lifts the problem for a finished record file as well as for a source.
    EXPECT_EQ(Tool(dir, "check --allow-control out.dat").code, 0);
  }
  // Each one is named, and the common ones by what they do.
  TempDir dir;
  dir.Put("a.txt", "Q: \u2190 \u2192 \u25D9 \u266A \u2022\n1: a\n2: b\n3: c\n4: d\nAnswer: 1\n");
  // Glyphs and spaces alternate, so the columns go up by two from 4. Byte 26 has no name of its
  // own here and appears as Ctrl-Z, while ESC, LF, CR and BEL are named.
  EXPECT_EQ(Tool(dir, "check a.txt").err,
            "a.txt:1:4: \"\u2190\" is byte 27, which reaches the caller as the control ESC and "
            "garbles the screen (--allow-control keeps it)\n"
            "a.txt:1:6: \"\u2192\" is byte 26, which reaches the caller as the control Ctrl-Z and "
            "garbles the screen (--allow-control keeps it)\n"
            "a.txt:1:8: \"\u25D9\" is byte 10, which reaches the caller as the control LF and "
            "garbles the screen (--allow-control keeps it)\n"
            "a.txt:1:10: \"\u266A\" is byte 13, which reaches the caller as the control CR and "
            "garbles the screen (--allow-control keeps it)\n"
            "a.txt:1:12: \"\u2022\" is byte 7, which reaches the caller as the control BEL and "
            "garbles the screen (--allow-control keeps it)\n");
}

// A file-size limit met half-way through the new file: the write fails, the
// old file stays, and no temporary file is left (its signal used to kill
// the tool there).
TEST(QuestionTool, FileSizeLimitLeavesTheOldFileAlone) {
  TempDir dir;
  dir.Put("small.txt", Block("Which colour?"));
  std::string many;
  // Each record reaches at least to offset 246, so eight take 1,976 bytes or more. That is past a
  // limit of one block whether the shell counts blocks of 512 or of 1,024 bytes.
  for (int i = 0; i < 8; ++i) many += Block("Question " + std::to_string(i)) + "\n";
  dir.Put("many.txt", many);
  ASSERT_EQ(Tool(dir, "build -o out.dat small.txt").code, 0);
  const std::string before = dir.Get("out.dat");
  // Tool is not used because the limit has to be set in the same shell that starts the tool. The
  // .out file is still the one from the first build.
  const std::string command = "cd '" + dir.path() +
                              "' && ulimit -f 1 && '" THKESTRV_BINARY_DIR
                              "/thkestrv-questions' build -o out.dat many.txt 2>.err";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(dir.Get(".err"), "out.dat: cannot write: File too large\n");
  EXPECT_TRUE(dir.Get("out.dat") == before);
  // The sources, out.dat and the two records of the tool's output: no temporary.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 5);
}

TEST(QuestionTool, FailedBuildLeavesTheOldFileAlone) {
  TempDir dir;
  dir.Put("good.txt", Block("Which colour?"));
  dir.Put("bad.txt", Block("Which colour?") + "\n" + "Q: Broken\n");
  ASSERT_EQ(Tool(dir, "build -o out.dat good.txt").code, 0);
  std::string before = dir.Get("out.dat");
  // Problems in a later source, including one across files.
  ToolRun run = Tool(dir, "build -o out.dat good.txt bad.txt");
  EXPECT_EQ(run.code, 1);
  // The duplicate is found across the two sources and is reported at the later one.
  EXPECT_EQ(run.err,
            "bad.txt:1: duplicate question; first at good.txt:1\n"
            "bad.txt:8: question has no answer 1\n"
            "bad.txt:8: question has no answer 2\n"
            "bad.txt:8: question has no answer 3\n"
            "bad.txt:8: question has no answer 4\n"
            "bad.txt:8: question has no \"Answer:\" line\n");
  // The good source alone would have built, but one bad source stops the whole output.
  EXPECT_TRUE(dir.Get("out.dat") == before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}),
            5);  // no temporary left

  // An output that names an input is refused before anything is written.
  ToolRun over = Tool(dir, "build -o ./good.txt good.txt");
  // Exit code 2 marks a command refused as given, 1 a problem met in the files. The output is
  // spelled differently from the input here, so comparing the two names as text would not be
  // enough.
  EXPECT_EQ(over.code, 2);
  EXPECT_EQ(over.err, "./good.txt: the output would overwrite an input\n");
  EXPECT_EQ(dir.Get("good.txt"), Block("Which colour?"));
  EXPECT_EQ(Tool(dir, "dump -o out.dat out.dat").code, 2);
  EXPECT_TRUE(dir.Get("out.dat") == before);

  ToolRun missing = Tool(dir, "build -o out.dat nowhere.txt");
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "nowhere.txt: cannot read: No such file or directory\n");
}

std::string GoodRecord(const std::string& question) {
  QuestionRecord r;
  r.Line1.Assign(question);
  r.Line2.Assign("\\");
  const char* answers[] = {"One", "Two", "Three", "Four"};
  for (std::size_t i = 0; i < 4; ++i) r.Answers[i].Assign(answers[i]);
  r.Correct = '2';
  std::string bytes(QuestionRecord::Size, '\0');
  r.ToBytes(reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes;
}

TEST(QuestionTool, BadRecordsAreReportedByRecordNumber) {
  // Overwrites as many bytes as it is given, so the record keeps its size and the offsets after
  // the change still hold.
  auto with = [](std::size_t offset, std::string bytes) {
    std::string r = GoodRecord("Second");
    r.replace(offset, bytes.size(), bytes);
    return r;
  };
  struct Case {
    const char* name;
    std::string second;  // what follows one good record
    std::string messages;
  };
  const Case cases[] = {
      {"length over capacity", with(184, "\x2D"),
       "q.dat:2: answer 3 length byte 45 is over its capacity of 30\n"},
      {"question length over capacity", with(61, "\xFF"),
       "q.dat:2: question line 2 length byte 255 is over its capacity of 60\n"
       "q.dat:2: question line 2 starts with \"\\\", so the door hides it\n"},
      {"right answer not 1 to 4", with(246, "5"),
       "q.dat:2: correct answer byte 0x35 is not \"1\" to \"4\"\n"},
      {"right answer NUL", with(246, std::string(1, '\0')),
       "q.dat:2: correct answer byte 0x00 is not \"1\" to \"4\"\n"},
      {"empty answer", with(153, std::string(1, '\0')), "q.dat:2: answer 2 is empty\n"},
      {"mark followed by text", with(0, "\x03;ab"),
       "q.dat:2: question line 1 starts with \";\", so the door shows an empty line instead\n"},
      {"both lines hidden", with(0, "\x01\\"),
       "q.dat:2: question has no text: both question lines are hidden\n"},
      {"duplicate", GoodRecord("First"), "q.dat:2: duplicate question; first at q.dat:1\n"},
      {"trailing partial record", std::string(100, 'p'),
       "q.dat:2: trailing partial record of 100 bytes, which the door never reads\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The good record comes first, so every message must name record 2.
    dir.Put("q.dat", GoodRecord("First") + c.second);
    ToolRun check = Tool(dir, "check q.dat");
    EXPECT_EQ(check.code, 1);
    EXPECT_EQ(check.err, c.messages);
    ToolRun dump = Tool(dir, "dump -o q.txt q.dat");  // dump still writes, and says what is wrong
    EXPECT_EQ(dump.code, 1);
    EXPECT_EQ(dump.err, c.messages);
    // Unlike build, which leaves no output when it finds problems.
    EXPECT_TRUE(dir.Has("q.txt"));
  }

  TempDir dir;
  // A file of zero bytes has no partial record either, but it still counts as a problem.
  dir.Put("EMPTY.DAT", "");
  ToolRun empty = Tool(dir, "check EMPTY.DAT");
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(empty.err, "EMPTY.DAT: holds no question record\n");
}

TEST(QuestionTool, MoreQuestionsThanTheDoorCanCount) {
  TempDir dir;
  std::string records;
  // Runs from 0 to 32767 inclusive, which is 32,768 records, one more than the limit. The number
  // in each text keeps them from being duplicates.
  for (int i = 0; i <= 32767; ++i) records += GoodRecord("Question " + std::to_string(i));
  dir.Put("big.dat", records);
  ToolRun check = Tool(dir, "check big.dat");
  EXPECT_EQ(check.code, 1);
  EXPECT_EQ(check.err,
            "big.dat:32768: more than 32,767 questions; the door can use at most 32,767\n");
  // Takes off the last record, so that exactly 32,767 remain and the same check passes.
  records.resize(records.size() - QuestionRecord::Size);
  dir.Put("big.dat", records);
  EXPECT_EQ(Tool(dir, "check big.dat").code, 0);
}

TEST(QuestionTool, UsageAndHelp) {
  TempDir dir;
  dir.Put("a.txt", Block("Which colour?"));
  struct Case {
    std::string args;
    int code;
  };
  // Exit code 2 covers a missing or unknown command, an output missing or given twice, an unknown
  // option, a wrong number of files, and -o with check, which does not take it.
  const Case cases[] = {
      {"", 2},
      {"frobnicate", 2},
      {"build a.txt", 2},
      {"build -o", 2},
      {"build -o x.dat -o y.dat a.txt", 2},
      {"build --verbose -o x.dat a.txt", 2},
      {"dump", 2},
      {"dump a.dat b.dat", 2},
      {"check", 2},
      {"check -o x a.txt", 2},
      {"--help", 0},
      {"build --help", 0},
      {"dump --help", 0},
      {"check --help", 0},
      {"check a.txt", 0},
      {"--version", 0},
  };
  for (const Case& c : cases) {
    ToolRun run = Tool(dir, c.args);
    EXPECT_EQ(run.code, c.code) << c.args;
    // Only the refused commands must print the usage on the error output; help and version go to
    // the normal output, as the checks below read it.
    if (c.code == 2) {
      EXPECT_NE(run.err.find("usage:"), std::string::npos) << c.args;
    }
  }
  // A question file's problems are placed by record number; the help says so.
  EXPECT_NE(Tool(dir, "check --help").out.find("FILE:RECORD: message"), std::string::npos);
  EXPECT_NE(Tool(dir, "dump --help").out.find("counted from 1"), std::string::npos);
  EXPECT_EQ(Tool(dir, "--version").out,
            std::string("thkestrv-questions ") + common::ProjectVersion + "\n");
}

}  // namespace
