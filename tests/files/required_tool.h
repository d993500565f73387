#pragma once
// Tools some tests need beside the build: socat, and the daemons and clients
// of the host recipes (libvterm is a library: the build itself asks for it).
// A build made with THKESTRV_TESTS=ON (the presets, so scripts/test and CI,
// and the package) was promised them, as scripts/deps installs them: there a
// missing tool fails the test, so a suite that lost one cannot go quiet.
// Under AUTO, a developer without them sees the test skipped.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace testing_files {

// On the search path, as a test would start it.
inline bool OnPath(const std::string& program) {
  return std::system(("command -v '" + program + "' >/dev/null 2>&1").c_str()) == 0;
}

// At this place and executable.
inline bool InstalledAt(const char* path) { return access(path, X_OK) == 0; }

}  // namespace testing_files

// In a test body or SetUp: ends the test when available is false, saying
// what is missing (a failure where the build was promised it, else a skip).
#if THKESTRV_TESTS_COMPLETE
#define THKESTRV_REQUIRE_TOOL(available, what)                                              \
  do {                                                                                      \
    if (!(available))                                                                       \
      FAIL() << what << " is missing, and this build's tests need it (THKESTRV_TESTS=ON; "  \
             << "scripts/deps installs it, or configure with THKESTRV_TESTS=AUTO to skip)"; \
  } while (0)
#else
#define THKESTRV_REQUIRE_TOOL(available, what)                                          \
  do {                                                                                  \
    if (!(available)) GTEST_SKIP() << what << " is missing (scripts/deps installs it)"; \
  } while (0)
#endif
