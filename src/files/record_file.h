#pragma once
// The question file: fixed records of 247 bytes, back to back. Opened
// read-only with the mode the sharing device's FileOpenMode chose. Every
// operation returns 0 or an error number, which the visit turns into its
// exit code.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "state/visit_state.h"

namespace pc {
class Dos;
}

namespace door {

class RecordFile {
 public:
  static constexpr uint16_t RecordSize = QuestionRecord::Size;
  static constexpr std::size_t NameSize = 80;
  static constexpr uint16_t ReadPastEnd = 100;  // fewer bytes than a record were left
  static constexpr uint16_t FileNotOpen = 103;
  using RawRecord = std::array<uint8_t, RecordSize>;

  explicit RecordFile(pc::Dos& dos);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // A path that does not fit the 80-byte name is refused at the open (3).
  void Assign(std::string_view path);
  uint16_t Reset(uint8_t openMode);
  // Whole records in the file; a trailing partial record does not count.
  uint16_t FileSize(int32_t& records);
  uint16_t Seek(int32_t record);
  uint16_t Read(RawRecord& bytes);
  uint16_t Read(QuestionRecord& record);
  uint16_t Close();
  bool IsOpen() const { return handle_ >= 0; }
  std::string_view Name() const { return name_.data(); }

 private:
  pc::Dos& dos_;
  std::array<char, NameSize> name_{};
  bool nameRefused_ = true;  // nothing assigned yet
  int16_t handle_ = -1;
};

}  // namespace door
