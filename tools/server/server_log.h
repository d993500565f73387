#pragma once
// The server's log: one line per event, each written whole with one write
// and a time stamp (ISO 8601 with the zone), to a file opened for appending
// or to standard error. SIGHUP reopens the file, for log rotation.

#include <string>
#include <string_view>

namespace server {

class ServerLog {
 public:
  ServerLog() = default;
  ~ServerLog();
  ServerLog(const ServerLog&) = delete;
  ServerLog& operator=(const ServerLog&) = delete;

  // Empty path: standard error. False with the reason in error.
  bool Open(const std::string& path, std::string& error);
  // Opens the file again under its name; a failure is logged to the old one.
  void Reopen();
  void Line(std::string_view text);

 private:
  std::string path_;
  int fd_ = 2;
};

// A caller's name (code page 437) as the log shows it: UTF-8 in double
// quotes, with quote, backslash and any control byte escaped.
std::string Quoted(std::string_view cp437);

}  // namespace server
