// The league's figures against a private PostgreSQL server (run by hand;
// fsync on, as a coordinator's server would be):
//
//   1. thkestrv-league sync of GAMES waiting games (default 100,000) into
//      an empty league: time and rows a second;
//   2. a league of BBSES member BBSes (default 1,000) and LEAGUE games
//      (default 1,000,000): the bulletin's standings query (all time and
//      one month), the whole standings as show reads them, each the median
//      of 20 runs, with EXPLAIN ANALYZE's plan;
//   3. a sync of 1,000 games into that league (its triggers at scale).
//
// usage: bench_league_figures [GAMES] [BBSES] [LEAGUE]

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/league_spool.h"
#include "e2e/door_process.h"
#include "league/pg_server.h"
#include "pc/host/league_spool.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A spool of n waiting games, as the door makes it.
void FillSpool(const std::string& path, int n) {
  auto game = [](int i) {
    pc::SpooledGame g;
    std::string why;
    pc::NewGameId(g.id, why);
    g.node = static_cast<uint16_t>(1 + i % 8);
    g.player = "Player " + std::to_string(i % 2000);
    g.right = static_cast<int16_t>(20 - i % 7);
    g.wrong = static_cast<int16_t>(i % 7);
    g.percent = static_cast<uint8_t>(g.right * 100 / 20);
    g.started = "2026-08-14T20:58:00.000Z";
    char ended[32];
    std::snprintf(ended, sizeof ended, "2026-08-%02dT%02d:%02d:%02d.000Z", 1 + i % 28,
                  i / 3600 % 24, i / 60 % 60, i % 60);
    g.ended = ended;
    g.version = "bench";
    return g;
  };
  pc::LeagueSpool(path).Record(game(0));
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, common::league::InsertGame.data(),
                     static_cast<int>(common::league::InsertGame.size()), &s, nullptr);
  for (int i = 1; i < n; ++i) {
    const pc::SpooledGame g = game(i);
    sqlite3_bind_text(s, 1, g.id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 2, g.node);
    sqlite3_bind_text(s, 3, g.player.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 4, g.right);
    sqlite3_bind_int(s, 5, g.wrong);
    sqlite3_bind_int(s, 6, g.percent);
    sqlite3_bind_text(s, 7, g.started.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 8, g.ended.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 9, g.version.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(s);
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The program's exit code and what it printed.
int League(const std::vector<std::string>& args, std::string& out) {
  std::vector<std::string> store{e2e::BuildDir() + "/thkestrv-league"};
  store.insert(store.end(), args.begin(), args.end());
  std::string command;
  for (const std::string& a : store) command += "'" + a + "' ";
  FILE* pipe = popen((command + "2>&1").c_str(), "r");
  out.clear();
  char buffer[4096];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Connection {
 public:
  explicit Connection(const std::string& url) : conn_(PQconnectdb(url.c_str())) {}
  ~Connection() { PQfinish(conn_); }
  // The rows' first column, one line each; exits on an error.
  std::string Run(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      std::fprintf(stderr, "%s\n%s", sql.c_str(), PQresultErrorMessage(r));
      std::exit(1);
    }
    std::string out;
    for (int i = 0; i < PQntuples(r); ++i) out += std::string(PQgetvalue(r, i, 0)) + "\n";
    PQclear(r);
    return out;
  }

 private:
  PGconn* conn_;
};

void Query(Connection& db, const char* what, const std::string& sql) {
  std::vector<double> ms;
  for (int i = 0; i < 20; ++i) {
    const auto start = Clock::now();
    db.Run(sql);
    ms.push_back(Since(start) * 1000);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("\n%s: %.2f ms median, %.2f ms slowest of 20\n%s\n", what, ms[10], ms.back(),
              sql.c_str());
  std::fputs(db.Run("EXPLAIN (ANALYZE, BUFFERS, COSTS OFF) " + sql).c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int games = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int bbses = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int leagueGames = argc > 3 ? std::atoi(argv[3]) : 1000000;
  league_testing::PgServer server(true);
  if (!server.Ok()) {
    std::fprintf(stderr, "no server: %s\n", server.Failure().c_str());
    return 1;
  }
  e2e::ScratchDir dir;
  std::string out;
  if (League({"init", "--database", server.AdminUrl()}, out) != 0 ||
      League({"add-bbs", "--database", server.AdminUrl(), "bench"}, out) != 0) {
    std::fprintf(stderr, "%s", out.c_str());
    return 1;
  }
  const std::string member = out.substr(0, out.find('\n'));

  // 1. The sync of a spool's waiting games.
  FillSpool(dir.File("spool.db"), games);
  auto start = Clock::now();
  const int synced = League({"sync", "--database", member, "--bbs", "bench", "--spool",
                             dir.File("spool.db"), "--bulletin", dir.File("LEAGUE")},
                            out);
  double seconds = Since(start);
  std::printf("sync of %d waiting games: %.2f s, %.0f rows/s (exit %d: %s)", games, seconds,
              games / seconds, synced, out.c_str());

  // 2. A league of many BBSes and a million games, made by the server itself.
  Connection admin(server.AdminUrl());
  start = Clock::now();
  admin.Run("INSERT INTO bbs (name, role) SELECT 'bbs' || i, 'role' || i FROM generate_series(1, " +
            std::to_string(bbses) + ") i");
  // 50 players a BBS, 20 to 32 answers a game, ends all over 2026.
  admin.Run(
      "INSERT INTO games (id, bbs, player, right_answers, wrong_answers, percent, started, ended,"
      " node, version) SELECT gen_random_uuid(), 'bbs' || (1 + i % " +
      std::to_string(bbses) + "), 'Player ' || (i / " + std::to_string(bbses) +
      " % 50), t - w, w, (t - w) * 100 / t, e - interval '10 minutes', e, 1 + i % 8, 'bench'"
      " FROM (SELECT i, 20 + i % 13 AS t, (i * 104729) % 9 AS w,"
      " timestamptz '2026-01-01 00:00Z' + ((i * 7919) % 31536000) * interval '1 second' AS e"
      " FROM generate_series(1::bigint, " +
      std::to_string(leagueGames) + ") i) g");
  const double made = Since(start);
  admin.Run("VACUUM ANALYZE");
  auto number = [&](const char* sql) {
    std::string n = admin.Run(sql);
    return n.substr(0, n.find('\n'));
  };
  std::printf("\na league of %d BBSes: %s games (%s players) made in %.1f s\n", bbses,
              number("SELECT count(*) FROM games").c_str(),
              number("SELECT count(*) FROM best_all_time").c_str(), made);
  Query(
      admin, "the bulletin's standings, all time",
      "SELECT place, bbs, player, percent, ended FROM standings WHERE place <= 10 ORDER BY place");
  Query(admin, "the bulletin's standings, one month (as sync reads them)",
        "SELECT row_number() OVER (ORDER BY percent DESC, ended, game) AS place, bbs, player,"
        " percent, ended FROM (SELECT * FROM best_by_month WHERE month = '2026-06-01'"
        " ORDER BY percent DESC, ended, game LIMIT 10) top ORDER BY place");
  Query(admin, "one month's top ten through the view monthly_standings",
        "SELECT place, bbs, player, percent, ended FROM monthly_standings"
        " WHERE month = '2026-06-01' AND place <= 10 ORDER BY place");
  Query(admin, "the whole standings (show)",
        "SELECT place, bbs, player, percent, ended FROM standings ORDER BY place");

  // 3. A member's sync into the big league.
  FillSpool(dir.File("more.db"), 1000);
  start = Clock::now();
  League({"sync", "--database", member, "--bbs", "bench", "--spool", dir.File("more.db"),
          "--bulletin", dir.File("LEAGUE")},
         out);
  seconds = Since(start);
  std::printf("\nsync of 1,000 games into the league of %d games: %.3f s, %.0f rows/s: %s",
              leagueGames, seconds, 1000 / seconds, out.c_str());
  return 0;
}
