/*
 * Checks how the record of a caller's visit settles why the visit ended, how it cleans text from
 * outside, and what it tells the sysop about file trouble. Reasons noted during a visit are ranked
 * as they come in, and a separate step weighs a noted reason against the exit code, signal and
 * break key. The diagnostics tests share a fixture whose DOS layer and visit record both work in
 * one temporary directory. Where a text explains a failed open or create, the test makes that call
 * fail first, then asks for the text. The last test reads its messages back from a visit log file.
 */
#include "pc/host/visit_record.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/question_record.h"
#include "files/temp_dir.h"
#include "pc/dos/dos.h"
#include "pc/host/visit_log.h"

namespace pc {
namespace {

// The rows fix an order of precedence. The break key beats a noted Quit even with code 255, and a
// nonzero code fills in only where nothing was noted: Unknown with 5 becomes Error, while
// NoQuestions with 1 stays NoQuestions.
TEST(VisitRecord, TheEndOfAVisitIsTheDoorsWordOrWhatTheMachineSaw) {
  struct Case {
    VisitEnd noted;
    int code, signal;
    bool breakKey;
    VisitEnd end;
  };
  const Case cases[] = {
      {VisitEnd::Quit, 0, 0, false, VisitEnd::Quit},
      // The door ends with 0 unasked only on a lost carrier.
      {VisitEnd::Unknown, 0, 0, false, VisitEnd::CarrierLost},
      // A termination signal says more than the game's own end, not more than a sysop key.
      {VisitEnd::Unknown, 0, SIGTERM, false, VisitEnd::Signal},
      {VisitEnd::TimeOuts, 0, SIGHUP, false, VisitEnd::Signal},
      {VisitEnd::SysopHangUp, 0, SIGTERM, false, VisitEnd::SysopHangUp},
      {VisitEnd::Quit, 255, 0, true, VisitEnd::Break},
      {VisitEnd::Unknown, 5, 0, false, VisitEnd::Error},
      {VisitEnd::NoQuestions, 1, 0, false, VisitEnd::NoQuestions},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << VisitEndName(c.noted) << " " << c.code);
    EXPECT_EQ(VisitRecord::FinalReason(c.noted, c.code, c.signal, c.breakKey), c.end);
  }
}

// Neither the first nor the last reason noted simply wins. SysopReturn replaces an earlier Quit,
// yet Inactivity survives a later Quit, and a sysop's hang-up is not replaced by Inactivity.
TEST(VisitRecord, TheDoorsDecisionOutranksTheGamesEnd) {
  VirtualClock clock;
  Dos dos(clock, nullptr, {});
  struct Case {
    std::vector<VisitEnd> noted;
    VisitEnd reason;
  };
  const Case cases[] = {
      {{VisitEnd::Quit, VisitEnd::SysopReturn}, VisitEnd::SysopReturn},
      {{VisitEnd::SysopHangUp, VisitEnd::Inactivity}, VisitEnd::SysopHangUp},
      {{VisitEnd::Inactivity, VisitEnd::Quit}, VisitEnd::Inactivity},
      {{VisitEnd::TimeOuts, VisitEnd::Quit}, VisitEnd::TimeOuts},
  };
  for (const Case& c : cases) {
    // A new record for each row, since the reasons noted add up inside it; the Dos behind it can
    // be shared.
    VisitRecord host(dos, {});
    for (VisitEnd e : c.noted) host.VisitEnding(e);
    EXPECT_EQ(host.Reason(), c.reason);
  }
}

TEST(VisitRecord, OutsideTextIsMadeSafe) {
  // Control bytes become one '?' each, here ESC and BEL, while the printable "[2J" between them
  // stays and is harmless text without its ESC.
  EXPECT_EQ(SafeCallerName("Jane\x1b[2J\x07"), "Jane?[2J?");
  EXPECT_EQ(SafeCallerName("J\x81rgen"), "J\xC3\xBCrgen");  // code page 437 ü
  EXPECT_EQ(QuotedForLog("plain"), "plain");
  // An empty value must still show as a pair of quotes, or the field would vanish from the log
  // line.
  EXPECT_EQ(QuotedForLog(""), "\"\"");
  EXPECT_EQ(QuotedForLog("two words"), "\"two words\"");
  // Quotes and backslashes gain a backslash, so the closing quote stays unambiguous; the newline
  // becomes '?', which keeps the entry on one line.
  EXPECT_EQ(QuotedForLog("a=\"b\"\\\n"), "\"a=\\\"b\\\"\\\\?\"");
}

// What each diagnostic names: the host path, the directory, the host error,
// the setting that is missing.
class Diagnostics : public ::testing::Test {
 protected:
  // The DOS current directory and the node directory are the same place, so a bare DOS name and
  // the directory named in a message agree.
  Diagnostics() {
    Dos::Settings settings;
    settings.currentDirectory = dir.path();
    dos = std::make_unique<Dos>(clock, nullptr, settings);
    VisitRecord::Settings host;
    host.nodeDirectory = dir.path();
    calls = std::make_unique<VisitRecord>(*dos, host);
  }
  std::string Said(FileTrouble trouble, std::string_view name, uint16_t error) {
    return calls->Describe(trouble, name, error);
  }

  testing_files::TempDir dir;
  VirtualClock clock;
  // Declared before calls, which is built on it, so that calls is destroyed first.
  std::unique_ptr<Dos> dos;
  std::unique_ptr<VisitRecord> calls;
};

TEST_F(Diagnostics, AMissingQuestionFileNamesThePathAndTheDirectory) {
  int16_t h;
  const uint16_t error = dos->Open("THKESTRV.DAT", OpenMode::Read, h);
  const std::string said = Said(FileTrouble::QuestionFileMissing, "THKESTRV.DAT", error);
  EXPECT_NE(said.find("question file not found: no " + dir / "THKESTRV.DAT"), std::string::npos)
      << said;
  EXPECT_NE(said.find("looked in " + dir.path()), std::string::npos) << said;
}

TEST_F(Diagnostics, AQuestionFileThatCannotBeOpenedSaysWhy) {
  dir.Put("THKESTRV.DAT/x", "");  // a directory where the file should be
  int16_t h;
  const uint16_t error = dos->Open("THKESTRV.DAT", OpenMode::Read, h);
  const std::string said = Said(FileTrouble::QuestionFileMissing, "THKESTRV.DAT", error);
  EXPECT_NE(said.find("cannot be opened: DOS error 5 (access denied) on " + dir / "THKESTRV.DAT"),
            std::string::npos)
      << said;
}

TEST_F(Diagnostics, AnEmptyQuestionFileSaysItHoldsNoQuestion) {
  // 100 bytes are less than one record of 247, so the file exists but holds no whole record. No
  // DOS call failed, hence the error 0 passed below.
  dir.Put("THKESTRV.DAT", std::string(100, 'x'));
  const std::string said = Said(FileTrouble::QuestionFileEmpty, "THKESTRV.DAT", 0);
  EXPECT_NE(said.find("holds no question: it has 100 bytes and a question record takes 247"),
            std::string::npos)
      << said;
}

TEST_F(Diagnostics, AScoreNotSavedGivesTheHostErrorOrTheMissingDrive) {
  dir.Put("plain", "");
  int16_t h;
  dos->Create("plain\\THKESTRV.$$T", h);  // a file where a directory should be
  // The error passed is 0 and the name is not the one created, so "DOS error 3" can only come from
  // what the failed Create left in dos.
  std::string said = Said(FileTrouble::ScoreNotSaved, "THKESTRV.TOP", 0);
  EXPECT_NE(said.find("DOS error 3 (path not found)"), std::string::npos) << said;

  // The settings map no drive C, so this failure is about the drive and the text must name the
  // variable that would map it.
  dos->Create("C:\\BBS\\TOP.$$T", h);
  said = Said(FileTrouble::ScoreNotSaved, "C:\\BBS\\TOP.BBS", 0);
  EXPECT_NE(said.find("drive C: is not mapped; set THKESTRV_DRIVE_C"), std::string::npos) << said;
}

// None found names the directory and the two ways on; one found or named
// that cannot be opened says why.
TEST_F(Diagnostics, AMissingDropFileNamesTheDirectoryOrWhyItCannotBeOpened) {
  int16_t h;
  uint16_t error = dos->Open("THDOORS.DAT", OpenMode::Read, h);
  std::string said = Said(FileTrouble::DropFileMissing, "THDOORS.DAT", error);
  // Position 0 pins the opening words; the later checks accept their text anywhere in the message.
  EXPECT_EQ(said.find("no drop file in " + dir.path() + ": "), 0u) << said;
  EXPECT_NE(said.find("DOOR32.SYS"), std::string::npos) << said;
  EXPECT_NE(said.find("--dropfile, or give /L"), std::string::npos) << said;

  // None found in a --dropfile directory names that directory.
  dir.Put("sub/x", "");
  error = dos->Open("sub/THDOORS.DAT", OpenMode::Read, h);
  said = Said(FileTrouble::DropFileMissing, "sub/THDOORS.DAT", error);
  EXPECT_EQ(said.find("no drop file in " + dir / "sub" + ": "), 0u) << said;

  // This file is missing just as THDOORS.DAT was, so it is the name that picks the wording:
  // THDOORS.DAT stands for a search that found nothing, another name for a file that was chosen.
  error = dos->Open("door.sys", OpenMode::Read, h);  // named by --dropfile
  said = Said(FileTrouble::DropFileMissing, "door.sys", error);
  EXPECT_EQ(
      said.find("drop file cannot be opened: DOS error 2 (file not found) on " + dir / "door.sys"),
      0u)
      << said;

  dir.Put("DOOR32.SYS/x", "");  // a directory found by the name
  error = dos->Open("DOOR32.SYS", OpenMode::Read, h);
  said = Said(FileTrouble::DropFileMissing, "DOOR32.SYS", error);
  EXPECT_EQ(said, "drop file cannot be opened: DOS error 5 (access denied) on " +
                      dir / "DOOR32.SYS" + ": not a regular file")
      << said;
}

// Bad records are counted once the file is in use, and the sysop gets the
// command that shows them.
TEST_F(Diagnostics, BadQuestionRecordsAreCountedWithTheCommandToSeeThem) {
  // Builds one record with 1 in the first byte of each field. The third field's byte is then
  // overwritten, so that assignment must follow the loop.
  auto record = [](char correct, uint8_t answerLength) {
    std::string bytes(common::QuestionRecord::Size, '\0');
    bytes[0] = 1;
    bytes[1] = 'Q';
    for (const auto& field : common::QuestionFields) bytes[field.offset] = 1;
    bytes[common::QuestionFields[2].offset] = static_cast<char>(answerLength);
    bytes[common::QuestionRecord::CorrectOffset] = correct;
    return bytes;
  };
  // Records 1 and 3 are good. Record 2 fails by its '7' and record 4 by its zero length, which
  // gives "2 of 4" and "the first is record 2". Two good records are enough for the file to be
  // used.
  dir.Put("THKESTRV.DAT", record('1', 1) + record('7', 1) + record('2', 1) + record('2', 0));
  VisitLog log(VisitLog::Kind::File, dir / "visits.log", clock, -1);
  calls->SetLog(&log);
  EXPECT_TRUE(calls->QuestionFileInUse("THKESTRV.DAT"));
  // Not one good record: no question file, and the sysop learns how to make one.
  dir.Put("SOURCE.TXT", "# questions\nQ: What is it?\n1: This\n2: That\n" + std::string(500, ' '));
  // The source text is 43 bytes plus 500 spaces, 543 in all: two whole records of 247 and 49 bytes
  // over, hence "its 2 records" in the message.
  EXPECT_FALSE(calls->QuestionFileInUse("SOURCE.TXT"));
  // The log is stopped before its file is read, because both lines have to be in it by then.
  log.Stop(5000);
  std::ifstream in(dir / "visits.log");
  std::string line;
  std::getline(in, line);
  EXPECT_NE(line.find("2 of 4 records fail the question checks (the first is record 2); see them "
                      "with: thkestrv-questions check " +
                      dir / "THKESTRV.DAT"),
            std::string::npos)
      << line;
  // The second line belongs to the second file, as the log keeps the order of the two calls.
  std::getline(in, line);
  EXPECT_NE(line.find(" problem: question file " + dir / "SOURCE.TXT" +
                      ": not one of its 2 records passes the question checks, so it holds no "
                      "question (is it a question source? build the door's file from it with: "
                      "thkestrv-questions build -o THKESTRV.DAT " +
                      dir / "SOURCE.TXT" + ")"),
            std::string::npos)
      << line;
}

}  // namespace
}  // namespace pc
