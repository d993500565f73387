/*
 * Runs byte sequences through a Telnet codec and compares both what is left as data and what it
 * sends back. The table tests push every input through the Decode helper in several chunk sizes,
 * so a command cut between two calls must give the same result as one that arrives whole. A Telnet
 * object remembers what was asked and agreed, so each run starts from a fresh one. The negotiation
 * tests call Opening or one of the Ask methods before decoding, because the same client bytes draw
 * other replies when nothing was asked.
 */
#include "wire/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wire {
namespace {

using namespace telnet;
using Bytes = std::vector<uint8_t>;

// Totals over all chunks of one input: what is left for the application, and what goes back to the
// peer.
struct Decoded {
  Bytes data;
  Bytes replies;
};

// Feeds the input in chunks of the given size (0: all at once).
Decoded Decode(Telnet& t, const Bytes& in, std::size_t chunk) {
  Decoded d;
  // The step must never be zero or the loop would not advance. For an empty input the loop body
  // does not run and both results stay empty.
  if (chunk == 0) chunk = in.size() ? in.size() : 1;
  for (std::size_t i = 0; i < in.size(); i += chunk) {
    std::size_t n = std::min(chunk, in.size() - i);
    // One call may yield at most 256 data bytes here. With chunk 0 the whole input goes into one
    // call, so a new case with more plain data than that needs a larger buffer.
    uint8_t data[256];
    uint8_t replies[256 * Telnet::MaxReply];
    std::size_t replyCount = 0;
    std::size_t got = t.Decode(in.data() + i, n, data, replies, replyCount);
    d.data.insert(d.data.end(), data, data + got);
    d.replies.insert(d.replies.end(), replies, replies + replyCount);
  }
  return d;
}

// Holds the expected totals for the whole input, which is why one row serves every chunk size.
struct DecodeCase {
  const char* what;
  Bytes in;
  Bytes data;
  Bytes replies;
};

TEST(TelnetDecode, StripsCommandsAndFoldsLineEnds) {
  // After a CR, a following NUL or LF is swallowed: 'y' CR NUL 'n' becomes 'y' CR 'n'. In CR CR LF
  // the second CR is kept and swallows the LF in turn, leaving two CRs. An LF with no CR before it
  // passes through.
  const DecodeCase cases[] = {
      {"plain", {'a', 'b'}, {'a', 'b'}, {}},
      {"IAC IAC is one 0xFF", {'a', IAC, IAC, 'b'}, {'a', 0xFF, 'b'}, {}},
      {"CR NUL", {'y', '\r', 0, 'n'}, {'y', '\r', 'n'}, {}},
      {"CR LF", {'\r', '\n', 'x'}, {'\r', 'x'}, {}},
      {"CR CR LF", {'\r', '\r', '\n'}, {'\r', '\r'}, {}},
      {"LF alone stays", {'\n', 'x'}, {'\n', 'x'}, {}},
      {"CR then IAC IAC", {'\r', IAC, IAC}, {'\r', 0xFF}, {}},
      {"sub-negotiation", {'a', IAC, SB, 24, 0, 'v', 't', IAC, SE, 'b'}, {'a', 'b'}, {}},
      {"IAC IAC inside SB", {IAC, SB, 31, IAC, IAC, 1, IAC, SE, 'z'}, {'z'}, {}},
      {"two-byte commands", {IAC, NOP, 'q', IAC, 246, 'r'}, {'q', 'r'}, {}},
      {"agree to DO ECHO", {IAC, DO, ECHO, '1'}, {'1'}, {IAC, WILL, ECHO}},
      {"agree to WILL SGA", {IAC, WILL, SGA}, {}, {IAC, DO, SGA}},
      {"refuse DO of others once", {IAC, DO, 24, IAC, DO, 24}, {}, {IAC, WONT, 24}},
      {"refuse WILL of others once", {IAC, WILL, 31, IAC, WILL, 31}, {}, {IAC, DONT, 31}},
      {"WILL ECHO from client refused", {IAC, WILL, ECHO}, {}, {IAC, DONT, ECHO}},
      {"repeated DO gets no second WILL",
       {IAC, DO, BINARY, IAC, DO, BINARY},
       {},
       {IAC, WILL, BINARY}},
      {"DONT of an option that is on",
       {IAC, DO, SGA, IAC, DONT, SGA},
       {},
       {IAC, WILL, SGA, IAC, WONT, SGA}},
      {"WONT of an option that is off", {IAC, WONT, 5}, {}, {}},
  };
  for (const auto& c : cases) {
    // Size 1 separates every IAC from its command and every CR from its LF. Size 2 cuts 'a' IAC
    // IAC 'b' in the middle of the pair.
    for (std::size_t chunk : {0, 1, 2}) {
      // Created inside the loop because agreed options persist: a second DO BINARY on the same
      // object would get no WILL.
      Telnet t;
      Decoded d = Decode(t, c.in, chunk);
      EXPECT_EQ(d.data, c.data) << c.what << " chunk " << chunk;
      EXPECT_EQ(d.replies, c.replies) << c.what << " chunk " << chunk;
    }
  }
}

// Past its limit a sub-negotiation is dropped to its end, never typed (a
// long one of escape sequences would otherwise reach the game as keys); a
// command ends one that never ends.
TEST(TelnetDecode, RunawaySubNegotiationIsDroppedNotTyped) {
  Bytes longSub{IAC, SB, 24};
  // Three times the limit, so the overflow happens well before the end. Even positions are ESC and
  // odd ones '[', bytes that would show up in the data if they leaked.
  for (std::size_t i = 0; i < 3 * Telnet::SubLimit; ++i) longSub.push_back(i % 2 ? '[' : 0x1B);
  Bytes ended = longSub;
  ended.insert(ended.end(), {IAC, SE, 'q'});
  Bytes broken = longSub;
  broken.insert(broken.end(), {IAC, NOP, 'q'});
  // A doubled IAC is still payload after the limit is passed, so 'x' is dropped too and only IAC
  // SE lets 'q' through.
  Bytes doubled = longSub;
  doubled.insert(doubled.end(), {IAC, IAC, 'x', IAC, SE, 'q'});
  for (const Bytes* in : {&ended, &broken, &doubled}) {
    for (std::size_t chunk : {0, 1, 7}) {
      Telnet t;
      EXPECT_EQ(Decode(t, *in, chunk).data, Bytes{'q'}) << chunk;
    }
  }
}

TEST(TelnetEncode, DoublesOnlyIac) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int b = 0; b < 256; ++b) {
    uint8_t out[2] = {};
    const uint8_t in = static_cast<uint8_t>(b);
    std::size_t n = Telnet().Encode(&in, 1, out);
    ASSERT_EQ(n, b == 0xFF ? 2u : 1u);
    EXPECT_EQ(out[0], b);
    if (n == 2) {
      EXPECT_EQ(out[1], 0xFF);
    }
  }
}

TEST(TelnetNegotiation, OpeningIsAnsweredWithoutLoops) {
  Telnet server;
  uint8_t opening[Telnet::OpeningLength];
  std::size_t n = server.Opening(opening);
  // ECHO is offered in one direction only, while SGA and BINARY are negotiated in both.
  EXPECT_EQ(Bytes(opening, opening + n), (Bytes{IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, SGA, IAC,
                                                WILL, BINARY, IAC, DO, BINARY}));

  // A client that agrees to everything answers each request once; the
  // server, having asked, says nothing more.
  Decoded d = Decode(
      server, {IAC, DO, ECHO, IAC, DO, SGA, IAC, WILL, SGA, IAC, DO, BINARY, IAC, WILL, BINARY}, 0);
  // Without the call to Opening, DO ECHO would be answered with WILL ECHO, as the decode table
  // shows. Here it is itself the answer.
  EXPECT_TRUE(d.replies.empty());
  EXPECT_TRUE(server.Ours(ECHO) && server.Ours(SGA) && server.Ours(BINARY));
  EXPECT_TRUE(server.Theirs(SGA) && server.Theirs(BINARY));

  // A client that refuses: the server accepts that and does not ask again.
  Telnet refused;
  // Only the effect on the object matters here: it must know it has asked before the refusals
  // arrive.
  refused.Opening(opening);
  d = Decode(refused, {IAC, DONT, ECHO, IAC, WONT, BINARY}, 0);
  EXPECT_TRUE(d.replies.empty());
  EXPECT_FALSE(refused.Ours(ECHO));
  EXPECT_FALSE(refused.Theirs(BINARY));
}

// Frames the text as a CHARSET sub-negotiation. The text is not escaped, so it must not contain
// 0xFF.
Bytes Charset(uint8_t command, const std::string& text) {
  Bytes out{IAC, SB, CHARSET, command};
  for (char c : text) out.push_back(static_cast<uint8_t>(c));
  out.push_back(IAC);
  out.push_back(SE);
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Asked whether its terminal takes UTF-8, a client answers in one of the
// ways RFC 2066 allows, or not at all; whatever the chunks it comes in.
TEST(TelnetCharset, FindsOutWhetherTheClientTakesUtf8) {
  using Answer = Utf8Answer;
  // The first character of the list is its separator, so ";UTF-8" offers a single name. The
  // client's own request below uses a space instead.
  const Bytes request = Charset(REQUEST, ";UTF-8");
  struct Case {
    const char* what;
    Bytes in;
    Bytes replies;
    Answer answer;
  };
  // An ACCEPTED counts only after a request went out, and that happens when the client says DO.
  // Sent on its own, it leaves the answer Pending.
  const Case cases[] = {
      {"agrees and accepts", Join({{IAC, DO, CHARSET}, Charset(ACCEPTED, "UTF-8")}), request,
       Answer::Yes},
      {"accepts in lower case", Join({{IAC, DO, CHARSET}, Charset(ACCEPTED, "utf-8")}), request,
       Answer::Yes},
      {"accepts what was not offered", Join({{IAC, DO, CHARSET}, Charset(ACCEPTED, "IBM437")}),
       request, Answer::No},
      {"rejects", Join({{IAC, DO, CHARSET}, Charset(REJECTED, "")}), request, Answer::No},
      {"refuses the option", {IAC, DONT, CHARSET}, {}, Answer::No},
      {"says nothing yet", {'1'}, {}, Answer::Pending},
      {"an answer to no request", Charset(ACCEPTED, "UTF-8"), {}, Answer::Pending},
      {"requests UTF-8 itself", Join({{IAC, WILL, CHARSET}, Charset(REQUEST, " ISO-8859-1 UTF-8")}),
       Join({{IAC, DO, CHARSET}, Charset(ACCEPTED, "UTF-8")}), Answer::Yes},
      {"requests with a translation table",
       Join({{IAC, WILL, CHARSET}, Charset(REQUEST, std::string("[TTABLE]\x01;UTF-8"))}),
       Join({{IAC, DO, CHARSET}, Charset(ACCEPTED, "UTF-8")}), Answer::Yes},
      {"requests others only", Join({{IAC, WILL, CHARSET}, Charset(REQUEST, ";CP437;ASCII")}),
       Join({{IAC, DO, CHARSET}, Charset(REJECTED, "")}), Answer::No},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {0, 1, 2}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", chunk " << chunk);
      Telnet t;
      uint8_t ask[Telnet::MaxReply];
      // The call fills the buffer before the vector is built, since arguments are evaluated before
      // the constructor runs. These three bytes are therefore not part of the expected replies.
      EXPECT_EQ(Bytes(ask, ask + t.AskForUtf8(ask)), (Bytes{IAC, WILL, CHARSET}));
      Decoded d = Decode(t, c.in, chunk);
      EXPECT_EQ(d.replies, c.replies);
      EXPECT_EQ(t.Utf8(), c.answer);
      EXPECT_EQ(t.AskForUtf8(ask), 0u);  // once is enough
    }
  }
  // Not asked, the option is refused as any other.
  Telnet t;
  Decoded d =
      Decode(t, Join({{IAC, WILL, CHARSET, IAC, DO, CHARSET}, Charset(REQUEST, ";UTF-8")}), 0);
  // The REQUEST that follows the refusals draws no reply, not even a REJECTED.
  EXPECT_EQ(d.replies, (Bytes{IAC, DONT, CHARSET, IAC, WONT, CHARSET}));
  EXPECT_EQ(t.Utf8(), Utf8Answer::NotAsked);
}

Bytes TerminalIs(const std::string& name) {
  Bytes out{IAC, SB, TTYPE, IS};
  for (char c : name) out.push_back(static_cast<uint8_t>(c));
  out.push_back(IAC);
  out.push_back(SE);
  return out;
}

// Asked for its terminal's name, a client agrees and names it, offers it
// first, refuses, or says nothing; only printable ASCII of the name is kept.
TEST(TelnetTerminalType, AsksForTheNameOnce) {
  const Bytes send{IAC, SB, TTYPE, SEND, IAC, SE};
  struct Case {
    const char* what;
    Bytes in;
    Bytes replies;
    TypeAnswer answer;
    std::string name;
  };
  // The name "AN\x1b[2JSI\r" loses its ESC and CR but keeps the printable "[2J". An empty name
  // ends as None, just like a refusal.
  const Case cases[] = {
      {"agrees and names it", Join({{IAC, WILL, TTYPE}, TerminalIs("TMUX-256COLOR")}), send,
       TypeAnswer::Named, "TMUX-256COLOR"},
      {"a name with controls in it", Join({{IAC, WILL, TTYPE}, TerminalIs("AN\x1b[2JSI\r")}), send,
       TypeAnswer::Named, "AN[2JSI"},
      {"a name too long", Join({{IAC, WILL, TTYPE}, TerminalIs(std::string(60, 'X'))}), send,
       TypeAnswer::Named, std::string(Codec::MaxTypeName, 'X')},
      {"an empty name", Join({{IAC, WILL, TTYPE}, TerminalIs("")}), send, TypeAnswer::None, ""},
      {"refuses", {IAC, WONT, TTYPE}, {}, TypeAnswer::None, ""},
      {"says nothing yet", {'1'}, {}, TypeAnswer::Pending, ""},
      {"a name nobody asked for", TerminalIs("XTERM"), {}, TypeAnswer::Pending, ""},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {0, 1, 3}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", chunk " << chunk);
      Telnet t;
      uint8_t ask[Telnet::MaxReply];
      EXPECT_EQ(Bytes(ask, ask + t.AskTerminalType(ask)), (Bytes{IAC, DO, TTYPE}));
      Decoded d = Decode(t, c.in, chunk);
      EXPECT_EQ(d.replies, c.replies);
      // A view does not own its bytes, so it is compared while the Telnet object is still alive.
      std::string_view name;
      EXPECT_EQ(t.TerminalType(name), c.answer);
      EXPECT_EQ(name, c.name);
      EXPECT_EQ(t.AskTerminalType(ask), 0u);  // once is enough
    }
  }
  // Not asked, the option is refused as any other, once; asked beside
  // CHARSET, a client that says WILL twice is asked for the name once.
  Telnet unasked;
  uint8_t ask[Telnet::MaxReply];
  Decoded d = Decode(unasked, Join({{IAC, WILL, TTYPE, IAC, WILL, TTYPE}, TerminalIs("X")}), 0);
  EXPECT_EQ(d.replies, (Bytes{IAC, DONT, TTYPE}));
  std::string_view unnamed;
  EXPECT_EQ(unasked.TerminalType(unnamed), TypeAnswer::NotAsked);
  Telnet agreed;
  EXPECT_EQ(agreed.AskForUtf8(ask), 3u);
  EXPECT_EQ(Bytes(ask, ask + agreed.AskTerminalType(ask)), (Bytes{IAC, DO, TTYPE}));
  d = Decode(agreed, Join({{IAC, WILL, TTYPE, IAC, WILL, TTYPE}, TerminalIs("ANSI")}), 0);
  EXPECT_EQ(d.replies, send) << "one request for one agreement";
  std::string_view name;
  EXPECT_EQ(agreed.TerminalType(name), TypeAnswer::Named);
  EXPECT_EQ(name, "ANSI");
}

TEST(TelnetNegotiation, TwoEndsSettle) {
  // Two servers facing each other would loop under a naive policy.
  Telnet a, b;
  uint8_t opening[Telnet::OpeningLength];
  // Both openings use the same buffer, so the first is copied out before the second overwrites it.
  Bytes toB(opening, opening + a.Opening(opening));
  Bytes toA(opening, opening + b.Opening(opening));
  int rounds = 0;
  // The cap turns an endless exchange into a failed check instead of a hanging test.
  while ((!toA.empty() || !toB.empty()) && rounds < 10) {
    // Both ends decode before either queue is replaced, so the messages of one round cross on the
    // way.
    Decoded atB = Decode(b, toB, 0);
    Decoded atA = Decode(a, toA, 0);
    toA = atB.replies;
    toB = atA.replies;
    ++rounds;
  }
  EXPECT_LT(rounds, 10);
}

}  // namespace
}  // namespace wire
