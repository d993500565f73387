// Telnet in both directions. What arrives: the data, the replies and the
// answer to the door's CHARSET question do not depend on how the bytes were
// cut into reads; unasked, every reply is one whole command and no more is
// answered than was asked; two ends that open and answer each other fall
// quiet. What
// leaves: any data escaped and read back is the data, with a CR's NUL or LF
// dropped as the protocol has it.

#include "wire/telnet.h"

#include <string_view>
#include <vector>

#include "fuzz_rig.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Decoded {
  Bytes data, replies;
};

Decoded Decode(wire::Telnet& t, const Bytes& in, std::size_t chunk) {
  Decoded d;
  for (std::size_t i = 0; i < in.size(); i += chunk) {
    const std::size_t n = std::min(chunk, in.size() - i);
    Bytes data(n), replies(n * wire::Telnet::MaxReply);
    std::size_t replyCount = 0;
    const std::size_t got = t.Decode(in.data() + i, n, data.data(), replies.data(), replyCount);
    FUZZ_CHECK(got <= n && replyCount <= replies.size());
    d.data.insert(d.data.end(), data.begin(), data.begin() + static_cast<long>(got));
    d.replies.insert(d.replies.end(), replies.begin(),
                     replies.begin() + static_cast<long>(replyCount));
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The first byte: the read size (low six bits, plus one), whether the
  // door opened with its own requests (bit 6) and whether it asked for
  // UTF-8 and the terminal's name (bit 7); then what arrives.
  if (size == 0) return 0;
  const std::size_t chunk = 1 + (data[0] & 63u);
  const bool opened = (data[0] & 64u) != 0;
  const bool asked = (data[0] & 128u) != 0;
  const Bytes bytes(data + 1, data + size);

  wire::Telnet whole, cut;
  uint8_t opening[wire::Telnet::OpeningLength];
  if (opened) {
    whole.Opening(opening);
    cut.Opening(opening);
  }
  uint8_t ask[64];
  if (asked) {
    FUZZ_CHECK(whole.AskForUtf8(ask) <= wire::Telnet::MaxReply);
    cut.AskForUtf8(ask);
    FUZZ_CHECK(whole.AskTerminalType(ask) <= wire::Telnet::MaxReply);
    cut.AskTerminalType(ask);
  }
  const Decoded a = Decode(whole, bytes, std::max<std::size_t>(bytes.size(), 1));
  const Decoded b = Decode(cut, bytes, chunk);
  FUZZ_CHECK(a.data == b.data && a.replies == b.replies);
  FUZZ_CHECK(whole.Utf8() == cut.Utf8());
  std::string_view wholeName, cutName;
  FUZZ_CHECK(whole.TerminalType(wholeName) == cut.TerminalType(cutName) && wholeName == cutName);
  for (char c : wholeName) FUZZ_CHECK(c > ' ' && c < 0x7F);
  FUZZ_CHECK(wholeName.size() <= wire::Codec::MaxTypeName);
  using Answer = wire::Utf8Answer;
  if (asked) {
    FUZZ_CHECK(whole.Utf8() != Answer::NotAsked);
  } else {
    // Not asked, the client's CHARSET talk is refused like any other
    // option's: each reply is one three-byte command, and a client cannot
    // make the door send more than it sends itself.
    FUZZ_CHECK(whole.Utf8() == Answer::NotAsked);
    FUZZ_CHECK(whole.TerminalType(wholeName) == wire::TypeAnswer::NotAsked);
    FUZZ_CHECK(a.replies.size() % 3 == 0);
    for (std::size_t i = 0; i < a.replies.size(); i += 3)
      FUZZ_CHECK(a.replies[i] == wire::telnet::IAC && a.replies[i + 1] >= wire::telnet::WILL);
    FUZZ_CHECK(a.replies.size() <= bytes.size());
  }
  // An end that opens as the door does and one that answers it agree in a
  // few rounds, whatever came before.
  wire::Telnet client;
  uint8_t clientOpening[wire::Telnet::OpeningLength];
  Bytes toServer(clientOpening, clientOpening + client.Opening(clientOpening));
  for (int round = 0; !toServer.empty(); ++round) {
    FUZZ_CHECK(round < 8);
    const Bytes toClient = Decode(whole, toServer, toServer.size()).replies;
    toServer = Decode(client, toClient, std::max<std::size_t>(toClient.size(), 1)).replies;
  }

  Bytes escaped(wire::Codec::EncodedRoom(bytes.size())), expected;
  escaped.resize(bytes.empty() ? 0
                               : wire::Telnet().Encode(bytes.data(), bytes.size(), escaped.data()));
  // A CR swallows a NUL or LF right after it; a CR that was itself swallowed does not.
  bool crOpen = false;
  for (uint8_t c : bytes) {
    if (crOpen && (c == 0 || c == '\n')) {
      crOpen = false;
      continue;
    }
    expected.push_back(c);
    crOpen = c == '\r';
  }
  wire::Telnet reader;
  const Decoded back = Decode(reader, escaped, std::max<std::size_t>(escaped.size(), 1));
  FUZZ_CHECK(back.data == expected && back.replies.empty());
  return 0;
}
