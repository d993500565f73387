/*
 * Turns the terminfo entry named by TERM into a string of frames, one for each key capability that
 * starts with an escape character.
 */
#include "monitor/key_sequences.h"

#include <curses.h>
#include <term.h>

#include <cstdlib>

#include "common/monitor_protocol.h"

namespace monitor_tool {

std::string KeySequenceFrames() {
  namespace monitor = common::monitor;
  std::string frames;
  int error = 0;
  const char* term = std::getenv("TERM");
  // Given an error pointer, setupterm returns on failure instead of ending the program; the caller
  // then gets no frames.
  if (term == nullptr || setupterm(const_cast<char*>(term), 1, &error) != OK) return frames;
  // Every key capability the entry has: the door knows which names it takes.
  for (int i = 0; strnames[i] != nullptr; ++i) {
    if (strnames[i][0] != 'k') continue;
    const char* s = tigetstr(const_cast<char*>(strnames[i]));
    if (s == nullptr || s == reinterpret_cast<const char*>(-1) || s[0] != '\x1b') continue;
    std::string payload = strnames[i];
    // The zero byte separates name from sequence; neither can contain one.
    payload.push_back('\0');
    payload += s;
    monitor::AppendFrame(frames, monitor::Type::KeySequence, payload);
  }
  del_curterm(cur_term);
  return frames;
}

}  // namespace monitor_tool
