/*
 * Drives the file calls of Dos against a real temporary directory and checks both the returned
 * error number and what the directory holds afterwards. The fixture gives each test its own
 * directory, clock and Dos, with the directory as the current one, so no handle carries over. A
 * call returns 0 on success and hands its handle, position or byte count back through a reference.
 * The errno table at the top needs no Dos object.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "files/ordinary_user.h"
#include "files/temp_dir.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_errors.h"

namespace pc {
namespace {

using testing_files::OrdinaryUser;
using testing_files::TempDir;

TEST(DosErrors, HostErrorsMapToDosNumbers) {
  struct Case {
    int error;
    // Matters for ENOENT in these rows: the same errno gives 2 when false and 3 when true, so the
    // caller has to say which part was missing.
    bool missingIsPath;
    uint16_t dos;
  };
  const Case cases[] = {
      {ENOENT, false, 2},
      {ENOENT, true, 3},
      {ENOTDIR, false, 3},
      {EMFILE, false, 4},
      {ENFILE, false, 4},
      {EACCES, false, 5},
      {EPERM, false, 5},
      {EROFS, false, 5},
      {EISDIR, false, 5},
      {EBADF, false, 6},
      {EAGAIN, false, 33},
      {EXDEV, false, 17},
      {ENOSPC, false, 39},
      {EIO, false, DosError::HardwareFailure},  // a critical error, never a prompt
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(DosErrorFromErrno(c.error, c.missingIsPath), c.dos);
  }
  EXPECT_GE(DosErrorFromErrno(EIO), 150);
}

class DosHandles : public ::testing::Test {
 protected:
  DosHandles() : dos(clock, nullptr, Settings()) {}
  Dos::Settings Settings() {
    Dos::Settings s;
    s.currentDirectory = dir.path();
    return s;
  }
  // A failed open is reported but does not stop the test; the caller goes on with whatever h then
  // holds.
  int16_t OpenOk(const char* name, uint8_t mode) {
    int16_t h = -1;
    EXPECT_EQ(dos.Open(name, mode, h), 0) << name;
    return h;
  }
  // Keep dir and clock declared above dos: members are built in this order, and the initialiser of
  // dos calls Settings(), which reads dir.
  TempDir dir;
  VirtualClock clock;
  Dos dos;
};

TEST_F(DosHandles, ReadWriteSeekThroughHandlesFromFive) {
  int16_t h = -1;
  ASSERT_EQ(dos.Create("DATA.BIN", h), 0);
  EXPECT_GE(h, 5);
  uint16_t done = 0;
  ASSERT_EQ(dos.Write(h, "hello world", 11, done), 0);
  EXPECT_EQ(done, 11);
  int32_t pos = -1;
  ASSERT_EQ(dos.Seek(h, 6, SeekFrom::Start, pos), 0);
  EXPECT_EQ(pos, 6);
  char buf[16] = {};
  // Asks for 16 bytes at position 6 of 11: a short read is a success with done = 5.
  ASSERT_EQ(dos.Read(h, buf, sizeof buf, done), 0);
  EXPECT_EQ(std::string(buf, done), "world");
  ASSERT_EQ(dos.Read(h, buf, sizeof buf, done), 0);
  EXPECT_EQ(done, 0);  // end of the file
  ASSERT_EQ(dos.Seek(h, -5, SeekFrom::End, pos), 0);
  EXPECT_EQ(pos, 6);
  // Writing nothing cuts the file where the handle stands.
  ASSERT_EQ(dos.Write(h, buf, 0, done), 0);
  EXPECT_EQ(dos.Commit(h), 0);
  EXPECT_EQ(dos.Close(h), 0);
  // The cut came at position 6, so of the 11 bytes "hello " stays, with its blank.
  EXPECT_EQ(dir.Get("DATA.BIN"), "hello ");
  EXPECT_EQ(dos.Close(h), DosError::InvalidHandle);
}

TEST_F(DosHandles, RefusedCallsGiveTheirErrorNumbers) {
  dir.Put("A.TXT", "abc");
  std::filesystem::create_directory(dir / "SUBDIR");
  int16_t h = 0;
  uint16_t done = 0;
  char buf[4];
  EXPECT_EQ(dos.Open("SUBDIR", OpenMode::Read, h), DosError::AccessDenied);
  EXPECT_EQ(dos.Create("SUBDIR", h), DosError::AccessDenied);
  // The low three bits hold the access, 0 to 2, and bits 4 to 6 the sharing mode, 0 to 4; 0x03 and
  // 0x50 each go one past their range.
  EXPECT_EQ(dos.Open("A.TXT", 0x03, h), DosError::InvalidAccessCode);
  EXPECT_EQ(dos.Open("A.TXT", 0x50, h), DosError::InvalidAccessCode);
  EXPECT_EQ(dos.Read(9, buf, 4, done), DosError::InvalidHandle);
  EXPECT_EQ(dos.Write(-1, buf, 4, done), DosError::InvalidHandle);

  // Both handles are on the file at once, which deny-none on both sides allows, so the refusals
  // come from each handle's own access and not from sharing.
  int16_t reader = OpenOk("A.TXT", OpenMode::Read | OpenMode::DenyNone);
  EXPECT_EQ(dos.Write(reader, "x", 1, done), DosError::AccessDenied);
  int16_t writer = OpenOk("A.TXT", OpenMode::Write | OpenMode::DenyNone);
  EXPECT_EQ(dos.Read(writer, buf, 4, done), DosError::AccessDenied);
  EXPECT_EQ(done, 0);
  dos.Close(reader);
  dos.Close(writer);

  // A file the sysop made read-only. Permissions bind an ordinary user
  // alone, so this runs as one even under root, as CI is.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // Reading stays open to all users, and the 0755 above lets another user search the directory;
  // without it the opens below could fail for the wrong reason.
  ASSERT_EQ(chmod((dir / "A.TXT").c_str(), 0444), 0);
  {
    OrdinaryUser user;
    ASSERT_TRUE(user.Ok());
    EXPECT_EQ(dos.Open("A.TXT", OpenMode::ReadWrite, h), DosError::AccessDenied);
    EXPECT_EQ(dos.Open("A.TXT", OpenMode::Write | OpenMode::DenyNone, h), DosError::AccessDenied);
    EXPECT_EQ(dos.Create("A.TXT", h), DosError::AccessDenied);
    // Still read as the door reads its files, so the refusals were for writing.
    dos.Close(OpenOk("A.TXT", OpenMode::Read | OpenMode::DenyNone));
    dos.Close(OpenOk("A.TXT", OpenMode::Read | OpenMode::DenyWrite));
  }
  // Create would have emptied the file, so the contents show that it was refused before any
  // truncation.
  EXPECT_EQ(dir.Get("A.TXT"), "abc");
}

TEST_F(DosHandles, StandardHandlesStayAndTheTableRunsOut) {
  for (int16_t h = 0; h <= 4; ++h) EXPECT_EQ(dos.Close(h), 0);
  dir.Put("A.TXT", "abc");
  std::vector<int16_t> open;
  int16_t h = -1;
  uint16_t error = 0;
  while ((error = dos.Open("A.TXT", OpenMode::Read | OpenMode::DenyNone, h)) == 0)
    open.push_back(h);
  EXPECT_EQ(error, DosError::TooManyOpenFiles);
  // Closing 0 to 4 returned 0 but freed no slot, or five more opens would have fitted.
  EXPECT_EQ(open.size(), static_cast<std::size_t>(Dos::MaxHandles - 5));
  // The closed number stays in the vector so that the next open can be compared with it.
  ASSERT_EQ(dos.Close(open.back()), 0);
  EXPECT_EQ(dos.Open("A.TXT", OpenMode::Read, h), 0);
  EXPECT_EQ(h, open.back());  // the freed handle is used again
}

TEST_F(DosHandles, RenameAndDelete) {
  dir.Put("old.txt", "x");
  dir.Put("TARGET.TXT", "y");
  // The source is found under another case, and the target that already exists is replaced.
  EXPECT_EQ(dos.Rename("OLD.TXT", "TARGET.TXT"), 0);
  EXPECT_EQ(dir.Get("TARGET.TXT"), "x");
  EXPECT_FALSE(dir.Has("old.txt"));
  EXPECT_EQ(dos.Rename("OLD.TXT", "X.TXT"), DosError::FileNotFound);
  EXPECT_EQ(dos.Rename("TARGET.TXT", "NODIR\\X.TXT"), DosError::PathNotFound);
  EXPECT_EQ(dos.Delete("target.txt"), 0);
  EXPECT_FALSE(dir.Has("TARGET.TXT"));
  EXPECT_EQ(dos.Delete("TARGET.TXT"), DosError::FileNotFound);
}

// A temporary is made new: what stood under its name goes (a link is
// removed, its target never made or written); a replace renames within one
// directory only.
TEST_F(DosHandles, TemporaryIsMadeNewAndReplacedInItsDirectory) {
  TempDir outside;
  outside.Put("kept", "kept");
  ASSERT_EQ(symlink((outside / "made").c_str(), (dir / "NEW.$$T").c_str()), 0);
  // The link above points at nothing, so following it would create "made"; this one points at a
  // file that would be overwritten. Its lower-case name also has to be found through OLD.$$T.
  ASSERT_EQ(symlink((outside / "kept").c_str(), (dir / "old.$$t").c_str()), 0);
  int16_t h = -1;
  uint16_t done = 0;
  for (const char* name : {"NEW.$$T", "OLD.$$T"}) {
    ASSERT_EQ(dos.CreateTemporary(name, h), 0) << name;
    ASSERT_EQ(dos.Write(h, "temp", 4, done), 0);
    dos.Close(h);
  }
  EXPECT_FALSE(outside.Has("made"));
  EXPECT_EQ(outside.Get("kept"), "kept");
  EXPECT_EQ(dir.Get("NEW.$$T"), "temp");
  ASSERT_EQ(dos.CreateTemporary("FRESH.$$T", h), 0);
  ASSERT_EQ(dos.Write(h, "fresh", 5, done), 0);
  std::filesystem::create_directories(dir / "SUB");
  // A refused replace must leave the handle and the temporary usable, since the next line tries
  // again with both. The handle stays open across the rename.
  EXPECT_EQ(dos.Replace(h, "FRESH.$$T", "SUB\\TABLE.TOP"), DosError::NotSameDevice);
  EXPECT_EQ(dos.Replace(h, "FRESH.$$T", "TABLE.TOP"), 0);
  dos.Close(h);
  EXPECT_EQ(dir.Get("TABLE.TOP"), "fresh");
  EXPECT_FALSE(dir.Has("FRESH.$$T"));
  EXPECT_FALSE(dir.Has("SUB/TABLE.TOP"));
}

TEST_F(DosHandles, FifoIsRefusedRatherThanWaitedOn) {
  // Nobody opens the other end, so an ordinary blocking open would hang the test here.
  ASSERT_EQ(mkfifo((dir / "PIPE").c_str(), 0600), 0);
  int16_t h = 0;
  EXPECT_EQ(dos.Open("PIPE", OpenMode::Read, h), DosError::AccessDenied);
  EXPECT_EQ(dos.Create("PIPE", h), DosError::AccessDenied);
}

}  // namespace
}  // namespace pc
