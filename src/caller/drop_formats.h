#pragma once
// The drop files the door reads, as one table (DropFormats): each format's
// names, the order the door looks for them in, and its reader. The door's
// own family (THDOORS.DAT and the others) comes first and is read by
// drop_file.cpp exactly as it always was; every other format is read by a
// pure function: lines in, what the door needs out. A new format is a value
// of DropFormat, its reader's line and its row here, and the reader in a
// file of its own.
//
// These formats end lines with CR LF, LF alone or CR alone; byte 26 ends
// the file; a line longer than 255 characters is cut there. Names and
// numbers are read leniently (spaces around them, a missing last line); a
// password or phone line is never read at all.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "state/visit_state.h"

namespace door {

class DropLines;
struct HostDrop;

enum class DropFormat : uint8_t { Thdoors, Door32Sys, DoorSys, DorInfoDef, ChainTxt };

// One reader per format; nameNode is the n of DORINFOn.DEF (0 otherwise).
HostDrop ReadDoor32Sys(const DropLines& lines, uint16_t nameNode = 0);
HostDrop ReadDoorSys(const DropLines& lines, uint16_t nameNode = 0);
HostDrop ReadDorInfoDef(const DropLines& lines, uint16_t nameNode);
HostDrop ReadChainTxt(const DropLines& lines, uint16_t nameNode = 0);

struct DropFormatRow {
  static constexpr std::size_t MaxNames = 4;

  DropFormat format;
  // The names the format goes by, in capitals: a file's name matches in any
  // letter case, and an 'n' stands for a node's digit (DORINFOn.DEF).
  std::array<std::string_view, MaxNames> names;
  // Null for the door's own family, which drop_file.cpp reads line by line.
  HostDrop (*read)(const DropLines& lines, uint16_t nameNode);
};

// In the order the door looks for them. When none is there, the first name
// is the one the door opens, and fails to find.
inline constexpr std::array<DropFormatRow, 5> DropFormats{{
    {DropFormat::Thdoors, {"THDOORS.DAT", "THMAIN.DAT", "THMESS.DAT", "THFILE.DAT"}, nullptr},
    {DropFormat::Door32Sys, {"DOOR32.SYS"}, ReadDoor32Sys},
    {DropFormat::DoorSys, {"DOOR.SYS"}, ReadDoorSys},
    {DropFormat::DorInfoDef, {"DORINFOn.DEF"}, ReadDorInfoDef},
    {DropFormat::ChainTxt, {"CHAIN.TXT"}, ReadChainTxt},
}};
inline constexpr std::string_view DropFileWhenNone = DropFormats[0].names[0];

const DropFormatRow& DropFormatRowOf(DropFormat format);
// The format a file name stands for, whatever its letter case and
// directory; false when the name is none of them. DORINFOn.DEF gives the
// node n in node (0 when n is not a digit 1 to 9).
bool DropFormatOfName(std::string_view path, DropFormat& format, uint16_t& node);
// "DOOR32.SYS" and so on, for messages.
std::string_view DropFormatName(DropFormat format);
// A name of the table as the door looks for it on a node: the n of
// DORINFOn.DEF is the node's digit for nodes 2 to 9, and 1 for any other.
std::string DropNameOnNode(std::string_view name, uint16_t node);
// Every name of the table in its order, for messages: "A, B ... or Z".
std::string DropNameList();
// The reader of a format other than the door's own.
HostDrop ReadHostDrop(DropFormat format, const DropLines& lines, uint16_t nameNode);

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
  static constexpr std::size_t MaxRefusals = 4;

  // UserName (the alias where the format has one), BaudRate, ComPort,
  // SecurityLevel, TimeLimit, OpenAtBaudRate, PortRate; FirstLineNumber 0.
  CallerInfo caller;
  bool local = false;  // BaudRate is then 0
  bool ansi = false;
  int32_t socketHandle = -1;  // the caller's socket (DOOR32.SYS comm type 2)
  uint16_t node = 0;          // 0: the file names none
  // Any: the file cannot be used, and each says which line and why.
  std::array<Text, MaxRefusals> refusals;
  std::size_t refusalCount = 0;
  bool Refused() const { return refusalCount > 0; }
  // What was read leniently, and what was taken instead.
  std::array<Text, MaxNotes> notes;
  std::size_t noteCount = 0;
};

}  // namespace door
