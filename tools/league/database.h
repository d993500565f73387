#pragma once
// The league database through libpq: one connection, statements with their
// parameters sent apart from the text, and every failure turned into one
// line for the sysop that never holds a password. A server that cannot be
// reached (down, starting, shutting down, no route) is told apart from every
// other failure, as sync's exit code says which.

#include <libpq-fe.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace league {

constexpr int ExitDone = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUnreachable = 2;

// What ends a command: its exit code and the one line that says why.
struct Failure {
  int code = ExitFailed;
  std::string line;
};

// text with every password that value holds put as ***.
std::string Scrubbed(std::string_view text, const std::string& value);

using Params = std::vector<std::optional<std::string>>;

class Rows {
 public:
  explicit Rows(PGresult* result) : result_(result) {}
  ~Rows() { PQclear(result_); }
  Rows(Rows&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  Rows& operator=(Rows&&) = delete;

  int Count() const { return PQntuples(result_); }
  std::string Text(int row, int column) const { return PQgetvalue(result_, row, column); }
  bool Null(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
  long long Number(int row, int column) const;
  // Rows changed by an INSERT, UPDATE or DELETE.
  long long Affected() const;

 private:
  PGresult* result_;
};

class Database {
 public:
  // Connects; throws Failure, with ExitUnreachable when no server answered.
  explicit Database(const std::string& value);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // The league as connected: postgresql://USER@HOST:PORT/DBNAME.
  const std::string& Shown() const { return shown_; }
  std::string User() const { return PQuser(conn_); }
  std::string Host() const;
  std::string Port() const { return PQport(conn_); }
  std::string Name() const { return PQdb(conn_); }
  // The connection value's own setting of a libpq option, or empty.
  std::string GivenOption(const char* keyword) const;

  // Throws Failure naming what was being done.
  Rows Run(std::string_view what, const std::string& sql, const Params& params = {});
  void Begin() { Run("starting a transaction", "BEGIN"); }
  void Commit() { Run("committing", "COMMIT"); }

  std::string Identifier(std::string_view name) const;
  std::string Literal(std::string_view text) const;
  PGconn* Raw() { return conn_; }

 private:
  [[noreturn]] void Fail(std::string_view what, const PGresult* result);

  // Closed with the object, also when its constructor throws.
  struct Handle {
    PGconn* conn = nullptr;
    ~Handle() { PQfinish(conn); }
    operator PGconn*() const { return conn; }
  };

  std::string value_;
  std::string shown_;
  Handle conn_;
};

}  // namespace league
