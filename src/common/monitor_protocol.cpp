/*
 * Builds and takes apart the frames of the monitor socket, working on strings alone. The senders
 * gather little-endian fields into a payload and AppendFrame puts type and length before it;
 * AppendScreen writes its frame straight to the output. On the receiving side Feed stores bytes
 * and checks headers, Next hands out one whole frame at a time, and the Decode functions read its
 * payload. The last functions build and read the names under which doors are listed.
 */
#include "common/monitor_protocol.h"

#include <algorithm>

namespace common::monitor {

namespace {

void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Low half first, so 0x12345678 goes out as 78 56 34 12.
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

void PutText(std::string& out, std::string_view text) {
  // With this cut a visit is at most 14 fixed bytes plus three texts of 2 + 1024, or 3092 in all,
  // so AppendFrame never has to shorten it.
  text = text.substr(0, 1024);
  Put16(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

// Reads little-endian fields off the front of a payload; any read past the
// end makes the whole decode fail.
class Fields {
 public:
  explicit Fields(std::string_view data) : data_(data) {}
  // A failure sticks: ok_ never turns true again, so a decoder can read all its fields and ask Ok
  // once at the end.
  uint32_t Take(std::size_t bytes) {
    if (data_.size() < bytes) {
      ok_ = false;
      return 0;
    }
    uint32_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i)
      v |= static_cast<uint32_t>(static_cast<uint8_t>(data_[i])) << (8 * i);
    data_.remove_prefix(bytes);
    return v;
  }
  std::string Text() {
    const std::size_t n = Take(2);
    if (!ok_ || data_.size() < n) {
      ok_ = false;
      return {};
    }
    std::string text(data_.substr(0, n));
    data_.remove_prefix(n);
    return text;
  }
  bool Ok() const { return ok_; }

 private:
  std::string_view data_;
  bool ok_ = true;
};

}  // namespace

void AppendFrame(std::string& out, Type type, std::string_view payload) {
  // Keeps the length within its 16-bit field and within what FrameReader accepts.
  payload = payload.substr(0, MaxPayload);
  out.push_back(static_cast<char>(type));
  Put16(out, static_cast<uint32_t>(payload.size()));
  out.append(payload);
}

void AppendHello(std::string& out, uint32_t pid) {
  std::string payload(1, static_cast<char>(Version));
  Put32(payload, pid);
  AppendFrame(out, Type::Hello, payload);
}

void AppendVisit(std::string& out, const VisitInfo& info) {
  std::string payload;
  Put32(payload, info.pid);
  Put16(payload, info.node);
  const auto started = static_cast<uint64_t>(info.startedAt);
  Put32(payload, static_cast<uint32_t>(started & 0xFFFFFFFFu));
  Put32(payload, static_cast<uint32_t>(started >> 32));
  PutText(payload, info.directory);
  PutText(payload, info.caller);
  PutText(payload, info.line);
  AppendFrame(out, Type::Visit, payload);
}

void AppendEnd(std::string& out, int code) {
  std::string payload;
  // Only the low 16 bits travel: -1 goes out as FF FF.
  Put16(payload, static_cast<uint32_t>(code) & 0xFFFF);
  AppendFrame(out, Type::End, payload);
}

void AppendScreen(std::string& out, const uint8_t* cells, int first, int count, int cursorX,
                  int cursorY) {
  // first must be settled before count, whose limit depends on it: from row 20 at most 25 - 20 + 1
  // = 6 rows remain.
  first = std::clamp(first, 1, Rows);
  count = std::clamp(count, 0, Rows - first + 1);
  out.push_back(static_cast<char>(Type::Screen));
  Put16(out, static_cast<uint32_t>(ScreenHeader + static_cast<std::size_t>(count) * RowBytes));
  out.push_back(static_cast<char>(cursorX));
  out.push_back(static_cast<char>(cursorY));
  out.push_back(static_cast<char>(first));
  out.push_back(static_cast<char>(count));
  // cells is the whole screen, not the changed part, so row 3 starts 2 * 160 = 320 bytes in.
  out.append(reinterpret_cast<const char*>(cells) + static_cast<std::size_t>(first - 1) * RowBytes,
             static_cast<std::size_t>(count) * RowBytes);
}

// On false, info may already hold some fields that were read, with zeros or empty texts for
// others.
bool DecodeVisit(std::string_view payload, VisitInfo& info) {
  Fields f(payload);
  info.pid = f.Take(4);
  info.node = static_cast<uint16_t>(f.Take(2));
  const uint64_t low = f.Take(4), high = f.Take(4);
  info.startedAt = static_cast<int64_t>(low | (high << 32));
  info.directory = f.Text();
  info.caller = f.Text();
  info.line = f.Text();
  return f.Ok();
}

bool DecodeScreen(std::string_view payload, ScreenUpdate& update) {
  if (payload.size() < ScreenHeader) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(payload.data());
  update.cursorX = p[0];
  update.cursorY = p[1];
  update.first = p[2];
  update.count = p[3];
  update.rows = p + ScreenHeader;
  if (update.cursorX < 1 || update.cursorX > Columns || update.cursorY < 1 ||
      update.cursorY > Rows || update.first < 1 || update.first + update.count - 1 > Rows)
    return false;
  // The exact match guarantees that count rows can be read from update.rows without leaving the
  // payload.
  return payload.size() == ScreenHeader + static_cast<std::size_t>(update.count) * RowBytes;
}

bool FrameReader::Feed(const char* data, std::size_t size) {
  if (broken_) return false;
  // Frames already handed out are removed only now, because their payload views point into
  // buffer_.
  if (taken_ > 0) {
    buffer_.erase(0, taken_);
    taken_ = 0;
  }
  buffer_.append(data, size);
  // Every frame's header is checked as soon as it is whole, so a peer
  // speaking something else is found out before it fills the buffer.
  std::size_t at = 0;
  while (at + HeaderSize <= buffer_.size()) {
    const char type = buffer_[at];
    const std::size_t length =
        static_cast<uint8_t>(buffer_[at + 1]) |
        (static_cast<std::size_t>(static_cast<uint8_t>(buffer_[at + 2])) << 8);
    // Breaking also discards whole frames not yet fetched, since Next refuses once broken_ is set.
    if (accepts_.find(type) == std::string_view::npos || length > MaxPayload) {
      broken_ = true;
      buffer_.clear();
      return false;
    }
    // This may step past the end when a payload is still arriving; the loop then stops, and the
    // next Feed walks the headers again from the start.
    at += HeaderSize + length;
  }
  return true;
}

bool FrameReader::Next(Type& type, std::string_view& payload) {
  if (broken_) return false;
  const std::size_t left = buffer_.size() - taken_;
  if (left < HeaderSize) return false;
  const char* p = buffer_.data() + taken_;
  const std::size_t length =
      static_cast<uint8_t>(p[1]) | (static_cast<std::size_t>(static_cast<uint8_t>(p[2])) << 8);
  if (left < HeaderSize + length) return false;
  type = static_cast<Type>(p[0]);
  payload = std::string_view(p + HeaderSize, length);
  taken_ += HeaderSize + length;
  return true;
}

std::string RuntimeDirectory(const char* xdgRuntimeDir, unsigned uid) {
  // Only an absolute path counts; an unset, empty or relative one falls back to the directory
  // named by uid.
  if (xdgRuntimeDir != nullptr && xdgRuntimeDir[0] == '/')
    return std::string(xdgRuntimeDir) + "/thkestrv";
  return "/tmp/thkestrv-" + std::to_string(uid);
}

std::string EntryName(uint32_t pid) { return std::to_string(pid) + ".door"; }

uint32_t EntryPid(std::string_view name) {
  constexpr std::string_view Suffix = ".door";
  if (name.size() <= Suffix.size() || !name.ends_with(Suffix)) return 0;
  name.remove_suffix(Suffix.size());
  uint64_t pid = 0;
  for (char c : name) {
    // Testing before the multiplication keeps pid at or below 4294967299, well inside 64 bits; the
    // last line then turns away what exceeds 32 bits.
    if (c < '0' || c > '9' || pid > 0xFFFFFFFFu / 10) return 0;
    pid = pid * 10 + static_cast<uint64_t>(c - '0');
  }
  return pid <= 0xFFFFFFFFu ? static_cast<uint32_t>(pid) : 0;
}

}  // namespace common::monitor
