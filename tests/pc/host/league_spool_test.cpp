/*
 * Records games through LeagueSpool and checks the file left behind, reading it back with a
 * separate SQLite connection, so what counts is what reached the file. Game() builds the record,
 * Rows() and Exec() read and alter the database directly, and the tests cover a fresh spool, paths
 * that cannot take a game, a locked spool and the form of game ids. Each spool lives in its own
 * temporary directory, so no case sees another's file.
 */
#include "pc/host/league_spool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "files/ordinary_user.h"
#include "files/temp_dir.h"

namespace pc {
namespace {

using testing_files::OrdinaryUser;
using testing_files::TempDir;

// Apart from the fresh id and the name, the facts are fixed, so a test can spell out the expected
// row. They agree with each other: 17 right of 20 answers is 85 percent. The id is checked with
// EXPECT because ASSERT cannot be used in a function that returns a value.
SpooledGame Game(const std::string& player = "Jane Caller") {
  SpooledGame g;
  std::string why;
  EXPECT_TRUE(NewGameId(g.id, why)) << why;
  g.node = 7;
  g.player = player;
  g.right = 17;
  g.wrong = 3;
  g.percent = 85;
  g.started = "2026-08-14T20:58:00.125Z";
  g.ended = "2026-08-14T21:04:11.250Z";
  g.version = "1.2.3";
  return g;
}

// Every row of a query, columns joined by |.
std::vector<std::string> Rows(const std::string& path, const char* sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  // Opened without the create flag, so a missing spool is not made by looking at it; the query
  // then fails to prepare and the result is empty.
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK) {
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
        // A null column becomes the word NULL, so an unsent game's row ends in "|NULL".
        row += (c ? "|" : "") + std::string(text != nullptr ? text : "NULL");
      }
      out.push_back(row);
    }
  }
  // The statement goes first: sqlite3_close refuses a connection that still has one open.
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

void Exec(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  // Unlike Rows, this makes the file when there is none, which the case of another program's
  // database relies on.
  sqlite3_open(path.c_str(), &db);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
}

// Made where there is none, 0640 whatever the umask, in WAL; each game one
// row with all its facts, waiting to be sent.
TEST(LeagueSpool, EachGameIsARowOfASpoolItMakes) {
  TempDir dir;
  const std::string path = dir / "spool.db";
  // With a umask of 0 nothing is masked off, so 0640 can only come from the spool's own choice of
  // mode. The old umask is put back before the first ASSERT, which could leave the test early.
  const mode_t umaskWas = umask(0);
  const SpooledGame first = Game(), second = Game("Bob \xc3\x89mile");
  const LeagueSpool::Result written = LeagueSpool(path).Record(first);
  umask(umaskWas);
  ASSERT_TRUE(written.written) << written.why;
  // A second LeagueSpool on the same path must add to the file already there, hence seq 2 below.
  ASSERT_TRUE(LeagueSpool(path).Record(second).written);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // WAL mode is stored in the database file, so a new connection sees it.
  EXPECT_EQ(Rows(path, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(Rows(path,
                 "SELECT seq, id, node, player, right_answers, wrong_answers, percent, started, "
                 "ended, version, sent FROM games ORDER BY seq"),
            (std::vector<std::string>{
                "1|" + first.id +
                    "|7|Jane Caller|17|3|85|2026-08-14T20:58:00.125Z|2026-08-14T21:04:11.250Z|"
                    "1.2.3|NULL",
                "2|" + second.id +
                    "|7|Bob \xc3\x89mile|17|3|85|2026-08-14T20:58:00.125Z|2026-08-14T21:04:11.250Z|"
                    "1.2.3|NULL"}));
}

// A spool that cannot take the game: not written, the reason for the
// sysop, and the file as it was.
TEST(LeagueSpool, ASpoolThatCannotTakeTheGameSaysWhyAndStaysAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;  // what stands at the path
    const char* says;
    bool ordinaryUser = false;
  };
  const Case cases[] = {
      {"a directory", [](const std::string& p) { mkdir(p.c_str(), 0755); }, "Is a directory"},
      {"a FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0644); }, "not a regular file"},
      {"in no directory", [](const std::string&) {}, "No such file or directory"},
      {"another program's database",
       [](const std::string& p) { Exec(p, "CREATE TABLE notes (text)"); }, "not a league spool"},
      {"not a database", [](const std::string& p) { std::ofstream(p) << std::string(4096, 'x'); },
       "not a league spool, or it is damaged"},
      {"a newer layout",
       [](const std::string& p) {
         ASSERT_TRUE(LeagueSpool(p).Record(Game()).written);
         // The spool is made properly first, so the version number is the one thing wrong with it.
         Exec(p, "PRAGMA user_version = 2");
       },
       "newer than this door's"},
      // A link where others could have planted it: the door's file rule.
      {"a link in a directory others may write",
       [](const std::string& p) {
         const std::string dir = p.substr(0, p.rfind('/'));
         std::ofstream(dir + "/elsewhere") << "the sysop's";
         ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), p.c_str()), 0);
         chmod(dir.c_str(), 0777);
       },
       "a symbolic link in a directory others may write, not followed"},
      {"read-only",
       [](const std::string& p) {
         // Root may write a 0444 file regardless, so this case runs as an ordinary user.
         ASSERT_TRUE(LeagueSpool(p).Record(Game()).written);
         chmod(p.c_str(), 0444);
       },
       "Permission denied", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<OrdinaryUser> user;  // before the directory, which is then the user's
    if (c.ordinaryUser) user.emplace();
    TempDir dir;
    const std::string path =
        std::string(c.name) == "in no directory" ? dir / "gone/spool.db" : dir / "spool.db";
    c.make(path);
    // The contents to compare before and after. A directory, a FIFO or nothing at all counts as
    // empty, and a FIFO is never opened, which could block. stat follows links, so the link case
    // passes this check by its target.
    auto bytes = [&] {
      struct stat st {};
      return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? dir.Get("spool.db") : "";
    };
    const std::string before = bytes();
    const LeagueSpool::Result result = LeagueSpool(path).Record(Game());
    EXPECT_FALSE(result.written);
    EXPECT_NE(result.why.find(c.says), std::string::npos) << result.why;
    EXPECT_EQ(bytes(), before);
  }
}

// Another writer holding the lock past the wait: the game is given up once
// the wait is over, and the wait is counted.
TEST(LeagueSpool, ALockHeldTooLongIsWaitedForOnlySoLong) {
  TempDir dir;
  const std::string path = dir / "spool.db";
  // The spool exists before the lock is taken, so the later failure comes from the lock and not
  // from making the file.
  ASSERT_TRUE(LeagueSpool(path).Record(Game()).written);
  sqlite3* holder = nullptr;
  sqlite3_open(path.c_str(), &holder);
  // IMMEDIATE takes the write lock at once; a plain BEGIN would hold nothing until its first
  // write.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const LeagueSpool::Result result = LeagueSpool(path, 50).Record(Game());
  EXPECT_FALSE(result.written);
  EXPECT_EQ(result.why, "another program held it locked for more than 50 ms");
  EXPECT_GT(result.waitedUs, 0u);
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_TRUE(LeagueSpool(path, 50).Record(Game()).written);
  // The first game and the one after the COMMIT make 2; the game given up left no row.
  EXPECT_EQ(Rows(path, "SELECT count(*) FROM games"), std::vector<std::string>{"2"});
}

TEST(LeagueSpool, GameIdsAreRandomUuids) {
  // The fixed 4 is the UUID version for random ids, and 8, 9, a or b is the variant digit, whose
  // top two bits are 10.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // A set drops duplicates, so 1000 entries at the end mean that no id came twice.
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    std::string id, why;
    ASSERT_TRUE(NewGameId(id, why)) << why;
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 1000u);
}

}  // namespace
}  // namespace pc
