#pragma once
// The league spool: an SQLite database in which the door keeps each finished
// game until thkestrv-league has handed it to the league. The door (through
// the machine) adds rows; thkestrv-league reads the waiting ones and marks
// them sent once the league has committed them. The file's layout is this
// one header, so writer and reader cannot drift apart.
//
// Times are UTC in ISO 8601 with milliseconds (2026-08-14T21:04:11.250Z);
// the player's name is UTF-8 (the drop file's code page 437 made readable,
// control characters as ?).

#include <cstdint>
#include <string_view>

namespace common::league {

// PRAGMA application_id: marks the file as a spool ("THLS").
constexpr int32_t SpoolApplicationId = 0x54484C53;
// PRAGMA user_version: the layout below. A reader refuses a newer one.
constexpr int32_t SpoolVersion = 1;

// Run in one write transaction on a file whose user_version is 0.
constexpr std::string_view SpoolSchema =
    "CREATE TABLE IF NOT EXISTS games ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"  // order of arrival, never reused
    " id TEXT NOT NULL UNIQUE,"                // the game's UUID, lower-case hex
    " node INTEGER NOT NULL,"
    " player TEXT NOT NULL,"
    " right_answers INTEGER NOT NULL,"
    " wrong_answers INTEGER NOT NULL,"
    " percent INTEGER NOT NULL,"
    " started TEXT NOT NULL,"
    " ended TEXT NOT NULL,"
    " version TEXT NOT NULL,"
    " sent TEXT"  // when the league took it; NULL while it waits
    ");"
    "CREATE INDEX IF NOT EXISTS games_waiting ON games(seq) WHERE sent IS NULL;";

constexpr std::string_view InsertGame =
    "INSERT INTO games (id, node, player, right_answers, wrong_answers, percent, started, ended,"
    " version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

// Each of a spool's writers waits this long at most for another's lock; the
// league program, which no caller waits for, waits longer.
constexpr uint32_t DoorLockWaitMs = 1000;
constexpr uint32_t SyncLockWaitMs = 10000;

}  // namespace common::league
