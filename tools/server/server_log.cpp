/*
 * Writes time-stamped lines to a descriptor that starts as standard error and moves to a file once
 * Open succeeds with a path. Open remembers that path so that Reopen can open the same name again,
 * and both replace the descriptor only after the new one is in hand. Reopen reports its own
 * outcome through Line.
 */
#include "server/server_log.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "common/cp437.h"

namespace server {

namespace {

int OpenForAppend(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0640);
}

std::string TimeStamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char date[32];
  strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  // ISO 8601 writes the zone as +hh:mm.
  const long offset = local.tm_gmtoff / 60;
  // The sign is printed separately, so the division needs a positive value: -210 minutes gives
  // -03:30, not --3:-30.
  const long magnitude = offset < 0 ? -offset : offset;
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%s%c%02ld:%02ld", date, offset < 0 ? '-' : '+',
                magnitude / 60, magnitude % 60);
  return stamp;
}

}  // namespace

ServerLog::~ServerLog() {
  if (fd_ > 2) close(fd_);
}

bool ServerLog::Open(const std::string& path, std::string& error) {
  if (path.empty()) return true;
  int fd = OpenForAppend(path);
  if (fd < 0) {
    error = "cannot open the log " + path + ": " + strerror(errno);
    return false;
  }
  // Descriptors 0 to 2 are the process's standard streams and stay open.
  if (fd_ > 2) close(fd_);
  fd_ = fd;
  path_ = path;
  return true;
}

void ServerLog::Reopen() {
  // An empty path means standard error, which has no name to open again.
  if (path_.empty()) return;
  int fd = OpenForAppend(path_);
  if (fd < 0) {
    Line("cannot reopen the log " + path_ + ": " + strerror(errno) + "; writing on to the old one");
    return;
  }
  close(fd_);
  fd_ = fd;
  Line("log reopened");
}

void ServerLog::Line(std::string_view text) {
  std::string line = TimeStamp();
  line += ' ';
  line += text;
  line += '\n';
  // A log that cannot take the line loses it; the server goes on.
  std::size_t done = 0;
  // A short write resumes at the first unwritten byte.
  while (done < line.size()) {
    ssize_t n = write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string Quoted(std::string_view cp437) {
  std::string out = "\"";
  for (char c : cp437) {
    // Where char is signed, 0x82 would be negative and wrongly count as a control byte below 0x20.
    auto b = static_cast<uint8_t>(c);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      char utf8[4];
      out.append(utf8, common::EncodeUtf8(common::Cp437ToUnicode(b), utf8));
    }
  }
  return out + "\"";
}

}  // namespace server
