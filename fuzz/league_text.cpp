// What the league program makes of text it is given: names and BBSes any
// member could have put in the league become bulletin lines of the top
// ten's width with no control byte, shown text holds no control character,
// and a password in the connection value never survives in a message.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "common/cp437.h"
#include "fuzz_rig.h"
#include "league/bulletin.h"
#include "league/database.h"
#include "league/standings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  league::Standing s;
  s.percent = in.ConsumeIntegralInRange(0, 100);
  s.date = "08-14-26";
  s.player = in.ConsumeRandomLengthString(300);
  s.bbs = in.ConsumeRandomLengthString(40);
  const std::string line = league::EntryLine(s);
  FUZZ_CHECK(line.size() <= 45 + 2 + 24);
  for (char c : line) FUZZ_CHECK(static_cast<uint8_t>(c) >= 32 && c != 127);
  const std::string bulletin = league::BulletinText({s}, league::BulletinHeading(""), {});
  std::size_t lines = 0;
  for (std::size_t i = 0; i < bulletin.size(); ++i) {
    const auto c = static_cast<uint8_t>(bulletin[i]);
    if (c == '\r') {
      FUZZ_CHECK(i + 1 < bulletin.size() && bulletin[i + 1] == '\n');
      ++lines;
    }
    if (c == '\n') FUZZ_CHECK(i > 0 && bulletin[i - 1] == '\r');
    FUZZ_CHECK(c >= 32 || c == '\r' || c == '\n');
  }
  FUZZ_CHECK(lines == 12);

  // Shown on a terminal: UTF-8 with no control character, C1 ones included.
  const std::string shown = league::Printable(s.player);
  for (std::size_t at = 0; at < shown.size();) {
    char32_t ch = 0;
    const std::size_t n = common::DecodeUtf8(shown.data() + at, shown.size() - at, ch);
    FUZZ_CHECK(n > 0 && ch >= 32 && !(ch >= 0x7f && ch < 0xa0));
    at += n;
  }

  // A password of letters and digits, as add-bbs makes them, in any text.
  std::string secret;
  for (char c : in.ConsumeRandomLengthString(30))
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      secret.push_back(c);
  if (secret.empty()) secret = "x";
  const bool url = in.ConsumeBool();
  const std::string value = url ? "postgresql://bbs:" + secret + "@host/league"
                                : "host=h password=" + secret + " dbname=league";
  const std::string text = in.ConsumeRandomLengthString(200) + secret +
                           in.ConsumeRandomLengthString(200) + value +
                           in.ConsumeRemainingBytesAsString();
  FUZZ_CHECK(league::Scrubbed(text, value).find(secret) == std::string::npos);
  return 0;
}
