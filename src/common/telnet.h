#pragma once
// The telnet protocol as a caller's client speaks it over a socket line:
// commands and sub-negotiations are taken out of the arriving stream, CR NUL
// and CR LF become CR, 0xFF is doubled on the way out, and option requests
// are answered by the Q method (RFC 1143), so no two ends ever loop. When
// asked, it also finds out whether the client's terminal takes UTF-8, with
// the CHARSET option (RFC 2066).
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
constexpr uint8_t CHARSET = 42;

// CHARSET sub-negotiation commands.
constexpr uint8_t REQUEST = 1;
constexpr uint8_t ACCEPTED = 2;
constexpr uint8_t REJECTED = 3;
}  // namespace telnet

class Telnet {
 public:
  // Longest reply one arriving byte can cause: a CHARSET request, or the
  // acceptance of one.
  static constexpr std::size_t MaxReply = 12;
  // Length of the opening a listening line sends.
  static constexpr std::size_t OpeningLength = 15;
  // A sub-negotiation longer than this is not one we take (real ones are a
  // few bytes): the rest of it is dropped up to its IAC SE, never typed and
  // never acted on. Any other command ends it too, as a broken one, so a
  // stray IAC SB swallows at most what comes before the next command.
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

  // Asks the client whether its terminal takes UTF-8: WILL CHARSET now, and
  // a request for UTF-8 once it agrees. Writes what to send (at most
  // MaxReply bytes) to out and returns how many.
  std::size_t AskForUtf8(uint8_t* out);
  enum class Utf8Answer : uint8_t { NotAsked, Pending, Yes, No };
  // What came of it: Yes once the client accepted UTF-8 (or asked for it
  // itself), No once it refused the option or the request.
  Utf8Answer Utf8() const { return utf8_; }

 private:
  enum class Q : uint8_t { No, Yes, WantNo, WantYes };
  enum class State : uint8_t { Data, Cr, Iac, Verb, Sub, SubIac };

  bool WeOffer(uint8_t option) const;
  bool WeAccept(uint8_t option) const;
  void Negotiate(uint8_t verb, uint8_t option, Reply& reply);
  void OnWill(uint8_t option, Reply& reply);
  void OnWont(uint8_t option, Reply& reply);
  void OnDo(uint8_t option, Reply& reply);
  void OnDont(uint8_t option, Reply& reply);
  void Refuse(uint8_t verb, uint8_t option, bool& refused, Reply& reply);
  void SubNegotiation(Reply& reply);
  void CharsetRequest(Reply& reply);
  void Answered(bool yes);

  State state_ = State::Data;
  uint8_t verb_ = 0;
  std::size_t subLength_ = 0;
  // The start of the sub-negotiation under way: its option and what follows.
  std::array<uint8_t, 64> sub_{};
  Utf8Answer utf8_ = Utf8Answer::NotAsked;
  bool requested_ = false;  // our request for UTF-8 awaits its answer
  std::array<Q, 256> us_{};
  std::array<Q, 256> him_{};
  std::array<bool, 256> refusedUs_{};
  std::array<bool, 256> refusedHim_{};
};

}  // namespace common
