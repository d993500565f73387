/*
 * Follows one visit and puts it into words for the sysop: a start line, an end line with score and
 * reason, and diagnostics that name the host file and the cause behind a DOS error. VisitStarted,
 * VisitEnding, VisitEnded and Trouble gather facts while the door runs; ProgramEnded weighs them
 * against the exit code and signal and writes the end line once. The text goes out through the
 * VisitLog given to SetLog, and without one it is dropped. A question file is scanned twice, up to
 * its first good record to decide whether it can be used, then in full to count the bad ones.
 */
#include "pc/host/visit_record.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/counted_string.h"
#include "common/cp437.h"
#include "common/printable.h"
#include "common/question_checks.h"
#include "host/system_calls.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_errors.h"
#include "pc/host/signals.h"
#include "pc/host/visit_log.h"

namespace pc {

namespace {

// These reasons are weaker than the others: VisitEnding and FinalReason let a cause from outside
// the game take their place.
bool IsGameEnd(VisitEnd end) {
  return end == VisitEnd::Quit || end == VisitEnd::TimeUsedUp || end == VisitEnd::TimeOuts;
}

// A number not listed gets the general words; FailureText prints the number beside them, so it is
// not lost.
const char* DosErrorMeaning(uint16_t error) {
  switch (error) {
    case DosError::FileNotFound:
      return "file not found";
    case DosError::PathNotFound:
      return "path not found";
    case DosError::TooManyOpenFiles:
      return "too many open files";
    case DosError::AccessDenied:
      return "access denied";
    case DosError::InvalidHandle:
      return "invalid handle";
    case DosError::SharingViolation:
      return "sharing violation: another program holds the file";
    case DosError::LockViolation:
      return "lock violation: another program holds the region";
    case DosError::DiskFull:
      return "disk full";
    case DosError::DriveNotReady:
      return "drive not ready";
    case DosError::HardwareFailure:
      return "the device failed";
    default:
      return "DOS error";
  }
}

// Falls back to the number, so a signal without a known name still shows in the end line.
std::string NameOfSignal(int signal) {
  const char* name = SignalName(signal);
  return name != nullptr ? std::string(name) : std::to_string(signal);
}

// A path for a shell command line: quoted unless it holds only the plainest characters.
std::string ShellWord(std::string_view text) {
  // Empty text counts as not plain, so it becomes '' and stays an argument instead of vanishing
  // from the command line.
  bool plain = !text.empty();
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::strchr("/._-+:,=@", c) != nullptr;
    // strchr also finds the zero that ends its list, so a zero byte would pass as plain without
    // the second test.
    if (!ok || c == '\0') plain = false;
  }
  if (plain) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single-quoted shell word has no escapes, so the quote is closed, an escaped one added
      // and the quoting opened again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(common::Printable(c));
    }
  }
  return out + "'";
}

// The colon separates too, so C:THDOORS.DAT gives THDOORS.DAT just as C:\DOOR\THDOORS.DAT does.
std::string_view BaseName(std::string_view dosName) {
  const std::size_t cut = dosName.find_last_of("\\/:");
  return cut == std::string_view::npos ? dosName : dosName.substr(cut + 1);
}

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (common::UpperCase(a[i]) != common::UpperCase(b[i])) return false;
  return true;
}

}  // namespace

// These words fill the ended= field of the end line. The switch has no default, so a compiler can
// warn about a reason added without a word; the last return covers a value outside the enum.
std::string_view VisitEndName(VisitEnd end) {
  switch (end) {
    case VisitEnd::Unknown:
      return "unknown";
    case VisitEnd::Quit:
      return "quit";
    case VisitEnd::TimeUsedUp:
      return "time-used-up";
    case VisitEnd::TimeOuts:
      return "time-outs";
    case VisitEnd::SysopReturn:
      return "sysop-return";
    case VisitEnd::SysopHangUp:
      return "sysop-hang-up";
    case VisitEnd::Inactivity:
      return "inactivity";
    case VisitEnd::NoQuestions:
      return "no-questions";
    case VisitEnd::NoDropFile:
      return "no-drop-file";
    case VisitEnd::PortRefused:
      return "port-refused";
    case VisitEnd::CarrierLost:
      return "carrier-lost";
    case VisitEnd::Signal:
      return "signal";
    case VisitEnd::Break:
      return "break";
    case VisitEnd::Error:
      return "error";
  }
  return "unknown";
}

// A caller's name is read as code page 437 and comes out as UTF-8, so it can grow: byte 0x81, a u
// with umlaut, becomes the two bytes C3 BC.
std::string SafeCallerName(std::string_view name) {
  std::string out;
  for (char c : name) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      out.push_back(common::Printable(c));
    } else {
      char utf8[4];
      out.append(utf8, common::EncodeUtf8(common::Cp437ToUnicode(b), utf8));
    }
  }
  return out;
}

// Goes byte by byte and keeps the length, without the code page step of SafeCallerName.
std::string Shown(std::string_view text) {
  std::string out;
  for (char c : text) out.push_back(common::Printable(c));
  return out;
}

// Quotes a value that would blur the line's key=value fields. GUEST stays as it is, GUEST ONE
// becomes "GUEST ONE", A"B becomes "A\"B", and an empty value becomes "" so that the field still
// has one.
std::string QuotedForLog(std::string_view text) {
  bool plain = !text.empty();
  for (char c : text) {
    if (c == ' ' || c == '"' || c == '\\' || c == '=' ||
        common::IsControlOrNul(static_cast<uint8_t>(c)))
      plain = false;
  }
  if (plain) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(common::Printable(c));
  }
  return out + "\"";
}

// The line and time set here stand until VisitStarted replaces them, so a program that ends before
// any caller is known still has a start time.
VisitRecord::VisitRecord(Dos& dos, Settings settings) : dos_(dos), settings_(std::move(settings)) {
  summary_.line = "local";
  summary_.startedAt = static_cast<int64_t>(time(nullptr));
}

// The log takes the head only once it is armed, so ArmLastLine has to come before this call. A
// null log turns the lines off.
void VisitRecord::SetLog(VisitLog* log) {
  log_ = log;
  if (log_) log_->SetEndHead(EndHead(), summary_.startedAt);
}

// A node number only when the host gave one; the directory always.
std::string VisitRecord::Head() {
  std::string head;
  // Node 2 in /bbs/node2 gives "node=2 dir=/bbs/node2"; with node 0 the line begins at dir=.
  if (summary_.node != 0) head = "node=" + std::to_string(summary_.node) + " ";
  return head + "dir=" + QuotedForLog(settings_.nodeDirectory);
}

// The end line up to its score: the same for an orderly end and a signal's.
std::string VisitRecord::EndHead() {
  std::string line = Head() + " end";
  // Before VisitStarted no caller is known, and the field is left out rather than shown empty.
  if (started_) line += " caller=" + QuotedForLog(summary_.caller);
  return line;
}

void VisitRecord::VisitStarted(const VisitFacts& facts) {
  started_ = true;
  summary_.node = facts.node;
  summary_.caller = SafeCallerName(facts.caller);
  // Ports count from 1 and the lines from 0, so port 3 reads lines[2]. Port 0, or one above 4,
  // becomes local.
  if (facts.comPort >= 1 && facts.comPort <= 4) {
    summary_.line = settings_.lines[facts.comPort - 1];
  } else {
    summary_.line = "local";
  }
  summary_.startedAt = static_cast<int64_t>(time(nullptr));
  dropFile_.clear();
  // dropFile_ is set only for a file that exists; otherwise it stays empty and the start line says
  // drop=none.
  if (!facts.dropFile.empty() && dos_.Exists(facts.dropFile))
    dropFile_ = HostFileName(facts.dropFile);
  if (observer_) observer_->VisitChanged(summary_);
  if (!log_) return;
  // The head given in SetLog was made before the node and the caller were known. It is renewed so
  // that a signal from here on writes the same start as ProgramEnded would.
  log_->SetEndHead(EndHead(), summary_.startedAt);
  std::string line = Head() + " start caller=" + QuotedForLog(summary_.caller);
  line += " line=" + QuotedForLog(summary_.line);
  if (facts.comPort != 0) line += " rate=" + std::to_string(facts.rate);
  line += " drop=" + (dropFile_.empty() ? std::string("none") : QuotedForLog(dropFile_));
  log_->Log(line);
}

// The first reason stands, except that an outside cause replaces a game end. Quit followed by
// CarrierLost becomes CarrierLost, while CarrierLost followed by Quit stays.
void VisitRecord::VisitEnding(VisitEnd reason) {
  if (reason_ == VisitEnd::Unknown || (IsGameEnd(reason_) && !IsGameEnd(reason))) reason_ = reason;
}

// Just keeps the score. The end line waits for ProgramEnded, since the exit code and signal are
// not known yet.
void VisitRecord::VisitEnded(const VisitScore& score) {
  ended_ = true;
  score_ = score;
}

// The order of the tests is the order of precedence. A noted outside cause wins even over a
// signal; a signal or a break with exit code 255 wins over a game end. So Quit with a signal gives
// Signal, and Quit with code 0 gives Quit. With nothing noted and no signal or break, code 0 gives
// CarrierLost and code 3 gives Error.
VisitEnd VisitRecord::FinalReason(VisitEnd noted, int code, int signal, bool breakKey) {
  if (noted != VisitEnd::Unknown && !IsGameEnd(noted)) return noted;
  if (signal != 0) return VisitEnd::Signal;
  if (breakKey && code == 255) return VisitEnd::Break;
  if (noted != VisitEnd::Unknown) return noted;
  // The door ends with 0 unasked only when its carrier check finds the line gone.
  if (code == 0) return VisitEnd::CarrierLost;
  return VisitEnd::Error;
}

// The first call counts and later ones do nothing, even when the first found no log. The line goes
// out through LogEnd and not Log, so that it and a signal's end line do not both appear.
void VisitRecord::ProgramEnded(int code, int signal, bool breakKey) {
  if (programEnded_) return;
  programEnded_ = true;
  const VisitEnd end = FinalReason(reason_, code, signal, breakKey);
  if (!log_) return;
  std::string line = EndHead();
  line += " right=" + std::to_string(score_.right) + " wrong=" + std::to_string(score_.wrong);
  if (score_.topTenPlace != 0) line += " top-ten=" + std::to_string(score_.topTenPlace);
  line += " minutes=" + std::to_string(score_.minutesUsed);
  line += " ended=" + std::string(VisitEndName(end));
  // The field follows the final reason and not the argument: a visit noted as SysopReturn does not
  // mention a signal that came after it.
  if (end == VisitEnd::Signal) line += " signal=" + NameOfSignal(signal);
  line += " exit=" + std::to_string(code);
  if (end == VisitEnd::Error && !errorText_.empty()) line += " error=" + QuotedForLog(errorText_);
  log_->LogEnd(line);
}

// ---- diagnostics

std::string VisitRecord::HostFileName(std::string_view dosName) {
  // Without a host path the DOS name is given back, so a message still has a name to show.
  std::string path = dos_.HostPath(dosName);
  return path.empty() ? std::string(dosName) : path;
}

// What stood behind a DOS error on a name: the host path and errno of the
// call that failed, or why the name led nowhere.
std::string VisitRecord::FailureText(std::string_view dosName, uint16_t dosError) {
  const DosFailure& failure = dos_.LastFailure();
  // The recorded failure may belong to another call, so it is used when its number agrees with the
  // caller's or the caller gave 0. With dosError 2 and a recorded 5, the text speaks of error 2
  // and of dosName.
  const bool known = failure.error != 0 && (dosError == 0 || failure.error == dosError);
  const uint16_t error = dosError != 0 ? dosError : failure.error;
  std::string text = "DOS error " + std::to_string(error) + " (" + DosErrorMeaning(error) + ")";
  const std::string_view name = known && failure.dosPath[0] != '\0' ? failure.dosPath : dosName;
  // A drive letter the host was never told about.
  if (name.size() >= 2 && name[1] == ':') {
    // Checked before the host path, because the remedy is a setting and not a file: q:\X is
    // reported as drive Q with the variable that maps it. The letter is raised to upper case for
    // both the lookup and the variable's name.
    char letter = name[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter >= 'A' && letter <= 'Z' && dos_.DriveRoot(letter).empty()) {
      return text + ": drive " + letter + ": is not mapped; set THKESTRV_DRIVE_" + letter +
             " to the directory it stands for";
    }
  }
  if (known && failure.hostPath[0] != '\0') {
    text += " on " + Shown(failure.hostPath);
    // The system's own error text comes first; the recorded reason stands in when no errno was
    // kept.
    if (failure.hostErrno != 0) text += ": " + std::string(std::strerror(failure.hostErrno));
    if (failure.hostErrno == 0 && failure.reason != nullptr)
      text += ": " + std::string(failure.reason);
  } else if (error == DosError::PathNotFound) {
    text += " on " + Shown(name) + ": a directory on the way is missing";
  } else {
    text += " on " + Shown(HostFileName(name));
  }
  return text;
}

// The directory a host path lies in, made whole with the node's.
std::string VisitRecord::DirectoryOf(std::string_view path) const {
  // With the node in /bbs/node2, "X.DAT" gives /bbs/node2, "data/X.DAT" gives /bbs/node2/data,
  // "/X.DAT" gives / and "/srv/X.DAT" gives /srv.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return settings_.nodeDirectory;
  if (slash == 0) return "/";
  std::string dir(path.substr(0, slash));
  return dir[0] == '/' ? dir : settings_.nodeDirectory + "/" + dir;
}

// Puts the trouble into a sentence that names the file and, where it helps, the next step. Causes
// that come from a DOS call end with FailureText, which reads the last recorded failure, so this
// should run before another DOS call can replace it.
std::string VisitRecord::Describe(FileTrouble trouble, std::string_view dosName,
                                  uint16_t dosError) {
  const std::string path = HostFileName(dosName);
  const std::string where = Shown(settings_.nodeDirectory);
  switch (trouble) {
    case FileTrouble::QuestionFileMissing:
      if (dosError == DosError::FileNotFound) {
        return "question file not found: no " + Shown(path) + " (looked in " + where +
               "; the name may be in any letter case)";
      }
      return "question file cannot be opened: " + FailureText(dosName, dosError);
    case FileTrouble::QuestionFileEmpty: {
      struct stat st {};
      // A file whose size cannot be read is reported as 0 bytes.
      const long long size =
          host::sys::StatPath(path.c_str(), st, true) == 0 ? static_cast<long long>(st.st_size) : 0;
      return "question file " + Shown(path) + " holds no question: it has " + std::to_string(size) +
             " bytes and a question record takes 247";
    }
    case FileTrouble::QuestionFileUnreadable:
      return "question file " + Shown(path) +
             " could not be read: " + FailureText(dosName, dosError);
    case FileTrouble::ScoreNotSaved:
      return "the score could not be saved in the top-ten table " + Shown(path) + ": " +
             FailureText(dosName, dosError);
    case FileTrouble::ColourNotWritten:
      return "the colour bulletin " + Shown(path) +
             " was not written (the table was): " + FailureText(dosName, dosError);
    case FileTrouble::TopTenUnwritable:
      return "the top-ten table " + Shown(path) +
             " cannot be written, so no score of this visit can be saved in it: " +
             FailureText(dosName, dosError);
    case FileTrouble::TopTenBusy:
      // dosError is not used here, since the cause is the lock file and not a failed call on the
      // table.
      return "the score could not be saved in the top-ten table " + Shown(path) +
             ": another node held its lock file too long";
    case FileTrouble::DropFileMissing:
      // The door's search leaves THDOORS.DAT when it finds nothing; any
      // other name was found or given.
      if (dosError != DosError::FileNotFound || !SameLetters(BaseName(dosName), "THDOORS.DAT"))
        return "drop file cannot be opened: " + FailureText(dosName, dosError);
      return "no drop file in " + Shown(DirectoryOf(path)) +
             ": the door reads its own THDOORS.DAT, THMAIN.DAT, THMESS.DAT or THFILE.DAT, or a "
             "host's DOOR32.SYS, DOOR.SYS, DORINFOn.DEF or CHAIN.TXT, in any letter case; name "
             "the host's with --dropfile, or give /L to play locally";
    case FileTrouble::TimeLimitsUnreadable:
      return "time-limit table " + Shown(path) +
             " cannot be read, so its limits are not used: " + FailureText(dosName, dosError);
    case FileTrouble::TopTenUnreadable:
      return "top-ten table " + Shown(path) +
             " cannot be read, so it is not shown and no score goes into it: " +
             FailureText(dosName, dosError);
  }
  return {};
}

// An unreadable question file is also kept for ProgramEnded, which adds it as error= if the visit
// ends in Error. The other troubles are told and not kept.
void VisitRecord::Trouble(FileTrouble trouble, std::string_view dosName, uint16_t dosError) {
  std::string text = Describe(trouble, dosName, dosError);
  if (trouble == FileTrouble::QuestionFileUnreadable) {
    errorNumber_ = dosError;
    errorText_ = text;
  }
  Tell(text);
}

// The door passes over a record it cannot read, but a record that breaks the
// rules shows the caller a wrong screen; the sysop learns how many there are.
namespace {

// Records count from 1, so firstBad 0 means that no bad one was found.
struct RecordScan {
  long records = 0, bad = 0, firstBad = 0;
};

// The question file's records against the checks; untilGood stops at the
// first that passes.
RecordScan ScanRecords(const std::string& path, bool untilGood) {
  // A file that cannot be opened gives all zeros, the same as an empty one. A read error ends the
  // scan like the end of the file, with the counts reached so far, and a last piece shorter than a
  // record is not counted.
  RecordScan scan;
  int fd = host::sys::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return scan;
  constexpr std::size_t Size = common::QuestionRecord::Size;
  uint8_t block[Size * 32];
  std::size_t filled = 0;
  for (bool done = false; !done;) {
    // Less than one record is carried over from the round before, so there is room in the block
    // and the size asked for is not 0, which would look like the end of the file.
    ssize_t n = host::sys::Read(fd, block + filled, sizeof block - filled);
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
    std::size_t at = 0;
    for (; filled - at >= Size && !done; at += Size) {
      ++scan.records;
      if (!common::CheckQuestionRecord(block + at).Empty()) {
        if (scan.bad++ == 0) scan.firstBad = scan.records;
      } else {
        done = untilGood;
      }
    }
    // A read may end inside a record, and the piece moves to the front for the next read to
    // complete. With 247-byte records, 600 bytes hold two records (494) and leave 106 to move.
    std::memmove(block, block + at, filled - at);
    filled -= at;
  }
  host::sys::Close(fd);
  return scan;
}

}  // namespace

// Whether the file holds a question at all is known at its first good
// record, the first of a file of questions: that look is made before the
// visit. Every record is read for the count, on the host's loop beside the
// visit, so the banner does not wait for it.
bool VisitRecord::QuestionFileInUse(std::string_view dosName) {
  // False means that records were read and all of them failed. A file without one whole record, or
  // one that cannot be opened, gives true here and is left to the door to report.
  const std::string path = HostFileName(dosName);
  const RecordScan start = ScanRecords(path, true);
  // Not one question: most likely the text the file is built from.
  if (start.records > 0 && start.bad == start.records) {
    Tell("question file " + Shown(path) + ": not one of its " + std::to_string(start.records) +
         " records passes the question checks, so it holds no question (is it a question "
         "source? build the door's file from it with: thkestrv-questions build -o THKESTRV.DAT " +
         ShellWord(path) + ")");
    return false;
  }
  if (log_ == nullptr) return true;
  // The job may run later on another thread, so it holds copies of the path and head and does not
  // touch this record. The log is a bare pointer and must outlive the job.
  auto count = [path, head = Head(), log = log_] {
    if (std::string text = CountBadRecords(path); !text.empty()) log->Tell(head, text);
  };
  if (background_ != nullptr) {
    background_->Post(std::move(count));
  } else {
    count();
  }
  return true;
}

// Empty text means nothing to tell, which includes a file that could not be opened. The path
// appears twice, once for reading and once quoted for the shell.
std::string VisitRecord::CountBadRecords(const std::string& path) {
  const RecordScan scan = ScanRecords(path, false);
  if (scan.bad == 0) return {};
  return "question file " + Shown(path) + ": " + std::to_string(scan.bad) + " of " +
         std::to_string(scan.records) + " records fail the question checks (the first is record " +
         std::to_string(scan.firstBad) + "); see them with: thkestrv-questions check " +
         ShellWord(path);
}

void VisitRecord::Tell(const std::string& text) {
  if (log_) log_->Tell(Head(), text);
}

// The function holds no reference to this record and may outlive it, but not the log. Head and log
// are fixed when it is made: a node number or a log set later does not reach it.
std::function<void(std::string_view)> VisitRecord::NoteFromElsewhere() {
  return [head = Head(), log = log_](std::string_view text) {
    constexpr std::string_view Program = "thkestrv: ";
    if (text.starts_with(Program)) text.remove_prefix(Program.size());
    if (log != nullptr) log->Tell(head, text);
  };
}

// TellHuman puts "thkestrv: " before each diagnostic, so a text that already has it would show it
// twice. Unlike NoteFromElsewhere, this uses the head and log of the moment.
void VisitRecord::Note(std::string_view text) {
  constexpr std::string_view Program = "thkestrv: ";
  if (text.starts_with(Program)) text.remove_prefix(Program.size());
  Tell(std::string(text));
}

}  // namespace pc
