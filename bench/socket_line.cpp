// Figures of the socket line, run by hand (not a test):
//   1. 1 MiB from a TCP peer into a sink that keeps up: bytes lost, bytes/s,
//      and the same MiB relayed by socat between two sockets for comparison;
//   2. the same with a reader that stalls until RTS drops: bytes lost;
//   3. a 700-byte screen written byte by byte: TCP segments, and the delay
//      from the last byte written to the peer having it all;
//   4. CPU used by an idle line's thread.

#include "pc/lines/socket_line.h"

#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "pc/chips/activity.h"
#include "pc/chips/clock.h"
#include "pc/lines/tty_line.h"

namespace {

using namespace std::chrono;
using pc::LineSink;

constexpr std::size_t MiB = 1 << 20;

double Now() { return duration<double>(steady_clock::now().time_since_epoch()).count(); }

int Listener(uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 4);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

int Dial(uint16_t port) {
  for (int tries = 0; tries < 200; ++tries) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(milliseconds(10));
  }
  return -1;
}

// A TCP connection: one end for the line, one for the peer.
void TcpPair(int& lineEnd, int& peerEnd) {
  uint16_t port;
  int l = Listener(port);
  peerEnd = Dial(port);
  lineEnd = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  close(l);
}

void SendAll(int fd, const char* data, std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    ssize_t k = send(fd, data + done, n - done, MSG_NOSIGNAL);
    if (k <= 0) return;
    done += static_cast<std::size_t>(k);
  }
}

// The UART and the door's receive ring, as the line sees them: a 16-byte
// FIFO room while RTS is up; the driver drops RTS at 3995 bytes in the ring.
class RingSink final : public LineSink {
 public:
  RingSink(bool stall, std::size_t fifo = 16) : stall_(stall), fifo_(fifo) {}
  pc::Line* line = nullptr;

  std::size_t ReceiveRoom() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return rts_ ? fifo_ : 0;
  }
  std::size_t Receive(const uint8_t* bytes, std::size_t count) override {
    std::size_t n;
    bool drop = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      n = rts_ ? std::min(count, fifo_) : 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (ring_ >= 4095) {
          ++lost_;  // the ring is full: the newest byte is dropped
          continue;
        }
        if (bytes[i] != static_cast<uint8_t>(total_ % 251)) ++wrong_;
        ++ring_;
        ++total_;
      }
      if (!stall_) ring_ = 0;  // a door that keeps up takes them at once
      if (stall_ && ring_ >= 3995 && rts_) {
        rts_ = false;
        drop = true;
      }
    }
    changed_.notify_all();
    if (drop) line->SetModemOutputs(true, false);
    return n;
  }
  void SetModemInputs(bool, bool, bool, bool) override {}
  void TransmitReady() override {}
  void BurstEnded() override {}

  // The stalled door: it takes nothing until RTS is down, then drains to
  // 3595 and raises RTS again.
  void Door(std::size_t until) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (total_ + lost_ < until) {
      if (!changed_.wait_for(lock, seconds(5), [&] { return !rts_ || total_ + lost_ >= until; }))
        break;
      if (rts_) continue;
      ++stalls_;
      lock.unlock();
      std::this_thread::sleep_for(milliseconds(1));
      lock.lock();
      ring_ = 0;  // the door reads the ring empty; RTS rose on the way at 3595
      rts_ = true;
      lock.unlock();
      line->SetModemOutputs(true, true);
      line->ReceiveRoomChanged();
      lock.lock();
    }
  }
  bool WaitTotal(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, seconds(60), [&] { return total_ + lost_ >= n; });
  }
  std::size_t total() {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
  }
  std::size_t lost() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lost_ + wrong_;
  }
  int stalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stalls_;
  }

 private:
  bool stall_;
  std::size_t fifo_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool rts_ = true;
  std::size_t ring_ = 0, total_ = 0, lost_ = 0, wrong_ = 0;
  int stalls_ = 0;
};

std::string Payload() {
  std::string s(MiB, '\0');
  for (std::size_t i = 0; i < MiB; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

void Flood(bool stall) {
  pc::SystemClock clock;
  pc::Activity activity(clock);
  int lineEnd, peer;
  TcpPair(lineEnd, peer);
  std::string error;
  auto line = pc::OpenFdLine(1, lineEnd, wire::Protocol::Raw, clock, activity, error);
  RingSink sink(stall);
  sink.line = line.get();
  line->Attach(&sink);
  line->SetModemOutputs(true, true);
  std::string data = Payload();
  std::thread door([&] {
    if (stall) sink.Door(data.size());
  });
  double t0 = Now();
  std::thread feeder([&] { SendAll(peer, data.data(), data.size()); });
  bool all = sink.WaitTotal(data.size());
  double t1 = Now();
  feeder.join();
  door.join();
  std::printf("%s: %zu of %zu bytes delivered, lost or wrong %zu%s, %.1f MB/s",
              stall ? "1 MiB, reader stalled until RTS drops" : "1 MiB into a sink that keeps up",
              sink.total(), data.size(), sink.lost(), all ? "" : " (timed out)",
              static_cast<double>(sink.total()) / (t1 - t0) / 1e6);
  if (stall) std::printf(", %d RTS stalls", sink.stalls());
  std::printf("\n");
  if (!stall) {
    std::printf("  line: %.0f bytes/s\n", static_cast<double>(sink.total()) / (t1 - t0));
  }
  line.reset();
  close(peer);
}

// socat relaying the same MiB from one socket to another.
double SocatRelay() {
  uint16_t outPort;
  int out = Listener(outPort);
  uint16_t inPort;
  int probe = Listener(inPort);
  close(probe);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::string a = "TCP-LISTEN:" + std::to_string(inPort) + ",bind=127.0.0.1,reuseaddr";
    std::string b = "TCP:127.0.0.1:" + std::to_string(outPort);
    execlp("socat", "socat", "-b", "65536", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int sender = Dial(inPort);
  int receiver = accept4(out, nullptr, nullptr, SOCK_CLOEXEC);
  std::string data = Payload();
  double t0 = Now();
  std::thread feeder([&] { SendAll(sender, data.data(), data.size()); });
  std::size_t got = 0;
  char buf[65536];
  while (got < data.size()) {
    ssize_t n = recv(receiver, buf, sizeof buf, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  double t1 = Now();
  feeder.join();
  close(sender);
  close(receiver);
  close(out);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  double rate = static_cast<double>(got) / (t1 - t0);
  std::printf("  socat relaying the same MiB: %.0f bytes/s\n", rate);
  return rate;
}

class NullSink final : public LineSink {
 public:
  std::size_t ReceiveRoom() override { return 16; }
  std::size_t Receive(const uint8_t*, std::size_t count) override { return count; }
  void SetModemInputs(bool, bool, bool, bool) override {}
  void TransmitReady() override {}
  void BurstEnded() override {}
};

unsigned SegmentsOut(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len);
  return info.tcpi_segs_out;
}

// A question screen written one byte at a time, as the UART hands them over;
// pacedMicros between bytes (0: as fast as the door can write).
void Screen(int pacedMicros) {
  pc::SystemClock clock;
  pc::Activity activity(clock);
  int lineEnd, peer;
  TcpPair(lineEnd, peer);
  std::string error;
  auto line = pc::OpenFdLine(1, lineEnd, wire::Protocol::Raw, clock, activity, error);
  NullSink sink;
  line->Attach(&sink);
  line->SetModemOutputs(true, true);
  std::this_thread::sleep_for(milliseconds(50));
  unsigned before = SegmentsOut(lineEnd);
  std::atomic<double> done{0};
  int recvs = 0;
  std::thread reader([&] {
    std::size_t got = 0;
    char buf[4096];
    while (got < 700) {
      ssize_t n = recv(peer, buf, sizeof buf, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      ++recvs;
    }
    done = Now();
  });
  double last = 0;
  for (int i = 0; i < 700; ++i) {
    line->Transmit(static_cast<uint8_t>('A' + i % 26));
    last = Now();
    if (pacedMicros > 0) {
      double until = last + pacedMicros / 1e6;
      while (Now() < until) {
      }
    }
  }
  activity.MainFlowWaits();  // the door turns to wait for the caller's answer
  reader.join();
  std::this_thread::sleep_for(milliseconds(50));
  unsigned segments = SegmentsOut(lineEnd) - before;
  std::printf(
      "700-byte screen, %s: %u TCP segments (%d recv returns), all there %.2f ms after the last "
      "byte\n",
      pacedMicros ? "bytes 87 us apart (115200 bit/s)" : "bytes as fast as written", segments,
      recvs, (done.load() - last) * 1e3);
  line.reset();
  close(peer);
}

void IdleCpu() {
  pc::SystemClock clock;
  pc::Activity activity(clock);
  int lineEnd, peer;
  TcpPair(lineEnd, peer);
  std::string error;
  auto line = pc::OpenFdLine(1, lineEnd, wire::Protocol::Telnet, clock, activity, error);
  NullSink sink;
  line->Attach(&sink);
  line->SetModemOutputs(true, true);
  rusage r0{}, r1{};
  getrusage(RUSAGE_SELF, &r0);
  double t0 = Now();
  std::this_thread::sleep_for(seconds(3));
  getrusage(RUSAGE_SELF, &r1);
  double t1 = Now();
  auto cpu = [](const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  std::printf("idle socket line: %.3f%% of a core\n", (cpu(r1) - cpu(r0)) / (t1 - t0) * 100);
  line.reset();
  close(peer);
}

double CpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// A serial device line looks at the modem lines every few milliseconds; on a
// pty (from socat) that has none it waits for events only. /dev/ttyS0 shows
// the polling cost when the host has one.
void IdleTtyCpu(const char* path) {
  pc::SystemClock clock;
  pc::Activity activity(clock);
  pc::TtyLine line(1, path, clock, activity);
  std::string error;
  if (!line.Open(error)) {
    std::printf("idle serial line %s: not measured (%s)\n", path, error.c_str());
    return;
  }
  NullSink sink;
  line.Attach(&sink);
  line.SetModemOutputs(true, true);
  double c0 = CpuSeconds(), t0 = Now();
  std::this_thread::sleep_for(seconds(3));
  std::printf("idle serial line %s: %.3f%% of a core\n", path,
              (CpuSeconds() - c0) / (Now() - t0) * 100);
}

void IdlePtyCpu() {
  std::string dir = "/tmp/thk_bench_pty_" + std::to_string(getpid());
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execlp("socat", "socat", ("pty,raw,echo=0,link=" + dir + "a").c_str(),
           ("pty,raw,echo=0,link=" + dir + "b").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 300 && access((dir + "a").c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  IdleTtyCpu((dir + "a").c_str());
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  Flood(false);
  double line = 0;
  for (std::size_t fifo : {4096, 16}) {
    // Throughput again for the ratio, measured the same way as socat's.
    pc::SystemClock clock;
    pc::Activity activity(clock);
    int lineEnd, peer;
    TcpPair(lineEnd, peer);
    std::string error;
    auto l = pc::OpenFdLine(1, lineEnd, wire::Protocol::Raw, clock, activity, error);
    RingSink sink(false, fifo);
    sink.line = l.get();
    l->Attach(&sink);
    l->SetModemOutputs(true, true);
    std::string data = Payload();
    double t0 = Now();
    std::thread feeder([&] { SendAll(peer, data.data(), data.size()); });
    sink.WaitTotal(data.size());
    line = static_cast<double>(sink.total()) / (Now() - t0);
    std::printf("  line into a sink taking %zu bytes a call: %.0f bytes/s\n", fifo, line);
    feeder.join();
    l.reset();
    close(peer);
  }
  double socat = SocatRelay();
  std::printf("  line / socat: %.2f\n", line / socat);
  Flood(true);
  Screen(0);
  Screen(87);
  IdleCpu();
  IdlePtyCpu();
  IdleTtyCpu("/dev/ttyS0");
}
