#pragma once
// The line editor of the name prompt. Printable characters are echoed and
// kept, backspace and DEL take the last one back, Ctrl-U the whole line,
// Enter ends it. Control bytes are refused with a bell, and the escape
// sequences that cursor and function keys send are swallowed whole, so no
// part of one lands in a name. Pure: it takes the caller's data bytes (telnet
// already taken out) with the time they came, and hands back what to send.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace server {

// What the caller's terminal speaks: code page 437 bytes, UTF-8, or UTF-8
// where the bytes are well-formed and code page 437 where they are not.
enum class Charset : uint8_t { Cp437, Utf8, Auto };

class NameEditor {
 public:
  static constexpr std::size_t MaxLength = 30;
  // An ESC followed by nothing for this long was the Escape key itself.
  static constexpr int64_t LoneEscapeMillis = 100;

  enum class Result : uint8_t { Editing, Entered, Empty };

  explicit NameEditor(Charset charset) : charset_(charset) {}

  // One data byte, arrived at nowMillis. Echo, bells and erasures for the
  // caller's screen are appended to out. Entered: Name() holds the name;
  // Empty: Enter on a blank line, the editor is ready for the next try.
  Result Feed(uint8_t byte, int64_t nowMillis, std::string& out);

  // The name in code page 437, spaces trimmed at both ends.
  std::string_view Name() const { return trimmed_; }

 private:
  enum class State : uint8_t { Text, Escape, Csi, CsiBracket, Ss3, Utf8 };

  Result Text(uint8_t byte, int64_t nowMillis, std::string& out);
  void Character(uint8_t cp437, std::string_view echo, std::string& out);
  void CompleteUtf8(std::string& out);
  void FlushBrokenUtf8(std::string& out);
  void Erase(std::string& out);
  void Bell(std::string& out);
  Result Enter(std::string& out);

  Charset charset_;
  State state_ = State::Text;
  int64_t escapeAt_ = 0;
  bool sequenceStarted_ = false;
  std::string name_;     // code page 437, one byte and one column per character
  std::string pending_;  // a UTF-8 sequence not yet complete
  std::size_t expected_ = 0;
  bool belled_ = false;
  std::string trimmed_;
};

}  // namespace server
