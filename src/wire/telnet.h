#pragma once
// The telnet protocol as a caller's client speaks it over a socket line:
// commands and sub-negotiations are taken out of the arriving stream, CR NUL
// and CR LF become CR, 0xFF is doubled on the way out, and option requests
// are answered by the Q method (RFC 1143), so no two ends ever loop. When
// asked, it also finds out whether the client's terminal takes UTF-8, with
// the CHARSET option (RFC 2066), and what the terminal is called, with
// TERMINAL-TYPE (RFC 1091).
//
// Pure: the line feeds it bytes and sends what it hands back.

#include <array>
#include <cstddef>
#include <cstdint>

#include "wire/codec.h"

namespace wire {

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
constexpr uint8_t TTYPE = 24;
constexpr uint8_t CHARSET = 42;

// TERMINAL-TYPE sub-negotiation commands.
constexpr uint8_t IS = 0;
constexpr uint8_t SEND = 1;

// CHARSET sub-negotiation commands.
constexpr uint8_t REQUEST = 1;
constexpr uint8_t ACCEPTED = 2;
constexpr uint8_t REJECTED = 3;
}  // namespace telnet

class Telnet final : public Codec {
 public:
  // Longest reply one arriving byte can cause: a CHARSET request, the
  // acceptance of one, or DO TERMINAL-TYPE with the request for the name.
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

  Protocol Kind() const override { return Protocol::Telnet; }

  // Replies take MaxReply per arriving byte at most.
  std::size_t Decode(const uint8_t* in, std::size_t count, uint8_t* data, uint8_t* replies,
                     std::size_t& replyCount) override;
  // Every 0xFF doubled.
  std::size_t Encode(const uint8_t* in, std::size_t count, uint8_t* out) override;

  // What a server opens with on a fresh connection: WILL ECHO, WILL SGA,
  // DO SGA, WILL BINARY, DO BINARY. Marks those requests as pending.
  std::size_t Opening(uint8_t* out) override;

  // Whether an option is on, on our side (WILL) or the client's (DO).
  bool Ours(uint8_t option) const { return us_[option] == Q::Yes; }
  bool Theirs(uint8_t option) const { return him_[option] == Q::Yes; }

  // Asks the client whether its terminal takes UTF-8: WILL CHARSET now, and
  // a request for UTF-8 once it agrees. Writes what to send (at most
  // MaxReply bytes) to out and returns how many.
  std::size_t AskForUtf8(uint8_t* out) override;
  // What came of it: Yes once the client accepted UTF-8 (or asked for it
  // itself), No once it refused the option or the request.
  Utf8Answer Utf8() const override { return utf8_; }
  // Asks the client for its terminal's name: DO TERMINAL-TYPE, and SEND
  // once it agrees. Only the first name counts; the client is not asked to
  // go through the others it may have.
  std::size_t AskTerminalType(uint8_t* out) override;
  TypeAnswer TerminalType(std::string_view& name) const override;

  // Telnet has no goodbye and no end of its own: the connection's end is it.
  std::size_t Goodbye(uint16_t, uint8_t*) override { return 0; }
  bool Ended() const override { return false; }

  // A CR may be followed by the LF or NUL of the protocol's line end.
  bool Unfinished() const override { return state_ == State::Cr; }
  bool Belongs(uint8_t next) const override {
    return state_ == State::Cr && (next == 0 || next == '\n');
  }
  bool WholeWithout() const override { return true; }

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
  void AskForName(Reply& reply);
  void Named();

  State state_ = State::Data;
  uint8_t verb_ = 0;
  std::size_t subLength_ = 0;
  // The start of the sub-negotiation under way: its option and what follows.
  std::array<uint8_t, 64> sub_{};
  Utf8Answer utf8_ = Utf8Answer::NotAsked;
  bool requested_ = false;  // our request for UTF-8 awaits its answer
  TypeAnswer type_ = TypeAnswer::NotAsked;
  bool nameAsked_ = false;  // SEND went out
  std::array<char, MaxTypeName> name_{};
  std::size_t nameLength_ = 0;
  std::array<Q, 256> us_{};
  std::array<Q, 256> him_{};
  std::array<bool, 256> refusedUs_{};
  std::array<bool, 256> refusedHim_{};
};

}  // namespace wire
