#pragma once
// The league's schema in PostgreSQL, versioned in the table league_schema:
// the games (one row per game, stored once by its id), the member BBSes with
// their login roles, each player's best game kept up to date by a trigger
// (all time and per calendar month in UTC), and the standings as views over
// those. Members are kept honest by the database: a member role may add only
// games of its own BBS, change or remove none, and read everything.
// thkestrv-league.1 documents the tables and views for sysops' own reports.

#include <string>

namespace league {

class Database;

constexpr int SchemaVersion = 1;

// Creates the schema, or brings an older one up to this version; changes
// nothing when it is in place. Returns one line saying which it did.
std::string InitSchema(Database& db);

// The schema of this program's version must be there: throws Failure
// otherwise. Returns the role every member's login role is in.
std::string RequireSchema(Database& db);

}  // namespace league
