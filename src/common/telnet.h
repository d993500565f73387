#pragma once
// The telnet protocol as a caller's client speaks it over a socket line:
// commands and sub-negotiations are taken out of the arriving stream, CR NUL
// and CR LF become CR, 0xFF is doubled on the way out, and option requests
// are answered by the Q method (RFC 1143), so no two ends ever loop.
//
// Pure: the line feeds it bytes and sends what it hands back.

#include <array>
#include <cstddef>
#include <cstdint>

namespace common {

namespace telnet {
constexpr uint8_t SE = 240;
constexpr uint8_t NOP = 241;
constexpr uint8_t SB = 250;
constexpr uint8_t WILL = 251;
constexpr uint8_t WONT = 252;
constexpr uint8_t DO = 253;
constexpr uint8_t DONT = 254;
constexpr uint8_t IAC = 255;

constexpr uint8_t BINARY = 0;
constexpr uint8_t ECHO = 1;
constexpr uint8_t SGA = 3;
}  // namespace telnet

class Telnet {
 public:
  // Longest reply one arriving byte can cause.
  static constexpr std::size_t MaxReply = 3;
  // Length of the opening a listening line sends.
  static constexpr std::size_t OpeningLength = 15;
  // A sub-negotiation longer than this is not one (real ones are a few
  // bytes): the stream is data again, so a stray IAC SB cannot swallow the
  // rest of the call.
  static constexpr std::size_t SubLimit = 512;

  struct Reply {
    std::array<uint8_t, MaxReply> bytes{};
    std::size_t count = 0;
  };

  // Takes count arriving bytes; writes the caller's data to data (room for
  // count bytes) and returns how many. Replies the other end is owed are
  // appended to replies (room for MaxReply per arriving byte).
  std::size_t Decode(const uint8_t* in, std::size_t count, uint8_t* data, uint8_t* replies,
                     std::size_t& replyCount);

  // One byte to send, escaped: writes 1 or 2 bytes to out and returns how many.
  static std::size_t Encode(uint8_t byte, uint8_t* out);

  // What a server opens with on a fresh connection: WILL ECHO, WILL SGA,
  // DO SGA, WILL BINARY, DO BINARY. Marks those requests as pending.
  std::size_t Opening(uint8_t* out);

  // Whether an option is on, on our side (WILL) or the client's (DO).
  bool Ours(uint8_t option) const { return us_[option] == Q::Yes; }
  bool Theirs(uint8_t option) const { return him_[option] == Q::Yes; }

 private:
  enum class Q : uint8_t { No, Yes, WantNo, WantYes };
  enum class State : uint8_t { Data, Cr, Iac, Verb, Sub, SubIac };

  static bool WeOffer(uint8_t option);
  static bool WeAccept(uint8_t option);
  void Negotiate(uint8_t verb, uint8_t option, Reply& reply);
  void OnWill(uint8_t option, Reply& reply);
  void OnWont(uint8_t option, Reply& reply);
  void OnDo(uint8_t option, Reply& reply);
  void OnDont(uint8_t option, Reply& reply);
  void Refuse(uint8_t verb, uint8_t option, bool& refused, Reply& reply);

  State state_ = State::Data;
  uint8_t verb_ = 0;
  std::size_t subLength_ = 0;
  std::array<Q, 256> us_{};
  std::array<Q, 256> him_{};
  std::array<bool, 256> refusedUs_{};
  std::array<bool, 256> refusedHim_{};
};

}  // namespace common
