/*
 * Decides whether an HTTP request may switch to WebSocket, and builds the full response either
 * way. AnswerUpgrade tests one condition after another and returns at the first that fails,
 * through Refuse, with a status, a reason for the log and an error response. When none fails, it
 * derives the accept value from the client's key and returns status 101 with an empty reason.
 * Nothing is kept between calls.
 */
#include "wire/websocket_handshake.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>

namespace wire {

namespace {

constexpr std::string_view Guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return out;
}

// A key is 16 bytes in base64: 22 characters and "==".
bool KeyWellFormed(std::string_view key) {
  // The length test runs first: substr(22) throws on a text shorter than 22, and EVP_DecodeBlock
  // reads exactly 24 characters.
  if (key.size() != 24 || key.substr(22) != "==") return false;
  uint8_t decoded[18];
  // EVP_DecodeBlock counts the padding as zero bytes, so 16 bytes and "==" give 18, not 16.
  return EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(key.data()), 24) == 18;
}

UpgradeAnswer Refuse(int status, std::string why, std::string_view headers = {}) {
  return {status, std::move(why),
          HttpResponse(status, headers, std::string(StatusText(status)) + "\n")};
}

}  // namespace

std::string AcceptKey(std::string_view key) {
  // The key goes in as its base64 text, not as the 16 bytes it stands for.
  const std::string joined = std::string(key) + std::string(Guid);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  // A 20-byte digest gives 4 * (22 / 3) = 28 characters; one more holds the NUL that
  // EVP_EncodeBlock adds but does not count.
  unsigned char text[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(text, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n));
}

bool OriginAllowed(std::string_view origin, std::string_view host,
                   const std::vector<std::string>& origins) {
  const std::string o = Lower(origin);
  if (!host.empty()) {
    const std::string h = Lower(host);
    if (o == "http://" + h || o == "https://" + h) return true;
  }
  return std::any_of(origins.begin(), origins.end(),
                     [&](const std::string& allowed) { return Lower(allowed) == o; });
}

UpgradeAnswer AnswerUpgrade(const HttpRequest& request, const std::vector<std::string>& origins) {
  if (request.method != "GET" || request.major != 1 || request.minor < 1)
    return Refuse(400, "not an HTTP/1.1 GET");
  if (!HttpRequest::HasToken(request.upgrade, "websocket") ||
      !HttpRequest::HasToken(request.connection, "upgrade"))
    return Refuse(426, "not a WebSocket upgrade", "Upgrade: websocket\r\n");
  if (request.version != "13")
    return Refuse(426, "WebSocket version \"" + request.version + "\", not 13",
                  "Sec-WebSocket-Version: 13\r\n");
  if (request.key.empty()) return Refuse(400, "no Sec-WebSocket-Key");
  if (!KeyWellFormed(request.key)) return Refuse(400, "a Sec-WebSocket-Key that is not 16 bytes");
  if (request.host.empty()) return Refuse(400, "no Host");
  // A client outside a browser names no origin, and could name any.
  if (!request.origin.empty() && !OriginAllowed(request.origin, request.host, origins))
    return Refuse(403, "a page of another origin");
  UpgradeAnswer answer;
  answer.status = 101;
  answer.response =
      HttpResponse(101,
                   "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                       AcceptKey(request.key) + "\r\n",
                   {});
  return answer;
}

}  // namespace wire
