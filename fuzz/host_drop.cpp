// The drop files of today's hosts (every format of the table with a
// reader), each read by its own reader from the file's lines. The lines
// are the same however the bytes arrive; a reader either refuses the file
// with a reason or gives a caller whose name, and every note and reason,
// carry no control byte to a terminal or the bulletin.

#include <algorithm>
#include <string_view>

#include "caller/drop_formats.h"
#include "fuzz_rig.h"

namespace {

bool Clean(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

// The table's formats that have a reader, counted round.
door::DropFormat HostFormat(std::size_t which) {
  std::size_t count = 0;
  for (const door::DropFormatRow& row : door::DropFormats) count += row.read != nullptr;
  which %= count;
  for (const door::DropFormatRow& row : door::DropFormats)
    if (row.read != nullptr && which-- == 0) return row.format;
  return door::DropFormat::Door32Sys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The first byte: the format (the byte's remainder by their number: its
  // low two bits for four) and the n of DORINFOn.DEF.
  if (size == 0) return 0;
  const door::DropFormat format = HostFormat(data[0]);
  const auto node = static_cast<uint16_t>((data[0] >> 2) % 10);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  const door::DropLines lines = door::DropLines::FromBytes(bytes);
  door::DropLines fed;
  for (std::size_t at = 0; at < bytes.size() && !fed.Ended(); at += 7)
    fed.Feed(reinterpret_cast<const uint8_t*>(bytes.data() + at),
             std::min<std::size_t>(7, bytes.size() - at));
  fed.Finish();
  FUZZ_CHECK(fed.Count() == lines.Count() && lines.Count() <= door::DropLines::MaxLines);
  for (std::size_t n = 1; n <= lines.Count() + 1; ++n)
    FUZZ_CHECK(fed.Line(n) == lines.Line(n).View());

  const door::HostDrop drop = door::ReadHostDrop(format, lines, node);
  FUZZ_CHECK(drop.noteCount <= door::HostDrop::MaxNotes);
  FUZZ_CHECK(drop.refusalCount <= door::HostDrop::MaxRefusals);
  for (std::size_t i = 0; i < drop.refusalCount; ++i) FUZZ_CHECK(Clean(drop.refusals[i].View()));
  for (std::size_t i = 0; i < drop.noteCount; ++i) FUZZ_CHECK(Clean(drop.notes[i].View()));
  if (drop.Refused()) return 0;
  FUZZ_CHECK(Clean(drop.caller.UserName.View()));
  FUZZ_CHECK(drop.local == (drop.caller.BaudRate == 0));
  FUZZ_CHECK(drop.caller.FirstLineNumber == 0);
  return 0;
}
