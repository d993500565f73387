/*
 * Holds one libpq connection, runs SQL on it and turns failures into a one-line Failure with an
 * exit code. The constructor checks the connection value before it connects and keeps a form
 * without the password for messages. Run hands a good result to Rows and a bad one to Fail, which
 * decides between unreachable and failed. On both paths libpq's messages pass through Flat and
 * then Scrubbed, as they may quote the connection value.
 */
#include "league/database.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace league {

namespace {

// libpq's messages end in a newline and may hold more: one line of them.
std::string Flat(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t') {
      // A run of breaks becomes one separator: "a\n\nb" gives "a; b", as the second newline finds
      // a space already there. After a semicolon only the space is added.
      if (!out.empty() && out.back() != ' ') out += out.back() == ';' ? " " : "; ";
      continue;
    }
    // The cast keeps bytes from 128 up, parts of UTF-8 characters, from counting as negative and
    // turning into ?.
    out.push_back(static_cast<unsigned char>(c) < 32 ? '?' : c);
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
  return out;
}

// Gives -1 for anything that is no hex digit, so callers test for >= 0.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be there: "%41" becomes 4 * 16 + 1 = 65, 'A', while "%4" or "%zz" stays as
    // written.
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Every text in value that may be a password: the URL's user information
// after its colon, a password= parameter, a password keyword's value.
std::vector<std::string> Secrets(const std::string& value) {
  std::vector<std::string> out;
  auto add = [&](std::string_view secret) {
    // An empty secret would match at every position in Scrubbed, whose loop would then never end.
    if (secret.empty()) return;
    out.emplace_back(secret);
    // A message may quote the password as given or decoded, so both forms are kept.
    out.push_back(PercentDecoded(secret));
  };
  const std::size_t scheme = value.find("://");
  if (scheme != std::string::npos) {
    const std::size_t from = scheme + 3;
    // The last @ is taken, so a password with a bare @ is covered whole: "u:p@ss@h" gives "p@ss".
    // The first colon then ends the user name, and later ones belong to the password.
    const std::size_t at = value.rfind('@');
    if (at != std::string::npos && at > from) {
      const std::string_view user(value.data() + from, at - from);
      const std::size_t colon = user.find(':');
      if (colon != std::string_view::npos) add(user.substr(colon + 1));
    }
  }
  // Matches the word inside longer keywords too, so the value of sslpassword is also found.
  for (std::size_t at = value.find("password"); at != std::string::npos;
       at = value.find("password", at + 1)) {
    std::size_t i = at + 8;
    while (i < value.size() && value[i] == ' ') ++i;
    if (i >= value.size() || value[i] != '=') continue;
    ++i;
    while (i < value.size() && value[i] == ' ') ++i;
    std::size_t end = i;
    if (i < value.size() && value[i] == '\'') {
      // A quote that is never closed takes the rest of the value as the secret.
      end = value.find('\'', i + 1);
      if (end == std::string::npos) end = value.size();
      add(std::string_view(value).substr(i + 1, end - i - 1));
      continue;
    }
    while (end < value.size() && value[end] != ' ' && value[end] != '&') ++end;
    // Ending at a space or an & serves both the key=value list and the URL's parameters.
    add(std::string_view(value).substr(i, end - i));
  }
  return out;
}

std::string ShownOf(PGconn* conn) {
  const char* user = PQuser(conn);
  const char* host = PQhost(conn);
  const char* port = PQport(conn);
  const char* db = PQdb(conn);
  // Built from the connection's own fields and not from the given value, so defaults show and the
  // password is not among the parts.
  std::string shown = "postgresql://";
  if (user != nullptr && *user != '\0') shown += std::string(user) + "@";
  if (host != nullptr) shown += host;
  if (port != nullptr && *port != '\0') shown += std::string(":") + port;
  if (db != nullptr) shown += std::string("/") + db;
  return Flat(shown);
}

// libpq reads a port only as it connects, and a ping would take a port
// that is not a number for a server that is not there.
std::string PortProblem(const PQconninfoOption* options) {
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    // Options the value does not set have a null val.
    if (o->val == nullptr || std::strcmp(o->keyword, "port") != 0) continue;
    // With several hosts the ports are a comma list. "5432,5433" is checked as 5432, then five
    // characters are dropped and 5433 is the last, as no comma is left.
    std::string_view ports = o->val;
    while (true) {
      const std::string_view port = ports.substr(0, ports.find(','));
      long value = 0;
      for (char c : port)
        value = c >= '0' && c <= '9' && value < 100000 ? value * 10 + c - '0' : -1;
      // A character that is no digit makes value negative: "1x5" goes 1, -1, -5 and is refused
      // here. "70000" is read in full and fails the upper limit.
      if (port.empty() || value < 1 || value > 65535)
        return "the port " + std::string(port) + " is not a number from 1 to 65535";
      if (port.size() == ports.size()) return {};
      ports.remove_prefix(port.size() + 1);
    }
  }
  return {};
}

// A bare word is turned down, since libpq would take it as a database name. So is another scheme,
// even when its parameters hold an =.
bool LooksLikeConnectionValue(const std::string& value) {
  return value.starts_with("postgresql://") || value.starts_with("postgres://") ||
         (value.find('=') != std::string::npos && value.find("://") == std::string::npos);
}

}  // namespace

std::string Scrubbed(std::string_view text, const std::string& value) {
  std::string out(text);
  for (const std::string& secret : Secrets(value)) {
    // The search goes on behind the three stars; from at itself, a password of "*" would be found
    // again in its own replacement.
    for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3))
      out.replace(at, secret.size(), "***");
  }
  return out;
}

long long Rows::Number(int row, int column) const {
  // SQL NULL comes from libpq as an empty string and so reads as 0; Null tells the two apart.
  return std::strtoll(PQgetvalue(result_, row, column), nullptr, 10);
}

// For a command without a row count libpq gives an empty string, which becomes 0.
long long Rows::Affected() const { return std::strtoll(PQcmdTuples(result_), nullptr, 10); }

Database::Database(const std::string& value) : value_(value) {
  // An empty value is not checked: libpq then connects with its environment and defaults.
  if (!value.empty()) {
    char* error = nullptr;
    PQconninfoOption* parsed =
        LooksLikeConnectionValue(value) ? PQconninfoParse(value.c_str(), &error) : nullptr;
    if (parsed == nullptr) {
      // error is still null when the value was turned down before libpq parsed it, hence the
      // wording of our own.
      std::string why = error != nullptr ? Flat(error) : "it names no scheme and has no key=value";
      PQfreemem(error);
      throw Failure{ExitFailed,
                    "the --database value is not a PostgreSQL URL "
                    "(postgresql://USER@HOST:PORT/DBNAME) or key=value list: " +
                        Scrubbed(why, value)};
    }
    const std::string problem = PortProblem(parsed);
    // problem is a copy, so the options can be freed before the throw.
    PQconninfoFree(parsed);
    if (!problem.empty())
      throw Failure{ExitFailed, "the --database value is not a PostgreSQL URL: " + problem};
  }
  // Options before dbname are defaults the value may override.
  const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {"10", "thkestrv-league", value.c_str(), nullptr};
  // The null ends the list early, leaving just the timeout and the application name.
  if (value.empty()) keys[2] = nullptr;
  // The final 1 has libpq expand dbname as a whole URL or key=value list.
  conn_.conn = PQconnectdbParams(keys, values, 1);
  if (conn_ == nullptr) throw Failure{ExitFailed, "out of memory"};
  shown_ = ShownOf(conn_);
  if (PQstatus(conn_) == CONNECTION_OK) return;
  const std::string why = Scrubbed(Flat(PQerrorMessage(conn_)), value);
  // Whether a server answered at all: a wrong password or database name
  // will not mend itself, a server that is down or starting will.
  const PGPing ping = PQpingParams(keys, values, 1);
  // REJECT is a server that answers but takes no connections yet, as while starting. Any other
  // result puts the fault in the value or the login, where trying again does not help.
  if (ping == PQPING_NO_RESPONSE || ping == PQPING_REJECT)
    throw Failure{ExitUnreachable, "cannot reach the league database " + shown_ + ": " + why};
  throw Failure{ExitFailed, "cannot use the league database " + shown_ + ": " + why};
}

std::string Database::Host() const {
  const char* host = PQhost(conn_);
  return host != nullptr ? host : "";
}

std::string Database::GivenOption(const char* keyword) const {
  if (value_.empty()) return {};
  char* error = nullptr;
  // Parsing again, and not asking the connection, leaves defaults out: only options written in the
  // value have a val. If parsing fails the list is null and the answer is empty.
  PQconninfoOption* options = PQconninfoParse(value_.c_str(), &error);
  PQfreemem(error);
  std::string found;
  for (PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o)
    if (o->val != nullptr && std::strcmp(o->keyword, keyword) == 0) found = o->val;
  PQconninfoFree(options);
  return found;
}

Rows Database::Run(std::string_view what, const std::string& sql, const Params& params) {
  PGresult* result = nullptr;
  if (params.empty()) {
    // PQexec accepts several statements in one string; the form with parameters takes only one.
    result = PQexec(conn_, sql.c_str());
  } else {
    std::vector<const char*> values;
    values.reserve(params.size());
    // The pointers refer to the caller's strings, which outlive the call. An absent value goes as
    // a null pointer, which is SQL NULL.
    for (const std::optional<std::string>& p : params) values.push_back(p ? p->c_str() : nullptr);
    // The server infers the parameter types, and the last 0 asks for results as text, which Text
    // and Number read.
    result = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                          values.data(), nullptr, nullptr, 0);
  }
  const ExecStatusType status = PQresultStatus(result);
  if (result != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK))
    return Rows(result);
  // Fail always throws, and the result is cleared as the stack unwinds, after Fail has copied what
  // it needs.
  Rows kept(result);  // freed on the way out
  Fail(what, result);
}

void Database::Fail(std::string_view what, const PGresult* result) {
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const std::string_view code = state != nullptr ? state : "";
  std::string why;
  // The server's own message and detail are preferred; without a result, as when the connection
  // broke, only the connection has a message.
  if (const char* primary =
          result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr) {
    why = primary;
    if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL))
      why += std::string(" (") + detail + ")";
  } else {
    why = PQerrorMessage(conn_);
  }
  why = Scrubbed(Flat(why), value_);
  // The connection broke, or the server is going away: a later run may get through.
  const bool gone = PQstatus(conn_) == CONNECTION_BAD || code.starts_with("08") ||
                    code == "57P01" || code == "57P02" || code == "57P03";
  // SQLSTATE class 08 is connection trouble; 57P01 to 57P03 are a shutdown, a crash and a server
  // not yet accepting connections.
  if (gone)
    throw Failure{ExitUnreachable, "lost the league database " + shown_ + " while " +
                                       std::string(what) + ": " + why};
  throw Failure{ExitFailed, "league database " + shown_ + ", " + std::string(what) + ": " + why};
}

std::string Database::Identifier(std::string_view name) const {
  // For names, which cannot be sent as parameters. The double quotes are part of the result, so
  // the caller adds none.
  char* quoted = PQescapeIdentifier(conn_, name.data(), name.size());
  if (quoted == nullptr) throw Failure{ExitFailed, Flat(PQerrorMessage(conn_))};
  std::string out = quoted;
  PQfreemem(quoted);
  return out;
}

std::string Database::Literal(std::string_view text) const {
  // The counterpart for values in statements that take no parameters; its quotes are included as
  // well.
  char* quoted = PQescapeLiteral(conn_, text.data(), text.size());
  if (quoted == nullptr) throw Failure{ExitFailed, Flat(PQerrorMessage(conn_))};
  // Copied first, as the buffer is libpq's and must go back through PQfreemem.
  std::string out = quoted;
  PQfreemem(quoted);
  return out;
}

}  // namespace league
