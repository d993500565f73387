#pragma once
// What the league's tests share: thkestrv-league run as a sysop runs it,
// SQL as any login, a spool as the door makes it filled in bulk, and a game
// played by the built door with the spool set.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/league_spool.h"
#include "e2e/door_process.h"
#include "e2e/remote_rig.h"
#include "e2e/scripted_game.h"
#include "files/required_tool.h"
#include "league/pg_server.h"
#include "pc/host/league_spool.h"

namespace league_testing {

using e2e::EnvPairs;

// In a test body: a server that is up, or the test ends saying why.
#define THKESTRV_REQUIRE_SERVER(server)                                                      \
  do {                                                                                       \
    THKESTRV_REQUIRE_TOOL(!league_testing::PostgresBinDir().empty(), "PostgreSQL's server"); \
    ASSERT_TRUE((server).Ok()) << (server).Failure();                                        \
  } while (0)

struct Ran {
  int code = -1;  // 128 + the signal for a killed program
  std::string out, err;
};

inline std::string LeagueProgram() { return e2e::BuildDir() + "/thkestrv-league"; }

// The program with args, in the test's environment without its PG and
// THKESTRV settings, plus env.
inline Ran RunLeague(const std::vector<std::string>& args, const EnvPairs& env = {}) {
  e2e::ScratchDir outputs;
  std::vector<std::string> argStore{LeagueProgram()};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<std::string> envStore = e2e::InheritedEnvironment({"PG", "THKESTRV_"}, env);
  std::vector<char*> argv = e2e::ExecPointers(argStore), envp = e2e::ExecPointers(envStore);
  const std::string out = outputs.File("out"), err = outputs.File("err");
  Ran ran;
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || in < 0) _exit(120);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return ran;
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ran.out = outputs.Read("out");
  ran.err = outputs.Read("err");
  return ran;
}

// A statement's rows as text, or its SQLSTATE.
struct SqlResult {
  bool ok = false;
  std::string state, error;
  std::vector<std::vector<std::string>> rows;
  std::string One() const { return rows.empty() || rows[0].empty() ? "" : rows[0][0]; }
};

inline SqlResult Sql(const std::string& url, const std::string& sql) {
  SqlResult out;
  PGconn* conn = PQconnectdb(url.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    out.error = PQerrorMessage(conn);
    PQfinish(conn);
    return out;
  }
  PGresult* r = PQexec(conn, sql.c_str());
  const ExecStatusType status = PQresultStatus(r);
  out.ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  if (!out.ok) {
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    out.state = state != nullptr ? state : "";
    out.error = PQresultErrorMessage(r);
  }
  for (int row = 0; row < PQntuples(r); ++row) {
    out.rows.emplace_back();
    for (int column = 0; column < PQnfields(r); ++column)
      out.rows.back().emplace_back(PQgetvalue(r, row, column));
  }
  PQclear(r);
  PQfinish(conn);
  return out;
}

// A spool as the door makes it: the first game through the door's own
// writer, the rest in one transaction.
class SpoolFile {
 public:
  explicit SpoolFile(std::string path) : path_(std::move(path)) {}

  static pc::SpooledGame Game(const std::string& player, int right, int wrong,
                              const std::string& ended = "2026-08-14T21:04:11.250Z") {
    pc::SpooledGame g;
    std::string why;
    pc::NewGameId(g.id, why);
    g.node = 1;
    g.player = player;
    g.right = static_cast<int16_t>(right);
    g.wrong = static_cast<int16_t>(wrong);
    g.percent = static_cast<uint8_t>(right * 100 / (right + wrong));
    g.started = "2026-08-14T20:58:00.000Z";
    g.ended = ended;
    g.version = "test";
    return g;
  }

  // n games of players "Player 0" .. "Player 49", 20 answers each; their ids.
  std::vector<std::string> Add(int n) {
    std::vector<pc::SpooledGame> games;
    for (int i = 0; i < n; ++i)
      games.push_back(Game("Player " + std::to_string(i % 50), 20 - i % 5, i % 5));
    return Add(games);
  }
  std::vector<std::string> Add(const std::vector<pc::SpooledGame>& games) {
    std::vector<std::string> ids;
    std::size_t from = 0;
    if (!Exists() && !games.empty()) {
      EXPECT_TRUE(pc::LeagueSpool(path_).Record(games[0]).written);
      ids.push_back(games[0].id);
      from = 1;
    }
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, common::league::InsertGame.data(),
                       static_cast<int>(common::league::InsertGame.size()), &s, nullptr);
    for (std::size_t i = from; i < games.size(); ++i) {
      const pc::SpooledGame& g = games[i];
      sqlite3_bind_text(s, 1, g.id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(s, 2, g.node);
      sqlite3_bind_text(s, 3, g.player.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(s, 4, g.right);
      sqlite3_bind_int(s, 5, g.wrong);
      sqlite3_bind_int(s, 6, g.percent);
      sqlite3_bind_text(s, 7, g.started.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 8, g.ended.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 9, g.version.c_str(), -1, SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(db);
      sqlite3_reset(s);
      ids.push_back(g.id);
    }
    sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ids;
  }

  bool Exists() const { return access(path_.c_str(), F_OK) == 0; }
  // A query's rows, one string each, columns joined by |.
  std::vector<std::string> Rows(const std::string& sql) const {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW) {
          std::string row;
          for (int c = 0; c < sqlite3_column_count(s); ++c) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
            row += (c ? "|" : "") + std::string(text != nullptr ? text : "NULL");
          }
          out.push_back(row);
        }
      }
      sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
  }
  std::size_t Waiting() const {
    return std::stoul(Rows("SELECT count(*) FROM games WHERE sent IS NULL").at(0));
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

struct Played {
  std::optional<int> code;  // none: the game could not be played to its end
  std::string failure;
  std::string table;               // THKESTRV.TOP afterwards
  std::string err;                 // the door's standard error
  std::vector<std::string> files;  // in the door's directory afterwards
};

// A remote game through the built door: right answers of twenty, then Q
// (beforeQuit runs just before it), then Enter after the top ten.
inline Played PlayGame(const std::string& name, int right, const EnvPairs& env, int node = 1,
                       const std::function<void()>& beforeQuit = {}) {
  e2e::RemoteVisit::Setup setup;
  setup.drop.Set(2, name);
  setup.questions = e2e::SweepQuestions();
  setup.args = {"--node", std::to_string(node)};
  setup.env = env;
  e2e::RemoteVisit visit(setup);
  Played played;
  if (!visit.Start(played.failure)) return played;
  bool ok = visit.Answer(e2e::AnsiQuestion, "n");
  for (int i = 0; ok && i < 20; ++i) ok = visit.Answer(e2e::AnswerPrompt, i < right ? "1" : "2");
  ok = ok && visit.WaitFor(e2e::AnswerPrompt);
  if (ok && beforeQuit) beforeQuit();
  ok = ok && visit.Answer(e2e::AnswerPrompt, "Q") && visit.Answer("continue ", "\r");
  if (!ok) played.failure = "the game stopped: " + visit.Caller().Data();
  played.code = visit.Finish();
  played.table = visit.Dir().Read("THKESTRV.TOP");
  played.err = visit.Dir().Read("door.err");
  for (const auto& entry : std::filesystem::directory_iterator(visit.Dir().Path()))
    played.files.push_back(entry.path().filename().string());
  return played;
}

}  // namespace league_testing
