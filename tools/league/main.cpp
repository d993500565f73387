// thkestrv-league: the league database's schema and members, a member's
// sync of its spool, and the standings. Each failure is one line on
// standard error, never with a password in it.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/version.h"
#include "league/database.h"
#include "league/members.h"
#include "league/options.h"
#include "league/schema.h"
#include "league/standings.h"
#include "league/sync.h"

namespace league {
namespace {

int Run(const Options& options, const std::string& value) {
  switch (options.command) {
    case Command::Help:
      std::fputs(Usage, stdout);
      return ExitDone;
    case Command::Version:
      std::printf("thkestrv-league %s\n", common::ProjectVersion);
      return ExitDone;
    case Command::Init: {
      Database db(value);
      std::cout << InitSchema(db) << '\n';
      return ExitDone;
    }
    case Command::AddBbs: {
      Database db(value);
      std::cout << AddBbs(db, options.bbs, {options.host, options.port, options.sslmode}) << '\n';
      return ExitDone;
    }
    case Command::Sync:
      std::cout << Sync({value, options.bbs, options.spool, options.bulletin, options.month})
                << '\n';
      return ExitDone;
    case Command::Show: {
      Database db(value);
      RequireSchema(db);
      if (options.games) {
        PrintGames(db, options.month, std::cout);
      } else {
        PrintStandings(ReadStandings(db, options.month, 0), std::cout);
      }
      return ExitDone;
    }
  }
  return ExitFailed;
}

}  // namespace
}  // namespace league

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  league::Options options;
  std::string error, value;
  if (!league::ParseOptions(args, options, error) ||
      !league::DatabaseValue(options, value, error)) {
    // A URL given where an option was wanted is shown without its password.
    for (std::string_view arg : args) error = league::Scrubbed(error, std::string(arg));
    std::fprintf(stderr, "thkestrv-league: %s\n", error.c_str());
    return league::ExitFailed;
  }
  try {
    const int code = league::Run(options, value);
    std::cout.flush();
    return code;
  } catch (const league::Failure& failure) {
    std::cout.flush();
    std::fprintf(stderr, "thkestrv-league: %s\n", league::Scrubbed(failure.line, value).c_str());
    return failure.code;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "thkestrv-league: %s\n", failure.what());
    return league::ExitFailed;
  }
}
