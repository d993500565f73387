#pragma once
// The top-ten table and its two bulletins (the plain table file and the
// colour copy). Several nodes share the files: an entry is decided on the
// table as it stands on disk, under a lock held from that read to the
// rewrite, and each file is replaced whole, so nobody ever sees it torn
// (see top_ten_store.h).

#include <cstdint>
#include <string_view>

#include "common/counted_string.h"
#include "game/top_ten_store.h"
#include "state/visit_state.h"

namespace pc {
class Dos;
class HostCalls;
}  // namespace pc

namespace door {

class ColorOutput;
class DoorConsole;
class Prompts;
class ShareDevice;
class TextFile;

class TopTen {
 public:
  static constexpr std::string_view DefaultLine = TopTenStore::DefaultLine;
  static constexpr std::string_view Heading = TopTenStore::Heading;
  // How long a node waits for another node's update before it gives up its own.
  static constexpr uint32_t LockWaitMs = TopTenStore::LockWaitMs;
  static constexpr int32_t KeyWaitSeconds = 45;
  // Shown on the local screen only, when a qualifying score could not be saved.
  static constexpr std::string_view BusyNotice =
      "Top ten table busy on another node: this score was not saved.";
  static constexpr std::string_view UnwritableNotice =
      "Top ten table cannot be written: this score was not saved.";

  TopTen(VisitState& visit, ColorOutput& color, DoorConsole& console, Prompts& prompts,
         ShareDevice& share, TextFile& topTenFile, pc::Dos& dos, pc::HostCalls& host);
  void EnterTopTen();
  bool QualifiesForTopTen(uint8_t percentage) const;
  void ShowTopTen(bool newEntry, bool startOfVisit);
  void WriteTopTen();
  const TopTenTable& Table() const { return table_; }
  // Where this visit's score was entered, 1 to 10; 0 when it was not.
  uint8_t Place() const { return place_; }

  // The 45-character entry line for a score.
  Text EntryLine(uint8_t percentage);
  static uint8_t PercentageOf(std::string_view line) { return PercentageOfLine(line); }

 private:
  // ShowTopTen without the write: the table from the file, and the close.
  void Review(bool newEntry, bool startOfVisit);
  void ShowTable();
  void WaitForKey(bool ansiQuestion);
  void NotSaved(bool busy);
  void TellUnwritable(uint16_t error);
  void ColourCopyChecked();

  VisitState& visit_;
  ColorOutput& color_;
  DoorConsole& console_;
  Prompts& prompts_;
  pc::Dos& dos_;
  pc::HostCalls& host_;
  TopTenStore store_;
  TopTenTable table_{};
  uint8_t place_ = 0;
};

}  // namespace door
