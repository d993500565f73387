/*
 * Checks text files bound to a share device: how bytes are cut into lines, when buffers are filled
 * and written out, and which errors and sharing modes the opens give. A TextFile is bound with
 * ShareAssign, opened with Reset for reading or Rewrite for writing, then closed, in that order.
 * The tests lay out input and look at output on the host's side, in the scratch directory that
 * pc::Dos uses as its current directory.
 */
#include "files/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/share_device.h"
#include "files/temp_dir.h"
#include "pc/dos/dos.h"

namespace door {
namespace {

using testing_files::TempDir;

class TextFiles : public ::testing::Test {
 protected:
  TextFiles() : dos(clock, nullptr, Settings()), share(dos) {}
  pc::Dos::Settings Settings() {
    pc::Dos::Settings s;
    s.currentDirectory = dir.path();
    return s;
  }
  // Reads exactly count lines into a text of capacity N without asking Eof in between, so reads
  // past the end show up as empty strings. The file must be at its end afterwards.
  template <std::size_t N>
  std::vector<std::string> ReadLines(const std::string& bytes, int count) {
    dir.Put("IN.TXT", bytes);
    TextFile f;
    share.ShareAssign(f, "IN.TXT");
    EXPECT_EQ(f.Reset(), 0);
    std::vector<std::string> lines;
    common::CountedString<N> line;
    for (int i = 0; i < count; ++i) {
      f.ReadLn(line);
      lines.emplace_back(line.View());
    }
    EXPECT_TRUE(f.Eof());
    EXPECT_EQ(f.Close(), 0);
    return lines;
  }
  // Must stay ahead of dos, whose construction calls Settings() and so needs the path.
  TempDir dir;
  pc::VirtualClock clock;
  pc::Dos dos;
  ShareDevice share;
};

using Lines = std::vector<std::string>;

TEST_F(TextFiles, ReadLnLineEndRules) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string bytes;
    Lines lines;  // read into a text of 10; one more than the file holds is always empty
  };
  // In "AB\r\r\nCD" the first CR ends "AB" and has no LF to skip, the second ends an empty line
  // and takes the LF with it, and "CD" ends with the file. In the last case 127 letters and the CR
  // make up one fill of 128, so the LF arrives with the next fill and must still be skipped.
  const Case cases[] = {
      {"CR LF", "AB\r\nCD\r\n", {"AB", "CD", ""}},
      {"CR alone", "AB\rCD", {"AB", "CD", ""}},
      {"LF alone is a character", "AB\nCD\r\n", {"AB\nCD", ""}},
      {"only one LF is skipped", "A\r\n\nB\r\n", {"A", "\nB", ""}},
      {"CR CR LF", "AB\r\r\nCD", {"AB", "", "CD", ""}},
      {"byte 26 ends the file",
       "AB\x1A"
       "CD\r\nEF\r\n",
       {"AB", "", ""}},
      {"NUL is a character", "A\0B\r\n"s, {"A\0B"s, ""}},
      {"cut at the capacity, rest skipped", "0123456789ABC\r\nX", {"0123456789", "X", ""}},
      {"exactly the capacity", "0123456789\r\nX", {"0123456789", "X", ""}},
      {"empty lines", "\r\n\r\n", {"", "", "", ""}},
      {"empty file", "", {"", ""}},
      {"CR LF across a buffer fill",
       std::string(127, 'a') + "\r\nB",
       {std::string(10, 'a'), "B", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadLines<10>(c.bytes, static_cast<int>(c.lines.size())), c.lines);
  }
}

TEST_F(TextFiles, VeryLongLineIsCutAndTheNextLineFollows) {
  // The line runs through 79 fills of 128 bytes. 255 characters are kept, and the rest must be
  // read and dropped up to the CR, or the second ReadLn would return more of the same line.
  std::string longLine(10'000, 'x');
  Lines lines = ReadLines<255>(longLine + "\r\nnext\r\n", 3);
  EXPECT_EQ(lines, (Lines{std::string(255, 'x'), "next", ""}));
}

TEST_F(TextFiles, FillsOf128AndTheEnd) {
  dir.Put("FULL.TXT", std::string(128, 'z'));
  TextFile f;
  share.ShareAssign(f, "FULL.TXT");
  ASSERT_EQ(f.Reset(), 0);
  // The file is exactly one buffer long, so the first fill cannot tell that it is the last. The
  // second fill also returns 0, and its empty buffer, not an error, marks the end.
  EXPECT_EQ(share.ShareFill(f), 0);
  EXPECT_EQ(f.BufferEnd, 128);
  EXPECT_EQ(share.ShareFill(f), 0);
  EXPECT_EQ(f.BufferEnd, 0);
  EXPECT_TRUE(f.Eof());
  f.Close();
}

TEST_F(TextFiles, MissingFileLeavesTheVariableClosedAndTheModeAtTwo) {
  TextFile f;
  share.ShareAssign(f, "NONE.TXT");
  // A mode set before the open does not outlast it: FileOpenMode reads 2 again even though the
  // open failed.
  share.ShareSetMode(ShareReadDenyWrite);
  EXPECT_EQ(f.Reset(), 2);
  EXPECT_EQ(f.Mode, FileMode::Closed);
  EXPECT_EQ(f.Handle, TextFile::NotOpen);
  EXPECT_EQ(share.FileOpenMode(), 2);
  EXPECT_EQ(f.Close(), TextFile::FileNotOpen);
  TextFile unbound;
  EXPECT_EQ(unbound.Reset(), TextFile::FileNotAssigned);
}

TEST_F(TextFiles, WrittenTextReachesTheFileByFullBuffersAndAtClose) {
  dir.Put("OUT.TXT", "old contents that must go");
  TextFile f;
  share.ShareAssign(f, "out.txt");
  ASSERT_EQ(f.Rewrite(), 0);
  EXPECT_EQ(dir.Get("OUT.TXT"),
            "");  // the existing file, found whatever its case, emptied at the open
  EXPECT_FALSE(dir.Has("out.txt"));
  f.WriteLn("short");
  EXPECT_EQ(dir.Get("OUT.TXT"), "");  // nothing goes out at the end of a statement
  // "short" and its CR LF are 7 bytes waiting in the buffer. With 300 more there are 307: 256 go
  // out and 51 wait for the close.
  f.Write(std::string(300, 'w'));
  EXPECT_EQ(dir.Get("OUT.TXT").size(), 256u);  // two full buffers
  f.WriteLn();
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(dir.Get("OUT.TXT"), "short\r\n" + std::string(300, 'w') + "\r\n");
  EXPECT_EQ(f.Mode, FileMode::Closed);
  EXPECT_EQ(share.FileOpenMode(), 2);
}

// Binding the variable again must carry over neither the old name nor leftover bytes: each file
// ends up with its own line alone.
TEST_F(TextFiles, OneVariableBoundInTurnToSeveralFiles) {
  TextFile f;
  for (const char* name : {"THKESTRV.TOP", "THKESTRV.CLR"}) {
    share.ShareAssign(f, name);
    ASSERT_EQ(f.Rewrite(), 0);
    f.WriteLn(name);
    f.Close();
  }
  EXPECT_EQ(dir.Get("THKESTRV.TOP"), "THKESTRV.TOP\r\n");
  EXPECT_EQ(dir.Get("THKESTRV.CLR"), "THKESTRV.CLR\r\n");
}

TEST_F(TextFiles, PathsBeyondSixtyFourCharactersAreRefusedNotCut) {
  std::filesystem::create_directories(dir / "D");
  // "D\" and a name: 64 characters in all, then one more.
  std::string name64 = "D\\" + std::string(62, 'N');
  std::string name65 = "D\\" + std::string(63, 'N');
  TextFile f;
  share.ShareAssign(f, name64);
  EXPECT_EQ(std::string(f.Name.data()), name64);
  ASSERT_EQ(f.Rewrite(), 0);
  f.WriteLn("x");
  f.Close();
  EXPECT_TRUE(dir.Has("D/" + std::string(62, 'N')));

  // A name cut to 64 characters would reach the file written above and open without an error. This
  // longer-named file shows that the refused opens leave the real target alone too.
  dir.Put("D/" + std::string(63, 'N'), "keep");
  for (auto open : {&TextFile::Reset, &TextFile::Rewrite}) {
    share.ShareAssign(f, name65);
    // ShareAssign leaves a refused name all zero bytes, and the error 3 comes from the open that
    // follows.
    EXPECT_TRUE(std::all_of(f.Name.begin(), f.Name.end(), [](char c) { return c == 0; }));
    EXPECT_EQ((f.*open)(), 3);
    EXPECT_EQ(f.Mode, FileMode::Closed);
  }
  EXPECT_EQ(dir.Get("D/" + std::string(63, 'N')), "keep");
  // A zero byte would make the name end early, opening another file.
  share.ShareAssign(f, std::string_view("IN.TXT\0.X", 9));
  EXPECT_EQ(f.Rewrite(), 3);
}

TEST_F(TextFiles, RefusedReadEndsTheFile) {
  dir.Put("IN.TXT", "first\r\n" + std::string(200, 's') + "\r\nlast\r\n");
  TextFile f;
  share.ShareAssign(f, "IN.TXT");
  ASSERT_EQ(f.Reset(), 0);
  common::CountedString<255> line;
  f.ReadLn(line);
  EXPECT_EQ(line, "first");
  // Closing the handle through dos, not through f, leaves f believing it is open, so its next fill
  // fails.
  ASSERT_EQ(dos.Close(static_cast<int16_t>(f.Handle)), 0);  // the host now refuses the reads
  f.ReadLn(line);
  // The first fill took 128 bytes: 7 for "first" and its CR LF, then 121 of the 200 letters.
  EXPECT_EQ(line, std::string(121, 's'));  // what the first fill held, and no more
  // Error 6 is the DOS invalid handle. The failed fill also leaves the buffer empty, so a loop
  // that reads until Eof stops.
  EXPECT_EQ(share.ShareError(), 6);
  EXPECT_EQ(f.BufferEnd, 0);
  EXPECT_TRUE(f.Eof());
  f.ReadLn(line);
  EXPECT_EQ(line, "");
}

TEST_F(TextFiles, DirectoryInPlaceOfAFile) {
  std::filesystem::create_directory(dir / "THKESTRV.LMT");
  TextFile f;
  share.ShareAssign(f, "THKESTRV.LMT");
  // 5 is DOS access denied: the name exists, so neither 2 nor 3 would fit.
  EXPECT_EQ(f.Reset(), 5);
  EXPECT_EQ(f.Rewrite(), 5);
}

TEST_F(TextFiles, ReadersOpenDenyNoneAndWritersInCompatibilityMode) {
  dir.Put("DROP.DAT", "line\r\n");
  TextFile f;
  share.ShareAssign(f, "DROP.DAT");
  int16_t other = -1;
  // Another node writing with deny-none does not keep the reader out ...
  ASSERT_EQ(dos.Open("DROP.DAT", pc::OpenMode::Write | pc::OpenMode::DenyNone, other), 0);
  EXPECT_EQ(f.Reset(), 0);
  f.Close();
  dos.Close(other);
  // ... one that denies all does, and so does a deny-write holder for a writer.
  ASSERT_EQ(dos.Open("DROP.DAT", pc::OpenMode::Write | pc::OpenMode::DenyAll, other), 0);
  EXPECT_EQ(f.Reset(), 32);
  dos.Close(other);
  ASSERT_EQ(dos.Open("DROP.DAT", pc::OpenMode::Read | pc::OpenMode::DenyWrite, other), 0);
  EXPECT_EQ(f.Rewrite(), 32);
  // The refused Rewrite must not have emptied the file before it found the sharing conflict.
  EXPECT_EQ(dir.Get("DROP.DAT"), "line\r\n");
  dos.Close(other);
}

TEST(ShareSetMode, SelectorsByDosVersion) {
  struct Case {
    uint8_t major;
    uint8_t modes[6];
  };
  // The low bits of a mode are the access and those from 0x10 up the sharing: 0x11 is write access
  // denying all, 0x42 read and write denying none. Version 2 keeps the access alone, so selector 3
  // gives 0 there instead of 0x40.
  const Case cases[] = {
      {5, {0x20, 0x11, 2, 0x40, 0x41, 0x42}},
      {3, {0x20, 0x11, 2, 0x40, 0x41, 0x42}},
      {2, {0, 1, 2, 0, 1, 2}},
  };
  pc::VirtualClock clock;
  for (const Case& c : cases) {
    pc::Dos::Settings s;
    s.majorVersion = c.major;
    pc::Dos dos(clock, nullptr, s);
    ShareDevice share(dos);
    for (uint8_t selector = 0; selector < 6; ++selector) {
      SCOPED_TRACE(::testing::Message() << "DOS " << int(c.major) << " selector " << int(selector));
      share.ShareSetMode(selector);
      EXPECT_EQ(share.FileOpenMode(), c.modes[selector]);
      share.ShareSetMode(6);  // not a selector: nothing changes
      EXPECT_EQ(share.FileOpenMode(), c.modes[selector]);
    }
  }
}

TEST_F(TextFiles, OldDosReadsWithPlainReadAccess) {
  pc::Dos::Settings s = Settings();
  s.majorVersion = 2;
  // Both pc::Dos objects work in the same directory, so an open through one meets the sharing of
  // the other, as between two nodes.
  pc::Dos oldDos(clock, nullptr, s);
  ShareDevice oldShare(oldDos);
  dir.Put("IN.TXT", "x\r\n");
  TextFile f;
  oldShare.ShareAssign(f, "IN.TXT");
  ASSERT_EQ(f.Reset(), 0);
  // Mode 0 is compatibility mode, so a deny-write open elsewhere is kept out.
  int16_t other = -1;
  EXPECT_EQ(dos.Open("IN.TXT", pc::OpenMode::Read | pc::OpenMode::DenyWrite, other), 32);
  f.Close();
}

}  // namespace
}  // namespace door
