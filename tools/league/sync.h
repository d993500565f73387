#pragma once
// sync: a member BBS's spool into the league, and the league's standings
// back as the bulletin. Games go in batches, each in one transaction,
// stored once by id however often they are sent; a batch is marked sent in
// the spool only after its commit, so a sync stopped anywhere loses nothing
// and sends again at worst what the league already has.
//
// For the tests, THKESTRV_LEAGUE_TEST_FAULT=POINT[@BATCH] kills the program
// at that point of that batch (the first unless given): before-commit,
// after-commit, after-mark, or before-bulletin.

#include <string>

namespace league {

struct SyncRequest {
  std::string database;  // the connection value, or empty for libpq's own settings
  std::string bbs;
  std::string spool;
  std::string bulletin;    // PATH of PATH.BBS and PATH.CLR, or empty for none
  std::string monthStart;  // YYYY-MM-01 for a month's bulletin, or empty for all time
};

constexpr int SyncBatch = 500;

// Throws Failure; returns the line that says what was done.
std::string Sync(const SyncRequest& request);

}  // namespace league
