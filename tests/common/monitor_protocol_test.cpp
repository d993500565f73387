/*
 * Checks the byte protocol between a door and its monitors by writing frames and reading them
 * back. A frame is a type letter, a payload length in two bytes with the low one first, and the
 * payload. The Append functions add frames to a string; a FrameReader, built with the letters it
 * accepts, takes bytes through Feed and hands out whole frames through Next, and the Decode
 * functions check a payload and unpack it. The last test covers the directory and file names under
 * which running doors are found.
 */
#include "common/monitor_protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace common::monitor {
namespace {

// What the door sends on attach, then a row and an end.
std::string Stream() {
  std::string out;
  AppendHello(out, 4242);
  VisitInfo info;
  info.pid = 4242;
  info.node = 3;
  info.startedAt = 1'800'000'000;
  info.directory = "/bbs/node3";
  info.caller = "Jane Caller";
  info.line = "fd:3";
  AppendVisit(out, info);
  std::array<uint8_t, Rows * RowBytes> cells{};
  // A pattern that follows the position, so a byte taken from another place can be told apart by
  // its value.
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<uint8_t>(i * 7);
  AppendScreen(out, cells.data(), 1, Rows, 5, 24);
  // The pointer is to the whole screen even when one row is sent. First row and count come before
  // the cursor here, while in the payload the cursor comes first.
  AppendScreen(out, cells.data(), 25, 1, 1, 25);
  AppendFrame(out, Type::Beep, {});
  AppendEnd(out, 255);
  return out;
}

// However the bytes are cut on their way, the same frames come out.
TEST(MonitorProtocol, FramesSurviveAnyCutting) {
  const std::string stream = Stream();
  // Single bytes cut every header and payload at each possible place; the full size brings all the
  // frames in one call.
  for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                            std::size_t{4003}, stream.size()}) {
    SCOPED_TRACE(piece);
    FrameReader reader("HVSBKXE");
    std::vector<Type> types;
    VisitInfo visit;
    ScreenUpdate last;
    // Stays -1 if no End frame arrives, a value the byte read below cannot give.
    int code = -1;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      ASSERT_TRUE(reader.Feed(stream.data() + at, std::min(piece, stream.size() - at)));
      Type type;
      std::string_view payload;
      // A piece may complete no frame or several, so Next is asked until it has no more.
      while (reader.Next(type, payload)) {
        types.push_back(type);
        if (type == Type::Visit) {
          EXPECT_TRUE(DecodeVisit(payload, visit));
        }
        if (type == Type::Screen) {
          EXPECT_TRUE(DecodeScreen(payload, last));
        }
        // The code's low byte comes first. Without the cast a signed char would turn 255 into -1,
        // the same as no code at all.
        if (type == Type::End) code = static_cast<uint8_t>(payload[0]);
      }
    }
    EXPECT_EQ(types, (std::vector<Type>{Type::Hello, Type::Visit, Type::Screen, Type::Screen,
                                        Type::Beep, Type::End}));
    EXPECT_EQ(visit.caller, "Jane Caller");
    EXPECT_EQ(visit.startedAt, 1'800'000'000);
    EXPECT_EQ(visit.node, 3);
    EXPECT_EQ(last.first, 25);
    EXPECT_EQ(last.count, 1);
    // The update holds only the rows that were sent, so screen row 25 is found at rows[0], with
    // the byte from 24 rows into the array.
    EXPECT_EQ(last.rows[0], static_cast<uint8_t>(24 * RowBytes * 7));
    EXPECT_EQ(code, 255);
  }
}

// The reader must refuse at the header, before any payload arrives: for a letter not in "kq",
// though S is good in the other direction, or for a length such as 0xFFFF above MaxPayload. After
// that it is broken and gives no frames.
TEST(MonitorProtocol, ANonMonitorIsFoundOutAtItsFirstHeader) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"an HTTP request", "GET / HTTP/1.0\r\n\r\n"},
      {"a frame of the wrong side", std::string("S\x00\x00", 3)},
      {"a frame too long", std::string("k\xff\xff", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameReader reader("kq");
    EXPECT_FALSE(reader.Feed(c.bytes.data(), c.bytes.size()));
    EXPECT_TRUE(reader.Broken());
    Type type;
    std::string_view payload;
    EXPECT_FALSE(reader.Next(type, payload));
  }
}

TEST(MonitorProtocol, ScreensOutsideTheScreenAreRefused) {
  // The four bytes are cursor column, cursor row, first row and row count. The lengths are given
  // because a zero byte would otherwise end the text.
  ScreenUpdate update;
  EXPECT_FALSE(DecodeScreen(std::string("\x01\x01\x19\x02", 4), update));  // rows 25 and 26
  EXPECT_FALSE(DecodeScreen(std::string("\x51\x01\x01\x00", 4), update));  // column 81
  EXPECT_FALSE(
      DecodeScreen(std::string("\x01\x01\x01\x01", 4), update));  // a row promised, none sent
}

// The screen's edges: the cursor in each corner and one past, rows from
// the first to the last and one past, the payload exactly as long as its
// rows.
TEST(MonitorProtocol, ScreensAreTakenToTheirEdgesAndNoFurther) {
  // The last row is first + count - 1: 2 + 24 - 1 = 25 is taken, 25 + 2 - 1 = 26 is not. A count
  // of 0 is good and moves only the cursor.
  struct Edge {
    int x, y, first, count;
    std::size_t rows;  // rows of cells that follow
    bool taken;
  };
  const Edge edges[] = {
      {1, 1, 1, 25, 25, true}, {80, 25, 1, 25, 25, true}, {80, 1, 25, 1, 1, true},
      {1, 25, 25, 0, 0, true}, {0, 1, 1, 0, 0, false},    {81, 1, 1, 0, 0, false},
      {1, 0, 1, 0, 0, false},  {1, 26, 1, 0, 0, false},   {1, 1, 0, 1, 1, false},
      {1, 1, 25, 2, 2, false}, {1, 1, 1, 26, 26, false},  {1, 1, 2, 24, 24, true},
      {1, 1, 1, 1, 0, false},  {1, 1, 1, 0, 1, false},
  };
  for (const Edge& e : edges) {
    SCOPED_TRACE(::testing::Message()
                 << e.x << "," << e.y << " rows " << e.first << "+" << e.count);
    std::string payload{static_cast<char>(e.x), static_cast<char>(e.y), static_cast<char>(e.first),
                        static_cast<char>(e.count)};
    // The cells follow rows, not count, so a payload can be made too short or too long for what it
    // promises.
    payload.append(e.rows * RowBytes, 'c');
    ScreenUpdate update;
    EXPECT_EQ(DecodeScreen(payload, update), e.taken);
    if (!e.taken) continue;
    EXPECT_EQ(update.cursorX, e.x);
    EXPECT_EQ(update.cursorY, e.y);
    EXPECT_EQ(update.first, e.first);
    EXPECT_EQ(update.count, e.count);
  }
}

// A frame as long as the protocol allows goes through whole; one byte more
// is no monitor's frame; texts longer than a field holds are cut.
TEST(MonitorProtocol, FramesAndTextsAtTheirLimits) {
  std::string longest;
  AppendFrame(longest, Type::Keys, std::string(MaxPayload, 'k'));
  FrameReader reader("kq");
  ASSERT_TRUE(reader.Feed(longest.data(), longest.size()));
  Type type;
  std::string_view payload;
  ASSERT_TRUE(reader.Next(type, payload));
  EXPECT_EQ(payload.size(), MaxPayload);

  std::string cut;
  AppendFrame(cut, Type::Keys, std::string(MaxPayload + 1, 'k'));
  EXPECT_EQ(cut.size(), HeaderSize + MaxPayload);  // cut to what a reader takes
  // This header is built by hand, since AppendFrame cuts the payload and would not write such a
  // length.
  const std::string over = std::string("k") + static_cast<char>((MaxPayload + 1) & 0xFF) +
                           static_cast<char>((MaxPayload + 1) >> 8);
  FrameReader strict("kq");
  EXPECT_FALSE(strict.Feed(over.data(), over.size()));

  VisitInfo info;
  // Numbers at the ends of their ranges: a narrower field, or one with the wrong sign, would bring
  // back something else. The caller just fits its 1024 bytes, and the directory is one too long.
  info.pid = 0xFFFFFFFFu;
  info.node = 65535;
  info.startedAt = -1;
  info.caller = std::string(1024, 'c');
  info.directory = std::string(1025, 'd');
  std::string frame;
  AppendVisit(frame, info);
  FrameReader visits("V");
  ASSERT_TRUE(visits.Feed(frame.data(), frame.size()));
  ASSERT_TRUE(visits.Next(type, payload));
  VisitInfo back;
  ASSERT_TRUE(DecodeVisit(payload, back));
  EXPECT_EQ(back.pid, 0xFFFFFFFFu);
  EXPECT_EQ(back.node, 65535);
  EXPECT_EQ(back.startedAt, -1);
  EXPECT_EQ(back.caller, info.caller);
  EXPECT_EQ(back.directory, std::string(1024, 'd'));
  // One byte short must be refused, not read as a shorter text.
  EXPECT_FALSE(DecodeVisit(payload.substr(0, payload.size() - 1), back));

  std::string end;
  AppendEnd(end, 65535);
  EXPECT_EQ(end, std::string("E\x02\x00\xff\xff", 5));
}

// A missing or relative base falls back to /tmp with the user's number in the name. EntryPid
// undoes EntryName and gives 0 for any name that is not a plain 32-bit number followed by ".door".
// Cut to 32 bits, 42949672950 would become 4294967286, another process's number, so overflow has
// to be noticed.
TEST(MonitorProtocol, EntriesOfTheRuntimeDirectory) {
  EXPECT_EQ(RuntimeDirectory("/run/user/1000", 1000), "/run/user/1000/thkestrv");
  EXPECT_EQ(RuntimeDirectory(nullptr, 1000), "/tmp/thkestrv-1000");
  EXPECT_EQ(RuntimeDirectory("relative", 7), "/tmp/thkestrv-7");
  EXPECT_EQ(EntryPid(EntryName(31337)), 31337u);
  EXPECT_EQ(EntryPid("1.door"), 1u);
  EXPECT_EQ(EntryPid("4294967295.door"), 4294967295u);
  for (const char* name : {"31337.mon", ".door", "x1.door", "99999999999.door", "THKESTRV.MON",
                           "4294967296.door", "42949672950.door", "1.doorx", "-1.door"})
    EXPECT_EQ(EntryPid(name), 0u) << name;
}

}  // namespace
}  // namespace common::monitor
