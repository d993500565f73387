#pragma once
// Permissions bind only an ordinary user, and CI runs as root: a test of a
// read-only file or directory runs as an ordinary user either way. Under
// root an OrdinaryUser makes the whole process nobody (65534, no
// supplementary groups) in its effective ids for as long as it lives, so
// make it before the scratch directory the test protects.

#include <grp.h>
#include <unistd.h>

#include <vector>

namespace testing_files {

class OrdinaryUser {
 public:
  static constexpr uid_t Nobody = 65534;

  OrdinaryUser() {
    if (geteuid() != 0) return;
    groups_.resize(static_cast<std::size_t>(getgroups(0, nullptr)));
    const int kept = getgroups(static_cast<int>(groups_.size()), groups_.data());
    groups_.resize(kept > 0 ? static_cast<std::size_t>(kept) : 0);
    // Groups first: once the user is nobody, they cannot be changed.
    ok_ = setgroups(0, nullptr) == 0 && setegid(Nobody) == 0 && seteuid(Nobody) == 0;
    dropped_ = true;
  }
  ~OrdinaryUser() {
    if (!dropped_) return;
    [[maybe_unused]] int ignored =
        seteuid(0) + setegid(0) + setgroups(groups_.size(), groups_.data());
  }
  OrdinaryUser(const OrdinaryUser&) = delete;
  OrdinaryUser& operator=(const OrdinaryUser&) = delete;

  // Whether permissions now bind the process.
  bool Ok() const { return ok_; }

 private:
  bool ok_ = true;
  bool dropped_ = false;
  std::vector<gid_t> groups_;
};

}  // namespace testing_files
