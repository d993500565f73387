/*
 * Checks how a DOS path is turned into a host path and which error a path that cannot be turned
 * gives. The fixture lays out a small directory in mixed case, and most tests get their Dos from
 * Make, with or without a drive C. HostPath shows the translation itself; Open, Create and Exists
 * show what follows from it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "files/temp_dir.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_errors.h"

namespace pc {
namespace {

using testing_files::TempDir;

class DosNames : public ::testing::Test {
 protected:
  // None of these names is all upper case, so an upper-case DOS name can reach them only by a
  // match that ignores case.
  DosNames() {
    dir.Put("thkestrv.dat", "Q");
    dir.Put("Sub/Inner.TXT", "I");
    std::filesystem::create_directory(dir / "data");
  }
  Dos Make(bool driveC) {
    Dos::Settings s;
    s.currentDirectory = dir.path();
    // Drives are indexed from A, so C is 2. It maps to the current directory itself, which makes
    // that directory the root of C as well.
    if (driveC) s.drives['C' - 'A'] = dir.path();
    return Dos(clock, nullptr, s);
  }
  TempDir dir;
  VirtualClock clock;
};

TEST_F(DosNames, ComponentsMatchWithoutCaseAcrossSeparatorsAndDrives) {
  struct Case {
    const char* dosPath;
    const char* host;  // relative to the directory; null: not resolvable
  };
  const Case cases[] = {
      {"THKESTRV.DAT", "thkestrv.dat"},
      {"sub\\INNER.txt", "Sub/Inner.TXT"},
      {"SUB/inner.TXT", "Sub/Inner.TXT"},
      {"C:\\SUB\\INNER.TXT", "Sub/Inner.TXT"},
      {"c:thkestrv.DAT", "thkestrv.dat"},
      {"\\sub\\inner.txt", "Sub/Inner.TXT"},  // root of the current directory's drive
      {"sub\\.\\..\\THKESTRV.DAT", "thkestrv.dat"},
      {"C:\\..\\..\\THKESTRV.DAT", "thkestrv.dat"},  // never above the drive's root
      {"SUB\\\\INNER.TXT", "Sub/Inner.TXT"},
      {"New.Txt", "New.Txt"},         // missing: spelled as given
      {"D:\\THKESTRV.DAT", nullptr},  // no such drive
      {"NOPE\\X.TXT", nullptr},
      {"THKESTRV.DAT\\X", nullptr},  // a file is not a directory
      {"", nullptr},
  };
  Dos dos = Make(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dosPath);
    // An empty string means the path cannot be resolved. A missing last component still resolves,
    // as New.Txt does, so that Create has a name to make.
    EXPECT_EQ(dos.HostPath(c.dosPath), c.host ? dir / c.host : "");
  }
}

TEST_F(DosNames, MissingDriveOrDirectoryIsPathNotFound) {
  Dos dos = Make(false);
  int16_t h = 0;
  EXPECT_EQ(dos.Open("C:\\THKESTRV.DAT", OpenMode::Read, h), DosError::PathNotFound);
  // A refused open overwrites h with -1, so the 0 it held cannot pass for a handle.
  EXPECT_EQ(h, -1);
  EXPECT_EQ(dos.Create("NOPE\\NEW.TXT", h), DosError::PathNotFound);
  EXPECT_EQ(dos.Open("MISSING.DAT", OpenMode::Read, h), DosError::FileNotFound);
  // The length 14 takes in the zero byte and the X after the 12 letters. Cut at the zero byte, the
  // name would match the existing file.
  EXPECT_EQ(dos.Open(std::string_view("THKESTRV.DAT\0X", 14), OpenMode::Read, h),
            DosError::PathNotFound);
  EXPECT_FALSE(dir.Has("NOPE"));
}

TEST_F(DosNames, CreateFindsTheExistingFileAndSpellsNewOnesAsGiven) {
  Dos dos = Make(false);
  int16_t h = 0;
  ASSERT_EQ(dos.Create("THKESTRV.DAT", h), 0);
  EXPECT_EQ(dos.Close(h), 0);
  EXPECT_EQ(dir.Get("thkestrv.dat"), "");  // emptied, not a second file beside it
  EXPECT_FALSE(dir.Has("THKESTRV.DAT"));

  ASSERT_EQ(dos.Create("sub\\NewFile.Top", h), 0);
  EXPECT_EQ(dos.Close(h), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "Sub/NewFile.Top"));
}

TEST_F(DosNames, ExistsCountsEntriesOfAnyKind) {
  Dos dos = Make(false);
  EXPECT_TRUE(dos.Exists("THKESTRV.DAT"));
  EXPECT_TRUE(dos.Exists("DATA"));
  EXPECT_TRUE(dos.Exists("sub\\inner.txt"));
  EXPECT_FALSE(dos.Exists("THDOORS.DAT"));
  // The file name exists in the current directory, so only the missing drive can make this false.
  EXPECT_FALSE(dos.Exists("Q:\\THKESTRV.DAT"));
}

// The directory is read in blocks: a crowded one must still yield its match,
// and among case variants the exact spelling wins, else the smallest.
TEST_F(DosNames, CaseVariantsChosenTheSameWayInACrowdedDirectory) {
  for (int i = 0; i < 400; ++i) dir.Put("crowd/filler-entry-" + std::to_string(i), "");
  for (const char* name : {"b.TXT", "B.txt", "B.TXT", "crowd/Last.Dat"}) dir.Put(name, name);
  Dos dos = Make(false);
  // No exact spelling exists, so byte order decides among B.TXT, B.txt and b.TXT: capitals sort
  // before small letters.
  EXPECT_EQ(dos.HostPath("b.txt"), dir / "B.TXT");
  EXPECT_EQ(dos.HostPath("B.txt"), dir / "B.txt");
  EXPECT_EQ(dos.HostPath("CROWD\\LAST.DAT"), dir / "crowd/Last.Dat");
  EXPECT_EQ(dos.HostPath("CROWD\\FILLER-ENTRY-399"), dir / "crowd/filler-entry-399");
}

TEST_F(DosNames, HostPathBeyondTheHostLimitIsPathNotFound) {
  Dos::Settings s;
  s.currentDirectory = dir.path() + "/" + std::string(5000, 'x');
  Dos tooFar(clock, nullptr, s);
  int16_t h = 0;
  EXPECT_EQ(tooFar.Create("NEW.TXT", h), DosError::PathNotFound);

  // A directory whose path leaves room for "/A.TXT" and no more.
  std::string deep = dir.path();
  // Each pass adds a slash and at most 200 letters, until the path is 4088 characters long.
  // "/A.TXT" makes that 4094, which fits Linux's limit of 4096 with the final zero byte;
  // "/ABCDEFGH.TXT" makes 4101 and does not.
  while (deep.size() < 4088)
    deep += "/" + std::string(std::min<std::size_t>(200, 4087 - deep.size()), 'd');
  std::filesystem::create_directories(deep);
  s.currentDirectory = deep;
  Dos nearLimit(clock, nullptr, s);
  ASSERT_EQ(nearLimit.Create("A.TXT", h), 0);
  EXPECT_EQ(nearLimit.Close(h), 0);
  EXPECT_EQ(nearLimit.Create("ABCDEFGH.TXT", h), DosError::PathNotFound);
  EXPECT_EQ(h, -1);
}

}  // namespace
}  // namespace pc
