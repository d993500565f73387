/*
 * Reads an HTTP request head from bytes arriving in pieces, and builds response text. Feed passes
 * bytes to http_parser, whose callbacks collect one header at a time in the reader; EndHeader
 * files each finished pair into the request, and the last callback pauses the parser to mark the
 * head's end. The state leaves Reading once and does not return, so one reader serves one request,
 * which is whole only when the state is Done.
 */
#include "wire/http_request.h"

#include <http_parser.h>

#include <algorithm>

#include "common/counted_string.h"

namespace wire {

namespace {

// Sizes are compared first because std::equal gets only b's start and would run past a shorter b.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return common::UpperCase(x) == common::UpperCase(y);
         });
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view HttpRequest::Path() const {
  std::string_view path = target;
  // Without a '?', find gives npos and substr keeps the whole target. The view points into target,
  // so it must not outlive it.
  return path.substr(0, path.find('?'));
}

bool HttpRequest::HasToken(std::string_view header, std::string_view token) {
  while (!header.empty()) {
    std::size_t comma = header.find(',');
    // For "keep-alive, Upgrade" and token "upgrade", the second pass trims " Upgrade" and matches
    // whole elements, not substrings.
    if (SameName(Trimmed(header.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

// The library's parser and its callbacks, which land in the reader.
struct HttpRequestReader::Parser {
  http_parser parser{};
  http_parser_settings settings{};

  static HttpRequestReader& Reader(http_parser* p) {
    return *static_cast<HttpRequestReader*>(p->data);
  }
  static int Url(http_parser* p, const char* at, std::size_t n) {
    // Appended, since a URL split between two Feed calls arrives in pieces.
    Reader(p).request_.target.append(at, n);
    return 0;
  }
  static int Field(http_parser* p, const char* at, std::size_t n) {
    HttpRequestReader& r = Reader(p);
    // A name following a value is the only sign that the previous header is finished.
    if (r.inValue_) r.EndHeader();
    r.field_.append(at, n);
    return 0;
  }
  static int Value(http_parser* p, const char* at, std::size_t n) {
    HttpRequestReader& r = Reader(p);
    r.inValue_ = true;
    r.value_.append(at, n);
    return 0;
  }
  // The head is all the server reads: a body, or what follows an upgrade,
  // is left where it is.
  static int HeadersComplete(http_parser* p) {
    HttpRequestReader& r = Reader(p);
    // No further name follows the last header, so it is filed here.
    if (r.inValue_) r.EndHeader();
    r.request_.method = http_method_str(static_cast<http_method>(p->method));
    r.request_.major = p->http_major;
    r.request_.minor = p->http_minor;
    // The pause makes http_parser_execute return at once; Feed reads HPE_PAUSED as the end of the
    // head.
    http_parser_pause(p, 1);
    return 0;
  }
};

HttpRequestReader::HttpRequestReader() : parser_(std::make_unique<Parser>()) {
  http_parser_init(&parser_->parser, HTTP_REQUEST);
  parser_->parser.data = this;
  http_parser_settings_init(&parser_->settings);
  parser_->settings.on_url = &Parser::Url;
  parser_->settings.on_header_field = &Parser::Field;
  parser_->settings.on_header_value = &Parser::Value;
  parser_->settings.on_headers_complete = &Parser::HeadersComplete;
}

HttpRequestReader::~HttpRequestReader() = default;

void HttpRequestReader::EndHeader() {
  struct Kept {
    std::string_view name;
    std::string HttpRequest::*member;
  };
  static constexpr Kept kept[] = {
      {"Host", &HttpRequest::host},
      {"Origin", &HttpRequest::origin},
      {"Upgrade", &HttpRequest::upgrade},
      {"Connection", &HttpRequest::connection},
      {"Sec-WebSocket-Key", &HttpRequest::key},
      {"Sec-WebSocket-Version", &HttpRequest::version},
      {"Accept-Encoding", &HttpRequest::acceptEncoding},
  };
  for (const Kept& k : kept) {
    if (!SameName(field_, k.name)) continue;
    std::string& to = request_.*k.member;
    // Two Connection lines, "keep-alive" and "Upgrade", become "keep-alive, Upgrade", which
    // HasToken can split again.
    if (!to.empty()) to += ", ";
    to += Trimmed(value_);
  }
  // The callbacks append, so leftovers would run into the next header.
  field_.clear();
  value_.clear();
  inValue_ = false;
}

std::size_t HttpRequestReader::Feed(const uint8_t* in, std::size_t count) {
  // An empty call would tell the parser the stream has ended.
  if (state_ != State::Reading || count == 0) return 0;
  // Never more than the limit reaches the parser.
  const std::size_t room = MaxHead - read_;
  // With 8000 bytes read and 500 arriving, 192 are given. While Reading, read_ is below MaxHead,
  // so room is at least 1.
  const std::size_t given = std::min(count, room);
  std::size_t used = http_parser_execute(&parser_->parser, &parser_->settings,
                                         reinterpret_cast<const char*>(in), given);
  const http_errno error = HTTP_PARSER_ERRNO(&parser_->parser);
  // Paused at the end of the head, the parser stands on its last LF.
  if (error == HPE_PAUSED && used < given && in[used] == '\n') ++used;
  read_ += used;
  // The pause is tested first because it is also an error code, and before the limit so that a
  // head of exactly MaxHead bytes still counts as Done.
  if (error == HPE_PAUSED) {
    state_ = State::Done;
  } else if (error != HPE_OK) {
    state_ = State::Bad;
  } else if (read_ >= MaxHead) {
    state_ = State::TooLarge;
  }
  return used;
}

const char* StatusText(int status) {
  switch (status) {
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 426:
      return "Upgrade Required";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

std::string HttpResponse(int status, std::string_view headers, std::string_view body, bool head) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\n";
  out += headers;
  if (status != 101) {
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n";
  }
  out += "\r\n";
  // Content-Length above still counts the omitted body, as a HEAD answer should.
  if (!head) out += body;
  return out;
}

}  // namespace wire
