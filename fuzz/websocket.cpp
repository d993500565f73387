// The WebSocket codec on what a client might send. Whatever arrives: the
// data, the replies and the end do not depend on how the bytes were cut
// into reads; the data is never more than what arrived; each reply is
// whole frames, unmasked, at most one of them a close; once ended, nothing
// more comes out. What leaves: any bytes framed by the codec and masked as
// a client would are read back as they were.

#include "wire/websocket.h"

#include <vector>

#include "fuzz_rig.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Decoded {
  Bytes data, replies;
};

Decoded Decode(wire::WebSocket& ws, const Bytes& in, std::size_t chunk) {
  Decoded d;
  for (std::size_t i = 0; i < in.size(); i += chunk) {
    const std::size_t n = std::min(chunk, in.size() - i);
    Bytes data(n), replies(wire::Codec::ReplyRoom(n));
    std::size_t replyCount = 0;
    const std::size_t got = ws.Decode(in.data() + i, n, data.data(), replies.data(), replyCount);
    FUZZ_CHECK(got <= n && replyCount <= replies.size());
    d.data.insert(d.data.end(), data.begin(), data.begin() + static_cast<long>(got));
    d.replies.insert(d.replies.end(), replies.begin(),
                     replies.begin() + static_cast<long>(replyCount));
  }
  return d;
}

// Walks the server's frames: each whole, unmasked, at most one close.
void CheckReplies(const Bytes& r) {
  int closes = 0;
  for (std::size_t at = 0; at < r.size();) {
    FUZZ_CHECK(at + 2 <= r.size());
    FUZZ_CHECK((r[at] & 0x80) != 0 && (r[at + 1] & 0x80) == 0);
    const uint8_t opcode = r[at] & 0x0F;
    FUZZ_CHECK(opcode == 0x8 || opcode == 0xA);
    closes += opcode == 0x8;
    const std::size_t length = r[at + 1] & 0x7F;
    FUZZ_CHECK(length <= wire::WebSocket::MaxControl);
    at += 2 + length;
    FUZZ_CHECK(at <= r.size());
  }
  FUZZ_CHECK(closes <= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The first byte: the read size (plus one); then what arrives.
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0];
  const Bytes bytes(data + 1, data + size);

  wire::WebSocket whole, cut;
  const Decoded a = Decode(whole, bytes, std::max<std::size_t>(bytes.size(), 1));
  const Decoded b = Decode(cut, bytes, chunk);
  FUZZ_CHECK(a.data == b.data && a.replies == b.replies);
  FUZZ_CHECK(whole.Ended() == cut.Ended() && whole.CloseCode() == cut.CloseCode());
  FUZZ_CHECK(a.data.size() <= bytes.size());
  CheckReplies(a.replies);
  if (whole.Ended()) FUZZ_CHECK(Decode(whole, bytes, 64).data.empty());

  // The bytes in one frame of the codec's, masked as a client masks, come back.
  if (!bytes.empty() && bytes.size() <= wire::WebSocket::MaxFrame) {
    wire::WebSocket writer, reader;
    Bytes framed(wire::Codec::EncodedRoom(bytes.size()));
    framed.resize(writer.Encode(bytes.data(), bytes.size(), framed.data()));
    const std::size_t header = framed.size() - bytes.size();
    Bytes masked(framed.begin(), framed.begin() + static_cast<long>(header));
    masked[1] |= 0x80;
    const uint8_t key[4] = {data[0], 0x5A, 0xC3, 0x0F};
    masked.insert(masked.end(), key, key + 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) masked.push_back(bytes[i] ^ key[i % 4]);
    const Decoded back = Decode(reader, masked, chunk);
    FUZZ_CHECK(back.data == bytes && back.replies.empty() && !reader.Ended());
  }
  return 0;
}
