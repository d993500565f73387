#pragma once
// A line's wire protocol, one interface for each: what arrives is decoded
// into the caller's bytes, with what the other end is owed in reply; what
// the door sends is made ready for the wire; a server's opening, the
// question about UTF-8 and the goodbye before a hang-up. Pure state
// machines: the line does the I/O and sends what they hand back. Each codec
// is set up whole when it is made; nothing is allocated as bytes pass.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace wire {

enum class Protocol : uint8_t {
  Raw,        // the bytes as they are
  Telnet,     // commands taken out, 0xFF doubled, options answered
  WebSocket,  // RFC 6455 frames, after the server's upgrade
};

enum class Utf8Answer : uint8_t { NotAsked, Pending, Yes, No };
// What the other end says its terminal is called: Named once it has said,
// None where it will not or there is nobody to ask.
enum class TypeAnswer : uint8_t { NotAsked, Pending, Named, None };

// Why a WebSocket closes (RFC 6455, 7.4.1); the other protocols have none.
namespace close_code {
constexpr uint16_t Normal = 1000;
constexpr uint16_t GoingAway = 1001;
constexpr uint16_t ProtocolError = 1002;
constexpr uint16_t NoStatus = 1005;  // never sent: a close that carried no code
constexpr uint16_t PolicyViolation = 1008;
constexpr uint16_t TooBig = 1009;
constexpr uint16_t TryAgainLater = 1013;
}  // namespace close_code

class Codec {
 public:
  // Room Decode may need for its replies to count arriving bytes: a telnet
  // command can be owed a 12-byte answer per byte; a WebSocket owes at most
  // what arrived, plus one pong and one close under way.
  static constexpr std::size_t ReplyRoom(std::size_t count) { return count * 12 + 256; }
  // Room Encode needs for count bytes: telnet doubles every 0xFF, a frame
  // adds a header of at most 10 bytes.
  static constexpr std::size_t EncodedRoom(std::size_t count) { return count * 2 + 16; }
  // Room for the opening, each question about the terminal and the goodbye.
  static constexpr std::size_t ControlRoom = 64;
  // Longest terminal name kept (RFC 1091 allows 40 characters).
  static constexpr std::size_t MaxTypeName = 40;

  virtual ~Codec() = default;
  virtual Protocol Kind() const = 0;

  // Takes count arriving bytes; writes the caller's data to data (room for
  // count bytes) and returns how many. Replies the other end is owed are
  // appended to replies at replyCount (room for ReplyRoom(count)).
  virtual std::size_t Decode(const uint8_t* in, std::size_t count, uint8_t* data, uint8_t* replies,
                             std::size_t& replyCount) = 0;
  // count bytes for the caller (count > 0), written to out as the wire
  // carries them; returns how many bytes that is.
  virtual std::size_t Encode(const uint8_t* in, std::size_t count, uint8_t* out) = 0;

  // What a server opens a fresh connection with (nothing for most).
  virtual std::size_t Opening(uint8_t* out) = 0;
  // Asks whether the caller's terminal takes UTF-8; what to send goes to out.
  virtual std::size_t AskForUtf8(uint8_t* out) = 0;
  // The answer, which some know before anyone asks: No where there is
  // nobody to ask, Yes for the page, which speaks UTF-8.
  virtual Utf8Answer Utf8() const = 0;
  // Asks what the caller's terminal is called; what to send goes to out.
  virtual std::size_t AskTerminalType(uint8_t* out) = 0;
  // The answer; name holds the terminal's name (printable ASCII) once Named.
  virtual TypeAnswer TerminalType(std::string_view& name) const = 0;

  // What to send before the connection is closed from this side: a
  // WebSocket's close frame with code (once; nothing once one went).
  virtual std::size_t Goodbye(uint16_t code, uint8_t* out) = 0;
  // The other end has ended the protocol (a close frame, or a broken
  // stream): what is owed was handed back as a reply, and the line closes.
  virtual bool Ended() const = 0;
  // Why it ended, for the log: a WebSocket's close code (the other end's,
  // or the one this end refused a broken stream with); 0 for the others.
  virtual uint16_t CloseCode() const { return 0; }

  // For a hand-over between two programs after a data byte: whether the
  // unit that byte came in may still have bytes of its own to come (telnet:
  // a CR's LF or NUL; a WebSocket: the rest of its frame), whether next is
  // one of them, and whether the unit is whole without them (a bare CR is).
  virtual bool Unfinished() const = 0;
  virtual bool Belongs(uint8_t next) const = 0;
  virtual bool WholeWithout() const = 0;
};

// A codec of the kind, fresh: for a WebSocket, one on a connection already
// upgraded, at a frame's start.
std::unique_ptr<Codec> MakeCodec(Protocol protocol);

}  // namespace wire
