#include "files/share_device.h"

#include <algorithm>

#include "common/number.h"
#include "pc/dos/dos.h"

namespace door {

namespace {

struct ModeChoice {
  uint8_t dos3, earlier;
};
// Open modes per selector: DOS 3 or later, and earlier DOS.
constexpr std::array<ModeChoice, 6> ModeTable{{
    {0x20, 0},
    {0x11, 1},
    {2, 2},
    {0x40, 0},
    {0x41, 1},
    {0x42, 2},
}};

constexpr uint16_t PathNotFound = 3;
constexpr uint16_t NotOpenHandle = TextFile::NotOpen;

}  // namespace

ShareDevice::ShareDevice(pc::Dos& dos) : dos_(dos) {}

void ShareDevice::ShareAssign(TextFile& f, std::string_view path) {
  f.Handle = NotOpenHandle;
  f.Mode = FileMode::Closed;
  f.BufferSize = TextFile::BufferCapacity;
  f.BufferPosition = 0;
  f.BufferEnd = 0;
  f.Device = this;
  f.OpenOp = &ShareDevice::ShareOpen;
  f.ReadRefused = false;
  f.Name.fill('\0');
  // A path that does not fit is refused at the open rather than cut to another name.
  f.NameRefused = path.size() > MaxPath || path.find('\0') != std::string_view::npos;
  if (f.NameRefused) return;
  scratch_.fill('\0');
  std::copy(path.begin(), path.end(), scratch_.begin());
  std::copy_n(scratch_.begin(), MaxPath + 1, f.Name.begin());
}

void ShareDevice::ShareSetMode(uint8_t selector) {
  uint8_t major = dos_.MajorVersion();
  if (selector == ShareCompatible) {
    fileOpenMode_ = 2;
  } else if (selector < ModeTable.size()) {
    fileOpenMode_ = major >= 3 ? ModeTable[selector].dos3 : ModeTable[selector].earlier;
  }
}

uint16_t ShareDevice::ShareOpen(TextFile& f) {
  f.CloseOp = &ShareDevice::ShareClose;
  f.FlushOp = &ShareDevice::ShareFlush;
  f.InOutOp = f.Mode == FileMode::Output ? &ShareDevice::ShareDrain : &ShareDevice::ShareFill;
  f.ReadRefused = false;
  int16_t handle = -1;
  if (f.NameRefused) {
    shareError_ = PathNotFound;
  } else {
    // Each variable keeps its own path; the name always ends within MaxPath + 1 bytes.
    scratch_.fill('\0');
    const char* nameEnd = std::find(f.Name.begin(), f.Name.begin() + MaxPath + 1, '\0');
    std::copy(f.Name.cbegin(), static_cast<const char*>(nameEnd), scratch_.begin());
    if (f.Mode == FileMode::Output) {
      handle = DosCreate(scratch_.data());
    } else {
      ShareSetMode(ShareReadDenyNone);
      handle = DosOpen(scratch_.data(), fileOpenMode_);
    }
  }
  f.Handle = handle == -1 ? NotOpenHandle : common::LowU16(handle);
  f.BufferPosition = 0;
  f.BufferEnd = 0;
  uint16_t result = f.Handle == NotOpenHandle ? shareError_ : 0;
  ShareSetMode(ShareCompatible);
  return result;
}

uint16_t ShareDevice::ShareFill(TextFile& f) {
  uint16_t size = std::min<uint16_t>(f.BufferSize, TextFile::BufferCapacity);
  // Once the host has refused a read the file has ended: a later read must
  // not hand out bytes from further on as if nothing were missing.
  f.BufferEnd = f.ReadRefused ? 0 : DosRead(common::Low16(f.Handle), f.Buffer.data(), size);
  if (readRefused_) f.ReadRefused = true;
  f.BufferPosition = 0;
  return 0;
}

uint16_t ShareDevice::ShareDrain(TextFile& f) {
  uint16_t count = std::min<uint16_t>(f.BufferPosition, TextFile::BufferCapacity);
  DosWrite(common::Low16(f.Handle), f.Buffer.data(), count);
  f.BufferPosition = 0;
  f.BufferEnd = 0;
  return 0;
}

uint16_t ShareDevice::ShareFlush(TextFile&) { return 0; }

uint16_t ShareDevice::ShareClose(TextFile& f) {
  DosClose(common::Low16(f.Handle));
  f.Handle = NotOpenHandle;
  f.BufferPosition = 0;
  f.BufferEnd = 0;
  ShareSetMode(ShareCompatible);
  return 0;
}

// ---- DOS handle calls

int16_t ShareDevice::DosOpen(const char* path, uint8_t mode) {
  int16_t handle = -1;
  if (uint16_t error = dos_.Open(path, mode, handle)) {
    shareError_ = error;
    return -1;
  }
  return handle;
}

int16_t ShareDevice::DosCreate(const char* path) {
  int16_t handle = -1;
  if (uint16_t error = dos_.Create(path, handle)) {
    shareError_ = error;
    return -1;
  }
  return handle;
}

uint16_t ShareDevice::DosRead(int16_t handle, uint8_t* buffer, uint16_t count) {
  uint16_t done = 0;
  readRefused_ = false;
  if (uint16_t error = dos_.Read(handle, buffer, count, done)) {
    // The error number is not a count: the reader sees the end of the file.
    shareError_ = error;
    readRefused_ = true;
    return 0;
  }
  return std::min(done, count);
}

void ShareDevice::DosWrite(int16_t handle, const uint8_t* buffer, uint16_t count) {
  uint16_t done = 0;
  if (uint16_t error = dos_.Write(handle, buffer, count, done)) shareError_ = error;
}

void ShareDevice::DosClose(int16_t handle) {
  if (handle >= 0 && handle <= 4) return;  // the standard handles stay open
  if (uint16_t error = dos_.Close(handle)) shareError_ = error;
}

}  // namespace door
