#include "server/drop_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <array>

#include "common/door32_layout.h"
#include "common/version.h"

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

bool WriteDropFile(int dirFd, const std::string& text, std::string& error) {
  // A file left by a server that died mid-write is ours to replace.
  unlinkat(dirFd, TemporaryName, 0);
  int fd = openat(dirFd, TemporaryName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = std::string("cannot create ") + TemporaryName + ": " + strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error =
          std::string("cannot write ") + TemporaryName + ": " + strerror(n < 0 ? errno : ENOSPC);
      close(fd);
      unlinkat(dirFd, TemporaryName, 0);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) {
    error = std::string("cannot write ") + TemporaryName + ": " + strerror(errno);
    unlinkat(dirFd, TemporaryName, 0);
    return false;
  }
  if (renameat(dirFd, TemporaryName, dirFd, DropFileName) != 0) {
    error = std::string("cannot rename ") + TemporaryName + " to " + DropFileName + ": " +
            strerror(errno);
    unlinkat(dirFd, TemporaryName, 0);
    return false;
  }
  return true;
}

}  // namespace server
