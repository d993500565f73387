/*
 * Moves waiting games from the spool to the league batch by batch, then writes the league's
 * standings out when a bulletin is asked for. Sync opens the spool and the league, checks schema
 * and membership, and repeats read, insert, commit and mark until nothing is waiting. InsertSql
 * and SendBatch have to agree on the layout of the parameters, and FaultPoint marks the places
 * where a test may kill the program.
 */
#include "league/sync.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "league/bulletin.h"
#include "league/database.h"
#include "league/members.h"
#include "league/schema.h"
#include "league/spool.h"
#include "league/standings.h"

namespace league {

namespace {

// The test-only stop: SIGKILL, as a power cut or the OOM killer would.
void FaultPoint(std::string_view point, int batch) {
  const char* setting = std::getenv("THKESTRV_LEAGUE_TEST_FAULT");
  if (setting == nullptr) return;
  std::string_view wanted = setting;
  int wantedBatch = 1;
  // "after-commit@3" splits into the point and batch 3. A batch that is not a number becomes 0,
  // which matches nothing, since Sync counts from 1.
  if (const std::size_t at = wanted.find('@'); at != std::string_view::npos) {
    wantedBatch = std::atoi(std::string(wanted.substr(at + 1)).c_str());
    wanted = wanted.substr(0, at);
  }
  if (wanted == point && wantedBatch == batch) kill(getpid(), SIGKILL);
}

// One INSERT of the whole batch: the BBS once, then nine values a game.
std::string InsertSql(std::size_t games) {
  std::string sql =
      "INSERT INTO games (id, bbs, player, right_answers, wrong_answers, percent, started,"
      " ended, node, version) VALUES ";
  for (std::size_t i = 0; i < games; ++i) {
    // $1 is the BBS, so the first game takes $2 to $10 and the second $11 to $19. A full batch of
    // 500 uses 4501, well under the 65535 parameters PostgreSQL takes in one statement.
    const std::size_t p = 2 + i * 9;
    auto n = [&](std::size_t k) { return "$" + std::to_string(p + k); };
    if (i != 0) sql += ",";
    sql += "(" + n(0) + "::uuid,$1," + n(1) + "::text," + n(2) + "::integer," + n(3) +
           "::integer," + n(4) + "::integer," + n(5) + "::timestamptz," + n(6) + "::timestamptz," +
           n(7) + "::integer," + n(8) + "::text)";
  }
  return sql + " ON CONFLICT (id) DO NOTHING";
}

// The values go in the order InsertSql numbers them. The result counts only rows newly stored, as
// games the league already has are skipped.
long long SendBatch(Database& db, const std::string& bbs, const std::vector<WaitingGame>& games) {
  Params params{bbs};
  params.reserve(1 + games.size() * 9);
  for (const WaitingGame& g : games) {
    params.emplace_back(g.id);
    params.emplace_back(g.player);
    params.emplace_back(std::to_string(g.right));
    params.emplace_back(std::to_string(g.wrong));
    params.emplace_back(std::to_string(g.percent));
    params.emplace_back(g.started);
    params.emplace_back(g.ended);
    params.emplace_back(std::to_string(g.node));
    params.emplace_back(g.version);
  }
  return db.Run("sending games", InsertSql(games.size()), params).Affected();
}

void RequireMember(Database& db, const std::string& bbs) {
  if (const std::string problem = BbsNameProblem(bbs); !problem.empty())
    throw Failure{ExitFailed, "--bbs " + bbs + ": " + problem};
  if (db.Run("looking for the BBS", "SELECT 1 FROM bbs WHERE name = $1", {bbs}).Count() == 0)
    throw Failure{ExitFailed, "BBS " + bbs + " is not in the league " + db.Shown() +
                                  ": the coordinator adds it with thkestrv-league add-bbs " + bbs};
  // A login tied to a different BBS stops the sync; an empty answer lets it go on.
  const std::string login = BbsOfLogin(db);
  if (!login.empty() && login != bbs)
    throw Failure{ExitFailed, "the login " + db.User() + " is BBS " + login + "'s, not " + bbs +
                                  "'s: give sync the URL add-bbs printed for " + bbs};
}

}  // namespace

std::string Sync(const SyncRequest& request) {
  Spool spool(request.spool);
  Database db(request.database);
  RequireSchema(db);
  RequireMember(db, request.bbs);
  long long sent = 0, stored = 0;
  for (int batch = 1;; ++batch) {
    const std::vector<WaitingGame> games = spool.Waiting(SyncBatch);
    if (games.empty()) break;
    db.Begin();
    stored += SendBatch(db, request.bbs, games);
    FaultPoint("before-commit", batch);
    db.Commit();
    FaultPoint("after-commit", batch);
    // Marking is also what ends the loop, as Waiting would otherwise give the same games again.
    // The first and last seq span the batch because it comes oldest first.
    spool.MarkSent(games.front().seq, games.back().seq, UtcNow());
    FaultPoint("after-mark", batch);
    sent += static_cast<long long>(games.size());
  }
  std::string done = "BBS " + request.bbs + ": " + std::to_string(sent) +
                     (sent == 1 ? " game" : " games") + " sent to " + db.Shown();
  // Sent before by a sync stopped after the league's commit.
  if (sent != stored) done += " (" + std::to_string(sent - stored) + " of them it had already)";
  // Reached also when no game was waiting, so a bulletin asked for is written either way, with the
  // games just sent already in the league.
  if (!request.bulletin.empty()) {
    const std::vector<Standing> top = ReadStandings(db, request.monthStart, BulletinEntries);
    FaultPoint("before-bulletin", 1);
    WriteBulletins(request.bulletin, top, request.monthStart);
    done += "; bulletin " + request.bulletin + ".BBS and .CLR written";
  }
  return done;
}

}  // namespace league
