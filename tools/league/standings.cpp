/*
 * Reads the league's ranking and its games and prints them one per line. MonthStart turns a month
 * typed as text into YYYY-MM-01, which then picks the rows in ReadStandings and PrintGames. An
 * empty string there means all time, and MonthStart also returns one for text it rejects, so a
 * caller has to tell the two apart before reading. Both printers pass names through Printable on
 * their way to the stream.
 */
#include "league/standings.h"

#include <cstdio>

#include "common/cp437.h"
#include "league/database.h"
#include "league/spool.h"

namespace league {

namespace {

// ReadStandings takes these by position, 0 to 7, so a change of order here needs the same change
// there. AT TIME ZONE 'UTC' keeps the text the same whatever zone the database session runs in.
constexpr const char* Columns =
    "place, bbs, player, percent, right_answers, wrong_answers,"
    " to_char(ended AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'),"
    " to_char(ended AT TIME ZONE 'UTC', 'MM-DD-YY')";

bool Digits(const std::string& text, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i)
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  return true;
}

}  // namespace

std::string MonthStart(const std::string& text) {
  if (text == "current") return UtcNow().substr(0, 8) + "01";
  // "2026-8" fails on its length, which is tested first so that text[4] exists; "2026-13" fails on
  // the month below.
  if (text.size() != 7 || !Digits(text, 0, 4) || text[4] != '-' || !Digits(text, 5, 2)) return {};
  const int month = (text[5] - '0') * 10 + (text[6] - '0');
  if (month < 1 || month > 12) return {};
  return text + "-01";
}

std::string Printable(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t ch = 0;
    const std::size_t used = common::DecodeUtf8(text.data() + at, text.size() - at, ch);
    // A byte that does not decode costs one ? and one step, without which the loop would not end.
    // A control character costs one ? for all its bytes, as U+009B does for its two. Line feeds
    // count too, so a name stays on its line.
    if (used == 0 || ch < 32 || (ch >= 0x7f && ch < 0xa0)) {
      out.push_back('?');
      at += used == 0 ? 1 : used;
      continue;
    }
    out.append(text.data() + at, used);
    at += used;
  }
  return out;
}

std::vector<Standing> ReadStandings(Database& db, const std::string& monthStart, int most) {
  std::string sql = std::string("SELECT ") + Columns;
  Params params;
  if (monthStart.empty()) {
    sql += " FROM standings";
    if (most > 0) {
      sql += " WHERE place <= $1";
      params.emplace_back(std::to_string(most));
    }
  } else if (most > 0) {
    // The month's first few straight from its index: the view would rank
    // the whole month first.
    sql +=
        " FROM (SELECT row_number() OVER (ORDER BY percent DESC, ended, game) AS place, *"
        " FROM (SELECT * FROM best_by_month WHERE month = $1::date"
        " ORDER BY percent DESC, ended, game LIMIT $2) top) ranked";
    // $1 is the month and $2 the limit. The inner ORDER BY picks the rows and the outer one
    // numbers them, so the two must stay alike.
    params.emplace_back(monthStart);
    params.emplace_back(std::to_string(most));
  } else {
    sql += " FROM monthly_standings WHERE month = $1::date";
    params.emplace_back(monthStart);
  }
  sql += " ORDER BY place";
  const Rows rows = db.Run("reading the standings", sql, params);
  std::vector<Standing> out;
  for (int r = 0; r < rows.Count(); ++r) {
    Standing s;
    s.place = rows.Number(r, 0);
    s.bbs = rows.Text(r, 1);
    s.player = rows.Text(r, 2);
    s.percent = static_cast<int>(rows.Number(r, 3));
    s.right = static_cast<int>(rows.Number(r, 4));
    s.wrong = static_cast<int>(rows.Number(r, 5));
    s.ended = rows.Text(r, 6);
    s.date = rows.Text(r, 7);
    out.push_back(std::move(s));
  }
  return out;
}

void PrintStandings(const std::vector<Standing>& standings, std::ostream& out) {
  for (const Standing& s : standings) {
    char head[64];
    std::snprintf(head, sizeof head, "%4lld %3d%% %5d %5d  ", s.place, s.percent, s.right, s.wrong);
    out << head << s.ended << "  " << Printable(s.bbs) << "  " << Printable(s.player) << '\n';
  }
}

void PrintGames(Database& db, const std::string& monthStart, std::ostream& out) {
  std::string sql =
      "SELECT id, bbs, node, right_answers, wrong_answers, percent,"
      " to_char(started AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),"
      " to_char(ended AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), version, player"
      " FROM games";
  Params params;
  // A game belongs to the month it ended in: 2026-12-01 takes games from 2026-12-01T00:00Z up to,
  // but not including, 2027-01-01T00:00Z.
  if (!monthStart.empty()) {
    sql +=
        " WHERE ended >= ($1::date)::timestamp AT TIME ZONE 'UTC'"
        " AND ended < ($1::date + interval '1 month')::timestamp AT TIME ZONE 'UTC'";
    params.emplace_back(monthStart);
  }
  sql += " ORDER BY ended, id";
  const Rows rows = db.Run("reading the games", sql, params);
  for (int r = 0; r < rows.Count(); ++r) {
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%5lld %5lld %5lld %3lld%%  ", rows.Number(r, 2),
                  rows.Number(r, 3), rows.Number(r, 4), rows.Number(r, 5));
    out << rows.Text(r, 0) << "  " << Printable(rows.Text(r, 1)) << ' ' << numbers
        << rows.Text(r, 6) << "  " << rows.Text(r, 7) << "  " << Printable(rows.Text(r, 8)) << "  "
        << Printable(rows.Text(r, 9)) << '\n';
  }
}

}  // namespace league
