#pragma once
// The text-file variable and the line-oriented layer over it: buffered
// reading and writing by lines, with the opening, filling, emptying and
// closing of the buffer left to the device installed in the variable.
//
// Reading: CR ends a line and an LF right after it is skipped; an LF on its
// own is an ordinary character; byte 26 ends the file; a line longer than
// the text it is read into is cut and its rest skipped; past the end every
// line is empty. Writing: WriteLn ends lines with CR LF.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/counted_string.h"

namespace door {

class ShareDevice;

enum class FileMode : uint8_t { Closed, Input, Output };

class TextFile {
 public:
  static constexpr uint16_t NotOpen = 0xFFFF;
  static constexpr uint16_t BufferCapacity = 128;
  static constexpr std::size_t NameSize = 80;
  // Run-time errors of the layer itself (the device reports DOS numbers).
  static constexpr uint16_t FileNotAssigned = 102;
  static constexpr uint16_t FileNotOpen = 103;

  using DeviceOp = uint16_t (ShareDevice::*)(TextFile&);

  uint16_t Reset();    // open for reading
  uint16_t Rewrite();  // open for writing
  uint16_t Close();
  bool Eof();
  template <std::size_t N>
  void ReadLn(common::CountedString<N>& line);
  // The next byte as it stands in the file (no line rules); false at the end.
  bool ReadByte(uint8_t& c);
  void Write(std::string_view text);
  void WriteLn(std::string_view text = {});

  // ---- the variable as the device sees it
  uint16_t Handle = NotOpen;
  FileMode Mode = FileMode::Closed;
  uint16_t BufferSize = BufferCapacity;
  uint16_t BufferPosition = 0;  // reading: next byte; writing: bytes waiting
  uint16_t BufferEnd = 0;       // reading: valid bytes
  std::array<uint8_t, BufferCapacity> Buffer{};
  std::array<char, NameSize> Name{};  // zero-terminated
  ShareDevice* Device = nullptr;
  DeviceOp OpenOp = nullptr;
  DeviceOp InOutOp = nullptr;  // fill when reading, drain when writing
  DeviceOp FlushOp = nullptr;
  DeviceOp CloseOp = nullptr;
  // Set by the device: the bound path could not be held, so no open may succeed.
  bool NameRefused = false;
  // Set by the device: the host refused a read; the file has ended.
  bool ReadRefused = false;

 private:
  static constexpr uint8_t CR = 13, LF = 10, EndOfFile = 26;
  uint16_t Open(FileMode mode);
  uint16_t Call(DeviceOp op);
  bool PeekByte(uint8_t& c);  // false at the end of the file
  void Put(std::string_view text);
};

template <std::size_t N>
void TextFile::ReadLn(common::CountedString<N>& line) {
  line.Clear();
  if (Mode != FileMode::Input) return;
  uint8_t c = 0;
  bool more = false;
  while ((more = PeekByte(c)) && c != CR && c != EndOfFile) {
    if (!line.Full()) line.Append(static_cast<char>(c));
    ++BufferPosition;
  }
  if (!more || c != CR) return;  // the end of the file stays where it is
  ++BufferPosition;
  if (PeekByte(c) && c == LF) ++BufferPosition;
}

}  // namespace door
