// The drop files of today's hosts, read by their pure readers: which line
// gives what, how lines end, and what a file the door cannot use says.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caller/drop_formats.h"

namespace door {
namespace {

std::string Lines(const std::vector<std::string>& lines, const char* end = "\r\n") {
  std::string out;
  for (const std::string& line : lines) out += line + end;
  return out;
}

// A caller on a socket, as a host writes DOOR32.SYS.
std::vector<std::string> Door32() {
  return {"2", "7", "38400", "Host BBS 1.0", "12", "Jane Real", "Janey", "50", "42", "1", "3"};
}

std::vector<std::string> DoorSys52() {
  std::vector<std::string> lines(52);
  lines[0] = "COM1:";
  lines[1] = "19200";
  lines[2] = "8";
  lines[3] = "4";
  lines[4] = "38400";
  lines[9] = "Joe Full";
  lines[13] = "SECRET";
  lines[14] = "30";
  lines[18] = "25";
  lines[19] = "GR";
  lines[35] = "Jojo";
  return lines;
}

std::vector<std::string> DorInfo() {
  return {"Host BBS", "Sy", "Sop", "COM2", "9600 BAUD,N,8,1", "0", "ANN", "LEE", "Town",
          "1",        "20", "15",  "-1"};
}

std::vector<std::string> Chain() {
  std::vector<std::string> lines(31);
  lines[0] = "27";
  lines[1] = "EDITOR";
  lines[2] = "Bob Real";
  lines[10] = "255";
  lines[13] = "1";
  lines[15] = "1800";
  lines[18] = "911022.LOG";
  lines[19] = "BBS.LOG";
  lines[20] = "2400";
  lines[21] = "1";
  return lines;
}

template <typename F>
std::vector<std::string> With(std::vector<std::string> lines, F change) {
  change(lines);
  return lines;
}

// Filled by position, so a new field in the middle shifts the values of the table below. For a
// refused file the fields after refusal are not compared. A socket of -1 means that there is none.
struct Case {
  const char* name;
  DropFormat format;
  std::string bytes;
  // What comes out; refusal non-empty: the file is refused with that text.
  std::string refusal;
  std::string user = {};
  int32_t rate = 0;
  bool local = false;
  bool ansi = false;
  int16_t security = 0;
  int16_t minutes = 0;
  uint8_t port = 0;
  int32_t socket = -1;
  uint16_t node = 0;
  uint16_t lineRate = 0;
};

class HostDropFormats : public ::testing::TestWithParam<Case> {};

// Every refusal of a file, one after the other, each ended by a line end.
std::string Refusals(const HostDrop& d) {
  std::string all;
  for (std::size_t i = 0; i < d.refusalCount; ++i) all += std::string(d.refusals[i].View()) + "\n";
  return all;
}

TEST_P(HostDropFormats, GiveTheCallersValues) {
  const Case& c = GetParam();
  HostDrop d = ReadHostDrop(c.format, DropLines::FromBytes(c.bytes), 0);
  // Refusals ends each entry with a line end and the table leaves out the last one, so it is added
  // here. For an accepted file the text must be empty, so a stray refusal fails the case.
  EXPECT_EQ(Refusals(d), c.refusal.empty() ? "" : c.refusal + "\n");
  if (!c.refusal.empty()) return;
  EXPECT_EQ(d.caller.UserName.View(), c.user);
  EXPECT_EQ(d.caller.BaudRate, c.rate);
  EXPECT_EQ(d.local, c.local);
  EXPECT_EQ(d.ansi, c.ansi);
  EXPECT_EQ(d.caller.SecurityLevel, c.security);
  EXPECT_EQ(d.caller.TimeLimit, c.minutes);
  EXPECT_EQ(d.caller.ComPort, c.port);
  EXPECT_EQ(d.socketHandle, c.socket);
  EXPECT_EQ(d.node, c.node);
  EXPECT_EQ(d.caller.FirstLineNumber, 0);
  // The rate the port is opened with: the caller's own or the port's, as OpenAtBaudRate says, cut
  // to 16 bits. In DoorSys52 that is the port's 38400 and not the caller's 19200.
  uint16_t lineRate = static_cast<uint16_t>(
      (d.caller.OpenAtBaudRate ? d.caller.BaudRate : d.caller.PortRate) & 0xFFFF);
  EXPECT_EQ(lineRate, c.lineRate);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostDropFormats,
    ::testing::Values(
        // DOOR32.SYS
        Case{"Door32Socket", DropFormat::Door32Sys, Lines(Door32()), "", "Janey", 38400, false,
             true, 50, 42, 1, 7, 3, 38400},
        Case{"Door32LfOnly", DropFormat::Door32Sys, Lines(Door32(), "\n"), "", "Janey", 38400,
             false, true, 50, 42, 1, 7, 3, 38400},
        Case{"Door32Local", DropFormat::Door32Sys,
             Lines(With(Door32(), [](auto& l) { l[0] = "0"; })), "", "Janey", 0, true, true, 50, 42,
             1, -1, 3, 0},
        Case{"Door32SerialPort2", DropFormat::Door32Sys,
             Lines(With(Door32(), [](auto& l) { l[0] = "1", l[1] = "2"; })), "", "Janey", 38400,
             false, true, 50, 42, 2, -1, 3, 38400},
        Case{"Door32SerialHostHandle", DropFormat::Door32Sys,
             Lines(With(Door32(), [](auto& l) { l[0] = "1", l[1] = "1234"; })), "", "Janey", 38400,
             false, true, 50, 42, 1, -1, 3, 38400},
        Case{"Door32NoAliasTakesRealName", DropFormat::Door32Sys,
             Lines(With(Door32(), [](auto& l) { l[6] = "  "; })), "", "Jane Real", 38400, false,
             true, 50, 42, 1, 7, 3, 38400},
        Case{"Door32AsciiEmulation", DropFormat::Door32Sys,
             Lines(With(Door32(), [](auto& l) { l[9] = "0"; })), "", "Janey", 38400, false, false,
             50, 42, 1, 7, 3, 38400},
        // A rate the UART table lacks passes its low 16 bits, as the door's own file does.
        Case{"Door32Rate115200", DropFormat::Door32Sys,
             Lines(With(Door32(), [](auto& l) { l[2] = "115200"; })), "", "Janey", 115200, false,
             true, 50, 42, 1, 7, 3, 49664},
        Case{"Door32ShortKeepsWhatIsThere", DropFormat::Door32Sys,
             Lines({"2", "5", "57600", "x", "1", "Real", "Alias"}), "", "Alias", 57600, false,
             false, 0, 0, 1, 5, 0, 57600},
        Case{"Door32Empty", DropFormat::Door32Sys, "", "is empty"},
        Case{"Door32BadCommType", DropFormat::Door32Sys,
             Lines(With(Door32(), [](auto& l) { l[0] = "telnet"; })),
             "line 1: comm type \"telnet\" is not 0 (local), 1 (serial) or 2 (telnet)"},
        Case{"Door32SerialCom3", DropFormat::Door32Sys,
             Lines(With(Door32(), [](auto& l) { l[0] = "1", l[1] = "COM3"; })), "", "Janey", 38400,
             false, true, 50, 42, 3, -1, 3, 38400},
        Case{"Door32SerialNoPort", DropFormat::Door32Sys,
             Lines(With(Door32(), [](auto& l) { l[0] = "1", l[1] = "ttyS9"; })),
             "line 2: serial handle \"ttyS9\" is not a port (1 to 4) nor a host's handle"},
        Case{"Door32BadHandle", DropFormat::Door32Sys,
             Lines(With(Door32(), [](auto& l) { l[1] = "-3"; })),
             "line 2: socket handle \"-3\" is not a descriptor number"},
        Case{"Door32NoName", DropFormat::Door32Sys,
             Lines(With(Door32(), [](auto& l) { l[5] = l[6] = ""; })),
             "line 7: no caller's name here or on line 6"},
        // Every line that makes a file unusable is told.
        Case{"Door32TwoProblems", DropFormat::Door32Sys,
             Lines(With(Door32(), [](auto& l) { l[0] = "telnet", l[5] = l[6] = ""; })),
             "line 1: comm type \"telnet\" is not 0 (local), 1 (serial) or 2 (telnet)\n"
             "line 7: no caller's name here or on line 6"},
        Case{"Door32Binary", DropFormat::Door32Sys, std::string("\x01\xfe\x1b[2J\x00\x7f", 8),
             "line 1: comm type \"???[2J??\" is not 0 (local), 1 (serial) or 2 (telnet)\n"
             "line 7: no caller's name here or on line 6"},
        // DOOR.SYS
        Case{"DoorSys52AliasAndLockedRate", DropFormat::DoorSys, Lines(DoorSys52()), "", "Jojo",
             19200, false, true, 30, 25, 1, -1, 4, 38400},
        Case{"DoorSys31", DropFormat::DoorSys,
             Lines(With(DoorSys52(), [](auto& l) { l.resize(31); })), "", "Joe Full", 19200, false,
             true, 30, 25, 1, -1, 4, 38400},
        Case{"DoorSysLocalCom0", DropFormat::DoorSys,
             Lines(With(DoorSys52(), [](auto& l) { l[0] = "com0:"; })), "", "Jojo", 0, true, true,
             30, 25, 0, -1, 4, 38400},
        Case{"DoorSysUnlockedNoGraphics", DropFormat::DoorSys,
             Lines(With(DoorSys52(),
                        [](auto& l) {
                          l[0] = "COM2";
                          l[4] = "N";
                          l[19] = "NG";
                        })),
             "", "Jojo", 19200, false, false, 30, 25, 2, -1, 4, 19200},
        Case{"DoorSysBadPort", DropFormat::DoorSys,
             Lines(With(DoorSys52(), [](auto& l) { l[0] = "TELNET"; })),
             "line 1: port \"TELNET\" is not COM0: (local) or COM1: and up"},
        Case{"DoorSysBadRate", DropFormat::DoorSys,
             Lines(With(DoorSys52(), [](auto& l) { l[1] = "fast"; })),
             "line 2: line rate \"fast\" is not a number"},
        Case{"DoorSysThreeProblems", DropFormat::DoorSys,
             Lines(With(DoorSys52(),
                        [](auto& l) { l[0] = "TELNET", l[1] = "fast", l[9] = l[35] = ""; })),
             "line 1: port \"TELNET\" is not COM0: (local) or COM1: and up\n"
             "line 2: line rate \"fast\" is not a number\nline 10: no caller's name"},
        // DORINFO1.DEF
        Case{"DorInfo", DropFormat::DorInfoDef, Lines(DorInfo()), "", "ANN LEE", 9600, false, true,
             20, 15, 2, -1, 0, 9600},
        Case{"DorInfoLocalWithoutFossilLine", DropFormat::DorInfoDef,
             Lines(With(DorInfo(),
                        [](auto& l) {
                          l[4] = "0 BAUD,N,8,1";
                          l.resize(12);
                        })),
             "", "ANN LEE", 0, true, true, 20, 15, 2, -1, 0, 0},
        Case{"DorInfoFirstNameOnly", DropFormat::DorInfoDef,
             Lines(With(DorInfo(), [](auto& l) { l[7] = ""; }), "\n"), "", "ANN", 9600, false, true,
             20, 15, 2, -1, 0, 9600},
        Case{"DorInfoBadRate", DropFormat::DorInfoDef,
             Lines(With(DorInfo(), [](auto& l) { l[4] = "BAUD"; })),
             "line 5: line rate \"BAUD\" is not a number"},
        // CHAIN.TXT, today's layout and the older one
        Case{"Chain", DropFormat::ChainTxt, Lines(Chain()), "", "EDITOR", 2400, false, true, 255,
             30, 1, -1, 0, 2400},
        Case{"ChainLocalKb", DropFormat::ChainTxt,
             Lines(With(Chain(), [](auto& l) { l[20] = "KB"; })), "", "EDITOR", 0, true, true, 255,
             30, 1, -1, 0, 0},
        Case{"ChainOlderLayout", DropFormat::ChainTxt,
             Lines(With(Chain(),
                        [](auto& l) {
                          l[19] = "14400";
                          l[20] = "2";
                        })),
             "", "EDITOR", 14400, false, true, 255, 30, 2, -1, 0, 14400},
        Case{"ChainShort", DropFormat::ChainTxt, Lines({"27", "EDITOR", "Bob"}),
             "line 21: line rate \"\" is not a number or KB (local)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Control bytes never reach a name (it is shown to every caller in the
// bulletin); the password line of DOOR.SYS is never read, wherever it goes.
TEST(HostDropFormats, NamesCarryNoControlBytes) {
  // Only the control bytes 0x1b and 0x07 go; the printable rest of the sequence, [2J, stays in the
  // name.
  HostDrop d = ReadDoor32Sys(
      DropLines::FromBytes(Lines(With(Door32(), [](auto& l) { l[6] = "\x1b[2JEvil\x07 One"; }))));
  EXPECT_EQ(d.caller.UserName.View(), "[2JEvil One");
  HostDrop s = ReadDoorSys(DropLines::FromBytes(Lines(DoorSys52())));
  for (std::size_t i = 0; i < s.noteCount; ++i)
    EXPECT_EQ(s.notes[i].View().find("SECRET"), std::string_view::npos);
  EXPECT_EQ(Refusals(s).find("SECRET"), std::string::npos);
}

// Lines read leniently say what was taken instead.
TEST(HostDropFormats, LenientReadsAreNoted) {
  HostDrop d = ReadDoor32Sys(DropLines::FromBytes(Lines(With(Door32(), [](auto& l) {
    l[7] = "high";
    l[10] = "70000";
  }))));
  ASSERT_FALSE(d.Refused());
  ASSERT_EQ(d.noteCount, 2u);
  EXPECT_EQ(d.notes[0].View(), "line 8: security level \"high\" is not a number; 0 is used");
  EXPECT_EQ(d.notes[1].View(),
            "line 11: node \"70000\" is not a node number (1 to 65535); none is used");
  EXPECT_EQ(d.node, 0);
  HostDrop s = ReadDoor32Sys(DropLines::FromBytes(Lines({"0", "0", "0", "x", "1", "Real"})));
  ASSERT_EQ(s.noteCount, 1u);
  EXPECT_EQ(s.notes[0].View(), "has 6 of its 11 lines; the missing ones count as empty");
  // A serial handle that names no port is not taken silently.
  HostDrop h = ReadDoor32Sys(
      DropLines::FromBytes(Lines(With(Door32(), [](auto& l) { l[0] = "1", l[1] = "1234"; }))));
  ASSERT_EQ(h.noteCount, 1u);
  EXPECT_EQ(h.notes[0].View(),
            "line 2: serial handle \"1234\" names no port (1 to 4): taken as the host's own "
            "handle; COM1 is used");
}

TEST(DropLines, EndsAndCuts) {
  struct LineCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // In "\r\n\n\rx" the CR LF is one end, and the LF and the CR after it one each: three empty
  // lines, then x. Byte 26 ends the file, but the b before it still counts as a line. Of 300
  // characters 255 stay, and the other 45 do not become a line.
  const LineCase cases[] = {
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"LF", "a\nb\n", {"a", "b"}},
      {"CR alone", "a\rb\r", {"a", "b"}},
      {"no last end", "a\r\nb", {"a", "b"}},
      {"empty lines count", "\r\n\n\rx", {"", "", "", "x"}},
      {"byte 26 ends the file", "a\r\nb\x1a\r\nc\r\n", {"a", "b"}},
      {"long line cut", std::string(300, 'x') + "\ny", {std::string(255, 'x'), "y"}},
  };
  for (const LineCase& c : cases) {
    DropLines lines = DropLines::FromBytes(c.bytes);
    ASSERT_EQ(lines.Count(), c.lines.size()) << c.name;
    for (std::size_t i = 0; i < c.lines.size(); ++i)
      EXPECT_EQ(lines.Line(i + 1).View(), c.lines[i]) << c.name;
    // A line past the last is empty, not an error, so a short file can be read by the same steps
    // as a full one.
    EXPECT_EQ(lines.Line(c.lines.size() + 1).View(), "") << c.name;
  }
  // Fed in pieces, a CR LF split between two reads is one line end.
  DropLines split;
  // The reader has to remember between calls that a CR came last; otherwise the LF opening the
  // next piece would end an empty line and the count would be 3.
  split.Feed(reinterpret_cast<const uint8_t*>("a\r"), 2);
  split.Feed(reinterpret_cast<const uint8_t*>("\nb"), 2);
  split.Finish();
  EXPECT_EQ(split.Count(), 2u);
  // More lines than any format has are not kept, nor is what they say.
  EXPECT_EQ(DropLines::FromBytes(std::string(1000, '\n')).Count(), DropLines::MaxLines);
  std::string many;
  for (int i = 1; i <= 100; ++i) many += "line " + std::to_string(i) + "\r\n";
  const DropLines kept = DropLines::FromBytes(many);
  EXPECT_EQ(kept.Count(), DropLines::MaxLines);
  EXPECT_EQ(kept.Line(DropLines::MaxLines).View(), "line 64");
  EXPECT_EQ(kept.Line(DropLines::MaxLines + 1).View(), "");
}

TEST(DropFormatOfName, KnowsEveryHostsName) {
  struct NameCase {
    const char* path;
    bool known;
    DropFormat format;
    uint16_t node;
  };
  // The name counts in any letter case and after either kind of slash. The one character after
  // DORINFO is the node: 4 gives node 4, X gives 0, and two digits make the name unknown. A
  // directory such as node3 adds nothing to the node.
  const NameCase cases[] = {
      {"door32.sys", true, DropFormat::Door32Sys, 0},
      {"/var/bbs/node3/DOOR32.SYS", true, DropFormat::Door32Sys, 0},
      {"Door.Sys", true, DropFormat::DoorSys, 0},
      {"dorinfo4.def", true, DropFormat::DorInfoDef, 4},
      {"DORINFO1.DEF", true, DropFormat::DorInfoDef, 1},
      {"DORINFOX.DEF", true, DropFormat::DorInfoDef, 0},
      {"chain.txt", true, DropFormat::ChainTxt, 0},
      {"C:\\TH\\thmess.dat", true, DropFormat::Thdoors, 0},
      {"door32.sys.bak", false, DropFormat::Thdoors, 0},
      {"/var/bbs/node3", false, DropFormat::Thdoors, 0},
      {"DORINFO10.DEF", false, DropFormat::Thdoors, 0},
  };
  for (const NameCase& c : cases) {
    DropFormat format = DropFormat::Thdoors;
    // 99 is expected in no case, so a node of 0 proves that the call wrote it.
    uint16_t node = 99;
    EXPECT_EQ(DropFormatOfName(c.path, format, node), c.known) << c.path;
    if (!c.known) continue;
    EXPECT_EQ(format, c.format) << c.path;
    EXPECT_EQ(node, c.node) << c.path;
  }
}

// Every name the door looks for is one it knows again, as the format of its
// row, and only the door's own family goes without a reader.
TEST(DropFormats, EveryNameOfTheTableIsKnownByItsRow) {
  for (const DropFormatRow& row : DropFormats) {
    EXPECT_EQ(row.read == nullptr, row.format == DropFormat::Thdoors);
    for (std::string_view name : row.names) {
      if (name.empty()) continue;
      // A name can hold n where the node goes: node 3 turns DORINFOn.DEF into DORINFO3.DEF, which
      // has to be recognised again.
      const std::string spelt = DropNameOnNode(name, 3);
      DropFormat format = DropFormat::Thdoors;
      uint16_t node = 0;
      ASSERT_TRUE(DropFormatOfName(spelt, format, node)) << spelt;
      EXPECT_EQ(format, row.format) << spelt;
      EXPECT_NE(DropNameList().find(name), std::string::npos) << name;
    }
  }
  EXPECT_EQ(DropNameOnNode("DORINFOn.DEF", 3), "DORINFO3.DEF");
  // There is room for one digit, so node 12 falls back to 1.
  EXPECT_EQ(DropNameOnNode("DORINFOn.DEF", 12), "DORINFO1.DEF");
}

}  // namespace
}  // namespace door
