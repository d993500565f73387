#pragma once
// A member's league spool (common/league_spool.h) as sync reads it: the
// games still waiting, oldest first, and marking a batch sent once the
// league has them. The doors go on writing meanwhile (WAL: reading holds
// nobody up; the mark is one short write).

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace league {

struct WaitingGame {
  int64_t seq = 0;
  std::string id;
  int64_t node = 0;
  std::string player;
  int64_t right = 0, wrong = 0, percent = 0;
  std::string started, ended, version;
};

class Spool {
 public:
  // Throws Failure when the file is not a spool this program can read. A
  // spool that is not there yet holds no game (no door has finished one).
  explicit Spool(const std::string& path);
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  const std::string& Path() const { return path_; }
  int64_t CountWaiting();
  std::vector<WaitingGame> Waiting(int most);
  // The games first..last (by seq) are in the league: each waiting one of
  // them is marked sent, at when (UTC).
  void MarkSent(int64_t first, int64_t last, const std::string& when);

 private:
  [[noreturn]] void Fail(const std::string& what);

  // Closed with the object, also when its constructor throws.
  struct Handle {
    sqlite3* db = nullptr;
    ~Handle() { sqlite3_close_v2(db); }
    operator sqlite3*() const { return db; }
  };

  std::string path_;
  Handle db_;
  bool empty_ = false;
};

// The time now in UTC as the spool and the league have it.
std::string UtcNow();

}  // namespace league
