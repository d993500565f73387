// The visit log's lines read back as a log reader reads them: the time and
// the program, then key=value fields (a value quoted when it holds a space,
// a quote, a backslash, "=" or nothing, with \" and \\ inside) and the
// word that says what the line is. Every field of the start and end lines,
// on every kind of line and for every way a visit ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/temp_dir.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_errors.h"
#include "pc/host/visit_log.h"
#include "pc/host/visit_record.h"
#include "visit/visit_rig.h"

namespace pc {
namespace {

// One line as a reader takes it apart; error says where it could not.
struct LogLine {
  std::string time;
  int pid = 0;
  std::string kind;  // "start", "end", or "problem" with its text
  std::vector<std::pair<std::string, std::string>> fields;
  std::string problem;
  std::string error;

  std::string Keys() const {
    std::string keys;
    for (const auto& [key, value] : fields) keys += (keys.empty() ? "" : " ") + key;
    return keys;
  }
  std::map<std::string, std::string> Values() const { return {fields.begin(), fields.end()}; }
};

LogLine Parse(std::string_view line) {
  LogLine out;
  auto fail = [&](std::string why) {
    out.error = why + " at \"" + std::string(line) + "\"";
    return out;
  };
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return fail("no time");
  out.time = line.substr(0, space);
  line.remove_prefix(space + 1);
  constexpr std::string_view Program = "thkestrv[";
  if (!line.starts_with(Program)) return fail("no program");
  line.remove_prefix(Program.size());
  const std::size_t close = line.find("] ");
  if (close == std::string_view::npos) return fail("no pid");
  out.pid = std::stoi(std::string(line.substr(0, close)));
  line.remove_prefix(close + 2);
  while (!line.empty()) {
    if (line.starts_with("problem: ")) {
      out.kind = "problem";
      out.problem = line.substr(9);
      return out;
    }
    const std::size_t end = line.find_first_of(" =");
    if (end == std::string_view::npos || line[end] == ' ') {
      if (!out.kind.empty()) return fail("a second word");
      out.kind = line.substr(0, end);
      line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
      continue;
    }
    std::string key(line.substr(0, end)), value;
    line.remove_prefix(end + 1);
    if (line.starts_with('"')) {
      std::size_t i = 1;
      for (; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\') {
          if (++i == line.size() || (line[i] != '"' && line[i] != '\\'))
            return fail("a bad escape in " + key);
        }
        value.push_back(line[i]);
      }
      if (i == line.size()) return fail("an open quote in " + key);
      line.remove_prefix(i + 1);
    } else {
      const std::size_t stop = line.find(' ');
      value = line.substr(0, stop);
      if (value.empty() || value.find_first_of("\"\\=") != std::string::npos)
        return fail("a bare value that needed quotes in " + key);
      line.remove_prefix(stop == std::string_view::npos ? line.size() : stop);
    }
    for (unsigned char c : value)
      if (c < 32 || c == 127) return fail("a control byte in " + key);
    out.fields.emplace_back(std::move(key), std::move(value));
    if (!line.empty() && !line.starts_with(' ')) return fail("no space after a value");
    if (!line.empty()) line.remove_prefix(1);
  }
  return out;
}

TEST(VisitLogReader, ReadsWhatItShould) {
  const LogLine l = Parse(
      "2026-12-22T02:12:00Z thkestrv[42] node=3 dir=\"/a b\" start caller=\"say \\\"hi\\\" \\\\\" "
      "line=fd:7");
  ASSERT_EQ(l.error, "");
  EXPECT_EQ(l.pid, 42);
  EXPECT_EQ(l.kind, "start");
  EXPECT_EQ(l.Keys(), "node dir caller line");
  EXPECT_EQ(l.Values().at("caller"), "say \"hi\" \\");
  EXPECT_EQ(l.Values().at("dir"), "/a b");
  for (const char* bad : {"T thkestrv[1] dir=a b=\"x", "T thkestrv[1] dir=a=b",
                          "T thkestrv[1] x=", "T thkestrv[1] x=\"\\n\"", "T thkestrv[1] a b"})
    EXPECT_NE(Parse(bad).error, "") << bad;
}

// The record of visits on a node whose four ports stand for each kind of
// line, writing to a log file the test reads back.
class VisitLogLines : public ::testing::Test {
 protected:
  VisitLogLines() {
    Dos::Settings settings;
    settings.currentDirectory = node_.path();
    dos_ = std::make_unique<Dos>(clock_, nullptr, settings);
  }

  // A record whose node directory is dir (the node's own when empty).
  VisitRecord& Record(std::string dir = {}) {
    VisitRecord::Settings settings;
    settings.nodeDirectory = dir.empty() ? node_.path() : dir;
    settings.lines = Lines;
    record_ = std::make_unique<VisitRecord>(*dos_, settings);
    if (!log_) log_ = std::make_unique<VisitLog>(VisitLog::Kind::File, LogPath(), clock_, -1);
    record_->SetLog(log_.get());
    return *record_;
  }
  // Every line written so far, parsed.
  std::vector<LogLine> Written() {
    log_->Stop(5000);
    log_.reset();
    std::ifstream in(LogPath());
    std::vector<LogLine> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(Parse(line));
      EXPECT_EQ(lines.back().error, "");
      EXPECT_EQ(lines.back().pid, getpid());
      const std::string& time = lines.back().time;  // the virtual clock's, in UTC
      EXPECT_TRUE(time.size() == 20 && time[10] == 'T' && time.back() == 'Z') << time;
    }
    std::remove(LogPath().c_str());
    return lines;
  }
  std::string LogPath() const { return log_dir_ / "visits.log"; }

  static inline const std::array<std::string, 4> Lines = {
      "tty:/dev/ttyS0", "fd:7,raw", "listen:127.0.0.1:2323", "connect:bbs.example.org:2323"};
  testing_files::TempDir node_, log_dir_;
  VirtualClock clock_;
  std::unique_ptr<Dos> dos_;
  std::unique_ptr<VisitLog> log_;
  std::unique_ptr<VisitRecord> record_;
};

// A visit on each port names the line behind it and its rate; a local one
// names none; the drop file is its host path, or none.
TEST_F(VisitLogLines, TheStartNamesTheLineOfEachPort) {
  node_.Put("DOOR.SYS", "COM1:\r\n");
  struct PortCase {
    uint8_t port;
    std::string line;  // expected
    const char* drop;
  };
  const PortCase cases[] = {
      {0, "local", ""},          {1, Lines[0], "DOOR.SYS"},
      {2, Lines[1], "door.sys"}, {3, Lines[2], "NOSUCH.SYS"},
      {4, Lines[3], "DOOR.SYS"},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.line);
    VisitFacts facts;
    facts.node = c.port == 2 ? 0 : 65535;
    facts.caller = "Jane Caller";
    facts.comPort = c.port;
    facts.rate = c.port == 0 ? 0 : 115200;
    facts.dropFile = c.drop;
    Record().VisitStarted(facts);
    const std::vector<LogLine> lines = Written();
    ASSERT_EQ(lines.size(), 1u);
    const LogLine& start = lines[0];
    EXPECT_EQ(start.kind, "start");
    std::string keys = facts.node != 0 ? "node dir caller line" : "dir caller line";
    if (c.port != 0) keys += " rate";
    EXPECT_EQ(start.Keys(), keys + " drop");
    auto values = start.Values();
    if (facts.node != 0) {
      EXPECT_EQ(values["node"], "65535");
    }
    EXPECT_EQ(values["dir"], node_.path());
    EXPECT_EQ(values["caller"], "Jane Caller");
    EXPECT_EQ(values["line"], c.line);
    if (c.port != 0) {
      EXPECT_EQ(values["rate"], "115200");
    }
    const bool found = std::string_view(c.drop).size() > 0 && c.port != 3;
    EXPECT_EQ(values["drop"], found ? node_ / "DOOR.SYS" : "none");
    EXPECT_EQ(record_->Summary().line, c.line);
  }
  // A socket the drop file handed over stands behind its port from then on.
  VisitRecord& record = Record();
  record.SetLine(1, "fd:9 (from the drop file)");
  VisitFacts facts;
  facts.caller = "Jane";
  facts.comPort = 1;
  facts.rate = 38400;
  record.VisitStarted(facts);
  const std::vector<LogLine> lines = Written();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Values().at("line"), "fd:9 (from the drop file)");
}

// Each way a visit ends, in the end line's fields.
TEST_F(VisitLogLines, TheEndSaysHowTheVisitEnded) {
  struct EndCase {
    std::vector<VisitEnd> noted;
    int code, signal;
    bool breakKey;
    std::string ended, signalName;  // signalName empty: no signal field
  };
  const EndCase cases[] = {
      {{VisitEnd::Quit}, 0, 0, false, "quit", ""},
      {{VisitEnd::TimeUsedUp}, 0, 0, false, "time-used-up", ""},
      {{VisitEnd::TimeOuts}, 0, 0, false, "time-outs", ""},
      {{VisitEnd::Quit, VisitEnd::SysopReturn}, 1, 0, false, "sysop-return", ""},
      {{VisitEnd::SysopHangUp}, 0, 0, false, "sysop-hang-up", ""},
      {{VisitEnd::Inactivity}, 0, 0, false, "inactivity", ""},
      {{VisitEnd::NoQuestions}, 1, 0, false, "no-questions", ""},
      {{VisitEnd::NoDropFile}, 1, 0, false, "no-drop-file", ""},
      {{VisitEnd::PortRefused}, 1, 0, false, "port-refused", ""},
      {{}, 0, 0, false, "carrier-lost", ""},
      {{VisitEnd::CarrierLost}, 0, 0, false, "carrier-lost", ""},
      {{}, 0, SIGTERM, false, "signal", "SIGTERM"},
      {{VisitEnd::TimeOuts}, 0, SIGHUP, false, "signal", "SIGHUP"},
      {{}, 0, SIGINT, false, "signal", "SIGINT"},
      {{}, 0, SIGQUIT, false, "signal", "SIGQUIT"},
      {{}, 0, SIGUSR1, false, "signal", std::to_string(SIGUSR1)},
      {{VisitEnd::Quit}, 255, 0, true, "break", ""},
      {{}, 255, 0, false, "error", ""},
      {{}, 7, 0, false, "error", ""},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.ended + " " + std::to_string(c.code));
    VisitRecord& record = Record();
    VisitFacts facts;
    facts.caller = "Ann";
    record.VisitStarted(facts);
    for (VisitEnd e : c.noted) record.VisitEnding(e);
    record.VisitEnded({12, 8, 0, 17});
    record.ProgramEnded(c.code, c.signal, c.breakKey);
    record.ProgramEnded(99, 0, false);  // once only
    const std::vector<LogLine> lines = Written();
    ASSERT_EQ(lines.size(), 2u);
    const LogLine& end = lines[1];
    EXPECT_EQ(end.kind, "end");
    EXPECT_EQ(end.Keys(), std::string("dir caller right wrong minutes ended") +
                              (c.signalName.empty() ? "" : " signal") + " exit");
    auto values = end.Values();
    EXPECT_EQ(values["caller"], "Ann");
    EXPECT_EQ(values["right"], "12");
    EXPECT_EQ(values["wrong"], "8");
    EXPECT_EQ(values["minutes"], "17");
    EXPECT_EQ(values["ended"], c.ended);
    if (!c.signalName.empty()) {
      EXPECT_EQ(values["signal"], c.signalName);
    }
    EXPECT_EQ(values["exit"], std::to_string(c.code));
  }
}

// A place in the top ten is told; a visit that never started names no
// caller; an error end says what failed.
TEST_F(VisitLogLines, TheEndCarriesThePlaceTheCallerAndTheError) {
  VisitRecord& record = Record();
  VisitFacts facts;
  facts.caller = "Top";
  record.VisitStarted(facts);
  record.VisitEnded({20, 0, 10, 5});
  record.ProgramEnded(0, 0, false);
  std::vector<LogLine> lines = Written();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].Keys(), "dir caller right wrong top-ten minutes ended exit");
  EXPECT_EQ(lines[1].Values().at("top-ten"), "10");

  Record().ProgramEnded(1, 0, false);  // before the visit began
  lines = Written();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Keys(), "dir right wrong minutes ended exit");

  node_.Put("THKESTRV.DAT", "");
  VisitRecord& failing = Record();
  failing.VisitStarted(facts);
  failing.Trouble(FileTrouble::QuestionFileUnreadable, "THKESTRV.DAT", DosError::AccessDenied);
  failing.ProgramEnded(5, 0, false);
  lines = Written();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].kind, "problem");
  EXPECT_EQ(lines[2].Keys(), "dir caller right wrong minutes ended exit error");
  EXPECT_EQ(lines[2].Values().at("ended"), "error");
  EXPECT_EQ(lines[2].Values().at("error").rfind("question file " + node_ / "THKESTRV.DAT", 0), 0u)
      << lines[2].Values().at("error");
  EXPECT_EQ(lines[1].problem, lines[2].Values().at("error"));
}

// Every value that needs quotes gets them, and reads back as it was, with
// control bytes shown as ? and code page 437 letters in UTF-8.
TEST_F(VisitLogLines, EveryValueReadsBackAsItWas) {
  struct QuoteCase {
    std::string given, read;
  };
  const QuoteCase cases[] = {
      {"Jane", "Jane"},
      {"Jane Doe", "Jane Doe"},
      {"a=b", "a=b"},
      {"say \"hi\"", "say \"hi\""},
      {"back\\slash\\", "back\\slash\\"},
      {"", ""},
      {"tab\there\x1b[2J", "tab?here?[2J"},
      {"\x7f", "?"},
      {"J\x81rgen", "J\xC3\xBCrgen"},
      {"\"", "\""},
      {"=", "="},
  };
  for (const QuoteCase& c : cases) {
    SCOPED_TRACE(c.read);
    const std::string dir = node_.path() + "/" + (c.read.empty() ? "plain" : "d " + c.read);
    VisitRecord& record = Record(dir);
    VisitFacts facts;
    facts.caller = c.given;
    facts.node = 1;
    record.SetLine(1, "fd:3 (" + c.read + ")");
    facts.comPort = 1;
    facts.rate = 2400;
    record.VisitStarted(facts);
    record.ProgramEnded(0, 0, false);
    const std::vector<LogLine> lines = Written();
    ASSERT_EQ(lines.size(), 2u);
    for (const LogLine& line : lines) {
      EXPECT_EQ(line.Values().at("caller"), c.read);
      EXPECT_EQ(line.Values().at("dir"), dir);
      EXPECT_EQ(line.Values().at("node"), "1");
    }
    EXPECT_EQ(lines[0].Values().at("line"), "fd:3 (" + c.read + ")");
  }
}

// The whole door on the test machine: a visit on COM4 is logged as COM4's
// line, with the rate the drop file gave.
TEST(VisitLogOfAVisit, TheDoorsPortReachesTheLog) {
  for (int port = 1; port <= 4; ++port) {
    SCOPED_TRACE(port);
    door::testing::VisitRig rig;
    rig.logPath = rig.Path("visit.log").string();
    rig.WriteNumberedQuestions(3);
    std::vector<std::string> lines(31);
    lines[0] = "COM" + std::to_string(port) + ":";
    lines[1] = "9600";
    lines[3] = "5";
    lines[9] = "Fourth Port";
    lines[19] = "NG";
    rig.WriteFile("DOOR.SYS", [&] {
      std::string text;
      for (const std::string& l : lines) text += l + "\r\n";
      return text;
    }());
    const int code = rig.Run({}, "NQ");
    rig.machine().Finish(code);
    std::ifstream in(rig.Path("visit.log"));
    std::vector<LogLine> parsed;
    for (std::string line; std::getline(in, line);) parsed.push_back(Parse(line));
    ASSERT_EQ(parsed.size(), 2u);
    for (const LogLine& l : parsed) EXPECT_EQ(l.error, "");
    auto start = parsed[0].Values();
    EXPECT_EQ(start["node"], "5");
    EXPECT_EQ(start["line"], "test:" + std::to_string(port));
    EXPECT_EQ(start["rate"], "9600");
    EXPECT_EQ(start["caller"], "Fourth Port");
    EXPECT_EQ(parsed[1].Values()["ended"], "quit");
  }
}

}  // namespace
}  // namespace pc
