#pragma once
// The standings as the league keeps them: each player (a name at one BBS)
// ranked by their best game, highest percentage first and, between equals,
// the earlier game first (as the top ten keeps an older entry above a newer
// one), over all time or one calendar month in UTC. Read from the views
// standings and monthly_standings, and shown one line each.

#include <ostream>
#include <string>
#include <vector>

namespace league {

class Database;

struct Standing {
  long long place = 0;
  std::string bbs;
  std::string player;  // UTF-8, as the league has it
  int percent = 0;
  int right = 0, wrong = 0;
  std::string ended;  // UTC, 2026-08-14T21:04:11Z
  std::string date;   // the end's day in UTC, MM-DD-YY, as the top ten writes dates
};

// "YYYY-MM" or "current" (this month in UTC) as the first day of the month,
// YYYY-MM-01; empty when text is neither.
std::string MonthStart(const std::string& text);

// The best most places (0: all) of all time, or of the month starting on
// monthStart (YYYY-MM-01).
std::vector<Standing> ReadStandings(Database& db, const std::string& monthStart, int most);

// One line each: place, percentage, right, wrong, end, BBS, player.
void PrintStandings(const std::vector<Standing>& standings, std::ostream& out);
// Every game (of the month, when one is given), in the order they ended.
void PrintGames(Database& db, const std::string& monthStart, std::ostream& out);

// A text from the league, safe for a terminal: control characters as ?.
std::string Printable(std::string_view text);

}  // namespace league
