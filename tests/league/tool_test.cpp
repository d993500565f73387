// thkestrv-league's parts that need no server: passwords kept out of what it
// says, its command line, the bulletin's lines and files, member URLs.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "files/ordinary_user.h"
#include "files/temp_dir.h"
#include "league/bulletin.h"
#include "league/database.h"
#include "league/members.h"
#include "league/options.h"

namespace league {
namespace {

using testing_files::TempDir;

TEST(LeagueTool, PasswordsAreNeverShown) {
  struct Case {
    std::string value, text, shown;
  };
  const Case cases[] = {
      {"postgresql://bbs:s3cr%40t@host/db", "bad URI \"postgresql://bbs:s3cr%40t@host/db\"",
       "bad URI \"postgresql://bbs:***@host/db\""},
      {"postgresql://bbs:s3cr%40t@host/db", "it was s3cr@t", "it was ***"},
      {"host=h password='a b c' dbname=x", "near 'a b c'", "near '***'"},
      {"host=h password=hunter2 dbname=x", "password=hunter2 is wrong", "password=*** is wrong"},
      {"postgresql://h/db?password=hunter2&sslmode=require", "hunter2", "***"},
      {"postgresql://bbs@h/db", "nothing secret", "nothing secret"},
  };
  for (const Case& c : cases) EXPECT_EQ(Scrubbed(c.text, c.value), c.shown) << c.value;
}

TEST(LeagueTool, CommandLines) {
  struct Case {
    std::vector<std::string_view> args;
    const char* error;  // "" when it is taken
  };
  const Case cases[] = {
      {{"sync", "--database", "u", "--bbs", "r", "--spool", "s", "--bulletin=b", "--month",
        "2026-08"},
       ""},
      {{"sync", "--database-file", "f", "--bbs", "r", "--spool", "s"}, ""},
      {{"add-bbs", "--host", "league.example.org", "riverside"}, ""},
      {{"show", "--games"}, ""},
      {{"init"}, ""},
      {{}, "no command"},
      {{"drop"}, "unknown command drop"},
      {{"sync", "--bbs", "r"}, "sync needs --bbs NAME and --spool PATH"},
      {{"sync", "--bbs", "r", "--spool", "s", "--games"}, "sync takes no option --games"},
      {{"show", "--month", "2026-13"}, "--month 2026-13: a month is YYYY-MM"},
      {{"show", "--month"}, "--month needs a value"},
      {{"show", "--games=yes"}, "--games takes no value"},
      {{"add-bbs"}, "add-bbs needs the BBS's NAME"},
      {{"init", "--database", "a", "--database-file", "b"}, "give --database or --database-file"},
      {{"init", "postgresql://x"}, "init: postgresql://x is not an option"},
  };
  for (const Case& c : cases) {
    Options options;
    std::string error;
    const bool taken = ParseOptions(c.args, options, error);
    EXPECT_EQ(taken, *c.error == '\0') << error;
    EXPECT_EQ(error.find(c.error), 0u) << error;
  }
  Options options;
  std::string error;
  ASSERT_TRUE(
      ParseOptions({"sync", "--bbs", "r", "--spool", "s", "--month", "2026-08"}, options, error));
  EXPECT_EQ(options.month, "2026-08-01");

  TempDir dir;
  dir.Put("url", "  postgresql://bbs:pw@h/db  \r\nsecond line\n");
  dir.Put("empty", "\n");
  options.databaseFile = dir / "url";
  std::string value;
  ASSERT_TRUE(DatabaseValue(options, value, error)) << error;
  EXPECT_EQ(value, "postgresql://bbs:pw@h/db");
  for (const char* file : {"empty", "missing"}) {
    options.databaseFile = dir / file;
    EXPECT_FALSE(DatabaseValue(options, value, error));
    EXPECT_EQ(error.find("--database-file " + dir / file + ": "), 0u) << error;
  }
}

// Entries as the top ten writes its own, with the BBS after them, in code
// page 437 capitals; ten of them under the title and heading, filled with
// the default line; the colour copy's lines each in a colour of 31 to 37.
TEST(LeagueTool, TheBulletinLooksLikeTheTopTen) {
  auto standing = [](int percent, std::string player, std::string bbs) {
    Standing s;
    s.percent = percent;
    s.player = std::move(player);
    s.bbs = std::move(bbs);
    s.date = "08-14-26";
    return s;
  };
  struct Case {
    Standing standing;
    std::string line;
  };
  const Case cases[] = {
      {standing(100, "Jane Caller", "riverside"),
       "100% ...................JANE CALLER..08-14-26  RIVERSIDE"},
      {standing(5, "Al", "a"), "  5% ............................AL..08-14-26  A"},
      {standing(85, "A Name Of Thirty Characters!!", "hollow"),
       " 85% .....A NAME OF THIRTY CHARACTE..08-14-26  HOLLOW"},
      // What code page 437 has stays (É is 0x90), what it lacks and controls are ?.
      {standing(90, "\xc3\x89mile \xe2\x82\xac\x1b[2J", "x"),
       " 90% ...................\x90MILE ??[2J..08-14-26  X"},
  };
  for (const Case& c : cases) EXPECT_EQ(EntryLine(c.standing), c.line);

  EXPECT_EQ(BulletinHeading(""), "             - League Top Ten -");
  EXPECT_EQ(BulletinHeading("2026-08-01"), "       - League Top Ten, August 2026 -");
  const std::string plain =
      BulletinText({cases[0].standing, cases[1].standing}, BulletinHeading(""), {});
  EXPECT_EQ(
      plain, std::string(BulletinTitle) + "\r\n" + BulletinHeading("") + "\r\n" + cases[0].line +
                 "\r\n" + cases[1].line + "\r\n" + [] {
                   std::string rest;
                   for (int i = 0; i < 8; ++i) rest += std::string(DefaultEntry) + "\r\n";
                   return rest;
                 }());
  int next = 30;
  const std::string colour =
      BulletinText({cases[0].standing}, BulletinHeading(""), [&] { return ++next; });
  EXPECT_EQ(colour.substr(0, 19 + BulletinTitle.size()),
            "\x1b[31;40;1m" + std::string(BulletinTitle) + "\x1b[0;40m\r\n");
  EXPECT_NE(colour.find("\x1b[33;40;1m" + cases[0].line + "\x1b[0;40m\r\n"), std::string::npos);
  EXPECT_EQ(next, 42);
}

// Replaced whole: the old file's mode kept, nothing left beside it; where
// no file can be made beside it, the old one stays and the line says why.
TEST(LeagueTool, BulletinsAreReplacedWhole) {
  {
    TempDir dir;
    dir.Put("LEAGUE.BBS", "old");
    chmod((dir / "LEAGUE.BBS").c_str(), 0640);
    ReplaceFile(dir / "LEAGUE.BBS", "new table");
    EXPECT_EQ(dir.Get("LEAGUE.BBS"), "new table");
    struct stat st {};
    ASSERT_EQ(stat((dir / "LEAGUE.BBS").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
      ++files;
    EXPECT_EQ(files, 1u);
  }
  testing_files::OrdinaryUser user;
  ASSERT_TRUE(user.Ok());
  TempDir dir;
  dir.Put("LEAGUE.BBS", "old");
  chmod(dir.path().c_str(), 0555);
  try {
    ReplaceFile(dir / "LEAGUE.BBS", "new");
    ADD_FAILURE() << "replaced in a directory that takes no file";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code, ExitFailed);
    EXPECT_EQ(failure.line.find("bulletin " + dir / "LEAGUE.BBS" +
                                " was not replaced: cannot create the new copy: "),
              0u)
        << failure.line;
    EXPECT_NE(failure.line.find("Permission denied"), std::string::npos) << failure.line;
  }
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(dir.Get("LEAGUE.BBS"), "old");
}

TEST(LeagueTool, MemberUrls) {
  EXPECT_EQ(MemberUrl("league_bbs_r", "Ab9", "league.example.org", "5432", "league", "verify-full"),
            "postgresql://league_bbs_r:Ab9@league.example.org:5432/league?sslmode=verify-full");
  EXPECT_EQ(MemberUrl("u", "p", "/var/run/postgresql", "5432", "my league", ""),
            "postgresql://u:p@%2Fvar%2Frun%2Fpostgresql:5432/my%20league");
  EXPECT_EQ(MemberUrl("u", "p", "::1", "5432", "l", ""), "postgresql://u:p@[::1]:5432/l");
  const std::string password = NewPassword();
  EXPECT_EQ(password.size(), 24u);
  EXPECT_EQ(
      password.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
      std::string::npos);
  EXPECT_NE(NewPassword(), password);
  for (const char* bad : {"", "River", "-r", "r r", "a234567890123456789012345"})
    EXPECT_NE(BbsNameProblem(bad), "") << bad;
  for (const char* good : {"r", "riverside", "river-side_2", "a23456789012345678901234"})
    EXPECT_EQ(BbsNameProblem(good), "") << good;
}

}  // namespace
}  // namespace league
