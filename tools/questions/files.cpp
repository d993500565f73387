#include "questions/files.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "host/whole_file.h"

namespace questions {

bool ReadWholeFile(const std::string& path, std::string& content, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "read error";
    return false;
  }
  return true;
}

bool WriteWholeFile(const std::string& path, std::string_view content, std::string& error) {
  const std::size_t slash = path.find_last_of('/');
  const std::string temporary =
      (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmpXXXXXX";
  host::FileFailure failure;
  if (host::WriteWholeFile(path.c_str(), temporary.c_str(), content, true, 0666, failure))
    return true;
  error = failure.error != 0 ? std::strerror(failure.error) : failure.reason;
  if (failure.step == host::FileFailure::Step::SyncDirectory)
    error = "the new file is in place, but its directory did not reach the disk: " + error;
  return false;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

bool IsQuestionFileName(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".dat";
}

}  // namespace questions
