#pragma once
// What DOS provides the door: handle calls with open and sharing modes,
// directory search, time and date, interrupt vectors, the command line,
// path split, random numbers, and program end with the exit procedure chain.
//
// Every call that can fail returns a DOS error number (0 = success), as the
// carry flag and AX would: 2 file not found, 3 path not found, 4 too many
// open files, 5 access denied, 6 invalid handle, 32 sharing violation ...

#include <limits.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/chips/clock.h"
#include "pc/chips/cpu.h"

namespace pc {

class Activity;
class Cpu;
struct ResolvedName;

// Thrown by Halt after the exit procedure chain has run; the program entry
// catches it and returns the code.
struct ProgramEnd {
  int code;
};

struct ExitProcedure {
  void (*code)(void* context) = nullptr;
  void* context = nullptr;
  explicit operator bool() const { return code != nullptr; }
};

// A file opened for writing (3Dh with write access, 3Ch) is reached
// through a symbolic link only where the link is the sysop's (see
// host/link_rule.h); any other is refused with 5, and the failure says why.

// Open-mode byte of function 3Dh: access in bits 0..2, sharing in bits 4..6.
namespace OpenMode {
constexpr uint8_t Read = 0x00, Write = 0x01, ReadWrite = 0x02;
constexpr uint8_t Compatible = 0x00, DenyAll = 0x10, DenyWrite = 0x20, DenyRead = 0x30,
                  DenyNone = 0x40;
}  // namespace OpenMode

namespace SeekFrom {
constexpr uint8_t Start = 0, Current = 1, End = 2;
}

// The host's side of the last DOS call that failed, for messages that must
// say what to fix: the errno (0 when DOS refused on its own, e.g. a drive
// letter with no directory), the name as the door gave it and the host path
// it stood for (empty when it did not get that far).
struct DosFailure {
  uint16_t error = 0;  // 0: nothing has failed
  int hostErrno = 0;
  char call[8] = {};  // "open", "create", "write" ...
  char dosPath[80] = {};
  char hostPath[PATH_MAX] = {};
  // Why DOS refused on its own when no errno stands behind it ("not a
  // regular file"); null otherwise.
  const char* reason = nullptr;
};

// How a file may be rewritten.
enum class FileLinks : uint8_t {
  Missing,
  Single,    // a regular file of its own: replaced whole by a rename
  Shared,    // reached through a symbolic link or with other hard links:
             // only a rewrite in place reaches every name
  NotAFile,  // a directory, device, FIFO or socket
};

class Dos {
 public:
  struct Settings {
    std::vector<std::string> args;         // argument 1..n (not the program name)
    std::vector<std::string> environment;  // the environment block: NAME=value each
    std::string drives[26];                // host directory of each drive letter, empty: none
    std::string currentDirectory;          // host path; empty: the process's own
    uint8_t majorVersion = 5;              // what function 30h reports
  };
  // Handles 0..4 are the standard ones; files get 5 .. MaxHandles-1.
  static constexpr int MaxHandles = 40;
  Dos(Clock& clock, Cpu* cpu, Settings settings);
  ~Dos();
  // A read of the time is a look of the main flow at the machine (see Activity).
  void SetActivity(Activity* activity) { activity_ = activity; }

  uint8_t MajorVersion() const;  // function 30h

  // ---- handle calls
  uint16_t Open(std::string_view path, uint8_t mode, int16_t& handle);  // 3Dh
  uint16_t Create(std::string_view path, int16_t& handle);              // 3Ch, attribute 0
  // A temporary file of the program's own under path, read and write:
  // whatever stands under the name (a file left by a program that died, a
  // link: the link goes, its target stays) is removed first, and the name
  // is made new, never opened where anything stands, as 5Bh would.
  uint16_t CreateTemporary(std::string_view path, int16_t& handle);
  uint16_t Read(int16_t handle, void* buffer, uint16_t count, uint16_t& done);         // 3Fh
  uint16_t Write(int16_t handle, const void* buffer, uint16_t count, uint16_t& done);  // 40h
  uint16_t Close(int16_t handle);                                                      // 3Eh
  uint16_t Seek(int16_t handle, int32_t offset, uint8_t from, int32_t& position);      // 42h
  uint16_t Rename(std::string_view from, std::string_view to);  // 56h (replaces `to`)
  uint16_t Delete(std::string_view path);                       // 41h
  uint16_t Commit(int16_t handle);                              // 68h: to the disk
  // Puts the file open as handle, made under the name temporary in
  // target's directory, in the place of target, whole: its data reach the
  // disk first, it takes target's permission bits (and its owner and group
  // where the host allows), the name temporary is checked to be still this
  // file, it is renamed by name over target, and the new directory entry
  // reaches the disk after. Nothing outside that directory is touched. The
  // handle stays open.
  uint16_t Replace(int16_t handle, std::string_view temporary, std::string_view target);
  FileLinks Links(std::string_view path);
  // Region lock (5Ch). wait: keep trying until granted or timeoutMs passed.
  uint16_t Lock(int16_t handle, uint32_t offset, uint32_t length, uint32_t timeoutMs);
  uint16_t Unlock(int16_t handle, uint32_t offset, uint32_t length);

  // ---- directory search: does this name exist, entries of any attributes
  bool Exists(std::string_view path);

  // ---- time and date (2Ch, 2Ah)
  void GetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths);
  void GetDate(uint16_t& year, uint8_t& month, uint8_t& day, uint8_t& dayOfWeek);

  // ---- interrupt vectors (35h, 25h); called with interrupts disabled
  InterruptVector GetIntVec(uint8_t number);
  void SetIntVec(uint8_t number, InterruptVector vector);

  // ---- command line
  int ParamCount() const;
  std::string_view ParamStr(int n) const;  // 1-based

  // ---- the environment block: a variable's value, empty when it is not set
  std::string_view GetEnv(std::string_view name) const;

  // ---- random numbers
  void Randomize();             // seed from the clock
  uint32_t Random(uint32_t n);  // uniform 0..n-1 (0 when n is 0)

  // ---- program end
  ExitProcedure GetExitProc() const;
  void SetExitProc(ExitProcedure p);
  // Runs the installed exit procedure chain once, then ends the program with code.
  [[noreturn]] void Halt(int code);

  // The host path a DOS name resolves to (for diagnostics and tests).
  std::string HostPath(std::string_view dosPath);
  // The host directory a drive letter stands for; empty when none is set.
  std::string_view DriveRoot(char letter) const;
  // The directory names are resolved from (the process's own when empty).
  std::string_view CurrentDirectory() const { return settings_.currentDirectory; }
  const DosFailure& LastFailure() const { return failure_; }

 private:
  struct OpenFile {
    int fd = -1;
    uint8_t access = 0;  // low bits of the open mode
  };
  OpenFile* Find(int16_t handle);
  uint16_t Resolve(std::string_view dosPath, ResolvedName& name);
  uint16_t NewHandle(int fd, uint8_t access, int16_t& handle);
  uint64_t NextRandom();
  // Records a failure and returns its error number.
  uint16_t Failed(const char* call, uint16_t error, int hostErrno, std::string_view dosPath,
                  std::string_view hostPath);
  uint16_t FailedOn(const char* call, uint16_t error, int hostErrno, int fd);
  uint16_t Refused(const char* call, uint16_t error, const char* reason, std::string_view dosPath,
                   std::string_view hostPath);

  Clock& clock_;
  Activity* activity_ = nullptr;
  Cpu* cpu_;
  Settings settings_;
  std::array<OpenFile, MaxHandles> files_{};
  std::array<InterruptVector, 256> vectors_{};  // when there is no processor
  uint64_t randomState_ = 0x2545F4914F6CDD1DULL;
  ExitProcedure exitProc_;
  bool halting_ = false;
  int exitCode_ = 0;
  DosFailure failure_;
};

// Directory up to and including the last "\", "/" or ":" (at most 67 characters),
// name up to the first "." (at most 8), and the rest: views into the path
// given, which must outlive them.
struct SplitPath {
  std::string_view dir, name, ext;
};
SplitPath FSplit(std::string_view path);

}  // namespace pc
