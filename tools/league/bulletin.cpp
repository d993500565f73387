#include "league/bulletin.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "common/counted_string.h"
#include "common/cp437.h"
#include "common/printable.h"
#include "league/database.h"

namespace league {

namespace {

constexpr const char* MonthNames[] = {"January",   "February", "March",    "April",
                                      "May",       "June",     "July",     "August",
                                      "September", "October",  "November", "December"};

// A name from the league as code page 437 text in the top ten's capitals:
// what code page 437 lacks, and control characters, as ?.
std::string ShownName(std::string_view utf8, std::size_t most) {
  std::string out;
  std::size_t at = 0;
  while (at < utf8.size() && out.size() < most) {
    char32_t ch = 0;
    const std::size_t used = common::DecodeUtf8(utf8.data() + at, utf8.size() - at, ch);
    uint8_t byte = '?';
    if (used == 0 || !common::UnicodeToCp437(ch, byte)) byte = '?';
    at += used == 0 ? 1 : used;
    out.push_back(common::UpperCase(common::Printable(static_cast<char>(byte))));
  }
  return out;
}

std::string Hex(uint32_t value) {
  constexpr char Digits[] = "0123456789abcdef";
  std::string out;
  for (int shift = 28; shift >= 0; shift -= 4) out.push_back(Digits[(value >> shift) & 15]);
  return out;
}

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw Failure{ExitFailed, "bulletin " + path + ": " + what + ": " + std::strerror(errno)};
}

}  // namespace

std::string BulletinHeading(const std::string& monthStart) {
  std::string words = "- League Top Ten -";
  if (monthStart.size() == 10) {
    const int month = (monthStart[5] - '0') * 10 + (monthStart[6] - '0');
    if (month >= 1 && month <= 12)
      words = "- League Top Ten, " + std::string(MonthNames[month - 1]) + " " +
              monthStart.substr(0, 4) + " -";
  }
  // Set in as the top ten's heading is under its title.
  const std::size_t indent =
      words.size() + 4 < BulletinTitle.size() ? (BulletinTitle.size() - words.size()) / 2 - 2 : 0;
  return std::string(indent, ' ') + words;
}

std::string EntryLine(const Standing& s) {
  std::string line = std::to_string(s.percent);
  if (line.size() < 3) line.insert(0, 3 - line.size(), ' ');
  line += "% ";
  const std::string name = ShownName(s.player, 25);
  line += std::string(30 - name.size(), '.') + name + ".." + s.date;
  return line + "  " + ShownName(s.bbs, 24);
}

std::string BulletinText(const std::vector<Standing>& top, const std::string& heading,
                         const std::function<int()>& colour) {
  std::string out;
  auto put = [&](std::string_view line) {
    if (colour) out += "\x1b[" + std::to_string(colour()) + ";40;1m";
    out += line;
    if (colour) out += "\x1b[0;40m";
    out += "\r\n";
  };
  put(BulletinTitle);
  put(heading);
  for (int i = 0; i < BulletinEntries; ++i)
    put(i < static_cast<int>(top.size()) ? EntryLine(top[static_cast<std::size_t>(i)])
                                         : std::string(DefaultEntry));
  return out;
}

void ReplaceFile(const std::string& path, std::string_view content) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  uint32_t tag = 0;
  if (getrandom(&tag, sizeof tag, 0) != sizeof tag) tag = static_cast<uint32_t>(getpid());
  const std::string temp = dir + "/." + base + "." + Hex(tag);
  const int fd =
      open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) Fail(path, "cannot make " + temp + " beside it");
  auto give_up = [&](const std::string& what) {
    const int saved = errno;
    close(fd);
    unlink(temp.c_str());
    errno = saved;
    Fail(path, what);
  };
  // The new file keeps what the sysop gave the old one.
  struct stat old {};
  if (lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    fchmod(fd, old.st_mode & 07777);
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Only root may give a file away; the mode is what matters then.
    }
  }
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) give_up("cannot write " + temp);
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) give_up("cannot commit " + temp + " to the disk");
  if (close(fd) != 0) {
    const int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    Fail(path, "cannot close " + temp);
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    Fail(path, "cannot put " + temp + " in its place");
  }
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
}

void WriteBulletins(const std::string& path, const std::vector<Standing>& standings,
                    const std::string& monthStart) {
  const std::string heading = BulletinHeading(monthStart);
  ReplaceFile(path + ".BBS", BulletinText(standings, heading, {}));
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> colours(31, 37);
  ReplaceFile(path + ".CLR", BulletinText(standings, heading, [&] { return colours(random); }));
}

}  // namespace league
