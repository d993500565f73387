#pragma once
// What a door and thkestrv-monitor say to each other on the door's monitor
// socket. Every message is a frame: its type (one byte), the length of what
// follows (two bytes, low byte first), then that many bytes.
//
// The door sends Hello on attach, then Visit (who is on; again when that
// changes), Screen (rows of the 80 x 25 screen and the cursor), Beep,
// Keyboard (whose keys the door takes), and at the end End (its exit code);
// Refused says why it will not serve a monitor, before it hangs up. The
// monitor sends Keys (bytes as its terminal gave them) and KeySequence (a
// key its terminal sends in a way of its own).
//
// Pure: no system calls. The encoders append to a string.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/screen_geometry.h"

namespace common::monitor {

constexpr std::string_view SocketName = "THKESTRV.MON";
constexpr uint8_t Version = 1;

constexpr int Columns = ScreenColumns, Rows = ScreenRows;
constexpr std::size_t RowBytes = Columns * 2;  // character and attribute of each cell
constexpr std::size_t HeaderSize = 3;
constexpr std::size_t ScreenHeader = 4;  // cursor x, cursor y, first row, row count
constexpr std::size_t MaxPayload = 8192;
static_assert(ScreenHeader + Rows * RowBytes <= MaxPayload);

enum class Type : uint8_t {
  Hello = 'H',     // version, then the door's process id (4 bytes)
  Visit = 'V',     // a VisitInfo
  Screen = 'S',    // ScreenHeader, then row count * RowBytes
  Beep = 'B',      // nothing
  Keyboard = 'K',  // a KeyboardState
  Refused = 'X',   // the reason, as text
  End = 'E',       // the exit code (2 bytes)
  Keys = 'k',
  KeySequence = 'q',  // the scan code, then the bytes the terminal sends
};

enum class KeyboardState : uint8_t {
  Free = 0,     // the first monitor to type takes it
  Yours = 1,    // this monitor's keys reach the door
  Another = 2,  // another monitor holds it until it detaches
};

struct VisitInfo {
  uint32_t pid = 0;
  uint16_t node = 0;      // 0: none given
  int64_t startedAt = 0;  // seconds since the epoch
  std::string directory;  // the node directory
  std::string caller;     // made safe by the door: no control characters
  std::string line;       // "local", or what stands behind the port
};

void AppendFrame(std::string& out, Type type, std::string_view payload);
void AppendHello(std::string& out, uint32_t pid);
void AppendVisit(std::string& out, const VisitInfo& info);
void AppendEnd(std::string& out, int code);
// Rows first .. first + count - 1 (1-based) of an 80 x 25 screen held as
// character, attribute pairs, row after row; count 0 sends the cursor alone.
void AppendScreen(std::string& out, const uint8_t* cells, int first, int count, int cursorX,
                  int cursorY);

bool DecodeVisit(std::string_view payload, VisitInfo& info);
struct ScreenUpdate {
  int cursorX = 1, cursorY = 1, first = 1, count = 0;
  const uint8_t* rows = nullptr;  // count * RowBytes, inside the payload
};
bool DecodeScreen(std::string_view payload, ScreenUpdate& update);

// Splits what arrives into frames. A peer that sends a type this side does
// not take, or a frame too long, is not speaking the protocol: Feed says so
// and the reader takes nothing more.
class FrameReader {
 public:
  // accepts: the types this side takes.
  explicit FrameReader(std::string_view accepts) : accepts_(accepts) {}
  bool Feed(const char* data, std::size_t size);
  // The next whole frame; its payload stays valid until the next Feed or Next.
  bool Next(Type& type, std::string_view& payload);
  bool Broken() const { return broken_; }

 private:
  std::string_view accepts_;
  std::string buffer_;
  std::size_t taken_ = 0;
  bool broken_ = false;
};

// Where doors of one user list themselves, and keep their socket when the
// node directory cannot hold it: $XDG_RUNTIME_DIR/thkestrv, or
// /tmp/thkestrv-UID without one.
std::string RuntimeDirectory(const char* xdgRuntimeDir, unsigned uid);
// A door's entry there: PID.door, a link to its socket (or the socket itself).
std::string EntryName(uint32_t pid);
// The process id an entry name stands for; 0 when it is not an entry.
uint32_t EntryPid(std::string_view name);

}  // namespace common::monitor
