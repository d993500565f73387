#include "league/schema.h"

#include "league/database.h"

namespace league {

namespace {

// A game is better than another with a higher percentage, then with an
// earlier end (as an older top-ten entry stays above a newer equal one),
// then, for games that ended in the same instant, by id.
constexpr const char* BestOrder = "percent DESC, ended, id";

// Version 1: everything, with members for the role all member BBSes are in.
std::string SchemaOne(const std::string& members) {
  std::string sql = R"sql(
CREATE TABLE league_schema (
  version integer NOT NULL,
  member_role name NOT NULL
);
CREATE TABLE bbs (
  name text PRIMARY KEY CHECK (name ~ '^[a-z0-9][a-z0-9_-]{0,23}$'),
  role name NOT NULL UNIQUE,
  added timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE games (
  id uuid PRIMARY KEY,
  bbs text NOT NULL REFERENCES bbs (name),
  player text NOT NULL CHECK (char_length(player) <= 255),
  right_answers integer NOT NULL CHECK (right_answers >= 0),
  wrong_answers integer NOT NULL CHECK (wrong_answers >= 0),
  percent integer NOT NULL,
  started timestamptz NOT NULL,
  ended timestamptz NOT NULL,
  node integer NOT NULL CHECK (node BETWEEN 0 AND 65535),
  version text NOT NULL CHECK (char_length(version) <= 40),
  received timestamptz NOT NULL DEFAULT now(),
  CHECK (right_answers::bigint + wrong_answers >= 20),
  CHECK (percent = right_answers::bigint * 100 / (right_answers::bigint + wrong_answers))
);
CREATE INDEX games_by_bbs ON games (bbs, ended);
CREATE INDEX games_by_end ON games (ended);

CREATE TABLE best_all_time (
  bbs text NOT NULL,
  player text NOT NULL,
  game uuid NOT NULL,
  percent integer NOT NULL,
  right_answers integer NOT NULL,
  wrong_answers integer NOT NULL,
  ended timestamptz NOT NULL,
  PRIMARY KEY (bbs, player)
);
CREATE INDEX best_all_time_order ON best_all_time (percent DESC, ended, game);
CREATE TABLE best_by_month (
  month date NOT NULL,
  bbs text NOT NULL,
  player text NOT NULL,
  game uuid NOT NULL,
  percent integer NOT NULL,
  right_answers integer NOT NULL,
  wrong_answers integer NOT NULL,
  ended timestamptz NOT NULL,
  PRIMARY KEY (month, bbs, player)
);
CREATE INDEX best_by_month_order ON best_by_month (month, percent DESC, ended, game);

CREATE VIEW standings AS
  SELECT row_number() OVER (ORDER BY percent DESC, ended, game) AS place,
         bbs, player, percent, right_answers, wrong_answers, ended, game
  FROM best_all_time;
CREATE VIEW monthly_standings AS
  SELECT month,
         row_number() OVER (PARTITION BY month ORDER BY percent DESC, ended, game) AS place,
         bbs, player, percent, right_answers, wrong_answers, ended, game
  FROM best_by_month;

-- The games a statement added, folded into the bests (as the table's owner:
-- members write no best themselves).
CREATE FUNCTION league_note_games() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, public AS $$
BEGIN
  INSERT INTO public.best_all_time AS b
         (bbs, player, game, percent, right_answers, wrong_answers, ended)
  SELECT DISTINCT ON (bbs, player) bbs, player, id, percent, right_answers, wrong_answers, ended
  FROM new_games ORDER BY bbs, player, @BEST@
  ON CONFLICT (bbs, player) DO UPDATE
     SET game = EXCLUDED.game, percent = EXCLUDED.percent, ended = EXCLUDED.ended,
         right_answers = EXCLUDED.right_answers, wrong_answers = EXCLUDED.wrong_answers
     WHERE (EXCLUDED.percent, b.ended, b.game) > (b.percent, EXCLUDED.ended, EXCLUDED.game);
  INSERT INTO public.best_by_month AS b
         (month, bbs, player, game, percent, right_answers, wrong_answers, ended)
  SELECT DISTINCT ON (month, bbs, player)
         month, bbs, player, id, percent, right_answers, wrong_answers, ended
  FROM (SELECT date_trunc('month', ended AT TIME ZONE 'UTC')::date AS month, * FROM new_games) n
  ORDER BY month, bbs, player, @BEST@
  ON CONFLICT (month, bbs, player) DO UPDATE
     SET game = EXCLUDED.game, percent = EXCLUDED.percent, ended = EXCLUDED.ended,
         right_answers = EXCLUDED.right_answers, wrong_answers = EXCLUDED.wrong_answers
     WHERE (EXCLUDED.percent, b.ended, b.game) > (b.percent, EXCLUDED.ended, EXCLUDED.game);
  RETURN NULL;
END $$;

-- Only the coordinator changes or removes games (a cheat taken out): the
-- bests are made again from what is left, with new games held off meanwhile.
CREATE FUNCTION league_rebuild_bests() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, public AS $$
BEGIN
  LOCK TABLE public.games IN SHARE MODE;
  DELETE FROM public.best_all_time;
  DELETE FROM public.best_by_month;
  INSERT INTO public.best_all_time
         (bbs, player, game, percent, right_answers, wrong_answers, ended)
  SELECT DISTINCT ON (bbs, player) bbs, player, id, percent, right_answers, wrong_answers, ended
  FROM public.games ORDER BY bbs, player, @BEST@;
  INSERT INTO public.best_by_month
         (month, bbs, player, game, percent, right_answers, wrong_answers, ended)
  SELECT DISTINCT ON (month, bbs, player)
         month, bbs, player, id, percent, right_answers, wrong_answers, ended
  FROM (SELECT date_trunc('month', ended AT TIME ZONE 'UTC')::date AS month, * FROM public.games) g
  ORDER BY month, bbs, player, @BEST@;
  RETURN NULL;
END $$;

CREATE TRIGGER games_added AFTER INSERT ON games REFERENCING NEW TABLE AS new_games
  FOR EACH STATEMENT EXECUTE FUNCTION league_note_games();
CREATE TRIGGER games_changed AFTER UPDATE OR DELETE OR TRUNCATE ON games
  FOR EACH STATEMENT EXECUTE FUNCTION league_rebuild_bests();

-- Nobody but the owner creates objects here, so no member can put a
-- function of its own in the way of the league's.
REVOKE CREATE ON SCHEMA public FROM PUBLIC;
REVOKE ALL ON league_schema, bbs, games, best_all_time, best_by_month, standings,
              monthly_standings FROM PUBLIC;
REVOKE ALL ON FUNCTION league_note_games(), league_rebuild_bests() FROM PUBLIC;
GRANT USAGE ON SCHEMA public TO @MEMBERS@;
GRANT SELECT ON league_schema, bbs, games, best_all_time, best_by_month, standings,
                monthly_standings TO @MEMBERS@;
GRANT INSERT (id, bbs, player, right_answers, wrong_answers, percent, started, ended, node,
              version) ON games TO @MEMBERS@;
ALTER TABLE games ENABLE ROW LEVEL SECURITY;
CREATE POLICY members_read ON games FOR SELECT TO @MEMBERS@ USING (true);
CREATE POLICY members_add_own ON games FOR INSERT TO @MEMBERS@
  WITH CHECK (bbs = (SELECT b.name FROM bbs b WHERE b.role = current_user));
)sql";
  auto put = [&](std::string_view mark, const std::string& with) {
    for (std::size_t at = sql.find(mark); at != std::string::npos; at = sql.find(mark, at))
      sql.replace(at, mark.size(), with);
  };
  put("@BEST@", BestOrder);
  put("@MEMBERS@", members);
  return sql;
}

struct Found {
  int version = 0;  // 0: no league schema
  std::string memberRole;
};

Found CurrentSchema(Database& db) {
  Found found;
  const Rows exists = db.Run("looking for the league schema",
                             "SELECT to_regclass('public.league_schema') IS NOT NULL");
  if (exists.Text(0, 0) != "t") return found;
  const Rows rows = db.Run("reading the league schema's version",
                           "SELECT version, member_role FROM league_schema");
  if (rows.Count() != 1)
    throw Failure{ExitFailed, "league database " + db.Shown() + ": its league_schema table has " +
                                  std::to_string(rows.Count()) + " rows instead of one"};
  found.version = static_cast<int>(rows.Number(0, 0));
  found.memberRole = rows.Text(0, 1);
  return found;
}

[[noreturn]] void Newer(Database& db, int version) {
  throw Failure{ExitFailed, "league database " + db.Shown() + " has league schema version " +
                                std::to_string(version) + ", newer than this thkestrv-league's " +
                                std::to_string(SchemaVersion) +
                                ": use the thkestrv-league that made it"};
}

}  // namespace

std::string InitSchema(Database& db) {
  db.Begin();
  // Two inits at once take turns.
  db.Run("waiting for another init", "SELECT pg_advisory_xact_lock(7104101)");
  const Found found = CurrentSchema(db);
  if (found.version > SchemaVersion) Newer(db, found.version);
  if (found.version == SchemaVersion) {
    db.Commit();
    return "league schema version " + std::to_string(SchemaVersion) + " is in place in " +
           db.Shown() + ": nothing to change";
  }
  // Each later version adds its step here, run from the version found.
  if (found.version == 0) {
    const Rows games =
        db.Run("looking for a games table", "SELECT to_regclass('public.games') IS NOT NULL");
    if (games.Text(0, 0) == "t")
      throw Failure{ExitFailed, "league database " + db.Shown() +
                                    " already has a table games that is not the league's: "
                                    "give the league a database of its own"};
    const std::string role = db.Name() + "_members";
    if (role.size() > 63)
      throw Failure{ExitFailed, "the database name " + db.Name() +
                                    " is too long for the league's role names (at most 55 "
                                    "characters)"};
    const Rows there = db.Run("looking for the members' role",
                              "SELECT 1 FROM pg_roles WHERE rolname = $1", {role});
    if (there.Count() == 0)
      db.Run("creating the members' role", "CREATE ROLE " + db.Identifier(role) + " NOLOGIN");
    db.Run("creating the league schema", SchemaOne(db.Identifier(role)));
    db.Run("noting the schema's version",
           "INSERT INTO league_schema (version, member_role) VALUES ($1, $2)",
           {std::to_string(SchemaVersion), role});
  }
  db.Commit();
  return "league schema version " + std::to_string(SchemaVersion) + " made in " + db.Shown();
}

std::string RequireSchema(Database& db) {
  const Found found = CurrentSchema(db);
  if (found.version == 0)
    throw Failure{ExitFailed, "league database " + db.Shown() +
                                  " holds no league (no league_schema table): the coordinator "
                                  "runs thkestrv-league init"};
  if (found.version > SchemaVersion) Newer(db, found.version);
  if (found.version < SchemaVersion)
    throw Failure{ExitFailed, "league database " + db.Shown() + " has league schema version " +
                                  std::to_string(found.version) +
                                  ": the coordinator runs thkestrv-league init to upgrade it"};
  return found.memberRole;
}

}  // namespace league
