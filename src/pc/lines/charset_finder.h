#pragma once
// Finds out, before the door's first words, whether the caller's terminal
// speaks UTF-8 or code page 437, in three ways, most certain first:
//
//   1. the telnet client accepts UTF-8 with the CHARSET option;
//   2. the client names its terminal (TERMINAL-TYPE), and the name is one a
//      table knows: today's terminal emulators speak UTF-8, BBS clients and
//      the PC's own ANSI code page 437;
//   3. the terminal itself counts columns: after a carriage return the line
//      sends "é" in UTF-8 (one column there, two characters in code page
//      437) and asks where the cursor is. The probe is written over with
//      spaces before the door's bytes, so neither kind keeps a trace of it.
//
// The probe goes once the client's telnet answers leave the question open,
// or at once on a line without telnet, or after TelnetMicros of silence.
// Nothing settled after LimitMicros: code page 437, the door's bytes as
// they always were.
//
// While it waits, the cursor report is taken out of what the caller sends:
// it never reaches the door as keys. A report that comes after the verdict
// comes whole and the key filter drops it as any other sequence.
//
// Pure: the line tells it the time and what the client said, sends what it
// hands back and runs the caller's bytes through it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wire/codec.h"

namespace pc {

class CharsetFinder {
 public:
  // The longest the door's first words wait, however little the client says.
  static constexpr uint64_t LimitMicros = 1'000'000;
  // How long telnet's answers may take before the probe goes regardless.
  static constexpr uint64_t TelnetMicros = 400'000;
  // Room for what Look hands back: the probe, or the spaces over it.
  static constexpr std::size_t MaxOut = 16;
  // The longest cursor report taken: ESC [ ? row ; column R, four digits each.
  static constexpr std::size_t MaxHeld = 12;

  enum class Verdict : uint8_t { Pending, Utf8, Cp437 };

  // What the client has said about its terminal, as its codec heard it.
  struct ClientSays {
    wire::Utf8Answer charset = wire::Utf8Answer::NotAsked;
    wire::TypeAnswer type = wire::TypeAnswer::NotAsked;
    std::string_view name;  // when type is Named
  };

  // What a terminal's name tells (in any letter case); Pending for a name
  // the table does not know or one that may be either (vt100, linux).
  static Verdict ByName(std::string_view name);

  // Starts afresh at now: the door's first words wait from here.
  void Begin(uint64_t now);
  // Looks at the time and at what the client said. The probe, or the
  // spaces over it when the verdict comes after it went, are written to
  // out (room for MaxOut) for the caller; returns how many bytes.
  std::size_t Look(uint64_t now, const ClientSays& says, uint8_t* out);
  // Gives up now (the door is ending): code page 437, the probe written over.
  std::size_t Abandon(uint8_t* out);

  // The caller's bytes in (count), the door's out (room for count +
  // MaxHeld): a cursor report awaited is taken out, and bytes that may
  // start one are kept until it is plain whether they do. Once the verdict
  // is in, what was kept comes out first (count may be 0 to take it).
  std::size_t Take(const uint8_t* in, std::size_t count, uint8_t* out);
  // Whether Take has anything to do: a verdict to wait for, or bytes kept.
  bool Taking() const { return verdict_ == Verdict::Pending || heldCount_ > 0; }

  Verdict Result() const { return verdict_; }
  bool Begun() const { return begun_; }
  bool ProbeSent() const { return probed_; }
  // When Look is due again while the verdict waits; 0 when nothing waits.
  uint64_t NextLook() const;

 private:
  enum class Report : uint8_t { None, Esc, Csi, Row, Column };

  std::size_t Settle(Verdict verdict, uint8_t* out);
  bool Match(uint8_t byte);

  bool begun_ = false;
  bool probed_ = false;
  uint64_t start_ = 0;
  Verdict verdict_ = Verdict::Cp437;
  // The cursor report under way, and the column of the one that came.
  Report report_ = Report::None;
  uint32_t number_ = 0;
  int digits_ = 0;
  uint32_t column_ = 0;
  std::array<uint8_t, MaxHeld> held_{};
  std::size_t heldCount_ = 0;
};

}  // namespace pc
