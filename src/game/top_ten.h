#pragma once
// The top-ten table and its two bulletins (the plain table file and the
// colour copy).

#include <cstdint>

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
  TopTen(VisitState& visit, ColorOutput& color, DoorConsole& console, Prompts& prompts,
         ShareDevice& share, TextFile& topTenFile, pc::Dos& dos);
  void EnterTopTen();
  bool QualifiesForTopTen(uint8_t percentage) const;
  void ShowTopTen(bool newEntry, bool startOfVisit);
  void WriteTopTen();
  const TopTenTable& Table() const { return table_; }

 private:
  VisitState& visit_;
  ColorOutput& color_;
  DoorConsole& console_;
  Prompts& prompts_;
  ShareDevice& share_;
  TextFile& file_;
  pc::Dos& dos_;
  TopTenTable table_{};
};

}  // namespace door
