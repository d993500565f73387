#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <thread>

#include "files/temp_dir.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_errors.h"

namespace pc {
namespace {

using testing_files::TempDir;
using namespace OpenMode;

// Two Dos objects stand for two door processes: their handles are separate
// open file descriptions, whose locks conflict just as between processes.
class DosSharing : public ::testing::Test {
 protected:
  DosSharing() : first(clock, nullptr, Settings()), second(clock, nullptr, Settings()) {
    dir.Put("SHARED.DAT", "contents");
  }
  Dos::Settings Settings() {
    Dos::Settings s;
    s.currentDirectory = dir.path();
    return s;
  }
  TempDir dir;
  VirtualClock clock;
  Dos first;
  Dos second;
};

TEST_F(DosSharing, SecondOpenMeetsTheFirstOnesMode) {
  struct Case {
    uint8_t held, wanted;
    uint16_t result;
  };
  const Case cases[] = {
      {Read | DenyWrite, Write | DenyNone, 32},  // the question file keeps writers out
      {Read | DenyWrite, ReadWrite, 32},         // compatibility mode too
      {Read | DenyWrite, Read | DenyWrite, 0},   // other nodes may still read it
      {Read | DenyWrite, Read | DenyNone, 0},
      {Read | DenyNone, Write | DenyNone, 0},  // deny-none readers let writers in
      {Read | DenyNone, ReadWrite, 0},
      {Read | DenyNone, ReadWrite | DenyAll, 32},
      {Read | DenyNone, Read | DenyRead, 32},
      {Write | DenyAll, Read | DenyNone, 32},
      {Write | DenyAll, Read, 32},
      {Write | DenyAll, Write | DenyNone, 32},  // deny-all keeps a second writer out
      {Read | DenyAll, Write | DenyNone, 32},
      {Write | DenyNone, Read | DenyAll, 32},  // and cannot shut out one already in
      {ReadWrite, Read | DenyWrite, 32},       // compatibility holder vs. a deny mode
      // Refused by the compatibility rule alone: neither side reads or writes
      // what the other denies.
      {Read | DenyWrite, Read, 32},
      {Read, Read | DenyWrite, 32},
      {ReadWrite, ReadWrite, 0},
      {ReadWrite, Read | DenyNone, 0},
      {Read | DenyRead, Read | DenyNone, 32},
      {Read | DenyRead, Write | DenyNone, 0},
      {Write | DenyNone, Read | DenyWrite, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << std::hex << "held " << int(c.held) << " wanted " << int(c.wanted));
    int16_t a = -1, b = -1;
    ASSERT_EQ(first.Open("SHARED.DAT", c.held, a), 0);
    const uint16_t result = second.Open("SHARED.DAT", c.wanted, b);
    EXPECT_EQ(result, c.result);
    // Closed whatever was expected, so one wrong row does not spoil the next.
    if (result == 0) {
      EXPECT_EQ(second.Close(b), 0);
    } else {
      EXPECT_EQ(b, -1);
    }
    ASSERT_EQ(first.Close(a), 0);
    // Once the holder has closed, the same open goes through.
    ASSERT_EQ(second.Open("SHARED.DAT", c.wanted, b), 0);
    EXPECT_EQ(second.Close(b), 0);
  }
}

TEST_F(DosSharing, CreateChecksSharingBeforeItEmptiesTheFile) {
  int16_t reader = -1, h = -1;
  ASSERT_EQ(first.Open("shared.dat", Read | DenyWrite, reader), 0);
  EXPECT_EQ(second.Create("SHARED.DAT", h), DosError::SharingViolation);
  EXPECT_EQ(dir.Get("SHARED.DAT"), "contents");
  first.Close(reader);
  ASSERT_EQ(second.Create("SHARED.DAT", h), 0);
  EXPECT_EQ(dir.Get("SHARED.DAT"), "");
  second.Close(h);
}

TEST_F(DosSharing, AnotherProcessHoldingDenyWriteKeepsWritersOut) {
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    VirtualClock childClock;
    Dos childDos(childClock, nullptr, Settings());
    int16_t h = -1;
    char c = childDos.Open("SHARED.DAT", Read | DenyWrite, h) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);  // hold the file until the parent has tried
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  int16_t h = -1;
  EXPECT_EQ(first.Open("SHARED.DAT", Write | DenyNone, h), DosError::SharingViolation);
  EXPECT_EQ(first.Open("SHARED.DAT", Read | DenyNone, h), 0);
  first.Close(h);
  (void)!write(done[1], "x", 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(first.Open("SHARED.DAT", Write | DenyNone, h), 0);  // its locks went with it
  first.Close(h);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST_F(DosSharing, RacingConflictingOpensNeverBothSucceed) {
  constexpr int Rounds = 200;
  std::barrier sync(2);
  int bothIn = 0;
  bool gotIn[2][Rounds] = {};
  auto run = [&](Dos& dos, uint8_t mode, bool* in) {
    for (int i = 0; i < Rounds; ++i) {
      sync.arrive_and_wait();
      int16_t h = -1;
      in[i] = dos.Open("SHARED.DAT", mode, h) == 0;
      sync.arrive_and_wait();  // both have tried before either lets go
      if (in[i]) dos.Close(h);
    }
  };
  std::thread reader([&] { run(first, Read | DenyWrite, gotIn[0]); });
  run(second, Write | DenyNone, gotIn[1]);
  reader.join();
  int noneIn = 0;
  for (int i = 0; i < Rounds; ++i) {
    bothIn += gotIn[0][i] && gotIn[1][i];
    noneIn += !gotIn[0][i] && !gotIn[1][i];
  }
  EXPECT_EQ(bothIn, 0);
  EXPECT_EQ(noneIn, 0);  // the gate lets one of them in every time
}

TEST_F(DosSharing, RegionLocksConflictUntilUnlocked) {
  int16_t a = -1, b = -1;
  ASSERT_EQ(first.Open("SHARED.DAT", ReadWrite | DenyNone, a), 0);
  ASSERT_EQ(second.Open("SHARED.DAT", ReadWrite | DenyNone, b), 0);
  ASSERT_EQ(first.Lock(a, 0, 10, 0), 0);
  EXPECT_EQ(second.Lock(b, 5, 10, 0), DosError::LockViolation);
  EXPECT_EQ(second.Lock(b, 10, 5, 0), 0);  // the next byte on is free

  // The waiting form retries until its time is up (virtual time here).
  uint64_t before = clock.Micros();
  EXPECT_EQ(second.Lock(b, 0, 1, 500), DosError::LockViolation);
  EXPECT_GE(clock.Micros() - before, 500'000u);

  ASSERT_EQ(first.Unlock(a, 0, 10), 0);
  EXPECT_EQ(second.Lock(b, 5, 5, 0), 0);
  // Sharing marks sit far beyond any region a handle can lock.
  EXPECT_EQ(first.Lock(a, 0xFFFF'0000u, 0xFFFFu, 0), 0);
  first.Close(a);
  second.Close(b);
}

}  // namespace
}  // namespace pc
