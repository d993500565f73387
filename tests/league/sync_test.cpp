// sync against a real server: every game of the spool stored exactly once
// however the program is stopped, an unreachable league told apart from
// every other failure, and bad input refused in one line with nothing sent
// and no password shown.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "league/league_rig.h"

namespace {

using league_testing::PgServer;
using league_testing::RunLeague;
using league_testing::SpoolFile;
using league_testing::Sql;

using EnvPairs = league_testing::EnvPairs;

// A league on a server of its own, with members added as a test needs them.
struct League {
  PgServer server;
  e2e::ScratchDir dir;
  bool Init() {
    return server.Ok() && RunLeague({"init", "--database", server.AdminUrl()}).code == 0;
  }
  // The member's URL, or empty.
  std::string Add(const std::string& bbs) {
    const league_testing::Ran added = RunLeague({"add-bbs", "--database", server.AdminUrl(), bbs});
    EXPECT_EQ(added.code, 0) << added.err;
    return added.out.substr(0, added.out.find('\n'));
  }
  league_testing::Ran Sync(const std::string& url, const std::string& bbs, const std::string& spool,
                           const EnvPairs& env = {}) {
    return RunLeague(
        {"sync", "--database", url, "--bbs", bbs, "--spool", spool, "--bulletin", dir.File(bbs)},
        env);
  }
  std::string Count(const std::string& bbs) {
    return Sql(server.AdminUrl(), "SELECT count(*) FROM games WHERE bbs = '" + bbs + "'").One();
  }
};

// Killed at each point of the first or a later batch, then run again, and
// again: each game is there once, and the spool has every one marked.
TEST(LeagueSync, EveryGameIsStoredOnceHoweverTheSyncIsStopped) {
  struct Case {
    const char* bbs;
    const char* fault;
    int stored;  // games the league has after the stopped run
  };
  const Case cases[] = {{"a", "before-commit", 0},
                        {"b", "after-commit", 500},
                        {"c", "after-mark", 500},
                        {"d", "after-commit@3", 1200},
                        {"e", "before-bulletin", 1200}};
  League league;
  THKESTRV_REQUIRE_SERVER(league.server);
  ASSERT_TRUE(league.Init());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string url = league.Add(c.bbs);
    SpoolFile spool(league.dir.File(std::string(c.bbs) + ".db"));
    const std::vector<std::string> ids = spool.Add(1200);
    const league_testing::Ran killed =
        league.Sync(url, c.bbs, spool.Path(), {{"THKESTRV_LEAGUE_TEST_FAULT", c.fault}});
    EXPECT_EQ(killed.code, 128 + SIGKILL) << killed.err;
    EXPECT_EQ(league.Count(c.bbs), std::to_string(c.stored));
    for (int again = 0; again < 2; ++again) {
      const league_testing::Ran ran = league.Sync(url, c.bbs, spool.Path());
      EXPECT_EQ(ran.code, 0) << ran.err;
    }
    EXPECT_EQ(spool.Waiting(), 0u);
    // Ids as the door made them, each one once.
    std::multiset<std::string> stored;
    for (const auto& row : Sql(league.server.AdminUrl(),
                               "SELECT id FROM games WHERE bbs = '" + std::string(c.bbs) + "'")
                               .rows)
      stored.insert(row[0]);
    EXPECT_EQ(stored, std::multiset<std::string>(ids.begin(), ids.end()));
  }
}

// The database stopped: exit 2 with one line, the spool as it was; started
// again, the next sync delivers all, and the games a door adds meanwhile.
TEST(LeagueSync, AStoppedDatabaseWaitsForTheNextSync) {
  League league;
  THKESTRV_REQUIRE_SERVER(league.server);
  ASSERT_TRUE(league.Init());
  const std::string url = league.Add("riverside");
  SpoolFile spool(league.dir.File("spool.db"));
  spool.Add(30);
  const std::vector<std::string> before = spool.Rows("SELECT * FROM games ORDER BY seq");
  league.server.Stop();
  const league_testing::Ran stopped = league.Sync(url, "riverside", spool.Path());
  EXPECT_EQ(stopped.code, 2);
  EXPECT_EQ(std::count(stopped.err.begin(), stopped.err.end(), '\n'), 1) << stopped.err;
  EXPECT_NE(stopped.err.find("cannot reach the league database"), std::string::npos) << stopped.err;
  EXPECT_EQ(spool.Rows("SELECT * FROM games ORDER BY seq"), before);
  spool.Add(std::vector<pc::SpooledGame>{SpoolFile::Game("Late Comer", 19, 1)});
  ASSERT_TRUE(league.server.Start()) << league.server.Failure();
  const league_testing::Ran ran = league.Sync(url, "riverside", spool.Path());
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(league.Count("riverside"), "31");
  EXPECT_EQ(spool.Waiting(), 0u);
}

// Each failure is one line naming it, exits 1 (2 only where no server
// answers), sends nothing, marks nothing and shows no password.
TEST(LeagueSync, BadInputIsOneLineAndNothingMoves) {
  League league;
  THKESTRV_REQUIRE_SERVER(league.server);
  ASSERT_TRUE(league.Init());
  const std::string url = league.Add("riverside");
  league.Add("hollow");
  const std::size_t colon = url.find(':', 13), at = url.find('@');
  const std::string password = url.substr(colon + 1, at - colon - 1);
  ASSERT_EQ(password.size(), 24u) << url;
  const std::string secret = password.substr(3);  // in the wrong password too
  std::string wrongPassword = url;
  wrongPassword.replace(colon + 1, password.size(), "Not" + secret);
  const std::string port = std::to_string(league.server.Port());
  std::string nobodyThere = url;
  nobodyThere.replace(nobodyThere.find(":" + port), port.size() + 1, ":1");

  auto nothing = [](SpoolFile&) {};
  auto sql = [](const char* statement) {
    return [statement](SpoolFile& s) {
      sqlite3* db = nullptr;
      sqlite3_open(s.Path().c_str(), &db);
      sqlite3_exec(db, statement, nullptr, nullptr, nullptr);
      sqlite3_close(db);
    };
  };
  auto garbage = [](SpoolFile& s) {
    std::string bytes(8192, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    std::ofstream(s.Path(), std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::remove(s.Path() + "-wal");
    std::filesystem::remove(s.Path() + "-shm");
  };
  auto schema = [&](int version) {
    return Sql(league.server.AdminUrl(),
               "UPDATE league_schema SET version = " + std::to_string(version))
        .ok;
  };
  struct Case {
    const char* name;
    std::function<void(SpoolFile&)> spool;  // what is done to a spool of 5 games
    std::string database;
    const char* bbs;
    int code;
    const char* says;
    bool newerSchema = false;
  };
  const Case cases[] = {
      {"newer spool", sql("PRAGMA user_version = 9"), url, "riverside", 1,
       "newer than this thkestrv-league's"},
      {"corrupt spool", garbage, url, "riverside", 1, "not a league spool, or it is damaged"},
      {"not a spool", sql("PRAGMA application_id = 7"), url, "riverside", 1, "not a league spool"},
      {"wrong password", nothing, wrongPassword, "riverside", 1, "password authentication failed"},
      {"bbs never added", nothing, league.server.AdminUrl(), "eastgate", 1,
       "BBS eastgate is not in the league"},
      {"another bbs's login", nothing, url, "hollow", 1, "is BBS riverside's, not hollow's"},
      {"not a url", nothing, "league_bbs_riverside:" + password + "@localhost/league", "riverside",
       1, "not a PostgreSQL URL"},
      {"bad url", nothing, "postgresql://league_bbs_riverside:" + password + "@[::1/league",
       "riverside", 1, "not a PostgreSQL URL"},
      {"bad port", nothing,
       "postgresql://league_bbs_riverside:" + password + "@127.0.0.1:http/league", "riverside", 1,
       "the port http is not a number"},
      {"unreachable", nothing, nobodyThere, "riverside", 2, "cannot reach the league database"},
      {"newer schema", nothing, url, "riverside", 1, "newer than this thkestrv-league's", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpoolFile spool(league.dir.File(std::string(c.name) + ".db"));
    spool.Add(5);
    c.spool(spool);
    const std::vector<std::string> before = spool.Rows("SELECT * FROM games ORDER BY seq");
    if (c.newerSchema) {
      ASSERT_TRUE(schema(9));
    }
    const league_testing::Ran ran = league.Sync(c.database, c.bbs, spool.Path());
    if (c.newerSchema) {
      ASSERT_TRUE(schema(1));
    }
    EXPECT_EQ(ran.code, c.code) << ran.err;
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
    EXPECT_NE(ran.err.find(c.says), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find(secret), std::string::npos) << ran.err;
    EXPECT_EQ(Sql(league.server.AdminUrl(), "SELECT count(*) FROM games").One(), "0");
    EXPECT_EQ(spool.Rows("SELECT * FROM games ORDER BY seq"), before);
  }
}

// The password kept off the command line, in a file or in libpq's service
// file: no spool yet is no game yet, and the bulletins are made all the same.
TEST(LeagueSync, TheDatabaseFromAFileOrLibpqsService) {
  League league;
  THKESTRV_REQUIRE_SERVER(league.server);
  ASSERT_TRUE(league.Init());
  const std::string url = league.Add("riverside");
  const std::size_t colon = url.find(':', 13), at = url.find('@');
  league.dir.Write("league.url", url + "\n");
  league.dir.Write("pg_service.conf",
                   "[league]\nhost=127.0.0.1\nport=" + std::to_string(league.server.Port()) +
                       "\ndbname=league\nuser=league_bbs_riverside\npassword=" +
                       url.substr(colon + 1, at - colon - 1) + "\n");
  const std::vector<std::string> common{"--bbs",      "riverside",
                                        "--spool",    league.dir.File("spool.db"),
                                        "--bulletin", league.dir.File("LEAGUE")};
  struct Case {
    std::vector<std::string> database;
    EnvPairs env;
  };
  const Case cases[] = {
      {{"--database-file", league.dir.File("league.url")}, {}},
      {{}, {{"PGSERVICEFILE", league.dir.File("pg_service.conf")}, {"PGSERVICE", "league"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"sync"};
    args.insert(args.end(), c.database.begin(), c.database.end());
    args.insert(args.end(), common.begin(), common.end());
    const league_testing::Ran ran = RunLeague(args, c.env);
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_NE(ran.out.find("0 games sent to postgresql://league_bbs_riverside@127.0.0.1:"),
              std::string::npos)
        << ran.out;
    EXPECT_FALSE(std::filesystem::exists(league.dir.File("spool.db")));
    EXPECT_NE(league.dir.Read("LEAGUE.BBS").find("YOUR NAME COULD BE HERE"), std::string::npos);
  }
}

// The timer's service as contrib has it, paths made the test's: its
// command line holds no password, and it syncs and writes the bulletin.
TEST(LeagueSync, TheTimersServiceRunsAsWritten) {
  League league;
  THKESTRV_REQUIRE_SERVER(league.server);
  ASSERT_TRUE(league.Init());
  const std::string url = league.Add("riverside");
  std::ifstream unit(THKESTRV_SOURCE_DIR "/contrib/systemd/thkestrv-league-sync.service");
  std::string line, command;
  while (std::getline(unit, line))
    if (line.starts_with("ExecStart=")) command = line.substr(10);
  ASSERT_NE(command, "");
  EXPECT_EQ(command.find("://"), std::string::npos) << command;
  auto put = [&](const std::string& from, const std::string& to) {
    for (std::size_t at = command.find(from); at != std::string::npos; at = command.find(from, at))
      command.replace(at, from.size(), to), at += to.size();
  };
  put("/opt/thkestrv/bin", e2e::BuildDir());
  put("%d", league.dir.File("credentials"));
  put("/var/lib/thkestrv", league.dir.Path());
  std::filesystem::create_directory(league.dir.File("credentials"));
  league.dir.Write("credentials/league.url", url + "\n");
  SpoolFile(league.dir.File("league.db")).Add(3);
  std::vector<std::string> args;
  for (std::size_t from = 0, at; from < command.size(); from = at + 1) {
    at = command.find(' ', from);
    if (at == std::string::npos) at = command.size();
    args.push_back(command.substr(from, at - from));
  }
  ASSERT_EQ(args[0], league_testing::LeagueProgram());
  const league_testing::Ran ran = RunLeague({args.begin() + 1, args.end()});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(league.Count("riverside"), "3");
  EXPECT_NE(league.dir.Read("LEAGUE.BBS").find("PLAYER 0"), std::string::npos);
}

}  // namespace
