// How a caller's name appears in the server's log.

#include "server/server_log.h"

#include <gtest/gtest.h>

namespace server {
namespace {

// Whatever a name holds, it stays one line of the log and cannot pass for
// the end of the quoted text.
TEST(ServerLog, NamesAreQuotedAndEscaped) {
  EXPECT_EQ(Quoted("Jos\x82 Caller"), "\"Jos\xc3\xa9 Caller\"");
  EXPECT_EQ(Quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(Quoted("x\x1b[2J\n\r\x7f"), "\"x\\x1B[2J\\x0A\\x0D\\x7F\"");
}

}  // namespace
}  // namespace server
