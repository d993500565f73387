#include "wire/telnet.h"

#include <algorithm>
#include <initializer_list>

#include "common/counted_string.h"

namespace wire {

using namespace telnet;
using common::UpperCase;

namespace {

void Put(Telnet::Reply& reply, uint8_t verb, uint8_t option) {
  reply.bytes = {IAC, verb, option};
  reply.count = 3;
}

void Append(Telnet::Reply& reply, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) reply.bytes[reply.count++] = b;
}

// A CHARSET sub-negotiation: command, then text (7-bit ASCII).
void PutCharset(Telnet::Reply& reply, uint8_t command, std::string_view text) {
  std::size_t n = 0;
  for (uint8_t b : {IAC, SB, CHARSET, command}) reply.bytes[n++] = b;
  for (char c : text) reply.bytes[n++] = static_cast<uint8_t>(c);
  reply.bytes[n++] = IAC;
  reply.bytes[n++] = SE;
  reply.count = n;
}

// The character set names that mean UTF-8; case is not significant.
bool NamesUtf8(const uint8_t* name, std::size_t size) {
  for (std::string_view known : {"UTF-8", "UTF8"}) {
    if (size == known.size() && std::equal(known.begin(), known.end(), name, [](char k, uint8_t c) {
          return UpperCase(static_cast<char>(c)) == k;
        }))
      return true;
  }
  return false;
}

}  // namespace

// Options we turn on for ourselves: the server echoes, needs no go-ahead and
// sends 8-bit data; and CHARSET while we ask about UTF-8.
bool Telnet::WeOffer(uint8_t option) const {
  return option == BINARY || option == ECHO || option == SGA ||
         (option == CHARSET && utf8_ == Utf8Answer::Pending);
}

// Options we let the client turn on for its side; CHARSET while we ask, so
// a client may make the request itself, and TERMINAL-TYPE while we ask for
// the name.
bool Telnet::WeAccept(uint8_t option) const {
  return option == BINARY || option == SGA || (option == CHARSET && utf8_ == Utf8Answer::Pending) ||
         (option == TTYPE && type_ == TypeAnswer::Pending);
}

std::size_t Telnet::AskTerminalType(uint8_t* out) {
  if (type_ != TypeAnswer::NotAsked) return 0;
  type_ = TypeAnswer::Pending;
  Reply reply;
  if (him_[TTYPE] == Q::Yes) {
    AskForName(reply);
  } else {
    him_[TTYPE] = Q::WantYes;
    Put(reply, DO, TTYPE);
  }
  std::copy_n(reply.bytes.begin(), reply.count, out);
  return reply.count;
}

TypeAnswer Telnet::TerminalType(std::string_view& name) const {
  if (type_ == TypeAnswer::Named) name = std::string_view(name_.data(), nameLength_);
  return type_;
}

void Telnet::AskForName(Reply& reply) {
  if (nameAsked_ || type_ != TypeAnswer::Pending) return;
  nameAsked_ = true;
  Append(reply, {IAC, SB, TTYPE, SEND, IAC, SE});
}

// IS and the name: printable ASCII is kept (no control or escape from the
// client reaches a log or a screen), up to MaxTypeName.
void Telnet::Named() {
  std::size_t n = std::min(subLength_, sub_.size());
  nameLength_ = 0;
  for (std::size_t i = 2; i < n && nameLength_ < name_.size(); ++i) {
    if (sub_[i] > ' ' && sub_[i] < 0x7F) name_[nameLength_++] = static_cast<char>(sub_[i]);
  }
  type_ = nameLength_ > 0 ? TypeAnswer::Named : TypeAnswer::None;
}

std::size_t Telnet::AskForUtf8(uint8_t* out) {
  if (utf8_ != Utf8Answer::NotAsked) return 0;
  utf8_ = Utf8Answer::Pending;
  Reply reply;
  if (us_[CHARSET] == Q::Yes) {
    PutCharset(reply, REQUEST, ";UTF-8");
    requested_ = true;
  } else {
    us_[CHARSET] = Q::WantYes;
    Put(reply, WILL, CHARSET);
  }
  std::copy_n(reply.bytes.begin(), reply.count, out);
  return reply.count;
}

void Telnet::Answered(bool yes) {
  utf8_ = yes ? Utf8Answer::Yes : Utf8Answer::No;
  requested_ = false;
}

void Telnet::SubNegotiation(Reply& reply) {
  std::size_t n = std::min(subLength_, sub_.size());
  if (n >= 2 && sub_[0] == TTYPE && sub_[1] == IS && nameAsked_ && type_ == TypeAnswer::Pending)
    return Named();
  if (n < 2 || sub_[0] != CHARSET || utf8_ == Utf8Answer::NotAsked) return;  // nothing we use
  switch (sub_[1]) {
    case ACCEPTED:
      if (requested_) Answered(NamesUtf8(sub_.data() + 2, n - 2));
      break;
    case REJECTED:
      if (requested_) Answered(false);
      break;
    case REQUEST:
      CharsetRequest(reply);
      break;
    default:
      break;  // translation tables: we never offer one
  }
}

// The client's own request: a separator, then names in its order of
// preference, possibly after "[TTABLE]" and a version byte. UTF-8 among them
// is accepted, anything else refused; it answers our question either way.
void Telnet::CharsetRequest(Reply& reply) {
  std::size_t n = std::min(subLength_, sub_.size());
  std::size_t at = 2;
  constexpr std::string_view TTable = "[TTABLE]";
  if (n >= at + TTable.size() && std::equal(TTable.begin(), TTable.end(), sub_.begin() + at))
    at += TTable.size() + 1;
  bool utf8 = false;
  if (at < n) {
    uint8_t separator = sub_[at++];
    for (std::size_t start = at; at <= n; ++at) {
      if (at < n && sub_[at] != separator) continue;
      utf8 = utf8 || NamesUtf8(sub_.data() + start, at - start);
      start = at + 1;
    }
  }
  if (utf8) {
    PutCharset(reply, ACCEPTED, "UTF-8");
  } else {
    PutCharset(reply, REJECTED, "");
  }
  if (utf8_ == Utf8Answer::Pending) Answered(utf8);
}

std::size_t Telnet::Encode(const uint8_t* in, std::size_t count, uint8_t* out) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    out[n++] = in[i];
    if (in[i] == IAC) out[n++] = IAC;
  }
  return n;
}

std::size_t Telnet::Opening(uint8_t* out) {
  const uint8_t requests[][2] = {
      {WILL, ECHO}, {WILL, SGA}, {DO, SGA}, {WILL, BINARY}, {DO, BINARY}};
  std::size_t n = 0;
  for (const auto& r : requests) {
    out[n++] = IAC;
    out[n++] = r[0];
    out[n++] = r[1];
    (r[0] == WILL ? us_ : him_)[r[1]] = Q::WantYes;
  }
  return n;
}

std::size_t Telnet::Decode(const uint8_t* in, std::size_t count, uint8_t* data, uint8_t* replies,
                           std::size_t& replyCount) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    uint8_t b = in[i];
    switch (state_) {
      case State::Cr:
        state_ = State::Data;
        if (b == 0 || b == '\n') break;  // the NVT's two spellings of a bare CR
        [[fallthrough]];
      case State::Data:
        if (b == IAC) {
          state_ = State::Iac;
        } else {
          data[n++] = b;
          if (b == '\r') state_ = State::Cr;
        }
        break;
      case State::Iac:
        if (b == IAC) {
          data[n++] = IAC;
          state_ = State::Data;
        } else if (b >= WILL) {
          verb_ = b;
          state_ = State::Verb;
        } else {
          state_ = b == SB ? State::Sub : State::Data;  // other commands carry nothing we use
          subLength_ = 0;
        }
        break;
      case State::Verb: {
        Reply reply;
        Negotiate(verb_, b, reply);
        for (std::size_t k = 0; k < reply.count; ++k) replies[replyCount++] = reply.bytes[k];
        state_ = State::Data;
        break;
      }
      case State::Sub:
        if (b == IAC) {
          state_ = State::SubIac;
        } else {
          if (subLength_ < sub_.size()) sub_[subLength_] = b;
          if (subLength_ <= SubLimit) ++subLength_;
        }
        break;
      case State::SubIac:
        // IAC SE ends it; IAC IAC is a data byte inside it; anything else is
        // a broken sub-negotiation, which we end here rather than swallow the stream.
        if (b == IAC) {
          if (subLength_ < sub_.size()) sub_[subLength_] = IAC;
          if (subLength_ <= SubLimit) ++subLength_;
          state_ = State::Sub;
        } else {
          if (b == SE && subLength_ <= SubLimit) {
            Reply reply;
            SubNegotiation(reply);
            for (std::size_t k = 0; k < reply.count; ++k) replies[replyCount++] = reply.bytes[k];
          }
          state_ = State::Data;
        }
        break;
    }
  }
  return n;
}

void Telnet::Negotiate(uint8_t verb, uint8_t option, Reply& reply) {
  switch (verb) {
    case WILL:
      OnWill(option, reply);
      break;
    case WONT:
      OnWont(option, reply);
      break;
    case DO:
      OnDo(option, reply);
      break;
    default:
      OnDont(option, reply);
      break;
  }
}

// A refusal goes out once per option and side: a client that keeps asking
// gets no further answer, so a broken peer cannot start a loop.
void Telnet::Refuse(uint8_t verb, uint8_t option, bool& refused, Reply& reply) {
  if (refused) return;
  refused = true;
  Put(reply, verb, option);
}

void Telnet::OnWill(uint8_t option, Reply& reply) {
  Q& q = him_[option];
  switch (q) {
    case Q::No:
      if (WeAccept(option)) {
        q = Q::Yes;
        Put(reply, DO, option);
        if (option == TTYPE) AskForName(reply);
      } else {
        Refuse(DONT, option, refusedHim_[option], reply);
      }
      break;
    case Q::Yes:
      break;
    case Q::WantNo:
      q = Q::No;
      break;  // answered our DONT with WILL: give up
    case Q::WantYes:
      q = Q::Yes;
      // The client agrees to name its terminal: ask for the name.
      if (option == TTYPE) AskForName(reply);
      break;
  }
}

void Telnet::OnWont(uint8_t option, Reply& reply) {
  Q& q = him_[option];
  if (q == Q::Yes) Put(reply, DONT, option);
  q = Q::No;
  if (option == TTYPE && type_ == TypeAnswer::Pending) type_ = TypeAnswer::None;
}

void Telnet::OnDo(uint8_t option, Reply& reply) {
  Q& q = us_[option];
  switch (q) {
    case Q::No:
      if (WeOffer(option)) {
        q = Q::Yes;
        Put(reply, WILL, option);
      } else {
        Refuse(WONT, option, refusedUs_[option], reply);
      }
      break;
    case Q::Yes:
      break;
    case Q::WantNo:
      q = Q::No;
      break;
    case Q::WantYes:
      q = Q::Yes;
      // The client agrees to talk about character sets: ask for UTF-8.
      if (option == CHARSET && utf8_ == Utf8Answer::Pending && !requested_) {
        PutCharset(reply, REQUEST, ";UTF-8");
        requested_ = true;
      }
      break;
  }
}

void Telnet::OnDont(uint8_t option, Reply& reply) {
  Q& q = us_[option];
  if (q == Q::Yes) Put(reply, WONT, option);
  q = Q::No;
  if (option == CHARSET && utf8_ == Utf8Answer::Pending) Answered(false);
}

}  // namespace wire
