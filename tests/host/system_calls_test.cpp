// The table of system calls made on the host's files: every call goes
// through it, is made again when a signal interrupted it, and hands any other
// failure back at once with its errno; a close a signal interrupted is done.

#include "host/system_calls.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "files/system_call_faults.h"
#include "files/temp_dir.h"

namespace host {
namespace {

// How many times the faked call was made, and what it does each time:
// the first `interrupted` times EINTR, then `error` (0: the host's call).
struct Script {
  // Counts each time the fake is entered, failed or not, so a test can tell a repeated call from a
  // single one.
  int calls = 0;
  int interrupted = 0;
  int error = 0;
  // True when this call is to fail with errno set.
  bool Fails() {
    // Counted before the comparison, so the first call is number 1: with interrupted = 1, call 1
    // gives EINTR and call 2 goes past this check.
    ++calls;
    if (calls <= interrupted) {
      errno = EINTR;
      return true;
    }
    // Looked at only once the interruptions are used up, and it then holds for each later call: a
    // wrapper that wrongly tried again would fail again and raise the count.
    if (error != 0) {
      errno = error;
      return true;
    }
    return false;
  }
};
// Shared by the fakes, whose lambdas capture nothing and so reach their state here. A test must
// assign it afresh before the call it measures, or counts carry over from the run before.
Script script;

// Pairs a fake with a use of the sys:: wrapper that should reach it. The call gives 0 when the
// wrapper succeeded and, where the case checks it, its effect was seen, -1 when not, and -2 when
// the scene could not be set up, so that a broken setup is not taken for the expected -1.
struct CallCase {
  const char* name;
  void (*fake)(SystemCalls& table);  // puts the scripted call in the table
  std::function<long(testing_files::TempDir&)> call;
};

// A fake for each entry: the script decides, the host's call does the rest.
void FakeOpen(SystemCalls& t) {
  // The :: names the system's own function, so a call let through does not come back to the table.
  // The mode is handed on each time; open ignores it unless the flags ask for a file to be made.
  t.open = [](const char* p, int f, mode_t m) { return script.Fails() ? -1 : ::open(p, f, m); };
}
void FakeRead(SystemCalls& t) {
  t.read = [](int fd, void* b, size_t n) {
    return script.Fails() ? ssize_t{-1} : ::read(fd, b, n);
  };
}
void FakeWrite(SystemCalls& t) {
  t.write = [](int fd, const void* b, size_t n) {
    return script.Fails() ? ssize_t{-1} : ::write(fd, b, n);
  };
}
void FakeSeek(SystemCalls& t) {
  t.lseek = [](int fd, off_t o, int w) { return script.Fails() ? off_t{-1} : ::lseek(fd, o, w); };
}
void FakeStat(SystemCalls& t) {
  t.fstat = [](int fd, struct stat* st) { return script.Fails() ? -1 : ::fstat(fd, st); };
}
void FakeStatAt(SystemCalls& t) {
  // Serves two cases, the stat of a path and the stat in a directory, since both wrappers end in
  // this entry.
  t.fstatat = [](int d, const char* p, struct stat* st, int f) {
    return script.Fails() ? -1 : ::fstatat(d, p, st, f);
  };
}
void FakeTruncate(SystemCalls& t) {
  t.ftruncate = [](int fd, off_t n) { return script.Fails() ? -1 : ::ftruncate(fd, n); };
}
void FakeSync(SystemCalls& t) {
  t.fsync = [](int fd) { return script.Fails() ? -1 : ::fsync(fd); };
}
void FakeChmod(SystemCalls& t) {
  t.fchmod = [](int fd, mode_t m) { return script.Fails() ? -1 : ::fchmod(fd, m); };
}
void FakeChown(SystemCalls& t) {
  t.fchown = [](int fd, uid_t u, gid_t g) { return script.Fails() ? -1 : ::fchown(fd, u, g); };
}
void FakeRename(SystemCalls& t) {
  t.rename = [](const char* a, const char* b) { return script.Fails() ? -1 : ::rename(a, b); };
}
void FakeUnlink(SystemCalls& t) {
  t.unlink = [](const char* p) { return script.Fails() ? -1 : ::unlink(p); };
}
void FakeLock(SystemCalls& t) {
  t.fcntl = [](int fd, int c, struct flock* l) { return script.Fails() ? -1 : ::fcntl(fd, c, l); };
}
void FakeOpenAt(SystemCalls& t) {
  t.openat = [](int d, const char* p, int f, mode_t m) {
    return script.Fails() ? -1 : ::openat(d, p, f, m);
  };
}
void FakeUnlinkAt(SystemCalls& t) {
  t.unlinkat = [](int d, const char* p, int f) {
    return script.Fails() ? -1 : ::unlinkat(d, p, f);
  };
}
void FakeRenameAt(SystemCalls& t) {
  t.renameat = [](int d, const char* a, int e, const char* b) {
    return script.Fails() ? -1 : ::renameat(d, a, e, b);
  };
}
void FakeReadLink(SystemCalls& t) {
  t.readlink = [](const char* p, char* b, size_t n) {
    return script.Fails() ? ssize_t{-1} : ::readlink(p, b, n);
  };
}
void FakeDirectory(SystemCalls& t) {
  t.getdents = [](int fd, void* b, size_t n) {
    // Goes through the host's own table and not through t, whose entry is by now this very fake.
    return script.Fails() ? -1L : HostSystemCalls().getdents(fd, b, n);
  };
}

// A file of the scratch directory, open for reading and writing.
int OpenFile(testing_files::TempDir& dir) {
  // Three bytes, which the read, stat and truncate cases count on. The caller must close the
  // descriptor; the file is opened with ::open so that this step stays out of the script's count.
  dir.Put("f", "abc");
  return ::open((dir / "f").c_str(), O_RDWR | O_CLOEXEC);
}

// Each case makes exactly one sys:: call and opens or closes its other descriptors with :: calls.
// The test compares exact counts, so a second scripted call in a case would break it.
const CallCase Calls[] = {
    {"open", FakeOpen,
     [](testing_files::TempDir& d) {
       d.Put("f", "");
       const int fd = sys::Open((d / "f").c_str(), O_RDONLY | O_CLOEXEC);
       if (fd >= 0) ::close(fd);
       // A descriptor may be any number from 0 up, so it is turned into the 0 or -1 that the test
       // compares.
       return fd >= 0 ? 0L : -1L;
     }},
    {"read", FakeRead,
     [](testing_files::TempDir& d) {
       const int fd = OpenFile(d);
       char b[3];
       const long n = sys::Read(fd, b, 3);
       ::close(fd);
       return n == 3 ? 0L : -1L;
     }},
    {"write", FakeWrite,
     [](testing_files::TempDir& d) {
       const int fd = OpenFile(d);
       const long n = sys::Write(fd, "xy", 2);
       ::close(fd);
       return n == 2 ? 0L : -1L;
     }},
    {"seek", FakeSeek,
     [](testing_files::TempDir& d) {
       const int fd = OpenFile(d);
       const long at = sys::Seek(fd, 2, SEEK_SET);
       ::close(fd);
       return at == 2 ? 0L : -1L;
     }},
    {"stat", FakeStat,
     [](testing_files::TempDir& d) {
       const int fd = OpenFile(d);
       struct stat st {};
       const long r = sys::Stat(fd, st);
       ::close(fd);
       return r == 0 && st.st_size == 3 ? 0L : -1L;
     }},
    {"stat of a path", FakeStatAt,
     [](testing_files::TempDir& d) {
       d.Put("f", "abcd");
       struct stat st {};
       return sys::StatPath((d / "f").c_str(), st, true) == 0 && st.st_size == 4 ? 0L : -1L;
     }},
    {"truncate", FakeTruncate,
     [](testing_files::TempDir& d) {
       const int fd = OpenFile(d);
       // Cuts "abc" to its first byte, so the check below sees the change in the file as well as
       // the return value.
       const long r = sys::Truncate(fd, 1);
       ::close(fd);
       return r == 0 && d.Get("f") == "a" ? 0L : -1L;
     }},
    {"sync", FakeSync,
     [](testing_files::TempDir& d) {
       const int fd = OpenFile(d);
       const long r = sys::Sync(fd);
       ::close(fd);
       return r;
     }},
    {"change mode", FakeChmod,
     [](testing_files::TempDir& d) {
       const int fd = OpenFile(d);
       const long r = sys::ChangeMode(fd, 0640);
       ::close(fd);
       return r;
     }},
    {"change owner", FakeChown,
     [](testing_files::TempDir& d) {
       const int fd = OpenFile(d);
       // Gives the file the owner and group it can have without privilege, so the case also runs
       // for an ordinary user.
       const long r = sys::ChangeOwner(fd, geteuid(), getegid());
       ::close(fd);
       return r;
     }},
    {"rename", FakeRename,
     [](testing_files::TempDir& d) {
       d.Put("a", "1");
       return sys::Rename((d / "a").c_str(), (d / "b").c_str()) == 0 && d.Has("b") ? 0L : -1L;
     }},
    {"unlink", FakeUnlink,
     [](testing_files::TempDir& d) {
       d.Put("a", "1");
       return sys::Unlink((d / "a").c_str()) == 0 && !d.Has("a") ? 0L : -1L;
     }},
    {"lock", FakeLock,
     [](testing_files::TempDir& d) {
       const int fd = OpenFile(d);
       // The zeroed fields matter: a start and length of 0 cover the whole file, and the F_OFD_
       // commands require l_pid to be 0. A write lock also needs a descriptor open for writing,
       // which OpenFile gives.
       struct flock lock {};
       lock.l_type = F_WRLCK;
       lock.l_whence = SEEK_SET;
       const long r = sys::Lock(fd, F_OFD_SETLK, lock);
       ::close(fd);
       return r;
     }},
    {"open in a directory", FakeOpenAt,
     [](testing_files::TempDir& d) {
       d.Put("f", "");
       const int dir = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
       const int fd = sys::OpenAt(dir, "f", O_RDONLY | O_CLOEXEC);
       if (fd >= 0) ::close(fd);
       ::close(dir);
       return fd >= 0 ? 0L : -1L;
     }},
    {"stat in a directory", FakeStatAt,
     [](testing_files::TempDir& d) {
       d.Put("target", "1");
       // Fails with EEXIST if the name is already there, so the case needs a fresh directory for
       // each run.
       if (::symlink((d / "target").c_str(), (d / "link").c_str()) != 0) return -2L;
       const int dir = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
       struct stat st {};
       const long r = sys::StatAt(dir, "link", st);
       ::close(dir);
       return r == 0 && S_ISLNK(st.st_mode) ? 0L : -1L;  // the name itself
     }},
    {"unlink in a directory", FakeUnlinkAt,
     [](testing_files::TempDir& d) {
       d.Put("a", "1");
       const int dir = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
       const long r = sys::UnlinkAt(dir, "a");
       ::close(dir);
       return r == 0 && !d.Has("a") ? 0L : -1L;
     }},
    {"rename in a directory", FakeRenameAt,
     [](testing_files::TempDir& d) {
       d.Put("a", "1");
       const int dir = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
       const long r = sys::RenameAt(dir, "a", "b");
       ::close(dir);
       return r == 0 && d.Has("b") && !d.Has("a") ? 0L : -1L;
     }},
    {"read a link", FakeReadLink,
     [](testing_files::TempDir& d) {
       if (::symlink("somewhere", (d / "link").c_str()) != 0) return -2L;
       char buffer[64];
       const long n = sys::ReadLink((d / "link").c_str(), buffer, sizeof buffer);
       // readlink puts no terminating zero after the text, so the string is built from the length,
       // 9 for "somewhere". The link leads to nothing, which does not matter when only its text is
       // read.
       return n == 9 && std::string(buffer, 9) == "somewhere" ? 0L : -1L;
     }},
    {"read a directory", FakeDirectory,
     [](testing_files::TempDir& d) {
       const int fd = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
       char buffer[4096];
       const long n = sys::ReadDirectory(fd, buffer, sizeof buffer);
       ::close(fd);
       // Even a directory with no files lists its "." and ".." entries, so a good read gives more
       // than 0 bytes.
       return n > 0 ? 0L : -1L;
     }},
};

TEST(SystemCalls, EachIsMadeAgainAfterASignalAndFailsAtOnceOtherwise) {
  for (const CallCase& c : Calls) {
    SCOPED_TRACE(c.name);
    // No signal, one, and several in a row: the fake must be entered 1, 2 and 4 times, the last of
    // them being the call that succeeds.
    for (int interrupted : {0, 1, 3}) {
      testing_files::SystemCallFaults faults;
      // New for each run, because the cases create fixed names such as "link" and "a" and check
      // what is left of them.
      testing_files::TempDir dir;
      c.fake(faults.table());
      script = Script{0, interrupted, 0};
      EXPECT_EQ(c.call(dir), 0) << interrupted;
      EXPECT_EQ(script.calls, interrupted + 1);
    }
    testing_files::SystemCallFaults faults;
    testing_files::TempDir dir;
    c.fake(faults.table());
    // Call 1 is interrupted and call 2 fails with EIO. A count of 1 would mean no retry after the
    // signal, and 3 or more a retry after a real failure.
    script = Script{0, 1, EIO};
    errno = 0;
    EXPECT_EQ(c.call(dir), -1);
    EXPECT_EQ(script.calls, 2);  // the signal, then the failure, which stands
  }
}

// A close that a signal interrupted has closed the descriptor on this host:
// it is never made twice (the number may be another file's by then).
TEST(SystemCalls, AnInterruptedCloseIsDone) {
  testing_files::SystemCallFaults faults;
  faults.table().close = [](int fd) {
    // Really closes the descriptor and then reports EINTR, as the system does when a signal
    // arrives during the close. The wrapper has to turn that into success without a second call.
    ++script.calls;
    ::close(fd);
    errno = EINTR;
    return -1;
  };
  testing_files::TempDir dir;
  script = Script{};
  EXPECT_EQ(sys::Close(OpenFile(dir)), 0);
  EXPECT_EQ(script.calls, 1);
  // Any other failure must still reach the caller. The fake ignores its argument, so the made-up
  // number below is never passed to the system.
  faults.table().close = [](int) {
    errno = EBADF;
    return -1;
  };
  // Cleared first, so the EBADF found afterwards must come from this call and not from an earlier
  // one.
  errno = 0;
  EXPECT_EQ(sys::Close(12345), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(SystemCalls, APathIsStatedAsALinkOrWhatItLeadsTo) {
  testing_files::TempDir dir;
  dir.Put("target", "12345");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  struct stat st {};
  // The last argument chooses whether the link is followed: with true the result is the target, a
  // regular file of 5 bytes, and with false the link itself.
  ASSERT_EQ(sys::StatPath((dir / "link").c_str(), st, true), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 5);
  ASSERT_EQ(sys::StatPath((dir / "link").c_str(), st, false), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // After a reset the table in use must hold the same open function as the host's table.
  ResetSystemCalls();
  EXPECT_EQ(SystemCallTable().open.Get(), HostSystemCalls().open.Get());
}

}  // namespace
}  // namespace host
