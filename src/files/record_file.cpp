/*
 * Reads fixed-size records through one DOS handle, turning record numbers into byte offsets.
 * Assign only stores the name and Reset opens it; Seek and Read then work at the handle's
 * position. While handle_ is -1 they return FileNotOpen without calling DOS.
 */
#include "files/record_file.h"

#include <algorithm>

#include "pc/dos/dos.h"

namespace door {

namespace {
constexpr uint16_t PathNotFound = 3;
constexpr uint16_t InvalidFunction = 1;
}  // namespace

RecordFile::RecordFile(pc::Dos& dos) : dos_(dos) {}

RecordFile::~RecordFile() {
  if (IsOpen()) dos_.Close(handle_);
}

void RecordFile::Assign(std::string_view path) {
  name_.fill('\0');
  // One byte is kept for the ending zero, so 79 characters fit and 80 are refused.
  nameRefused_ = path.size() >= NameSize || path.find('\0') != std::string_view::npos;
  if (!nameRefused_) std::copy(path.begin(), path.end(), name_.begin());
}

uint16_t RecordFile::Reset(uint8_t openMode) {
  if (IsOpen()) Close();
  if (nameRefused_) return PathNotFound;
  return dos_.Open(name_.data(), openMode, handle_);
}

uint16_t RecordFile::FileSize(int32_t& records) {
  records = 0;
  if (!IsOpen()) return FileNotOpen;
  int32_t here = 0, size = 0, back = 0;
  // Measuring moves the position to the end, so it is saved first and put back for the next Read.
  if (uint16_t error = dos_.Seek(handle_, 0, pc::SeekFrom::Current, here)) return error;
  if (uint16_t error = dos_.Seek(handle_, 0, pc::SeekFrom::End, size)) return error;
  if (uint16_t error = dos_.Seek(handle_, here, pc::SeekFrom::Start, back)) return error;
  records = size / RecordSize;
  return 0;
}

uint16_t RecordFile::Seek(int32_t record) {
  if (!IsOpen()) return FileNotOpen;
  // Widened before multiplying so the range test sees the true product: record 8694265 gives
  // 2147483455 and passes, the next is refused.
  int64_t offset = int64_t{record} * RecordSize;
  if (offset < 0 || offset > INT32_MAX) return InvalidFunction;
  int32_t position = 0;
  return dos_.Seek(handle_, static_cast<int32_t>(offset), pc::SeekFrom::Start, position);
}

uint16_t RecordFile::Read(RawRecord& bytes) {
  if (!IsOpen()) return FileNotOpen;
  uint16_t done = 0;
  if (uint16_t error = dos_.Read(handle_, bytes.data(), RecordSize, done)) return error;
  return done == RecordSize ? 0 : ReadPastEnd;
}

uint16_t RecordFile::Read(QuestionRecord& record) {
  RawRecord bytes{};
  if (uint16_t error = Read(bytes)) return error;
  record = QuestionRecord::FromBytes(bytes.data());
  return 0;
}

uint16_t RecordFile::Close() {
  if (!IsOpen()) return FileNotOpen;
  uint16_t error = dos_.Close(handle_);
  // Forgotten even when DOS reports an error, so the destructor does not close it again.
  handle_ = -1;
  return error;
}

}  // namespace door
