// The order of one visit. Nothing reaches the modem before the drop file
// has been read (ReadDropFile decides ModemActive and opens the port).

#include "visit/visit.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/number.h"
#include "common/screen_geometry.h"
#include "common/text_colors.h"
#include "game/top_ten_store.h"
#include "pc/host/host_calls.h"
#include "pc/machine.h"
#include "pc/screen/crt.h"
#include "visit/banner.h"
#include "visit/command_line.h"
#include "visit/door.h"

namespace door {

namespace {

constexpr int16_t FallbackTimeLimit = 10;
constexpr int16_t AnswersForTopTen = 20;
constexpr uint8_t TimeoutsInARow = 13;
constexpr int16_t MinutesLeftToWarn = 2;
constexpr int32_t MostQuestions = QuestionRecord::MostRecords;
constexpr int NormalEnd = 0;
constexpr int BadCommandLineCode = 1;
using color_code::Blue, color_code::Red;
using common::color::LightGrey, common::color::Black;

void RunExitCleanup(void* context) { ExitCleanup(*static_cast<Door*>(context)); }

// Must run before ScanCommandLine, which sets LocalMode and TopTenBase: run afterwards, it would
// wipe the switches. With ModemActive false, a halt early in start-up makes ExitCleanup leave the
// serial line alone.
void InitialiseState(Door& door) {
  pc::Crt& crt = door.machine.crt();
  VisitState& visit = door.visit;
  crt.HighVideo();
  door.console.ResetOutputAborted();
  visit.AnsiEnabled = false;
  crt.SetCheckBreak(false);
  visit.TopTenPathGiven = true;
  visit.ModemActive = false;
  visit.TimeoutCount = 0;
  visit.StartTime = door.console.ClockSeconds();
  visit.Caller.TimeLimit = 0;
  door.machine.dos().Randomize();
  visit.QuitRequested = false;
  visit.LocalMode = false;
  visit.TopTenBase.Clear();
}

// Needs the drop file's name from FindDropFile, and the base and extension from CompleteFileNames.
// Base C:\TH\TOP and .BBS give C:\TH\TOP.BBS; 83 characters hold the longest base, 79, and a
// four-character extension.
void BindFiles(Door& door) {
  VisitState& visit = door.visit;
  door.share.ShareAssign(door.dropFile, visit.DropFileName);
  CountedString<83> topTenName(visit.TopTenBase);
  topTenName.Append(visit.TopTenExt);
  door.share.ShareAssign(door.topTenFile, topTenName);
  door.share.ShareAssign(door.limitFile, "THKESTRV.LMT");
  const Text& questions = door.visit.Options.QuestionFile;
  door.questionFile.Assign(questions.Empty() ? std::string_view("THKESTRV.DAT") : questions.View());
}

// A file with no whole record ends the visit as a missing one would; one of
// more than 32,767 records is used up to there.
void OpenQuestionFile(Door& door) {
  pc::Dos& dos = door.machine.dos();
  const std::string_view name = door.questionFile.Name();
  // Set before Reset, because the open mode passed to it is asked from share at that moment. The
  // last line puts the mode back, so that later opens do not inherit this one.
  door.share.ShareSetMode(ShareReadDenyWrite);
  if (const uint16_t error = door.questionFile.Reset(door.share.FileOpenMode())) {
    door.share.ShareSetMode(ShareCompatible);
    door.host.Trouble(pc::FileTrouble::QuestionFileMissing, name, error);
    ReportMissingQuestionFile(door.visit, door.color, dos, door.host);
  }
  int32_t records = 0;
  uint16_t error = door.questionFile.FileSize(records);
  if (error != 0) EndOnQuestionFileError(door.questionFile, error, dos, door.host);
  if (records < 1) {
    door.host.Trouble(pc::FileTrouble::QuestionFileEmpty, name, 0);
    ReportMissingQuestionFile(door.visit, door.color, dos, door.host);
  }
  if (!door.host.QuestionFileInUse(name)) {
    door.share.ShareSetMode(ShareCompatible);
    ReportMissingQuestionFile(door.visit, door.color, dos, door.host);
  }
  // One less than the number of records: 1 gives 0 and 500 give 499. A file of 40,000 is first
  // capped at 32,767 and gives 32,766, so the result fits in 16 bits.
  door.visit.QuestionCount = common::Low16(std::min(records, MostQuestions) - 1);
  door.share.ShareSetMode(ShareCompatible);
}

void TellHostVisitStarted(Door& door) {
  const VisitState& visit = door.visit;
  pc::VisitFacts facts;
  facts.node = visit.NodeNumber;
  facts.caller = visit.Caller.UserName.View();
  // Port 0 stands for a visit without a modem. ModemActive is settled by ReadDropFile, so this
  // must run after it.
  facts.comPort = visit.ModemActive ? visit.Caller.ComPort : 0;
  facts.rate = visit.Caller.BaudRate;
  facts.dropFile = visit.DropFileName.View();
  door.host.VisitStarted(facts);
}

// How the game ended, for the host's record; a later sysop key or carrier
// loss says more.
void TellHostGameEnded(Door& door) {
  const VisitState& visit = door.visit;
  // The order decides when several hold: a quit counts before 13 timeouts, and used-up time is
  // what remains when neither applies.
  if (visit.QuitRequested) {
    door.host.VisitEnding(pc::VisitEnd::Quit);
  } else if (visit.TimeoutCount >= TimeoutsInARow) {
    door.host.VisitEnding(pc::VisitEnd::TimeOuts);
  } else {
    door.host.VisitEnding(pc::VisitEnd::TimeUsedUp);
  }
}

// Before the entry, as a caller may hang up during its review: the host
// keeps the game and writes it down after the program ends.
void TellHostGameFinished(Door& door) {
  const VisitState& visit = door.visit;
  pc::GameFacts game;
  game.node = visit.NodeNumber;
  game.player = visit.Caller.UserName.View();
  game.right = visit.RightCount;
  game.wrong = visit.WrongCount;
  // PlayVisit calls this only from 20 answers on, so the two counts are not both zero here.
  game.percent = ScorePercentage(visit.RightCount, visit.WrongCount);
  door.host.GameFinished(game);
}

}  // namespace

void StartUp(Door& door) {
  pc::Dos& dos = door.machine.dos();
  door.com.ComInitialize();
  door.previousExitProc = dos.GetExitProc();
  // Installed before the checks below, so a bad command line or a missing question file also
  // passes through ExitCleanup, which puts the saved procedure back.
  dos.SetExitProc({RunExitCleanup, &door});
  InitialiseState(door);
  std::vector<std::string> notes;
  // The notes are reported only when the line is usable; on a fault, Halt ends the program with
  // code 1 first.
  if (std::string fault = ScanCommandLine(door.visit, dos, &notes); !fault.empty()) {
    door.machine.host().ReportToSysop(fault);
    dos.Halt(BadCommandLineCode);
  }
  for (const std::string& note : notes) door.machine.host().ReportToSysop(note);
  if (door.visit.Options.Charset) door.machine.host().SetCallerCharset(*door.visit.Options.Charset);
  door.drop.FindDropFile();
  CompleteFileNames(door.visit);
  BindFiles(door);
  // Comes before ReadDropFile, so a missing question file ends the visit before the port is
  // opened.
  OpenQuestionFile(door);
  door.drop.ReadDropFile();
  door.limits.ReadTimeLimits();
  // A limit still at 0 here means none was set, so the caller gets 10.
  if (door.visit.Caller.TimeLimit == 0) door.visit.Caller.TimeLimit = FallbackTimeLimit;
  door.visit.RightCount = 0;
  door.visit.WrongCount = 0;
  TellHostVisitStarted(door);
}

void PlayVisit(Door& door) {
  door.status.DrawStatusLine();
  ShowTitleBanner(door.color, door.visit.BbsName);
  door.topTen.ShowTopTen(false, true);
  door.game.QuestionLoop();
  TellHostGameEnded(door);
  // Right and wrong answers count alike: 5 right and 15 wrong reach the 20 needed for the top ten.
  const int16_t answers = common::Low16(door.visit.RightCount + door.visit.WrongCount);
  if (answers >= AnswersForTopTen && door.console.StillOnline()) {
    TellHostGameFinished(door);
    door.topTen.EnterTopTen();
  }
  if (door.console.StillOnline()) ShowTitleBanner(door.color, door.visit.BbsName);
}

// Each check asks StillOnline again, so a carrier lost here ends the
// program before the next message.
void SayFarewell(Door& door) {
  if (door.visit.TimeoutCount >= TimeoutsInARow && door.console.StillOnline()) {
    door.color.ColorWriteLn("Try again when you have time to play the game!", Red, true);
  }
  if (door.limits.MinutesRemaining() <= MinutesLeftToWarn && door.console.StillOnline()) {
    door.color.ColorWriteLn("You have used all your allotted time!", Red, true);
  }
  if (door.console.StillOnline()) {
    door.color.ColorWriteLn("Thank you for playing Kestrane's Trivia!", Blue, false);
    if (!door.visit.LocalMode) {
      Text line("Returning to ");
      line.Append(door.visit.BbsName);
      line.Append(".  Please stand by...");
      door.color.ColorWriteLn(line, Blue, true);
    }
  }
}

void CloseVisit(Door& door) {
  door.console.DoorNewLine();
  door.questionFile.Close();
  door.machine.crt().NormVideo();
  // Halt unwinds to RunDoor and does not return, which the [[noreturn]] in the header relies on.
  // ExitCleanup runs on the way and closes the question file a second time.
  door.machine.dos().Halt(NormalEnd);
}

// Runs once on every way out; closing what is not open is harmless.
void ExitCleanup(Door& door) {
  pc::Crt& crt = door.machine.crt();
  door.dropFile.Close();
  door.questionFile.Close();
  door.topTenFile.Close();
  door.limitFile.Close();
  // The window is narrowed to the status row so that ClrScr clears that row alone; then the full
  // window comes back and the cursor goes to the row above.
  crt.Window(1, common::StatusRow, common::ScreenColumns, common::StatusRow);
  crt.ClrScr();
  crt.Window(1, 1, common::ScreenColumns, common::ScreenRows);
  crt.GotoXY(1, common::StatusRow - 1);
  crt.TextColor(LightGrey);
  crt.TextBackground(Black);
  // Still false if the visit ended before the port was opened. Both directions are flushed before
  // the close.
  if (door.visit.ModemActive) {
    door.com.ComFlushOutput();
    door.com.ComFlushInput();
    door.com.ComClose(true);
  }
  pc::VisitScore score;
  score.right = door.visit.RightCount;
  score.wrong = door.visit.WrongCount;
  score.topTenPlace = door.topTen.Place();
  score.minutesUsed = door.limits.MinutesPlayed();
  door.host.VisitEnded(score);
  // Puts back what StartUp saved, so the procedure installed earlier is in place again once this
  // one is done.
  door.machine.dos().SetExitProc(door.previousExitProc);
}

}  // namespace door
