#include "server/name_editor.h"

#include "common/cp437.h"
#include "common/number.h"

namespace server {

namespace {

constexpr uint8_t Backspace = 8, LineFeed = 10, Return = 13, CtrlU = 21, Esc = 27, Del = 127;
constexpr std::string_view RubOut = "\b \b";

// A byte the drop file and the top ten hold as a character of a name: not a
// control byte, and not 0xFF, which looks like a space and is telnet's IAC.
bool Printable(uint8_t b) { return (b >= 0x20 && b < 0x7F) || (b >= 0x80 && b < 0xFF); }

std::size_t Utf8Length(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

NameEditor::Result NameEditor::Feed(uint8_t byte, int64_t nowMillis, std::string& out) {
  switch (state_) {
    case State::Text:
      return Text(byte, nowMillis, out);
    case State::Escape:
      state_ = State::Text;
      if (nowMillis - escapeAt_ > LoneEscapeMillis) return Text(byte, nowMillis, out);
      sequenceStarted_ = false;
      if (byte == '[') {
        state_ = State::Csi;
      } else if (byte == 'O') {
        state_ = State::Ss3;
      } else if (byte < 0x20 || byte == Del) {
        return Text(byte, nowMillis, out);
      }
      return Result::Editing;  // ESC and one character: Alt with a key, or a VT52 key
    case State::Csi:
      if (!sequenceStarted_ && byte == '[') {
        state_ = State::CsiBracket;  // the Linux console's F1..F5: ESC [ [ A
        return Result::Editing;
      }
      sequenceStarted_ = true;
      // Parameters and intermediates, however many: a control byte (Enter
      // among them) ends the sequence, so it cannot swallow the line.
      if (byte >= 0x20 && byte <= 0x3F) return Result::Editing;
      state_ = State::Text;
      if (byte >= 0x40 && byte <= 0x7E) return Result::Editing;
      return Text(byte, nowMillis, out);  // a broken sequence: this byte counts on its own
    case State::CsiBracket:
    case State::Ss3:
      state_ = State::Text;
      if (byte >= 0x20 && byte < 0x7F) return Result::Editing;
      return Text(byte, nowMillis, out);
    case State::Utf8:
      if ((byte & 0xC0) == 0x80) {
        pending_.push_back(static_cast<char>(byte));
        if (pending_.size() == expected_) CompleteUtf8(out);
        return Result::Editing;
      }
      FlushBrokenUtf8(out);
      return Text(byte, nowMillis, out);
  }
  return Result::Editing;
}

NameEditor::Result NameEditor::Text(uint8_t byte, int64_t nowMillis, std::string& out) {
  switch (byte) {
    case Return:
    case LineFeed:
      return Enter(out);
    case Backspace:
    case Del:
      Erase(out);
      return Result::Editing;
    case CtrlU:
      while (!name_.empty()) Erase(out);
      return Result::Editing;
    case Esc:
      state_ = State::Escape;
      escapeAt_ = nowMillis;
      Bell(out);
      return Result::Editing;
    case 0:
      return Result::Editing;  // padding, never a key
    default:
      break;
  }
  if (byte < 0x20) {
    Bell(out);
  } else if (byte >= 0x80 && charset_ != Charset::Cp437) {
    pending_.assign(1, static_cast<char>(byte));
    expected_ = Utf8Length(byte);
    if (expected_ == 0) {
      FlushBrokenUtf8(out);
    } else {
      state_ = State::Utf8;
    }
  } else {
    Character(byte, std::string_view(reinterpret_cast<const char*>(&byte), 1), out);
  }
  return Result::Editing;
}

void NameEditor::Character(uint8_t cp437, std::string_view echo, std::string& out) {
  if (!Printable(cp437) || name_.size() >= MaxLength) {
    Bell(out);
    return;
  }
  name_.push_back(static_cast<char>(cp437));
  out.append(echo);
  belled_ = false;
}

void NameEditor::CompleteUtf8(std::string& out) {
  state_ = State::Text;
  char32_t ch = 0;
  if (common::DecodeUtf8(pending_.data(), pending_.size(), ch) != pending_.size()) {
    FlushBrokenUtf8(out);
    return;
  }
  uint8_t cp437 = 0;
  if (common::UnicodeToCp437(ch, cp437)) {
    Character(cp437, pending_, out);
  } else {
    Bell(out);  // no such character in the door's code page
  }
  pending_.clear();
}

// Bytes that are not UTF-8 after all: in Auto they are code page 437
// characters; in Utf8 they are refused.
void NameEditor::FlushBrokenUtf8(std::string& out) {
  state_ = State::Text;
  if (charset_ == Charset::Auto) {
    for (char c : pending_) Character(static_cast<uint8_t>(c), std::string_view(&c, 1), out);
  } else {
    Bell(out);
  }
  pending_.clear();
}

void NameEditor::Erase(std::string& out) {
  if (name_.empty()) return;
  name_.pop_back();
  out.append(RubOut);
  belled_ = false;
}

// One bell for a run of refused bytes, so a flood of them sends no flood back.
void NameEditor::Bell(std::string& out) {
  if (belled_) return;
  out.push_back('\a');
  belled_ = true;
}

NameEditor::Result NameEditor::Enter(std::string& out) {
  trimmed_.assign(common::TrimSpaces(name_).View());
  name_.clear();
  belled_ = false;
  out.append("\r\n");
  return trimmed_.empty() ? Result::Empty : Result::Entered;
}

}  // namespace server
