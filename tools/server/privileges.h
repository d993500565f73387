#pragma once
// Running as an ordinary user: the server refuses root unless told which
// user to become, and becomes it once its ports are bound.

#include <sys/types.h>

#include <string>

namespace server {

struct RunAs {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;  // the user's home directory
};

// Looks the user up. False with the reason in error.
bool FindUser(const std::string& name, RunAs& user, std::string& error);

// Takes on the user's groups, group and user for good (no way back to root).
bool BecomeUser(const RunAs& user, std::string& error);

}  // namespace server
