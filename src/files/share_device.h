#pragma once
// The sharing file device: text-file variables bound with ShareAssign are
// opened, filled, emptied and closed through the DOS handle calls with a
// chosen sharing mode. Reading opens read-only with no restriction on
// others; writing creates the file (or empties it) in compatibility mode.
// FileOpenMode also governs the question file's open.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "files/text_file.h"

namespace pc {
class Dos;
}

namespace door {

// Selectors of ShareSetMode.
constexpr uint8_t ShareReadDenyWrite = 0;
constexpr uint8_t ShareWriteDenyAll = 1;
constexpr uint8_t ShareCompatible = 2;
constexpr uint8_t ShareReadDenyNone = 3;
constexpr uint8_t ShareWriteDenyNone = 4;
constexpr uint8_t ShareReadWriteDenyNone = 5;

class ShareDevice {
 public:
  // The longest path a variable can hold: the scratch buffer has room for it and its zero.
  static constexpr std::size_t MaxPath = 64;
  static constexpr std::size_t ScratchSize = 66;

  explicit ShareDevice(pc::Dos& dos);

  // Binds f to path and installs the device. A path longer than MaxPath (or
  // one holding a zero byte) is not cut: the variable remembers that, and
  // its opens fail with 3 (path not found).
  void ShareAssign(TextFile& f, std::string_view path);
  void ShareSetMode(uint8_t selector);
  uint8_t FileOpenMode() const { return fileOpenMode_; }
  uint16_t ShareError() const { return shareError_; }

  // ---- device operations (0 = success)
  uint16_t ShareOpen(TextFile& f);
  uint16_t ShareFill(TextFile& f);
  uint16_t ShareDrain(TextFile& f);
  uint16_t ShareFlush(TextFile& f);
  uint16_t ShareClose(TextFile& f);

  // ---- DOS handle calls; a failure sets ShareError
  int16_t DosOpen(const char* path, uint8_t mode);                    // handle or -1
  int16_t DosCreate(const char* path);                                // handle or -1
  uint16_t DosRead(int16_t handle, uint8_t* buffer, uint16_t count);  // bytes read; 0 when refused
  void DosWrite(int16_t handle, const uint8_t* buffer, uint16_t count);
  void DosClose(int16_t handle);

 private:
  pc::Dos& dos_;
  std::array<char, ScratchSize> scratch_{};
  uint16_t shareError_ = 0;
  uint8_t fileOpenMode_ = 2;
  bool readRefused_ = false;  // the last DosRead was refused
};

}  // namespace door
