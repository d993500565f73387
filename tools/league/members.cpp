#include "league/members.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "league/database.h"
#include "league/schema.h"

namespace league {

namespace {

std::string Encoded(std::string_view text) {
  constexpr char Hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       b == '-' || b == '_' || b == '.' || b == '~';
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(Hex[b >> 4]);
      out.push_back(Hex[b & 15]);
    }
  }
  return out;
}

}  // namespace

std::string BbsNameProblem(std::string_view name) {
  if (name.empty() || name.size() > 24) return "a BBS name has 1 to 24 characters";
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return "a BBS name is made of a-z, 0-9, - and _ only";
  }
  if (name[0] == '-' || name[0] == '_') return "a BBS name begins with a letter or a digit";
  return {};
}

std::string NewPassword() {
  constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < 24) {
    uint8_t bytes[32];
    const ssize_t n = getrandom(bytes, sizeof bytes, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw Failure{ExitFailed, std::string("no password: getrandom: ") + std::strerror(errno)};
    // 248 is 4 x 62: higher bytes are passed over, so every character is as likely.
    for (ssize_t i = 0; i < n && out.size() < 24; ++i)
      if (bytes[i] < 248) out.push_back(Alphabet[bytes[i] % 62]);
  }
  return out;
}

std::string MemberUrl(const std::string& user, const std::string& password, const std::string& host,
                      const std::string& port, const std::string& db, const std::string& sslmode) {
  std::string url = "postgresql://" + Encoded(user) + ":" + Encoded(password) + "@";
  // A socket directory is a host too, percent-encoded.
  url += host.find(':') != std::string::npos && host[0] != '/' ? "[" + host + "]" : Encoded(host);
  if (!port.empty()) url += ":" + Encoded(port);
  url += "/" + Encoded(db);
  if (!sslmode.empty()) url += "?sslmode=" + Encoded(sslmode);
  return url;
}

std::string AddBbs(Database& db, const std::string& name, const UrlParts& parts) {
  if (const std::string problem = BbsNameProblem(name); !problem.empty())
    throw Failure{ExitFailed, "BBS name " + name + ": " + problem};
  const std::string members = RequireSchema(db);
  const std::string role = db.Name() + "_bbs_" + name;
  if (role.size() > 63)
    throw Failure{ExitFailed, "BBS name " + name + " is too long for a role in database " +
                                  db.Name() + " (the role would be " + role + ")"};
  db.Begin();
  if (db.Run("looking for the BBS", "SELECT 1 FROM bbs WHERE name = $1", {name}).Count() != 0)
    throw Failure{ExitFailed, "BBS " + name + " is already in the league " + db.Shown()};
  if (db.Run("looking for its role", "SELECT 1 FROM pg_roles WHERE rolname = $1", {role}).Count() !=
      0)
    throw Failure{ExitFailed, "a role " + role + " is there already in " + db.Shown() +
                                  ", but no BBS " + name +
                                  ": drop the role or choose another name"};
  const std::string password = NewPassword();
  char* verifier = PQencryptPasswordConn(db.Raw(), password.c_str(), role.c_str(), "scram-sha-256");
  if (verifier == nullptr)
    throw Failure{ExitFailed,
                  "cannot make the password's verifier: " + std::string(PQerrorMessage(db.Raw()))};
  const std::string literal = db.Literal(verifier);
  PQfreemem(verifier);
  db.Run("creating the BBS's role", "CREATE ROLE " + db.Identifier(role) + " LOGIN PASSWORD " +
                                        literal + " IN ROLE " + db.Identifier(members));
  db.Run("adding the BBS", "INSERT INTO bbs (name, role) VALUES ($1, $2)", {name, role});
  db.Commit();
  std::string sslmode = parts.sslmode.empty() ? db.GivenOption("sslmode") : parts.sslmode;
  return MemberUrl(role, password, parts.host.empty() ? db.Host() : parts.host,
                   parts.port.empty() ? db.Port() : parts.port, db.Name(), sslmode);
}

std::string BbsOfLogin(Database& db) {
  const Rows rows =
      db.Run("looking up this login's BBS", "SELECT name FROM bbs WHERE role = current_user");
  return rows.Count() == 1 ? rows.Text(0, 0) : std::string();
}

}  // namespace league
