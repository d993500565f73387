#pragma once
// An HTTP/1.x request head as a browser sends it for a page or for the
// WebSocket upgrade, read with libhttp-parser: the request line and the
// few headers the server looks at. Pure: the bytes come in as they arrive;
// the time limit is the caller's. A head larger than MaxHead is refused
// before it is read any further, so a client cannot make the reader hold
// more than that.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace wire {

struct HttpRequest {
  std::string method;  // "GET"
  std::string target;  // as sent: "/", "/line?x=1"
  int major = 0, minor = 0;
  // The headers used, each as sent (several of a name joined by ", ").
  std::string host, origin, upgrade, connection, key, version, acceptEncoding;

  // The target's path, without its query.
  std::string_view Path() const;
  // Whether a comma-separated header holds token, in any letter case.
  static bool HasToken(std::string_view header, std::string_view token);
};

class HttpRequestReader {
 public:
  static constexpr std::size_t MaxHead = 8 * 1024;
  enum class State : uint8_t { Reading, Done, Bad, TooLarge };

  HttpRequestReader();
  ~HttpRequestReader();
  HttpRequestReader(const HttpRequestReader&) = delete;
  HttpRequestReader& operator=(const HttpRequestReader&) = delete;

  // Takes arriving bytes; returns how many of them belong to the head.
  // Once Done the rest is the client's next words (after an upgrade, its
  // first frames): they are left to the caller.
  std::size_t Feed(const uint8_t* in, std::size_t count);
  State Status() const { return state_; }
  const HttpRequest& Request() const { return request_; }

 private:
  struct Parser;
  friend struct Parser;
  std::unique_ptr<Parser> parser_;
  State state_ = State::Reading;
  std::size_t read_ = 0;
  HttpRequest request_;
  std::string field_, value_;
  bool inValue_ = false;

  void EndHeader();
};

// A whole response: the status line, the given header lines (each ended by
// CR LF), the length, "Connection: close" unless it is an upgrade, and the
// body unless head is set (a HEAD request).
std::string HttpResponse(int status, std::string_view headers, std::string_view body,
                         bool head = false);
// "Not Found" for 404, and so on.
const char* StatusText(int status);

}  // namespace wire
