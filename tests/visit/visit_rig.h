#pragma once
// Whole visits in-process on a test machine: a scratch directory with the
// door's files, a scripted caller who answers each prompt as it appears,
// and the record of everything shown on the local screen.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/chips/clock.h"
#include "pc/screen/crt.h"
#include "pc/screen/scan_codes.h"
#include "pc/testing/test_front_end.h"
#include "pc/testing/test_line.h"
#include "pc/testing/test_machine.h"
#include "state/visit_state.h"
#include "visit/door.h"

namespace door::testing {

constexpr uint64_t Millisecond = 1000;
constexpr uint64_t Second = 1000 * Millisecond;

// A record with its answers and the correct key.
inline QuestionRecord Question(std::string_view line1, std::string_view line2, char correct,
                               std::array<std::string_view, 4> answers = {"Red", "Green", "Blue",
                                                                          "Black"}) {
  QuestionRecord r;
  r.Line1.Assign(line1);
  r.Line2.Assign(line2);
  for (std::size_t i = 0; i < 4; ++i) r.Answers[i].Assign(answers[i]);
  r.Correct = correct;
  return r;
}

inline std::string RecordBytes(const QuestionRecord& r) {
  std::string bytes(QuestionRecord::Size, '\0');
  r.ToBytes(reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes;
}

// The 20 lines of a drop file, CR LF after each.
inline std::string DropFileText(std::vector<std::string> lines) {
  lines.resize(20);
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A remote caller on COM1 at 2400 with ANSI off, security 10, 30 minutes.
inline std::vector<std::string> RemoteCaller() {
  std::vector<std::string> lines(20);
  lines[0] = "1";
  lines[1] = "JOHN DOE";
  lines[4] = "2400";
  lines[5] = "1";
  lines[9] = "FALSE";
  lines[10] = "10";
  lines[13] = "30";
  lines[18] = "FALSE";
  lines[19] = "2400";
  return lines;
}

class VisitRig {
 public:
  // The keys of the script: one per prompt as it appears. '.' lets the
  // prompt time out; '!' is Shift-F1; anything else is typed.
  static constexpr char NoKey = '.', ShiftF1Key = '!';

  VisitRig() {
    static int made = 0;
    directory_ = std::filesystem::temp_directory_path() /
                 ("door_visit_" + std::to_string(::getpid()) + "_" + std::to_string(++made));
    std::filesystem::create_directories(directory_);
  }
  ~VisitRig() {
    door_.reset();
    if (machine_) machine_->Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  std::filesystem::path Path(std::string_view name) const { return directory_ / std::string(name); }
  void WriteFile(std::string_view name, std::string_view bytes) {
    std::ofstream out(Path(name), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  void WriteQuestions(const std::vector<QuestionRecord>& records) {
    std::string bytes;
    for (const QuestionRecord& r : records) bytes += RecordBytes(r);
    WriteFile("THKESTRV.DAT", bytes);
  }
  // n records, record i asking "Question i" with answer 1.
  void WriteNumberedQuestions(int n) {
    std::vector<QuestionRecord> records;
    for (int i = 0; i < n; ++i)
      records.push_back(Question("Question " + std::to_string(i), "\\", '1'));
    WriteQuestions(records);
  }
  void WriteDropFile(const std::vector<std::string>& lines, std::string_view name = "THDOORS.DAT") {
    WriteFile(name, DropFileText(lines));
  }

  // Builds the machine and the door; runs the visit with the script; returns the exit code.
  int Run(std::vector<std::string> args = {}, std::string_view script = "") {
    Build(std::move(args));
    return RunBuilt(script);
  }
  // The same on a machine and door already built.
  int RunBuilt(std::string_view script) {
    script_ = script;
    ArmFeeder();
    return RunDoor(*door_);
  }
  void Build(std::vector<std::string> args) {
    pc::TestMachine::Options options;
    options.start = start;
    options.directory = directory_.string();
    options.args = std::move(args);
    options.logPath = logPath;
    options.environment = environment;
    machine_ = pc::TestMachine::Make(options);
    door_ = std::make_unique<Door>(*machine_);
  }

  pc::TestMachine& machine() { return *machine_; }
  Door& door() { return *door_; }
  VisitState& visit() { return door_->visit; }
  pc::TestLine& line() { return *machine_->testLine(1); }
  pc::VirtualClock& clock() { return *machine_->virtualClock(); }
  // What the local screen was given, and what the caller was sent.
  const std::string& Local() { return machine_->testConsole()->Shown(); }
  std::string Sent() { return line().SentText(); }
  std::size_t PromptsAnswered() const { return next_; }
  // Called at each prompt with its index, before the key goes in.
  std::function<void(std::size_t)> atPrompt;

  pc::DateTime start{2026, 12, 22, 2, 12, 0, 0, 0};
  std::string logPath;                   // a visit log for the machine, or none
  std::vector<std::string> environment;  // the door's, NAME=value each

 private:
  // Looks every 20 ms for prompts that have appeared on the local screen
  // since the last look; a prompt is answered on the look after the one
  // that found it, so its input flush has been done by then.
  void ArmFeeder() {
    clock().Schedule(clock().Micros() + 20 * Millisecond, [this] {
      Look();
      ArmFeeder();
    });
  }
  void Look() {
    StandInModem();
    const std::string& shown = Local();
    std::size_t scannedTo =
        shown.size() > 15 ? shown.size() - 15 : 0;  // an end may be cut by a look
    for (std::string_view end : {"]? ", "[y/n] ", "continue "}) {
      for (std::size_t at = shown.find(end, scanned_); at != std::string::npos;
           at = shown.find(end, at + 1)) {
        ++seen_;
        scannedTo = std::max(scannedTo, at + end.size());
      }
    }
    scanned_ = std::max(scanned_, scannedTo);
    if (seen_ > next_) {
      if (waiting_) {
        next_ = seen_;
        if (atPrompt) atPrompt(next_ - 1);
        if (next_ - 1 < script_.size()) Type(script_[next_ - 1]);
        waiting_ = false;
      } else {
        waiting_ = true;
      }
    }
  }
  // The modem the hang-up talks to: answers the escape with "0" and drops
  // the carrier on "ATH" or DTR off.
  void StandInModem() {
    if (!machine_->testLine(1)) return;
    const std::string sent = line().SentText();
    const std::size_t escapes = CountIn(sent, "\x01\x01\x01");
    if (escapes > escapesAnswered_) line().Inject("0");
    escapesAnswered_ = escapes;
    if (CountIn(sent, "ATH\r") > 0 || (door_->com.HandlerInstalled && !line().Dtr()))
      line().SetDcd(false);
  }
  static std::size_t CountIn(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + what.size()))
      ++n;
    return n;
  }
  void Type(char key) {
    if (key == NoKey) return;
    if (key == ShiftF1Key) {
      machine_->crt().PushExtendedKey(pc::scan::ShiftF1);
    } else {
      machine_->crt().PushKey(static_cast<uint8_t>(key));
    }
  }

  std::filesystem::path directory_;
  std::unique_ptr<pc::TestMachine> machine_;
  std::unique_ptr<Door> door_;
  std::string script_;
  std::size_t next_ = 0;
  std::size_t scanned_ = 0, seen_ = 0;
  bool waiting_ = false;
  std::size_t escapesAnswered_ = 0;
};

inline std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + what.size()))
    ++n;
  return n;
}

}  // namespace door::testing
