#include "pc/host/league_spool.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/version.h"
#include "host/link_rule.h"
#include "host/system_calls.h"

namespace pc {

namespace {

using Steady = std::chrono::steady_clock;

struct Waiting {
  Steady::time_point deadline;
  uint64_t waitedUs = 0;
};

// Another node's transaction takes a millisecond or less: short naps, and
// never long ones, or a waiter keeps missing the gaps between the others.
int OnBusy(void* context, int count) {
  auto* waiting = static_cast<Waiting*>(context);
  constexpr int64_t NapsUs[] = {100, 200, 500, 1000, 2000};
  const auto left =
      std::chrono::duration_cast<std::chrono::microseconds>(waiting->deadline - Steady::now())
          .count();
  if (left <= 0) return 0;
  const int64_t nap = std::min<int64_t>(NapsUs[std::min(count, 4)], left);
  const Steady::time_point before = Steady::now();
  timespec pause{0, static_cast<long>(nap * 1000)};
  host::sys::Sleep(pause);
  waiting->waitedUs += static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - before).count());
  return 1;
}

// The file is made here rather than by SQLite, which would leave it as the
// umask has it (mostly 0644): a BBS's callers' games are for its sysop and
// thkestrv-league. A link is followed only as the rule for the door's files
// allows; once it does, nobody else can change the way to the file before
// SQLite opens it.
bool PrepareFile(const std::string& path, std::string& why) {
  const char* reason = nullptr;
  char link[PATH_MAX];
  const int fd = host::OpenForWriting(
      path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0640, reason, link);
  if (fd < 0 && reason != nullptr) {
    why = path == link ? std::string(reason) : std::string("leads to ") + link + ", " + reason;
    return false;
  }
  if (fd < 0) {
    why = std::string("cannot be opened or made: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  const bool statted = host::sys::Stat(fd, st) == 0;
  host::sys::Close(fd);
  if (statted && !S_ISREG(st.st_mode)) {
    why = "is not a regular file";
    return false;
  }
  return true;
}

// SQLite is loaded when the first game is recorded, not with the program:
// a door without the setting maps none of it, and has the room it had.
struct Sqlite {
  decltype(&sqlite3_open_v2) open_v2 = nullptr;
  decltype(&sqlite3_extended_result_codes) extended_result_codes = nullptr;
  decltype(&sqlite3_busy_handler) busy_handler = nullptr;
  decltype(&sqlite3_close_v2) close_v2 = nullptr;
  decltype(&sqlite3_finalize) finalize = nullptr;
  decltype(&sqlite3_exec) exec = nullptr;
  decltype(&sqlite3_extended_errcode) extended_errcode = nullptr;
  decltype(&sqlite3_errmsg) errmsg = nullptr;
  decltype(&sqlite3_system_errno) system_errno = nullptr;
  decltype(&sqlite3_prepare_v2) prepare_v2 = nullptr;
  decltype(&sqlite3_step) step = nullptr;
  decltype(&sqlite3_column_int64) column_int64 = nullptr;
  decltype(&sqlite3_bind_text) bind_text = nullptr;
  decltype(&sqlite3_bind_int) bind_int = nullptr;
};

template <typename Call>
bool Find(void* library, const char* name, Call& call) {
  call = reinterpret_cast<Call>(dlsym(library, name));
  return call != nullptr;
}

// The library's calls, or null with why when it cannot be had.
const Sqlite* LoadSqlite(std::string& why) {
  static const Sqlite* const loaded = [] {
    static Sqlite api;
    void* library = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
    const bool all = library != nullptr && Find(library, "sqlite3_open_v2", api.open_v2) &&
                     Find(library, "sqlite3_extended_result_codes", api.extended_result_codes) &&
                     Find(library, "sqlite3_busy_handler", api.busy_handler) &&
                     Find(library, "sqlite3_close_v2", api.close_v2) &&
                     Find(library, "sqlite3_finalize", api.finalize) &&
                     Find(library, "sqlite3_exec", api.exec) &&
                     Find(library, "sqlite3_extended_errcode", api.extended_errcode) &&
                     Find(library, "sqlite3_errmsg", api.errmsg) &&
                     Find(library, "sqlite3_system_errno", api.system_errno) &&
                     Find(library, "sqlite3_prepare_v2", api.prepare_v2) &&
                     Find(library, "sqlite3_step", api.step) &&
                     Find(library, "sqlite3_column_int64", api.column_int64) &&
                     Find(library, "sqlite3_bind_text", api.bind_text) &&
                     Find(library, "sqlite3_bind_int", api.bind_int);
    return all ? &api : nullptr;
  }();
  if (loaded == nullptr) why = "SQLite cannot be loaded (libsqlite3.so.0, libsqlite3-0 on Debian)";
  return loaded;
}

// One open connection, closed on every way out.
class Connection {
 public:
  Connection(const Sqlite& api, const std::string& path, uint32_t lockWaitMs) : api_(api) {
    waiting_.deadline = Steady::now() + std::chrono::milliseconds(lockWaitMs);
    lockWaitMs_ = lockWaitMs;
    opened_ = api_.open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (opened_) {
      api_.extended_result_codes(db_, 1);
      api_.busy_handler(db_, OnBusy, &waiting_);
    }
  }
  ~Connection() {
    if (statement_) api_.finalize(statement_);
    api_.close_v2(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Opened() const { return opened_; }
  uint64_t WaitedUs() const { return waiting_.waitedUs; }

  bool Exec(const char* sql) { return api_.exec(db_, sql, nullptr, nullptr, nullptr) == 0; }
  // The same, waiting as the busy handler does where SQLite gives up at
  // once: turning a new file to WAL meets the other nodes doing the same.
  bool ExecWaiting(const char* sql) {
    for (int attempt = 0;; ++attempt) {
      if (Exec(sql)) return true;
      if ((api_.extended_errcode(db_) & 0xff) != SQLITE_BUSY || OnBusy(&waiting_, attempt) == 0)
        return false;
    }
  }
  // The numbers of a query's one row.
  bool Numbers(const char* sql, int64_t* values, int count) {
    sqlite3_stmt* s = nullptr;
    const bool got =
        api_.prepare_v2(db_, sql, -1, &s, nullptr) == SQLITE_OK && api_.step(s) == SQLITE_ROW;
    for (int i = 0; got && i < count; ++i) values[i] = api_.column_int64(s, i);
    api_.finalize(s);
    return got;
  }
  bool Insert(const SpooledGame& game) {
    const std::string_view sql = common::league::InsertGame;
    if (api_.prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr) !=
        SQLITE_OK)
      return false;
    auto text = [&](int at, const std::string& value) {
      api_.bind_text(statement_, at, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    };
    text(1, game.id);
    api_.bind_int(statement_, 2, game.node);
    text(3, game.player);
    api_.bind_int(statement_, 4, game.right);
    api_.bind_int(statement_, 5, game.wrong);
    api_.bind_int(statement_, 6, game.percent);
    text(7, game.started);
    text(8, game.ended);
    text(9, game.version);
    return api_.step(statement_) == SQLITE_DONE;
  }

  // What the last call that failed says, in the sysop's words where the
  // code is one a sysop can act on.
  std::string Failure() {
    const int code = failedCode_ != 0 ? failedCode_ : api_.extended_errcode(db_);
    const std::string message = failedCode_ != 0 ? failedMessage_ : api_.errmsg(db_);
    const int systemErrno = api_.system_errno(db_);
    switch (code & 0xff) {
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
        return "another program held it locked for more than " + std::to_string(lockWaitMs_) +
               " ms";
      case SQLITE_READONLY:
        return "it can only be read (" + message + ")";
      case SQLITE_FULL:
        return "the disk is full";
      case SQLITE_NOTADB:
      case SQLITE_CORRUPT:
        return "it is not a league spool, or it is damaged (" + message + ")";
      case SQLITE_CANTOPEN:
      case SQLITE_IOERR:
        if (systemErrno != 0) return message + ": " + std::strerror(systemErrno);
        return message;
      default:
        return message;
    }
  }
  // Keeps the failure of a call before a later one (a rollback) overwrites it.
  void Keep() {
    if (failedCode_ != 0) return;
    failedCode_ = api_.extended_errcode(db_);
    failedMessage_ = api_.errmsg(db_);
  }

 private:
  const Sqlite& api_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  bool opened_ = false;
  Waiting waiting_;
  uint32_t lockWaitMs_ = 0;
  int failedCode_ = 0;
  std::string failedMessage_;
};

// A file with no layout yet is a spool to be (made one when make is set);
// one with a layout must be ours.
bool CheckLayout(Connection& db, std::string& why, bool make) {
  // In one statement, so that another node's making the spool is seen
  // whole or not at all.
  int64_t layout[3] = {};
  if (!db.Numbers("SELECT (SELECT application_id FROM pragma_application_id),"
                  " (SELECT user_version FROM pragma_user_version),"
                  " (SELECT count(*) FROM sqlite_schema)",
                  layout, 3))
    return false;
  const int64_t application = layout[0], version = layout[1], tables = layout[2];
  if (version == 0) {
    if (application != 0 || tables != 0) {
      why = "it is an SQLite database, but not a league spool";
      return false;
    }
    if (!make) return true;
    const std::string schema(common::league::SpoolSchema);
    const std::string stamp =
        "PRAGMA application_id = " + std::to_string(common::league::SpoolApplicationId) +
        "; PRAGMA user_version = " + std::to_string(common::league::SpoolVersion) + ";";
    return db.Exec(schema.c_str()) && db.Exec(stamp.c_str());
  }
  if (application != common::league::SpoolApplicationId) {
    why = "it is an SQLite database, but not a league spool";
    return false;
  }
  if (version > common::league::SpoolVersion) {
    why = "it has layout " + std::to_string(version) + ", newer than this door's " +
          std::to_string(common::league::SpoolVersion) + " (a newer thkestrv made it)";
    return false;
  }
  return true;
}

}  // namespace

const char* DoorVersion() { return common::ProjectVersion; }

bool NewGameId(std::string& id, std::string& why) {
  uint8_t bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = host::sys::Random(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) {
      why = std::string("no random game id: getrandom: ") + std::strerror(errno);
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4: random
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // the RFC 4122 variant
  constexpr char Hex[] = "0123456789abcdef";
  id.clear();
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(Hex[bytes[i] >> 4]);
    id.push_back(Hex[bytes[i] & 15]);
  }
  return true;
}

LeagueSpool::LeagueSpool(std::string path, uint32_t lockWaitMs)
    : path_(std::move(path)), lockWaitMs_(lockWaitMs) {}

LeagueSpool::Result LeagueSpool::Record(const SpooledGame& game) {
  Result result;
  const Sqlite* api = LoadSqlite(result.why);
  if (api == nullptr || !PrepareFile(path_, result.why)) return result;
  Connection db(*api, path_, lockWaitMs_);
  if (!db.Opened()) {
    result.why = db.Failure();
    return result;
  }
  // A file that is no spool of ours is left as it is found. WAL lets the
  // league program read while nodes write; FULL puts each game on the disk
  // before the door ends. The layout is looked at again under the write
  // lock: another node may have just made it.
  bool done = CheckLayout(db, result.why, false) && db.ExecWaiting("PRAGMA journal_mode = WAL") &&
              db.Exec("PRAGMA synchronous = FULL") && db.Exec("BEGIN IMMEDIATE");
  if (done) {
    done = CheckLayout(db, result.why, true) && db.Insert(game);
    if (done) {
      done = db.Exec("COMMIT");
    } else {
      db.Keep();
      db.Exec("ROLLBACK");
    }
  }
  result.waitedUs = db.WaitedUs();
  result.written = done;
  if (!done && result.why.empty()) result.why = db.Failure();
  return result;
}

}  // namespace pc
