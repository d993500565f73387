// The switches of the command line and the file names that follow.

#include "visit/command_line.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "common/version.h"
#include "pc/chips/clock.h"
#include "pc/dos/dos.h"
#include "state/visit_state.h"

namespace door {
namespace {

// One row of the table: the arguments, then what the visit must hold once they are scanned and the
// file names completed. Rows are filled by position, so a new field or a changed order here means
// changing every row below.
struct CommandLineCase {
  std::vector<std::string> args;
  // True when "/L" or "LOCAL", in either case, stands anywhere inside a switch or a /P path:
  // NONLOCAL turns it on, and so does the path C:\LOCAL\BUL.
  bool localMode;
  // 10 unless a number follows /D. The value is signed, so /d-5 gives -5, and a larger number
  // keeps its low 16 bits: 65546 - 65536 = 10.
  int16_t answerSeconds;
  // The path in capitals without its extension, its last part cut to 8 characters: TOPTENLIST
  // becomes TOPTENLI and 300 letters A become 8. The directory part is not cut in this way.
  std::string topTenBase;
  // .TOP goes with the default name. An accepted /P path brings .BBS and loses its own extension,
  // so news.txt ends as NEWS and .BBS.
  std::string topTenExt;
  // Stays false when /P is last, or is followed by an empty argument or by one with no file name
  // in it, such as "."; the default base and extension then stay too.
  bool pathGiven;
};

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, SetsVisitValues) {
  const CommandLineCase& c = GetParam();
  pc::VirtualClock clock;
  pc::Dos::Settings settings;
  settings.args = c.args;
  pc::Dos dos(clock, nullptr, settings);
  VisitState visit;
  ScanCommandLine(visit, dos);
  // Has to follow the scan: the title built here carries the board's name, which the scan takes
  // from the options or the environment.
  CompleteFileNames(visit);
  EXPECT_EQ(visit.LocalMode, c.localMode);
  EXPECT_EQ(visit.AnswerSeconds, c.answerSeconds);
  EXPECT_EQ(visit.TopTenBase.View(), c.topTenBase);
  EXPECT_EQ(visit.TopTenExt.View(), c.topTenExt);
  EXPECT_EQ(visit.TopTenPathGiven, c.pathGiven);
  // The title and the usage line are the same for every row: no switch changes them, and the path
  // in the usage line is a fixed example, not the one given with /P.
  EXPECT_EQ(visit.TopTenTitle, ">>>>>>> KESTRANE'S TRIVIA FOR TARNHOLT BBS <<<<<<");
  EXPECT_EQ(visit.UsageLine, "THKESTRV /L /P C:\\TH\\DISPLAY\\DORBUL1");
}

// /L is looked for anywhere in an argument, but /D counts only at its start, so X/D15 leaves 10
// seconds. /P must be the whole argument: /P/D5 gives neither a path nor 5 seconds.
INSTANTIATE_TEST_SUITE_P(
    Switches, CommandLine,
    ::testing::Values(
        CommandLineCase{{}, false, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/L"}, true, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/l"}, true, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{"local"}, true, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{"NONLOCAL"}, true, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/D15"}, false, 15, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/D"}, false, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/DX"}, false, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/D0"}, false, 0, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/d-5"}, false, -5, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/D65546"}, false, 10, "THKESTRV", ".TOP", false},  // low 16 bits
        CommandLineCase{{"X/D15"}, false, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/P", "C:\\TH\\DISPLAY\\DORBUL1"},
                        false,
                        10,
                        "C:\\TH\\DISPLAY\\DORBUL1",
                        ".BBS",
                        true},
        CommandLineCase{{"/p", "c:\\bul\\news.txt"}, false, 10, "C:\\BUL\\NEWS", ".BBS", true},
        CommandLineCase{
            {"/P", "C:\\BUL\\TOPTENLIST"}, false, 10, "C:\\BUL\\TOPTENLI", ".BBS", true},
        CommandLineCase{{"/P", "C:\\LOCAL\\BUL"}, true, 10, "C:\\LOCAL\\BUL", ".BBS", true},
        CommandLineCase{{"/P", "."}, false, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/P"}, false, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/P", ""}, false, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/P/D5"}, false, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{std::string(10000, 'x')}, false, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{
            {"/P", std::string(300, 'A')}, false, 10, std::string(8, 'A'), ".BBS", true},
        // A host path splits at "/" as at "\\" (and "/LIB" holds "/L", as "C:\\LOCAL" holds LOCAL).
        CommandLineCase{
            {"/P", "/var/lib/bbs/trivia"}, true, 10, "/VAR/LIB/BBS/TRIVIA", ".BBS", true},
        // An option's argument is never a switch.
        CommandLineCase{{"--dropfile", "/bbs/LOCAL/door32.sys", "--questions=/D/LOCAL.DAT"},
                        false,
                        10,
                        "THKESTRV",
                        ".TOP",
                        false},
        CommandLineCase{{"--node", "3", "/D7"}, false, 7, "THKESTRV", ".TOP", false},
        // /P takes the next argument that is not an option.
        CommandLineCase{{"/P", "--node", "2", "C:\\BUL"}, false, 10, "C:\\BUL", ".BBS", true},
        // After "--" everything is a switch again.
        CommandLineCase{{"--", "--LOCAL"}, true, 10, "THKESTRV", ".TOP", false}),
    // The case's number and the letters and digits of its arguments.
    [](const ::testing::TestParamInfo<CommandLineCase>& info) {
      // The index keeps the names apart, as GoogleTest requires: {"/P", "."} and {"/P", ""} would
      // otherwise both end up as "_P_". It also gives the row without arguments a name that is not
      // empty.
      std::string name = std::to_string(info.index);
      for (const std::string& arg : info.param.args) {
        name += '_';
        // Only the first 16 characters count, so the argument of 10000 letters still gives a short
        // name. Test names may hold just letters, digits and underscores, hence the filter; the
        // cast is there because isalnum is undefined for negative char values.
        for (char c : arg.substr(0, 16))
          if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      }
      // The sixth row, {"/D15"}, has index 5 and is named "5_D15".
      return name;
    });

// Scans the arguments on a fresh clock and Dos with no environment set, and returns the fault
// line, empty when there is none. The visit belongs to the test, which can look at it afterwards
// or scan into it again. No list for notes is passed, so tests of those call ScanCommandLine
// themselves.
std::string Scan(std::vector<std::string> args, VisitState& visit) {
  pc::VirtualClock clock;
  pc::Dos::Settings settings;
  settings.args = std::move(args);
  pc::Dos dos(clock, nullptr, settings);
  return ScanCommandLine(visit, dos);
}

// The board's name from --bbs-name, else the setting, else TARNHOLT; in the
// door's code page, and in the title line.
TEST(CommandLineOptions, TheBoardsName) {
  struct Case {
    std::vector<std::string> args;
    std::string setting;  // THKESTRV_BBS_NAME, or none
    std::string name;     // the name the texts carry; empty: a fault
  } cases[] = {
      {{}, "", "TARNHOLT"},
      {{"--bbs-name", "  Nordic K\u00e4stle BBS "}, "", "Nordic K\x84stle BBS"},
      {{"--bbs-name=" + std::string(30, 'b')}, "", std::string(30, 'b')},
      {{}, "The Black Flag", "The Black Flag"},
      {{"--bbs-name", "Given"}, "\x1b[31mSet", "Given"},
      {{}, "\x1b[31mSet", ""},
  };
  // The option wins over the setting, and a setting that loses is not faulted: "Given" passes
  // beside a setting with an ESC in it. Blanks around a name are dropped, and the two UTF-8 bytes
  // of the a-umlaut become the single byte 0x84 of code page 437.
  for (const Case& c : cases) {
    pc::VirtualClock clock;
    pc::Dos::Settings settings;
    settings.args = c.args;
    // An empty setting puts no variable in the environment at all, so those rows test a missing
    // variable and not an empty one.
    if (!c.setting.empty()) settings.environment = {"THKESTRV_BBS_NAME=" + c.setting};
    pc::Dos dos(clock, nullptr, settings);
    VisitState visit;
    const std::string fault = ScanCommandLine(visit, dos);
    // An empty name marks the row that must fail. The expected text is written out for that one
    // setting, so a second failing row would need a fault text of its own in the table.
    if (c.name.empty()) {
      EXPECT_EQ(fault, "THKESTRV_BBS_NAME=\\x1B[31mSet: the name holds a control character");
      continue;
    }
    EXPECT_EQ(fault, "") << c.setting;
    CompleteFileNames(visit);
    EXPECT_EQ(visit.BbsName.View(), c.name);
    // " BBS" is added whatever the name ends with, so the Nordic row's title reads "BBS BBS".
    EXPECT_EQ(visit.TopTenTitle, ">>>>>>> KESTRANE'S TRIVIA FOR " + c.name + " BBS <<<<<<");
  }
}

TEST(CommandLineOptions, ReachTheVisit) {
  VisitState visit;
  // Both spellings are mixed on purpose: a value may follow "=" or be the next argument. The
  // character set's name is taken in capitals as well.
  EXPECT_EQ(Scan({"--dropfile=/bbs/node2", "--questions", "shared/Q.DAT", "--node", "12",
                  "--charset", "UTF8"},
                 visit),
            "");
  EXPECT_EQ(visit.Options.Charset, common::Charset::Utf8);
  EXPECT_EQ(visit.Options.DropFile, "/bbs/node2");
  EXPECT_EQ(visit.Options.QuestionFile, "shared/Q.DAT");
  EXPECT_EQ(visit.Options.Node, 12);
  // The node is kept twice, in the options and in the visit itself, and the two must agree.
  EXPECT_EQ(visit.NodeNumber, 12);
}

// Each option's value at its limit is taken as it is (the faults one past
// each are below).
TEST(CommandLineOptions, ValuesAtTheirLimitsAreTaken) {
  const std::string dropfile(64, 'p'), questions(79, 'q');
  VisitState visit;
  EXPECT_EQ(Scan({"--dropfile", dropfile, "--questions", questions, "--node", "65535"}, visit), "");
  EXPECT_EQ(visit.Options.DropFile.View(), dropfile);
  EXPECT_EQ(visit.Options.QuestionFile.View(), questions);
  // The top value must come back unchanged, which a signed 16-bit field could not do.
  EXPECT_EQ(visit.NodeNumber, 65535);
  VisitState first;
  EXPECT_EQ(Scan({"--node=1"}, first), "");
  EXPECT_EQ(first.NodeNumber, 1);
}

// One line for each fault, naming the option; the door does not start.
TEST(CommandLineOptions, FaultsGiveOneLine) {
  // One character past the 64 that the test above accepts.
  const std::string longPath(65, 'p');
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--frob"}, "unknown option --frob (see --help)"},
      // What the arguments hold is quoted made safe: an ESC or a newline
      // would drive the sysop's terminal or end the line.
      {{"--\x1b[2J"}, "unknown option --\\x1B[2J (see --help)"},
      {{"--node", "1\n2"}, "--node \"1\\x0A2\" is not a node number (1 to 65535)"},
      {{"/L", "--dropfile"}, "--dropfile needs PATH"},
      {{"--node", "0"}, "--node \"0\" is not a node number (1 to 65535)"},
      {{"--node=70000"}, "--node \"70000\" is not a node number (1 to 65535)"},
      {{"--node", "two"}, "--node \"two\" is not a node number (1 to 65535)"},
      {{"--dropfile", ""}, "--dropfile needs a path"},
      {{"--help=me"}, "--help takes no argument"},
      {{"--charset", "latin1"}, "--charset \"latin1\" is not cp437, utf8 or auto"},
      {{"--dropfile", longPath},
       "--dropfile is longer than the 64 characters a file name can hold"},
      {{"--questions", std::string(80, 'q')},
       "--questions is longer than the 79 characters a file name can hold"},
      {{"--bbs-name", "  "}, "--bbs-name \"  \" needs a name"},
      {{"--bbs-name", "Dark\x1b[2JSide"},
       "--bbs-name \"Dark\\x1B[2JSide\" holds a control character"},
      {{"--bbs-name", "Caf\xe9"}, "--bbs-name \"Caf\\xE9\" is not UTF-8 text"},
      {{"--bbs-name", "\u263a Board"},
       "--bbs-name \"\u263a Board\" holds a character code page 437 sends as a control byte"},
      {{"--bbs-name", "\u20ac Board"},
       "--bbs-name \"\u20ac Board\" holds a character code page 437 lacks"},
      {{"--bbs-name", std::string(31, 'b')},
       "--bbs-name \"" + std::string(31, 'b') + "\" is longer than 30 characters"},
  };
  // Each row goes through both ways in. ScanCommandLine returns the bare fault; CheckCommandLine
  // puts the program's name before it and a newline after it, sends it to the error text with code
  // 1 and leaves the normal output empty. A changed message therefore needs changing only in the
  // table.
  for (const auto& [args, fault] : cases) {
    VisitState visit;
    EXPECT_EQ(Scan(args, visit), fault);
    // The views point into the row's own strings, which outlive the call because the table does.
    std::vector<std::string_view> views(args.begin(), args.end());
    EarlyExit early = CheckCommandLine(views);
    EXPECT_EQ(early.code, 1);
    EXPECT_EQ(early.err, "thkestrv: " + fault + "\n");
    EXPECT_EQ(early.out, "");
  }
}

// A switch the door takes other than it was written is played as it always
// was, and the sysop gets one line saying what the door does.
TEST(CommandLineOptions, SwitchesTakenOtherwiseAreTold) {
  // The second member is the one note expected, or empty for none. For /D40000 the low 16 bits are
  // 40000 - 65536 = -25536, and both the cut and its effect go into a single line.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"/D15", "/P", "C:\\TH\\DORBUL1"}, ""},
      {{"/Dabc"}, "/Dabc: \"abc\" is not a number of seconds; 10 seconds per answer are given"},
      {{"/D"}, "/D: \"\" is not a number of seconds; 10 seconds per answer are given"},
      {{"/D-5"}, "/D-5: no time to answer: every question times out at once"},
      {{"/d0"},
       "/d0: no whole second to answer: each question times out as the clock's second turns"},
      {{"/D65546"},
       "/D65546: more than the 32767 seconds the door counts; its low 16 bits give 10 seconds per "
       "answer"},
      {{"/D40000"},
       "/D40000: more than the 32767 seconds the door counts; its low 16 bits give -25536; no time "
       "to answer: every question times out at once"},
      {{"/L", "/P"}, "/P without a path after it: the top ten stays THKESTRV.TOP"},
      {{"/P", ""}, "/P without a path after it: the top ten stays THKESTRV.TOP"},
      {{"/P", "."}, "/P .: no file name in it, so the top ten stays THKESTRV.TOP"},
      {{"/P", "C:\\BUL\\TOPTENLIST"},
       "/P C:\\BUL\\TOPTENLIST: the top ten is written as C:\\BUL\\TOPTENLI.BBS and "
       "C:\\BUL\\TOPTENLI.CLR (a name of at most 8 characters, with the door's own extensions)"},
      {{"/p", "c:\\bul\\news.txt"},
       "/P c:\\bul\\news.txt: the top ten is written as C:\\BUL\\NEWS.BBS and C:\\BUL\\NEWS.CLR (a "
       "name of at most 8 characters, with the door's own extensions)"},
  };
  for (const auto& [args, told] : cases) {
    pc::VirtualClock clock;
    pc::Dos::Settings settings;
    settings.args = args;
    pc::Dos dos(clock, nullptr, settings);
    VisitState visit;
    std::vector<std::string> notes;
    // A note is not a fault: the scan still returns an empty string, so the door goes on.
    EXPECT_EQ(ScanCommandLine(visit, dos, &notes), "");
    EXPECT_EQ(notes, told.empty() ? std::vector<std::string>{} : std::vector<std::string>{told})
        << args[0];
  }
}

// A bulletin path the file names cannot hold would put the table somewhere
// else, or nowhere: the door says so at start-up instead.
TEST(CommandLineOptions, TopTenPathTooLongForAFileName) {
  VisitState visit;
  // The directory alone is 9 + 60 + 1 = 70 characters, so no bulletin name could bring it within
  // 64.
  const std::string dir = "/var/lib/" + std::string(60, 'd') + "/";
  EXPECT_EQ(Scan({"/P", dir + "TRIVIA"}, visit),
            "/P " + dir +
                "TRIVIA: the bulletin's name would be longer than the 64 characters a file name "
                "can hold");
  // The limit is applied after the cut to 8: uncut, this name would need 51 + 1 + 10 + 4 = 66
  // characters. The same visit is scanned again, so the earlier fault must not stick to it.
  EXPECT_EQ(Scan({"/P", std::string(51, 'd') + "/TOPTENLIST"}, visit), "")
      << "51 + 1 + 8 + 4 characters fit once the name is cut";
}

TEST(CommandLineOptions, HelpAndVersionEndBeforeTheVisit) {
  // --help works after an ordinary switch too, and ends with code 0 and its text in the normal
  // output.
  const std::vector<std::string_view> help{"/L", "--help"};
  EarlyExit usage = CheckCommandLine(help);
  EXPECT_EQ(usage.code, 0);
  EXPECT_TRUE(usage.out.starts_with("Usage: thkestrv ")) << usage.out;
  for (const char* option :
       {"--dropfile PATH", "--questions PATH", "--node N", "--charset SET", "--bbs-name NAME",
        "--help", "--version", "/L, LOCAL", "/Dn", "/P path"}) {
    EXPECT_NE(usage.out.find(option), std::string::npos) << option;
  }
  const std::vector<std::string_view> version{"--version"};
  EXPECT_EQ(CheckCommandLine(version).out,
            std::string("thkestrv ") + common::ProjectVersion + "\n");
  const std::vector<std::string_view> plain{"/L", "/D5", "/P", "X"};
  // -1 is no exit code: it tells the caller that nothing here ends the program and the visit may
  // start.
  EXPECT_EQ(CheckCommandLine(plain).code, -1);
}

}  // namespace
}  // namespace door
