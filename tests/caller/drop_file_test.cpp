// The host's drop file: which one is read, what each line gives, and what
// happens when it is missing or damaged.

#include "caller/drop_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "files/system_call_faults.h"
#include "pc/testing/test_host_calls.h"
#include "visit/visit_rig.h"

namespace door::testing {
namespace {

using host::SystemCallTable;
using testing_files::SystemCallFaults;

// Binds and reads the drop file as start-up does; the exit code if the program ended.
std::optional<int> ReadDrop(VisitRig& rig, std::vector<std::string> args = {}, bool build = true) {
  // With build false the caller has built the rig already, so that it could set up the test host
  // in between; args then go unused.
  if (build) rig.Build(std::move(args));
  Door& door = rig.door();
  door.com.ComInitialize();
  // LocalMode starts as what the switch asks for. ReadDropFile goes by it when no file can be
  // read, and sets it anew from a file it reads.
  door.visit.LocalMode = false;
  for (int i = 1; i <= rig.machine().dos().ParamCount(); ++i) {
    if (rig.machine().dos().ParamStr(i) == "/L") door.visit.LocalMode = true;
  }
  // The search comes before the assignment below, which needs the name it leaves in DropFileName.
  door.drop.FindDropFile();
  door.visit.UsageLine.Assign("THKESTRV /L /P C:\\TH\\DISPLAY\\DORBUL1");
  door.share.ShareAssign(door.dropFile, door.visit.DropFileName);
  // ProgramEnd is how the door halts: its code comes back as the result, while nullopt means that
  // reading returned and the visit goes on.
  try {
    door.drop.ReadDropFile();
  } catch (const pc::ProgramEnd& end) {
    return end.code;
  }
  return std::nullopt;
}

// The fields after text are the state expected once the changed file is read.
struct DropCase {
  const char* name;
  int line;  // 1-based line of RemoteCaller() to replace
  std::string text;
  bool local;
  int32_t baudRate;
  uint8_t comPort;
  int16_t security;
  bool ansi;
  uint16_t lineRate;
};

class DropFileLines : public ::testing::TestWithParam<DropCase> {};

TEST_P(DropFileLines, ReadAsTheirFields) {
  const DropCase& c = GetParam();
  VisitRig rig;
  std::vector<std::string> lines = RemoteCaller();
  lines[static_cast<std::size_t>(c.line - 1)] = c.text;
  rig.WriteDropFile(lines);
  ASSERT_EQ(ReadDrop(rig), std::nullopt);
  const VisitState& v = rig.visit();
  EXPECT_EQ(v.LocalMode, c.local);
  EXPECT_EQ(v.ModemActive, !c.local);
  EXPECT_EQ(v.Caller.BaudRate, c.baudRate);
  EXPECT_EQ(v.Caller.ComPort, c.comPort);
  EXPECT_EQ(v.Caller.SecurityLevel, c.security);
  EXPECT_EQ(v.AnsiEnabled, c.ansi);
  EXPECT_EQ(rig.door().drop.LineRate(), c.lineRate);
  EXPECT_EQ(rig.door().com.HandlerInstalled, !c.local);
  EXPECT_EQ(v.Caller.UserName, "JOHN DOE");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DropFileLines,
    ::testing::Values(
        DropCase{"Rate0IsLocal", 5, "0", true, 0, 1, 10, false, 2400},
        DropCase{"RateTrimmed", 5, " 2400 ", false, 2400, 1, 10, false, 2400},
        DropCase{"RateWithWordIsZero", 5, "2400 bps", true, 0, 1, 10, false, 2400},
        DropCase{"AnsiTrue", 10, "TRUE", false, 2400, 1, 10, true, 2400},
        DropCase{"AnsiOneSpaceTrue", 10, " TRUE", false, 2400, 1, 10, true, 2400},
        DropCase{"AnsiTwoSpacesCut", 10, "  TRUE", false, 2400, 1, 10, false, 2400},
        DropCase{"AnsiSmallLetters", 10, "true", false, 2400, 1, 10, false, 2400},
        DropCase{"Port2", 6, "2", false, 2400, 2, 10, false, 2400},
        DropCase{"Port258IsLow8", 6, "258", false, 2400, 2, 10, false, 2400},
        DropCase{"Security70000IsLow16", 11, "70000", false, 2400, 1, 4464, false, 2400},
        DropCase{"PortRate115200IsLow16", 20, "115200", false, 2400, 1, 10, false, 49664},
        DropCase{"HexRate", 20, "$2580", false, 2400, 1, 10, false, 9600},
        DropCase{"NulInName", 4, std::string("a\0b", 3), false, 2400, 1, 10, false, 2400}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DropFile, LineRateFollowsLine19) {
  struct Case {
    std::string line19;
    uint16_t rate;
  };
  for (const Case& c :
       {Case{"TRUE", 9600}, Case{"FALSE", 19200}, Case{"", 19200}, Case{"true", 19200}}) {
    VisitRig rig;
    std::vector<std::string> lines = RemoteCaller();
    lines[4] = "9600";
    lines[18] = c.line19;
    lines[19] = "19200";
    rig.WriteDropFile(lines);
    ASSERT_EQ(ReadDrop(rig), std::nullopt);
    EXPECT_EQ(rig.door().drop.LineRate(), c.rate) << c.line19;
  }
}

// Files that are short, cut or not what a drop file should be: none crashes
// or hangs, and each reads by the line rules.
TEST(DropFile, DamagedFilesReadByTheLineRules) {
  struct Case {
    const char* name;
    std::string bytes;
    bool local;
  };
  const std::string remote = DropFileText(RemoteCaller());
  std::string lfOnly = remote;
  for (std::size_t at = lfOnly.find('\r'); at != std::string::npos; at = lfOnly.find('\r'))
    lfOnly.erase(at, 1);
  std::string binary;
  // 37 is odd, so the bytes run through all 256 values, 16 times over. CR is followed by 50 and
  // not by LF, so there is no CR LF, and byte 26 first comes at index 146.
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 37) & 0xFF));
  const Case cases[] = {
      {"empty", "", true},
      {"ends before line 5", "1\r\nJOHN\r\n", true},
      {"LF only", lfOnly, true},
      {"byte 26 before line 5", "1\r\nJOHN\r\n\x1a\r\n\r\n2400\r\n", true},
      {"line of 10000 bytes", std::string(10000, '7') + "\r\n" + remote, true},
      {"binary", binary, true},
      {"line 2 of 10000 bytes", "1\r\n" + std::string(10000, 'N') + "\r\n\r\n\r\n2400\r\n1\r\n",
       false},
  };
  for (const Case& c : cases) {
    VisitRig rig;
    rig.WriteFile("THDOORS.DAT", c.bytes);
    std::optional<int> code = ReadDrop(rig);
    // A binary file may name any port; a refused one ends with 1, never worse.
    if (code) {
      EXPECT_EQ(*code, 1) << c.name;
      continue;
    }
    EXPECT_EQ(rig.visit().LocalMode, c.local) << c.name;
    EXPECT_LE(rig.visit().Caller.UserName.Length(), 255u);
  }
}

TEST(DropFile, LongLineIsCutAndTheRestSkipped) {
  VisitRig rig;
  rig.WriteFile("THDOORS.DAT", "1\r\n" + std::string(300, 'N') + "\r\n\r\n\r\n0\r\n");
  ASSERT_EQ(ReadDrop(rig), std::nullopt);
  EXPECT_EQ(rig.visit().Caller.UserName.View(), std::string(255, 'N'));
  EXPECT_TRUE(rig.visit().LocalMode);
}

TEST(DropFile, WhichNameIsRead) {
  struct Case {
    std::vector<std::string> present;
    std::string expected;
  };
  // THDOORS.DAT goes before THMAIN.DAT, and THMESS.DAT before THFILE.DAT. With none present the
  // name is still THDOORS.DAT, the one the missing-file message gives.
  for (const Case& c :
       {Case{{"THFILE.DAT"}, "THFILE.DAT"}, Case{{"THMAIN.DAT", "THDOORS.DAT"}, "THDOORS.DAT"},
        Case{{"THMESS.DAT", "THFILE.DAT"}, "THMESS.DAT"}, Case{{}, "THDOORS.DAT"}}) {
    VisitRig rig;
    for (const std::string& name : c.present) {
      std::vector<std::string> lines = RemoteCaller();
      // Rate 0 keeps the visit local, so no port is needed; /L does the same for the case with no
      // file, which would otherwise end with code 1.
      lines[4] = "0";
      // The file's own name stands as the caller's, so UserName shows whose content was read and
      // not just which name was picked.
      lines[1] = name;
      rig.WriteDropFile(lines, name);
    }
    std::optional<int> code = ReadDrop(rig, {"/L"});
    ASSERT_EQ(code, std::nullopt);
    EXPECT_EQ(rig.visit().DropFileName.View(), c.expected);
    if (!c.present.empty()) {
      EXPECT_EQ(rig.visit().Caller.UserName.View(), c.expected);
    }
  }
}

TEST(DropFile, MissingWithLocalSwitchGivesLocalDefaults) {
  VisitRig rig;
  ASSERT_EQ(ReadDrop(rig, {"/L"}), std::nullopt);
  const VisitState& v = rig.visit();
  EXPECT_TRUE(v.LocalMode);
  EXPECT_FALSE(v.ModemActive);
  EXPECT_EQ(v.Caller.UserName, "Local Usage");
  EXPECT_EQ(v.Caller.SecurityLevel, 10);
  EXPECT_EQ(v.Caller.TimeLimit, 20);
  EXPECT_EQ(v.Caller.FirstLineNumber, 0);  // the status line is drawn
}

TEST(DropFile, PresentFileOverridesLocalSwitch) {
  VisitRig rig;
  rig.WriteDropFile(RemoteCaller());
  ASSERT_EQ(ReadDrop(rig, {"/L"}), std::nullopt);
  EXPECT_FALSE(rig.visit().LocalMode);
  EXPECT_TRUE(rig.door().com.HandlerInstalled);
}

// A directory of the name is found by the search but cannot be read.
TEST(DropFile, DirectoryNamedLikeTheFileCountsAsMissing) {
  for (bool localSwitch : {false, true}) {
    VisitRig rig;
    std::filesystem::create_directories(rig.Path("THDOORS.DAT"));
    // A readable file of a later name changes nothing: the search stops at the first name that
    // exists, and does not go on when reading fails.
    rig.WriteDropFile(RemoteCaller(), "THMAIN.DAT");
    std::optional<int> code =
        ReadDrop(rig, localSwitch ? std::vector<std::string>{"/L"} : std::vector<std::string>{});
    EXPECT_EQ(rig.visit().DropFileName.View(), "THDOORS.DAT");
    if (localSwitch) {
      EXPECT_EQ(code, std::nullopt);
      EXPECT_EQ(rig.visit().Caller.UserName, "Local Usage");
    } else {
      // Found, so not "not found": the sysop is told what stands there.
      EXPECT_EQ(code, 1);
      EXPECT_EQ(rig.Local().find("not found!"), std::string::npos);
      ASSERT_EQ(rig.machine().testHost()->troubles.size(), 1u);
      EXPECT_NE(rig.machine().testHost()->troubles[0].find("THDOORS.DAT: not a regular file"),
                std::string::npos)
          << rig.machine().testHost()->troubles[0];
    }
  }
}

TEST(DropFile, MissingWithoutLocalSwitchShowsFourLines) {
  VisitRig rig;
  EXPECT_EQ(ReadDrop(rig), 1);
  EXPECT_NE(rig.Local().find("THDOORS.DAT not found!\r\nHalting!!!\r\nLocal Usage:\r\n"
                             "THKESTRV /L /P C:\\TH\\DISPLAY\\DORBUL1\r\n"),
            std::string::npos);
  EXPECT_FALSE(rig.door().com.HandlerInstalled);
}

pc::TestHostCalls& Host(VisitRig& rig) { return *rig.machine().testHost(); }

// A drop file that is there but cannot be read (a link to a device, a FIFO,
// no descriptor left) ends the visit as a missing one, but is told as what
// it is: not with the four lines that say none was found.
TEST(DropFile, ThereButUnreadableGoesAsMissingAndIsToldAsItIs) {
  struct Case {
    const char* what;
    // ASSERT_EQ needs a function that returns void; when it fails here, it leaves prepare and not
    // the test.
    void (*prepare)(VisitRig& rig);
    const char* told;
  } cases[] = {
      {"a link to /dev/zero",
       [](VisitRig& rig) { ASSERT_EQ(::symlink("/dev/zero", rig.Path("THDOORS.DAT").c_str()), 0); },
       "not a regular file"},
      {"a FIFO",
       [](VisitRig& rig) { ASSERT_EQ(::mkfifo(rig.Path("THDOORS.DAT").c_str(), 0600), 0); },
       "not a regular file"},
      {"no descriptor left",
       [](VisitRig& rig) {
         rig.WriteDropFile(RemoteCaller());
         // Only the open of the drop file fails; other paths go to the real call. errno must be
         // set too, as its text is what the sysop is told.
         SystemCallTable().open = [](const char* path, int flags, mode_t mode) {
           if (std::string_view(path).ends_with("/THDOORS.DAT")) {
             errno = EMFILE;
             return -1;
           }
           return ::open(path, flags, mode);
         };
       },
       "Too many open files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VisitRig rig;
    SystemCallFaults faults;
    c.prepare(rig);
    // A FIFO with no writer blocks a plain open, and /dev/zero has no end: a reader that took
    // either would hang here instead of failing.
    EXPECT_EQ(ReadDrop(rig), 1);
    EXPECT_EQ(rig.Local().find("not found!"), std::string::npos);
    const std::vector<std::string>& told = Host(rig).troubles;
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("drop file"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find(c.told), std::string::npos) << told[0];
  }
  // With /L the visit goes on locally, and the sysop is still told.
  VisitRig rig;
  ASSERT_EQ(::symlink("/dev/zero", rig.Path("THDOORS.DAT").c_str()), 0);
  EXPECT_EQ(ReadDrop(rig, {"/L"}), std::nullopt);
  EXPECT_TRUE(rig.visit().LocalMode);
  EXPECT_EQ(Host(rig).troubles.size(), 1u);
}

std::string Door32(const std::string& commType, const std::string& handle = "7") {
  return commType + "\r\n" + handle +
         "\r\n38400\r\nHost\r\n1\r\nJane Real\r\nJaney\r\n50\r\n42\r\n1\r\n3\r\n";
}

// After the door's own family, today's hosts' names, each whatever its
// letter case (the door names it in its own spelling).
TEST(DropFile, HostFilesAreFoundAfterTheDoorsOwn) {
  struct Case {
    std::vector<std::string> present;
    std::string expected;
  };
  // Each case shows a step of the order: the door's own names, DOOR32.SYS, DOOR.SYS, DORINFO1.DEF,
  // CHAIN.TXT. Which file was created first plays no part.
  for (const Case& c :
       {Case{{"door32.sys", "DOOR.SYS", "CHAIN.TXT"}, "DOOR32.SYS"},
        Case{{"DOOR.SYS", "dorinfo1.def"}, "DOOR.SYS"},
        Case{{"chain.txt", "DORINFO1.DEF"}, "DORINFO1.DEF"}, Case{{"Chain.Txt"}, "CHAIN.TXT"},
        Case{{"door32.sys", "THFILE.DAT"}, "THFILE.DAT"}}) {
    VisitRig rig;
    for (const std::string& name : c.present) rig.WriteFile(name, "");
    rig.Build({});
    rig.door().drop.FindDropFile();
    EXPECT_EQ(rig.visit().DropFileName.View(), c.expected);
  }
}

// Comm type 2: the socket goes to the machine before the port opens, and
// the port then opens as for any remote visit.
TEST(DropFile, Door32SocketIsHandedToTheMachine) {
  VisitRig rig;
  rig.WriteFile("door32.sys", Door32("2"));
  ASSERT_EQ(ReadDrop(rig, {"/L"}), std::nullopt);
  const VisitState& v = rig.visit();
  ASSERT_EQ(Host(rig).handOvers.size(), 1u);
  // A socket has no port number of its own, so it takes the place of COM1.
  EXPECT_EQ(Host(rig).handOvers[0].port, 1);
  EXPECT_EQ(Host(rig).handOvers[0].handle, 7);
  EXPECT_FALSE(v.LocalMode);
  EXPECT_TRUE(rig.door().com.HandlerInstalled);
  EXPECT_EQ(v.Caller.UserName, "Janey");
  EXPECT_TRUE(v.AnsiEnabled);
  EXPECT_EQ(v.NodeNumber, 3);
  EXPECT_TRUE(Host(rig).reports.empty());
}

// What the machine or the file refuses stops the visit with one line for
// the sysop and exit code 1; the port is never opened.
TEST(DropFile, RefusalsStopBeforeThePortOpens) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string refuseHandOver, refusePort;
    std::string report;
  };
  // A refusal of the socket is told with the file and line that named it, while the machine's own
  // text about a port goes out unchanged. The too-large file is a valid one with 64 KiB of x
  // behind it, so its size alone gets it refused.
  const Case cases[] = {
      {"handle not passed", Door32("2"), "socket handle 7 is not a socket", "",
       "DOOR32.SYS line 2: socket handle 7 is not a socket"},
      {"no device", Door32("1", "1"), "", "thkestrv: COM1: cannot open /dev/ttyS0",
       "thkestrv: COM1: cannot open /dev/ttyS0"},
      {"bad comm type", Door32("9"), "", "",
       "DOOR32.SYS line 1: comm type \"9\" is not 0 (local), 1 (serial) or 2 (telnet)"},
      {"empty", "", "", "", "DOOR32.SYS is empty"},
      {"too large", Door32("2") + std::string(64 * 1024, 'x'), "", "",
       "DOOR32.SYS is larger than the 64 KiB a drop file may hold, so it is none"},
  };
  for (const Case& c : cases) {
    VisitRig rig;
    rig.WriteFile("door32.sys", c.bytes);
    // Built here, since the refusals have to be in place before the file is read; ReadDrop must
    // then not build again and gets false.
    rig.Build({});
    Host(rig).refuseHandOver = c.refuseHandOver;
    Host(rig).refusePort = c.refusePort;
    EXPECT_EQ(ReadDrop(rig, {}, false), 1) << c.name;
    ASSERT_EQ(Host(rig).reports.size(), 1u) << c.name;
    EXPECT_EQ(Host(rig).reports[0], c.report);
    EXPECT_FALSE(rig.door().com.HandlerInstalled) << c.name;
    EXPECT_FALSE(rig.visit().ModemActive) << c.name;
  }
}

// THDOORS.DAT keeps its rules, and says why when they make the visit local.
TEST(DropFile, TellsWhyTheDoorsOwnFileGivesALocalVisit) {
  std::vector<std::string> badRate = RemoteCaller();
  // This rate is read as 0 and reported, because the line holds a text that is no number; a plain
  // 0 asks for a local visit and goes without a report.
  badRate[4] = "2400 bps";
  std::vector<std::string> zero = RemoteCaller();
  zero[4] = "0";
  std::string lfOnly = DropFileText(RemoteCaller());
  for (std::size_t at = lfOnly.find('\r'); at != std::string::npos; at = lfOnly.find('\r'))
    lfOnly.erase(at, 1);
  struct Case {
    std::string bytes;
    std::string report;  // empty: none
  };
  const Case cases[] = {
      {"", "THDOORS.DAT is empty; the visit is local"},
      {lfOnly,
       "THDOORS.DAT ends its lines with LF alone, where it needs CR LF; the visit is local"},
      {"1\r\nJOHN\r\n", "THDOORS.DAT ends before line 5 (the line rate); the visit is local"},
      {DropFileText(badRate),
       "THDOORS.DAT line 5: line rate \"2400 bps\" is not a number; the visit is local"},
      {DropFileText(zero), ""},
      {DropFileText(RemoteCaller()), ""},
  };
  for (const Case& c : cases) {
    VisitRig rig;
    rig.WriteFile("THDOORS.DAT", c.bytes);
    // None of these ends the visit, unlike an empty DOOR32.SYS, which is refused with code 1.
    ASSERT_EQ(ReadDrop(rig), std::nullopt);
    std::vector<std::string> expected;
    if (!c.report.empty()) expected.push_back(c.report);
    EXPECT_EQ(Host(rig).reports, expected);
  }
}

}  // namespace
}  // namespace door::testing
