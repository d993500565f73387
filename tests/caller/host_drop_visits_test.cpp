// Today's hosts' drop files as the visit's start-up reads them: each host
// family's file as it really is, every field at its first and last value and
// one past, the spellings hosts write, and what the visit then gets (caller,
// line and rate, the rate the port opens at, colour, allowance, node) and
// what the sysop is told.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/testing/test_host_calls.h"
#include "visit/visit.h"
#include "visit/visit_rig.h"

namespace door::testing {
namespace {

using Lines = std::vector<std::string>;

std::string Text(const Lines& lines, const char* end = "\r\n") {
  std::string out;
  for (const std::string& line : lines) out += line + end;
  return out;
}

// The lines with some replaced, numbered from 1 as hosts number them; a
// number past the end adds empty lines up to it.
Lines With(Lines lines, std::initializer_list<std::pair<std::size_t, std::string>> changes) {
  for (const auto& [number, value] : changes) {
    if (lines.size() < number) lines.resize(number);
    lines[number - 1] = value;
  }
  return lines;
}

Lines Cut(Lines lines, std::size_t count) {
  lines.resize(count);
  return lines;
}

// The families as their hosts write them, one line of the file per line.
Lines Split(std::string_view text) {
  Lines lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A socket hand-over, as a host of today writes it (the socket is 7).
const Lines Door32 = Split(R"(2
7
38400
Host BBS 1.12
12
Jane Real
Janey
50
42
1
3
)");
// The 52-line form, with the alias on line 36 and a locked port.
const Lines DoorSys52 = Split(R"(COM1:
19200
8
4
38400
Y
Y
Y
Y
Joe Full
Lewisville, Tx.
214 221-7814
214 221-7814
SECRET
30
1456
03/14/88
1500
25
GR
23
Y
1,2,3,4,5,6,7
7
01/01/99
1
Y
0
0
0
999999
10/22/88
G:\GAP\MAIN
G:\GAP\GEN
Sysop
Jojo
00:05
Y
N
Y
14
1
01/01/99
00:00
00:00
9999
0
0
0
Hi
0
0
)");
const Lines DorInfo = Split(R"(HOST BBS
SY
SOP
COM2
9600 BAUD,N,8,1
0
ANN
LEE
Town
1
20
15
-1
)");
// Today's layout: two log names on 19 and 20, the rate on 21, the port on 22.
const Lines Chain = Split(R"(27
EDITOR
Bob Real
?
25
M
100
10/14/91
80
25
255
0
0
1
0
1800
C:\WWIV\GFILES\
C:\WWIV\DATA\
911022.LOG
BBS.LOG
2400
1
B.U.G. Bytes BBS
Pat Marr
64000
0
1079
19
2
2
8N1
)");

// What the start-up makes of the file: the visit as one line (who, the line
// and the rate the port opens at, colour, security, minutes, node, the
// socket handed to the machine) or how the program ends, and what the sysop
// is told.
struct Case {
  const char* name;
  const char* file;
  std::string bytes;
  std::string visit;
  std::vector<std::string> told = {};
  std::vector<std::string> args = {};
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

std::string Summary(VisitRig& rig, std::optional<int> ended) {
  if (ended) return "ends with " + std::to_string(*ended);
  const VisitState& v = rig.visit();
  std::string s(v.Caller.UserName.View());
  if (v.LocalMode) {
    s += " | local";
  } else {
    pc::TestLine* line = rig.machine().testLine(v.Caller.ComPort);
    s += " | COM" + std::to_string(v.Caller.ComPort) + " " + std::to_string(v.Caller.BaudRate) +
         " opens " + std::to_string(line ? line->Format().bitsPerSecond : 0);
  }
  s += v.AnsiEnabled ? " | ANSI" : " | plain";
  s += " | sec " + std::to_string(v.Caller.SecurityLevel) + " | " +
       std::to_string(v.Caller.TimeLimit) + " min";
  if (v.NodeNumber != 0) s += " | node " + std::to_string(v.NodeNumber);
  for (const pc::TestHostCalls::HandOver& h : rig.machine().testHost()->handOvers)
    s += " | socket " + std::to_string(h.handle) + (h.port != v.Caller.ComPort ? " elsewhere" : "");
  return s;
}

// Builds the visit and runs its start-up; the exit code when that ends the program.
std::optional<int> StartVisit(VisitRig& rig, const std::vector<std::string>& args) {
  rig.Build(args);
  try {
    StartUp(rig.door());
  } catch (const pc::ProgramEnd& end) {
    return end.code;
  }
  return std::nullopt;
}

class HostDropVisits : public ::testing::TestWithParam<Case> {};

TEST_P(HostDropVisits, GiveTheVisitItsCaller) {
  const Case& c = GetParam();
  VisitRig rig;
  rig.WriteNumberedQuestions(3);
  rig.WriteFile(c.file, c.bytes);
  const std::optional<int> ended = StartVisit(rig, c.args);
  EXPECT_EQ(Summary(rig, ended), c.visit);
  EXPECT_EQ(rig.machine().testHost()->reports, c.told);
  const VisitState& v = rig.visit();
  EXPECT_EQ(rig.door().com.HandlerInstalled, !ended && !v.LocalMode);
  EXPECT_EQ(v.Caller.FirstLineNumber, 0);  // the status line is drawn
}

INSTANTIATE_TEST_SUITE_P(
    Door32Sys, HostDropVisits,
    ::testing::Values(
        Case{"SocketAsHostsWriteIt", "door32.sys", Text(Door32),
             "Janey | COM1 38400 opens 38400 | ANSI | sec 50 | 42 min | node 3 | socket 7"},
        Case{"UpperCaseNameLfOnlyNoLastEnd", "DOOR32.SYS",
             Text(Door32, "\n").substr(0, Text(Door32, "\n").size() - 1),
             "Janey | COM1 38400 opens 38400 | ANSI | sec 50 | 42 min | node 3 | socket 7"},
        Case{"SocketHandle0", "door32.sys", Text(With(Door32, {{2, "0"}})),
             "Janey | COM1 38400 opens 38400 | ANSI | sec 50 | 42 min | node 3 | socket 0"},
        Case{"SocketHandleNegative",
             "door32.sys",
             Text(With(Door32, {{2, "-1"}})),
             "ends with 1",
             {"DOOR32.SYS line 2: socket handle \"-1\" is not a descriptor number"}},
        Case{"CommType0IsLocal", "door32.sys", Text(With(Door32, {{1, "0"}, {2, "0"}, {3, "0"}})),
             "Janey | local | ANSI | sec 50 | 42 min | node 3"},
        Case{"CommType1NamesThePort", "door32.sys",
             Text(With(Door32, {{1, "1"}, {2, "4"}, {3, "19200"}})),
             "Janey | COM4 19200 opens 19200 | ANSI | sec 50 | 42 min | node 3"},
        // A serial handle past 1..4 is the host's own: the door's first port.
        Case{"CommType1HostHandle",
             "door32.sys",
             Text(With(Door32, {{1, "1"}, {2, "5"}})),
             "Janey | COM1 38400 opens 38400 | ANSI | sec 50 | 42 min | node 3",
             {"DOOR32.SYS line 2: serial handle \"5\" names no port (1 to 4): taken as the host's "
              "own handle; COM1 is used"}},
        Case{"CommType1Handle0",
             "door32.sys",
             Text(With(Door32, {{1, "1"}, {2, "0"}})),
             "Janey | COM1 38400 opens 38400 | ANSI | sec 50 | 42 min | node 3",
             {"DOOR32.SYS line 2: serial handle \"0\" names no port (1 to 4): taken as the host's "
              "own handle; COM1 is used"}},
        Case{"CommType1Com3", "door32.sys", Text(With(Door32, {{1, "1"}, {2, "COM3"}})),
             "Janey | COM3 38400 opens 38400 | ANSI | sec 50 | 42 min | node 3"},
        Case{"CommType1NoHandle",
             "door32.sys",
             Text(With(Door32, {{1, "1"}, {2, "serial"}})),
             "ends with 1",
             {"DOOR32.SYS line 2: serial handle \"serial\" is not a port (1 to 4) nor a host's "
              "handle"}},
        Case{"CommType3",
             "door32.sys",
             Text(With(Door32, {{1, "3"}})),
             "ends with 1",
             {"DOOR32.SYS line 1: comm type \"3\" is not 0 (local), 1 (serial) or 2 "
              "(telnet)"}},
        Case{"CommTypeNegative",
             "door32.sys",
             Text(With(Door32, {{1, "-1"}})),
             "ends with 1",
             {"DOOR32.SYS line 1: comm type \"-1\" is not 0 (local), 1 (serial) or 2 "
              "(telnet)"}},
        // A socket's rate only paces and shows: 0 or none is the usual 38400.
        Case{"Rate0", "door32.sys", Text(With(Door32, {{3, "0"}})),
             "Janey | COM1 38400 opens 38400 | ANSI | sec 50 | 42 min | node 3 | socket 7"},
        Case{"Rate1", "door32.sys", Text(With(Door32, {{3, "1"}})),
             "Janey | COM1 1 opens 115200 | ANSI | sec 50 | 42 min | node 3 | socket 7"},
        Case{"Rate115200", "door32.sys", Text(With(Door32, {{3, "115200"}})),
             "Janey | COM1 115200 opens 115200 | ANSI | sec 50 | 42 min | node 3 | socket 7"},
        Case{"Emulation0IsPlain", "door32.sys", Text(With(Door32, {{10, "0"}})),
             "Janey | COM1 38400 opens 38400 | plain | sec 50 | 42 min | node 3 | socket 7"},
        Case{"Emulation4IsColour", "door32.sys", Text(With(Door32, {{10, "4"}})),
             "Janey | COM1 38400 opens 38400 | ANSI | sec 50 | 42 min | node 3 | socket 7"},
        Case{"Node65535", "door32.sys", Text(With(Door32, {{11, "65535"}})),
             "Janey | COM1 38400 opens 38400 | ANSI | sec 50 | 42 min | node 65535 | socket 7"},
        Case{"Node65536",
             "door32.sys",
             Text(With(Door32, {{11, "65536"}})),
             "Janey | COM1 38400 opens 38400 | ANSI | sec 50 | 42 min | socket 7",
             {"DOOR32.SYS line 11: node \"65536\" is not a node number (1 to 65535); none "
              "is used"}},
        Case{"Node0", "door32.sys", Text(With(Door32, {{11, "0"}})),
             "Janey | COM1 38400 opens 38400 | ANSI | sec 50 | 42 min | socket 7"},
        Case{"NodeNegative",
             "door32.sys",
             Text(With(Door32, {{11, "-1"}})),
             "Janey | COM1 38400 opens 38400 | ANSI | sec 50 | 42 min | socket 7",
             {"DOOR32.SYS line 11: node \"-1\" is not a node number (1 to 65535); none "
              "is used"}},
        Case{"NodeOptionWins",
             "door32.sys",
             Text(Door32),
             "Janey | COM1 38400 opens 38400 | ANSI | sec 50 | 42 min | node 9 | socket 7",
             {},
             {"--node", "9"}},
        // The name is shown to every caller in the bulletin: no control
        // byte of it, DEL included, gets there.
        Case{"ControlBytesLeaveTheName", "door32.sys",
             Text(With(Door32, {{7, "\x7f\x1b[2JEvil\x07 \x7fOne\x7f"}})),
             "[2JEvil One | COM1 38400 opens 38400 | ANSI | sec 50 | 42 min | node 3 | socket 7"},
        Case{"NoAliasTakesTheRealName", "door32.sys", Text(With(Door32, {{7, " \x7f "}})),
             "Jane Real | COM1 38400 opens 38400 | ANSI | sec 50 | 42 min | node 3 | socket 7"},
        Case{"NoNameAtAll",
             "door32.sys",
             Text(With(Door32, {{6, ""}, {7, "\x01"}})),
             "ends with 1",
             {"DOOR32.SYS line 7: no caller's name here or on line 6"}},
        Case{"SecurityAndMinutesLenient",
             "door32.sys",
             Text(With(Door32, {{8, "high"}, {9, "lots"}})),
             "Janey | COM1 38400 opens 38400 | ANSI | sec 0 | 10 min | node 3 | socket 7",
             {"DOOR32.SYS line 8: security level \"high\" is not a number; 0 is used",
              "DOOR32.SYS line 9: minutes left \"lots\" is not a number; 0 is used"}},
        Case{"Security32767", "door32.sys", Text(With(Door32, {{8, "32767"}, {9, "1"}})),
             "Janey | COM1 38400 opens 38400 | ANSI | sec 32767 | 1 min | node 3 | socket 7"},
        Case{"Security32768IsLow16", "door32.sys", Text(With(Door32, {{8, "32768"}})),
             "Janey | COM1 38400 opens 38400 | ANSI | sec -32768 | 42 min | node 3 | socket 7"},
        Case{"TenLinesIsShort",
             "door32.sys",
             Text(Cut(Door32, 10)),
             "Janey | COM1 38400 opens 38400 | ANSI | sec 50 | 42 min | socket 7",
             {"DOOR32.SYS has 10 of its 11 lines; the missing ones count as empty"}},
        Case{"ExtraLinesAreLeft", "door32.sys", Text(With(Door32, {{14, "more"}})),
             "Janey | COM1 38400 opens 38400 | ANSI | sec 50 | 42 min | node 3 | socket 7"},
        Case{"Empty", "door32.sys", "", "ends with 1", {"DOOR32.SYS is empty"}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    DoorSys, HostDropVisits,
    ::testing::Values(
        Case{"FiftyTwoLinesAliasAndLockedRate", "DOOR.SYS", Text(DoorSys52),
             "Jojo | COM1 19200 opens 38400 | ANSI | sec 30 | 25 min | node 4"},
        Case{"ThirtyOneLinesIsWhole", "door.sys", Text(Cut(DoorSys52, 31)),
             "Joe Full | COM1 19200 opens 38400 | ANSI | sec 30 | 25 min | node 4"},
        Case{"ThirtyLinesIsShort",
             "door.sys",
             Text(Cut(DoorSys52, 30)),
             "Joe Full | COM1 19200 opens 38400 | ANSI | sec 30 | 25 min | node 4",
             {"DOOR.SYS has 30 of its 31 lines; the missing ones count as empty"}},
        Case{"ThirtyTwoLinesIsAShortLongForm",
             "door.sys",
             Text(Cut(DoorSys52, 32)),
             "Joe Full | COM1 19200 opens 38400 | ANSI | sec 30 | 25 min | node 4",
             {"DOOR.SYS has 32 of its 52 lines; the missing ones count as empty"}},
        Case{"FiftyOneLinesIsShort",
             "door.sys",
             Text(Cut(DoorSys52, 51)),
             "Jojo | COM1 19200 opens 38400 | ANSI | sec 30 | 25 min | node 4",
             {"DOOR.SYS has 51 of its 52 lines; the missing ones count as empty"}},
        Case{"EmptyAliasTakesTheFullName", "Door.Sys", Text(With(DoorSys52, {{36, ""}}), "\n"),
             "Joe Full | COM1 19200 opens 38400 | ANSI | sec 30 | 25 min | node 4"},
        Case{"Com0IsLocal", "DOOR.SYS", Text(With(DoorSys52, {{1, "COM0:"}})),
             "Jojo | local | ANSI | sec 30 | 25 min | node 4"},
        Case{"Rate0IsLocal", "DOOR.SYS", Text(With(DoorSys52, {{2, "0"}})),
             "Jojo | local | ANSI | sec 30 | 25 min | node 4"},
        Case{"Rate1", "DOOR.SYS", Text(With(DoorSys52, {{2, "1"}})),
             "Jojo | COM1 1 opens 38400 | ANSI | sec 30 | 25 min | node 4"},
        Case{"Com4LowerCaseNoColon", "DOOR.SYS", Text(With(DoorSys52, {{1, "com4"}})),
             "Jojo | COM4 19200 opens 38400 | ANSI | sec 30 | 25 min | node 4"},
        Case{"Com5IsNoPortOfTheDoor", "DOOR.SYS", Text(With(DoorSys52, {{1, "COM5:"}})),
             "ends with 1"},
        Case{"Com256IsNoPort",
             "DOOR.SYS",
             Text(With(DoorSys52, {{1, "COM256:"}})),
             "ends with 1",
             {"DOOR.SYS line 1: port \"COM256:\" is not COM0: (local) or COM1: and up"}},
        Case{"ComWithoutNumber",
             "DOOR.SYS",
             Text(With(DoorSys52, {{1, "COM:"}})),
             "ends with 1",
             {"DOOR.SYS line 1: port \"COM:\" is not COM0: (local) or COM1: and up"}},
        Case{"RateNotANumber",
             "DOOR.SYS",
             Text(With(DoorSys52, {{2, "fast"}})),
             "ends with 1",
             {"DOOR.SYS line 2: line rate \"fast\" is not a number"}},
        // Line 5: a rate locks the port there; "Y", "N", 0 or nothing: the caller's.
        Case{"UnlockedN", "DOOR.SYS", Text(With(DoorSys52, {{5, "N"}})),
             "Jojo | COM1 19200 opens 19200 | ANSI | sec 30 | 25 min | node 4"},
        Case{"Locked0IsUnlocked", "DOOR.SYS", Text(With(DoorSys52, {{5, "0"}})),
             "Jojo | COM1 19200 opens 19200 | ANSI | sec 30 | 25 min | node 4"},
        Case{"Locked1", "DOOR.SYS", Text(With(DoorSys52, {{5, "1"}})),
             "Jojo | COM1 19200 opens 115200 | ANSI | sec 30 | 25 min | node 4"},
        Case{"Locked115200", "DOOR.SYS", Text(With(DoorSys52, {{5, "115200"}})),
             "Jojo | COM1 19200 opens 115200 | ANSI | sec 30 | 25 min | node 4"},
        Case{"Node0", "DOOR.SYS", Text(With(DoorSys52, {{4, "0"}})),
             "Jojo | COM1 19200 opens 38400 | ANSI | sec 30 | 25 min"},
        Case{"Node65535", "DOOR.SYS", Text(With(DoorSys52, {{4, "65535"}})),
             "Jojo | COM1 19200 opens 38400 | ANSI | sec 30 | 25 min | node 65535"},
        Case{"Node65536IsNone", "DOOR.SYS", Text(With(DoorSys52, {{4, "65536"}})),
             "Jojo | COM1 19200 opens 38400 | ANSI | sec 30 | 25 min"},
        Case{"Node70000IsNone", "DOOR.SYS", Text(With(DoorSys52, {{4, "70000"}})),
             "Jojo | COM1 19200 opens 38400 | ANSI | sec 30 | 25 min"},
        // Past every line a format has, a host's extra lines are left.
        Case{"SeventyLines", "DOOR.SYS", Text(With(DoorSys52, {{66, "more"}, {70, "and more"}})),
             "Jojo | COM1 19200 opens 38400 | ANSI | sec 30 | 25 min | node 4"},
        // Line 20 as hosts spell it.
        Case{"GraphicsGrLowerCase", "DOOR.SYS", Text(With(DoorSys52, {{20, "gr"}})),
             "Jojo | COM1 19200 opens 38400 | ANSI | sec 30 | 25 min | node 4"},
        Case{"GraphicsRip", "DOOR.SYS", Text(With(DoorSys52, {{20, "RIP"}})),
             "Jojo | COM1 19200 opens 38400 | ANSI | sec 30 | 25 min | node 4"},
        Case{"GraphicsRipMixedCase", "DOOR.SYS", Text(With(DoorSys52, {{20, " Rip "}})),
             "Jojo | COM1 19200 opens 38400 | ANSI | sec 30 | 25 min | node 4"},
        Case{"GraphicsNg", "DOOR.SYS", Text(With(DoorSys52, {{20, "NG"}})),
             "Jojo | COM1 19200 opens 38400 | plain | sec 30 | 25 min | node 4"},
        Case{"Graphics7e", "DOOR.SYS", Text(With(DoorSys52, {{20, "7e"}})),
             "Jojo | COM1 19200 opens 38400 | plain | sec 30 | 25 min | node 4"},
        Case{"GraphicsOther",
             "DOOR.SYS",
             Text(With(DoorSys52, {{20, "GRX"}})),
             "Jojo | COM1 19200 opens 38400 | plain | sec 30 | 25 min | node 4",
             {"DOOR.SYS line 20: graphics \"GRX\" is not GR, RIP, NG or 7E; no ANSI is "
              "used"}},
        Case{"GraphicsEmpty",
             "DOOR.SYS",
             Text(With(DoorSys52, {{20, ""}})),
             "Jojo | COM1 19200 opens 38400 | plain | sec 30 | 25 min | node 4",
             {"DOOR.SYS line 20: graphics \"\" is not GR, RIP, NG or 7E; no ANSI is "
              "used"}},
        Case{"NoName",
             "DOOR.SYS",
             Text(With(Cut(DoorSys52, 31), {{10, "\x1b"}})),
             "ends with 1",
             {"DOOR.SYS line 10: no caller's name"}},
        // The password on line 14 is never read, so never shown.
        Case{"PasswordLineIsNeverRead",
             "DOOR.SYS",
             Text(With(DoorSys52, {{14, "fast"}, {15, "x"}})),
             "Jojo | COM1 19200 opens 38400 | ANSI | sec 0 | 25 min | node 4",
             {"DOOR.SYS line 15: security level \"x\" is not a number; 0 is used"}},
        Case{"Empty", "DOOR.SYS", "\x1a", "ends with 1", {"DOOR.SYS is empty"}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    DorInfoDef, HostDropVisits,
    ::testing::Values(
        Case{"AsHostsWriteIt", "DORINFO1.DEF", Text(DorInfo),
             "ANN LEE | COM2 9600 opens 9600 | ANSI | sec 20 | 15 min | node 1"},
        Case{"NoFossilLineLfOnly", "dorinfo1.def", Text(Cut(DorInfo, 12), "\n"),
             "ANN LEE | COM2 9600 opens 9600 | ANSI | sec 20 | 15 min | node 1"},
        Case{"ElevenLinesIsShort",
             "dorinfo1.def",
             Text(Cut(DorInfo, 11)),
             "ANN LEE | COM2 9600 opens 9600 | ANSI | sec 20 | 10 min | node 1",
             {"DORINFO1.DEF has 11 of its 12 lines; the missing ones count as empty"}},
        Case{"LocalCom0", "DORINFO1.DEF", Text(With(DorInfo, {{4, "COM0"}, {5, "0 BAUD,N,8,1"}})),
             "ANN LEE | local | ANSI | sec 20 | 15 min | node 1"},
        Case{"Rate0IsLocal", "DORINFO1.DEF", Text(With(DorInfo, {{5, "0 BAUD,N,8,1"}})),
             "ANN LEE | local | ANSI | sec 20 | 15 min | node 1"},
        Case{"Rate115200", "DORINFO1.DEF", Text(With(DorInfo, {{5, "115200 BAUD,N,8,1"}})),
             "ANN LEE | COM2 115200 opens 115200 | ANSI | sec 20 | 15 min | node 1"},
        Case{"Graphics0", "DORINFO1.DEF", Text(With(DorInfo, {{10, "0"}})),
             "ANN LEE | COM2 9600 opens 9600 | plain | sec 20 | 15 min | node 1"},
        Case{"Graphics2IsColour", "DORINFO1.DEF", Text(With(DorInfo, {{10, "2"}})),
             "ANN LEE | COM2 9600 opens 9600 | ANSI | sec 20 | 15 min | node 1"},
        Case{"GraphicsNotANumber",
             "DORINFO1.DEF",
             Text(With(DorInfo, {{10, "ANSI"}})),
             "ANN LEE | COM2 9600 opens 9600 | plain | sec 20 | 15 min | node 1",
             {"DORINFO1.DEF line 10: graphics \"ANSI\" is not a number; 0 is used"}},
        Case{"FirstNameOnly", "DORINFO1.DEF", Text(With(DorInfo, {{8, " "}})),
             "ANN | COM2 9600 opens 9600 | ANSI | sec 20 | 15 min | node 1"},
        Case{"LastNameOnly", "DORINFO1.DEF", Text(With(DorInfo, {{7, ""}})),
             "LEE | COM2 9600 opens 9600 | ANSI | sec 20 | 15 min | node 1"},
        Case{"NoName",
             "DORINFO1.DEF",
             Text(With(DorInfo, {{7, ""}, {8, "\x7f"}})),
             "ends with 1",
             {"DORINFO1.DEF line 7: no caller's name here or on line 8"}},
        Case{"PortMissing",
             "DORINFO1.DEF",
             Text(Cut(DorInfo, 3)),
             "ends with 1",
             {"DORINFO1.DEF line 4: port \"\" is not COM0 (local) or COM1 and up",
              "DORINFO1.DEF line 5: line rate \"\" is not a number",
              "DORINFO1.DEF line 7: no caller's name here or on line 8"}},
        Case{"RateWithoutNumber",
             "DORINFO1.DEF",
             Text(With(DorInfo, {{5, "BAUD,N,8,1"}})),
             "ends with 1",
             {"DORINFO1.DEF line 5: line rate \"BAUD,N,8,1\" is not a number"}},
        // The n of the name is the node, unless --node says another.
        Case{"NodeOfTheName",
             "dorinfo7.def",
             Text(DorInfo),
             "ANN LEE | COM2 9600 opens 9600 | ANSI | sec 20 | 15 min | node 7",
             {},
             {"--node", "7"}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    ChainTxt, HostDropVisits,
    ::testing::Values(
        Case{"AsHostsWriteIt", "CHAIN.TXT", Text(Chain),
             "EDITOR | COM1 2400 opens 2400 | ANSI | sec 255 | 30 min"},
        Case{"LocalKb", "chain.txt", Text(With(Chain, {{21, "kb"}}), "\n"),
             "EDITOR | local | ANSI | sec 255 | 30 min"},
        // Port 0 is what a host without serial ports writes: the first port.
        Case{"Port0", "CHAIN.TXT", Text(With(Chain, {{22, "0"}})),
             "EDITOR | COM1 2400 opens 2400 | ANSI | sec 255 | 30 min"},
        Case{"Port3", "CHAIN.TXT", Text(With(Chain, {{22, "3"}})),
             "EDITOR | COM3 2400 opens 2400 | ANSI | sec 255 | 30 min"},
        // The older layout: the rate on 20 and the port on 21.
        Case{"OlderLayout", "CHAIN.TXT", Text(With(Chain, {{20, "14400"}, {21, "2"}})),
             "EDITOR | COM2 14400 opens 115200 | ANSI | sec 255 | 30 min"},
        Case{"Ansi0", "CHAIN.TXT", Text(With(Chain, {{14, "0"}})),
             "EDITOR | COM1 2400 opens 2400 | plain | sec 255 | 30 min"},
        Case{"Ansi2IsNone", "CHAIN.TXT", Text(With(Chain, {{14, "2"}})),
             "EDITOR | COM1 2400 opens 2400 | plain | sec 255 | 30 min"},
        // Seconds left become whole minutes.
        Case{"Seconds119IsOneMinute", "CHAIN.TXT", Text(With(Chain, {{16, "119"}})),
             "EDITOR | COM1 2400 opens 2400 | ANSI | sec 255 | 1 min"},
        Case{"Seconds86220", "CHAIN.TXT", Text(With(Chain, {{16, "86220"}})),
             "EDITOR | COM1 2400 opens 2400 | ANSI | sec 255 | 1437 min"},
        Case{"NoAliasTakesTheRealName", "CHAIN.TXT", Text(With(Chain, {{2, ""}})),
             "Bob Real | COM1 2400 opens 2400 | ANSI | sec 255 | 30 min"},
        Case{"NoName",
             "CHAIN.TXT",
             Text(With(Chain, {{2, "\x1b"}, {3, ""}})),
             "ends with 1",
             {"CHAIN.TXT line 2: no caller's name here or on line 3"}},
        Case{"ThirtyLinesIsShort",
             "CHAIN.TXT",
             Text(Cut(Chain, 30)),
             "EDITOR | COM1 2400 opens 2400 | ANSI | sec 255 | 30 min",
             {"CHAIN.TXT has 30 of its 31 lines; the missing ones count as empty"}},
        Case{"NoRate",
             "CHAIN.TXT",
             Text(With(Chain, {{21, "fast"}})),
             "ends with 1",
             {"CHAIN.TXT line 21: line rate \"fast\" is not a number or KB (local)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The search in one directory: the door's own family first, then DOOR32.SYS,
// DOOR.SYS, this node's DORINFOn.DEF (node 1's when no node or a node past
// 9 is given) and CHAIN.TXT, each found whatever its letter case; the same
// in a directory --dropfile names, and a file it names is read whatever
// else is there.
TEST(HostDropSearch, FindsTheFileOfThisNode) {
  struct SearchCase {
    std::vector<std::string> present;
    std::vector<std::string> args;
    std::string dropfile;  // --dropfile: "DIR" for the directory, or a file's name
    std::string read;      // the DOS name the door reads; its caller is that name
    uint16_t node;
  };
  const SearchCase cases[] = {
      {{"door32.sys", "DOOR.SYS", "DORINFO1.DEF", "chain.txt"}, {}, "", "DOOR32.SYS", 3},
      {{"door.sys", "dorinfo1.def", "CHAIN.TXT"}, {}, "", "DOOR.SYS", 4},
      {{"dorinfo1.def", "chain.txt"}, {}, "", "DORINFO1.DEF", 1},
      {{"Chain.Txt"}, {}, "", "CHAIN.TXT", 0},
      {{"DORINFO1.DEF", "DORINFO2.DEF"}, {"--node", "2"}, "", "DORINFO2.DEF", 2},
      {{"DORINFO1.DEF", "dorinfo2.def"}, {"--node", "1"}, "", "DORINFO1.DEF", 1},
      {{"DORINFO1.DEF", "DORINFO9.DEF"}, {"--node", "9"}, "", "DORINFO9.DEF", 9},
      {{"DORINFO1.DEF", "DORINFO2.DEF"}, {}, "", "DORINFO1.DEF", 1},
      {{"DORINFO1.DEF", "DORINFO2.DEF"}, {"--node", "10"}, "", "DORINFO1.DEF", 10},
      // Another node's file is never this node's caller.
      {{"DORINFO1.DEF", "CHAIN.TXT"}, {"--node", "3"}, "", "CHAIN.TXT", 3},
      {{"dorinfo3.def", "door.sys"}, {"--node", "3"}, "", "DOOR.SYS", 3},
      {{"THFILE.DAT", "door32.sys"}, {}, "", "THFILE.DAT", 0},
      {{"dorinfo1.def", "dorinfo4.def"}, {"--node", "4"}, "DIR", "DORINFO4.DEF", 4},
      {{"door32.sys", "chain.txt"}, {}, "DIR", "DOOR32.SYS", 3},
      {{"door32.sys", "chain.txt"}, {}, "chain.txt", "chain.txt", 0},
      {{"DORINFO1.DEF", "dorinfo5.def"}, {}, "dorinfo5.def", "dorinfo5.def", 5},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.present[0] + " ... " + (c.args.empty() ? "" : c.args[1]) + " " + c.dropfile);
    VisitRig rig;
    rig.WriteNumberedQuestions(3);
    for (const std::string& name : c.present) {
      std::string upper = name;
      for (char& ch : upper) ch = common::UpperCase(ch);
      // Each a local caller named after the file, so the one read shows.
      if (upper == "DOOR32.SYS") {
        rig.WriteFile(name, Text(With(Door32, {{1, "0"}, {7, upper}})));
      } else if (upper == "DOOR.SYS") {
        rig.WriteFile(name, Text(With(DoorSys52, {{1, "COM0:"}, {36, upper}})));
      } else if (upper.starts_with("DORINFO")) {
        rig.WriteFile(name, Text(With(DorInfo, {{4, "COM0"}, {7, upper}, {8, ""}})));
      } else if (upper == "CHAIN.TXT") {
        rig.WriteFile(name, Text(With(Chain, {{2, upper}, {21, "KB"}})));
      } else {
        rig.WriteDropFile({"1", upper, "", "", "0"}, name);
      }
    }
    std::vector<std::string> args = c.args;
    if (!c.dropfile.empty()) {
      args.push_back("--dropfile");
      args.push_back(c.dropfile == "DIR" ? rig.Path("").string() : rig.Path(c.dropfile).string());
    }
    ASSERT_EQ(StartVisit(rig, args), std::nullopt);
    std::string_view read = rig.visit().DropFileName.View();
    EXPECT_EQ(read.substr(read.find_last_of('/') + 1), c.read);
    std::string caller = c.read;
    for (char& ch : caller) ch = common::UpperCase(ch);
    EXPECT_EQ(rig.visit().Caller.UserName.View(), caller);
    EXPECT_EQ(rig.visit().NodeNumber, c.node);
    EXPECT_EQ(rig.machine().testHost()->reports, std::vector<std::string>{});
  }
}

// A line is cut at 255 characters, and a file is read to 64 KiB: one
// larger is no drop file at all.
TEST(HostDropLimits, LongLinesAndHugeFilesAreCut) {
  struct LimitCase {
    const char* name;
    std::string bytes;
    std::string user;  // empty: refused as too large
  };
  const std::string file = Text(Door32), tail = Text(Lines(Door32.begin() + 1, Door32.end()));
  const std::size_t most = 64 * 1024;
  const LimitCase cases[] = {
      {"alias of 255", Text(With(Door32, {{7, std::string(255, 'A')}})), std::string(255, 'A')},
      {"alias of 256", Text(With(Door32, {{7, std::string(256, 'A')}})), std::string(255, 'A')},
      {"64 KiB in all", file + std::string(most - file.size(), 'x'), "Janey"},
      {"a byte more", file + std::string(most - file.size() + 1, 'x'), ""},
      {"a mebibyte after the file", file + std::string(1 << 20, 'x'), ""},
      {"first line just under the cap", "2" + std::string(60 * 1024, ' ') + "\r\n" + tail, "Janey"},
      {"first line past the cap", "2" + std::string(70 * 1024, ' ') + "\r\n" + tail, ""},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    VisitRig rig;
    rig.WriteNumberedQuestions(3);
    rig.WriteFile("door32.sys", c.bytes);
    const std::optional<int> ended = StartVisit(rig, {});
    if (c.user.empty()) {
      EXPECT_EQ(ended, 1);
      EXPECT_EQ(rig.machine().testHost()->reports,
                std::vector<std::string>{
                    "DOOR32.SYS is larger than the 64 KiB a drop file may hold, so it is none"});
      continue;
    }
    ASSERT_EQ(ended, std::nullopt);
    EXPECT_EQ(rig.visit().Caller.UserName.View(), c.user);
  }
}

// A drop file found in a --dropfile directory must have a path the file
// device can hold: 64 characters are read, 65 are refused at once.
TEST(HostDropLimits, TheFoundFilesPathMustFitAFileName) {
  for (std::size_t length : {64, 65}) {
    SCOPED_TRACE(length);
    VisitRig rig;
    rig.WriteNumberedQuestions(3);
    const std::string name = "/DOOR32.SYS";
    const std::string base = rig.Path("").string();
    ASSERT_LT(base.size() + name.size(), length);
    const std::string dir = base + std::string(length - name.size() - base.size(), 'd');
    std::filesystem::create_directories(dir);
    std::ofstream(dir + name, std::ios::binary) << Text(Door32);
    const std::optional<int> ended = StartVisit(rig, {"--dropfile", dir});
    if (length == 64) {
      EXPECT_EQ(ended, std::nullopt);
      EXPECT_EQ(rig.visit().Caller.UserName.View(), "Janey");
      continue;
    }
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(rig.machine().testHost()->reports,
              std::vector<std::string>{"the drop file's path " + dir + name +
                                       " is longer than the 64 characters a file name can hold"});
  }
}

}  // namespace
}  // namespace door::testing
