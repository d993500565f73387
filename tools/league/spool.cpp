#include "league/spool.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/league_spool.h"
#include "league/database.h"

namespace league {

namespace {

namespace spool = common::league;

// The statement, finalised on every way out.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) s_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

bool Number(sqlite3* db, const char* sql, int64_t& value) {
  Statement s(db, sql);
  if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return false;
  value = sqlite3_column_int64(s.get(), 0);
  return true;
}

std::string Column(sqlite3_stmt* s, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  return text != nullptr
             ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
             : std::string();
}

}  // namespace

std::string UtcNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm utc {};
  gmtime_r(&now.tv_sec, &utc);
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(now.tv_nsec / 1000000));
  return out;
}

Spool::Spool(const std::string& path) : path_(path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      empty_ = true;
      return;
    }
    throw Failure{ExitFailed, "spool " + path + ": " + std::strerror(errno)};
  }
  if (!S_ISREG(st.st_mode)) throw Failure{ExitFailed, "spool " + path + " is not a regular file"};
  if (sqlite3_open_v2(path.c_str(), &db_.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    Fail("cannot be opened");
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, static_cast<int>(spool::SyncLockWaitMs));
  // In one statement: a door may be making the spool this moment.
  Statement layout(db_,
                   "SELECT (SELECT application_id FROM pragma_application_id),"
                   " (SELECT user_version FROM pragma_user_version),"
                   " (SELECT count(*) FROM sqlite_schema)");
  if (!layout || sqlite3_step(layout.get()) != SQLITE_ROW)
    Fail("is not a league spool, or it is damaged");
  const int64_t application = sqlite3_column_int64(layout.get(), 0);
  const int64_t version = sqlite3_column_int64(layout.get(), 1);
  const int64_t tables = sqlite3_column_int64(layout.get(), 2);
  // A door made the file and was stopped before it could write a game.
  if (application == 0 && version == 0 && tables == 0) {
    empty_ = true;
    return;
  }
  if (application != spool::SpoolApplicationId)
    throw Failure{ExitFailed, "spool " + path + " is an SQLite database, but not a league spool"};
  if (version > spool::SpoolVersion)
    throw Failure{ExitFailed, "spool " + path + " has layout " + std::to_string(version) +
                                  ", newer than this thkestrv-league's " +
                                  std::to_string(spool::SpoolVersion) +
                                  ": use the thkestrv-league of the door that wrote it"};
}

void Spool::Fail(const std::string& what) {
  std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
  if (db_ != nullptr && sqlite3_system_errno(db_) != 0)
    why += std::string(": ") + std::strerror(sqlite3_system_errno(db_));
  throw Failure{ExitFailed, "spool " + path_ + " " + what + " (" + why + ")"};
}

int64_t Spool::CountWaiting() {
  if (empty_) return 0;
  int64_t count = 0;
  if (!Number(db_, "SELECT count(*) FROM games WHERE sent IS NULL", count)) Fail("cannot be read");
  return count;
}

std::vector<WaitingGame> Spool::Waiting(int most) {
  std::vector<WaitingGame> games;
  if (empty_) return games;
  Statement s(db_,
              "SELECT seq, id, node, player, right_answers, wrong_answers, percent, started, "
              "ended, version FROM games WHERE sent IS NULL ORDER BY seq LIMIT ?1");
  if (!s) Fail("cannot be read");
  sqlite3_bind_int(s.get(), 1, most);
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(s.get())) == SQLITE_ROW) {
    WaitingGame g;
    g.seq = sqlite3_column_int64(s.get(), 0);
    g.id = Column(s.get(), 1);
    g.node = sqlite3_column_int64(s.get(), 2);
    g.player = Column(s.get(), 3);
    g.right = sqlite3_column_int64(s.get(), 4);
    g.wrong = sqlite3_column_int64(s.get(), 5);
    g.percent = sqlite3_column_int64(s.get(), 6);
    g.started = Column(s.get(), 7);
    g.ended = Column(s.get(), 8);
    g.version = Column(s.get(), 9);
    games.push_back(std::move(g));
  }
  if (step != SQLITE_DONE) Fail("cannot be read");
  return games;
}

void Spool::MarkSent(int64_t first, int64_t last, const std::string& when) {
  Statement s(db_, "UPDATE games SET sent = ?1 WHERE sent IS NULL AND seq BETWEEN ?2 AND ?3");
  if (!s) Fail("cannot be marked");
  sqlite3_bind_text(s.get(), 1, when.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(s.get(), 2, first);
  sqlite3_bind_int64(s.get(), 3, last);
  if (sqlite3_step(s.get()) != SQLITE_DONE)
    Fail(
        "was not marked: the league has these games, and the next sync sends them again, which "
        "stores nothing twice");
}

}  // namespace league
