#pragma once
// The server's end of a WebSocket (RFC 6455) once the upgrade is done: the
// caller's bytes come in data frames (binary or text, whole or in
// fragments, always masked by a client), go out in unmasked binary frames,
// a ping is answered with its pong and a close with its echo. A frame that
// breaks the protocol, or is larger than MaxFrame, ends the connection
// with the close code that says why. The framing is libwslay's frame
// layer, which needs no event loop and allocates only its context.

#include <array>
#include <cstddef>
#include <cstdint>

#include "wire/codec.h"

struct wslay_frame_context;

namespace wire {

class WebSocket final : public Codec {
 public:
  // The largest frame a caller may send: keys and pastes are far smaller.
  static constexpr uint64_t MaxFrame = 16 * 1024;
  // A control frame carries at most this much.
  static constexpr std::size_t MaxControl = 125;

  WebSocket();
  ~WebSocket() override;
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  Protocol Kind() const override { return Protocol::WebSocket; }
  std::size_t Decode(const uint8_t* in, std::size_t count, uint8_t* data, uint8_t* replies,
                     std::size_t& replyCount) override;
  // One binary frame.
  std::size_t Encode(const uint8_t* in, std::size_t count, uint8_t* out) override;
  std::size_t Opening(uint8_t*) override { return 0; }
  // The page speaks UTF-8: there is nothing to ask.
  std::size_t AskForUtf8(uint8_t*) override { return 0; }
  Utf8Answer Utf8() const override { return Utf8Answer::Yes; }
  std::size_t AskTerminalType(uint8_t*) override { return 0; }
  TypeAnswer TerminalType(std::string_view&) const override { return TypeAnswer::None; }
  std::size_t Goodbye(uint16_t code, uint8_t* out) override;
  bool Ended() const override { return ended_; }
  bool Unfinished() const override { return frameLeft_ > 0; }
  bool Belongs(uint8_t) const override { return frameLeft_ > 0; }
  bool WholeWithout() const override { return false; }

  // The code of the close frame the other end sent (NoStatus when it gave
  // none), or the one this end closed with for a broken stream; 0 while open.
  uint16_t CloseCode() const override { return closeCode_; }

 private:
  struct Io;

  void StartFrame(uint8_t fin, uint8_t rsv, uint8_t opcode, uint8_t mask, uint64_t length);
  void Control(const uint8_t* bytes, std::size_t count, uint8_t* replies, std::size_t& replyCount);
  void Fail(uint16_t code, uint8_t* replies, std::size_t& replyCount);
  std::size_t Frame(uint8_t opcode, const uint8_t* payload, std::size_t count, uint8_t* out);

  wslay_frame_context* frames_ = nullptr;
  // What the library's callbacks read from and write to, for one call.
  const uint8_t* input_ = nullptr;
  std::size_t inputLeft_ = 0;
  uint8_t* output_ = nullptr;
  std::size_t outputUsed_ = 0;

  uint8_t opcode_ = 0;
  uint64_t frameLeft_ = 0;
  bool frameBad_ = false;  // the frame under way is refused
  uint16_t refusal_ = 0;
  bool inMessage_ = false;  // a fragmented message awaits its last frame
  std::array<uint8_t, MaxControl> control_{};
  std::size_t controlSize_ = 0;
  bool closeSent_ = false;
  bool ended_ = false;
  uint16_t closeCode_ = 0;
};

}  // namespace wire
