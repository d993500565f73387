/*
 * Builds the drop file's text and puts it in the node directory. WriteDropFile fills a temporary
 * file there, closes it and only then renames it over the real name; a failure after the file is
 * created removes the temporary one and leaves any earlier drop file as it was.
 */
#include "server/drop_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "common/version.h"

namespace server {

namespace {

constexpr int TelnetCommType = 2;
// Sockets have no line rate; the door takes this one for pacing and shows it.
constexpr int SocketRate = 115200;
constexpr int AnsiEmulation = 1;
constexpr const char* TemporaryName = "door32.sys.new";

}  // namespace

std::string Door32Text(const DropFileFields& f) {
  // The lines carry no labels, so their order is the format.
  const std::string lines[] = {
      std::to_string(TelnetCommType),
      std::to_string(f.socketFd),
      std::to_string(SocketRate),
      std::string("thkestrv-server ") + common::ProjectVersion,
      "1",  // user record: the server keeps no user file
      f.name,
      f.name,
      std::to_string(f.securityLevel),
      std::to_string(f.minutes),
      std::to_string(AnsiEmulation),
      std::to_string(f.node),
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

bool WriteDropFile(int dirFd, const std::string& text, std::string& error) {
  // A file left by a server that died mid-write is ours to replace.
  unlinkat(dirFd, TemporaryName, 0);
  // O_EXCL insists on a new file, so a name that reappears after the unlink is an error, not
  // something to write into.
  int fd = openat(dirFd, TemporaryName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = std::string("cannot create ") + TemporaryName + ": " + strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno; it is reported as ENOSPC, which also keeps the loop
    // from spinning.
    if (n <= 0) {
      error =
          std::string("cannot write ") + TemporaryName + ": " + strerror(n < 0 ? errno : ENOSPC);
      close(fd);
      unlinkat(dirFd, TemporaryName, 0);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // Some write errors show up only at close, so it is checked before the rename makes the file
  // visible.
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
