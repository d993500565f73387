#pragma once
// The records and values one visit shares between the door's subsystems.
// One VisitState per visit; the composition root owns it and hands references.

#include <array>
#include <cstdint>

#include "common/counted_string.h"

namespace door {

struct CallerInfo {
  int16_t FirstLineNumber = 0;
  Text UserName;
  int32_t BaudRate = 2400;
  uint8_t ComPort = 1;
  int16_t SecurityLevel = 0;
  int16_t TimeLimit = 0;  // minutes
  bool OpenAtBaudRate = false;
  int32_t PortRate = 2400;
};

// Message colour selector: 0 plain, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 yellow, 7 white.
using ColorCode = uint8_t;

struct VisitState {
  CallerInfo Caller;
  bool LocalMode = false;
  bool AnsiEnabled = false;
  bool ModemActive = false;
  int32_t StartTime = 0;  // ClockSeconds at start-up
  int16_t AnswerSeconds = 10;
  CountedString<79> TopTenBase;
  CountedString<4> TopTenExt;
  bool TopTenPathGiven = true;
  Text TopTenTitle;
  Text UsageLine;
  Text DropFileName;
  int16_t QuestionCount = 0;
  int16_t RightCount = 0;
  int16_t WrongCount = 0;
  uint8_t TimeoutCount = 0;
  bool QuitRequested = false;
  char LastKey = 0;
};

// One 247-byte record of the question file.
struct QuestionRecord {
  static constexpr std::size_t Size = 247;
  CountedString<60> Line1;
  CountedString<60> Line2;
  std::array<CountedString<30>, 4> Answers;
  char Correct = 0;

  static QuestionRecord FromBytes(const uint8_t* bytes);
  void ToBytes(uint8_t* bytes) const;
};

inline QuestionRecord QuestionRecord::FromBytes(const uint8_t* bytes) {
  QuestionRecord r;
  r.Line1 = CountedString<60>::FromStored(bytes + 0);
  r.Line2 = CountedString<60>::FromStored(bytes + 61);
  for (std::size_t i = 0; i < 4; ++i) r.Answers[i] = CountedString<30>::FromStored(bytes + 122 + 31 * i);
  r.Correct = static_cast<char>(bytes[246]);
  return r;
}

inline void QuestionRecord::ToBytes(uint8_t* bytes) const {
  Line1.ToStored(bytes + 0);
  Line2.ToStored(bytes + 61);
  for (std::size_t i = 0; i < 4; ++i) Answers[i].ToStored(bytes + 122 + 31 * i);
  bytes[246] = static_cast<uint8_t>(Correct);
}

struct TopTenEntry {
  Text Line;
  uint8_t Percentage = 0;
};
using TopTenTable = std::array<TopTenEntry, 10>;

}  // namespace door
