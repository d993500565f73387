// The league's schema on a real server: init made twice is made once, a
// member's login can add only its own BBS's games and change none, and the
// standings rank each player by their best game as the top ten ranks its
// entries, over all time and per month in UTC.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "league/league_rig.h"

namespace {

using league_testing::PgServer;
using league_testing::RunLeague;
using league_testing::Sql;

// Everything init makes, as the catalogue has it.
std::string Catalogue(const std::string& url) {
  const league_testing::SqlResult r = Sql(
      url,
      "SELECT string_agg(x, ' ' ORDER BY x) FROM ("
      " SELECT relname || ':' || relkind::text || ':' || relrowsecurity::text AS x FROM pg_class"
      "  WHERE relnamespace = 'public'::regnamespace"
      " UNION ALL SELECT polname FROM pg_policy"
      " UNION ALL SELECT tgname FROM pg_trigger WHERE NOT tgisinternal"
      " UNION ALL SELECT proname FROM pg_proc WHERE pronamespace = 'public'::regnamespace"
      " UNION ALL SELECT version::text || member_role::text FROM league_schema"
      " UNION ALL SELECT coalesce(array_to_string(relacl, ','), '') FROM pg_class"
      "  WHERE relname = 'games') c");
  return r.One();
}

std::string Game(const std::string& bbs, const std::string& player, int right, int wrong,
                 const std::string& ended) {
  return "INSERT INTO games (id, bbs, player, right_answers, wrong_answers, percent, started, "
         "ended, node, version) VALUES (gen_random_uuid(), '" +
         bbs + "', '" + player + "', " + std::to_string(right) + ", " + std::to_string(wrong) +
         ", " + std::to_string(right * 100 / (right + wrong)) + ", '" + ended + "', '" + ended +
         "', 1, 'test')";
}

TEST(LeagueSchema, InitAgainChangesNothingAndANewerSchemaIsLeftAlone) {
  PgServer server;
  THKESTRV_REQUIRE_SERVER(server);
  const league_testing::Ran first = RunLeague({"init", "--database", server.AdminUrl()});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.out.find("made"), std::string::npos) << first.out;
  const std::string made = Catalogue(server.AdminUrl());
  ASSERT_NE(made.find("standings:v"), std::string::npos) << made;
  const league_testing::Ran again = RunLeague({"init", "--database", server.AdminUrl()});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.out.find("nothing to change"), std::string::npos) << again.out;
  EXPECT_EQ(Catalogue(server.AdminUrl()), made);

  ASSERT_TRUE(Sql(server.AdminUrl(), "UPDATE league_schema SET version = 2").ok);
  for (const char* command : {"init", "show"}) {
    const league_testing::Ran newer = RunLeague({command, "--database", server.AdminUrl()});
    EXPECT_EQ(newer.code, 1) << command;
    EXPECT_NE(newer.err.find("has league schema version 2, newer than"), std::string::npos)
        << newer.err;
  }
}

// What a member's login may do: add its own games and read everything.
TEST(LeagueSchema, AMemberAddsOnlyItsOwnGamesAndChangesNone) {
  PgServer server;
  THKESTRV_REQUIRE_SERVER(server);
  ASSERT_EQ(RunLeague({"init", "--database", server.AdminUrl()}).code, 0);
  const league_testing::Ran added =
      RunLeague({"add-bbs", "--database", server.AdminUrl(), "riverside"});
  ASSERT_EQ(added.code, 0) << added.err;
  ASSERT_EQ(std::count(added.out.begin(), added.out.end(), '\n'), 1) << added.out;
  const std::string member = added.out.substr(0, added.out.size() - 1);
  ASSERT_EQ(RunLeague({"add-bbs", "--database", server.AdminUrl(), "hollow"}).code, 0);
  ASSERT_TRUE(
      Sql(server.AdminUrl(), Game("hollow", "Their Player", 20, 0, "2026-08-01T10:00Z")).ok);

  const std::string mine = Game("riverside", "My Player", 18, 2, "2026-08-02T10:00Z");
  struct Case {
    std::string sql;
    const char* state;  // "" where it goes through
  };
  const Case cases[] = {
      {mine, ""},
      {Game("hollow", "Forged", 20, 0, "2026-08-02T10:00Z"), "42501"},
      {"UPDATE games SET percent = 100, right_answers = 20, wrong_answers = 0", "42501"},
      {"DELETE FROM games", "42501"},
      {"TRUNCATE games", "42501"},
      {"INSERT INTO games (id, bbs, player, right_answers, wrong_answers, percent, started, ended,"
       " node, version, received) VALUES (gen_random_uuid(), 'riverside', 'X', 20, 0, 100, now(),"
       " now(), 1, 'test', now() - interval '1 year')",
       "42501"},
      {"UPDATE bbs SET role = current_user WHERE name = 'hollow'", "42501"},
      {"INSERT INTO best_all_time SELECT 'riverside', 'X', gen_random_uuid(), 100, 20, 0, now()",
       "42501"},
      {"CREATE TABLE games2 (i int)", "42501"},
      // Honest or not, a game is whole: enough answers, its own percentage.
      {Game("riverside", "Short", 15, 4, "2026-08-02T10:00Z"), "23514"},
      {"INSERT INTO games (id, bbs, player, right_answers, wrong_answers, percent, started, ended,"
       " node, version) VALUES (gen_random_uuid(), 'riverside', 'X', 10, 10, 90, now(), now(), 1,"
       " 'test')",
       "23514"},
      {"SELECT count(*) FROM games", ""},
      {"SELECT count(*) FROM standings", ""},
      {"SELECT count(*) FROM monthly_standings", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const league_testing::SqlResult r = Sql(member, c.sql);
    EXPECT_EQ(r.state, c.state) << r.error;
  }
  EXPECT_EQ(Sql(member, "SELECT count(*) FROM games").One(), "2");
  EXPECT_EQ(Sql(member,
                "SELECT string_agg(bbs || ' ' || player, ', ' ORDER BY place) FROM "
                "standings")
                .One(),
            "hollow Their Player, riverside My Player");

  // No second BBS of one name, and none the role names cannot take.
  for (const char* name : {"riverside", "River Side", "-river", "a234567890123456789012345"}) {
    const league_testing::Ran refused =
        RunLeague({"add-bbs", "--database", server.AdminUrl(), name});
    EXPECT_EQ(refused.code, 1) << name;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  }
}

// Each player's best game ranks them: higher percentage first, and between
// equals the game that ended first; a month's standings hold only its games,
// by the UTC calendar; a game the coordinator takes out leaves the next best.
TEST(LeagueSchema, StandingsRankEachPlayersBestGame) {
  PgServer server;
  THKESTRV_REQUIRE_SERVER(server);
  ASSERT_EQ(RunLeague({"init", "--database", server.AdminUrl()}).code, 0);
  for (const char* bbs : {"riverside", "hollow"})
    ASSERT_EQ(RunLeague({"add-bbs", "--database", server.AdminUrl(), bbs}).code, 0);
  const std::string games[] = {
      Game("riverside", "Ann", 16, 4, "2026-07-30T12:00:00Z"),  // 80, July
      Game("riverside", "Ann", 19, 1, "2026-08-03T12:00:00Z"),  // 95: Ann's best
      Game("hollow", "Ann", 18, 2, "2026-08-02T12:00:00Z"),     // another Ann: 90
      Game("hollow", "Bob", 19, 1, "2026-08-01T12:00:00Z"),     // 95, earlier than Ann's
      Game("hollow", "Bob", 19, 1, "2026-08-05T12:00:00Z"),     // an equal later: not his best
      // 22:30 on 31 August in UTC, though September where it was played.
      Game("riverside", "Cy", 17, 3, "2026-09-01T00:30:00+02:00"),  // 85
      Game("riverside", "Dee", 20, 0, "2026-09-01T00:00:00Z"),      // 100, September
  };
  // One statement with several games, as a sync sends them, and the rest alone.
  ASSERT_TRUE(Sql(server.AdminUrl(), games[0] + ";" + games[1] + ";" + games[2]).ok);
  for (std::size_t i = 3; i < std::size(games); ++i)
    ASSERT_TRUE(Sql(server.AdminUrl(), games[i]).ok) << games[i];

  auto ranking = [&](const std::string& sql) {
    return Sql(server.AdminUrl(),
               "SELECT string_agg(place || ' ' || player || '@' || bbs || ' ' "
               "|| percent, ', ' ORDER BY place) FROM (" +
                   sql + ") s")
        .One();
  };
  EXPECT_EQ(ranking("SELECT * FROM standings"),
            "1 Dee@riverside 100, 2 Bob@hollow 95, 3 Ann@riverside 95, 4 Ann@hollow 90, "
            "5 Cy@riverside 85");
  EXPECT_EQ(ranking("SELECT * FROM monthly_standings WHERE month = '2026-08-01'"),
            "1 Bob@hollow 95, 2 Ann@riverside 95, 3 Ann@hollow 90, 4 Cy@riverside 85");
  EXPECT_EQ(ranking("SELECT * FROM monthly_standings WHERE month = '2026-07-01'"),
            "1 Ann@riverside 80");

  ASSERT_TRUE(Sql(server.AdminUrl(), "DELETE FROM games WHERE player = 'Ann' AND percent = 95").ok);
  EXPECT_EQ(ranking("SELECT * FROM standings"),
            "1 Dee@riverside 100, 2 Bob@hollow 95, 3 Ann@hollow 90, 4 Cy@riverside 85, "
            "5 Ann@riverside 80");

  // show: the same, one line each.
  const league_testing::Ran shown =
      RunLeague({"show", "--database", server.AdminUrl(), "--month", "2026-08"});
  EXPECT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(shown.out,
            "   1  95%    19     1  2026-08-01T12:00:00Z  hollow  Bob\n"
            "   2  90%    18     2  2026-08-02T12:00:00Z  hollow  Ann\n"
            "   3  85%    17     3  2026-08-31T22:30:00Z  riverside  Cy\n");
  const league_testing::Ran all = RunLeague({"show", "--database", server.AdminUrl(), "--games"});
  EXPECT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 6) << all.out;
}

}  // namespace
