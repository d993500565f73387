// Finding and reading the host's drop file. Every one of its 20 lines is
// read, ignored ones too, so that each value keeps its position.

#include "caller/drop_file.h"

#include <array>
#include <string_view>

#include "common/number.h"
#include "files/text_file.h"
#include "pc/dos/dos.h"
#include "pc/screen/crt.h"
#include "serial/com_driver.h"

namespace door {

namespace {

constexpr std::array<std::string_view, 4> DropFileNames{"THDOORS.DAT", "THMAIN.DAT", "THMESS.DAT",
                                                        "THFILE.DAT"};
constexpr int MissingDropFileCode = 1;
constexpr int RefusedPortCode = 1;
constexpr uint8_t LightGrey = 7;

template <std::size_t N>
CountedString<N> ReadText(TextFile& file) {
  CountedString<N> line;
  file.ReadLn(line);
  return line;
}

int32_t ReadNumber(TextFile& file) {
  return common::NumberOrZero(common::TrimSpaces(ReadText<255>(file)).View());
}

// Case matters: only the four capitals count.
template <std::size_t N>
bool ReadContainsTrue(TextFile& file) {
  return ReadText<N>(file).View().find("TRUE") != std::string_view::npos;
}

}  // namespace

DropFile::DropFile(VisitState& visit, pc::Dos& dos, pc::Crt& crt, ComDriver& com, TextFile& file)
    : visit_(visit), dos_(dos), crt_(crt), com_(com), file_(file) {}

// A directory or hidden file of one of the names counts as found.
void DropFile::FindDropFile() {
  for (std::string_view name : DropFileNames) {
    if (dos_.Exists(name)) {
      visit_.DropFileName.Assign(name);
      return;
    }
  }
  visit_.DropFileName.Assign(DropFileNames[0]);
}

void DropFile::ReadDropFile() {
  if (file_.Reset() == 0) {
    visit_.LocalMode = false;  // a present drop file overrides /L and LOCAL
    ReadLines();
    file_.Close();
  } else {
    if (!visit_.LocalMode) ReportMissingDropFile();
    ApplyLocalDefaults();
  }
  visit_.ModemActive = !visit_.LocalMode;
  if (visit_.ModemActive) StartSerialLine();
}

void DropFile::ReadLines() {
  CallerInfo& caller = visit_.Caller;
  caller.FirstLineNumber = common::Low16(ReadNumber(file_));  // 1
  caller.UserName = ReadText<255>(file_);                     // 2, not trimmed
  ReadText<14>(file_);                                        // 3
  ReadText<30>(file_);                                        // 4
  caller.BaudRate = ReadNumber(file_);                        // 5
  if (caller.BaudRate == 0) visit_.LocalMode = true;
  caller.ComPort = common::Low8(ReadNumber(file_));         // 6
  ReadNumber(file_);                                        // 7
  ReadNumber(file_);                                        // 8
  ReadText<255>(file_);                                     // 9
  visit_.AnsiEnabled = ReadContainsTrue<5>(file_);          // 10
  caller.SecurityLevel = common::Low16(ReadNumber(file_));  // 11
  ReadNumber(file_);                                        // 12
  ReadNumber(file_);                                        // 13
  caller.TimeLimit = common::Low16(ReadNumber(file_));      // 14
  ReadNumber(file_);                                        // 15
  ReadNumber(file_);                                        // 16
  ReadText<5>(file_);                                       // 17
  ReadText<5>(file_);                                       // 18
  caller.OpenAtBaudRate = ReadContainsTrue<5>(file_);       // 19
  caller.PortRate = ReadNumber(file_);                      // 20
}

// FirstLineNumber keeps its start value 0, so the status line is drawn.
void DropFile::ApplyLocalDefaults() {
  visit_.Caller.UserName.Assign("Local Usage");
  visit_.Caller.SecurityLevel = 10;
  visit_.LocalMode = true;
  visit_.Caller.TimeLimit = 20;
}

// The port is checked before anything touches the hardware: a drop file
// naming a port outside COM1..COM4 would otherwise have the driver poke at
// whatever the table holds there.
void DropFile::StartSerialLine() {
  const uint8_t port = visit_.Caller.ComPort;
  if (!ComDriver::ComPortStandard(port)) RefusePort("is not one of COM1 to COM4.");
  if (!com_.DoorSerialStartup(port, LineRate())) {
    visit_.ModemActive = false;  // nothing was opened, nothing to close
    dos_.Halt(RefusedPortCode);
  }
}

void DropFile::RefusePort(std::string_view why) {
  visit_.ModemActive = false;
  crt_.TextColor(LightGrey);
  crt_.Write("Serial port ");
  crt_.Write(static_cast<int32_t>(visit_.Caller.ComPort));
  crt_.Write(" named in ");
  crt_.Write(visit_.DropFileName.View());
  crt_.Write(" ");
  crt_.WriteLn(why);
  dos_.Halt(RefusedPortCode);
}

// Straight to the local screen: nothing has been opened towards the modem.
void DropFile::ReportMissingDropFile() {
  crt_.TextColor(LightGrey);
  crt_.WriteLn("THDOORS.DAT not found!");
  crt_.WriteLn("Halting!!!");
  crt_.WriteLn("Local Usage:");
  crt_.WriteLn(visit_.UsageLine.View());
  dos_.Halt(MissingDropFileCode);
}

uint16_t DropFile::LineRate() const {
  return visit_.Caller.OpenAtBaudRate ? common::LowU16(visit_.Caller.BaudRate)
                                      : common::LowU16(visit_.Caller.PortRate);
}

}  // namespace door
