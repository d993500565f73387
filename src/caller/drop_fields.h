#pragma once
// How the host formats' readers take their fields: trimmed, numbers by the
// door's one number rule, names without control bytes (a name is shown to
// every caller in the bulletin, so it must not carry terminal commands),
// and every line that was not what it should be told by its number.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "caller/drop_formats.h"

namespace door {

class DropFields {
 public:
  DropFields(const DropLines& lines, HostDrop& out) : lines_(lines), out_(out) {}

  bool Has(std::size_t line) const { return line <= lines_.Count(); }
  // The line without the spaces around it.
  Text Field(std::size_t line) const;
  // The same without control bytes.
  Text Name(std::size_t line) const;
  // A whole number; false when the line is missing or is not one.
  bool Number(std::size_t line, int32_t& value) const;
  // A number at the start of the line ("2400 BAUD,N,8,1"); false when none.
  bool LeadingNumber(std::size_t line, int32_t& value) const;
  // The line's number, or fallback with a note saying so when it is there
  // but not a number; a missing line gives fallback quietly (the
  // caller notes a short file once).
  int32_t NumberOr(std::size_t line, std::string_view what, int32_t fallback);
  // "COM0" .. "COM255", the colon optional, any letter case; false otherwise.
  bool ComPort(std::size_t line, int32_t& port) const;

  // True when the file has no line at all, and then refuses it.
  bool RefusedEmpty();
  // A port the line must give ("COM0" .. "COM255"); false, refused, when it
  // is not one.
  bool RequirePort(std::size_t line, std::string_view forms, int32_t& port);
  // A rate at the start of the line; false, refused, when there is none.
  bool RequireRate(std::size_t line, int32_t& rate);

  // The file cannot be used: every reason is kept (the first few).
  void Refuse(std::size_t line, std::string_view what);
  void Refuse(std::string_view what);
  // "line N: WHAT "value" WHY", the value quoted from the line.
  void RefuseValue(std::size_t line, std::string_view what, std::string_view why);
  void NoteValue(std::size_t line, std::string_view what, std::string_view why);
  void Note(std::size_t line, std::string_view what);
  // A short file, noted once: the lines after its last count as empty.
  void NoteShort(std::size_t expected);

  // At most a few characters of the line, quoted, control bytes shown as "?".
  Text Quoted(std::size_t line) const;

 private:
  const DropLines& lines_;
  HostDrop& out_;
};

// At most a few characters of text, quoted, control bytes shown as "?":
// what a message shows of a value it could not use.
Text Quoted(std::string_view text);

// The name for the top ten: the alias, or the real name when there is none.
Text AliasOr(const Text& alias, const Text& realName);

}  // namespace door
