// Finding and reading the host's drop file. Every one of THDOORS.DAT's 20
// lines is read, ignored ones too, so that each value keeps its position.

#include "caller/drop_file.h"

#include <string>
#include <string_view>

#include "caller/drop_fields.h"
#include "common/number.h"
#include "common/text_colors.h"
#include "files/share_device.h"
#include "files/text_file.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_errors.h"
#include "pc/host/host_calls.h"
#include "pc/screen/crt.h"
#include "serial/com_driver.h"

namespace door {

namespace {

constexpr int MissingDropFileCode = 1;
constexpr int RefusedPortCode = 1;
constexpr int RefusedDropFileCode = 1;
using common::color::LightGrey;
// More than any drop file holds: a huge or endless file is not read to its end.
constexpr std::size_t MostHostBytes = 64 * 1024;

template <std::size_t N>
CountedString<N> ReadText(TextFile& file) {
  CountedString<N> line;
  file.ReadLn(line);
  return line;
}

int32_t NumberIn(const Text& line) { return common::NumberOrZero(common::TrimSpaces(line).View()); }

int32_t ReadNumber(TextFile& file) { return NumberIn(ReadText<255>(file)); }

// Case matters: only the four capitals count.
template <std::size_t N>
bool ReadContainsTrue(TextFile& file) {
  return ReadText<N>(file).View().find("TRUE") != std::string_view::npos;
}

bool EndsInSeparator(std::string_view path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\' || path.back() == ':');
}

std::string Joined(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && !EndsInSeparator(path)) path += '/';
  path += name;
  return path;
}

}  // namespace

DropFile::DropFile(VisitState& visit, pc::Dos& dos, pc::Crt& crt, pc::HostCalls& host,
                   ComDriver& com, TextFile& file)
    : visit_(visit), dos_(dos), crt_(crt), host_(host), com_(com), file_(file) {}

// A directory or hidden file of one of the names counts as found. Without
// --dropfile the search is the current directory's, and finding nothing
// leaves THDOORS.DAT, as it always did.
void DropFile::FindDropFile() {
  const Text& given = visit_.Options.DropFile;
  if (given.Empty()) {
    if (!FindIn("")) UseName("", DropFileWhenNone);
    return;
  }
  if (DropFormatOfName(given.View(), format_, nameNode_)) {
    UseName("", given.View());
  } else if (dos_.Exists(Joined(given.View(), ""))) {
    if (!FindIn(given.View())) UseName(given.View(), DropFileWhenNone);
  } else {
    Refuse("--dropfile " + std::string(given.View()) +
           ": not a directory, nor a drop file the door reads (" + DropNameList() + ")");
  }
}

// A node of 2 to 9 reads its own DORINFOn.DEF, never another node's.
bool DropFile::FindIn(std::string_view directory) {
  for (const DropFormatRow& row : DropFormats) {
    for (std::string_view tableName : row.names) {
      if (tableName.empty()) continue;
      const std::string name = DropNameOnNode(tableName, visit_.Options.Node);
      if (!dos_.Exists(Joined(directory, name))) continue;
      UseName(directory, name);
      return true;
    }
  }
  return false;
}

// The name must fit what the file device can hold, or the open would fail
// as if the file were missing.
void DropFile::UseName(std::string_view directory, std::string_view name) {
  std::string path = Joined(directory, name);
  if (path.size() > ShareDevice::MaxPath) {
    Refuse("the drop file's path " + path + " is longer than the " +
           std::to_string(ShareDevice::MaxPath) + " characters a file name can hold");
  }
  visit_.DropFileName.Assign(path);
  if (!DropFormatOfName(name, format_, nameNode_)) format_ = DropFormat::Thdoors;
}

void DropFile::ReadDropFile() {
  const uint16_t openError = file_.Reset();
  if (openError == 0) {
    visit_.LocalMode = false;  // a present drop file overrides /L and LOCAL
    if (DropFormatRowOf(format_).read == nullptr) {
      ReadLines();
    } else {
      ReadHostLines();
    }
    file_.Close();
  } else {
    // The four lines say no drop file was found; one that is there and
    // cannot be opened is told as what it is.
    const bool there =
        openError != pc::DosError::FileNotFound && openError != pc::DosError::PathNotFound;
    if (!visit_.LocalMode && !there) ReportMissingDropFile(openError);
    if (there)
      host_.Trouble(pc::FileTrouble::DropFileMissing, visit_.DropFileName.View(), openError);
    if (!visit_.LocalMode) {
      host_.VisitEnding(pc::VisitEnd::NoDropFile);
      dos_.Halt(MissingDropFileCode);
    }
    // /L plays on locally.
    ApplyLocalDefaults();
  }
  visit_.ModemActive = !visit_.LocalMode;
  if (visit_.ModemActive) StartSerialLine();
}

void DropFile::ReadLines() {
  CallerInfo& caller = visit_.Caller;
  const bool empty = file_.Eof();
  const Text first = ReadText<255>(file_);
  caller.FirstLineNumber = common::Low16(NumberIn(first));  // 1
  caller.UserName = ReadText<255>(file_);                   // 2, not trimmed
  ReadText<14>(file_);                                      // 3
  ReadText<30>(file_);                                      // 4
  const bool endsBeforeRate = file_.Eof();
  const Text rate = ReadText<255>(file_);  // 5
  caller.BaudRate = NumberIn(rate);
  if (caller.BaudRate == 0) {
    visit_.LocalMode = true;
    // The part of the file that makes the visit local is told, unless it
    // says 0 as a local visit's file does.
    Text why;
    const Text trimmed = common::TrimSpaces(rate.View());
    if (empty) {
      why.Assign("is empty");
    } else if (first.View().find('\n') != std::string_view::npos) {
      why.Assign("ends its lines with LF alone, where it needs CR LF");
    } else if (endsBeforeRate) {
      why.Assign("ends before line 5 (the line rate)");
    } else if (trimmed.Empty()) {
      why.Assign("line 5: no line rate");
    } else if (!common::ParseNumber(trimmed.View()).Ok()) {
      why.Assign("line 5: line rate ");
      why.Append(Quoted(trimmed.View()).View());
      why.Append(" is not a number");
    }
    if (!why.Empty()) {
      std::string line(visit_.DropFileName.View());
      line += " ";
      line += why.View();
      line += "; the visit is local";
      host_.ReportToSysop(line);
    }
  }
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

// A file the door cannot use stops the visit before anything is sent,
// whatever /L says: it is there, and it is wrong.
void DropFile::ReadHostLines() {
  hostLines_ = DropLines{};
  uint8_t buffer[TextFile::BufferCapacity];
  std::size_t total = 0;
  while (!hostLines_.Ended() && hostLines_.Count() < DropLines::MaxLines && total < MostHostBytes) {
    std::size_t n = 0;
    while (n < sizeof buffer && file_.ReadByte(buffer[n])) ++n;
    if (n == 0) break;
    hostLines_.Feed(buffer, n);
    total += n;
  }
  std::string prefix = std::string(visit_.DropFileName.View()) + " ";
  // A file the limit cut short would read as a short one: it is told as
  // what it is.
  uint8_t more = 0;
  if (total >= MostHostBytes && !hostLines_.Ended() && file_.ReadByte(more)) {
    Refuse(prefix + "is larger than the " + std::to_string(MostHostBytes / 1024) +
           " KiB a drop file may hold, so it is none");
  }
  hostLines_.Finish();
  const HostDrop drop = ReadHostDrop(format_, hostLines_, nameNode_);
  if (drop.Refused()) {
    for (std::size_t i = 0; i + 1 < drop.refusalCount; ++i)
      host_.ReportToSysop(prefix + std::string(drop.refusals[i].View()));
    Refuse(prefix + std::string(drop.refusals[drop.refusalCount - 1].View()));
  }
  for (std::size_t i = 0; i < drop.noteCount; ++i)
    host_.ReportToSysop(prefix + std::string(drop.notes[i].View()));
  visit_.Caller = drop.caller;
  visit_.AnsiEnabled = drop.ansi;
  if (drop.local) visit_.LocalMode = true;
  if (visit_.Options.Node == 0) visit_.NodeNumber = drop.node;
  socketHandle_ = drop.socketHandle;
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
// whatever the table holds there. A socket the drop file hands over, and a
// default device that was never opened, are settled with the machine
// before the serial start-up opens the port.
void DropFile::StartSerialLine() {
  const uint8_t port = visit_.Caller.ComPort;
  if (!ComDriver::ComPortStandard(port)) RefusePort("is not one of COM1 to COM4.");
  std::string why;
  if (socketHandle_ >= 0 && !host_.HandOverSocket(port, socketHandle_, why)) {
    visit_.ModemActive = false;
    Refuse(std::string(visit_.DropFileName.View()) + " line 2: " + why);
  }
  if (!host_.PreparePortLine(port, why)) {
    visit_.ModemActive = false;
    Refuse(why);
  }
  if (!com_.DoorSerialStartup(port, LineRate())) {
    visit_.ModemActive = false;  // nothing was opened, nothing to close
    host_.VisitEnding(pc::VisitEnd::PortRefused);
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
  host_.VisitEnding(pc::VisitEnd::PortRefused);
  dos_.Halt(RefusedPortCode);
}

void DropFile::Refuse(std::string_view why) {
  host_.ReportToSysop(why);
  host_.VisitEnding(pc::VisitEnd::PortRefused);
  dos_.Halt(RefusedDropFileCode);
}

// Straight to the local screen: nothing has been opened towards the modem.
void DropFile::ReportMissingDropFile(uint16_t openError) {
  crt_.TextColor(LightGrey);
  crt_.WriteLn(std::string(DropFileWhenNone) + " not found!");
  crt_.WriteLn("Halting!!!");
  crt_.WriteLn("Local Usage:");
  crt_.WriteLn(visit_.UsageLine.View());
  host_.Trouble(pc::FileTrouble::DropFileMissing, visit_.DropFileName.View(), openError);
  host_.VisitEnding(pc::VisitEnd::NoDropFile);
  dos_.Halt(MissingDropFileCode);
}

uint16_t DropFile::LineRate() const {
  return visit_.Caller.OpenAtBaudRate ? common::LowU16(visit_.Caller.BaudRate)
                                      : common::LowU16(visit_.Caller.PortRate);
}

}  // namespace door
