/*
 * Checks the server's end of a WebSocket: client frames go in, and the payload, the frames to send
 * back and the close code are compared with what is expected. The decoder remembers its place in a
 * frame between calls, so the same bytes must give the same result however they are cut. Further
 * tests cover the frames the server writes, its own close, and a stream handed over in the middle
 * of a frame.
 */
#include "wire/websocket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wire {
namespace {

using Bytes = std::vector<uint8_t>;

// A frame as a client sends it: masked unless told otherwise.
Bytes ClientFrame(uint8_t opcode, const Bytes& payload, bool fin = true, bool masked = true,
                  uint8_t rsv = 0) {
  Bytes f;
  // The final bit is the highest, the three reserved bits come next and the opcode takes the low
  // four. With fin, rsv 4 and opcode 2 this is 0x80 | 0x40 | 0x02 = 0xC2.
  f.push_back(static_cast<uint8_t>((fin ? 0x80 : 0) | rsv << 4 | opcode));
  const uint8_t mask = masked ? 0x80 : 0;
  const std::size_t n = payload.size();
  // A length below 126 sits in the second byte itself. 126 there announces two more bytes and 127
  // eight more, high byte first: 300 is sent as 126, 0x01, 0x2C.
  if (n < 126) {
    f.push_back(static_cast<uint8_t>(mask | n));
  } else if (n < 65536) {
    f.insert(f.end(), {static_cast<uint8_t>(mask | 126), static_cast<uint8_t>(n >> 8),
                       static_cast<uint8_t>(n & 0xFF)});
  } else {
    f.push_back(static_cast<uint8_t>(mask | 127));
    for (int shift = 56; shift >= 0; shift -= 8) f.push_back(static_cast<uint8_t>(n >> shift));
  }
  const uint8_t key[4] = {0x37, 0xFA, 0x21, 0x3D};
  if (masked) f.insert(f.end(), key, key + 4);
  // Byte i is XORed with key byte i % 4, so '1' (0x31) goes out first as 0x31 ^ 0x37 = 0x06.
  // Without a mask the XOR with 0 leaves the payload as it is.
  for (std::size_t i = 0; i < n; ++i) f.push_back(payload[i] ^ (masked ? key[i % 4] : 0));
  return f;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct Decoded {
  Bytes data, replies;
};

// Feeds the input in chunks of the given size.
Decoded Decode(WebSocket& ws, const Bytes& in, std::size_t chunk) {
  Decoded d;
  for (std::size_t i = 0; i < in.size(); i += chunk) {
    const std::size_t n = std::min(chunk, in.size() - i);
    // Payload never outgrows the input that carried it, so n bytes of data suffice; the replies
    // need the room the codec asks for.
    Bytes data(n), replies(Codec::ReplyRoom(n));
    std::size_t replyCount = 0;
    // Feeding goes on after the stream has ended, so a case can show that frames behind a close
    // yield nothing.
    const std::size_t got = ws.Decode(in.data() + i, n, data.data(), replies.data(), replyCount);
    d.data.insert(d.data.end(), data.begin(), data.begin() + static_cast<long>(got));
    d.replies.insert(d.replies.end(), replies.begin(),
                     replies.begin() + static_cast<long>(replyCount));
  }
  return d;
}

// The length has one byte and no extended form, so the payload must stay below 126, as that of a
// control frame does.
Bytes ServerFrame(uint8_t opcode, const Bytes& payload) {
  Bytes f = {static_cast<uint8_t>(0x80 | opcode), static_cast<uint8_t>(payload.size())};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// code is what CloseCode must report, 0 as long as nothing has closed the stream.
struct Case {
  const char* what;
  Bytes in;
  Bytes data;
  Bytes replies;
  bool ended;
  uint16_t code;
};

TEST(WebSocketDecode, FramesAndControlWhateverTheReads) {
  const Bytes closeNormal = {0x03, 0xE8};
  // Close codes are two bytes, high byte first: 0x03 0xE9 is 3 * 256 + 233 = 1001, 0xEA makes it
  // 1002 and 0xF1 1009. 0x03 0xEE is 1006, which may not appear in a frame and so is answered with
  // 1002. A close without a code is reported as 1005 but answered with an empty payload. Data
  // ahead of a fault still comes out, as the "a" before the second message does.
  const Case cases[] = {
      {"binary", ClientFrame(2, Text("1")), Text("1"), {}, false, 0},
      {"text", ClientFrame(1, Text("Jane")), Text("Jane"), {}, false, 0},
      {"empty frame",
       Join({ClientFrame(2, {}), ClientFrame(2, Text("y"))}),
       Text("y"),
       {},
       false,
       0},
      {"fragmented, a ping between",
       Join({ClientFrame(2, Text("ab"), false), ClientFrame(9, Text("p")),
             ClientFrame(0, Text("cd"), false), ClientFrame(0, Text("e"))}),
       Text("abcde"), ServerFrame(10, Text("p")), false, 0},
      {"a continuation may open the stream", ClientFrame(0, Text("q")), Text("q"), {}, false, 0},
      {"pong is not answered", ClientFrame(10, Text("x")), {}, {}, false, 0},
      {"ping's payload comes back",
       ClientFrame(9, Text("hello")),
       {},
       ServerFrame(10, Text("hello")),
       false,
       0},
      {"close with a code is echoed",
       Join({ClientFrame(8, {0x03, 0xE9}), ClientFrame(2, Text("z"))}),
       {},
       ServerFrame(8, {0x03, 0xE9}),
       true,
       1001},
      {"close without one gets none", ClientFrame(8, {}), {}, ServerFrame(8, {}), true, 1005},
      {"16-bit length", ClientFrame(2, Bytes(300, 'a')), Bytes(300, 'a'), {}, false, 0},
      {"unmasked from a client",
       ClientFrame(2, Text("1"), true, false),
       {},
       ServerFrame(8, {0x03, 0xEA}),
       true,
       1002},
      {"reserved bits",
       ClientFrame(2, Text("1"), true, true, 4),
       {},
       ServerFrame(8, {0x03, 0xEA}),
       true,
       1002},
      {"unknown opcode", ClientFrame(3, Text("1")), {}, ServerFrame(8, {0x03, 0xEA}), true, 1002},
      {"new message inside one",
       Join({ClientFrame(2, Text("a"), false), ClientFrame(2, Text("b"))}), Text("a"),
       ServerFrame(8, {0x03, 0xEA}), true, 1002},
      {"fragmented control",
       ClientFrame(9, Text("p"), false),
       {},
       ServerFrame(8, {0x03, 0xEA}),
       true,
       1002},
      {"close code that may not be sent",
       ClientFrame(8, {0x03, 0xEE}),
       {},
       ServerFrame(8, {0x03, 0xEA}),
       true,
       1002},
      {"oversized",
       ClientFrame(2, Bytes(WebSocket::MaxFrame + 1, 'x')),
       {},
       ServerFrame(8, {0x03, 0xF1}),
       true,
       1009},
  };
  for (const Case& c : cases) {
    // Chunks of 1 split headers, lengths and keys; the full size puts several frames into one
    // call.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, c.in.size()}) {
      WebSocket ws;
      const Decoded d = Decode(ws, c.in, chunk);
      EXPECT_EQ(d.data, c.data) << c.what << ", chunk " << chunk;
      EXPECT_EQ(d.replies, c.replies) << c.what << ", chunk " << chunk;
      EXPECT_EQ(ws.Ended(), c.ended) << c.what;
      EXPECT_EQ(ws.CloseCode(), c.code) << c.what;
    }
  }
  (void)closeNormal;
}

TEST(WebSocketEncode, OneUnmaskedBinaryFramePerRun) {
  // 125 is the last length that fits the two-byte header and 126 the first that needs four.
  for (std::size_t n : {std::size_t{1}, std::size_t{125}, std::size_t{126}, std::size_t{8192}}) {
    WebSocket ws;
    const Bytes payload(n, 0xC4);
    Bytes out(Codec::EncodedRoom(n));
    // EncodedRoom is only room; Encode returns the bytes written and the buffer shrinks to them.
    out.resize(ws.Encode(payload.data(), n, out.data()));
    const std::size_t header = n < 126 ? 2 : 4;
    ASSERT_EQ(out.size(), header + n);
    EXPECT_EQ(out[0], 0x82);
    EXPECT_EQ(out[1] & 0x80, 0) << "a server never masks";
    EXPECT_EQ(Bytes(out.begin() + static_cast<long>(header), out.end()), payload);
  }
}

TEST(WebSocketGoodbye, OneCloseFrameAtMost) {
  WebSocket ws;
  uint8_t out[Codec::ControlRoom];
  // Two header bytes and two of code make 4. 0x03 0xF5 is 1013.
  ASSERT_EQ(ws.Goodbye(close_code::TryAgainLater, out), 4u);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x88, 0x02, 0x03, 0xF5}));
  EXPECT_EQ(ws.Goodbye(close_code::Normal, out), 0u);
  // The client's answer to it ends the stream without another close.
  const Decoded d = Decode(ws, ClientFrame(8, {0x03, 0xF5}), 64);
  EXPECT_TRUE(d.replies.empty());
  EXPECT_TRUE(ws.Ended());
}

// A hand-over after the Enter: the rest of its frame is the server's, the
// next frame the door's.
TEST(WebSocketHandover, UnfinishedUntilTheFrameEnds) {
  WebSocket ws;
  const Bytes frame = ClientFrame(2, Text("n\rx"));
  std::size_t at = 0;
  Bytes data;
  // Stops with at on the byte that gave the CR: 2 header bytes, 4 of key and the n put it at index
  // 7 of 9, so one payload byte remains.
  for (; at < frame.size(); ++at) {
    uint8_t d[1], replies[Codec::ReplyRoom(1)];
    std::size_t replyCount = 0;
    if (ws.Decode(frame.data() + at, 1, d, replies, replyCount) == 1) data.push_back(d[0]);
    if (!data.empty() && data.back() == '\r') break;
  }
  EXPECT_TRUE(ws.Unfinished());
  EXPECT_TRUE(ws.Belongs(frame[at + 1]));
  EXPECT_FALSE(ws.WholeWithout());
  // The same object must go on: x is payload byte 2 and needs the third key byte, and a new
  // decoder would take it for a frame header.
  const Decoded rest = Decode(ws, Bytes(frame.begin() + static_cast<long>(at) + 1, frame.end()), 1);
  EXPECT_EQ(rest.data, Text("x"));
  EXPECT_FALSE(ws.Unfinished());
}

}  // namespace
}  // namespace wire
