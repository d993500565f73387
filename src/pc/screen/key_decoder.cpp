#include "pc/screen/key_decoder.h"

#include <algorithm>

#include "common/cp437.h"
#include "pc/screen/scan_codes.h"

namespace pc {

namespace {

constexpr uint8_t Esc = 27;
constexpr uint8_t Bel = 7;
constexpr uint8_t Can = 24, Sub = 26;  // end a control string unfinished
// After ESC: OSC, DCS, APC, PM and SOS, the control strings.
constexpr std::string_view StringIntroducers = "]P_^X";
constexpr uint8_t Del = 127;
constexpr uint8_t Backspace = 8;

using namespace scan;

struct Known {
  const char* bytes;  // after the ESC
  uint8_t scanCode;
};

// xterm, vt220/rxvt and the Linux console, for terminals whose terminfo
// entry leaves some out.
// clang-format off
constexpr Known KnownSequences[] = {
    {"OP", Fn(1)}, {"OQ", Fn(2)}, {"OR", Fn(3)}, {"OS", Fn(4)},
    {"[11~", Fn(1)}, {"[12~", Fn(2)}, {"[13~", Fn(3)}, {"[14~", Fn(4)},
    {"[[A", Fn(1)}, {"[[B", Fn(2)}, {"[[C", Fn(3)}, {"[[D", Fn(4)}, {"[[E", Fn(5)},
    {"[15~", Fn(5)}, {"[17~", Fn(6)}, {"[18~", Fn(7)}, {"[19~", Fn(8)},
    {"[20~", Fn(9)}, {"[21~", Fn(10)}, {"[23~", F11}, {"[24~", F12},
    {"[1;2P", ShiftFn(1)}, {"[1;2Q", ShiftFn(2)}, {"[1;2R", ShiftFn(3)}, {"[1;2S", ShiftFn(4)},
    {"O2P", ShiftFn(1)}, {"O2Q", ShiftFn(2)}, {"O2R", ShiftFn(3)}, {"O2S", ShiftFn(4)},
    {"[15;2~", ShiftFn(5)}, {"[17;2~", ShiftFn(6)}, {"[18;2~", ShiftFn(7)},
    {"[19;2~", ShiftFn(8)}, {"[20;2~", ShiftFn(9)}, {"[21;2~", ShiftFn(10)},
    {"[23;2~", ShiftF11}, {"[24;2~", ShiftF12},
    // vt220 F13..F20, which the Linux console sends for Shift-F1..Shift-F8.
    {"[25~", ShiftFn(1)}, {"[26~", ShiftFn(2)}, {"[28~", ShiftFn(3)}, {"[29~", ShiftFn(4)},
    {"[31~", ShiftFn(5)}, {"[32~", ShiftFn(6)}, {"[33~", ShiftFn(7)}, {"[34~", ShiftFn(8)},
    {"[A", Up}, {"[B", Down}, {"[C", Right}, {"[D", Left},
    {"OA", Up}, {"OB", Down}, {"OC", Right}, {"OD", Left},
    {"[H", Home}, {"OH", Home}, {"[1~", Home}, {"[7~", Home},
    {"[F", End}, {"OF", End}, {"[4~", End}, {"[8~", End},
    {"[2~", Ins}, {"[3~", Delete}, {"[5~", PgUp}, {"[6~", PgDn}, {"[Z", ShiftTab},
};
// clang-format on

bool IsFinal(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

// clang-format off
const std::array<KeyCapability, 37> TerminfoKeys = {{
    {"kf1", Fn(1)}, {"kf2", Fn(2)}, {"kf3", Fn(3)}, {"kf4", Fn(4)}, {"kf5", Fn(5)},
    {"kf6", Fn(6)}, {"kf7", Fn(7)}, {"kf8", Fn(8)}, {"kf9", Fn(9)}, {"kf10", Fn(10)},
    {"kf11", F11}, {"kf12", F12},
    // Shift-F1.. is kf13.. in xterm-like entries.
    {"kf13", ShiftFn(1)}, {"kf14", ShiftFn(2)}, {"kf15", ShiftFn(3)}, {"kf16", ShiftFn(4)},
    {"kf17", ShiftFn(5)}, {"kf18", ShiftFn(6)}, {"kf19", ShiftFn(7)}, {"kf20", ShiftFn(8)},
    {"kf21", ShiftFn(9)}, {"kf22", ShiftFn(10)}, {"kf23", ShiftF11}, {"kf24", ShiftF12},
    {"kcuu1", Up}, {"kcud1", Down}, {"kcub1", Left}, {"kcuf1", Right},
    {"khome", Home}, {"kend", End}, {"kpp", PgUp}, {"knp", PgDn},
    {"kich1", Ins}, {"kdch1", Delete}, {"kcbt", ShiftTab}, {"kHOM", Home}, {"kEND", End},
}};
// clang-format on

KeyDecoder::KeyDecoder() {
  // Filled through AddSequence, just as a terminal's own sequences are, so a later entry with the
  // same bytes replaces the scan code instead of standing beside this one.
  for (const Known& known : KnownSequences) {
    uint8_t bytes[MaxSequenceLength] = {Esc};
    std::size_t n = 1;
    for (const char* p = known.bytes; *p; ++p) bytes[n++] = static_cast<uint8_t>(*p);
    AddSequence(std::string_view(reinterpret_cast<const char*>(bytes), n), known.scanCode);
  }
}

void KeyDecoder::AddSequence(std::string_view bytes, uint8_t scanCode) {
  // Two bytes at least: an entry of ESC alone would make Tick settle a lone ESC as an extended
  // key.
  if (bytes.size() < 2 || bytes.size() > MaxSequenceLength || static_cast<uint8_t>(bytes[0]) != Esc)
    return;
  Sequence* slot = nullptr;
  for (std::size_t i = 0; i < sequenceCount_; ++i) {
    Sequence& s = sequences_[i];
    if (s.length == bytes.size() &&
        std::equal(bytes.begin(), bytes.end(), s.bytes.begin(),
                   [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
      slot = &s;
  }
  if (!slot) {
    // A full table ignores new sequences, but one already in it can still be given another scan
    // code.
    if (sequenceCount_ == MaxSequences) return;
    slot = &sequences_[sequenceCount_++];
  }
  slot->length = static_cast<uint8_t>(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) slot->bytes[i] = static_cast<uint8_t>(bytes[i]);
  slot->scanCode = scanCode;
}

void KeyDecoder::Feed(uint8_t byte, uint64_t now) {
  switch (state_) {
    case State::Idle:
      FeedIdle(byte, now);
      break;
    case State::Sequence:
    case State::UnknownSequence:
      FeedSequence(byte, now);
      break;
    case State::String:
    case State::StringEscape:
      FeedString(byte, now);
      break;
    case State::Utf8:
      FeedUtf8(byte, now);
      break;
  }
}

void KeyDecoder::FeedIdle(uint8_t byte, uint64_t now) {
  if (byte == Esc) {
    pending_[0] = byte;
    pendingLength_ = 1;
    state_ = State::Sequence;
    deadline_ = now + EscapeTimeoutMicros;
  } else if (byte == Del) {
    Emit(false, Backspace);  // what the PC's backspace key gives
  } else if (byte < 0x80) {
    Emit(false, byte);
  } else {
    char32_t ch = 0;
    utf8_.Feed(byte, ch);  // a lead byte alone is no character yet
    if (utf8_.Pending()) {
      pending_[0] = byte;
      pendingLength_ = 1;
      state_ = State::Utf8;
      deadline_ = now + EscapeTimeoutMicros;
    }
    // Anything else cannot start a character: dropped.
  }
}

void KeyDecoder::FeedSequence(uint8_t byte, uint64_t now) {
  if (state_ == State::UnknownSequence) {
    // Some key we do not know: swallow it to its final byte.
    if (IsFinal(byte) || byte < 0x20 || ++pendingLength_ > MaxSequenceLength) Clear();
    if (byte < 0x20) Feed(byte, now);
    return;
  }
  pending_[pendingLength_++] = byte;
  deadline_ = now + EscapeTimeoutMicros;
  if (pendingLength_ == 2 &&
      StringIntroducers.find(static_cast<char>(byte)) != std::string_view::npos) {
    state_ = State::String;
    deadline_ = now + StringTimeoutMicros;
    return;
  }
  bool longer = false;
  const Sequence* exact = Match(longer);
  if (exact && !longer) {
    Emit(true, exact->scanCode);
    Clear();
    return;
  }
  if (longer) return;
  bool introduced = pending_[1] == '[' || pending_[1] == 'O';
  if (introduced && pendingLength_ > 2 && !IsFinal(byte) && byte >= 0x20) {
    state_ = State::UnknownSequence;
  } else if (introduced && pendingLength_ > 2) {
    Clear();  // an unknown key, complete
  } else {
    // ESC and something that starts no sequence: an ESC key, then that byte.
    Emit(false, Esc);
    Clear();
    Feed(byte, now);
  }
}

// Up to BEL or ST (ESC \), thrown away; an ESC with anything else after it
// ends the string and starts a sequence of its own.
void KeyDecoder::FeedString(uint8_t byte, uint64_t now) {
  deadline_ = now + StringTimeoutMicros;
  if (state_ == State::StringEscape) {
    Clear();
    if (byte != '\\') {
      Feed(Esc, now);
      Feed(byte, now);
    }
    return;
  }
  if (byte == Esc) {
    state_ = State::StringEscape;
  } else if (byte == Bel || byte == Can || byte == Sub) {
    Clear();
  }
}

// An é arrives as C3 A9: FeedIdle keeps the first byte pending, and the second completes U+00E9,
// which is 82 hex in code page 437. A character with no place in that page is consumed without a
// key.
void KeyDecoder::FeedUtf8(uint8_t byte, uint64_t now) {
  if ((byte & 0xC0) != 0x80) {  // not a continuation: the character was cut
    Clear();
    Feed(byte, now);
    return;
  }
  char32_t ch = 0;
  uint8_t c = 0;
  if (utf8_.Feed(byte, ch) && common::UnicodeToCp437(ch, c)) Emit(false, c);
  if (!utf8_.Pending()) Clear();
}

void KeyDecoder::Tick(uint64_t now) {
  // An ESC fed at 1,000,000 is settled from 1,025,000 on. Half a UTF-8 character or an unknown
  // sequence gives no key when its time is up; Clear just forgets it.
  if (pendingLength_ == 0 || now < deadline_) return;
  if (state_ == State::Sequence) {
    bool longer = false;
    if (const Sequence* exact = Match(longer))
      Emit(true, exact->scanCode);
    else
      EmitPendingAsText();  // typed by hand, or cut short: nothing is lost
  }
  Clear();
}

const KeyDecoder::Sequence* KeyDecoder::Match(bool& longer) const {
  const Sequence* exact = nullptr;
  longer = false;
  for (std::size_t i = 0; i < sequenceCount_; ++i) {
    const Sequence& s = sequences_[i];
    // The length test keeps the zero padding behind a short entry out of the comparison.
    if (s.length < pendingLength_ ||
        !std::equal(pending_.begin(), pending_.begin() + pendingLength_, s.bytes.begin()))
      continue;
    if (s.length == pendingLength_)
      exact = &s;
    else
      longer = true;
  }
  return exact;
}

void KeyDecoder::EmitPendingAsText() {
  for (std::size_t i = 0; i < pendingLength_; ++i) Emit(false, pending_[i]);
}

void KeyDecoder::Emit(bool extended, uint8_t code) {
  // With 64 keys waiting the newest is lost, so those already queued keep their order. The slot
  // wraps round: head 62 with 3 queued writes slot 1.
  if (queueCount_ == QueueSize) return;
  queue_[(queueHead_ + queueCount_) % QueueSize] = DecodedKey{extended, code};
  ++queueCount_;
}

bool KeyDecoder::Take(DecodedKey& key) {
  if (queueCount_ == 0) return false;
  key = queue_[queueHead_];
  queueHead_ = (queueHead_ + 1) % QueueSize;
  --queueCount_;
  return true;
}

}  // namespace pc
