/*
 * Makes the codec for a line's protocol and holds the one that changes nothing. MakeCodec hands
 * its caller sole ownership of a fresh object, to be used through the Codec interface. The
 * pass-through codec keeps no state: it copies bytes, owes no replies, sends no opening, question
 * or goodbye, and never ends by itself.
 */
#include "wire/codec.h"

#include <algorithm>

#include "wire/telnet.h"
#include "wire/websocket.h"

namespace wire {

namespace {

// The bytes as they are, both ways.
class Raw final : public Codec {
 public:
  Protocol Kind() const override { return Protocol::Raw; }
  std::size_t Decode(const uint8_t* in, std::size_t count, uint8_t* data, uint8_t*,
                     std::size_t&) override {
    std::copy_n(in, count, data);
    return count;
  }
  std::size_t Encode(const uint8_t* in, std::size_t count, uint8_t* out) override {
    std::copy_n(in, count, out);
    return count;
  }
  std::size_t Opening(uint8_t*) override { return 0; }
  // Nobody to ask: the line stays in code page 437.
  std::size_t AskForUtf8(uint8_t*) override { return 0; }
  Utf8Answer Utf8() const override { return Utf8Answer::No; }
  std::size_t AskTerminalType(uint8_t*) override { return 0; }
  TypeAnswer TerminalType(std::string_view&) const override { return TypeAnswer::None; }
  std::size_t Goodbye(uint16_t, uint8_t*) override { return 0; }
  bool Ended() const override { return false; }
  // Without framing, no byte waits for another, so a hand-over can come after any of them.
  bool Unfinished() const override { return false; }
  bool Belongs(uint8_t) const override { return false; }
  bool WholeWithout() const override { return true; }
};

}  // namespace

std::unique_ptr<Codec> MakeCodec(Protocol protocol) {
  switch (protocol) {
    case Protocol::Telnet:
      return std::make_unique<Telnet>();
    case Protocol::WebSocket:
      return std::make_unique<WebSocket>();
    case Protocol::Raw:
      break;
  }
  return std::make_unique<Raw>();
}

}  // namespace wire
