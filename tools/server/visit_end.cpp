/*
 * Searches a log backwards, newest line first, for how one door process ended. The file reader
 * takes at most the last 64 KiB and passes that text to the search, which touches no file; a
 * failed open gives an empty result.
 */
#include "server/visit_end.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace server {

namespace {

// More than the lines of many doors that end at once.
constexpr off_t TailBytes = 64 * 1024;

// The value of " name=value" in a line; values with spaces are quoted.
std::string_view Field(std::string_view line, std::string_view name) {
  // The leading space stops a match inside a longer name: "ended" is not found in "suspended=x".
  const std::string key = " " + std::string(name) + "=";
  const std::size_t at = line.find(key);
  if (at == std::string_view::npos) return {};
  std::string_view value = line.substr(at + key.size());
  return value.substr(0, value.find(' '));
}

}  // namespace

std::string VisitEndInLog(std::string_view log, pid_t pid) {
  const std::string tag = " thkestrv[" + std::to_string(pid) + "] ";
  std::size_t end = log.size();
  while (end > 0) {
    // For "a\nb\n" the lines seen are "", "b", "a": the final newline yields an empty one, which
    // is skipped.
    const std::size_t start = log.rfind('\n', end - 1);
    const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view line = log.substr(from, end - from);
    end = start == std::string_view::npos ? 0 : start;
    if (line.find(tag) == std::string_view::npos || line.find(" end ") == std::string_view::npos)
      continue;
    const std::string_view ended = Field(line, "ended");
    if (ended.empty()) continue;
    std::string how(ended);
    if (const std::string_view signal = Field(line, "signal"); !signal.empty())
      how += " " + std::string(signal);
    return how;
  }
  return {};
}

std::string VisitEndInLogFile(const std::string& path, pid_t pid) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the S_ISREG test then
  // passes it over.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st {};
  std::string tail;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // A file of 100000 bytes is read from offset 34464.
    const off_t from = st.st_size > TailBytes ? st.st_size - TailBytes : 0;
    tail.resize(static_cast<std::size_t>(st.st_size - from));
    std::size_t got = 0;
    while (got < tail.size()) {
      const ssize_t n =
          pread(fd, tail.data() + got, tail.size() - got, from + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // Drops the unfilled zero bytes if reading stopped early.
    tail.resize(got);
  }
  close(fd);
  return VisitEndInLog(tail, pid);
}

}  // namespace server
