#pragma once
// The browser page's files, built from tools/server/web and embedded in the
// server when it is built: the fixed list that is all it serves, so no part
// of a request's path ever reaches the file system.

#include <cstddef>
#include <string_view>

namespace server {

struct PageFile {
  std::string_view path;     // "/"
  std::string_view type;     // Content-Type
  std::string_view body;     // as it is
  std::string_view gzipped;  // the same, gzip-compressed
};

// The caller's line: a WebSocket on the page's own address.
inline constexpr std::string_view LinePath = "/line";

// The file served at path, or null.
const PageFile* FindPageFile(std::string_view path);

}  // namespace server
