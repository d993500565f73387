/*
 * Feeds HTTP request bytes to a reader and checks where the head ends, then checks which status
 * and headers AnswerUpgrade gives for the parsed request. Most requests come from one good set of
 * header lines with a line cut out or exchanged, so a case differs from a working upgrade in one
 * respect. A reader keeps its state between calls to Feed, so each request gets a new one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/http_request.h"
#include "wire/websocket_handshake.h"

namespace wire {
namespace {

// The last CR LF is the blank line that ends the head, so lines must already end in CR LF itself.
std::string Head(const std::string& lines) { return "GET /line HTTP/1.1\r\n" + lines + "\r\n"; }

// Each line ends in CR LF, so one can be cut out whole and another appended. The origin names the
// same host and port as Host, which is why it passes with an empty list of allowed origins.
const std::string Good =
    "Host: trivia.example:8080\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
    "Origin: http://trivia.example:8080\r\n";

// Adds up what Feed says it took, so bytes beyond the head do not count in used. The loop steps by
// chunk and not by that count, so it relies on Feed taking the whole chunk while the state stays
// Reading. chunk must be above zero.
HttpRequestReader::State Read(HttpRequestReader& reader, const std::string& bytes,
                              std::size_t chunk, std::size_t& used) {
  used = 0;
  for (std::size_t i = 0; i < bytes.size() && reader.Status() == HttpRequestReader::State::Reading;
       i += chunk) {
    const std::size_t n = std::min(chunk, bytes.size() - i);
    used += reader.Feed(reinterpret_cast<const uint8_t*>(bytes.data() + i), n);
  }
  return reader.Status();
}

// The RFC's own example key and answer.
TEST(Upgrade, AcceptKeyIsTheRfcs) {
  EXPECT_EQ(AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(Upgrade, AnswersOrRefusesWithTheRightStatus) {
  struct Case {
    const char* what;
    std::string head;
    std::vector<std::string> origins;
    int status;
  };
  // Cuts from the header's name through its CR LF. The name must be present, or erase throws. The
  // colon matters: "Upgrade:" finds the Upgrade line and not the token at the end of the
  // Connection line.
  auto without = [](std::string text, const std::string& header) {
    const std::size_t at = text.find(header);
    return text.erase(at, text.find("\r\n", at) + 2 - at);
  };
  // The new line goes to the end, so the order of headers changes too; with must bring its own CR
  // LF.
  auto replaced = [&](const std::string& header, const std::string& with) {
    return without(Good, header) + with;
  };
  // An https origin passes with the host in other capitals, and a different host passes only when
  // listed. The last two cases write their own request line, as Head has GET and HTTP/1.1 fixed.
  const Case cases[] = {
      {"good", Head(Good), {}, 101},
      {"behind https with the same host",
       Head(replaced("Origin:", "Origin: https://TRIVIA.example:8080\r\n")),
       {},
       101},
      {"no origin (not a browser)", Head(without(Good, "Origin:")), {}, 101},
      {"an allowed origin",
       Head(replaced("Origin:", "Origin: https://bbs.example\r\n")),
       {"https://bbs.example"},
       101},
      {"a foreign origin", Head(replaced("Origin:", "Origin: http://evil.example\r\n")), {}, 403},
      {"no key", Head(without(Good, "Sec-WebSocket-Key:")), {}, 400},
      {"a key of 15 bytes",
       Head(replaced("Sec-WebSocket-Key:", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ\r\n")),
       {},
       400},
      {"version 8",
       Head(replaced("Sec-WebSocket-Version:", "Sec-WebSocket-Version: 8\r\n")),
       {},
       426},
      {"no upgrade", Head(without(Good, "Upgrade:")), {}, 426},
      {"HTTP/1.0", "GET /line HTTP/1.0\r\n" + Good + "\r\n", {}, 400},
      {"POST", "POST /line HTTP/1.1\r\n" + Good + "Content-Length: 0\r\n\r\n", {}, 400},
  };
  for (const Case& c : cases) {
    HttpRequestReader reader;
    std::size_t used = 0;
    // Refused requests must reach Done as well: the refusal is AnswerUpgrade's work, and it needs
    // a parsed request.
    ASSERT_EQ(Read(reader, c.head, c.head.size(), used), HttpRequestReader::State::Done) << c.what;
    const UpgradeAnswer answer = AnswerUpgrade(reader.Request(), c.origins);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.why;
    EXPECT_TRUE(answer.response.starts_with("HTTP/1.1 " + std::to_string(c.status) + " "))
        << c.what;
    // One accept value fits each 101 case, because none of them changes the key.
    if (c.status == 101) {
      EXPECT_NE(answer.response.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
                std::string::npos);
      // The connection goes on as the line: no length of a body, no close.
      EXPECT_EQ(answer.response.find("Content-Length:"), std::string::npos) << c.what;
      EXPECT_EQ(answer.response.find("Connection: close"), std::string::npos) << c.what;
    } else {
      EXPECT_NE(answer.response.find("Connection: close\r\n"), std::string::npos) << c.what;
    }
    if (c.status == 426) {
      // It says what it would take.
      EXPECT_TRUE(answer.response.find("Upgrade: websocket\r\n") != std::string::npos ||
                  answer.response.find("Sec-WebSocket-Version: 13\r\n") != std::string::npos)
          << c.what;
    }
  }
}

// The head ends exactly where it ends, however it arrives: what follows
// (the caller's first frame) is left for the line.
TEST(HttpRequestReader, ReadsTheHeadAndNothingAfter) {
  const std::string head = Head(Good);
  const std::string after = "\x82\x81\x01\x02\x03\x04\x30";
  // One byte at a time splits every CR LF, seven cuts within lines, and the last size hands over
  // head and frame in one Feed, where only the count taken shows what was left.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, head.size() + after.size()}) {
    HttpRequestReader reader;
    std::size_t used = 0;
    ASSERT_EQ(Read(reader, head + after, chunk, used), HttpRequestReader::State::Done);
    EXPECT_EQ(used, head.size()) << "chunk " << chunk;
    const HttpRequest& r = reader.Request();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.Path(), "/line");
    EXPECT_EQ(r.host, "trivia.example:8080");
    EXPECT_TRUE(HttpRequest::HasToken(r.connection, "upgrade"));
  }
}

TEST(HttpRequestReader, RefusesWhatIsNotARequestOrTooLarge) {
  // The X-Big value alone is MaxHead long, so with the request line the head must pass the limit.
  const std::pair<std::string, HttpRequestReader::State> cases[] = {
      {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", HttpRequestReader::State::Bad},  // TLS
      {"SSH-2.0-OpenSSH_9.2\r\n", HttpRequestReader::State::Bad},
      {"GET / HTTP/1.1\r\nX-Big: " + std::string(HttpRequestReader::MaxHead, 'a') + "\r\n\r\n",
       HttpRequestReader::State::TooLarge},
      {"GET /?q=1 HTTP/1.1\r\nHost: a\r\n\r\n", HttpRequestReader::State::Done},
  };
  for (const auto& [bytes, state] : cases) {
    HttpRequestReader reader;
    std::size_t used = 0;
    EXPECT_EQ(Read(reader, bytes, 512, used), state) << bytes.substr(0, 20);
  }
}

}  // namespace
}  // namespace wire
