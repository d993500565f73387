#pragma once
// What the machine offers the door beyond DOS and the PC's hardware, in the
// spirit of a BIOS extension: the few host facts a door of today needs and
// a DOS program could not reach. The door calls these; the machine decides
// how they map onto the host. The door hands over plain facts; what only
// the host knows (the time with its zone, host paths and errors, signals,
// the exit code) the machine adds itself.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/cp437.h"

namespace pc {

// How a visit ended.
enum class VisitEnd : uint8_t {
  Unknown,
  // The game's own ends.
  Quit,
  TimeUsedUp,
  TimeOuts,
  // What the door decided while it waited.
  SysopReturn,
  SysopHangUp,
  Inactivity,
  // Start-up refusals.
  NoQuestions,
  NoDropFile,
  PortRefused,
  // What the machine sees for itself.
  CarrierLost,
  Signal,
  Break,
  Error,
};
std::string_view VisitEndName(VisitEnd end);

struct VisitFacts {
  uint16_t node = 0;          // 0 when the host gave none
  std::string_view caller;    // as the drop file has it (code page 437)
  uint8_t comPort = 0;        // 0 for a local visit
  int32_t rate = 0;           // the caller's line rate
  std::string_view dropFile;  // the DOS name of the drop file looked for
};

// A game of enough answers for the top ten, as the door counted it.
struct GameFacts {
  uint16_t node = 0;        // 0 when the host gave none
  std::string_view player;  // as the drop file has it (code page 437)
  int16_t right = 0;
  int16_t wrong = 0;
  uint8_t percent = 0;  // as the top ten computes it
};

struct VisitScore {
  int16_t right = 0;
  int16_t wrong = 0;
  uint8_t topTenPlace = 0;  // 1..10, 0 when not entered
  int16_t minutesUsed = 0;
};

enum class FileTrouble : uint8_t {
  QuestionFileMissing,     // could not be opened
  QuestionFileEmpty,       // holds no whole record
  QuestionFileUnreadable,  // a seek or read failed during the visit
  ScoreNotSaved,           // the top-ten table could not be written
  ColourNotWritten,        // the table was, its colour bulletin could not be
  TopTenBusy,              // another node held the table's lock too long
  TopTenUnwritable,        // at the start: no score of this visit could be saved
  DropFileMissing,         // none was found, or the one found cannot be opened
  // There, but not to be read (not a regular file, no descriptor left,
  // no permission): each is then used as if it were missing.
  TimeLimitsUnreadable,
  TopTenUnreadable,
};

// What a monitor shows of the visit (thkestrv-monitor --list).
struct VisitSummary {
  uint16_t node = 0;
  std::string caller;     // made safe: no control characters
  std::string line;       // "local", or the line behind the port
  int64_t startedAt = 0;  // seconds since the epoch
};

class VisitObserver {
 public:
  virtual ~VisitObserver() = default;
  virtual void VisitChanged(const VisitSummary& summary) = 0;
};

class HostCalls {
 public:
  virtual ~HostCalls() = default;

  // One line for the sysop on standard error (never on the caller's line):
  // why a visit is refused or runs other than the sysop may expect.
  virtual void ReportToSysop(std::string_view line) = 0;

  // The host passed the caller's connection as descriptor handle (the
  // DOOR32.SYS socket handle): it becomes the line behind COM port, with
  // telnet, left open for the host at the end. A port whose line the sysop
  // set keeps that line. Called before the port is opened. false with one
  // line in why.
  virtual bool HandOverSocket(int port, int32_t handle, std::string& why) = 0;

  // The port is about to be opened: its line must be there. A default
  // device that was left for first use is opened now, so that a missing
  // one stops the visit instead of playing it to nobody. false with one
  // line in why.
  virtual bool PreparePortLine(int port, std::string& why) = 0;

  // ---- the visit's record: the visit log, the monitor, diagnostics
  virtual void VisitStarted(const VisitFacts& facts) = 0;
  // Why the visit is ending. A reason the door decided (a sysop key,
  // inactivity, a refusal) stands against any later one; the game's own
  // end gives way to those.
  virtual void VisitEnding(VisitEnd reason) = 0;
  // A game that may enter the top ten is over: the machine keeps it for the
  // league (THKESTRV_LEAGUE_SPOOL) and writes it down once the program has
  // ended, after the top ten and outside the visit's timing, however the
  // visit ends from here on. It adds what only the host knows: a game id
  // and the UTC times of the visit's start and the game's end.
  virtual void GameFinished(const GameFacts& game) = 0;
  // From the exit procedure, on every way out.
  virtual void VisitEnded(const VisitScore& score) = 0;
  // One of the door's files went wrong: the sysop is told what to fix.
  virtual void Trouble(FileTrouble trouble, std::string_view dosName, uint16_t dosError) = 0;
  // The question file the visit plays from, open and readable: the machine
  // checks its records and says what is wrong with them. false when not
  // one record passes (a question source given for the built file): the
  // sysop has been told, and the visit is not to be played from it.
  virtual bool QuestionFileInUse(std::string_view dosName) = 0;

  // The character set of the caller's terminal, as the host knows it: the
  // caller's line serves it in that set from now on, whatever its setting
  // said. Auto asks a telnet client and keeps code page 437 unless the
  // client agrees to UTF-8.
  virtual void SetCallerCharset(common::Charset charset) = 0;
};

}  // namespace pc
