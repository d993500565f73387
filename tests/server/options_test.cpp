// The server's command line: what it takes, and one clear line for what it
// does not.

#include "server/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace server {
namespace {

// Runs ParseOptions on an argument array shaped like main's, with the program name in front and
// counted in the total. The list is taken by value, so the insertion leaves the caller's list,
// such as a row of a case table, as it was.
bool Parse(std::vector<const char*> args, Options& o, std::string& error) {
  args.insert(args.begin(), "thkestrv-server");
  return ParseOptions(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(ServerOptions, TakesEveryFormAndPassesTheDoorSwitchesOn) {
  Options o;
  std::string error;
  // A value may follow as the next argument or after an equals sign, and door switches may stand
  // between the server's own options.
  ASSERT_TRUE(
      Parse({"--listen", "0.0.0.0:2323", "--listen=[::]:2323", "--nodes=16", "/D15", "--home",
             "/srv/trivia", "/P", "C:\\TH\\BULL", "--charset", "utf8", "--bbs-name", "Hollow Oak"},
            o, error))
      << error;
  EXPECT_EQ(o.listen, (std::vector<std::string>{"0.0.0.0:2323", "[::]:2323"}));
  EXPECT_EQ(o.nodes, 16);
  EXPECT_EQ(o.home, "/srv/trivia");
  // Kept in the order given, with the path after /P as an entry of its own.
  EXPECT_EQ(o.doorSwitches, (std::vector<std::string>{"/D15", "/P", "C:\\TH\\BULL"}));
  EXPECT_EQ(o.nameCharset, Charset::Utf8);
  EXPECT_EQ(o.bbsName, "Hollow Oak");
  // Neither this nor the name timeout is on the command line, so both are the defaults.
  EXPECT_EQ(o.perAddress, 2);
  EXPECT_EQ(o.nameTimeout, 60);
}

TEST(ServerOptions, RefusesWithOneLineThatSaysWhy) {
  struct Bad {
    std::vector<const char*> args;
    // Looked for anywhere in the error, so it may be just a part of the message.
    const char* says;
  };
  // A number must be whole to its last character, so "8x" fails as "0" does. The last two paths
  // are refused for what they contain, whatever the case: "trivia-local" holds LOCAL, and "/Data"
  // holds /D.
  const Bad cases[] = {
      {{"--nodes"}, "--nodes needs a value"},
      {{"--nodes", "0"}, "--nodes takes a whole number from 1 to 250: \"0\""},
      {{"--nodes", "8x"}, "--nodes takes a whole number"},
      {{"--minutes=-5"}, "--minutes takes a whole number"},
      {{"--charset", "latin1"}, "--charset takes cp437, utf8 or auto: \"latin1\""},
      {{"--bbs-name", "Dark\x1b[2JSide"},
       "--bbs-name \"Dark\\x1B[2JSide\" holds a control character"},
      {{"--bogus"}, "unknown option \"--bogus\""},
      {{"node1"}, "unexpected argument \"node1\""},
      {{"/L"}, "unknown switch \"/L\""},
      {{"/Dten"}, "/D takes the seconds per answer"},
      {{"/D"}, "/D takes the seconds per answer"},
      {{"/P"}, "/P needs the path"},
      {{"/P", "/srv/trivia-local/TOP"}, "holds \"LOCAL\""},
      {{"/P", "/srv/Data/TRIVIA"}, "holds \"/D\""},
  };
  for (const Bad& c : cases) {
    // Fresh for each case, so that nothing set or reported by one row reaches the next.
    Options o;
    std::string error;
    EXPECT_FALSE(Parse(c.args, o, error)) << c.args[0];
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace server
