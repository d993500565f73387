#include "pc/screen/headless_front_end.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "pc/chips/activity.h"
#include "pc/chips/clock.h"
#include "pc/screen/crt.h"

namespace pc {
namespace {

std::string ReadAll(int fd) {
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  return text;
}

TEST(HeadlessConsole, LogsEachCompletedRowAsPlainText) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  VirtualClock clock;
  Activity activity{clock};
  Crt crt{clock, activity};
  HeadlessFrontEnd log{fds[1]};
  crt.AttachFrontEnd(&log);

  auto display = [&](std::string_view bytes) {
    for (char c : bytes) crt.DisplayOutput(static_cast<uint8_t>(c));
  };
  display("\x1b[1;31mKestrane\x1b[0m \xc9\xcd\xbb\r\n");  // colour dropped, box drawing as Unicode
  display("\r\n\r\n");                                    // blank rows are not logged
  display("abc\b\x01X\r\n");                              // a control glyph marked
  crt.GotoXY(1, 25);
  crt.Write("User:");
  crt.GotoXY(7, 25);
  crt.Write("Ann");
  crt.Window(1, 1, 80, 24);  // the status row is complete
  crt.GotoXY(1, 10);
  display("last words");  // still in progress when the door stops
  log.Stop();
  close(fds[1]);

  EXPECT_EQ(ReadAll(fds[0]),
            "Kestrane \u2554\u2550\u2557\n"
            "ab?X\n"
            "User: Ann\n"
            "last words\n");
  close(fds[0]);
  crt.AttachFrontEnd(nullptr);
}

// The rows of a screen are written together when the door turns to wait,
// not each as it is completed, and without waiting for the end.
TEST(HeadlessConsole, WritesTheRowsWhenTheDoorWaits) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  VirtualClock clock;
  Activity activity{clock};
  Crt crt{clock, activity};
  HeadlessFrontEnd log{fds[1]};
  crt.AttachFrontEnd(&log);
  for (char c : std::string("QUESTION:\r\nWhich planet?\r\n"))
    crt.DisplayOutput(static_cast<uint8_t>(c));
  activity.MainFlowWaits();
  const std::string rows = "QUESTION:\nWhich planet?\n";
  std::string got;
  char buf[256];
  while (got.size() < rows.size()) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 10'000) <= 0) break;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, rows);
  log.Stop();
  crt.AttachFrontEnd(nullptr);
  close(fds[0]);
  close(fds[1]);
}

TEST(HeadlessConsole, ReportsNoAdapterAndLogsNothingWithoutADescriptor) {
  VirtualClock clock;
  Activity activity{clock};
  Crt crt{clock, activity};
  HeadlessFrontEnd quiet{-1};
  crt.AttachFrontEnd(&quiet);
  crt.WriteLn("nobody sees this");
  int16_t driver = 0, mode = 0;
  crt.DetectGraph(driver, mode);
  EXPECT_EQ(driver, -2);
  EXPECT_EQ(mode, -2);
  quiet.Stop();
  quiet.Stop();
  crt.AttachFrontEnd(nullptr);
}

}  // namespace
}  // namespace pc
