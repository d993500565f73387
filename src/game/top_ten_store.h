#pragma once
// The top-ten files as several nodes share them. A change is read, decided
// and written under one exclusive lock on a lock file beside the table, so no
// node's entry is wiped by another's rewrite; each file is written beside its
// place, committed and renamed over the old one, so a reader (or a node
// killed half-way) only ever leaves the old file or the new one.
//
// A sysop may protect the directory and leave the two files writable (a
// display directory): then no file can be made beside them, so the table
// file itself is locked and both files are rewritten in place. A file with
// other names (hard links, or a symbolic link to it) is rewritten in place
// too, so that every name shows the new table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/counted_string.h"
#include "state/visit_state.h"

namespace pc {
class Dos;
}

namespace door {

class ShareDevice;
class TextFile;

using TopTenName = CountedString<83>;

// Highest percentage first; an entry moves up only past strictly lower ones,
// so equals keep their order and a new entry ends below them.
void SortTopTen(TopTenTable& table);
// True when some entry has a strictly lower percentage.
bool QualifiesFor(const TopTenTable& table, uint8_t percentage);
// The percentage of an entry line: its first three characters as a number, low 8 bits.
uint8_t PercentageOfLine(std::string_view line);
// A score's percentage of right answers, truncated (0 when there are no answers).
uint8_t ScorePercentage(int16_t right, int16_t wrong);

class TopTenStore {
 public:
  static constexpr std::string_view DefaultLine = "  0% .................YOUR NAME COULD BE HERE";
  static constexpr std::string_view Heading = "             - Top Ten Review -";
  // Another node's update takes milliseconds; one that holds the lock this
  // long is stuck, and waiting on would leave the caller hanging.
  static constexpr uint32_t LockWaitMs = 5000;

  enum class LockResult : uint8_t { Held, Busy, Refused };
  enum class EntryResult : uint8_t { Entered, NotQualified, Busy, Unwritable };

  TopTenStore(const VisitState& visit, ShareDevice& share, TextFile& file, pc::Dos& dos);

  // TopTenBase with ext; the plain table is ".BBS" with a /P path, else ".TOP".
  TopTenName FileName(std::string_view ext) const;
  std::string_view TableExt() const;

  static void SetDefaults(TopTenTable& table);
  // Reads the entry lines over the table's first positions: 0, or the
  // open's DOS error (the table is then left as it was).
  uint16_t ReadTable(TopTenTable& table);
  // Makes an empty table file where none exists yet; false when it cannot be made.
  bool CreateMissingTable();
  // Whether a score could be saved in the table that is there: its lock can
  // be had and the table opened for writing. 0, or the DOS error that says
  // why not (a table another node holds counts as writable).
  uint16_t CheckWritable();
  // The DOS error of the call that decided the last failure here, which is
  // then DOS's last failure too.
  uint16_t LastError() const { return lastError_; }

  // Sorts the table and replaces both files; false when the plain table could
  // not be written whole (the colour copy is then left out). The lock must be held.
  bool WriteFiles(TopTenTable& table);
  // Whether the last WriteFiles that wrote the table wrote the colour copy too.
  bool ColourWritten() const { return colourWritten_; }
  // The whole update: lock, read the table as it is on disk (the one in
  // memory when it cannot be read), decide, place the line at position 10,
  // write, unlock. table ends as decided and written.
  EntryResult Enter(TopTenTable& table, std::string_view line, uint8_t percentage);

  LockResult Lock(uint32_t waitMs = LockWaitMs);
  void Unlock();

 private:
  // A whole file's bytes: 12 lines of up to 255 characters, colour and line end.
  static constexpr std::size_t MostFileBytes = 12 * (255 + 32);
  enum class Beside : uint8_t { Written, Failed, NoRoom };

  bool ReplaceFile(const TopTenTable& table, std::string_view ext, std::string_view tempExt,
                   bool colour);
  std::size_t Compose(const TopTenTable& table, bool colour);
  Beside WriteBeside(std::string_view target, std::string_view tempExt, std::size_t size);
  bool WriteInPlace(std::string_view target, std::size_t size);
  bool WriteAll(int16_t handle, std::size_t size);
  LockResult LockTableFile(uint32_t waitMs);
  // Keeps the failure DOS has just recorded as the one to tell.
  void Failed();

  const VisitState& visit_;
  ShareDevice& share_;
  TextFile& file_;
  pc::Dos& dos_;
  int16_t lockHandle_ = -1;
  bool colourWritten_ = false;
  uint16_t lastError_ = 0;
  std::array<char, MostFileBytes> content_{};
};

}  // namespace door
