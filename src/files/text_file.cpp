/*
 * Moves text between callers and a 128-byte buffer, calling the device's operations when the
 * buffer runs empty or full. Open sets Mode before OpenOp runs, since the device picks fill or
 * drain from it. Reading goes through PeekByte and writing through Put, and both advance
 * BufferPosition.
 */
#include "files/text_file.h"

#include "files/share_device.h"

namespace door {

uint16_t TextFile::Call(DeviceOp op) {
  return Device != nullptr && op != nullptr ? (Device->*op)(*this) : 0;
}

uint16_t TextFile::Open(FileMode mode) {
  if (Device == nullptr || OpenOp == nullptr) return FileNotAssigned;
  if (Mode != FileMode::Closed) Close();
  Mode = mode;
  BufferPosition = 0;
  BufferEnd = 0;
  uint16_t result = Call(OpenOp);
  if (result != 0) Mode = FileMode::Closed;
  return result;
}

uint16_t TextFile::Reset() { return Open(FileMode::Input); }

uint16_t TextFile::Rewrite() { return Open(FileMode::Output); }

uint16_t TextFile::Close() {
  if (Mode == FileMode::Closed) return FileNotOpen;
  // Bytes still waiting are drained here: ShareFlush writes nothing, so without this the tail of
  // the text would be lost.
  if (Mode == FileMode::Output) Call(InOutOp);
  uint16_t result = Call(CloseOp);
  Mode = FileMode::Closed;
  return result;
}

bool TextFile::PeekByte(uint8_t& c) {
  if (BufferPosition >= BufferEnd) {
    Call(InOutOp);
    if (BufferEnd > BufferCapacity) BufferEnd = BufferCapacity;  // never read past the buffer
    if (BufferPosition >= BufferEnd) return false;
  }
  c = Buffer[BufferPosition];
  return true;
}

bool TextFile::ReadByte(uint8_t& c) {
  if (Mode != FileMode::Input || !PeekByte(c)) return false;
  ++BufferPosition;
  return true;
}

bool TextFile::Eof() {
  if (Mode != FileMode::Input) return true;
  uint8_t c = 0;
  // Byte 26 is only peeked at, so it stays next and later calls answer true too.
  return !PeekByte(c) || c == EndOfFile;
}

void TextFile::Put(std::string_view text) {
  uint16_t size = BufferSize == 0 || BufferSize > BufferCapacity ? BufferCapacity : BufferSize;
  for (char ch : text) {
    Buffer[BufferPosition] = static_cast<uint8_t>(ch);
    ++BufferPosition;
    // With a size of 128, the 128th byte brings the position to 128 and starts a drain.
    if (BufferPosition < size) continue;
    Call(InOutOp);
    if (BufferPosition >= size)
      BufferPosition = 0;  // a device that kept them must not overrun the buffer
  }
}

void TextFile::Write(std::string_view text) {
  if (Mode != FileMode::Output) return;
  Put(text);
  Call(FlushOp);
}

void TextFile::WriteLn(std::string_view text) {
  if (Mode != FileMode::Output) return;
  Put(text);
  Put("\r\n");
  Call(FlushOp);
}

}  // namespace door
