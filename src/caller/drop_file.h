#pragma once
// The host's drop file: who the caller is, the line rate and port, the
// security level, the time allowance and ANSI capability, in 20 text lines.

#include <cstdint>

#include "common/visit_state.h"

namespace pc {
class Crt;
class Dos;
}  // namespace pc

namespace door {

class ComDriver;
class TextFile;

class DropFile {
 public:
  // file is bound (ShareAssign) to DropFileName before ReadDropFile runs.
  DropFile(VisitState& visit, pc::Dos& dos, pc::Crt& crt, ComDriver& com, TextFile& file);

  void FindDropFile();
  void ReadDropFile();
  [[noreturn]] void ReportMissingDropFile();
  uint16_t LineRate() const;

 private:
  void ReadLines();
  void ApplyLocalDefaults();
  void StartSerialLine();
  [[noreturn]] void RefusePort(std::string_view why);

  VisitState& visit_;
  pc::Dos& dos_;
  pc::Crt& crt_;
  ComDriver& com_;
  TextFile& file_;
};

}  // namespace door
