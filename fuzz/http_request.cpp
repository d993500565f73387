// The HTTP request reader and the upgrade's answer on what a client might
// send. Whatever arrives: the head read, where it ends and what it holds do
// not depend on how the bytes were cut into reads; never more than the
// limit is read; a head read whole is answered with a status the server
// sends, a 101 only with the key's accept value.

#include "wire/http_request.h"

#include <string>
#include <vector>

#include "fuzz_rig.h"
#include "wire/websocket_handshake.h"

namespace {

using State = wire::HttpRequestReader::State;

struct Read {
  State state;
  std::size_t used = 0;
};

Read Feed(wire::HttpRequestReader& reader, const uint8_t* bytes, std::size_t size,
          std::size_t chunk) {
  Read r{State::Reading};
  for (std::size_t i = 0; i < size && reader.Status() == State::Reading; i += chunk) {
    const std::size_t n = std::min(chunk, size - i);
    const std::size_t used = reader.Feed(bytes + i, n);
    FUZZ_CHECK(used <= n);
    r.used += used;
  }
  r.state = reader.Status();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The first byte: the read size (plus one); then what arrives.
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0];
  wire::HttpRequestReader whole, cut;
  const Read a = Feed(whole, data + 1, size - 1, std::max<std::size_t>(size - 1, 1));
  const Read b = Feed(cut, data + 1, size - 1, chunk);
  FUZZ_CHECK(a.state == b.state);
  FUZZ_CHECK(a.used <= wire::HttpRequestReader::MaxHead);
  if (a.state != State::Done) return 0;
  FUZZ_CHECK(a.used == b.used);
  const wire::HttpRequest& r = whole.Request();
  const wire::HttpRequest& s = cut.Request();
  FUZZ_CHECK(r.method == s.method && r.target == s.target && r.host == s.host &&
             r.origin == s.origin && r.key == s.key && r.version == s.version);
  const wire::UpgradeAnswer answer = wire::AnswerUpgrade(r, {"https://allowed.example"});
  for (int status : {101, 400, 403, 426}) {
    if (answer.status != status) continue;
    FUZZ_CHECK(answer.response.starts_with("HTTP/1.1 " + std::to_string(status) + " "));
    if (status == 101) {
      FUZZ_CHECK(answer.response.find("Sec-WebSocket-Accept: " + wire::AcceptKey(r.key) + "\r\n") !=
                 std::string::npos);
    }
    return 0;
  }
  FUZZ_CHECK(false);  // a status the server does not send
  return 0;
}
