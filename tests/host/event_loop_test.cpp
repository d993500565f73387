#include "host/event_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "files/system_call_faults.h"
#include "files/temp_dir.h"

namespace host {
namespace {

// Waits (bounded) for a condition that another thread makes true.
template <class Condition>
bool Eventually(Condition condition) {
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  void Put(char c) { ASSERT_EQ(write(fds[1], &c, 1), 1); }
};

// Reads what is ready and notes where it ran.
struct Reader final : EventLoop::Source {
  EventLoop& loop;
  std::atomic<int> bytes{0}, pokes{0};
  std::atomic<bool> offThread{false};
  EventLoop::Source* forgetOnRead = nullptr;
  explicit Reader(EventLoop& l) : loop(l) {}
  void Ready(int fd, uint32_t events) override {
    if (!loop.OnLoopThread()) offThread = true;
    if (!(events & EPOLLIN)) return;
    char buffer[64];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) bytes += static_cast<int>(n);
    if (forgetOnRead != nullptr) loop.Forget(forgetOnRead);
  }
  void Poked() override {
    if (!loop.OnLoopThread()) offThread = true;
    ++pokes;
  }
};

TEST(EventLoop, ReadinessTimersAndWorkAllRunOnTheLoopsThread) {
  EventLoop loop;
  ASSERT_TRUE(loop.Ok()) << loop.Failure();
  Pipe pipe;
  Reader reader(loop);
  ASSERT_TRUE(loop.Watch(pipe.fds[0], EPOLLIN, &reader));
  std::string why;
  ASSERT_TRUE(loop.Start(why)) << why;

  pipe.Put('a');
  pipe.Put('b');
  EXPECT_TRUE(Eventually([&] { return reader.bytes == 2; }));

  // Timers run in their order, whatever the order they were set in; a
  // cancelled one never.
  std::mutex m;
  std::vector<int> fired;
  const uint64_t now = EventLoop::MonotonicMicros();
  for (int n : {3, 1, 2}) {
    loop.At(now + static_cast<uint64_t>(n) * 2000, [&, n] {
      std::lock_guard<std::mutex> lock(m);
      fired.push_back(n);
    });
  }
  EventLoop::TimerId cancelled = loop.At(now + 1000, [&] {
    std::lock_guard<std::mutex> lock(m);
    fired.push_back(0);
  });
  loop.Cancel(cancelled);
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> lock(m);
    return fired.size() == 3;
  }));
  EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));

  // Work from many threads all runs; Call waits for its own.
  std::atomic<int> posted{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < 100; ++i) loop.Post([&] { ++posted; });
    });
  for (auto& t : posters) t.join();
  bool ranOnLoop = false;
  loop.Call([&] { ranOnLoop = loop.OnLoopThread(); });
  EXPECT_TRUE(ranOnLoop);
  EXPECT_TRUE(Eventually([&] { return posted == 400; }));

  // Pokes before the loop looks come as one or more, never lost.
  for (int i = 0; i < 50; ++i) loop.Poke(&reader);
  EXPECT_TRUE(Eventually([&] { return reader.pokes >= 1; }));
  EXPECT_LE(reader.pokes.load(), 50);

  loop.Call([&] { loop.Forget(&reader); });
  loop.Stop();
  EXPECT_FALSE(reader.offThread);
}

// A handler that forgets another source in the same turn: that source's
// readiness of this turn and its pending poke are never delivered.
TEST(EventLoop, ASourceForgottenInATurnHearsNothingMore) {
  EventLoop loop;
  ASSERT_TRUE(loop.Ok()) << loop.Failure();
  Pipe first, second;
  Reader a(loop), b(loop);
  a.forgetOnRead = &b;
  b.forgetOnRead = &a;
  ASSERT_TRUE(loop.Watch(first.fds[0], EPOLLIN, &a));
  ASSERT_TRUE(loop.Watch(second.fds[0], EPOLLIN, &b));
  // Both ready before the loop runs: one turn sees both.
  first.Put('x');
  second.Put('y');
  loop.Poke(&a);
  loop.Poke(&b);
  std::string why;
  ASSERT_TRUE(loop.Start(why)) << why;
  EXPECT_TRUE(Eventually([&] { return a.bytes + b.bytes >= 1; }));
  loop.Call([] {});  // a whole turn has passed
  loop.Stop();
  const Reader& forgotten = a.bytes == 1 ? b : a;
  EXPECT_EQ(forgotten.bytes, 0) << "the forgotten source still heard its readiness";
  EXPECT_EQ(forgotten.pokes, 0) << "a forgotten source was poked";
}

// A handler the host refuses memory is told, and the loop goes on serving
// the rest.
TEST(EventLoop, WhatAHandlerThrowsIsToldAndTheLoopGoesOn) {
  EventLoop loop;
  ASSERT_TRUE(loop.Ok()) << loop.Failure();
  static std::atomic<int> told{0};
  told = 0;
  loop.SetFailureHandler(
      [](void*, const std::exception& failure) {
        if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) ++told;
      },
      nullptr);
  std::string why;
  ASSERT_TRUE(loop.Start(why)) << why;
  loop.Post([] { throw std::bad_alloc(); });
  loop.At(EventLoop::MonotonicMicros(), [] { throw std::bad_alloc(); });
  bool after = false;
  loop.Call([&] { after = true; });
  EXPECT_TRUE(Eventually([&] { return told == 2; }));
  EXPECT_TRUE(after);
  loop.Stop();
}

// Work posted to a loop that has stopped is done by Stop, so nobody who
// handed it over waits for ever.
TEST(EventLoop, StopDoesWhatWasLeft) {
  EventLoop loop;
  ASSERT_TRUE(loop.Ok()) << loop.Failure();
  int done = 0;
  loop.Post([&] { ++done; });
  loop.Stop();
  EXPECT_EQ(done, 1);
  loop.Call([&] { ++done; });  // not running: at once, here
  EXPECT_EQ(done, 2);
}

// An idle loop sleeps in its wait, after work and a timer as before any:
// it does not turn again and again (a loop that spins takes a processor).
TEST(EventLoop, AnIdleLoopDoesNotTurn) {
  testing_files::SystemCallFaults faults;
  static std::atomic<int> waits{0};
  faults.table().epoll_wait = [](int epfd, epoll_event* events, int count, int timeoutMillis) {
    ++waits;
    return ::epoll_wait(epfd, events, count, timeoutMillis);
  };
  EventLoop loop;
  std::string why;
  ASSERT_TRUE(loop.Start(why)) << why;
  std::atomic<int> done{0};
  loop.Post([&] { ++done; });
  loop.At(EventLoop::MonotonicMicros() + 1000, [&] { ++done; });
  ASSERT_TRUE(Eventually([&] { return done == 2; }));
  loop.Call([] {});
  const int before = waits;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for a spin to show
  EXPECT_LE(waits - before, 1);
  loop.Stop();
}

// What the loop cannot watch is refused, not taken: a regular file, and
// everything while the system is out of memory, when the loop itself cannot
// be made either; the descriptors of a loop that was never made are left
// alone (standard input among them).
TEST(EventLoop, WhatCannotBeWatchedIsRefused) {
  EventLoop loop;
  ASSERT_TRUE(loop.Ok()) << loop.Failure();
  Reader reader(loop);
  testing_files::TempDir dir;
  dir.Put("plain", "x");
  const int file = open((dir / "plain").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  EXPECT_FALSE(loop.Watch(file, EPOLLIN, &reader));
  close(file);

  testing_files::SystemCallFaults faults;
  faults.table().epoll_ctl = [](int, int, int, epoll_event*) {
    errno = ENOMEM;
    return -1;
  };
  Pipe pipe;
  EXPECT_FALSE(loop.Watch(pipe.fds[0], EPOLLIN, &reader));
  {
    EventLoop unmade;
    EXPECT_FALSE(unmade.Ok());
    EXPECT_EQ(unmade.Failure(),
              "cannot make the event loop: " + std::string(std::strerror(ENOMEM)));
  }
  EXPECT_NE(fcntl(0, F_GETFD), -1) << "standard input was closed";
}

}  // namespace
}  // namespace host
