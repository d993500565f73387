/*
 * Resolves an account name to its ids, then moves the process onto them; BecomeUser needs the
 * RunAs that a successful FindUser filled.
 */
#include "server/privileges.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace server {

bool FindUser(const std::string& name, RunAs& user, std::string& error) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
  // An unknown name leaves rc 0 and found null, so rc only picks the message.
  if (found == nullptr) {
    error = "--user " + name + ": " + (rc != 0 ? strerror(rc) : "no such user");
    return false;
  }
  if (found->pw_uid == 0) {
    error = "--user " + name + " is root; give an ordinary user";
    return false;
  }
  user.name = name;
  user.uid = found->pw_uid;
  user.gid = found->pw_gid;
  // pw_dir points into buffer, which ends with this call, so it is copied.
  user.home = found->pw_dir != nullptr ? found->pw_dir : "/";
  return true;
}

bool BecomeUser(const RunAs& user, std::string& error) {
  // setuid comes last: the group calls need the root rights it gives up.
  if (initgroups(user.name.c_str(), user.gid) != 0 || setgid(user.gid) != 0 ||
      setuid(user.uid) != 0) {
    error = "cannot become user " + user.name + ": " + strerror(errno);
    return false;
  }
  // Here setuid(0) has to fail; success would mean root can be regained.
  if (setuid(0) == 0 || geteuid() == 0) {
    error = "still able to become root after becoming " + user.name;
    return false;
  }
  return true;
}

}  // namespace server
