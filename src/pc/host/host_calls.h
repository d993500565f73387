#pragma once
// The machine's services to the door beyond a PC and DOS, in the spirit of a
// BIOS extension: the door says when a visit starts and ends, why it ends,
// and which of its files went wrong; the machine writes the visit log, tells
// the monitor and puts diagnostics on standard error. The door hands over
// plain facts; what only the host knows (the time with its zone, host paths
// and errors, signals, the exit code) the machine adds itself.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

class Dos;
class VisitLog;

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
  TopTenBusy,              // another node held the table's lock too long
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
  struct Settings {
    std::string nodeDirectory;         // absolute
    std::array<std::string, 4> lines;  // what stands behind COM1..COM4, as set
    std::array<bool, 26> drivesSet{};  // THKESTRV_DRIVE_A..Z given
  };

  HostCalls(Dos& dos, Settings settings);

  void SetLog(VisitLog* log) { log_ = log; }
  void SetObserver(VisitObserver* observer) { observer_ = observer; }

  // ---- the door's calls
  void VisitStarted(const VisitFacts& facts);
  // Why the visit is ending. A reason the door decided (a sysop key,
  // inactivity, a refusal) stands against any later one; the game's own end
  // gives way to those.
  void VisitEnding(VisitEnd reason);
  // From the exit procedure, on every way out.
  void VisitEnded(const VisitScore& score);
  void Trouble(FileTrouble trouble, std::string_view dosName, uint16_t dosError);
  // The question file the visit plays from, open and readable: the machine
  // checks its records and says what is wrong with them.
  void QuestionFileInUse(std::string_view dosName);

  // ---- the machine's
  // The program ends with code; signal is the termination signal that
  // ended it, 0 for none. Writes the log's end line once.
  void ProgramEnded(int code, int signal, bool breakKey);

  // For tests and the monitor.
  VisitEnd Reason() const { return reason_; }
  bool Started() const { return started_; }
  const VisitSummary& Summary() const { return summary_; }
  const VisitScore& Score() const { return score_; }
  // The end as ProgramEnded gives it.
  static VisitEnd FinalReason(VisitEnd noted, int code, int signal, bool breakKey);
  // A diagnostic's text, as standard error and the log get it.
  std::string Describe(FileTrouble trouble, std::string_view dosName, uint16_t dosError);

 private:
  void Tell(const std::string& text);
  std::string HostFileName(std::string_view dosName);
  std::string FailureText(std::string_view dosName, uint16_t dosError);
  std::string Head();

  Dos& dos_;
  Settings settings_;
  VisitLog* log_ = nullptr;
  VisitObserver* observer_ = nullptr;
  bool started_ = false, ended_ = false, programEnded_ = false;
  VisitEnd reason_ = VisitEnd::Unknown;
  VisitSummary summary_;
  std::string dropFile_;  // host path, or empty for none
  VisitScore score_;
  uint16_t errorNumber_ = 0;
  std::string errorText_;  // the host error behind an error end
};

// A caller's name as the host shows it: control characters as ?, the code
// page 437 characters above 127 in UTF-8.
std::string SafeCallerName(std::string_view name);
// Outside text in a sentence: control characters as ?.
std::string Shown(std::string_view text);
// A value of a log line as it is, or in quotes when it holds a space, a
// quote, a backslash, "=" or nothing: control characters as ?, " and \ escaped.
std::string QuotedForLog(std::string_view text);

}  // namespace pc
