#pragma once
// The server's half of the WebSocket opening handshake (RFC 6455, 4.2):
// whether a request for the caller's line may be upgraded, and the answer.
// A browser page of another site must not reach the line, so a request
// that names an Origin is taken only from the page's own origin (the
// request's own Host, over http or https, as behind a reverse proxy) or
// from one the sysop allowed.

#include <string>
#include <string_view>
#include <vector>

#include "wire/http_request.h"

namespace wire {

struct UpgradeAnswer {
  int status = 0;        // 101 when upgraded
  std::string why;       // for the log, when refused
  std::string response;  // the whole HTTP response to send
};

UpgradeAnswer AnswerUpgrade(const HttpRequest& request, const std::vector<std::string>& origins);

// Sec-WebSocket-Accept for a client's key: base64 of the SHA-1 of the key
// and the protocol's GUID.
std::string AcceptKey(std::string_view key);

// Whether an Origin header names the page's own origin for Host, or one of
// origins (each as scheme://host[:port], matched in any letter case).
bool OriginAllowed(std::string_view origin, std::string_view host,
                   const std::vector<std::string>& origins);

}  // namespace wire
