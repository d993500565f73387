#pragma once
// thkestrv-league's command line: a command and its options.

#include <string>
#include <string_view>
#include <vector>

namespace league {

enum class Command { Help, Version, Init, AddBbs, Sync, Show };

struct Options {
  Command command = Command::Help;
  std::string database;      // --database
  std::string databaseFile;  // --database-file
  std::string bbs;           // add-bbs NAME, sync --bbs
  std::string spool, bulletin;
  std::string month;  // YYYY-MM-01, or empty for all time
  bool games = false;
  std::string host, port, sslmode;  // add-bbs: what the member's URL names
};

extern const char* const Usage;

// false with one line in error.
bool ParseOptions(const std::vector<std::string_view>& args, Options& options, std::string& error);

// The connection value: --database, the first line of --database-file, or
// empty for libpq's own settings. false with one line in error.
bool DatabaseValue(const Options& options, std::string& value, std::string& error);

}  // namespace league
