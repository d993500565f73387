#pragma once
// The record of one visit as the host keeps it: who came on which line, how
// the visit ended and with what score, and what went wrong with the door's
// files. It writes the visit log's lines, tells the monitor who is on, and
// turns the door's DOS-level troubles into diagnostics that name the host
// path, the host error and the setting to fix.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/event_loop.h"
#include "pc/host/host_calls.h"

namespace pc {

class Dos;
class VisitLog;

class VisitRecord {
 public:
  struct Settings {
    std::string nodeDirectory;         // absolute
    std::array<std::string, 4> lines;  // what stands behind COM1..COM4, as set
  };

  VisitRecord(Dos& dos, Settings settings);

  void SetLog(VisitLog* log);
  // Where slow looks that need not hold up the visit are made (the check of
  // every question record); without one they are made at once.
  void SetBackground(host::EventLoop* loop) { background_ = loop; }
  void SetObserver(VisitObserver* observer) { observer_ = observer; }
  // The line behind a port changed (the drop file handed over a socket).
  void SetLine(int port, std::string text) {
    if (port >= 1 && port <= 4) settings_.lines[port - 1] = std::move(text);
  }

  // ---- the door's calls, as HostCalls has them
  void VisitStarted(const VisitFacts& facts);
  void VisitEnding(VisitEnd reason);
  void VisitEnded(const VisitScore& score);
  void Trouble(FileTrouble trouble, std::string_view dosName, uint16_t dosError);
  bool QuestionFileInUse(std::string_view dosName);
  // A line for the sysop: standard error and the log.
  void Note(std::string_view text);
  // Note, for a thread beside the door's flow: the record as it stands now
  // heads the line, whenever it comes.
  std::function<void(std::string_view)> NoteFromElsewhere();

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
  std::string DirectoryOf(std::string_view path) const;
  std::string Head();
  std::string EndHead();

  Dos& dos_;
  Settings settings_;
  // What the check of every question record finds, as one line; empty for nothing.
  static std::string CountBadRecords(const std::string& path);

  VisitLog* log_ = nullptr;
  host::EventLoop* background_ = nullptr;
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
