#pragma once
// The drop files of today's hosts, each read by a pure function: lines in,
// what the door needs out. The door's own family (THDOORS.DAT and the
// others) is read by drop_file.cpp exactly as it always was.
//
// These formats end lines with CR LF, LF alone or CR alone; byte 26 ends
// the file; a line longer than 255 characters is cut there. Names and
// numbers are read leniently (spaces around them, a missing last line); a
// password or phone line is never read at all.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/visit_state.h"

namespace door {

enum class DropFormat : uint8_t { Thdoors, Door32Sys, DoorSys, DorInfoDef, ChainTxt };

// The format a file name stands for, whatever its letter case and
// directory; false when the name is none of them. DORINFOn.DEF gives the
// node n in node (0 when n is not a digit 1 to 9).
bool DropFormatOfName(std::string_view path, DropFormat& format, uint16_t& node);
// "DOOR32.SYS" and so on, for messages.
std::string_view DropFormatName(DropFormat format);

// The lines of a file, split as the header says. Fed in pieces as read.
class DropLines {
 public:
  static constexpr std::size_t MaxLines = 64;  // more than any format has

  void Feed(const uint8_t* bytes, std::size_t count);
  // The file has ended (a last line without its end still counts).
  void Finish();
  // Whether the file has ended for the splitter (byte 26 or Finish).
  bool Ended() const { return ended_; }
  std::size_t Count() const { return count_; }
  // Line number (1-based) as read; empty past the end.
  const Text& Line(std::size_t number) const;

  static DropLines FromBytes(std::string_view bytes);

 private:
  void EndLine();
  std::array<Text, MaxLines> lines_;
  std::size_t count_ = 0;
  bool inLine_ = false;   // bytes of an unfinished line have come
  bool afterCr_ = false;  // an LF now belongs to the CR before it
  bool ended_ = false;
};

// What a host's drop file says, in the door's terms.
struct HostDrop {
  static constexpr std::size_t MaxNotes = 4;

  // UserName (the alias where the format has one), BaudRate, ComPort,
  // SecurityLevel, TimeLimit, OpenAtBaudRate, PortRate; FirstLineNumber 0.
  CallerInfo caller;
  bool local = false;  // BaudRate is then 0
  bool ansi = false;
  int32_t socketHandle = -1;  // the caller's socket (DOOR32.SYS comm type 2)
  uint16_t node = 0;          // 0: the file names none
  // Not empty: the file cannot be used, and this says which line and why.
  Text refusal;
  // What was read leniently, and what was taken instead.
  std::array<Text, MaxNotes> notes;
  std::size_t noteCount = 0;
};

// One reader per format; node is the DORINFOn.DEF name's n (0 otherwise).
HostDrop ReadDoor32Sys(const DropLines& lines);
HostDrop ReadDoorSys(const DropLines& lines);
HostDrop ReadDorInfoDef(const DropLines& lines, uint16_t node);
HostDrop ReadChainTxt(const DropLines& lines);
// The reader of a format other than the door's own.
HostDrop ReadHostDrop(DropFormat format, const DropLines& lines, uint16_t nameNode);

}  // namespace door
