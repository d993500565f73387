#pragma once
// Member BBSes: each is a login role in the league's members' role, with a
// password made here from the host's random source. The server is sent
// only the password's SCRAM verifier, so the password itself is in no
// statement a server log could keep; the one place it appears is the
// connection URL printed for the coordinator to hand to the member.

#include <string>
#include <string_view>

namespace league {

class Database;

struct UrlParts {
  std::string host;     // empty: the one connected to
  std::string port;     // empty: the one connected to
  std::string sslmode;  // empty: the coordinator's own, if it gave one
};

// A BBS name as the league takes it: 1 to 24 of a-z, 0-9, - and _,
// beginning with a letter or digit. Empty when it is fine, else why not.
std::string BbsNameProblem(std::string_view name);

// A password of 24 letters and digits (142 bits), from getrandom.
std::string NewPassword();

// postgresql://USER:PASSWORD@HOST:PORT/DBNAME[?sslmode=MODE], each part
// percent-encoded where it must be.
std::string MemberUrl(const std::string& user, const std::string& password, const std::string& host,
                      const std::string& port, const std::string& db, const std::string& sslmode);

// Adds the BBS; returns its connection URL.
std::string AddBbs(Database& db, const std::string& name, const UrlParts& parts);

// The member BBS whose login role this is, or empty.
std::string BbsOfLogin(Database& db);

}  // namespace league
