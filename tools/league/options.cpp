#include "league/options.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "league/standings.h"

namespace league {

const char* const Usage =
    "usage: thkestrv-league COMMAND [OPTIONS]\n"
    "\n"
    "The trivia door's league: every member BBS's games in one PostgreSQL\n"
    "database, and its standings as a bulletin.\n"
    "\n"
    "  init                  make the league's schema, or bring it up to date\n"
    "  add-bbs [--host H] [--port P] [--sslmode M] NAME\n"
    "                        add a member BBS; prints its connection URL\n"
    "  sync --bbs NAME --spool PATH [--bulletin PATH] [--month YYYY-MM|current]\n"
    "                        send the spool's waiting games; write PATH.BBS and\n"
    "                        PATH.CLR from the standings\n"
    "  show [--games] [--month YYYY-MM|current]\n"
    "                        the standings, or every game, one line each\n"
    "\n"
    "Every command takes the league database as\n"
    "  --database URL        postgresql://USER@HOST:PORT/DBNAME or key=value\n"
    "  --database-file PATH  the same from the first line of PATH, so that no\n"
    "                        password shows in ps\n"
    "or, with neither, from libpq's own settings (PGSERVICE, PGHOST, ~/.pgpass).\n"
    "Exit codes: 0 done, 1 failed, 2 the database could not be reached.\n";

namespace {

struct OptionSpec {
  const char* name;
  std::string Options::*field;  // null: a flag
  Command only;                 // Help: every command
};

constexpr Command Every = Command::Help;

const OptionSpec Specs[] = {
    {"--database", &Options::database, Every},
    {"--database-file", &Options::databaseFile, Every},
    {"--bbs", &Options::bbs, Command::Sync},
    {"--spool", &Options::spool, Command::Sync},
    {"--bulletin", &Options::bulletin, Command::Sync},
    {"--month", &Options::month, Command::Sync},
    {"--month", &Options::month, Command::Show},
    {"--games", nullptr, Command::Show},
    {"--host", &Options::host, Command::AddBbs},
    {"--port", &Options::port, Command::AddBbs},
    {"--sslmode", &Options::sslmode, Command::AddBbs},
};

bool CommandNamed(std::string_view word, Command& command) {
  static constexpr std::pair<std::string_view, Command> Names[] = {
      {"init", Command::Init}, {"add-bbs", Command::AddBbs},   {"sync", Command::Sync},
      {"show", Command::Show}, {"--help", Command::Help},      {"-h", Command::Help},
      {"help", Command::Help}, {"--version", Command::Version}};
  for (const auto& [name, value] : Names) {
    if (word == name) {
      command = value;
      return true;
    }
  }
  return false;
}

}  // namespace

bool ParseOptions(const std::vector<std::string_view>& args, Options& options, std::string& error) {
  if (args.empty()) {
    error = "no command (init, add-bbs, sync or show; --help says more)";
    return false;
  }
  if (!CommandNamed(args[0], options.command)) {
    error = "unknown command " + std::string(args[0]) + " (init, add-bbs, sync or show)";
    return false;
  }
  std::vector<std::string_view> words;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.command = Command::Help;
      return true;
    }
    if (!arg.starts_with("--")) {
      words.push_back(arg);
      continue;
    }
    std::string_view name = arg, value;
    bool inline_value = false;
    if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : Specs)
      if (name == s.name && (s.only == Every || s.only == options.command)) spec = &s;
    if (spec == nullptr) {
      error = std::string(args[0]) + " takes no option " + std::string(name);
      return false;
    }
    if (spec->field == nullptr) {
      if (inline_value) {
        error = std::string(name) + " takes no value";
        return false;
      }
      options.games = true;
      continue;
    }
    if (!inline_value) {
      if (i + 1 >= args.size()) {
        error = std::string(name) + " needs a value";
        return false;
      }
      value = args[++i];
    }
    options.*(spec->field) = std::string(value);
  }
  if (!options.database.empty() && !options.databaseFile.empty()) {
    error = "give --database or --database-file, not both";
    return false;
  }
  if (!options.month.empty()) {
    const std::string start = MonthStart(options.month);
    if (start.empty()) {
      error = "--month " + options.month + ": a month is YYYY-MM, or current";
      return false;
    }
    options.month = start;
  }
  const std::size_t wordsWanted = options.command == Command::AddBbs ? 1 : 0;
  if (words.size() != wordsWanted) {
    error = words.size() > wordsWanted ? std::string(args[0]) + ": " +
                                             std::string(words[wordsWanted]) + " is not an option"
                                       : "add-bbs needs the BBS's NAME";
    return false;
  }
  if (options.command == Command::AddBbs) options.bbs = std::string(words[0]);
  if (options.command == Command::Sync && (options.bbs.empty() || options.spool.empty())) {
    error = "sync needs --bbs NAME and --spool PATH";
    return false;
  }
  return true;
}

bool DatabaseValue(const Options& options, std::string& value, std::string& error) {
  if (options.databaseFile.empty()) {
    value = options.database;
    return true;
  }
  std::ifstream in(options.databaseFile);
  if (!in) {
    error = "--database-file " + options.databaseFile + ": " + std::strerror(errno);
    return false;
  }
  std::getline(in, value);
  while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
    value.pop_back();
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
  if (value.empty()) {
    error = "--database-file " + options.databaseFile + ": its first line is empty";
    return false;
  }
  return true;
}

}  // namespace league
