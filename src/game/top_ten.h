#pragma once
// The top-ten table and its two bulletins (the plain table file and the
// colour copy). Several nodes share the files: an entry is decided on the
// table as it stands on disk, under a lock held from that read to the
// rewrite, and each file is replaced whole, so nobody ever sees it torn.

#include <cstdint>
#include <string_view>

#include "common/counted_string.h"
#include "common/visit_state.h"

namespace pc {
class Dos;
}

namespace door {

class ColorOutput;
class DoorConsole;
class Prompts;
class ShareDevice;
class TextFile;

class TopTen {
 public:
  static constexpr std::string_view DefaultLine = "  0% .................YOUR NAME COULD BE HERE";
  static constexpr std::string_view Heading = "             - Top Ten Review -";
  // How long a node waits for another node's rewrite before going on without the lock.
  static constexpr uint32_t LockWaitMs = 10000;

  TopTen(VisitState& visit, ColorOutput& color, DoorConsole& console, Prompts& prompts,
         ShareDevice& share, TextFile& topTenFile, pc::Dos& dos);
  void EnterTopTen();
  bool QualifiesForTopTen(uint8_t percentage) const;
  void ShowTopTen(bool newEntry, bool startOfVisit);
  void WriteTopTen();
  const TopTenTable& Table() const { return table_; }

  // The 45-character entry line for a score.
  Text EntryLine(uint8_t percentage);
  static uint8_t PercentageOf(std::string_view line);

 private:
  CountedString<83> FileName(std::string_view ext) const;
  void SetDefaults();
  // Fills the table from the file; false when it could not be opened.
  bool ReadTable();
  void ShowTable();
  void WaitForKey(bool ansiQuestion);
  void SortTable();
  // Writes the table file or the colour copy beside its place and moves it
  // there; false when the file could not be written whole.
  bool ReplaceFile(std::string_view ext, std::string_view tempExt, bool colour);
  void LockTable();
  void UnlockTable();

  VisitState& visit_;
  ColorOutput& color_;
  DoorConsole& console_;
  Prompts& prompts_;
  ShareDevice& share_;
  TextFile& file_;
  pc::Dos& dos_;
  TopTenTable table_{};
  int16_t lockHandle_ = -1;
};

}  // namespace door
