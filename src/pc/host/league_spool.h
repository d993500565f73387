#pragma once
// THKESTRV_LEAGUE_SPOOL: the league spool (common/league_spool.h) as the
// machine writes it. A finished game is one short write transaction on a
// file many nodes share (WAL, so thkestrv-league reading it holds nobody
// up); a node waits for another's lock only as long as a caller would not
// notice, and a spool that cannot be written costs the game's record, never
// the visit: Record says why, and the machine tells the sysop.

#include <cstdint>
#include <string>

#include "common/league_spool.h"

namespace pc {

struct SpooledGame {
  std::string id;  // a UUID
  uint16_t node = 0;
  std::string player;  // UTF-8
  int16_t right = 0, wrong = 0;
  uint8_t percent = 0;
  std::string started, ended;  // UTC, ISO 8601
  std::string version;
};

// The door's version, as each game it records names it.
const char* DoorVersion();

// A random (version 4) UUID from the host's random source; false with the
// reason when the host gives no randomness.
bool NewGameId(std::string& id, std::string& why);

class LeagueSpool {
 public:
  struct Result {
    bool written = false;
    std::string why;        // when not written: what went wrong, for the sysop
    uint64_t waitedUs = 0;  // time spent waiting on other writers' locks
  };

  explicit LeagueSpool(std::string path, uint32_t lockWaitMs = common::league::DoorLockWaitMs);

  // Opens (making it, mode 0640, where there is none yet), adds the game,
  // closes. Within lockWaitMs of waiting on other writers, whatever happens.
  Result Record(const SpooledGame& game);

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  uint32_t lockWaitMs_;
};

}  // namespace pc
