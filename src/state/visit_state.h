#pragma once
// The records and values one visit shares between the door's subsystems.
// One VisitState per visit; the composition root owns it and hands references.

#include <array>
#include <cstdint>
#include <optional>

#include "common/bbs_name.h"
#include "common/counted_string.h"
#include "common/cp437.h"
#include "common/question_record.h"

namespace door {

// The door's vocabulary from common, by its plain names.
using common::CountedString;
using common::QuestionRecord;
using common::Text;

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

// Message colour selector: plain, then the seven colours a message may have.
using ColorCode = uint8_t;
namespace color_code {
inline constexpr ColorCode Plain = 0, Blue = 1, Green = 2, Cyan = 3, Red = 4, Magenta = 5,
                           Yellow = 6, White = 7;
}  // namespace color_code

// What the host's options on the command line ask for (empty or 0: not given).
struct HostOptions {
  Text DropFile;      // --dropfile: a drop file, or a directory to look for one in
  Text QuestionFile;  // --questions: the question file instead of THKESTRV.DAT
  uint16_t Node = 0;  // --node
  // --charset: the caller's terminal, for the machine's line; unset leaves
  // the line's own setting.
  std::optional<common::Charset> Charset;
  common::BbsName BbsName;  // --bbs-name
};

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
  // The board the caller returns to, in every text that names it.
  common::BbsName BbsName{common::DefaultBbsName};
  Text TopTenTitle;
  Text UsageLine;
  Text DropFileName;
  int16_t QuestionCount = 0;
  int16_t RightCount = 0;
  int16_t WrongCount = 0;
  uint8_t TimeoutCount = 0;
  bool QuitRequested = false;
  char LastKey = 0;
  HostOptions Options;
  // This node's number: --node, else the drop file's; 0 when neither names one.
  uint16_t NodeNumber = 0;
};

struct TopTenEntry {
  Text Line;
  uint8_t Percentage = 0;
};
using TopTenTable = std::array<TopTenEntry, 10>;

}  // namespace door
