/*
 * Checks reading fixed-size records through a DOS file opened under a sharing mode. The fixture
 * writes three whole records and a 100-byte tail to a scratch directory, which pc::Dos takes as
 * its current directory. A test sets a mode on ShareDevice, hands its FileOpenMode to Reset, then
 * checks the returned error numbers, where 0 is success, and the record contents.
 */
#include "files/record_file.h"

#include <gtest/gtest.h>

#include <string>

#include "files/share_device.h"
#include "files/temp_dir.h"
#include "pc/dos/dos.h"

namespace door {
namespace {

using testing_files::TempDir;

// The tag tells the records apart: Record('B') reads back as "Question B". The string gets its
// full size first because ToBytes writes straight into its buffer.
std::string Record(char tag) {
  QuestionRecord r;
  r.Line1.Assign(std::string("Question ") + tag);
  r.Answers[0].Assign("yes");
  r.Correct = '1';
  std::string bytes(QuestionRecord::Size, '\0');
  r.ToBytes(reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes;
}

class RecordFiles : public ::testing::Test {
 protected:
  RecordFiles() : dos(clock, nullptr, Settings()), share(dos), file(dos) {
    // Three whole records and part of a fourth.
    dir.Put("thkestrv.dat", Record('A') + Record('B') + Record('C') + std::string(100, 'p'));
    // The file on disk has a lower-case name, so the open must find it whatever the case.
    file.Assign("THKESTRV.DAT");
  }
  pc::Dos::Settings Settings() {
    pc::Dos::Settings s;
    s.currentDirectory = dir.path();
    return s;
  }
  // Order matters: Settings() reads dir.path() while dos is being built, so dir stands before dos,
  // and dos before share and file.
  TempDir dir;
  pc::VirtualClock clock;
  pc::Dos dos;
  ShareDevice share;
  RecordFile file;
};

TEST_F(RecordFiles, CountSeekAndRead) {
  share.ShareSetMode(ShareReadDenyWrite);
  ASSERT_EQ(file.Reset(share.FileOpenMode()), 0);
  int32_t records = -1;
  ASSERT_EQ(file.FileSize(records), 0);
  EXPECT_EQ(records, 3);  // the partial record does not count

  QuestionRecord r;
  for (int32_t n : {2, 0, 1}) {
    ASSERT_EQ(file.Seek(n), 0);
    ASSERT_EQ(file.Read(r), 0);
    EXPECT_EQ(r.Line1, std::string("Question ") + static_cast<char>('A' + n));
    EXPECT_EQ(r.Correct, '1');
  }
  // The count leaves the position where it was: the record after 1 is 2.
  ASSERT_EQ(file.FileSize(records), 0);
  ASSERT_EQ(file.Read(r), 0);
  EXPECT_EQ(r.Line1, "Question C");

  // Seeking to the end or far beyond it succeeds; the read reports the problem. At 3 just the
  // 100-byte tail is left, too little for a record.
  ASSERT_EQ(file.Seek(3), 0);
  EXPECT_EQ(file.Read(r), RecordFile::ReadPastEnd);
  ASSERT_EQ(file.Seek(40), 0);
  EXPECT_EQ(file.Read(r), RecordFile::ReadPastEnd);
  EXPECT_NE(file.Seek(-1), 0);
  EXPECT_EQ(file.Close(), 0);
}

TEST_F(RecordFiles, OpenedReadOnlyDenyingWriters) {
  share.ShareSetMode(ShareReadDenyWrite);
  ASSERT_EQ(file.Reset(share.FileOpenMode()), 0);
  // The open file keeps the deny-write it was opened with, so a writer still gets 32, the DOS
  // sharing violation.
  share.ShareSetMode(ShareCompatible);
  int16_t h = -1;
  EXPECT_EQ(dos.Open("THKESTRV.DAT", pc::OpenMode::Write | pc::OpenMode::DenyNone, h), 32);
  EXPECT_EQ(dos.Open("THKESTRV.DAT", pc::OpenMode::Read | pc::OpenMode::DenyWrite, h),
            0);  // another node
  dos.Close(h);
  file.Close();
}

TEST_F(RecordFiles, FailuresGiveErrorNumbers) {
  int32_t records = 0;
  QuestionRecord r;
  EXPECT_EQ(file.FileSize(records), RecordFile::FileNotOpen);
  EXPECT_EQ(file.Seek(0), RecordFile::FileNotOpen);
  EXPECT_EQ(file.Read(r), RecordFile::FileNotOpen);
  EXPECT_EQ(file.Close(), RecordFile::FileNotOpen);

  RecordFile missing(dos);
  missing.Assign("NOSUCH.DAT");
  EXPECT_EQ(missing.Reset(0x20), 2);
  EXPECT_FALSE(missing.IsOpen());
  missing.Assign(std::string(80, 'L'));
  EXPECT_EQ(missing.Reset(0x20), 3);
  RecordFile unassigned(dos);
  EXPECT_EQ(unassigned.Reset(0x20), 3);

  dir.Put("EMPTY.DAT", "");
  RecordFile empty(dos);
  empty.Assign("EMPTY.DAT");
  ASSERT_EQ(empty.Reset(0x20), 0);
  ASSERT_EQ(empty.FileSize(records), 0);
  EXPECT_EQ(records, 0);
  EXPECT_EQ(empty.Read(r), RecordFile::ReadPastEnd);
}

}  // namespace
}  // namespace door
