#include "server/drop_file.h"

#include <string.h>

#include <array>

#include "common/door32_layout.h"
#include "common/version.h"
#include "host/whole_file.h"

namespace server {

namespace {

// Sockets have no line rate; the door takes this one for pacing and shows it.
constexpr int SocketRate = 115200;
// The server keeps no user file: every caller is its first user.
constexpr int UserNumber = 1;
constexpr const char* TemporaryName = "door32.sys.new";

}  // namespace

std::string Door32Text(const DropFileFields& f) {
  namespace door32 = common::door32;
  std::array<std::string, door32::Lines + 1> lines;  // lines[0] stays unused
  lines[door32::CommType] = std::to_string(door32::CommTelnet);
  lines[door32::CommHandle] = std::to_string(f.socketFd);
  lines[door32::BaudRate] = std::to_string(SocketRate);
  lines[door32::BbsId] = std::string("thkestrv-server ") + common::ProjectVersion;
  lines[door32::UserNumber] = std::to_string(UserNumber);
  lines[door32::RealName] = f.name;
  lines[door32::Alias] = f.name;
  lines[door32::SecurityLevel] = std::to_string(f.securityLevel);
  lines[door32::MinutesLeft] = std::to_string(f.minutes);
  lines[door32::Emulation] = std::to_string(door32::EmulationAnsi);
  lines[door32::Node] = std::to_string(f.node);
  std::string text;
  for (std::size_t line = 1; line <= door32::Lines; ++line) {
    text += lines[line];
    text += "\r\n";
  }
  return text;
}

// No sync: a drop file outlives its visit only by accident, and the loop
// must not wait on the disk.
bool WriteDropFile(int dirFd, const std::string& text, std::string& error) {
  host::FileFailure failure;
  if (host::WriteWholeFile(dirFd, DropFileName, TemporaryName, text, false, 0600, failure))
    return true;
  const std::string why = failure.error != 0 ? strerror(failure.error) : failure.reason;
  switch (failure.step) {
    case host::FileFailure::Step::Create:
      error = std::string("cannot create ") + TemporaryName + ": " + why;
      break;
    case host::FileFailure::Step::Write:
      error = std::string("cannot write ") + TemporaryName + ": " + why;
      break;
    default:
      error = std::string("cannot rename ") + TemporaryName + " to " + DropFileName + ": " + why;
      break;
  }
  return false;
}

}  // namespace server
