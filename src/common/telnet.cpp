#include "common/telnet.h"

namespace common {

using namespace telnet;

namespace {

void Put(Telnet::Reply& reply, uint8_t verb, uint8_t option) {
  reply.bytes = {IAC, verb, option};
  reply.count = 3;
}

}  // namespace

// Options we turn on for ourselves: the server echoes, needs no go-ahead and
// sends 8-bit data.
bool Telnet::WeOffer(uint8_t option) { return option == BINARY || option == ECHO || option == SGA; }

// Options we let the client turn on for its side.
bool Telnet::WeAccept(uint8_t option) { return option == BINARY || option == SGA; }

std::size_t Telnet::Encode(uint8_t byte, uint8_t* out) {
  out[0] = byte;
  if (byte != IAC) return 1;
  out[1] = IAC;
  return 2;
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
        } else if (++subLength_ > SubLimit) {
          state_ = State::Data;
        }
        break;
      case State::SubIac:
        // IAC SE ends it; IAC IAC is a data byte inside it; anything else is
        // a broken sub-negotiation, which we end here rather than swallow the stream.
        state_ = b == IAC ? State::Sub : State::Data;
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
      break;
  }
}

void Telnet::OnWont(uint8_t option, Reply& reply) {
  Q& q = him_[option];
  if (q == Q::Yes) Put(reply, DONT, option);
  q = Q::No;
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
      break;
  }
}

void Telnet::OnDont(uint8_t option, Reply& reply) {
  Q& q = us_[option];
  if (q == Q::Yes) Put(reply, WONT, option);
  q = Q::No;
}

}  // namespace common
