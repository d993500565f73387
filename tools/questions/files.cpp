/*
 * Wraps the host layer's whole-file reading and writing with error texts fit for the user, and
 * answers two questions about paths: whether two name the same file, and whether a name is that of
 * a question file.
 */
#include "questions/files.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <string>

#include "host/system_calls.h"
#include "host/whole_file.h"

namespace questions {

bool ReadWholeFile(const std::string& path, std::string& content, std::string& error) {
  host::FileFailure failure;
  if (host::ReadWholeFile(path.c_str(), content, failure)) return true;
  error =
      failure.step == host::FileFailure::Step::Open ? std::strerror(failure.error) : "read error";
  return false;
}

bool WriteWholeFile(const std::string& path, std::string_view content, std::string& error) {
  const std::size_t slash = path.find_last_of('/');
  // Only the last part of the path is used: data/q.dat gives q.dat.tmpXXXXXX.
  const std::string temporary =
      (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmpXXXXXX";
  host::FileFailure failure;
  if (host::WriteWholeFile(path.c_str(), temporary.c_str(), content, true, 0666, failure))
    return true;
  error = failure.error != 0 ? std::strerror(failure.error) : failure.reason;
  // The one failure reported here where path already holds the new content.
  if (failure.step == host::FileFailure::Step::SyncDirectory)
    error = "the new file is in place, but its directory did not reach the disk: " + error;
  return false;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  // Device and inode together identify a file, so differing spellings and hard links match. A path
  // that cannot be looked up matches nothing.
  return host::sys::StatPath(a.c_str(), first, true) == 0 &&
         host::sys::StatPath(b.c_str(), second, true) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

bool IsQuestionFileName(const std::string& path) {
  // Without this check the subtraction below would wrap around for a short name.
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".dat";
}

}  // namespace questions
