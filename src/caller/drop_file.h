#pragma once
// The host's drop file: who the caller is, the line rate and port, the
// security level, the time allowance and ANSI capability. The door's own
// family (THDOORS.DAT, 20 lines) is looked for first and read as it always
// was; the formats of today's hosts after it, in the order of the table in
// drop_formats.h, each by its own reader.

#include <cstdint>

#include "caller/drop_formats.h"
#include "state/visit_state.h"

namespace pc {
class Crt;
class Dos;
class HostCalls;
}  // namespace pc

namespace door {

class ComDriver;
class TextFile;

class DropFile {
 public:
  // file is bound (ShareAssign) to DropFileName before ReadDropFile runs.
  DropFile(VisitState& visit, pc::Dos& dos, pc::Crt& crt, pc::HostCalls& host, ComDriver& com,
           TextFile& file);

  void FindDropFile();
  void ReadDropFile();
  [[noreturn]] void ReportMissingDropFile(uint16_t openError);
  uint16_t LineRate() const;
  // The format of the file found (or named).
  DropFormat Format() const { return format_; }

 private:
  bool FindIn(std::string_view directory);
  void UseName(std::string_view directory, std::string_view name);
  void ReadLines();
  void ReadHostLines();
  void TellWhyLocal();
  void ApplyLocalDefaults();
  void StartSerialLine();
  [[noreturn]] void RefusePort(std::string_view why);
  [[noreturn]] void Refuse(std::string_view why);

  VisitState& visit_;
  pc::Dos& dos_;
  pc::Crt& crt_;
  pc::HostCalls& host_;
  ComDriver& com_;
  TextFile& file_;
  DropFormat format_ = DropFormat::Thdoors;
  uint16_t nameNode_ = 0;  // the n of DORINFOn.DEF
  int32_t socketHandle_ = -1;
  DropLines hostLines_;
};

}  // namespace door
