// The league end to end: games played through the built door with the
// spool set, synced by two member BBSes, ranked in both bulletins; many
// doors finishing into one spool at once; times in UTC whatever the zone;
// and a spool that cannot be written costing only the league's record.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <barrier>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/server_rig.h"
#include "league/league_rig.h"

namespace {

using league_testing::EnvPairs;
using league_testing::PgServer;
using league_testing::PlayGame;
using league_testing::RunLeague;
using league_testing::SpoolFile;
using league_testing::Sql;

// An entry's percentage and name as the top ten and the league bulletin write them.
std::string Entry(const std::string& percent, std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return std::string(3 - percent.size(), ' ') + percent + "% " +
         std::string(30 - name.size(), '.') + name + "..";
}

// What the door told the sysop on standard error (its console goes there too).
std::string Told(const std::string& err) {
  std::string out;
  for (std::size_t from = 0, at; from < err.size(); from = at + 1) {
    at = err.find('\n', from);
    if (at == std::string::npos) at = err.size();
    if (err.compare(from, 10, "thkestrv: ") == 0) out += err.substr(from, at - from + 1);
  }
  return out;
}

// Seconds since the epoch of a spool time, 2026-08-14T21:04:11.250Z.
double Seconds(const std::string& utc) {
  struct tm t {};
  if (utc.size() != 24 || utc.back() != 'Z' ||
      strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%S", &t) == nullptr)
    return 0;
  return static_cast<double>(timegm(&t)) + std::stoi(utc.substr(20, 3)) / 1000.0;
}

double Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Two BBSes in zones far apart each play two games, sync with their own
// logins, and each bulletin ranks all four players; every time is UTC.
TEST(LeagueDoors, TwoMemberBbsesRankEachOthersPlayers) {
  PgServer server;
  THKESTRV_REQUIRE_SERVER(server);
  ASSERT_EQ(RunLeague({"init", "--database", server.AdminUrl()}).code, 0);
  struct Member {
    const char* bbs;
    const char* zone;  // POSIX: UTC-14 is 14 hours ahead
    std::pair<const char*, int> games[2];
    e2e::ScratchDir dir;
    std::string url;
  };
  Member members[] = {{"riverside", "RIV-14", {{"Ann Able", 19}, {"Cy Cole", 16}}, {}, {}},
                      {"hollow", "HOL+11", {{"Bob Baker", 20}, {"Dee Dunn", 17}}, {}, {}}};
  const double started = Now() - 1;
  for (Member& m : members) {
    const league_testing::Ran added =
        RunLeague({"add-bbs", "--database", server.AdminUrl(), m.bbs});
    ASSERT_EQ(added.code, 0) << added.err;
    m.url = added.out.substr(0, added.out.find('\n'));
    for (const auto& [name, right] : m.games) {
      const league_testing::Played played = PlayGame(
          name, right, {{"THKESTRV_LEAGUE_SPOOL", m.dir.File("spool.db")}, {"TZ", m.zone}});
      ASSERT_EQ(played.code, 0) << played.failure << played.err;
      EXPECT_EQ(Told(played.err), "");
    }
  }
  const double ended = Now() + 1;
  for (Member& m : members) {
    SpoolFile spool(m.dir.File("spool.db"));
    for (const std::string& row : spool.Rows("SELECT started, ended FROM games")) {
      const std::string start = row.substr(0, row.find('|')), end = row.substr(row.find('|') + 1);
      EXPECT_GE(Seconds(start), started) << row;
      EXPECT_LE(Seconds(start), Seconds(end)) << row;
      EXPECT_LE(Seconds(end), ended) << row;
    }
    // One BBS shows this month's standings, which hold every game here.
    std::vector<std::string> args{"sync",       "--database", m.url,
                                  "--bbs",      m.bbs,        "--spool",
                                  spool.Path(), "--bulletin", m.dir.File("LEAGUE")};
    if (&m == &members[1]) args.insert(args.end(), {"--month", "current"});
    const league_testing::Ran synced = RunLeague(args, {{"TZ", m.zone}});
    ASSERT_EQ(synced.code, 0) << synced.err;
  }
  // The other BBS's games reach the first one's bulletin at its next sync.
  const league_testing::Ran again =
      RunLeague({"sync", "--database", members[0].url, "--bbs", "riverside", "--spool",
                 members[0].dir.File("spool.db"), "--bulletin", members[0].dir.File("LEAGUE")});
  ASSERT_EQ(again.code, 0) << again.err;

  const std::string expected[] = {
      Entry("100", "Bob Baker"), "  HOLLOW", Entry("95", "Ann Able"), "  RIVERSIDE",
      Entry("85", "Dee Dunn"),   "  HOLLOW", Entry("80", "Cy Cole"),  "  RIVERSIDE"};
  for (Member& m : members) {
    for (const char* ext : {".BBS", ".CLR"}) {
      const std::string bulletin = m.dir.Read(std::string("LEAGUE") + ext);
      SCOPED_TRACE(m.bbs + std::string(ext) + "\n" + bulletin);
      EXPECT_NE(bulletin.find(&m == &members[1] ? "- League Top Ten, " : "- League Top Ten -"),
                std::string::npos);
      std::size_t at = 0;
      for (const std::string& part : expected) {
        at = bulletin.find(part, at);
        ASSERT_NE(at, std::string::npos) << part;
      }
    }
  }
  // As the league has them: UTC, the same instants as the spool's.
  const league_testing::SqlResult times =
      Sql(server.AdminUrl(),
          "SELECT min(extract(epoch FROM started)), max(extract(epoch FROM ended)),"
          " count(*) FROM games");
  ASSERT_TRUE(times.ok) << times.error;
  EXPECT_GE(std::stod(times.rows[0][0]), started);
  EXPECT_LE(std::stod(times.rows[0][1]), ended);
  EXPECT_EQ(times.rows[0][2], "4");
}

// Thirty-two doors give their last answer together and end at once: the
// spool has every game, each with an id of its own.
TEST(LeagueDoors, ThirtyTwoDoorsFinishingIntoOneSpoolLoseNone) {
  constexpr int Doors = 32;
  e2e::ScratchDir dir;
  const std::string spool = dir.File("spool.db");
  std::barrier together(Doors);
  std::vector<league_testing::Played> played(Doors);
  std::vector<std::thread> threads;
  for (int i = 0; i < Doors; ++i) {
    threads.emplace_back([&, i] {
      played[i] = PlayGame("Node " + std::to_string(i + 1), 20, {{"THKESTRV_LEAGUE_SPOOL", spool}},
                           i + 1, [&] { together.arrive_and_wait(); });
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < Doors; ++i) {
    EXPECT_EQ(played[i].code, 0) << i << played[i].failure;
    EXPECT_EQ(Told(played[i].err), "") << i;
  }
  const std::vector<std::string> rows =
      SpoolFile(spool).Rows("SELECT id, node, player, percent FROM games");
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(Doors));
  std::set<std::string> ids, nodes;
  for (const std::string& row : rows) {
    ids.insert(row.substr(0, 36));
    nodes.insert(row.substr(37));
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(Doors));
  EXPECT_EQ(nodes.size(), static_cast<std::size_t>(Doors));
  EXPECT_NE(nodes.count("7|Node 7|100"), 0u);
  struct stat st {};
  ASSERT_EQ(stat(spool.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~0640, 0u) << std::oct << st.st_mode;
}

// A spool the door cannot write: the visit plays to its end and enters the
// top ten, and standard error and the log say what became of the game.
// Without the setting no spool is made at all.
TEST(LeagueDoors, ASpoolThatCannotBeWrittenCostsOnlyItsRecord) {
  e2e::ScratchDir dir;
  struct Case {
    const char* name;
    std::string spool;  // empty: no setting
    const char* says;   // in the problem line; empty: no line at all
  };
  const Case cases[] = {
      {"no setting", "", ""},
      {"no such directory", dir.File("gone/spool.db"), "No such file or directory"},
      {"held by another program", dir.File("held.db"), "locked for more than"},
      {"newer layout", dir.File("newer.db"), "newer than this door's"},
  };
  SpoolFile(dir.File("held.db")).Add(1);
  SpoolFile(dir.File("newer.db")).Add(1);
  sqlite3* newer = nullptr;
  sqlite3_open(dir.File("newer.db").c_str(), &newer);
  sqlite3_exec(newer, "PRAGMA user_version = 9", nullptr, nullptr, nullptr);
  sqlite3_close(newer);
  // Another writer in the middle of a transaction for the whole visit.
  sqlite3* holder = nullptr;
  sqlite3_open(dir.File("held.db").c_str(), &holder);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::ScratchDir logDir;
    EnvPairs env{{"THKESTRV_LOG", logDir.File("visits.log")}};
    if (!c.spool.empty()) env.emplace_back("THKESTRV_LEAGUE_SPOOL", c.spool);
    const league_testing::Played played = PlayGame("Jane Caller", 20, env);
    EXPECT_EQ(played.code, 0) << played.failure;
    EXPECT_NE(played.table.find(Entry("100", "Jane Caller")), std::string::npos) << played.table;
    const std::string log = logDir.Read("visits.log");
    if (*c.says == '\0') {
      EXPECT_EQ(Told(played.err), "");
      EXPECT_EQ(log.find("problem"), std::string::npos) << log;
      for (const std::string& file : played.files)
        EXPECT_EQ(file.find(".db"), std::string::npos) << file;
      continue;
    }
    for (const std::string& said : {Told(played.err), log}) {
      EXPECT_NE(said.find("league spool " + c.spool +
                          ": this visit's game (Jane Caller, 20 right, "
                          "0 wrong, id "),
                std::string::npos)
          << said;
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
    EXPECT_NE(log.find(" problem: league spool"), std::string::npos) << log;
  }
  sqlite3_close(holder);
  EXPECT_FALSE(std::filesystem::exists(dir.File("gone")));
  EXPECT_EQ(SpoolFile(dir.File("held.db")).Rows("SELECT count(*) FROM games").at(0), "1");
}

// The telnet server hands its doors the setting, a relative spool being the
// home's: callers on two nodes, one spool.
TEST(LeagueDoors, TheServersDoorsShareTheSpoolInItsHome) {
  e2e::ServerProcess server;
  e2e::ServerProcess::Options options;
  options.args = {"--nodes", "2"};
  options.env = {{"THKESTRV_LEAGUE_SPOOL", "league.db"}};
  std::string failure;
  ASSERT_TRUE(server.Start(options, failure)) << failure;
  ASSERT_NE(server.Port(), 0) << server.Log();
  auto play = [&](const std::string& name) {
    e2e::TelnetCaller caller;
    std::size_t mark = 0;
    auto answer = [&](const std::string& text, const std::string& keys) {
      if (!caller.WaitFor(text, e2e::Patience, mark)) return false;
      mark = caller.Data().size();
      return caller.Send(keys);
    };
    bool ok = caller.Dial(server.Port()) && answer(e2e::NamePrompt, name + "\r\n") &&
              answer(e2e::AnsiQuestion, "n");
    for (int i = 0; ok && i < 20; ++i) ok = answer(e2e::AnswerPrompt, "1");
    ok = ok && answer(e2e::AnswerPrompt, "q") && answer("continue ", "\r") && caller.WaitForEnd();
    EXPECT_TRUE(ok) << caller.Data();
  };
  std::thread other(play, "Bob Binary");
  play("Alice Ansi");
  other.join();
  const std::string spool = server.Home() + "/league.db";
  for (int i = 0; i < 500 && SpoolFile(spool).Rows("SELECT count(*) FROM games") !=
                                 std::vector<std::string>{"2"};
       ++i)
    usleep(10'000);
  std::ifstream visitLog(server.Home() + "/visits.log");
  std::string visits{std::istreambuf_iterator<char>(visitLog), std::istreambuf_iterator<char>()};
  EXPECT_EQ(visits.find("problem"), std::string::npos) << visits;
  // Whichever caller got which node.
  EXPECT_EQ(SpoolFile(spool).Rows("SELECT player FROM games ORDER BY player"),
            (std::vector<std::string>{"Alice Ansi", "Bob Binary"}));
  EXPECT_EQ(SpoolFile(spool).Rows("SELECT node FROM games ORDER BY node"),
            (std::vector<std::string>{"1", "2"}));
}

}  // namespace
